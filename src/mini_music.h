// The music player module: plays one file through the mixer, counts the mixed
// bytes for the elapsed time, and returns MUSIC_LEAVE, MUSIC_NEXT or MUSIC_PREV.
#ifndef MINI_MUSIC_H
#define MINI_MUSIC_H

#include <SDL.h>
#include "mini_uty.h"

#define MUSIC_VOL_STEP       5
#define MUSIC_VOL_MAX        128

// A test may link its own of these two (CMakeLists.txt).
extern int g_music_vol;   // the VOL setting

callback_table *music_get_callback(void);  // never NULL

#endif
