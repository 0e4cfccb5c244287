// The music formats: one row per format with its file-name extensions, its
// first bytes, its decoder, and how its length and its tags are read. The
// browser and the scan ask by name (check_music_file); the tag reader and the
// player's stream by the file's first bytes, the name only as the tie-break.
#ifndef MINI_MUSIC_FORMAT_H
#define MINI_MUSIC_FORMAT_H

#include <stddef.h>
#include <stdint.h>
#include "mini_music_decoder.h"

namespace TagLib {
class IOStream;
}

#define MUSIC_FORMAT_HEAD 512   // the audio's first bytes read to tell the formats apart

struct tag_gain;

// The tag texts a tag reader fills, each of size bytes, and the loudness
// tags it takes where gain is not NULL.
struct tag_texts {
    char     *title, *artist, *album;
    size_t    size;
    tag_gain *gain;
    int       r128;   // 1 when R128 gains count among them: the format's row says so
};

struct music_probe;

struct music_format {
    const char          *name;
    const char *const   *exts;     // NULL-ended, each with its dot
    int                (*begins)(const unsigned char *head, long n);   // 1 when the audio's first bytes are this format's
    int                  signature;    // 1 when those bytes are a signature that TagLib finds its tags from at once
    int                  end_tags;     // 1 when APE and ID3v1 tags may end its files, shown to TagLib apart
    int                  zeros_kept;   // 1 when zeros may lie in its data (raw silence, FLAC padding): the data runs to the file's end
    int                  r128;         // 1 when its loudness tags may be R128 gains (Opus's), beside ReplayGain's
    const music_decoder *decoder;
    // From the file's own headers, its data ending at end, with the probe of
    // its first audio bytes; -1 when they give none.
    int64_t            (*length_ms)(int fd, int64_t end, const music_probe *probe);
    int                (*tags)(TagLib::IOStream *stream, tag_texts *texts);   // a bit each for title, artist and album held
};

// What a file's first bytes say: the audio's first bytes past a leading
// ID3v2 tag, and the format they or the name give.
struct music_probe {
    const music_format *format;
    int                 by_bytes;     // 1 when the first bytes told the format
    int                 id3v2;        // 1 when an ID3v2 tag begins the file
    int64_t             audio_at;     // where head was read: 0, or the ID3v2 tag's end
    long                n;            // bytes in head
    unsigned char       head[MUSIC_FORMAT_HEAD];
};

// The file open at fd, named path: 0 with the probe filled, -1 when
// neither its first bytes nor its name are a format's.
int  music_format_probe(int fd, const char *path, music_probe *probe);
int  check_music_file(const char *path);   // 1 for a name with a music format's extension that is not a dot file

// The formats' tag readers, TagLib's file classes over the stream given.
int  tag_texts_mpeg(TagLib::IOStream *stream, tag_texts *texts);
int  tag_texts_vorbis(TagLib::IOStream *stream, tag_texts *texts);
int  tag_texts_opus(TagLib::IOStream *stream, tag_texts *texts);
int  tag_texts_flac(TagLib::IOStream *stream, tag_texts *texts);
int  tag_texts_ogg_flac(TagLib::IOStream *stream, tag_texts *texts);
int  tag_texts_wav(TagLib::IOStream *stream, tag_texts *texts);

#endif
