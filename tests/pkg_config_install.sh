#!/usr/bin/env bash
# The pkg-config file as a user meets it: the library installed into a temporary prefix, then
# examples/prove.cpp compiled with nothing but `pkg-config --cflags --libs aks` (no -std of its
# own: the flags must bring -std=c++20, which the header needs) and run. Its Cflags must name the
# prefix's include folder as it is, not through ".." from the pkg-config folder. Exit status 77
# (skipped) without pkg-config.
#   tests/pkg_config_install.sh CMAKE BUILD_DIR CXX EXAMPLE [LINK_FLAG...]
set -euo pipefail
cmake=$1
build=$2
cxx=$3
example=$4
shift 4
command -v pkg-config >/dev/null || {
    echo "no pkg-config: skipped"
    exit 77
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" --component dev >/dev/null
pc=$(find "$prefix" -name aks.pc)
[ -n "$pc" ] || {
    echo "no aks.pc under the prefix" >&2
    exit 1
}
export PKG_CONFIG_PATH=${pc%/aks.pc}
read -r cflags < <(pkg-config --cflags aks)  # without the trailing blank pkgconf writes
[ "$cflags" = "-I$prefix/include -std=c++20" ] || {
    echo "pkg-config --cflags aks gives '$cflags', not '-I$prefix/include -std=c++20'" >&2
    exit 1
}
# shellcheck disable=SC2046  # the flags are words
"$cxx" "$example" $(pkg-config --cflags --libs aks) "$@" -o "$work/prove"
out=$("$work/prove" 97 91)
[[ $out == "97: prime (stage 3"*$'\n'"91: composite (stage 2"* ]] || {
    echo "the example wrote: $out" >&2
    exit 1
}
echo "examples/prove.cpp built with pkg-config's flags alone: $cflags"
