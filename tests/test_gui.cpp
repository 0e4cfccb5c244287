// Fonts, text output and surface primitives: the half-width measure and line
// breaking, bounded formatting and TAB expansion, text placement read back from
// surfaces drawn with the real VL Gothic font, and the 16-bit pixel writers.
#include "mini_gui_test.h"
#include "mini_uty_test.h"
#include "test_fonts_fixture.h"
#include "test_support.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// Red takes the top five bits, green the middle six and blue the low five, so a pixel is one
// 16-bit word. The helpers below read and compare pixels as such words, and only suit surfaces of
// that depth.
const Uint32 kR = 0xf800, kG = 0x07e0, kB = 0x001f;

// 100 letters cycling through the alphabet, so every line piece differs.
std::string letters(int n)
{
    std::string out;
    // At 39 letters a line the second piece starts at i = 39, and 39 % 26 = 13 gives 'N', so it
    // cannot pass for the first, which starts at 'A'. The third starts at 78, again an 'A', and
    // differs by its length of 22.
    for (int i = 0; i < n; i++)
        out += (char)('A' + i % 26);
    return out;
}

SDL_Surface *new_surface(int w, int h)
{
    // The alpha mask is 0, so pixels carry colour only. The caller owns the surface and frees it
    // with SDL_FreeSurface.
    return SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 16, kR, kG, kB, 0);
}

Uint16 pixel_at(SDL_Surface *s, int x, int y)
{
    // The pitch counts bytes, so the row offset is added to a byte pointer before the cast to
    // 16-bit pixels. There is no bounds check: x and y must lie on the surface.
    return ((Uint16 *)((Uint8 *)s->pixels + y * s->pitch))[x];
}

bool same_pixels(SDL_Surface *a, SDL_Surface *b)
{
    // Rows are compared one at a time over w * 2 bytes, which leaves out any padding the pitch
    // adds at a row's end. The size is taken from a, so b must be at least as large.
    for (int y = 0; y < a->h; y++) {
        if (memcmp((Uint8 *)a->pixels + y * a->pitch, (Uint8 *)b->pixels + y * b->pitch, a->w * 2) != 0)
            return false;
    }
    return true;
}

int count_not(SDL_Surface *s, Uint16 background)
{
    // Each comparison adds 0 or 1, so n ends as the number of pixels that differ from the
    // background.
    int n = 0;
    for (int y = 0; y < s->h; y++)
        for (int x = 0; x < s->w; x++)
            n += pixel_at(s, x, y) != background;
    return n;
}

int count_is(SDL_Surface *s, Uint16 colour)
{
    // Every pixel either has the colour or is counted by count_not, so the difference is the
    // number that match.
    return s->w * s->h - count_not(s, colour);
}

// A surface over memory of our own with marked guard words on both sides, so a
// write outside the w*h pixels shows up even without the sanitizer. Rows lie
// pitch pixels apart (w by default); the padding past each row's w pixels is
// marked as the guards are.
struct GuardedSurface {
    static constexpr int kGuard = 4096;
    static constexpr Uint16 kMark = 0xA5A5;
    std::vector<Uint16> mem;
    SDL_Surface *s;
    int pitch;

    GuardedSurface(int w, int h, int pitch_px = 0) : mem(2 * kGuard + (pitch_px ? pitch_px : w) * h, kMark)
    {
        pitch = pitch_px ? pitch_px : w;
        for (int y = 0; y < h; y++)
            std::fill(mem.begin() + kGuard + y * pitch, mem.begin() + kGuard + y * pitch + w, 0);
        s = SDL_CreateRGBSurfaceFrom(&mem[kGuard], w, h, 16, pitch * 2, kR, kG, kB, 0);
    }
    ~GuardedSurface() { SDL_FreeSurface(s); }
    bool guards_intact() const
    {
        for (size_t i = 0; i < mem.size(); i++) {
            long at = (long)i - kGuard;
            bool pixel = at >= 0 && at < (long)pitch * s->h && at % pitch < s->w;
            if (!pixel && mem[i] != kMark)
                return false;
        }
        return true;
    }
    std::vector<std::pair<int, int>> set_pixels() const
    {
        std::vector<std::pair<int, int>> out;
        for (int y = 0; y < s->h; y++)
            for (int x = 0; x < s->w; x++)
                if (mem[kGuard + y * pitch + x] != 0)
                    out.push_back({x, y});
        return out;
    }
};

}  // namespace

// ---- fonts closed: runs first, before any test opens the fonts ----

TEST(GuiFontsClosed, EveryOutputDegradesWhenTheFontFileIsMissing)
{
    // The text module is started without the fixture's help, so no font is open when the missing
    // path is tried.
    ASSERT_EQ(text_init(), 0);
    sys_copy_text(g_fontfile, sizeof g_fontfile, "/nonexistent/dir/no-such-font.ttf");
    EXPECT_EQ(text_open_fonts(), -1);
    SDL_Surface *s = new_surface(320, 240);
    // The background is neither black nor the white of the text, so output of any kind would be
    // seen by the count at the end.
    SDL_FillRect(s, nullptr, 0x1234);
    for (int font = 0; font < TEXT_FONTS; font++) {
        EXPECT_EQ(g_fonts[font], nullptr);
        EXPECT_EQ(text_get_height(font), 0);
        EXPECT_EQ(text_get_w_limit(font), 0);
        text_printf(font, s, 0, 16, g_white, "%s", "hello");
        // With a font open these 100 letters would take three lines at 39 cells. With none, each
        // counting call reports one line whatever the length.
        EXPECT_EQ(text_printf_lb(font, s, 0, 16, 39, 10, g_white, "%s", letters(100).c_str()), 1);
        EXPECT_EQ(text_utf8_lines_width(font, 39, "%s", letters(100).c_str()), 1);
        EXPECT_EQ(text_utf8_lines(font, "%s", letters(100).c_str()), 1);
    }
    EXPECT_EQ(count_not(s, 0x1234), 0);
    text_close_fonts();  // safe with none open
    SDL_FreeSurface(s);
    text_quit();
}

// ---- the measure ----

TEST(GuiUtf8, PieceLengthByHalfWidthCells)
{
    // Bytes and cells are independent: the two-byte samples take one cell, the three-byte kana
    // takes two, and the three-byte half-width katakana takes one.
    const std::string zhe = "\xD0\x96", e_acute = "\xC3\xA9", kana = "\xE3\x81\x82";
    const std::string omega = "\xCE\xA9", shin = "\xD7\xA9", half_ka = "\xEF\xBD\xB6";
    struct Case { std::string text; int limit; int bytes; };
    // A character is taken as long as the cells used so far are below the limit, so a wide one may
    // overrun by a cell. Three kana at limit 3: the first leaves 2 cells used, the second is still
    // taken and makes 4, and the piece is 6 bytes. The first character is taken whatever the
    // limit, which keeps a caller that loops over pieces moving.
    const Case cases[] = {
        {"",                      39, 0},
        {"abc",                   2,  2},
        {"abc",                   39, 3},
        {ts_repeat(e_acute, 3),      2,  4},   // U+00E9: one cell each
        {ts_repeat(zhe, 3) + "ab",   2,  4},   // Cyrillic, Greek, Hebrew: one cell each like Latin
        {ts_repeat(omega, 3),        2,  4},
        {ts_repeat(shin, 3),         1,  2},
        {"\xDF\xBF" "ab",         1,  2},   // U+07FF, the last two-byte character
        {"\xC0\x80" "ab",         1,  2},   // an overlong NUL still takes its cell
        {ts_repeat(half_ka, 3),      2,  6},   // half-width katakana U+FF76: one cell
        {"\xEF\xBD\xA1" "a",      2,  4},   // U+FF61, first of the half-width forms
        {"\xEF\xBF\x9C" "a",      2,  4},   // U+FFDC, last of them
        {"\xEF\xBF\xA8" "a",      2,  4},   // U+FFE8..U+FFEE, the half-width symbols
        {"\xEF\xBF\xAE" "a",      2,  4},
        {"\xEF\xBD\xA0" "a",      2,  3},   // U+FF60, a full-width bracket: two cells
        {"\xEF\xBF\x9D" "a",      2,  3},   // U+FFDD, just past the half-width forms
        {"\xEF\xBF\xAF" "a",      2,  3},   // U+FFEF
        {"\xEF\xBD",              3,  2},   // cut short by the NUL: two cells, never read past
        {ts_repeat(kana, 3),         3,  6},   // U+3042: two cells each
        {ts_repeat(kana, 3),         2,  3},
        {ts_repeat(kana, 30),        39, 60},  // 19 make 38 cells, the 20th still taken
        {"\xF0\x9F\x98\x80" "ab", 2,  4},   // a four-byte character: two cells
        {"\tab",                  2,  2},   // an unexpanded TAB is one byte, one cell
        {"abc",                   0,  1},   // limit 0 or less: one character per piece
        {ts_repeat(kana, 2),         0,  3},
        {"abc",                   -5, 1},
        {"\x80\x80\x80",          2,  2},   // bytes that start no sequence: one cell each
        {"\xFF" "ab",             39, 3},
        {"\xFE",                  0,  1},
        {"ab\xE3",                39, 3},   // lead byte cut short by the NUL
        {"\xE3\x81",              39, 2},
        {"\xC3",                  39, 1},
    };
    // Failures name the limit and the byte count instead of the text, as several of the texts are
    // not valid UTF-8.
    for (const Case &c : cases)
        EXPECT_EQ(text_utf8_pos_by_halflen(c.text.c_str(), c.limit), c.bytes)
            << "limit " << c.limit << " text of " << c.text.size() << " bytes";
}

TEST(GuiUtf8, TruncatedLeadByteNeverStepsOverTheNul)
{
    // The lead bytes sit at offsets 0 and 6, each followed by a NUL. Trusting the lead byte's
    // length would step from 0 to 3, into "YZ", or from 6 to 10, into "abc", and go on measuring
    // text that lies behind the end.
    const char text[] = "\xE3\0XYZ\0\xF0\0abc";
    EXPECT_EQ(text_utf8_pos_by_halflen(text, 39), 1);
    EXPECT_EQ(text_utf8_pos_by_halflen(text + 6, 39), 1);
    // Counting by characters has to stop at the NUL as well: three are asked for, but only the one
    // byte is there.
    EXPECT_EQ(text_utf8_pos_by_len(text + 6, 3), 1);
}

TEST(GuiUtf8, OffsetPastCharactersAndTwoByteCodePoints)
{
    struct Len { std::string text; int n; int bytes; };
    // Asking for more characters than there are stops at the end, and asking for 0 still passes
    // one. A stray continuation byte counts as a character of one byte.
    const Len lens[] = {
        {"abc", 2, 2}, {"\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86", 2, 6}, {"ab", 5, 2},
        {"abc", 0, 1}, {"", 3, 0}, {"\xC3\xA9z", 1, 2}, {"\x80z", 1, 1},
    };
    for (const Len &c : lens)
        EXPECT_EQ(text_utf8_pos_by_len(c.text.c_str(), c.n), c.bytes) << c.text;

    struct Point { std::string text; int cp; };
    // Only complete two-byte sequences and ASCII give a code point: for C3 A9 the low five bits of
    // the lead are 3 and the low six of the next are 0x29, so 3 * 64 + 0x29 = 0xE9. Three-byte,
    // stray, cut and empty input all give 0.
    const Point points[] = {
        {"A", 'A'}, {"\xC3\xA9", 0xE9}, {"\xD0\x96", 0x416}, {"\xE3\x81\x82", 0},
        {"\x80", 0}, {"\xC3", 0}, {"", 0},
    };
    for (const Point &c : points)
        EXPECT_EQ(text_utf8_chr_2bytes(c.text.c_str()), c.cp) << c.text;
}

TEST(GuiUtf8, TabExpansionStaysInsideTheBufferAndCutsAtACharacter)
{
    const std::string kana = "\xE3\x81\x82";
    struct Case { std::string in; std::string out; };
    // The result holds at most 1023 bytes and ends before the first item that would not fit whole.
    // 600 TABs stop after 255, as 255 * 4 = 1020 and one more would need 1024. After 1020 letters
    // a TAB does not fit either, and the "b" behind it is dropped too although it would have had
    // room.
    const Case cases[] = {
        {"a\tb",                            "a    b"},
        {"\t\t",                            "        "},
        {"no tabs \x01 here",               "no tabs \x01 here"},
        {ts_repeat("\t", 600),                 ts_repeat(" ", 1020)},                  // a TAB never half fits
        {"\t" + ts_repeat(kana, 340),          "    " + ts_repeat(kana, 339)},       // 1021 bytes, whole characters
        {ts_repeat("a", 1020) + "\tb",         ts_repeat("a", 1020)},
        {ts_repeat("a", 1023),                 ts_repeat("a", 1023)},
        {ts_repeat("a", 1019) + "\t",          ts_repeat("a", 1019) + "    "},         // exactly 1023
    };
    for (const Case &c : cases) {
        // Both members are char arrays, so no padding lies between them and the first byte written
        // past buf lands in guard.
        struct { char buf[TEXT_BUF_MAX]; char guard[64]; } mem;
        memset(&mem, 0x5A, sizeof mem);
        // The terminating NUL is copied along. The longest input is 1023 bytes, which just fills
        // the buffer with it.
        memcpy(mem.buf, c.in.c_str(), c.in.size() + 1);
        text_utf8_tab_expand(mem.buf);
        EXPECT_EQ(std::string(mem.buf), c.out) << "input of " << c.in.size() << " bytes";
        for (char g : mem.guard)
            ASSERT_EQ(g, 0x5A);
    }
}

// ---- pixels ----

TEST(GuiPixels, BoxFillClipsEveryEdge)
{
    struct Case { int x, y, w, h; int left, top, right, bottom; };  // expected: cols left..right-1
    // The expected right edge is the smaller of x + w and 320, the bottom likewise with 240. A box
    // at -5 of width 10 keeps columns 0 to 4. INT_MIN + INT_MAX is -1, so the last box ends before
    // the surface begins, while the one from 0 covers it whole.
    const Case cases[] = {
        {315, 16, 5, 224,          315, 16, 320, 240},
        {300, 200, 50, 100,        300, 200, 320, 240},  // beyond the right and the bottom
        {10, 10, 0, 5,             0, 0, 0, 0},
        {10, 10, 5, 0,             0, 0, 0, 0},
        {10, 10, -5, 5,            0, 0, 0, 0},
        {-5, -3, 10, 6,            0, 0, 5, 3},          // negative x and y
        {-50, 10, 10, 5,           0, 0, 0, 0},
        {400, 10, 5, 5,            0, 0, 0, 0},
        {10, 300, 5, 5,            0, 0, 0, 0},
        {0, 0, INT_MAX, INT_MAX,   0, 0, 320, 240},
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        GuardedSurface g(320, 240);
        gui_draw_box_fill(g.s, c.x, c.y, c.w, c.h, 0x7777);
        // Mismatches are summed so that a bad box gives one failure, not one for each of 76800
        // pixels.
        int wrong = 0;
        for (int y = 0; y < 240; y++) {
            for (int x = 0; x < 320; x++) {
                // The edges are half open, so the rows of zeros in the table mean that no pixel is
                // inside.
                bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                wrong += pixel_at(g.s, x, y) != (inside ? 0x7777 : 0);
            }
        }
        EXPECT_EQ(wrong, 0) << "box " << c.x << "," << c.y << " " << c.w << "x" << c.h;
        EXPECT_TRUE(g.guards_intact());
    }
}

TEST(GuiPixels, LinePixelsAndLinesRunningOffTheSurface)
{
    using Pixels = std::vector<std::pair<int, int>>;
    // The drawing direction does not show in the result: (3,1) to (0,0) is expected to give the
    // same list as (0,0) to (3,1).
    struct Case { int x1, y1, x2, y2; Pixels expect; };  // expected in row-major order
    // These hold the parts of three long lines that lie on the 16 by 16 surface. The pixels beyond
    // it are dropped without moving the ones that remain.
    Pixels diagonal, vertical, across;
    for (int i = 0; i < 16; i++) {
        diagonal.push_back({i, i});
        vertical.push_back({15, i});
        across.push_back({i, 5});
    }
    // The line takes one step per column and cuts the summed y to a whole number. From (0,0) to
    // (10,3) each step adds 0.3, so column 3 has 0.9 and stays in row 0, column 4 has 1.2 and goes
    // to row 1, and column 7 has 2.1 and goes to row 2.
    const Case cases[] = {
        {0, 0, 3, 1,   {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
        {3, 1, 0, 0,   {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
        // summed in single precision: the last pixel falls one short of (10, 3)
        {0, 0, 10, 3,  {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}, {6, 1}, {7, 2}, {8, 2}, {9, 2}, {10, 2}}},
        {0, 0, 6, 1,   {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 1}}},  // double would end at (6, 0)
        {5, 5, 5, 5,   {{5, 5}}},
        {2, 2, 4, 4,   {{2, 2}, {3, 3}, {4, 4}}},
        {-3, -3, 20, 20, diagonal},
        {15, 0, 15, 40,  vertical},
        {20, 5, -4, 5,   across},
        {-10, -10, -1, -20, {}},
        {INT_MIN, 5, INT_MIN + 3, 5, {}},
    };
    for (const Case &c : cases) {
        GuardedSurface g(16, 16);
        gui_draw_line(g.s, c.x1, c.y1, c.x2, c.y2, 0x0F0F);
        EXPECT_EQ(g.set_pixels(), c.expect) << "line " << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2;
        EXPECT_TRUE(g.guards_intact());
    }
}

TEST(GuiPixels, PixelOutsideTheSurfaceWritesNothing)
{
    struct Case { int x, y; bool drawn; };
    // On a 16 by 16 surface 15 is the last valid coordinate and 16 the first outside. The extreme
    // values would give a far-off address if they were multiplied by the pitch unchecked.
    const Case cases[] = {
        {0, 0, true}, {15, 15, true}, {-1, 0, false}, {0, -1, false}, {16, 0, false},
        {0, 16, false}, {INT_MIN, INT_MAX, false}, {INT_MAX, 0, false},
    };
    for (const Case &c : cases) {
        GuardedSurface g(16, 16);
        gui_draw_pixel(g.s, c.x, c.y, 0x1111);
        EXPECT_EQ(g.set_pixels().size(), c.drawn ? 1u : 0u) << c.x << "," << c.y;
        // The count above shows that one pixel was written; this shows that it is the right one
        // with the colour unchanged.
        if (c.drawn) {
            EXPECT_EQ(pixel_at(g.s, c.x, c.y), 0x1111);
        }
        EXPECT_TRUE(g.guards_intact());
    }
}

// SDL pads a row to 4 bytes, so 321 pixels take 644 bytes, and a framebuffer
// may pad its lines further: every writer finds row y pitch bytes in, and the
// same pixels land as on a surface whose rows are exactly its width.
TEST(GuiPixels, EveryWriterFindsItsRowsByPitchOnAnOddWidth)
{
    SDL_Surface *sdl = new_surface(321, 240);
    ASSERT_NE(sdl, nullptr);
    EXPECT_EQ(sdl->pitch, 644);
    SDL_FreeSurface(sdl);
    struct Case { const char *what; void (*draw)(SDL_Surface *); size_t pixels; };
    const Case cases[] = {
        {"scrollbar at the right edge", [](SDL_Surface *s) { gui_draw_box_fill(s, 315, 16, 6, 224, 0x0400); }, 6 * 224},
        {"cursor bar", [](SDL_Surface *s) { gui_draw_box_fill(s, 0, 48, 315, 16, 0x7777); }, 315 * 16},
        {"last pixel", [](SDL_Surface *s) { gui_draw_pixel(s, 320, 239, 0x1111); }, 1},
        {"diagonal", [](SDL_Surface *s) { gui_draw_line(s, 0, 0, 320, 239, 0x0F0F); }, 321},
        {"message box", [](SDL_Surface *s) { gui_draw_messagebox(s, ""); }, 120 * 80},
    };
    for (const Case &c : cases) {
        for (int pitch : {322, 336}) {
            GuardedSurface padded(321, 240, pitch), exact(321, 240);
            c.draw(padded.s);
            c.draw(exact.s);
            EXPECT_EQ(exact.set_pixels().size(), c.pixels) << c.what;
            EXPECT_EQ(padded.set_pixels(), exact.set_pixels()) << c.what << ", pitch " << pitch;
            EXPECT_TRUE(padded.guards_intact()) << c.what << ", pitch " << pitch;
        }
    }
}

TEST(GuiPixels, MessageBoxShrinksWithSmallSurfaces)
{
    struct Case { int w, h; int right, bottom; };  // box cols 100..right-1, rows 80..bottom-1
    // The box starts at (100, 80) and is at most 120 by 80. On a 150 by 120 surface 50 columns and
    // 40 rows remain, on 101 by 81 a single pixel, and at a width of 100 or a height of 80 its
    // corner is already outside.
    const Case cases[] = {
        {320, 240, 220, 160}, {150, 120, 150, 120}, {101, 81, 101, 81},
        {100, 240, 0, 0},     {320, 80, 0, 0},
    };
    for (const Case &c : cases) {
        GuardedSurface g(c.w, c.h);
        // The colour is mapped through the surface's own format: 192 keeps its top six bits, 48,
        // which moved up five places give 0x0600.
        Uint16 green = (Uint16)SDL_MapRGB(g.s->format, 0, 192, 0);
        // An empty message leaves the fill alone to be compared.
        gui_draw_messagebox(g.s, "");
        int wrong = 0;
        for (int y = 0; y < c.h; y++) {
            for (int x = 0; x < c.w; x++) {
                bool inside = x >= 100 && x < c.right && y >= 80 && y < c.bottom;
                wrong += pixel_at(g.s, x, y) != (inside ? green : 0);
            }
        }
        EXPECT_EQ(wrong, 0) << c.w << "x" << c.h;
        EXPECT_TRUE(g.guards_intact());
    }
}

// ---- text with the real font ----

class GuiText : public FontsOpen {
protected:
    void SetUp() override
    {
        // The fonts are opened once for the suite, so a failure here means they were lost between
        // tests. Googletest then skips the test body.
        ASSERT_NE(g_fonts[0], nullptr);
        a = new_surface(320, 240);
        b = new_surface(320, 240);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped early. The pointers are then still null, which
        // SDL_FreeSurface accepts. Fonts and kept texts are not reset here, so a test that depends
        // on the cache's state clears it itself.
        SDL_FreeSurface(a);
        SDL_FreeSurface(b);
    }
    SDL_Surface *a = nullptr;
    SDL_Surface *b = nullptr;
};


TEST_F(GuiText, OpenFontsGiveHeightsAndCellsPerLine)
{
    // With a half-width cell half as wide as the font is high, the limits come to 39 * 8 = 312, 26
    // * 12 = 312 and 63 * 5 = 315 pixels, all within a 320-pixel line.
    const int heights[TEXT_FONTS] = {16, 24, 10};
    const int cells[TEXT_FONTS] = {39, 26, 63};
    for (int font = 0; font < TEXT_FONTS; font++) {
        EXPECT_NE(g_fonts[font], nullptr);
        EXPECT_EQ(text_get_height(font), heights[font]);
        EXPECT_EQ(text_get_w_limit(font), cells[font]);
    }
}

TEST_F(GuiText, FontFileIsFoundThroughTheSearchPathList)
{
    std::string font = ts_font_path();
    // The path is split at its last slash: the folder goes into the search list and the bare name
    // into the setting, so the font can only be found by joining the two.
    size_t slash = font.rfind('/');
    char saved_list[SYS_PATH_MAX];
    // The search list is shared by the whole program, so it is saved here and put back at the end
    // for the tests that follow.
    sys_copy_text(saved_list, sizeof saved_list, sys_path_list);
    // Folders are separated by semicolons. The first does not exist, so opening succeeds only if
    // the search goes on to the second.
    sys_copy_text(sys_path_list, sizeof sys_path_list, ("/nonexistent;" + font.substr(0, slash)).c_str());
    sys_copy_text(g_fontfile, sizeof g_fontfile, font.substr(slash + 1).c_str());
    EXPECT_EQ(text_open_fonts(), 0);  // reopening over open handles
    EXPECT_STREQ(g_fontfile, font.substr(slash + 1).c_str());  // the setting keeps the bare name
    for (int f = 0; f < TEXT_FONTS; f++)
        EXPECT_NE(g_fonts[f], nullptr);
    sys_copy_text(sys_path_list, sizeof sys_path_list, saved_list);
}

TEST_F(GuiText, TextTopSitsTwoPixelsAboveYInThePackedColour)
{
    text_printf(0, a, 10, 50, g_lightblue, "%s", "Hg");
    font_image img;
    ASSERT_EQ(font_render(0, "Hg", g_lightblue, &img), 0);
    // The image goes to row 48 where text_printf was given 50. The rendered image belongs to the
    // caller and is released once it is blitted.
    font_blit(&img, b, 10, 48);
    font_image_free(&img);
    // Two blank surfaces would also be equal, so the text must first be shown to have drawn
    // something.
    EXPECT_GT(count_not(a, 0), 20);
    EXPECT_TRUE(same_pixels(a, b));
    EXPECT_GT(count_is(a, SDL_MapRGB(a->format, 0, 255, 255)), 5);   // the stems' full cover: green and blue, no red
}

// Drawn, then drawn again from the kept text, on a surface 321 pixels wide:
// the same pixels as on the screen's 320, row for row.
TEST_F(GuiText, TextLandsByPitchOnAnOddWidth)
{
    const char *text = "Pitch, not width: WWWW MMMM";
    SDL_Surface *odd = new_surface(321, 240);
    ASSERT_NE(odd, nullptr);
    ASSERT_NE(odd->pitch, 321 * 2);
    text_printf(0, a, 250, 50, g_white, "%s", text);
    EXPECT_GT(count_not(a, 0), 100);
    for (int pass = 0; pass < 2; pass++) {
        SDL_FillRect(odd, nullptr, 0);
        int rendered = font_rendered();
        text_printf(0, odd, 250, 50, g_white, "%s", text);
        EXPECT_EQ(font_rendered() == rendered, pass == 1) << "pass " << pass;   // the second is the kept copy
        int differ = 0, beyond = 0;
        for (int y = 0; y < 240; y++) {
            for (int x = 0; x < 320; x++)
                differ += pixel_at(a, x, y) != pixel_at(odd, x, y);
            beyond += pixel_at(odd, 320, y) != 0;
        }
        EXPECT_EQ(differ, 0) << "pass " << pass;
        EXPECT_GT(beyond, 0) << "pass " << pass;   // the text runs on into the last column
    }
    SDL_FreeSurface(odd);
}

TEST_F(GuiText, BrokenLinesStackByTheLineHeight)
{
    const std::string kana = ts_repeat("\xE3\x81\x82\xE3\x81\x84", 13);  // 26 characters
    // skip: pieces left out before drawing (from: their bytes); pieces: the bytes of each line drawn.
    struct Case { std::string text; int limit; int skip, from; int max_lines; std::vector<int> pieces; };
    // 100 letters make lines of 39, 39 and 22. The 26 kana are 78 bytes: 20 of them, 60 bytes,
    // fill the first line and 6 remain. A maximum of 0 still draws one line, and the returned
    // count covers the drawn lines only, so skipping one of three gives 2.
    const Case cases[] = {
        {letters(100), 39, 0, 0,  10, {39, 39, 22}},
        {letters(100), 39, 0, 0,  2,  {39, 39}},
        {letters(100), 39, 0, 0,  1,  {39}},
        {letters(100), 39, 0, 0,  0,  {39}},
        {kana,         39, 0, 0,  10, {60, 18}},
        {"a\tb",       3,  0, 0,  10, {3, 3}},   // the TAB is four spaces before measuring
        {letters(100), 39, 1, 39, 10, {39, 22}},
        {letters(100), 39, 2, 78, 1,  {22}},
        {letters(100), 39, 1, 39, 1,  {39}},
        {kana,         39, 1, 60, 10, {18}},
    };
    for (const Case &c : cases) {
        SDL_FillRect(a, nullptr, 0);
        SDL_FillRect(b, nullptr, 0);
        // Skipped pieces take no room: the first line drawn sits at y = 20 with either function.
        int lines = c.skip ? text_printf_lb_skip(0, a, 4, 20, c.limit, c.skip, c.max_lines, g_white, "%s", c.text.c_str())
                           : text_printf_lb(0, a, 4, 20, c.limit, c.max_lines, g_white, "%s", c.text.c_str());
        EXPECT_EQ(lines, (int)c.pieces.size());
        std::string expanded = c.text;
        // The pieces are cut from the expanded text, as the measure sees it. The replacement holds
        // no TAB, so the loop ends.
        for (size_t p; (p = expanded.find('\t')) != std::string::npos;)
            expanded.replace(p, 1, "    ");
        size_t start = c.from;
        for (size_t i = 0; i < c.pieces.size(); i++) {
            // The expected picture is built from single-line calls, 16 rows apart, which is the
            // height of font 0.
            text_printf(0, b, 4, 20 + 16 * (int)i, g_white, "%s", expanded.substr(start, c.pieces[i]).c_str());
            start += c.pieces[i];
        }
        EXPECT_GT(count_not(a, 0), 0);
        EXPECT_TRUE(same_pixels(a, b)) << c.text << " skip " << c.skip << " max_lines " << c.max_lines;
    }
    // Skipping every line draws nothing and still counts one.
    SDL_FillRect(a, nullptr, 0);
    // All three lines are skipped here.
    EXPECT_EQ(text_printf_lb_skip(0, a, 4, 20, 39, 3, 10, g_white, "%s", letters(100).c_str()), 1);
    EXPECT_EQ(count_not(a, 0), 0);
}

// A last character cut short (a cut tag or name) would make the renderer read
// past the text: it is left out, and the rest draws as it would alone.
TEST_F(GuiText, ACharacterCutShortAtTheEndIsNotDrawn)
{
    struct Case { std::string text, shown; };
    const Case cases[] = {
        {"abc\xE3",             "abc"},
        {"abc\xE3\x81",         "abc"},
        {"abc\xC3",             "abc"},
        {"abc\xF0\x9F\x98",     "abc"},
        {"abc\xF8\x81",         "abc"},
        {"abc\xFF",             "abc"},   // the renderer takes it for a four-byte lead
        {"\xE3",                ""},
        {"abc\xE3\x81\x82",     "abc\xE3\x81\x82"},
        {"abc\x80",             "abc\x80"},  // a stray continuation byte stands alone
    };
    for (const Case &c : cases) {
        SDL_FillRect(a, nullptr, 0);
        SDL_FillRect(b, nullptr, 0);
        text_printf(0, a, 4, 20, g_white, "%s", c.text.c_str());
        text_printf(0, b, 4, 20, g_white, "%s", c.shown.c_str());
        EXPECT_TRUE(same_pixels(a, b)) << c.text.size() << " bytes";
        SDL_FillRect(a, nullptr, 0);
        text_printf_lb(0, a, 4, 20, 39, 10, g_white, "%s", c.text.c_str());
        EXPECT_TRUE(same_pixels(a, b)) << c.text.size() << " bytes, broken into lines";
        // The cut tail must not add a line to the count either, even where nothing else is left of
        // the text.
        EXPECT_EQ(text_utf8_lines(0, "%s", c.text.c_str()), text_utf8_lines(0, "%s", c.shown.c_str()));
    }
    // A line piece that ends in such a byte is drawn without it.
    SDL_FillRect(a, nullptr, 0);
    SDL_FillRect(b, nullptr, 0);
    // The bad byte is measured but not drawn: "ab" and 0xFF fill the three cells of the first
    // line, so the second starts at "c" and not at the byte itself.
    EXPECT_EQ(text_printf_lb(0, a, 4, 20, 3, 10, g_white, "%s", "ab\xFF" "cdefg"), 3);
    text_printf(0, b, 4, 20, g_white, "%s", "ab");
    text_printf(0, b, 4, 36, g_white, "%s", "cde");
    text_printf(0, b, 4, 52, g_white, "%s", "fg");
    EXPECT_TRUE(same_pixels(a, b));
}

TEST_F(GuiText, PlacesBeyondSixteenBitsDrawNothing)
{
    struct Case { int x, y; };
    // Cut down to 16 bits, 65536 + 50 and -65536 + 50 both become 50, which would put the text
    // back on the surface. 32700 does fit in 16 bits and is simply far below the last row.
    const Case cases[] = {{10, 65536 + 50}, {65536 + 10, 50}, {10, -65536 + 50}, {-65536 + 10, 50}, {10, 32700}};
    for (const Case &c : cases) {
        SDL_FillRect(a, nullptr, 0);
        text_printf(0, a, c.x, c.y, g_white, "%s", "Hg");
        // The line count comes from the text alone: 100 letters are three lines even when none of
        // them can be seen.
        EXPECT_EQ(text_printf_lb(0, a, c.x, c.y, 39, 10, g_white, "%s", letters(100).c_str()), 3);
        EXPECT_EQ(count_not(a, 0), 0) << c.x << "," << c.y;
    }
}

TEST_F(GuiText, EmptyTextTakesOneLineAndDrawsNothing)
{
    // A fill that is not black also shows an empty text that wipes its background.
    SDL_FillRect(a, nullptr, 0x4321);
    EXPECT_EQ(text_printf_lb(0, a, 0, 16, 39, 10, g_white, "%s", ""), 1);
    text_printf(0, a, 0, 16, g_white, "%s", "");
    EXPECT_EQ(count_not(a, 0x4321), 0);
    EXPECT_EQ(text_utf8_lines_width(0, 39, "%s", ""), 1);
    EXPECT_EQ(text_utf8_lines(0, "%s", ""), 1);
}

TEST_F(GuiText, LineCountsMatchTheMeasure)
{
    struct Case { std::string text; int limit; int lines; };
    // Nine TABs are 36 cells and "abc" fills the line to 39, while ten make 40 and need a second.
    // Text is cut to 1023 bytes first: 2000 letters give 1023 / 39, rounded up to 27. Two-byte
    // characters stop at 1022 bytes, which is 511 of them, and four-byte ones at 1020, which is
    // 255.
    const Case cases[] = {
        {"",                                  39, 1},
        {letters(39),                         39, 1},
        {letters(40),                         39, 2},
        {letters(100),                        39, 3},
        {ts_repeat("\t", 9) + "abc",             39, 1},    // a TAB is four cells
        {ts_repeat("\t", 10),                    39, 2},
        {ts_repeat("\xE3\x81\x82", 60),          39, 3},
        {ts_repeat("\xD0\x96", 117),             39, 3},    // Cyrillic wraps like Latin
        {ts_repeat("\xEF\xBD\xB6", 78),         39, 2},    // half-width katakana fill a whole line
        {"\x80\x80\x80",                      1,  3},    // invalid bytes still move on
        {"ab\xE3",                            39, 1},
        {letters(5),                          0,  5},
        {ts_repeat("a", 2000),                   39, 27},   // cut to 1023 bytes
        {ts_repeat("\xC3\xA9", 600),             1,  511},  // cut before a half character
        {ts_repeat("\xF0\x9F\x98\x80", 300),     1,  255},
        {ts_repeat("\t", 600),                   1,  1020},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text_utf8_lines_width(0, c.limit, "%s", c.text.c_str()), c.lines)
            << c.text.size() << " bytes at limit " << c.limit;
}

TEST_F(GuiText, LinesAtFullWidthTreatPercentAsText)
{
    struct Case { int font; std::string text; int lines; };
    // 38 letters and "%%" are 40 cells, so two lines. A second pass through the formatter would
    // turn "%%" into "%" and leave one line, and "%d%s" would have it fetch arguments that were
    // never passed.
    const Case cases[] = {
        {0, ts_repeat("a", 38) + "%%",   2},   // formatted again it would shrink to 39 cells
        {0, ts_repeat("a", 37) + "%d%s", 2},
        {0, ts_repeat("a", 39),          1},
        {1, ts_repeat("a", 26),          1},
        {1, ts_repeat("a", 27),          2},
        {2, ts_repeat("a", 63),          1},
        {2, ts_repeat("a", 64),          2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text_utf8_lines(c.font, "%s", c.text.c_str()), c.lines) << c.text;
        // text_utf8_lines must agree with the explicit-width call when that is given the font's
        // own limit, or counting and drawing would disagree.
        EXPECT_EQ(text_utf8_lines(c.font, "%s", c.text.c_str()),
                  text_utf8_lines_width(c.font, text_get_w_limit(c.font), "%s", c.text.c_str()));
    }
}

TEST_F(GuiText, OverLongTextDrawsWithinItsBuffers)
{
    // The second text is 600 bytes and only outgrows the buffer when expanded: each pair becomes 5
    // bytes, 204 pairs make 1020, one more "a" gives 1021 and the next TAB no longer fits. The
    // others are already cut when they are formatted.
    const std::string longs[] = {ts_repeat("a", 2000), ts_repeat("a\t", 300), ts_repeat("\xE3\x81\x82", 700),
                                 ts_repeat("\xC3\xA9", 700)};
    const int lines[] = {27, 27, 18, 14};  // 1023, 1021, 1023 (341 kana) and 1022 bytes (511 cells)
    for (size_t i = 0; i < sizeof lines / sizeof lines[0]; i++) {
        SDL_FillRect(a, nullptr, 0);
        EXPECT_EQ(text_printf_lb(0, a, 0, 16, 39, 100, g_white, "%s", longs[i].c_str()), lines[i]);
        // Without line breaking the whole text is one row in the largest font, so most of it has
        // to be clipped at the right edge.
        text_printf(1, a, 0, 16, g_white, "%s", longs[i].c_str());
        EXPECT_EQ(text_utf8_lines(0, "%s", longs[i].c_str()), lines[i]);
        EXPECT_GT(count_not(a, 0), 0);
    }
}

TEST_F(GuiText, MessageBoxOnTheScreen)
{
    // A surface that needs locking may only have its pixels read while locked, and pixel_at reads
    // them directly.
    if (SDL_MUSTLOCK(screen))
        SDL_LockSurface(screen);
    SDL_FillRect(screen, nullptr, 0);
    gui_draw_messagebox(screen, "Scanning...");
    Uint16 green = (Uint16)SDL_MapRGB(screen->format, 0, 192, 0);
    Uint16 white = (Uint16)SDL_MapRGB(screen->format, 255, 255, 255);
    int outside = 0, greens = 0, whites = 0;
    for (int y = 0; y < 240; y++) {
        for (int x = 0; x < 320; x++) {
            Uint16 p = pixel_at(screen, x, y);
            bool inside = x >= 100 && x < 220 && y >= 80 && y < 160;
            bool text_top = y >= 78 && y < 80;  // the text's top sits 2 rows above the box
            // The message is 11 cells of 8 pixels, 88 in all, so it fits the 120-pixel box and any
            // other colour beside the box is an error.
            outside += !inside && !text_top && p != 0;
            greens += inside && p == green;
            whites += inside && p == white;
        }
    }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(whites, 20);
    // The box has 9600 pixels, so at least 9001 must still be the plain green.
    EXPECT_GT(greens, 120 * 80 - 600);  // the text covers little of the box
    // the text starts at the top left; the other corners stay green
    EXPECT_EQ(pixel_at(screen, 219, 80), green);
    EXPECT_EQ(pixel_at(screen, 100, 159), green);
    EXPECT_EQ(pixel_at(screen, 219, 159), green);
    if (SDL_MUSTLOCK(screen))
        SDL_UnlockSurface(screen);
}

TEST_F(GuiText, MessageBoxTextTakesFourLinesAtTheScreenWidth)
{
    // 200 letters at 39 a line would need six lines. The box is 80 rows high, room for five of 16,
    // yet the text stops after four.
    const std::string text = letters(200);  // six lines of 39 cells: only four are drawn
    gui_draw_messagebox(a, text.c_str());
    gui_draw_box_fill(b, 100, 80, 120, 80, (int)SDL_MapRGB(b->format, 0, 192, 0));
    // Line i starts at letter 39 * i, as each full line takes 39 one-cell letters.
    for (int i = 0; i < 4; i++)
        text_printf(0, b, 100, 80 + 16 * i, g_white, "%s", text.substr(39 * i, 39).c_str());
    EXPECT_TRUE(same_pixels(a, b));
    int past_box = 0;  // the limit is the screen's: lines run past the box's right edge
    // Rows start at 78 because the text's top lies two rows above the box. A full line is 312
    // pixels from column 100, so it reaches the surface's right edge.
    for (int y = 78; y < 160; y++)
        for (int x = 220; x < 320; x++)
            past_box += pixel_at(a, x, y) != 0;
    EXPECT_GT(past_box, 50);
}

// Backgrounds under a kept text: two plain colours, rows striped in two
// colours (and the same stripes a row lower), and the plain colour with one
// pixel changed where the text lands.
enum Under { kPlain, kOtherPlain, kStripes, kStripesShifted, kPlainDot };

void paint_under(SDL_Surface *s, Under under)
{
    // The plain colour goes down first, as the stripes and the single dot are painted over it.
    SDL_FillRect(s, nullptr, under == kOtherPlain ? 0x4321 : 0x1234);
    if (under == kStripes || under == kStripesShifted) {
        // The stripes cover the even rows, or the odd ones when shifted. The pattern repeats every
        // two rows, which decides the cases below that move the text by one row or by two.
        for (int y = under == kStripes ? 0 : 1; y < s->h; y += 2) {
            SDL_Rect row = {0, (Sint16)y, (Uint16)s->w, 1};
            SDL_FillRect(s, &row, 0x07e0);
        }
    }
    if (under == kPlainDot)
        ((Uint16 *)((Uint8 *)s->pixels + 55 * s->pitch))[20] = 0x1235;
}

TEST_F(GuiText, KeptTextIsCopiedOnlyWhereTheSamePixelsLieBeneath)
{
    // A second draw either copies the kept pixels or renders afresh, as the
    // count of rendered texts tells; either way it leaves exactly what an
    // uncached draw leaves.
    struct Case {
        const char *name;
        Under under1; int x1, y1;
        Under under2; int x2, y2;
        Uint32 colour2;
        bool other_format;
        // True when the second draw must reuse the kept pixels without rendering anything.
        bool copied;
    };
    // Moving the text is no obstacle as long as the pixels beneath match. Two rows down the
    // stripes fall into step again, one row down they do not. A text kept while cut at an edge
    // lacks the hidden part, so it serves only a draw that is cut the same way.
    const Case cases[] = {
        {"same place",                    kPlain,   10, 50,  kPlain,          10, 50,  g_white, false, true},
        {"another place",                 kPlain,   10, 50,  kPlain,          40, 120, g_white, false, true},
        {"another colour beneath",        kPlain,   10, 50,  kOtherPlain,     10, 50,  g_white, false, false},
        {"stripes, same place",           kStripes, 10, 50,  kStripes,        10, 50,  g_white, false, true},
        {"stripes, two rows lower",       kStripes, 10, 50,  kStripes,        10, 52,  g_white, false, true},
        {"stripes, one row lower",        kStripes, 10, 50,  kStripes,        10, 51,  g_white, false, false},
        {"stripes shifted",               kStripes, 10, 50,  kStripesShifted, 10, 50,  g_white, false, false},
        {"one pixel beneath changed",     kPlain,   10, 50,  kPlainDot,       10, 50,  g_white, false, false},
        {"cut at the left, then whole",   kPlain,   -7, 50,  kPlain,          10, 50,  g_white, false, false},
        {"cut at the left twice",         kPlain,   -7, 50,  kPlain,          -7, 90,  g_white, false, true},
        {"cut at the right twice",        kPlain,   290, 50, kPlain,          290, 80, g_white, false, true},
        {"cut at the top, then whole",    kPlain,   10, -3,  kPlain,          10, 50,  g_white, false, false},
        {"cut at the bottom twice",       kPlain,   10, 232, kPlain,          10, 232, g_white, false, true},
        {"another text colour",           kPlain,   10, 50,  kPlain,          10, 50,  g_black, false, false},
        {"another pixel format",          kPlain,   10, 50,  kPlain,          10, 50,  g_white, true,  false},
    };
    const char *text = "Hg \xE5\xA4\x9C\xE6\x98\x8E\xE3\x81\x91 42";
    for (const Case &c : cases) {
        // This format gives green five bits instead of six, so the same colours are different
        // words and kept pixels would show wrong colours.
        SDL_Surface *second = c.other_format ? SDL_CreateRGBSurface(SDL_SWSURFACE, 320, 240, 16, 0x7c00, 0x03e0,
                                                                     0x001f, 0)
                                             : new_surface(320, 240);
        // The reference surface takes its masks from the second one, since same_pixels compares
        // raw words.
        SDL_Surface *want = SDL_CreateRGBSurface(SDL_SWSURFACE, 320, 240, 16, second->format->Rmask,
                                                 second->format->Gmask, second->format->Bmask, 0);
        // Texts kept by an earlier case could otherwise satisfy the second draw and hide whether
        // this case's first draw did.
        text_cache_clear();
        paint_under(a, c.under1);
        text_printf(0, a, c.x1, c.y1, g_white, "%s", text);
        EXPECT_EQ(text_cache_entries(), 1) << c.name;

        paint_under(second, c.under2);
        // The counter is read between the two draws. If it is unchanged after the second, nothing
        // was rendered and the pixels must have been copied.
        int rendered = font_rendered();
        text_printf(0, second, c.x2, c.y2, c.colour2, "%s", text);
        EXPECT_EQ(font_rendered() == rendered, c.copied) << c.name;

        // A limit of 0 turns keeping off, so the reference is drawn afresh. It comes after the
        // check above, so that its own rendering does not count there.
        g_text_cache_limit = 0;
        paint_under(want, c.under2);
        text_printf(0, want, c.x2, c.y2, c.colour2, "%s", text);
        g_text_cache_limit = TEXT_CACHE_ENTRIES;

        EXPECT_GT(count_not(want, c.colour2 == g_black ? 0 : 0xffff), 0);
        EXPECT_TRUE(same_pixels(second, want)) << c.name;
        SDL_FreeSurface(second);
        SDL_FreeSurface(want);
    }
    text_cache_clear();
}

TEST_F(GuiText, KeptTextsStayWithinTheBoundsAndGoWhenTheFontsClose)
{
    // 13 kanji of two cells are the 26 cells of that font's line. The number put in front makes
    // each text different and pushes its end past the right edge.
    const std::string wide = ts_repeat("\xE6\x9B\xB8", 13);  // the 24-pixel font's whole line
    const int limits[] = {TEXT_CACHE_ENTRIES, 5, 1};
    for (int limit : limits) {
        text_cache_clear();
        g_text_cache_limit = limit;
        // This records the highest count seen. Under the small limits it must reach the limit
        // exactly, which shows that the cache fills up and does not merely stay empty. Under the
        // full limit the byte bound takes effect first, so the size is checked there instead.
        int most = 0;
        // Each round draws two new texts, six times the full number of entries in all, so old ones
        // must be dropped under every limit.
        for (int i = 0; i < 3 * TEXT_CACHE_ENTRIES; i++) {
            SDL_FillRect(a, nullptr, 0);
            text_printf(0, a, 0, 16, g_white, "row %d", i);
            text_printf(1, a, 0, 100, g_white, "%d%s", i, wide.c_str());
            // Both bounds are checked after every round, so a passing excess would be caught as
            // well as one at the end.
            EXPECT_LE(text_cache_entries(), limit);
            EXPECT_LE(text_cache_size(), (size_t)TEXT_CACHE_BYTES);
            most = std::max(most, text_cache_entries());
        }
        // The wide lines alone would pass the byte bound long before the count.
        if (limit == TEXT_CACHE_ENTRIES)
            EXPECT_GT(text_cache_size(), (size_t)TEXT_CACHE_BYTES * 3 / 4);
        else
            EXPECT_EQ(most, limit);
    }
    g_text_cache_limit = TEXT_CACHE_ENTRIES;
    // Something has to be kept at this point, or the zero counts after closing would prove
    // nothing.
    EXPECT_GT(text_cache_entries(), 0);
    text_close_fonts();
    EXPECT_EQ(text_cache_entries(), 0);
    EXPECT_EQ(text_cache_size(), 0u);
    // The suite shares its fonts, so they are opened again for the tests that follow.
    ASSERT_EQ(ts_fonts_open(), "");
}
