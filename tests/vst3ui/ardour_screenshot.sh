#!/usr/bin/env bash
# The docs' picture of the VST 3 window in Ardour 7: a session made headless
# with Thudmore on a track (amount 0.8) and its plug-in window marked open,
# then Ardour's GUI on a JACK server of its own (the dummy driver), driven
# through its start-up dialogs by key presses and clicks at the places they
# take on this display, and the plug-in window captured. Ardour's GUI indexes a VST 3
# plug-in only from its own scan, so it runs twice: the first run asks for
# the scan and is answered yes, the second shows the window.
# usage: ardour_screenshot.sh BUILD OUT.png   (under with_xvfb.sh, XVFB_SCREEN=1600x1000x24)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
out=$2
driver=$build/tests/vst3ui/ardour_driver
work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export VST3_PATH=$work/vst3 VST3_SESSION=$work/session
# What the interop test's session script asks for, though saving needs no export.
export VST3_MODULE=$VST3_PATH/Thudmore.vst3/Contents/x86_64-linux/Thudmore.so
export VST3_EXPORT_LUA=$here/../interop/ardour/export.lua
export JACK_NO_AUDIO_RESERVATION=1 JACK_DEFAULT_SERVER=thudmore-docs-$$
mkdir -p "$HOME" "$VST3_PATH" "$XDG_CONFIG_HOME/ardour7/scripts"
# The track's test signal, which the session script puts first on it.
cp "$here/../interop/ardour/signal.lua" "$XDG_CONFIG_HOME/ardour7/scripts/thudmore_test_signal.lua"
# Ardour's first-run wizard is skipped once this file is there.
touch "$XDG_CONFIG_HOME/ardour7/.a7"
cp -r "$build/Thudmore.vst3" "$VST3_PATH/"
# Ardour trusts its scanner's cache only while it is newer than the module.
find "$VST3_PATH/Thudmore.vst3" -exec touch -d '2001-01-01 00:00:00' {} +
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 /usr/lib/ardour7/ardour-vst3-scanner \
    -f "$VST3_PATH/Thudmore.vst3" >"$work/scan.log" 2>&1

# The interop test's session: a stereo track with Thudmore at the amount
# given (and power off), saved; its window is named after the track's and
# the plug-in's IDs.
VST3_PHASE=save VST3_AMOUNT=0.8 timeout 120 ardour7-lua "$here/../vst3/ardour/session.lua" \
    >"$work/session.log" 2>&1
session=$VST3_SESSION/vst3.ardour
route=$(sed -n 's/.*<Route [^>]* id="\([0-9]*\)" name="Thudmore".*/\1/p' "$session")
plugin=$(sed -n 's/.*<Processor id="\([0-9]*\)" name="Thudmore"[^>]* type="vst3".*/\1/p' "$session")
[[ -n $route && -n $plugin ]] || { echo "ardour_screenshot: no session made" >&2; cat "$work/session.log" >&2; exit 1; }
window=P-$route-$plugin
sed -i "s|</Session>|  <Extra><UI><Window name=\"$window\" visible=\"1\" x-off=\"300\" y-off=\"200\" x-size=\"414\" y-size=\"460\"/></UI></Extra>\n</Session>|" \
    "$VST3_SESSION/vst3.ardour"

jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >"$work/jack.log" 2>&1 &
pids+=($!)
sleep 2

# One run of the GUI on the session, through its dialogs: the audio setup
# (JACK chosen, then "Connect to JACK"), the locked-memory warning (Return),
# and, when Ardour has not indexed the plug-in yet, its offer to scan (yes).
run() {
    ardour -n -a "$VST3_SESSION/vst3.ardour" >"$work/ardour-$1.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    sleep 20
    "$driver" key Tab space Down Return
    sleep 3
    "$driver" click 1086 659
    sleep 25
    "$driver" key Return
    sleep 20
    if [[ $1 == scan ]]; then
        "$driver" click 889 547
        sleep 25
    else
        local tries
        for tries in $(seq 30); do
            "$driver" shot "$out" && break
            sleep 1
        done
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
run scan
run show
[[ -s $out ]] || { echo "ardour_screenshot: Ardour showed no Thudmore window" >&2; exit 1; }
