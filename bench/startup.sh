#!/usr/bin/env bash
# Start-up to first paint of "main" and idle memory (PSS of the whole process tree) of the
# Release executable, side by side with the bare GTK + WebKitGTK baseline, alternating runs.
# Usage: bench/startup.sh [RUNS]   (inside a desktop: scripts/with-desktop bench/startup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-7}
B=build/bench
tree_pss_kb() {
  local root=$1 total=0 pids
  pids="$root $(pgrep -P "$root" | tr '\n' ' ')"
  for p in $pids; do
    for c in $(pgrep -P "$p"); do pids="$pids $c"; done
  done
  for p in $(echo "$pids" | tr ' ' '\n' | sort -u); do
    v=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
app_ms=() base_ms=() app_kb=() base_kb=()
for ((i = 0; i < RUNS; i++)); do
  export XDG_DATA_HOME=$(mktemp -d)
  read -r ms pid < <($B/first-paint "Murvo — Voice Typing" build/murvo)
  sleep 5
  app_ms+=("$ms"); app_kb+=("$(tree_pss_kb "$pid")")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  read -r ms pid < <($B/first-paint "bench baseline" $B/bench-baseline)
  sleep 5
  base_ms+=("$ms"); base_kb+=("$(tree_pss_kb "$pid")")
  kill "$pid"; wait "$pid" 2>/dev/null || true
done
am=$(printf '%s\n' "${app_ms[@]}" | median); bm=$(printf '%s\n' "${base_ms[@]}" | median)
ak=$(printf '%s\n' "${app_kb[@]}" | median); bk=$(printf '%s\n' "${base_kb[@]}" | median)
echo "first paint ms   murvo $am   baseline $bm   ratio $(awk "BEGIN {printf \"%.2f\", $am/$bm}")"
echo "idle PSS MiB     murvo $(awk "BEGIN {printf \"%.1f\", $ak/1024}")   baseline $(awk "BEGIN {printf \"%.1f\", $bk/1024}")"
