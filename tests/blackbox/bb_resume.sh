#!/usr/bin/env bash
# A flat battery through the real program: one run plays a song and quits, so
# the settings name it; the next plays another song past the resume file's
# save after a minute of play and is killed (SIGKILL: no quit, no settings
# written); the third's "Last played song" plays the song that was playing,
# from the place saved, heard by its stepped tones (a new frequency every 5 s).
. "$(dirname "$0")/lib.sh"

# Disk audio about ten times as fast as a device: 2048 frames (46 ms) every 4 ms or so.
export SDL_DISKAUDIODELAY=4

STEP_BASE=300   # segment k of the stepped song is a sine of STEP_BASE + k * STEP_HZ
STEP_HZ=20
STEPS=18        # 90 s

# saved_place NAME: the place, in ms, of the resume file's song when it is the file NAME; nothing else.
saved_place() {
    awk -v name="$1" '$1 == "song" && substr($0, length($0) - length(name)) == "/" name { print $2 }' \
        "$WORK/vesktrob.resume" 2>/dev/null
}

# saved_past MS NAME: 0 once the resume file holds NAME's place at MS or later.
saved_past() {
    local at
    at=$(saved_place "$2")
    [ -n "$at" ] && [ "$at" -ge "$1" ]
}

# play_in_music NAME: from the main menu, "Directory", into music/, then enter on NAME.
play_in_music() {
    bb_keys Down Control_L 0.3
    bb_open_entry "$WORK" music
    bb_open_entry "$WORK/music" "$1"
}

bb_init
bb_quiet_x11_leak
WORK="$BB_DIR/work"
MUSIC="$(cd "$WORK" && pwd -P)/music"
mkdir "$WORK/music"
bb_mp3 "$WORK/music/before.mp3" 10 440 "Before"
SYNTH=()
for k in $(seq 0 $((STEPS - 1))); do
    [ "$k" -gt 0 ] && SYNTH+=(:)
    SYNTH+=(synth 5 sine $((STEP_BASE + k * STEP_HZ)) vol 0.5)
done
sox -n -r 44100 -c 2 -b 16 "$BB_DIR/steps.wav" "${SYNTH[@]}"
lame --quiet -b 128 "$BB_DIR/steps.wav" "$WORK/music/steps.mp3"

# ---- a run that quits: the settings name the song it played ----
bb_case_start "first run"
play_in_music before.mp3
bb_check "$BB_CASE: before.mp3 plays" bb_wait 10 bb_audio_loud
bb_case_end
bb_check "$BB_CASE: the quit saves it as the last played song" test "$(bb_cfg LASTPLAY)" = "$MUSIC/before.mp3"

# ---- a run that ends with a flat battery a minute into a song ----
bb_case_start "flat battery"
play_in_music steps.mp3
bb_check "$BB_CASE: the resume file holds steps.mp3's place after a minute of play" bb_wait 60 saved_past 60000 steps.mp3
kill -9 "$BB_PID"
wait "$BB_PID" 2>/dev/null
BB_PID=""
PLACE=$(saved_place steps.mp3)
echo "# $BB_CASE: the place saved is ${PLACE:-none} ms"
bb_check "$BB_CASE: that place is the minute's save (60-65 s: ${PLACE:-none} ms)" test "${PLACE:-0}" -lt 65000
bb_check "$BB_CASE: the settings still name the song before" test "$(bb_cfg LASTPLAY)" = "$MUSIC/before.mp3"

# ---- the next start: "Last played song" is the song that was playing, at its place ----
bb_case_start "after the flat battery"
bb_key Control_L
bb_check "$BB_CASE: Last played song plays" bb_wait 10 bb_audio_loud
sleep 1.5   # some 15 s of the song, a step to the next segment among them
read -r SEGMENT FROM_MS < <(python3 "$BB_TONE" steps "$BB_DIR/audio.raw" "$STEP_BASE" "$STEP_HZ")
echo "# $BB_CASE: the first second heard is segment $SEGMENT; play began at $FROM_MS ms"
bb_check "$BB_CASE: it is steps.mp3 from the saved place's segment ($((PLACE / 5000)))" test "$SEGMENT" = $((PLACE / 5000))
bb_check "$BB_CASE: play began within 1 s of the saved place" test "$FROM_MS" -ge $((PLACE - 1000)) -a "$FROM_MS" -le $((PLACE + 1000))
bb_case_end
bb_check "$BB_CASE: the quit saves steps.mp3 as the last played song" test "$(bb_cfg LASTPLAY)" = "$MUSIC/steps.mp3"

bb_done
