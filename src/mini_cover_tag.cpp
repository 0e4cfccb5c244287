// A song's embedded picture, read from the file by a bounded reader of its
// own: the frame headers of an ID3v2 tag walked without their bodies, and the
// comment packet of an Ogg Vorbis stream walked comment by comment; only the
// chosen picture's bytes are read, and only up to COVER_EMBED_MAX. The front
// cover wins; otherwise the first JPEG or PNG found.
#include "mini_cover_test.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include "mini_uty.h"

#define COVER_IN_BUF       4096
#define COVER_ID3_HEAD     10
#define COVER_MIME_MAX     64            // an APIC frame's MIME type, longer is no picture of ours
#define COVER_DESC_MAX     4096          // its description, the same
#define COVER_FRONT        3             // the picture type of the front cover
#define COVER_BLOCK_TEXT   (64 * 1024)   // its MIME type and description together, at most
#define COVER_OGG_HEAD     27
#define COVER_PICTURE_KEY  "METADATA_BLOCK_PICTURE="
#define COVER_B64_CHUNK    4096

// ---- a bounded byte reader over part of a file ----

// Reads file bytes [pos, end) through a buffer; with unsync, the 0x00 that
// an ID3v2 writer put after each 0xFF is dropped.
struct cover_in {
    int           fd;
    int64_t       pos;        // the file offset of the byte after the buffer's
    int64_t       end;
    int           unsync;
    int           after_ff;
    int           at, len;
    unsigned char buf[COVER_IN_BUF];
};

static void cover_in_open(cover_in *in, int fd, int64_t from, int64_t end, int unsync)
{
    in->fd = fd;
    in->pos = from;
    in->end = end;
    in->unsync = unsync;
    in->after_ff = 0;
    in->at = in->len = 0;
}

// The file offset of the next byte.
static int64_t cover_in_tell(const cover_in *in)
{
    return in->pos - (in->len - in->at);
}

static int cover_in_fill(cover_in *in)
{
    int64_t left = in->end - in->pos;
    if (left <= 0)
        return 0;
    long got = uty_read_at(in->fd, in->buf, left < COVER_IN_BUF ? (long)left : COVER_IN_BUF, in->pos);
    if (got <= 0) {
        in->end = in->pos;
        return 0;
    }
    in->pos += got;
    in->at = 0;
    in->len = (int)got;
    return 1;
}

// Up to n bytes; fewer at the end.
static long cover_in_read(cover_in *in, unsigned char *dst, long n)
{
    long got = 0;
    while (got < n) {
        if (in->at == in->len && !cover_in_fill(in))
            break;
        if (!in->unsync) {
            long take = in->len - in->at < n - got ? in->len - in->at : n - got;
            memcpy(dst + got, in->buf + in->at, (size_t)take);
            in->at += (int)take;
            got += take;
            continue;
        }
        unsigned char c = in->buf[in->at++];
        if (in->after_ff && c == 0) {
            in->after_ff = 0;
            continue;
        }
        in->after_ff = c == 0xFF;
        dst[got++] = c;
    }
    return got;
}

// 0 when n bytes were passed over, -1 at the end first.
static int cover_in_skip(cover_in *in, int64_t n)
{
    if (in->unsync) {
        unsigned char scratch[COVER_IN_BUF];
        while (n > 0) {
            long want = n < COVER_IN_BUF ? (long)n : COVER_IN_BUF;
            if (cover_in_read(in, scratch, want) != want)
                return -1;
            n -= want;
        }
        return 0;
    }
    int64_t in_buf = in->len - in->at;
    if (n <= in_buf) {
        in->at += (int)n;
        return 0;
    }
    int64_t to = in->pos + (n - in_buf);
    in->at = in->len = 0;
    if (to > in->end) {
        in->pos = in->end;
        return -1;
    }
    in->pos = to;
    return 0;
}

static uint32_t cover_be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static uint32_t cover_le32(const unsigned char *p)
{
    return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

// -1 when a byte has its top bit set, as no synchsafe integer does.
static int64_t cover_syncsafe(const unsigned char *p)
{
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80)
        return -1;
    return (int64_t)p[0] << 21 | p[1] << 14 | p[2] << 7 | p[3];
}

// ---- the choice between pictures ----

// The picture chosen so far: a front cover ends the search, any other is
// kept until one comes.
struct cover_pick {
    unsigned char *data;
    size_t         size;
    int            front;
};

// 1 when a picture of type is still wanted.
static int cover_pick_wants(const cover_pick *pick, int type)
{
    return !pick->data || (type == COVER_FRONT && !pick->front);
}

// Takes data (of malloc) for the choice, freeing the one it replaces.
static void cover_pick_take(cover_pick *pick, unsigned char *data, size_t size, int type)
{
    free(pick->data);
    pick->data = data;
    pick->size = size;
    pick->front = type == COVER_FRONT;
}

// ---- ID3v2 ----

struct cover_frame {
    int64_t size;       // the frame's bytes after its header, as the tag counts them
    int     v22;        // the three-letter frames of version 2.2
    int     skip;       // bytes before its content (a group byte, a data length)
    int     unsync;     // its own bytes were unsynchronised (version 2.4)
    int     readable;   // neither compressed nor encrypted
};

// A frame's content: reads stop where it ends.
struct cover_part {
    cover_in *in;
    int64_t   left;     // bytes of it not read yet (an upper bound where unsynchronised)
};

static long cover_part_read(cover_part *p, unsigned char *dst, long n)
{
    if (n > p->left)
        n = (long)p->left;
    long got = cover_in_read(p->in, dst, n);
    p->left -= got;
    return got;
}

// Reads up to a terminator of width 1 or 2 (aligned), at most max bytes; 0,
// or -1 when none came in time.
static int cover_skip_text(cover_part *p, int width, int max)
{
    unsigned char c[2];
    for (int n = 0; n < max; n += width) {
        if (cover_part_read(p, c, width) != width)
            return -1;
        if (c[0] == 0 && (width == 1 || c[1] == 0))
            return 0;
    }
    return -1;
}

// The picture of an APIC (or 2.2 PIC) frame's content when pick wants it.
static void cover_apic(cover_part *p, int v22, cover_pick *pick)
{
    unsigned char b[8];
    if (cover_part_read(p, b, 1) != 1)
        return;
    int width = b[0] == 1 || b[0] == 2 ? 2 : 1;
    if (v22 ? cover_part_read(p, b, 3) != 3 : cover_skip_text(p, 1, COVER_MIME_MAX) != 0)
        return;
    if (cover_part_read(p, b, 1) != 1)
        return;
    int type = b[0];
    if (!cover_pick_wants(pick, type) || cover_skip_text(p, width, COVER_DESC_MAX) != 0)
        return;
    long n = cover_part_read(p, b, sizeof b);
    if (!cover_is_picture(b, (size_t)n) || p->left > COVER_EMBED_MAX - n)
        return;
    unsigned char *data = (unsigned char *)malloc((size_t)(n + p->left));
    if (!data)
        return;
    memcpy(data, b, (size_t)n);
    size_t size = (size_t)n + (size_t)cover_part_read(p, data + n, (long)p->left);
    cover_pick_take(pick, data, size, type);
}

// Reads the next frame header; 0, or -1 at the padding, the end, or a frame
// that does not fit in what is left of the tag.
static int cover_id3_frame(cover_in *in, int version, char id[5], cover_frame *fr)
{
    unsigned char h[COVER_ID3_HEAD];
    int head = version == 2 ? 6 : COVER_ID3_HEAD;
    if (cover_in_read(in, h, head) != head || h[0] == 0)
        return -1;
    int idlen = version == 2 ? 3 : 4;
    for (int i = 0; i < idlen; i++) {
        if (!((h[i] >= 'A' && h[i] <= 'Z') || (h[i] >= '0' && h[i] <= '9')))
            return -1;
        id[i] = (char)h[i];
    }
    id[idlen] = 0;
    memset(fr, 0, sizeof *fr);
    fr->v22 = version == 2;
    fr->readable = 1;
    if (version == 2) {
        fr->size = (int64_t)h[3] << 16 | h[4] << 8 | h[5];
    } else if (version == 3) {
        fr->size = cover_be32(h + 4);
        fr->readable = !(h[9] & 0xC0);
        fr->skip = h[9] & 0x20 ? 1 : 0;
    } else {
        fr->size = cover_syncsafe(h + 4);
        fr->readable = !(h[9] & 0x0C);
        fr->skip = (h[9] & 0x40 ? 1 : 0) + (h[9] & 0x01 ? 4 : 0);
        fr->unsync = (h[9] & 0x02) != 0;
    }
    return fr->size < fr->skip || fr->size > in->end - cover_in_tell(in) ? -1 : 0;
}

// One picture frame whose header in has just read; 0 with in past the
// frame, -1 when the tag ended first.
static int cover_id3_picture(cover_in *in, const cover_frame *fr, cover_pick *pick)
{
    if (!fr->unsync) {
        cover_part p = {in, fr->size};
        unsigned char skip[4];
        if (cover_part_read(&p, skip, fr->skip) == fr->skip)
            cover_apic(&p, fr->v22, pick);
        return cover_in_skip(in, p.left);
    }
    // Unsynchronised alone: its bytes through a reader of their own.
    cover_in frame;
    int64_t from = cover_in_tell(in);
    cover_in_open(&frame, in->fd, from, from + fr->size, 1);
    cover_part p = {&frame, fr->size};
    unsigned char skip[4];
    if (cover_part_read(&p, skip, fr->skip) == fr->skip)
        cover_apic(&p, 0, pick);
    return cover_in_skip(in, fr->size);
}

static unsigned char *cover_id3v2(int fd, int64_t file_size, const unsigned char *h, size_t *size)
{
    int version = h[3];
    int64_t body = cover_syncsafe(h + 6);
    if (version < 2 || version > 4 || body < 0 || (version == 2 && (h[5] & 0x40)))
        return nullptr;
    int64_t end = COVER_ID3_HEAD + body < file_size ? COVER_ID3_HEAD + body : file_size;
    // Before version 4 unsynchronisation covers the whole tag, frame headers too.
    cover_in in;
    cover_in_open(&in, fd, COVER_ID3_HEAD, end, version < 4 && (h[5] & 0x80));
    if (version > 2 && (h[5] & 0x40)) {
        unsigned char e[4];
        if (cover_in_read(&in, e, 4) != 4)
            return nullptr;
        int64_t ext = version == 3 ? (int64_t)cover_be32(e) : cover_syncsafe(e) - 4;
        if (ext < 0 || cover_in_skip(&in, ext) != 0)
            return nullptr;
    }
    cover_pick pick = {nullptr, 0, 0};
    char id[5];
    cover_frame fr;
    int all_unsync = version == 4 && (h[5] & 0x80);
    while (!pick.front && cover_id3_frame(&in, version, id, &fr) == 0) {
        fr.unsync |= all_unsync;
        int picture = fr.readable && strcmp(id, fr.v22 ? "PIC" : "APIC") == 0;
        if ((picture ? cover_id3_picture(&in, &fr, &pick) : cover_in_skip(&in, fr.size)) != 0)
            break;
    }
    *size = pick.size;
    return pick.data;
}

// ---- Ogg Vorbis comments ----

// The packets of an Ogg file's first logical stream, read as bytes: pages
// of other streams are passed over.
struct cover_ogg {
    cover_in      in;
    uint32_t      serial;
    int           started;
    unsigned char lacing[255];
    int           segs, seg;     // the page's segments, the next one
    int           seg_left;      // bytes left of the current segment
    int           last;          // 1 when the current segment ends its packet
};

// The next page of the stream; 0, or -1 at the end.
static int cover_ogg_page(cover_ogg *o)
{
    for (;;) {
        unsigned char h[COVER_OGG_HEAD];
        if (cover_in_read(&o->in, h, sizeof h) != (long)sizeof h || memcmp(h, "OggS", 4) != 0 || h[4] != 0)
            return -1;
        int segs = h[26];
        if (cover_in_read(&o->in, o->lacing, segs) != segs)
            return -1;
        uint32_t serial = cover_le32(h + 14);
        if (!o->started) {
            o->started = 1;
            o->serial = serial;
        }
        if (serial == o->serial) {
            o->segs = segs;
            o->seg = 0;
            return 0;
        }
        int64_t body = 0;
        for (int i = 0; i < segs; i++)
            body += o->lacing[i];
        if (cover_in_skip(&o->in, body) != 0)
            return -1;
    }
}

// Moves to the next segment of the current packet; 0, or -1 when the packet
// (or the file) has ended.
static int cover_ogg_segment(cover_ogg *o)
{
    if (o->last)
        return -1;
    while (o->seg == o->segs) {
        if (cover_ogg_page(o) != 0)
            return -1;
    }
    o->seg_left = o->lacing[o->seg++];
    o->last = o->seg_left < 255;
    return 0;
}

// Up to n bytes of the current packet; fewer at its end.
static long cover_ogg_read(cover_ogg *o, unsigned char *dst, long n)
{
    long got = 0;
    while (got < n) {
        if (o->seg_left == 0 && cover_ogg_segment(o) != 0)
            break;
        long take = o->seg_left < n - got ? o->seg_left : n - got;
        long r = cover_in_read(&o->in, dst + got, take);
        got += r;
        o->seg_left -= (int)r;
        if (r < take)
            break;
    }
    return got;
}

// 0 when n bytes of the packet were passed over, -1 when it ended first.
static int cover_ogg_skip(cover_ogg *o, int64_t n)
{
    while (n > 0) {
        if (o->seg_left == 0 && cover_ogg_segment(o) != 0)
            return -1;
        int take = o->seg_left < n ? o->seg_left : (int)n;
        if (cover_in_skip(&o->in, take) != 0)
            return -1;
        o->seg_left -= take;
        n -= take;
    }
    return 0;
}

// Passes the rest of the current packet; the next read begins the next one.
static void cover_ogg_next_packet(cover_ogg *o)
{
    do {
        if (cover_in_skip(&o->in, o->seg_left) != 0)
            break;
        o->seg_left = 0;
    } while (cover_ogg_segment(o) == 0);
    o->last = 0;
    o->seg_left = 0;
}

static int cover_b64_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// n bytes of base64 from the packet decoded into out (room for n / 4 * 3 + 2);
// the bytes decoded, or -1 on a character that is none of base64's. The
// value ends at its first '='.
static long cover_b64_read(cover_ogg *o, int64_t n, unsigned char *out)
{
    unsigned char chunk[COVER_B64_CHUNK];
    uint32_t bits = 0;
    int held = 0;
    long made = 0;
    int padded = 0;
    while (n > 0 && !padded) {
        long want = n < COVER_B64_CHUNK ? (long)n : COVER_B64_CHUNK;
        if (cover_ogg_read(o, chunk, want) != want)
            return -1;
        n -= want;
        for (long i = 0; i < want && !padded; i++) {
            int v = cover_b64_value(chunk[i]);
            padded = chunk[i] == '=';
            if (padded)
                break;
            if (v < 0)
                return -1;
            bits = bits << 6 | (uint32_t)v;
            if (++held == 4) {
                out[made++] = (unsigned char)(bits >> 16);
                out[made++] = (unsigned char)(bits >> 8);
                out[made++] = (unsigned char)bits;
                held = 0;
            }
        }
    }
    if (n > 0 && cover_ogg_skip(o, n) != 0)   // what follows the padding
        return -1;
    if (held >= 2)
        out[made++] = (unsigned char)(bits >> (held == 2 ? 4 : 10));
    if (held == 3)
        out[made++] = (unsigned char)(bits >> 2);
    return made;
}

// The picture of a FLAC picture block held in b: its type, and where its
// data lies; 0, or -1 when a length runs past the block.
static int cover_picture_block(const unsigned char *b, size_t n, int *type, size_t *at, size_t *len)
{
    if (n < 8)
        return -1;
    *type = (int)cover_be32(b);
    size_t mime = cover_be32(b + 4), p = 8;
    if (mime > n - p)
        return -1;
    p += mime;
    if (n - p < 4)
        return -1;
    size_t desc = cover_be32(b + p);
    p += 4;
    if (desc > n - p)
        return -1;
    p += desc;
    if (n - p < 20)   // width, height, depth, colours, then the data's length
        return -1;
    p += 16;
    size_t data = cover_be32(b + p);
    p += 4;
    if (data > n - p)
        return -1;
    *at = p;
    *len = data;
    return 0;
}

// One METADATA_BLOCK_PICTURE comment whose key was read: its value of n
// base64 bytes decoded, its picture taken when pick wants it.
static void cover_vorbis_picture(cover_ogg *o, int64_t n, cover_pick *pick)
{
    if (n / 4 * 3 > COVER_EMBED_MAX + COVER_BLOCK_TEXT) {
        cover_ogg_skip(o, n);
        return;
    }
    unsigned char *block = (unsigned char *)malloc((size_t)(n / 4 * 3 + 3));
    if (!block) {
        cover_ogg_skip(o, n);
        return;
    }
    long made = cover_b64_read(o, n, block);
    int type;
    size_t at, len;
    if (made < 0 || cover_picture_block(block, (size_t)made, &type, &at, &len) != 0 || len > COVER_EMBED_MAX ||
        !cover_pick_wants(pick, type) || !cover_is_picture(block + at, len)) {
        free(block);
        return;
    }
    memmove(block, block + at, len);
    cover_pick_take(pick, block, len, type);
}

static unsigned char *cover_vorbis(int fd, int64_t file_size, size_t *size)
{
    cover_ogg o;
    memset(&o, 0, sizeof o);
    cover_in_open(&o.in, fd, 0, file_size, 0);
    unsigned char b[sizeof COVER_PICTURE_KEY];
    if (cover_ogg_read(&o, b, 7) != 7 || memcmp(b, "\x01vorbis", 7) != 0)
        return nullptr;
    cover_ogg_next_packet(&o);
    if (cover_ogg_read(&o, b, 11) != 11 || memcmp(b, "\x03vorbis", 7) != 0)
        return nullptr;
    if (cover_ogg_skip(&o, cover_le32(b + 7)) != 0 || cover_ogg_read(&o, b, 4) != 4)
        return nullptr;
    uint32_t comments = cover_le32(b);
    size_t key = sizeof COVER_PICTURE_KEY - 1;
    cover_pick pick = {nullptr, 0, 0};
    for (uint32_t i = 0; i < comments && !pick.front; i++) {
        if (cover_ogg_read(&o, b, 4) != 4)
            break;
        int64_t len = cover_le32(b);
        long head = len < (int64_t)key ? (long)len : (long)key;
        if (cover_ogg_read(&o, b, head) != head)
            break;
        if (head == (long)key && strncasecmp((const char *)b, COVER_PICTURE_KEY, key) == 0)
            cover_vorbis_picture(&o, len - head, &pick);
        else if (cover_ogg_skip(&o, len - head) != 0)
            break;
    }
    *size = pick.size;
    return pick.data;
}

// ---- by the file's first bytes ----

unsigned char *cover_read_embedded(const char *song_path, size_t *size)
{
    *size = 0;
    // Not blocking: a named pipe would otherwise wait here for a writer.
    int fd = open(song_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    unsigned char h[COVER_ID3_HEAD];
    unsigned char *data = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uty_read_at(fd, h, sizeof h, 0) == (long)sizeof h) {
        if (memcmp(h, "ID3", 3) == 0)
            data = cover_id3v2(fd, st.st_size, h, size);
        else if (memcmp(h, "OggS", 4) == 0)
            data = cover_vorbis(fd, st.st_size, size);
    }
    close(fd);
    return data;
}
