// The player's decoded stream. The mixer's own MPEG decoder overruns its
// buffer on ordinary files and its converter plays most rates at the wrong
// speed, so the player decodes itself and writes PCM in the mixer's format
// straight into the mixer's buffer, at the player's gain. The table of
// formats gives the file's decoder by its first bytes (mini_music_format);
// each decoder gives interleaved frames at the file's own rate and channels,
// and one pipeline below mixes them down to stereo and resamples.
// A song that follows another in the same output takes over its resampler
// where their rates agree, and otherwise each completes its filter with the
// other's music instead of silence, so that the join has no step. The
// decoders read the file through one source of their own, which ends it
// where its data ends and keeps each mixer buffer's reads short.
#include "mini_music_stream.h"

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

#define MUSIC_STALL_READS     8            // decoder reads in a row that give nothing before the end
#define MUSIC_RAW_SAMPLES     8192         // samples of one decoding step, all channels
#define MUSIC_ESTIMATE_US     500000       // decoded before the share of bytes read says more than the bitrate
#define MUSIC_HEADER_SLACK_MS 500          // decoded past a header's length before it counts as wrong

struct music_stream {
    const music_decoder *dec;
    void          *decoder;                   // the decoder's own record; NULL until its open succeeded
    music_source   src;                       // the file as the decoders read it; the stream owns it
    resample_state resampler;
    long           resample_rate;             // the resampler's input rate; 0 while it is closed
    long           in_rate;                   // of the frames waiting at from
    const int16_t *from;                      // the decoded stereo frames waiting: in raw[] or in[]
    int            in_n;                      // how many
    music_stream  *next;                      // the song that follows in the same output; NULL when none
    int16_t        tail[RESAMPLE_CONTEXT * 2];   // the last stereo frames decoded, at their rate
    int            tail_n;
    int16_t        prime[RESAMPLE_CONTEXT * 2];  // the last frames of the song this one follows
    int            prime_n;
    int            touched;                   // 1 once the decoder was read after the open or a rewind, or was seeked
    int            carried;                   // 1 while carry holds a frame that a halved step left over
    int16_t        carry[2];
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
    int16_t        raw[MUSIC_RAW_SAMPLES];
    int16_t        in[MUSIC_RAW_SAMPLES * 2];  // mixed down to stereo: a mono step doubles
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

// frames of raw at channels as stereo: raw itself when it is, else mixed
// down into in[].
static int16_t *music_downmix(music_stream *st, int frames, int channels)
{
    const int16_t *raw = st->raw;
    int16_t *in = st->in;
    if (channels == 2)
        return st->raw;
    if (channels == 1 || channels > MUSIC_CHANNELS_MAX) {
        for (int i = 0; i < frames; i++, raw += channels, in += 2) {
            in[0] = raw[0];
            in[1] = raw[channels == 1 ? 0 : 1];
        }
        return st->in;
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
    return st->in;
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
// each two stereo frames at in, in place, and a frame left over waits for
// the next step's first. The frames now at in.
static int music_halve(music_stream *st, int16_t *in, int frames)
{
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

// The last frames decoded kept, for the song that follows to join them.
static void music_keep_tail(music_stream *st, int frames)
{
    int n = frames < RESAMPLE_CONTEXT ? frames : RESAMPLE_CONTEXT;
    int keep = st->tail_n + n > RESAMPLE_CONTEXT ? RESAMPLE_CONTEXT - n : st->tail_n;
    memmove(st->tail, st->tail + 2 * (st->tail_n - keep), (size_t)keep * 4);
    memcpy(st->tail + 2 * keep, st->from + 2 * (frames - n), (size_t)n * 4);
    st->tail_n = keep + n;
}

// The next decoded frames as stereo at their own rate, at st->from; 0 when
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
        int16_t *stereo = music_downmix(st, frames, channels);
        st->decoded_us += (int64_t)frames * 1000000 / rate;
        music_refine(st);
        if (rate > RESAMPLE_RATE_MAX) {
            frames = music_halve(st, stereo, frames);
            rate /= 2;
        }
        st->from = stereo;
        music_keep_tail(st, frames);
        st->in_rate = rate;
        st->in_n = frames;
        return frames;
    }
    return -1;
}

// The resampler's frames still due after its last input, up to frames into
// out; 0 when none are left (or it is closed).
static int music_drain(music_stream *st, int16_t *out, int frames)
{
    return st->resample_rate ? resample_drain(&st->resampler, out, frames) : 0;
}

// The frames still due at the song's end, up to frames into out. The song
// that follows it, its first frames decoded, takes the resampler over where
// it comes at the same rate; otherwise they complete the last frames' taps.
static int music_finish(music_stream *st, int16_t *out, int frames)
{
    music_stream *next = st->next;
    if (!next || !st->resample_rate)
        return music_drain(st, out, frames);
    if (!next->touched && next->in_n == 0 && music_decode(next) < 0)
        next->in_n = 0;
    if (next->in_n > 0 && next->in_rate == st->resample_rate && !next->resample_rate) {
        next->resampler = st->resampler;
        next->resample_rate = st->resample_rate;
        st->resample_rate = 0;
        return 0;
    }
    return resample_drain_before(&st->resampler, next->in_n > 0 ? next->from : nullptr, next->in_n, out, frames);
}

// Decoded frames waiting at st->from, up to frames of them, into out: copied
// at the mixer's rate, else through the resampler; the frames written, or -1
// when no resampler could be made. When the next link has another rate, the
// previous rate's last frames come out first and its resampler closes.
static int music_convert(music_stream *st, int16_t *out, int frames)
{
    if (st->resample_rate && st->resample_rate != st->in_rate) {
        int n = music_drain(st, out, frames);
        if (n > 0)
            return n;
        resample_close(&st->resampler);
        st->resample_rate = 0;
    }
    int n = st->in_n < frames ? st->in_n : frames, made = n;
    if (st->in_rate == MUSIC_MIX_RATE) {
        memcpy(out, st->from, n * 4);
    } else {
        if (!st->resample_rate) {
            if (resample_open(&st->resampler, st->in_rate, MUSIC_MIX_RATE) != 0)
                return -1;
            resample_prime(&st->resampler, st->prime, st->prime_n);
        }
        st->resample_rate = st->in_rate;
        st->prime_n = 0;
        n = st->in_n;
        made = resample_run(&st->resampler, st->from, &n, out, frames);
    }
    st->from += 2 * n;
    st->in_n -= n;
    return made;
}

// Up to frames of the mixer's PCM into out; returns the frames given, 0 when
// none came before this fill's reads were spent, -1 at the end.
static int music_pcm_read(music_stream *st, int16_t *out, int frames)
{
    for (int steps = 0; steps < MUSIC_STALL_READS; steps++) {
        int decoded = st->in_n > 0 ? st->in_n : music_decode(st);
        if (decoded == 0)
            return 0;
        int n = decoded < 0 ? music_finish(st, out, frames) : music_convert(st, out, frames);
        if (n < 0 || (decoded < 0 && n == 0))
            return -1;
        if (n > 0)
            return n;
    }
    return 0;
}

// The decoder gave its last sample: what was served is the length from now
// on, also for a replay.
static void music_end(music_stream *st, int frames)
{
    if (st->next) {
        memcpy(st->next->prime, st->tail, (size_t)st->tail_n * 4);
        st->next->prime_n = st->tail_n;
    }
    st->served += frames;
    st->exact = 1;
    st->length_ms = music_ms_clip(st->served * 1000 / MUSIC_MIX_RATE);
    st->ended = 1;
}

// samples of pcm at gain, in place.
static void music_gain(int16_t *pcm, int samples, int32_t gain)
{
    for (int i = 0; i < samples; i++)
        pcm[i] = music_clip((pcm[i] * gain + MUSIC_GAIN_ONE / 2) >> MUSIC_GAIN_SHIFT);
}

// A mixer buffer's worth at most into out, with silence past the song's end
// and where the buffer's reads were spent; the song's frames.
static int music_fill_buffer(music_stream *st, int16_t *out, int frames)
{
    int filled = 0, stalls = 0;
    st->src.filling = 1;
    st->src.fill_read = 0;
    st->src.spent = 0;
    while (filled < frames && !st->ended && !st->src.spent) {
        int got = music_pcm_read(st, out + 2 * filled, frames - filled);
        if (got > 0)
            filled += got;
        stalls = got > 0 ? 0 : stalls + 1;
        if (got < 0 || stalls >= MUSIC_STALL_READS)
            music_end(st, filled);
    }
    st->src.filling = 0;
    if (!st->ended)
        st->served += filled;
    memset(out + 2 * filled, 0, (size_t)(frames - filled) * 4);
    return filled;
}

// ---- the stream the player reads ----

// A stream not read since it opened or last started is at its start already:
// a start there costs the decoder nothing. Where the decoder cannot seek, or
// the place lies past the length known, the song starts at its beginning.
int music_stream_start_at(music_stream *st, int ms)
{
    int64_t want = ms > 0 ? ms : 0;
    if (!st->touched && want == 0)
        return 0;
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
    st->in_n = st->tail_n = st->prime_n = 0;
    st->carried = 0;
    st->decoded_us = landed * 1000;
    st->served = landed * MUSIC_MIX_RATE / 1000;
    return music_ms_clip(landed);
}

// A mixer buffer at a time, each with its own bound on the file's reads.
int music_stream_read(music_stream *st, int16_t *out, int frames, int32_t gain)
{
    int given = 0;
    for (int at = 0; at < frames; at += MUSIC_MIX_BUFFER_BYTES / MUSIC_FRAME_BYTES) {
        int n = frames - at < MUSIC_MIX_BUFFER_BYTES / MUSIC_FRAME_BYTES ? frames - at
                                                                          : MUSIC_MIX_BUFFER_BYTES / MUSIC_FRAME_BYTES;
        int got = music_fill_buffer(st, out + 2 * at, n);
        if (gain != MUSIC_GAIN_ONE)
            music_gain(out + 2 * at, 2 * got, gain);
        given += got;
    }
    return given;
}

void music_stream_close(music_stream *st)
{
    if (!st)
        return;
    if (st->decoder)
        st->dec->close(st->decoder);
    if (st->resample_rate)
        resample_close(&st->resampler);
    if (st->src.fd >= 0)
        close(st->src.fd);
    delete st;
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

music_stream *music_stream_open(const char *path)
{
    const music_format *format = music_stream_format(path);
    music_stream *st = format ? new (std::nothrow) music_stream() : nullptr;
    if (!st)
        return nullptr;
    st->src.fd = -1;
    st->dec = format->decoder;
    if (music_source_open(&st->src, path) == 0)
        st->decoder = st->dec->open(&st->src, path, &st->facts);
    if (!st->decoder) {
        music_stream_close(st);
        return nullptr;
    }
    st->length_ms = music_ms_clip(music_known_ms(st));
    return st;
}

void music_stream_follow(music_stream *st, music_stream *next)
{
    st->next = next;
}

int music_stream_length_ms(const music_stream *st)
{
    return st->length_ms;
}

int music_stream_ended(const music_stream *st)
{
    return st->ended;
}
