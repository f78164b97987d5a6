# Draws docs/impulse-response.png, docs/magnitude-response.png and
# docs/drive-curve.png from the raw outputs make_docs.sh measured.
# Needs data (the folder of raw files) and out (where the pictures go).
amounts = "0 0.25 0.5 1"
colours = "#7f7f7f #2a9d8f #e9a03b #c8553d"
click = 2.0**-10
rate = 48000.0
taps = 64  # frames in click.raw; the last echo comes at 51
fmt = "%float32%float32"
file(a) = sprintf("%s/click-%s.raw", data, a)

set terminal pngcairo size 960,420 font "Liberation Sans,11" linewidth 1.5
set border 3
set tics nomirror
set grid lc rgb "#e0e0e0"
set key top right

# Impulse responses: each amount on its own baseline, the lowest amount at
# the bottom, so the echo can be seen moving right and growing.
# Time along the top as well: milliseconds at 48 kHz.
set output out."/impulse-response.png"
set terminal pngcairo size 960,460
set multiplot layout 1,2 title "Response to a click, each side (output / click height, 1.4 = the drive)"
set xrange [-2:56]
set yrange [-0.3:11.6]
set ytics ("0" 0, "1.4" 1.4)
set xlabel "samples after the click"
set border 7
set link x2 via x * 1000 / rate inverse x * rate / 1000
set x2tics 0.25 format "%.2f" nomirror
set x2label "milliseconds after the click, at 48 kHz"
set key off
gap = 3.0
do for [s=1:2] {
    set title (s == 1 ? "left" : "right")
    plot for [i=1:4] '+' using (-1):(gap * (i - 1)):(56):(0) every ::0::0 \
             with vectors nohead lw 0.5 lc rgb "#c8c8c8", \
         for [i=1:4] file(word(amounts, i)) binary format=fmt \
             using 0:(gap * (i - 1)):(0):(column(s) / click) with vectors nohead lw 2.5 lc rgb word(colours, i), \
         for [i=1:4] '+' using (2):(gap * (i - 1) + 0.7):("amount ".word(amounts, i)) every ::0::0 \
             with labels left tc rgb word(colours, i)
}
unset multiplot
unset link x2
unset x2tics
unset x2label
set border 3
set terminal pngcairo size 960,420

# Magnitude responses: the DFT of each measured response, the click's
# height divided out. The echo makes a comb, with its notches on the left
# and right at different frequencies.
# H holds all eight responses: side s, amount i, tap k (all from 1).
array H[2 * 4 * taps]
at(s, i, k) = ((s - 1) * 4 + i - 1) * taps + k
do for [i=1:4] {
    stats file(word(amounts, i)) binary format=fmt \
        using (H[at(1, i, int($0) + 1)] = $1 / click, H[at(2, i, int($0) + 1)] = $2 / click) nooutput
}
re(s, i, f) = sum [k=1:taps] H[at(s, i, k)] * cos(2 * pi * f * (k - 1) / rate)
im(s, i, f) = sum [k=1:taps] H[at(s, i, k)] * sin(2 * pi * f * (k - 1) / rate)
db(s, i, f) = 10 * log10(re(s, i, f)**2 + im(s, i, f)**2)

set output out."/magnitude-response.png"
set multiplot layout 1,2 title "Magnitude response, each side, at 48 kHz, for quiet signals (below the clipper's bend)"
set logscale x
set xrange [20:24000]
set yrange [-12:14]
set ytics auto
set xtics ("20" 20, "50" 50, "100" 100, "200" 200, "500" 500, "1k" 1000, "2k" 2000, "5k" 5000, "10k" 10000, "20k" 20000)
set xlabel "frequency (Hz)"
set ylabel "gain (dB)"
set samples 3000
set key bottom left
do for [s=1:2] {
    set title (s == 1 ? "left" : "right")
    plot for [i=1:4] '+' using 1:(db(s, i, $1)) with lines lw 1.5 \
         lc rgb word(colours, i) title "amount ".word(amounts, i)
}
unset multiplot
unset logscale x

# The drive curve: output against input with the echo off, beside the drive
# alone and a unity line; then the same as levels in dBFS, where the drive is
# a lift of 2.9 dB and the clipper a ceiling at 0 dBFS.
set output out."/drive-curve.png"
set terminal pngcairo size 1060,480 font "Liberation Sans,11" linewidth 1.5
set multiplot layout 1,2 title "Drive curve: output level against input level (amount 0)"
set title "as sample values"
set xrange [-2:2]
set yrange [-1.5:1.5]
set xtics -2, 0.5, 2
set ytics -1.5, 0.5, 1.5
set xlabel "input (mono sum, full scale = 1)"
set ylabel "output"
set key top left
set size ratio -1
plot 1.4 * x with lines dt 2 lc rgb "#9a9a9a" title "1.4 × input (drive only)", \
     x with lines dt 3 lc rgb "#c0c0c0" title "unity", \
     sprintf("%s/ramp-0.raw", data) binary format=fmt using (-2 + $0 / 1000):1 \
         with lines lw 2.5 lc rgb "#c8553d" title "Thudmore"
set title "as levels"
set xrange [-36:12]
set yrange [-36:6]
set xtics -36, 6, 12
set ytics -36, 6, 6
set xlabel "input level (mono sum, dBFS)"
set ylabel "output level (dBFS)"
db_drive = 20 * log10(1.4)
plot x + db_drive with lines dt 2 lc rgb "#9a9a9a" title "+2.9 dB (drive only)", \
     x with lines dt 3 lc rgb "#c0c0c0" title "unity", \
     sprintf("%s/levels-0.raw", data) binary format=fmt using (-60 + $0 / 10):(20 * log10($1)) \
         with lines lw 2.5 lc rgb "#c8553d" title "Thudmore"
unset multiplot
