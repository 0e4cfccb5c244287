# Shared by the black-box runs: a fresh working directory, a private Xvfb
# display, the real program started in it, keys pressed the way a person
# holds them, and the screen, settings and audio read back.
# Source it, then call bb_init; everything is cleaned up on exit.

set -u

BB_BIN=${VESK_BIN:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/vesktrob}
BB_RES=${VESK_RES_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/res}
BB_DIR=""
BB_XPID=""
BB_PID=""
BB_WIN=""
BB_FAILS=0

bb_cleanup() {
    [ -n "$BB_PID" ] && kill "$BB_PID" 2>/dev/null
    [ -n "$BB_XPID" ] && kill "$BB_XPID" 2>/dev/null
    if [ -n "$BB_DIR" ] && [ -z "${BB_KEEP:-}" ]; then
        chmod -R u+rwx "$BB_DIR" 2>/dev/null
        rm -rf "$BB_DIR"
    fi
}

# bb_init: makes the working directory ($BB_DIR, with res/ beside it) and starts Xvfb.
bb_init() {
    BB_DIR=$(mktemp -d /tmp/vesk-bb-XXXXXX)
    trap bb_cleanup EXIT
    mkdir -p "$BB_DIR/work"
    ln -s "$BB_RES" "$BB_DIR/work/res"
    local n
    for n in $(seq 100 400); do
        if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
            Xvfb ":$n" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
            BB_XPID=$!
            local i
            for i in $(seq 1 50); do
                [ -e "/tmp/.X11-unix/X$n" ] && break
                sleep 0.1
            done
            if kill -0 "$BB_XPID" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
                export DISPLAY=":$n"
                return 0
            fi
        fi
    done
    echo "no X display could be started" >&2
    exit 1
}

# bb_start [args...]: runs the program in $BB_DIR/work with disk audio into $BB_DIR/audio.raw.
# Waits for its window and focuses it. Extra environment may be set by the caller beforehand.
bb_start() {
    (cd "$BB_DIR/work" && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$BB_DIR/audio.raw" \
        exec "$BB_BIN" "$@" >"$BB_DIR/stdout.txt" 2>"$BB_DIR/stderr.txt") &
    BB_PID=$!
    local i
    BB_WIN=""
    for i in $(seq 1 100); do
        BB_WIN=$(xdotool search --onlyvisible --class . 2>/dev/null | head -1)
        [ -n "$BB_WIN" ] && break
        sleep 0.1
    done
    if [ -z "$BB_WIN" ]; then
        echo "the program showed no window" >&2
        return 1
    fi
    xdotool windowfocus "$BB_WIN" 2>/dev/null
    sleep 0.3
}

# bb_key NAME [times]: holds a key across a pass of the main loop, then waits a little.
# Names as xdotool knows them: Up Down Left Right Control_L Alt_L Return Escape.
bb_key() {
    local name=$1 times=${2:-1} i
    for i in $(seq 1 "$times"); do
        xdotool keydown "$name"
        sleep 0.05
        xdotool keyup "$name"
        sleep 0.15
    done
}

# bb_quit: presses Escape and waits for the program; echoes its exit code.
bb_quit() {
    xdotool windowfocus "$BB_WIN" 2>/dev/null
    bb_key Escape
    local rc
    wait "$BB_PID"
    rc=$?
    BB_PID=""
    echo "$rc"
}

# bb_shot FILE: the program's window as a PNG (320x240).
bb_shot() {
    xwd -silent -id "$BB_WIN" | convert xwd:- "$1"
}

# bb_pixel FILE X Y: "r,g,b" of one pixel, 0-255 each.
bb_pixel() {
    convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:
}

# bb_audio_loud: 0 when the disk audio file holds samples above a small threshold.
bb_audio_loud() {
    [ -s "$BB_DIR/audio.raw" ] || return 1
    od -An -v -t d2 -w2 "$BB_DIR/audio.raw" | awk '{ v = $1 < 0 ? -$1 : $1; if (v > 500) { found = 1; exit } } END { exit found ? 0 : 1 }'
}

# bb_check DESCRIPTION COMMAND...: runs a check, counts and prints a failure.
bb_check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok   - $what"
    else
        echo "FAIL - $what"
        BB_FAILS=$((BB_FAILS + 1))
    fi
}

# bb_done: exit status of the whole run.
bb_done() {
    [ "$BB_FAILS" -eq 0 ] && echo "all checks passed" || echo "$BB_FAILS check(s) failed"
    exit $((BB_FAILS > 0))
}
