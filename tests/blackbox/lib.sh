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
    # Xvfb picks a free display itself and writes its number to fd 3; -noreset
    # keeps it from resetting (and refusing clients) whenever the last one leaves.
    local n="" i
    exec 3>"$BB_DIR/display"
    Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    BB_XPID=$!
    exec 3>&-
    for i in $(seq 1 100); do
        n=$(head -1 "$BB_DIR/display" 2>/dev/null)
        [ -n "$n" ] && [ -e "/tmp/.X11-unix/X$n" ] && break
        sleep 0.1
    done
    if [ -n "$n" ] && kill -0 "$BB_XPID" 2>/dev/null; then
        export DISPLAY=":$n"
        return 0
    fi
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
# Call it as `bb_quit >file`, never inside $(...): wait needs the program's own shell.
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

# ---- more helpers for runs of several cases ----

# bb_quiet_x11_leak: the sanitizer build reports a small leak inside libX11 at exit; it is not ours.
bb_quiet_x11_leak() {
    printf 'leak:libX11.so\n' >"$BB_DIR/lsan.supp"
    export LSAN_OPTIONS="suppressions=$BB_DIR/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
}

# bb_fresh: a new, empty working directory (res/ linked again) and no audio file, for the next case.
bb_fresh() {
    chmod -R u+rwx "$BB_DIR/work" 2>/dev/null
    rm -rf "$BB_DIR/work" "$BB_DIR/audio.raw"
    mkdir -p "$BB_DIR/work"
    ln -s "$BB_RES" "$BB_DIR/work/res"
}

# bb_mp3 FILE SECONDS FREQ [TITLE ARTIST ALBUM]: a loud sine tone, 44100 Hz stereo, as MP3.
bb_mp3() {
    local wav="$1.wav"
    python3 - "$wav" "$2" "$3" <<'PY'
import math, struct, sys, wave
path, seconds, freq = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
period = [int(12000 * math.sin(2 * math.pi * freq * i / 44100)) for i in range(44100)]
frames = b"".join(struct.pack("<hh", v, v) for v in period)
w = wave.open(path, "wb")
w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
whole, part = divmod(int(seconds * 44100), 44100)
for _ in range(whole):
    w.writeframes(frames)
w.writeframes(frames[:part * 4])
w.close()
PY
    lame --quiet -b 32 --tt "${4:-}" --ta "${5:-}" --tl "${6:-}" "$wav" "$1" && rm -f "$wav"
}

# bb_cfg KEY: the value of KEY in the working directory's vesktrob.cfg, without quotes.
bb_cfg() {
    sed -n "s/^$1[ \t]*=[ \t]*//p" "$BB_DIR/work/vesktrob.cfg" 2>/dev/null | tr -d '"'
}

# bb_wait SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds (0) or the time is up (1).
bb_wait() {
    local i limit=$(($1 * 5))
    shift
    for i in $(seq 1 "$limit"); do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}

# bb_run_down FILE X Y R G B: how many pixels from (X, Y) downward in a row have the
# colour, each channel within 12 (the 16-bit screen drops the low bits).
bb_run_down() {
    convert "$1" -crop "1x$((240 - $3))+$2+$3" +repage -depth 8 txt:- |
        awk -F'[(,)]' -v r="$4" -v g="$5" -v b="$6" '
            function near(a, c) { return a - c <= 12 && c - a <= 12 }
            NR > 1 { if (near($3, r) && near($4, g) && near($5, b)) n++; else exit }
            END { print n + 0 }'
}

# bb_ink FILE X Y W H: how many pixels of the rectangle are text ink (blue above 100:
# white and light blue text; the greens of the background, bars and tiles stay below).
bb_ink() {
    convert "$1" -crop "$4x$5+$2+$3" +repage -depth 8 txt:- |
        awk -F'[(,)]' 'NR > 1 && $5 > 100 { n++ } END { print n + 0 }'
}

# bb_ink_right FILE Y H: one past the rightmost ink column of the band of rows Y..Y+H-1 (0: none).
bb_ink_right() {
    convert "$1" -crop "320x$3+0+$2" +repage -depth 8 txt:- |
        awk -F'[(,):]' 'NR > 1 && $6 > 100 && $1 + 1 > n { n = $1 + 1 } END { print n + 0 }'
}

# bb_crop_sum FILE X Y W H: a checksum of the rectangle's pixels, to see whether a region changed.
bb_crop_sum() {
    convert "$1" -crop "$4x$5+$2+$3" +repage -depth 8 rgb:- | md5sum | cut -d' ' -f1
}

# bb_dir_line DIR NAME: the line (0 first) that NAME takes in the browser's listing of
# DIR: the directory's own order, names beginning with "." hidden except . and ..
bb_dir_line() {
    ls -U -a "$1" | awk -v name="$2" '
        $0 == name { print n + 0; found = 1; exit }
        $0 == "." || $0 == ".." || substr($0, 1, 1) != "." { n++ }
        END { if (!found) print -1 }'
}

# The list cursor bar's outer colour as the 16-bit screen shows it on a 24-bit display.
BB_BAR="80 240 20"

# bb_bar_on FILE ROW HEIGHT: 0 when the cursor bar covers exactly list row ROW of rows HEIGHT tall.
bb_bar_on() {
    local y=$((16 + $2 * $3))
    [ "$(bb_run_down "$1" 314 "$y" $BB_BAR)" = "$3" ] && [ "$(bb_run_down "$1" 314 $((y - 1)) $BB_BAR)" = 0 ]
}

# bb_list_up FILE: takes a screenshot; 0 when it shows a list with the cursor bar on its first row
# (use it with bb_wait to wait for the main menu).
bb_list_up() {
    bb_shot "$1" 2>/dev/null && [ "$(bb_run_down "$1" 314 16 $BB_BAR)" -gt 0 ]
}

# bb_quit_ok WHAT: quits with Escape and checks that the run ended with exit code 0.
bb_quit_ok() {
    bb_quit >"$BB_DIR/rc"
    bb_check "Escape ends the $1 with exit code 0" test "$(cat "$BB_DIR/rc")" = 0
}

# bb_audio_size: bytes in the disk audio file so far.
bb_audio_size() {
    stat -c %s "$BB_DIR/audio.raw" 2>/dev/null || echo 0
}

# bb_audio_loud_part FROM COUNT: 0 when COUNT bytes from byte FROM of the audio file hold a loud sample.
bb_audio_loud_part() {
    od -An -v -t d2 -w2 -j "$1" -N "$2" "$BB_DIR/audio.raw" |
        awk '{ v = $1 < 0 ? -$1 : $1; if (v > 500) { found = 1; exit } } END { exit found ? 0 : 1 }'
}
