// The rasterizer under the text calls: today's pixels against those recorded
// from the build that drew text with SDL_ttf (tests/reference/, made by
// scripts/record-text-reference): the same rows, cell boxes and blended
// pixels for the program's own texts, several scripts, glyphs the font lacks,
// byte order marks, invalid and cut UTF-8, ink below the cell and clipping at
// each edge, each drawn afresh and then copied from the kept texts. Then font
// files that are damaged, cut short or no font at all, the glyph cache's
// bounds and what it draws once glyphs were dropped, and bytes of any kind at
// the three sizes.
#include "mini_font.h"
#include "mini_gui_test.h"
#include "reference/text_cases.h"
#include "test_fonts_fixture.h"
#include "test_support.h"
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

typedef std::map<std::string, std::vector<uint32_t>> recorded_inks;

bool read32(FILE *f, uint32_t *v)
{
    unsigned char b[4];
    if (fread(b, 1, 4, f) != 4)
        return false;
    *v = b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
    return true;
}

recorded_inks read_reference(const std::string &path)
{
    recorded_inks inks;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return inks;
    for (;;) {
        std::string name;
        int c;
        while ((c = fgetc(f)) > 0)
            name += (char)c;
        uint32_t n;
        if (c != 0 || !read32(f, &n))
            break;
        std::vector<uint32_t> ink(n * 2);
        for (uint32_t &v : ink) {
            if (!read32(f, &v))
                n = 0;
        }
        inks[name] = ink;
    }
    fclose(f);
    return inks;
}

// The largest difference in one channel, in steps of the 16-bit screen.
int channel_step(uint32_t a, uint32_t b)
{
    int r = abs((int)(a >> 11) - (int)(b >> 11));
    int g = abs((int)(a >> 5 & 63) - (int)(b >> 5 & 63));
    int bl = abs((int)(a & 31) - (int)(b & 31));
    return std::max(r, std::max(g, bl));
}

std::string compare_ink(const std::vector<uint32_t> &want, const std::vector<uint32_t> &got)
{
    if (want == got)
        return "";
    std::map<uint32_t, uint32_t> w, g;
    for (size_t i = 0; i + 1 < want.size(); i += 2)
        w[want[i]] = want[i + 1];
    for (size_t i = 0; i + 1 < got.size(); i += 2)
        g[got[i]] = got[i + 1];
    int only_want = 0, only_got = 0, differ = 0, step = 0;
    for (auto &p : w) {
        auto q = g.find(p.first);
        if (q == g.end())
            only_want++;
        else if (q->second != p.second) {
            differ++;
            step = std::max(step, channel_step(p.second, q->second));
        }
    }
    for (auto &p : g)
        only_got += !w.count(p.first);
    char out[160];
    snprintf(out, sizeof out, "%d pixels only recorded, %d only drawn now, %d of other value (up to %d steps)",
             only_want, only_got, differ, step);
    return out;
}

// Every text's pixels as the alpha image the rasterizer made, or "" when none.
std::string render(int size, const std::string &text)
{
    font_image img;
    if (font_render(size, text.c_str(), g_white, &img) != 0)
        return "";
    std::string out = std::to_string(img.w) + "x" + std::to_string(img.h) + ":";
    out.append((const char *)img.alpha, (size_t)img.w * img.h);
    font_image_free(&img);
    return out;
}

// Code point cp as UTF-8 (up to three bytes).
std::string utf8(unsigned cp)
{
    std::string s;
    if (cp < 0x80) {
        s += (char)cp;
    } else if (cp < 0x800) {
        s += (char)(0xC0 | cp >> 6);
        s += (char)(0x80 | (cp & 0x3F));
    } else {
        s += (char)(0xE0 | cp >> 12);
        s += (char)(0x80 | (cp >> 6 & 0x3F));
        s += (char)(0x80 | (cp & 0x3F));
    }
    return s;
}

const char *const kScripts[] = {
    "Hello, World! gjpqy",
    "\xC3\xA9\xC3\xA0\xC3\xBC \xCE\xB1\xCE\xB2\xCE\xB3 \xD0\x96\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C",
    "\xE5\x90\xBE\xE8\xBC\xA9\xE3\x81\xAF\xE7\x8C\xAB\xE3\x81\xA7\xE3\x81\x82\xE3\x82\x8B",
    "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xE0\xB8\xAA\xE0\xB8\xA7 \xF0\x9F\x98\x80",
};

class Font : public FontsOpen {
protected:
    void TearDown() override
    {
        g_font_glyph_budget = FONT_GLYPH_BYTES;
        ASSERT_EQ(ts_fonts_open(), "");   // the real font again
    }
};


}  // namespace

TEST_F(Font, EveryTextShowsThePixelsTheSdlTtfBuildShowed)
{
    const char *root = getenv("VESK_SOURCE_DIR");
    recorded_inks inks = read_reference(std::string(root ? root : ".") + "/tests/reference/text_reference.bin");
    ASSERT_EQ(inks.size(), sizeof text_cases / sizeof text_cases[0]);
    SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, TEXT_CASE_W, TEXT_CASE_H, 16, 0xf800, 0x07e0, 0x001f, 0);
    const int limits[] = {0, TEXT_CACHE_ENTRIES, TEXT_CACHE_ENTRIES};   // afresh, kept, copied
    for (const text_case &c : text_cases) {
        ASSERT_TRUE(inks.count(c.name)) << c.name;
        const std::vector<uint32_t> &want = inks[c.name];
        EXPECT_GT(want.size(), 20u) << c.name;   // the case draws something
        text_cache_clear();
        for (int limit : limits) {
            g_text_cache_limit = limit;
            text_case_draw(c, s);
            EXPECT_EQ(compare_ink(want, text_case_ink(c, s)), "") << c.name << ", cache " << limit;
        }
    }
    g_text_cache_limit = TEXT_CACHE_ENTRIES;
    SDL_FreeSurface(s);
}

TEST_F(Font, FilesThatAreNoFontLeaveEveryFontClosed)
{
    std::string real = ts_read_file(ts_font_path());
    ASSERT_GT(real.size(), 4096u);
    struct Case { const char *name; std::string bytes; };
    const Case cases[] = {
        {"empty",              ""},
        {"text",               "This is not a font at all.\n"},
        {"first 12 bytes",     real.substr(0, 12)},
        {"table index cut",    real.substr(0, 100)},
        {"header scrambled",   std::string(64, '\xff') + real.substr(64)},
    };
    for (const Case &c : cases) {
        std::string path = *tmp / "font.ttf";
        ts_write_file(path, c.bytes);
        sys_copy_text(g_fontfile, sizeof g_fontfile, path.c_str());
        EXPECT_EQ(text_open_fonts(), -1) << c.name;
        for (int f = 0; f < TEXT_FONTS; f++) {
            EXPECT_EQ(g_fonts[f], nullptr) << c.name;
            EXPECT_EQ(text_get_height(f), 0) << c.name;
            EXPECT_EQ(render(f, "abc"), "") << c.name;
            EXPECT_EQ(text_printf_lb(f, screen, 0, 16, 39, 10, g_white, "%s", kScripts[2]), 1) << c.name;
        }
    }
}

TEST_F(Font, DamagedGlyphDataDrawsWithinItsBuffers)
{
    // The table index survives, so the face opens; the outlines behind it are
    // cut off or overwritten. Whatever a glyph gives, drawing keeps to the
    // image and the surface (the sanitizers watch), and the line count holds.
    std::string real = ts_read_file(ts_font_path());
    std::string scrambled = real;
    for (size_t i = real.size() / 3; i < real.size(); i += 7)
        scrambled[i] = (char)(scrambled[i] * 31 + 17);
    struct Case { const char *name; std::string bytes; };
    const Case cases[] = {
        {"cut to a third",  real.substr(0, real.size() / 3)},
        {"cut at the end",  real.substr(0, real.size() - 1000)},
        {"outlines overwritten", scrambled},
    };
    int opened = 0;
    for (const Case &c : cases) {
        std::string path = *tmp / "font.ttf";
        ts_write_file(path, c.bytes);
        sys_copy_text(g_fontfile, sizeof g_fontfile, path.c_str());
        if (text_open_fonts() != 0)
            continue;   // refused whole, as a file that is no font
        opened++;
        for (int f = 0; f < TEXT_FONTS; f++) {
            for (const char *text : kScripts) {
                text_printf(f, screen, -3, 5, g_white, "%s", text);
                int lines = text_utf8_lines_width(f, 10, "%s", text);
                EXPECT_EQ(text_printf_lb(f, screen, 300, 230, 10, 99, g_white, "%s", text), lines) << c.name;
            }
        }
    }
    EXPECT_GT(opened, 0);
}

TEST_F(Font, GlyphCacheKeepsToItsBoundsAndDrawsTheSameAfterDropping)
{
    // The reference images, made while every glyph is kept.
    std::vector<std::string> before;
    for (int f = 0; f < TEXT_FONTS; f++)
        for (const char *text : kScripts)
            before.push_back(render(f, text));
    // A long run of distinct kanji, line by line, through a budget so small
    // that glyphs are dropped within one text and the largest are kept none.
    const size_t budgets[] = {FONT_GLYPH_BYTES, 4096, 256};
    for (size_t budget : budgets) {
        text_cache_clear();
        g_font_glyph_budget = budget;
        size_t most = 0;
        for (unsigned cp = 0x4E00; cp < 0x4E00 + 2400; cp += 40) {
            std::string line;
            for (unsigned k = 0; k < 40; k++)
                line += utf8(cp + k);
            for (int f = 0; f < TEXT_FONTS; f++) {
                ASSERT_NE(render(f, line), "");
                ASSERT_LE(font_glyph_bytes(), budget);
                ASSERT_LE(font_glyphs(), FONT_GLYPH_SLOTS);
                most = std::max(most, font_glyph_bytes());
            }
        }
        EXPECT_GT(most, budget / 2) << budget;   // the cache was put to use
        size_t i = 0;
        for (int f = 0; f < TEXT_FONTS; f++)
            for (const char *text : kScripts)
                EXPECT_EQ(render(f, text), before[i++]) << "font " << f << ", budget " << budget << ": " << text;
    }
}

TEST_F(Font, OneTextOfMoreGlyphsThanTheCacheHoldsDrawsEachOfThem)
{
    // The 24-pixel font's kanji are 24 pixels apart with nothing reaching
    // past: the long text's image is each one's own image side by side.
    g_font_glyph_budget = 2048;
    std::string text;
    std::vector<std::string> alone;
    for (unsigned cp = 0x5000; alone.size() < 120; cp++) {
        if (render(1, utf8(cp)).compare(0, 3, "24x") != 0)
            continue;   // one the font lacks, or one wider than its cell
        text += utf8(cp);
        alone.push_back(utf8(cp));
    }
    font_image img;
    ASSERT_EQ(font_render(1, text.c_str(), g_white, &img), 0);
    ASSERT_EQ(img.w, 24 * (int)alone.size());
    for (unsigned k = 0; k < alone.size(); k++) {
        font_image one;
        ASSERT_EQ(font_render(1, alone[k].c_str(), g_white, &one), 0);
        ASSERT_EQ(one.w, 24);
        ASSERT_EQ(one.h, img.h);
        for (int y = 0; y < one.h; y++)
            ASSERT_EQ(memcmp(one.alpha + y * 24, img.alpha + y * img.w + 24 * k, 24), 0) << "glyph " << k << " row " << y;
        font_image_free(&one);
    }
    font_image_free(&img);
}

TEST_F(Font, AnyBytesAtAnySizeGiveAnImageWithinBounds)
{
    // Every byte value in every position of a short text, a partial sequence
    // at the end included: the image, when there is one, has the cell's
    // height at least and is blended inside the surface.
    std::string text = "a\xE6\xBC\xA2" "b";
    for (size_t pos = 0; pos <= text.size(); pos++) {
        for (int byte = 1; byte < 256; byte++) {
            std::string t = text.substr(0, pos) + (char)byte + text.substr(pos);
            for (std::string u : {t, t.substr(0, t.size() - 1), t.substr(0, pos + 1)}) {
                for (int f = 0; f < TEXT_FONTS; f++) {
                    font_image img;
                    if (font_render(f, u.c_str(), g_white, &img) != 0) {
                        EXPECT_EQ(img.alpha, nullptr);
                        continue;
                    }
                    EXPECT_GE(img.h, g_font_height[f]);
                    font_blit(&img, screen, 320 - img.w / 2, 240 - img.h / 2);
                    font_blit(&img, screen, -img.w / 2, -img.h / 2);
                    font_image_free(&img);
                }
            }
        }
    }
}
