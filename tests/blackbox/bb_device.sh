#!/usr/bin/env bash
# The device status of the real program under Xvfb, through status files in a
# directory of the test's own (VESK_PROC_DIR): the lock switch stops the buttons
# and marks the clock with 'L' while Escape still quits; the backlight goes dark
# 10 s after the last button and comes back, at its start level, on the next.
. "$(dirname "$0")/lib.sh"

UNLOCKED=0x400000   # bit 22 set: the lock switch is off
LEVEL=77            # the backlight level the program finds at start

# lock_mark FILE: ink in the clock's sixth cell (x 260..275), where "%02d:%02d%c" puts 'L' or a blank.
lock_mark() { bb_ink "$1" 260 0 16 16; }

# backlight_is LEVEL: the backlight file's number is LEVEL.
backlight_is() {
    [ "$(awk '{ print $1 + 0; exit }' "$PROC/lcd_backlight")" = "$1" ]
}

# status_files GPIO: fresh status files; the battery at 4150 mV.
status_files() {
    mkdir -p "$PROC"
    printf '4150' >"$PROC/battery"
    printf '%s' "$1" >"$PROC/gpio3_pxpin"
    printf '%d' "$LEVEL" >"$PROC/lcd_backlight"
}

bb_init
bb_quiet_x11_leak
PROC="$BB_DIR/proc"
export VESK_PROC_DIR="$PROC"

# ---- the lock switch: buttons do nothing, the clock shows 'L', Escape quits ----
status_files "$UNLOCKED"
bb_start || exit 1
bb_check "the main menu comes up" bb_wait 10 bb_list_up "$BB_DIR/open.png"
bb_key Down
sleep 0.2
bb_shot "$BB_DIR/open.png"
bb_check "unlocked, down moves the cursor bar to the second row" bb_bar_on "$BB_DIR/open.png" 1 16
bb_check "unlocked, the clock carries no lock mark" test "$(lock_mark "$BB_DIR/open.png")" = 0
printf '0x0' >"$PROC/gpio3_pxpin"
sleep 0.8
bb_key Down 2
bb_key Control_L
sleep 0.2
bb_shot "$BB_DIR/locked.png"
bb_check "locked, down and enter do nothing: the bar stays on the second row" bb_bar_on "$BB_DIR/locked.png" 1 16
bb_check "locked, the clock shows the lock mark" test "$(lock_mark "$BB_DIR/locked.png")" -gt 0
bb_quit_ok "locked run"
bb_check "the locked quit wrote the settings file" test -s "$BB_DIR/work/vesktrob.cfg"

# ---- the backlight: dark after 10 s, back at the start level on a key ----
bb_fresh
rm -rf "$PROC"
status_files "$UNLOCKED"
bb_start || exit 1
bb_check "the main menu comes up for the backlight run" bb_wait 10 bb_list_up "$BB_DIR/lit.png"
sleep 7
bb_check "7 s after start the backlight file still holds the start level" backlight_is "$LEVEL"
bb_check "within 6 s more the backlight goes dark (0)" bb_wait 6 backlight_is 0
bb_key Down
bb_check "a key brings the start level back" bb_wait 1 backlight_is "$LEVEL"
sleep 0.2
bb_shot "$BB_DIR/woken.png"
bb_check "the waking key is not swallowed: down moved the bar" bb_bar_on "$BB_DIR/woken.png" 1 16
bb_quit_ok "backlight run"
bb_check "after the quit the backlight holds the start level" backlight_is "$LEVEL"

bb_done
