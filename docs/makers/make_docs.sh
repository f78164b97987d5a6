#!/usr/bin/env bash
# The pictures of the sound in docs/, measured on the real Windows DLL:
# thudmore-host.exe under a Wine session of its own runs small test signals
# through it, and gnuplot draws what comes out.
# usage: make_docs.sh [BUILD_DIR [OUT_DIR]]   (defaults build/windows, docs)
# Raw floats both ways, not WAV through sox: the drive curve needs input
# beyond full scale, which sox would clip.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
out=${2:-$root/docs}
dll=$build/Thudmore.dll exe=$build/harness/thudmore-host.exe
[[ -f $dll && -f $exe ]] || { echo "make_docs: build the windows preset first" >&2; exit 1; }
data=$root/build/docs
wine_dir=$root/build/docs-wine
rm -rf "$data" && mkdir -p "$data" "$out"

"$root/harness/wine/session.sh" start "$wine_dir"
trap '"$root/harness/wine/session.sh" stop "$wine_dir"' EXIT
# host ARGS... < IN > OUT: one fresh process, so every run starts with a silent delay line.
host() { "$root/harness/wine/run.sh" "$wine_dir" "$exe" "Z:$dll" "$@"; }

# A click of height 2^-10 on both inputs, then silence: small enough that the
# clipper is linear to within a millionth, so output / 2^-10 is the response.
perl -e 'print pack("f<*", 2**-10, 2**-10, (0) x 126)' >"$data/click.raw"
for amount in 0 0.25 0.5 1; do
    host --amount "$amount" <"$data/click.raw" >"$data/click-$amount.raw"
done

# Both inputs ramping from -2 to 2 at amount 0, where no echo is added: what
# is left is the drive and the soft clip.
perl -e 'print pack("f<*", map { (-2 + $_ / 1000) x 2 } 0 .. 4000)' >"$data/ramp.raw"
host --amount 0 <"$data/ramp.raw" >"$data/ramp-0.raw"
# The same in levels: -60 to +12 dBFS in steps of 0.1 dB, for the dBFS view.
perl -e 'print pack("f<*", map { (10 ** ((-60 + $_ / 10) / 20)) x 2 } 0 .. 720)' >"$data/levels.raw"
host --amount 0 <"$data/levels.raw" >"$data/levels-0.raw"

gnuplot -e "data='$data'; out='$out'" "$root/docs/makers/plots.gp"
ls "$out"/impulse-response.png "$out"/magnitude-response.png "$out"/drive-curve.png
