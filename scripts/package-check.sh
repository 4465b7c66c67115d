#!/usr/bin/env bash
# The install and the Debian packages, checked as a new user would meet them:
#   scripts/package-check.sh BUILD_DIR
# BUILD_DIR is a configured and built Release tree. `cmake --install` into a temporary prefix must
# give the programs, their manual pages, the documents, the library with its header, CMake package
# and pkg-config file: examples/ is built against that prefix both through find_package(aks) and
# through `pkg-config --cflags --libs aks`, and run. `cpack -G DEB` must give the packages, each
# with its copyright and changelog; lintian, where installed, must find no error and no warning in
# any of them; and the aks package must install with apt-get, its dependencies and all, into a
# clean Debian root made by debootstrap (the release of this machine, minimal variant), and answer
# `aks 97` there.
# Needs root (chroot), debootstrap, file and dpkg-dev (cpack's, dpkg-shlibdeps), pkg-config and the
# network of the apt mirror; lintian for its check.
set -euo pipefail
build=$(cd "${1:?usage: scripts/package-check.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
root=$work/root
cleanup() {
    umount "$root/proc" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "package check: $*" >&2
    exit 1
}

# The install into a prefix of its own.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
for f in bin/aks share/man/man1/aks.1.gz share/doc/aks/README.md share/doc/aks/LICENSE \
    share/doc/aks/copyright share/doc/aks/changelog.gz share/doc/aks-dev/copyright \
    include/aks/aks.hpp "$libdir/libaks.a" "$libdir/cmake/aks/aksConfig.cmake" \
    "$libdir/pkgconfig/aks.pc"; do
    [ -f "$work/prefix/$f" ] || fail "cmake --install left no $f under the prefix"
done
if [ -f "$build/aks_mpi" ]; then
    for f in bin/aks_mpi share/man/man1/aks_mpi.1.gz share/doc/aks-mpi/copyright; do
        [ -f "$work/prefix/$f" ] || fail "cmake --install left no $f under the prefix"
    done
fi
out=$("$work/prefix/bin/aks" 97) || fail "the installed aks 97 exited with $?"
[[ $out == *"n=97 to liczba pierwsza"* ]] || fail "the installed aks 97 wrote: $out"

# The example against the installed library: through the CMake package, then through pkg-config.
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
{
    cmake -S "$source_dir/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$work/prefix" &&
        cmake --build "$work/example"
} >"$work/example.log" 2>&1 || {
    cat "$work/example.log" >&2
    fail "examples/ does not build against the installed package"
}
out=$("$work/example/prove" 97 1024) || fail "the example, prove 97 1024, exited with $?"
[[ $out == *"97: prime (stage 3"*"1024: composite (stage 1"* ]] || fail "the example wrote: $out"
flags=$(PKG_CONFIG_PATH="$work/prefix/$libdir/pkgconfig" pkg-config --cflags --libs aks) ||
    fail "pkg-config knows no aks under the prefix"
# shellcheck disable=SC2086  # the flags are words
c++ "$source_dir/examples/prove.cpp" $flags -o "$work/prove-pc" ||
    fail "examples/prove.cpp does not build with pkg-config's flags: $flags"
out=$("$work/prove-pc" 91) || fail "the example built with pkg-config, prove 91, exited with $?"
[[ $out == *"91: composite (stage 2"* ]] || fail "the example built with pkg-config wrote: $out"

# The packages, and the program's one installed into a clean root.
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    fail "cpack -G DEB failed"
}
deb=$(ls "$build"/aks_*.deb)
# Each package has its own description and documents: lintian's errors and warnings (a missing
# copyright or changelog, an empty description, uncompressed manual pages, unstripped programs)
# fail the check; its notes (I:) and pedantic remarks do not.
if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$build"/aks*_*.deb >"$work/lintian.log" 2>&1 || {
        cat "$work/lintian.log" >&2
        fail "lintian finds errors or warnings in the packages"
    }
else
    echo "package check: no lintian here; the packages are not linted" >&2
fi
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
debootstrap --variant=minbase "$suite" "$root" "${mirror:-http://deb.debian.org/debian}" \
    >"$work/debootstrap.log" 2>&1 || {
    tail -n 20 "$work/debootstrap.log" >&2
    fail "debootstrap $suite failed"
}
cp "$deb" "$root/tmp/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
chroot "$root" sh -c "apt-get -q update &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q /tmp/$(basename "$deb")" \
    >"$work/apt.log" 2>&1 || {
    tail -n 20 "$work/apt.log" >&2
    fail "apt-get install of $(basename "$deb") in a clean $suite root failed"
}
out=$(chroot "$root" aks 97) || fail "aks 97 in the clean root exited with $?"
[[ $out == *"n=97 to liczba pierwsza"* ]] || fail "aks 97 in the clean root wrote: $out"
[ -f "$root/usr/share/man/man1/aks.1.gz" ] || fail "the package installed no manual page"
echo "package check: $(basename "$deb") installs into a clean $suite root and answers aks 97"
