#!/usr/bin/env bash
# The scan's message box in the real program under Xvfb: a tree of 12000 music
# files keeps the scan busy long enough to see "Scanning..." in its box at
# columns 100-219, rows 80-159, and beneath it, on rows 96-111, the count of
# music files met so far, which grows while nothing else on the screen
# changes; the main menu comes back when the scan is done.
. "$(dirname "$0")/lib.sh"

FILES=12000

is_colour() {
    [ "$(bb_pixel "$1" "$2" "$3")" = "$4" ]
}

not_colour() {
    ! is_colour "$@"
}

# catch_box FILE: screenshots until one shows the box colour low in the box (x 104, y 150), 10 s at most.
catch_box() {
    local i
    for i in $(seq 1 100); do
        bb_shot "$1" 2>/dev/null && is_colour "$1" 104 150 "$BOX" && return 0
        sleep 0.05
    done
    return 1
}

bb_init
bb_quiet_x11_leak
BOX="0,192,0"
BACKGROUND="0,108,0"

# One short song, copied under 100 names in each of 120 directories: copies,
# since the scan enters a file reached through several links once.
bb_mp3 "$BB_DIR/tiny.mp3" 0.3 440 "Tiny" "Ann" "Blue"
mkdir -p "$BB_DIR/work/tree/d1"
(cd "$BB_DIR/work/tree/d1" && for f in $(seq 1 100); do cp "$BB_DIR/tiny.mp3" "s$f.mp3"; done)
for d in $(seq 2 120); do cp -r "$BB_DIR/work/tree/d1" "$BB_DIR/work/tree/d$d"; done

bb_start tree || exit 1
bb_wait 10 bb_list_up "$BB_DIR/menu.png"
bb_key Down 5
xdotool keydown Control_L
sleep 0.05
xdotool keyup Control_L
bb_check "during the scan the message box is on the screen" catch_box "$BB_DIR/box.png"
for at in "100 80" "219 80" "100 159" "219 159"; do
    bb_check "the box's corner ($at)" is_colour "$BB_DIR/box.png" $at "$BOX"
done
for at in "99 120" "220 120" "160 160" "210 79"; do
    bb_check "outside the box at ($at): no box colour" not_colour "$BB_DIR/box.png" $at "$BOX"
done
bb_check "the box carries its text" test "$(bb_ink "$BB_DIR/box.png" 100 78 120 18)" -gt 0
sleep 0.4
bb_shot "$BB_DIR/box2.png"
bb_check "0.4 s later the scan still runs" is_colour "$BB_DIR/box2.png" 104 150 "$BOX"
bb_check "a count stands beneath the text" test "$(bb_ink "$BB_DIR/box2.png" 100 96 120 16)" -gt 0
bb_check "the count changed as the scan went on" \
    test "$(bb_crop_sum "$BB_DIR/box.png" 100 96 120 16)" != "$(bb_crop_sum "$BB_DIR/box2.png" 100 96 120 16)"
for area in "0 0 320 96" "0 112 320 128" "0 96 100 16" "220 96 100 16"; do
    bb_check "nothing else changed ($area)" \
        test "$(bb_crop_sum "$BB_DIR/box.png" $area)" = "$(bb_crop_sum "$BB_DIR/box2.png" $area)"
done
bb_check "the scan enters all $FILES files" bb_wait 60 bb_rows_are "$FILES"
bb_check "the main menu comes back after the scan" bb_wait 10 bb_list_up "$BB_DIR/after.png"
bb_check "the box is gone" is_colour "$BB_DIR/after.png" 104 150 "$BACKGROUND"
bb_quit_ok run

bb_done
