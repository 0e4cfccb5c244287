#!/usr/bin/env bash
# The handheld program's cost on its own CPU: guest instructions counted by
# qemu's instruction-count plugin under qemu-mipsel -cpu 4Kc (MIPS32 release
# 1, no FPU), for the whole program driven by vesk_drive: the start to the
# main menu (and the quit), one idle second at the main menu, and one second
# of playing each of a 128 kbps 44.1 kHz MP3, a 44.1 kHz Ogg q3, a 48 kHz Ogg
# q3 and a 22.05 kHz MP2. A second is the difference between a long and a
# short run, divided by the seconds between them (of audio written, for
# songs). Audio is paced as a device plays it. Prints "figure:" lines with
# the median and range over RUNS runs, the cases alternated within each run,
# and the share of a 336 MHz CPU at one instruction per cycle.
#
#   bench/handheld_cost.sh [BUILD_DIR] [RUNS]    (default build-handheld, 3)
#
# BUILD_DIR is what scripts/build-handheld made: vesk_drive, and libinsn.so,
# the plugin built from Debian's qemu source.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build-handheld}" && pwd)"
runs=${2:-3}
res="$here/../res"
plugin="$build/libinsn.so"
[ -x "$build/vesk_drive" ] && [ -f "$plugin" ] || { echo "run scripts/build-handheld first" >&2; exit 2; }
work=$(mktemp -d /tmp/vesk-cost-XXXXXX)
trap 'rm -rf "$work"' EXIT

short=1   # seconds of the short run of each pair
long=5
mhz=336

# The media: stereo music-like sound (a tone and pink noise), 8 s long.
sox -n -r 44100 -c 2 -b 16 "$work/s44.wav" synth 8 sine 440 pinknoise vol 0.4
sox -n -r 48000 -c 2 -b 16 "$work/s48.wav" synth 8 sine 440 pinknoise vol 0.4
sox -n -r 22050 -c 2 -b 16 "$work/s22.wav" synth 8 sine 440 pinknoise vol 0.4
lame --quiet -b 128 "$work/s44.wav" "$work/mp3_44k.mp3"
oggenc -Q -q 3 -o "$work/ogg_44k.ogg" "$work/s44.wav"
oggenc -Q -q 3 -o "$work/ogg_48k.ogg" "$work/s48.wav"
twolame --quiet -b 96 "$work/s22.wav" "$work/mp2_22k.mp2"

# count ARGS...: "INSTRUCTIONS PLAYED_SECONDS" of one run of vesk_drive ARGS in
# a fresh working directory of the program's own.
count() {
    local dir="$work/run" out insns played
    rm -rf "$dir"; mkdir -p "$dir/jz"
    ln -s "$(cd "$res" && pwd)" "$dir/res"
    echo 3900 > "$dir/jz/battery"; echo 4194304 > "$dir/jz/gpio3_pxpin"; echo 80 > "$dir/jz/lcd_backlight"
    out=$(cd "$dir" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$dir/audio.raw" \
        SDL_DISKAUDIODELAY=46 VESK_PROC_DIR="$dir/jz" \
        qemu-mipsel -cpu 4Kc -plugin "$plugin",inline=on -d plugin -D "$dir/insn.log" \
        "$build/vesk_drive" "$@" 2>/dev/null) || { echo "vesk_drive $* failed" >&2; return 1; }
    insns=$(sed -n 's/^insns: //p' "$dir/insn.log")
    played=$(printf '%s\n' "$out" | sed -n 's/^played \([0-9.]*\) s.*/\1/p')
    echo "$insns ${played:-0}"
}

# per_second SHORT_ARGS -- LONG_ARGS: millions of instructions per second of
# the difference; the seconds are of audio when the runs report them.
per_second() {
    local a b i=0
    local args=("$@") sa=() la=()
    while [ "${args[$i]}" != "--" ]; do sa+=("${args[$i]}"); i=$((i + 1)); done
    la=("${args[@]:$((i + 1))}")
    a=$(count "${sa[@]}") && b=$(count "${la[@]}") || return 1
    awk -v a="$a" -v b="$b" -v s="$short" -v l="$long" 'BEGIN {
        split(a, x, " "); split(b, y, " ")
        secs = (y[2] - x[2] > 0) ? y[2] - x[2] : l - s
        printf "%.2f\n", (y[1] - x[1]) / secs / 1e6 }'
}

cases="start idle mp3_44k.mp3 ogg_44k.ogg ogg_48k.ogg mp2_22k.mp2"
declare -A got
for ((r = 1; r <= runs; r++)); do
    for c in $cases; do
        case "$c" in
            start) v=$(count start | awk '{ printf "%.2f\n", $1 / 1e6 }') ;;
            idle) v=$(per_second idle "$short" -- idle "$long") ;;
            *) v=$(per_second play "$work/$c" "$short" -- play "$work/$c" "$long") ;;
        esac
        got[$c]="${got[$c]:-} $v"
    done
done

# Median and range of a list of numbers.
stats() {
    tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END {
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.2f %.2f %.2f\n", m, v[1], v[NR] }'
}

for c in $cases; do
    read -r med lo hi < <(echo "${got[$c]}" | stats)
    case "$c" in
        start) name="start to the main menu and quit"; unit="M instructions" ;;
        idle) name="idle at the main menu"; unit="M instructions per second" ;;
        *) name="playing ${c%.*}"; unit="M instructions per second of audio" ;;
    esac
    share=$(awk -v m="$med" -v mhz="$mhz" 'BEGIN { printf "%.1f", 100 * m / mhz }')
    if [ "$c" = start ]; then
        echo "figure: handheld $name = $med $unit (range $lo-$hi, $runs runs)"
    else
        echo "figure: handheld $name = $med $unit (range $lo-$hi, $runs runs; $share % of ${mhz} MHz)"
    fi
done
