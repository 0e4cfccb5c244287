#!/usr/bin/env bash
# Hostile media through the real program: empty, truncated, random and
# bit-flipped songs, ID3 tags claiming huge sizes, a 50 MB text, NUL bytes, and
# pipes and device links named as media. Each is scanned and opened from the
# browser; the program must keep running, quit with 0, stay free of sanitizer
# reports and keep the seeded settings and library rows.
. "$(dirname "$0")/lib.sh"

bb_init
bb_quiet_x11_leak
W="$BB_DIR/work"
M="$W/m/all"
mkdir -p "$M"

# ---- the inputs ----
bb_mp3 "$M/good.mp3" 2 440 "Good" "Tester" "Hostile"
lame --quiet --decode "$M/good.mp3" "$BB_DIR/good.wav"
oggenc -Q -t "Good" -a "Tester" -l "Hostile" -o "$BB_DIR/good.ogg" "$BB_DIR/good.wav"
: >"$M/zero.mp3"
: >"$M/zero.ogg"
head -c 1500 "$M/good.mp3" >"$M/trunc.mp3"
head -c "$(($(stat -c %s "$BB_DIR/good.ogg") / 2))" "$BB_DIR/good.ogg" >"$M/trunc.ogg"
python3 - "$M" "$BB_DIR/good.ogg" <<'PY'
import os, random, struct, sys
m, ogg = sys.argv[1], sys.argv[2]
rnd = random.Random(20240601)
for name in ("rand.mp3", "rand.ogg", "rand.mp2"):
    with open(os.path.join(m, name), "wb") as f:
        f.write(bytes(rnd.getrandbits(8) for _ in range(65536)))
def flipped(data, step=300):
    b = bytearray(data)
    for i in range(step, len(b), step):
        b[i] ^= 0xFF
    return bytes(b)
mp3 = open(os.path.join(m, "good.mp3"), "rb").read()
open(os.path.join(m, "flip.mp3"), "wb").write(flipped(mp3))
open(os.path.join(m, "flip.ogg"), "wb").write(flipped(open(ogg, "rb").read()))
# An ID3v2.3 header whose synchsafe size claims 256 MB, then the song.
open(os.path.join(m, "id3huge.mp3"), "wb").write(b"ID3\x03\x00\x00\x7f\x7f\x7f\x7f" + mp3)
# A 100-byte tag holding a title frame that claims 2 GB.
frame = b"TIT2" + struct.pack(">I", 0x7FFFFFFF) + b"\x00\x00" + b"\x00huge"
tag = frame + b"\x00" * (100 - len(frame))
open(os.path.join(m, "id3frame.mp3"), "wb").write(b"ID3\x03\x00\x00\x00\x00\x00\x64" + tag + mp3)
PY
echo "a small text file" >"$M/small.txt"
yes "a line of the fifty megabyte text file, 0123456789 abcdefghij" | head -c 52428800 >"$M/big.txt"
head -c 200000 /dev/zero >"$M/nul.txt"
BROKEN="zero.mp3 zero.ogg trunc.mp3 trunc.ogg rand.mp3 rand.ogg rand.mp2 flip.mp3 flip.ogg id3huge.mp3 id3frame.mp3"
SONGS="good.mp3 $BROKEN"
# Each song also alone in a directory: the browser's play-on then comes back to it.
for f in $SONGS; do
    mkdir -p "$W/m/solo/$f"
    cp "$M/$f" "$W/m/solo/$f/$f"
done

# bar_free_area INK: the text reader is up (no cursor bar: 80,240,16 at x 314) and its
# area holds ink (INK 1) or none (INK 0).
bar_free_area() {
    local ink
    bb_shot "$BB_DIR/reader.png" || return 1
    [ "$(bb_colour_count "$BB_DIR/reader.png" 314 16 1 200 80 240 16)" = 0 ] || return 1
    ink=$(bb_ink "$BB_DIR/reader.png" 0 16 300 200)
    if [ "$1" = 1 ]; then [ "$ink" -gt 0 ]; else [ "$ink" = 0 ]; fi
}

# open_last LABEL PATH: seeded settings naming PATH as the last played file, the
# program started, and "Last played song": the browser lists PATH's directory and
# opens PATH itself.
open_last() {
    bb_seed_settings "$2"
    bb_seed_library
    bb_case_start "$1"
    bb_keys Control_L
}

# shown_ms: milliseconds from now until the text reader shows ink (polled without pause).
shown_ms() {
    local start i
    start=$(date +%s%N)
    bb_keys Control_L
    for i in $(seq 1 30); do
        bar_free_area 1 && break
    done
    echo $((($(date +%s%N) - start) / 1000000))
}

# ---- every song, good or broken, opened from the browser ----
for f in $SONGS; do
    open_last "$f" "m/solo/$f/$f"
    sleep 1.5
    [ "$f" = good.mp3 ] && bb_check "$BB_CASE: the good song plays" bb_audio_loud
    bb_keys Alt_L Return
    bb_case_end
    bb_kept_checks
    bb_check "$BB_CASE: the player met it" bb_lastplay_is "m/solo/$f/$f"
done

# ---- the scan enters every music file, whatever its content ----
bb_seed_settings ""
bb_seed_library
bb_case_start "scan" m/all
bb_scan
for f in $SONGS; do
    bb_check "$BB_CASE: $f is entered" test "$(bb_rows "path = 'm/all/$f'")" = 1
done
for f in zero.mp3 zero.ogg; do
    bb_check "$BB_CASE: an empty ${f#zero}, opened with no audio, has its name and Unknown" \
        test "$(bb_rows "path = 'm/all/$f' AND title = 'zero' AND artist = 'Unknown' AND album = 'Unknown'")" = 1
done
bb_check "$BB_CASE: the good song keeps its tags" \
    test "$(bb_rows "path = 'm/all/good.mp3' AND title = 'Good' AND artist = 'Tester' AND album = 'Hostile'")" = 1
# All songs, then each of the first twelve played from the library list in turn.
bb_keys Down*4 Control_L Control_L 0.3
for i in $(seq 1 12); do bb_keys Right 0.3; done
bb_keys Alt_L Return
bb_case_end
bb_kept_checks

# ---- the browser plays on through the directory: next thirteen times ----
open_last "play on" m/all/good.mp3
for i in $(seq 1 13); do bb_keys Right 0.4; done
bb_keys Alt_L Return
bb_case_end
bb_kept_checks

# ---- play-on goes past songs that cannot play: each ends after a second ----
P="$W/m/playon"
mkdir -p "$P"
cp "$M/good.mp3" "$P/a_full.mp3"
head -c 4000 /dev/zero | tr '\0' x >"$P/b_garbage.mp3"
bb_mp3 "$P/c_notag.mp3" 6 440
open_last "play-on past a broken song" m/playon/b_garbage.mp3
sleep 3
bb_case_end
bb_kept_checks
# The browser plays on in directory order, whichever song follows.
LAST=$(bb_cfg LASTPLAY)
bb_check "$BB_CASE: the broken song ended and another one played ($LAST)" \
    test "$LAST" = m/playon/a_full.mp3 -o "$LAST" = m/playon/c_notag.mp3

# ---- text files: 50 MB, NUL bytes ----
open_last big.txt m/all/big.txt
bb_check "$BB_CASE: the reader shows its first lines" bb_wait 5 bar_free_area 1
bb_keys Down*30 Down~2 Alt_L Return
bb_case_end
bb_kept_checks

open_last nul.txt m/all/nul.txt
sleep 0.5
bb_check "$BB_CASE: the reader is up and shows no text" bar_free_area 0
bb_keys Down*5 Alt_L Return
bb_case_end
bb_kept_checks

# ---- files that are no regular files: named pipes and links to devices ----
S="$W/m/special"
mkdir -p "$S"
mkfifo "$S/fifo.mp3" "$S/fifo.txt"
ln -s /dev/zero "$S/zero.txt"
ln -s /dev/urandom "$S/urandom.mp3"

# list_up: a list with its cursor bar is on screen (the program answered the keys).
list_up() {
    bb_shot "$BB_DIR/list.png" && [ "$(bb_colour_count "$BB_DIR/list.png" 314 16 1 200 80 240 16)" -gt 0 ]
}

bb_seed_settings ""
bb_seed_library
bb_case_start "scan of pipes and devices" m/special
bb_scan
bb_check "$BB_CASE: the scan ends and the main menu is back" bb_wait 5 bb_menu_drawn
bb_case_end
bb_kept_checks
for f in fifo.txt fifo.mp3 zero.txt urandom.mp3; do
    open_last "$f" "m/special/$f"
    bb_keys 1 Alt_L
    bb_check "$BB_CASE: the browser answers afterwards" bb_wait 5 list_up
    bb_keys Return
    bb_case_end
    bb_kept_checks
done

# ---- memory and time, measured on the plain program (the sanitizers' own
# bookkeeping would swamp both) ----
# measure LABEL PATH: opens PATH as above; sets PEAK (kB), MS (until the reader
# shows ink, for a text) and CPU (percent over 2 s, for a song).
measure() {
    local t0 t1
    bb_seed_settings "$2"
    bb_seed_library
    bb_case_start "$1 (plain)"
    case $2 in
        *.txt) MS=$(shown_ms) ;;
        *) bb_keys Control_L 0.5
           t0=$(awk '{ print $14 + $15 }' "/proc/$BB_PID/stat")
           sleep 2
           t1=$(awk '{ print $14 + $15 }' "/proc/$BB_PID/stat")
           CPU=$(((t1 - t0) * 100 / $(getconf CLK_TCK) / 2)) ;;
    esac
    PEAK=$(bb_peak_kb)
    bb_keys Alt_L Return
    bb_case_end
}

if [ -x "${VESK_PLAIN_BIN:-}" ]; then
    BB_BIN=$VESK_PLAIN_BIN
    measure good.mp3 m/solo/good.mp3/good.mp3
    GOOD_PEAK=$PEAK
    echo "# good.mp3: peak memory $PEAK kB, ${CPU}% CPU while it plays"
    measure id3huge.mp3 m/solo/id3huge.mp3/id3huge.mp3
    echo "# id3huge.mp3: peak memory $PEAK kB, ${CPU}% CPU (read as 0 s long, alone in its directory)"
    bb_check "$BB_CASE: a song read as 0 s long does not make play-on spin (${CPU}% CPU)" test "$CPU" -lt 20
    mkdir -p "$W/m/broken"
    cp "$M/zero.mp3" "$M/zero.ogg" "$W/m/playon/b_garbage.mp3" "$W/m/broken/"
    measure "broken only" m/broken/b_garbage.mp3
    echo "# a directory of only broken songs: ${CPU}% CPU while play-on moves through it"
    bb_check "$BB_CASE: play-on through it does not spin (${CPU}% CPU)" test "$CPU" -lt 20
    bb_check "$BB_CASE: a tag claiming 256 MB costs under 16 MB more than the good song" test "$((PEAK - GOOD_PEAK))" -lt 16384
    measure small.txt m/all/small.txt
    SMALL_PEAK=$PEAK
    SMALL_MS=$MS
    echo "# small.txt: on screen ${MS} ms after enter (screenshots included), peak memory $PEAK kB"
    measure big.txt m/all/big.txt
    echo "# big.txt: on screen ${MS} ms after enter (screenshots included), peak memory $PEAK kB"
    bb_check "$BB_CASE: it is on screen within 2 s of the small file's time (polls take about 0.7 s)" test "$MS" -lt $((SMALL_MS + 2000))
    bb_check "$BB_CASE: it costs under 4 MB more than the small file" test "$((PEAK - SMALL_PEAK))" -lt 4096
else
    echo "# no plain program (VESK_PLAIN_BIN): memory and time not measured"
fi

bb_done
