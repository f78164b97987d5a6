# Sourced by the test scripts, after set -euo pipefail:
#     source "$(dirname "$0")/../support/checks.sh" WORK
# empties the work folder WORK (as $work) and defines fail, which reports one
# failed check and lets the script go on to the next; the script ends with
# ((failures == 0)).
work=$1
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# check_exports FILE NAMES...: FILE exports exactly NAMES. A Windows module
# (a PE file: .dll, .vst3, a Windows .clap) must also be PE32+ x86-64 and
# import only Windows system DLLs (no mingw runtime); an ELF module's dynamic
# exports are read with nm.
check_exports() {
    local file=$1 && shift
    local names
    if [[ $(head -c 2 "$file") == MZ ]]; then
        x86_64-w64-mingw32-objdump -p "$file" >"$work/pe.txt"
        grep -q 'file format pei-x86-64' "$work/pe.txt" || fail "not a pei-x86-64 file"
        grep -qE '^Magic[[:space:]]+020b' "$work/pe.txt" || fail "not PE32+"
        names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$work/pe.txt" |
            sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')
        local entries
        entries=$(grep -c 'Export RVA' "$work/pe.txt")
        ((entries == $#)) || fail "$entries export entries, expected $#"
        local dll allowed='^(kernel32|user32|gdi32|msvcrt|advapi32|ntdll)\.dll$'
        while read -r dll; do
            case ${dll,,} in
            libstdc++-6.dll | libgcc_s_seh-1.dll | libwinpthread-1.dll)
                fail "imports the mingw runtime DLL $dll" ;;
            *) [[ ${dll,,} =~ $allowed ]] || fail "imports $dll, not a system DLL we allow" ;;
            esac
        done < <(sed -n 's/^[[:space:]]*DLL Name: //p' "$work/pe.txt")
    else
        names=$(nm -D --defined-only "$file" | awk '{print $NF}')
    fi
    local got want
    got=$(echo "$names" | sort | tr '\n' ' ')
    want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    [[ $got == "$want" ]] || fail "exports: $got, expected $want"
}

# check_export FOLDER EXPECTED.raw FRAMES WAV_RAW: the WAV file Ardour exported
# into FOLDER holds FRAMES frames at 48 kHz, EXPECTED.raw's samples to the bit
# (read with the tests' wav_raw tool, WAV_RAW).
check_export() {
    local folder=$1 expected=$2 frames=$3 wav_raw=$4 exported format
    exported=$(find "$folder" -name '*.wav' -print -quit)
    if [[ -z $exported ]]; then
        fail "Ardour exported no WAV file"
        return
    fi
    format=$("$wav_raw" to-raw "$exported" "$work/ardour.raw") || { fail "reading the export"; return; }
    [[ $format == "48000 $frames" ]] || fail "export has rate and frames '$format', not '48000 $frames'"
    cmp "$expected" "$work/ardour.raw" || fail "Ardour's export differs from $expected"
}
