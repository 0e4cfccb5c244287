#!/usr/bin/env bash
# One memcheck run of the plain program through a whole session: main menu,
# "Directory", a text file, back, a song that plays, back, a directory of an
# MP2, an MP3 behind a large picture and a 48 kHz Ogg played on, back, the
# scan, "All songs", a song, Escape. No memory error and no definite leak may remain
# once the system libraries' own (valgrind.supp) are set aside.
. "$(dirname "$0")/lib.sh"

SUPP="$(cd "$(dirname "$0")" && pwd)/valgrind.supp"
PLAIN=${VESK_PLAIN_BIN:-}
if [ ! -x "$PLAIN" ]; then
    echo "no plain program (VESK_PLAIN_BIN) to run under valgrind" >&2
    exit 1
fi

bb_init
W="$BB_DIR/work"
LOG="$BB_DIR/memcheck.log"
printf '#!/bin/sh\nexec valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite --num-callers=40 --suppressions="%s" --log-file="%s" "%s" "$@"\n' \
    "$SUPP" "$LOG" "$PLAIN" >"$BB_DIR/memcheck"
chmod +x "$BB_DIR/memcheck"
BB_BIN="$BB_DIR/memcheck"

# Under valgrind a pass of the main loop takes far longer: each key is held
# 0.3 s (still short of the 500 ms auto-repeat) and followed by 0.7 s.
bb_key() {
    local i
    for i in $(seq 1 "${2:-1}"); do
        xdotool keydown "$1"
        sleep 0.3
        xdotool keyup "$1"
        sleep 0.7
    done
}

reader_up() {
    bb_shot "$BB_DIR/reader.png" && [ "$(bb_ink "$BB_DIR/reader.png" 0 16 300 200)" -gt 0 ] &&
        [ "$(bb_colour_count "$BB_DIR/reader.png" 314 16 1 200 80 240 16)" = 0 ]
}

bb_mp3 "$W/song.mp3" 3 440 "Walk" "Tester" "Memcheck"
# Songs the mixer's own decoders got wrong, played on in the browser after song.mp3:
# a 22.05 kHz mono MP2, an MP3 behind a 1.8 MB picture tag, a 48 kHz Ogg.
mkdir -p "$W/odd"
sox -n -r 22050 -c 1 -b 16 "$BB_DIR/t22.wav" synth 1.5 sine 660 vol 0.4
sox -n -r 48000 -c 2 -b 16 "$BB_DIR/t48.wav" synth 1.5 sine 660 vol 0.4
twolame --quiet -b 64 -m m "$BB_DIR/t22.wav" "$W/odd/a_low.mp2"
oggenc -Q -o "$W/odd/c_high.ogg" "$BB_DIR/t48.wav"
python3 - "$W/song.mp3" "$W/odd/b_cover.mp3" <<'PY'
import random, struct, sys
rnd = random.Random(5)
body = b"\x00image/png\x00\x03\x00\x89PNG\r\n\x1a\n" + bytes(rnd.getrandbits(8) for _ in range(1800000))
frame = b"APIC" + struct.pack(">I", len(body)) + b"\x00\x00" + body
size = len(frame)
tag = b"ID3\x03\x00\x00" + bytes((size >> s) & 0x7f for s in (21, 14, 7, 0))
open(sys.argv[2], "wb").write(tag + frame + open(sys.argv[1], "rb").read())
PY
mkdir -p "$W/music"
bb_mp3 "$W/music/listed.mp3" 3 660 "Listed" "Tester" "Memcheck"
printf 'a text file\nof three lines\nread under memcheck\n' >"$W/notes.txt"
bb_seed_library
bb_seed_settings ""

START=$(date +%s)
bb_check "the program starts under valgrind" bb_start
bb_check "the main menu comes up" bb_wait 60 bb_menu_drawn
bb_keys Down Control_L 2
bb_open_entry "$W" notes.txt
bb_check "the text file opens from the browser" bb_wait 20 reader_up
bb_keys Alt_L 1
bb_open_entry "$W" song.mp3 notes.txt
bb_check "the song plays from the browser" bb_wait 20 bb_audio_loud
bb_keys 1 Alt_L 1
bb_open_entry "$W" odd song.mp3
bb_open_entry "$W/odd" a_low.mp2
FROM=$(bb_audio_size)
heard_since() { bb_audio_loud_part "$FROM" $(($(bb_audio_size) - FROM)); }
bb_check "the 22.05 kHz MP2 plays" bb_wait 20 heard_since
# Play-on through the picture MP3 and the 48 kHz Ogg, then up to the first
# directory; the scan below is to find only the two songs there.
sleep 15
bb_keys Alt_L 1 Alt_L 1
rm -rf "$W/odd"
bb_keys Return 2
bb_scan 120
bb_check "the scan enters the two songs" test "$(bb_rows "path LIKE '$W/%'")" = 2
# All songs lists the rows in the table's order: play the one song that the browser did not.
LISTED=$(sqlite3 "$W/vesktrob.db" "SELECT count(*) FROM songlist WHERE rowid < (SELECT rowid FROM songlist WHERE path = '$W/music/listed.mp3');")
bb_keys Down*4 Control_L 2 "Down*${LISTED:-0}" Control_L 4
BB_CASE=memcheck
bb_stop 120
echo "# the session took $(($(date +%s) - START)) s under valgrind"
bb_check "the program ends with 0 (99 would be a memcheck error)" test "$BB_RC" = 0
bb_check "memcheck counts no error" grep -q 'ERROR SUMMARY: 0 errors' "$LOG"
bb_check "no block is definitely lost" grep -q 'definitely lost: 0 bytes in 0 blocks\|All heap blocks were freed' "$LOG"
bb_check "the scanned song was played from the list" test "$(bb_cfg LASTPLAY)" = "$W/music/listed.mp3"
if [ "$BB_FAILS" -gt 0 ]; then
    sed 's/^/# memcheck: /' "$LOG"
fi
bb_done
