#!/usr/bin/env bash
# Our congruence stage against the yardsticks, the same loop on NTL (bench/ntl_congruence.cpp) and
# on FLINT (bench/flint_congruence.cpp), side by side in one run, as ratios:
#   bench/compare.sh [slice]     slice: how many values of a to time per 32-bit N (default 20; the
#                                64-bit rows take 2 and those past 2^64 one, at seconds per value
#                                for the peers)
#   PEER=/path/to/other/ntl_congruence bench/compare.sh    to set ours against that peer alone
# Builds what it needs into build/ first (installing the packages when missing, Debian/Ubuntu).
# Per value of a both run one thread (ours with the kernel the program picks, or the baseline ones
# that ARM and older x86 run); the whole-range row runs the program itself, as a user does, on all
# cores, against the peer's whole a-range on one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build
slice=${1:-20}

# shellcheck source=scripts/deps.sh
. "$root/scripts/deps.sh"
aks_install "${AKS_BUILD_PACKAGES[@]}" "$(aks_generator_package "$build")" \
    "${AKS_TEST_PACKAGES[@]}"
targets=(aks aks_bench)
[ -n "${PEER:-}" ] || targets+=(ntl_congruence flint_congruence)
# shellcheck source=bench/build.sh
. "$here/build.sh"
bench_build compare-build.log -DAKS_BENCHMARKS=ON -- "${targets[@]}"
if [ -n "${PEER:-}" ]; then
    peers=("$PEER") names=(peer)
else
    peers=("$build/bench/ntl_congruence" "$build/bench/flint_congruence") names=(NTL FLINT)
fi

ms_per_a() { sed -E 's/.* ([0-9.]+) ms\/a.*/\1/'; }
ratio() { awk -v p="$1" -v o="$2" 'BEGIN { printf "%.1fx", p / o }'; }
r_for() { "$build/bench/aks_bench" "$1" 1 1 | sed -E 's/^r=([0-9]+) .*/\1/'; }
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1)
[ -n "$cpu" ] || cpu=$(lscpu 2>/dev/null | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1)

echo "CPU: ${cpu:-unknown}, $(nproc) threads for the program; peers: ${peers[*]}"
# A row: N, kernel, r, a, ours, then per peer its time and its time over ours.
row() { printf '%-20s %-9s %-7s %-9s %-13s ' "$@"; }
cell() { printf '%-15s %-10s ' "$@"; }
row N kernel r a ours
for name in "${names[@]}"; do cell "$name" "$name/ours"; done
echo
one_a() {  # N A0 A1 [KERNEL]: ours with the best kernel, or the one named
    local r ours theirs peer kernel=(${4:+--kernel "$4"})
    r=$(r_for "$1")
    ours=$("$build/bench/aks_bench" "${kernel[@]}" "$1" "$2" "$3" | ms_per_a)
    row "$1" "${4:-best}" "$r" "$2..$3" "$ours ms/a"
    for peer in "${peers[@]}"; do
        theirs=$("$peer" "$1" "$r" "$2" "$3" | ms_per_a)
        cell "$theirs ms/a" "$(ratio "$theirs" "$ours")"
    done
    echo
}
one_a 1000003 1 "$slice"
one_a 2147483647 1 "$slice"
one_a 2147483647 1 "$slice" portable
one_a 2147483647 1 "$slice" scalar64
one_a 4294967291 1 "$slice" # above 2^31: our 64-bit words, NTL still on zz_pX
one_a 2305843009213693951 1 2
one_a 18446744073709551557 1 2 # just below 2^64: NTL on ZZ_pX, as at 2^61 - 1
# Past 2^64, one value each (tens of seconds for NTL, minutes for FLINT), at a = 1000: for the
# smallest a our step by (x - a) can be fused into the residues, which larger a cannot.
one_a 618970019642690137449562111 1000 1000                     # 2^89 - 1
one_a 170141183460469231731687303715884105727 1000 1000         # 2^127 - 1

# The whole a-range of 30011: the program as a user runs it (all cores) against the peers.
n=30011
r=$(r_for $n)
bound=$(awk -v r="$r" -v n="$n" 'BEGIN { s = sqrt(r); printf "%d", (s + s) * log(n) / log(2) }')
start=$(date +%s%N)
printf '%s\nn\n' $n | "$build/aks" >/dev/null
ours=$((($(date +%s%N) - start) / 1000000))
row $n "best" "$r" "1..$bound" "$ours ms"
for peer in "${peers[@]}"; do
    theirs=$("$peer" $n "$r" 1 "$bound" | sed -E 's/.* ([0-9.]+) ms  .*/\1/')
    cell "$theirs ms" "$(ratio "$theirs" "$ours")"
done
echo
