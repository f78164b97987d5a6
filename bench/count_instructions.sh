#!/usr/bin/env bash
# Instructions per frame of processReplacing at block 512, per path, counted by
# callgrind: the same figure on any machine, however busy. AMOUNT (0.5) picks
# the delays; 30 makes them long enough to take the taps one by one.
# usage: count_instructions.sh BUILD_DIR [AMOUNT]
set -euo pipefail
driver=$1/bench/instruction_driver
frames=512 blocks=2000 amount=${2:-0.5}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%-6s %12s\n' path instr/frame
for path in sse2 avx2; do
    "$driver" "$path" 1 1 >/dev/null 2>&1 || { printf '%-6s %12s\n' "$path" unsupported; continue; }
    valgrind --tool=callgrind --callgrind-out-file="$out/$path" --toggle-collect='processReplacing*' \
        "$driver" "$path" "$frames" "$blocks" "$amount" >/dev/null 2>&1
    total=$(callgrind_annotate "$out/$path" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
    awk -v t="$total" -v f=$((frames * blocks)) -v p="$path" 'BEGIN { printf "%-6s %12.1f\n", p, t / f }'
done
