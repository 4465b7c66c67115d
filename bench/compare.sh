#!/usr/bin/env bash
# Our congruence stage against the NTL peer, side by side in one run, as ratios.
#   bench/compare.sh [slice]     slice: how many values of a to time at the large N (default 20)
# Per value of a both run one thread; "whole" rows run the entire a-range, ours through the program
# itself on all cores, the peer on one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
peer_dir=${PEER_DIR:-/tmp/aks-peer}
slice=${1:-20}

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target aks aks_bench >/dev/null
peer=$("$root/../shared/peer/build.sh" "$peer_dir" | tail -n 1)

ms_per_a() { sed -E 's/.* ([0-9.]+) ms\/a.*/\1/'; }
ratio() { awk -v p="$1" -v o="$2" 'BEGIN { printf "%.1fx", p / o }'; }
r_for() { "$root/build/aks_bench" "$1" 1 1 | sed -E 's/^r=([0-9]+) .*/\1/'; }

printf '%-11s %-6s %-13s %-12s %-12s %s\n' N r a ours peer peer/ours
one_a() {  # N A0 A1
    local r ours theirs
    r=$(r_for "$1")
    ours=$("$root/build/aks_bench" "$1" "$2" "$3" | ms_per_a)
    theirs=$("$peer" "$1" "$r" "$2" "$3" | ms_per_a)
    printf '%-11s %-6s %-13s %-12s %-12s %s\n' "$1" "$r" "$2..$3" "$ours ms/a" "$theirs ms/a" \
        "$(ratio "$theirs" "$ours")"
}
one_a 1000003 1 "$slice"
one_a 2147483647 1 "$slice"

# The whole a-range of 30011: the program as a user runs it (all cores) against the peer.
n=30011
r=$(r_for $n)
bound=$(awk -v r="$r" -v n="$n" 'BEGIN { s = sqrt(r); printf "%d", (s + s) * log(n) / log(2) }')
start=$(date +%s%N)
printf '%s\nn\n' $n | "$root/build/aks" >/dev/null
ours=$(( ($(date +%s%N) - start) / 1000000 ))
theirs=$("$peer" $n "$r" 1 "$bound" | sed -E 's/.* ([0-9.]+) ms  .*/\1/')
printf '%-11s %-6s %-13s %-12s %-12s %s\n' $n "$r" "1..$bound" "$ours ms" "$theirs ms" \
    "$(ratio "$theirs" "$ours")"
