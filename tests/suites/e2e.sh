#!/usr/bin/env bash
# End to end on the real executable: a build tree of its own whose default backend URL is the
# fake backend's fixed loopback port (and whose web build stays out of web/dist), run inside the
# private desktop.
set -euo pipefail
port=47613
tree=build-e2e
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DMURVO_DEFAULT_BACKEND_URL="http://127.0.0.1:$port" -DMURVO_WEB_DIST="$PWD/$tree/web-dist" >/dev/null
ninja -C "$tree" -j"${MURVO_JOBS:-4}" murvo-e2e-tests >/dev/null
exec scripts/with-desktop "$tree/tests/murvo-e2e-tests" --gtest_brief=1 "$@"
