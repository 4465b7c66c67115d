// Entry point of aks_mpi: aks's command line over the processes of an MPI job (distributed.hpp).
// A program of its own, so that aks itself never links MPI. Large blocks are mapped on their own,
// as the memory estimate that caps the threads counts them.
#include "distributed.hpp"
#include "memory.hpp"

int main(int argc, char** argv) {
    memory::map_large_blocks();
    return distributed::main(argc, argv);
}
