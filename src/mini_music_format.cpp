// The one table of music formats, and the little of each file's headers it
// reads itself: the first bytes that tell the formats apart, and the length
// their own headers give (a FLAC STREAMINFO, an Ogg stream's first page and
// the granule position of its last). MPEG's headers and WAV's chunks are
// read by their own readers.
#include "mini_music_format.h"

#include <string.h>
#include <strings.h>
#include "mini_music_head.h"
#include "mini_uty.h"

#define FORMAT_TAIL_WINDOW (64 * 1024)   // the reach of the last Ogg page's search from the data's end
#define FORMAT_TAIL_STEP   (8 * 1024)    // read at a time in that search, from the end back
#define FORMAT_OGG_HEADER  27            // an Ogg page header before its segment table
#define FORMAT_OPUS_RATE   48000         // every Opus granule position counts at 48 kHz
#define FORMAT_STREAMINFO  34            // a FLAC STREAMINFO block's bytes
#define FORMAT_OGG_FLAC_INFO 17          // bytes of an Ogg FLAC first packet before its STREAMINFO
#define FORMAT_FLAC_BLOCKS 64            // FLAC metadata blocks walked at most

// The last Ogg page's search: lengths are read on the main thread only.
static unsigned char s_format_tail[FORMAT_TAIL_STEP + FORMAT_OGG_HEADER];

// ---- first bytes ----

// The first packet of the Ogg page that head begins, and its bytes there; NULL for no page.
static const unsigned char *format_ogg_packet(const unsigned char *head, long n, long *len)
{
    if (n < FORMAT_OGG_HEADER || memcmp(head, "OggS", 4) != 0 || FORMAT_OGG_HEADER + head[26] > n)
        return nullptr;
    long at = FORMAT_OGG_HEADER + head[26];
    *len = n - at;
    return head + at;
}

static int format_ogg_begins(const unsigned char *head, long n, const char *magic, long magic_len)
{
    long len = 0;
    const unsigned char *packet = format_ogg_packet(head, n, &len);
    return packet && len >= magic_len && memcmp(packet, magic, magic_len) == 0;
}

static int format_vorbis_begins(const unsigned char *head, long n)
{
    return format_ogg_begins(head, n, "\001vorbis", 7);
}

static int format_opus_begins(const unsigned char *head, long n)
{
    return format_ogg_begins(head, n, "OpusHead", 8);
}

static int format_ogg_flac_begins(const unsigned char *head, long n)
{
    return format_ogg_begins(head, n, "\177FLAC", 5);
}

static int format_flac_begins(const unsigned char *head, long n)
{
    return n >= 4 && memcmp(head, "fLaC", 4) == 0;
}

static int format_wav_begins(const unsigned char *head, long n)
{
    return n >= 12 && (memcmp(head, "RIFF", 4) == 0 || memcmp(head, "RF64", 4) == 0) && memcmp(head + 8, "WAVE", 4) == 0;
}

// ---- lengths ----

static int64_t format_mpeg_ms(int fd, int64_t end, const music_probe *)
{
    music_head head;
    return music_head_read(fd, end, &head) == 0 ? music_head_ms(&head) : -1;
}

// The granule position of the last page that ends a packet in the last
// FORMAT_TAIL_WINDOW bytes of the data ending at end, searched back from its
// end a step at a time; -1 when there is none.
static int64_t format_ogg_last_granule(int fd, int64_t end)
{
    int64_t stop = end > FORMAT_TAIL_WINDOW ? end - FORMAT_TAIL_WINDOW : 0;
    for (int64_t to = end; to > stop; to -= FORMAT_TAIL_STEP) {
        int64_t from = to - FORMAT_TAIL_STEP > stop ? to - FORMAT_TAIL_STEP : stop;
        // With the next step's first bytes, where a page header begun here runs on.
        int64_t upto = to + FORMAT_OGG_HEADER - 1 < end ? to + FORMAT_OGG_HEADER - 1 : end;
        long got = uty_read_at(fd, s_format_tail, (long)(upto - from), from);
        for (long i = (long)(to - from) - 1; i >= 0; i--) {
            if (i + FORMAT_OGG_HEADER > got || memcmp(s_format_tail + i, "OggS", 4) != 0 || s_format_tail[i + 4] != 0)
                continue;
            uint64_t granule = music_le64(s_format_tail + i + 6);
            if (granule != UINT64_MAX)   // no packet ends on that page
                return granule > INT64_MAX ? -1 : (int64_t)granule;
        }
    }
    return -1;
}

// The last granule over the rate the identification header gives.
static int64_t format_vorbis_ms(int fd, int64_t end, const music_probe *probe)
{
    long len = 0;
    const unsigned char *packet = format_ogg_packet(probe->head, probe->n, &len);
    uint32_t rate = packet && len >= 16 ? music_le(packet + 12, 4) : 0;
    int64_t granule = rate ? format_ogg_last_granule(fd, end) : -1;
    return granule < 0 ? -1 : granule / rate * 1000 + granule % rate * 1000 / rate;
}

// The last granule less the pre-skip of the Opus header, at 48 kHz.
static int64_t format_opus_ms(int fd, int64_t end, const music_probe *probe)
{
    long len = 0;
    const unsigned char *packet = format_ogg_packet(probe->head, probe->n, &len);
    if (!packet || len < 12)
        return -1;
    int64_t granule = format_ogg_last_granule(fd, end), pre_skip = music_le(packet + 10, 2);
    if (granule < 0)
        return -1;
    return granule > pre_skip ? (granule - pre_skip) / (FORMAT_OPUS_RATE / 1000) : 0;
}

// A STREAMINFO block's length, or the file's audio at a first guess of its
// bits per second where its sample count is missing or does not fit.
static int64_t format_streaminfo_ms(const unsigned char *si, int64_t audio)
{
    uint32_t rate = (uint32_t)si[10] << 12 | si[11] << 4 | si[12] >> 4;
    int channels = (si[12] >> 1 & 7) + 1, bits = ((si[12] & 1) << 4 | si[13] >> 4) + 1;
    uint64_t samples = (uint64_t)(si[13] & 0xf) << 32 | (uint32_t)si[14] << 24 | si[15] << 16 | si[16] << 8 | si[17];
    int64_t ms = music_flac_believed_ms(rate, channels, bits, samples, audio);
    int32_t bps = music_flac_guess_bps(rate, channels, bits);
    if (ms > 0)
        return ms;
    return bps > 0 && audio > 0 ? audio * 8000 / bps : -1;
}

// Where the audio frames begin after the metadata blocks that follow
// "fLaC" at offset, walked from header to header; the file's end when the
// walk does not come to the last block.
static int64_t format_flac_frames_at(int fd, int64_t offset, int64_t end)
{
    int64_t at = offset + 4;
    for (int i = 0; i < FORMAT_FLAC_BLOCKS && at + 4 <= end; i++) {
        unsigned char h[4];
        if (uty_read_at(fd, h, 4, at) != 4)
            break;
        at += 4 + ((int64_t)h[1] << 16 | h[2] << 8 | h[3]);
        if (h[0] & 0x80)   // the last block
            return at < end ? at : end;
    }
    return end;
}

// The probe's head: "fLaC", then the STREAMINFO block's header and the block.
static int64_t format_flac_ms(int fd, int64_t end, const music_probe *probe)
{
    const unsigned char *head = probe->head;
    if (probe->n < 8 + FORMAT_STREAMINFO || (head[4] & 0x7f) != 0)
        return -1;
    return format_streaminfo_ms(head + 8, end - format_flac_frames_at(fd, probe->audio_at, end));
}

// The first packet: 0x7f "FLAC", its version and header count, then a native
// stream's "fLaC" and STREAMINFO block.
static int64_t format_ogg_flac_ms(int, int64_t end, const music_probe *probe)
{
    long len = 0;
    const unsigned char *packet = format_ogg_packet(probe->head, probe->n, &len);
    if (!packet || len < FORMAT_OGG_FLAC_INFO + FORMAT_STREAMINFO || (packet[13] & 0x7f) != 0)
        return -1;
    return format_streaminfo_ms(packet + FORMAT_OGG_FLAC_INFO, end);
}

static int64_t format_wav_ms(int fd, int64_t end, const music_probe *)
{
    return music_wav_ms(fd, end);
}

// ---- the table ----

static const char *const format_mpeg_exts[]   = {".mp3", ".mp2", ".mpa", nullptr};
static const char *const format_vorbis_exts[] = {".ogg", ".oga", nullptr};
static const char *const format_opus_exts[]   = {".opus", nullptr};
static const char *const format_flac_exts[]   = {".flac", nullptr};
static const char *const format_wav_exts[]    = {".wav", nullptr};
static const char *const format_no_exts[]     = {nullptr};   // found by its first bytes only

// In the order the first bytes are tried: MPEG last, since its frame
// header is no signature and other data may begin like one.
static const music_format music_formats[] = {
    // name        extensions          first bytes             signature, end tags, zeros kept, R128  decoder  length          tags
    {"Ogg Vorbis", format_vorbis_exts, format_vorbis_begins,   1, 0, 0, 0, &music_vorbis_decoder, format_vorbis_ms,   tag_texts_vorbis},
    {"Ogg Opus",   format_opus_exts,   format_opus_begins,     1, 0, 0, 1, &music_opus_decoder,   format_opus_ms,     tag_texts_opus},
    {"Ogg FLAC",   format_no_exts,     format_ogg_flac_begins, 1, 0, 0, 0, &music_flac_decoder,   format_ogg_flac_ms, tag_texts_ogg_flac},
    {"FLAC",       format_flac_exts,   format_flac_begins,     1, 0, 1, 0, &music_flac_decoder,   format_flac_ms,     tag_texts_flac},
    {"WAV",        format_wav_exts,    format_wav_begins,      1, 0, 1, 0, &music_wav_decoder,    format_wav_ms,      tag_texts_wav},
    {"MPEG audio", format_mpeg_exts,   music_head_begins,      0, 1, 0, 0, &music_mpeg_decoder,   format_mpeg_ms,     tag_texts_mpeg},
};

#define MUSIC_FORMATS (int)(sizeof music_formats / sizeof music_formats[0])

// The format whose extensions hold the last extension of path; NULL for none.
static const music_format *format_by_name(const char *path)
{
    const char *dot = strrchr(path, '.');
    for (int i = 0; dot && i < MUSIC_FORMATS; i++)
        for (const char *const *ext = music_formats[i].exts; *ext; ext++)
            if (strcasecmp(dot, *ext) == 0)
                return &music_formats[i];
    return nullptr;
}

int music_format_probe(int fd, const char *path, music_probe *probe)
{
    memset(probe, 0, sizeof *probe);
    probe->n = uty_read_at(fd, probe->head, sizeof probe->head, 0);
    // An ID3v2 tag may stand before any format's audio: the audio's first bytes follow it.
    probe->audio_at = music_head_id3v2_end(probe->head, probe->n);
    probe->id3v2 = probe->audio_at > 0;
    if (probe->id3v2)
        probe->n = uty_read_at(fd, probe->head, sizeof probe->head, probe->audio_at);
    for (int i = 0; i < MUSIC_FORMATS && !probe->format; i++)
        if (music_formats[i].begins(probe->head, probe->n))
            probe->format = &music_formats[i];
    probe->by_bytes = probe->format != nullptr;
    if (!probe->format)
        probe->format = format_by_name(path);
    return probe->format ? 0 : -1;
}

int check_music_file(const char *path)
{
    const char *slash = strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    return base[0] != '.' && format_by_name(path) != nullptr;
}
