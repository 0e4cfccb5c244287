// The texts whose pixels are recorded from the build that drew text with
// SDL_ttf and compared with today's drawing: each drawn through the program's
// own text calls onto a 320x240 RGB565 surface over a known background. The
// recorder (text_record.cpp, built against that older tree) and the test
// (tests/test_font.cpp) share this table and the drawing below, so
// only the text code differs between them.
#ifndef TEXT_CASES_H
#define TEXT_CASES_H

#include "mini_gui.h"
#include <SDL.h>
#include <stdint.h>
#include <string>
#include <vector>

#define TEXT_CASE_W 320
#define TEXT_CASE_H 240

enum text_case_under {
    TEXT_UNDER_BLACK,     // the reader's background
    TEXT_UNDER_BAR,       // a green like the status bar's
    TEXT_UNDER_RAMP,      // every 16-bit value somewhere, for the blend
};

struct text_case {
    const char *name;
    int         font;
    Uint32      colour;
    int         x, y;
    int         limit;        // cells per line; 0 draws one line with text_printf
    int         under;
    const char *text;
};

static const text_case text_cases[] = {
    // name              font colour     x    y    limit under             text
    {"status title",     0, 0xffffff,  16,   0,   0, TEXT_UNDER_BAR,   "VESK TROB 1.0"},
    {"status clock",     0, 0xffffff, 218,   0,   0, TEXT_UNDER_BAR,   "12:34L 4.15V"},
    {"list rows",        0, 0xffffff,   4,  20,  39, TEXT_UNDER_BLACK, "01 - Morning Song.mp3 02 - \xE5\xA4\x9C\xE6\x98\x8E\xE3\x81\x91.mp3 03 - Blue Train (Live).ogg"},
    {"cursor row",       0, 0xffff00,   4,  60,   0, TEXT_UNDER_RAMP,  "<Music> readme"},
    {"reader kana",      0, 0xffffff,   0,  40,  39, TEXT_UNDER_BLACK, "\xE5\x90\xBE\xE8\xBC\xA9\xE3\x81\xAF\xE7\x8C\xAB\xE3\x81\xA7\xE3\x81\x82\xE3\x82\x8B\xE3\x80\x82\xE5\x90\x8D\xE5\x89\x8D\xE3\x81\xAF\xE3\x81\xBE\xE3\x81\xA0\xE7\x84\xA1\xE3\x81\x84\xE3\x80\x82 short"},
    {"reader large",     1, 0xffffff,   0,  30,  26, TEXT_UNDER_RAMP,  "The quick brown fox jumps over the lazy dog, far across the field."},
    {"reader small",     2, 0xffffff,   0,  30,  63, TEXT_UNDER_RAMP,  "The quick brown fox jumps over the lazy dog, far across the field to the woods."},
    {"player title",     1, 0x00ffff,   2, 100,  26, TEXT_UNDER_BLACK, "\xE5\xA4\x9C\xE6\x98\x8E\xE3\x81\x91 Morning Version, a title long enough to wrap"},
    {"latin-1 greek",    0, 0x3377cc,   3,  80,   0, TEXT_UNDER_RAMP,  "\xC3\xA9\xC3\xA0\xC3\xBC\xC3\x9F \xC3\x85 \xCE\xB1\xCE\xB2\xCE\xB3 \xD0\x96\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C"},
    {"no glyphs",        0, 0xffffff,   3, 120,   0, TEXT_UNDER_RAMP,  "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xE0\xB8\xAA\xE0\xB8\xA7 \xF0\x9F\x98\x80\xF0\x9F\x8E\xB5"},
    {"marks and swaps",  1, 0xffffff,   3, 150,   0, TEXT_UNDER_RAMP,  "\xEF\xBB\xBF" "Ab\xEF\xBF\xBE" "Cd\xEF\xBB\xBF" "Ef"},
    {"invalid bytes",    0, 0xffffff,   3, 180,   0, TEXT_UNDER_RAMP,  "a\x80\xBF" "b\xFE\xFF" "c\xE0\x80\x80" "d\xF8\x88\x80\x80" "e"},
    {"cut tail",         0, 0xffffff,   3, 200,   0, TEXT_UNDER_BLACK, "tail \xE6\xBC\xA2\xE5\xAD"},
    {"ink below cell",   0, 0xffffff,   3, 215,   0, TEXT_UNDER_RAMP,  "gjpqy|_ \xC7\xBA \xE2\x96\x88"},
    {"clipped left top", 1, 0xffffff,  -9,  -6,   0, TEXT_UNDER_RAMP,  "Clipped \xE6\xBC\xA2\xE5\xAD\x97"},
    {"clipped right",    0, 0x000000, 290, 232,  39, TEXT_UNDER_RAMP,  "Right and bottom edges"},
    {"negative bearing", 2, 0xffffff,   0, 100,   0, TEXT_UNDER_RAMP,  "jjj fff ///"},
};

static inline void text_case_under(SDL_Surface *s, int under)
{
    for (int y = 0; y < s->h; y++) {
        Uint16 *row = (Uint16 *)((Uint8 *)s->pixels + y * s->pitch);
        for (int x = 0; x < s->w; x++) {
            if (under == TEXT_UNDER_BAR)
                row[x] = 0x0560;
            else if (under == TEXT_UNDER_RAMP)
                row[x] = (Uint16)(x * 205 + y * 2731);
            else
                row[x] = 0;
        }
    }
}

static inline void text_case_draw(const text_case &c, SDL_Surface *s)
{
    text_case_under(s, c.under);
    if (c.limit > 0)
        text_printf_lb(c.font, s, c.x, c.y, c.limit, 8, c.colour, "%s", c.text);
    else
        text_printf(c.font, s, c.x, c.y, c.colour, "%s", c.text);
}

// The pixels drawn over the background: index and value of each that changed,
// one after the other.
static inline std::vector<uint32_t> text_case_ink(const text_case &c, SDL_Surface *s)
{
    std::vector<uint32_t> ink;
    SDL_Surface *bg = SDL_CreateRGBSurface(SDL_SWSURFACE, s->w, s->h, 16, 0xf800, 0x07e0, 0x001f, 0);
    text_case_under(bg, c.under);
    for (int y = 0; y < s->h; y++) {
        const Uint16 *a = (const Uint16 *)((const Uint8 *)s->pixels + y * s->pitch);
        const Uint16 *b = (const Uint16 *)((const Uint8 *)bg->pixels + y * bg->pitch);
        for (int x = 0; x < s->w; x++) {
            if (a[x] != b[x]) {
                ink.push_back((uint32_t)(y * s->w + x));
                ink.push_back(a[x]);
            }
        }
    }
    SDL_FreeSurface(bg);
    return ink;
}

#endif
