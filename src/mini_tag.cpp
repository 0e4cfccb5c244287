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

int tag_texts_flac(TagLib::IOStream *stream, tag_texts *t)
{
    TagLib::FLAC::File file(stream, TagLib::ID3v2::FrameFactory::instance(), false);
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
    int64_t ms = probe.format->length_ms(fd, st.st_size, probe.head, probe.n);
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
