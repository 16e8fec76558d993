#!/usr/bin/env bash
# Every fuzz target for a few seconds: its seed corpus, then 20,000 executions under the address
# and undefined-behaviour sanitizers (builds build-fuzz/ with clang first; skipped without clang).
set -euo pipefail
exec scripts/fuzz --smoke
