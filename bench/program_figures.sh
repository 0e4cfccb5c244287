#!/usr/bin/env bash
# Figures of the real program under Xvfb: CPU of the idle program over 10 s and
# peak memory with a 10,000-song "All songs" list open; and the start-up bench
# with its flips going to the X server. Prints "figure: NAME = VALUE UNIT" lines.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
export VESK_BIN=${VESK_BIN:-$here/../build/vesktrob}
# The disk audio driver writes one 2048-sample buffer per 46 ms, as a real
# device plays them (its default, 150 ms, would mix a third of the buffers).
export SDL_DISKAUDIODELAY=46
source "$here/../tests/blackbox/lib.sh"
# The handheld's screen is 16 bits deep: the X server runs at that depth too, so
# that no flip is converted to 24 bits, a cost the device never pays.
Xvfb() { local args=("$@"); exec /usr/bin/Xvfb "${args[@]/640x480x24/640x480x16}"; }
bb_init

# CPU time of every thread of a process so far, in nanoseconds.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%d\n", n }'; }

# Time to the first frame on this X server: the start-up bench, its flips on X11.
start_bench=${VESK_BENCH_START:-$(dirname "$VESK_BIN")/bench_start}
SDL_VIDEODRIVER=x11 "$start_bench" 10 | grep '^figure:' || echo "the start-up bench failed under X" >&2

# Idle: the main menu on the screen, no key pressed.
bb_start || exit 1
sleep 1
c0=$(cpu_ns "$BB_PID"); t0=$(date +%s%N)
sleep 10
c1=$(cpu_ns "$BB_PID"); t1=$(date +%s%N)
awk -v c=$((c1 - c0)) -v ns=$((t1 - t0)) \
    'BEGIN { printf "figure: idle_cpu = %.2f %% of one core (main menu, all threads, over %.1f s)\n", 100 * c / ns, ns / 1e9 }'
bb_quit >/dev/null

# Peak memory: a library of 10,000 songs, "All songs" opened (down 4, enter).
rm -f "$BB_DIR/work/vesktrob.db"
{
    echo "CREATE TABLE IF NOT EXISTS songlist ( path TEXT PRIMARY KEY, title TEXT , artist TEXT , album TEXT );"
    echo "BEGIN;"
    awk 'BEGIN { for (i = 0; i < 10000; i++)
        printf "INSERT INTO songlist VALUES (\x27/media/music/artist %03d/album %02d/track %05d.mp3\x27,\x27Song title number %05d\x27,\x27Artist %03d\x27,\x27Album %02d of artist %03d\x27);\n", i % 500, i % 20, i, i, i % 500, i % 20, i % 500 }'
    echo "COMMIT;"
} | sqlite3 "$BB_DIR/work/vesktrob.db"
bb_start || exit 1
bb_key Down 4
bb_key Control_L
sleep 1
bb_shot "$BB_DIR/allsongs.png"
[ -n "${BENCH_SHOTS:-}" ] && cp "$BB_DIR/allsongs.png" "$BENCH_SHOTS/allsongs.png"
hwm=$(awk '/VmHWM/ { print $2 }' "/proc/$BB_PID/status")
rss=$(awk '/VmRSS/ { print $2 }' "/proc/$BB_PID/status")
echo "figure: peak_rss_10000_songs = $(awk -v k="$hwm" 'BEGIN { printf "%.1f", k / 1024 }') MB (resident now $(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }') MB)"
bb_quit >/dev/null
