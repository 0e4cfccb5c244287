// What the player's tests, benchmarks and fuzz target reach past the module's
// contract: the playing state shared with the mixer thread, the song's tags
// and length, and the decoded stream the player plays.
#ifndef MINI_MUSIC_TEST_H
#define MINI_MUSIC_TEST_H

#include <SDL_mixer.h>
#include <atomic>
#include <stdint.h>
#include "mini_music.h"
#include "mini_music_stream.h"

#define MUSIC_TEXT_MAX       MUSIC_NAME_MAX
#define MUSIC_RESTART_BYTES  352800   // two seconds

// Shared with the mixer thread. The count is whole seconds plus the bytes of
// the second being counted; the post-mix hook carries each full second over.
extern std::atomic<int32_t> g_sample_bytes;
extern std::atomic<int32_t> g_sample_secs;
extern std::atomic<int32_t> g_music_play;
extern std::atomic<int32_t> g_pause;

extern int32_t    g_songlen;
extern music_stream *g_music;   // the song playing; NULL when none
extern char       g_title[MUSIC_TEXT_MAX];
extern char       g_artist[MUSIC_TEXT_MAX];
extern char       g_album[MUSIC_TEXT_MAX];

void app_callback_music(void *data, Uint8 *stream, int length);  // post-mix hook; data is &g_sample_bytes
void app_music_mix(void *data, Uint8 *stream, int length);       // the mixer's music hook: the song into stream
int  app_music_volume(void);                                     // the volume (0 to 128) the song plays at
int  app_byte_to_sec(void);                                      // whole seconds counted for the current song
void app_set_sec(int seconds);                                   // negative seconds count as 0

#endif
