#!/usr/bin/env bash
# Builds everything (program, tests, benchmarks) and runs the tests with CTest:
#   ./test.sh [build-dir] [extra CMake options...]        build-dir: build unless given
# What the tests and benchmarks need (g++, cmake, make, GoogleTest, Google Benchmark, NTL, GMP), and
# what `cpack -G DEB` needs in the build directory afterwards (file, dpkg-dev), is installed first
# when it is missing (Debian/Ubuntu).
set -euo pipefail
cd "$(dirname "$0")"
dir=${1:-build}
shift || true
# shellcheck source=scripts/deps.sh
. scripts/deps.sh
aks_install "${AKS_BUILD_PACKAGES[@]}" "$(aks_generator_package "$dir" "$@")" \
    "${AKS_TEST_PACKAGES[@]}" "${AKS_PACKAGING_PACKAGES[@]}"
# Tests and benchmarks on explicitly: run.sh leaves them off in the cache of build/.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DAKS_TESTS=ON -DAKS_BENCHMARKS=ON "$@"
cmake --build "$dir" -j "$(nproc)"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 600
