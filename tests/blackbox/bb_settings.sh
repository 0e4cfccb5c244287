#!/usr/bin/env bash
# The settings file of the real program under Xvfb: a file with a larger font and
# a lower volume is read at start (the main menu comes up in the 24-pixel font)
# and written back byte for byte at quit; without a file, the quit writes the
# ten default lines. Then, run by an unprivileged user, the quit over what a
# user may keep as the settings file: a read-only file, a read-only working
# directory (both left as they were), a link to a file not made yet, a file
# with two names, and a last played song whose name holds a TAB.
. "$(dirname "$0")/lib.sh"

bar_height_is() {
    [ "$(bb_run_down "$1" 314 16 $BB_BAR)" = "$2" ]
}

# inner_height_is FILE N: the darker upper half of the bar, set in by 2 pixels, is N rows.
inner_height_is() {
    [ "$(bb_run_down "$1" 300 16 60 220 0)" = "$2" ] && [ "$(bb_run_down "$1" 1 16 $BB_BAR)" -ge "$2" ]
}

bb_init
bb_quiet_x11_leak
CFG="$BB_DIR/work/vesktrob.cfg"

# ---- a settings file with FONTSIZE=1 and VOL=40 ----
printf ';Last played file\nLASTPLAY=""\n;Music volume\nVOL=40\n;Font size\nFONTSIZE=1\n;Path list\nPATHLIST=".;./res;/usr/local/etc/fonts"\n;Fontfile\nFONTFILE="VL-Gothic-Regular.ttf"\n' >"$CFG"
cp "$CFG" "$BB_DIR/written.cfg"
bb_start || exit 1
bb_check "the main menu comes up" bb_wait 10 bb_list_up "$BB_DIR/big.png"
bb_check "the cursor bar is 24 rows tall: the 24-pixel font was read" bar_height_is "$BB_DIR/big.png" 24
bb_check "its darker upper half is 12 rows" inner_height_is "$BB_DIR/big.png" 12
bb_quit_ok "run with the file"
bb_check "the quit wrote the same ten lines back" bb_same_file "$CFG" "$BB_DIR/written.cfg"

# ---- no settings file: the defaults ----
bb_fresh
bb_start || exit 1
bb_check "the main menu comes up without a settings file" bb_wait 10 bb_list_up "$BB_DIR/small.png"
bb_check "the cursor bar is 16 rows tall: the default font" bar_height_is "$BB_DIR/small.png" 16
bb_quit_ok "run without a file"
printf ';Last played file\nLASTPLAY=""\n;Music volume\nVOL=128\n;Font size\nFONTSIZE=0\n;Path list\nPATHLIST=".;./res;/usr/local/etc/fonts"\n;Fontfile\nFONTFILE="VL-Gothic-Regular.ttf"\n' >"$BB_DIR/defaults.cfg"
bb_check "the quit wrote the ten default lines" bb_same_file "$CFG" "$BB_DIR/defaults.cfg"

# ---- as an unprivileged user: root ignores the mode bits ----
USER_OK=1
if [ "$(id -u)" = 0 ]; then
    if setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; then
        printf '#!/bin/sh\nexec setpriv --reuid=nobody --regid=nogroup --clear-groups "%s" "$@"\n' "$BB_BIN" >"$BB_DIR/as-user"
        chmod 755 "$BB_DIR/as-user"
        BB_BIN="$BB_DIR/as-user"
        chmod 711 "$BB_DIR"
        echo "# the following runs are the user nobody's"
    else
        USER_OK=0
        echo "# running as root and setpriv cannot switch to nobody: the user cases are not run"
    fi
fi

# user_fresh: a new working directory, and the audio file, owned by the user the program runs as.
user_fresh() {
    bb_fresh
    : >"$BB_DIR/audio.raw"
    if [ "$(id -u)" = 0 ]; then
        chown -h nobody:nogroup "$BB_DIR/work" "$BB_DIR/work/res" "$BB_DIR/audio.raw"
    fi
}

# user_run WHAT [KEYS...]: starts the program, waits for the main menu, presses the keys and quits.
user_run() {
    local what=$1
    shift
    bb_start || { bb_check "the $what run shows a window" false; return; }
    bb_check "the main menu comes up in the $what run" bb_wait 10 bb_list_up "$BB_DIR/user.png"
    bb_keys "$@"
    bb_quit_ok "$what run"
}

# as_user CMD...: runs CMD as the user the program runs as.
as_user() {
    if [ "$(id -u)" = 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
    else
        "$@"
    fi
}

mode_is() {
    [ "$(stat -c %a "$1")" = "$2" ]
}

# lastplay_is SUFFIX: the saved LASTPLAY line holds a path ending in SUFFIX, byte for byte.
lastplay_is() {
    grep -a '^LASTPLAY="' "$CFG" | grep -qF "$1\""
}

if [ "$USER_OK" = 1 ]; then
    # What a quit writes after reading 'VOL=40' and 'FONTSIZE=1'.
    sed 's/^VOL=128$/VOL=40/; s/^FONTSIZE=0$/FONTSIZE=1/' "$BB_DIR/defaults.cfg" >"$BB_DIR/saved40.cfg"

    # A read-only settings file: nothing replaces it; these settings are lost.
    user_fresh
    printf 'VOL=40\nFONTSIZE=1\n' >"$CFG"
    cp "$CFG" "$BB_DIR/kept.cfg"
    [ "$(id -u)" = 0 ] && chown nobody:nogroup "$CFG"
    chmod 444 "$CFG"
    if as_user sh -c "echo >>'$CFG'" 2>/dev/null; then
        echo "# the mode does not stop this run's user: the read-only file case is not run"
    else
        user_run "read-only file"
        bb_check "the read-only settings file is left as it was" bb_same_file "$CFG" "$BB_DIR/kept.cfg"
        bb_check "and is still read-only" mode_is "$CFG" 444
    fi

    # A read-only working directory with a writable settings file: no temporary
    # can go beside it, and writing in place could leave it cut, so it stays as it was.
    user_fresh
    printf 'VOL=40\nFONTSIZE=1\n' >"$CFG"
    cp "$CFG" "$BB_DIR/kept.cfg"
    [ "$(id -u)" = 0 ] && chown nobody:nogroup "$CFG"
    chmod 555 "$BB_DIR/work"
    if as_user touch "$BB_DIR/work/probe" 2>/dev/null; then
        echo "# the mode does not stop this run's user: the read-only directory case is not run"
    else
        user_run "read-only directory"
        bb_check "the settings file of the read-only directory is left as it was" bb_same_file "$CFG" "$BB_DIR/kept.cfg"
    fi
    chmod 755 "$BB_DIR/work"

    # A link to a file not made yet: the quit makes the file, the link stays.
    user_fresh
    as_user mkdir "$BB_DIR/work/conf"
    ln -s conf/real.cfg "$CFG"
    user_run "dangling link"
    bb_check "the link is still a link to conf/real.cfg" test "$(readlink "$CFG")" = conf/real.cfg
    bb_check "the quit wrote the ten default lines where it points" bb_same_file "$BB_DIR/work/conf/real.cfg" "$BB_DIR/defaults.cfg"

    # A settings file with a second name: the settings file is replaced whole,
    # and the second name keeps the old text.
    user_fresh
    printf 'VOL=40\nFONTSIZE=1\n' >"$CFG"
    cp "$CFG" "$BB_DIR/kept.cfg"
    [ "$(id -u)" = 0 ] && chown nobody:nogroup "$CFG"
    ln "$CFG" "$BB_DIR/work/backup.cfg"
    user_run "two names"
    bb_check "the settings file holds the saved settings" bb_same_file "$CFG" "$BB_DIR/saved40.cfg"
    bb_check "the second name keeps the old text" bb_same_file "$BB_DIR/work/backup.cfg" "$BB_DIR/kept.cfg"

    # A song whose name holds a TAB, played from the browser: the name is saved,
    # and the next run reads it back and writes it again unchanged.
    user_fresh
    TAB=$(printf '\t')
    mkdir "$BB_DIR/work/m"
    bb_mp3 "$BB_DIR/work/m/a${TAB}b.mp3" 1 440
    [ "$(id -u)" = 0 ] && chown -R nobody:nogroup "$BB_DIR/work/m"
    bb_start || bb_check "the TAB run shows a window" false
    bb_check "the main menu comes up in the TAB run" bb_wait 10 bb_list_up "$BB_DIR/user.png"
    bb_keys Down Control_L
    bb_open_entry "$BB_DIR/work" m
    bb_open_entry "$BB_DIR/work/m" "a${TAB}b.mp3"
    bb_keys 0.5
    bb_quit_ok "TAB run"
    bb_check "the last played song is saved with the TAB in its name" lastplay_is "/m/a${TAB}b.mp3"
    cp "$CFG" "$BB_DIR/tab.cfg"
    user_run "second TAB"
    bb_check "the next run writes the same file again" bb_same_file "$CFG" "$BB_DIR/tab.cfg"
fi

bb_done
