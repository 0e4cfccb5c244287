// The player's decoded stream. The mixer's own MPEG decoder overruns its
// buffer on ordinary files and its converter plays most rates at the wrong
// speed, so the player decodes itself and hands the mixer a WAV stream already
// in the mixer's format: a RIFF header, then PCM decoded on demand. The table
// of formats gives the file's decoder by its first bytes (mini_music_format);
// each decoder gives interleaved frames at the file's own rate and channels,
// and one pipeline below mixes them down to stereo and resamples.
// The mixer seeks back to the data's start whenever it starts the song: that
// rewinds the decoder, or seeks it to where the player asked the song to
// start. The decoders read the file through one source of their own, which
// ends it where its data ends and keeps each mixer buffer's reads short.
#include "mini_music_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <new>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include "mini_music_decoder.h"
#include "mini_music_format.h"
#include "mini_music_source.h"
#include "mini_resample.h"
#include "mini_uty.h"

#define MUSIC_WAV_HEADER      44
#define MUSIC_WAV_DATA        0x7ffff000   // declared data size
#define MUSIC_STALL_READS     8            // decoder reads in a row that give nothing before the end
#define MUSIC_RAW_SAMPLES     8192         // samples of one decoding step, all channels
#define MUSIC_OUT_FRAMES      2048         // stereo frames at the mixer's rate, ready to serve
#define MUSIC_ESTIMATE_US     500000       // decoded before the share of bytes read says more than the bitrate
#define MUSIC_HEADER_SLACK_MS 500          // decoded past a header's length before it counts as wrong

struct music_stream {
    const music_decoder *dec;
    void          *decoder;                   // the decoder's own record; NULL until its open succeeded
    music_source   src;                       // the file as the decoders read it; the stream owns it
    resample_state resampler;
    long           resample_rate;             // the resampler's input rate; 0 while it is closed
    long           in_rate;                   // of the frames in in[]
    int            in_at, in_n;               // stereo frames waiting in in[]
    int            out_at, out_n;             // bytes waiting in out[]
    int            touched;                   // 1 once the decoder was read after the open or a rewind, or was seeked
    int            carried;                   // 1 while carry holds a frame that a halved step left over
    int16_t        carry[2];
    int64_t        start_ms;                  // where the next start seeks to; 0: the beginning
    int64_t        started_ms;                // where the last start landed
    int32_t        pos;                       // the position the mixer sees, header included
    std::atomic<int32_t> ended;               // 1 once the decoder gave its last sample
    // What the length is known from: set by open, refined on the mixer's
    // thread as the song decodes, read by the player through length_ms. The
    // header's length is dropped once the song outlasts it.
    music_facts    facts;
    int64_t        decoded_us;                // decoded since the start, at the file's own rates
    int64_t        served;                    // stereo frames given to the mixer since the start
    int            refined;                   // 1 once length_ms came from the share of bytes decoded
    int            exact;                     // 1 once the stream has ended once: length_ms is what was served
    std::atomic<int32_t> length_ms;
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

// ---- what every format's length is made of ----

// The headers' length while the song has not outlasted it; otherwise the
// share of the audio bytes decoded so far, once a little has been decoded,
// and before that the bitrate. 0 when none is known.
static int64_t music_known_ms(const music_stream *st)
{
    const music_facts *f = &st->facts;
    int64_t audio = f->audio_end - f->audio_start;
    int64_t consumed = st->dec->position(st->decoder) - f->audio_start;
    if (f->header_ms > 0)
        return f->header_ms;
    if (audio <= 0)
        return 0;
    if (st->decoded_us >= MUSIC_ESTIMATE_US && consumed > 0)
        return st->decoded_us / 1000 * audio / consumed;
    return f->bitrate > 0 ? audio * 8000 / f->bitrate : 0;
}

// ---- from the decoder's frames to the mixer's ----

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
        memcpy(in, raw, frames * MUSIC_FRAME_BYTES);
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

static int32_t music_ms_clip(int64_t ms)
{
    return ms < 0 ? 0 : ms > INT32_MAX ? INT32_MAX : (int32_t)ms;
}

// The length as the decoder knows it after one more step: a header that
// the song has outlasted was wrong, and no length is shorter than what has
// been decoded.
static void music_refine(music_stream *st)
{
    // After a restart the first half second would say no more than the
    // bitrate: what was learnt before it stands meanwhile.
    if (st->exact || (st->refined && st->decoded_us < MUSIC_ESTIMATE_US))
        return;
    st->refined = st->decoded_us >= MUSIC_ESTIMATE_US;
    int64_t decoded = st->decoded_us / 1000;
    if (st->facts.header_ms > 0 && decoded > st->facts.header_ms + MUSIC_HEADER_SLACK_MS)
        st->facts.header_ms = 0;
    int64_t ms = music_known_ms(st);
    st->length_ms = music_ms_clip(ms > decoded ? ms : decoded);
}

// A song above the converter's highest rate is halved first: the mean of
// each two frames of in[], in place, and a frame left over waits for the
// next step's first. The frames now in in[].
static int music_halve(music_stream *st, int frames)
{
    int16_t *in = st->in;
    int out = 0, i = 0;
    if (st->carried && frames > 0) {
        in[0] = (int16_t)((st->carry[0] + in[0]) >> 1);
        in[1] = (int16_t)((st->carry[1] + in[1]) >> 1);
        out = i = 1;
    }
    for (; i + 1 < frames; i += 2, out++) {
        in[2 * out] = (int16_t)((in[2 * i] + in[2 * i + 2]) >> 1);
        in[2 * out + 1] = (int16_t)((in[2 * i + 1] + in[2 * i + 3]) >> 1);
    }
    st->carried = i < frames;
    if (st->carried) {
        st->carry[0] = in[2 * i];
        st->carry[1] = in[2 * i + 1];
    }
    return out;
}

// The next decoded frames into in[] as stereo, at their own rate; 0 when
// this fill's reads are spent first (in a hole, which the next fill passes
// on); -1 at the end. A read that gives nothing but moves on through the file
// is no stall: only reads that neither give frames nor move end the song.
static int music_decode(music_stream *st)
{
    for (int stalls = 0; stalls < MUSIC_STALL_READS;) {
        if (st->src.spent)
            return 0;
        long rate = 0;
        int channels = 0;
        int64_t at = st->src.pos;
        st->touched = 1;
        int frames = st->dec->read(st->decoder, st->raw, MUSIC_RAW_SAMPLES, &rate, &channels);
        if (frames < 0)
            return -1;
        if (frames == 0) {
            stalls = st->src.pos > at ? 0 : stalls + 1;
            continue;
        }
        music_downmix(st, frames, channels);
        st->decoded_us += (int64_t)frames * 1000000 / rate;
        music_refine(st);
        if (rate > RESAMPLE_RATE_MAX) {
            frames = music_halve(st, frames);
            rate /= 2;
        }
        st->in_rate = rate;
        st->in_at = 0;
        st->in_n = frames;
        return frames;
    }
    return -1;
}

// The resampler's frames still due after its last input into out[]; 0 when
// none are left (or it is closed).
static int music_drain(music_stream *st)
{
    st->out_at = 0;
    st->out_n = st->resample_rate ? MUSIC_FRAME_BYTES * resample_drain(&st->resampler, st->out, MUSIC_OUT_FRAMES) : 0;
    return st->out_n;
}

// Frames waiting in in[] into out[], through the resampler where the rate
// differs; -1 when no resampler could be made. When the next link has another
// rate, the previous rate's last frames come out first and its resampler closes.
static int music_convert(music_stream *st)
{
    if (st->resample_rate && st->resample_rate != st->in_rate) {
        if (music_drain(st) > 0)
            return 0;
        resample_close(&st->resampler);
        st->resample_rate = 0;
    }
    const int16_t *from = st->in + 2 * st->in_at;
    int n = st->in_n < MUSIC_OUT_FRAMES ? st->in_n : MUSIC_OUT_FRAMES;
    if (st->in_rate == MUSIC_MIX_RATE) {
        memcpy(st->out, from, n * MUSIC_FRAME_BYTES);
        st->out_n = n * MUSIC_FRAME_BYTES;
    } else {
        if (!st->resample_rate && resample_open(&st->resampler, st->in_rate, MUSIC_MIX_RATE) != 0)
            return -1;
        st->resample_rate = st->in_rate;
        n = st->in_n;
        st->out_n = MUSIC_FRAME_BYTES * resample_run(&st->resampler, from, &n, st->out, MUSIC_OUT_FRAMES);
    }
    st->in_at += n;
    st->in_n -= n;
    st->out_at = 0;
    return 0;
}

// Up to bytes of the mixer's PCM into out; returns the bytes given, 0 when
// none came before this fill's reads were spent, -1 at the end.
static int music_pcm_read(music_stream *st, Uint8 *out, int bytes)
{
    for (int steps = 0; st->out_n == 0 && steps < MUSIC_STALL_READS; steps++) {
        int frames = st->in_n > 0 ? st->in_n : music_decode(st);
        if (frames == 0)
            return 0;
        if (frames < 0) {
            if (music_drain(st) == 0)
                return -1;
        } else if (music_convert(st) < 0) {
            return -1;
        }
    }
    int n = st->out_n < bytes ? st->out_n : bytes;
    memcpy(out, (Uint8 *)st->out + st->out_at, n);
    st->out_at += n;
    st->out_n -= n;
    return n;
}

// The decoder gave its last sample: what was served is the length from now
// on, also for a replay.
static void music_end(music_stream *st, int frames)
{
    st->served += frames;
    st->exact = 1;
    st->length_ms = music_ms_clip(st->served * 1000 / MUSIC_MIX_RATE);
    st->ended = 1;
}

// A mixer buffer's worth at most into out, with silence past the song's end
// and where the buffer's reads were spent.
static void music_fill_buffer(music_stream *st, Uint8 *out, int bytes)
{
    int filled = 0, stalls = 0;
    st->src.filling = 1;
    st->src.fill_read = 0;
    st->src.spent = 0;
    while (filled < bytes && !st->ended && !st->src.spent) {
        int got = music_pcm_read(st, out + filled, bytes - filled);
        if (got > 0)
            filled += got;
        stalls = got > 0 ? 0 : stalls + 1;
        if (got < 0 || stalls >= MUSIC_STALL_READS)
            music_end(st, filled / MUSIC_FRAME_BYTES);
    }
    st->src.filling = 0;
    if (!st->ended)
        st->served += filled / MUSIC_FRAME_BYTES;
    memset(out + filled, 0, bytes - filled);
}

// Fills the whole of out, a mixer buffer at a time, each with its own bound
// on the file's reads: the mixer mixes what it asked for whatever comes back.
static void music_fill(music_stream *st, Uint8 *out, int bytes)
{
    for (int at = 0; at < bytes; at += MUSIC_MIX_BUFFER_BYTES)
        music_fill_buffer(st, out + at, bytes - at < MUSIC_MIX_BUFFER_BYTES ? bytes - at : MUSIC_MIX_BUFFER_BYTES);
}

// A stream not read since it opened or last rewound is at its start already:
// the mixer's seek as it starts the song then costs the decoder nothing. A
// start the player asked for goes there instead, once; where the decoder
// cannot seek, or the place lies past the length known, the song starts at
// its beginning.
static void music_rewind(music_stream *st)
{
    int64_t want = st->start_ms;
    st->start_ms = 0;
    if (!st->touched && want == 0)
        return;
    int64_t landed = want > 0 && want < st->length_ms && st->dec->seek ? st->dec->seek(st->decoder, want) : -1;
    if (landed < 0) {
        landed = 0;
        st->ended = st->dec->rewind(st->decoder) < 0;
    } else {
        st->ended = 0;
    }
    st->touched = landed > 0;
    if (st->resample_rate)
        resample_rewind(&st->resampler);
    st->in_n = st->out_n = 0;
    st->carried = 0;
    st->started_ms = landed;
    st->decoded_us = landed * 1000;
    st->served = landed * MUSIC_MIX_RATE / 1000;
}

// ---- the WAV stream the mixer reads ----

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
    music_put_le(h + 22, MUSIC_MIX_CHANNELS, 2);
    music_put_le(h + 24, MUSIC_MIX_RATE, 4);
    music_put_le(h + 28, MUSIC_BYTES_PER_SEC, 4);
    music_put_le(h + 32, MUSIC_FRAME_BYTES, 2);
    music_put_le(h + 34, 16, 2);                     // bits per sample
    memcpy(h + 36, "data", 4);
    music_put_le(h + 40, MUSIC_WAV_DATA, 4);
}

static music_stream *music_stream_of(SDL_RWops *rw)
{
    return static_cast<music_stream *>(rw->hidden.unknown.data1);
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
    // mixer sees the song finish. Before it, the position steps back a
    // quarter of the data now and then: the mixer reads it only to see how
    // much is left, so a song longer than the declared size (3 h 22 min) plays on.
    int64_t pos = (int64_t)st->pos + bytes;
    if (!st->ended && pos > MUSIC_WAV_HEADER + (int64_t)MUSIC_WAV_DATA / 2)
        pos -= MUSIC_WAV_DATA / 4;
    if (st->ended || pos > MUSIC_WAV_HEADER + (int64_t)MUSIC_WAV_DATA)
        pos = MUSIC_WAV_HEADER + (int64_t)MUSIC_WAV_DATA;
    st->pos = (int32_t)pos;
    return maxnum;
}

// Any position may be set; setting the data's start rewinds the decoder. The
// mixer asks where it is by a seek of nothing from the current place, which
// must not move the decoder off a place the song started at.
static int SDLCALL music_stream_seek(SDL_RWops *rw, int offset, int whence)
{
    music_stream *st = music_stream_of(rw);
    int64_t pos = whence == RW_SEEK_SET ? offset
                : whence == RW_SEEK_CUR ? (int64_t)st->pos + offset
                                        : MUSIC_WAV_HEADER + (int64_t)MUSIC_WAV_DATA + offset;
    if (pos < 0 || pos > MUSIC_WAV_HEADER + (int64_t)MUSIC_WAV_DATA)
        return -1;
    if (pos == MUSIC_WAV_HEADER && !(whence == RW_SEEK_CUR && offset == 0))   // a tell is no seek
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
    if (st->decoder)
        st->dec->close(st->decoder);
    if (st->resample_rate)
        resample_close(&st->resampler);
    if (st->src.fd >= 0)
        close(st->src.fd);
    delete st;
}

static int SDLCALL music_stream_close(SDL_RWops *rw)
{
    music_stream_free(music_stream_of(rw));
    SDL_FreeRW(rw);
    return 0;
}

// The format the first bytes of the regular file, or else its name, say it
// holds; NULL for none. Not blocking: a named pipe in its place would wait.
static const music_format *music_stream_format(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat sb;
    music_probe probe;
    int found = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) ? music_format_probe(fd, path, &probe) : -1;
    close(fd);
    return found == 0 ? probe.format : nullptr;
}

SDL_RWops *music_stream_open(const char *path)
{
    const music_format *format = music_stream_format(path);
    music_stream *st = format ? new (std::nothrow) music_stream() : nullptr;
    if (!st)
        return nullptr;
    st->src.fd = -1;
    st->dec = format->decoder;
    if (music_source_open(&st->src, path) == 0)
        st->decoder = st->dec->open(&st->src, path, &st->facts);
    SDL_RWops *rw = st->decoder ? SDL_AllocRW() : nullptr;
    if (!rw) {
        music_stream_free(st);
        return nullptr;
    }
    st->length_ms = music_ms_clip(music_known_ms(st));
    music_make_header(st->header);
    rw->seek = music_stream_seek;
    rw->read = music_stream_read;
    rw->write = music_stream_write;
    rw->close = music_stream_close;
    rw->hidden.unknown.data1 = st;
    return rw;
}

int music_stream_length_ms(SDL_RWops *rw)
{
    return music_stream_of(rw)->length_ms;
}

int music_stream_ended(SDL_RWops *rw)
{
    return music_stream_of(rw)->ended;
}

void music_stream_start_at(SDL_RWops *rw, int ms)
{
    music_stream_of(rw)->start_ms = ms > 0 ? ms : 0;
}

int music_stream_started_ms(SDL_RWops *rw)
{
    return music_ms_clip(music_stream_of(rw)->started_ms);
}
