// The music player module: plays the file named by the path parameter once
// through the mixer, counts the mixed bytes (on the mixer's thread) for the
// elapsed time, and ends with 0 (leave), 2 (next song) or 3 (previous song).
#include "mini_music.h"

#include <mpg123.h>
#include <new>
#include <stdint.h>
#include <string.h>
#include <strings.h>
#include "mini_db.h"
#include "mini_gui.h"
#include "mini_res.h"

#define MUSIC_TEXT_X     16
#define MUSIC_TIME_Y     180
#define MUSIC_VOL_Y      196
#define MUSIC_PAUSED_Y   212
#define MUSIC_TITLE_LINES 6
#define MUSIC_TITLE_CUT  4   // cells kept free right of the title

#define MUSIC_RATE          44100
#define MUSIC_WAV_HEADER    44
#define MUSIC_WAV_DATA      0x7ffff000   // declared data size: longer than any song
#define MUSIC_STALL_READS   8            // decoder reads in a row that give nothing before the end
#define MUSIC_SILENT_MS     1000         // how long a song that cannot play stays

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
// 1 while the current song did not load or start: the mixer counts nothing
// for it, so it ends by the clock, and play-on moves past it once a second.
static int          music_silent;
static Uint32       music_started;   // ticks at init

// ---- the decoded stream ----
// The mixer's own MPEG decoder overruns its buffer on ordinary files, so the
// player decodes itself and hands the mixer a WAV stream already in the
// mixer's format: a RIFF header, then PCM decoded on demand. The mixer seeks
// back to the data's start whenever it starts the song, which rewinds the decoder.
struct music_stream {
    char           path[SYS_PATH_MAX];
    mpg123_handle *mpeg;
    int32_t        pos;                       // bytes served, header included
    int32_t        ended;                     // 1 once the decoder gave its last sample
    Uint8          header[MUSIC_WAV_HEADER];
};

static void music_put_le(Uint8 *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (Uint8)(v >> (8 * i));
}

static void music_make_header(Uint8 *h)
{
    memcpy(h, "RIFF", 4);
    music_put_le(h + 4, MUSIC_WAV_DATA + MUSIC_WAV_HEADER - 8, 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    music_put_le(h + 16, 16, 4);
    music_put_le(h + 20, 1, 2);                      // PCM
    music_put_le(h + 22, 2, 2);                      // stereo
    music_put_le(h + 24, MUSIC_RATE, 4);
    music_put_le(h + 28, MUSIC_BYTES_PER_SEC, 4);
    music_put_le(h + 32, 4, 2);                      // bytes per frame
    music_put_le(h + 34, 16, 2);                     // bits per sample
    memcpy(h + 36, "data", 4);
    music_put_le(h + 40, MUSIC_WAV_DATA, 4);
}

static music_stream *music_stream_of(SDL_RWops *rw)
{
    return static_cast<music_stream *>(rw->hidden.unknown.data1);
}

static mpg123_handle *music_mpeg_new(void)
{
    static int started;
    if (!started && mpg123_init() != MPG123_OK)
        return nullptr;
    started = 1;
    return mpg123_new(nullptr, nullptr);
}

static int music_mpeg_open(music_stream *st, const char *path)
{
    st->mpeg = music_mpeg_new();
    if (!st->mpeg)
        return -1;
    mpg123_param(st->mpeg, MPG123_FLAGS, MPG123_FORCE_STEREO | MPG123_QUIET, 0);
    mpg123_param(st->mpeg, MPG123_FORCE_RATE, MUSIC_RATE, 0);
    mpg123_format_none(st->mpeg);
    mpg123_format(st->mpeg, MUSIC_RATE, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_open(st->mpeg, path) != MPG123_OK
        || mpg123_getformat(st->mpeg, &rate, &channels, &encoding) != MPG123_OK)
        return -1;
    return 0;
}

// Decodes up to bytes into out; returns the bytes given, -1 at the end.
static int music_mpeg_read(music_stream *st, Uint8 *out, int bytes)
{
    size_t done = 0;
    int rc = mpg123_read(st->mpeg, out, bytes, &done);
    if (done == 0 && rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
        return -1;
    return (int)done;
}

// Fills the whole of out, with silence past the song's end: the mixer mixes
// what it asked for whatever comes back.
static void music_fill(music_stream *st, Uint8 *out, int bytes)
{
    int filled = 0, stalls = 0;
    while (filled < bytes && !st->ended) {
        int got = music_mpeg_read(st, out + filled, bytes - filled);
        if (got > 0)
            filled += got;
        stalls = got > 0 ? 0 : stalls + 1;
        if (got < 0 || stalls >= MUSIC_STALL_READS)
            st->ended = 1;
    }
    memset(out + filled, 0, bytes - filled);
}

static int SDLCALL music_stream_read(SDL_RWops *rw, void *ptr, int size, int maxnum)
{
    music_stream *st = music_stream_of(rw);
    if (size <= 0 || maxnum <= 0 || maxnum > INT32_MAX / size)
        return 0;
    Uint8 *out = static_cast<Uint8 *>(ptr);
    int bytes = size * maxnum;
    int given = 0;
    if (st->pos < MUSIC_WAV_HEADER) {
        given = MUSIC_WAV_HEADER - st->pos < bytes ? MUSIC_WAV_HEADER - st->pos : bytes;
        memcpy(out, st->header + st->pos, given);
    }
    music_fill(st, out + given, bytes - given);
    // Past the last sample the position jumps to the declared end, so the
    // mixer sees the song finish.
    int64_t pos = (int64_t)st->pos + bytes;
    if (st->ended || pos > MUSIC_WAV_HEADER + (int64_t)MUSIC_WAV_DATA)
        pos = MUSIC_WAV_HEADER + (int64_t)MUSIC_WAV_DATA;
    st->pos = (int32_t)pos;
    return maxnum;
}

static void music_rewind(music_stream *st)
{
    st->ended = mpg123_seek(st->mpeg, 0, SEEK_SET) < 0;
}

// Any position may be set; setting the data's start rewinds the decoder.
static int SDLCALL music_stream_seek(SDL_RWops *rw, int offset, int whence)
{
    music_stream *st = music_stream_of(rw);
    int64_t pos = whence == RW_SEEK_SET ? offset
                : whence == RW_SEEK_CUR ? (int64_t)st->pos + offset
                                        : MUSIC_WAV_HEADER + (int64_t)MUSIC_WAV_DATA + offset;
    if (pos < 0 || pos > MUSIC_WAV_HEADER + (int64_t)MUSIC_WAV_DATA)
        return -1;
    if (pos == MUSIC_WAV_HEADER)
        music_rewind(st);
    st->pos = (int32_t)pos;
    return st->pos;
}

static int SDLCALL music_stream_write(SDL_RWops *, const void *, int, int)
{
    return 0;
}

static void music_stream_free(music_stream *st)
{
    if (st->mpeg) {
        mpg123_close(st->mpeg);
        mpg123_delete(st->mpeg);
    }
    delete st;
}

static int SDLCALL music_stream_close(SDL_RWops *rw)
{
    music_stream_free(music_stream_of(rw));
    SDL_FreeRW(rw);
    return 0;
}

SDL_RWops *music_stream_open(const char *path)
{
    if (!check_regular_file(path))
        return nullptr;
    music_stream *st = new (std::nothrow) music_stream();
    if (!st)
        return nullptr;
    SDL_RWops *rw = nullptr;
    if (music_mpeg_open(st, path) != 0 || !(rw = SDL_AllocRW())) {
        music_stream_free(st);
        return nullptr;
    }
    sys_copy_text(st->path, sizeof st->path, path);
    music_make_header(st->header);
    rw->seek = music_stream_seek;
    rw->read = music_stream_read;
    rw->write = music_stream_write;
    rw->close = music_stream_close;
    rw->hidden.unknown.data1 = st;
    return rw;
}

// Every frame's header, each at its own rate: joined files and rate changes
// count whole, where the first frame's info header or a mean bitrate would not.
static int music_mpeg_seconds(const char *path)
{
    mpg123_handle *mh = music_mpeg_new();
    if (!mh)
        return 0;
    mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET, 0);
    double seconds = 0;
    if (mpg123_open(mh, path) == MPG123_OK) {
        int rc;
        while ((rc = mpg123_framebyframe_next(mh)) == MPG123_OK || rc == MPG123_NEW_FORMAT) {
            mpg123_frameinfo info;
            if (mpg123_info(mh, &info) == MPG123_OK && info.rate > 0)
                seconds += (double)mpg123_spf(mh) / info.rate;
        }
        mpg123_close(mh);
    }
    mpg123_delete(mh);
    return (int)seconds;
}

int music_stream_seconds(SDL_RWops *rw)
{
    return music_mpeg_seconds(music_stream_of(rw)->path);
}

// ---- the player ----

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

// MPEG goes through the player's own decoder, never the mixer's.
static Mix_Music *app_music_load(const char *path)
{
    const char *dot = strrchr(path, '.');
    if (dot && strcasecmp(dot, ".ogg") == 0)
        return check_regular_file(path) ? Mix_LoadMUS(path) : nullptr;
    SDL_RWops *rw = music_stream_open(path);
    return rw ? Mix_LoadMUSType_RW(rw, MUS_WAV, 1) : nullptr;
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
    g_sample_bytes = 0;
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
            sys_return(2);
        return 0;
    }
    if (g_music_play == 1)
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
    if (!music_silent && elapsed >= app_music_end_sec())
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

// The restart plays the song again from its start, which also works where
// the mixer cannot rewind and after the mixer played the file to its end. It
// ends a pause too: the flag follows the mixer, which plays.
static void app_music_left(void)
{
    sys_update();
    if (g_sample_bytes < MUSIC_RESTART_BYTES) {
        sys_return(3);
        return;
    }
    g_pause = 0;
    if (g_music && Mix_PlayMusic(g_music, 0) == 0) {
        Mix_ResumeMusic();
        g_music_play = 1;
    }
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
