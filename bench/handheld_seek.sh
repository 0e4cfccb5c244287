#!/usr/bin/env bash
# The seeks of bench_seek and the resume file's save on the handheld's CPU:
# the handheld build of bench_seek under qemu-mipsel -cpu 4Kc (MIPS32
# release 1, no FPU), its guest instructions counted by qemu's
# instruction-count plugin. Each long song of bench/long_songs.h is started
# at 0:00 and at its middle, one process each; a start's instructions are
# its process's less those of a process whose start fails at the open, and
# the seek's are the middle's less the plain start's. Bytes are what the
# guest read, from the program's own count. The save is eleven saves of a
# full resume file less one, over ten. The counts repeat exactly from run to
# run; prints "figure:" lines and a table.
#
#   bench/handheld_seek.sh [BUILD_DIR]    (default build-handheld)
#
# BUILD_DIR is what scripts/build-handheld made: bench_seek and libinsn.so.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build-handheld}" && pwd)"
plugin="$build/libinsn.so"
[ -x "$build/bench_seek" ] && [ -f "$plugin" ] || { echo "run scripts/build-handheld first" >&2; exit 2; }
log=$(mktemp /tmp/vesk-seek-insn-XXXXXX)
trap 'rm -f "$log"' EXIT
mhz=336

# run ARGS...: "INSTRUCTIONS BYTES" of one bench_seek process (BYTES: what
# its --start read, 0 for other runs); its exit status is not looked at, a
# start that fails being the baseline.
run() {
    local out insns bytes
    out=$(qemu-mipsel -cpu 4Kc -plugin "$plugin",inline=on -d plugin -D "$log" "$build/bench_seek" "$@" 2>/dev/null) || true
    insns=$(sed -n 's/^insns: //p' "$log")
    bytes=$(printf '%s\n' "$out" | sed -n 's/^read \([0-9]*\) bytes.*/\1/p')
    [ -n "$insns" ] || { echo "bench_seek $* gave no count" >&2; return 1; }
    echo "$insns ${bytes:-0}"
}

# The songs are made (natively, once) before anything is counted.
files=$(qemu-mipsel -cpu 4Kc "$build/bench_seek" --files)
read -r base _ < <(run --start /nonexistent.mp3 -1)
rows=""
while read -r name path middle; do
    read -r plain plain_bytes < <(run --start "$path" -1)
    read -r mid mid_bytes < <(run --start "$path" "$middle")
    awk -v n="$name" -v b="$base" -v p="$plain" -v m="$mid" -v pb="$plain_bytes" -v mb="$mid_bytes" 'BEGIN {
        printf "figure: handheld seek_%s_kb = %.1f KB beyond a plain start\n", n, (mb - pb) / 1024
        printf "figure: handheld seek_%s_minstr = %.3f M instructions beyond a plain start (plain start %.3f M)\n",
            n, (m - p) / 1e6, (p - b) / 1e6 }'
    rows+=$(awk -v n="$name" -v b="$base" -v p="$plain" -v m="$mid" -v pb="$plain_bytes" -v mb="$mid_bytes" \
        -v mhz="$mhz" 'BEGIN { printf "| %s | %.1f KB | %.3f M (%.3f M) | %.1f ms |", n, (mb - pb) / 1024,
            (m - p) / 1e6, (p - b) / 1e6, (m - p) / mhz / 1e3 }')$'\n'
done <<<"$files"

read -r one _ < <(run --saves 1)
read -r eleven _ < <(run --saves 11)
awk -v a="$one" -v b="$eleven" -v mhz="$mhz" 'BEGIN {
    printf "figure: handheld resume_save_minstr = %.3f M instructions (one save of a hundred places; %.2f ms at %d MHz)\n",
        (b - a) / 10 / 1e6, (b - a) / 10 / mhz / 1e3, mhz }'

printf '\n| file | read beyond a plain start | instructions beyond a plain start (plain start) | at %d MHz, one a cycle |\n|---|---|---|---|\n' "$mhz"
printf '%s' "$rows"
