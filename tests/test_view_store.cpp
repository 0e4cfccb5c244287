// The viewer's paged line store: pages of 128 entries, page tables made on
// first use, a page array that doubles when a list outgrows it, and reads
// that never go past the lines stored; and the reader's places file read as
// what it really is: pipes, devices, endless lines and NUL bytes.
#include "mini_view_test.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "mini_uty.h"
#include "test_support.h"

namespace {

// With 128 lines to a page, 100000 lines need 782 pages, far more than the starting array holds,
// so pushing them forces several doublings.
const int kMany = 100000;

class LineStore : public ::testing::Test {
protected:
    // The store keeps the pointers it is given, so these strings must stay put while it is in use.
    // SetUp fills the vector before any push, because a later reallocation could move short
    // strings and leave stored pointers dangling.
    std::vector<std::string> texts;

    void SetUp() override
    {
        tmng = (text_mng *)calloc(1, sizeof(text_mng));
        tmng->list_mode = 1;
        app_text_init_memory();
        for (int i = 0; i < kMany + 8; i++)
            texts.push_back("line " + std::to_string(i));
    }
    void TearDown() override { text_get_callback()->free(); }

    // The index is 1000 more than the text's number, so a test can tell a stored index from a
    // position.
    void push_lines(int n, int first = 0)
    {
        for (int i = first; i < first + n; i++)
            app_text_push(texts[i].c_str(), 1000 + i);
    }
};

TEST_F(LineStore, EmptyStoreYieldsNothing)
{
    EXPECT_EQ(tmng->line_count, 0);
    for (int pos : {-1, 0, 1, 128}) {
        EXPECT_EQ(app_get_text_line(pos), nullptr) << pos;
        EXPECT_EQ(app_get_text_index(pos), -1) << pos;
    }
    EXPECT_EQ(tmng->dir_items, nullptr);
}

TEST_F(LineStore, HoldsEveryLinePushed)
{
    struct { int pushed; std::vector<int> held; } cases[] = {
        {1023, {0, 1022}},
        {1024, {0, 127, 128, 1023}},
        {1025, {1023, 1024}},
        {kMany, {1023, 1024, 1025, 65535, 65536, kMany - 1}},
    };
    for (auto &c : cases) {
        app_text_reset();
        push_lines(c.pushed);
        ASSERT_EQ(tmng->line_count, c.pushed);
        for (int pos : c.held) {
            EXPECT_EQ(app_get_text_line(pos), texts[pos].c_str()) << c.pushed << " at " << pos;
            EXPECT_EQ(app_get_text_index(pos), 1000 + pos) << c.pushed << " at " << pos;
        }
        for (int pos : {-1, c.pushed}) {
            EXPECT_EQ(app_get_text_line(pos), nullptr) << c.pushed << " at " << pos;
            EXPECT_EQ(app_get_text_index(pos), -1) << c.pushed << " at " << pos;
        }
    }
    // The page array grew by doubling, and its chain was made again.
    EXPECT_EQ(tmng->page_total, 1024);
    for (int i = 0; i < tmng->page_total; i++)
        ASSERT_EQ(tmng->pages[i].next, i < tmng->page_total - 1 ? &tmng->pages[i + 1] : nullptr);
}

TEST_F(LineStore, SecondPageTableAppearsWithThe129thPush)
{
    push_lines(128);
    EXPECT_NE(tmng->pages[0].lines, nullptr);
    EXPECT_EQ(tmng->pages[1].lines, nullptr);
    // Position 128 falls on a page with no table yet, so the read must give null without following
    // that pointer.
    EXPECT_EQ(app_get_text_line(128), nullptr);
    push_lines(1, 128);
    ASSERT_NE(tmng->pages[1].lines, nullptr);
    EXPECT_EQ(tmng->pages[1].lines[0].text, texts[128].c_str());
    EXPECT_EQ(tmng->pages[2].lines, nullptr);
}

TEST_F(LineStore, NullTextIsIgnoredAndTheNextPushTakesItsPlace)
{
    push_lines(2);
    // A null text uses up no position, and its index 7 must not show up at position 2 later.
    app_text_push(nullptr, 7);
    EXPECT_EQ(tmng->line_count, 2);
    push_lines(1, 2);
    EXPECT_EQ(tmng->line_count, 3);
    EXPECT_STREQ(app_get_text_line(2), "line 2");
    EXPECT_EQ(app_get_text_index(2), 1002);
}

TEST_F(LineStore, ResetHidesOlderLinesThatStayInTheTable)
{
    push_lines(5);
    app_text_reset();
    EXPECT_EQ(tmng->line_count, 0);
    push_lines(2, 10);
    EXPECT_STREQ(app_get_text_line(0), "line 10");
    EXPECT_STREQ(app_get_text_line(1), "line 11");
    EXPECT_EQ(app_get_text_line(2), nullptr);
    EXPECT_EQ(app_get_text_index(2), -1);
    // Slot 2 still holds its old pointer; the reads above return nothing there because line_count
    // is 2.
    EXPECT_EQ(tmng->pages[0].lines[2].text, texts[2].c_str());
}

TEST_F(LineStore, PageLookupFindsThePageOfAPosition)
{
    for (int i = 0; i < TEXT_PAGES; i++)
        EXPECT_EQ(tmng->pages[i].next, i < TEXT_PAGES - 1 ? &tmng->pages[i + 1] : nullptr);
    struct { int pos; int page; } cases[] = {
        {0, 0}, {127, 0}, {128, 1}, {1023, 7}, {300, 2}, {-1, 0}, {-127, 0}, {1024, -1}, {5000, -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(app_text_page_by_pos(c.pos), c.page < 0 ? nullptr : &tmng->pages[c.page]) << c.pos;
}

TEST_F(LineStore, WithoutPagesEverythingIsDropped)
{
    text_get_callback()->free();
    // The zeroed struct skips app_text_init_memory, so it has no page array. TearDown frees this
    // one, the fixture's own having been freed just above.
    tmng = (text_mng *)calloc(1, sizeof(text_mng));
    app_text_page_chain();
    push_lines(3);
    EXPECT_EQ(tmng->line_count, 0);
    EXPECT_EQ(app_text_page_by_pos(0), nullptr);
    EXPECT_EQ(app_get_text_line(0), nullptr);
}

// This stands outside the fixture, whose SetUp chooses list mode, so it must free its own store.
TEST(LineStoreMemory, DirectoryModeGetsAZeroFilledItemArray)
{
    tmng = (text_mng *)calloc(1, sizeof(text_mng));
    tmng->dir_mode = 1;
    app_text_init_memory();
    ASSERT_NE(tmng->dir_items, nullptr);
    EXPECT_EQ(tmng->dir_cap, DIR_FIRST_ITEMS);
    const dir_item &last = tmng->dir_items[DIR_FIRST_ITEMS - 1];
    EXPECT_EQ(last.name, nullptr);
    // The OR is zero only if all four flags are zero.
    EXPECT_EQ(last.is_dir | last.is_music | last.is_text | last.hidden, 0);
    text_get_callback()->free();
    EXPECT_EQ(tmng, nullptr);
}

// ---- the places file ----

// A working directory of its own, with one text file and the places line that
// fits it.
class PlacesFile : public ::testing::Test {
protected:
    TempDir dir;
    char was[PATH_MAX] = "";
    std::string book;
    struct stat st = {};
    std::string good;   // the book's place: line 7, row 2

    void SetUp() override
    {
        ASSERT_NE(getcwd(was, sizeof was), nullptr);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        book = dir / "book.txt";
        ts_write_file(book, "one\ntwo\n");
        ASSERT_EQ(stat(book.c_str(), &st), 0);
        char real[PATH_MAX];
        ASSERT_NE(realpath(book.c_str(), real), nullptr);
        good = "7 2 " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + " " +
               std::to_string(st.st_mtim.tv_nsec) + " " + real + "\n";
        alarm(20);   // a read that blocks fails the test instead of hanging it
    }
    void TearDown() override
    {
        alarm(0);
        view_place_flush();
        unlink(VIEW_PLACES_FILE);
        view_place_recall(book.c_str(), &st, &top, &row);   // the table is read empty again
        ASSERT_EQ(chdir(was), 0);
    }
    int top = -1, row = -1;
    int recall(void) { return view_place_recall(book.c_str(), &st, &top, &row); }
};

TEST_F(PlacesFile, APipeOrADeviceReadsAsNoPlacesAtOnce)
{
    for (int i = 0; i < ts_not_regular_count; i++) {
        SCOPED_TRACE(ts_not_regular_files[i].what);
        unlink(VIEW_PLACES_FILE);
        ASSERT_EQ(0, ts_not_regular_files[i].make(VIEW_PLACES_FILE));
        double start = ts_now_ms();
        EXPECT_EQ(recall(), -1);
        // Nor does the save wait on it: what is there is never replaced.
        view_place_remember(book.c_str(), &st, 3, 0);
        view_place_flush();
        EXPECT_LT(ts_now_ms() - start, 5000);
        struct stat now;
        ASSERT_EQ(lstat(VIEW_PLACES_FILE, &now), 0);
        EXPECT_FALSE(S_ISREG(now.st_mode));
        EXPECT_EQ(recall(), -1);
    }
}

// A regular file of one endless line: read only so far, then let go.
TEST_F(PlacesFile, AFileWithoutLineEndsIsReadOnlySoFar)
{
    const off_t size = 1LL << 30;
    ts_write_file(VIEW_PLACES_FILE, "");
    ASSERT_EQ(truncate(VIEW_PLACES_FILE, size), 0);   // sparse: a gigabyte of NUL bytes
    long long before = ts_bytes_read();
    EXPECT_EQ(recall(), -1);
    long long read = ts_bytes_read() - before;
    EXPECT_LT(read, 1 << 20) << "bytes read";
    // The same after a good line: the good line counts.
    ts_write_file(VIEW_PLACES_FILE, good + std::string(3 << 20, 'x'));
    EXPECT_EQ(recall(), 0);
    EXPECT_EQ(top, 7);
    EXPECT_EQ(row, 2);
}

// A damaged line costs only itself: the good line after it still counts.
TEST_F(PlacesFile, ALineWithANulByteCostsOnlyItself)
{
    const std::string path_nul = good.substr(0, good.size() - 5) + std::string(1, '\0') + good.substr(good.size() - 4);
    const std::string cases[] = {
        std::string("\0\n", 2),
        std::string("5 0 1 2 3 /a\0b\n", 15),
        path_nul,
        std::string("9 0 ", 4) + std::string(1, '\0') + good.substr(4),
        std::string(10000, 'q') + "\n",
        std::string(5000, '\0') + "\n",
    };
    for (const std::string &bad : cases) {
        SCOPED_TRACE(bad.substr(0, 20));
        ts_write_file(VIEW_PLACES_FILE, bad + good);
        top = row = -1;
        EXPECT_EQ(recall(), 0);
        EXPECT_EQ(top, 7);
        EXPECT_EQ(row, 2);
    }
    // The damaged line alone: no place.
    ts_write_file(VIEW_PLACES_FILE, path_nul);
    EXPECT_EQ(recall(), -1);
}

} // namespace
