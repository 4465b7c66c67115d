#!/usr/bin/env bash
# The memory estimate against the program's real use. For each N, form and thread count K,
# aks --form F --threads K N runs under /usr/bin/time with a checkpoint saved twice a second, until
# it ends or its file shows K + 1 values of a done (a = 1 alone, then one per worker: every worker
# has then reached its largest transform, and keeps its ring for the next value), and a second
# more; then SIGTERM ends it. Its peak resident size is printed beside the estimate the program
# holds against the headroom (memory_estimate: the shared tables, the process's own part and K
# workers) plus the program's resident size before the test (its peak for a number done at once),
# and their ratio.
#   bench/memory.sh [N...]         defaults: 2^64-59 2^89-1 2^127-1 2^160-47 2^305-103 2^521-1
#                                  2^1024-105
#   FORMS="2002 2004 fast"         the forms (default "2002 fast"); a form that cannot test N
#                                  (r past the transforms) is left out
#   THREADS="1 2 4 16 64"          the thread counts (default "1 4 16 64")
#   CPUS=2-5                       the CPUs the program runs on (taskset; default 2-5): more
#                                  threads than CPUs take turns, each holding its ring meanwhile,
#                                  so that their peak climbs toward the estimate for minutes, as
#                                  every thread gets a turn, past the figure at K + 1 values
#   BUILD=dir                      the build directory (default build/), built first
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BUILD:-$root/build}
numbers=("$@")
[ ${#numbers[@]} -gt 0 ] || numbers=(2^64-59 2^89-1 2^127-1 2^160-47 2^305-103 2^521-1 2^1024-105)
read -r -a forms <<<"${FORMS:-2002 fast}"
read -r -a threads <<<"${THREADS:-1 4 16 64}"
cpus=${CPUS:-2-5}

if [ ! -x /usr/bin/time ]; then
    # shellcheck source=scripts/deps.sh
    . "$root/scripts/deps.sh"
    aks_install time
fi
# shellcheck source=bench/build.sh
. "$here/build.sh"
bench_build memory-build.log -DAKS_BENCHMARKS=ON -- aks memory_estimate

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }

# Values of a the checkpoint lists as done: the prefix and the ones above it.
done_in() {
    awk '$1 == "done-below" { n += $2 } $1 == "done" { n += NF - 1 } END { print n + 0 }' \
        "$1" 2>/dev/null || echo 0
}

# Peak resident size in bytes of aks ARGS... until it ends or `want` values of a are done.
peak() {
    local want=$1
    shift
    rm -f "$work/state" "$work/state.lock"
    /usr/bin/time -f %M -o "$work/time" taskset -c "$cpus" "$build/aks" \
        --checkpoint "$work/state" --checkpoint-every 0.5 "$@" >/dev/null 2>&1 &
    local pid=$! child=""
    while kill -0 "$pid" 2>/dev/null && [ "$(done_in "$work/state")" -lt "$want" ]; do
        sleep 0.2
    done
    sleep 1
    child=$(pgrep -P "$pid" || true)
    [ -z "$child" ] || kill -TERM "$child" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo $(($(tail -n 1 "$work/time") * 1024))
}

base=$(($(/usr/bin/time -f %M "$build/aks" 7 2>&1 >/dev/null | tail -n 1) * 1024))
echo "CPUs $cpus; the program's own start: $(mb "$base") MB resident"
printf '%-12s %-5s %8s %-9s %8s %8s %4s %9s %9s %6s\n' N form r kernel "shared" "each" K \
    "est. MB" "peak MB" ratio
for n in "${numbers[@]}"; do
    for form in "${forms[@]}"; do
        line=$("$build/bench/memory_estimate" --form "$form" "$n" 2>/dev/null | head -n 1) ||
            continue
        [ -n "$line" ] || continue
        value() { sed -E "s/.* $1=([0-9a-z]+).*/\1/" <<<"$line"; }
        r=$(value r)
        shared=$(($(value shared) + $(value process)))
        each=$(value per_thread)
        kernel=$(value kernel)
        for k in "${threads[@]}"; do
            est=$((base + shared + k * each))
            # Half of what the machine has free at most: it is shared.
            if [ "$est" -gt $(($(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo) * 512)) ]; then
                printf '%-12s %-5s %8s %-9s %8s %8s %4s %9s  left out: more than half the free RAM\n' \
                    "$n" "$form" "$r" "$kernel" "$(mb "$shared")" "$(mb "$each")" "$k" "$(mb "$est")"
                continue
            fi
            rss=$(peak $((k + 1)) --form "$form" --threads "$k" "$n")
            printf '%-12s %-5s %8s %-9s %8s %8s %4s %9s %9s %6s\n' "$n" "$form" "$r" "$kernel" \
                "$(mb "$shared")" "$(mb "$each")" "$k" "$(mb "$est")" "$(mb "$rss")" \
                "$(awk -v a="$est" -v b="$rss" 'BEGIN { printf "%.2f", a / b }')"
        done
    done
done
