// Tag reading for the player and the library: title, artist and album
// through TagLib, their fallbacks from the file name and "Unknown", and the
// playing time from the file's own headers, each read as the file's row of
// the table of formats says. TagLib reads tags only, never audio
// properties, and a file whose first bytes are neither an ID3v2 tag nor its
// format's signature is shown to it through a window of its start and its
// end: TagLib 1.13 searches such a file for a tag, a frame or a page from
// end to end, and with audio properties goes on searching for the first and
// the last frame or page, minutes on a file of zeros. A C++ exception out of
// TagLib (a tag larger than the memory left) counts as a file it could not
// open.
#include "mini_db.h"

#include "mini_music_format.h"
#include "mini_music_head.h"
#include "mini_uty.h"

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>

#define TAG_HEAD_WINDOW  (16 * 1024)  // bytes of a file's start TagLib may search when no tag or page begins it
#define TAG_TAIL_WINDOW  (64 * 1024)  // bytes of its end left to TagLib for ID3v1 and APE; the reach of the last Ogg page's search
#define TAG_PICTURE_MAX  (64 * 1024)  // a FLAC picture block larger than this is hidden from TagLib, which would read it whole
#define TAG_HIDDEN_MAX   8            // picture blocks hidden at most; TagLib reads those after them
#define TAG_FLAC_BLOCKS  64           // metadata blocks walked at most
#define TAG_FLAC_PADDING 1            // a FLAC metadata block's types
#define TAG_FLAC_PICTURE 6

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

// ---- the texts ----

// Copies a tag text; 1 when the tag held any text (even if the cut left none).
static int tag_copy(char *dst, size_t size, const TagLib::String &src)
{
    const char *text = src.toCString(true);
    sys_copy_text(dst, size, text);
    return text[0] != 0;
}

// Copies the three texts of a tag; a bit for each that held text.
static int tag_copy_texts(const TagLib::Tag *tag, tag_texts *t)
{
    if (!tag)
        return 0;
    return tag_copy(t->title, t->size, tag->title()) | tag_copy(t->artist, t->size, tag->artist()) << 1
           | tag_copy(t->album, t->size, tag->album()) << 2;
}

// The texts TagLib reads from the file: a bit for each that held text, or -1
// when TagLib could not open it or threw. TagLib is shown the whole file
// when its first bytes are its format's signature or an ID3v2 tag: it finds
// what it looks for there at once.
static int tag_read_texts(const music_probe *probe, const char *path, off_t size, tag_texts *t)
{
    if (size > LONG_MAX)   // past what TagLib's offsets reach here: a file given, with no tag read
        return 0;
    int whole = probe->id3v2 || (probe->by_bytes && probe->format->signature);
    try {
        tag_window_stream stream(path, whole ? 0 : size);
        if (!stream.isOpen())
            return -1;
        return probe->format->tags(&stream, t);
    } catch (...) {
        return -1;
    }
}

int tag_texts_mpeg(TagLib::IOStream *stream, tag_texts *t)
{
    TagLib::MPEG::File file(stream, TagLib::ID3v2::FrameFactory::instance(), false);
    return tag_copy_texts(file.tag(), t);
}

int tag_texts_vorbis(TagLib::IOStream *stream, tag_texts *t)
{
    TagLib::Ogg::Vorbis::File file(stream, false);
    return tag_copy_texts(file.tag(), t);
}

int tag_texts_opus(TagLib::IOStream *stream, tag_texts *t)
{
    TagLib::Ogg::Opus::File file(stream, false);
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
    return tag_copy_texts(file.tag(), t);
}

int tag_texts_ogg_flac(TagLib::IOStream *stream, tag_texts *t)
{
    TagLib::Ogg::FLAC::File file(stream, false);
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
    int64_t ms = probe.format->length_ms(fd, st.st_size, &probe);
    close(fd);
    tag_texts texts = {title, artist, album, size};
    int found = tag_read_texts(&probe, path, st.st_size, &texts);
    if (found < 0) {
        title[0] = artist[0] = album[0] = 0;
        return 0;
    }
    tag_fallbacks(path, found, title, artist, album, size);
    if (ms < 0 || !length)
        return 0;
    int64_t seconds = ms / 1000;
    *length = seconds > INT32_MAX ? INT32_MAX : (int32_t)seconds;
    return 1;
}
