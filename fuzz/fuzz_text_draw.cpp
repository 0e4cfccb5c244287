// Fuzzes the rasterizer with the real font: any bytes, a partial sequence at
// the end included, are laid out and drawn at each of the three sizes, as an
// image and straight from the glyphs, onto the screen's format and another
// one, at places the input picks (partly off the surface too), without
// reading or writing outside any buffer.
#include "fuzz_fonts.h"
#include "mini_font.h"
#include <SDL.h>
#include <stdint.h>
#include <string.h>
#include <string>

#define FUZZ_SURFACE_W 320
#define FUZZ_SURFACE_H 240

static SDL_Surface *g_fuzz_screen;   // RGB565, blended in place
static SDL_Surface *g_fuzz_other;    // RGB555, blitted through SDL

static void fuzz_open(void)
{
    fuzz_open_fonts();
    g_fuzz_screen = SDL_CreateRGBSurface(SDL_SWSURFACE, FUZZ_SURFACE_W, FUZZ_SURFACE_H, 16, 0xf800, 0x07e0, 0x001f, 0);
    g_fuzz_other = SDL_CreateRGBSurface(SDL_SWSURFACE, FUZZ_SURFACE_W, FUZZ_SURFACE_H, 16, 0x7c00, 0x03e0, 0x001f, 0);
}

// Input: a place byte for x, one for y, a colour byte, then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_fuzz_screen)
        fuzz_open();
    if (size < 3)
        return 0;
    int x = (int)data[0] * 2 - 160;
    int y = (int)data[1] - 16;
    Uint32 colour = (Uint32)data[2] * 0x010101u ^ 0x00ff00u;
    std::string text(reinterpret_cast<const char *>(data + 3), size - 3);
    for (int size_index = 0; size_index < FONT_SIZES; size_index++) {
        font_image img;
        if (font_render(size_index, text.c_str(), colour, &img) != 0) {
            if (img.alpha)
                __builtin_trap();
            continue;
        }
        if (img.w <= 0 || img.h <= 0)
            __builtin_trap();
        font_blit(&img, g_fuzz_screen, x, y);
        font_blit(&img, g_fuzz_other, x, y);
        font_image_free(&img);
        int w, h;
        if (font_measure(size_index, text.c_str(), &w, &h) != 0)
            __builtin_trap();   // it rendered a moment ago
        font_draw(colour, g_fuzz_screen, -x, 200 - y);   // glyph by glyph where they share no column
        font_draw(colour, g_fuzz_other, -x, 200 - y);
    }
    if (font_glyph_bytes() > FONT_GLYPH_BYTES || font_glyphs() > FONT_GLYPH_SLOTS)
        __builtin_trap();
    return 0;
}
