#!/usr/bin/env bash
# The VST 3 bundle in Ardour 7, headless (ardour7-lua, dummy backend, see
# ardour/vst3_session.lua), after Ardour's own VST 3 scanner has indexed it.
# Each case exports the test signal through the plug-in and compares it bit
# for bit with what it must be:
#   export      one instance: the scan's name, maker and parameters, and the
#               export against thudmore-host on the VST 2 .so
#   series      two instances on one track, against two chained thudmore-host
#               renders (Ardour's export of two tracks aborts now and then in
#               its own teardown)
#   automation  the amount stepped at frames inside cycles, against the model
#   state       amount and power set with the engine stopped and saved at
#               once, then the session reopened in a new process
# usage: ardour_vst3.sh CASE
# Environment, set by tests/interop/CMakeLists.txt: INTEROP_VST3_BUNDLE,
# INTEROP_PLUGIN, INTEROP_HOST, INTEROP_WAV_RAW, INTEROP_ORACLE, INTEROP_WORK.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/checks.sh" "$INTEROP_WORK"

scanner=/usr/lib/ardour7/ardour-vst3-scanner
for tool in ardour7-lua "$scanner"; do
    command -v "$tool" >/dev/null || { echo "ardour_vst3.sh: no $tool (scripts/setup.sh installs ardour)" >&2; exit 1; }
done

# Everything Ardour reads or writes stays in the work folder; VST3_PATH is
# the one folder it looks in.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export VST3_PATH=$work/vst3
mkdir -p "$HOME" "$VST3_PATH" "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CONFIG_HOME/ardour7/export"
cp -r "$INTEROP_VST3_BUNDLE" "$VST3_PATH/"
bundle=$VST3_PATH/Thudmore.vst3
# ardour7-lua never scans: it trusts the scanner's cache, and only while the
# cache is newer than the bundle.
find "$bundle" -exec touch -d '2001-01-01 00:00:00' {} +
cp "$here/ardour/signal.lua" "$XDG_CONFIG_HOME/ardour7/scripts/thudmore_test_signal.lua"
cp "$here/ardour/float-wav.format" "$here/ardour/float-wav.preset" "$XDG_CONFIG_HOME/ardour7/export/"
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 "$scanner" -v -f "$bundle" >"$work/scan.log" 2>&1 ||
    fail "the scanner failed: $(cat "$work/scan.log")"

frames=24000
export VST3_FRAMES=$frames VST3_MODULE=$bundle/Contents/x86_64-linux/Thudmore.so
export VST3_SESSION=$work/session VST3_EXPORT=$work/export
export VST3_PRESET=5a1e7c2d-4f0b-4c8e-9d3a-7b6e1f20c002
INTEROP_SIGNAL_LUA=$here/ardour/signal.lua INTEROP_INPUT=$work/input.raw INTEROP_FRAMES=$frames \
    timeout 60 ardour7-lua "$here/ardour/write_input.lua" >"$work/write_input.log" 2>&1 ||
    fail "writing the input failed: $(cat "$work/write_input.log")"

scan="vst3 scan: Thudmore by Orvelle, Fx|Spatial, F4C429ED38FE4D2F95143549D564FA11, 2 in, 2 out"
# parameters AMOUNT POWER: Ardour's view of the three, with those values.
parameters() {
    echo "vst3 parameter 0: Amount 0..1 default 0.5 = $1
vst3 parameter 1: Power 0..1 default 1 toggled = $2
vst3 parameter 2: Bypass 0..1 default 0 toggled = 0"
}

# run PHASE EXPECTED [VAR=VALUE...]: one ardour7-lua run of the session
# script, whose report must be EXPECTED.
run() {
    local phase=$1 expected=$2
    shift 2
    env VST3_PHASE="$phase" "$@" timeout 120 ardour7-lua "$here/ardour/vst3_session.lua" \
        >"$work/$phase.log" 2>&1 || fail "the $phase run failed (log: $work/$phase.log)"
    diff -u <(echo "$expected") <(grep '^vst3 ' "$work/$phase.log") ||
        fail "what Ardour reported in the $phase run (log: $work/$phase.log)"
}

# exported NAME EXPECTED.raw: Ardour's export is EXPECTED.raw, bit for bit.
exported() {
    local wav
    wav=$(find "$VST3_EXPORT" -name '*.wav' -print -quit)
    [[ -n $wav ]] || { fail "$1: Ardour exported no WAV file"; return; }
    local format
    format=$("$INTEROP_WAV_RAW" to-raw "$wav" "$work/ardour.raw") || { fail "$1: reading the export"; return; }
    [[ $format == "48000 $frames" ]] || fail "$1: export has rate and frames '$format', not '48000 $frames'"
    cmp "$2" "$work/ardour.raw" || fail "$1: Ardour's export differs"
}

host() {
    "$INTEROP_HOST" "$INTEROP_PLUGIN" --amount "$1"
}

case_export() {
    run export "$scan
$(parameters 0.699999988 1)
vst3 export: done" VST3_AMOUNTS=0.7
    host 0.7 <"$work/input.raw" >"$work/expected.raw"
    exported "one instance at 0.7" "$work/expected.raw"
}

case_series() {
    run export "$scan
$(parameters 0.300000012 1)
vst3 export: done" VST3_AMOUNTS="0.3 0.9"
    host 0.3 <"$work/input.raw" | host 0.9 >"$work/expected.raw"
    exported "two instances in series" "$work/expected.raw"
}

# Frames inside the dummy backend's 1024-frame cycles, two in one (7000 and
# 7100); each step holds from its frame on. Ardour keeps its lists in beats,
# so frames closer together, or some others (12345), come back moved.
case_automation() {
    local steps="0=0.2 3000=0.9 7000=0.1 7100=0.75 12350=0.6 20000=0.35"
    run export "$scan
$(parameters 0.200000003 1)
vst3 automation: $steps
vst3 export: done" VST3_AMOUNTS=0.2 VST3_AUTOMATION="$steps"
    local stage
    stage=$(sed -E 's/^0=//; s/ ([0-9]+)=([0-9.]+)/,\2@\1/g' <<<"$steps")
    "$INTEROP_ORACLE" expect "$work/input.raw" "$stage" >"$work/expected.raw"
    exported "automation $steps" "$work/expected.raw"
}

# The values a host sets and saves before any cycle must come back, both in
# the session's saved state chunks and in the reopened plug-in's sound.
case_state() {
    local values=(VST3_AMOUNT=0.35)
    run save "$scan
$(parameters 0.349999994 0)
vst3 saved: true" "${values[@]}"
    run reopen "$(parameters 0.349999994 0)
vst3 export: done" "${values[@]}"
    local chunk want
    chunk=$(sed -n 's/.*<chunk>\(.*\)<\/chunk>.*/\1/p' "$VST3_SESSION/vst3.ardour" | base64 -d | od -An -v -tx1 | tr -d ' \n')
    # The tag, version 1, the amount as Ardour's float 0.35 in a double, power off, bypass off.
    want=5468646d01000000$(perl -e 'print unpack "H*", pack "d<", unpack "f", pack "f", 0.35')0000
    [[ $(grep -o '5468646d.\{28\}' <<<"$chunk" | sort -u) == "$want" ]] ||
        fail "the saved chunks are not $want: $chunk"
    "$INTEROP_ORACLE" expect "$work/input.raw" 0.35:off >"$work/expected.raw"
    exported "the reopened session" "$work/expected.raw"
}

"case_$1"
((failures == 0)) || { echo "$failures failure(s); files in $work" >&2; exit 1; }
