#!/usr/bin/env bash
# Soak of the real application: DICTATIONS toggle dictations of 2 s in one process at an ordinary
# pace (1.8-2.5 s from a text to the next press), then in a fresh one at a quick pace (0.4-1.2 s),
# every upload checked whole; every 20 dictations the memory (PSS), threads and open descriptors of
# the application, its web process and its network process. In the e2e build tree, inside a
# private desktop, against the fake backend (bench/dictation/soak.cpp).
# Usage: bench/soak.sh [DICTATIONS]   (default 200)
set -euo pipefail
exec "$(dirname "$0")/dictation.sh" --soak "${1:-200}"
