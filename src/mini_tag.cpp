// Tag reading for the player and the library: title, artist and album
// through TagLib, their fallbacks from the file name and "Unknown", and the
// playing time from the file's own headers. TagLib reads tags only, never
// audio properties, and a file that does not begin with an ID3v2 tag or an
// Ogg page is shown to it through a window of its start and its end: TagLib
// 1.13 searches such a file for a tag, a frame or a page from end to end, and
// with audio properties goes on searching for the first and the last frame
// or page, minutes on a file of zeros. A C++ exception out of TagLib (a tag larger than the memory left)
// counts as a file it could not open.
#include "mini_db.h"

#include "mini_uty.h"

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>

#define TAG_HEAD_WINDOW  (16 * 1024)  // bytes of a file's start TagLib may search when no tag or page begins it
#define TAG_TAIL_WINDOW  (64 * 1024)  // bytes of its end left to TagLib for ID3v1 and APE; the reach of the last Ogg page's search
#define TAG_FRAME_SEARCH (64 * 1024)  // bytes after the ID3v2 tag searched for the first MPEG frame
#define TAG_FRAME_MAX    2888         // the longest MPEG frame (layer II at 160 kbit/s and 8 kHz, padded) and the next header
#define TAG_HEAD_BYTES   512          // the start read to tell the kinds apart: an ID3v2 header, an Ogg first page
#define TAG_ID3V2_HEADER 10
#define TAG_ID3V1_SIZE   128
#define TAG_OGG_HEADER   27           // an Ogg page header before its segment table
#define TAG_KBPS_MIN     8            // the average bit rates a frame count may imply and be believed
#define TAG_KBPS_MAX     640

enum { TAG_NONE, TAG_MPEG, TAG_VORBIS };

// One MPEG audio frame header.
struct tag_frame {
    int mpeg1;     // 1 MPEG-1, 0 MPEG-2 or 2.5
    int layer;     // 1, 2 or 3
    int kbps;
    int rate;      // Hz
    int mono;
    int samples;   // per frame
    int bytes;     // the frame's length
};

// Bit rates in kbit/s by MPEG-1 or not, layer and index; 0 is no valid index.
static const short tag_kbps[2][3][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
};

// Sample rates by the header's version bits (2.5, reserved, 2, 1) and index.
static const int tag_rates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000},
};

// The frame search and the Ogg tail search share one buffer: tags are read on
// the main thread only.
static unsigned char s_tag_buf[TAG_FRAME_SEARCH + TAG_FRAME_MAX];

// A file stream that ends, for TagLib, after its first TAG_HEAD_WINDOW bytes
// and goes on with its last TAG_TAIL_WINDOW, where ID3v1 and APE tags end a
// file: the bytes between read as nothing, so TagLib's search for a tag, a
// frame or a page stops at the window's end. A size of 0 shows the whole
// file. TagLib's C++ stream interface is a class, so this one is too, kept
// to this file by the unnamed namespace.
namespace {
class tag_window_stream : public TagLib::FileStream {
public:
    tag_window_stream(const char *path, off_t size)
        : TagLib::FileStream(path, true),
          m_tail(size - TAG_TAIL_WINDOW > TAG_HEAD_WINDOW ? (long)(size - TAG_TAIL_WINDOW) : -1)
    {
    }

    TagLib::ByteVector readBlock(unsigned long length) override
    {
        long at = tell();
        if (m_tail < 0 || at >= m_tail || at + (long)length <= TAG_HEAD_WINDOW)
            return TagLib::FileStream::readBlock(length);
        if (at >= TAG_HEAD_WINDOW)
            return TagLib::ByteVector();
        return TagLib::FileStream::readBlock((unsigned long)(TAG_HEAD_WINDOW - at));
    }

private:
    long m_tail;   // where the shown end begins; -1 shows the whole file
};
}  // namespace

// ---- the file's own headers ----

static uint32_t tag_be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static uint64_t tag_le64(const unsigned char *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

// Reads up to n bytes at offset; the count read, 0 on failure.
static long tag_pread(int fd, unsigned char *buf, long n, off_t offset)
{
    long got = 0;
    while (got < n) {
        ssize_t r = pread(fd, buf + got, (size_t)(n - got), offset + got);
        if (r <= 0)
            break;
        got += r;
    }
    return got;
}

// 1 when h begins a frame header of a valid version, layer, bit rate and rate.
static int tag_frame_parse(const unsigned char *h, tag_frame *f)
{
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return 0;
    int version = (h[1] >> 3) & 3, layer_bits = (h[1] >> 1) & 3;
    int rate_index = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    if (version == 1 || layer_bits == 0 || rate_index == 3)
        return 0;
    f->mpeg1 = version == 3;
    f->layer = 4 - layer_bits;
    f->kbps = tag_kbps[f->mpeg1][f->layer - 1][h[2] >> 4];
    if (f->kbps == 0)
        return 0;
    f->rate = tag_rates[version][rate_index];
    f->mono = (h[3] >> 6) == 3;
    if (f->layer == 1) {
        f->samples = 384;
        f->bytes = (12000 * f->kbps / f->rate + padding) * 4;
    } else {
        f->samples = f->layer == 3 && !f->mpeg1 ? 576 : 1152;
        f->bytes = f->samples / 8 * 1000 * f->kbps / f->rate + padding;
    }
    return 1;
}

// The offset of the first frame in buf[0, n) that the next frame's header
// follows, with the same version, layer and sample rate; -1 when none starts
// in the first TAG_FRAME_SEARCH bytes.
static long tag_first_frame(const unsigned char *buf, long n, tag_frame *f)
{
    for (long i = 0; i < TAG_FRAME_SEARCH && i + 4 <= n; i++) {
        if (!tag_frame_parse(buf + i, f) || i + f->bytes + 4 > n)
            continue;
        const unsigned char *h = buf + i, *next = h + f->bytes;
        if (next[0] == h[0] && (next[1] & 0xfe) == (h[1] & 0xfe) && (next[2] & 0x0c) == (h[2] & 0x0c))
            return i;
    }
    return -1;
}

// The frame count of a Xing, Info or VBRI header in the first frame; 0 without.
static int64_t tag_vbr_frames(const unsigned char *frame, const tag_frame *f)
{
    int xing = f->layer != 3 ? 0 : 4 + (f->mpeg1 ? (f->mono ? 17 : 32) : (f->mono ? 9 : 17));
    if (xing && xing + 12 <= f->bytes
        && (memcmp(frame + xing, "Xing", 4) == 0 || memcmp(frame + xing, "Info", 4) == 0)
        && (tag_be32(frame + xing + 4) & 1))
        return tag_be32(frame + xing + 8);
    if (36 + 18 <= f->bytes && memcmp(frame + 36, "VBRI", 4) == 0)
        return tag_be32(frame + 36 + 14);
    return 0;
}

// The end of an ID3v2 tag that begins the file, or 0 without one.
static off_t tag_id3v2_end(const unsigned char *head, long n)
{
    if (n < TAG_ID3V2_HEADER || memcmp(head, "ID3", 3) != 0)
        return 0;
    off_t size = (off_t)(head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 | (head[8] & 0x7f) << 7 | (head[9] & 0x7f);
    return TAG_ID3V2_HEADER + size + ((head[5] & 0x10) ? TAG_ID3V2_HEADER : 0);
}

// Seconds of an MPEG file: a Xing or VBRI frame count where the average bit
// rate it implies is one MPEG can have, otherwise the audio's bytes at the
// first frame's bit rate; -1 when no frame follows the tag closely.
static int64_t tag_mpeg_seconds(int fd, off_t size, const unsigned char *head, long n)
{
    off_t start = tag_id3v2_end(head, n), end = size;
    unsigned char tail[3];
    if (size >= TAG_ID3V1_SIZE && tag_pread(fd, tail, 3, size - TAG_ID3V1_SIZE) == 3 && memcmp(tail, "TAG", 3) == 0)
        end -= TAG_ID3V1_SIZE;
    if (start >= end)
        return -1;
    long got = tag_pread(fd, s_tag_buf, (long)sizeof s_tag_buf, start);
    tag_frame f;
    long first = tag_first_frame(s_tag_buf, got, &f);
    if (first < 0)
        return -1;
    int64_t bytes = (int64_t)(end - start - first);
    int64_t frames = tag_vbr_frames(s_tag_buf + first, &f);
    int64_t ms = frames * f.samples * 1000 / f.rate;
    if (ms > 0 && bytes * 8 >= TAG_KBPS_MIN * ms && bytes * 8 <= TAG_KBPS_MAX * ms)
        return ms / 1000;
    return bytes * 8 / f.kbps / 1000;   // kbit/s are bits per millisecond
}

// Seconds of an Ogg Vorbis file: the granule position of the last page in
// its last TAG_TAIL_WINDOW bytes over the rate of the identification header
// on its first page; -1 when either is missing.
static int64_t tag_vorbis_seconds(int fd, off_t size, const unsigned char *head, long n)
{
    if (n < TAG_OGG_HEADER || memcmp(head, "OggS", 4) != 0)
        return -1;
    long packet = TAG_OGG_HEADER + head[26];
    if (packet + 16 > n || head[packet] != 1 || memcmp(head + packet + 1, "vorbis", 6) != 0)
        return -1;
    const unsigned char *r = head + packet + 12;
    uint32_t rate = (uint32_t)r[0] | (uint32_t)r[1] << 8 | (uint32_t)r[2] << 16 | (uint32_t)r[3] << 24;
    if (rate == 0)
        return -1;
    off_t from = size > TAG_TAIL_WINDOW ? size - TAG_TAIL_WINDOW : 0;
    long got = tag_pread(fd, s_tag_buf, (long)(size - from), from);
    for (long i = got - TAG_OGG_HEADER; i >= 0; i--) {
        if (memcmp(s_tag_buf + i, "OggS", 4) != 0 || s_tag_buf[i + 4] != 0)
            continue;
        uint64_t granule = tag_le64(s_tag_buf + i + 6);
        if (granule != UINT64_MAX)   // no packet ends on that page
            return (int64_t)(granule / rate);
    }
    return -1;
}

// ---- the texts ----

// The music kind of a path by its extension.
static int tag_kind(const char *path)
{
    if (check_ext(path, check_mpeg_exts))
        return TAG_MPEG;
    return check_ext(path, check_vorbis_exts) ? TAG_VORBIS : TAG_NONE;
}

// Copies a tag text; 1 when the tag held any text (even if the cut left none).
static int tag_copy(char *dst, size_t size, const TagLib::String &src)
{
    const char *text = src.toCString(true);
    sys_copy_text(dst, size, text);
    return text[0] != 0;
}

// Copies the three texts of a tag; a bit for each that held text.
static int tag_copy_texts(const TagLib::Tag *tag, char *title, char *artist, char *album, size_t size)
{
    if (!tag)
        return 0;
    return tag_copy(title, size, tag->title()) | tag_copy(artist, size, tag->artist()) << 1
           | tag_copy(album, size, tag->album()) << 2;
}

// 1 when the file begins as its kind's files do: with an ID3v2 tag, or an
// Ogg page. TagLib finds what it looks for there at once.
static int tag_begins_well(int kind, const unsigned char *head, long n)
{
    if (kind == TAG_VORBIS)
        return n >= 4 && memcmp(head, "OggS", 4) == 0;
    return tag_id3v2_end(head, n) > 0;
}

// The texts TagLib reads from the file: a bit for each that held text, or -1
// when TagLib could not open it or threw.
static int tag_read_texts(int kind, const char *path, off_t size, int whole, char *title, char *artist,
                          char *album, size_t text_size)
{
    if (size > LONG_MAX)   // past what TagLib's offsets reach here: a file given, with no tag read
        return 0;
    try {
        tag_window_stream stream(path, whole ? 0 : size);
        if (!stream.isOpen())
            return -1;
        if (kind == TAG_VORBIS) {
            TagLib::Ogg::Vorbis::File file(&stream, false);
            return tag_copy_texts(file.tag(), title, artist, album, text_size);
        }
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        return tag_copy_texts(file.tag(), title, artist, album, text_size);
    } catch (...) {
        return -1;
    }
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
    if (size == 0)
        return 0;
    title[0] = artist[0] = album[0] = 0;
    int kind = path ? tag_kind(path) : TAG_NONE;
    if (kind == TAG_NONE)
        return 0;
    // Not blocking: a named pipe would otherwise wait here for a writer.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return 0;
    }
    unsigned char head[TAG_HEAD_BYTES];
    long n = tag_pread(fd, head, (long)sizeof head, 0);
    int64_t seconds = kind == TAG_MPEG ? tag_mpeg_seconds(fd, st.st_size, head, n)
                                       : tag_vorbis_seconds(fd, st.st_size, head, n);
    close(fd);
    int found = tag_read_texts(kind, path, st.st_size, tag_begins_well(kind, head, n), title, artist, album, size);
    if (found < 0) {
        title[0] = artist[0] = album[0] = 0;
        return 0;
    }
    tag_fallbacks(path, found, title, artist, album, size);
    if (seconds < 0 || !length)
        return 0;
    *length = seconds > INT32_MAX ? INT32_MAX : (int32_t)seconds;
    return 1;
}
