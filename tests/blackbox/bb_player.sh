#!/usr/bin/env bash
# The music player of the real program under Xvfb: volume down to silence and up
# again (heard in the audio file, saved at quit), pause and resume (the time
# stands, the "PAUSED" row), next and previous through a directory with a
# restart after two seconds, a 48 kHz Ogg at its own speed (the tone's
# frequency in the audio file), and the album road from a scan to a playing song.
. "$(dirname "$0")/lib.sh"

# Disk audio a little faster than real time: 2048 samples (46 ms) every 40 ms or so.
export SDL_DISKAUDIODELAY=40

# Screen regions of the player: the time line (y 180) and the pause mark (y 212),
# each text's top two rows above its y.
time_sum() { bb_crop_sum "$1" 0 176 315 18; }
paused_ink() { bb_ink "$1" 0 208 315 18; }

# quiet_after SECONDS: waits, then 0 when the audio mixed during the next 0.6 s is silent.
quiet_after() {
    sleep "$1"
    local from
    from=$(bb_audio_size)
    sleep 0.6
    [ "$(bb_audio_size)" -gt "$from" ] && ! bb_audio_loud_part "$from" $(($(bb_audio_size) - from))
}

loud_after() {
    sleep "$1"
    local from
    from=$(bb_audio_size)
    sleep 0.6
    bb_audio_loud_part "$from" $(($(bb_audio_size) - from))
}

# play_from_directory DIR NAME: from the main menu, "Directory", into DIR (a
# subdirectory of the working directory, or "" for the working directory
# itself), then enter on NAME.
play_from_directory() {
    bb_wait 10 bb_list_up "$BB_DIR/menu.png"
    bb_key Down
    bb_key Control_L
    sleep 0.3
    if [ -n "$1" ]; then
        bb_key Down "$(bb_dir_line "$WORK" "$1")"
        bb_key Control_L
        sleep 0.3
    fi
    bb_key Down "$(bb_dir_line "$WORK/$1" "$2")"
    bb_key Control_L
}

bb_init
bb_quiet_x11_leak
WORK="$BB_DIR/work"
bb_mp3 "$BB_DIR/long.mp3" 20 440 "Long"

# ---- volume: down to 0 is silence, up three steps is 15 and heard ----
cp "$BB_DIR/long.mp3" "$WORK/long.mp3"
bb_start || exit 1
play_from_directory "" long.mp3
bb_check "the song plays at the default volume" bb_wait 5 bb_audio_loud
xdotool keydown Down
sleep 2.2
xdotool keyup Down
bb_check "down held until the volume is 0: the mixer's output turns silent" quiet_after 0.5
bb_key Up 3
bb_check "up three times: the output is heard again" loud_after 0.5
bb_quit_ok "volume run"
bb_check "VOL holds 0 + 3 x 5" test "$(bb_cfg VOL)" = 15

# ---- pause: the counter stands and the mark shows; enter again resumes ----
bb_fresh
cp "$BB_DIR/long.mp3" "$WORK/long.mp3"
bb_start || exit 1
play_from_directory "" long.mp3
sleep 0.5
bb_shot "$BB_DIR/play0.png"
sleep 1.5
bb_shot "$BB_DIR/play1.png"
bb_check "while playing the time line changes within 1.5 s" test "$(time_sum "$BB_DIR/play0.png")" != "$(time_sum "$BB_DIR/play1.png")"
bb_check "no pause mark while playing" test "$(paused_ink "$BB_DIR/play1.png")" = 0
bb_key Control_L
sleep 0.3
bb_shot "$BB_DIR/pause0.png"
bb_check "enter: the \"PAUSED\" row gets ink" test "$(paused_ink "$BB_DIR/pause0.png")" -gt 0
bb_check "while paused the mixer's output is silent" quiet_after 0.3
sleep 0.6
bb_shot "$BB_DIR/pause1.png"
bb_check "while paused the time line stands for 1.5 s" test "$(time_sum "$BB_DIR/pause0.png")" = "$(time_sum "$BB_DIR/pause1.png")"
bb_key Control_L
sleep 1.5
bb_shot "$BB_DIR/resumed.png"
bb_check "enter again: the mark goes" test "$(paused_ink "$BB_DIR/resumed.png")" = 0
bb_check "enter again: the time moves on" test "$(time_sum "$BB_DIR/pause1.png")" != "$(time_sum "$BB_DIR/resumed.png")"
bb_quit_ok "pause run"

# ---- next, previous within 2 s, and a restart after 2 s, in directory order ----
bb_fresh
mkdir "$WORK/music"
for name in one two three; do cp "$BB_DIR/long.mp3" "$WORK/music/$name.mp3"; done
ORDER=($(ls -U "$WORK/music"))
bb_start || exit 1
play_from_directory music "${ORDER[0]}"
bb_check "enter on ${ORDER[0]} plays it" bb_wait 5 bb_audio_loud
bb_key Right
bb_key Right
bb_key Left
sleep 0.1
bb_shot "$BB_DIR/previous.png"
sleep 3
bb_shot "$BB_DIR/later.png"
bb_key Left
sleep 0.1
bb_shot "$BB_DIR/restart.png"
bb_check "the time moved on in 3 s" test "$(time_sum "$BB_DIR/previous.png")" != "$(time_sum "$BB_DIR/later.png")"
bb_check "left after 2 s restarts the song: the time line is back to its start" \
    test "$(time_sum "$BB_DIR/previous.png")" = "$(time_sum "$BB_DIR/restart.png")"
bb_quit_ok "next/previous run"
bb_check "right, right, left: LASTPLAY is the second file in directory order (${ORDER[1]})" \
    test "$(bb_cfg LASTPLAY)" = "$(cd "$WORK" && pwd -P)/music/${ORDER[1]}"

# ---- a 48 kHz Ogg plays at its own speed: its 1 kHz tone is 1 kHz in the audio file ----
bb_fresh
sox -n -r 48000 -c 2 -b 16 "$BB_DIR/tone48.wav" synth 20 sine 1000 vol 0.4
oggenc -Q -o "$WORK/tone48.ogg" "$BB_DIR/tone48.wav"
bb_start || exit 1
play_from_directory "" tone48.ogg
bb_check "the 48 kHz Ogg plays" bb_wait 5 bb_audio_loud
sleep 1
FROM=$(bb_audio_size)
sleep 1.5
HZ=$(python3 "$BB_TONE" hz "$BB_DIR/audio.raw" "$FROM" 176400)
echo "# the 48 kHz Ogg's 1000 Hz tone came out at $HZ Hz"
bb_check "its 1000 Hz tone comes out at 990-1010 Hz ($HZ Hz)" test "$HZ" -ge 990 -a "$HZ" -le 1010
bb_quit_ok "48 kHz Ogg run"

# ---- the album road: scan, Album, the second album, its first song plays ----
bb_fresh
mkdir "$WORK/music"
bb_mp3 "$WORK/music/alpha.mp3" 3 440 "Alpha" "Ann" "Blue"
bb_mp3 "$WORK/music/beta.mp3" 3 660 "Beta" "Ann" "Red"
bb_mp3 "$WORK/music/gamma.mp3" 3 880 "Gamma" "Cid" "Red"
bb_start music || exit 1
bb_wait 10 bb_list_up "$BB_DIR/menu.png"
bb_key Down 5
bb_key Control_L
bb_check "the scan of music enters its three songs" bb_wait 20 bb_rows_are 3
SECOND=$(sqlite3 "$WORK/vesktrob.db" "SELECT album FROM songlist GROUP BY album;" | sed -n 2p)
FIRST_SONG=$(sqlite3 "$WORK/vesktrob.db" "SELECT path FROM songlist WHERE album = '$SECOND';" | sed -n 1p)
bb_key Down 3
bb_key Control_L
bb_key Down
bb_key Control_L
sleep 0.3
bb_shot "$BB_DIR/songs.png"
bb_check "the song list of album $SECOND: one white title below the cursor row, and the caption" \
    test "$(bb_ink "$BB_DIR/songs.png" 0 32 315 16)" -gt 0 -a "$(bb_ink "$BB_DIR/songs.png" 0 48 315 176)" = 0 \
    -a "$(bb_ink "$BB_DIR/songs.png" 0 224 315 16)" -gt 0
bb_key Control_L
bb_check "its first song plays" bb_wait 5 bb_audio_loud
bb_quit_ok "album run"
bb_check "LASTPLAY is that song ($FIRST_SONG)" test "$(bb_cfg LASTPLAY)" = "$FIRST_SONG"

bb_done
