#!/usr/bin/env bash
# "Scan current directory" in the real program under Xvfb. Started without a
# path, as scripts/run starts it, the scan walks the working directory, where
# a new user's songs are, and enters them under its absolute path. After a
# song played from a library list the path parameter names that song's file:
# the scan walks the file's directory and enters the songs beside it.
. "$(dirname "$0")/lib.sh"

bb_init
bb_quiet_x11_leak
W="$BB_DIR/work"
mkdir -p "$W/music"
bb_mp3 "$W/top.mp3" 6 440 "Top" "Ann" "Blue"
bb_mp3 "$W/music/alpha.mp3" 6 550 "Alpha" "Ann" "Blue"

bb_case_start "no start path"
bb_scan
bb_case_end
bb_check "$BB_CASE: the working directory's two songs are entered" bb_rows_are 2
bb_check "$BB_CASE: under the working directory's absolute path" \
    test "$(bb_rows "path IN ('$W/top.mp3', '$W/music/alpha.mp3')")" = 2

# Two more songs beside alpha.mp3, one a level down, and one in the working
# directory that this scan must not reach; then alpha plays from "All
# songs" (listed in the table's order), the player and the list are left,
# and the scan runs.
mkdir -p "$W/music/more"
bb_mp3 "$W/music/beta.mp3" 6 660 "Beta" "Cid" "Red"
bb_mp3 "$W/music/more/gamma.mp3" 6 770 "Gamma" "Cid" "Red"
bb_mp3 "$W/later.mp3" 6 880 "Later" "Dee" "Green"
POS=$(sqlite3 "$W/vesktrob.db" "SELECT path, title FROM songlist;" | grep -n "^$W/music/alpha.mp3|" | cut -d: -f1)
bb_case_start "after a song played from a list"
bb_keys Down*4 Control_L 0.5 "Down*$((POS - 1))" Control_L
bb_check "$BB_CASE: the song plays" bb_wait 5 bb_audio_loud
bb_keys Alt_L 0.5 Return
bb_menu_up
bb_scan
bb_case_end
bb_check "$BB_CASE: the last played file is the song" bb_lastplay_is "$W/music/alpha.mp3"
bb_check "$BB_CASE: the songs beside it and below are entered" \
    test "$(bb_rows "path IN ('$W/music/beta.mp3', '$W/music/more/gamma.mp3')")" = 2
bb_check "$BB_CASE: nothing else is, the working directory's new song neither" bb_rows_are 4

bb_done
