// The command line of aks spread over the processes of an MPI job (aks_mpi, started by mpiexec),
// for proofs too long for one machine: rank 0 runs the command line exactly as aks does and writes
// everything, and the values of a of each congruence stage are dealt out in blocks to every rank,
// rank 0 included, each of which checks its blocks on its own threads.
#pragma once

namespace distributed {

// The program of every rank. With no arguments rank 0 writes its usage text (aks_mpi --help) on
// standard error and the job ends with status 2 (there is no console to start); otherwise rank 0
// ends with the exit status aks gives for the same arguments and the others with 0, after
// MPI_Finalize, so that mpiexec exits with it (OpenMPI's adds a notice of its own on standard
// error when it is not 0). A rank that stops answering has its values checked by the others, and
// once the verdict is written the job ends without it, by MPI_Abort with that same status
// (mpiexec's exit status). After a stop signal rank 0 saves the checkpoint, if any, and ends by
// the signal at once, which ends the job.
int main(int argc, char** argv);

}  // namespace distributed
