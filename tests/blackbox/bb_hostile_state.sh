#!/usr/bin/env bash
# Hostile state through the real program: settings files of random bytes, of
# 5000-byte values, a directory, a link to a pipe or device, a directory where
# older saves put their temporary; a read-only working directory; named pipes called like
# the font and the UI image; a database of random bytes (moved aside and made
# anew), a read-only one and one held locked by another process. The program
# must keep running, quit with 0, stay free of sanitizer reports and never
# lose the settings or rows there before.
. "$(dirname "$0")/lib.sh"

bb_init
bb_quiet_x11_leak
bb_bind_modes
W="$BB_DIR/work"
CFG="$W/vesktrob.cfg"
DB="$W/vesktrob.db"
mkdir -p "$W/m"
bb_mp3 "$W/m/good.mp3" 1 440 "Good" "Tester" "Hostile"

cfg_is_whole() {
    [ "$(wc -l <"$CFG")" = 10 ] && [ "$(head -1 "$CFG")" = ";Last played file" ]
}

# fits KEY: the saved value of KEY holds at most 4095 bytes of valid UTF-8.
fits() {
    local v
    v=$(bb_cfg "$1")
    [ "$(printf '%s' "$v" | wc -c)" -le 4095 ] && printf '%s' "$v" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1
}

# random_file FILE BYTES SEED: reproducible random bytes.
random_file() {
    python3 -c "import random, sys; r = random.Random($3); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range($2)))" >"$1"
}

# locked_out: another connection is refused the database at once.
locked_out() {
    ! sqlite3 -cmd '.timeout 0' "$DB" 'SELECT count(*) FROM songlist;' >/dev/null 2>&1
}

# blocks CMD...: CMD fails when run with the program's privileges (the mode really binds).
blocks() {
    ! bb_as "$@" >/dev/null 2>&1
}

# play_and_scan [busy]: "Directory", play m/good.mp3 from the browser, back;
# then the menu button, which hands the working directory to the scan, and the
# scan; with busy, the scan must end with its box saying the library is busy.
play_and_scan() {
    bb_keys Down Control_L
    bb_open_entry "$W" m
    bb_open_entry "$W/m" good.mp3
    bb_keys 0.8 Alt_L Return
    if [ "${1:-}" = busy ]; then
        scan_says_busy
    else
        bb_scan
    fi
}

# box_text_sum FILE: a checksum of the message box's first text line.
box_text_sum() {
    bb_crop_sum "$1" 100 80 120 16
}

# box_up FILE: a screenshot into FILE shows the message box with a text.
box_up() {
    bb_shot "$1" 2>/dev/null && [ "$(bb_pixel "$1" 210 150)" = "0,192,0" ] &&
        [ "$(bb_ink "$1" 100 80 120 16)" -gt 0 ]
}

# box_says_other: the box is up with a first line other than the one in scanning.png.
box_says_other() {
    box_up "$BB_DIR/busy.png" && [ "$(box_text_sum "$BB_DIR/busy.png")" != "$(box_text_sum "$BB_DIR/scanning.png")" ]
}

# scan_says_busy: the scan while the library is held: "Scanning...", then a
# box of another text while the menu has not come back, then the main menu.
scan_says_busy() {
    bb_keys Down*5 Control_L
    bb_check "$BB_CASE: the scan's box comes up" bb_wait 2 box_up "$BB_DIR/scanning.png"
    bb_check "$BB_CASE: its box then says the library is busy" bb_wait 10 box_says_other
    bb_check "$BB_CASE: and goes when the main menu comes back" bb_wait 10 bb_no_box
}

# ---- a settings file of random bytes ----
random_file "$CFG" 4096 7
bb_seed_library
bb_case_start "settings of random bytes"
bb_keys Down*2 Control_L 0.3 Control_L Control_L 0.5 Alt_L Return
bb_case_end
bb_check "$BB_CASE: the seeded library rows are kept" bb_library_kept
bb_check "$BB_CASE: the quit writes a whole settings file over it" cfg_is_whole
bb_check "$BB_CASE: the artist's song was played from the library" test "$(bb_cfg LASTPLAY)" = /seed/one.mp3

# ---- 5000-byte values: quoted, unquoted, multi-byte, a 5000-digit number ----
python3 - "$CFG" <<'PY'
import sys
lines = [
    'LASTPLAY="' + "a" * 5000 + '"',
    'PATHLIST="' + "\u00e9" * 2500 + '"',
    "UNKNOWN=" + "b" * 5000,
    'FONTFILE="' + "f" * 4990 + '.ttf"',
    "VOL=" + "9" * 5000,
    "VOL=77",
    "FONTSIZE=2",
]
open(sys.argv[1], "w", encoding="utf-8").write("\n".join(lines) + "\n")
PY
bb_seed_library
bb_case_start "5000-byte values"
bb_keys Control_L 0.3 Down Alt_L Return
bb_case_end
bb_check "$BB_CASE: the seeded library rows are kept" bb_library_kept
bb_check "$BB_CASE: the volume and font size that follow are read" test "$(bb_cfg VOL),$(bb_cfg FONTSIZE)" = 77,2
bb_check "$BB_CASE: the quit writes a whole settings file" cfg_is_whole
for key in LASTPLAY PATHLIST FONTFILE; do
    bb_check "$BB_CASE: $key is saved within 4095 bytes of whole characters" fits "$key"
done

# ---- the settings file is a directory ----
rm -f "$CFG"
mkdir "$CFG"
bb_seed_library
bb_case_start "settings file is a directory"
play_and_scan
bb_case_end
bb_check "$BB_CASE: the directory is still there" test -d "$CFG"
bb_check "$BB_CASE: the seeded library rows are kept" bb_library_kept
bb_check "$BB_CASE: the scan still enters the song" test "$(bb_rows "path LIKE '%/m/good.mp3'")" = 1
rmdir "$CFG"

# ---- a directory where an older save put its temporary: it stands in no save's way ----
bb_seed_settings ""
bb_seed_library
mkdir "$CFG.tmp"
bb_case_start "directory named like the old temporary"
play_and_scan
bb_case_end
bb_check "$BB_CASE: the quit saves a whole settings file" cfg_is_whole
bb_check "$BB_CASE: with the song played" bb_lastplay_is "$W/m/good.mp3"
bb_check "$BB_CASE: the directory is left as it was" test -d "$CFG.tmp"
bb_check "$BB_CASE: the seeded library rows are kept" bb_library_kept
rmdir "$CFG.tmp"

# ---- a read-only working directory: no new file, but the settings file is writable ----
# Writing in place could leave it cut, so the quit leaves it as it was.
bb_seed_settings ""
cp "$CFG" "$BB_DIR/seed.cfg"
bb_seed_library
chmod 555 "$W"
if [ "$BB_MODES_BIND" = 1 ] && blocks touch "$W/probe"; then
    bb_case_start "read-only working directory"
    play_and_scan
    bb_case_end
    bb_check "$BB_CASE: the settings file is left as it was" bb_same_file "$CFG" "$BB_DIR/seed.cfg"
    bb_check "$BB_CASE: the library holds just the seeded rows" test "$(bb_rows 1)" = 3
    bb_check "$BB_CASE: the seeded library rows are kept" bb_library_kept
else
    echo "# read-only working directory: the mode does not stop this run's program; case not exercised"
fi
chmod 755 "$W"

# ---- the settings file is a link to something that is no regular file ----
# The quit must not put a regular file in its place: a link to /dev/null would
# otherwise cost the system its /dev/null. A node of our own stands in for it.
mkfifo "$BB_DIR/pipe"
TARGETS=("$BB_DIR/pipe")
mknod "$BB_DIR/null" c 1 3 2>/dev/null && TARGETS+=("$BB_DIR/null")
[ "${#TARGETS[@]}" = 1 ] && echo "# no device node can be made here: the link to a device is not tried"
for target in "${TARGETS[@]}"; do
    kind=$(stat -c %F "$target")
    rm -f "$CFG"
    ln -s "$target" "$CFG"
    bb_seed_library
    bb_case_start "settings file links to a $kind"
    bb_keys Down Control_L 0.3 Return
    bb_case_end
    bb_check "$BB_CASE: the $kind it links to is left as it was" test "$(stat -c %F "$target")" = "$kind"
    bb_check "$BB_CASE: the link is left as it was" test -L "$CFG"
    bb_check "$BB_CASE: the seeded library rows are kept" bb_library_kept
done
rm -f "$CFG"

# ---- named pipes called like the font file and the UI image ----
# The lookup tries the working directory before res/: a pipe there must be
# passed over, never opened, or the start blocks before any window. The main
# menu's text shows that the font came from res/.
bb_seed_settings ""
bb_seed_library
mkfifo "$W/vesk_ui.png" "$W/$BB_FONTFILE_DEFAULT"
bb_case_start "named pipes called like the resources"
bb_keys Down Up
bb_case_end
bb_check "$BB_CASE: the UI image was found in res/" bb_not_grep 'Failed to load UIparts' "$BB_DIR/stdout.txt"
bb_check "$BB_CASE: the pipes are left as they were" test -p "$W/vesk_ui.png" -a -p "$W/$BB_FONTFILE_DEFAULT"
bb_check "$BB_CASE: the seeded settings are kept" bb_settings_kept
rm -f "$W/vesk_ui.png" "$W/$BB_FONTFILE_DEFAULT"

# ---- a database of random bytes ----
random_file "$DB" 65536 11
cp "$DB" "$BB_DIR/seed.db"
bb_seed_settings ""
bb_case_start "database of random bytes"
bb_keys Down*2 Control_L 0.3 Alt_L Down*3 Control_L 0.3 Alt_L
play_and_scan
bb_keys Down*4 Control_L 0.3 Control_L Alt_L
bb_case_end
bb_check "$BB_CASE: the file is moved aside as it was" bb_same_file "$DB.damaged" "$BB_DIR/seed.db"
bb_check "$BB_CASE: the scan fills a new library" test "$(bb_rows "path LIKE '%/m/good.mp3'")" = 1
bb_check "$BB_CASE: the program says where the file went" grep -q "vesktrob.db.damaged" "$BB_DIR/stdout.txt"
bb_check "$BB_CASE: the seeded settings are kept" bb_settings_kept
rm -f "$DB.damaged"

# ---- a read-only database ----
bb_seed_settings ""
bb_seed_library
cp "$DB" "$BB_DIR/seed.db"
chmod 444 "$DB"
if [ "$BB_MODES_BIND" = 1 ] && blocks sh -c "echo >>'$DB'"; then
    bb_case_start "read-only database"
    # The first artist's first song, read from the library, then a scan that cannot write.
    bb_keys Down*2 Control_L 0.3 Control_L Control_L 0.5 Alt_L Return
    bb_scan
    bb_case_end
    bb_check "$BB_CASE: the file is left as it was" bb_same_file "$DB" "$BB_DIR/seed.db"
    bb_check "$BB_CASE: the library is still read: its song was played" test "$(bb_cfg LASTPLAY)" = /seed/one.mp3
    bb_check "$BB_CASE: the seeded settings are kept" bb_settings_kept
else
    echo "# read-only database: the mode does not stop this run's program; case not exercised"
fi
chmod 644 "$DB"

# ---- a database that another process holds locked ----
bb_seed_settings ""
bb_seed_library
# The locker reads its statements from a pipe that stays open until the case ends.
mkfifo "$BB_DIR/locker"
sqlite3 "$DB" <"$BB_DIR/locker" >/dev/null 2>&1 &
LOCKER=$!
exec 4>"$BB_DIR/locker"
echo 'BEGIN EXCLUSIVE;' >&4
bb_check "locked database: another process holds the lock" bb_wait 5 locked_out
bb_case_start "locked database"
bb_keys Down*2 Control_L 0.5 Alt_L Down*4 Control_L 0.5 Alt_L
START=$(date +%s)
play_and_scan busy
echo "# $BB_CASE: browsing, playing and the scan took $(($(date +%s) - START)) s with the lock held"
bb_check "$BB_CASE: the lock is still held at the end" locked_out
bb_case_end
exec 4>&-
wait "$LOCKER"
bb_check "$BB_CASE: the seeded library rows are kept" bb_library_kept
bb_check "$BB_CASE: nothing was written past the lock" test "$(bb_rows 1)" = 3
bb_check "$BB_CASE: the seeded settings are kept" bb_settings_kept

# Once the lock is gone, the same scan enters the song: the file took no harm.
bb_seed_settings ""
bb_case_start "database after the lock"
play_and_scan
bb_case_end
bb_check "$BB_CASE: the scan enters the song" test "$(bb_rows "path LIKE '%/m/good.mp3'")" = 1
bb_check "$BB_CASE: the seeded library rows are kept" bb_library_kept

bb_done
