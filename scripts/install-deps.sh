#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is missing.
# Runs without standard input (CI); needs root or sudo for apt-get.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libssl-dev zlib1g-dev openssl
  libgtest-dev libgmock-dev googletest libbenchmark-dev nlohmann-json3-dev rapidjson-dev
  python3 python3-websockets
)
if [ "${1:-}" = "--test" ]; then
  # node checks the embedded browser scripts; npm only when interop peers are pinned.
  packages+=(nodejs python3-jwt python3-cryptography)
  # The authorization server of the OAuth 2 client tests.
  packages+=(python3-oauthlib)
  # A Socket.IO server of its own lineage (python-socketio 5.7.2 on aiohttp) for the
  # Socket.IO API tests.
  packages+=(python3-socketio python3-aiohttp)
  # Network test peers (HTTP CONNECT and SOCKS 5 proxies, curl for request bytes) and
  # libcurl, the side-by-side peer of the HTTP benchmark.
  packages+=(tinyproxy microsocks curl libcurl4-openssl-dev)
  # Slow-header and slow-body clients against the listening server.
  packages+=(slowhttptest)
  # A browser for the server's page test (headless), and Boost.Beast, the side-by-side
  # echo server and client of the WebSocket load benchmarks.
  packages+=(chromium libboost-dev)
  # simdjson, with Beast the C++ reference client of the market-data stream benchmark.
  packages+=(libsimdjson-dev)
  # libFuzzer's FuzzedDataProvider.h, read by the round-trip fuzz target, whose corpus
  # the sanitizer build replays (scripts/fuzz.sh also wants clang, to fuzz).
  packages+=(libclang-rt-14-dev)
  # lld, the linker of the sanitizer and fuzz builds (several times faster than ld).
  packages+=(lld)
  if [ -f "$(dirname "$0")/../tests/interop/package-lock.json" ]; then packages+=(npm); fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# node and npm may come from outside Debian's packages on some machines; take them as present.
if [ ${#missing[@]} -gt 0 ]; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in
      nodejs) command -v node >/dev/null 2>&1 || filtered+=("$p") ;;
      npm) command -v npm >/dev/null 2>&1 || filtered+=("$p") ;;
      *) filtered+=("$p") ;;
    esac
  done
  missing=("${filtered[@]}")
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq </dev/null
  $SUDO apt-get install -y -qq "${missing[@]}" </dev/null >&2
fi
