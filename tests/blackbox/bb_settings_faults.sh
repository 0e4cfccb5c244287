#!/usr/bin/env bash
# Faults while the real program saves its settings at quit. strace injects
# them into the save's steps: a full disk found at the sync of the temporary
# (ENOSPC), and the rename held for 5 s, the temporary written whole, while
# the program is killed with SIGKILL; then plain kills at moments right after
# the quit. Each fault also meets a settings file with a second hard link,
# and, as an unprivileged user, a working directory that takes no new file.
# Then two programs quitting together, one's rename held until the other's
# save is done; last, a real full disk: a small tmpfs filled up. The settings
# file must hold its old text or the whole new one after every fault, never
# be empty or cut.
. "$(dirname "$0")/lib.sh"

bb_init
bb_quiet_x11_leak
REAL_BIN=$BB_BIN
W="$BB_DIR/work"
CFG="$W/vesktrob.cfg"
OLD_TEXT='VOL=40\nFONTSIZE=1\n'
# What a quit writes after reading the old text.
printf ';Last played file\nLASTPLAY=""\n;Music volume\nVOL=40\n;Font size\nFONTSIZE=1\n;Path list\nPATHLIST=".;./res;/usr/local/etc/fonts"\n;Fontfile\nFONTFILE="VL-Gothic-Regular.ttf"\n' >"$BB_DIR/new.cfg"
printf "$OLD_TEXT" >"$BB_DIR/old.cfg"

# The unprivileged user the read-only directory cases run as: nobody under root.
AS_USER=()
if [ "$(id -u)" = 0 ]; then
    if setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; then
        AS_USER=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
        chmod 711 "$BB_DIR"
    else
        AS_USER=(none)
        echo "# running as root and setpriv cannot switch to nobody: the read-only directory cases are not run"
    fi
fi

# start_through CMD...: the program is started through CMD (its path appended last).
start_through() {
    printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$*" "$REAL_BIN" >"$BB_DIR/wrap"
    chmod 755 "$BB_DIR/wrap"
    BB_BIN="$BB_DIR/wrap"
}

# setup KIND: a fresh working directory with the old settings file; KIND is
# plain, link (a second hard link, backup.cfg) or rodir (a working directory
# the program's user may not write, the file itself writable).
setup() {
    bb_fresh
    printf "$OLD_TEXT" >"$CFG"
    : >"$BB_DIR/audio.raw"
    USER_PREFIX=""
    case $1 in
        link) ln "$CFG" "$W/backup.cfg" ;;
        rodir)
            if [ "$(id -u)" = 0 ]; then
                chown -h nobody:nogroup "$W" "$W/res" "$CFG" "$BB_DIR/audio.raw"
                USER_PREFIX="${AS_USER[*]}"
            fi
            chmod 555 "$W"
            ;;
    esac
}

# runnable KIND: 0 when the case can bind the program as it binds a user.
runnable() {
    [ "$1" != rodir ] && return 0
    [ "${AS_USER[0]:-}" = none ] && return 1
    if ${USER_PREFIX:-} touch "$W/probe" 2>/dev/null; then
        rm -f "$W/probe"
        return 1
    fi
    return 0
}

# the_program: the pid of the program itself, below strace.
the_program() {
    local child
    child=$(cut -d' ' -f1 "/proc/$BB_PID/task/$BB_PID/children" 2>/dev/null)
    echo "${child:-$BB_PID}"
}

# kill_after_quit SECONDS: Escape is held down, and SECONDS later the program is killed.
kill_after_quit() {
    local pid
    pid=$(the_program)
    xdotool windowfocus "$BB_WIN" 2>/dev/null
    xdotool keydown Escape
    sleep "$1"
    kill -9 "$pid" 2>/dev/null
    xdotool keyup Escape
    { wait "$BB_PID"; } 2>/dev/null
    BB_PID=""
}

# temporaries [FILE]: how many save temporaries (FILE.tmp.*) stand beside FILE ($CFG).
temporaries() {
    local f=${1:-$CFG}
    find "$(dirname "$f")" -maxdepth 1 -name "$(basename "$f").tmp.*" | wc -l
}

# saving_held: the program has written its temporary and waits to rename it, or has ended.
saving_held() {
    [ "$(temporaries)" -gt 0 ] || ! bb_alive
}

cfg_is() {
    bb_same_file "$CFG" "$BB_DIR/$1.cfg"
}

old_or_new() {
    cfg_is old || cfg_is new
}

no_temporary() {
    [ "$(temporaries)" = 0 ]
}

# stray_is_new: the temporary a killed save left holds the whole new text.
stray_is_new() {
    bb_same_file "$(find "$W" -maxdepth 1 -name 'vesktrob.cfg.tmp.*' | head -1)" "$BB_DIR/new.cfg"
}

# checks_after KIND: the settings file, and its second name, hold the old text.
checks_after() {
    bb_check "$BB_CASE: the settings file is neither empty nor cut" old_or_new
    bb_check "$BB_CASE: the settings file holds its old text" cfg_is old
    [ "$1" = link ] && bb_check "$BB_CASE: its second name holds the old text" bb_same_file "$W/backup.cfg" "$BB_DIR/old.cfg"
    return 0
}

# The leak checker of the sanitizer build cannot run under ptrace: it is off for the traced runs.
RENAMES=rename,renameat,renameat2
TRACED=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    strace -f -qq -o "$BB_DIR/strace.log" -e trace=fsync,$RENAMES)

for kind in plain link rodir; do
    # ---- the disk is full: the temporary's sync fails ----
    setup $kind
    if ! runnable $kind; then
        echo "# $kind: the mode does not stop this run's user; its cases are not run"
        continue
    fi
    start_through "${TRACED[@]}" -e inject=fsync:error=ENOSPC $USER_PREFIX
    bb_case_start "$kind, disk full"
    bb_stop
    bb_check "$BB_CASE: Escape still ends the program with 0" test "$BB_RC" = 0
    bb_check "$BB_CASE: no sanitizer report" bb_sanitizer_clean
    checks_after $kind
    bb_check "$BB_CASE: no temporary is left" no_temporary

    # ---- the rename held for 5 s, and the program killed meanwhile ----
    setup $kind
    start_through "${TRACED[@]}" -e inject=$RENAMES:delay_enter=5s $USER_PREFIX
    bb_case_start "$kind, killed between the write and the rename"
    xdotool windowfocus "$BB_WIN" 2>/dev/null
    bb_key Escape
    bb_wait 5 saving_held
    sleep 0.5
    { kill -9 "$(the_program)"; wait "$BB_PID"; } 2>/dev/null
    BB_PID=""
    checks_after $kind
    [ $kind = rodir ] || bb_check "$BB_CASE: the kill came after the whole new text was written" stray_is_new
    strays=$(temporaries)

    # ---- the next run, without faults, saves the whole new text over what the kill left ----
    start_through $USER_PREFIX
    bb_case_start "$kind, the run after the kill"
    bb_stop
    if [ $kind = rodir ]; then
        checks_after $kind
    else
        bb_check "$BB_CASE: the settings file holds the whole new text" cfg_is new
        [ $kind = link ] && bb_check "$BB_CASE: its second name keeps the old text" bb_same_file "$W/backup.cfg" "$BB_DIR/old.cfg"
    fi
    bb_check "$BB_CASE: it leaves no temporary of its own" test "$(temporaries)" = "$strays"

    # ---- plain kills at moments right after the quit ----
    for moment in 0 0.005 0.01 0.02 0.05 0.1; do
        setup $kind
        start_through $USER_PREFIX
        bb_case_start "$kind, killed $moment s after Escape"
        kill_after_quit $moment 2>/dev/null   # without the shell's note on the killed job
        if [ $kind = rodir ]; then
            checks_after $kind
        else
            bb_check "$BB_CASE: the settings file is neither empty nor cut" old_or_new
        fi
    done
done

# ---- two programs quitting together in one working directory ----
# The first one's font is changed and its rename held 2 s; the second one's
# sync is held 1 s, so it saves while the first one's temporary waits, and the
# first one renames last: the settings are its own, whole.
sed 's/^FONTSIZE=1$/FONTSIZE=2/' "$BB_DIR/new.cfg" >"$BB_DIR/first.cfg"
setup plain
start_through env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -qq -o "$BB_DIR/strace-first.log" -e trace=fsync,$RENAMES -e inject=$RENAMES:delay_enter=2s
bb_case_start "two programs quitting together, the first"
FIRST_PID=$BB_PID FIRST_WIN=$BB_WIN FIRST=$(the_program)
bb_key Right
# second_window: the window that is not the first program's, in BB_WIN.
second_window() {
    BB_WIN=$(xdotool search --onlyvisible --class . 2>/dev/null | grep -vx "$FIRST_WIN" | head -1)
    [ -n "$BB_WIN" ]
}
start_through env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -qq -o "$BB_DIR/strace-second.log" -e trace=fsync,$RENAMES -e inject=fsync:delay_enter=1s
BB_CASE="two programs quitting together"
bb_start
bb_check "$BB_CASE: the second program shows its window" bb_wait 10 second_window
bb_check "$BB_CASE: and its main menu" bb_menu_up
kill -TERM "$FIRST" "$(the_program)"
wait "$FIRST_PID"
FIRST_RC=$?
wait "$BB_PID"
BB_RC=$?
BB_PID=""
bb_check "$BB_CASE: both end with 0" test "$FIRST_RC/$BB_RC" = 0/0
bb_check "$BB_CASE: the settings are the first one's, whole" cfg_is first
bb_check "$BB_CASE: both saves renamed a whole file" test "$(cat "$BB_DIR/strace-first.log" "$BB_DIR/strace-second.log" | grep -cE 'rename.* = 0( \(DELAYED\))?$')" = 2
bb_check "$BB_CASE: no temporary is left" no_temporary

# ---- a real full disk: the settings file, through a link, on a small tmpfs filled up ----
FULL="$BB_DIR/full"
mkdir -p "$FULL"
if mount -t tmpfs -o size=256k tmpfs "$FULL" 2>/dev/null; then
    bb_fresh
    printf "$OLD_TEXT" >"$FULL/vesktrob.cfg"
    ln -s "$FULL/vesktrob.cfg" "$CFG"
    dd if=/dev/zero of="$FULL/filler" bs=4k 2>/dev/null
    start_through ""
    bb_case_start "full tmpfs"
    bb_stop
    bb_check "$BB_CASE: Escape still ends the program with 0" test "$BB_RC" = 0
    bb_check "$BB_CASE: the settings file holds its old text" bb_same_file "$FULL/vesktrob.cfg" "$BB_DIR/old.cfg"
    bb_check "$BB_CASE: the link stays a link" test -L "$CFG"
    bb_check "$BB_CASE: no temporary is left" test "$(temporaries "$FULL/vesktrob.cfg")" = 0
    # With room again, the same save goes through.
    rm -f "$FULL/filler"
    start_through ""
    bb_case_start "tmpfs with room"
    bb_stop
    bb_check "$BB_CASE: the settings file holds the whole new text" bb_same_file "$FULL/vesktrob.cfg" "$BB_DIR/new.cfg"
    umount "$FULL"
else
    echo "# a tmpfs cannot be mounted here: the full disk case is not run"
fi

bb_done
