#!/usr/bin/env bash
# Builds everything and runs the tests: ./test.sh [build-dir] [extra CMake options...]
set -euo pipefail
cd "$(dirname "$0")"
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$dir" -j "$(nproc)"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 600
