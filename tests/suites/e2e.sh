#!/usr/bin/env bash
# End to end on the real application: a build tree of its own (its web build stays out of
# web/dist) whose default backend URL goes nowhere; the test starts the fake backend on a port the
# system chooses and hands its URL to the page through the settings. Runs inside the private desktop;
# with --build-only, only builds.
set -euo pipefail
tree=build-e2e
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DMURVO_DEFAULT_BACKEND_URL="http://localhost.invalid" -DMURVO_WEB_DIST="$PWD/$tree/web-dist" >/dev/null
if [[ "${1:-}" == --build-only ]]; then
  exec ninja -C "$tree" murvo-e2e-tests >/dev/null
fi
ninja -C "$tree" -j"${MURVO_JOBS:-4}" murvo-e2e-tests >/dev/null
exec scripts/with-desktop "$tree/tests/murvo-e2e-tests" --gtest_brief=1 "$@"
