#!/usr/bin/env bash
# The bundle in LV2 hosts nobody on the team wrote, against the test oracle,
# bit for bit, on a signal with loud and quiet parts that crosses the ring's
# end: lv2apply (one frame per run) and ecasound (1024-frame runs, in place).
# ecasound clamps what it reads and writes to full scale and flushes
# subnormals, so it gets the plain signal: finite, normal, within full scale.
# Ardour 7 loads it by its URI, and a saved session reopens with its amount.
# usage: hosts.sh CASE   (lv2apply ecasound ardour)
# Environment, set by tests/lv2/CMakeLists.txt: LV2_BUNDLE, LV2_ORACLE,
# LV2_WAV_RAW, LV2_WORK.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/checks.sh" "$LV2_WORK"
mkdir -p "$work/lv2" "$work/home"

# The hosts find this bundle and the LV2 vocabularies Debian installs, nothing else.
ln -s "$LV2_BUNDLE" "$work/lv2/thudmore.lv2"
export LV2_PATH=$work/lv2:/usr/lib/lv2 HOME=$work/home
uri=urn:orvelle:thudmore
frames=100000

# expect NAME OUT.raw STAGE...: OUT.raw is what the oracle makes of the input
# through the stages.
expect() {
    local name=$1 out=$2
    shift 2
    "$LV2_ORACLE" expect "$work/in.raw" "$@" >"$work/expected.raw"
    cmp "$work/expected.raw" "$out" || fail "$name differs from the oracle"
}

# amount | power
rows=("0|1" "0.25|1" "0.5|1" "0.6|1" "0.7|1" "1|1" "0.7|0")

case_lv2apply() {
    command -v lv2apply >/dev/null || { fail "no lv2apply (scripts/setup.sh installs lilv-utils)"; return; }
    "$LV2_ORACLE" signal $frames >"$work/in.raw"
    "$LV2_WAV_RAW" to-wav "$work/in.raw" "$work/in.wav" 48000
    local row amount power stage
    for row in "${rows[@]}"; do
        IFS='|' read -r amount power <<<"$row"
        rm -f "$work/out.wav"
        lv2apply -i "$work/in.wav" -o "$work/out.wav" -c amount "$amount" -c power "$power" $uri \
            >"$work/lv2apply.log" 2>&1 || { fail "lv2apply at $row: $(cat "$work/lv2apply.log")"; continue; }
        "$LV2_WAV_RAW" to-raw "$work/out.wav" "$work/out.raw" >/dev/null
        stage=$amount && ((power)) || stage=$amount:off
        expect "lv2apply at amount $amount, power $power" "$work/out.raw" "$stage"
    done
}

# ecasound NAME OUT.raw EFFECT...: the input through one chain of effects.
ecasound_run() {
    local name=$1 out=$2
    shift 2
    rm -f "$out"
    ecasound -q -z:nodb -b:1024 -f:f32_le,2,48000 -i:"$work/in.raw" -o:"$out" "$@" \
        >"$work/ecasound.log" 2>&1 || fail "ecasound, $name: $(cat "$work/ecasound.log")"
}

case_ecasound() {
    command -v ecasound >/dev/null || { fail "no ecasound (scripts/setup.sh installs it)"; return; }
    "$LV2_ORACLE" signal $frames --plain >"$work/in.raw"
    local row amount power stage
    for row in "${rows[@]}"; do
        IFS='|' read -r amount power <<<"$row"
        ecasound_run "$row" "$work/out.raw" -elv2:$uri,"$amount","$power"
        stage=$amount && ((power)) || stage=$amount:off
        expect "ecasound at amount $amount, power $power" "$work/out.raw" "$stage"
    done
    # Two instances in series in one chain: each with its own ring, as two
    # separate instances of the oracle.
    ecasound_run "two in series" "$work/out.raw" -elv2:$uri,0.3,1 -elv2:$uri,0.9,1
    expect "ecasound, two instances in series" "$work/out.raw" 0.3 0.9
}

# Two ardour7-lua runs: the session made and saved, then reopened afresh.
case_ardour() {
    command -v ardour7-lua >/dev/null || { fail "no ardour7-lua (scripts/setup.sh installs ardour)"; return; }
    export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
    export LV2_URI=$uri LV2_SESSION=$work/session LV2_AMOUNT=0.35
    local phase expected
    for phase in save reopen; do
        expected="lv2 plug-in: $uri Thudmore
lv2 amount: 0.349999994"
        [[ $phase == save ]] && expected+=$'\nlv2 saved: true'
        LV2_PHASE=$phase timeout 120 ardour7-lua "$here/ardour/session.lua" >"$work/$phase.log" 2>&1 ||
            fail "the $phase run failed"
        diff -u <(echo "$expected") <(grep '^lv2 ' "$work/$phase.log") ||
            fail "what Ardour reported in the $phase run (log: $work/$phase.log)"
    done
}

"case_$1"
((failures == 0)) || { echo "$failures failure(s); files in $work" >&2; exit 1; }
