#!/usr/bin/env bash
# How the congruence stage scales over an MPI job on this machine: one prime timed with
# aks --threads 1, and with aks_mpi --threads 1 under mpiexec on 1 and on 2 ranks, the three taking
# turns, several rounds, so that a change in the machine's load falls on all of them alike. Prints
# every run and the medians, as wall time (mpiexec's start-up included) and as the program's own
# time line, with their ratios to aks:
#   bench/mpi_scaling.sh [N [ROUNDS]]      defaults: 1000003 (a few seconds of congruences), 5
#   BUILD=dir bench/mpi_scaling.sh         the build directory (default build/), built first
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BUILD:-$root/build}
n=${1:-1000003}
rounds=${2:-5}

# shellcheck source=scripts/deps.sh
. "$root/scripts/deps.sh"
aks_install "${AKS_BUILD_PACKAGES[@]}" "$(aks_generator_package "$build")" \
    "${AKS_TEST_PACKAGES[@]}"
# shellcheck source=bench/build.sh
. "$here/build.sh"
bench_build mpi-scaling-build.log -- aks aks_mpi
if [ "$EUID" -eq 0 ]; then
    # OpenMPI refuses root without being told twice.
    export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
fi

names=("aks" "1 rank" "2 ranks")
commands=("$build/aks --threads 1 $n"
    "mpiexec -n 1 $build/aks_mpi --threads 1 $n"
    "mpiexec -n 2 $build/aks_mpi --threads 1 $n")
declare -a wall=() own=()

# Runs command i once; appends its wall time and its time line's seconds to the lists.
run() {
    local i=$1 start end out
    start=$(date +%s.%N)
    # shellcheck disable=SC2086  # the command is split into words on purpose
    out=$(${commands[$i]} </dev/null)
    end=$(date +%s.%N)
    if [[ $out != *"n=$n to liczba pierwsza"* ]]; then
        printf '%s: no prime verdict; wrote:\n%s\n' "${names[$i]}" "$out" >&2
        exit 1
    fi
    wall[i]+=" $(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
    own[i]+=" $(sed -n 's/^Czas: [0-9]* ms = \([0-9.e+-]*\) s = .*/\1/p' <<<"$out")"
}

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END {
    print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "n=$n, $rounds rounds, $(nproc) CPUs"
for ((round = 1; round <= rounds; round++)); do
    for i in 0 1 2; do run "$i"; done
    printf 'round %d: aks %.2f s, 1 rank %.2f s, 2 ranks %.2f s (wall)\n' "$round" \
        "$(awk '{ print $NF }' <<<"${wall[0]}")" "$(awk '{ print $NF }' <<<"${wall[1]}")" \
        "$(awk '{ print $NF }' <<<"${wall[2]}")"
done
base_wall=$(median "${wall[0]}")
base_own=$(median "${own[0]}")
printf '%-8s %10s %8s %12s %8s\n' "" "wall s" "ratio" "time line s" "ratio"
for i in 0 1 2; do
    w=$(median "${wall[i]}")
    o=$(median "${own[i]}")
    awk -v name="${names[i]}" -v w="$w" -v bw="$base_wall" -v o="$o" -v bo="$base_own" \
        'BEGIN { printf "%-8s %10.2f %8.3f %12.2f %8.3f\n", name, w, w / bw, o, o / bo }'
done
