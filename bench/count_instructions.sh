#!/usr/bin/env bash
# Instructions per frame at block 512, per path, counted by callgrind: the same
# figure on any machine, however busy; of processReplacing, and of the VST 3
# edition's process and the LV2 edition's run beside it. AMOUNT (0.5) picks the delays; 30 makes them
# long enough for processReplacing to take the taps one by one (the VST 3
# edition holds the amount to 1).
# usage: count_instructions.sh BUILD_DIR [AMOUNT]
set -euo pipefail
driver=$1/bench/instruction_driver
frames=512 blocks=2000 amount=${2:-0.5}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# count PATH EDITION FUNCTION: instructions per frame inside FUNCTION. A
# pattern must match one entry only: each entry toggles the count, and the
# VST 3 process is entered through its thunk (the host holds that interface).
count() {
    valgrind --tool=callgrind --callgrind-out-file="$out/$1-$2" --toggle-collect="$3" \
        "$driver" "$1" "$frames" "$blocks" "$amount" "$2" >/dev/null 2>&1
    local total
    total=$(callgrind_annotate "$out/$1-$2" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
    awk -v t="$total" -v f=$((frames * blocks)) 'BEGIN { printf "%12.1f", t / f }'
}
printf '%-6s %12s %12s %12s\n' path 'VST 2' 'LV2' 'VST 3'
for path in sse2 avx2; do
    "$driver" "$path" 1 1 >/dev/null 2>&1 || { printf '%-6s %12s\n' "$path" unsupported; continue; }
    printf '%-6s %s %s %s\n' "$path" "$(count "$path" vst2 'processReplacing*')" \
        "$(count "$path" lv2 '*::run(*')" "$(count "$path" vst3 '*thunk to*Effect::process(*')"
done
