#!/usr/bin/env bash
# Does what a new user does on a fresh Debian 12, in a chroot: a minimal system made by debootstrap
# (minbase: no compiler, no CMake, no git), its package lists emptied as in a container image, a
# clone of this repository's HEAD in /root/aks, then the README's two commands:
#   printf '97\nn\n' | ./run.sh     (no terminal; must answer "n=97 to liczba pierwsza", status 0)
#   ./test.sh
# Needs root (debootstrap, mount, chroot) and a Debian mirror; takes a few minutes, mostly
# downloads and the build.
#   sudo scripts/fresh-machine-check.sh [root-dir [mirror]]
#     root-dir  where the system goes (default /tmp/aks-fresh-bookworm); replaced, kept afterwards
#     mirror    default http://deb.debian.org/debian
#   AKS_FRESH_BASE=DIR   copy a debootstrap root made earlier instead of downloading one again
#   AKS_FRESH_RUN_ONLY=1 stop after ./run.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
target=$(realpath -m "${1:-/tmp/aks-fresh-bookworm}")
mirror=${2:-http://deb.debian.org/debian}

if [ "$EUID" -ne 0 ]; then
    echo "Run as root: sudo $0 $*" >&2
    exit 1
fi
# shellcheck source=scripts/deps.sh
. "$repo/scripts/deps.sh"
aks_install debootstrap git

# Never delete through a mount point left by an earlier run.
if grep -qF " $target/" /proc/mounts; then
    echo "Something is still mounted under $target; unmount it first." >&2
    exit 1
fi
rm -rf "$target"
if [ -n "${AKS_FRESH_BASE:-}" ]; then
    cp -a "$AKS_FRESH_BASE" "$target"
else
    echo "=== debootstrap bookworm into $target" >&2
    debootstrap --variant=minbase bookworm "$target" "$mirror" >"$target.debootstrap.log" 2>&1 ||
        { tail -n 20 "$target.debootstrap.log" >&2; exit 1; }
fi
# debootstrap leaves the lists it used; a container image has none.
find "$target/var/lib/apt/lists" -maxdepth 1 -type f -name '*_*' -delete
git clone -q "$repo" "$target/root/aks"

unmount() {
    local m
    for m in dev/pts dev proc; do
        if mountpoint -q "$target/$m"; then umount "$target/$m" || umount -l "$target/$m"; fi
    done
}
trap unmount EXIT
mount -t proc proc "$target/proc"
mount --bind /dev "$target/dev"
mount --bind /dev/pts "$target/dev/pts"  # apt logs through a pseudo-terminal

# A clean environment, and a new session without a controlling terminal, as under CI.
in_root() {
    setsid -w chroot "$target" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        /bin/bash -c "cd /root/aks && $1"
}

echo "=== ./run.sh, with 97 and n piped in" >&2
start=$SECONDS
status=0
out=$(printf '97\nn\n' | in_root ./run.sh) || status=$?
printf '%s\n' "$out"
echo "=== ./run.sh: exit status $status, $((SECONDS - start)) s" >&2
if [ "$status" -ne 0 ] || [[ $out != *"n=97 to liczba pierwsza"* ]]; then
    echo "FAILED: expected exit status 0 and \"n=97 to liczba pierwsza\"" >&2
    exit 1
fi
[ -z "${AKS_FRESH_RUN_ONLY:-}" ] || exit 0

echo "=== ./test.sh" >&2
start=$SECONDS
in_root ./test.sh </dev/null
echo "=== ./test.sh: passed, $((SECONDS - start)) s" >&2
