// A music file's own headers, for the library's playing time and the
// player's first length alike, so that a file gets one length in both. Only
// what the file's start and end say: where its data ends before a tail of
// zeros, and for MPEG audio the ID3v2 tag's size, the first frame that the
// next frame's header confirms, a Xing, Info or VBRI frame count that fits
// the file's bytes, else the mean bit rate of the first frames.
#include "mini_music_head.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>
#include "mini_uty.h"

#define MUSIC_HEAD_SEARCH      (64 * 1024)  // bytes after the tag searched for the first frame
#define MUSIC_HEAD_FRAME_MAX   2888         // the longest frame (layer II at 160 kbit/s and 8 kHz, padded) and the next header; also a free-format frame's limit
#define MUSIC_HEAD_START       4096         // read first: the first frame and its header, where frames follow the tag
#define MUSIC_HEAD_WALK        (32 * 1024)  // read from the first frame for the mean bit rate: 32 frames to 320 kbit/s at 44.1 kHz
#define MUSIC_HEAD_MEAN_FRAMES 32           // frames whose mean bit rate stands for the file's
#define MUSIC_HEAD_ID3V1       128
#define MUSIC_HEAD_APE_FOOTER  32           // an APE tag's footer, and its header where it has one
#define MUSIC_HEAD_APE_HEADER  0x80000000u  // the flag of a tag with a header
#define MUSIC_HEAD_SIZE_SLACK  16           // a header's byte count may miss the audio's by 1/16
#define MUSIC_HEAD_KBPS_MIN    8            // MPEG audio's lowest and highest bit rates (free format's up to 640):
#define MUSIC_HEAD_KBPS_MAX    640          // a frame count implying a mean beyond them is a lie
#define MUSIC_HEAD_ZERO_BLOCK  2048         // zeros a frame or page may hold of its own: longer runs are no data
#define MUSIC_HEAD_HOLE_STEPS  64           // halvings of the search for a file's last hole: enough for any size

// One frame header.
struct music_frame {
    int mpeg1;     // 1 MPEG-1, 0 MPEG-2 or 2.5
    int layer;     // 1, 2 or 3
    int kbps;      // 0 in free format until the next header gives the length
    int rate;      // Hz
    int mono;
    int samples;   // per frame
    int padding;   // bytes the padding bit adds: 0, 1, or 4 in layer I
    int bytes;     // the frame's length
};

// Bit rates in kbit/s by MPEG-2 or 2.5 (0) or MPEG-1 (1), layer and index; 0
// is no valid index (free format or reserved).
static const short music_head_kbps[2][3][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
};

// Sample rates by the header's version bits (2.5, reserved, 2, 1) and index.
static const int music_head_rates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000},
};

// The search for the first frame and the first frames' walk: the tag reader
// and the player open their songs on the main thread only.
static unsigned char s_head_buf[MUSIC_HEAD_SEARCH + MUSIC_HEAD_FRAME_MAX];

// ---- the end of the data ----

// Where the hole that runs to the end of the file begins: size when the
// last byte is data or the file system tells of no holes, 0 when the file is
// all hole. Halves between a place with data at or after it and one without.
static int64_t music_head_hole_start(int fd, int64_t size)
{
    if (size <= 0 || lseek(fd, (off_t)(size - 1), SEEK_DATA) >= 0 || errno != ENXIO)
        return size;
    if (lseek(fd, 0, SEEK_DATA) < 0)
        return errno == ENXIO ? 0 : size;
    int64_t lo = 0, hi = size;   // data at or after lo; none at or after hi
    for (int i = 0; i < MUSIC_HEAD_HOLE_STEPS && hi - lo > 1; i++) {
        int64_t mid = lo + (hi - lo) / 2;
        off_t data = lseek(fd, (off_t)mid, SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO)
                return size;
            hi = mid;
            continue;
        }
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0)
            return size;
        if (lseek(fd, hole, SEEK_DATA) < 0)
            return errno == ENXIO ? (int64_t)hole : size;
        lo = hole;
    }
    return hi;
}

// 1 when the block at offset holds only zeros, or nothing could be read there.
static int music_head_zero_block(int fd, int64_t offset)
{
    unsigned char block[MUSIC_HEAD_ZERO_BLOCK];
    long n = uty_read_at(fd, block, (long)sizeof block, offset);
    for (long i = 0; i < n; i++)
        if (block[i])
            return 0;
    return 1;
}

int64_t music_head_data_end(int fd, int64_t size)
{
    int64_t end = music_head_hole_start(fd, size);
    unsigned char last = 0;
    if (end < 2 * MUSIC_HEAD_ZERO_BLOCK || (uty_read_at(fd, &last, 1, end - 1) == 1 && last != 0)
        || !music_head_zero_block(fd, end - MUSIC_HEAD_ZERO_BLOCK))
        return end;
    // Written zeros end the file: back from them at doubling distances to a
    // block that holds data, then halving between it and the zero block after
    // it. Where zeros run back to the start, whatever lies between stays.
    int64_t hi = end - MUSIC_HEAD_ZERO_BLOCK, lo = -1;
    for (int64_t step = MUSIC_HEAD_ZERO_BLOCK; lo < 0; step *= 2) {
        int64_t at = hi > step ? hi - step : 0;
        if (!music_head_zero_block(fd, at))
            lo = at;
        else if (at == 0)
            return end;
        else
            hi = at;
    }
    while (hi - lo > MUSIC_HEAD_TAIL_STEP) {
        int64_t mid = lo + (hi - lo) / 2;
        if (music_head_zero_block(fd, mid))
            hi = mid;
        else
            lo = mid;
    }
    // The zero block at hi may begin inside the last frame or page, whose own
    // zeros then stay.
    return hi + MUSIC_HEAD_ZERO_BLOCK < end ? hi + MUSIC_HEAD_ZERO_BLOCK : end;
}

// ---- MPEG audio ----

static uint32_t music_head_be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The length of a frame of f's kind at kbps, without its padding.
static int music_head_bytes(const music_frame *f, int kbps)
{
    if (f->layer == 1)
        return 12000 * kbps / f->rate * 4;
    return f->samples / 8 * 1000 * kbps / f->rate;
}

// 1 when h begins a frame header of a valid version, layer and rate, with a
// bit rate from the table or free format (kbps and bytes 0).
static int music_head_frame(const unsigned char *h, music_frame *f)
{
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return 0;
    int version = (h[1] >> 3) & 3, layer_bits = (h[1] >> 1) & 3;
    int rate_index = (h[2] >> 2) & 3, kbps_index = h[2] >> 4;
    if (version == 1 || layer_bits == 0 || rate_index == 3 || kbps_index == 15)
        return 0;
    f->mpeg1 = version == 3;
    f->layer = 4 - layer_bits;
    f->kbps = music_head_kbps[f->mpeg1][f->layer - 1][kbps_index];
    f->rate = music_head_rates[version][rate_index];
    f->mono = (h[3] >> 6) == 3;
    f->samples = f->layer == 1 ? 384 : f->layer == 3 && !f->mpeg1 ? 576 : 1152;
    f->padding = (h[2] >> 1 & 1) * (f->layer == 1 ? 4 : 1);
    f->bytes = f->kbps ? music_head_bytes(f, f->kbps) + f->padding : 0;
    return 1;
}

// 1 when the frame header next has the version, layer and sample rate of h.
static int music_head_same_stream(const unsigned char *h, const unsigned char *next)
{
    return next[0] == h[0] && (next[1] & 0xfe) == (h[1] & 0xfe) && (next[2] & 0x0c) == (h[2] & 0x0c);
}

// A free-format frame's length is where the next free-format header of the
// same stream begins, from the lowest bit rate's length to the longest
// frame taken; its bit rate is what that length gives. 0 when none is in
// the room left.
static int music_head_free(const unsigned char *h, long room, music_frame *f)
{
    int unit = music_head_bytes(f, 1000);   // bytes at 1000 kbit/s
    long end = room < MUSIC_HEAD_FRAME_MAX ? room : MUSIC_HEAD_FRAME_MAX;
    for (int d = music_head_bytes(f, music_head_kbps[f->mpeg1][f->layer - 1][1]); d + 4 <= end; d++) {
        if (music_head_same_stream(h, h + d) && h[d + 2] >> 4 == 0) {
            f->bytes = d;
            f->kbps = ((d - f->padding) * 1000 + unit / 2) / unit;
            return 1;
        }
    }
    return 0;
}

// The offset of the first frame in buf[from, limit) that the next frame's
// header follows, which buf[0, n) holds; -1 when none starts there.
static long music_head_first(const unsigned char *buf, long from, long limit, long n, music_frame *f)
{
    for (long i = from; i < limit && i + 4 <= n; i++) {
        if (!music_head_frame(buf + i, f) || (f->kbps == 0 && !music_head_free(buf + i, n - i, f)))
            continue;
        if (i + f->bytes + 4 <= n && music_head_same_stream(buf + i, buf + i + f->bytes))
            return i;
    }
    return -1;
}

// 1 when the frame holds a Xing, Info or VBRI header, with the frames and
// bytes it counts (0 for what it leaves out). The Xing header sits after
// the side information, whose size the version and the channels give.
static int music_head_vbr(const unsigned char *frame, const music_frame *f, int64_t *frames, int64_t *bytes)
{
    int xing = f->layer != 3 ? 0 : 4 + (f->mpeg1 ? (f->mono ? 17 : 32) : (f->mono ? 9 : 17));
    if (xing && xing + 16 <= f->bytes && (memcmp(frame + xing, "Xing", 4) == 0 || memcmp(frame + xing, "Info", 4) == 0)) {
        uint32_t flags = music_head_be32(frame + xing + 4);
        const unsigned char *field = frame + xing + 8;
        *frames = flags & 1 ? music_head_be32(field) : 0;
        *bytes = flags & 2 ? music_head_be32(field + (flags & 1 ? 4 : 0)) : 0;
        return 1;
    }
    if (36 + 18 <= f->bytes && memcmp(frame + 36, "VBRI", 4) == 0) {
        *bytes = music_head_be32(frame + 36 + 10);
        *frames = music_head_be32(frame + 36 + 14);
        return 1;
    }
    return 0;
}

// The header's length in milliseconds where the audio's bytes from the
// first frame on bear it out: its byte count (where it gives one) near
// theirs, and a mean bit rate that MPEG audio can have; 0 otherwise.
static int64_t music_head_believed(const music_frame *f, int64_t audio, int64_t frames, int64_t bytes)
{
    int64_t ms = frames * f->samples * 1000 / f->rate;
    if (ms <= 0 || audio <= 0)
        return 0;
    if (bytes > 0 && (bytes - audio > audio / MUSIC_HEAD_SIZE_SLACK || audio - bytes > audio / MUSIC_HEAD_SIZE_SLACK))
        return 0;
    int64_t bits = audio * 8;   // kbit/s are bits per millisecond
    return bits >= MUSIC_HEAD_KBPS_MIN * ms && bits <= MUSIC_HEAD_KBPS_MAX * ms ? ms : 0;
}

// The mean bit rate in bits per second of the audio frames from at on, up
// to MUSIC_HEAD_MEAN_FRAMES of them, as far as they follow one another in
// buf[0, n) like the first one; the first frame's own when none does. A mean,
// since a VBR file without a header may open with a frame far off it.
static int32_t music_head_mean(const unsigned char *buf, long n, long first, long at, const music_frame *f)
{
    int64_t kbps = 0;
    int frames = 0;
    music_frame g;
    while (frames < MUSIC_HEAD_MEAN_FRAMES && at + 4 <= n && music_head_frame(buf + at, &g)
           && music_head_same_stream(buf + first, buf + at)) {
        if (g.kbps == 0) {   // free format: the first frame's length, padded as this one is
            g.kbps = f->kbps;
            g.bytes = f->bytes - f->padding + g.padding;
        }
        kbps += g.kbps;
        frames++;
        at += g.bytes;
    }
    return (int32_t)(frames > 0 ? kbps * 1000 / frames : f->kbps * 1000);
}

int64_t music_head_id3v2_end(const unsigned char *head, long n)
{
    if (n < MUSIC_HEAD_ID3V2 || memcmp(head, "ID3", 3) != 0 || (head[6] | head[7] | head[8] | head[9]) & 0x80)
        return 0;
    int64_t size = (int64_t)head[6] << 21 | head[7] << 14 | head[8] << 7 | head[9];
    // Only version 4 has a footer; the same bit is no flag in the others.
    int footer = head[3] == 4 && (head[5] & 0x10);
    return MUSIC_HEAD_ID3V2 + size + (footer ? MUSIC_HEAD_ID3V2 : 0);
}

int music_head_begins(const unsigned char *head, long n)
{
    music_frame f;
    if (n < 4 || !music_head_frame(head, &f))
        return 0;
    return f.kbps == 0 || f.bytes + 4 > n || music_head_same_stream(head, head + f.bytes);
}

// The audio's bytes from its start into s_head_buf up to want of them,
// after the n read already; the count now read.
static long music_head_fill(int fd, const music_head *head, long n, long want)
{
    int64_t audio = head->audio_end - head->audio_start;
    if (want > (long)sizeof s_head_buf)
        want = (long)sizeof s_head_buf;
    if (want > audio)
        want = (long)audio;
    return want > n ? n + uty_read_at(fd, s_head_buf + n, want - n, head->audio_start + n) : n;
}

// The first frame within MUSIC_HEAD_SEARCH bytes of the tag's end, read in
// two steps: most files begin their frames right after the tag, and only one
// with something else there is read further. Every place searched has the
// longest frame and the next header read after it, or the audio's end.
static long music_head_find(int fd, const music_head *head, long *n, music_frame *f)
{
    int64_t audio = head->audio_end - head->audio_start;
    long from = 0;
    for (long want = MUSIC_HEAD_START;; want = (long)sizeof s_head_buf) {
        *n = music_head_fill(fd, head, *n, want);
        int whole = *n == audio;
        long limit = whole ? *n : *n - MUSIC_HEAD_FRAME_MAX;
        long first = music_head_first(s_head_buf, from, limit, *n, f);
        if (first >= 0 || whole || want == (long)sizeof s_head_buf)
            return first;
        from = limit > from ? limit : from;
    }
}

static uint32_t music_head_le32(const unsigned char *p)
{
    return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

int music_head_ape(int fd, int64_t end, music_ape *ape)
{
    unsigned char f[MUSIC_HEAD_APE_FOOTER];
    if (end < MUSIC_HEAD_APE_FOOTER || uty_read_at(fd, f, sizeof f, end - sizeof f) != (long)sizeof f
        || memcmp(f, "APETAGEX", 8) != 0)
        return 0;
    uint32_t size = music_head_le32(f + 12);   // the items and the footer
    ape->version = music_head_le32(f + 8);
    ape->count = music_head_le32(f + 16);
    ape->flags = music_head_le32(f + 20);
    if ((ape->version != 1000 && ape->version != 2000) || size < MUSIC_HEAD_APE_FOOTER || size > end)
        return 0;
    ape->items = end - size;
    ape->items_bytes = size - MUSIC_HEAD_APE_FOOTER;
    int header = (ape->flags & MUSIC_HEAD_APE_HEADER) && ape->items >= MUSIC_HEAD_APE_FOOTER;
    ape->start = ape->items - (header ? MUSIC_HEAD_APE_FOOTER : 0);
    return 1;
}

int music_head_read(int fd, int64_t size, music_head *head)
{
    memset(head, 0, sizeof *head);
    unsigned char edge[MUSIC_HEAD_ID3V2];
    head->audio_start = music_head_id3v2_end(edge, uty_read_at(fd, edge, sizeof edge, 0));
    head->audio_end = size;
    if (size >= MUSIC_HEAD_ID3V1 && uty_read_at(fd, edge, 3, size - MUSIC_HEAD_ID3V1) == 3 && memcmp(edge, "TAG", 3) == 0)
        head->audio_end -= MUSIC_HEAD_ID3V1;
    music_ape ape;
    if (music_head_ape(fd, head->audio_end, &ape))
        head->audio_end = ape.start;
    if (head->audio_end <= head->audio_start)
        return -1;
    long n = 0;
    music_frame f;
    long first = music_head_find(fd, head, &n, &f);
    if (first < 0)
        return -1;
    int64_t frames = 0, bytes = 0;
    int has_header = music_head_vbr(s_head_buf + first, &f, &frames, &bytes);
    if (has_header)
        head->header_ms = music_head_believed(&f, head->audio_end - head->audio_start - first, frames, bytes);
    // Without a length from the header the mean bit rate gives it, from
    // more frames; a header frame holds no audio, so the mean starts after it.
    if (head->header_ms == 0)
        n = music_head_fill(fd, head, n, first + MUSIC_HEAD_WALK);
    head->bitrate = music_head_mean(s_head_buf, n, first, first + (has_header ? f.bytes : 0), &f);
    head->audio_start += first;
    return 0;
}

int64_t music_head_ms(const music_head *head)
{
    if (head->header_ms > 0)
        return head->header_ms;
    int64_t audio = head->audio_end - head->audio_start;
    return head->bitrate > 0 && audio > 0 ? audio * 8000 / head->bitrate : 0;
}

int64_t music_head_walk(int fd, int64_t first, int64_t frames, int64_t end)
{
    int64_t at = first, buf_at = first;
    long n = 0;
    music_frame f;
    for (int64_t i = 0; i < frames; i++) {
        if (at + 4 > buf_at + n) {
            buf_at = at;
            long want = end - at < (int64_t)sizeof s_head_buf ? (long)(end - at) : (long)sizeof s_head_buf;
            n = want > 0 ? uty_read_at(fd, s_head_buf, want, at) : 0;
            if (n < 4)
                return -1;
        }
        if (!music_head_frame(s_head_buf + (at - buf_at), &f) || f.bytes == 0)
            return -1;
        at += f.bytes;
    }
    return at;
}
