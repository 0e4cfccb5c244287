// Records the pixels of every text of text_cases.h as the build it is
// compiled against draws them (scripts/record-text-reference builds it against
// the tree that drew text with SDL_ttf). Writes, per case, its name with a NUL,
// the count of changed pixels and each one's index and RGB565 value, all
// little-endian.
//   text_record FONT.ttf OUT
#include "text_cases.h"
#include "mini_gui.h"
#include "mini_uty.h"
#include <SDL.h>
#include <SDL_ttf.h>
#include <stdio.h>
#include <string.h>

static void put32(FILE *f, uint32_t v)
{
    unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16), (unsigned char)(v >> 24)};
    fwrite(b, 1, 4, f);
}

int main(int argc, char **argv)
{
    if (argc != 3 || SDL_Init(SDL_INIT_VIDEO) < 0 || TTF_Init() < 0)
        return 2;
    sys_copy_text(g_fontfile, sizeof g_fontfile, argv[1]);
    if (text_open_fonts() != 0)
        return 2;
    FILE *out = fopen(argv[2], "wb");
    if (!out)
        return 2;
    SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, TEXT_CASE_W, TEXT_CASE_H, 16, 0xf800, 0x07e0, 0x001f, 0);
    for (const text_case &c : text_cases) {
        text_case_draw(c, s);
        std::vector<uint32_t> ink = text_case_ink(c, s);
        fwrite(c.name, 1, strlen(c.name) + 1, out);
        put32(out, (uint32_t)ink.size() / 2);
        for (uint32_t v : ink)
            put32(out, v);
    }
    SDL_FreeSurface(s);
    text_close_fonts();
    TTF_Quit();
    SDL_Quit();
    return fclose(out) == 0 ? 0 : 1;
}
