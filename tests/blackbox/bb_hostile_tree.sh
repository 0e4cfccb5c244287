#!/usr/bin/env bash
# Hostile directory trees, scanned and browsed through the real program: a
# symbolic link loop, unreadable directories, 40 levels, 3000 entries, names
# with a newline, quotes, a percent sign or invalid UTF-8 (each saved as the
# last played file and played again by the next run where it must be saved
# escaped), and paths of up to 4095 bytes. Each case must leave the program running, quitting with 0, free
# of sanitizer reports, with the seeded settings and library rows kept.
. "$(dirname "$0")/lib.sh"

bb_init
bb_quiet_x11_leak
bb_bind_modes
W="$BB_DIR/work"
mkdir -p "$W/t"
bb_mp3 "$BB_DIR/song.mp3" 0.6 440 "Tone" "Tester" "Hostile"

# repeat TEXT N: TEXT written N times.
repeat() {
    local i out=""
    for i in $(seq 1 "$2"); do out+=$1; done
    printf '%s' "$out"
}

# reader_shows_text: the text reader is up: ink in its area, and no cursor bar
# (the browser and the list chooser have one, ending in 80,240,16 at x 314).
reader_shows_text() {
    bb_shot "$BB_DIR/reader.png" && [ "$(bb_ink "$BB_DIR/reader.png" 0 16 300 200)" -gt 0 ] &&
        [ "$(bb_colour_count "$BB_DIR/reader.png" 314 16 1 200 80 240 16)" = 0 ]
}

# seeded_case LABEL LASTPLAY ARG: settings and library seeded, program started on ARG.
seeded_case() {
    bb_seed_settings "$2"
    bb_seed_library
    bb_case_start "$1" "$3"
}

row_is() {
    [ "$(bb_rows "hex(path) = '$(bb_hex "$1")'")" = 1 ]
}

# ---- a symbolic link loop: self -> ., a ring of two links, a song linked to itself ----
# The kernel follows at most 40 links in one path: 38 reach the note, 41 fail.
mkdir -p "$W/t/loop"
ln -s . "$W/t/loop/self"
ln -s ring2 "$W/t/loop/ring1"
ln -s ring1 "$W/t/loop/ring2"
ln -s selfsong.mp3 "$W/t/loop/selfsong.mp3"
echo "a note behind 38 links" >"$W/t/loop/n.txt"
cp "$BB_DIR/song.mp3" "$W/t/loop/song.mp3"
LOOP37="t/loop$(repeat /self 37)"
seeded_case "link loop" "$LOOP37/self/n.txt" t/loop
bb_scan
bb_keys Control_L 0.5
bb_check "$BB_CASE: the note opens through 38 links" bb_wait 3 reader_shows_text
# Back to the browser, up one level, the song linked to itself, then down past 40 links.
bb_keys Alt_L Alt_L
bb_open_entry "$W/t/loop" selfsong.mp3
bb_keys 0.3 Alt_L   # before the second after which a song that cannot play ends
bb_open_entry "$W/t/loop" ring1
for i in 1 2 3 4; do bb_open_entry "$W/t/loop" self; done
bb_keys Control_L Down Alt_L Return
bb_scan
bb_case_end
bb_kept_checks
bb_check "$BB_CASE: the player met the song linked to itself" bb_lastplay_is "$LOOP37/selfsong.mp3"

# ---- unreadable directories and files ----
U="$W/t/unread"
mkdir -p "$U/locked" "$U/noexec" "$U/xonly"
cp "$BB_DIR/song.mp3" "$U/open.mp3"
cp "$BB_DIR/song.mp3" "$U/locked/a.mp3"
cp "$BB_DIR/song.mp3" "$U/noexec/b.mp3"
cp "$BB_DIR/song.mp3" "$U/xonly/c.mp3"
cp "$BB_DIR/song.mp3" "$U/secret.mp3"
chmod 000 "$U/locked" "$U/secret.mp3"
chmod 600 "$U/noexec"
chmod 111 "$U/xonly"
seeded_case "unreadable" "t/unread/locked/a.mp3" t/unread
bb_scan
# Last played: the locked directory lists nothing; then up, into each of the others.
bb_keys Control_L Control_L Down Alt_L
bb_open_entry "$U" xonly
bb_keys Alt_L
bb_open_entry "$U" secret.mp3
bb_keys 0.3 Alt_L   # before the second after which a song that cannot play ends
bb_open_entry "$U" noexec
bb_keys Control_L Alt_L
bb_open_entry "$U" locked
bb_keys Alt_L Return
bb_scan
bb_case_end
bb_kept_checks
if [ "$BB_MODES_BIND" = 1 ]; then
    bb_check "$BB_CASE: a directory it may enter but not read says so" grep -qx 'failed to dir open' "$BB_DIR/stdout.txt"
    bb_check "$BB_CASE: nothing from inside the locked directory was entered" test "$(bb_rows "path LIKE 't/unread/locked/%'")" = 0
    bb_check "$BB_CASE: the player met the unreadable song" bb_lastplay_is "t/unread/secret.mp3"
else
    echo "# $BB_CASE: file modes do not bind this run; the unreadable entries were read as readable ones"
fi

# ---- 40 levels deep, a note and a song at the bottom ----
D="t/deep$(repeat /d 40)"
mkdir -p "$W/$D"
echo "forty levels down" >"$W/$D/n.txt"
cp "$BB_DIR/song.mp3" "$W/$D/s.mp3"
seeded_case "40 levels" "$D/n.txt" t/deep
bb_scan
bb_check "$BB_CASE: a scan from the top stops 32 levels down and enters nothing" test "$(bb_rows "path LIKE 't/deep/%'")" = 0
bb_keys Control_L 0.5
bb_check "$BB_CASE: the note at level 40 opens" bb_wait 3 reader_shows_text
bb_keys Alt_L
bb_open_entry "$W/$D" s.mp3 n.txt
bb_check "$BB_CASE: the song at level 40 plays" bb_wait 4 bb_audio_loud
bb_keys Alt_L Alt_L*3 Return
bb_scan
bb_check "$BB_CASE: a scan from level 37 enters the song at level 40" row_is "$D/s.mp3"
bb_case_end
bb_kept_checks

# ---- 3000 entries: 2400 text files and 600 empty songs ----
mkdir -p "$W/t/wide"
python3 - "$W/t/wide" <<'PY'
import os, sys
d = sys.argv[1]
for i in range(2400):
    with open(os.path.join(d, "w%04d.txt" % i), "w") as f:
        f.write("text file %04d\n" % i)
for i in range(600):
    open(os.path.join(d, "m%04d.mp3" % i), "w").close()
PY
# A text file shown near the end of the 3000 entries.
NEAR_END=$(perl -e 'opendir(my $h, $ARGV[0]); my $i = 0;
    while (defined(my $e = readdir($h))) { $i++; if ($i > 2900 && $e =~ /\.txt$/) { print $e; last } }' "$W/t/wide")
seeded_case "3000 entries" "t/wide/$NEAR_END" t/wide
bb_scan 60
bb_check "$BB_CASE: the scan enters all 600 songs" test "$(bb_rows "path LIKE 't/wide/%'")" = 600
bb_keys Control_L 0.5
bb_check "$BB_CASE: $NEAR_END, entry 2900 or later, opens" bb_wait 3 reader_shows_text
bb_keys Alt_L Down~3 Up~1 Return
bb_case_end
bb_kept_checks

# ---- awkward names: each a directory holding one song, both named awkwardly ----
NAMES=(
    $'nl\ndir' $'new\nline.mp3'
    'dq"dir' 'say "hi".mp3'
    "ap'dir" "it's.mp3"
    'pc%s%n%d' '100%s%n.mp3'
    $'bad\xff\xfe' $'inv\xc3\x28\xa0\xe2\x82.mp3'
)
mkdir -p "$W/t/names"
for ((k = 0; k < ${#NAMES[@]}; k += 2)); do
    mkdir -p "$W/t/names/${NAMES[k]}"
    cp "$BB_DIR/song.mp3" "$W/t/names/${NAMES[k]}/${NAMES[k + 1]}"
done
for ((k = 0; k < ${#NAMES[@]}; k += 2)); do
    dir=${NAMES[k]}
    file=${NAMES[k + 1]}
    seeded_case "name $(printf '%q' "$file")" "" "t/names/$dir"
    bb_scan
    bb_check "$BB_CASE: the scan stores the path byte for byte" row_is "t/names/$dir/$file"
    # "Directory" lists the working directory; walk down to the song and play it.
    bb_keys Down Control_L
    bb_open_entry "$W" t
    bb_open_entry "$W/t" names
    bb_open_entry "$W/t/names" "$dir"
    bb_open_entry "$W/t/names/$dir" "$file"
    bb_check "$BB_CASE: the song plays from the browser" bb_wait 4 bb_audio_loud
    bb_keys Alt_L Return
    bb_case_end
    bb_kept_checks
    bb_check "$BB_CASE: the settings file keeps its ten lines" test "$(wc -l <"$W/vesktrob.cfg")" = 10
    bb_check "$BB_CASE: the last played file is saved byte for byte" bb_lastplay_is "$W/t/names/$dir/$file"
    case $file in
        *'"'* | *$'\n'*) ;;
        *) continue ;;
    esac
    # A name that is saved escaped: the next run's "Last played song" plays it.
    BB_CASE="last played $(printf '%q' "$file")"
    bb_check "$BB_CASE: the program starts and shows the main menu" bb_start_menu
    bb_keys Control_L
    bb_check "$BB_CASE: the song plays" bb_wait 4 bb_audio_loud
    bb_keys Alt_L Return
    bb_case_end
    bb_check "$BB_CASE: it is still the last played file" bb_lastplay_is "$W/t/names/$dir/$file"
done

# ---- paths past 511 and 1023 bytes up to 4095, made one 200-byte level at a time ----
# Every path the file system takes whole is scanned, played and saved as the
# last played file; the song one byte past 4095 is passed over by the scan.
N=$(repeat L 200)
mkdir -p "$W/t/long"
LONG=t/long
while [ $((${#W} + 1 + ${#LONG} + 201 + 1 + 9)) -le 4095 ]; do LONG+=/$N; done
FAR=$(repeat f $((4095 - ${#W} - 1 - ${#LONG} - 1 - 4))).mp3
(
    cd "$W/t/long" || exit 1
    for level in $(seq 1 $(($(tr -cd / <<<"$LONG" | wc -c) - 1))); do
        mkdir "$N" && cd "$N" || exit 1
        [ "$level" = 2 ] && echo "level two" >n.txt
        [ "$level" = 3 ] && cp "$BB_DIR/song.mp3" mid.mp3
    done
    bb_mp3 "$FAR" 3 440 "Far" "Tester" "Hostile"
    cp "$FAR" "g$FAR"
)
MID="t/long/$N/$N/$N/mid.mp3"
FAR_PATH="$W/$LONG/$FAR"
bb_check "the far song's path is 4095 bytes" test "${#FAR_PATH}" = 4095
seeded_case "paths up to 4095 bytes" "t/long/$N/$N/n.txt" "$W/t/long"
bb_scan
bb_check "$BB_CASE: the song at 617 bytes is entered" row_is "$W/$MID"
bb_check "$BB_CASE: the song at 4095 bytes is entered" row_is "$FAR_PATH"
bb_check "$BB_CASE: the song at 4096 bytes is not" test "$(bb_rows "length(path) > 4095 OR path LIKE '%/g$FAR'")" = 0
bb_keys Control_L 0.5
bb_check "$BB_CASE: the note at 414 bytes opens" bb_wait 3 reader_shows_text
# Down into a directory whose path passes 511 bytes, then the menu button.
bb_keys Alt_L
bb_open_entry "$W/t/long/$N/$N" "$N" n.txt
bb_keys Return
# All songs, in the table's order: the far song plays.
AT=$(sqlite3 "$W/vesktrob.db" "SELECT count(*) FROM songlist WHERE rowid < (SELECT rowid FROM songlist WHERE path = '$FAR_PATH');")
bb_keys Down*4 Control_L "Down*$AT" Control_L
bb_check "$BB_CASE: the song at 4095 bytes plays from the list" bb_wait 4 bb_audio_loud
bb_keys Alt_L Return
bb_case_end
bb_kept_checks
bb_check "$BB_CASE: it is saved whole as the last played file" bb_lastplay_is "$FAR_PATH"
# The next run's "Last played song" opens it again.
BB_CASE="last played at 4095 bytes"
bb_check "$BB_CASE: the program starts and shows the main menu" bb_start_menu
bb_keys Control_L
bb_check "$BB_CASE: the song plays" bb_wait 4 bb_audio_loud
bb_keys Alt_L Return
bb_case_end
bb_check "$BB_CASE: it is still the last played file" bb_lastplay_is "$FAR_PATH"

bb_done
