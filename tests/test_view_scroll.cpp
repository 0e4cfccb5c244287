// The viewer's window over its lines: rows per font, the cursor and reading
// moves with and without wrap-around, the scrollbar arithmetic in single
// precision, and keeping the selection through a font change.
#include "mini_view_test.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "mini_gui_test.h"
#include "test_support.h"

namespace {

class Scrolling : public ::testing::Test {
protected:
    std::vector<std::string> texts;

    static void SetUpTestSuite()
    {
        ASSERT_EQ(text_init(), 0);
        ASSERT_EQ(ts_fonts_open(), "");
    }
    static void TearDownTestSuite()
    {
        text_quit();
    }
    void SetUp() override
    {
        tmng = (text_mng *)calloc(1, sizeof(text_mng));
        tmng->cursor_mode = 1;
        tmng->list_mode = 1;
        app_text_init_memory();
    }
    void TearDown() override { text_get_callback()->free(); }

    // n lines, with the lines named in long_lines made of `width` letters.
    void fill(int n, std::vector<int> long_lines = {}, int width = 100)
    {
        texts.clear();
        for (int i = 0; i < n; i++) {
            bool is_long = false;
            for (int l : long_lines)
                is_long |= l == i;
            texts.push_back(is_long ? std::string(width, 'w') : "line " + std::to_string(i));
        }
        for (int i = 0; i < n; i++)
            app_text_push(texts[i].c_str(), i);
    }
    void rows(int view_lines)
    {
        tmng->view_lines = view_lines;
        app_text_adjust_bar();
    }
    void reading()
    {
        tmng->cursor_mode = 0;
        tmng->list_mode = 0;
    }
};

TEST_F(Scrolling, RowsFollowTheFontAndTheFooter)
{
    struct { int font, footer, height, view_lines; } cases[] = {
        {0, 1, 16, 13}, {0, 0, 16, 14},
        {1, 1, 24, 8},  {1, 0, 24, 9},
        {2, 1, 10, 21}, {2, 0, 10, 22},
    };
    for (auto &c : cases) {
        tmng->footer_lines = c.footer;
        g_font_size = -5;
        app_text_set_font(c.font);
        EXPECT_EQ(tmng->line_height, c.height) << c.font << "/" << c.footer;
        EXPECT_EQ(tmng->view_lines, c.view_lines) << c.font << "/" << c.footer;
        EXPECT_EQ(g_font_size, c.font);
    }
}

TEST_F(Scrolling, ScrollbarLengthAndStepInSinglePrecision)
{
    struct { int lines; int bar_len; float bar_step; } cases[] = {
        {0, 224, 0.0f},
        {5, 224, 0.0f},
        {13, 224, 0.0f},
        {14, 208, 16.0f},
        {100, 29, (224.0f - 29.0f) / 87.0f},
        {1024, 2, 222.0f / 1011.0f},
    };
    for (auto &c : cases) {
        app_text_reset();
        fill(c.lines);
        rows(13);
        EXPECT_EQ(tmng->bar_len, c.bar_len) << c.lines;
        EXPECT_EQ(tmng->bar_step, c.bar_step) << c.lines;
    }
    // At the last top of 1024 lines the thumb's 2 pixels end the track.
    tmng->top = 1011;
    EXPECT_EQ((int)((float)tmng->top * tmng->bar_step + 16.0f), 238);
}

TEST_F(Scrolling, CursorMovesWithAndWithoutWrap)
{
    enum { UP, DOWN };
    struct { int lines, top, cursor, move, wrap, top_after, cursor_after; } cases[] = {
        {30, 17, 12, DOWN, 0, 17, 12},  // last line: nothing
        {30, 17, 12, DOWN, 1, 0, 0},    // wraps to the first
        {30, 0, 0, UP, 1, 17, 12},      // wraps to the last
        {30, 0, 0, UP, 0, 0, 0},
        {30, 0, 5, DOWN, 0, 0, 6},
        {30, 0, 12, DOWN, 0, 1, 12},    // the list scrolls under the cursor
        {30, 3, 0, UP, 0, 2, 0},
        {30, 3, 4, UP, 0, 3, 3},
        {5, 0, 4, DOWN, 0, 0, 4},       // shorter than the rows: stops on the last line
        {5, 0, 4, DOWN, 1, 0, 0},
        {5, 0, 0, UP, 1, 0, 4},
        {0, 0, 0, DOWN, 1, 0, 0},
    };
    for (auto &c : cases) {
        app_text_reset();
        fill(c.lines);
        rows(13);
        tmng->top = c.top;
        tmng->cursor = c.cursor;
        if (c.move == UP)
            app_text_up_position(c.wrap);
        else
            app_text_down_position(c.wrap);
        EXPECT_EQ(tmng->top, c.top_after) << c.lines << " " << c.top << "+" << c.cursor;
        EXPECT_EQ(tmng->cursor, c.cursor_after) << c.lines << " " << c.top << "+" << c.cursor;
    }
}

TEST_F(Scrolling, BottomTopAndCurrentPosition)
{
    fill(30);
    rows(13);
    EXPECT_EQ(app_text_bottom(), 12);
    EXPECT_EQ(tmng->top, 17);
    EXPECT_EQ(app_text_current_pos(), 29);
    app_text_top();
    EXPECT_EQ(app_text_current_pos(), 0);
    app_text_reset();
    fill(4);
    EXPECT_EQ(app_text_bottom(), 3);
    EXPECT_EQ(tmng->top, 0);
}

TEST_F(Scrolling, FontChangeKeepsTheSelectedLine)
{
    fill(40);
    tmng->footer_lines = 1;
    tmng->font_index = 2;
    app_text_set_font(2);
    ASSERT_EQ(tmng->view_lines, 21);
    tmng->top = 10;
    tmng->cursor = 15;
    tmng->font_index = 1;
    app_text_set_font(1);
    app_text_adjust_view();
    EXPECT_EQ(tmng->cursor, 7);
    EXPECT_EQ(tmng->top, 18);
    EXPECT_EQ(app_text_current_pos(), 25);
    EXPECT_EQ(tmng->bar_len, (int)(8.0f / 40.0f * 224.0f));
    // Growing rows do not pull top back.
    tmng->font_index = 2;
    app_text_set_font(2);
    app_text_adjust_view();
    EXPECT_EQ(tmng->top, 18);
    EXPECT_EQ(tmng->cursor, 7);
}

// Down until nothing moves, then up as often: every move down is undone by one
// up, so the window walks back through the same rows to the start.
TEST_F(Scrolling, ReadingModeScrollsUntilTheLastRowIsShown)
{
    struct { int lines; std::vector<int> long_lines; int width; int top, top_row, moves; } cases[] = {
        {100, {},   100, 87, 0, 87},  // line 99 on the last row
        {20,  {15}, 100, 9,  0, 9},   // line 15 takes three rows
        {10,  {},   100, 0,  0, 0},   // fits: never moves
        {20,  {19}, 100, 9,  0, 9},   // the last line's three rows end on the last row
        {5,   {4},  600, 4,  3, 7},   // a last line of 16 rows scrolls row by row to its end
        {6,   {2},  600, 2,  6, 8},   // 16 rows, then three lines that fit below its last rows
        {30,  {2},  600, 17, 0, 32},  // all 16 rows pass the top, then line by line again
    };
    for (auto &c : cases) {
        app_text_reset();
        reading();
        fill(c.lines, c.long_lines, c.width);
        rows(13);
        app_text_top();
        int moves = 0;
        for (int i = 0; i < 200; i++) {
            int top = tmng->top, top_row = tmng->top_row;
            app_text_down_position(1);
            if (tmng->top == top && tmng->top_row == top_row)
                break;
            moves++;
        }
        EXPECT_EQ(tmng->top, c.top) << c.lines;
        EXPECT_EQ(tmng->top_row, c.top_row) << c.lines;
        EXPECT_EQ(moves, c.moves) << c.lines;
        EXPECT_EQ(tmng->cursor, 0);
        for (int i = 0; i < moves; i++) {
            int top = tmng->top, top_row = tmng->top_row;
            app_text_up_position(1);
            ASSERT_TRUE(tmng->top != top || tmng->top_row != top_row) << c.lines << " up " << i;
        }
        EXPECT_EQ(tmng->top, 0) << c.lines;
        EXPECT_EQ(tmng->top_row, 0) << c.lines;
    }
}

TEST_F(Scrolling, FontChangeKeepsTheReadingRowInsideTheTopLine)
{
    reading();
    fill(3, {0}, 600);  // 24 rows at font 1, 16 at font 0, 10 at font 2
    struct { int from, top_row, to, top_row_after; } cases[] = {
        {1, 20, 0, 15},  // 16 rows in 14: the last row of the line
        {1, 5,  0, 5},
        {0, 15, 2, 0},   // 10 rows fit in 22: the line from its start
        {0, 0,  1, 0},
    };
    for (auto &c : cases) {
        tmng->font_index = c.from;
        app_text_set_font(c.from);
        tmng->top = 0;
        tmng->top_row = c.top_row;
        tmng->font_index = c.to;
        app_text_set_font(c.to);
        app_text_adjust_view();
        EXPECT_EQ(tmng->top_row, c.top_row_after) << c.from << " to " << c.to;
        EXPECT_EQ(tmng->top, 0);
    }
}

TEST_F(Scrolling, LinesThatBeginWithinTheRows)
{
    reading();
    fill(20, {2, 3}, 100);  // two lines of three rows each
    struct { int top, view_lines, actual; } cases[] = {
        {0, 13, 9},    // 1 + 1 + 3 + 3 + 5 * 1 = 13 rows
        {2, 13, 9},    // 3 + 3 + 7 = 13
        {2, 4, 2},     // the second long line begins on row 3
        {18, 13, 13},  // two lines, then every position past the end counts one row
        {0, 0, 0},
    };
    for (auto &c : cases) {
        tmng->top = c.top;
        tmng->top_row = 0;
        tmng->view_lines = c.view_lines;
        EXPECT_EQ(app_text_actual_lines(), c.actual) << c.top << "/" << c.view_lines;
    }
    // The top line's rows scrolled past leave room for more lines: 2 + 3 + 8 rows.
    tmng->top = 2;
    tmng->top_row = 1;
    tmng->view_lines = 13;
    EXPECT_EQ(app_text_actual_lines(), 10);
}

} // namespace
