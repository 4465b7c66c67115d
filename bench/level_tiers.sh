#!/usr/bin/env bash
# Where one kernel's transform spends its time, tier by tier (bench/level_tiers.cpp): per size, the
# passes over memory, the L2 blocks' levels, the L1 blocks' levels, the leaves and the same inverse,
# in ns per point and level and as a share of the kernel's instruction-throughput bound.
#   bench/level_tiers.sh [kernel] [rounds] [smallest] [largest]
#       kernel     avx2 (default), avx512, ifma, portable (SSE2) or scalar64
#       rounds     rounds per figure (default 10); the fastest is kept
#       smallest, largest   log2 of the sizes (default 14 and 22)
# The L2 tier's parts are timed in the caches, on its first block; the L2 tier as a whole as the
# transform runs it: the gap between the two is what the caches cost it. Needs g++ (C++20) and a
# CPU with the kernel's instructions; builds from this tree.
set -euo pipefail
if [[ ${1:-} == -h || ${1:-} == --help ]]; then
    sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
# shellcheck source=bench/level_kernels.sh
. "$here/level_kernels.sh"
level_kernel level_tiers.sh "${1:-avx2}"
shift $(($# < 1 ? $# : 1))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O3 -DNDEBUG "${flags[@]}" "${alias[@]}" -DKERNEL_FAMILY="$family" \
    -DKERNEL="$kernel" -DOPS="\"$root/src/transform/$ops\"" \
    -DLEVELS="\"$root/src/transform/levels-inl.hpp\"" -I"$root/src" -I"$root/include" \
    "$here/level_tiers.cpp" -o "$work/level_tiers"
echo "$kernel kernel, $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | sed 's/.*: //')"
"$work/level_tiers" "$@"
