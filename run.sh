#!/usr/bin/env bash
# Builds the program in Release (without the tests and benchmarks) and starts it:
#   ./run.sh [arguments for the program...]
# What the build needs (g++, cmake, make) is installed first when it is missing (Debian/Ubuntu).
# The compiler's output goes to build/build.log and is shown only when the build fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$here/build
# shellcheck source=scripts/deps.sh
. "$here/scripts/deps.sh"
aks_install "${AKS_BUILD_PACKAGES[@]}" "$(aks_generator_package "$build")"

echo "Building aks in $build ..." >&2
mkdir -p "$build"
if ! {
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DAKS_TESTS=OFF -DAKS_BENCHMARKS=OFF &&
        cmake --build "$build" -j "$(nproc)" --target aks
} </dev/null >"$build/build.log" 2>&1; then
    cat "$build/build.log" >&2
    echo "The build failed (its log: $build/build.log)." >&2
    exit 1
fi
exec "$build/aks" "$@"
