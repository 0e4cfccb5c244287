// The MPEG audio decoder: every layer through libmpg123, stereo at the
// file's own rate (libmpg123's own rate conversion folds a 15 kHz tone back
// to 11 kHz only 7 dB down, so the stream's converter takes every rate). Its
// length facts come from the one reader of MPEG headers the tag reader uses.
#include "mini_music_decoder.h"

#include <fcntl.h>
#include <mpg123.h>
#include <new>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "mini_music_head.h"
#include "mini_uty.h"

#define MPEG_SEEK_LEAD       8            // frames before the wanted one where a jump lands: libmpg123 decodes up to 4 ahead
#define MPEG_SEEK_PROBE      8            // bytes about a reckoned frame start searched for its header
#define MPEG_HEADER_BYTES    4
#define MPEG_FRAME_MAX       2888         // the longest MPEG audio frame (layer II, 160 kbit/s at 8 kHz, padded)
#define MPEG_XING_READ       160          // a first frame's bytes that hold its Xing or Info header and table
#define MPEG_XING_TOC        100

struct music_mpeg {
    mpg123_handle *mh;
    long           rate;                  // of the frames libmpg123 gives now
    int64_t        audio_start, audio_end;   // the audio's bytes, as the headers' reader found them
    char           path[SYS_PATH_MAX];    // the file, for the seek's look at its headers
};

// What the file's own headers say of its length, read as the tag reader
// reads them; where they hold no frame that the reader takes (more than its
// search's reach before the frames, or free-format frames longer than any
// other), the decoder's first frame gives the bitrate.
static void mpeg_measure(music_mpeg *m, const char *path, music_facts *facts)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat sb;
    if (fstat(fd, &sb) != 0) {
        close(fd);
        return;
    }
    music_head head;
    int read = music_head_read(fd, sb.st_size, &head);
    close(fd);
    facts->audio_end = m->audio_end = head.audio_end;
    facts->audio_start = m->audio_start = head.audio_start;
    facts->header_ms = head.header_ms;
    facts->bitrate = head.bitrate;
    mpg123_frameinfo info;
    if (read < 0 && mpg123_info(m->mh, &info) == MPG123_OK)
        facts->bitrate = info.bitrate * 1000;
}

static mpg123_handle *mpeg_new(void)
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

static void *music_mpeg_open(const char *path, music_facts *facts)
{
    music_mpeg *m = new (std::nothrow) music_mpeg();
    if (!m)
        return nullptr;
    m->mh = mpeg_new();
    if (!m->mh) {
        delete m;
        return nullptr;
    }
    mpg123_param(m->mh, MPG123_FLAGS, MPG123_FORCE_STEREO | MPG123_QUIET, 0);
    mpg123_format_none(m->mh);
    const long *rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; i++)
        mpg123_format(m->mh, rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);
    int channels = 0, encoding = 0;
    if (mpg123_open(m->mh, path) != MPG123_OK || mpg123_getformat(m->mh, &m->rate, &channels, &encoding) != MPG123_OK) {
        music_mpeg_close(m);
        return nullptr;
    }
    sys_copy_text(m->path, sizeof m->path, path);
    mpeg_measure(m, path, facts);
    return m;
}

static int music_mpeg_read(void *dec, int16_t *pcm, int samples, long *rate, int *channels)
{
    music_mpeg *m = static_cast<music_mpeg *>(dec);
    size_t done = 0;
    int rc = mpg123_read(m->mh, pcm, samples * sizeof *pcm, &done);
    int channels_now = 0, encoding = 0;
    if (rc == MPG123_NEW_FORMAT && mpg123_getformat(m->mh, &m->rate, &channels_now, &encoding) != MPG123_OK)
        return -1;
    if (done == 0 && rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
        return -1;
    *rate = m->rate;
    *channels = 2;
    return (int)(done / 4);
}

static int music_mpeg_rewind(void *dec)
{
    return mpg123_seek(static_cast<music_mpeg *>(dec)->mh, 0, SEEK_SET) < 0 ? -1 : 0;
}

// The file's header bytes at offset into buf; 0 when fewer were read.
static int mpeg_peek(music_mpeg *m, int64_t offset, unsigned char *buf, long n)
{
    int fd = open(m->path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    long got = uty_read_at(fd, buf, n, offset);
    close(fd);
    return got == n;
}

// 1 when h is a frame header of the kind and bit rate of first (the padding
// and private bits aside): in a file of one bit rate every frame's is.
static int mpeg_same_frame(const unsigned char *h, const unsigned char *first)
{
    return h[0] == 0xff && h[1] == first[1] && (h[2] & 0xfc) == (first[2] & 0xfc);
}

// The length of a frame of info's kind with the padding bit of header h.
static int mpeg_frame_bytes(const mpg123_frameinfo *info, int spf, const unsigned char *h)
{
    int padded = (h[2] >> 1) & 1;
    if (info->layer == 1)
        return (12000 * info->bitrate / (int)info->rate + padded) * 4;
    return spf / 8 * 1000 * info->bitrate / (int)info->rate + padded;
}

// Where frame begins in a file of one bit rate, reckoned from the first
// audio frame at first and found at its header, which the next frame's
// follows; -1 when they are not there, as in a file whose bit rate varies.
static int64_t mpeg_cbr_at(music_mpeg *m, int64_t first, int64_t frame)
{
    mpg123_frameinfo info;
    unsigned char head[MPEG_HEADER_BYTES], near[MPEG_SEEK_PROBE + MPEG_FRAME_MAX + MPEG_HEADER_BYTES];
    int spf = mpg123_spf(m->mh);
    if (mpg123_info(m->mh, &info) != MPG123_OK || info.rate <= 0 || spf <= 0 || info.bitrate <= 0
        || !mpeg_peek(m, first, head, sizeof head))
        return -1;
    // Padding spreads the fraction of a byte over the frames: frame n begins
    // within a byte of n times the mean length.
    int64_t at = first + (int64_t)frame * spf * info.bitrate * 125 / info.rate - MPEG_SEEK_PROBE / 2;
    if (at < first || at + (int64_t)sizeof near > m->audio_end || !mpeg_peek(m, at, near, sizeof near))
        return -1;
    for (int i = 0; i < MPEG_SEEK_PROBE; i++) {
        if (!mpeg_same_frame(near + i, head))
            continue;
        int next = i + mpeg_frame_bytes(&info, spf, near + i);
        if (next + MPEG_HEADER_BYTES <= (int)sizeof near && mpeg_same_frame(near + next, head))
            return at + i;
    }
    return -1;
}

static uint32_t mpeg_be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Where frame begins by the table of a Xing or Info header in the file's
// first frame: the byte at each hundredth of the song, in 256ths of the
// bytes it counts; -1 without such a table.
static int64_t mpeg_toc_at(music_mpeg *m, int64_t frame)
{
    static const int places[] = {13, 21, 36};   // after the side information: MPEG-2 mono, MPEG-1 mono or MPEG-2 stereo, MPEG-1 stereo
    unsigned char h[MPEG_XING_READ];
    if (!mpeg_peek(m, m->audio_start, h, sizeof h))
        return -1;
    for (int at : places) {
        const unsigned char *x = h + at;
        if (memcmp(x, "Xing", 4) != 0 && memcmp(x, "Info", 4) != 0)
            continue;
        uint32_t flags = mpeg_be32(x + 4);
        if ((flags & 7) != 7)
            return -1;   // the table needs the frames and bytes it is a share of
        int64_t frames = mpeg_be32(x + 8), bytes = mpeg_be32(x + 12);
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

// Tells libmpg123 where frame begins, where the file's headers say so:
// otherwise it would read its way there from the last frame it has met.
// The place goes into its index of frame starts, which it takes on trust;
// where the table's place falls inside a frame, it finds the next header.
static void mpeg_mark(music_mpeg *m, int64_t frame)
{
    off_t *offsets = nullptr, step = 0;
    size_t fill = 0;
    if (mpg123_index(m->mh, &offsets, &step, &fill) != MPG123_OK || fill == 0 || (int64_t)fill * step > frame)
        return;
    int64_t at = mpeg_cbr_at(m, offsets[0], frame);
    if (at < 0)
        at = mpeg_toc_at(m, frame);
    if (at < 0)
        return;
    off_t marks[2] = {offsets[0], (off_t)at};
    mpg123_set_index(m->mh, marks, (off_t)frame, 2);
}

// A file without headers to go by (a VBR file without a Xing header) is read
// frame by frame up to the place: its frames say nothing of their time.
static int64_t music_mpeg_seek(void *dec, int64_t ms)
{
    music_mpeg *m = static_cast<music_mpeg *>(dec);
    int spf = mpg123_spf(m->mh);
    if (m->rate <= 0 || spf <= 0)
        return -1;
    int64_t sample = ms * m->rate / 1000;
    if (sample / spf > 3 * MPEG_SEEK_LEAD)
        mpeg_mark(m, sample / spf - MPEG_SEEK_LEAD);
    off_t landed = mpg123_seek(m->mh, (off_t)sample, SEEK_SET);
    return landed < 0 ? -1 : (int64_t)landed * 1000 / m->rate;
}

static int64_t music_mpeg_position(void *dec)
{
    off_t at = mpg123_framepos(static_cast<music_mpeg *>(dec)->mh);
    return at > 0 ? at : 0;
}

const music_decoder music_mpeg_decoder = {
    music_mpeg_open,       // open
    music_mpeg_read,       // read
    music_mpeg_rewind,     // rewind
    music_mpeg_seek,       // seek
    music_mpeg_position,   // position
    music_mpeg_close,      // close
};
