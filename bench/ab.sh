#!/usr/bin/env bash
# Compares builds of process_bench: runs each in turn, ROUNDS times, on one
# core, and prints every case's best and mean ns per frame per build. Taking
# turns lets a busy spell on a shared machine hit all builds alike.
# usage: ab.sh ROUNDS BENCH... (FILTER: a benchmark regex; CPU: the core)
set -euo pipefail
rounds=$1
shift
filter=${FILTER:-'Thudmore_avx2/(128|512)/'}
cpu=${CPU:-1}
for _ in $(seq "$rounds"); do
    for bench in "$@"; do
        taskset -c "$cpu" "$bench" --benchmark_filter="$filter" 2>/dev/null |
            sed 's/\x1b\[[0-9;]*m//g' |
            awk -v b="$bench" '/_best/ {print b, $1, $NF}'
    done
done | awk '
    function ns(v) { return v ~ /ps$/ ? v / 1000 : v + 0 }
    {
        key = $2 "  " $1; v = ns($3)
        if (!(key in best) || v < best[key]) best[key] = v
        sum[key] += v; count[key]++
    }
    END {
        for (key in best) printf "%-70s best %.3f  mean %.3f\n", key, best[key], sum[key] / count[key]
    }' | sort
