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
exec "$WINE" "$@"
