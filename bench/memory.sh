#!/usr/bin/env bash
# The memory estimate against the program's real use: for each N, aks --threads K (K = 1, 2, 4) runs
# for a few seconds, long enough for every worker to reach its largest transform, and is ended by
# SIGTERM. Its peak resident size (/usr/bin/time) and its address space at the end (VmSize) are
# printed beside what memory_estimate N gives for the process: the program's own start, the shared
# tables and K workers.
#   bench/memory.sh [SECONDS [N...]]     defaults: 5, and 2147483647 1099511627689
#                                         2305843009213693951 18446744073709551557
#   BUILD=dir bench/memory.sh            the build directory (default build/), built first
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BUILD:-$root/build}
seconds=${1:-5}
shift || true
numbers=("$@")
[ ${#numbers[@]} -gt 0 ] || numbers=(2147483647 1099511627689 2305843009213693951 18446744073709551557)

if [ ! -x /usr/bin/time ]; then
    # shellcheck source=scripts/deps.sh
    . "$root/scripts/deps.sh"
    aks_install time
fi
# shellcheck source=bench/build.sh
. "$here/build.sh"
bench_build memory-build.log -DAKS_BENCHMARKS=ON -- aks memory_estimate

mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }

# Peak resident size and the address space at the end, in bytes, of the command for `seconds` seconds.
peaks() {
    local log pid vmsize=0
    log=$(mktemp)
    /usr/bin/time -f %M -o "$log" "$@" >/dev/null 2>&1 &
    pid=$!
    sleep "$seconds"
    # The program is time's child; VmSize read just before the end. (VmPeak would show the double
    # reservation glibc maps for a moment to align a new arena: it gives half back at once, and
    # does without the arena when even that fails.)
    local child
    child=$(pgrep -P "$pid" || true)
    if [ -n "$child" ]; then
        vmsize=$(awk '/^VmSize:/ { print $2 * 1024 }' "/proc/$child/status" 2>/dev/null || echo 0)
        kill -TERM "$child" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
    echo "$(($(tail -n 1 "$log") * 1024)) $vmsize"
    rm -f "$log"
}

# The program's own start: its peak resident size for a number done at once, and its address space
# while the console waits for a number.
base_rss=$(($(/usr/bin/time -f %M "$build/aks" 7 2>&1 >/dev/null | tail -n 1) * 1024))
"$build/aks" < <(sleep 2) >/dev/null 2>&1 &
console=$!
sleep 1
base_vm=$(awk '/^VmSize:/ { print $2 * 1024 }' "/proc/$console/status")
wait "$console" || true
echo "program's own start: $(mb "$base_rss") MB resident, $(mb "$base_vm") MB address space"
printf '%-22s %7s %3s %10s %10s %10s %12s %12s\n' N r K "RSS MB" "est. MB" ratio "VmSize MB" "est. MB"
for n in "${numbers[@]}"; do
    line=$("$build/bench/memory_estimate" "$n" | head -n 1)
    value() { sed -E "s/.* $1=([0-9a-z]+).*/\1/" <<<"$line"; }
    r=$(value r)
    shared=$(value shared)
    each=$(value per_thread)
    shared_as=$(value shared_address_space)
    each_as=$(value per_thread_address_space)
    echo "n=$n r=$r kernel=$(value kernel): shared $(mb "$shared") MB, per thread $(mb "$each") MB;" \
        "address space: shared $(mb "$shared_as") MB, per thread $(mb "$each_as") MB"
    for k in 1 2 4; do
        read -r rss vm < <(peaks "$build/aks" --threads "$k" "$n")
        est=$((base_rss + shared + k * each))
        est_vm=$((base_vm + shared_as + k * each_as))
        printf '%-22s %7s %3s %10s %10s %10s %12s %12s\n' "$n" "$r" "$k" "$(mb "$rss")" \
            "$(mb "$est")" "$(awk -v a="$est" -v b="$rss" 'BEGIN { printf "%.2f", a / b }')" \
            "$(mb "$vm")" "$(mb "$est_vm")"
    done
done
