#!/usr/bin/env bash
# The directory browser of the real program under Xvfb: "Directory" lists the
# working directory, enter on a music file plays it and the quit saves it as
# the last played file; a text file opens in the reader and cancel comes back;
# right cycles the list's font, which is saved; a long directory gets a short
# scrollbar thumb that moves down as the list scrolls.
. "$(dirname "$0")/lib.sh"

# Scrollbar colours as the 16-bit screen shows them on a 24-bit display.
THUMB="56 220 0"
TRACK="0 64 0"

no_bar() {
    [ "$(convert "$1" -crop 1x224+314+16 +repage -depth 8 txt:- | grep -c '(80,240,16)')" = 0 ]
}

# ink_rows FILE: the 16-pixel rows below the status bar (the footer row included) that hold text ink.
ink_rows() {
    local row n=0
    for row in $(seq 0 13); do
        [ "$(bb_ink "$1" 0 $((16 + row * 16)) 315 16)" -gt 0 ] && n=$((n + 1))
    done
    echo "$n"
}

# widths_are FILE W...: the rightmost ink of rows 0, 1, ... lies within 8 pixels of each W.
widths_are() {
    local file=$1 row=0 w got
    shift
    for w in "$@"; do
        got=$(bb_ink_right "$file" $((16 + row * 16)) 16)
        [ $((got - w)) -le 8 ] && [ $((w - got)) -le 8 ] || { echo "    row $row: ink to $got, expected $w" >&2; return 1; }
        row=$((row + 1))
    done
}

# open_directory: from the main menu, "Directory" (the second entry).
open_directory() {
    bb_wait 10 bb_list_up "$BB_DIR/menu.png"
    bb_key Down
    bb_key Control_L
    sleep 0.3
}

bb_init
bb_quiet_x11_leak
WORK="$BB_DIR/work"

# ---- enter on a music file plays it; the quit saves its full path ----
bb_mp3 "$WORK/song.mp3" 3 440 "Song"
bb_start || exit 1
open_directory
bb_shot "$BB_DIR/dir.png"
bb_check "the list is the working directory: . .. res vesktrob.db song.mp3, four in white and the path" \
    test "$(ink_rows "$BB_DIR/dir.png")" = 5
bb_check "the cursor bar is on the first line" bb_bar_on "$BB_DIR/dir.png" 0 16
bb_key Down "$(bb_dir_line "$WORK" song.mp3)"
bb_key Control_L
bb_check "enter on song.mp3 plays it" bb_wait 5 bb_audio_loud
bb_quit_ok "playing run"
bb_check "LASTPLAY holds the song's full path" test "$(bb_cfg LASTPLAY)" = "$(cd "$WORK" && pwd -P)/song.mp3"

# ---- the text reader, and back; then the font cycles with right ----
bb_fresh
printf 'four\r\n%s\n%s' "$(printf 'x%.0s' $(seq 30))" "fifteen letters" >"$WORK/notes.txt"
bb_start || exit 1
open_directory
LINE=$(bb_dir_line "$WORK" notes.txt)
bb_key Down "$LINE"
bb_key Control_L
sleep 0.3
bb_shot "$BB_DIR/reader.png"
bb_check "the reader has no cursor bar" no_bar "$BB_DIR/reader.png"
bb_check "the reader shows the three lines at their lengths (4, 30, 15 characters)" \
    widths_are "$BB_DIR/reader.png" 32 240 120 0
bb_check "the reader's footer shows the caption" test "$(bb_ink "$BB_DIR/reader.png" 0 224 320 16)" -gt 0
bb_key Alt_L
sleep 0.3
bb_shot "$BB_DIR/back.png"
bb_check "cancel returns to the browser with notes.txt still selected" bb_bar_on "$BB_DIR/back.png" "$LINE" 16
for step in "24 1" "10 2" "16 0" "24 1"; do
    set -- $step
    bb_key Right
    sleep 0.2
    bb_shot "$BB_DIR/font$2.png"
    bb_check "right: rows $1 pixels tall (font $2), the same line selected" bb_bar_on "$BB_DIR/font$2.png" "$LINE" "$1"
done
bb_quit_ok "reader run"
bb_check "FONTSIZE holds the font chosen last" test "$(bb_cfg FONTSIZE)" = 1

# ---- a directory of 42 lines: the thumb is 13/42 of the track and moves with the list ----
bb_fresh
mkdir "$WORK/many"
for i in $(seq -w 1 40); do : >"$WORK/many/file$i"; done
bb_start || exit 1
open_directory
bb_key Down "$(bb_dir_line "$WORK" many)"
bb_key Control_L
sleep 0.3
bb_shot "$BB_DIR/many.png"
bb_check "the thumb starts at the top of the track" test "$(bb_run_down "$BB_DIR/many.png" 317 16 $THUMB)" = 69
bb_check "the track shows below the thumb" test "$(bb_run_down "$BB_DIR/many.png" 317 85 $TRACK)" = 155
bb_key Down 20
sleep 0.2
bb_shot "$BB_DIR/scrolled.png"
bb_check "after 20 downs (top 8) the track shows above the thumb" test "$(bb_run_down "$BB_DIR/scrolled.png" 317 16 $TRACK)" = 42
bb_check "the thumb keeps its length at y 58" test "$(bb_run_down "$BB_DIR/scrolled.png" 317 58 $THUMB)" = 69
bb_check "the cursor stays on the last row while the list scrolls" bb_bar_on "$BB_DIR/scrolled.png" 12 16
bb_quit_ok "scrolling run"

bb_done
