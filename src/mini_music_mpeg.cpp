// The MPEG audio decoder: every layer through libmpg123, stereo at the
// file's own rate (libmpg123's own rate conversion folds a 15 kHz tone back
// to 11 kHz only 7 dB down, so the stream's converter takes every rate). It
// is fed the file from the stream's source; its length facts come from the
// one reader of MPEG headers the tag reader uses.
#include "mini_music_decoder.h"

#include <mpg123.h>
#include <new>
#include <string.h>
#include "mini_music_head.h"
#include "mini_uty.h"

#define MPEG_FIRST_SEARCH (96 * 1024)  // bytes fed at the open before the first frame must have come
#define MPEG_RESYNC       4096         // bytes libmpg123 searches for a frame before a read returns
#define MPEG_SEEK_LEAD    8            // frames before the wanted one where a jump lands: libmpg123 decodes up to 4 ahead
#define MPEG_SEEK_PROBE   8            // bytes about a reckoned frame start searched for its header
#define MPEG_HEADER_BYTES 4
#define MPEG_FRAME_MAX    2888         // the longest MPEG audio frame (layer II, 160 kbit/s at 8 kHz, padded)
#define MPEG_XING_READ    160          // a first frame's bytes that hold its Xing or Info header and table
#define MPEG_XING_TOC     100

struct music_mpeg {
    mpg123_handle *mh;
    music_source  *src;                      // the stream's, which outlives the decoder
    long           rate;                     // of the frames libmpg123 gives now
    int64_t        audio_start, audio_end;   // the audio's bytes, from the first frame to the tags that end it
};

// What the file's own headers say of its length, read as the tag reader
// reads them, and where its audio lies: from the first frame (past an ID3v2
// tag) to the APE and ID3v1 tags that end it. -1 where they hold no frame
// that the reader takes (more than its search's reach before the frames, or
// free-format frames longer than any other).
static int music_mpeg_measure(music_mpeg *m, music_facts *facts)
{
    music_head head;
    int read = music_head_read(m->src->fd, m->src->end, &head);
    facts->audio_end = m->audio_end = head.audio_end;
    facts->audio_start = m->audio_start = head.audio_start;
    facts->header_ms = head.header_ms;
    facts->bitrate = head.bitrate;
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

static void music_mpeg_close(void *dec)
{
    music_mpeg *m = static_cast<music_mpeg *>(dec);
    mpg123_close(m->mh);
    mpg123_delete(m->mh);
    delete m;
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
static int music_mpeg_feed(music_mpeg *m)
{
    const Uint8 *block = nullptr;
    long n = music_source_block(m->src, &block);
    if (n == MUSIC_SOURCE_BUF && music_all_zero(block, n))
        return 1;
    return n > 0 && mpg123_feed(m->mh, block, (size_t)n) == MPG123_OK;
}

// The first frame's format, fed block by block: up to MPEG_FIRST_SEARCH
// bytes may come before it. 0, or -1 when none came.
static int music_mpeg_first(music_mpeg *m)
{
    int channels = 0, encoding = 0;
    while (mpg123_getformat(m->mh, &m->rate, &channels, &encoding) != MPG123_OK)
        if (m->src->pos - m->audio_start >= MPEG_FIRST_SEARCH || !music_mpeg_feed(m))
            return -1;
    return 0;
}

// libmpg123 is fed the audio alone, block by block: it holds no tag of any
// size, and what it searches through in one read is what it was fed. Where
// the headers give no bitrate, the decoder's first frame does.
static void *music_mpeg_open(music_source *src, const char *, music_facts *facts)
{
    music_mpeg *m = new (std::nothrow) music_mpeg();
    if (!m)
        return nullptr;
    m->src = src;
    m->mh = music_mpeg_new();
    if (!m->mh) {
        delete m;
        return nullptr;
    }
    mpg123_param(m->mh, MPG123_FLAGS, MPG123_FORCE_STEREO | MPG123_QUIET | MPG123_SKIP_ID3V2, 0);
    mpg123_param(m->mh, MPG123_RESYNC_LIMIT, MPEG_RESYNC, 0);
    mpg123_format_none(m->mh);
    const long *rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; i++)
        mpg123_format(m->mh, rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);
    int headers = music_mpeg_measure(m, facts);
    m->src->end = m->audio_end;
    m->src->pos = m->audio_start;
    if (mpg123_open_feed(m->mh) != MPG123_OK || music_mpeg_first(m) != 0) {
        music_mpeg_close(m);
        return nullptr;
    }
    mpg123_frameinfo info;
    if (headers < 0 && mpg123_info(m->mh, &info) == MPG123_OK)
        facts->bitrate = info.bitrate * 1000;
    return m;
}

static int music_mpeg_read(void *dec, int16_t *pcm, int samples, long *rate, int *channels)
{
    music_mpeg *m = static_cast<music_mpeg *>(dec);
    size_t done = 0;
    int rc = mpg123_read(m->mh, pcm, samples * sizeof *pcm, &done);
    // What came with a new format is the last of the old one.
    *rate = m->rate;
    int channels_now = 0, encoding = 0;
    if (rc == MPG123_NEW_FORMAT && mpg123_getformat(m->mh, &m->rate, &channels_now, &encoding) != MPG123_OK)
        return -1;
    if (done == 0 && rc == MPG123_NEED_MORE)
        return music_mpeg_feed(m) || m->src->spent ? 0 : -1;
    // Bytes no frame begins in, a hole of zeros or noise: libmpg123 gives its
    // search up after MPEG_RESYNC of them and takes it up on the next
    // read, so the song plays on past the hole.
    if (done == 0)
        return rc == MPG123_DONE ? -1 : 0;
    *channels = 2;
    return (int)(done / 4);
}

// libmpg123 says where in what it was fed the song begins again.
static int music_mpeg_rewind(void *dec)
{
    music_mpeg *m = static_cast<music_mpeg *>(dec);
    off_t input = 0;
    if (mpg123_feedseek(m->mh, 0, SEEK_SET, &input) < 0)
        return -1;
    m->src->pos = m->audio_start + input;
    return 0;
}

// The file's header bytes at offset into buf; 0 when fewer were read.
static int music_mpeg_peek(music_mpeg *m, int64_t offset, unsigned char *buf, long n)
{
    return uty_read_at(m->src->fd, buf, n, offset) == n;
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
static int64_t music_mpeg_cbr_at(music_mpeg *m, int64_t first, int64_t frame)
{
    mpg123_frameinfo info;
    unsigned char head[MPEG_HEADER_BYTES], near[MPEG_SEEK_PROBE + MPEG_FRAME_MAX + MPEG_HEADER_BYTES];
    int spf = mpg123_spf(m->mh);
    if (mpg123_info(m->mh, &info) != MPG123_OK || info.rate <= 0 || spf <= 0 || info.bitrate <= 0
        || !music_mpeg_peek(m, first, head, sizeof head))
        return -1;
    // Padding spreads the fraction of a byte over the frames: frame n begins
    // within a byte of n times the mean length.
    int64_t at = first + (int64_t)frame * spf * info.bitrate * 125 / info.rate - MPEG_SEEK_PROBE / 2;
    if (at < first || at + (int64_t)sizeof near > m->audio_end || !music_mpeg_peek(m, at, near, sizeof near))
        return -1;
    for (int i = 0; i < MPEG_SEEK_PROBE; i++) {
        if (!music_mpeg_same_frame(near + i, head))
            continue;
        int next = i + music_mpeg_frame_bytes(&info, spf, near + i);
        if (next + MPEG_HEADER_BYTES <= (int)sizeof near && music_mpeg_same_frame(near + next, head))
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
static int64_t music_mpeg_toc_at(music_mpeg *m, int64_t frame)
{
    static const int places[] = {13, 21, 36};   // after the side information: MPEG-2 mono, MPEG-1 mono or MPEG-2 stereo, MPEG-1 stereo
    unsigned char h[MPEG_XING_READ];
    if (!music_mpeg_peek(m, m->audio_start, h, sizeof h))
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
        int64_t share = frame * MPEG_XING_TOC * 1000 / frames;   // thousandths of a hundredth
        int i = (int)(share / 1000);
        int64_t next = i + 1 < MPEG_XING_TOC ? toc[i + 1] : 256;
        int64_t in256 = toc[i] * 1000 + (next - toc[i]) * (share % 1000);
        return m->audio_start + in256 * bytes / (256 * 1000);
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
static void music_mpeg_mark(music_mpeg *m, int64_t frame)
{
    off_t *offsets = nullptr, step = 0;
    size_t fill = 0;
    if (mpg123_index(m->mh, &offsets, &step, &fill) != MPG123_OK || fill == 0 || (int64_t)fill * step > frame)
        return;
    int64_t first = m->audio_start + offsets[0];
    int64_t at = music_mpeg_cbr_at(m, first, frame);
    if (at < 0)
        at = music_mpeg_toc_at(m, frame);
    if (at < 0)
        at = music_head_walk(m->src->fd, first, frame, m->audio_end);
    if (at < 0)
        return;
    off_t marks[2] = {offsets[0], (off_t)(at - m->audio_start)};
    mpg123_set_index(m->mh, marks, (off_t)frame, 2);
}

// libmpg123 says where in what it is fed it must be fed from; it decodes its
// way from the frame marked to the very sample.
static int64_t music_mpeg_seek(void *dec, int64_t ms)
{
    music_mpeg *m = static_cast<music_mpeg *>(dec);
    int spf = mpg123_spf(m->mh);
    if (m->rate <= 0 || spf <= 0)
        return -1;
    int64_t sample = ms * m->rate / 1000;
    if (sample / spf > 3 * MPEG_SEEK_LEAD)
        music_mpeg_mark(m, sample / spf - MPEG_SEEK_LEAD);
    off_t input = 0;
    off_t landed = mpg123_feedseek(m->mh, (off_t)sample, SEEK_SET, &input);
    if (landed < 0)
        return -1;
    m->src->pos = m->audio_start + input;
    return (int64_t)landed * 1000 / m->rate;
}

// The byte of the file libmpg123 has decoded up to: its count is of what
// it was fed, from the first frame.
static int64_t music_mpeg_position(void *dec)
{
    music_mpeg *m = static_cast<music_mpeg *>(dec);
    off_t at = mpg123_framepos(m->mh);
    return m->audio_start + (at > 0 ? at : 0);
}

const music_decoder music_mpeg_decoder = {
    music_mpeg_open,       // open
    music_mpeg_read,       // read
    music_mpeg_rewind,     // rewind
    music_mpeg_seek,       // seek
    music_mpeg_position,   // position
    music_mpeg_close,      // close
};
