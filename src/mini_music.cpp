// The music player module: plays the file named by the path parameter once
// through the mixer, counts the mixed bytes (on the mixer's thread) for the
// elapsed time, shows the length its decoder knows, and ends with MUSIC_NEXT
// once the song's audio has played out, or as the buttons say. It starts a
// song where the resume records say, keeps them up to date, and follows the
// options its menu button opens: the play order's repeat and the sleep timer.
#include "mini_music_test.h"

#include <stdint.h>
#include "mini_app.h"
#include "mini_db.h"
#include "mini_gui.h"
#include "mini_music_options.h"
#include "mini_music_resume.h"
#include "mini_music_stream.h"
#include "mini_res.h"
#include "mini_screen.h"

#define MUSIC_TEXT_X     16
#define MUSIC_TIME_Y     180
#define MUSIC_VOL_Y      196
#define MUSIC_PAUSED_Y   212
#define MUSIC_SLEEP_X    160   // the sleep timer's time left, on the pause mark's line
#define MUSIC_TITLE_LINES 6
#define MUSIC_TITLE_CUT  4   // cells kept free right of the title

#define MUSIC_SILENT_MS    1000   // how long a song that cannot play stays
#define MUSIC_MS_PER_SEC   1000
#define MUSIC_TAIL_BUFFERS 2      // mixed after the last sample's buffer before the song counts as played out
#define MUSIC_SAVE_SECS    60     // seconds of play between two saves of the resume file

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
static SDL_RWops   *music_rw;        // the song's decoded stream; the mixer's music owns it
// 1 while the current song did not load or start: the mixer counts nothing
// for it, so it ends by the clock, and play-on moves past it once a second.
static int          music_silent;
static Uint32       music_started;   // ticks once init has started the song, or failed to
// The end of the audio, seen on the main thread: 1 once the stream gave its
// last sample, with the mixer's buffer count at that moment.
static int          music_tail;
static uint32_t     music_tail_from;
// Where play-on goes past a song that cannot play: the way the user last
// stepped, so that stepping back past such a song does not bounce forward.
static int          music_way = MUSIC_NEXT;
static std::atomic<uint32_t> music_buffers{0};   // buffers the mixer has mixed, counted by the hook
static int          music_saved_secs;  // the play's seconds at the last save of the resume file
static int          music_locked;      // the lock switch as the last pass saw it
static int          music_mixer_vol;   // the volume the mixer has, the sleep timer's fade included
static int          music_pending = MUSIC_STAY;  // a result the song asked for while the options were open

// The mixer's volume: the setting, as the sleep timer's fade lowers it.
static void app_music_mix_volume(void)
{
    int vol = music_sleep_volume(g_music_vol);
    if (vol == music_mixer_vol)
        return;
    music_mixer_vol = vol;
    Mix_VolumeMusic(vol);
}

static void app_music_set_volume(int vol)
{
    g_music_vol = vol;
    app_music_mix_volume();
    sys_update();
}

static int app_music_position_ms(void)
{
    return app_byte_to_sec() * MUSIC_MS_PER_SEC + (int)((int64_t)g_sample_bytes * MUSIC_MS_PER_SEC / MUSIC_BYTES_PER_SEC);
}

// The count set to ms into the song, in whole frames.
static void app_music_set_ms(int ms)
{
    app_set_sec(ms / MUSIC_MS_PER_SEC);
    g_sample_bytes = (int32_t)((int64_t)(ms % MUSIC_MS_PER_SEC) * MUSIC_BYTES_PER_SEC / MUSIC_MS_PER_SEC / 4 * 4);
}

static int app_music_length_ms(void)
{
    int ms = music_rw ? music_stream_length_ms(music_rw) : 0;
    return ms > 0 ? ms : g_songlen * MUSIC_MS_PER_SEC;
}

// The place reached into the resume records, and the file written.
static void app_music_save(void)
{
    music_resume_note(app_music_position_ms(), app_music_length_ms());
    music_resume_save();
    music_saved_secs = app_byte_to_sec();
}

// Quit saves the place even while the options list is above the player.
static void app_music_quit_save(void)
{
    app_music_save();
}

// The shown length: the decoder's best knowledge, in whole seconds to the
// nearest, once it has any; the tags' until then. It never ends the song.
static void app_music_follow_length(void)
{
    int ms = music_rw ? music_stream_length_ms(music_rw) : 0;
    if (ms > 0)
        g_songlen = ms < MUSIC_MS_PER_SEC ? 1 : (ms + MUSIC_MS_PER_SEC / 2) / MUSIC_MS_PER_SEC;
}

// Every song goes through the player's own decoders, never the mixer's.
static Mix_Music *app_music_load(const char *path)
{
    music_rw = music_stream_open(path);
    if (!music_rw)
        return nullptr;
    app_music_follow_length();
    Mix_Music *music = Mix_LoadMUSType_RW(music_rw, MUS_WAV, 1);
    if (!music)
        music_rw = nullptr;
    return music;
}

// Starts the song where its stream was asked to (at first) or at its start;
// the count follows where it landed.
static void app_music_start(void)
{
    music_tail = 0;
    if (!g_music || Mix_PlayMusic(g_music, 0) < 0)
        return;
    app_music_set_ms(music_stream_started_ms(music_rw));
    music_saved_secs = app_byte_to_sec();
    music_silent = 0;
    g_music_play = 1;
}

static void app_music_init(SDL_Surface *surface)
{
    g_music_surface = surface;
    music_line_h = text_get_height(0);
    // The flags are cleared under the mixer's lock, so that a hook of the
    // previous song that already looked at them has finished counting before
    // the counter is reset, and every later one sees them cleared.
    SDL_LockAudio();
    g_music_play = 0;
    g_pause = 0;
    SDL_UnlockAudio();
    music_silent = 1;
    g_songlen = 0;
    app_set_sec(0);
    music_pending = MUSIC_STAY;
    music_locked = g_lock_flag;
    const char *path = sys_get_path();
    tag_get_fileinfo(path, g_title, g_artist, g_album, &g_songlen, MUSIC_TEXT_MAX);
    g_music = app_music_load(path);
    int from = music_resume_begin(path, app_music_length_ms());
    sys_set_quit_save(app_music_quit_save);
    if (g_music) {
        Mix_SetPostMix(app_callback_music, &g_sample_bytes);
        music_mixer_vol = -1;
        app_music_mix_volume();
        music_stream_start_at(music_rw, from);
        app_music_start();
    }
    music_started = SDL_GetTicks();
}

// At quit the quit save has written the place already.
static void app_music_free(void)
{
    sys_set_quit_save(nullptr);
    if (!sys_quit_flag)
        music_resume_note(app_music_position_ms(), app_music_length_ms());
    music_resume_end();
    music_rw = nullptr;
    if (!g_music)
        return;
    Mix_FreeMusic(g_music);
    g_music = nullptr;
}

// Leaving the way cancel does saves the place: the user has stopped there.
static void app_music_leave(int value)
{
    music_way = value == MUSIC_PREV ? MUSIC_PREV : MUSIC_NEXT;
    if (value == MUSIC_LEAVE)
        app_music_save();
    sys_return(value);
}

// 1 once the stream has given its last sample and the mixer has mixed two
// buffers more: the one holding that sample has gone to the device. The
// count stops there, and a pause holds the end back.
static int app_music_played_out(void)
{
    if (g_pause == 1 || !music_stream_ended(music_rw))
        return 0;
    if (!music_tail) {
        music_tail = 1;
        music_tail_from = music_buffers;
        return 0;
    }
    if (music_buffers - music_tail_from < MUSIC_TAIL_BUFFERS)
        return 0;
    g_music_play = 0;
    return 1;
}

// The sleep timer has run out: the player leaves as cancel does, and the
// screen goes dark.
static int app_music_sleep_out(void)
{
    music_sleep_set(MUSIC_SLEEP_OFF);
    app_backlight_off();
    return MUSIC_LEAVE;
}

// The song's end: again from its start for repeat one, the sleep timer's end
// when it waits for it, else the next song.
static int app_music_song_end(void)
{
    if (g_music_sleep == MUSIC_SLEEP_SONG_END)
        return app_music_sleep_out();
    if (g_music_order != MUSIC_ORDER_REPEAT_ONE)
        return MUSIC_NEXT;
    app_music_start();
    return MUSIC_STAY;
}

// The resume file is written every minute of play and when the lock switch
// goes on.
static void app_music_keep_place(void)
{
    int locking = g_lock_flag && !music_locked;
    music_locked = g_lock_flag;
    if (locking || app_byte_to_sec() - music_saved_secs >= MUSIC_SAVE_SECS)
        app_music_save();
}

// What the song asks of the player this pass. A song ends when its audio
// has been played out. One that cannot play (no decoder, no start, no
// sample) stays a second, then play-on moves past it the way the user was going.
static int app_music_watch(int ticks)
{
    app_music_mix_volume();
    if (music_sleep_left_ms() == 0)
        return app_music_sleep_out();
    if (!music_silent) {
        app_music_keep_place();
        app_music_follow_length();
        if (!app_music_played_out())
            return MUSIC_STAY;
        if (music_stream_length_ms(music_rw) > 0)
            return app_music_song_end();
    }
    if ((int)((Uint32)ticks - music_started) >= MUSIC_SILENT_MS)
        return music_way;
    return MUSIC_STAY;
}

static int app_music_loop(int ticks)
{
    int value = app_music_watch(ticks);
    if (value != MUSIC_STAY)
        app_music_leave(value);
    return 0;
}

// The options list's tick: the song goes on being watched while the list is
// open, and what it asks waits until the list has closed.
static int app_music_options_tick(int ticks)
{
    music_pending = app_music_watch(ticks);
    return music_pending != MUSIC_STAY;
}

// The volume line, as the draw slot shows it.
static void app_draw_vol(void)
{
    text_printf(0, g_music_surface, MUSIC_TEXT_X, MUSIC_VOL_Y, g_white, "%s : %d",
                res_msg[RES_VOL], g_music_vol);
}

// The sleep timer's time left: to the end of the song when it waits for that.
static void app_draw_sleep(void)
{
    int left = music_sleep_left_ms();
    if (g_music_sleep == MUSIC_SLEEP_SONG_END)
        left = (g_songlen - app_byte_to_sec()) * MUSIC_MS_PER_SEC;
    if (left < 0)
        return;
    int secs = (left + MUSIC_MS_PER_SEC - 1) / MUSIC_MS_PER_SEC;
    text_printf(0, g_music_surface, MUSIC_SLEEP_X, MUSIC_PAUSED_Y, g_white, "%s %02d:%02d", res_msg[RES_SLEEP_LEFT],
                secs / 60, secs % 60);
}

static void app_music_draw(void)
{
    SDL_Surface *s = g_music_surface;
    int h = music_line_h;
    int elapsed = app_byte_to_sec();
    text_printf(0, s, MUSIC_TEXT_X, MUSIC_TIME_Y, g_white, "%s %02d:%02d / %02d:%02d",
                res_msg[RES_TIME], elapsed / 60, elapsed % 60, g_songlen / 60, g_songlen % 60);
    if (g_pause == 1)
        text_printf(0, s, MUSIC_TEXT_X, MUSIC_PAUSED_Y, g_white, "%s", res_msg[RES_PAUSED]);
    text_printf_lb(0, s, MUSIC_TEXT_X, h + APP_STATUS_H, text_get_w_limit(0) - MUSIC_TITLE_CUT,
                   MUSIC_TITLE_LINES, g_white, "%s", g_title);
    text_printf(0, s, MUSIC_TEXT_X, 6 * h + APP_STATUS_H, g_white, "%s:%s", res_msg[RES_ALBUM], g_album);
    text_printf(0, s, MUSIC_TEXT_X, 7 * h + APP_STATUS_H, g_white, "%s:%s", res_msg[RES_ARTIST], g_artist);
    app_draw_vol();
    app_draw_sleep();
}

// The options list has closed: what the song asked meanwhile is done now.
static void app_music_back(void *)
{
    int value = music_pending;
    music_pending = MUSIC_STAY;
    if (value != MUSIC_STAY)
        app_music_leave(value);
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
        app_music_save();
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
        app_music_leave(MUSIC_PREV);
        return;
    }
    g_pause = 0;
    app_music_start();
    Mix_ResumeMusic();
}

static void app_music_right(void)
{
    app_music_leave(MUSIC_NEXT);
}

static void app_music_cancel(void)
{
    app_music_leave(MUSIC_LEAVE);
}

// The options open over the player while the song plays on.
static void app_music_menu(void)
{
    sys_menu_steps(music_options(app_music_options_tick));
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
    app_music_menu,    // menu
};

callback_table *music_get_callback(void)
{
    return &music_callback;
}

// Runs on the mixer's thread for every mixed buffer: the buffer counted, two
// flag reads and one add, and once a second the whole seconds carried to their own counter, so
// that no count overflows within a day. The bytes go first: the main thread,
// reading the seconds first, may see one second too few for an instant, never one too many.
void app_callback_music(void *data, Uint8 *, int length)
{
    music_buffers.fetch_add(1);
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

// Negative seconds count as 0. Under the mixer's lock: a hook counting
// between the two stores would carry its bytes into the new count.
void app_set_sec(int seconds)
{
    SDL_LockAudio();
    g_sample_bytes = 0;
    g_sample_secs = seconds > 0 ? seconds : 0;
    SDL_UnlockAudio();
}
