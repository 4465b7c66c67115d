#!/usr/bin/env bash
# aks --estimate against a run: the projected time of the whole proof of 1000003 on one thread
# must lie within a factor of 2 of the time the proof then takes (its time line). The estimate is
# taken before and after the run and averaged, so that a machine whose load changes meanwhile
# (a shared one) moves both figures alike.
# Usage: estimate_against_run.sh AKS
set -euo pipefail
aks=$1
n=1000003
# The chosen form's projected_ms in the JSON, the raw figure the text rounds for people; an
# estimate exits with status 6 (nothing proved).
projection() {
    local estimate status=0
    estimate=$("$aks" --estimate --threads 1 --format json "$n") || status=$?
    [ "$status" -eq 6 ] || {
        echo "--estimate exited with $status, not 6" >&2
        exit 1
    }
    sed -n 's/.*"chosen":true,[^}]*"projected_ms":\([0-9]*\)}.*/\1/p' <<<"$estimate" | grep . || {
        echo "no projection in: $estimate" >&2
        exit 1
    }
}
before=$(projection)
measured=$("$aks" --threads 1 "$n" | sed -n 's/^Czas: \([0-9]*\) ms.*/\1/p')
after=$(projection)
projected=$(((before + after) / 2))
echo "estimates: $before and $after ms, run: $measured ms"
if ((projected * 2 < measured || measured * 2 < projected)); then
    echo "the estimate is off by more than a factor of 2" >&2
    exit 1
fi
