#!/usr/bin/env bash
# The bundle as files: its Turtle against the LV2 schemas, and what its shared
# object exports and needs.
# usage: bundle.sh CASE   (validate exports)
# Environment, set by tests/lv2/CMakeLists.txt: LV2_BUNDLE, LV2_WORK.
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh" "$LV2_WORK"
bundle=$LV2_BUNDLE

# Debian's lv2_validate names one schema file Debian does not ship and says it
# skips it; anything else it says beyond its count is a finding.
case_validate() {
    local files=("$bundle"/*.ttl) out rc=0
    ((${#files[@]} >= 3)) || fail "the bundle holds ${#files[@]} .ttl files: ${files[*]}"
    out=$(lv2_validate "${files[@]}" 2>&1) || rc=$?
    ((rc == 0)) || fail "lv2_validate exited $rc"
    grep -q '^Found 0 errors among' <<<"$out" || fail "lv2_validate found errors"
    local extra
    extra=$(grep -v -e '^Found 0 errors among' -e '^Skipping file .*lv2core\.doap\.ttl$' <<<"$out" || true)
    [[ -z $extra ]] || fail "lv2_validate said more: $extra"
    ((failures == 0)) || echo "$out" >&2
}

# lv2_descriptor alone is exported, and nothing is needed beyond the C and C++
# runtimes every Linux system has. The effect comes without the VST 2 edition:
# none of its code (where the file keeps its symbols) and no module-wide ring,
# whose 384000 bytes would show in .bss.
case_exports() {
    local so=$bundle/thudmore.so names needed lib bss stray
    names=$(nm -D --defined-only "$so" | awk '{print $NF}')
    [[ $names == lv2_descriptor ]] || fail "exports: $(echo "$names" | tr '\n' ' ')"
    bss=$(size -A "$so" | awk '$1 == ".bss" {print $2}')
    ((${bss:-0} < 4096)) || fail ".bss holds $bss bytes"
    stray=$(nm -C "$so" 2>/dev/null | grep -E 'VSTPluginMain|dispatcher|processReplacing|delayBuffer' || true)
    [[ -z $stray ]] || fail "VST 2 code inside: $stray"
    needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    [[ -n $needed ]] || fail "readelf found no NEEDED entries"
    for lib in $needed; do
        case $lib in
        # The C library's parts (where glibc before 2.34 keeps the older
        # calls the module binds, the loader for thread-local storage); the
        # C++ runtime in a sanitizer tree, which links it as the host does
        # (the release test of the shipped files allows it nowhere).
        libc.so.6 | libm.so.6 | libdl.so.2 | libpthread.so.0 | ld-linux-x86-64.so.2) ;;
        libstdc++.so.6 | libgcc_s.so.1) ;;
        *) fail "needs $lib" ;;
        esac
    done
}

"case_$1"
((failures == 0))
