#!/usr/bin/env bash
# Installs what is missing, builds the Release configuration and starts vrx-console.
# Every switch is passed to the program, e.g. ./run.sh -server -server.port 4000
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh >&2
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVRX_TESTS=OFF -DVRX_BENCH=OFF >/dev/null
cmake --build build/release --target vrx-console >&2
exec build/release/vrx-console "$@"
