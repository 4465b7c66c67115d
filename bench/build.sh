# shellcheck shell=bash disable=SC2154
# Sourced by the benchmark scripts, which set $root (the checkout) and $build (the build folder):
#   bench_build LOG [CMAKE_OPTION...] -- TARGET...
# builds the targets in Release, quietly: the compiler's output goes to $build/LOG and is shown
# only when the build fails, which ends the script.
bench_build() {
    local log=$1 options=()
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        options+=("$1")
        shift
    done
    shift
    mkdir -p "$build"
    if ! {
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "${options[@]}" &&
            cmake --build "$build" -j "$(nproc)" --target "$@"
    } </dev/null >"$build/$log" 2>&1; then
        cat "$build/$log" >&2
        exit 1
    fi
}
