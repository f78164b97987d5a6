#!/usr/bin/env bash
# fuzz.sh FUZZER WORKDIR [libFuzzer flags...]
# Runs the fuzzer on a fresh scratch copy of the committed corpus under
# WORKDIR, with the regression inputs loaded too (they run first, every
# time); new inputs go to the scratch copy, crashes to WORKDIR/artifacts, and
# the logs of -jobs runs to WORKDIR. host_fuzzer's corpus and regressions are
# here; another fuzzer's, NAME_fuzzer's, in NAME/.
set -euo pipefail
fuzzer=$(realpath "$1")
mkdir -p "$2"
work=$(realpath "$2")
shift 2
here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$fuzzer" _fuzzer)
[[ -d $here/$name ]] && here=$here/$name
rm -rf "$work/corpus"
mkdir -p "$work/corpus" "$work/artifacts"
[[ -d $here/corpus ]] && cp "$here"/corpus/* "$work/corpus/"
dirs=("$work/corpus")
[[ -d $here/regressions ]] && dirs+=("$here/regressions")
cd "$work"
exec "$fuzzer" -artifact_prefix="$work/artifacts/" "$@" "${dirs[@]}"
