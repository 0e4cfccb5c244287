// The music player module: plays the file named by the path parameter once
// through the mixer, counts the mixed bytes (on the mixer's thread) for the
// elapsed time, and ends with MUSIC_LEAVE, MUSIC_NEXT or MUSIC_PREV.
#include "mini_music_test.h"

#include <stdint.h>
#include "mini_db.h"
#include "mini_gui.h"
#include "mini_music_stream.h"
#include "mini_res.h"
#include "mini_screen.h"

#define MUSIC_TEXT_X     16
#define MUSIC_TIME_Y     180
#define MUSIC_VOL_Y      196
#define MUSIC_PAUSED_Y   212
#define MUSIC_TITLE_LINES 6
#define MUSIC_TITLE_CUT  4   // cells kept free right of the title

#define MUSIC_SILENT_MS  1000   // how long a song that cannot play stays

int g_music_vol = MUSIC_VOL_MAX;

std::atomic<int32_t> g_sample_bytes{0};
std::atomic<int32_t> g_sample_secs{0};
std::atomic<int32_t> g_music_play{0};
std::atomic<int32_t> g_pause{0};

int32_t    g_songlen;
Mix_Music *g_music;
char       g_title[MUSIC_TEXT_MAX];
char       g_artist[MUSIC_TEXT_MAX];
char       g_album[MUSIC_TEXT_MAX];

static SDL_Surface *g_music_surface;
static int          music_line_h;    // font 0's line height, taken at init
// 1 while the current song did not load or start: the mixer counts nothing
// for it, so it ends by the clock, and play-on moves past it once a second.
static int          music_silent;
static Uint32       music_started;   // ticks at init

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

// Every song goes through the player's own decoders, never the mixer's; the
// decoder's length replaces the tags' where it gives one.
static Mix_Music *app_music_load(const char *path)
{
    SDL_RWops *rw = music_stream_open(path);
    if (!rw)
        return nullptr;
    int seconds = music_stream_seconds(rw);
    if (seconds > 0)
        g_songlen = seconds;
    return Mix_LoadMUSType_RW(rw, MUS_WAV, 1);
}

static void app_music_init(SDL_Surface *surface)
{
    g_music_surface = surface;
    music_line_h = text_get_height(0);
    // Clear the flags first so that a hook left installed by the previous
    // song stops counting before the counter is reset.
    g_music_play = 0;
    g_pause = 0;
    music_silent = 1;
    music_started = SDL_GetTicks();
    g_songlen = 0;
    app_set_sec(0);
    const char *path = sys_get_path();
    tag_get_fileinfo(path, g_title, g_artist, g_album, &g_songlen, MUSIC_TEXT_MAX);
    g_music = app_music_load(path);
    if (!g_music)
        return;
    Mix_SetPostMix(app_callback_music, &g_sample_bytes);
    Mix_VolumeMusic(g_music_vol);
    if (Mix_PlayMusic(g_music, 0) < 0)
        return;
    music_silent = 0;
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
static int app_music_loop(int ticks)
{
    if (music_silent) {
        if ((int)((Uint32)ticks - music_started) >= MUSIC_SILENT_MS)
            sys_return(MUSIC_NEXT);
        return 0;
    }
    if (g_music_play == 1)
        return 0;
    if (app_byte_to_sec() >= app_music_end_sec())
        sys_return(MUSIC_NEXT);
    return 0;
}

// The volume line, as the draw slot shows it.
static void app_draw_vol(void)
{
    text_printf(0, g_music_surface, MUSIC_TEXT_X, MUSIC_VOL_Y, g_white, "%s : %d",
                res_msg[RES_VOL], g_music_vol);
}

static void app_music_draw(void)
{
    SDL_Surface *s = g_music_surface;
    int h = music_line_h;
    int elapsed = app_byte_to_sec();
    if (!music_silent && elapsed >= app_music_end_sec())
        g_music_play = 0;
    text_printf(0, s, MUSIC_TEXT_X, MUSIC_TIME_Y, g_white, "%s %02d:%02d / %02d:%02d",
                res_msg[RES_TIME], elapsed / 60, elapsed % 60, g_songlen / 60, g_songlen % 60);
    if (g_pause == 1)
        text_printf(0, s, MUSIC_TEXT_X, MUSIC_PAUSED_Y, g_white, "%s", res_msg[RES_PAUSED]);
    text_printf_lb(0, s, MUSIC_TEXT_X, h + APP_STATUS_H, text_get_w_limit(0) - MUSIC_TITLE_CUT,
                   MUSIC_TITLE_LINES, g_white, "%s", g_title);
    text_printf(0, s, MUSIC_TEXT_X, 6 * h + APP_STATUS_H, g_white, "%s:%s", res_msg[RES_ALBUM], g_album);
    text_printf(0, s, MUSIC_TEXT_X, 7 * h + APP_STATUS_H, g_white, "%s:%s", res_msg[RES_ARTIST], g_artist);
    app_draw_vol();
}

// The player calls no module.
static void app_music_back(void *)
{
}

static void app_music_down(void)
{
    app_music_set_volume(g_music_vol <= MUSIC_VOL_STEP ? 0 : g_music_vol - MUSIC_VOL_STEP);
}

static void app_music_up(void)
{
    app_music_set_volume(g_music_vol < MUSIC_VOL_MAX - MUSIC_VOL_STEP ? g_music_vol + MUSIC_VOL_STEP : MUSIC_VOL_MAX);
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

// The restart plays the song again from its start, which also works where
// the mixer cannot rewind and after the mixer played the file to its end. It
// ends a pause too: the flag follows the mixer, which plays.
static void app_music_left(void)
{
    sys_update();
    if (app_byte_to_sec() < MUSIC_RESTART_BYTES / MUSIC_BYTES_PER_SEC) {
        sys_return(MUSIC_PREV);
        return;
    }
    g_pause = 0;
    if (g_music && Mix_PlayMusic(g_music, 0) == 0) {
        Mix_ResumeMusic();
        g_music_play = 1;
    }
    app_set_sec(0);
}

static void app_music_right(void)
{
    sys_return(MUSIC_NEXT);
}

static void app_music_cancel(void)
{
    sys_return(MUSIC_LEAVE);
}

static callback_table music_callback = {
    app_music_init,    // init
    app_music_free,    // free
    app_music_loop,    // loop
    app_music_draw,    // draw
    app_music_back,    // back
    app_music_down,    // down
    app_music_up,      // up
    app_music_left,    // left
    app_music_right,   // right
    app_music_enter,   // enter
    app_music_cancel,  // cancel
    nullptr,           // menu: the player has no menu
};

callback_table *music_get_callback(void)
{
    return &music_callback;
}

// Runs on the mixer's thread for every mixed buffer: two flag reads and one
// add, and once a second the whole seconds carried to their own counter, so
// that no count overflows within a day. The bytes go first: the main thread,
// reading the seconds first, may see one second too few for an instant, never one too many.
void app_callback_music(void *data, Uint8 *, int length)
{
    if (g_pause != 0 || g_music_play != 1 || length <= 0)
        return;
    std::atomic<int32_t> *count = static_cast<std::atomic<int32_t> *>(data);
    if (count->load() > INT32_MAX - length)
        return;
    int32_t bytes = count->fetch_add(length) + length;
    if (bytes < MUSIC_BYTES_PER_SEC)
        return;
    int32_t whole = bytes / MUSIC_BYTES_PER_SEC;
    count->fetch_sub(whole * MUSIC_BYTES_PER_SEC);
    g_sample_secs.fetch_add(whole);
}

int app_byte_to_sec(void)
{
    int32_t secs = g_sample_secs;
    return secs + g_sample_bytes / MUSIC_BYTES_PER_SEC;
}

// Negative seconds count as 0.
void app_set_sec(int seconds)
{
    g_sample_bytes = 0;
    g_sample_secs = seconds > 0 ? seconds : 0;
}
