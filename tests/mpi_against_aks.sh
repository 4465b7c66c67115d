#!/usr/bin/env bash
# aks_mpi under mpiexec, held against aks: for each command line of the table the same standard
# output and exit status (time lines masked, their three units checked against each other), every
# rank ended normally (no abort) and the status rank 0's; usage errors with status 2, a message and
# nothing on standard output; and a job ended by SIGTERM to mpiexec once its checkpoint shows
# progress, which then resumes from the file (in aks_mpi with 2 ranks, in aks with 3) to aks's
# verdict; and a job whose rank 1 is stopped (SIGSTOP) mid-way, which
# still ends with aks's verdict, status and checkpoint; and the threads each rank takes. No
# terminal and no standard input are needed.
#   tests/mpi_against_aks.sh MPIEXEC RANKS AKS AKS_MPI [PRIME "r=R | q=Q"]
# PRIME (1000003 unless given, with its line of r and q) is the one of the jobs ended mid-way:
# its congruences must take a few seconds.
set -euo pipefail
mpiexec=$1
ranks=$2
aks=$3
aks_mpi=$4
slow=${5:-1000003}
r_and_q=${6:-"r=25583 | q=12791"}
job=("$mpiexec" -n "$ranks" --oversubscribe "$aks_mpi")

work=$(mktemp -d)
stopped_rank=
trap 'if [ -n "$stopped_rank" ]; then kill -CONT "$stopped_rank"; kill -KILL "$stopped_rank"; fi 2>/dev/null
      rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL ($ranks ranks): $*" >&2
    failures=$((failures + 1))
}

# "Czas: MS ms = S s = MIN min." becomes "Czas: #" when S = MS/1000 and MIN = MS/60000, and a JSON
# line's "ms":MS becomes "ms":#.
masked() {
    awk '
        /^Czas: / && NF == 9 && $3 == "ms" && $4 == "=" && $6 == "s" && $7 == "=" && $9 == "min." {
            ms = $2 + 0
            if (ms == 0 ? $5 == 0 && $8 == 0 \
                        : ($5 - ms / 1e3) ^ 2 <= (1e-5 * ms / 1e3) ^ 2 && \
                          ($8 - ms / 6e4) ^ 2 <= (1e-5 * ms / 6e4) ^ 2) {
                print "Czas: #"
                next
            }
        }
        # The time of a JSON line: a whole number of milliseconds at its end.
        /^\{.*,"ms":[0-9]+\}$/ { sub(/"ms":[0-9]+\}$/, "\"ms\":#}") }
        { print }
    ' "$1"
}

# A small prime with 1, 2 and 3; a prime with a second or more of congruences; a product of two
# primes above its r, which only the congruences catch; perfect powers, a divisor found by the walk
# of r and a number below 2 in one job; JSON Lines (their times masked as the time lines are);
# numbers from 2^64 up as expressions; the fast and 2004 forms, with primes and composites each of
# their stages decides.
cases=(
    "97 1 2 3"
    "20011"
    "1099503239183"
    "1024 12157665459056928801 18446744073709551614 561 -5"
    "--format json 1024 15 -5 3"
    "2^64 (2^64+1)*3 -2^70"
    "--form fast 2^89-1 2^127-1 18404023255395111361 561 97"
    "--form 2004 97 10007 15 (2^64-59)*(2^64-83)"
)
# With 2 ranks, a product of two primes above 2^45, which only the congruences catch (a = 1 fails):
# its n travels to the ranks in limbs.
if [ "$ranks" -eq 2 ]; then cases+=("--threads 1 35184372088891*35184372088907"); fi
for line in "${cases[@]}"; do
    read -ra args <<<"$line"
    want=0
    "$aks" "${args[@]}" >"$work/want" 2>/dev/null </dev/null || want=$?
    got=0
    "${job[@]}" "${args[@]}" >"$work/got" 2>"$work/err" </dev/null || got=$?
    [ "$got" -eq "$want" ] || fail "'$line': exit status $got, aks gives $want"
    # Every rank ends normally, never by MPI_Abort, and the status is rank 0's alone: with status
    # 0 standard error stays empty, and mpiexec's notice of a status that is not 0 names rank 0.
    if grep -q "MPI_ABORT" "$work/err"; then fail "'$line': the job was aborted: $(cat "$work/err")"; fi
    if [ "$got" -eq 0 ] && [ -s "$work/err" ]; then fail "'$line': standard error: $(cat "$work/err")"; fi
    named=$(sed -n 's/^ *Process name: \[\[[0-9]*,[0-9]*\],\([0-9]*\)\]$/\1/p' "$work/err")
    [ -z "$named" ] || [ "$named" = 0 ] || fail "'$line': mpiexec names rank $named for the status"
    if [ "$(masked "$work/got")" != "$(masked "$work/want")" ]; then
        fail "'$line': standard output differs from aks's"
        diff "$work/want" "$work/got" >&2 || true
    fi
done

# Its own name in --version and --help.
version=$("${job[@]}" --version </dev/null) || fail "--version: exit status $?"
[[ $version == "aks_mpi "* ]] || fail "--version wrote: $version"
help=$("${job[@]}" --help </dev/null) || fail "--help: exit status $?"
[[ $help == "Usage: mpiexec [-n RANKS] aks_mpi "* ]] || fail "--help wrote: $help"

# Threads per rank, as the chosen form's "threads" in the JSON of --estimate (exit status 6): with
# --bind-to none the ranks of this host share its CPUs, Slurm's CPUs per task cap that share (and
# rank 0 says so when they are more), and --threads K is taken as given.
cpus=$(nproc)
share=$((cpus / ranks > 0 ? cpus / ranks : 1))
unbound=("$mpiexec" -n "$ranks" --oversubscribe --bind-to none "$aks_mpi")
threads_cases=(
    "$share|"
    "1|SLURM_CPUS_PER_TASK=1"
    "$share|SLURM_CPUS_PER_TASK=$((share + 1))"
    "2|SLURM_CPUS_PER_TASK=1|--threads 2"
)
for line in "${threads_cases[@]}"; do
    IFS='|' read -r want slurm options <<<"$line"
    read -ra args <<<"$options"
    got=0
    # shellcheck disable=SC2086  # $slurm is one assignment for env, or nothing
    env -u SLURM_CPUS_PER_TASK $slurm "${unbound[@]}" "${args[@]}" --estimate --format json \
        "$slow" >"$work/got" 2>"$work/err" </dev/null || got=$?
    [ "$got" -eq 6 ] || fail "--estimate ($line): exit status $got, expected 6"
    threads=$(sed -n 's/.*"chosen":true,[^}]*"threads":\([0-9]*\).*/\1/p' "$work/got")
    [ "$threads" = "$want" ] || fail "--estimate ($line) on $cpus CPUs: $threads threads per rank, not $want"
    told=0
    grep -q "aks_mpi: Slurm gives each task" "$work/err" || told=$?
    if [ -n "$slurm" ] && [ "${slurm#*=}" -gt "$share" ]; then
        [ "$told" -eq 0 ] || fail "--estimate ($line): no word of Slurm's CPUs per task"
    else
        [ "$told" -ne 0 ] || fail "--estimate ($line): a warning of Slurm's CPUs per task"
    fi
done

# Usage errors: with no arguments aks_mpi has no console to start and shows the usage instead.
for line in "" "12x" "--checkpoint f 7 11"; do
    read -ra args <<<"$line"
    got=0
    "${job[@]}" "${args[@]}" >"$work/got" 2>"$work/err" </dev/null || got=$?
    [ "$got" -eq 2 ] || fail "'$line': exit status $got, expected 2"
    [ ! -s "$work/got" ] || fail "'$line': standard output is not empty"
    [ -s "$work/err" ] || fail "'$line': no message on standard error"
    if [ -z "$line" ]; then
        grep -q "^Usage: mpiexec \[-n RANKS\] aks_mpi " "$work/err" || fail "no arguments: not aks_mpi's usage"
    else
        grep -q "; see aks_mpi --help$" "$work/err" || fail "'$line': the message points elsewhere than aks_mpi --help"
    fi
done

# Ended mid-way: a prime whose congruences take a few seconds, saved five times a second.
state=$work/state
done_below() { sed -n 's/^done-below //p' "$state" 2>/dev/null || true; }
"${job[@]}" --threads 1 --checkpoint "$state" --checkpoint-every 0.2 "$slow" \
    >"$work/got" 2>/dev/null </dev/null &
pid=$!
seen=0
for ((i = 0; i < 1800 && seen == 0; i++)); do
    sleep 0.05
    seen=$(done_below)
    seen=${seen:-0}
done
kill -TERM "$pid"
got=0
wait "$pid" || got=$?
[ "$got" -ne 0 ] || fail "the job ended by SIGTERM has exit status 0"
[ "$(cat "$work/got")" = "$r_and_q" ] || fail "the job ended by SIGTERM wrote more than r and q"
saved=$(done_below)
grep -qx "verdict pending" "$state" || fail "the job ended by SIGTERM left no pending checkpoint"
[ "${saved:-0}" -ge "$seen" ] || fail "the checkpoint went back from $seen to ${saved:-none}"

if [ "$ranks" -eq 2 ]; then resume=("${job[@]}"); else resume=("$aks"); fi
got=0
"${resume[@]}" --checkpoint "$state" "$slow" >"$work/got" 2>"$work/err" </dev/null || got=$?
[ "$got" -eq 0 ] || fail "the resumed run has exit status $got"
[ "$(masked "$work/got")" = "$r_and_q"$'\nn='"$slow"$' to liczba pierwsza\nCzas: #' ] ||
    fail "the resumed run wrote: $(cat "$work/got")"
grep -qx "verdict prime" "$state" || fail "the resumed run left no verdict in the checkpoint"

# Rank 1 stopped once the checkpoint shows progress: its values are dealt again to the others, and
# the job ends with the verdict although rank 1 never answers.
rm -f "$state"
want=0
"$aks" "$slow" >"$work/want" 2>/dev/null </dev/null || want=$?
"${job[@]}" --threads 1 --checkpoint "$state" --checkpoint-every 0.2 "$slow" \
    >"$work/got" 2>"$work/err" </dev/null &
pid=$!
for ((i = 0; i < 1800 && ${#stopped_rank} == 0; i++)); do
    sleep 0.05
    [ -n "$(done_below)" ] || continue
    for child in $(pgrep -P "$pid" 2>/dev/null); do
        if tr '\0' '\n' <"/proc/$child/environ" 2>/dev/null | grep -qx OMPI_COMM_WORLD_RANK=1; then
            kill -STOP "$child"
            stopped_rank=$child
        fi
    done
done
# Five minutes is a hang. Open MPI's mpiexec has been seen to deadlock in its own PMIx finalize
# after the abort, every rank ended and left unreaped: then its exit status cannot be had, and the
# output and the checkpoint are checked alone.
outcome=hang
ended_for=0
for ((i = 0; i < 3000; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
        outcome=ended
        break
    fi
    if ps -o stat= --ppid "$pid" 2>/dev/null | grep -qv '^Z'; then
        ended_for=0
    else
        ended_for=$((ended_for + 1))
    fi
    if [ "$ended_for" -ge 300 ]; then
        outcome=launcher
        break
    fi
    sleep 0.1
done
[ "$outcome" = ended ] || kill -KILL "$pid" 2>/dev/null || true
got=0
wait "$pid" || got=$?
[ -n "$stopped_rank" ] || fail "rank 1 of the job was not found to stop"
if [ "$outcome" = hang ]; then
    fail "the job with rank 1 stopped did not end"
elif [ "$outcome" = launcher ]; then
    echo "note: mpiexec did not end 30 s after its last rank; its exit status is not checked" >&2
elif [ "$got" -ne "$want" ]; then
    fail "the job with rank 1 stopped has exit status $got, aks gives $want; its standard error:
$(cat "$work/err")"
fi
[ "$(masked "$work/got")" = "$(masked "$work/want")" ] ||
    fail "the job with rank 1 stopped wrote: $(cat "$work/got")"
grep -qx "verdict prime" "$state" || fail "the job with rank 1 stopped left no verdict in the checkpoint"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "aks_mpi with $ranks ranks: as aks, resumed to the same verdict (from $seen of the values)," \
    "and to it with rank 1 stopped"
