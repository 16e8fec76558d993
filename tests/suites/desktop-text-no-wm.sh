#!/usr/bin/env bash
# The desktop text tests once more on a desktop without a window manager (no EWMH: the input
# focus stands in for the active window).
set -euo pipefail
MURVO_NO_WM=1 MURVO_NO_AUDIO=1 exec scripts/with-desktop build/tests/murvo-integration-tests \
  --gtest_filter='DesktopText*' --gtest_brief=1
