// The text reader's window over files of any length: every piece reached going
// down and back up across the window's edges, 511-byte pieces cut at character
// boundaries there, the scrollbar of a file longer than the window, files that
// shrink or change while open, and the places the reader reopens at.
#include "mini_view_test.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>

#include "mini_db.h"
#include "mini_uty_test.h"
#include "test_support.h"
#include "test_view_root.h"

namespace {

callback_table *viewer(void)
{
    return sys_get_callback();
}

std::string numbered(int n, bool final_newline = true)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += "line " + std::to_string(i) + "\n";
    if (!final_newline && !s.empty())
        s.pop_back();
    return s;
}

Uint16 pixel_at(int x, int y)
{
    SDL_LockSurface(g_screen);
    Uint16 p = ((Uint16 *)g_screen->pixels)[y * g_screen->pitch / 2 + x];
    SDL_UnlockSurface(g_screen);
    return p;
}

// First and last row of the scrollbar's thumb as drawn.
std::pair<int, int> thumb_rows(void)
{
    SDL_FillRect(g_screen, nullptr, 0);
    viewer()->draw();
    Uint16 thumb = SDL_MapRGB(g_screen->format, 60, 220, 0);
    int first = -1, last = -1;
    for (int y = 16; y < 240; y++)
        if (pixel_at(317, y) == thumb) {
            if (first < 0)
                first = y;
            last = y;
        }
    return {first, last};
}

class Window : public ::testing::Test {
protected:
    std::string path;

    void SetUp() override
    {
        root_forget();
        g_font_size = 0;
        sys_set_msg_caption(nullptr);
        forget_places();
        path = *g_tmp / "book.txt";
    }
    void TearDown() override { close_all(); }

    void forget_places()
    {
        view_place_flush();
        unlink(VIEW_PLACES_FILE);
    }
    // The reader closed and the pass after it, in which the place is saved.
    void close_book()
    {
        close_all();
        view_place_flush();
    }

    // A new file: no place of an older one with the same name and size can
    // fit it by a modification time of the same clock tick.
    void open(const std::string &content)
    {
        forget_places();
        ts_write_file(path, content);
        reopen();
    }
    void reopen(const std::string &file = "")
    {
        close_book();
        sys_set_path((file.empty() ? path : file).c_str());
        sys_call(SYS_ID_TEXT);
        ASSERT_NE(tmng, nullptr);
    }
    // Presses down (or up) until the window stops; the presses that moved it.
    int press_to_end(bool down)
    {
        for (int moves = 0;; moves++) {
            int top = tmng->top, row = tmng->top_row;
            (down ? viewer()->down : viewer()->up)();
            if (tmng->top == top && tmng->top_row == row)
                return moves;
        }
    }
    // Every piece the store can give, checked against the model, first to
    // last and last to first.
    void expect_pieces(const std::vector<std::string> &want)
    {
        ASSERT_EQ(tmng->line_count, (int)want.size());
        for (int pos = 0; pos < (int)want.size(); pos++) {
            const char *text = app_get_text_line(pos);
            ASSERT_NE(text, nullptr) << pos;
            ASSERT_EQ(want[pos], text) << pos;
            ASSERT_EQ(app_get_text_index(pos), pos);
        }
        for (int pos = (int)want.size() - 1; pos >= 0; pos--)
            ASSERT_EQ(want[pos], app_get_text_line(pos)) << pos;
        EXPECT_EQ(app_get_text_line((int)want.size()), nullptr);
    }
};

// Up to the window's 1024 pieces the whole file is known at open and the
// bar is the one of a list of that many lines; past it the reader still goes
// down to the last line, and back up to the first in as many presses.
TEST_F(Window, EveryLineIsReachedDownToTheLastAndBackUp)
{
    struct { int lines; bool final_newline; } cases[] = {
        {0, true}, {5, false}, {1023, true}, {1024, true}, {1024, false}, {1025, true}, {1025, false}, {100000, true}, {100000, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + (c.final_newline ? " lines" : " lines, no final newline"));
        open(numbered(c.lines, c.final_newline));
        int last_top = std::max(0, c.lines - 14);
        if (c.lines <= TEXT_WINDOW_LINES) {
            EXPECT_EQ(tmng->line_count, c.lines);
            EXPECT_EQ(tmng->bar_len, c.lines <= 14 ? 224 : (int)((float)14 / (float)c.lines * 224.0f));
        } else {
            EXPECT_LT(tmng->line_count, c.lines);   // nothing past the first window is read yet
        }
        int downs = press_to_end(true);
        EXPECT_EQ(downs, last_top);
        EXPECT_EQ(tmng->top, last_top);
        EXPECT_EQ(tmng->line_count, c.lines);
        if (c.lines > 0) {
            EXPECT_EQ("line " + std::to_string(c.lines - 1), app_get_text_line(c.lines - 1));
        }
        EXPECT_EQ(thumb_rows().second, 239);
        EXPECT_EQ(press_to_end(false), downs);
        EXPECT_EQ(tmng->top, 0);
        EXPECT_EQ(thumb_rows().first, 16);
    }
}

// Pieces of every kind at and around the window's edges: lines of 1200
// bytes in three-byte characters (pieces of 510, 510 and 180), a line of
// exactly 511 bytes (that line and an empty one), a four-byte character
// that the 511th byte would split, and short lines between.
TEST_F(Window, PiecesAtTheWindowsEdgesAreTheFilesOwn)
{
    std::string kana = ts_repeat("\xe3\x81\x82", 400);
    std::string split = std::string(509, 's') + "\xf0\x9f\x98\x80" + "tail";
    std::string text;
    for (int i = 0; i < 2500; i++) {
        switch (i % 7) {
        case 0: text += kana + "\n"; break;
        case 1: text += std::string(511, 'e') + "\n"; break;
        case 2: text += split + "\n"; break;
        default: text += "short " + std::to_string(i) + "\n"; break;
        }
    }
    std::vector<std::string> want = ts_text_pieces(text);
    ASSERT_GT(want.size(), 3u * TEXT_WINDOW_LINES);
    open(text);
    press_to_end(true);
    expect_pieces(want);
    // Jumps across the window in both directions: the line before and after
    // every page boundary.
    for (int edge = (int)want.size() / TEXT_PAGE_LINES * TEXT_PAGE_LINES; edge > 0; edge -= TEXT_PAGE_LINES)
        for (int pos : {edge - 1, edge, (int)want.size() - 1 - edge})
            ASSERT_EQ(want[pos], app_get_text_line(pos)) << pos;
}

// A line of 10 MB is every one of its pieces, the last one included.
TEST_F(Window, ATenMegabyteLineIsReadToItsEnd)
{
    std::string text = ts_repeat("\xe3\x81\x82", (10 << 20) / 3) + "end";
    std::vector<std::string> want = ts_text_pieces(text);
    open(text);
    press_to_end(true);
    ASSERT_EQ(tmng->line_count, (int)want.size());
    for (int pos : {0, 1023, 1024, (int)want.size() - 2, (int)want.size() - 1})
        EXPECT_EQ(want[pos], app_get_text_line(pos)) << pos;
}

// Millions of pieces: the index thins itself out and still finds every one.
TEST_F(Window, AnIndexOfMillionsOfPiecesFindsEachOne)
{
    const int lines = 3000000;
    std::string text;
    for (int i = 0; i < lines; i++)
        text += std::to_string(i) + "\n";
    open(text);
    tmng->top = lines - 1;
    view_text_ahead();
    ASSERT_EQ(tmng->line_count, lines);
    for (int pos : {lines - 1, 0, 2999000, 1500000, 1023, 1024, 1025, 65535, 65536, 2097151, 2097152, 7})
        EXPECT_EQ(std::to_string(pos), app_get_text_line(pos)) << pos;
}

// A long file's thumb stands for the top line's place among the bytes.
TEST_F(Window, LongFilesThumbFollowsThePlaceInTheFile)
{
    open(numbered(5000));   // "line 1000" .. "line 4999" are 10 bytes each with the newline
    ASSERT_TRUE(view_text_long());
    EXPECT_GE(tmng->bar_len, 2);
    EXPECT_EQ(thumb_rows().first, 16);
    EXPECT_EQ(view_text_place(), 0.0f);
    // The file holds 48,890 bytes and its last screen 140: the top line's
    // offset is half of 48,750 at line 2548.
    for (int i = 0; i < 2548; i++)
        viewer()->down();
    EXPECT_NEAR(view_text_place(), 0.5, 0.001);
    int travel = 224 - tmng->bar_len;
    EXPECT_NEAR(thumb_rows().first, 16 + travel / 2, 1);
    press_to_end(true);
    EXPECT_EQ(view_text_place(), 1.0f);
    EXPECT_EQ(thumb_rows().second, 239);
}

// A file cut short or rewritten under the reader shows only what it holds
// now, and the reader goes on working.
TEST_F(Window, AFileThatShrinksOrChangesWhileOpenShowsOnlyItsBytes)
{
    struct { const char *what; std::string now; } cases[] = {
        {"cut to 100 lines", numbered(100)},
        {"emptied", ""},
        {"same size, other bytes", ts_repeat("Z", (int)numbered(5000).size())},
        {"lines grown longer", ts_repeat(std::string(300, 'w') + "\n", 200)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        open(numbered(5000));
        for (int i = 0; i < 3000; i++)
            viewer()->down();
        ASSERT_EQ(tmng->top, 3000);
        ts_write_file(path, c.now);   // the same file, rewritten in place
        for (int round = 0; round < 3; round++) {
            for (int i = 0; i < 1500; i++)
                viewer()->up();
            viewer()->draw();
            for (int i = 0; i < 2000; i++)
                viewer()->down();
            viewer()->draw();
        }
        press_to_end(false);
        ASSERT_LE(tmng->top, std::max(0, tmng->line_count - 1));
        for (int pos = 0; pos < tmng->line_count; pos++) {
            const char *text = app_get_text_line(pos);
            if (text) {
                ASSERT_NE(c.now.find(text), std::string::npos) << pos << ": " << text;
            }
        }
    }
}

// ---- places ----

struct stat stat_of(const std::string &p)
{
    struct stat st;
    stat(p.c_str(), &st);
    return st;
}

TEST_F(Window, ABookReopensAtTheLineAndRowItWasLeftAt)
{
    open(numbered(20000));
    for (int i = 0; i < 15000; i++)
        viewer()->down();
    viewer()->cancel();
    reopen();
    EXPECT_EQ(tmng->top, 15000);
    EXPECT_EQ(std::string("line 15000"), app_get_text_line(tmng->top));
    EXPECT_EQ(thumb_rows().first, 16 + (int)(view_text_place() * (224 - tmng->bar_len)));
    press_to_end(true);
    EXPECT_EQ(tmng->top, 20000 - 14);
    close_book();

    // A piece taller than the screen scrolls by rows: the row is kept too.
    g_font_size = 1;
    open("first\n" + std::string(3000, 'x') + "\nlast\n");
    for (int i = 0; i < 4; i++)
        viewer()->down();
    int top = tmng->top, row = tmng->top_row;
    ASSERT_GT(row, 0);
    close_book();
    reopen();
    EXPECT_EQ(tmng->top, top);
    EXPECT_EQ(tmng->top_row, row);
}

// The place is saved on the pass after the reader closed, not on the way
// back to the screen below; a quit saves it at once.
TEST_F(Window, APlaceIsSavedOnThePassAfterTheReaderClosed)
{
    open(numbered(300));
    for (int i = 0; i < 5; i++)
        viewer()->down();
    close_all();
    EXPECT_NE(access(VIEW_PLACES_FILE, F_OK), 0);
    menu_item list[] = {{"a"}, {nullptr}};
    sys_menu(list);
    viewer()->loop(0);
    EXPECT_EQ(ts_read_file(VIEW_PLACES_FILE).substr(0, 4), "5 0 ");
    close_all();

    reopen();
    EXPECT_EQ(tmng->top, 5);
    for (int i = 0; i < 3; i++)
        viewer()->down();
    sys_quit_flag = 1;
    close_all();
    sys_quit_flag = 0;
    EXPECT_EQ(ts_read_file(VIEW_PLACES_FILE).substr(0, 4), "8 0 ");
}

TEST_F(Window, AFileChangedSinceOpensAtItsTop)
{
    struct { const char *what; bool size, time; } cases[] = {
        {"nothing changed", false, false}, {"time changed", false, true}, {"size changed", true, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        open(numbered(300));
        for (int i = 0; i < 100; i++)
            viewer()->down();
        close_book();
        if (c.size) {
            struct stat before = stat_of(path);
            ts_write_file(path, numbered(301));
            struct timespec times[2] = {before.st_atim, before.st_mtim};
            utimensat(AT_FDCWD, path.c_str(), times, 0);   // the old time, a new size
        }
        if (c.time) {
            struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 5}};
            utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
        reopen();
        EXPECT_EQ(tmng->top, c.size || c.time ? 0 : 100);
    }
}

TEST_F(Window, PlacesOfTheLast100FilesAreKept)
{
    auto name = [](int i) { return *g_tmp / ("f" + std::to_string(i) + ".txt"); };
    for (int i = 0; i <= VIEW_PLACES_MAX; i++) {
        ts_write_file(name(i), numbered(50));
        reopen(name(i));
        for (int k = 0; k <= i % 20; k++)
            viewer()->down();
        close_book();
    }
    std::string places = ts_read_file(VIEW_PLACES_FILE);
    EXPECT_EQ(std::count(places.begin(), places.end(), '\n'), VIEW_PLACES_MAX);
    for (int i : {1, 2, 50, VIEW_PLACES_MAX}) {
        reopen(name(i));
        EXPECT_EQ(tmng->top, i % 20 + 1) << i;
    }
    reopen(name(0));
    EXPECT_EQ(tmng->top, 0);   // the oldest was forgotten
}

TEST_F(Window, ADamagedOrMissingPlacesFileReadsAsEmpty)
{
    ts_write_file(path, numbered(300));
    struct stat st = stat_of(path);
    std::string good = "100 0 " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + " " +
                       std::to_string(st.st_mtim.tv_nsec) + " " + path;
    std::string damaged[] = {
        "",
        "garbage\n",
        std::string("\0\xff\x01\n\n\n", 6),
        std::string(100000, '7'),
        "-5 0 " + good.substr(6) + "\n",
        good,   // cut short: no line end
        "100 0 " + std::to_string(st.st_size) + "\n",
        good.substr(0, good.size() - 3) + "\n",   // another file's name
    };
    for (const std::string &content : damaged) {
        SCOPED_TRACE(content.substr(0, 40));
        ts_write_file(VIEW_PLACES_FILE, content);
        reopen();
        EXPECT_EQ(tmng->top, 0);
        for (int i = 0; i < 7; i++)
            viewer()->down();
        close_book();
        reopen();
        EXPECT_EQ(tmng->top, 7);   // the save replaced what was there
        close_book();
    }
    // A good line after a damaged one still counts.
    ts_write_file(VIEW_PLACES_FILE, std::string(5000, 'q') + "\n" + good + "\n");
    reopen();
    EXPECT_EQ(tmng->top, 100);
}

// Places that cannot be written never reach the settings file, and a save
// that fails part way leaves the old places whole.
TEST_F(Window, AFailedSaveLeavesTheOldPlacesAndTheSettings)
{
    ts_write_file("vesktrob.cfg", "FONTSIZE=0\n");
    std::string cfg = ts_read_file("vesktrob.cfg");
    ASSERT_EQ(mkdir(VIEW_PLACES_FILE, 0755), 0);   // a directory where the file would be
    open(numbered(300));
    EXPECT_EQ(tmng->top, 0);
    viewer()->down();
    close_book();
    EXPECT_EQ(ts_read_file("vesktrob.cfg"), cfg);
    ASSERT_EQ(rmdir(VIEW_PLACES_FILE), 0);

    reopen();
    for (int i = 0; i < 40; i++)
        viewer()->down();
    close_book();
    std::string old = ts_read_file(VIEW_PLACES_FILE);
    ASSERT_FALSE(old.empty());
    reopen();
    viewer()->down();
    struct rlimit was;
    getrlimit(RLIMIT_FSIZE, &was);
    struct rlimit small = {8, was.rlim_max};
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    close_all();
    view_place_flush();   // the save's writes fail past 8 bytes
    setrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(ts_read_file(VIEW_PLACES_FILE), old);
    EXPECT_EQ(ts_temporaries(VIEW_PLACES_FILE), 0);
    reopen();
    EXPECT_EQ(tmng->top, 40);
}

} // namespace
