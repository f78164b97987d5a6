#!/usr/bin/env bash
# Runs the Windows host-call fuzzer of BUILD_DIR under Wine for SECONDS from
# SEED (the clock if none), after the regression seeds, in a Wine session of
# its own that is stopped at the end.
# usage: fuzz_windows.sh BUILD_DIR SECONDS [SEED]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
seed=${3:-$(date +%s)}
wine_dir=$build/fuzz-wine
"$root/harness/wine/session.sh" start "$wine_dir"
trap '"$root/harness/wine/session.sh" stop "$wine_dir"' EXIT
"$root/harness/wine/run.sh" "$wine_dir" "$build/tests/hostile/windows_fuzzer.exe" \
    --regressions "$root/tests/hostile/fuzz_regressions.txt" --first-seed "$seed" \
    --seconds "$seconds"
