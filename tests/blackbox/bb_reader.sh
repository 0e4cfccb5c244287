#!/usr/bin/env bash
# The text reader of the real program under Xvfb, at the large font: a book
# whose paragraph is far taller than the screen is paged through with down to
# its last words, which end the screen and stay there; a long Cyrillic line
# wraps inside the text area; cancel shows the browser at once; a Shift_JIS
# book shows the very screens of its UTF-8 twin.
. "$(dirname "$0")/lib.sh"

BB_SEED_FONT=1   # the large font: 26 cells a row, 24 pixels tall
ROW_H=24
THUMB="56 220 0"

# band FILE ROW: a checksum of the middle of text row ROW (the band that no
# neighbouring row's glyphs reach), left of the scrollbar.
band() {
    bb_crop_sum "$1" 0 $((16 + $2 * ROW_H + 2)) 315 $((ROW_H - 5))
}

# reader_shows FILE: a screenshot of the reader: text ink and no cursor bar.
reader_shows() {
    bb_shot "$1" 2>/dev/null && [ "$(bb_ink "$1" 0 16 300 100)" -gt 0 ] &&
        [ "$(bb_colour_count "$1" 314 16 1 200 $BB_BAR)" = 0 ]
}

bb_init
bb_quiet_x11_leak
W="$BB_DIR/work"

# One paragraph of 1,500 bytes: the reader keeps it as three pieces of 511,
# 511 and 478 bytes, each taller than the screen's eight rows. last.txt holds
# the paragraph's last row alone, to be drawn by the same reader for comparison.
python3 - "$W/book.txt" "$W/last.txt" <<'PY'
import sys
words = ("the river ran past the mill and under the old stone bridge while "
         "children dropped sticks from one side and ran to watch them come out "
         "on the other ").split()
text, i = "", 0
while len(text) < 1480:
    text += words[i % len(words)] + ("%d " % i)
    i += 1
text = text[:1490] + "last words"
pieces = [text[k:k + 511] for k in range(0, len(text), 511)]
last = pieces[-1]
row = last[(len(last) - 1) // 26 * 26:]
open(sys.argv[1], "w").write(text + "\n")
open(sys.argv[2], "w").write(row + "\n")
PY
python3 -c 'print("Мой дядя самых честных правил, когда не в шутку занемог, он уважать себя заставил и лучше выдумать не мог. Его пример другим наука; но, боже мой, какая скука!")' >"$W/cyr.txt"
# A Japanese book of 120 short lines, in UTF-8 and in Shift_JIS.
python3 -c '
for i in range(120):
    print("%d 吾輩は猫である。名前はまだ無い。" % i)' >"$W/ja8.txt"
iconv -f UTF-8 -t SHIFT_JIS "$W/ja8.txt" >"$W/jas.txt"
bb_seed_settings ""
# The reader's places file is there from the start (empty, so every file opens
# at its top): the first close would otherwise add it to the directory under
# a listing already on the screen, and the lines worked out here would move.
: >"$W/vesktrob.places"

bb_case_start "large font"
bb_keys Down Control_L 1

# ---- the last row of the paragraph, drawn alone ----
bb_open_entry "$W" last.txt
bb_check "last.txt opens in the reader" bb_wait 10 reader_shows "$BB_DIR/last.png"
LAST=$(band "$BB_DIR/last.png" 0)
bb_keys Alt_L
bb_shot "$BB_DIR/back.png"
bb_check "cancel shows the browser within 0.2 s" bb_bar_on "$BB_DIR/back.png" "$(bb_entry_line "$W" last.txt)" "$ROW_H"

# ---- the book, paged through with down ----
bb_open_entry "$W" book.txt last.txt
bb_check "book.txt opens in the reader" bb_wait 10 reader_shows "$BB_DIR/book0.png"
START=$(bb_crop_sum "$BB_DIR/book0.png" 0 16 315 200)

# ---- taps whose press and release reach the program together ----
# Each must scroll a line, as a press held across a pass of the loop does.
# The program is stopped while they are sent, so that its next pass takes
# all of them at once, as a long pass on the handheld does.
kill -STOP "$BB_PID"
for i in $(seq 12); do
    xdotool keydown --delay 0 Down keyup --delay 0 Down
done
kill -CONT "$BB_PID"
sleep 0.5
bb_shot "$BB_DIR/taps.png"
bb_keys "Down*12" 0.5
bb_keys "Up*12" 0.5
bb_shot "$BB_DIR/held.png"
bb_check "12 quick taps scroll as far as 12 held presses" \
    test "$(bb_crop_sum "$BB_DIR/taps.png" 0 16 315 200)" = "$(bb_crop_sum "$BB_DIR/held.png" 0 16 315 200)"
bb_check "and that is away from the top" test "$(bb_crop_sum "$BB_DIR/taps.png" 0 16 315 200)" != "$START"
bb_keys "Up*12" 0.5
# 20 + 20 rows for the first two pieces, 11 to bring the third's last row up.
bb_keys "Down*51" 0.5
bb_shot "$BB_DIR/end.png"
bb_check "after 51 downs the paragraph's last row ends the screen" test "$(band "$BB_DIR/end.png" 7)" = "$LAST"
bb_check "the rows above it are full rows of text" test "$(bb_ink_right "$BB_DIR/end.png" $((16 + 6 * ROW_H)) "$ROW_H")" -gt 290
bb_keys "Down*3" 0.5
bb_shot "$BB_DIR/after.png"
bb_check "further downs leave the last words where they are" \
    test "$(bb_crop_sum "$BB_DIR/after.png" 0 16 315 200)" = "$(bb_crop_sum "$BB_DIR/end.png" 0 16 315 200)"
bb_keys "Up*50" 0.5
bb_shot "$BB_DIR/mid.png"
bb_check "up walks back row by row: 50 ups after 51 downs leave the first row one below the top" \
    test "$(band "$BB_DIR/mid.png" 0)" = "$(band "$BB_DIR/book0.png" 1)"
bb_keys Up 0.5
bb_shot "$BB_DIR/top.png"
bb_check "one more up shows the start again" test "$(bb_crop_sum "$BB_DIR/top.png" 0 16 315 200)" = "$START"
bb_keys Alt_L

# ---- a long Cyrillic line wraps inside the text area ----
bb_open_entry "$W" cyr.txt book.txt
bb_check "cyr.txt opens in the reader" bb_wait 10 reader_shows "$BB_DIR/cyr.png"
bb_check "the line wraps: text on seven rows" test "$(bb_ink "$BB_DIR/cyr.png" 0 $((16 + 6 * ROW_H)) 315 "$ROW_H")" -gt 0
bb_check "no text runs over the scrollbar: the thumb fills the track" \
    test "$(bb_run_down "$BB_DIR/cyr.png" 317 16 $THUMB)" = 224
bb_check "the rows end inside the text area" test "$(bb_ink_right "$BB_DIR/cyr.png" 16 "$ROW_H")" -le 315
bb_keys Alt_L

# ---- a Shift_JIS book reads as its UTF-8 twin, scrollbar and all ----
# screen FILE: a checksum of everything below the status bar but the footer
# row, which names each book: the text rows and the whole scrollbar.
screen() {
    echo "$(bb_crop_sum "$1" 0 16 315 $((224 - ROW_H))) $(bb_crop_sum "$1" 315 16 5 224)"
}
bb_open_entry "$W" ja8.txt cyr.txt
bb_check "ja8.txt opens in the reader" bb_wait 10 reader_shows "$BB_DIR/ja8-0.png"
bb_keys "Down*40" 0.5
bb_shot "$BB_DIR/ja8-40.png"
bb_keys Alt_L
bb_open_entry "$W" jas.txt ja8.txt
bb_check "jas.txt opens in the reader" bb_wait 10 reader_shows "$BB_DIR/jas-0.png"
sleep 1   # the reader reads on while idle, and its bar then counts lines
bb_shot "$BB_DIR/jas-0.png"
bb_check "the Shift_JIS book's first screen is its UTF-8 twin's" \
    test "$(screen "$BB_DIR/jas-0.png")" = "$(screen "$BB_DIR/ja8-0.png")"
bb_keys "Down*40" 0.5
bb_shot "$BB_DIR/jas-40.png"
bb_check "so is its screen after 40 downs" test "$(screen "$BB_DIR/jas-40.png")" = "$(screen "$BB_DIR/ja8-40.png")"
bb_keys Alt_L
bb_case_end

bb_done
