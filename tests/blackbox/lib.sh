# Shared by the black-box runs: a fresh working directory, a private Xvfb
# display, the real program started in it, keys pressed the way a person
# holds them, and the screen, settings and audio read back.
# Source it, then call bb_init; everything is cleaned up on exit.

set -u

BB_BIN=${VESK_BIN:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/vesktrob}
BB_RES=${VESK_RES_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/res}
BB_TONE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/tone.py"   # tones measured in the audio file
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

# ---- helpers for the hostile-input and valgrind runs ----

BB_RC=""
BB_CASE=""
BB_MODES_BIND=1
BB_AS=()
BB_SEED_VOL=77
BB_SEED_FONT=2
BB_PATHLIST_DEFAULT='.;./res;/usr/local/etc/fonts'
BB_FONTFILE_DEFAULT='VL-Gothic-Regular.ttf'
BB_SEED_ROWS="/seed/one.mp3|One|Ann|Blue
/seed/three.ogg|Three|Cid|Red
/seed/two's.mp3|Two's|Ann|Blue"

# bb_keys KEY...: presses keys in turn: NAME once, NAME*N N times, NAME~S held S
# seconds (auto-repeat), a bare number waits that many seconds.
bb_keys() {
    local k
    for k in "$@"; do
        case $k in
            [0-9]*) sleep "$k" ;;
            *'*'*) bb_key "${k%%\**}" "${k##*\*}" ;;
            *'~'*) xdotool keydown "${k%%~*}"; sleep "${k##*~}"; xdotool keyup "${k%%~*}"; sleep 0.15 ;;
            *) bb_key "$k" ;;
        esac
    done
}

# bb_alive: 0 while the program started last still runs (a zombie does not).
bb_alive() {
    local state
    [ -n "$BB_PID" ] || return 1
    state=$(sed 's/^.*) //' "/proc/$BB_PID/stat" 2>/dev/null | cut -d' ' -f1)
    [ -n "$state" ] && [ "$state" != Z ]
}

# bb_stop [SECONDS]: Escape, then up to SECONDS (15) for the program to end; a program
# still running then is killed. Sets BB_RC to its exit status.
bb_stop() {
    local limit=${1:-15} i
    BB_RC=""
    [ -n "$BB_PID" ] || return 0
    xdotool windowfocus "$BB_WIN" 2>/dev/null
    bb_key Escape
    for i in $(seq 1 $((limit * 10))); do
        bb_alive || break
        sleep 0.1
    done
    if bb_alive; then
        echo "# $BB_CASE: still running ${limit}s after Escape; killed"
        kill -9 "$BB_PID" 2>/dev/null
    fi
    wait "$BB_PID"
    BB_RC=$?
    BB_PID=""
}

# bb_sanitizer_clean: 0 when the program's stderr holds no sanitizer report.
bb_sanitizer_clean() {
    ! grep -qE 'ERROR: AddressSanitizer|runtime error:|LeakSanitizer' "$BB_DIR/stderr.txt"
}

# bb_show_stderr: the first lines of the program's stderr, as comments of the run's output.
bb_show_stderr() {
    local line
    grep -av 'SDL disk writer\|Writing to file' "$BB_DIR/stderr.txt" | head -40 |
        while IFS= read -r line; do printf '# %s: %s\n' "$BB_CASE" "$line"; done
}

# bb_peak_kb: the running program's peak resident memory (VmHWM) in kB.
bb_peak_kb() {
    awk '/^VmHWM:/ { print $2 }' "/proc/$BB_PID/status" 2>/dev/null
}

# bb_bind_modes: run as root, the program is started without the capabilities that
# override file modes, so that chmod binds it as it binds a user; BB_MODES_BIND is
# 0 (and the run says so) when that cannot be done. bb_as CMD runs CMD the same way.
bb_bind_modes() {
    local drop=(setpriv --bounding-set=-dac_override,-dac_read_search --)
    BB_MODES_BIND=1
    [ "$(id -u)" = 0 ] || return 0
    mkdir -p "$BB_DIR/probe" && chmod 000 "$BB_DIR/probe"
    if "${drop[@]}" true 2>/dev/null && ! "${drop[@]}" ls "$BB_DIR/probe" >/dev/null 2>&1; then
        BB_AS=("${drop[@]}")
        printf '#!/bin/sh\nexec %s "%s" "$@"\n' "${drop[*]}" "$BB_BIN" >"$BB_DIR/as-user"
        chmod +x "$BB_DIR/as-user"
        BB_BIN="$BB_DIR/as-user"
        echo "# running as root: the program runs without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, so file modes bind it"
    else
        BB_MODES_BIND=0
        echo "# running as root and the capabilities cannot be dropped: chmod does not stop the program; mode cases are not exercised"
    fi
    chmod 700 "$BB_DIR/probe" && rmdir "$BB_DIR/probe"
}

bb_as() {
    "${BB_AS[@]}" "$@"
}

# bb_seed_settings [LASTPLAY]: a settings file with known values (volume and font size not the defaults),
# and no resume file: one an earlier case left would name a song played after these settings were
# written, and a start takes the song of the newer file for the last played one.
bb_seed_settings() {
    rm -f "$BB_DIR/work/vesktrob.resume"
    printf ';Last played file\nLASTPLAY="%s"\n;Music volume\nVOL=%d\n;Font size\nFONTSIZE=%d\n;Path list\nPATHLIST="%s"\n;Fontfile\nFONTFILE="%s"\n' \
        "${1:-}" "$BB_SEED_VOL" "$BB_SEED_FONT" "$BB_PATHLIST_DEFAULT" "$BB_FONTFILE_DEFAULT" >"$BB_DIR/work/vesktrob.cfg"
}

# bb_seed_library: a fresh vesktrob.db holding three known rows.
bb_seed_library() {
    rm -f "$BB_DIR/work/vesktrob.db"
    sqlite3 "$BB_DIR/work/vesktrob.db" \
        "CREATE TABLE songlist ( path TEXT PRIMARY KEY, title TEXT , artist TEXT , album TEXT );
         INSERT INTO songlist VALUES ('/seed/one.mp3','One','Ann','Blue'), ('/seed/two''s.mp3','Two''s','Ann','Blue'),
                                     ('/seed/three.ogg','Three','Cid','Red');"
}

# bb_settings_kept: the seeded volume, font size, path list and font file are in vesktrob.cfg.
bb_settings_kept() {
    [ "$(bb_cfg VOL)" = "$BB_SEED_VOL" ] && [ "$(bb_cfg FONTSIZE)" = "$BB_SEED_FONT" ] &&
        [ "$(bb_cfg PATHLIST)" = "$BB_PATHLIST_DEFAULT" ] && [ "$(bb_cfg FONTFILE)" = "$BB_FONTFILE_DEFAULT" ]
}

# bb_library_kept: the three seeded rows are in vesktrob.db, unchanged.
bb_library_kept() {
    [ "$(sqlite3 "$BB_DIR/work/vesktrob.db" "SELECT path,title,artist,album FROM songlist WHERE path LIKE '/seed/%' ORDER BY path;" 2>/dev/null)" = "$BB_SEED_ROWS" ]
}

# bb_rows WHERE: how many rows of vesktrob.db match the condition.
bb_rows() {
    sqlite3 "$BB_DIR/work/vesktrob.db" "SELECT count(*) FROM songlist WHERE $1;" 2>/dev/null
}

# bb_rows_are N: vesktrob.db holds N rows.
bb_rows_are() {
    [ "$(bb_rows 1)" = "$1" ]
}

# bb_lastplay_is PATH: the saved last played file is PATH, byte for byte; a
# value written escaped (LASTPLAY=%"..." with %XX) is decoded first.
bb_lastplay_is() {
    python3 - "$BB_DIR/work/vesktrob.cfg" "$1" <<'PY'
import os, re, sys
value = None
for line in open(sys.argv[1], "rb").read().split(b"\n"):
    m = re.match(rb'LASTPLAY[ \t]*=[ \t]*(%?)(.*)$', line)
    if m:
        value = m.group(2).replace(b'"', b"")
        if m.group(1):
            value = re.sub(rb"%([0-9A-Fa-f]{2})", lambda e: bytes([int(e.group(1), 16)]), value)
sys.exit(0 if value == os.fsencode(sys.argv[2]) else 1)
PY
}

# bb_kept_checks: checks, for the case BB_CASE, that the seeded library rows and settings are kept.
bb_kept_checks() {
    bb_check "$BB_CASE: the seeded library rows are kept" bb_library_kept
    bb_check "$BB_CASE: the seeded settings are kept" bb_settings_kept
}

# bb_same_file A B: the two files hold the same bytes.
bb_same_file() {
    cmp -s "$1" "$2"
}

# bb_not_grep PATTERN FILE: FILE has no line matching PATTERN.
bb_not_grep() {
    ! grep -q "$1" "$2"
}

# bb_hex TEXT: the bytes of TEXT in upper-case hex, as SQLite's hex() writes them.
bb_hex() {
    printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n' | tr a-f A-F
}

# bb_entry_line DIR NAME: the browser's line (0 first) for NAME in DIR, from the
# directory's own order (names beginning with "." hidden except . and ..);
# -1 when not shown. Byte-exact, so any name works.
bb_entry_line() {
    perl -e '
        my ($dir, $want) = @ARGV;
        opendir(my $h, $dir) or do { print "-1\n"; exit };
        my $line = 0;
        while (defined(my $e = readdir($h))) {
            next if $e =~ /^\./ && $e ne "." && $e ne "..";
            if ($e eq $want) { print "$line\n"; exit }
            $line++;
        }
        print "-1\n";' "$1" "$2"
}

# bb_open_entry DIR NAME [FROM]: in a browser listing DIR with the cursor on the
# first line (or on FROM's line), moves to NAME and presses enter.
bb_open_entry() {
    local to from=0
    to=$(bb_entry_line "$1" "$2")
    [ -n "${3:-}" ] && from=$(bb_entry_line "$1" "$3")
    if [ "$to" -lt 0 ] || [ "$from" -lt 0 ]; then
        echo "# $BB_CASE: $2 or ${3:-the first line} is not listed in $1"
        return 1
    fi
    if [ "$to" -ge "$from" ]; then
        bb_keys "Down*$((to - from))" Control_L
    else
        bb_keys "Up*$((from - to))" Control_L
    fi
}

# bb_menu_up: within 10 s, a list is drawn with its cursor bar (the bar's green,
# 80,240,16, at its right end) on the first row, as the main menu comes up.
bb_menu_up() {
    bb_wait 10 bb_menu_drawn
}

bb_menu_drawn() {
    bb_shot "$BB_DIR/menu.png" 2>/dev/null && [ "$(bb_colour_count "$BB_DIR/menu.png" 314 17 1 1 80 240 16)" = 1 ] &&
        [ "$(bb_ink "$BB_DIR/menu.png" 0 16 300 200)" -gt 0 ]
}

# bb_case_start LABEL [ARG]: starts the program (on ARG when given) for one case and
# waits for the main menu; a start that fails counts as a failed check.
bb_case_start() {
    BB_CASE=$1
    shift
    bb_check "$BB_CASE: the program starts and shows the main menu" bb_start_menu "$@"
}

bb_start_menu() {
    bb_start "$@" && bb_menu_up
}

# bb_case_end: the program must still run, end with 0 on Escape and leave no sanitizer report.
bb_case_end() {
    bb_check "$BB_CASE: still running after the keys" bb_alive
    bb_stop
    bb_check "$BB_CASE: Escape ends it with exit code 0" test "$BB_RC" = 0
    bb_check "$BB_CASE: no sanitizer report" bb_sanitizer_clean
    { [ "$BB_RC" = 0 ] && bb_sanitizer_clean; } || bb_show_stderr
}

# bb_scan [SECONDS]: from the main menu, "Scan current directory", then waits (20 s)
# until the "Scanning..." box is gone, so that the next keys meet a running loop.
bb_scan() {
    bb_keys Down*5 Control_L
    bb_wait "${1:-20}" bb_no_box
}

bb_no_box() {
    local g
    bb_shot "$BB_DIR/box.png" 2>/dev/null || return 1
    g=$(bb_pixel "$BB_DIR/box.png" 210 150 | cut -d, -f2)
    [ -n "$g" ] && [ "$g" -lt 150 ]
}

# bb_colour_count FILE X Y W H R G B: how many pixels of the rectangle have the colour
# (each channel within 12).
bb_colour_count() {
    convert "$1" -crop "$4x$5+$2+$3" +repage -depth 8 txt:- |
        awk -F'[(,)]' -v r="$6" -v g="$7" -v b="$8" '
            function near(a, c) { return a - c <= 12 && c - a <= 12 }
            NR > 1 && near($3, r) && near($4, g) && near($5, b) { n++ }
            END { print n + 0 }'
}
