// The file as the decoders' libraries read it: it ends where its data does
// (before a hole or written zeros that end it), and while a mixer buffer is
// filled it reads at most MUSIC_FILL_READ_MAX bytes of it, so that no read
// keeps the mixer waiting.
#include "mini_music_source.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "mini_music_head.h"
#include "mini_music_stream.h"
#include "mini_uty.h"

// 0, or -1 when the path names no regular file that opens (nothing left open).
int music_source_open(music_source *src, const char *path)
{
    // Not blocking: a named pipe put in the file's place would wait for a writer.
    src->fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (src->fd < 0)
        return -1;
    struct stat sb;
    if (fstat(src->fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        close(src->fd);
        src->fd = -1;
        return -1;
    }
    src->end = music_head_data_end(src->fd, sb.st_size);
    return 0;
}

// The block of the file at the position into the buffer; the bytes read, 0
// at the data's end, on an error, or when this fill's reads are spent.
static long music_source_fill(music_source *src)
{
    long want = src->end - src->pos < MUSIC_SOURCE_BUF ? (long)(src->end - src->pos) : MUSIC_SOURCE_BUF;
    if (want <= 0)
        return 0;
    if (src->filling && src->fill_read + want > MUSIC_FILL_READ_MAX) {
        src->spent = 1;
        return 0;
    }
    src->buf_at = src->pos;
    src->buf_n = uty_read_at(src->fd, src->buf, want, src->pos);
    src->fill_read += src->buf_n;
    return src->buf_n;
}

// The bytes held at the position, up to the buffer's end, read first where
// none are held; moves past them. 0 as for music_source_fill.
long music_source_block(music_source *src, const Uint8 **block)
{
    int held = src->pos >= src->buf_at && src->pos < src->buf_at + src->buf_n;
    if (!held && music_source_fill(src) <= 0)
        return 0;
    long at = (long)(src->pos - src->buf_at);
    long n = src->end - src->pos < src->buf_n - at ? (long)(src->end - src->pos) : src->buf_n - at;
    if (n <= 0)
        return 0;
    *block = src->buf + at;
    src->pos += n;
    return n;
}

// Up to n bytes at the position; fewer as for music_source_fill.
long music_source_read(music_source *src, void *dst, long n)
{
    Uint8 *out = static_cast<Uint8 *>(dst);
    long given = 0;
    while (given < n) {
        const Uint8 *block = nullptr;
        int64_t at = src->pos;
        long k = music_source_block(src, &block);
        if (k <= 0)
            break;
        if (k > n - given) {
            k = n - given;
            src->pos = at + k;
        }
        memcpy(out + given, block, k);
        given += k;
    }
    return given;
}

// The new position, or -1 for one before the file's start.
int64_t music_source_seek(music_source *src, int64_t offset, int whence)
{
    int64_t pos = whence == SEEK_SET ? offset : whence == SEEK_CUR ? src->pos + offset : src->end + offset;
    if (pos < 0)
        return -1;
    src->pos = pos;
    return pos;
}
