#!/usr/bin/env bash
# The VST 3 bundle in Ardour 7, a host nobody on the team wrote, headless
# (ardour7-lua, dummy backend, see ardour/session.lua), after Ardour's own
# VST 3 scanner has indexed it.
# Each case exports the test signal through the plug-in and compares it bit
# for bit with what it must be:
#   export      one instance: the scanner's cache and Ardour's list of the
#               class, its parameters, and the export against thudmore-host
#               on the VST 2 .so
#   series      two instances on one track, against two chained thudmore-host
#               renders (Ardour's export of two tracks aborts now and then in
#               its own teardown)
#   automation  the amount stepped at frames inside cycles, against the model
#   state       amount and power set with the engine stopped and saved at
#               once, then the session reopened in a new process
#   presets     the factory presets in Ardour's list, by label, in order of
#               amount; one loaded over the power off, against thudmore-host
# usage: ardour.sh CASE
# Environment, set by tests/vst3/CMakeLists.txt: VST3_BUNDLE, VST3_VERSION,
# VST3_WORK, VST3_HOST, VST3_VST2_PLUGIN, VST3_WAV_RAW, VST3_ORACLE.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/checks.sh" "$VST3_WORK"
interop=$here/../interop/ardour

scanner=/usr/lib/ardour7/ardour-vst3-scanner
for tool in ardour7-lua "$scanner"; do
    command -v "$tool" >/dev/null || { echo "ardour.sh: no $tool (scripts/setup.sh installs ardour)" >&2; exit 1; }
done

# Everything Ardour reads or writes stays in the work folder; VST3_PATH is
# the one folder it looks in.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export VST3_PATH=$work/vst3
mkdir -p "$HOME" "$VST3_PATH" "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CONFIG_HOME/ardour7/export"
cp -r "$VST3_BUNDLE" "$VST3_PATH/"
bundle=$VST3_PATH/Thudmore.vst3
# ardour7-lua never scans: it trusts the scanner's cache, and only while the
# cache is newer than the bundle.
find "$bundle" -exec touch -d '2001-01-01 00:00:00' {} +
cp "$interop/signal.lua" "$XDG_CONFIG_HOME/ardour7/scripts/thudmore_test_signal.lua"
cp "$interop/float-wav.format" "$interop/float-wav.preset" "$XDG_CONFIG_HOME/ardour7/export/"
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 "$scanner" -v -f "$bundle" >"$work/scan.log" 2>&1 ||
    fail "the scanner failed: $(cat "$work/scan.log")"

frames=24000
export VST3_FRAMES=$frames VST3_MODULE=$bundle/Contents/x86_64-linux/Thudmore.so
export VST3_SESSION=$work/session VST3_EXPORT=$work/export
export VST3_PRESET=5a1e7c2d-4f0b-4c8e-9d3a-7b6e1f20c002 VST3_EXPORT_LUA=$interop/export.lua
INTEROP_SIGNAL_LUA=$interop/signal.lua INTEROP_INPUT=$work/input.raw INTEROP_FRAMES=$frames \
    timeout 60 ardour7-lua "$interop/write_input.lua" >"$work/write_input.log" 2>&1 ||
    fail "writing the input failed: $(cat "$work/write_input.log")"

scan="vst3 scan: Thudmore by Orvelle, Fx|Spatial, F4C429ED38FE4D2F95143549D564FA11, 2 in, 2 out"
# parameters AMOUNT POWER: Ardour's view of the three, with those values.
parameters() {
    echo "vst3 parameter 0: Amount 0..1 default 0.5 = $1
vst3 parameter 1: Power 0..1 default 1 toggled = $2
vst3 parameter 2: Bypass 0..1 default 0 toggled = 0"
}

# run PHASE EXPECTED [VAR=VALUE...]: one ardour7-lua run of the session
# script, whose report must be EXPECTED. Under load Ardour 7.3 now and then
# dies in its own teardown after the export is written (a free inside
# ~ExportProfileManager, the same frame in every backtrace taken; Ardour does
# it without a plug-in too, with two tracks): a run that dies by a signal
# after reporting its export done is run again, up to three runs in all. The
# risk taken: a fault of ours that struck only at teardown, and only now and
# then, would pass here; the checker and the fuzzers take our teardown apart.
run() {
    local phase=$1 expected=$2 attempt rc
    shift 2
    for attempt in 1 2 3; do
        rc=0
        env VST3_PHASE="$phase" "$@" timeout 120 ardour7-lua "$here/ardour/session.lua" \
            >"$work/$phase.log" 2>&1 || rc=$?
        ((rc > 128)) && grep -q '^vst3 export: done$' "$work/$phase.log" &&
            ((attempt < 3)) || break
        echo "ardour.sh: the $phase run died by signal $((rc - 128)) after its export; once more" >&2
        # A fresh start: the export folder anew, and the session too unless
        # this run reopens the one saved before.
        rm -rf "$VST3_EXPORT"
        [[ $phase == reopen ]] || rm -rf "$VST3_SESSION"
    done
    ((rc == 0)) || fail "the $phase run failed, exit $rc (log: $work/$phase.log)"
    diff -u <(echo "$expected") <(grep '^vst3 ' "$work/$phase.log") ||
        fail "what Ardour reported in the $phase run (log: $work/$phase.log)"
}

host() {
    "$VST3_HOST" "$VST3_VST2_PLUGIN" --amount "$1"
}

case_export() {
    local cache entry attribute
    cache=$(find "$XDG_CACHE_HOME" -name '*.v3i' -print -quit)
    entry=$(grep -o '<VST3Info [^>]*>' "$cache" || true)
    for attribute in 'uid="F4C429ED38FE4D2F95143549D564FA11"' 'name="Thudmore"' 'vendor="Orvelle"' \
        'category="Fx|Spatial"' "version=\"$VST3_VERSION\"" 'n_inputs="2"' 'n_outputs="2"'; do
        [[ $entry == *" $attribute"* ]] || fail "scanner cache lacks $attribute: $entry"
    done
    run export "$scan
$(parameters 0.699999988 1)
vst3 export: done" VST3_AMOUNTS=0.7
    host 0.7 <"$work/input.raw" >"$work/expected.raw"
    check_export "$VST3_EXPORT" "$work/expected.raw" $frames "$VST3_WAV_RAW"
}

case_series() {
    run export "$scan
$(parameters 0.300000012 1)
vst3 export: done" VST3_AMOUNTS="0.3 0.9"
    host 0.3 <"$work/input.raw" | host 0.9 >"$work/expected.raw"
    check_export "$VST3_EXPORT" "$work/expected.raw" $frames "$VST3_WAV_RAW"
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
    "$VST3_ORACLE" expect "$work/input.raw" "$stage" >"$work/expected.raw"
    check_export "$VST3_EXPORT" "$work/expected.raw" $frames "$VST3_WAV_RAW"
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
    "$VST3_ORACLE" expect "$work/input.raw" 0.35:off >"$work/expected.raw"
    check_export "$VST3_EXPORT" "$work/expected.raw" $frames "$VST3_WAV_RAW"
}

# The program list as Ardour lists it (its URIs number the programs in the
# list's order), and Full effect chosen: the amount 1 and the power on, in
# the sound and, from the blocks' output changes, in Ardour's controls.
case_presets() {
    local uid=F4C429ED38FE4D2F95143549D564FA11
    run presets "$scan
vst3 preset Subtle width: VST3-P:$uid:0000
vst3 preset Wide doubling: VST3-P:$uid:0001
vst3 preset Full effect: VST3-P:$uid:0002
vst3 loaded: true
vst3 export: done
$(parameters 1 1)" VST3_PRESETS="Subtle width,Wide doubling,Full effect" VST3_CHOOSE="Full effect"
    host 1.0 <"$work/input.raw" >"$work/expected.raw"
    check_export "$VST3_EXPORT" "$work/expected.raw" $frames "$VST3_WAV_RAW"
}

"case_$1"
((failures == 0)) || { echo "$failures failure(s); files in $work" >&2; exit 1; }
