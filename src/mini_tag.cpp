// Tag reading for the player and the library: title, artist and album
// through TagLib, their fallbacks from the file name and "Unknown", and the
// playing time from the file's own headers, each read as the file's row of
// the table of formats says. TagLib reads tags only, never audio
// properties, and always through a view of the file that holds a bounded
// part of it: its start, where an ID3v2 tag or its format's signature begins
// it, and the end of its data, where ID3v1 and APE tags end it. TagLib 1.13
// searches a file for a tag, a frame or a page from end to end, minutes on a
// file of zeros, and reads a tag or a FLAC metadata block whole however
// large its header says it is; a large ID3v2 or APE tag is shown to it as
// the frames or items the texts come from, a large FLAC picture as empty
// padding, pictures and the rest never read. A C++ exception out of TagLib
// (memory running out) leaves the texts to their fallbacks. The player also
// takes a song's loudness tags from the same read; of a tag too large to be
// shown whole, only the texts' frames and items are, and its loudness is lost.
#include "mini_db.h"
#include "mini_tag_test.h"

#include "mini_music_format.h"
#include "mini_music_head.h"
#include "mini_uty.h"

#include <assert.h>
#include <ctype.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tiostream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>

#define TAG_HEAD_WINDOW  (16 * 1024)   // bytes of a file's start (after its ID3v2 tag) TagLib may search
#define TAG_TAIL_WINDOW  (64 * 1024)   // bytes of the data's end shown for ID3v1 and APE
#define TAG_WHOLE_MAX    (128 * 1024)  // an ID3v2 tag up to this size is shown whole; of a larger one the frames the texts need
#define TAG_TEXT_KEEP    (8 * 1024)    // bytes kept of a text frame or item: far more than any caller's buffer shows
#define TAG_WALK_MAX     4096          // frames of an ID3v2 tag, items of an APE tag, walked at most
#define TAG_APE_KEY_MAX  255           // an APE item's longest key
#define TAG_APE_ITEM_MIN 11            // an APE item's least size: TagLib walks no further
#define TAG_GAP_MAX      (1L << 30)    // the most a part left out of a view stands for: TagLib's offsets are longs
#define TAG_PIECES_MAX   6
#define TAG_ID3V1        128
#define TAG_PICTURE_MAX  (64 * 1024)   // a FLAC picture block larger than this is hidden from TagLib, which would read it whole
#define TAG_HIDDEN_MAX   8             // picture blocks hidden at most; TagLib reads those after them
#define TAG_FLAC_BLOCKS  64            // metadata blocks walked at most
#define TAG_FLAC_PADDING 1             // a FLAC metadata block's types
#define TAG_FLAC_PICTURE 6
#define TAG_CDB_MAX      10000         // loudness gains beyond +-100 dB are no gains
#define TAG_PEAK_MAX     (16 * TAG_PEAK_ONE)
#define TAG_DIGITS_MAX   9             // digits of a decimal taken; more are left out
#define TAG_R128_CDB     500           // R128 gains aim 5 dB below ReplayGain's level

enum { TAG_TITLE, TAG_ARTIST, TAG_ALBUM, TAG_TEXTS };
enum { TAG_PIECE_FILE, TAG_PIECE_BYTES, TAG_PIECE_GAP };

// One part of a view, in the view's order: bytes of the file, bytes made
// here, or a part left out, which reads as nothing.
struct tag_piece {
    int                  kind;
    int64_t              from;    // the file offset of a file piece
    const unsigned char *bytes;   // a made piece's bytes
    long                 size;
};

// What TagLib is shown of a file: pieces one after another.
struct tag_view {
    int       fd;
    int       n;
    tag_piece piece[TAG_PIECES_MAX];
};

// The ID3v2 frame ids of the three texts, version 2 (and iTunes' version 3
// tags that hold version 2 frames) and versions 3 and 4; the APE item keys.
static const char *const tag_id3_ids_v2[TAG_TEXTS] = {"TT2", "TP1", "TAL"};
static const char *const tag_id3_ids[TAG_TEXTS] = {"TIT2", "TPE1", "TALB"};
static const char *const tag_ape_keys[TAG_TEXTS] = {"TITLE", "ARTIST", "ALBUM"};

void (*g_tag_read_hook)(void);

// Tags are read on the main thread only: the tags made for TagLib out of a
// large ID3v2 or APE tag.
static unsigned char s_tag_id3[MUSIC_HEAD_ID3V2 + TAG_TEXTS * (MUSIC_HEAD_ID3V2 + TAG_TEXT_KEEP + 1)];
static unsigned char s_tag_ape[TAG_TEXTS * (8 + TAG_APE_KEY_MAX + 1 + TAG_TEXT_KEEP) + 32];

// A view as TagLib's stream: reads stop at a part left out, so TagLib's
// searches end there, and no read holds more than the view's bytes whatever
// length TagLib asks for. TagLib's C++ stream interface is a class, so this
// one is too, kept to this file by the unnamed namespace.
namespace {
class tag_view_stream : public TagLib::IOStream {
public:
    explicit tag_view_stream(const tag_view *view) : m_view(view), m_pos(0), m_length(0)
    {
        for (int i = 0; i < view->n; i++)
            m_length += view->piece[i].size;
    }

    TagLib::FileName name() const override { return ""; }
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }
    long tell() const override { return m_pos; }
    long length() override { return m_length; }
    void writeBlock(const TagLib::ByteVector &) override {}
    void insert(const TagLib::ByteVector &, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    void truncate(long) override {}

    void seek(long offset, Position p) override
    {
        long pos = p == Beginning ? offset : p == Current ? m_pos + offset : m_length + offset;
        m_pos = pos < 0 ? 0 : pos;
    }

    TagLib::ByteVector readBlock(unsigned long length) override
    {
        if (g_tag_read_hook)
            g_tag_read_hook();
        TagLib::ByteVector out;
        long at = 0;   // the start of piece i in the view
        for (int i = 0; i < m_view->n && length > 0; at += m_view->piece[i++].size) {
            const tag_piece &p = m_view->piece[i];
            if (m_pos >= at + p.size)
                continue;
            if (p.kind == TAG_PIECE_GAP)
                break;
            long in = m_pos - at;
            long n = p.size - in < (long)length ? p.size - in : (long)length;
            if (!append(out, p, in, n))
                break;
            m_pos += n;
            length -= n;
        }
        return out;
    }

private:
    // n bytes of the piece from in onto out; false when the file gave fewer.
    bool append(TagLib::ByteVector &out, const tag_piece &p, long in, long n)
    {
        unsigned int had = out.size();
        out.resize(had + n);
        if (p.kind == TAG_PIECE_BYTES) {
            memcpy(out.data() + had, p.bytes + in, n);
            return true;
        }
        long got = uty_read_at(m_view->fd, out.data() + had, n, p.from + in);
        out.resize(had + (got > 0 ? got : 0));
        return got == n;
    }

    const tag_view *m_view;
    long m_pos, m_length;
};

// A FLAC stream as TagLib is shown it when its metadata holds large
// pictures: each such block reads as an empty padding block, its bytes
// left out, so that TagLib neither reads nor holds them; every other byte
// reads as it lies in the stream below, at an offset less the pictures'
// bytes before it.
class tag_flac_view : public TagLib::IOStream {
public:
    explicit tag_flac_view(TagLib::IOStream *below) : m_below(below), m_n(0), m_pos(0) {}

    // Hides the picture block whose header is at offset of the stream below
    // and whose data is bytes long; the blocks must come in their order.
    void hide(long offset, long bytes, unsigned char flags)
    {
        if (m_n >= TAG_HIDDEN_MAX)
            return;
        m_hidden[m_n] = {offset, bytes, {(unsigned char)(TAG_FLAC_PADDING | (flags & 0x80)), 0, 0, 0}};
        m_n++;
    }
    int hidden() const { return m_n; }

    TagLib::FileName name() const override { return m_below->name(); }
    bool readOnly() const override { return true; }
    bool isOpen() const override { return m_below->isOpen(); }
    long tell() const override { return m_pos; }
    long length() override { return m_below->length() - left_out(m_n); }
    void writeBlock(const TagLib::ByteVector &) override {}
    void insert(const TagLib::ByteVector &, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    void truncate(long) override {}

    void seek(long offset, Position p) override
    {
        long pos = p == Beginning ? offset : p == Current ? m_pos + offset : length() + offset;
        m_pos = pos < 0 ? 0 : pos;
    }

    TagLib::ByteVector readBlock(unsigned long length) override
    {
        TagLib::ByteVector out;
        while (length > 0) {
            // The hidden block whose header is at or after the position, in the view.
            int i = 0;
            while (i < m_n && m_hidden[i].offset - left_out(i) + 4 <= m_pos)
                i++;
            long header = i < m_n ? m_hidden[i].offset - left_out(i) : LONG_MAX;
            TagLib::ByteVector part;
            if (m_pos >= header) {   // inside a hidden block's new header
                long in = m_pos - header;
                part = TagLib::ByteVector((const char *)m_hidden[i].header + in, (unsigned int)(4 - in));
            } else {
                long n = header - m_pos < (long)length ? header - m_pos : (long)length;
                m_below->seek(m_pos + left_out(i));
                part = m_below->readBlock((unsigned long)n);
            }
            if (part.isEmpty())
                break;
            if (part.size() > length)
                part.resize((unsigned int)length);
            out.append(part);
            m_pos += part.size();
            length -= part.size();
        }
        return out;
    }

private:
    // The bytes of the first n hidden blocks' data left out.
    long left_out(int n) const
    {
        long bytes = 0;
        for (int i = 0; i < n; i++)
            bytes += m_hidden[i].bytes;
        return bytes;
    }

    struct block {
        long          offset;      // its header in the stream below
        long          bytes;       // its data, left out
        unsigned char header[4];   // read in its header's place: padding of no bytes, the last flag kept
    };
    TagLib::IOStream *m_below;
    block             m_hidden[TAG_HIDDEN_MAX];
    int               m_n;
    long              m_pos;
};
}  // namespace

// ---- the view ----

// A piece after the view's; one of the file's that goes on from the last is joined to it.
static void tag_view_add(tag_view *v, int kind, int64_t from, const unsigned char *bytes, int64_t size)
{
    assert(v->n < TAG_PIECES_MAX);
    if (size <= 0)
        return;
    tag_piece *last = v->n > 0 ? &v->piece[v->n - 1] : nullptr;
    if (kind == TAG_PIECE_FILE && last && last->kind == TAG_PIECE_FILE && last->from + last->size == from) {
        last->size += (long)size;
        return;
    }
    v->piece[v->n++] = {kind, from, bytes, (long)size};
}

// The file's bytes [from, to) after the view's, which end at the file's
// shown_to: from moves up to shown_to where they overlap, and where they do
// not meet a part left out comes between, no shorter than the steps in which
// TagLib searches (so that its search ends there).
static void tag_view_add_file(tag_view *v, int64_t shown_to, int64_t from, int64_t to)
{
    if (from < shown_to)
        from = shown_to;
    if (from > shown_to && v->n > 0) {
        int64_t gap = from - shown_to;
        tag_view_add(v, TAG_PIECE_GAP, 0, nullptr, gap < TAG_HEAD_WINDOW ? TAG_HEAD_WINDOW : gap > TAG_GAP_MAX ? TAG_GAP_MAX : gap);
    }
    tag_view_add(v, TAG_PIECE_FILE, from, nullptr, to - from);
}

// ---- a large ID3v2 tag: the frames the texts come from ----

static uint32_t tag_be(const unsigned char *p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++)
        v = v << 8 | p[i];
    return v;
}

// A size as TagLib reads a syncsafe one: a plain number where a byte has its
// high bit set.
static uint32_t tag_syncsafe(const unsigned char *p)
{
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80)
        return tag_be(p, 4);
    return (uint32_t)p[0] << 21 | (uint32_t)p[1] << 14 | (uint32_t)p[2] << 7 | p[3];
}

static void tag_put_syncsafe(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> (21 - 7 * i) & 0x7f);
}

// 1 when the four bytes at offset of the file, before the tag's data ends
// at end, are a frame id as TagLib takes one.
static int tag_id3_id_at(int fd, int64_t offset, int64_t end)
{
    unsigned char id[4];
    if (offset + 4 > end || uty_read_at(fd, id, 4, offset) != 4)
        return 0;
    for (unsigned char c : id)
        if ((c < 'A' || c > 'Z') && (c < '0' || c > '9'))
            return 0;
    return 1;
}

// The text a frame id stands for, or -1: version 3 tags may hold version 2
// frames, their ids ended by a zero.
static int tag_id3_text(const unsigned char *id, int version)
{
    int v2 = version == 2 || (version == 3 && id[3] == 0);
    for (int t = 0; t < TAG_TEXTS; t++) {
        const char *want = v2 ? tag_id3_ids_v2[t] : tag_id3_ids[t];
        if (memcmp(id, want, strlen(want)) == 0)
            return t;
    }
    return -1;
}

// One frame header as TagLib reads it at offset at of the file, where the
// tag's data ends at end: its body's size, or 0 where TagLib stops.
static uint32_t tag_id3_frame_size(int fd, const unsigned char *h, int version, int64_t at, int64_t end)
{
    uint32_t size = version == 2 ? tag_be(h + 3, 3) : version == 3 ? tag_be(h + 4, 4) : tag_syncsafe(h + 4);
    // iTunes writes version 4 frames with plain sizes: TagLib takes a plain
    // size where the syncsafe one leads to no frame and the plain one does.
    if (version == 4 && size > 127 && !tag_id3_id_at(fd, at + MUSIC_HEAD_ID3V2 + size, end)
        && tag_id3_id_at(fd, at + MUSIC_HEAD_ID3V2 + tag_be(h + 4, 4), end))
        size = tag_be(h + 4, 4);
    int dli = version == 4 && (h[9] & 0x01);
    if (size <= (uint32_t)(dli ? 4 : 0) || size > end - at)
        return 0;
    for (int i = 0; i < (version == 2 ? 3 : 4); i++)
        if ((h[i] < 'A' || h[i] > 'Z') && (h[i] < '0' || h[i] > '9') && !(version == 3 && i == 3 && h[i] == 0))
            return 0;
    return size;
}

// A frame's body cut to TAG_TEXT_KEEP bytes and its header's size with it;
// a compressed or encrypted frame cannot be cut and is left out (0).
static long tag_id3_keep(int fd, unsigned char *out, const unsigned char *h, int version, int64_t at, uint32_t size)
{
    int hsize = version == 2 ? 6 : MUSIC_HEAD_ID3V2;
    uint32_t keep = size < TAG_TEXT_KEEP + 1 ? size : TAG_TEXT_KEEP + 1;   // the encoding byte and an even text
    int sealed = version == 3 ? (h[9] & 0xc0) : version == 4 ? (h[9] & 0x0c) : 0;
    if (keep < size && sealed)
        return 0;
    memcpy(out, h, hsize);
    if (version == 2) {
        out[3] = (unsigned char)(keep >> 16);
        out[4] = (unsigned char)(keep >> 8);
        out[5] = (unsigned char)keep;
    } else if (version == 3) {
        for (int i = 0; i < 4; i++)
            out[4 + i] = (unsigned char)(keep >> (24 - 8 * i));
    } else {
        tag_put_syncsafe(out + 4, keep);
    }
    return uty_read_at(fd, out + hsize, keep, at + hsize) == (long)keep ? hsize + (long)keep : 0;
}

// The ID3v2 tag that begins the file (head its first bytes, its data ending
// at end of the file), as a tag of its own in s_tag_id3 that holds only the
// first frame of each text, cut to TAG_TEXT_KEEP bytes. The frames are walked
// as TagLib walks them, reading their headers alone. Returns the made tag's
// size, or 0 where its frames cannot be walked so (an unknown version, or a
// version 2 or 3 tag unsynchronised as a whole).
static long tag_id3_compact(int fd, const unsigned char *head, int64_t end)
{
    int version = head[3], flags = head[5];
    if (version < 2 || version > 4 || (version < 4 && (flags & 0x80)))
        return 0;
    int hsize = version == 2 ? 6 : MUSIC_HEAD_ID3V2;
    int64_t data = MUSIC_HEAD_ID3V2 + (int64_t)tag_syncsafe(head + 6);
    if (data > end)
        data = end;
    int64_t at = MUSIC_HEAD_ID3V2, frames_end = data - ((flags & 0x10) ? MUSIC_HEAD_ID3V2 : 0);
    unsigned char h[MUSIC_HEAD_ID3V2];
    if ((flags & 0x40) && uty_read_at(fd, h, 4, at) == 4 && tag_syncsafe(h) <= data - at) {
        at += tag_syncsafe(h);
        frames_end -= tag_syncsafe(h);   // as TagLib counts it
    }
    long made = MUSIC_HEAD_ID3V2;
    int found = 0;
    for (int i = 0; i < TAG_WALK_MAX && found != (1 << TAG_TEXTS) - 1 && at < frames_end - hsize; i++) {
        if (uty_read_at(fd, h, hsize, at) != hsize || h[0] == 0)
            break;
        uint32_t size = tag_id3_frame_size(fd, h, version, at, data);
        if (size == 0)
            break;
        int t = tag_id3_text(h, version);
        if (t >= 0 && !(found & (1 << t))) {
            found |= 1 << t;
            made += tag_id3_keep(fd, s_tag_id3 + made, h, version, at, size);
        }
        at += hsize + (int64_t)size;
    }
    memcpy(s_tag_id3, head, 6);
    s_tag_id3[5] = (unsigned char)(flags & ~0x50);   // no extended header, no footer
    tag_put_syncsafe(s_tag_id3 + 6, (uint32_t)(made - MUSIC_HEAD_ID3V2));
    return made;
}

// ---- a large APE tag: the items the texts come from ----

static uint32_t tag_le32(const unsigned char *p)
{
    return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

static void tag_put_le32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}

// The text an APE key stands for, or -1.
static int tag_ape_text(const unsigned char *key, long n)
{
    for (int t = 0; t < TAG_TEXTS; t++)
        if ((long)strlen(tag_ape_keys[t]) == n && strncasecmp((const char *)key, tag_ape_keys[t], n) == 0)
            return t;
    return -1;
}

// The APE tag ape, as a tag of its own in s_tag_ape that holds the item of
// each text TagLib would take (the last of its key), cut to TAG_TEXT_KEEP
// bytes. The items are walked as TagLib walks them, reading their headers
// alone. Returns the made tag's size.
static long tag_ape_compact(int fd, const music_ape *ape)
{
    int64_t item_at[TAG_TEXTS];
    uint32_t value[TAG_TEXTS], item_flags[TAG_TEXTS];
    int found = 0;
    uint32_t bytes = ape->items_bytes, pos = 0;
    unsigned char h[8 + TAG_APE_KEY_MAX + 1];
    for (uint32_t i = 0; i < ape->count && i < TAG_WALK_MAX && bytes >= TAG_APE_ITEM_MIN && pos <= bytes - TAG_APE_ITEM_MIN; i++) {
        long n = uty_read_at(fd, h, bytes - pos < sizeof h ? (long)(bytes - pos) : (long)sizeof h, ape->items + pos);
        const unsigned char *nul = n > 8 ? (const unsigned char *)memchr(h + 8, 0, n - 8) : nullptr;
        if (!nul)
            break;
        long key = nul - (h + 8);
        uint32_t length = tag_le32(h);
        if (length >= bytes || pos > bytes - length)
            break;
        int t = key >= 2 ? tag_ape_text(h + 8, key) : -1;
        if (t >= 0) {
            found |= 1 << t;
            item_at[t] = ape->items + pos;
            value[t] = length;
            item_flags[t] = tag_le32(h + 4);
        }
        pos += (uint32_t)key + length + 9;
    }
    long made = 0;
    uint32_t items = 0;
    for (int t = 0; t < TAG_TEXTS; t++) {
        if (!(found & (1 << t)))
            continue;
        long key = (long)strlen(tag_ape_keys[t]) + 1;
        uint32_t keep = value[t] < TAG_TEXT_KEEP ? value[t] : TAG_TEXT_KEEP;
        if (uty_read_at(fd, s_tag_ape + made + 8, key + keep, item_at[t] + 8) != key + (long)keep)
            continue;
        tag_put_le32(s_tag_ape + made, keep);
        tag_put_le32(s_tag_ape + made + 4, item_flags[t]);
        made += 8 + key + keep;
        items++;
    }
    unsigned char *f = s_tag_ape + made;
    memcpy(f, "APETAGEX", 8);
    tag_put_le32(f + 8, ape->version);
    tag_put_le32(f + 12, (uint32_t)made + 32);
    tag_put_le32(f + 16, items);
    tag_put_le32(f + 20, ape->flags & ~(0x80000000u | 0x20000000u));   // no header, and this is the footer
    memset(f + 24, 0, 8);
    return made + 32;
}

// ---- what TagLib is shown ----

// An MPEG file's view: its ID3v2 tag (whole, or as the frames the texts
// need, or where those cannot be walked its first TAG_WHOLE_MAX bytes) and
// TAG_HEAD_WINDOW bytes after it; then the data's last TAG_TAIL_WINDOW bytes,
// or where a larger APE tag ends the data, that tag as the items the texts
// need and the ID3v1 tag after it.
static void tag_view_mpeg(tag_view *v, const unsigned char *head, long n, int64_t end)
{
    int64_t tag_end = music_head_id3v2_end(head, n), shown;
    long made = tag_end > TAG_WHOLE_MAX ? tag_id3_compact(v->fd, head, end) : 0;
    if (tag_end > TAG_WHOLE_MAX && made == 0) {
        shown = end < TAG_WHOLE_MAX ? end : TAG_WHOLE_MAX;
        tag_view_add(v, TAG_PIECE_FILE, 0, nullptr, shown);
    } else {
        int64_t from = made > 0 ? tag_end : 0;   // the made tag stands for the file's bytes before tag_end
        shown = tag_end + TAG_HEAD_WINDOW < end ? tag_end + TAG_HEAD_WINDOW : end;
        tag_view_add(v, TAG_PIECE_BYTES, 0, s_tag_id3, made);
        tag_view_add(v, TAG_PIECE_FILE, from, nullptr, shown - from);
    }
    unsigned char v1[3];
    int64_t before_v1 = end >= TAG_ID3V1 && uty_read_at(v->fd, v1, 3, end - TAG_ID3V1) == 3 && memcmp(v1, "TAG", 3) == 0
                        ? end - TAG_ID3V1 : end;
    music_ape ape;
    if (!music_head_ape(v->fd, before_v1, &ape) || end - ape.start <= TAG_TAIL_WINDOW) {
        tag_view_add_file(v, shown, end - TAG_TAIL_WINDOW, end);
        return;
    }
    tag_view_add(v, TAG_PIECE_GAP, 0, nullptr, TAG_HEAD_WINDOW);
    tag_view_add(v, TAG_PIECE_BYTES, 0, s_tag_ape, tag_ape_compact(v->fd, &ape));
    tag_view_add(v, TAG_PIECE_FILE, before_v1, nullptr, end - before_v1);
}

// The view of a file of another format: the whole where its signature or an
// ID3v2 tag begins it (TagLib reads its pages or blocks from the first on),
// else its first TAG_HEAD_WINDOW and its data's last TAG_TAIL_WINDOW bytes.
static void tag_view_plain(tag_view *v, int begins_well, int64_t end)
{
    int64_t head_to = begins_well || end < TAG_HEAD_WINDOW ? end : TAG_HEAD_WINDOW;
    tag_view_add(v, TAG_PIECE_FILE, 0, nullptr, head_to < LONG_MAX ? head_to : LONG_MAX);
    if (!begins_well)
        tag_view_add_file(v, head_to, end - TAG_TAIL_WINDOW, end);
}

// ---- the texts ----

// Copies a tag text; 1 when the tag held any text (even if the cut left none).
static int tag_copy(char *dst, size_t size, const TagLib::String &src)
{
    const char *text = src.toCString(true);
    sys_copy_text(dst, size, text);
    return text[0] != 0;
}

// ---- the loudness tags ----

// Which value of tag_gain a tag's key gives.
enum { TAG_TRACK_GAIN, TAG_ALBUM_GAIN, TAG_TRACK_PEAK, TAG_ALBUM_PEAK, TAG_TRACK_R128, TAG_ALBUM_R128 };

// key                       value                R128 (Opus) only
static const struct {
    const char *key;
    int         value;
    int         opus;
} tag_gain_keys[] = {
    {"REPLAYGAIN_TRACK_GAIN", TAG_TRACK_GAIN, 0},
    {"REPLAYGAIN_ALBUM_GAIN", TAG_ALBUM_GAIN, 0},
    {"REPLAYGAIN_TRACK_PEAK", TAG_TRACK_PEAK, 0},
    {"REPLAYGAIN_ALBUM_PEAK", TAG_ALBUM_PEAK, 0},
    {"R128_TRACK_GAIN",       TAG_TRACK_R128, 1},
    {"R128_ALBUM_GAIN",       TAG_ALBUM_R128, 1},
};

// A decimal number ("-6.02 dB", "0.98", "+3") times scale, rounded: 0, or
// -1 where the text does not begin with one. Integer only: the handheld
// has no FPU.
static int tag_decimal(const char *text, int64_t scale, int64_t *out)
{
    while (isspace((unsigned char)*text))
        text++;
    int negative = *text == '-';
    if (*text == '-' || *text == '+')
        text++;
    int64_t whole = 0, frac = 0, den = 1;
    int digits = 0;
    for (; isdigit((unsigned char)*text); text++)
        if (digits++ < TAG_DIGITS_MAX)
            whole = whole * 10 + (*text - '0');
    if (*text == '.')
        for (text++; isdigit((unsigned char)*text); text++)
            if (digits++ < TAG_DIGITS_MAX) {
                frac = frac * 10 + (*text - '0');
                den *= 10;
            }
    if (digits == 0)
        return -1;
    int64_t v = whole * scale + (frac * scale + den / 2) / den;
    *out = negative ? -v : v;
    return 0;
}

// One tag's key and text into gain, where the key is a loudness one the
// file's format holds (R128 gains where r128 is 1); a text that is no
// number, or out of range, is left out.
static void tag_gain_take(tag_gain *gain, const char *key, const char *text, int r128_held)
{
    for (const auto &k : tag_gain_keys) {
        if (strcasecmp(key, k.key) != 0 || (k.opus && !r128_held))
            continue;
        int r128 = k.value == TAG_TRACK_R128 || k.value == TAG_ALBUM_R128;
        int peak = k.value == TAG_TRACK_PEAK || k.value == TAG_ALBUM_PEAK;
        int64_t v = 0;
        // An R128 gain is a whole number of 256ths of a dB.
        if (tag_decimal(text, r128 ? 1 : peak ? TAG_PEAK_ONE : 100, &v) != 0)
            return;
        if (r128)
            v = (v * 100 + (v < 0 ? -128 : 128)) / 256 + TAG_R128_CDB;
        if (peak ? v <= 0 || v > TAG_PEAK_MAX : v < -TAG_CDB_MAX || v > TAG_CDB_MAX)
            return;
        int track = k.value == TAG_TRACK_GAIN || k.value == TAG_TRACK_PEAK || k.value == TAG_TRACK_R128;
        int32_t *to = peak ? (track ? &gain->track_peak : &gain->album_peak) : (track ? &gain->track_cdb : &gain->album_cdb);
        *to = (int32_t)v;
        if (!peak)
            *(track ? &gain->has_track : &gain->has_album) = 1;
        return;
    }
}

// Vorbis comments (Ogg Vorbis, Opus, FLAC): every field of every loudness key.
static void tag_gain_xiph(const TagLib::Ogg::XiphComment *xiph, tag_gain *gain, int r128)
{
    if (!xiph)
        return;
    const TagLib::Ogg::FieldListMap &fields = xiph->fieldListMap();
    for (auto f = fields.begin(); f != fields.end(); ++f)
        if (!f->second.isEmpty())
            tag_gain_take(gain, f->first.toCString(true), f->second.front().toCString(true), r128);
}

// ID3v2's TXXX frames by their description, then an APE tag's items, which
// a file that has both was last tagged by.
static void tag_gain_mpeg(TagLib::MPEG::File *file, tag_gain *gain)
{
    TagLib::ID3v2::Tag *id3 = file->ID3v2Tag(false);
    if (id3) {
        const TagLib::ID3v2::FrameList &frames = id3->frameList("TXXX");
        for (auto f = frames.begin(); f != frames.end(); ++f) {
            auto *txxx = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(*f);
            TagLib::StringList values = txxx ? txxx->fieldList() : TagLib::StringList();
            if (values.size() >= 2)
                tag_gain_take(gain, txxx->description().toCString(true), values[1].toCString(true), 0);
        }
    }
    TagLib::APE::Tag *ape = file->APETag(false);
    if (!ape)
        return;
    const TagLib::APE::ItemListMap &items = ape->itemListMap();
    for (auto i = items.begin(); i != items.end(); ++i)
        tag_gain_take(gain, i->first.toCString(true), i->second.toString().toCString(true), 0);
}

// Copies the three texts of a tag; a bit for each that held text.
static int tag_copy_texts(const TagLib::Tag *tag, tag_texts *t)
{
    if (!tag)
        return 0;
    return tag_copy(t->title, t->size, tag->title()) | tag_copy(t->artist, t->size, tag->artist()) << 1
           | tag_copy(t->album, t->size, tag->album()) << 2;
}

// The texts TagLib reads from the view, by the format's reader, and the
// loudness tags where gain is not NULL (R128 gains where the format's row
// says its files hold them): a bit for each text held, or -1 when TagLib threw.
static int tag_read_texts(const music_format *format, const tag_view *view, tag_texts *t)
{
    try {
        tag_view_stream stream(view);
        t->r128 = format->r128;
        return format->tags(&stream, t);
    } catch (...) {
        return -1;
    }
}

int tag_texts_mpeg(TagLib::IOStream *stream, tag_texts *t)
{
    TagLib::MPEG::File file(stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (t->gain)
        tag_gain_mpeg(&file, t->gain);
    return tag_copy_texts(file.tag(), t);
}

int tag_texts_vorbis(TagLib::IOStream *stream, tag_texts *t)
{
    TagLib::Ogg::Vorbis::File file(stream, false);
    if (t->gain)
        tag_gain_xiph(file.tag(), t->gain, t->r128);
    return tag_copy_texts(file.tag(), t);
}

int tag_texts_opus(TagLib::IOStream *stream, tag_texts *t)
{
    TagLib::Ogg::Opus::File file(stream, false);
    if (t->gain)
        tag_gain_xiph(file.tag(), t->gain, t->r128);
    return tag_copy_texts(file.tag(), t);
}

// The metadata blocks after "fLaC" at offset of the stream, walked from
// header to header: the large pictures among them hidden in view.
static void tag_flac_hide_pictures(TagLib::IOStream *stream, long offset, tag_flac_view *view)
{
    long at = offset + 4;
    for (int i = 0; i < TAG_FLAC_BLOCKS; i++) {
        stream->seek(at);
        TagLib::ByteVector h = stream->readBlock(4);
        if (h.size() != 4)
            return;
        long bytes = (long)((unsigned char)h[1] << 16 | (unsigned char)h[2] << 8 | (unsigned char)h[3]);
        if ((h[0] & 0x7f) == TAG_FLAC_PICTURE && bytes > TAG_PICTURE_MAX)
            view->hide(at, bytes, (unsigned char)h[0]);
        if (h[0] & 0x80)   // the last block
            return;
        at += 4 + bytes;
    }
}

int tag_texts_flac(TagLib::IOStream *stream, tag_texts *t)
{
    stream->seek(0);
    TagLib::ByteVector head = stream->readBlock(MUSIC_HEAD_ID3V2);
    long start = (long)music_head_id3v2_end((const unsigned char *)head.data(), (long)head.size());
    stream->seek(start);
    tag_flac_view view(stream);
    if (stream->readBlock(4) == TagLib::ByteVector("fLaC", 4))
        tag_flac_hide_pictures(stream, start, &view);
    stream->seek(0);
    TagLib::FLAC::File file(view.hidden() ? (TagLib::IOStream *)&view : stream, TagLib::ID3v2::FrameFactory::instance(),
                            false);
    if (t->gain)
        tag_gain_xiph(file.xiphComment(false), t->gain, t->r128);
    return tag_copy_texts(file.tag(), t);
}

int tag_texts_ogg_flac(TagLib::IOStream *stream, tag_texts *t)
{
    TagLib::Ogg::FLAC::File file(stream, false);
    if (t->gain)
        tag_gain_xiph(file.tag(), t->gain, t->r128);
    return tag_copy_texts(file.tag(), t);
}

// An ID3v2 chunk's texts where the file has one, else its INFO chunk's.
int tag_texts_wav(TagLib::IOStream *stream, tag_texts *t)
{
    TagLib::RIFF::WAV::File file(stream, false);
    if (file.hasID3v2Tag())
        return tag_copy_texts(file.ID3v2Tag(), t);
    return tag_copy_texts(file.InfoTag(), t);
}

// The title from the file name without its last extension.
static void tag_title_from_name(const char *path, char *title, size_t size)
{
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    const char *dot = strrchr(name, '.');
    size_t stem = dot ? (size_t)(dot - name) : strlen(name);
    sys_copy_text(title, stem + 1 < size ? stem + 1 : size, name);
}

// The title from the file name and "Unknown" where the tag held no text.
static void tag_fallbacks(const char *path, int found, char *title, char *artist, char *album, size_t size)
{
    if (!(found & 1))
        tag_title_from_name(path, title, size);
    if (!(found & 2))
        sys_copy_text(artist, size, TAG_UNKNOWN);
    if (!(found & 4))
        sys_copy_text(album, size, TAG_UNKNOWN);
}

int tag_get_fileinfo(const char *path, char *title, char *artist, char *album,
                     int32_t *length, size_t size)
{
    return tag_get_songinfo(path, title, artist, album, length, size, nullptr);
}

int tag_get_songinfo(const char *path, char *title, char *artist, char *album,
                     int32_t *length, size_t size, tag_gain *gain)
{
    if (gain)
        *gain = tag_gain();
    if (size == 0)
        return 0;
    title[0] = artist[0] = album[0] = 0;
    if (!path || !check_music_file(path))
        return 0;
    // Not blocking: a named pipe would otherwise wait here for a writer.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    music_probe probe;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || music_format_probe(fd, path, &probe) != 0) {
        close(fd);
        return 0;
    }
    const music_format *format = probe.format;
    int64_t end = format->zeros_kept ? st.st_size : music_head_data_end(fd, st.st_size);
    int64_t ms = format->length_ms(fd, end, &probe);
    tag_view view = {fd, 0, {}};
    if (format->end_tags) {
        unsigned char head[MUSIC_HEAD_ID3V2];
        tag_view_mpeg(&view, head, uty_read_at(fd, head, (long)sizeof head, 0), end);
    } else {
        tag_view_plain(&view, probe.id3v2 || (probe.by_bytes && format->signature), end);
    }
    tag_texts texts = {title, artist, album, size, gain, 0};
    int found = tag_read_texts(format, &view, &texts);
    close(fd);
    // TagLib failing midway may have filled some texts: all come from the fallbacks.
    if (found < 0) {
        title[0] = artist[0] = album[0] = 0;
        found = 0;
        if (gain)
            *gain = tag_gain();
    }
    tag_fallbacks(path, found, title, artist, album, size);
    if (ms < 0 || !length)
        return 0;
    int64_t seconds = ms / 1000;
    *length = seconds > INT32_MAX ? INT32_MAX : (int32_t)seconds;
    return 1;
}
