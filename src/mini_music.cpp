// The music player module: plays the file named by the path parameter once
// as the mixer's music (its stream filling the mixer's buffer, at the
// player's volume, paused by the player's own flag), counts the mixed bytes
// (on the mixer's thread) for the elapsed time, shows the length its decoder knows, and ends with MUSIC_NEXT
// once the song's audio has played out, or as the buttons say. It starts a
// song where the resume records say, keeps them up to date, and follows the
// options its menu button opens: the play order's repeat and the sleep timer.
// Where its caller gives a play-on, the next song is opened ahead and joined
// to this one in the mixer's music without a gap; the screen, the count and
// LASTPLAY follow it once its first sample has gone to the device.
#include "mini_music_test.h"

#include <stdint.h>
#include "mini_app.h"
#include "mini_cover.h"
#include "mini_db.h"
#include "mini_gui.h"
#include "mini_music_ahead.h"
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
#define MUSIC_COVER_GAP  4   // pixels between the texts' clip and the picture's box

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
music_stream *g_music;
char       g_title[MUSIC_TEXT_MAX];
char       g_artist[MUSIC_TEXT_MAX];
char       g_album[MUSIC_TEXT_MAX];

static SDL_Surface *g_music_surface;
static int          music_line_h;    // font 0's line height, taken at init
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
static int          music_mixer_vol;   // the volume the stream plays at, the sleep timer's fade included
static tag_gain     music_loud;        // the song's loudness tags
static std::atomic<int32_t> music_gain{MUSIC_GAIN_ONE};   // the stream's gain for it, read by the music hook
// Play-on: the caller's, the song opened ahead (its stream read by the music
// hook once the current one ends), and the order it was opened for.
static const music_playon *music_playon_now;
static music_ahead  music_next;
static int          music_looked;        // 1 once the song playing has looked for its next
static int          music_next_order;
// The join, made by the music hook and followed by the main thread: the
// stream that ended there (open until the screen follows), the buffer the
// next song began in, and the count where it began, in the ended song's bytes.
// Shared under the mixer's lock.
static music_stream *music_queued;       // the next song's stream, for the hook to go on into
static music_stream *music_ended;
static uint32_t     music_join_buffer;
static int64_t      music_join_count;
static int32_t      music_next_gain;     // the next song's gain under the loudness option
static int          music_pending = MUSIC_STAY;  // a result the song asked for while the options were open

static int32_t app_music_song_gain(const tag_gain *loud)
{
    return (int32_t)((int64_t)music_loudness_gain(loud) * music_mixer_vol / MUSIC_VOL_MAX);
}

// The stream's gain: the volume setting (at most the full 128) as the sleep
// timer's fade lowers it, times the song's gain under the loudness option;
// after a join the stream plays the next song's tags already.
static void app_music_mix_volume(void)
{
    int vol = music_sleep_volume(g_music_vol);
    music_mixer_vol = vol < 0 ? 0 : vol > MUSIC_VOL_MAX ? MUSIC_VOL_MAX : vol;
    SDL_LockAudio();
    music_gain = app_music_song_gain(music_ended ? &music_next.loud : &music_loud);
    music_next_gain = app_music_song_gain(&music_next.loud);
    SDL_UnlockAudio();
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
    int ms = g_music ? music_stream_length_ms(g_music) : 0;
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
    int ms = g_music ? music_stream_length_ms(g_music) : 0;
    if (ms > 0)
        g_songlen = ms < MUSIC_MS_PER_SEC ? 1 : (ms + MUSIC_MS_PER_SEC / 2) / MUSIC_MS_PER_SEC;
}

// Starts the song ms into it, or at its start where it cannot go there; the
// count follows where it landed. Under the mixer's lock: the music hook
// reads the stream.
static void app_music_start(int ms)
{
    music_tail = 0;
    if (!g_music)
        return;
    SDL_LockAudio();
    app_music_set_ms(music_stream_start_at(g_music, ms));
    music_silent = 0;
    g_music_play = 1;
    SDL_UnlockAudio();
    music_saved_secs = app_byte_to_sec();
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
    music_looked = 0;
    music_locked = g_lock_flag;
    const char *path = sys_get_path();
    tag_get_songinfo(path, g_title, g_artist, g_album, &g_songlen, MUSIC_TEXT_MAX, &music_loud);
    music_stream *st = music_stream_open(path);
    SDL_LockAudio();
    g_music = st;
    SDL_UnlockAudio();
    app_music_follow_length();
    int from = music_resume_begin(path, app_music_length_ms());
    sys_set_quit_save(app_music_quit_save);
    if (g_music) {
        Mix_HookMusic(app_music_mix, nullptr);
        Mix_SetPostMix(app_callback_music, &g_sample_bytes);
        app_music_mix_volume();
        app_music_start(from);
    }
    // The picture once the song plays: its sound does not wait for the decode.
    cover_song(path, surface ? surface->format : nullptr);
    music_started = SDL_GetTicks();
}

// At quit the quit save has written the place already.
static void app_music_free(void)
{
    cover_song_end();
    sys_set_quit_save(nullptr);
    if (!sys_quit_flag)
        music_resume_note(app_music_position_ms(), app_music_length_ms());
    music_resume_end();
    SDL_LockAudio();
    music_stream *st = g_music, *ended = music_ended;
    if (ended)
        music_next.st = nullptr;   // joined: the hook plays it as st
    g_music = music_queued = music_ended = nullptr;
    SDL_UnlockAudio();
    music_stream_close(st);
    music_stream_close(ended);
    music_ahead_close(&music_next);
    music_playon_now = nullptr;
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
    if (g_pause == 1 || !music_stream_ended(g_music))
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
    app_music_start(0);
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

// ---- play-on without a gap ----

// 1 while the song playing may be followed by the next in the same stream:
// a play-on is given, and neither repeat one nor the sleep timer stops at its end.
static int app_music_may_join(void)
{
    return music_playon_now && g_music && g_music_order != MUSIC_ORDER_REPEAT_ONE && g_music_sleep != MUSIC_SLEEP_SONG_END;
}

// The song opened ahead is given up: the stream ends where the song does.
static void app_music_drop_next(void)
{
    SDL_LockAudio();
    if (g_music && !music_ended)
        music_stream_follow(g_music, nullptr);
    music_queued = nullptr;
    SDL_UnlockAudio();
    music_ahead_close(&music_next);
}

// Once a song, the next is opened for the hook to go on into; an order
// changed since drops it, and the next pass looks again.
static void app_music_look_ahead(void)
{
    if (music_next.st && (!app_music_may_join() || music_next_order != g_music_order)) {
        app_music_drop_next();
        music_looked = 0;
    }
    if (music_looked || !app_music_may_join())
        return;
    music_looked = 1;
    music_next_order = g_music_order;
    if (music_ahead_open(&music_next, music_playon_now) != 0)
        return;
    SDL_LockAudio();
    music_stream_follow(g_music, music_next.st);
    music_queued = music_next.st;
    music_next_gain = app_music_song_gain(&music_next.loud);
    SDL_UnlockAudio();
}

// The join has gone to the device: the player plays the next song now, its
// count the bytes mixed since its first sample, and the caller moves on.
static void app_music_follow_join(void)
{
    int length_ms = app_music_length_ms();
    SDL_LockAudio();
    music_stream *ended = music_ended;
    int64_t since = (int64_t)g_sample_secs * MUSIC_BYTES_PER_SEC + g_sample_bytes - music_join_count;
    g_sample_secs = (int32_t)(since / MUSIC_BYTES_PER_SEC);
    g_sample_bytes = (int32_t)(since % MUSIC_BYTES_PER_SEC);
    music_ended = nullptr;
    SDL_UnlockAudio();
    music_stream_close(ended);
    music_resume_note(length_ms, length_ms);
    music_resume_end();
    music_next.st = nullptr;   // the hook's g_music now
    sys_copy_text(g_title, sizeof g_title, music_next.title);
    sys_copy_text(g_artist, sizeof g_artist, music_next.artist);
    sys_copy_text(g_album, sizeof g_album, music_next.album);
    g_songlen = music_next.songlen;
    music_loud = music_next.loud;
    sys_set_path(music_next.path);
    sys_set_lastplay(music_next.path);
    music_playon_now->advance(music_next.steps);
    app_music_follow_length();
    music_resume_begin(music_next.path, app_music_length_ms());
    music_tail = 0;
    music_looked = 0;
    music_saved_secs = app_byte_to_sec();
    music_started = SDL_GetTicks();
    sys_update();
}

// 1 while the hook has joined the next song but its first sample has not
// gone to the device: the screen still shows the song that ended.
static int app_music_joining(void)
{
    SDL_LockAudio();
    int joining = music_ended != nullptr;
    SDL_UnlockAudio();
    return joining;
}

// The join undone, for a button that acts on the song shown: the stream
// that ended plays again, and the next one is closed.
static void app_music_unjoin(void)
{
    SDL_LockAudio();
    music_stream *next = g_music;
    g_music = music_ended;
    music_ended = nullptr;
    music_stream_follow(g_music, nullptr);
    SDL_UnlockAudio();
    music_stream_close(next);
    music_next.st = nullptr;
    music_looked = 0;
}

// The join is followed once the buffer it was made in and the next one have
// been mixed, as a song's end is.
static void app_music_watch_join(void)
{
    SDL_LockAudio();
    int joined = music_ended != nullptr, heard = joined && music_buffers - music_join_buffer > MUSIC_TAIL_BUFFERS;
    SDL_UnlockAudio();
    if (heard)
        app_music_follow_join();
    else if (!joined)
        app_music_look_ahead();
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
        app_music_watch_join();
        app_music_keep_place();
        app_music_follow_length();
        if (!app_music_played_out())
            return MUSIC_STAY;
        if (music_stream_length_ms(g_music) > 0)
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

// With a picture, the title, album and artist stop short of its box, cut
// there should a glyph be wider than its cells; the picture comes last.
static void app_music_draw(void)
{
    SDL_Surface *s = g_music_surface;
    int h = music_line_h;
    int elapsed = app_byte_to_sec();
    text_printf(0, s, MUSIC_TEXT_X, MUSIC_TIME_Y, g_white, "%s %02d:%02d / %02d:%02d",
                res_msg[RES_TIME], elapsed / 60, elapsed % 60, g_songlen / 60, g_songlen % 60);
    if (g_pause == 1)
        text_printf(0, s, MUSIC_TEXT_X, MUSIC_PAUSED_Y, g_white, "%s", res_msg[RES_PAUSED]);
    if (!cover_shown()) {
        text_printf_lb(0, s, MUSIC_TEXT_X, h + APP_STATUS_H, text_get_w_limit(0) - MUSIC_TITLE_CUT,
                       MUSIC_TITLE_LINES, g_white, "%s", g_title);
        text_printf(0, s, MUSIC_TEXT_X, 6 * h + APP_STATUS_H, g_white, "%s:%s", res_msg[RES_ALBUM], g_album);
        text_printf(0, s, MUSIC_TEXT_X, 7 * h + APP_STATUS_H, g_white, "%s:%s", res_msg[RES_ARTIST], g_artist);
    } else {
        SDL_Rect clip, texts = {0, 0, COVER_BOX_X - MUSIC_COVER_GAP, (Uint16)s->h};
        SDL_GetClipRect(s, &clip);
        SDL_SetClipRect(s, &texts);
        text_printf_lb(0, s, MUSIC_TEXT_X, h + APP_STATUS_H, COVER_TEXT_CELLS, MUSIC_TITLE_LINES, g_white, "%s",
                       g_title);
        text_printf_lb(0, s, MUSIC_TEXT_X, 6 * h + APP_STATUS_H, COVER_TEXT_CELLS, 1, g_white, "%s:%s",
                       res_msg[RES_ALBUM], g_album);
        text_printf_lb(0, s, MUSIC_TEXT_X, 7 * h + APP_STATUS_H, COVER_TEXT_CELLS, 1, g_white, "%s:%s",
                       res_msg[RES_ARTIST], g_artist);
        SDL_SetClipRect(s, &clip);
        cover_draw(s);
    }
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
    } else {
        g_pause = 1;
        app_music_save();
    }
    sys_update();
}

// The restart plays the song again from its start, also after the stream
// played the file to its end. It ends a pause too.
static void app_music_left(void)
{
    sys_update();
    if (app_byte_to_sec() < MUSIC_RESTART_BYTES / MUSIC_BYTES_PER_SEC) {
        app_music_leave(MUSIC_PREV);
        return;
    }
    g_pause = 0;
    if (app_music_joining())
        app_music_unjoin();
    app_music_start(0);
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

void music_set_playon(const music_playon *playon)
{
    music_playon_now = playon;
}

// The mixer's music: called on the mixer's thread for every buffer, paused
// or not, the buffer cleared already. The song's frames go straight into
// it, and where it ends with the next song queued, that song's follow at
// once: the join is noted for the main thread.
void app_music_mix(void *, Uint8 *stream, int length)
{
    if (!g_music || g_pause != 0 || g_music_play != 1)
        return;
    int16_t *out = reinterpret_cast<int16_t *>(stream);
    int frames = length / MUSIC_FRAME_BYTES;
    int got = music_stream_read(g_music, out, frames, music_gain);
    if (got == frames || !music_queued || music_ended || !music_stream_ended(g_music))
        return;
    music_ended = g_music;
    g_music = music_queued;
    music_queued = nullptr;
    music_gain = music_next_gain;
    music_join_buffer = music_buffers;
    music_join_count = (int64_t)g_sample_secs * MUSIC_BYTES_PER_SEC + g_sample_bytes + got * MUSIC_FRAME_BYTES;
    music_stream_read(g_music, out + 2 * got, frames - got, music_gain);
}

int app_music_volume(void)
{
    return music_mixer_vol;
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
