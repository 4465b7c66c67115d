// Entry point of aks_mpi: aks's command line over the processes of an MPI job (distributed.hpp).
// A program of its own, so that aks itself never links MPI.
#include "distributed.hpp"

int main(int argc, char** argv) {
    return distributed::main(argc, argv);
}
