#!/usr/bin/env bash
# Builds the program in Release and starts it: ./run.sh
set -euo pipefail
cd "$(dirname "$0")"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target aks >/dev/null
exec build/aks
