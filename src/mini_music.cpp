// PLACEHOLDER until the player lands.
#include "mini_music.h"
int g_music_vol = 128;
std::atomic<int32_t> g_sample_bytes, g_music_play, g_pause;
int32_t g_songlen;
Mix_Music *g_music;
char g_title[MUSIC_TEXT_MAX], g_artist[MUSIC_TEXT_MAX], g_album[MUSIC_TEXT_MAX];
static callback_table music_callback;
callback_table *music_get_callback(void) { return &music_callback; }
void app_callback_music(void *, Uint8 *, int) {}
int app_byte_to_sec(void) { return 0; }
void app_set_sec(int) {}
void app_draw_vol(void) {}
