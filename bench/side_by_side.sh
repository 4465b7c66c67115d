#!/usr/bin/env bash
# Two builds of micro_bench (or of any Google Benchmark binary) timed at the same moment, one on
# each of two cores, the cores swapped every round: a shared machine's slow and fast phases then
# fall on both alike, where runs taken in turn drift apart by several per cent.
#   bench/side_by_side.sh OLD NEW [rounds] [filter]
#       OLD, NEW   the two benchmark binaries (say old/build/bench/micro_bench build/bench/micro_bench)
#       rounds     how many times each runs (default 4); the minimum per row is kept
#       filter     --benchmark_filter (default 'BM_Square')
#   MIN_TIME=0.3 bench/side_by_side.sh ...    seconds per row and round (default 0.3)
# Prints per row: the old time, the new one (the binaries' own unit) and new / old. Needs two cores
# (taskset, util-linux); both runs share the L3 cache and the memory bus, which weighs on the
# largest transforms alike, so compare ratios, not these absolute times.
set -euo pipefail
if (($# < 2)); then
    sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
old=$1 new=$2 rounds=${3:-4} filter=${4:-BM_Square}
for b in "$old" "$new"; do
    [[ -x $b ]] || { echo "side_by_side.sh: $b is not an executable; build it first" >&2; exit 2; }
done
# the first two cores this process may run on (the list reads like 0-3,8,10-11)
cores=()
list=$(taskset -pc $$ | sed 's/.*: //')
for part in ${list//,/ }; do
    if [[ $part == *-* ]]; then
        for ((c = ${part%-*}; c <= ${part#*-}; ++c)); do cores+=("$c"); done
    else
        cores+=("$part")
    fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
run() {  # core binary output
    taskset -c "$1" "$2" --benchmark_filter="$filter" --benchmark_min_time="${MIN_TIME:-0.3}" \
        2>/dev/null | awk '/^BM/ {print $1, $2}' >>"$3"
}
if ((${#cores[@]} < 2)); then
    echo "side_by_side.sh: needs two cores, this process may use ${#cores[@]}" >&2
    exit 2
fi
for ((r = 0; r < rounds; ++r)); do
    a=${cores[r % 2]} b=${cores[(r + 1) % 2]}
    run "$a" "$old" "$tmp/old" &
    run "$b" "$new" "$tmp/new" &
    wait
done
for f in old new; do sort -k1,1 -k2,2g "$tmp/$f" | awk '!seen[$1]++' >"$tmp/$f.min"; done
join "$tmp/old.min" "$tmp/new.min" |
    awk '{printf "%-48s %10s -> %10s  %.3f\n", $1, $2, $3, $3 / $2}'
