#!/usr/bin/env bash
# The load and fault suite (tests/load) at full size on the Release build: 1,000
# WebSocket clients x 1,000 messages, the server faults at ten times the small size,
# and the client faults. Prints the figures (FIGURES lines) with the machine's load
# average; ./test.sh runs the same suite in its small size under the sanitizers.
#
# Usage: scripts/load.sh [BUILD_DIR]   (default build/release; -jN from VRX_JOBS, 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
jobs="${VRX_JOBS:-3}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVRX_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target vrx_ws_server_tool vrx_load_tool vrx_load_tests
# A thousand clients and their server connections need a descriptor each, on both sides.
ulimit -n "$(ulimit -Hn)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores, file limit $(ulimit -n)"
export VRX_LOAD_SIZE=full VRX_BUILD_DIR="$build"
export VRX_WS_SERVER_TOOL="$build/tests/vrx_ws_server_tool" VRX_LOAD_TOOL="$build/tests/vrx_load_tool"
status=0
for t in tests/load/test_*.py; do
  /usr/bin/python3 "$t" -v 2>&1 | tee "$build/$(basename "$t" .py).log" || status=1
done
"$build/tests/vrx_load_tests" || status=1
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "--- figures"
grep -ho 'FIGURES {.*}' "$build"/test_*.log | sed 's/^FIGURES //'
exit $status
