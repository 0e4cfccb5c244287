// The WAV decoder: RIFF and RF64 WAVE files of integer PCM (8 to 32 bits,
// any width in its container) or IEEE float (32 and 64 bits), plain or
// WAVE_FORMAT_EXTENSIBLE, 1 to 8 channels. Its own small reader: the chunks
// are walked to the format and the data, which is then read as it lies,
// and floats are converted in integer arithmetic (the handheld has no FPU).
#include "mini_music_decoder.h"

#include <fcntl.h>
#include <new>
#include <string.h>
#include <unistd.h>
#include "mini_uty.h"

#define WAV_CHUNKS_MAX   64            // chunks walked before the format and the data are given up on
#define WAV_READ_BYTES   (16 * 1024)   // read at once
#define WAV_FMT_MIN      16            // a format chunk's fields up to the bits per sample
#define WAV_FMT_EXT      40            // ... and an extensible one's up to its subformat's tag
#define WAV_DS64_MIN     24            // an RF64 ds64 chunk's RIFF, data and sample sizes
#define WAV_SIZE_UNKNOWN 0xffffffffu   // a data size a writer that could not seek back leaves
#define WAV_TAG_PCM      1
#define WAV_TAG_FLOAT    3
#define WAV_TAG_EXT      0xfffe

// Where the samples lie and how.
struct wav_format {
    int     is_float;
    int     channels;
    long    rate;
    int     align;        // bytes of a frame
    int     bytes;        // bytes of one sample's container
    int64_t data_start, data_end;
};

struct music_wav {
    int           fd;
    wav_format    f;
    int64_t       at;     // the next byte to read
    unsigned char buf[WAV_READ_BYTES];
};

// The format chunk of len bytes at offset at into f; 0, or -1 when it is no
// format we play.
static int wav_read_format(int fd, int64_t at, uint32_t len, wav_format *f)
{
    unsigned char b[WAV_FMT_EXT];
    long n = len < WAV_FMT_MIN ? 0 : uty_read_at(fd, b, len < sizeof b ? (long)len : (long)sizeof b, at);
    if (n < WAV_FMT_MIN)
        return -1;
    int tag = (int)music_le(b, 2);
    if (tag == WAV_TAG_EXT && n < WAV_FMT_EXT)
        return -1;
    if (tag == WAV_TAG_EXT)
        tag = (int)music_le(b + 24, 2);   // the subformat GUID begins with the format's tag
    f->channels = (int)music_le(b + 2, 2);
    f->rate = (long)music_le(b + 4, 4);
    f->align = (int)music_le(b + 12, 2);
    if (f->channels < 1 || f->channels > MUSIC_CHANNELS_MAX || f->rate < MUSIC_SONG_RATE_MIN
        || f->rate > MUSIC_SONG_RATE_MAX || f->align == 0 || f->align % f->channels != 0)
        return -1;
    f->bytes = f->align / f->channels;
    f->is_float = tag == WAV_TAG_FLOAT;
    if (f->is_float)
        return f->bytes == 4 || f->bytes == 8 ? 0 : -1;
    return tag == WAV_TAG_PCM && f->bytes <= 4 ? 0 : -1;
}

// The chunks of the file of size bytes open at fd, walked to its format and
// its data; 0 with f filled, -1 when it is no WAV we play or holds no whole frame.
static int wav_parse(int fd, int64_t size, wav_format *f)
{
    unsigned char h[12];
    if (uty_read_at(fd, h, sizeof h, 0) != (long)sizeof h || memcmp(h + 8, "WAVE", 4) != 0)
        return -1;
    int rf64 = memcmp(h, "RF64", 4) == 0;
    if (!rf64 && memcmp(h, "RIFF", 4) != 0)
        return -1;
    int64_t at = sizeof h, ds64_data = -1, data_at = -1, data_size = 0;
    int have_format = 0;
    for (int i = 0; i < WAV_CHUNKS_MAX && at + 8 <= size && !(have_format && data_at >= 0); i++) {
        unsigned char c[8 + WAV_DS64_MIN];
        if (uty_read_at(fd, c, 8, at) != 8)
            return -1;
        uint32_t len = music_le(c + 4, 4);
        if (memcmp(c, "fmt ", 4) == 0) {
            if (wav_read_format(fd, at + 8, len, f) != 0)
                return -1;
            have_format = 1;
        } else if (memcmp(c, "ds64", 4) == 0 && rf64 && len >= WAV_DS64_MIN
                   && uty_read_at(fd, c + 8, WAV_DS64_MIN, at + 8) == WAV_DS64_MIN) {
            ds64_data = (int64_t)music_le64(c + 16);
        } else if (memcmp(c, "data", 4) == 0) {
            data_at = at + 8;
            data_size = rf64 && len == WAV_SIZE_UNKNOWN && ds64_data >= 0 ? ds64_data : len;
            if (len == WAV_SIZE_UNKNOWN && ds64_data < 0)
                data_size = size - data_at;
        }
        at += 8 + (int64_t)len + (len & 1);   // a chunk of odd size is padded to an even one
    }
    if (!have_format || data_at < 0)
        return -1;
    // A data size past the file's end (a cut copy, a writer that never came back) stops at the end.
    int64_t data = data_size < 0 || data_size > size - data_at ? size - data_at : data_size;
    data -= data % f->align;
    f->data_start = data_at;
    f->data_end = data_at + data;
    return data > 0 ? 0 : -1;
}

// A float's value times 32768, from its significand (with the leading bit)
// shifted right by shift, as 16 bits: rounded, clipped.
static int16_t wav_float_16(int negative, uint64_t significand, int shift, int significand_bits)
{
    if (shift > significand_bits + 1)
        return 0;
    int64_t v = shift <= 0 ? INT16_MAX + 1 : (int64_t)((significand + ((uint64_t)1 << (shift - 1))) >> shift);
    if (negative)
        return (int16_t)(v > -(int64_t)INT16_MIN ? INT16_MIN : -v);
    return (int16_t)(v > INT16_MAX ? INT16_MAX : v);
}

static int16_t wav_f32_16(uint32_t u)
{
    int e = (int)(u >> 23 & 0xff);
    if (e == 0 || (e == 0xff && (u & 0x7fffff)))   // zero, a subnormal or no number
        return 0;
    return wav_float_16((int)(u >> 31), (u & 0x7fffff) | 1u << 23, 135 - e, 24);   // 135: bias 127 + 23 bits - 15
}

static int16_t wav_f64_16(uint64_t u)
{
    int e = (int)(u >> 52 & 0x7ff);
    if (e == 0 || (e == 0x7ff && (u & 0xfffffffffffffULL)))
        return 0;
    return wav_float_16((int)(u >> 63), (u & 0xfffffffffffffULL) | 1ULL << 52, 1060 - e, 53);   // bias 1023 + 52 bits - 15
}

// n samples of f's containers at in as 16 bits into out: one loop per
// width, since it runs for every sample. A sample wider than 16 bits keeps
// its top two bytes, rounded up by the next byte's top bit (the decoders'
// rule, music_to_16) and clipped.
static void wav_convert(const wav_format *f, const unsigned char *in, int16_t *out, long n)
{
    int32_t v;
    switch (f->is_float ? -f->bytes : f->bytes) {
    case 1:   // 8-bit samples are unsigned
        for (long i = 0; i < n; i++)
            out[i] = (int16_t)((in[i] - 128) * 256);
        break;
    case 2:
        for (long i = 0; i < n; i++, in += 2)
            out[i] = (int16_t)(in[0] | in[1] << 8);
        break;
    case 3:
        for (long i = 0; i < n; i++, in += 3) {
            v = (int16_t)(in[1] | in[2] << 8) + (in[0] >> 7);
            out[i] = (int16_t)(v > INT16_MAX ? INT16_MAX : v);
        }
        break;
    case 4:
        for (long i = 0; i < n; i++, in += 4) {
            v = (int16_t)(in[2] | in[3] << 8) + (in[1] >> 7);
            out[i] = (int16_t)(v > INT16_MAX ? INT16_MAX : v);
        }
        break;
    case -4:
        for (long i = 0; i < n; i++, in += 4)
            out[i] = wav_f32_16(music_le(in, 4));
        break;
    default:
        for (long i = 0; i < n; i++, in += 8)
            out[i] = wav_f64_16(music_le64(in));
        break;
    }
}

static void *music_wav_open(music_source *, const char *path, music_facts *facts)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    int64_t size = lseek(fd, 0, SEEK_END);
    music_wav *w = new (std::nothrow) music_wav();
    if (!w || wav_parse(fd, size, &w->f) != 0) {
        delete w;
        close(fd);
        return nullptr;
    }
    w->fd = fd;
    w->at = w->f.data_start;
    facts->audio_start = w->f.data_start;
    facts->audio_end = w->f.data_end;
    facts->bitrate = (int32_t)(w->f.rate * w->f.align * 8);   // at most 384 kHz by 8 channels of 64 bits
    facts->header_ms = (w->f.data_end - w->f.data_start) / w->f.align * 1000 / w->f.rate;
    return w;
}

static int music_wav_read(void *dec, int16_t *pcm, int samples, long *rate, int *channels)
{
    music_wav *w = static_cast<music_wav *>(dec);
    const wav_format *f = &w->f;
    int64_t frames = samples / f->channels;
    if (frames > WAV_READ_BYTES / f->align)
        frames = WAV_READ_BYTES / f->align;
    if (frames > (f->data_end - w->at) / f->align)
        frames = (f->data_end - w->at) / f->align;
    long got = frames > 0 ? uty_read_at(w->fd, w->buf, (long)frames * f->align, w->at) / f->align : 0;
    if (got <= 0)
        return -1;
    w->at += got * f->align;
    wav_convert(f, w->buf, pcm, got * f->channels);
    music_vorbis_order(pcm, (int)got, f->channels);
    *rate = f->rate;
    *channels = f->channels;
    return (int)got;
}

static int music_wav_rewind(void *dec)
{
    music_wav *w = static_cast<music_wav *>(dec);
    w->at = w->f.data_start;
    return 0;
}

// The frame is where its bytes lie.
static int64_t music_wav_seek(void *dec, int64_t ms)
{
    music_wav *w = static_cast<music_wav *>(dec);
    int64_t frame = ms * w->f.rate / 1000;
    if (frame < 0 || frame >= (w->f.data_end - w->f.data_start) / w->f.align)
        return -1;
    w->at = w->f.data_start + frame * w->f.align;
    return frame * 1000 / w->f.rate;
}

static int64_t music_wav_position(void *dec)
{
    return static_cast<music_wav *>(dec)->at;
}

static void music_wav_close(void *dec)
{
    music_wav *w = static_cast<music_wav *>(dec);
    close(w->fd);
    delete w;
}

const music_decoder music_wav_decoder = {
    music_wav_open,       // open
    music_wav_read,       // read
    music_wav_rewind,     // rewind
    music_wav_seek,       // seek
    music_wav_position,   // position
    music_wav_close,      // close
};

int64_t music_wav_ms(int fd, int64_t size)
{
    wav_format f;
    if (wav_parse(fd, size, &f) != 0)
        return -1;
    return (f.data_end - f.data_start) / f.align * 1000 / f.rate;
}
