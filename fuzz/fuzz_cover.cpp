// Fuzzes the album's picture: the first byte says where the rest goes, as a
// picture decoded from memory and as the directory's cover.jpg (0), or as a
// song whose tags carry it (1 .mp3, 2 .ogg); whatever the player would show
// is drawn on a screen of the player's format, without reading or writing
// outside any buffer.
#include "mini_cover_test.h"
#include <SDL.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define FUZZ_SURFACE_W 320
#define FUZZ_SURFACE_H 240

static SDL_Surface *g_fuzz_screen;   // RGB565
static int          g_fuzz_run;      // a directory of its own each run: nothing kept from the last one is shown

static int fuzz_write(const char *path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return -1;
    fwrite(data, 1, size, f);
    fclose(f);
    return 0;
}

static void fuzz_check(const cover_image *img)
{
    if (img->w < 0 || img->h < 0 || img->w > COVER_BOX_SIDE || img->h > COVER_BOX_SIDE || (img->w == 0) != (img->h == 0))
        __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_fuzz_screen)
        g_fuzz_screen = SDL_CreateRGBSurface(SDL_SWSURFACE, FUZZ_SURFACE_W, FUZZ_SURFACE_H, 16, 0xf800, 0x07e0, 0x001f, 0);
    if (size < 1 || !g_fuzz_screen)
        return 0;
    int kind = data[0] % 3;
    data++;
    size--;
    char dir[96], picture[128], song[128];
    snprintf(dir, sizeof dir, "/tmp/vesk-fuzz-cover-%d-%d", (int)getpid(), g_fuzz_run++);
    snprintf(picture, sizeof picture, "%s/cover.jpg", dir);
    snprintf(song, sizeof song, "%s/song%s", dir, kind == 2 ? ".ogg" : ".mp3");
    if (mkdir(dir, 0700) != 0)
        return 0;
    if (kind == 0) {
        static cover_image img;
        cover_decode_mem(data, size, g_fuzz_screen->format, &img);
        fuzz_check(&img);
        fuzz_write(picture, data, size);
        fuzz_write(song, data, 0);
    } else {
        fuzz_write(song, data, size);
    }
    cover_song(song, g_fuzz_screen->format);
    cover_draw(g_fuzz_screen);
    cover_song_end();
    unlink(picture);
    unlink(song);
    rmdir(dir);
    return 0;
}
