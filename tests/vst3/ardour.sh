#!/usr/bin/env bash
# Ardour 7 as a VST 3 host nobody on the team wrote. Its scanner indexes the
# bundle; a headless session (ardour7-lua, dummy backend) inserts it on a
# stereo track, sets the amount and the power and saves at once, before any
# block; a new process reopens the session, which must keep both. Another
# session exports the test signal through two instances in series, which
# must equal thudmore-host's two chained renders through the VST 2 plug-in,
# bit for bit.
# Environment, set by tests/vst3/CMakeLists.txt: VST3_BUNDLE, VST3_VERSION,
# VST3_WORK, VST3_HOST, VST3_VST2_PLUGIN, VST3_WAV_RAW.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/checks.sh" "$VST3_WORK"

scanner=/usr/lib/ardour7/ardour-vst3-scanner
for tool in ardour7-lua "$scanner"; do
    command -v "$tool" >/dev/null || { echo "ardour.sh: no $tool (scripts/setup.sh installs ardour)" >&2; exit 1; }
done

# Everything Ardour reads or writes stays in the work folder.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export VST3_PATH=$work/vst3
mkdir -p "$HOME" "$VST3_PATH" "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CONFIG_HOME/ardour7/export"
interop=$here/../interop/ardour
cp "$interop/signal.lua" "$XDG_CONFIG_HOME/ardour7/scripts/thudmore_test_signal.lua"
cp "$interop/float-wav.format" "$interop/float-wav.preset" "$XDG_CONFIG_HOME/ardour7/export/"
cp -r "$VST3_BUNDLE" "$VST3_PATH/"
bundle=$VST3_PATH/Thudmore.vst3
# ardour7-lua never scans: it trusts the scanner's cache, and only while the
# cache is newer than the module.
find "$bundle" -exec touch -d '2001-01-01 00:00:00' {} +

LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 "$scanner" -f "$bundle" >"$work/scan.log" 2>&1 ||
    fail "the scanner failed: $(cat "$work/scan.log")"
cache=$(find "$XDG_CACHE_HOME" -name '*.v3i' -print -quit)
if [[ -z $cache ]]; then
    fail "the scanner wrote no cache"
else
    entry=$(grep -o '<VST3Info [^>]*>' "$cache" || true)
    for attribute in 'uid="F4C429ED38FE4D2F95143549D564FA11"' 'name="Thudmore"' 'vendor="Orvelle"' \
        'category="Fx|Spatial"' "version=\"$VST3_VERSION\"" 'n_inputs="2"' 'n_outputs="2"'; do
        [[ $entry == *" $attribute"* ]] || fail "scanner cache lacks $attribute: $entry"
    done
fi

export VST3_SESSION=$work/session VST3_AMOUNT=0.8
values="vst3 parameter 0: Amount 0.800000012
vst3 parameter 1: Power 0
vst3 parameter 2: Bypass 0"
for phase in save reopen; do
    expected=$values
    [[ $phase == save ]] && expected="vst3 plug-in: Thudmore by Orvelle, F4C429ED38FE4D2F95143549D564FA11
vst3 streams: 2 in, 2 out
vst3 saved: true
$values"
    VST3_PHASE=$phase timeout 120 ardour7-lua "$here/ardour/session.lua" >"$work/$phase.log" 2>&1 ||
        fail "the $phase run failed"
    diff -u <(echo "$expected") <(grep '^vst3 ' "$work/$phase.log") ||
        fail "what Ardour reported in the $phase run (log: $work/$phase.log)"
done

frames=24000
export VST3_SESSION=$work/export-session VST3_EXPORT=$work/export VST3_FRAMES=$frames
export VST3_AMOUNT=0.7 VST3_AMOUNT2=0.3 VST3_PRESET=5a1e7c2d-4f0b-4c8e-9d3a-7b6e1f20c002
export VST3_EXPORT_LUA=$interop/export.lua
mkdir -p "$VST3_EXPORT"
VST3_PHASE=export timeout 120 ardour7-lua "$here/ardour/session.lua" >"$work/export.log" 2>&1 ||
    fail "the export run failed"
[[ $(grep '^vst3 ' "$work/export.log") == "vst3 export: done" ]] ||
    fail "the export did not finish (log: $work/export.log)"
INTEROP_SIGNAL_LUA=$interop/signal.lua INTEROP_INPUT=$work/input.raw INTEROP_FRAMES=$frames \
    timeout 60 ardour7-lua "$interop/write_input.lua" >"$work/write_input.log" 2>&1 ||
    fail "writing the input failed: $(cat "$work/write_input.log")"
"$VST3_HOST" "$VST3_VST2_PLUGIN" --amount "$VST3_AMOUNT" <"$work/input.raw" >"$work/first.raw"
"$VST3_HOST" "$VST3_VST2_PLUGIN" --amount "$VST3_AMOUNT2" <"$work/first.raw" >"$work/expected.raw"
check_export "$VST3_EXPORT" "$work/expected.raw" $frames "$VST3_WAV_RAW"

((failures == 0)) || { echo "$failures failure(s); files in $work" >&2; exit 1; }
echo "Ardour: $frames frames through two instances at $VST3_AMOUNT and $VST3_AMOUNT2, bit for bit as thudmore-host"
