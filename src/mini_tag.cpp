// Tag reading for the player and the library: title, artist and album
// through TagLib, their fallbacks from the file name and "Unknown", and the
// playing time from the file's own headers. TagLib reads tags only, never
// audio properties, and a file that does not begin with an ID3v2 tag or an
// Ogg page is shown to it through a window of its start and its end: TagLib
// 1.13 searches such a file for a tag, a frame or a page from end to end, and
// with audio properties goes on searching for the first and the last frame
// or page, minutes on a file of zeros. A C++ exception out of TagLib (a tag larger than the memory left)
// counts as a file it could not open. The player also takes a song's
// loudness tags from the same read.
#include "mini_db.h"

#include "mini_music_head.h"
#include "mini_uty.h"

#include <ctype.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <taglib/apetag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>

#define TAG_HEAD_WINDOW  (16 * 1024)  // bytes of a file's start TagLib may search when no tag or page begins it
#define TAG_TAIL_WINDOW  (64 * 1024)  // bytes of its end left to TagLib for ID3v1 and APE; the reach of the last Ogg page's search
#define TAG_HEAD_BYTES   512          // the start read to tell the kinds apart: an ID3v2 header, an Ogg first page
#define TAG_OGG_HEADER   27           // an Ogg page header before its segment table
#define TAG_CDB_MAX      10000        // loudness gains beyond +-100 dB are no gains
#define TAG_PEAK_MAX     (16 * TAG_PEAK_ONE)
#define TAG_DIGITS_MAX   9            // digits of a decimal taken; more are left out
#define TAG_R128_CDB     500          // R128 gains aim 5 dB below ReplayGain's level

enum { TAG_NONE, TAG_MPEG, TAG_VORBIS };

// The Ogg tail search's buffer: tags are read on the main thread only.
static unsigned char s_tag_buf[TAG_TAIL_WINDOW];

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

static uint64_t tag_le64(const unsigned char *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

// Seconds of an MPEG file, from its own headers; -1 when no frame follows
// the tag closely.
static int64_t tag_mpeg_seconds(int fd, off_t size)
{
    music_head head;
    return music_head_read(fd, size, &head) == 0 ? music_head_ms(&head) / 1000 : -1;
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
    long got = uty_read_at(fd, s_tag_buf, (long)(size - from), from);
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

// ---- the loudness tags ----

// Which value of tag_gain a tag's key gives.
enum { TAG_TRACK_GAIN, TAG_ALBUM_GAIN, TAG_TRACK_PEAK, TAG_ALBUM_PEAK, TAG_TRACK_R128, TAG_ALBUM_R128 };

// key                       value                opus only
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
// file's kind holds; a text that is no number, or out of range, is left out.
static void tag_gain_take(tag_gain *gain, const char *key, const char *text, int opus)
{
    for (const auto &k : tag_gain_keys) {
        if (strcasecmp(key, k.key) != 0 || (k.opus && !opus))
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
static void tag_gain_xiph(const TagLib::Ogg::XiphComment *xiph, tag_gain *gain, int opus)
{
    if (!xiph)
        return;
    const TagLib::Ogg::FieldListMap &fields = xiph->fieldListMap();
    for (auto f = fields.begin(); f != fields.end(); ++f)
        if (!f->second.isEmpty())
            tag_gain_take(gain, f->first.toCString(true), f->second.front().toCString(true), opus);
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
    return music_head_id3v2_end(head, n) > 0;
}

// The texts TagLib reads from the file: a bit for each that held text, or -1
// when TagLib could not open it or threw.
static int tag_read_texts(int kind, const char *path, off_t size, int whole, char *title, char *artist,
                          char *album, size_t text_size, tag_gain *gain)
{
    if (size > LONG_MAX)   // past what TagLib's offsets reach here: a file given, with no tag read
        return 0;
    try {
        tag_window_stream stream(path, whole ? 0 : size);
        if (!stream.isOpen())
            return -1;
        if (kind == TAG_VORBIS) {
            TagLib::Ogg::Vorbis::File file(&stream, false);
            if (gain)
                tag_gain_xiph(file.tag(), gain, 0);
            return tag_copy_texts(file.tag(), title, artist, album, text_size);
        }
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        if (gain)
            tag_gain_mpeg(&file, gain);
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
    long n = uty_read_at(fd, head, (long)sizeof head, 0);
    int64_t seconds = kind == TAG_MPEG ? tag_mpeg_seconds(fd, st.st_size) : tag_vorbis_seconds(fd, st.st_size, head, n);
    close(fd);
    int found = tag_read_texts(kind, path, st.st_size, tag_begins_well(kind, head, n), title, artist, album, size, gain);
    if (found < 0) {
        title[0] = artist[0] = album[0] = 0;
        if (gain)
            *gain = tag_gain();
        return 0;
    }
    tag_fallbacks(path, found, title, artist, album, size);
    if (seconds < 0 || !length)
        return 0;
    *length = seconds > INT32_MAX ? INT32_MAX : (int32_t)seconds;
    return 1;
}
