#!/usr/bin/env bash
# Start and stop latency of whole dictations on the real application against the fake backend,
# in the e2e build tree, inside a private desktop; the fake backend's port is the system's choice.
# Usage: bench/dictation.sh [--before HARNESS] [--pause SECONDS] [PROCESSES] [DICTATIONS]
#        bench/dictation.sh [--before HARNESS] --long SECONDS[,SECONDS...] [--uplink KBIT]
#          (one long dictation of each length: stages, upload size and memory; with --uplink the
#          backend reads uploads at that rate, e.g. --long 120,600 --uplink 1000 for 1 Mbit/s)
#        bench/dictation.sh --soak DICTATIONS   (bench/soak.sh: footprint over many dictations)
# --before runs the same dictations first with another harness executable (e.g. build-e2e's
# murvo-harness copied from a tree of an earlier commit) and prints both columns side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=build-e2e
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DMURVO_DEFAULT_BACKEND_URL="http://localhost.invalid" -DMURVO_WEB_DIST="$PWD/$tree/web-dist" >/dev/null
ninja -C "$tree" -j"${MURVO_JOBS:-4}" dictation-latency >/dev/null
exec scripts/with-desktop "$tree/bench/dictation-latency" "$@"
