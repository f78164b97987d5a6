#!/usr/bin/env bash
# Runs the Windows processor benchmark of BUILD_DIR under Wine, in a session of
# its own that is stopped at the end.
# usage: run.sh BUILD_DIR [WINE_STATE_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
wine_dir=${2:-$build/bench-wine}
"$root/harness/wine/session.sh" start "$wine_dir"
trap '"$root/harness/wine/session.sh" stop "$wine_dir"' EXIT
# Wine's Z: drive is the Unix root.
"$root/harness/wine/run.sh" "$wine_dir" "$build/bench/windows/process_bench_win.exe" \
    "Z:$build/Thudmore.dll"
