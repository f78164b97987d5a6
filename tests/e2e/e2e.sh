#!/usr/bin/env bash
# End-to-end cases through thudmore-host, on whichever build ctest points it at.
# usage: e2e.sh CASE   (info impulse clipper blocks errors exports parity)
# Environment, set by tests/e2e/CMakeLists.txt: E2E_HOST, E2E_PLUGIN, E2E_HELPER,
# E2E_WORK, E2E_NO_ENTRY, E2E_NULL_RECORD, E2E_BAD_MAGIC; for Windows programs
# E2E_WINE (the session folder) and E2E_WINE_RUN (harness/wine/run.sh); for
# parity E2E_NATIVE_DIR.
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh" "$E2E_WORK"

# Our programs run natively, or under the Wine session for a Windows build.
# Their file arguments then go through Wine's Z: drive, the Unix root.
run() { if [[ -n ${E2E_WINE:-} ]]; then "$E2E_WINE_RUN" "$E2E_WINE" "$@"; else "$@"; fi; }
arg() { if [[ -n ${E2E_WINE:-} ]]; then printf 'Z:%s' "$1"; else printf '%s' "$1"; fi; }
helper() { run "$E2E_HELPER" "$@"; }
host() { run "$E2E_HOST" "$(arg "$E2E_PLUGIN")" "$@"; }
helper_check() {
    local mode=$1 && shift
    local files=() f
    for f in "$@"; do [[ -f $f ]] && files+=("$(arg "$f")") || files+=("$f"); done
    helper "$mode" "${files[@]}" || fail "$mode $*"
}

case_info() {
    local expected="name: Thudmore
vendor: Orvelle
product: Thudmore
uniqueID: 0x51585606
numInputs: 2
numOutputs: 2
numParams: 1
flags: 0x10
version: 1"
    host --info >"$work/info.txt"
    diff -u <(echo "$expected") "$work/info.txt" || fail "--info output"
}

# Default amount (0.5 at load) and explicit amounts, each in a fresh process.
case_impulse() {
    local frames=2000 row opts amount i=0
    helper impulses $frames >"$work/in.raw"
    for row in "|0.5" "--amount 0.5|0.5" "--amount 0|0" "--amount 1|1"; do
        opts=${row%|*} amount=${row#*|} i=$((i + 1))
        # shellcheck disable=SC2086
        host $opts <"$work/in.raw" >"$work/out$i.raw"
        helper_check check-impulses $frames "$amount" "$work/out$i.raw"
    done
}

case_clipper() {
    helper noise 30000 1 >"$work/in.raw"
    host --amount 0 <"$work/in.raw" >"$work/out.raw"
    helper_check check-clipper "$work/in.raw" "$work/out.raw"
}

# Block boundaries must not show: exact impulse responses at every size, and
# noise with NaN and infinities identical at every size.
case_blocks() {
    local sizes=(1 5 97 512 4096) n outs=()
    helper impulses 3000 >"$work/imp.raw"
    helper noise 20000 2 --specials >"$work/noise.raw"
    for n in "${sizes[@]}"; do
        host --amount 0.7 --block "$n" <"$work/imp.raw" >"$work/imp$n.raw"
        host --amount 0.7 --block "$n" <"$work/noise.raw" >"$work/noise$n.raw"
        outs+=("$work/imp$n.raw")
        [[ $n == 1 ]] || cmp "$work/noise1.raw" "$work/noise$n.raw" || fail "noise, block $n vs 1"
    done
    helper_check check-impulses 3000 0.7 "${outs[@]}"
}

# name | plug-in file | exit code | text on stderr
case_errors() {
    echo "just some text" >"$work/notes.txt"
    local rows=(
        "missing|$work/no-such-plugin.dll|3|no such file"
        "text file|$work/notes.txt|4|not a loadable plug-in"
        "no entry|$E2E_NO_ENTRY|5|no VSTPluginMain"
        "null record|$E2E_NULL_RECORD|6|no effect record"
        "wrong magic|$E2E_BAD_MAGIC|7|magic 0x50747356"
    )
    local row name file code text
    for row in "${rows[@]}"; do
        IFS='|' read -r name file code text <<<"$row"
        expect_exit "$name" "$code" "$text" "$(arg "$file")"
    done
    local plugin
    plugin=$(arg "$E2E_PLUGIN")
    expect_exit "no arguments" 2 "usage:"
    expect_exit "unknown option" 2 "unknown option --loud" "$plugin" --loud
    expect_exit "zero block" 2 "--block needs" "$plugin" --block 0
    expect_exit "block missing" 2 "--block needs" "$plugin" --block
    expect_exit "amount not a number" 2 "--amount needs" "$plugin" --amount loud
    expect_exit "two plug-ins" 2 "more than one" "$plugin" "$plugin"
}

# expect_exit NAME CODE TEXT HOST-ARGS...: fails unless the host exits CODE,
# says TEXT on stderr and writes nothing to stdout.
expect_exit() {
    local name=$1 code=$2 text=$3 got=0
    shift 3
    run "$E2E_HOST" "$@" </dev/null >"$work/out" 2>"$work/err" || got=$?
    [[ $got == "$code" ]] || fail "$name: exit $got, expected $code"
    grep -qF -- "$text" "$work/err" || fail "$name: stderr lacks '$text': $(cat "$work/err")"
    [[ ! -s $work/out ]] || fail "$name: wrote to stdout"
}

# The plug-in file exports VSTPluginMain alone (see check_exports).
case_exports() {
    check_exports "$E2E_PLUGIN" VSTPluginMain
}

# The DLL under Wine and the native .so give the same bits, for noise with
# NaN and infinities longer than the ring, at odd amounts and block sizes.
case_parity() {
    local native=$E2E_NATIVE_DIR
    local so=$native/Thudmore.so native_host=$native/harness/thudmore-host
    if [[ ! -f $so || ! -x $native_host ]]; then
        # make test builds the native tree before the Windows one.
        fail "no native build in $native: build the native preset first"
        return
    fi
    helper noise 100000 3 --specials >"$work/in.raw"
    local rows=("0.5 1" "0 2" "0.7 64" "1 511" "0.25 4096" "-0.5 100" "1.5 4000" "2 333"
        "1e9 128" "-inf 7" "nan 1000")
    local row amount block
    for row in "${rows[@]}"; do
        read -r amount block <<<"$row"
        host --amount "$amount" --block "$block" <"$work/in.raw" >"$work/dll.raw"
        "$native_host" "$so" --amount "$amount" --block "$block" <"$work/in.raw" >"$work/so.raw"
        cmp "$work/dll.raw" "$work/so.raw" || fail "amount $amount, block $block"
        [[ $(stat -c %s "$work/dll.raw") == $(stat -c %s "$work/in.raw") ]] ||
            fail "amount $amount, block $block: output length"
    done
}

"case_$1"
((failures == 0))
