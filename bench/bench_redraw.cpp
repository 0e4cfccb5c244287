// What one full redraw of a viewer screen costs on the dummy video driver:
// the program's whole frame (background, status bar with its tiles and texts,
// then the viewer's draw slot), for a list of 14 rows of mixed ASCII and CJK
// names and for a reading screen of wrapped text; and one press of down that
// scrolls a paragraph taller than the screen by a row. Prints "figure:" lines.
// Usage: bench_redraw [repetitions, default 2000]
#include "mini_view_test.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include "../tests/test_support.h"
#include "program.h"
#include "screens.h"
#include "mini_app_test.h"
#include "mini_db.h"
#include "mini_gui.h"
#include "mini_uty.h"

#define BENCH_REPS_DEFAULT 2000

// A root module of its own, so that no main menu opens below the viewer.
static callback_table bench_root = {};

callback_table *menu_get_callback(void)
{
    return &bench_root;
}

// Mean milliseconds of one whole frame as the main loop draws it (the flip
// of the dummy driver shows nothing and is left out).
static double time_redraw(int reps)
{
    double start = ts_now_ms();
    for (int i = 0; i < reps; i++)
        app_draw();
    return (ts_now_ms() - start) / reps;
}

// Paragraphs of 1,500 bytes: at the large font each of their 511-byte pieces
// takes 20 rows, more than the screen's 9, so down moves row by row.
static std::string paragraph_text(void)
{
    std::string text;
    for (int p = 0; p < 60; p++) {
        std::string para;
        for (int w = 0; para.size() < 1500; w++)
            para += "word" + std::to_string(p * 1000 + w) + " ";
        text += para.substr(0, 1500) + "\n";
    }
    return text;
}

// Mean milliseconds of one press of down inside such paragraphs and the whole
// frame drawn after it; *within_line counts the presses that moved a row.
static double time_scroll_rows(int reps, int *within_line)
{
    *within_line = 0;
    double start = ts_now_ms();
    for (int i = 0; i < reps; i++) {
        int row = tmng->top_row;
        sys_get_callback()->down();
        *within_line += tmng->top_row == row + 1;
        app_draw();
    }
    return (ts_now_ms() - start) / reps;
}

int main(int argc, char **argv)
{
    int reps = argc > 1 ? atoi(argv[1]) : BENCH_REPS_DEFAULT;
    if (reps <= 0)
        reps = BENCH_REPS_DEFAULT;
    TempDir tmp;
    if (ts_program_start(ts_sdl_start(tmp / "audio.raw"), tmp.path) != 0)
        return 1;

    bench_list list;
    bench_open_list(list);
    for (int i = 0; i < 5; i++)
        sys_get_callback()->down();
    double list_ms = time_redraw(reps);
    printf("figure: redraw_list = %.3f ms (%d rows, mean of %d frames)\n", list_ms, tmng->view_lines, reps);
    sys_return(0);

    bench_open_reader(tmp, 0);
    double reading_ms = time_redraw(reps);
    printf("figure: redraw_reading = %.3f ms (%d rows, %d lines from the top, mean of %d frames)\n",
           reading_ms, tmng->view_lines, app_text_actual_lines(), reps);
    sys_return(0);

    std::string book = tmp / "book.txt";
    ts_write_file(book, paragraph_text());
    sys_set_path(book.c_str());
    g_font_size = 1;
    sys_call(SYS_ID_TEXT);
    int within_line = 0;
    double scroll_ms = time_scroll_rows(reps, &within_line);
    printf("figure: scroll_rows_reading = %.3f ms (down and the frame after it, large font, %d rows, "
           "%d of %d presses moved a row within a line)\n",
           scroll_ms, tmng->view_lines, within_line, reps);
    sys_return(0);
    g_font_size = 0;

    ts_program_stop();
    ts_sdl_stop();
    return 0;
}
