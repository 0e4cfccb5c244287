// The text reader read as a person reads it: real texts in many scripts at the
// three font sizes, paged through with down to their last row and back with
// up, checked by what each screen shows. The screen is twice as wide as the
// handheld's, so that a row running past x 320 shows instead of being clipped.
#include "mini_view_test.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <set>
#include <string>
#include <vector>

#include "mini_gui_test.h"
#include "mini_uty.h"
#include "test_support.h"
#include "test_view_root.h"

namespace {

const int kWide = 640;
const int kScreenW = 320;

// ---- what the reader should show, worked out from the text itself ----

// Bytes and cells of the character at s[i]: one cell below U+0800 and for the
// half-width forms, two for the rest; cells -1 when the text ends inside it.
struct Char {
    size_t len;
    int    cells;
};

Char char_at(const std::string &s, size_t i)
{
    unsigned char c = s[i];
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + len > s.size())
        return {s.size() - i, -1};
    uint32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; k++)
        cp = cp << 6 | (s[i + k] & 0x3F);
    bool narrow = cp < 0x800 || (cp >= 0xFF61 && cp <= 0xFFDC) || (cp >= 0xFFE8 && cp <= 0xFFEE);
    return {len, narrow ? 1 : 2};
}

// The rows a line breaks into at `cells` per row; a character cut short by
// the end of the file is not shown.
std::vector<std::string> rows_of(const std::string &line, int cells)
{
    std::vector<std::string> rows;
    std::string row;
    int used = 0;
    for (size_t i = 0; i < line.size();) {
        Char ch = char_at(line, i);
        if (ch.cells < 0)
            break;
        row += line.substr(i, ch.len);
        i += ch.len;
        used += ch.cells;
        if (used >= cells) {
            rows.push_back(row);
            row.clear();
            used = 0;
        }
    }
    if (!row.empty() || rows.empty())
        rows.push_back(row);
    return rows;
}

// ---- the texts ----

std::string long_paragraph(void)
{
    const char *sentences[] = {
        "The river ran past the mill and under the old stone bridge.",
        "Nobody in the village remembered who had built the bridge, or when.",
        "In spring the water rose so high that it touched the arch.",
        "Children dropped sticks from one side and ran to watch them come out on the other.",
        "The miller said the bridge would outlast them all, and he was right.",
    };
    std::string text;
    for (int i = 0; text.size() < 1500; i++)
        text += "(" + std::to_string(i + 1) + ") " + sentences[i % 5] + " ";
    return text;
}

std::string cjk_line(void)
{
    // 97 characters, so that rows of 20, 13 and 32 never repeat in step.
    const std::string kanji =
        "吾輩は猫である名前はまだ無いどこで生れたかとんと見当がつかぬ何でも薄暗いじめじめした所で泣いて"
        "いた事だけは記憶している吾輩はここで始めて人間というものを見たしかもあとで聞くとそれは書生と"
        "いう人間中で一番獰悪な種族";
    std::string out;
    for (size_t i = 0; out.size() < 1200; i += 3)
        out += kanji.substr(i % kanji.size(), 3);
    return out;
}

struct Text {
    const char *what;
    std::string content;
};

std::vector<Text> texts(void)
{
    return {
        {"Latin", "Über den Wolken muss die Freiheit wohl grenzenlos sein: café, naïve, façade, œuvre, "
                  "smørrebrød, Ångström, señor, Łódź, Dvořák, Þingvellir.\n"
                  "Le cœur a ses raisons que la raison ne connaît point.\n\nEnd.\n"},
        {"Cyrillic", "Мой дядя самых честных правил, когда не в шутку занемог, он уважать себя заставил "
                     "и лучше выдумать не мог. Его пример другим наука; но, боже мой, какая скука с "
                     "больным сидеть и день и ночь, не отходя ни шагу прочь!\nЁлка, щётка, объём.\n"},
        {"Greek", "Η γρήγορη καφέ αλεπού πηδά πάνω από τον τεμπέλη σκύλο. Ξεσκεπάζω την ψυχοφθόρα "
                  "βδελυγμία. Όλοι οι άνθρωποι γεννιούνται ελεύθεροι και ίσοι στην αξιοπρέπεια.\n"},
        {"mixed CJK", "吾輩は猫である。名前はまだ無い。Natsume Sōseki (夏目漱石) wrote it in 1905; "
                      "どこで生れたかとんと見当がつかぬ。ASCII and 日本語 side by side, 全角ＡＢＣ "
                      "and ﾊﾝｶｸ too.\n"},
        {"half-width katakana", "ｲﾛﾊﾆﾎﾍﾄ ﾁﾘﾇﾙｦ ﾜｶﾖﾀﾚｿ ﾂﾈﾅﾗﾑ ｳｲﾉｵｸﾔﾏ ｹﾌｺｴﾃ ｱｻｷﾕﾒﾐｼ ｴﾋﾓｾｽﾝ｡ "
                                "ﾃﾞﾝﾜﾊﾞﾝｺﾞｳ ｦ ｵｼｴﾃｸﾀﾞｻｲ｡ ｶﾞｷﾞｸﾞｹﾞｺﾞ ｰ ｢ﾃｽﾄ｣ ￩￪￫￬ ￭￮\n"},
        {"long paragraphs", long_paragraph() + "\n" + long_paragraph().substr(40) + "\n"},
        {"1200-byte CJK line", cjk_line() + "\n"},
        // The first two bytes of "む": drawn, they would show as "む" itself.
        {"trailing cut sequence", "The file ends inside a character: 最後の文字" + std::string("\xE3\x82")},
    };
}

// ---- reading the screen ----

class Reader : public ::testing::Test {
protected:
    SDL_Surface *wide = nullptr;
    SDL_Surface *ref = nullptr;

    void SetUp() override
    {
        root_forget();
        SDL_PixelFormat *f = g_screen->format;
        wide = SDL_CreateRGBSurface(SDL_SWSURFACE, kWide, 240, 16, f->Rmask, f->Gmask, f->Bmask, 0);
        ref = SDL_CreateRGBSurface(SDL_SWSURFACE, kWide, 240, 16, f->Rmask, f->Gmask, f->Bmask, 0);
        ASSERT_NE(wide, nullptr);
        ASSERT_NE(ref, nullptr);
        sys_init(wide);
        sys_set_msg_caption(nullptr);
    }
    void TearDown() override
    {
        close_all();
        sys_init(g_screen);
        SDL_FreeSurface(wide);
        SDL_FreeSurface(ref);
    }

    void open(const std::string &content, int font)
    {
        std::string path = *g_tmp / "reading.txt";
        ts_write_file(path, content);
        g_font_size = font;
        sys_set_path(path.c_str());
        sys_call(SYS_ID_TEXT);
        ASSERT_NE(tmng, nullptr);
    }
    void draw(void)
    {
        SDL_FillRect(wide, nullptr, 0);
        sys_get_callback()->draw();
    }
    std::string pixels(SDL_Surface *s) const
    {
        return std::string((const char *)s->pixels, (size_t)s->pitch * s->h);
    }
    // The middle of text row `row` left of the scrollbar: the band that no
    // neighbouring row's glyphs reach.
    std::string band(SDL_Surface *s, int row) const
    {
        int lh = tmng->line_height;
        std::string out;
        for (int y = VIEW_TOP + row * lh + 2; y < VIEW_TOP + (row + 1) * lh - 3; y++)
            out.append((const char *)s->pixels + y * s->pitch, TEXT_AREA_W * 2);
        return out;
    }
    // The band of a row drawn alone on the first text row, straight through the font.
    std::string band_of(const std::string &text)
    {
        SDL_FillRect(ref, nullptr, 0);
        font_image img;
        if (font_render(tmng->font_index, text.c_str(), g_white, &img) == 0)
            font_blit(&img, ref, 0, VIEW_TOP - 2);
        font_image_free(&img);
        return band(ref, 0);
    }
    int ink_past_screen(void) const
    {
        int n = 0;
        for (int y = 0; y < wide->h; y++)
            for (int x = kScreenW; x < kWide; x++)
                n += ((const Uint16 *)((const Uint8 *)wide->pixels + y * wide->pitch))[x] != 0;
        return n;
    }
    void down_to_the_end(std::set<std::string> &seen, int &moves, std::string &last_screen);
};

// Presses down until the window no longer moves, noting every row's band on the way.
void Reader::down_to_the_end(std::set<std::string> &seen, int &moves, std::string &last_screen)
{
    moves = 0;
    for (int i = 0; i < 2000; i++) {
        draw();
        EXPECT_EQ(ink_past_screen(), 0) << "screen " << i;
        for (int row = 0; row < tmng->view_lines; row++)
            seen.insert(band(wide, row));
        int top = tmng->top, top_row = tmng->top_row;
        sys_get_callback()->down();
        if (tmng->top == top && tmng->top_row == top_row)
            break;
        moves++;
    }
    last_screen = pixels(wide);
}

TEST_F(Reader, EveryRowOfEveryTextIsShownAtEveryFontSize)
{
    for (const Text &t : texts()) {
        for (int font = 0; font < TEXT_FONTS; font++) {
            SCOPED_TRACE(std::string(t.what) + ", font " + std::to_string(font));
            open(t.content, font);
            ASSERT_EQ(tmng->font_index, font);
            std::vector<std::string> rows;
            size_t last_line_rows = 0;
            for (const std::string &line : ts_text_pieces(t.content)) {
                std::vector<std::string> line_rows = rows_of(line, text_get_w_limit(font));
                rows.insert(rows.end(), line_rows.begin(), line_rows.end());
                last_line_rows = line_rows.size();
            }
            draw();
            std::string first_screen = pixels(wide);

            std::set<std::string> seen;
            int moves = 0;
            std::string last_screen;
            down_to_the_end(seen, moves, last_screen);
            for (size_t i = 0; i < rows.size(); i++)
                EXPECT_TRUE(seen.count(band_of(rows[i]))) << "row " << i << " never shown: " << rows[i];
            // At the end the text's last row is the screen's last one with text,
            // on the bottom row when the last line is taller than the screen.
            int last_inked = -1;
            std::string blank = band_of("");
            for (int row = 0; row < tmng->view_lines; row++)
                if (band(wide, row) != blank)
                    last_inked = row;
            ASSERT_GE(last_inked, 0);
            EXPECT_TRUE(band(wide, last_inked) == band_of(rows.back())) << "last row " << rows.back();
            if ((int)last_line_rows > tmng->view_lines) {
                EXPECT_EQ(last_inked, tmng->view_lines - 1);
            }
            for (int i = 0; i < moves; i++)
                sys_get_callback()->up();
            draw();
            EXPECT_TRUE(pixels(wide) == first_screen) << "up " << moves << " times does not lead back";
            close_all();
        }
    }
}

// A text whose last line wraps lets the window pass line_count - view_lines:
// the thumb then sits at the track's end, whole.
TEST_F(Reader, ThumbStaysWholeAtTheEndOfAWrappedText)
{
    std::string content;
    for (int i = 0; i < 20; i++)
        content += "line " + std::to_string(i) + "\n";
    content += ts_repeat("w", 300) + "\n";  // eight rows at font 0
    sys_set_msg_caption(" T ");
    open(content, 0);
    ASSERT_EQ(tmng->view_lines, 13);
    std::set<std::string> seen;
    int moves = 0;
    std::string last_screen;
    down_to_the_end(seen, moves, last_screen);
    EXPECT_GT(tmng->top, tmng->line_count - tmng->view_lines);
    draw();
    Uint16 thumb = (Uint16)SDL_MapRGB(wide->format, 60, 220, 0);
    int first = -1, count = 0;
    for (int y = VIEW_TOP; y < 240; y++) {
        bool on = ((const Uint16 *)((const Uint8 *)wide->pixels + y * wide->pitch))[317] == thumb;
        if (on && first < 0)
            first = y;
        count += on;
    }
    EXPECT_EQ(count, tmng->bar_len);
    EXPECT_EQ(first + tmng->bar_len, 240);
}

} // namespace
