#!/usr/bin/env bash
# Ardour 7 as a host nobody on the team wrote. Its VST scanner indexes the
# Linux build; a headless session (ardour7-lua, dummy backend) inserts it on a
# stereo track after a test signal, sets the amount and exports 32-bit float.
# The export must equal thudmore-host's output for the same signal and amount,
# bit for bit, and Ardour must report the plug-in as it is.
# Environment, set by tests/interop/CMakeLists.txt: INTEROP_PLUGIN,
# INTEROP_HOST, INTEROP_WAV_RAW, INTEROP_WORK, INTEROP_INSTALL_SH.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/checks.sh" "$INTEROP_WORK"

scanner=/usr/lib/ardour7/ardour-vst-scanner
for tool in ardour7-lua "$scanner"; do
    command -v "$tool" >/dev/null || { echo "ardour.sh: no $tool (scripts/setup.sh installs ardour)" >&2; exit 1; }
done

# install.sh's default folder is on the Linux VST path Ardour searches when
# nobody set one: the list is a string in its library.
default=$(sed -n 's/^default_folder=//p' "$INTEROP_INSTALL_SH")
strings /usr/lib/ardour7/libardour.so* | grep -E '^/[^ ]*lxvst[^ ]*:' | tr ':' '\n' | grep -qxF "$default" ||
    fail "Ardour's own Linux VST path lacks install.sh's default folder $default"

# Everything Ardour reads or writes stays in the work folder.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export LXVST_PATH=$work/vst
mkdir -p "$HOME" "$LXVST_PATH" "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CONFIG_HOME/ardour7/export"
plugin=$LXVST_PATH/Thudmore.so
cp "$INTEROP_PLUGIN" "$plugin"
# ardour7-lua never scans: it trusts the scanner's cache, and only while the
# cache is newer than the plug-in file.
touch -d '2001-01-01 00:00:00' "$plugin"
cp "$here/ardour/signal.lua" "$XDG_CONFIG_HOME/ardour7/scripts/thudmore_test_signal.lua"
cp "$here/ardour/float-wav.format" "$here/ardour/float-wav.preset" "$XDG_CONFIG_HOME/ardour7/export/"

LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 "$scanner" -f "$plugin" >"$work/scan.log" 2>&1 ||
    fail "the scanner failed: $(cat "$work/scan.log")"
cache=$(find "$XDG_CACHE_HOME" -name '*.v2i' -print -quit)
if [[ -z $cache ]]; then
    fail "the scanner wrote no cache"
else
    entry=$(grep -o '<VST2Info [^>]*>' "$cache" || true)
    for attribute in "id=\"$((0x51585606))\"" 'name="Thudmore"' 'creator="Orvelle"' \
        'n_inputs="2"' 'n_outputs="2"' 'can_process_replace="1"'; do
        [[ $entry == *" $attribute"* ]] || fail "scanner cache lacks $attribute: $entry"
    done
fi

frames=24000 amount=0.7
export INTEROP_FRAMES=$frames INTEROP_AMOUNT=$amount INTEROP_PLUGIN_PATH=$plugin
export INTEROP_SESSION=$work/session INTEROP_EXPORT=$work/export
export INTEROP_PRESET=5a1e7c2d-4f0b-4c8e-9d3a-7b6e1f20c002 INTEROP_EXPORT_LUA=$here/ardour/export.lua
mkdir -p "$INTEROP_EXPORT"
timeout 120 ardour7-lua "$here/ardour/session.lua" >"$work/session.log" 2>&1 ||
    fail "the session script failed"
expected="interop name: Thudmore
interop maker: Orvelle
interop unique ID: 0x51585606
interop inputs: 2
interop outputs: 2
interop parameters: 1
interop streams: 2 in, 2 out
interop amount: 0.699999988
interop export: done"
diff -u <(echo "$expected") <(grep '^interop ' "$work/session.log") ||
    fail "what Ardour reported (session log: $work/session.log)"

INTEROP_SIGNAL_LUA=$here/ardour/signal.lua INTEROP_INPUT=$work/input.raw \
    timeout 60 ardour7-lua "$here/ardour/write_input.lua" >"$work/write_input.log" 2>&1 ||
    fail "writing the input failed: $(cat "$work/write_input.log")"
"$INTEROP_HOST" "$INTEROP_PLUGIN" --amount "$amount" <"$work/input.raw" >"$work/expected.raw"

check_export "$INTEROP_EXPORT" "$work/expected.raw" $frames "$INTEROP_WAV_RAW"

((failures == 0)) || { echo "$failures failure(s); files in $work" >&2; exit 1; }
echo "Ardour: $frames frames at amount $amount, bit for bit as thudmore-host"
