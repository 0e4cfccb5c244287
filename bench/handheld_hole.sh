#!/usr/bin/env bash
# Guest instructions of one mixer buffer's read of the player's stream on the
# handheld's CPU, under qemu-mipsel -cpu 4Kc with the emulator's
# instruction-count plugin: passing a hole of zeros and of noise in an MP3's
# middle (the reads counted lie in it), and decoding the same MP3 before it
# (reads 20 to 100). Each figure is the difference of two runs of
# bench_songstart --hole over the reads between them, the median of ROUNDS.
# The hole files are bench_songstart's (made on the first run of it).
#   bench/handheld_hole.sh [BUILD_DIR] [ROUNDS]   (default build-handheld, 3)
set -eu
build=${1:-"$(dirname "$0")/../build-handheld"}
rounds=${2:-3}
[ -x "$build/bench_songstart" ] && [ -f "$build/libinsn.so" ] || { echo "run scripts/build-handheld first" >&2; exit 2; }
log=$(mktemp /tmp/vesk-hole-XXXXXX)
trap 'rm -f "$log"' EXIT
mhz=336

# count KIND READS: guest instructions of READS reads through the hole file KIND.
count() {
    qemu-mipsel -cpu 4Kc -plugin "$build/libinsn.so",inline=on -d plugin -D "$log" \
        "$build/bench_songstart" --hole "$1" "$2" >/dev/null || { echo "bench_songstart --hole $1 $2 failed" >&2; return 1; }
    sed -n 's/^insns: \([0-9]*\).*/\1/p' "$log" | tail -1
}

# per_read KIND FROM TO: instructions of one read among reads FROM to TO, ROUNDS times.
per_read() {
    local r a b out=""
    for r in $(seq "$rounds"); do
        a=$(count "$1" "$2") && b=$(count "$1" "$3") || return 1
        out+="$(( (b - a) / ($3 - $2) )) "
    done
    echo "$out"
}

# stats NAME WHAT: the figure line of a list of counts.
stats() {
    tr ' ' '\n' | grep . | sort -n | awk -v name="$1" -v what="$2" -v mhz="$mhz" '{ v[NR] = $1 / 1e6 }
        END { m = v[int((NR + 1) / 2)]; printf "figure: %s = %.3f Minstr (median of %d, range %.3f-%.3f; %.1f ms of a %d MHz CPU at one instruction a cycle, of a 46.4 ms buffer) %s\n", name, m, NR, v[1], v[NR], m * 1000 / mhz, mhz, what }'
}

per_read zeros 20 100 | stats handheld_hole_decode_read "decoding the 128 kbps MP3 before the hole"
per_read zeros 115 330 | stats handheld_hole_zeros_read "passing 16 KB of the hole of zeros"
per_read noise 115 225 | stats handheld_hole_noise_read "in the hole of noise"
