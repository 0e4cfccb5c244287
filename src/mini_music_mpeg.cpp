// The MPEG audio decoder: every layer through libmpg123, stereo at the
// file's own rate (libmpg123's own rate conversion folds a 15 kHz tone back
// to 11 kHz only 7 dB down, so the stream's converter takes every rate). Its
// length facts come from the one reader of MPEG headers the tag reader uses.
#include "mini_music_decoder.h"

#include <fcntl.h>
#include <mpg123.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include "mini_music_head.h"

struct music_mpeg {
    mpg123_handle *mh;
    long           rate;   // of the frames libmpg123 gives now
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
    facts->audio_end = head.audio_end;
    facts->audio_start = head.audio_start;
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

static int64_t music_mpeg_position(void *dec)
{
    off_t at = mpg123_framepos(static_cast<music_mpeg *>(dec)->mh);
    return at > 0 ? at : 0;
}

const music_decoder music_mpeg_decoder = {
    music_mpeg_open,       // open
    music_mpeg_read,       // read
    music_mpeg_rewind,     // rewind
    nullptr,               // seek: not offered yet
    music_mpeg_position,   // position
    music_mpeg_close,      // close
};
