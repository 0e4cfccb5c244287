// Fuzzes UTF-8 measuring and line breaking with the real font: any bytes must
// measure and draw (from any row) without running past the text, and every
// piece must move on.
#include "fuzz_fonts.h"
#include "mini_gui_test.h"
#include "mini_screen.h"
#include "mini_uty.h"
#include <SDL.h>
#include <stdint.h>
#include <string.h>
#include <string>

static SDL_Surface *g_fuzz_surface;

static void fuzz_open(void)
{
    fuzz_open_fonts();
    g_fuzz_surface = SDL_CreateRGBSurface(SDL_SWSURFACE, APP_SCREEN_W, APP_SCREEN_H, APP_SCREEN_BPP, 0xf800, 0x07e0, 0x001f, 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_fuzz_surface)
        fuzz_open();
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *s = text.c_str();
    size_t len = strlen(s);
    int limit = size ? (data[0] % 80) : 39;
    for (size_t pos = 0; pos < len;) {
        int piece = text_utf8_pos_by_halflen(s + pos, limit);
        if (piece <= 0 || pos + piece > len)
            __builtin_trap();
        pos += piece;
    }
    int lines = text_utf8_lines_width(0, limit, "%s", s);
    if (lines < 1)
        __builtin_trap();
    text_utf8_lines(2, "%s", s);
    text_printf_lb(0, g_fuzz_surface, 0, 16, limit, 14, g_white, "%s", s);
    int skip = size > 1 ? data[1] % 40 : 0;
    if (text_printf_lb_skip(2, g_fuzz_surface, 0, 16, limit, skip, 22, g_white, "%s", s) < 1)
        __builtin_trap();
    text_printf(1, g_fuzz_surface, 0, 16, g_white, "%s", s);
    return 0;
}
