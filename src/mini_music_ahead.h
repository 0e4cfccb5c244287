// The song play-on goes to next, opened while the current one plays so that
// the player's music hook goes on into it without a gap: its stream, its
// path and tags, and how many songs of the caller's order ahead it lies.
#ifndef MINI_MUSIC_AHEAD_H
#define MINI_MUSIC_AHEAD_H

#include <stdint.h>
#include "mini_db.h"
#include "mini_music.h"
#include "mini_music_stream.h"

#define MUSIC_AHEAD_TRIES 8   // songs that cannot play passed over before play-on waits for the end instead

struct music_ahead {
    music_stream *st;                        // NULL while none is open
    char          path[SYS_PATH_MAX];
    char          title[MUSIC_NAME_MAX];
    char          artist[MUSIC_NAME_MAX];
    char          album[MUSIC_NAME_MAX];
    int32_t       songlen;                   // the tags' seconds, 0 when they give none
    tag_gain      loud;
    int           steps;                     // songs of the order from the one playing
};

// The first song after the one playing, in the caller's order, that opens
// and starts at its beginning (a long song with a place of its own does not
// join); 0 when one opened, -1 when none did (nothing is then open).
int  music_ahead_open(music_ahead *a, const music_playon *playon);
void music_ahead_close(music_ahead *a);      // closes its stream, if any

#endif
