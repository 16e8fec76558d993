#!/usr/bin/env bash
# Start and stop latency of whole dictations on the real executable against the fake backend,
# in the e2e build tree (default backend URL on the fake backend's fixed loopback port), inside a
# private desktop. Usage: bench/dictation.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
tree=build-e2e
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DMURVO_DEFAULT_BACKEND_URL="http://127.0.0.1:47613" -DMURVO_WEB_DIST="$PWD/$tree/web-dist" >/dev/null
ninja -C "$tree" -j"${MURVO_JOBS:-4}" dictation-latency >/dev/null
exec scripts/with-desktop "$tree/bench/dictation-latency" "${1:-10}"
