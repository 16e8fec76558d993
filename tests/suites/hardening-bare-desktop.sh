#!/usr/bin/env bash
# The application on a desktop without window manager, audio server or tray host.
set -euo pipefail
MURVO_NO_WM=1 MURVO_NO_AUDIO=1 exec scripts/with-desktop build/tests/murvo-integration-tests \
  --gtest_filter='HardeningBareDesktop*' --gtest_brief=1
