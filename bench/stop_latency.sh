#!/usr/bin/env bash
# How promptly a run ends on this machine, in two figures:
# - the time from SIGTERM to the end of the process, on a 64-bit prime whose every value of a takes
#   seconds, with 2, 16 and 64 threads (more threads than cores stretch each value out);
# - the time to find a composite in the congruences with 2 and with 8 threads: the workers on
#   values above the failing one give them up at once, so more threads than cores cost little.
# Every case runs ROUNDS times, the cases taking turns; the medians are printed.
#   bench/stop_latency.sh [ROUNDS]          default 5
#   BUILD=dir bench/stop_latency.sh         the build directory (default build/), built first
#   PEER=path/to/aks bench/stop_latency.sh  another build of aks measured side by side, in turns
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BUILD:-$root/build}
rounds=${1:-5}
prime=18446744073709551557 # r = 262643: about a second per value per core
# 4294967291 * 4294967279: both factors lie above its r, so only the congruences see it (a = 1).
composite=18446743979220271189

# shellcheck source=bench/build.sh
. "$here/build.sh"
bench_build stop-latency-build.log -- aks
programs=("$build/aks")
[ -z "${PEER:-}" ] || programs+=("$PEER")
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores"

now_ms() { date +%s%3N; }

# Milliseconds from SIGTERM to the end of `AKS --threads K prime`, the signal sent once the r and
# q line is out and every worker is inside a value.
stop_ms() {
    local aks=$1
    shift
    local fifo pid start
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    "$aks" --threads "$1" "$prime" >"$fifo" &
    pid=$!
    head -n 1 "$fifo" >/dev/null
    rm -f "$fifo"
    sleep 1
    start=$(now_ms)
    kill -TERM "$pid"
    wait "$pid" || true
    echo $(($(now_ms) - start))
}

# Milliseconds of `AKS --threads K composite`, whole.
composite_ms() {
    local aks=$1 start
    shift
    start=$(now_ms)
    "$aks" --threads "$1" "$composite" >/dev/null || true
    echo $(($(now_ms) - start))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A runs
for ((round = 1; round <= rounds; round++)); do
    for p in "${!programs[@]}"; do
        for k in 2 16 64; do runs[$p.stop$k]+="$(stop_ms "${programs[$p]}" "$k") "; done
        for k in 2 8; do runs[$p.fail$k]+="$(composite_ms "${programs[$p]}" "$k") "; done
    done
done
summary() { # key: "median ms (runs: ...)"
    printf 'median %5s ms (runs: %s)' "$(tr ' ' '\n' <<<"${runs[$1]}" | grep . | median)" "${runs[$1]% }"
}
for p in "${!programs[@]}"; do
    echo "${programs[$p]}:"
    for k in 2 16 64; do
        printf '  SIGTERM to exit, %2d threads, n=%s: %s\n' "$k" "$prime" "$(summary "$p.stop$k")"
    done
    for k in 2 8; do
        printf '  composite found, %2d threads, n=%s: %s\n' "$k" "$composite" "$(summary "$p.fail$k")"
    done
done
