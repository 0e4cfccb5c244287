// Fuzzes the text reader's loader: any file contents must load into the line
// store without reading or writing past its buffer, and free cleanly.
#include "mini_gui.h"
#include "mini_uty.h"
#include "mini_view.h"
#include <SDL.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char path[64];
    static SDL_Surface *surface;
    if (!path[0]) {
        snprintf(path, sizeof path, "/tmp/vesk-fuzz-text-%d.txt", (int)getpid());
        surface = SDL_CreateRGBSurface(SDL_SWSURFACE, 320, 240, 16, 0xf800, 0x07e0, 0x001f, 0);
    }
    FILE *f = fopen(path, "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    sys_set_path(path);
    sys_set_callback(SYS_ID_TEXT);
    if (!tmng)
        return 0;
    for (int i = 0; i < tmng->line_count; i++) {
        const char *line = app_get_text_line(i);
        if (!line || strlen(line) >= TEXT_PIECE_MAX)
            __builtin_trap();
    }
    callback_table *viewer = text_get_callback();
    viewer->free();
    (void)surface;
    return 0;
}
