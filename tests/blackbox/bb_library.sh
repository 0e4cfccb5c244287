#!/bin/bash
# The library roads of the real program under Xvfb: a scan of the start
# directory fills vesktrob.db, a second scan adds only a new song and leaves
# the other rows as they were, an artist's song plays and right plays the next
# one, all songs are listed, the last played song comes back after a restart,
# and "Directory" lists the working directory and hands it to the scan.

. "$(dirname "$0")/lib.sh"

# text_rows FILE: how many of the 14 line rows (16 pixels each, below the status
# bar, left of the scrollbar) of a screenshot hold any light pixel.
text_rows() {
    convert "$1" -crop 300x224+0+16 +repage -colorspace gray -threshold 50% \
        -scale '1x224!' -depth 8 txt:- |
        awk -F'[(,]' 'NR > 1 && ($3 + 0) > 0 { lit[int((NR - 2) / 16)] = 1 } END { print length(lit) }'
}

# restart: starts the program again. Xvfb resets itself when its last client
# leaves and refuses connections meanwhile, so wait and try once more.
restart() {
    sleep 1
    bb_start || { sleep 1; bb_start; }
}

bb_init

# The sanitizer build reports a small leak inside libX11 at exit; it is not ours.
printf 'leak:libX11.so\n' >"$BB_DIR/lsan.supp"
export LSAN_OPTIONS="suppressions=$BB_DIR/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

MUSIC=music
mkdir -p "$BB_DIR/work/$MUSIC"
bb_mp3 "$BB_DIR/work/$MUSIC/alpha.mp3" 6 440 "Alpha" "Ann" "Blue"
bb_mp3 "$BB_DIR/work/$MUSIC/beta.mp3" 6 660 "Beta" "Ann" "Blue"
bb_mp3 "$BB_DIR/work/$MUSIC/gamma.mp3" 6 880 "Gamma" "Cid" "Red"
# Two more entries, so that the working directory's listing (., .., music, res,
# notes.txt, cover.jpg, vesktrob.db, vesktrob.cfg, vesktrob.resume) is longer
# than the main menu.
echo notes >"$BB_DIR/work/notes.txt"
echo jpeg >"$BB_DIR/work/cover.jpg"

# First run: started on the relative music directory.
bb_start "$MUSIC" || exit 1
bb_key Down 5
bb_key Control_L
bb_check "scan of the start directory enters its three songs" bb_wait 20 bb_rows_are 3
bb_check "the scanned paths are those of the start directory" \
    test "$(sqlite3 "$BB_DIR/work/vesktrob.db" "SELECT count(*) FROM songlist WHERE path LIKE '$MUSIC/%';")" = 3

# The same directory scanned again, one song's tags changed and one song
# added meanwhile: the new song is entered, and the rows there were stay as
# they were.
sqlite3 "$BB_DIR/work/vesktrob.db" "SELECT * FROM songlist ORDER BY path;" >"$BB_DIR/rows1.txt"
id3v2 -t "Changed" "$BB_DIR/work/$MUSIC/alpha.mp3" >/dev/null
bb_mp3 "$BB_DIR/work/$MUSIC/delta.mp3" 6 550 "Delta" "Dee" "Green"
bb_wait 10 bb_list_up "$BB_DIR/menu.png"
bb_key Down 5
bb_key Control_L
sleep 1
bb_wait 10 bb_list_up "$BB_DIR/menu.png"
sqlite3 "$BB_DIR/work/vesktrob.db" "SELECT * FROM songlist WHERE path != '$MUSIC/delta.mp3' ORDER BY path;" >"$BB_DIR/rows2.txt"
bb_check "a second scan enters the new song" bb_wait 20 bb_rows_are 4
bb_check "a second scan keeps every row there was as it was" cmp -s "$BB_DIR/rows1.txt" "$BB_DIR/rows2.txt"

# Artist, the first artist (Ann), the first of her songs.
bb_key Down 2
bb_key Control_L
bb_key Control_L
bb_key Control_L
bb_check "a song chosen from an artist's list plays" bb_wait 5 bb_audio_loud
ANN_SECOND=$(sqlite3 "$BB_DIR/work/vesktrob.db" "SELECT path FROM songlist WHERE artist = 'Ann';" | sed -n 2p)
bb_key Right
sleep 0.5

# Back to the song list, the menu button to the main menu, then all songs.
bb_key Alt_L
bb_key Return
bb_key Down 4
bb_key Control_L
sleep 0.5
bb_shot "$BB_DIR/all.png"
bb_check "all songs shows four title rows and the caption" test "$(text_rows "$BB_DIR/all.png")" = 5
bb_key Return

bb_quit >"$BB_DIR/rc"
bb_check "the first run ends cleanly" test "$(cat "$BB_DIR/rc")" = 0
bb_check "right played the next song of the artist's list ($ANN_SECOND)" bb_lastplay_is "$ANN_SECOND"

# Second run: the last played song plays again after the restart.
restart || exit 1
bb_key Control_L
bb_check "last played song plays after a restart" bb_wait 5 bb_audio_loud
bb_key Alt_L
bb_key Return

# "Directory" lists the working directory; its menu button hands that
# directory to the scan, which enters the songs again under absolute paths.
bb_key Down
bb_key Control_L
sleep 0.5
bb_shot "$BB_DIR/dir.png"
bb_check "the directory list shows its nine entries and the path" test "$(text_rows "$BB_DIR/dir.png")" = 10
bb_key Return
bb_key Down 5
bb_key Control_L
bb_check "scanning the browser's directory enters the songs under the working directory" bb_wait 20 bb_rows_are 8
bb_check "those paths start with the working directory" \
    test "$(sqlite3 "$BB_DIR/work/vesktrob.db" "SELECT count(*) FROM songlist WHERE path LIKE '$BB_DIR/work/$MUSIC/%';")" = 4
bb_quit >"$BB_DIR/rc"
bb_check "the second run ends cleanly" test "$(cat "$BB_DIR/rc")" = 0
bb_check "the restart played the saved file" bb_lastplay_is "$ANN_SECOND"

bb_done
