#!/usr/bin/env bash
# qtractor's own plug-in scanner (Debian's qtractor, run headless as qtractor
# runs it, one "TYPE:FILE" line on its input) lists Thudmore.clap: one
# plug-in, stereo in and out, no MIDI, three parameters, a window, and a
# file it cannot load said so by listing nothing.
# Environment, set by tests/clap/CMakeLists.txt: CLAP_FILE, CLAP_WORK.
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh" "$CLAP_WORK"

scanner=$(dpkg -L qtractor 2>/dev/null | grep '/qtractor_plugin_scan$' || true)
[[ -x $scanner ]] || { echo "qtractor's scanner is not installed (scripts/setup.sh test)" >&2; exit 1; }

printf 'CLAP:%s\n' "$CLAP_FILE" | env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$scanner" >"$work/scan.txt" 2>"$work/scan.err" ||
    fail "the scanner exited with $?: $(cat "$work/scan.err")"
mapfile -t lines <"$work/scan.txt"
((${#lines[@]} == 1)) || fail "the scanner listed ${#lines[@]} plug-ins: ${lines[*]}"
IFS='|' read -r type name audio midi params flags path index _ <<<"${lines[0]:-}"
[[ $type == CLAP && $name == Thudmore ]] || fail "listed as '$type' '$name'"
[[ $audio == 2:2 && $midi == 0:0 ]] || fail "audio $audio, MIDI $midi, not 2:2 and 0:0"
[[ $params == 3:0 ]] || fail "parameters $params, not 3:0"
[[ ,$flags, == *,GUI,* ]] || fail "flags '$flags' say no window"
[[ $path == "$CLAP_FILE" && $index == 0 ]] || fail "path '$path' index '$index'"

printf 'CLAP:%s\n' "$work/none.clap" | env -u DISPLAY timeout 60 "$scanner" >"$work/none.txt" 2>/dev/null || true
[[ ! -s $work/none.txt ]] || fail "a missing file was listed: $(cat "$work/none.txt")"
((failures == 0))
