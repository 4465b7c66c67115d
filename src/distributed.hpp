// The command line of aks spread over the processes of an MPI job (aks_mpi, started by mpiexec),
// for proofs too long for one machine: rank 0 runs the command line exactly as aks does and writes
// everything, and the values of a of each congruence stage are dealt out in blocks to every rank,
// rank 0 included, each of which checks its blocks on its own threads.
#pragma once

namespace distributed {

// The program of every rank. With no arguments rank 0 writes aks's usage text on standard error
// and the job ends with status 2 (there is no console to start); otherwise the exit status is the
// one aks gives for the same arguments, on every rank. After SIGINT or SIGTERM rank 0 saves the
// checkpoint, if any, and ends by the signal, which ends the job.
int main(int argc, char** argv);

}  // namespace distributed
