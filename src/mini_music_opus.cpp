// The Opus decoder: Ogg Opus through opusfile, chained streams too, each
// link's header gain applied as opusfile does; always 48 kHz. A file whose
// first link has more channels than the stream mixes down is refused.
#include "mini_music_decoder.h"

#include <opus/opusfile.h>   // TagLib has an opusfile.h of its own on the include path

#define OPUS_RATE     48000
#define OPUS_BPS_MIN  500       // bits per second outside these mean a lying granule position
#define OPUS_BPS_MAX  1000000

static void *music_opus_open(music_source *, const char *path, music_facts *facts)
{
    int error = 0;
    OggOpusFile *of = op_open_file(path, &error);
    if (!of)
        return nullptr;
    const OpusHead *head = op_head(of, 0);
    if (!head || head->channel_count > MUSIC_CHANNELS_MAX) {
        op_free(of);
        return nullptr;
    }
    facts->audio_end = op_raw_total(of, -1) > 0 ? op_raw_total(of, -1) : 0;
    opus_int32 bitrate = op_bitrate(of, -1);
    facts->bitrate = bitrate > 0 ? bitrate : 0;
    // Each link's last granule position less its pre-skip.
    ogg_int64_t samples = op_pcm_total(of, -1);
    int64_t ms = samples > 0 ? (int64_t)samples * 1000 / OPUS_RATE : 0;
    int64_t bps = ms > 0 ? facts->audio_end * 8000 / ms : 0;
    if (bps >= OPUS_BPS_MIN && bps <= OPUS_BPS_MAX)
        facts->header_ms = ms;
    return of;
}

static int music_opus_read(void *dec, int16_t *pcm, int samples, long *rate, int *channels)
{
    OggOpusFile *of = static_cast<OggOpusFile *>(dec);
    int link = 0;
    int got = op_read(of, pcm, samples, &link);
    if (got == OP_HOLE)
        return 0;
    const OpusHead *head = got > 0 ? op_head(of, link) : nullptr;
    if (!head || head->channel_count <= 0)
        return -1;
    *rate = OPUS_RATE;
    *channels = head->channel_count;
    return got;
}

// Back to the first sample, where the first link's pre-skip applies again.
static int music_opus_rewind(void *dec)
{
    OggOpusFile *of = static_cast<OggOpusFile *>(dec);
    if (op_pcm_seek(of, 0) == 0)
        return 0;
    return op_raw_seek(of, 0) == 0 ? 0 : -1;
}

// Bisects the file for the page, then decodes to the very sample.
static int64_t music_opus_seek(void *dec, int64_t ms)
{
    OggOpusFile *of = static_cast<OggOpusFile *>(dec);
    if (op_pcm_seek(of, ms * (OPUS_RATE / 1000)) != 0)
        return -1;
    ogg_int64_t at = op_pcm_tell(of);
    return at < 0 ? -1 : (int64_t)at / (OPUS_RATE / 1000);
}

static int64_t music_opus_position(void *dec)
{
    opus_int64 at = op_raw_tell(static_cast<OggOpusFile *>(dec));
    return at > 0 ? at : 0;
}

static void music_opus_close(void *dec)
{
    op_free(static_cast<OggOpusFile *>(dec));
}

const music_decoder music_opus_decoder = {
    music_opus_open,       // open
    music_opus_read,       // read
    music_opus_rewind,     // rewind
    music_opus_seek,       // seek
    music_opus_position,   // position
    music_opus_close,      // close
};
