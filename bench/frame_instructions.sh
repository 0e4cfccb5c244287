#!/usr/bin/env bash
# Instructions per frame of each screen, counted with callgrind, for this
# build and for a reference build of the program as it was before its redraw
# work (the status bar's tiles blitted from the image as loaded, every text
# rendered afresh); the first frame of each screen alone, opened after the
# program has drawn another screen, and the program's very first frame; then
# the mean time per frame of both, run alternately, and
# how many bytes of the last frame's screenshot differ between them (the clock
# shows the same minute in both, or the pair is taken again).
# Prints "figure: NAME = VALUE UNIT" lines.
# Usage: bench/frame_instructions.sh BUILD_DIR   (needs valgrind and git)
#   VESK_FRAMES_REFERENCE: the reference commit (default below)
#   VESK_FRAMES_COUNT: frames counted per screen under callgrind (default 40)
set -u
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$(cd "${1:?usage: frame_instructions.sh BUILD_DIR}" && pwd)"
reference=${VESK_FRAMES_REFERENCE:-79f46236b9c3ea2dc9d405b8dd0e5135d313fc24}
count=${VESK_FRAMES_COUNT:-40}
screens="menu list reader0 reader1 reader2 player"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk
export VESK_RES_DIR=${VESK_RES_DIR:-$root/res}

# The reference program with today's benchmark and test helpers beside it,
# so both builds draw the same screens the same way.
. "$here/reference_tree.sh"
ref_build=$(bench_reference_tree "$root" "$build/frames-reference-$reference" "$reference" bench_frames bench_start) || exit 1

out="$(mktemp -d /tmp/vesk-frames-XXXXXX)"
trap 'rm -rf "$out"' EXIT

# Instructions of one screen's counted frames on the main thread, per frame;
# mode is a frame count, or first / start for the one frame those name.
instructions() {
    local bin=$1 screen=$2 mode=$3 file="$out/cg.out" n=1
    case "$mode" in first | start) ;; *) n=$mode ;; esac
    rm -f "$file"
    valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$file" \
        "$bin" "$screen" "$mode" >"$out/log" 2>&1 || { cat "$out/log" >&2; return 1; }
    awk -v n="$n" '$1 == "totals:" { printf "%.4f\n", $2 / n / 1e6 }' "$file"
}

# Prints the figure of both builds and their ratio: name, screen, mode, note.
instructions_figures() {
    local name=$1 screen=$2 mode=$3 note=$4 ref now
    ref=$(instructions "$ref_build/bench_frames" "$screen" "$mode") || return 1
    now=$(instructions "$build/bench_frames" "$screen" "$mode") || return 1
    echo "figure: $name = $now Minstr ($note)"
    echo "figure: ${name}_reference = $ref Minstr ($note)"
    awk -v a="$now" -v b="$ref" -v s="$name" 'BEGIN { printf "figure: %s_ratio = %.3f x\n", s, a / b }'
}

# Mean milliseconds per frame, outside valgrind; the last frame goes to $3.
frame_ms() {
    VESK_FRAMES_SHOT=$3 "$1" "$2" 500 2>/dev/null | sed -n 's/^figure: frame_ms_[a-z0-9]* = \([0-9.]*\) ms.*/\1/p'
}

failed=0
# The glyph cache after each screen's counted frames, where the build has one.
for screen in $screens; do
    "$build/bench_frames" "$screen" "$count" 2>/dev/null | grep '^figure: glyph_' || true
done
for screen in $screens; do
    instructions_figures "instr_$screen" "$screen" "$count" "per frame, $count frames" || failed=1
    instructions_figures "instr_first_$screen" "$screen" first "its first frame, after another screen" || failed=1
done
instructions_figures instr_start_menu menu start "the program's first frame" || failed=1
for screen in $screens; do
    for attempt in 1 2 3; do
        minute=$(date +%H%M)
        ref=$(frame_ms "$ref_build/bench_frames" "$screen" "$out/ref.bmp")
        now=$(frame_ms "$build/bench_frames" "$screen" "$out/now.bmp")
        [ "$(date +%H%M)" = "$minute" ] && break
    done
    [ -n "$now" ] && echo "figure: frame_ms_$screen = $now ms (mean of 500 frames)"
    [ -n "$ref" ] && echo "figure: frame_ms_${screen}_reference = $ref ms (mean of 500 frames)"
    if [ -s "$out/ref.bmp" ] && [ -s "$out/now.bmp" ]; then
        echo "figure: shot_differing_$screen = $(cmp -l "$out/ref.bmp" "$out/now.bmp" 2>&1 | wc -l) bytes"
    fi
    rm -f "$out/ref.bmp" "$out/now.bmp"
done
# Start to the main menu of both builds, run alternately: the middle of three
# runs (each the median of 9 starts) and the range of all.
for attempt in 1 2 3; do
    for which in reference now; do
        bin="$build/bench_start"
        [ "$which" = reference ] && bin="$ref_build/bench_start"
        ms=$("$bin" 9 2>/dev/null | sed -n 's/^figure: start_menu_frame = \([0-9.]*\) ms.*/\1/p')
        [ -n "$ms" ] && echo "$ms" >>"$out/start_$which"
    done
done
if [ -s "$out/start_now" ] && [ -s "$out/start_reference" ]; then
    now=$(sort -g "$out/start_now" | sed -n 2p)
    ref=$(sort -g "$out/start_reference" | sed -n 2p)
    echo "figure: start_menu_now = $now ms (middle of 3 runs of 9 starts, range $(sort -g "$out/start_now" | sed -n '1p;$p' | paste -sd-))"
    echo "figure: start_menu_reference = $ref ms (the same for the reference, range $(sort -g "$out/start_reference" | sed -n '1p;$p' | paste -sd-))"
    awk -v a="$now" -v b="$ref" 'BEGIN { printf "figure: start_menu_ratio = %.3f x\n", a / b }'
fi
exit "$failed"
