#!/usr/bin/env bash
# Runs a Windows program under the Wine session in STATE_DIR (see session.sh).
# usage: run.sh STATE_DIR PROGRAM.exe [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh" "$1"
shift
if [[ ! -f $thudmore_wine_dir/display ]]; then
    echo "run.sh: no Wine session in $thudmore_wine_dir; start one with session.sh start" >&2
    exit 1
fi
DISPLAY=$(cat "$thudmore_wine_dir/display")
export DISPLAY

# Wine's own background processes (services, the desktop) start with the
# first program of a server's life, inherit its stderr and keep it open until
# the server ends, 3 s after its last program: the tee below would wait for
# them on every run. Started by a program of their own first, they hold
# nothing of ours. (-k0 only asks whether the server is there.)
if ! "$WINESERVER" -k0 2>/dev/null; then
    "$WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
fi

# A fault nobody handles makes Wine print its report and end the program with
# exit code 0, which would pass a crashed test: the report's first line, on
# stderr, turns it into a failure. stderr still streams as it comes.
err=$(mktemp)
trap 'rm -f "$err"' EXIT
status=0
exec 4> >(tee "$err" >&2)
tee_pid=$!
"$WINE" "$@" 2>&4 4>&- || status=$?
exec 4>&-
wait "$tee_pid"
if grep -q '^wine: Unhandled' "$err"; then
    echo "run.sh: $1 crashed" >&2
    ((status != 0)) || status=3
fi
exit "$status"
