#!/usr/bin/env bash
# Installs what is missing, builds the AddressSanitizer + UndefinedBehaviorSanitizer
# configuration and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh --test
python3 scripts/check-layers.py
if [ -f tests/interop/package-lock.json ]; then
  (cd tests/interop && npm ci --no-audit --no-fund --loglevel=error)
fi
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVRX_SANITIZE=ON -DVRX_BENCH=ON
cmake --build build/asan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
jobs=$(nproc)
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 300
