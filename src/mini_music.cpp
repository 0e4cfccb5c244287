// The music player module: plays the file named by the path parameter once
// through the mixer, counts the mixed bytes (on the mixer's thread) for the
// elapsed time, and ends with 0 (leave), 2 (next song) or 3 (previous song).
#include "mini_music.h"

#include <stdint.h>
#include "mini_db.h"
#include "mini_gui.h"
#include "mini_res.h"

#define MUSIC_TEXT_X     16
#define MUSIC_TIME_Y     180
#define MUSIC_VOL_Y      196
#define MUSIC_PAUSED_Y   212
#define MUSIC_TITLE_LINES 6
#define MUSIC_TITLE_CUT  4   // cells kept free right of the title

int g_music_vol = MUSIC_VOL_MAX;

std::atomic<int32_t> g_sample_bytes{0};
std::atomic<int32_t> g_music_play{0};
std::atomic<int32_t> g_pause{0};

int32_t    g_songlen;
Mix_Music *g_music;
char       g_title[MUSIC_TEXT_MAX];
char       g_artist[MUSIC_TEXT_MAX];
char       g_album[MUSIC_TEXT_MAX];

static SDL_Surface *g_music_surface;
static int          music_line_h;    // font 0's line height, taken at init
// 1 once the current song loaded and started with its length read from the
// tags: only such a song ends by itself. One that failed, or whose length is
// unknown (a damaged file the mixer still takes), waits for a button instead
// of returning 2, so play-on never cycles through broken files.
static int          music_ends;

// The counted seconds at which the song ends: its length, but at least one
// second, so that a song read as 0 s long (a damaged file, a sub-second clip)
// still plays and play-on never restarts one on every pass.
static int app_music_end_sec(void)
{
    return g_songlen > 0 ? g_songlen : 1;
}

static void app_music_set_volume(int vol)
{
    g_music_vol = vol;
    Mix_VolumeMusic(g_music_vol);
    sys_update();
}

static void app_music_init(SDL_Surface *surface)
{
    g_music_surface = surface;
    music_line_h = text_get_height(0);
    // Clear the flags first so that a hook left installed by the previous
    // song stops counting before the counter is reset.
    g_music_play = 0;
    g_pause = 0;
    music_ends = 0;
    g_songlen = 0;
    g_sample_bytes = 0;
    const char *path = sys_get_path();
    int timed = tag_get_fileinfo(path, g_title, g_artist, g_album, &g_songlen, MUSIC_TEXT_MAX);
    g_music = check_regular_file(path) ? Mix_LoadMUS(path) : nullptr;
    if (!g_music)
        return;
    Mix_SetPostMix(app_callback_music, &g_sample_bytes);
    Mix_VolumeMusic(g_music_vol);
    if (Mix_PlayMusic(g_music, 0) < 0)
        return;
    music_ends = timed;
    g_music_play = 1;
}

static void app_music_free(void)
{
    if (!g_music)
        return;
    Mix_FreeMusic(g_music);
    g_music = nullptr;
}

// The end of a song in its second step: the draw slot cleared the playing
// flag once the counted time reached the length.
static int app_music_loop(int)
{
    if (g_music_play == 1 || !music_ends)
        return 0;
    if (app_byte_to_sec() >= app_music_end_sec())
        sys_return(2);
    return 0;
}

static void app_music_draw(void)
{
    SDL_Surface *s = g_music_surface;
    int h = music_line_h;
    int elapsed = app_byte_to_sec();
    if (music_ends && elapsed >= app_music_end_sec())
        g_music_play = 0;
    text_printf(0, s, MUSIC_TEXT_X, MUSIC_TIME_Y, g_white, "%s %02d:%02d / %02d:%02d",
                res_msg[RES_TIME], elapsed / 60, elapsed % 60, g_songlen / 60, g_songlen % 60);
    if (g_pause == 1)
        text_printf(0, s, MUSIC_TEXT_X, MUSIC_PAUSED_Y, g_white, "%s", res_msg[RES_PAUSED]);
    text_printf_lb(0, s, MUSIC_TEXT_X, h + 16, text_get_w_limit(0) - MUSIC_TITLE_CUT,
                   MUSIC_TITLE_LINES, g_white, "%s", g_title);
    text_printf(0, s, MUSIC_TEXT_X, 6 * h + 16, g_white, "%s:%s", res_msg[RES_ALBUM], g_album);
    text_printf(0, s, MUSIC_TEXT_X, 7 * h + 16, g_white, "%s:%s", res_msg[RES_ARTIST], g_artist);
    app_draw_vol();
}

// The player calls no module.
static void app_music_back(void *)
{
}

static void app_music_down(void)
{
    app_music_set_volume(g_music_vol < 6 ? 0 : g_music_vol - MUSIC_VOL_STEP);
}

static void app_music_up(void)
{
    app_music_set_volume(g_music_vol < 123 ? g_music_vol + MUSIC_VOL_STEP : MUSIC_VOL_MAX);
}

static void app_music_enter(void)
{
    if (g_pause == 1) {
        g_pause = 0;
        Mix_ResumeMusic();
    } else {
        g_pause = 1;
        Mix_PauseMusic();
    }
    sys_update();
}

// A restart also ends a pause: the flag follows the mixer, which resumes.
static void app_music_left(void)
{
    sys_update();
    if (g_sample_bytes < MUSIC_RESTART_BYTES) {
        sys_return(3);
        return;
    }
    Mix_PauseMusic();
    Mix_RewindMusic();
    Mix_SetMusicPosition(0.0);
    g_pause = 0;
    Mix_ResumeMusic();
    g_sample_bytes = 0;
}

static void app_music_right(void)
{
    sys_return(2);
}

static void app_music_cancel(void)
{
    sys_return(0);
}

static callback_table music_callback = {
    app_music_init, app_music_free, app_music_loop, app_music_draw,
    app_music_back, app_music_down, app_music_up, app_music_left,
    app_music_right, app_music_enter, app_music_cancel,
    nullptr,        // menu: the player has no menu
};

callback_table *music_get_callback(void)
{
    return &music_callback;
}

// Runs on the mixer's thread for every mixed buffer: two flag reads and one
// add, which stops short of INT32_MAX instead of wrapping.
void app_callback_music(void *data, Uint8 *, int length)
{
    if (g_pause != 0 || g_music_play != 1 || length <= 0)
        return;
    std::atomic<int32_t> *count = static_cast<std::atomic<int32_t> *>(data);
    if (count->load() > INT32_MAX - length)
        return;
    count->fetch_add(length);
}

int app_byte_to_sec(void)
{
    return g_sample_bytes / MUSIC_BYTES_PER_SEC;
}

// Seconds outside the counter's range are held to it.
void app_set_sec(int seconds)
{
    int64_t bytes = (int64_t)seconds * MUSIC_BYTES_PER_SEC;
    if (bytes < 0)
        bytes = 0;
    if (bytes > INT32_MAX)
        bytes = INT32_MAX;
    g_sample_bytes = (int32_t)bytes;
}

void app_draw_vol(void)
{
    text_printf(0, g_music_surface, MUSIC_TEXT_X, MUSIC_VOL_Y, g_white, "%s : %d",
                res_msg[RES_VOL], g_music_vol);
}
