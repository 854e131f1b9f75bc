#!/usr/bin/env bash
# Renders the update window with a sample offer to a PNG, offscreen (no display needed):
#   scripts/screenshot.sh [OUT.png] [NOTES.html]
# OUT.png defaults to build/update-window.png; NOTES.html replaces the sample release notes.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
out="${1:-$build/update-window.png}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build" --target update_window_screenshot
QT_QPA_PLATFORM=offscreen "$build/tests/screenshot/update_window_screenshot" "$out" "${@:2}"
echo "$out"
