#!/usr/bin/env bash
# The window's shared object exports lv2ui_descriptor and nothing else.
# usage: exports.sh THUDMORE_UI_SO
set -euo pipefail
names=$(nm -D --defined-only "$1" | awk '{print $NF}')
[[ $names == lv2ui_descriptor ]] || { echo "FAIL: exports: $(echo "$names" | tr '\n' ' ')" >&2; exit 1; }
