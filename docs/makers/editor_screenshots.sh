#!/usr/bin/env bash
# Writes PNG screenshots of the Windows build's editor into OUT_DIR, under a
# Wine session (prefix and Xvfb display) of its own, stopped again on exit.
# usage: editor_screenshots.sh BUILD_DIR OUT_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
[[ $# -eq 2 ]] || { echo "usage: $0 BUILD_DIR OUT_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
state=$build/wine-screenshots

"$root/harness/wine/session.sh" start "$state"
trap '"$root/harness/wine/session.sh" stop "$state"' EXIT
"$root/harness/wine/run.sh" "$state" "$build/docs/makers/editor_screenshots.exe" \
    "$build/Thudmore.dll" "$out"
ls "$out"/editor-*.png
