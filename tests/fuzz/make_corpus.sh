#!/usr/bin/env bash
# Writes the seed inputs of host_fuzzer (format at the top of host_fuzzer.cpp)
# into tests/fuzz/corpus. Each seed is one ordinary or hostile host session.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus
mkdir -p "$out"

# le VALUE BYTES: VALUE little-endian in BYTES bytes.
le() {
    local i
    for ((i = 0; i < $2; i++)); do
        printf "\\x$(printf %02x $((($1 >> (8 * i)) & 255)))"
    done
}
u8() { le "$1" 1; }
u16() { le "$1" 2; }
i32() { le "$1" 4; }
i64() { le "$1" 8; }
start() { le "$1" 3; u8 "$2"; } # ring slot, processor path (1: AVX2)

# Targets: 0 null, 1 a foreign record, 2 and up the records made so far.
create() { u8 0; u8 1; }
dispatch() { u8 1; u8 "$1"; i32 "$2"; i32 0; i64 0; u16 "$3"; i32 0; } # target opcode ptr
set_param() { u8 2; u8 "$1"; i32 "$2"; i32 "$3"; }                  # target index bits
get_param() { u8 3; u8 "$1"; i32 "$2"; }                             # target index
power() { u8 5; }
drag() { u8 6; u16 "$1"; }
close() { u8 7; u8 "$1"; }        # target
mode() { u8 9; u16 "$1"; }        # SSE control and status bits
replace() { u8 8; u8 "$1"; u8 "$2"; } # target, create; then a process step's arguments
# process TARGET FRAMES ARRAYS CHANNELS, then four buffers of random samples
# within -4..4; process_bits fills them with random bit patterns instead.
# process_args is the same without the step's kind, for replace.
process_args() {
    u8 "$1"; i32 "$2"; u8 "$3"; u16 "$4"
    local k
    for k in 1 2 3 4; do u8 3; i32 $((0x9e3779b9 * k)); done
}
process() { u8 4; process_args "$@"; }
process_bits() {
    u8 4; u8 "$1"; i32 "$2"; u8 "$3"; u16 "$4"
    local k
    for k in 1 2 3 4; do u8 2; i32 $((0x9e3779b9 * k)); done
}
# process_const TARGET FRAMES ARRAYS CHANNELS BITS: every buffer holds BITS.
process_const() {
    u8 4; u8 "$1"; i32 "$2"; u8 "$3"; u16 "$4"
    local k
    for k in 1 2 3 4; do u8 1; i32 "$5"; done
}

null=0xffff
separate=$((0 | 1 << 3 | 2 << 6 | 3 << 9)) # in0 in1 out0 out1 in buffers 0 1 2 3
in_place=$((0 | 1 << 3 | 0 << 6 | 1 << 9)) # outputs are the inputs
crossed=$((0 | 1 << 3 | 1 << 6 | 0 << 9))  # left out is right in, and back
one_out=$((0 | 1 << 3 | 2 << 6 | 2 << 9))  # both outputs one buffer
no_out1=$((0 | 1 << 3 | 2 << 6 | 7 << 9))

# A host's usual session: open, names, a few blocks, close.
{
    start 0 1; create; dispatch 2 0 0
    dispatch 2 45 32; dispatch 2 47 64; dispatch 2 48 64; dispatch 2 45 $null
    dispatch 2 10 0; dispatch 2 12 8; dispatch 2 13 8
    process 2 512 0 $separate; process 2 512 0 $separate
    dispatch 2 1 0
} >"$out/session"

# The amount: stored unchanged, odd values and indexes, the editor's drag.
{
    start 0 0; create; dispatch 2 0 0
    set_param 2 0 0x3fc00000; get_param 2 0 # 1.5
    set_param 2 0 0x7fa00001; get_param 2 0 # signalling NaN with a payload
    set_param 2 1 0x3f800000; get_param 2 1; get_param 2 -1
    set_param 2 0 0xbf000000; process 2 64 0 $separate # -0.5
    drag 0x8000; get_param 2 0; process 2 64 0 $separate
    dispatch 2 1 0
} >"$out/amount"

# Amounts whose delays do not fit an integer: huge, infinite, NaN.
{
    start 95990 1; create
    set_param 2 0 0x7149f2ca; process 2 100 0 $separate # 1e30
    set_param 2 0 0xff800000; process 2 100 0 $separate # -inf
    set_param 2 0 0x7fc00000; process 2 100 0 $separate # NaN
    set_param 2 0 0x40000000; process 2 100 0 $separate # 2.0
} >"$out/amount_extremes"

# Buffers: aliased, shared, missing; empty and negative blocks; bypass.
{
    start 0 0; create
    process 2 64 0 $in_place; process 2 64 0 $crossed; process 2 64 0 $one_out
    process 2 64 4 $separate; process 2 64 0 $no_out1
    process 2 64 1 $separate; process 2 64 2 $separate
    process 2 0 0 $separate; process 2 -1 0 $separate; process 2 -2147483648 0 $separate
    power; process 2 64 0 $in_place; process 2 64 0 $separate; power
    process 2 64 0 $separate
} >"$out/buffers"

# Samples that are not ordinary numbers, with the effect on and off.
{
    start 0 1; create
    process_const 2 64 0 $separate 0x7fc00000 # NaN
    process_const 2 64 0 $separate 0x7f800000 # inf
    process_const 2 64 0 $separate 0x00000001 # smallest subnormal
    process_const 2 64 0 $separate 0x80000000 # -0
    process_bits 2 256 0 $separate
    power
    process_const 2 64 0 $separate 0xff800001
    process_const 2 64 0 $separate 0x7f7fffff
} >"$out/samples"

# Across the ring's end in one block.
{
    start 95999 0; create; process 2 1024 0 $separate
} >"$out/ring_end"

# After close: every entry called with the freed record, a second close,
# a close of a record the plug-in never made, and two records at once.
{
    start 0 1; create; create; dispatch 2 0 0; dispatch 2 1 0
    get_param 2 0; set_param 2 0 0x3f400000; process 2 32 0 $separate
    dispatch 2 45 32; dispatch 2 1 0
    dispatch 1 1 0; dispatch 0 1 0; get_param 1 0; process 0 32 0 $separate
    power; dispatch 3 1 0; process 3 32 0 $separate
} >"$out/closed"

# Closes of records that are not open, mid-drag with the power off, with one
# instance open: nothing changes until the open one closes.
{
    start 0 1; create; create; dispatch 2 0 0; dispatch 3 1 0
    power; drag 0x4000; process 2 64 0 $separate
    close 3; close 3; close 1; close 0; process 2 64 0 $separate
    close 2; process 3 64 0 $separate
} >"$out/stale_close"

# A host replacing the plug-in while its audio thread finishes a block: the
# record being closed, and reissued, is the one processing.
{
    start 0 1; create; dispatch 2 0 0
    replace 2 1; process_args 2 512 0 $separate
    replace 2 1; process_args 2 512 0 $in_place
    create; replace 3 0; process_args 2 256 0 $separate
    replace 1 1; process_args 0 64 0 $separate
    for _ in $(seq 16); do replace 2 1; process_args 2 64 0 $separate; done
} >"$out/replace"

# The caller's SSE mode around processing: flushes, roundings, unmasked
# exceptions with their flags set, subnormal and non-finite samples.
{
    start 0 0; create
    mode 0x9fc0; process_const 2 64 0 $separate 0x00000001
    mode 0x7f80; process 2 300 0 $separate
    mode 0x003f; process_bits 2 256 0 $separate
    mode 0x3f80; process_const 2 64 0 $separate 0x7fc00000
    mode 0xffff; process 2 100 0 $in_place
    mode 0x1f80; process 2 100 0 $separate
} >"$out/modes"
