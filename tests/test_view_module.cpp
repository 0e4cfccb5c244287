// The viewer as a module, driven through its slots with the real framework:
// the list chooser's results, the text reader's loader on awkward files, font
// cycling, and what the draw slot leaves on the screen surface.
#include "mini_view_test.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "mini_db.h"
#include "mini_gui_test.h"
#include "mini_uty_test.h"
#include "test_support.h"
#include "test_view_root.h"

namespace {

// The table is asked for at each press, because opening or ending a module changes which one the
// framework treats as current.
callback_table *viewer(void)
{
    return sys_get_callback();
}

// Each test opens the viewer above the recording root, so a result that comes back lands in the
// g_root variables. TearDown closes what is still open even when an assertion has ended the test
// early.
class Viewer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sets the recorded value and id to 99, which no test expects, so a result that never
        // arrives cannot pass for a real one.
        root_forget();
        // The font index outlives a viewer. Without this reset a test would start with its
        // predecessor's font, and the pixel tests count on the 16-pixel rows of font 0.
        g_font_size = 0;
        sys_set_msg_caption(nullptr);
    }
    void TearDown() override { close_all(); }

    void open_list(menu_item *list, const char *caption = nullptr)
    {
        // The caption has to be set before the viewer opens, since it decides on opening whether a
        // footer row is kept.
        sys_set_msg_caption(caption);
        sys_menu(list);
        ASSERT_NE(tmng, nullptr);
    }
    void open_text(const std::string &content, const char *name = "t.txt")
    {
        std::string path = *g_tmp / name;
        ts_write_file(path, content);
        open_text_path(path);
    }
    void open_text_path(const std::string &path)
    {
        sys_set_path(path.c_str());
        sys_call(SYS_ID_TEXT);
        ASSERT_NE(tmng, nullptr);
    }
    // Each line is taken as a C string, so it ends at its first NUL byte.
    std::vector<std::string> shown_lines()
    {
        std::vector<std::string> out;
        for (int i = 0; i < tmng->line_count; i++)
            out.push_back(app_get_text_line(i));
        return out;
    }
};

std::vector<menu_item> menu_of(const std::vector<const char *> &texts)
{
    std::vector<menu_item> list;
    for (const char *t : texts)
        list.push_back({t});
    // The entry with a null text ends the list; sys_menu gets only a pointer and no count.
    list.push_back({nullptr});
    return list;
}

// ---- list chooser ----

TEST_F(Viewer, ListChooserAnswersWithTheButtonsResult)
{
    enum { ENTER, CANCEL, MENU };
    struct { int downs, button, value; } cases[] = {
        {1, ENTER, 1}, {0, ENTER, 0}, {5, ENTER, 2}, {1, CANCEL, LIST_CANCEL}, {1, MENU, LIST_MENU},
    };
    auto list = menu_of({"first", "second", "third"});
    for (auto &c : cases) {
        open_list(list.data(), " Songs ");
        EXPECT_EQ(tmng->line_count, 3);
        for (int i = 0; i < c.downs; i++)
            viewer()->down();
        callback_table *v = viewer();
        sys_update_flag = 0;
        (c.button == ENTER ? v->enter : c.button == CANCEL ? v->cancel : v->menu)();
        EXPECT_EQ(sys_update_flag, 1) << c.downs << " " << c.button;
        EXPECT_EQ(g_root_value, c.value) << c.downs << " " << c.button;
        EXPECT_EQ(g_root_id, SYS_ID_LIST);
        EXPECT_EQ(sys_get_depth(), 0);
        EXPECT_EQ(tmng, nullptr);
    }
}

// An instance in two modes at once, or a reader with a cursor bar, stops at
// the viewer's assert in a build that checks them.
TEST_F(Viewer, ModeFlagsThatContradictStopAtTheAssert)
{
#ifdef NDEBUG
    GTEST_SKIP() << "asserts are off in this build";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto list = menu_of({"a", "b"});
    open_list(list.data());
    tmng->dir_mode = 1;
    EXPECT_DEATH(viewer()->enter(), "list_mode");
    tmng->dir_mode = 0;
    tmng->cursor_mode = 0;
    EXPECT_DEATH(viewer()->cancel(), "cursor_mode");
    tmng->cursor_mode = 1;
    viewer()->cancel();
    EXPECT_EQ(g_root_value, LIST_CANCEL);
}

TEST_F(Viewer, UpAndDownRequestARedrawAndNeverWrap)
{
    auto list = menu_of({"a", "b", "c"});
    open_list(list.data());
    sys_update_flag = 0;
    // Up on the first line moves nothing, yet the redraw is still requested.
    viewer()->up();
    EXPECT_EQ(sys_update_flag, 1);
    EXPECT_EQ(app_text_current_pos(), 0);
    for (int i = 0; i < 4; i++)
        viewer()->down();
    EXPECT_EQ(app_text_current_pos(), 2);
}

TEST_F(Viewer, WithoutAListTheChooserIsEmpty)
{
    open_list(nullptr);
    EXPECT_EQ(tmng->line_count, 0);
    EXPECT_EQ(tmng->bar_len, 0);  // never computed: a bare track
    viewer()->enter();
    EXPECT_EQ(g_root_backs, 0);
    EXPECT_EQ(sys_get_depth(), 1);
    viewer()->menu();
    EXPECT_EQ(g_root_value, LIST_MENU);
}

TEST_F(Viewer, CaptionDecidesTheFooterRow)
{
    auto list = menu_of({"a"});
    // The 224 pixels from y 16 to 240 hold 14 rows of 16; a footer takes one of them. An empty
    // caption counts as none.
    struct { const char *caption; int footer, view_lines; } cases[] = {
        {" Artists ", 1, 13},
        {"", 0, 14},
        {nullptr, 0, 14},
    };
    for (auto &c : cases) {
        open_list(list.data(), c.caption);
        EXPECT_EQ(tmng->footer_lines, c.footer);
        EXPECT_EQ(tmng->view_lines, c.view_lines);
        // On char pointers EXPECT_EQ compares addresses: the viewer has to hold the framework's
        // own caption string, not a copy.
        EXPECT_EQ(tmng->caption, c.footer ? sys_get_msg_caption() : nullptr);
        // Closed on each pass, or the next viewer would open on top of this one.
        close_all();
    }
}

// ---- text reader ----

TEST_F(Viewer, TextFilesBecomeLinesOfAtMost511Bytes)
{
    std::string a511(511, 'a');
    // A piece that fills up at 511 bytes ends before the newline is read, so that newline then
    // makes an empty line of its own. A character that would reach byte 512 moves whole to the
    // next piece: 509 + 3 and 508 + 4 are both one too many. The NUL case passes its length, 11,
    // because the string would otherwise stop at the first NUL. The literal before "abc" is split
    // because a, b and c would be read as more hex digits.
    struct { const char *what; std::string content; std::vector<std::string> lines; } cases[] = {
        {"last newline", "one\ntwo\nthree\n", {"one", "two", "three"}},
        {"no last newline", "one\ntwo\nthree", {"one", "two", "three"}},
        {"empty", "", {}},
        {"1200-byte line", std::string(1200, 'x'),
         {std::string(511, 'x'), std::string(511, 'x'), std::string(178, 'x')}},
        // Pieces end on a character boundary: 170 kanji (510 bytes), not 170 and a third.
        {"1200-byte CJK line", ts_repeat("\xE6\xBC\xA2", 400),
         {ts_repeat("\xE6\xBC\xA2", 170), ts_repeat("\xE6\xBC\xA2", 170), ts_repeat("\xE6\xBC\xA2", 60)}},
        {"a character across byte 511", std::string(509, 'a') + "\xE3\x81\x82\n" + std::string(508, 'b') + "\xF0\x9F\x98\x80",
         {std::string(509, 'a'), "\xE3\x81\x82", std::string(508, 'b'), "\xF0\x9F\x98\x80"}},
        // Stray bytes in a text that is UTF-8 all the same stay as they are.
        {"stray bytes across byte 511", std::string(510, 'a') + "\x80\x80\n" + ts_repeat("\xE6\xBC\xA2", 16),
         {std::string(510, 'a') + "\x80", "\x80", ts_repeat("\xE6\xBC\xA2", 16)}},
        {"trims CR and TAB, keeps spaces", "crlf\r\ntabs\t\t\nspaces  \n", {"crlf", "tabs", "spaces  "}},
        {"exactly 511 bytes", a511 + "\nnext\n", {a511, "", "next"}},
        {"NUL bytes", std::string("ab\0cd\nef\n\0\n", 11), {"ab", "ef", ""}},
        {"invalid UTF-8", ts_repeat("\xE6\xBC\xA2", 40) + "\n\xfe\x80\xff" "abc\n\xe3\x81\n\xc3",
         {ts_repeat("\xE6\xBC\xA2", 40), "\xfe\x80\xff" "abc", "\xe3\x81", "\xc3"}},
        {"percent signs", "100% %s %d\n", {"100% %s %d"}},
    };
    for (auto &c : cases) {
        open_text(c.content);
        EXPECT_EQ(shown_lines(), c.lines) << c.what;
        // Continuation pieces are numbered like lines of their own.
        for (int i = 0; i < tmng->line_count; i++)
            EXPECT_EQ(app_get_text_index(i), i) << c.what;
        // No pixels are checked here; drawing only has to get through these bytes, at the top and
        // again after scrolling.
        SDL_FillRect(g_screen, nullptr, 0);
        viewer()->draw();
        for (int i = 0; i < 20; i++)
            viewer()->down();
        viewer()->draw();
        close_all();
    }
}

TEST_F(Viewer, AHugeFileHoldsNoMoreThanAWindowOfPieces)
{
    // 4 MB without a line end: every piece is a full 511 bytes.
    open_text(std::string(4 << 20, 'y'));
    EXPECT_EQ(strlen(app_get_text_line(1023)), 511u);
    size_t cap = TEXT_WINDOW_LINES * TEXT_PIECE_MAX;
    auto held = [] { return malloc_usable_size(const_cast<char *>(view_text_held())); };
    EXPECT_GE(held(), cap);
    EXPECT_LT(held(), cap + 4096);
    close_all();
    // A small file takes only what its pieces need.
    open_text("short\nfile\n");
    EXPECT_LT(held(), 64u);
}

// Leaving asks for a redraw, so that the screen below shows in the same pass.
TEST_F(Viewer, TextReaderIgnoresEnterAndMenuAndCancelReturnsMinusOne)
{
    open_text("a\nb\n");
    sys_update_flag = 0;
    viewer()->enter();
    viewer()->menu();
    EXPECT_EQ(sys_get_depth(), 1);
    EXPECT_EQ(g_root_backs, 0);
    EXPECT_EQ(sys_update_flag, 0);
    viewer()->cancel();
    EXPECT_EQ(g_root_value, LIST_CANCEL);
    EXPECT_EQ(g_root_id, SYS_ID_TEXT);
    EXPECT_EQ(sys_update_flag, 1);
}

TEST_F(Viewer, MissingFileOrAPipeGivesAnEmptyReader)
{
    // A named pipe is never opened: without a writer the open would block for good.
    std::string pipe = *g_tmp / "pipe.txt";
    unlink(pipe.c_str());
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    for (const std::string &path : {*g_tmp / "no-such-file.txt", pipe}) {
        SCOPED_TRACE(path);
        alarm(20);
        open_text_path(path);
        alarm(0);
        EXPECT_EQ(tmng->line_count, 0);
        EXPECT_EQ(view_text_held(), nullptr);
        EXPECT_EQ(tmng->bar_len, 0);
        viewer()->cancel();
        EXPECT_EQ(g_root_value, LIST_CANCEL);
    }
}

int open_fds(void)
{
    int n = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        n += entry.is_symlink() ? 1 : 0;
    return n;
}

// A regular file whose first read fails (EIO: the address 0 of this very
// process), as a failing card's would: the encoding cannot be told, the
// reader stays empty, and its file is closed exactly once (a second close
// is a double free under the address sanitizer).
TEST_F(Viewer, AFileWhoseReadFailsGivesAnEmptyReaderAndIsClosedOnce)
{
    FILE *probe = fopen("/proc/self/mem", "r");
    ASSERT_NE(probe, nullptr);
    char byte;
    ASSERT_EQ(fread(&byte, 1, 1, probe), 0u);
    ASSERT_TRUE(ferror(probe));
    fclose(probe);
    int before = open_fds();
    open_text_path("/proc/self/mem");
    EXPECT_EQ(tmng->line_count, 0);
    EXPECT_EQ(tmng->reader, nullptr);
    EXPECT_EQ(view_text_held(), nullptr);
    EXPECT_EQ(open_fds(), before);
    viewer()->draw();
    viewer()->down();
    viewer()->cancel();
    EXPECT_EQ(g_root_value, LIST_CANCEL);
    EXPECT_EQ(open_fds(), before);
}

// ---- fonts ----

TEST_F(Viewer, LeftAndRightCycleTheFontAndStoreIt)
{
    auto list = menu_of({"a"});
    open_list(list.data());
    // Both directions wrap around the three fonts. The last press ends on font 2, which the
    // reopened viewer below must start with.
    struct { bool right; int font; } presses[] = {
        {true, 1}, {true, 2}, {true, 0}, {false, 2}, {false, 1}, {false, 0}, {false, 2},
    };
    for (auto &p : presses) {
        (p.right ? viewer()->right : viewer()->left)();
        EXPECT_EQ(tmng->font_index, p.font);
        EXPECT_EQ(g_font_size, p.font);
        EXPECT_EQ(tmng->line_height, g_font_height[p.font]);
    }
    close_all();
    open_list(list.data());
    EXPECT_EQ(tmng->font_index, 2);  // the next viewer starts with the last font
    close_all();
    // An index that names no font falls back to font 0.
    g_font_size = 7;
    open_list(list.data());
    EXPECT_EQ(tmng->font_index, 0);
}

// ---- drawing ----

Uint16 pixel_at(int x, int y)
{
    // The pitch counts bytes and may include padding, so it is halved to step in 16-bit pixels.
    return ((Uint16 *)g_screen->pixels)[y * g_screen->pitch / 2 + x];
}

Uint16 rgb(int r, int g, int b)
{
    // Mapped through the screen's own format, so that exact comparisons hold after colours are
    // reduced to 16 bits.
    return (Uint16)SDL_MapRGB(g_screen->format, r, g, b);
}

// DARK looks at green alone: black text is below 100, the cursor bar's greens of 220 and 240 are
// not. Empty black screen counts as DARK too, so it is of use only inside the bar.
enum { DARK, WHITE, CYAN };

// Counts pixels of one kind in a box of the screen.
int count_pixels(int kind, int x0, int y0, int x1, int y1)
{
    int n = 0;
    // x1 and y1 lie just outside the box.
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            Uint8 r, g, b;
            SDL_GetRGB(pixel_at(x, y), g_screen->format, &r, &g, &b);
            n += kind == DARK ? g < 100 : kind == WHITE ? r > 200 && g > 200 && b > 200
                                                        : r < 60 && g > 200 && b > 200;
        }
    return n;
}

void redraw(void)
{
    // Cleared first, so that nothing from an earlier draw is counted.
    SDL_FillRect(g_screen, nullptr, 0);
    viewer()->draw();
}

TEST_F(Viewer, CursorBarIsGreenWithADarkerUpperHalfSetIn)
{
    auto list = menu_of({"   ", "   ", "   ", "   ", "   "});  // blanks leave the bar bare
    open_list(list.data(), " T ");
    viewer()->down();
    viewer()->down();
    redraw();
    // Two downs put the cursor on the third row, below the 16 pixels at the top: y 48 to 63.
    int y0 = 16 + 2 * 16;
    Uint16 bar = rgb(80, 240, 20), inner = rgb(60, 220, 0), black = rgb(0, 0, 0);
    // The darker part covers x 2 to 312 in the upper eight pixel rows only. The last two points
    // check that the neighbouring rows stay black.
    struct { int x, y; Uint16 want; } cases[] = {
        {0, y0, bar}, {1, y0, bar}, {2, y0, inner}, {312, y0, inner}, {313, y0, bar}, {314, y0, bar},
        {300, y0 + 7, inner}, {300, y0 + 8, bar}, {300, y0 + 15, bar},
        {300, y0 - 1, black}, {300, y0 + 16, black},
    };
    for (auto &c : cases)
        EXPECT_EQ(pixel_at(c.x, c.y), c.want) << c.x << "," << c.y;
}

// On a surface 321 pixels wide, whose rows are longer than 640 bytes, the
// scrollbar, the cursor bar and the text land as on the screen, and the
// column past the screen's stays as it was.
TEST_F(Viewer, BarsLandByPitchOnAnOddWidth)
{
    std::vector<const char *> texts(20, "MMMM");
    auto list = menu_of(texts);
    auto draw_on = [&](SDL_Surface *s) {
        sys_init(s);
        open_list(list.data(), " T ");
        for (int i = 0; i < 3; i++)
            viewer()->down();
        SDL_FillRect(s, nullptr, 0);
        viewer()->draw();
        close_all();
    };
    const SDL_PixelFormat *f = g_screen->format;
    SDL_Surface *odd = SDL_CreateRGBSurface(SDL_SWSURFACE, 321, 240, 16, f->Rmask, f->Gmask, f->Bmask, 0);
    ASSERT_NE(odd, nullptr);
    draw_on(g_screen);
    draw_on(odd);
    sys_init(g_screen);
    int differ = 0, beyond = 0;
    for (int y = 0; y < 240; y++) {
        const Uint16 *want = (const Uint16 *)((const Uint8 *)g_screen->pixels + y * g_screen->pitch);
        const Uint16 *got = (const Uint16 *)((const Uint8 *)odd->pixels + y * odd->pitch);
        for (int x = 0; x < 320; x++)
            differ += want[x] != got[x];
        beyond += got[320] != 0;
    }
    EXPECT_EQ(pixel_at(317, 16), rgb(60, 220, 0));   // the thumb, drawn on the screen
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(beyond, 0);
    SDL_FreeSurface(odd);
}

TEST_F(Viewer, CursorRowTextIsBlackAndOtherRowsWhite)
{
    auto list = menu_of({"MMMM", "MMMM", "MMMM"});
    open_list(list.data());
    viewer()->down();
    redraw();
    EXPECT_GT(count_pixels(DARK, 0, 32, 100, 48), 20);
    EXPECT_EQ(count_pixels(WHITE, 0, 32, 100, 48), 0);
    for (int row : {0, 2}) {
        EXPECT_GT(count_pixels(WHITE, 0, 16 + row * 16, 100, 32 + row * 16), 20) << row;
    }
}

TEST_F(Viewer, ThumbFollowsTop)
{
    std::vector<std::string> texts(1024, "x");
    std::vector<const char *> ptrs;
    // The pointers stay valid because texts is not changed after this.
    for (auto &t : texts)
        ptrs.push_back(t.c_str());
    Uint16 track = rgb(0, 64, 0), thumb = rgb(60, 220, 0);
    // With 14 lines in 13 rows the thumb is 208 pixels long and moves 16 per line: 16 to 223, then
    // 32 to 239. With 1024 lines the first 12 downs move only the cursor, so 1023 downs bring top
    // to 1011 and the 2-pixel thumb to 238.
    struct { int lines, downs, first, last; } cases[] = {
        {13, 0, 16, 239},
        {14, 0, 16, 223},
        {14, 13, 32, 239},    // the 13th down moves top to 1
        {1024, 1023, 238, 239},
    };
    for (auto &c : cases) {
        auto list = menu_of(std::vector<const char *>(ptrs.begin(), ptrs.begin() + c.lines));
        open_list(list.data(), " T ");
        for (int i = 0; i < c.downs; i++)
            viewer()->down();
        redraw();
        for (int y = 16; y < 240; y++) {
            bool in = y >= c.first && y <= c.last;
            // x 317 lies in the scrollbar, which runs beside the footer row as well. The assertion
            // is fatal, so one misplaced thumb gives one message, not one per pixel.
            ASSERT_EQ(pixel_at(317, y), in ? thumb : track) << c.lines << " y " << y;
        }
        close_all();
    }
}

TEST_F(Viewer, FooterShowsTheCaptionInLightBlue)
{
    auto list = menu_of({"a", "b"});
    struct { const char *caption; bool footer; } cases[] = {
        {" Main Menu ", true},
        {nullptr, false},
    };
    for (auto &c : cases) {
        open_list(list.data(), c.caption);
        redraw();
        int cyan = count_pixels(CYAN, 0, 222, 315, 240);
        if (c.footer)
            EXPECT_GT(cyan, 20);
        else
            EXPECT_EQ(cyan, 0);
        // The caption's colour must not show up among the text rows.
        EXPECT_EQ(count_pixels(CYAN, 0, 16, 315, 220), 0);
        close_all();
    }
}

// The reader's footer row names its book, whatever caption a list before it
// left; without a caption there is no footer row, and its name is not drawn.
TEST_F(Viewer, ReaderFooterShowsTheBooksFileName)
{
    const SDL_PixelFormat *f = g_screen->format;
    SDL_Surface *want = SDL_CreateRGBSurface(SDL_SWSURFACE, 320, 240, 16, f->Rmask, f->Gmask, f->Bmask, 0);
    ASSERT_NE(want, nullptr);
    struct { const char *caption; const char *footer; } cases[] = {
        {" Main Menu ", "notes.txt"},
        {nullptr, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.caption ? c.caption : "no caption");
        sys_set_msg_caption(c.caption);
        open_text("a\nb\n", "notes.txt");
        EXPECT_EQ(tmng->footer_lines, c.footer ? 1 : 0);
        redraw();
        SDL_FillRect(want, nullptr, 0);
        if (c.footer)
            text_printf(0, want, 0, 240 - 16, g_lightblue, "%s", c.footer);
        int differ = 0;
        for (int y = 224; y < 240; y++)
            for (int x = 0; x < 315; x++)
                differ += pixel_at(x, y) != ((const Uint16 *)((const Uint8 *)want->pixels + y * want->pitch))[x];
        EXPECT_EQ(differ, 0);
        EXPECT_EQ(count_pixels(CYAN, 0, 224, 315, 240) > 20, c.footer != nullptr);
        close_all();
    }
    SDL_FreeSurface(want);
}

TEST_F(Viewer, ReadingModeDrawsAWrappedLineWithAllItsRows)
{
    std::string content;
    // Eleven short lines fill rows 0 to 10, so the long line begins on row 11 and has only two
    // rows left above the footer.
    for (int i = 0; i < 11; i++)
        content += "short\n";
    content += std::string(190, 'H') + "\n";  // five rows of 39 cells
    sys_set_msg_caption(" T ");
    open_text(content);
    ASSERT_EQ(tmng->view_lines, 13);
    redraw();
    // Rows 11 and 12, then row 13 over the footer row: wide white text.
    for (int row : {11, 12}) {
        EXPECT_GT(count_pixels(WHITE, 150, 16 + row * 16, 310, 32 + row * 16), 50) << row;
    }
    // Row 13 starts at 16 + 13 * 16 = 224. The line's last two rows would start at 240 and 256,
    // below the screen. Counting from x 150 leaves out the short lines.
    EXPECT_GT(count_pixels(WHITE, 150, 224, 310, 240), 50);
}

} // namespace
