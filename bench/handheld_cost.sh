#!/usr/bin/env bash
# The handheld program's cost on its own CPU: guest instructions counted by
# qemu's instruction-count plugin under qemu-mipsel -cpu 4Kc (MIPS32 release
# 1, no FPU), for the whole program driven by vesk_drive: the start to the
# main menu (and the quit), one idle second at the main menu, and one second
# of playing each of a 128 kbps 44.1 kHz MP3, a 44.1 kHz Ogg q3, a 48 kHz Ogg
# q3, a 22.05 kHz MP2, FLAC (44.1 kHz 16-bit -8, 96 and 384 kHz 24-bit -8),
# Opus (128 and 510 kbit/s, made from 44.1 kHz) and WAV (44.1 kHz 16-bit,
# 384 kHz 24-bit); the new formats also through bench_formats: the format's
# decoder alone, and the decoded stream without the mixer and the program
# around it. A second is the difference between a long and a
# short run, divided by the seconds between them (of audio written, for
# songs). Audio is paced as a device plays it; frames are drawn with no sound
# device, so that they count the drawing alone. A song's start with the
# album's picture is the player opened and its first frame drawn (bench_cover,
# no sound device), the picture decoded or kept from the song before, per
# start between 1 and 11 starts. Prints "figure:" lines with
# the median and range over RUNS runs, the cases alternated within each run,
# and the share of a 336 MHz CPU at one instruction per cycle.
#
#   bench/handheld_cost.sh [BUILD_DIR] [RUNS]    (default build-handheld, 3)
#
# VESK_COST_CASES names the cases to run (default all of them, below).
#
# BUILD_DIR is what scripts/build-handheld made: vesk_drive, bench_frames,
# bench_formats, and libinsn.so, the plugin built from Debian's qemu source.
# VESK_COST_CASES names the cases to run (default: all).
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build-handheld}" && pwd)"
runs=${2:-3}
res="$here/../res"
plugin="$build/libinsn.so"
[ -x "$build/vesk_drive" ] && [ -x "$build/bench_frames" ] && [ -x "$build/bench_formats" ] && [ -x "$build/bench_cover" ] &&
    [ -f "$plugin" ] || { echo "run scripts/build-handheld first" >&2; exit 2; }
. "$here/../scripts/handheld/status-files.sh"
work=$(mktemp -d /tmp/vesk-cost-XXXXXX)
trap 'rm -rf "$work"' EXIT

short=1   # seconds of the short run of each pair
long=5
frames_short=10
frames_long=110
player_frames_long=1010   # the player's runs vary by tens of millions: more frames
mhz=336

# The media: stereo music-like sound (a tone and pink noise), 8 s long.
sox -n -r 44100 -c 2 -b 16 "$work/s44.wav" synth 8 sine 440 pinknoise vol 0.4
sox -n -r 48000 -c 2 -b 16 "$work/s48.wav" synth 8 sine 440 pinknoise vol 0.4
sox -n -r 22050 -c 2 -b 16 "$work/s22.wav" synth 8 sine 440 pinknoise vol 0.4
lame --quiet -b 128 "$work/s44.wav" "$work/mp3_44k.mp3"
oggenc -Q -q 3 -o "$work/ogg_44k.ogg" "$work/s44.wav"
oggenc -Q -q 3 -o "$work/ogg_48k.ogg" "$work/s48.wav"
twolame --quiet -b 96 "$work/s22.wav" "$work/mp2_22k.mp2"
sox -n -r 96000 -c 2 -b 24 "$work/s96.wav" synth 8 sine 440 pinknoise vol 0.4
sox -n -r 384000 -c 2 -b 24 "$work/s384.wav" synth 8 sine 440 pinknoise vol 0.4
flac --totally-silent -8 -o "$work/flac_44k_16.flac" "$work/s44.wav"
flac --totally-silent -8 -o "$work/flac_96k_24.flac" "$work/s96.wav"
flac --totally-silent -8 -o "$work/flac_384k_24.flac" "$work/s384.wav"
opusenc --quiet --bitrate 128 "$work/s44.wav" "$work/opus_128k.opus"
opusenc --quiet --bitrate 510 "$work/s44.wav" "$work/opus_510k.opus"
cp "$work/s44.wav" "$work/wav_44k_16.wav"
cp "$work/s384.wav" "$work/wav_384k_24.wav"
# The pictures' cases, each a song and its picture in a directory of its own.
mkdir -p "$work/cover"
qemu-mipsel -cpu 4Kc "$build/bench_cover" --make "$work/cover" >/dev/null

# count PROGRAM ARGS...: "INSTRUCTIONS PLAYED_SECONDS" of one run of the
# program from BUILD_DIR in a fresh working directory of its own; audio=none
# runs it with no sound device.
count() {
    local dir="$work/run" prog="$build/$1" out insns played
    shift
    rm -rf "$dir"; mkdir -p "$dir"
    ln -s "$(cd "$res" && pwd)" "$dir/res"
    status_files "$dir/jz"
    out=$(cd "$dir" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER="${audio:-disk}" SDL_DISKAUDIOFILE="$dir/audio.raw" \
        SDL_DISKAUDIODELAY=46 VESK_PROC_DIR="$dir/jz" VESK_RES_DIR="$(cd "$res" && pwd)" \
        qemu-mipsel -cpu 4Kc -plugin "$plugin",inline=on -d plugin -D "$dir/insn.log" \
        "$prog" "$@" 2>/dev/null) || { echo "$prog $* failed" >&2; return 1; }
    insns=$(sed -n 's/^insns: //p' "$dir/insn.log")
    played=$(printf '%s\n' "$out" | sed -n 's/^played \([0-9.]*\) s.*/\1/p')
    echo "$insns ${played:-0}"
}

# per_unit UNITS PROGRAM SHORT_ARGS -- LONG_ARGS: millions of instructions
# per unit of the difference between the two runs: per second of audio played
# when the runs report it, else per UNITS (seconds or frames).
per_unit() {
    local units="$1" prog="$2" a b i=0
    shift 2
    local args=("$@") sa=() la=()
    while [ "${args[$i]}" != "--" ]; do sa+=("${args[$i]}"); i=$((i + 1)); done
    la=("${args[@]:$((i + 1))}")
    a=$(count "$prog" "${sa[@]}") && b=$(count "$prog" "${la[@]}") || return 1
    awk -v a="$a" -v b="$b" -v u="$units" 'BEGIN {
        split(a, x, " "); split(b, y, " ")
        n = (y[2] - x[2] > 0) ? y[2] - x[2] : u
        printf "%.2f\n", (y[1] - x[1]) / n / 1e6 }'
}

screens="menu list reader0 reader1 reader2 player"
formats="flac_44k_16.flac flac_96k_24.flac flac_384k_24.flac opus_128k.opus opus_510k.opus wav_44k_16.wav wav_384k_24.wav"
alone=$(for f in $formats; do printf 'decoder:%s stream:%s ' "$f" "$f"; done)
covers="none jpeg500 jpeg1500 progressive1500 png600"
starts=$(for c in $covers; do printf 'cover_cold_%s cover_kept_%s ' "$c" "$c"; done)
cases=${VESK_COST_CASES:-"start idle mp3_44k.mp3 ogg_44k.ogg ogg_48k.ogg mp2_22k.mp2 $formats $alone $screens $starts"}
declare -A got
for ((r = 1; r <= runs; r++)); do
    for c in $cases; do
        case "$c" in
            start) v=$(count vesk_drive start | awk '{ printf "%.2f\n", $1 / 1e6 }') ;;
            idle) v=$(per_unit $((long - short)) vesk_drive idle "$short" -- idle "$long") ;;
            player) v=$(audio=none per_unit $((player_frames_long - frames_short)) bench_frames \
                player "$frames_short" -- player "$player_frames_long") ;;
            menu|list|reader*) v=$(audio=none per_unit $((frames_long - frames_short)) bench_frames \
                "$c" "$frames_short" -- "$c" "$frames_long") ;;
            decoder:*|stream:*) v=$(audio=none per_unit $((long - short)) bench_formats \
                "${c%%:*}" "$work/${c#*:}" "$short" -- "${c%%:*}" "$work/${c#*:}" "$long") ;;
            cover_*) mode=${c#cover_}; mode=${mode%%_*}; dir="$work/cover/${c#cover_*_}"
                v=$(audio=none per_unit 10 bench_cover --starts "$dir" 1 "$mode" -- --starts "$dir" 11 "$mode") ;;
            *) v=$(per_unit $((long - short)) vesk_drive play "$work/$c" "$short" -- play "$work/$c" "$long") ;;
        esac
        got[$c]="${got[$c]:-} $v"
    done
done

# The picture's part of a start, run by run: case $1 less case $2 of the same run.
part() {
    paste -d' ' <(echo "${got[$1]}" | tr ' ' '\n' | grep .) <(echo "${got[$2]}" | tr ' ' '\n' | grep .) |
        awk '{ print $1 - $2 }' | tr '\n' ' '
}

# Median and range of a list of numbers.
stats() {
    tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END {
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.2f %.2f %.2f\n", m, v[1], v[NR] }'
}

# The picture's own part: a start with it less the same start without one.
for c in $covers; do
    for mode in cold kept; do
        [ "$c" != none ] && [ -n "${got[cover_${mode}_$c]:-}" ] && [ -n "${got[cover_${mode}_none]:-}" ] || continue
        got[part_${mode}_$c]=$(part "cover_${mode}_$c" "cover_${mode}_none")
        cases="$cases part_${mode}_$c"
    done
done

for c in $cases; do
    read -r med lo hi < <(echo "${got[$c]}" | stats)
    case "$c" in
        start) name="start to the main menu and quit"; unit="M instructions" ;;
        idle) name="idle at the main menu"; unit="M instructions per second" ;;
        menu|list|reader*|player) name="one frame of the $c screen"; unit="M instructions" ;;
        decoder:*) name="decoding ${c#decoder:}, the decoder alone"; unit="M instructions per second of audio" ;;
        stream:*) name="decoding ${c#stream:}, the whole decoded stream"; unit="M instructions per second of audio" ;;
        cover_cold_*) name="song start and first frame, picture ${c#cover_cold_} decoded"; unit="M instructions" ;;
        cover_kept_*) name="song start and first frame, picture ${c#cover_kept_} kept"; unit="M instructions" ;;
        part_cold_*) name="the picture's part of the start, ${c#part_cold_} decoded"; unit="M instructions" ;;
        part_kept_*) name="the picture's part of the start, ${c#part_kept_} kept"; unit="M instructions" ;;
        *) name="playing ${c%.*}"; unit="M instructions per second of audio" ;;
    esac
    share=$(awk -v m="$med" -v mhz="$mhz" 'BEGIN { printf "%.1f", 100 * m / mhz }')
    if [ "$unit" = "M instructions" ]; then
        echo "figure: handheld $name = $med $unit (range $lo-$hi, $runs runs)"
    else
        echo "figure: handheld $name = $med $unit (range $lo-$hi, $runs runs; $share % of ${mhz} MHz)"
    fi
done
