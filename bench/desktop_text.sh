#!/usr/bin/env bash
# Hotkey-to-event latency and paste call time of the real executable path (command harness),
# against a plain X client's key delivery and the paste's fixed waits. Medians of RUNS each.
# Usage: bench/desktop_text.sh [RUNS]   (inside a desktop: scripts/with-desktop bench/desktop_text.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/desktop-text-timing "$PWD/build" "${1:-21}"
