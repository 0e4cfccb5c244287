// The music player module: plays the file named by the path parameter once
// through the mixer, counts the mixed bytes (on the mixer's thread) for the
// elapsed time, and ends with MUSIC_LEAVE, MUSIC_NEXT or MUSIC_PREV.
#include "mini_music_test.h"

#include <mpg123.h>
#include <new>
#include <stdint.h>
#include <string.h>
#include <vorbis/vorbisfile.h>
#include "mini_db.h"
#include "mini_gui.h"
#include "mini_res.h"
#include "mini_resample.h"
#include "mini_screen.h"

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
#define MUSIC_CHANNELS_MAX  8            // Vorbis's defined layouts; more channels keep the first two
#define MUSIC_RAW_SAMPLES   8192         // samples of one decoding step, all channels
#define MUSIC_OUT_FRAMES    2048         // stereo frames at the mixer's rate, ready to serve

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

// ---- the decoded stream ----
// The mixer's own MPEG decoder overruns its buffer on ordinary files and its
// converter plays most rates at the wrong speed, so the player decodes itself
// and hands the mixer a WAV stream already in the mixer's format: a RIFF
// header, then PCM decoded on demand into a few small buffers. The mixer seeks
// back to the data's start whenever it starts the song: that rewinds the decoder.
struct music_stream {
    char           path[SYS_PATH_MAX];
    mpg123_handle *mpeg;
    // Vorbis: decoded at the link's rate and channels, down-mixed to stereo,
    // then resampled unless the link is at the mixer's rate already.
    OggVorbis_File vorbis;
    int            is_vorbis;
    resample_state resampler;
    long           resample_rate;             // the resampler's input rate; 0 while it is closed
    long           in_rate;                   // of the frames in in[]
    int            in_at, in_n;               // stereo frames waiting in in[]
    int            out_at, out_n;             // bytes waiting in out[]
    int32_t        pos;                       // bytes served, header included
    int32_t        ended;                     // 1 once the decoder gave its last sample
    Uint8          header[MUSIC_WAV_HEADER];
    int16_t        raw[MUSIC_RAW_SAMPLES];
    int16_t        in[MUSIC_RAW_SAMPLES * 2];  // stereo: a mono step doubles
    int16_t        out[MUSIC_OUT_FRAMES * 2];
};

// Left and right weights of each channel in the Vorbis channel order for 3
// to 8 channels: 1, 1/sqrt(2) and 1/2 in 256ths; the low-frequency channel is left out.
enum { MIX_1 = 256, MIX_S = 181, MIX_H = 128 };
static const int16_t music_mix[MUSIC_CHANNELS_MAX + 1][MUSIC_CHANNELS_MAX][2] = {
    {}, {}, {},
    {{MIX_1, 0}, {MIX_S, MIX_S}, {0, MIX_1}},                                          // L C R
    {{MIX_1, 0}, {0, MIX_1}, {MIX_S, 0}, {0, MIX_S}},                                  // FL FR RL RR
    {{MIX_1, 0}, {MIX_S, MIX_S}, {0, MIX_1}, {MIX_S, 0}, {0, MIX_S}},                  // FL C FR RL RR
    {{MIX_1, 0}, {MIX_S, MIX_S}, {0, MIX_1}, {MIX_S, 0}, {0, MIX_S}, {0, 0}},          // + LFE
    {{MIX_1, 0}, {MIX_S, MIX_S}, {0, MIX_1}, {MIX_S, 0}, {0, MIX_S}, {MIX_H, MIX_H}, {0, 0}},  // FL C FR SL SR RC LFE
    {{MIX_1, 0}, {MIX_S, MIX_S}, {0, MIX_1}, {MIX_S, 0}, {0, MIX_S}, {MIX_S, 0}, {0, MIX_S}, {0, 0}},  // + RL RR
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

static int16_t music_clip(int32_t v)
{
    return (int16_t)(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v);
}

// frames of raw at channels into in[] as stereo.
static void music_downmix(music_stream *st, int frames, int channels)
{
    const int16_t *raw = st->raw;
    int16_t *in = st->in;
    if (channels == 1 || channels > MUSIC_CHANNELS_MAX) {
        for (int i = 0; i < frames; i++, raw += channels, in += 2) {
            in[0] = raw[0];
            in[1] = raw[channels == 1 ? 0 : 1];
        }
        return;
    }
    if (channels == 2) {
        memcpy(in, raw, frames * 4);
        return;
    }
    const int16_t (*w)[2] = music_mix[channels];
    int32_t sum = 0;
    for (int c = 0; c < channels; c++)
        sum += w[c][0];
    for (int i = 0; i < frames; i++, raw += channels, in += 2) {
        int32_t l = 0, r = 0;
        for (int c = 0; c < channels; c++) {
            l += raw[c] * w[c][0];
            r += raw[c] * w[c][1];
        }
        in[0] = music_clip(l / sum);
        in[1] = music_clip(r / sum);
    }
}

// The next decoded frames into in[], at their link's rate; -1 at the end.
static int music_vorbis_decode(music_stream *st)
{
    for (int tries = 0; tries < MUSIC_STALL_READS; tries++) {
        int link = 0;
        long got = ov_read(&st->vorbis, (char *)st->raw, sizeof st->raw, 0, 2, 1, &link);
        if (got == OV_HOLE)
            continue;
        vorbis_info *info = got > 0 ? ov_info(&st->vorbis, link) : nullptr;
        if (!info || info->channels <= 0 || info->rate <= 0)
            return -1;
        int frames = (int)(got / (2 * info->channels));
        music_downmix(st, frames, info->channels);
        st->in_rate = info->rate;
        st->in_at = 0;
        st->in_n = frames;
        return frames;
    }
    return -1;
}

// The resampler's frames still due after its last input into out[]; 0 when
// none are left (or it is closed).
static int music_vorbis_drain(music_stream *st)
{
    st->out_at = 0;
    st->out_n = st->resample_rate ? 4 * resample_drain(&st->resampler, st->out, MUSIC_OUT_FRAMES) : 0;
    return st->out_n;
}

// Frames waiting in in[] into out[], through the resampler where the rate
// differs. When the next link has another rate, the previous rate's last
// frames come out first and its resampler closes.
static int music_vorbis_convert(music_stream *st)
{
    if (st->resample_rate && st->resample_rate != st->in_rate) {
        if (music_vorbis_drain(st) > 0)
            return 0;
        resample_close(&st->resampler);
        st->resample_rate = 0;
    }
    const int16_t *from = st->in + 2 * st->in_at;
    int n = st->in_n < MUSIC_OUT_FRAMES ? st->in_n : MUSIC_OUT_FRAMES;
    if (st->in_rate == MUSIC_RATE) {
        memcpy(st->out, from, n * 4);
        st->out_n = n * 4;
    } else {
        if (!st->resample_rate && resample_open(&st->resampler, st->in_rate, MUSIC_RATE) != 0)
            return -1;
        st->resample_rate = st->in_rate;
        n = st->in_n;
        st->out_n = 4 * resample_run(&st->resampler, from, &n, st->out, MUSIC_OUT_FRAMES);
    }
    st->in_at += n;
    st->in_n -= n;
    st->out_at = 0;
    return 0;
}

// Decodes up to bytes into out; returns the bytes given, -1 at the end.
static int music_vorbis_read(music_stream *st, Uint8 *out, int bytes)
{
    for (int steps = 0; st->out_n == 0 && steps < MUSIC_STALL_READS; steps++) {
        if (st->in_n == 0 && music_vorbis_decode(st) < 0) {
            if (music_vorbis_drain(st) == 0)
                return -1;
        } else if (music_vorbis_convert(st) < 0) {
            return -1;
        }
    }
    int n = st->out_n < bytes ? st->out_n : bytes;
    memcpy(out, (Uint8 *)st->out + st->out_at, n);
    st->out_at += n;
    st->out_n -= n;
    return n;
}

// Fills the whole of out, with silence past the song's end: the mixer mixes
// what it asked for whatever comes back.
static void music_fill(music_stream *st, Uint8 *out, int bytes)
{
    int filled = 0, stalls = 0;
    while (filled < bytes && !st->ended) {
        int got = st->is_vorbis ? music_vorbis_read(st, out + filled, bytes - filled)
                                : music_mpeg_read(st, out + filled, bytes - filled);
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
    if (!st->is_vorbis) {
        st->ended = mpg123_seek(st->mpeg, 0, SEEK_SET) < 0;
        return;
    }
    st->ended = ov_pcm_seek(&st->vorbis, 0) != 0;
    if (st->resample_rate)
        resample_rewind(&st->resampler);
    st->in_n = st->out_n = 0;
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
    if (st->is_vorbis)
        ov_clear(&st->vorbis);
    if (st->resample_rate)
        resample_close(&st->resampler);
    delete st;
}

static int music_vorbis_open(music_stream *st, const char *path)
{
    if (ov_fopen(path, &st->vorbis) != 0)
        return -1;
    st->is_vorbis = 1;
    return 0;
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
    int opened = check_ext(path, check_vorbis_exts) ? music_vorbis_open(st, path) : music_mpeg_open(st, path);
    if (opened != 0 || !(rw = SDL_AllocRW())) {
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
    music_stream *st = music_stream_of(rw);
    if (!st->is_vorbis)
        return music_mpeg_seconds(st->path);
    double seconds = ov_time_total(&st->vorbis, -1);
    return seconds > 0 && seconds < INT32_MAX ? (int)seconds : 0;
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
