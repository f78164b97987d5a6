#!/usr/bin/env bash
# thudmore-render against thudmore-host on the same raw samples.
# usage: render.sh CASE   (errors float tail formats sizes signals, native; backends, windows)
# Environment, set by tests/render/CMakeLists.txt: RENDER_WORK, RENDER_TOOL,
# RENDER_HOST, RENDER_SO, RENDER_WAV_RAW, RENDER_SIGNAL, RENDER_BAD_MAGIC, RENDER_CRASH,
# RENDER_VERSION, RENDER_LOST_WRITES; for backends RENDER_DLL, RENDER_HOST_EXE, RENDER_WINE,
# RENDER_SOURCE_DIR and RENDER_NATIVE_DIR (the native tree whose tools it uses).
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh" "$RENDER_WORK"
tail_frames=51

render() { THUDMORE_SO=${THUDMORE_SO:-$RENDER_SO} "$RENDER_TOOL" "$@"; }
# reference IN.raw OUT.raw HOST-ARGS...: the plug-in on IN and the tail's silence.
reference() {
    local in=$1 out=$2 && shift 2
    { cat "$in" && head -c $((tail_frames * 8)) /dev/zero; } |
        "$RENDER_HOST" "$RENDER_SO" "$@" >"$out"
}
# Raw interleaved float stereo: exactly, from a float WAV; from anything else via sox,
# exact for whole-number samples (a mono file gives two equal sides).
to_raw() { "$RENDER_WAV_RAW" to-raw "$1" "$2" >/dev/null; }
sox_raw() { sox -D "$1" -t raw -e floating-point -b 32 -c 2 "$2"; }
frames() { echo $(($(stat -c %s "$1") / 8)); }
# wav_header BYTES: a 16-bit mono 48 kHz WAV header giving BYTES of sound.
wav_header() {
    perl -e 'my $n = shift; print pack("A4VA4A4VvvVVvvA4V", "RIFF", 36 + $n, "WAVE", "fmt ", 16,
        1, 1, 48000, 96000, 2, 16, "data", $n)' "$1"
}
long_bytes=2147483632 # 2 GiB of 16-bit mono: 8 GiB as float stereo
# long_wav FILE: a silent input of that length, sparse, so it takes no room on disk.
long_wav() { wav_header $long_bytes >"$1" && truncate -s $((44 + long_bytes)) "$1"; }
# form FILE: the file's type in its first chunk, as "RIFF WAVEfmt " or "FORM AIFC".
form() { perl -e 'read(STDIN, my $h, 16); my @f = unpack("a4 x4 a8", $h); print "@f"' <"$1"; }
# near A.raw B.raw STEP: every sample within half a step of 2^-STEP, plus rounding slack.
near() {
    perl -e '
        open(my $a, "<:raw", $ARGV[0]) or die; open(my $b, "<:raw", $ARGV[1]) or die;
        local $/; my @a = unpack("f<*", <$a>); my @b = unpack("f<*", <$b>);
        @a == @b or die "lengths " . @a . " and " . @b . "\n";
        my $tol = 2 ** -$ARGV[2];
        for my $i (0 .. $#a) {
            abs($a[$i] - $b[$i]) <= $tol or die "sample $i: $a[$i] against $b[$i]\n";
        }' "$@"
}

# name | arguments (OUT in the out folder) | exit code | text on stderr
case_errors() {
    local out=$work/out in=$work/in.wav
    mkdir -p "$out"
    long_wav "$work/long.wav"
    # No row writes much: one that starts a render of the long input stops here.
    ulimit -f 20000
    sox -n -r 48000 -c 2 -b 16 "$in" synth 0.1 sine 440 sine 660
    sox -n -r 48000 -c 4 -b 16 "$work/quad.wav" synth 0.1 sine 100 sine 200 sine 300 sine 400
    echo "just some text" >"$work/notes.txt"
    echo "an older render" >"$out/keep.wav"
    local rows=(
        "no files||2|give an input file and an output file"
        "one file|$in|2|give an input file and an output file"
        "three files|$in $out/new.wav $out/b.wav|2|not 3 files"
        "amount not a number|--amount abc $in $out/new.wav|2|--amount abc is not a number"
        "amount above 1|--amount=1.5 $in $out/new.wav|2|--amount 1.5 is out of range"
        "amount below 0|-a -0.1 $in $out/new.wav|2|--amount -0.1 is out of range"
        "amount NaN|--amount nan $in $out/new.wav|2|--amount nan is not a number"
        "amount missing|$in $out/new.wav --amount|2|--amount needs a value"
        "zero block|--block 0 $in $out/new.wav|2|--block 0: give a whole number of frames from 1"
        "huge block|--block=2000000 $in $out/new.wav|2|--block 2000000: give"
        "bits|--bits 20 $in $out/new.wav|2|--bits 20: choose 16, 24, 32 or float"
        "float FLAC|--bits float $in $out/new.flac|2|FLAC holds 16 or 24 bits"
        "bits for Ogg|--bits 16 $in $out/new.ogg|2|--bits does not apply to Ogg Vorbis"
        "mp3|$in $out/new.mp3|2|cannot tell a format from the name $out/new.mp3"
        "format|--format mp3 $in $out/new.wav|2|--format mp3: choose wav, aiff, flac or ogg"
        "unknown option|--loud $in $out/new.wav|2|unknown option --loud"
        "value for a switch|--no-tail=1 $in $out/new.wav|2|--no-tail takes no value"
        "missing input|$work/none.wav $out/new.wav|1|no such file: $work/none.wav"
        "not a sound file|$work/notes.txt $out/keep.wav|1|cannot read $work/notes.txt"
        "four channels|$work/quad.wav $out/keep.wav|1|has 4 channels: Thudmore takes mono or stereo"
        "no such folder|$in $out/none/new.wav|1|cannot write $out/none/new.wav"
        "output a folder|--format wav $in $out|1|$out is a folder"
        "AIFF past 4 GiB|$work/long.wav $out/new.aiff|2|1073741867 frames of 32-bit float AIFF-C make 8.0 GiB, and AIFF holds at most 4 GiB of sound: write .wav (RF64 past 4 GiB), .flac or .ogg"
        "no plug-in|$in $out/keep.wav|1|no Linux plug-in at $work/none.so"
        "plug-in fails|$in $out/keep.wav|1|effect record has magic"
    )
    local row name args code text got so
    for row in "${rows[@]}"; do
        IFS='|' read -r name args code text <<<"$row"
        case $name in
        "no plug-in") so=$work/none.so ;;
        "plug-in fails") so=$RENDER_BAD_MAGIC ;;
        *) so=$RENDER_SO ;;
        esac
        got=0
        # shellcheck disable=SC2086
        THUDMORE_SO=$so render --so $args >"$work/stdout" 2>"$work/stderr" || got=$?
        [[ $got == "$code" ]] || fail "$name: exit $got, expected $code"
        [[ $(wc -l <"$work/stderr") == 1 ]] && grep -q '^thudmore-render: ' "$work/stderr" &&
            grep -qF -- "$text" "$work/stderr" ||
            fail "$name: stderr is not one line with '$text': $(cat "$work/stderr")"
        [[ ! -s $work/stdout ]] || fail "$name: wrote to stdout"
        [[ $(ls -A "$out") == keep.wav && $(cat "$out/keep.wav") == "an older render" ]] ||
            fail "$name: left $(ls -A "$out" | tr '\n' ' ')"
    done
    # OUT the same file as IN, by any name: refused before any work, IN as it was.
    local same=$work/same
    mkdir -p "$same/sub"
    cp "$in" "$same/take.wav"
    ln "$same/take.wav" "$same/hard.wav"
    ln -s take.wav "$same/link.wav"
    ln -s ../take.wav "$same/sub/up.wav"
    local files
    for files in "take.wav take.wav" "take.wav ./sub/../take.wav" "take.wav hard.wav" \
        "take.wav link.wav" "link.wav take.wav" "sub/up.wav hard.wav"; do
        got=0
        # shellcheck disable=SC2086
        (cd "$same" && render --so $files) >"$work/stdout" 2>"$work/stderr" || got=$?
        [[ $got == 2 ]] || fail "same file, $files: exit $got, expected 2"
        [[ $(wc -l <"$work/stderr") == 1 ]] && grep -q 'is the input file' "$work/stderr" ||
            fail "same file, $files: stderr: $(cat "$work/stderr")"
        cmp -s "$in" "$same/take.wav" && [[ -L $same/link.wav && -L $same/sub/up.wav ]] ||
            fail "same file, $files: the input changed"
        [[ $(ls -A "$same" | tr '\n' ' ') == "hard.wav link.wav sub take.wav " ]] ||
            fail "same file, $files: left $(ls -A "$same" | tr '\n' ' ')"
    done

    # OUT a pipe or a device (a copy of /dev/null's, where mknod is allowed):
    # refused, and still what it was, not replaced by a file.
    local special=$work/special
    mkdir -p "$special"
    mkfifo "$special/pipe.wav"
    mknod "$special/null.wav" c 1 3 2>/dev/null || true
    for files in "$special"/*.wav; do
        got=0
        render --so "$in" "$files" >"$work/stdout" 2>"$work/stderr" || got=$?
        [[ $got == 2 ]] || fail "$files: exit $got, expected 2"
        [[ $(wc -l <"$work/stderr") == 1 ]] && grep -q 'is a device or a pipe' "$work/stderr" ||
            fail "$files: stderr: $(cat "$work/stderr")"
        [[ -p $special/pipe.wav && (! -e $special/null.wav || -c $special/null.wav) ]] ||
            fail "$files: replaced by a file"
    done
    [[ $(ls -A "$special" | grep -cv '^\(pipe\|null\)\.wav$') == 0 ]] ||
        fail "a pipe or device as OUT: left $(ls -A "$special" | tr '\n' ' ')"

    render --help >"$work/help" || fail "--help exits $?"
    grep -q '^usage: thudmore-render' "$work/help" || fail "--help prints no usage"
    # A musician's options first; what only testing needs under its own
    # heading, after everything else.
    local testing
    testing=$(grep -n '^For testing' "$work/help" | cut -d: -f1)
    [[ -n $testing ]] || fail "--help has no testing part"
    local word
    for word in --amount --bits --format --no-tail --downmix --quiet --version "Exit status"; do
        (($(grep -n -m1 -e "$word" "$work/help" | cut -d: -f1) < testing)) ||
            fail "--help: $word is not before the testing part"
    done
    for word in --block --so --dll Wine build/windows THUDMORE_HOST_EXE; do
        (($(grep -n -m1 -e "$word" "$work/help" | cut -d: -f1) > testing)) ||
            fail "--help: $word comes before the testing part"
    done
    [[ $(render --version) == "thudmore-render (Thudmore) $RENDER_VERSION" ]] ||
        fail "--version: $(render --version)"
    # A render that succeeds replaces the older file; the temporary one is gone.
    render --so -q "$in" "$out/keep.wav" || fail "render over keep.wav"
    [[ $(ls -A "$out") == keep.wav ]] && to_raw "$out/keep.wav" "$work/keep.raw" ||
        fail "keep.wav not replaced by a float WAV"
    # An OUT that is a symbolic link stays one: the render replaces the file it
    # names, in its own folder, through a chain of links too, and makes the
    # file a link to a name not there yet.
    local linked=$work/linked name
    mkdir -p "$linked/real"
    echo "an older render" >"$linked/real/older.wav"
    ln -s real/older.wav "$linked/older.wav"
    ln -s older.wav "$linked/chain.wav"
    ln -s "$linked/real/new.wav" "$linked/new.wav"
    for name in older chain new; do
        render --so -q "$in" "$linked/$name.wav" || fail "render to the link $name.wav"
        [[ -L $linked/$name.wav ]] || fail "$name.wav: the link was replaced by a file"
    done
    for name in older new; do
        cmp -s "$out/keep.wav" "$linked/real/$name.wav" || fail "real/$name.wav: not the render"
    done
    [[ $(ls -A "$linked" | tr '\n' ' ') == "chain.wav new.wav older.wav real " &&
        $(ls -A "$linked/real" | tr '\n' ' ') == "new.wav older.wav " ]] ||
        fail "links as OUT: left $(ls -AR "$linked" | tr '\n' ' ')"
}

# Float samples beyond full scale, NaN and infinities reach the plug-in as
# they are, and its output is written as it is: bit for bit what thudmore-host
# gives on the raw samples, at any block size, option spelling, and rate.
case_float() {
    "$RENDER_SIGNAL" noise 30000 5 --specials >"$work/in.raw"
    "$RENDER_WAV_RAW" to-wav "$work/in.raw" "$work/in.wav" 44100
    reference "$work/in.raw" "$work/ref.raw" --amount 0.7
    local row i=0
    for row in "--amount 0.7" "--amount=0.7 --block 1" "-a 0.7 --block=97" "--amount 0.7 --block 4096"; do
        i=$((i + 1))
        # shellcheck disable=SC2086
        render --so -q $row "$work/in.wav" "$work/out$i.wav" || fail "$row: exit $?"
        [[ $("$RENDER_WAV_RAW" to-raw "$work/out$i.wav" "$work/out$i.raw") == "44100 30051" ]] ||
            fail "$row: rate or length"
        cmp "$work/ref.raw" "$work/out$i.raw" || fail "$row: output differs from thudmore-host"
        [[ $i == 1 ]] || cmp "$work/out1.wav" "$work/out$i.wav" || fail "$row: file bytes differ"
    done
    # A mono whole-number file: the same samples on both inputs.
    sox -n -r 96000 -c 1 -b 16 "$work/mono.wav" synth 0.5 pluck C3 gain -1
    sox_raw "$work/mono.wav" "$work/mono.raw"
    reference "$work/mono.raw" "$work/mono-ref.raw"
    render --so "$work/mono.wav" "$work/mono-out.wav" >"$work/summary" 2>"$work/stderr" ||
        fail "mono: exit $?"
    # Off a terminal: no progress bar, and the summary's peaks are the output's.
    [[ ! -s $work/stderr ]] || fail "mono: wrote to stderr: $(cat "$work/stderr")"
    local peaks
    peaks=$(perl -e '
        open(my $f, "<:raw", $ARGV[0]) or die; local $/; my @s = unpack("f<*", <$f>);
        my @p = (0, 0); for my $i (0 .. $#s) { my $a = abs $s[$i]; $p[$i % 2] = $a if $a > $p[$i % 2] }
        printf "peak left %.1f dBFS, right %.1f dBFS", map { 20 * log($_) / log(10) } @p;
    ' "$work/mono-ref.raw")
    grep -qE "^$work/mono-out.wav: 48051 frames \(0.50 s at 96000 Hz\), 32-bit float WAV; $peaks; [0-9.]+ x real time\$" \
        "$work/summary" || fail "mono: summary '$(cat "$work/summary")', peaks should read '$peaks'"
    [[ $("$RENDER_WAV_RAW" to-raw "$work/mono-out.wav" "$work/mono-out.raw") == "96000 48051" ]] ||
        fail "mono: rate or length"
    cmp "$work/mono-ref.raw" "$work/mono-out.raw" || fail "mono: output differs from thudmore-host"
}

# An impulse in the last frame: at amount 1 its right echo lands in the last
# frame of the tail, its left one 30 frames after the impulse. --no-tail
# stops at the input's length with the same samples.
case_tail() {
    perl -e 'print pack("f<*", (0) x 1998, 1, 1)' >"$work/in.raw"
    "$RENDER_WAV_RAW" to-wav "$work/in.raw" "$work/in.wav" 48000
    render --so -q --amount 1 "$work/in.wav" "$work/tail.wav"
    render --so -q --amount 1 --no-tail "$work/in.wav" "$work/cut.wav"
    to_raw "$work/tail.wav" "$work/tail.raw"
    to_raw "$work/cut.wav" "$work/cut.raw"
    [[ $(frames "$work/tail.raw") == 1051 ]] || fail "tail: $(frames "$work/tail.raw") frames, not 1051"
    [[ $(frames "$work/cut.raw") == 1000 ]] || fail "--no-tail: $(frames "$work/cut.raw") frames"
    cmp -n 8000 "$work/tail.raw" "$work/cut.raw" || fail "--no-tail: different samples"
    perl -e '
        open(my $f, "<:raw", $ARGV[0]) or die; local $/; my @s = unpack("f<*", <$f>);
        my @nonzero = grep { $s[$_] != 0 } 0 .. $#s;
        my $expect = join(" ", 2 * 999, 2 * 999 + 1, 2 * 1029, 2 * 1050 + 1);
        "@nonzero" eq $expect or die "non-zero samples at @nonzero, expected $expect\n";
    ' "$work/tail.raw" || fail "tail: echoes not where they belong"
}

# 24-bit and FLAC files in and out: reading is exact, whole-number output is
# within a step of the float result, and each name gives its format; more
# than two channels averaged with --downmix.
case_formats() {
    sox -n -r 96000 -c 2 -b 24 "$work/in24.wav" synth 0.5 pluck C3 pluck G3 gain -2
    sox_raw "$work/in24.wav" "$work/in24.raw"
    reference "$work/in24.raw" "$work/ref.raw" --amount 0.4
    render --so -q -a 0.4 "$work/in24.wav" "$work/float.wav"
    to_raw "$work/float.wav" "$work/float.raw"
    cmp "$work/ref.raw" "$work/float.raw" || fail "24-bit WAV in: differs from thudmore-host"
    render --so -q -a 0.4 --bits 24 "$work/in24.wav" "$work/out24.wav"
    render --so -q -a 0.4 "$work/in24.wav" "$work/out.flac"
    local f
    for f in out24.wav out.flac; do
        [[ $(sox --i -b "$work/$f") == 24 && $(sox --i -r "$work/$f") == 96000 ]] ||
            fail "$f: not 24 bits at 96000 Hz"
        sox_raw "$work/$f" "$work/$f.raw"
        near "$work/ref.raw" "$work/$f.raw" 23 || fail "$f: not within a step of the float render"
    done
    # The FLAC read back exactly: its own samples through the plug-in again.
    render --so -q -a 0.4 "$work/out.flac" "$work/again.wav"
    reference "$work/out.flac.raw" "$work/again-ref.raw" --amount 0.4
    to_raw "$work/again.wav" "$work/again.raw"
    cmp "$work/again-ref.raw" "$work/again.raw" || fail "FLAC in: differs from thudmore-host"

    # Four channels with --downmix: their average on both inputs.
    sox -n -r 48000 -c 4 -b 16 "$work/quad.wav" synth 0.2 sine 100 sine 200 pluck C3 whitenoise gain -3
    sox -D "$work/quad.wav" -t raw -e floating-point -b 32 - | perl -e '
        local $/; my @s = unpack("f<*", <STDIN>);
        for (my $i = 0; $i < @s; $i += 4) { my $m = ($s[$i] + $s[$i + 1] + $s[$i + 2] + $s[$i + 3]) / 4;
            print pack("f<f<", $m, $m) }' >"$work/quad.raw"
    reference "$work/quad.raw" "$work/quad-ref.raw"
    render --so -q --downmix "$work/quad.wav" "$work/quad-out.wav" || fail "--downmix: exit $?"
    to_raw "$work/quad-out.wav" "$work/quad-out.raw"
    cmp "$work/quad-ref.raw" "$work/quad-out.raw" || fail "--downmix: not the average on both inputs"

    # name | options | sample encoding | first chunk: float AIFF is AIFF-C, whole numbers plain
    local rows=(
        "x.wav||32-bit Floating Point PCM|RIFF WAVEfmt "
        "x.wav|--bits 16|16-bit Signed Integer PCM|RIFF WAVEfmt "
        "x.wav|--bits 32|32-bit Signed Integer PCM|RIFF WAVEfmt "
        "x.aiff||32-bit Floating Point PCM|FORM AIFCFVER"
        "x.AIF|--bits 24|24-bit Signed Integer PCM|FORM AIFFCOMM"
        "x.aiff|--bits 16|16-bit Signed Integer PCM|FORM AIFFCOMM"
        "x.flac|--bits 16|16-bit FLAC|fLaC"
        "x.ogg||Vorbis|OggS"
        "x.out|--format flac|24-bit FLAC|fLaC"
    )
    local row name opts encoding first
    for row in "${rows[@]}"; do
        IFS='|' read -r name opts encoding first <<<"$row"
        # shellcheck disable=SC2086
        render --so -q $opts "$work/in24.wav" "$work/$name" || fail "$name $opts: exit $?"
        sox --i "$work/$name" 2>/dev/null | grep -q "Sample Encoding: $encoding" ||
            fail "$name $opts: not $encoding"
        [[ $(form "$work/$name") == "$first"* ]] || fail "$name $opts: begins $(form "$work/$name")"
        rm -f "$work/$name"
    done
    # The summary names what float AIFF is.
    render --so "$work/in24.wav" "$work/x.aiff" | grep -q ", 32-bit float AIFF-C; peak left" ||
        fail "float AIFF: the summary does not say AIFF-C"
}

# Past 4 GiB and short of what was promised. An input whose header gives
# 8 GiB of output, through a pipe, so that it can end early: the WAV is
# begun as RF64 (libsndfile writes the small result as a WAV of that layout,
# a JUNK chunk where RF64 has its sizes), and the tool says the input was
# short. A seekable file cut short, the same. A write that fails (the file
# size limit, its signal ignored) gives its reason and leaves the older file;
# so does one that libsndfile reports whole and that never reaches the file
# (lost_writes.cpp, preloaded), which only reading the file back finds.
case_sizes() {
    mkfifo "$work/fifo"
    render --so "$work/fifo" "$work/long.wav" >/dev/null 2>"$work/stderr" &
    local pid=$! got=0
    exec 3>"$work/fifo"
    wav_header $long_bytes >&3
    head -c 96000 /dev/urandom >&3
    exec 3>&-
    wait "$pid" || got=$?
    [[ $got == 0 ]] || fail "long pipe: exit $got"
    [[ $(form "$work/long.wav") == "RIFF WAVEJUNK" ]] ||
        fail "long pipe: not begun as RF64: $(form "$work/long.wav")"
    grep -qF "thudmore-render: warning: $work/fifo ended before the 1073741816 frames its header gives: rendered the 48000 frames there" \
        "$work/stderr" || fail "long pipe: stderr: $(cat "$work/stderr")"
    [[ $("$RENDER_WAV_RAW" to-raw "$work/long.wav" "$work/long.raw") == "48000 48051" ]] ||
        fail "long pipe: rate or length"

    "$RENDER_SIGNAL" noise 20000 3 >"$work/in.raw"
    "$RENDER_WAV_RAW" to-wav "$work/in.raw" "$work/in.wav" 48000
    render --so -q "$work/in.wav" "$work/whole.wav"
    [[ $(form "$work/whole.wav") == "RIFF WAVEfmt " ]] || fail "a short render is not a plain WAV"
    head -c 80000 "$work/in.wav" >"$work/cut.wav"
    got=0
    render --so -q "$work/cut.wav" "$work/cut-out.wav" 2>"$work/stderr" || got=$?
    [[ $got == 0 ]] || fail "cut short: exit $got"
    # The frames there: the bytes after the header, 8 a frame.
    local there=$(((80000 - $(grep -obUa data "$work/in.wav" | head -n 1 | cut -d: -f1) - 8) / 8))
    grep -qE "^thudmore-render: warning: $work/cut.wav holds less sound than its header gives \([0-9]+ of 160000 bytes\): rendered the $there frames there\$" \
        "$work/stderr" || fail "cut short: stderr: $(cat "$work/stderr")"
    to_raw "$work/cut-out.wav" "$work/cut-out.raw"
    [[ $(frames "$work/cut-out.raw") == $((there + tail_frames)) ]] || fail "cut short: length"
    render --so -q "$work/in.wav" "$work/again.wav" 2>"$work/stderr"
    [[ ! -s $work/stderr ]] || fail "a whole input: stderr: $(cat "$work/stderr")"

    echo "an older render" >"$work/out.wav"
    got=0
    (trap '' XFSZ && ulimit -f 64 && exec env THUDMORE_SO="$RENDER_SO" "$RENDER_TOOL" --so \
        "$work/in.wav" "$work/out.wav") 2>"$work/stderr" || got=$?
    [[ $got == 1 ]] || fail "file size limit: exit $got"
    [[ $(cat "$work/stderr") == "thudmore-render: cannot write $work/out.wav: File too large" ]] ||
        fail "file size limit: stderr: $(cat "$work/stderr")"
    [[ $(cat "$work/out.wav") == "an older render" ]] || fail "file size limit: the older file changed"
    ! compgen -G "$work/.out.wav.*" >/dev/null || fail "file size limit: temporary file left"

    got=0
    LD_PRELOAD=$RENDER_LOST_WRITES render --so -q "$work/in.wav" "$work/out.wav" \
        2>"$work/stderr" || got=$?
    [[ $got == 1 ]] || fail "lost writes: exit $got"
    grep -qE "^thudmore-render: cannot write $work/out.wav: it would read back as [0-9]+ frames of the 20051 rendered\$" \
        "$work/stderr" || fail "lost writes: stderr: $(cat "$work/stderr")"
    [[ $(cat "$work/out.wav") == "an older render" ]] || fail "lost writes: the older file changed"
    ! compgen -G "$work/.out.wav.*" >/dev/null || fail "lost writes: temporary file left"
}

# Stopped halfway by each signal that ends a program: the older file stays,
# no temporary one is left, and the tool ends by that signal. The input
# comes through a FIFO that is held open, so the render is surely in
# progress when the signal arrives. SIGPIPE, and a SIGHUP its caller
# ignores (nohup), let the render go on to its end.
case_signals() {
    ulimit -c 0
    sox -n -r 48000 -c 2 -b 16 "$work/in.wav" synth 2 whitenoise
    mkfifo "$work/fifo"
    # signal | how the tool starts (env's options) | exit code | last line on stderr
    local rows=(
        "TERM||143|stopped by SIGTERM"
        "INT||130|stopped by SIGINT"
        "HUP||129|stopped by SIGHUP"
        "QUIT||131|stopped by SIGQUIT"
        "USR1||138|stopped by SIGUSR1"
        "USR2||140|stopped by SIGUSR2"
        "ALRM||142|stopped by SIGALRM"
        "XCPU||152|stopped by SIGXCPU"
        "XFSZ||153|stopped by SIGXFSZ"
        "VTALRM||154|stopped by SIGVTALRM"
        "PROF||155|stopped by SIGPROF"
        "ABRT||134|stopped by SIGABRT"
        "SEGV||139|stopped by SIGSEGV"
        "SYS||159|stopped by SIGSYS"
        "RTMIN||$((128 + $(kill -l RTMIN)))|stopped by signal $(kill -l RTMIN)"
        "PIPE||0|"
        "HUP|--ignore-signal=HUP|0|"
    )
    local row sig how code text pid got i
    for row in "${rows[@]}"; do
        IFS='|' read -r sig how code text <<<"$row"
        echo "an older render" >"$work/out.wav"
        rm -f "$work"/.out.wav.*
        # Not through render(): $! must be the tool itself. A shell starts a
        # background job with SIGINT and SIGQUIT ignored: env sets them back.
        env --default-signal $how THUDMORE_SO="$RENDER_SO" "$RENDER_TOOL" --so -q "$work/fifo" \
            "$work/out.wav" 2>"$work/stderr" &
        pid=$! got=0
        exec 3>"$work/fifo"
        head -c 100000 "$work/in.wav" >&3
        for i in $(seq 100); do
            compgen -G "$work/.out.wav.*" >/dev/null && break
            sleep 0.05
        done
        compgen -G "$work/.out.wav.*" >/dev/null || fail "SIG$sig $how: no temporary file while rendering"
        kill -s "$sig" "$pid"
        # What it did not stop for, it renders to the end.
        [[ $code != 0 ]] || tail -c +100001 "$work/in.wav" >&3
        exec 3>&-
        wait "$pid" || got=$?
        [[ $got == "$code" ]] || fail "SIG$sig $how: exit $got, expected $code"
        ! compgen -G "$work/.out.wav.*" >/dev/null || fail "SIG$sig $how: temporary file left behind"
        if [[ $code == 0 ]]; then
            [[ ! -s $work/stderr && $(sox --i -s "$work/out.wav") == 96051 ]] ||
                fail "SIG$sig $how: not rendered to the end: $(cat "$work/stderr")"
            continue
        fi
        [[ $(tail -n 1 "$work/stderr") == "thudmore-render: $text: $work/out.wav not written" ]] ||
            fail "SIG$sig: stderr: $(cat "$work/stderr")"
        [[ $(cat "$work/out.wav") == "an older render" ]] || fail "SIG$sig: the older file was replaced"
    done

    # A plug-in that crashes as it loads, after the temporary file is made:
    # the fault goes on to the handler before ours, the default one (a core
    # dump) or the sanitizer's report (AddressSanitizer exits 1, ThreadSanitizer 66).
    echo "an older render" >"$work/out.wav"
    got=0
    env --default-signal THUDMORE_SO="$RENDER_CRASH" "$RENDER_TOOL" --so "$work/in.wav" \
        "$work/out.wav" 2>"$work/stderr" || got=$?
    [[ $got == 139 ]] || { [[ $got == 1 || $got == 66 ]] && grep -qE "(Address|Thread)Sanitizer: SEGV" "$work/stderr"; } ||
        fail "crashing plug-in: exit $got, expected 139 (SIGSEGV): $(cat "$work/stderr")"
    grep -qF "thudmore-render: stopped by SIGSEGV: $work/out.wav not written" "$work/stderr" ||
        fail "crashing plug-in: stderr: $(cat "$work/stderr")"
    [[ $(cat "$work/out.wav") == "an older render" ]] && ! compgen -G "$work/.out.wav.*" >/dev/null ||
        fail "crashing plug-in: the older file changed or a temporary one was left"

    # The file size limit's own signal, from the kernel.
    echo "an older render" >"$work/out.wav"
    got=0
    (ulimit -f 64 && exec env --default-signal THUDMORE_SO="$RENDER_SO" "$RENDER_TOOL" --so \
        "$work/in.wav" "$work/out.wav") 2>"$work/stderr" || got=$?
    [[ $got == 153 ]] || fail "file size limit: exit $got, expected 153 (SIGXFSZ)"
    [[ $(cat "$work/out.wav") == "an older render" ]] && ! compgen -G "$work/.out.wav.*" >/dev/null ||
        fail "file size limit: the older file changed or a temporary one was left"
}

# The DLL under Wine and the Linux build, through the same tool, write the
# same bytes; a DLL that fails leaves nothing. The Wine session is the test
# run's own, which the tool must leave running.
case_backends() {
    local native=$RENDER_NATIVE_DIR
    RENDER_TOOL=$native/tools/thudmore-render RENDER_SO=$native/Thudmore.so
    RENDER_WAV_RAW=$native/tests/interop/wav_raw
    if [[ ! -x $RENDER_TOOL || ! -f $RENDER_SO || ! -x $RENDER_WAV_RAW ]]; then
        echo "building the native render tool in $native" >&2
        (cd "$RENDER_SOURCE_DIR" && cmake --preset native -B "$native" >/dev/null)
        cmake --build "$native" --target thudmore-render Thudmore wav_raw >/dev/null
    fi
    export THUDMORE_DLL=$RENDER_DLL THUDMORE_HOST_EXE=$RENDER_HOST_EXE THUDMORE_RENDER_WINE=$RENDER_WINE
    perl -e 'srand(7); print pack("f<*", map { 6 * rand() - 3 } 1 .. 2 * 20000)' >"$work/in.raw"
    "$RENDER_WAV_RAW" to-wav "$work/in.raw" "$work/loud.wav" 48000
    sox -n -r 44100 -c 1 -b 16 "$work/mono.wav" synth 0.3 pluck A2
    local row file opts
    for row in "loud.wav|--amount 0.7" "loud.wav|--amount 1 --block 33 --no-tail" "mono.wav|"; do
        IFS='|' read -r file opts <<<"$row"
        # shellcheck disable=SC2086
        render --dll -q $opts "$work/$file" "$work/dll.wav" || fail "$file $opts: --dll exit $?"
        # shellcheck disable=SC2086
        render --so -q $opts "$work/$file" "$work/so.wav" || fail "$file $opts: --so exit $?"
        cmp "$work/dll.wav" "$work/so.wav" || fail "$file $opts: the DLL and the Linux build differ"
    done
    kill -0 "$(cat "$RENDER_WINE/xvfb.pid")" || fail "the tool stopped the test run's Wine session"

    echo "not a DLL" >"$work/notes.txt"
    local got=0
    THUDMORE_DLL=$work/notes.txt render --dll -q "$work/mono.wav" "$work/dll.wav" \
        2>"$work/stderr" || got=$?
    [[ $got == 1 ]] || fail "failing DLL: exit $got"
    grep -qF "thudmore-render: the Windows plug-in failed under Wine" "$work/stderr" ||
        fail "failing DLL: stderr: $(cat "$work/stderr")"
    cmp -s "$work/dll.wav" "$work/so.wav" && ! compgen -G "$work/.dll.wav.*" >/dev/null ||
        fail "failing DLL: the older file changed or a temporary one was left"
}

"case_$1"
((failures == 0))
