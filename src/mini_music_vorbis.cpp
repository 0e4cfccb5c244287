// The Ogg Vorbis decoder: Tremor, the integer decoder, on the handheld and
// libvorbisfile elsewhere; the one #if of the formats lies here. It reads the
// file through the stream's source. Chained files play link by link, at
// each link's rate and channels.
#include "mini_music_decoder.h"

#include <errno.h>
#include <limits.h>
#include <new>
#include <stdio.h>
#if VESK_TREMOR
#include <ivorbisfile.h>
#else
#include <vorbis/vorbisfile.h>
#endif

#define VORBIS_BPS_MIN 1000      // bitrates beyond these mean a lying granule position
#define VORBIS_BPS_MAX 1000000

struct music_vorbis {
    OggVorbis_File vf;
    music_source  *src;   // the stream's, which outlives the decoder
};

#if VESK_TREMOR
// Always the machine's own 16-bit signed layout.
static long vorbis_decode(music_vorbis *v, int16_t *pcm, int samples, int *link)
{
    return ov_read(&v->vf, (char *)pcm, samples * sizeof *pcm, link);
}

// From the last page's granule position, in milliseconds; 0 when there is none.
static int64_t vorbis_total_ms(music_vorbis *v)
{
    ogg_int64_t ms = ov_time_total(&v->vf, -1);
    return ms > 0 ? (int64_t)ms : 0;
}
#else
// Little-endian signed 16-bit, the link's own layout.
static long vorbis_decode(music_vorbis *v, int16_t *pcm, int samples, int *link)
{
    return ov_read(&v->vf, (char *)pcm, samples * sizeof *pcm, 0, 2, 1, link);
}

// From the last page's granule position; 0 when there is none.
static int64_t vorbis_total_ms(music_vorbis *v)
{
    double seconds = ov_time_total(&v->vf, -1);
    return seconds > 0 && seconds < INT32_MAX ? (int64_t)(seconds * 1000) : 0;
}
#endif

// The Vorbis library's reader: a read refused for this fill reads as an
// error (errno set), after which its next read takes up the search again.
static size_t vorbis_source_read(void *ptr, size_t size, size_t count, void *handle)
{
    music_source *src = static_cast<music_source *>(handle);
    if (size == 0 || count > LONG_MAX / size)
        return 0;
    long got = music_source_read(src, ptr, (long)(size * count));
    if (got == 0 && src->spent)
        errno = EAGAIN;
    return (size_t)got / size;
}

static int vorbis_source_seek(void *handle, ogg_int64_t offset, int whence)
{
    return music_source_seek(static_cast<music_source *>(handle), offset, whence) < 0 ? -1 : 0;
}

static long vorbis_source_tell(void *handle)
{
    int64_t pos = static_cast<music_source *>(handle)->pos;
    return pos < LONG_MAX ? (long)pos : LONG_MAX;
}

// Through the stream's source, which the stream closes: the library is given no close.
static const ov_callbacks vorbis_callbacks = {
    vorbis_source_read,   // read_func
    vorbis_source_seek,   // seek_func
    nullptr,              // close_func: the stream's
    vorbis_source_tell,   // tell_func
};

// Back to the first byte: a seek by sample bisects the file for its page.
static int music_vorbis_rewind(void *dec)
{
    return ov_raw_seek(&static_cast<music_vorbis *>(dec)->vf, 0) != 0 ? -1 : 0;
}

// Bisects the file for the page, then decodes to the very sample.
static int64_t music_vorbis_seek(void *dec, int64_t ms)
{
    music_vorbis *v = static_cast<music_vorbis *>(dec);
    vorbis_info *info = ov_info(&v->vf, 0);
    if (!info || info->rate <= 0 || ov_pcm_seek(&v->vf, ms * info->rate / 1000) != 0)
        return -1;
    ogg_int64_t at = ov_pcm_tell(&v->vf);
    return at < 0 ? -1 : (int64_t)at * 1000 / info->rate;
}

static void *music_vorbis_open(music_source *src, const char *, music_facts *facts)
{
    music_vorbis *v = new (std::nothrow) music_vorbis();
    if (!v)
        return nullptr;
    v->src = src;
    if (ov_open_callbacks(src, &v->vf, nullptr, 0, vorbis_callbacks) != 0) {
        delete v;
        return nullptr;
    }
    facts->audio_end = ov_raw_total(&v->vf, -1);
    vorbis_info *info = ov_info(&v->vf, 0);
    if (info)
        facts->bitrate = info->bitrate_nominal > 0 ? info->bitrate_nominal
                       : info->bitrate_upper > 0 && info->bitrate_lower > 0 ? (info->bitrate_upper + info->bitrate_lower) / 2
                                                                            : 0;
    int64_t ms = vorbis_total_ms(v);
    int64_t bps = ms > 0 && facts->audio_end > 0 ? facts->audio_end * 8000 / ms : 0;
    if (bps >= VORBIS_BPS_MIN && bps <= VORBIS_BPS_MAX)
        facts->header_ms = ms;
    // Opened, a chained file stands past its first link; where the seek
    // fails the song plays from there.
    music_vorbis_rewind(v);
    return v;
}

static int music_vorbis_read(void *dec, int16_t *pcm, int samples, long *rate, int *channels)
{
    music_vorbis *v = static_cast<music_vorbis *>(dec);
    int link = 0;
    long got = vorbis_decode(v, pcm, samples, &link);
    if (got == OV_HOLE || (got <= 0 && v->src->spent))
        return 0;
    vorbis_info *info = got > 0 ? ov_info(&v->vf, link) : nullptr;
    if (!info || info->channels <= 0 || info->rate <= 0)
        return -1;
    *rate = info->rate;
    *channels = info->channels;
    return (int)(got / (2 * info->channels));
}

static int64_t music_vorbis_position(void *dec)
{
    ogg_int64_t at = ov_raw_tell(&static_cast<music_vorbis *>(dec)->vf);
    return at > 0 ? (int64_t)at : 0;
}

static void music_vorbis_close(void *dec)
{
    music_vorbis *v = static_cast<music_vorbis *>(dec);
    ov_clear(&v->vf);
    delete v;
}

const music_decoder music_vorbis_decoder = {
    music_vorbis_open,       // open
    music_vorbis_read,       // read
    music_vorbis_rewind,     // rewind
    music_vorbis_seek,       // seek
    music_vorbis_position,   // position
    music_vorbis_close,      // close
};
