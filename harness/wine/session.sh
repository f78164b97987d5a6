#!/usr/bin/env bash
# Starts or stops a Wine session for the tools and the tests: a private prefix (made on first use)
# and an Xvfb display, stopped by the PID recorded at start.
# usage: session.sh start|stop STATE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=$1
. "$here/env.sh" "$2"
dir=$thudmore_wine_dir

make_prefix() {
    "$WINE" wineboot -i >/dev/null 2>&1
    local reg=("$WINE" reg add)
    # Without a window manager Wine waits in every DestroyWindow unless unmanaged.
    "${reg[@]}" 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    # A crash reports and exits instead of opening a dialog nobody can answer.
    "${reg[@]}" 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    # The editor asks for Segoe UI by name; give it the same free font everywhere.
    "${reg[@]}" 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
        /v 'Segoe UI' /d 'Liberation Sans' /f >/dev/null 2>&1
    "$WINESERVER" -w
    touch "$WINEPREFIX/.thudmore-ready"
}

start() {
    exec 9>"$dir/lock"
    flock 9
    if [[ -f $dir/xvfb.pid ]] && kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null; then
        return 0
    fi
    exec 3>"$dir/display.tmp"
    # Not the lock: Xvfb outlives this script, and a later start would wait on it forever.
    Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset >"$dir/xvfb.log" 2>&1 9>&- &
    echo $! >"$dir/xvfb.pid"
    exec 3>&-
    for _ in $(seq 100); do
        [[ -s $dir/display.tmp ]] && break
        sleep 0.1
    done
    [[ -s $dir/display.tmp ]] || { echo "session: Xvfb did not start" >&2; exit 1; }
    echo ":$(head -n1 "$dir/display.tmp")" >"$dir/display"
    rm -f "$dir/display.tmp"
    export DISPLAY
    DISPLAY=$(cat "$dir/display")
    [[ -f $WINEPREFIX/.thudmore-ready ]] || make_prefix
}

stop() {
    "$WINESERVER" -k 2>/dev/null || true
    if [[ -f $dir/xvfb.pid ]]; then
        kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
        rm -f "$dir/xvfb.pid" "$dir/display"
    fi
}

case $action in
start) start ;;
stop) stop ;;
*) echo "usage: $0 start|stop STATE_DIR" >&2; exit 2 ;;
esac
