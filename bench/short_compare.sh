#!/usr/bin/env bash
# One value of a at short r (primes r from about 40 to 10^4, n from 2^32 to the transforms' reach)
# against the yardsticks, side by side in one run on one pinned core, as ratios: ours
# (aks_bench --r, the kernel the program picks) and the same loop on NTL (bench/ntl_congruence.cpp)
# and on FLINT 3 (bench/flint_congruence.cpp built against a FLINT 3 prefix), at the same n, r and
# range of a.
#   bench/short_compare.sh [rounds]    rounds: runs per row and program, the fastest kept (default 3)
#   CORE=K        the core the programs run on, one at a time (default: the last this shell may use)
#   OLD=PATH      another build's aks_bench (with --r), timed beside ours in a column of its own
#   FLINT3=PREFIX a FLINT 3 install (include/, lib/): flint_congruence is built against it into
#                 build/flint3_congruence; without it the build's own flint_congruence (the
#                 system's FLINT) runs, and its column says so
# Each row's range of a is sized so that the slowest peer takes about a second a round.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build
rounds=${1:-3}

# shellcheck source=bench/build.sh
. "$here/build.sh"
bench_build short-compare-build.log -DAKS_BENCHMARKS=ON -- aks_bench ntl_congruence flint_congruence
flint=$build/bench/flint_congruence flint_name="FLINT(system)"
if [ -n "${FLINT3:-}" ]; then
    flint=$build/flint3_congruence flint_name="FLINT3"
    g++ -O2 -std=c++20 -I"$FLINT3/include" "$here/flint_congruence.cpp" -o "$flint" \
        -L"$FLINT3/lib" -Wl,-rpath,"$FLINT3/lib" -lflint -lgmp
fi
ntl=$build/bench/ntl_congruence
if [ -z "${CORE:-}" ]; then
    CORE=$(taskset -pc $$ | sed 's/.*: //; s/.*[,-]//')
fi
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1)
echo "CPU: ${cpu:-unknown}, core $CORE; fastest of $rounds rounds; ms per value of a"

ms_per_a() { sed -E 's/.* ([0-9.]+) ms\/a.*/\1/'; }
best() {  # the fastest of $rounds runs of: command...
    local t b=
    for ((i = 0; i < rounds; ++i)); do
        t=$(taskset -c "$CORE" "$@" | ms_per_a)
        b=$(awk -v t="$t" -v b="$b" 'BEGIN { print (b == "" || t < b) ? t : b }')
    done
    echo "$b"
}
printf '%-22s %-6s %-8s %-10s %-8s %-8s %-10s %-10s %-10s %-8s\n' n r a kernel old ours \
    "$flint_name" NTL flint/ours NTL/ours
row() {  # name n r a1
    local name=$1 n=$2 r=$3 a1=$4 old=- ours kernel theirs_f theirs_n
    kernel=$(taskset -c "$CORE" "$build/bench/aks_bench" --r "$r" "$n" 1 1 |
        sed -E 's/.*kernel=([a-z0-9]+).*/\1/')
    [ -z "${OLD:-}" ] || old=$(best "$OLD" --r "$r" "$n" 1 "$a1")
    ours=$(best "$build/bench/aks_bench" --r "$r" "$n" 1 "$a1")
    theirs_f=$(best "$flint" "$n" "$r" 1 "$a1")
    theirs_n=$(best "$ntl" "$n" "$r" 1 "$a1")
    printf '%-22s %-6s %-8s %-10s %-8s %-8s %-10s %-10s %-10s %-8s\n' "$name" "$r" "1..$a1" \
        "$kernel" "$old" "$ours" "$theirs_f" "$theirs_n" \
        "$(awk -v p="$theirs_f" -v o="$ours" 'BEGIN { printf "%.2fx", p / o }')" \
        "$(awk -v p="$theirs_n" -v o="$ours" 'BEGIN { printf "%.2fx", p / o }')"
}
p32=4294967311                                                                      # 2^32 + 15
p64=18446744073709551557                                                            # 2^64 - 59
m89=618970019642690137449562111                                                     # 2^89 - 1
m127=170141183460469231731687303715884105727                                        # 2^127 - 1
p192=6277101735386680763835789423207666416083908700390324961279                     # 2^192 - 2^64 - 1
p255=57896044618658097711785492504343953926634992332820282019728792003956564819949 # 2^255 - 19
row "2^32+15" $p32 41 400
row "2^64-59" $p64 41 400
row "2^64-59" $p64 47 400
row "2^64-59" $p64 127 200
row "2^64-59" $p64 1009 40
row "2^89-1" $m89 53 200
row "2^89-1" $m89 109 100
row "2^127-1" $m127 61 100
row "2^127-1" $m127 167 40
row "2^127-1" $m127 199 40
row "2^192-2^64-1" $p192 307 10
row "2^255-19" $p255 401 8
row "2^255-19" $p255 601 5
row "2^255-19" $p255 9973 1
# The fast form's own choices of r at these n (aks --form fast prints them in its r line).
p61=2305843009213693951                                                             # 2^61 - 1
row "2^61-1 (fast)" $p61 103 400
row "2^89-1 (fast)" $m89 107 100
row "2^127-1 (fast)" $m127 241 40
row "2^192-2^64-1 (fast)" $p192 499 10
row "2^255-19 (fast)" $p255 967 4
# Beyond the transform primes' own lift: the squares modulo many primes.
m521=$(python3 -c 'print(2**521 - 1)')
p1024=$(python3 -c 'print(2**1024 - 105)')
row "2^521-1 (fast)" "$m521" 1999 1
row "2^1024-105 (fast)" "$p1024" 8093 1
