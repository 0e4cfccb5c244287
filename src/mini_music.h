// The music player module: plays one file through the mixer, counts the mixed
// bytes for the elapsed time, and returns MUSIC_LEAVE, MUSIC_NEXT or MUSIC_PREV.
#ifndef MINI_MUSIC_H
#define MINI_MUSIC_H

#include <SDL.h>
#include <stddef.h>
#include "mini_uty.h"

#define MUSIC_VOL_STEP       5
#define MUSIC_VOL_MAX        128
#define MUSIC_NAME_MAX       1024   // a song's title, artist and album texts

// Play-on as the list or browser that calls the player goes on: with it the
// player opens the next song ahead and joins it to the one playing, and
// moves the caller on when that song is heard.
struct music_playon {
    int  (*peek)(int ahead, char *path, size_t size);  // the song ahead songs (1: the next) after the one playing: 0, or -1 where the order ends before it
    void (*advance)(int steps);                        // the song steps songs on is playing now
};

// A test may link its own of these two (CMakeLists.txt).
extern int g_music_vol;   // the VOL setting

callback_table *music_get_callback(void);  // never NULL
void music_set_playon(const music_playon *playon);   // for the next start of the player, which forgets it at its end; NULL for none

#endif
