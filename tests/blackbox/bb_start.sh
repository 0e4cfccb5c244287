#!/usr/bin/env bash
# Start-up and quit of the real program under Xvfb: a window of the screen's
# size named "VESK TROB", the status bar's background and tile strip on screen, Escape ending the
# run with exit code 0 and the settings written; then the same without res/.
. "$(dirname "$0")/lib.sh"

bb_init

# An X server resets whenever its last client leaves, and refuses connections
# meanwhile (the program's start races xdotool's short visits): one client of
# ours stays connected for the whole run. It also waits for the server to answer.
BB_HOLD=""
for i in $(seq 1 50); do
    xdotool sleep 3600 2>/dev/null &
    BB_HOLD=$!
    sleep 0.2
    kill -0 "$BB_HOLD" 2>/dev/null && break
    BB_HOLD=""
done
trap '[ -n "$BB_HOLD" ] && kill "$BB_HOLD" 2>/dev/null; bb_cleanup' EXIT
if [ -z "$BB_HOLD" ]; then
    echo "the X display $DISPLAY did not come up" >&2
    exit 1
fi

# The sanitizer build reports a small leak inside libX11 at exit; it is not ours.
printf 'leak:libX11.so\n' >"$BB_DIR/lsan.supp"
export LSAN_OPTIONS="suppressions=$BB_DIR/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# The 16-bit screen holds green 111 as 27 of 63, which a 24-bit display shows as 108.
is_background() {
    local r g b
    IFS=, read -r r g b <<<"$(bb_pixel "$1" "$2" "$3")"
    [ "$r" -le 8 ] && [ "$g" -ge 104 ] && [ "$g" -le 115 ] && [ "$b" -le 8 ]
}

not_background() {
    ! is_background "$@"
}

window_is_screen_sized() {
    [ "$(identify -format '%wx%h' "$1")" = "320x240" ]
}

# shot FILE: a screenshot once the first frame is up (background at 250,180), within 10 s.
shot() {
    local i
    [ -n "$BB_WIN" ] || return 1
    for i in $(seq 1 100); do
        bb_shot "$1" 2>/dev/null
        is_background "$1" 250 180 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

window_named() {
    [ "$(xdotool getwindowname "$BB_WIN" 2>/dev/null)" = "$1" ]
}

exit_code_is() {
    [ "$(cat "$BB_DIR/rc")" = "$1" ]
}

# ---- with res/ beside the working directory ----
bb_check "a window appears" bb_start
bb_check "the first frame shows the background below the tile strip (250,180)" shot "$BB_DIR/shot.png"
bb_check "the window is 320x240" window_is_screen_sized "$BB_DIR/shot.png"
bb_check "the window's title is the program's name" window_named "VESK TROB"
bb_check "background left of the scrollbar (310,200)" is_background "$BB_DIR/shot.png" 310 200
bb_check "the tile strip covers row 15 (180,15)" not_background "$BB_DIR/shot.png" 180 15
bb_quit >"$BB_DIR/rc"
bb_check "Escape ends the run with exit code 0" exit_code_is 0
bb_check "the quit wrote the settings file" test -s "$BB_DIR/work/vesktrob.cfg"
bb_check "the UI image was found" bb_not_grep 'Failed to load UIparts' "$BB_DIR/stdout.txt"

# ---- without res/: no UI image and no font, the program still runs ----
rm -f "$BB_DIR/work/res" "$BB_DIR/work/vesktrob.cfg"
bb_check "a window appears without res/" bb_start
bb_check "the first frame shows the background without res/" shot "$BB_DIR/bare.png"
bb_check "only background on row 15 without the image (180,15)" is_background "$BB_DIR/bare.png" 180 15
bb_check "only background at the title's place (20,8)" is_background "$BB_DIR/bare.png" 20 8
bb_quit >"$BB_DIR/rc"
bb_check "Escape ends the bare run with exit code 0" exit_code_is 0
bb_check "the missing image is reported" grep -qx 'Failed to load UIparts' "$BB_DIR/stdout.txt"

bb_done
