#!/usr/bin/env bash
# Makes the pictures of the window and its dialogs in docs/ again, in Russian (NAME.png) and in
# English (NAME-en.png), under a virtual X server (xvfb-run), so that they show the program as
# it is built now: the main page with its areas, during a scan and after it, the results list's
# menu with several entries selected, the history, quarantine and settings dialogs, and the
# settings' exclusions and schedule tabs. The window is driven with sample files and settings by
# tests/ui/window_screenshots.cpp, which checks each state before it takes its picture.
#
#   scripts/screenshots.sh [--no-build] [FOLDER]
#
# FOLDER defaults to docs/. --no-build uses the program already built in build/ (BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
do_build=1
if [ "${1:-}" = "--no-build" ]; then
  do_build=0
  shift
fi
out=$(realpath -m "${1:-docs}")
mkdir -p "$out"

if [ "$do_build" = 1 ]; then
  scripts/ensure-packages.sh
  [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target window_screenshots
fi
program=$(find "$build" -name window_screenshots -type f -perm -u+x | head -n 1)
[ -n "$program" ] || { echo "screenshots.sh: window_screenshots is not built in $build" >&2; exit 2; }

# A real X server, so the pictures show the style and fonts a desktop gives; a locale without a
# language, so dates and numbers follow each picture's language. Each language runs on its own.
for language in Russian English; do
  env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 TARVENOR_SCREENSHOT_DIR="$out" \
    xvfb-run --auto-servernum --server-args="-screen 0 1600x1200x24" \
    "$program" --gtest_filter="Languages/WindowScreenshots.*/$language" --gtest_brief=1
done
ls -1 "$out"/*.png
