#!/usr/bin/env bash
# Audacity 3.2 as a second host nobody on the team wrote: under a private Xvfb,
# driven through its mod-script-pipe module, it imports a 32-bit float WAV of
# noise, applies the Linux build to it and exports 32-bit float. The result
# must equal thudmore-host's output for the same noise, bit for bit. Audacity
# offers no way to set an unnamed parameter from a script, so both run at the
# plug-in's own amount.
# The pipe's paths are fixed by Audacity (/tmp/audacity_script_pipe.*.UID), so
# runs from different build trees take turns, and none should run beside an
# Audacity of your own that has scripting on.
# Environment, set by tests/interop/CMakeLists.txt: INTEROP_PLUGIN,
# INTEROP_HOST, INTEROP_WAV_RAW, INTEROP_SIGNAL (e2e_signal), INTEROP_WORK.
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh" "$INTEROP_WORK"

command -v audacity >/dev/null || { echo "audacity.sh: no audacity (scripts/setup.sh installs it)" >&2; exit 1; }
module=$(find /usr/lib -path '*audacity/modules/mod-script-pipe.so' -print -quit)
[[ -n $module ]] || { echo "audacity.sh: no mod-script-pipe module" >&2; exit 1; }

frames=48000
"$INTEROP_SIGNAL" noise $frames 11 >"$work/input.raw"
"$INTEROP_WAV_RAW" to-wav "$work/input.raw" "$work/input.wav" 48000
"$INTEROP_HOST" "$INTEROP_PLUGIN" <"$work/input.raw" >"$work/expected.raw"

# A first-run Audacity: the plug-in in a folder of its own, scripting on. The
# module is enabled only with its file's time beside it; [Version] and no
# splash keep the start-up dialogs away; a fresh TempDir has nothing to
# recover. WAV exports as 32-bit float (libsndfile's subtype 6).
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data
export XDG_CACHE_HOME=$work/home/cache VST_PATH=$work/vst NO_AT_BRIDGE=1
mkdir -p "$XDG_CONFIG_HOME/audacity" "$VST_PATH" "$work/temp"
cp "$INTEROP_PLUGIN" "$VST_PATH/Thudmore.so"
cat >"$XDG_CONFIG_HOME/audacity/audacity.cfg" <<CFG
[Version]
Major=3
Minor=2
Micro=4
[GUI]
ShowSplashScreen=0
[Directories]
TempDir=$work/temp
[Module]
mod-script-pipe=1
[ModulePath]
mod-script-pipe=$module
[ModuleDateTime]
mod-script-pipe=$(date -r "$module" +%Y-%m-%dT%H:%M:%S)
[FileFormats/ExportFormat_SF1_Type]
WAV_10000=6
CFG

xvfb_pid='' audacity_pid=''
cleanup() {
    [[ -z $audacity_pid ]] || { kill "$audacity_pid" 2>/dev/null; wait "$audacity_pid" 2>/dev/null; } || true
    [[ -z $xvfb_pid ]] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; } || true
}
trap cleanup EXIT

Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
[[ -s $work/display ]] || { echo "audacity.sh: Xvfb did not start" >&2; exit 1; }
DISPLAY=:$(head -n1 "$work/display")
export DISPLAY

to=/tmp/audacity_script_pipe.to.$(id -u) from=/tmp/audacity_script_pipe.from.$(id -u)
exec 9>"/tmp/thudmore-audacity-pipe.$(id -u).lock"
flock -w 240 9 || { echo "audacity.sh: another run kept the script pipe" >&2; exit 1; }
rm -f "$to" "$from"
audacity >"$work/audacity.log" 2>&1 9>&- &
audacity_pid=$!
for _ in $(seq 300); do
    [[ -p $to && -p $from ]] && break
    kill -0 "$audacity_pid" 2>/dev/null || break
    sleep 0.2
done
[[ -p $to && -p $from ]] || { echo "audacity.sh: the script pipe never appeared" >&2; exit 1; }
# Read-write opens: neither end waits for Audacity to open its own.
exec 3<>"$to" 4<>"$from"

# request COMMAND [SECONDS]: sends one command and collects its reply in
# $reply; succeeds when Audacity finishes it with OK.
reply=''
request() {
    local line
    reply=''
    printf '%s\n' "$1" >&3
    while IFS= read -r -t "${2:-120}" line <&4; do
        if [[ $line == "BatchCommand finished: "* ]]; then
            [[ $line == *": OK" ]]
            return
        fi
        reply+=$line$'\n'
    done
    return 1
}

# The first command after start-up gets a bare blank line; ask until a whole
# reply comes back, then drop any late answers to the earlier tries.
ready=0
for _ in $(seq 60); do
    if request "Help: Command=Help" 2; then
        ready=1
        break
    fi
done
((ready)) || { echo "audacity.sh: Audacity never answered on the pipe" >&2; exit 1; }
while IFS= read -r -t 1 _ <&4; do :; done

request "GetInfo: Type=Commands Format=Brief" || fail "GetInfo"
grep -F '"Thudmore" "Thudmore"' <<<"$reply" | grep -qF 'Audio In: 2, Audio Out: 2' ||
    fail "Audacity lists no Thudmore effect with 2 in and 2 out"
request "Import2: Filename=\"$work/input.wav\"" || fail "Import2: $reply"
request "SelectAll:" || fail "SelectAll: $reply"
request "Thudmore:" || fail "applying Thudmore: $reply"
request "Export2: Filename=\"$work/audacity.wav\" NumChannels=2" || fail "Export2: $reply"
exec 3>&- 4<&-
cleanup
audacity_pid='' xvfb_pid=''

if [[ -f $work/audacity.wav ]]; then
    format=$("$INTEROP_WAV_RAW" to-raw "$work/audacity.wav" "$work/audacity.raw") || fail "reading the export"
    [[ $format == "48000 $frames" ]] || fail "export has rate and frames '$format', not '48000 $frames'"
    cmp "$work/expected.raw" "$work/audacity.raw" || fail "Audacity's result differs from thudmore-host's output"
else
    fail "Audacity exported nothing"
fi

((failures == 0)) || { echo "$failures failure(s); files in $work" >&2; exit 1; }
echo "Audacity: $frames frames at the plug-in's own amount, bit for bit as thudmore-host"
