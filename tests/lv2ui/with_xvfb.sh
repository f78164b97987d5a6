#!/usr/bin/env bash
# Runs a command with DISPLAY on an Xvfb server of its own, stopped by its PID
# afterwards whatever the command does. The command finds the server's PID in
# XVFB_PID, to take the server away under a window.
# usage: with_xvfb.sh COMMAND [ARGS...]   (XVFB_SCREEN: WxHxDEPTH, 1920x1200x24 unless set)
set -euo pipefail
dir=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
exec 3>"$dir/display"
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1920x1200x24}" -nolisten tcp -noreset >"$dir/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do
    [[ -s $dir/display ]] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
done
[[ -s $dir/display ]] || { echo "with_xvfb: Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
XVFB_PID=$xvfb DISPLAY=":$(head -n1 "$dir/display")" "$@"
