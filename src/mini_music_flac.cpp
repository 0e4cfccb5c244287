// The FLAC decoder: native FLAC (an ID3v2 tag before it allowed) and Ogg
// FLAC through libFLAC, 4 to 32 bits brought to 16 by the decoders' rule,
// 1 to 8 channels. libFLAC hands over one whole frame at a time; it is kept
// here as 16-bit frames and served in the pieces the stream asks for.
#include "mini_music_decoder.h"

#include <FLAC/stream_decoder.h>
#include <fcntl.h>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "mini_uty.h"

#define FLAC_SYNC_TRIES   64     // frames looked for in one read before it gives none
#define FLAC_BPS_MIN      100    // bits per second below which a sample count is a lie (silence packs to about 1 kbit/s)
#define FLAC_RAW_SHARE    2      // ... and above this many times the raw PCM's
#define FLAC_GUESS_PCT    60     // the first guess of a file's bits per second, in percent of its raw PCM's

struct music_flac {
    FLAC__StreamDecoder *dec;
    int                  has_info;    // 1 once STREAMINFO came
    FLAC__StreamMetadata_StreamInfo info;
    int16_t             *frame;       // the last frame, interleaved at 16 bits
    size_t               frame_cap;   // samples frame holds
    int                  frame_n;     // frames in it
    int                  frame_at;    // the next frame to serve
    long                 frame_rate;
    int                  frame_channels;
    int                  failed;      // 1 once a frame could not be kept: the stream ends
};

static FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                                 const FLAC__int32 *const buffer[], void *client)
{
    music_flac *f = static_cast<music_flac *>(client);
    const FLAC__FrameHeader *h = &frame->header;
    int channels = (int)h->channels, bits = (int)h->bits_per_sample;
    if (channels < 1 || channels > MUSIC_CHANNELS_MAX || bits < 4 || bits > 32
        || h->sample_rate < MUSIC_SONG_RATE_MIN || h->sample_rate > MUSIC_SONG_RATE_MAX)
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;   // a frame we cannot play is passed over
    size_t need = (size_t)h->blocksize * channels;
    if (need > f->frame_cap) {
        free(f->frame);
        f->frame = static_cast<int16_t *>(malloc(need * sizeof *f->frame));
        f->frame_cap = f->frame ? need : 0;
        if (!f->frame) {
            f->failed = 1;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
    }
    for (int c = 0; c < channels; c++) {
        int16_t *out = f->frame + c;
        const FLAC__int32 *in = buffer[c];
        if (bits == 16) {   // most files: a plain copy
            for (unsigned i = 0; i < h->blocksize; i++, out += channels)
                *out = (int16_t)in[i];
            continue;
        }
        for (unsigned i = 0; i < h->blocksize; i++, out += channels)
            *out = music_to_16(in[i], bits);
    }
    music_vorbis_order(f->frame, (int)h->blocksize, channels);
    f->frame_n = (int)h->blocksize;
    f->frame_at = 0;
    f->frame_rate = (long)h->sample_rate;
    f->frame_channels = channels;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

static void flac_metadata(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *m, void *client)
{
    music_flac *f = static_cast<music_flac *>(client);
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;
    f->info = m->data.stream_info;
    f->has_info = 1;
}

// A lost sync or a frame with a bad CRC: libFLAC looks for the next frame.
static void flac_error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *)
{
}

// 1 when the file begins with an Ogg page.
static int flac_is_ogg(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char head[4];
    int ogg = uty_read_at(fd, head, sizeof head, 0) == (long)sizeof head && memcmp(head, "OggS", 4) == 0;
    close(fd);
    return ogg;
}

static void music_flac_close(void *dec)
{
    music_flac *f = static_cast<music_flac *>(dec);
    if (f->dec) {
        FLAC__stream_decoder_finish(f->dec);
        FLAC__stream_decoder_delete(f->dec);
    }
    free(f->frame);
    delete f;
}

// What STREAMINFO and the file's size say of its length.
static void flac_facts(music_flac *f, const char *path, music_facts *facts)
{
    FLAC__uint64 first = 0;
    if (FLAC__stream_decoder_get_decode_position(f->dec, &first))
        facts->audio_start = (int64_t)first;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    facts->audio_end = fd >= 0 ? lseek(fd, 0, SEEK_END) : 0;
    if (fd >= 0)
        close(fd);
    const FLAC__StreamMetadata_StreamInfo *si = &f->info;
    facts->bitrate = music_flac_guess_bps(si->sample_rate, (int)si->channels, (int)si->bits_per_sample);
    facts->header_ms = music_flac_believed_ms(si->sample_rate, (int)si->channels, (int)si->bits_per_sample,
                                              si->total_samples, facts->audio_end - facts->audio_start);
}

static void *music_flac_open(music_source *, const char *path, music_facts *facts)
{
    music_flac *f = new (std::nothrow) music_flac();
    if (!f)
        return nullptr;
    f->dec = FLAC__stream_decoder_new();
    if (!f->dec) {
        music_flac_close(f);
        return nullptr;
    }
    FLAC__StreamDecoderInitStatus init = flac_is_ogg(path)
        ? FLAC__stream_decoder_init_ogg_file(f->dec, path, flac_write, flac_metadata, flac_error, f)
        : FLAC__stream_decoder_init_file(f->dec, path, flac_write, flac_metadata, flac_error, f);
    // STREAMINFO, the first block of every FLAC stream, gives the rate and
    // the channels every frame may refer to.
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK || !FLAC__stream_decoder_process_until_end_of_metadata(f->dec)
        || !f->has_info || f->info.sample_rate == 0 || f->info.channels == 0) {
        music_flac_close(f);
        return nullptr;
    }
    flac_facts(f, path, facts);
    return f;
}

static int music_flac_read(void *dec, int16_t *pcm, int samples, long *rate, int *channels)
{
    music_flac *f = static_cast<music_flac *>(dec);
    for (int tries = 0; f->frame_at >= f->frame_n && tries < FLAC_SYNC_TRIES; tries++) {
        if (f->failed || !FLAC__stream_decoder_process_single(f->dec)
            || FLAC__stream_decoder_get_state(f->dec) == FLAC__STREAM_DECODER_END_OF_STREAM)
            return f->frame_at < f->frame_n ? 0 : -1;
    }
    if (f->frame_at >= f->frame_n)
        return 0;
    int n = samples / f->frame_channels;
    if (n > f->frame_n - f->frame_at)
        n = f->frame_n - f->frame_at;
    memcpy(pcm, f->frame + (size_t)f->frame_at * f->frame_channels, (size_t)n * f->frame_channels * sizeof *pcm);
    f->frame_at += n;
    *rate = f->frame_rate;
    *channels = f->frame_channels;
    return n;
}

// Back to the file's first byte: libFLAC reads the metadata again on the next frame.
static int music_flac_rewind(void *dec)
{
    music_flac *f = static_cast<music_flac *>(dec);
    f->frame_n = f->frame_at = 0;
    return FLAC__stream_decoder_reset(f->dec) ? 0 : -1;
}

// libFLAC seeks by the file's seek table or bisects it, and hands over the
// frame from the very sample on (during the seek, through flac_write). The
// sample counts at the stream's rate.
static int64_t music_flac_seek(void *dec, int64_t ms)
{
    music_flac *f = static_cast<music_flac *>(dec);
    FLAC__uint64 sample = (FLAC__uint64)ms * f->info.sample_rate / 1000;
    f->frame_n = f->frame_at = 0;
    // Where it fails the stream rewinds, which resets libFLAC.
    if (!FLAC__stream_decoder_seek_absolute(f->dec, sample))
        return -1;
    return (int64_t)(sample * 1000 / f->info.sample_rate);
}

// libFLAC knows its byte position in native FLAC only; an Ogg FLAC's length
// comes from its sample count or its first guess.
static int64_t music_flac_position(void *dec)
{
    FLAC__uint64 at = 0;
    return FLAC__stream_decoder_get_decode_position(static_cast<music_flac *>(dec)->dec, &at) ? (int64_t)at : 0;
}

const music_decoder music_flac_decoder = {
    music_flac_open,       // open
    music_flac_read,       // read
    music_flac_rewind,     // rewind
    music_flac_seek,       // seek
    music_flac_position,   // position
    music_flac_close,      // close
};

int64_t music_flac_believed_ms(uint32_t rate, int channels, int bits, uint64_t samples, int64_t audio)
{
    int64_t ms = rate > 0 && samples > 0 ? (int64_t)(samples * 1000 / rate) : 0;
    int64_t raw = (int64_t)rate * channels * bits;
    if (ms <= 0 || audio <= 0)
        return 0;
    int64_t bps = audio * 8000 / ms;
    return bps >= FLAC_BPS_MIN && bps <= raw * FLAC_RAW_SHARE ? ms : 0;
}

int32_t music_flac_guess_bps(uint32_t rate, int channels, int bits)
{
    return (int32_t)((int64_t)rate * channels * bits * FLAC_GUESS_PCT / 100);
}
