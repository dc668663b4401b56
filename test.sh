#!/usr/bin/env bash
# Installs what is missing, builds the AddressSanitizer + UndefinedBehaviorSanitizer
# configuration and runs every test with CTest, among them each fuzz target once over
# its checked-in corpus (label "fuzz": the seeds and every input that once found a
# fault, replayed on the libraries this build made; fuzz/CMakeLists.txt); then builds
# the thread-heavy test programs a second time with ThreadSanitizer and runs their
# tests (label "threads"). Every build here treats warnings as errors (VRX_WERROR).
# Fuzzing itself (clang, libFuzzer) is scripts/fuzz.sh's.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh --test
python3 scripts/check-layers.py
if [ -f tests/interop/package-lock.json ]; then
  (cd tests/interop && npm ci --no-audit --no-fund --loglevel=error)
fi
# Socket.IO 2 cannot share a tree with Socket.IO 4: it has its own folder and lock.
if [ -f tests/interop/socketio2/package-lock.json ]; then
  (cd tests/interop/socketio2 && npm ci --no-audit --no-fund --loglevel=error)
fi
# The older ccxt whose endpoint lists still hold FTX and Bybit's version 2 (the REST
# clients' endpoint tables) likewise.
if [ -f tests/interop/ccxt2/package-lock.json ]; then
  (cd tests/interop/ccxt2 && npm ci --no-audit --no-fund --loglevel=error)
fi
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVRX_SANITIZE=ON -DVRX_BENCH=ON -DVRX_WERROR=ON -DVRX_UNITY=ON
cmake --build build/asan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
jobs=$(nproc)
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 300

# ThreadSanitizer: only the programs whose tests run threads against each other
# (tests/CMakeLists.txt lists them), so the second build stays small.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVRX_TSAN=ON -DVRX_BENCH=OFF -DVRX_WERROR=ON -DVRX_UNITY=ON
cmake --build build/tsan --target vrx_thread_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 300 -L threads
