#!/usr/bin/env bash
# One kernel's transform from two source trees, alternated in one process (bench/ab_levels.cpp):
# the ratio of a change to the level code or the Ops that a noisy host still shows, and whether
# the two give the same words (or the same residues mod p).
#   bench/ab_levels.sh OLD NEW [kernel] [rounds] [smallest] [largest] [half]
#       OLD, NEW   two source trees (a checkout, or `git archive REV | tar -x -C DIR`)
#       kernel     avx2 (default), avx512, ifma, portable (SSE2) or scalar64
#       rounds     alternations per size (default 20); the minimum per side is kept
#       smallest, largest   log2 of the sizes, every second one (default 10 and 20)
#       half       the operand in the lower half only, as a square that does not wrap fills it
# Prints per size the old and the new time of one square, new / old and whether the outputs agree
# (yes, mod p, NO); exits 1 if any differ mod p. OLD = NEW gives this host's reading of no change (within 1-3 % of 1).
# Needs g++ (C++20) and a CPU with the kernel's instructions; the headers ops.hpp, plan.hpp and
# primes.hpp come from NEW, so OLD's Ops must satisfy NEW's contract.
set -euo pipefail
if (($# < 2)); then
    sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
old=$1 new=$2 kernel=${3:-avx2}
shift $(($# < 3 ? $# : 3))
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/level_kernels.sh
. "$here/level_kernels.sh"
level_kernel ab_levels.sh "$kernel"
for tree in "$old" "$new"; do
    [[ -f $tree/src/transform/levels-inl.hpp && -f $tree/src/transform/$ops ]] || {
        echo "ab_levels.sh: $tree is not a source tree with src/transform/$ops" >&2
        exit 2
    }
done
old=$(cd "$old" && pwd) new=$(cd "$new" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O3 -DNDEBUG "${flags[@]}" "${alias[@]}" -DKERNEL_FAMILY="$family" \
    -DOLD_OPS="\"$old/src/transform/$ops\"" -DOLD_LEVELS="\"$old/src/transform/levels-inl.hpp\"" \
    -DNEW_OPS="\"$new/src/transform/$ops\"" -DNEW_LEVELS="\"$new/src/transform/levels-inl.hpp\"" \
    -I"$new/src" "$here/ab_levels.cpp" -o "$work/ab_levels"
echo "$kernel kernel, $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | sed 's/.*: //')"
"$work/ab_levels" "$@"
