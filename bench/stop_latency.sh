#!/usr/bin/env bash
# How promptly a run ends on this machine, in three figures:
# - the time from SIGTERM to the end of the process, on a 64-bit prime whose every value of a takes
#   seconds, with 2, 16 and 64 threads (more threads than cores stretch each value out);
# - the same, with the exit status, in each phase outside the congruences that can take long:
#   reading standard input without end, stage 2 of wide arguments and of the 2004 form, the
#   timed values of --estimate, the check of a checkpoint's failing a, the fast form's trial
#   division; and the time from a reader of standard output going away (head -c1) to the end;
# - the time to find a composite in the congruences with 2 and with 8 threads: the workers on
#   values above the failing one give them up at once, so more threads than cores cost little.
# Every case runs ROUNDS times, the cases taking turns; the medians are printed, and a process
# still running 30 s after its stop is killed (status 137). SIGTERM, not SIGINT: a background job
# of a script starts with SIGINT ignored, and keeps it so.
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
    # Held open to the end: a reader gone would itself end the run.
    exec 3<"$fifo"
    read -r _ <&3
    rm -f "$fifo"
    sleep 1
    start=$(now_ms)
    kill -TERM "$pid"
    wait "$pid" || true
    echo $(($(now_ms) - start))
    exec 3<&-
}

# Milliseconds of `AKS --threads K composite`, whole.
composite_ms() {
    local aks=$1 start
    shift
    start=$(now_ms)
    "$aks" --threads "$1" "$composite" >/dev/null || true
    echo $(($(now_ms) - start))
}

# The phases outside the congruences, each as: label, seconds into it before SIGTERM, and the run.
# A checkpoint for 2^127-1 that says a = 5 fails: the program checks that value again first.
checkpoint=$(mktemp)
trap 'rm -f "$checkpoint" "$checkpoint".*' EXIT
python3 - "$checkpoint" <<'PY'
import sys
body = ("aks-checkpoint 3\nn 170141183460469231731687303715884105727\nform 2002\nparameters\n"
        "r 1032419\nbound 258084\ndone-below 0\ndone\nfailed 5\nverdict composite\n")
h = 0xcbf29ce484222325  # FNV-1a, as the file's checksum
for c in body.encode():
    h = ((h ^ c) * 0x100000001b3) % 2**64
open(sys.argv[1], "w").write(body + "checksum %016x\n" % h)
PY
wide=()
for _ in $(seq 12); do wide+=("2097143*(2^3217-1)"); done
phases=(
    "stdin: a token without end (- </dev/zero)"
    "stdin: junk without end (yes abc | aks -)"
    "stdin: blank lines without end (yes '' | aks -)"
    "stdin: input that never comes (sleep | aks -)"
    "stage 2: 12 arguments 2097143*(2^3217-1)"
    "stage 2: the walk past the largest r, 2^3217-1"
    "stage 2: the 2004 form's choice, 2^3217-1"
    "--estimate 2^127-1"
    "the checkpoint's failing a checked, 2^127-1, 1 thread"
    "the fast form's trial division, 2^1279-1"
)
delays=(0.3 0.3 0.3 0.3 0.3 0.3 0.3 1.5 1.5 1.5)
# Phase `i` of `aks`, replacing the shell it runs in.
run_phase() {
    local aks=$1
    case $2 in
    0) exec "$aks" - </dev/zero ;;
    1) exec "$aks" - < <(yes abc) ;;
    2) exec "$aks" - < <(yes '') ;;
    3) exec "$aks" - < <(sleep 60) ;;
    4) exec "$aks" "${wide[@]}" ;;
    5) exec "$aks" "2^3217-1" ;;
    6) exec "$aks" --form 2004 "2^3217-1" ;;
    7) exec "$aks" --estimate "2^127-1" ;;
    8)
        cp "$checkpoint" "$checkpoint.run"
        exec "$aks" --threads 1 --checkpoint "$checkpoint.run" "2^127-1"
        ;;
    9) exec "$aks" --form fast "2^1279-1" ;;
    esac
}

# "ms status" from `start` to the end of process `pid`, which is killed after `cap` seconds (a
# program that does not see the stop would run on for minutes, or without end).
cap=30
end_of() {
    local pid=$1 start=$2 state status=0
    while state=$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null) && [ "$state" != Z ] &&
        (($(now_ms) - start < cap * 1000)); do
        sleep 0.01
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" || status=$?
    echo "$(($(now_ms) - start)) $status"
}

# From SIGTERM, sent that many seconds into phase `i`, to the end of the process.
phase_ms() {
    local aks=$1 i=$2 pid start
    run_phase "$aks" "$i" >/dev/null 2>&1 &
    pid=$!
    sleep "${delays[$i]}"
    start=$(now_ms)
    kill -TERM "$pid"
    end_of "$pid" "$start"
}

# From the first byte of `aks 2^61-1` (the r and q line, at once) read by head -c1 to the end of
# aks: the congruences would run forty minutes before the next write.
closed_ms() {
    local aks=$1 fifo pid start
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    "$aks" "2^61-1" >"$fifo" 2>/dev/null &
    pid=$!
    head -c1 "$fifo" >/dev/null
    start=$(now_ms)
    rm -f "$fifo"
    end_of "$pid" "$start"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A runs statuses
for ((round = 1; round <= rounds; round++)); do
    for p in "${!programs[@]}"; do
        for k in 2 16 64; do runs[$p.stop$k]+="$(stop_ms "${programs[$p]}" "$k") "; done
        for i in "${!phases[@]}"; do
            read -r ms status < <(phase_ms "${programs[$p]}" "$i")
            runs[$p.phase$i]+="$ms "
            statuses[$p.phase$i]+="$status "
        done
        read -r ms status < <(closed_ms "${programs[$p]}")
        runs[$p.closed]+="$ms "
        statuses[$p.closed]+="$status "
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
    for i in "${!phases[@]}"; do
        printf '  SIGTERM to exit, %s: %s, status %s\n' "${phases[$i]}" "$(summary "$p.phase$i")" \
            "${statuses[$p.phase$i]% }"
    done
    printf '  reader gone to exit, aks 2^61-1 | head -c1: %s, status %s\n' "$(summary "$p.closed")" \
        "${statuses[$p.closed]% }"
    for k in 2 8; do
        printf '  composite found, %2d threads, n=%s: %s\n' "$k" "$composite" "$(summary "$p.fail$k")"
    done
done
