// The player's picture: which one a song shows (its embedded picture, else
// its directory's image file), the one picture kept decoded in the screen's
// format with what it was made from, so that the next song of the same
// picture shows it without decoding, and its drawing in the box.
#include "mini_cover_test.h"

#include <assert.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include "mini_uty.h"

#define COVER_SAMPLE 4096   // bytes at each end of an embedded picture that tell it from another

enum { COVER_FROM_NONE, COVER_FROM_FILE, COVER_FROM_TAG };

// What a decoded picture was made from, and for which screen format.
struct cover_key {
    int      from;
    char     path[SYS_PATH_MAX];   // the image file
    off_t    size;                 // its size, or the embedded picture's
    int64_t  mtime_ns;
    uint64_t hash;                 // of an embedded picture's two ends
    Uint32   rmask, gmask, bmask;
};

// A directory's image file, found once until the directory changes.
struct cover_dir {
    int     valid;
    char    path[SYS_PATH_MAX];
    int64_t mtime_ns;
    char    image[SYS_PATH_MAX];   // "" when it has none
};

// Names an image file may have, first found wins; any case.
static const char *const cover_names[] = {"cover", "folder", "front", "album", "albumart", nullptr};
static const char *const cover_exts[]  = {".jpg", ".jpeg", ".png", nullptr};

static cover_image cover_kept;
static cover_key   cover_kept_key;
static cover_key   cover_failed;    // the last picture that did not decode
static cover_dir   cover_last_dir;
static int         cover_showing;

static int64_t cover_mtime_ns(const struct stat *st)
{
    return (int64_t)st->st_mtim.tv_sec * 1000000000 + st->st_mtim.tv_nsec;
}

static int cover_same(const cover_key *a, const cover_key *b)
{
    return a->from == b->from && a->size == b->size && a->mtime_ns == b->mtime_ns && a->hash == b->hash &&
           a->rmask == b->rmask && a->gmask == b->gmask && a->bmask == b->bmask && strcmp(a->path, b->path) == 0;
}

static void cover_key_start(cover_key *k, int from, const SDL_PixelFormat *fmt)
{
    memset(k, 0, sizeof *k);
    k->from = from;
    k->rmask = fmt->Rmask;
    k->gmask = fmt->Gmask;
    k->bmask = fmt->Bmask;
}

static uint64_t cover_fnv(uint64_t h, const unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Shows the picture of key: the kept one when it is the same, else decoded
// by decode; 1 when a picture is shown.
static int cover_show(const cover_key *key, int (*decode)(const void *from, const SDL_PixelFormat *, cover_image *),
                      const void *from, const SDL_PixelFormat *fmt)
{
    if (cover_kept.w > 0 && cover_same(key, &cover_kept_key))
        return 1;
    if (cover_same(key, &cover_failed))
        return 0;
    // Decoded in place: a picture that fails leaves none kept.
    memset(&cover_kept_key, 0, sizeof cover_kept_key);
    if (decode(from, fmt, &cover_kept) != 0) {
        cover_failed = *key;
        return 0;
    }
    cover_kept_key = *key;
    return 1;
}

// ---- the embedded picture ----

struct cover_bytes {
    const unsigned char *data;
    size_t               size;
};

static int cover_decode_bytes(const void *from, const SDL_PixelFormat *fmt, cover_image *out)
{
    const cover_bytes *b = (const cover_bytes *)from;
    return cover_decode_mem(b->data, b->size, fmt, out);
}

static int cover_from_tag(const char *song, const SDL_PixelFormat *fmt)
{
    cover_bytes b;
    unsigned char *data = cover_read_embedded(song, &b.size);
    if (!data)
        return 0;
    b.data = data;
    cover_key key;
    cover_key_start(&key, COVER_FROM_TAG, fmt);
    key.size = (off_t)b.size;
    size_t ends = b.size < COVER_SAMPLE ? b.size : COVER_SAMPLE;
    key.hash = cover_fnv(cover_fnv(14695981039346656037ull, data, ends), data + b.size - ends, ends);
    int shown = cover_show(&key, cover_decode_bytes, &b, fmt);
    free(data);
    return shown;
}

// ---- the directory's image file ----

// The rank of an image file's name: its place in cover_names, the count of
// them for any other image, -1 for no image.
static int cover_rank(const char *name)
{
    if (name[0] == '.' || !check_ext(name, cover_exts))
        return -1;
    size_t stem = (size_t)(strrchr(name, '.') - name);
    int i = 0;
    for (; cover_names[i]; i++) {
        if (strlen(cover_names[i]) == stem && strncasecmp(name, cover_names[i], stem) == 0)
            break;
    }
    return i;
}

// The directory's image into image (SYS_PATH_MAX bytes), "" when none: the
// best named one, else the only one.
static void cover_find_image(const char *dir, char *image)
{
    image[0] = 0;
    DIR *d = opendir(dir);
    if (!d)
        return;
    int best = -1, images = 0;
    char path[SYS_PATH_MAX], only[SYS_PATH_MAX] = "";
    struct dirent *e;
    while ((e = readdir(d)) != nullptr) {
        int rank = cover_rank(e->d_name);
        struct stat st;
        if (rank < 0 || snprintf(path, sizeof path, "%s/%s", dir, e->d_name) >= (int)sizeof path ||
            stat(path, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        images++;
        sys_copy_text(only, sizeof only, path);
        int named = cover_names[rank] != nullptr;
        // The lower rank wins; within one, the name that sorts first, so that the choice does not follow the directory's order.
        if (named && (best < 0 || rank < best || (rank == best && strcmp(path, image) < 0))) {
            best = rank;
            sys_copy_text(image, SYS_PATH_MAX, path);
        }
    }
    closedir(d);
    if (best < 0 && images == 1)
        sys_copy_text(image, SYS_PATH_MAX, only);
}

static int cover_decode_path(const void *from, const SDL_PixelFormat *fmt, cover_image *out)
{
    // Not blocking, and a regular file only: a pipe of the name would wait for a writer.
    int fd = open((const char *)from, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    FILE *f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        close(fd);
        return -1;
    }
    int rc = cover_decode_stream(f, fmt, out);
    fclose(f);
    return rc;
}

static int cover_from_dir(const char *song, const SDL_PixelFormat *fmt)
{
    char dir[SYS_PATH_MAX];
    sys_copy_text(dir, sizeof dir, song);
    char *slash = strrchr(dir, '/');
    if (!slash)
        sys_copy_text(dir, sizeof dir, ".");
    else
        slash[slash == dir ? 1 : 0] = 0;
    struct stat st;
    if (stat(dir, &st) != 0)
        return 0;
    cover_dir *last = &cover_last_dir;
    if (!last->valid || strcmp(last->path, dir) != 0 || last->mtime_ns != cover_mtime_ns(&st)) {
        cover_find_image(dir, last->image);
        sys_copy_text(last->path, sizeof last->path, dir);
        last->mtime_ns = cover_mtime_ns(&st);
        last->valid = 1;
    }
    if (!last->image[0] || stat(last->image, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    cover_key key;
    cover_key_start(&key, COVER_FROM_FILE, fmt);
    sys_copy_text(key.path, sizeof key.path, last->image);
    key.size = st.st_size;
    key.mtime_ns = cover_mtime_ns(&st);
    return cover_show(&key, cover_decode_path, last->image, fmt);
}

// ---- the player's calls ----

void cover_song(const char *song_path, const SDL_PixelFormat *screen)
{
    cover_showing = 0;
    if (!song_path || !screen || screen->BytesPerPixel != 2)
        return;
    cover_showing = cover_from_tag(song_path, screen) || cover_from_dir(song_path, screen);
}

int cover_shown(void)
{
    return cover_showing;
}

void cover_draw(SDL_Surface *s)
{
    if (!cover_showing || !s || !s->format || s->format->BytesPerPixel != 2)
        return;
    const cover_image *img = &cover_kept;
    assert(img->w > 0 && img->w <= COVER_BOX_SIDE && img->h > 0 && img->h <= COVER_BOX_SIDE);
    int x = COVER_BOX_X + (COVER_BOX_SIDE - img->w) / 2, y = COVER_BOX_Y + (COVER_BOX_SIDE - img->h) / 2;
    int w = x + img->w > s->w ? s->w - x : img->w;
    if (w <= 0)
        return;
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0)
        return;
    for (int r = 0; r < img->h && y + r < s->h; r++) {
        Uint8 *row = (Uint8 *)s->pixels + (size_t)(y + r) * s->pitch + (size_t)x * sizeof(Uint16);
        memcpy(row, img->px + (size_t)r * img->w, (size_t)w * sizeof(Uint16));
    }
    if (SDL_MUSTLOCK(s))
        SDL_UnlockSurface(s);
}

void cover_song_end(void)
{
    cover_showing = 0;
}
