// The player's decoded stream. The mixer's own MPEG decoder overruns its
// buffer on ordinary files and its converter plays most rates at the wrong
// speed, so the player decodes itself and writes PCM in the mixer's format
// straight into the mixer's buffer, at the player's gain. Each format is one
// row of decoder functions giving interleaved frames at the file's own rate
// and channels; one pipeline below mixes them down to stereo and resamples.
// A song that follows another in the same output takes over its resampler
// where their rates agree, and otherwise each completes its filter with the
// other's music instead of silence, so that the join has no step. The
// decoders read the file through one source of their own, which ends it
// where its data ends and keeps each mixer buffer's reads short.
#include "mini_music_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <mpg123.h>
#include <new>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include "mini_music_head.h"
#include "mini_resample.h"
#include "mini_uty.h"
#if VESK_TREMOR
#include <ivorbisfile.h>
#else
#include <vorbis/vorbisfile.h>
#endif

#define MUSIC_RATE            44100
#define MUSIC_STALL_READS     8            // decoder reads in a row that give nothing before the end
#define MUSIC_CHANNELS_MAX    8            // Vorbis's defined layouts; more channels keep the first two
#define MUSIC_RAW_SAMPLES     8192         // samples of one decoding step, all channels
#define MUSIC_ESTIMATE_US     500000       // decoded before the share of bytes read says more than the bitrate
#define MUSIC_HEADER_SLACK_MS 500          // decoded past a header's length before it counts as wrong
#define MUSIC_VORBIS_BPS_MIN  1000         // Vorbis bitrates beyond these mean a lying granule position
#define MUSIC_VORBIS_BPS_MAX  1000000
#define MUSIC_SOURCE_BUF      4096         // bytes the source reads from the file at a time
#define MUSIC_MPEG_FIRST_SEARCH (96 * 1024)  // bytes fed at the open before the first frame must have come
#define MUSIC_MPEG_RESYNC     4096         // bytes libmpg123 searches for a frame before a read returns
#define MUSIC_SEEK_LEAD       8            // frames before the wanted one where a jump lands: libmpg123 decodes up to 4 ahead
#define MUSIC_SEEK_PROBE      8            // bytes about a reckoned frame start searched for its header
#define MUSIC_HEADER_BYTES    4
#define MUSIC_FRAME_MAX       2888         // the longest MPEG audio frame (layer II, 160 kbit/s at 8 kHz, padded)
#define MUSIC_XING_READ       160          // a first frame's bytes that hold its Xing or Info header and table
#define MUSIC_XING_TOC        100

struct music_stream;

// The file as the decoders' libraries read it through their callbacks: it
// ends where its data does, and while a mixer buffer is filled it reads at
// most MUSIC_FILL_READ_MAX bytes from the file; a read past them is refused
// (spent), and the decoder takes up its search where it stopped on the next
// buffer. The stream owns the descriptor.
struct music_source {
    int      fd;
    int64_t  end;                        // the end of the data (music_head_data_end)
    int64_t  pos;                        // the decoder's next byte
    int64_t  buf_at;                     // the file offset of buf[0]
    long     buf_n;                      // bytes held in buf
    int      filling;                    // 1 while a mixer buffer is filled
    long     fill_read;                  // bytes read from the file in this fill
    int      spent;                      // 1 once a read of this fill was refused
    unsigned char buf[MUSIC_SOURCE_BUF];
};

// One format. read gives interleaved frames at the file's current rate and
// channel count, which may change from one step to the next.
struct music_decoder {
    int     (*open)(music_stream *, const char *path);                 // 0, or -1 when the file has no audio (nothing left open)
    int     (*read)(music_stream *, int16_t *, int samples, long *rate, int *channels);  // frames; 0 when this step gave none; -1 at the end
    int     (*rewind)(music_stream *);                                 // 0, or -1 when it cannot
    int64_t (*seek)(music_stream *, int64_t ms);                       // to the sample ms into the song: where it landed in ms, or -1 (the place then unknown)
    int64_t (*length)(music_stream *);                                 // best knowledge so far in milliseconds; 0 when unknown
    void    (*close)(music_stream *);
};

struct music_stream {
    const music_decoder *dec;
    int            opened;                    // 1 once dec->open succeeded
    music_source   src;
    mpg123_handle *mpeg;
    long           mpeg_rate;                 // of the frames libmpg123 gives now
    OggVorbis_File vorbis;
    resample_state resampler;
    long           resample_rate;             // the resampler's input rate; 0 while it is closed
    long           in_rate;                   // of the frames in in[]
    const int16_t *from;                      // the decoded stereo frames waiting: in raw[] or in[]
    int            in_n;                      // how many
    music_stream  *next;                      // the song that follows in the same output; NULL when none
    int16_t        tail[RESAMPLE_CONTEXT * 2];   // the last stereo frames decoded, at their rate
    int            tail_n;
    int16_t        prime[RESAMPLE_CONTEXT * 2];  // the last frames of the song this one follows
    int            prime_n;
    int            touched;                   // 1 once the decoder was read after the open or a rewind, or was seeked
    std::atomic<int32_t> ended;               // 1 once the decoder gave its last sample
    // What the length is known from: set by open, refined on the mixer's
    // thread as the song decodes, read by the player through length_ms.
    int64_t        file_bytes;
    int64_t        audio_start;               // the first audio byte, past a leading tag
    int64_t        header_ms;                 // the file's own length while it agrees with the file; 0 otherwise
    int32_t        bitrate;                   // bits per second the headers give (the first frames' mean, or the nominal); 0 unknown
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

// ---- the file the decoders read ----

// 0, or -1 when the path names no regular file that opens (nothing left open).
static int music_source_open(music_source *src, const char *path)
{
    // Not blocking: a named pipe put in the file's place would wait for a writer.
    src->fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (src->fd < 0)
        return -1;
    struct stat sb;
    if (fstat(src->fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        close(src->fd);
        src->fd = -1;
        return -1;
    }
    src->end = music_head_data_end(src->fd, sb.st_size);
    return 0;
}

// The block of the file at the position into the buffer; the bytes read, 0
// at the data's end, on an error, or when this fill's reads are spent.
static long music_source_fill(music_source *src)
{
    long want = src->end - src->pos < MUSIC_SOURCE_BUF ? (long)(src->end - src->pos) : MUSIC_SOURCE_BUF;
    if (want <= 0)
        return 0;
    if (src->filling && src->fill_read + want > MUSIC_FILL_READ_MAX) {
        src->spent = 1;
        return 0;
    }
    src->buf_at = src->pos;
    src->buf_n = uty_read_at(src->fd, src->buf, want, src->pos);
    src->fill_read += src->buf_n;
    return src->buf_n;
}

// The bytes held at the position, up to the buffer's end, read first where
// none are held; moves past them. 0 as for music_source_fill.
static long music_source_block(music_source *src, const Uint8 **block)
{
    int held = src->pos >= src->buf_at && src->pos < src->buf_at + src->buf_n;
    if (!held && music_source_fill(src) <= 0)
        return 0;
    long at = (long)(src->pos - src->buf_at);
    long n = src->end - src->pos < src->buf_n - at ? (long)(src->end - src->pos) : src->buf_n - at;
    if (n <= 0)
        return 0;
    *block = src->buf + at;
    src->pos += n;
    return n;
}

// Up to n bytes at the position; fewer as for music_source_fill.
static long music_source_read(music_source *src, void *dst, long n)
{
    Uint8 *out = static_cast<Uint8 *>(dst);
    long given = 0;
    while (given < n) {
        const Uint8 *block = nullptr;
        int64_t at = src->pos;
        long k = music_source_block(src, &block);
        if (k <= 0)
            break;
        if (k > n - given) {
            k = n - given;
            src->pos = at + k;
        }
        memcpy(out + given, block, k);
        given += k;
    }
    return given;
}

// The new position, or -1 for one before the file's start.
static int64_t music_source_seek(music_source *src, int64_t offset, int whence)
{
    int64_t pos = whence == SEEK_SET ? offset : whence == SEEK_CUR ? src->pos + offset : src->end + offset;
    if (pos < 0)
        return -1;
    src->pos = pos;
    return pos;
}

// ---- what every format's length is made of ----

// The share of the audio bytes decoded so far gives the length once a little
// has been decoded; before that the bitrate does. 0 when neither is known.
static int64_t music_estimate_ms(const music_stream *st, int64_t consumed)
{
    int64_t audio = st->file_bytes - st->audio_start;
    if (audio <= 0)
        return 0;
    if (st->decoded_us >= MUSIC_ESTIMATE_US && consumed > 0)
        return st->decoded_us / 1000 * audio / consumed;
    return st->bitrate > 0 ? audio * 8000 / st->bitrate : 0;
}

// 1 when a length of ms fits the audio bytes the file holds at a bitrate
// the format can have.
static int music_agrees(const music_stream *st, int64_t ms, int64_t bps_min, int64_t bps_max)
{
    int64_t audio = st->file_bytes - st->audio_start;
    if (ms <= 0 || audio <= 0)
        return 0;
    int64_t bps = audio * 8000 / ms;
    return bps >= bps_min && bps <= bps_max;
}

// ---- MPEG audio through libmpg123, stereo at the file's own rate ----
// (libmpg123's own rate conversion folds a 15 kHz tone back to 11 kHz only
// 7 dB down, so the pipeline's converter takes every rate.)

// What the file's own headers say of its length, read as the tag reader
// reads them, and where its audio lies: from the first frame (past an ID3v2
// tag) to the APE and ID3v1 tags that end it. -1 where they hold no frame
// that the reader takes (more than its search's reach before the frames, or
// free-format frames longer than any other).
static int music_mpeg_measure(music_stream *st)
{
    music_head head;
    int read = music_head_read(st->src.fd, st->src.end, &head);
    st->file_bytes = head.audio_end;
    st->audio_start = head.audio_start;
    st->header_ms = head.header_ms;
    st->bitrate = head.bitrate;
    return read;
}

static mpg123_handle *music_mpeg_new(void)
{
    static int started;
    if (!started && mpg123_init() != MPG123_OK)
        return nullptr;
    started = 1;
    return mpg123_new(nullptr, nullptr);
}

static void music_mpeg_close(music_stream *st)
{
    mpg123_close(st->mpeg);
    mpg123_delete(st->mpeg);
    st->mpeg = nullptr;
}

// 1 when the bytes are all zeros.
static int music_all_zero(const Uint8 *p, long n)
{
    for (long i = 0; i < n; i++)
        if (p[i])
            return 0;
    return 1;
}

// The next block of the audio to libmpg123; 0 when none is left or this
// fill's reads are spent. A block of zeros alone, a hole's (no frame holds
// one that long), is passed over: libmpg123's search through it costs about
// 240 instructions a byte on the handheld.
static int music_mpeg_feed(music_stream *st)
{
    const Uint8 *block = nullptr;
    long n = music_source_block(&st->src, &block);
    if (n == MUSIC_SOURCE_BUF && music_all_zero(block, n))
        return 1;
    return n > 0 && mpg123_feed(st->mpeg, block, (size_t)n) == MPG123_OK;
}

// The first frame's format, fed block by block: up to MUSIC_MPEG_FIRST_SEARCH
// bytes may come before it. 0, or -1 when none came.
static int music_mpeg_first(music_stream *st)
{
    int channels = 0, encoding = 0;
    while (mpg123_getformat(st->mpeg, &st->mpeg_rate, &channels, &encoding) != MPG123_OK)
        if (st->src.pos - st->audio_start >= MUSIC_MPEG_FIRST_SEARCH || !music_mpeg_feed(st))
            return -1;
    return 0;
}

// libmpg123 is fed the audio alone, block by block: it holds no tag of any
// size, and what it searches through in one read is what it was fed. Where
// the headers give no bitrate, the decoder's first frame does.
static int music_mpeg_open(music_stream *st, const char *)
{
    st->mpeg = music_mpeg_new();
    if (!st->mpeg)
        return -1;
    mpg123_param(st->mpeg, MPG123_FLAGS, MPG123_FORCE_STEREO | MPG123_QUIET | MPG123_SKIP_ID3V2, 0);
    mpg123_param(st->mpeg, MPG123_RESYNC_LIMIT, MUSIC_MPEG_RESYNC, 0);
    mpg123_format_none(st->mpeg);
    const long *rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; i++)
        mpg123_format(st->mpeg, rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);
    int headers = music_mpeg_measure(st);
    st->src.end = st->file_bytes;
    st->src.pos = st->audio_start;
    if (mpg123_open_feed(st->mpeg) != MPG123_OK || music_mpeg_first(st) != 0) {
        music_mpeg_close(st);
        return -1;
    }
    mpg123_frameinfo info;
    if (headers < 0 && mpg123_info(st->mpeg, &info) == MPG123_OK)
        st->bitrate = info.bitrate * 1000;
    return 0;
}

static int music_mpeg_read(music_stream *st, int16_t *pcm, int samples, long *rate, int *channels)
{
    size_t done = 0;
    int rc = mpg123_read(st->mpeg, pcm, samples * sizeof *pcm, &done);
    // What came with a new format is the last of the old one.
    *rate = st->mpeg_rate;
    int channels_now = 0, encoding = 0;
    if (rc == MPG123_NEW_FORMAT && mpg123_getformat(st->mpeg, &st->mpeg_rate, &channels_now, &encoding) != MPG123_OK)
        return -1;
    if (done == 0 && rc == MPG123_NEED_MORE)
        return music_mpeg_feed(st) || st->src.spent ? 0 : -1;
    // Bytes no frame begins in, a hole of zeros or noise: libmpg123 gives its
    // search up after MUSIC_MPEG_RESYNC of them and takes it up on the next
    // read, so the song plays on past the hole.
    if (done == 0)
        return rc == MPG123_DONE ? -1 : 0;
    *channels = 2;
    return (int)(done / 4);
}

// libmpg123 says where in what it was fed the song begins again.
static int music_mpeg_rewind(music_stream *st)
{
    off_t input = 0;
    if (mpg123_feedseek(st->mpeg, 0, SEEK_SET, &input) < 0)
        return -1;
    st->src.pos = st->audio_start + input;
    return 0;
}

// The file's header bytes at offset into buf; 0 when fewer were read.
static int music_mpeg_peek(music_stream *st, int64_t offset, unsigned char *buf, long n)
{
    return uty_read_at(st->src.fd, buf, n, offset) == n;
}

// 1 when h is a frame header of the kind and bit rate of first (the padding
// and private bits aside): in a file of one bit rate every frame's is.
static int music_mpeg_same_frame(const unsigned char *h, const unsigned char *first)
{
    return h[0] == 0xff && h[1] == first[1] && (h[2] & 0xfc) == (first[2] & 0xfc);
}

// The length of a frame of info's kind with the padding bit of header h.
static int music_mpeg_frame_bytes(const mpg123_frameinfo *info, int spf, const unsigned char *h)
{
    int padded = (h[2] >> 1) & 1;
    if (info->layer == 1)
        return (12000 * info->bitrate / (int)info->rate + padded) * 4;
    return spf / 8 * 1000 * info->bitrate / (int)info->rate + padded;
}

// Where frame begins in a file of one bit rate, reckoned from the first
// audio frame at first and found at its header, which the next frame's
// follows; -1 when they are not there, as in a file whose bit rate varies.
static int64_t music_mpeg_cbr_at(music_stream *st, int64_t first, int64_t frame)
{
    mpg123_frameinfo info;
    unsigned char head[MUSIC_HEADER_BYTES], near[MUSIC_SEEK_PROBE + MUSIC_FRAME_MAX + MUSIC_HEADER_BYTES];
    int spf = mpg123_spf(st->mpeg);
    if (mpg123_info(st->mpeg, &info) != MPG123_OK || info.rate <= 0 || spf <= 0 || info.bitrate <= 0
        || !music_mpeg_peek(st, first, head, sizeof head))
        return -1;
    // Padding spreads the fraction of a byte over the frames: frame n begins
    // within a byte of n times the mean length.
    int64_t at = first + (int64_t)frame * spf * info.bitrate * 125 / info.rate - MUSIC_SEEK_PROBE / 2;
    if (at < first || at + (int64_t)sizeof near > st->file_bytes || !music_mpeg_peek(st, at, near, sizeof near))
        return -1;
    for (int i = 0; i < MUSIC_SEEK_PROBE; i++) {
        if (!music_mpeg_same_frame(near + i, head))
            continue;
        int next = i + music_mpeg_frame_bytes(&info, spf, near + i);
        if (next + MUSIC_HEADER_BYTES <= (int)sizeof near && music_mpeg_same_frame(near + next, head))
            return at + i;
    }
    return -1;
}

static uint32_t music_mpeg_be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Where frame begins by the table of a Xing or Info header in the file's
// first frame: the byte at each hundredth of the song, in 256ths of the
// bytes it counts; -1 without such a table.
static int64_t music_mpeg_toc_at(music_stream *st, int64_t frame)
{
    static const int places[] = {13, 21, 36};   // after the side information: MPEG-2 mono, MPEG-1 mono or MPEG-2 stereo, MPEG-1 stereo
    unsigned char h[MUSIC_XING_READ];
    if (!music_mpeg_peek(st, st->audio_start, h, sizeof h))
        return -1;
    for (int at : places) {
        const unsigned char *x = h + at;
        if (memcmp(x, "Xing", 4) != 0 && memcmp(x, "Info", 4) != 0)
            continue;
        uint32_t flags = music_mpeg_be32(x + 4);
        if ((flags & 7) != 7)
            return -1;   // the table needs the frames and bytes it is a share of
        int64_t frames = music_mpeg_be32(x + 8), bytes = music_mpeg_be32(x + 12);
        const unsigned char *toc = x + 16;
        if (frames <= 0 || bytes <= 0 || frame >= frames)
            return -1;
        int64_t share = frame * MUSIC_XING_TOC * 1000 / frames;   // thousandths of a hundredth
        int i = (int)(share / 1000);
        int64_t next = i + 1 < MUSIC_XING_TOC ? toc[i + 1] : 256;
        int64_t in256 = toc[i] * 1000 + (next - toc[i]) * (share % 1000);
        return st->audio_start + in256 * bytes / (256 * 1000);
    }
    return -1;
}

// Tells libmpg123 where frame begins: where the file's headers say so, else
// (a VBR file without a Xing header, whose frames say nothing of their time)
// by walking the frames' headers from the first. Otherwise it would skip
// there frame by frame as it is fed, the mixer's buffers silent meanwhile.
// The place goes into its index of frame starts, which it takes on trust;
// where the table's place falls inside a frame, it finds the next header.
// Its offsets count what it was fed, from the audio's start.
static void music_mpeg_mark(music_stream *st, int64_t frame)
{
    off_t *offsets = nullptr, step = 0;
    size_t fill = 0;
    if (mpg123_index(st->mpeg, &offsets, &step, &fill) != MPG123_OK || fill == 0 || (int64_t)fill * step > frame)
        return;
    int64_t first = st->audio_start + offsets[0];
    int64_t at = music_mpeg_cbr_at(st, first, frame);
    if (at < 0)
        at = music_mpeg_toc_at(st, frame);
    if (at < 0)
        at = music_head_walk(st->src.fd, first, frame, st->file_bytes);
    if (at < 0)
        return;
    off_t marks[2] = {offsets[0], (off_t)(at - st->audio_start)};
    mpg123_set_index(st->mpeg, marks, (off_t)frame, 2);
}

// libmpg123 says where in what it is fed it must be fed from; it decodes its
// way from the frame marked to the very sample.
static int64_t music_mpeg_seek(music_stream *st, int64_t ms)
{
    int spf = mpg123_spf(st->mpeg);
    if (st->mpeg_rate <= 0 || spf <= 0)
        return -1;
    int64_t sample = ms * st->mpeg_rate / 1000;
    if (sample / spf > 3 * MUSIC_SEEK_LEAD)
        music_mpeg_mark(st, sample / spf - MUSIC_SEEK_LEAD);
    off_t input = 0;
    off_t landed = mpg123_feedseek(st->mpeg, (off_t)sample, SEEK_SET, &input);
    if (landed < 0)
        return -1;
    st->src.pos = st->audio_start + input;
    return (int64_t)landed * 1000 / st->mpeg_rate;
}

static int64_t music_mpeg_length(music_stream *st)
{
    if (st->header_ms > 0)
        return st->header_ms;
    return music_estimate_ms(st, mpg123_framepos(st->mpeg));   // in what it was fed, from the first frame
}

static const music_decoder music_mpeg = {
    music_mpeg_open,     // open
    music_mpeg_read,     // read
    music_mpeg_rewind,   // rewind
    music_mpeg_seek,     // seek
    music_mpeg_length,   // length
    music_mpeg_close,    // close
};

// ---- Ogg Vorbis: what the Vorbis library's flavour decides ----

#if VESK_TREMOR
// Always the machine's own 16-bit signed layout.
static long music_vorbis_decode(music_stream *st, int16_t *pcm, int samples, int *link)
{
    return ov_read(&st->vorbis, (char *)pcm, samples * sizeof *pcm, link);
}

// From the last page's granule position, in milliseconds; 0 when there is none.
static int64_t music_vorbis_total_ms(music_stream *st)
{
    ogg_int64_t ms = ov_time_total(&st->vorbis, -1);
    return ms > 0 ? (int64_t)ms : 0;
}
#else
// Little-endian signed 16-bit, the link's own layout.
static long music_vorbis_decode(music_stream *st, int16_t *pcm, int samples, int *link)
{
    return ov_read(&st->vorbis, (char *)pcm, samples * sizeof *pcm, 0, 2, 1, link);
}

// From the last page's granule position; 0 when there is none.
static int64_t music_vorbis_total_ms(music_stream *st)
{
    double seconds = ov_time_total(&st->vorbis, -1);
    return seconds > 0 && seconds < INT32_MAX ? (int64_t)(seconds * 1000) : 0;
}
#endif

// ---- Ogg Vorbis: the same in every flavour ----

// The Vorbis library's reader: a read refused for this fill reads as an
// error (errno set), after which its next read takes up the search again.
static size_t music_vorbis_source_read(void *ptr, size_t size, size_t count, void *handle)
{
    music_source *src = static_cast<music_source *>(handle);
    if (size == 0 || count > LONG_MAX / size)
        return 0;
    long got = music_source_read(src, ptr, (long)(size * count));
    if (got == 0 && src->spent)
        errno = EAGAIN;
    return (size_t)got / size;
}

static int music_vorbis_source_seek(void *handle, ogg_int64_t offset, int whence)
{
    return music_source_seek(static_cast<music_source *>(handle), offset, whence) < 0 ? -1 : 0;
}

static long music_vorbis_source_tell(void *handle)
{
    int64_t pos = static_cast<music_source *>(handle)->pos;
    return pos < LONG_MAX ? (long)pos : LONG_MAX;
}

// Through the stream's source, which the stream closes: the library is given no close.
static const ov_callbacks music_vorbis_callbacks = {
    music_vorbis_source_read,   // read_func
    music_vorbis_source_seek,   // seek_func
    nullptr,                    // close_func: the stream's
    music_vorbis_source_tell,   // tell_func
};

// Back to the first byte: a seek by sample bisects the file for its page.
static int music_vorbis_rewind(music_stream *st)
{
    return ov_raw_seek(&st->vorbis, 0) != 0 ? -1 : 0;
}

// Bisects the file for the page, then decodes to the very sample.
static int64_t music_vorbis_seek(music_stream *st, int64_t ms)
{
    vorbis_info *info = ov_info(&st->vorbis, 0);
    if (!info || info->rate <= 0 || ov_pcm_seek(&st->vorbis, ms * info->rate / 1000) != 0)
        return -1;
    ogg_int64_t at = ov_pcm_tell(&st->vorbis);
    return at < 0 ? -1 : (int64_t)at * 1000 / info->rate;
}

static void music_vorbis_close(music_stream *st)
{
    ov_clear(&st->vorbis);
}

static int music_vorbis_open(music_stream *st, const char *)
{
    if (ov_open_callbacks(&st->src, &st->vorbis, nullptr, 0, music_vorbis_callbacks) != 0)
        return -1;
    st->file_bytes = ov_raw_total(&st->vorbis, -1);
    vorbis_info *info = ov_info(&st->vorbis, 0);
    if (info)
        st->bitrate = info->bitrate_nominal > 0 ? info->bitrate_nominal
                    : info->bitrate_upper > 0 && info->bitrate_lower > 0 ? (info->bitrate_upper + info->bitrate_lower) / 2
                                                                         : 0;
    int64_t ms = music_vorbis_total_ms(st);
    if (music_agrees(st, ms, MUSIC_VORBIS_BPS_MIN, MUSIC_VORBIS_BPS_MAX))
        st->header_ms = ms;
    // Opened, a chained file stands past its first link; where the seek
    // fails the song plays from there.
    music_vorbis_rewind(st);
    return 0;
}

static int music_vorbis_read(music_stream *st, int16_t *pcm, int samples, long *rate, int *channels)
{
    int link = 0;
    long got = music_vorbis_decode(st, pcm, samples, &link);
    if (got == OV_HOLE || (got <= 0 && st->src.spent))
        return 0;
    vorbis_info *info = got > 0 ? ov_info(&st->vorbis, link) : nullptr;
    if (!info || info->channels <= 0 || info->rate <= 0)
        return -1;
    *rate = info->rate;
    *channels = info->channels;
    return (int)(got / (2 * info->channels));
}

static int64_t music_vorbis_length(music_stream *st)
{
    if (st->header_ms > 0)
        return st->header_ms;
    return music_estimate_ms(st, ov_raw_tell(&st->vorbis));
}

static const music_decoder music_vorbis = {
    music_vorbis_open,     // open
    music_vorbis_read,     // read
    music_vorbis_rewind,   // rewind
    music_vorbis_seek,     // seek
    music_vorbis_length,   // length
    music_vorbis_close,    // close
};

// ---- from the decoder's frames to the mixer's ----

static int16_t music_clip(int32_t v)
{
    return (int16_t)(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v);
}

// frames of raw at channels as stereo: raw itself when it is, else mixed
// down into in[].
static const int16_t *music_downmix(music_stream *st, int frames, int channels)
{
    const int16_t *raw = st->raw;
    int16_t *in = st->in;
    if (channels == 2)
        return raw;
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
    if (st->header_ms > 0 && decoded > st->header_ms + MUSIC_HEADER_SLACK_MS)
        st->header_ms = 0;
    int64_t ms = st->dec->length(st);
    st->length_ms = music_ms_clip(ms > decoded ? ms : decoded);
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
        int frames = st->dec->read(st, st->raw, MUSIC_RAW_SAMPLES, &rate, &channels);
        if (frames < 0)
            return -1;
        if (frames == 0) {
            stalls = st->src.pos > at ? 0 : stalls + 1;
            continue;
        }
        st->from = music_downmix(st, frames, channels);
        music_keep_tail(st, frames);
        st->decoded_us += (int64_t)frames * 1000000 / rate;
        music_refine(st);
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
    if (st->in_rate == MUSIC_RATE) {
        memcpy(out, st->from, n * 4);
    } else {
        if (!st->resample_rate) {
            if (resample_open(&st->resampler, st->in_rate, MUSIC_RATE) != 0)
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
    st->length_ms = music_ms_clip(st->served * 1000 / MUSIC_RATE);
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
    int64_t landed = want > 0 && want < st->length_ms && st->dec->seek ? st->dec->seek(st, want) : -1;
    if (landed < 0) {
        landed = 0;
        st->ended = st->dec->rewind(st) < 0;
    } else {
        st->ended = 0;
    }
    st->touched = landed > 0;
    if (st->resample_rate)
        resample_rewind(&st->resampler);
    st->in_n = st->tail_n = st->prime_n = 0;
    st->decoded_us = landed * 1000;
    st->served = landed * MUSIC_RATE / 1000;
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
    if (st->opened)
        st->dec->close(st);
    if (st->resample_rate)
        resample_close(&st->resampler);
    if (st->src.fd >= 0)
        close(st->src.fd);
    delete st;
}

music_stream *music_stream_open(const char *path)
{
    music_stream *st = new (std::nothrow) music_stream();
    if (!st)
        return nullptr;
    st->src.fd = -1;
    st->dec = check_ext(path, check_vorbis_exts) ? &music_vorbis : &music_mpeg;
    st->opened = music_source_open(&st->src, path) == 0 && st->dec->open(st, path) == 0;
    if (!st->opened) {
        music_stream_close(st);
        return nullptr;
    }
    st->length_ms = music_ms_clip(st->dec->length(st));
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
