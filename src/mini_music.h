// The music player module: plays one file through the mixer, counts the mixed
// bytes for the elapsed time, and returns MUSIC_LEAVE, MUSIC_NEXT or MUSIC_PREV.
#ifndef MINI_MUSIC_H
#define MINI_MUSIC_H

#include <SDL.h>
#include <SDL_mixer.h>
#include <atomic>
#include <stdint.h>
#include "mini_uty.h"

#define MUSIC_TEXT_MAX       1024
#define MUSIC_BYTES_PER_SEC  176400   // 44100 Hz, 16-bit, stereo
#define MUSIC_RESTART_BYTES  352800   // two seconds
#define MUSIC_VOL_STEP       5
#define MUSIC_VOL_MAX        128

extern int g_music_vol;   // the VOL setting

// Shared with the mixer thread. The count is whole seconds plus the bytes of
// the second being counted; the post-mix hook carries each full second over.
extern std::atomic<int32_t> g_sample_bytes;
extern std::atomic<int32_t> g_sample_secs;
extern std::atomic<int32_t> g_music_play;
extern std::atomic<int32_t> g_pause;

extern int32_t    g_songlen;
extern Mix_Music *g_music;
extern char       g_title[MUSIC_TEXT_MAX];
extern char       g_artist[MUSIC_TEXT_MAX];
extern char       g_album[MUSIC_TEXT_MAX];

// The song at path decoded on demand into a WAV stream at the mixer's format
// (44100 Hz, 16-bit, stereo), as the player hands it to the mixer.
SDL_RWops *music_stream_open(const char *path);   // NULL when no decoder takes the file; SDL_RWclose frees it
int        music_stream_seconds(SDL_RWops *rw);   // the decoder's length in whole seconds; 0 when it gives none

callback_table *music_get_callback(void);                        // never NULL
void app_callback_music(void *data, Uint8 *stream, int length);  // post-mix hook; data is &g_sample_bytes
int  app_byte_to_sec(void);                                      // whole seconds counted for the current song
void app_set_sec(int seconds);                                   // negative seconds count as 0
void app_draw_vol(void);                                         // the volume line, as the draw slot shows it

#endif
