#!/usr/bin/env bash
# The demo `make demo` runs: a short stereo test signal through the Windows DLL
# under Wine at amount 0.7 and 0.0, written under build/demo/ with a summary.
# The programs are the demo trees' (build/demo-native, build/demo-windows).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
demo=$root/build/demo
export THUDMORE_RENDER_WINE=${THUDMORE_RENDER_WINE:-$root/build/render-wine}
mkdir -p "$demo/parts"

# Four seconds at 48 kHz: plucked chords (a different note on each side), each
# followed by a click of noise ten samples long, so the echoes 18 to 51 samples
# later stand apart from it.
part() { sox -n -r 48000 -c 2 -b 32 -e floating-point "$demo/parts/$1.wav" "${@:2}"; }
parts=()
for chord in "C3 G3" "E3 B3" "A2 E3" "D3 A3"; do
    read -r left right <<<"$chord"
    part "$left$right" synth 0.5 pluck "$left" pluck "$right" gain -3 fade 0 0.5 0.1
    part "burst$left" synth 10s whitenoise pad 0 23990s
    parts+=("$demo/parts/$left$right.wav" "$demo/parts/burst$left.wav")
done
sox "${parts[@]}" "$demo/input.wav"
rm -r "$demo/parts"

# One Wine session for both renders; thudmore-render leaves a running one alone.
render=$root/build/demo-native/tools/thudmore-render
"$root/harness/wine/session.sh" start "$THUDMORE_RENDER_WINE"
trap '"$root/harness/wine/session.sh" stop "$THUDMORE_RENDER_WINE"' EXIT

levels() { # FILE: peak and RMS dB, left and right
    sox "$1" -n stats 2>&1 | awk '
        $1 == "Pk" && $2 == "lev" { printf "  peak dB:  left %7s  right %7s\n", $5, $6 }
        $1 == "RMS" && $2 == "lev" { printf "  RMS dB:   left %7s  right %7s\n", $5, $6 }'
}

echo "input: $demo/input.wav"
levels "$demo/input.wav"
# The render's own line gives the frames, the peaks and the speed (with the
# Wine host's start-up); the output runs 51 frames past the input, the tail.
for amount in 0.7 0.0; do
    out=$demo/thudmore-$amount.wav
    echo "amount $amount:"
    "$render" --dll --amount "$amount" "$demo/input.wav" "$out" | sed 's/^/  /'
    levels "$out"
done

echo "editor screenshots:"
"$root/docs/makers/editor_screenshots.sh" "$root/build/demo-windows" "$demo" | sed 's/^/  /'
