// What one full redraw of a viewer screen costs on the dummy video driver:
// the program's whole frame (background, status bar with its tiles and texts,
// then the viewer's draw slot), for a list of 14 rows of mixed ASCII and CJK
// names and for a reading screen of wrapped text. Prints "figure:" lines.
// Usage: bench_redraw [repetitions, default 2000]
#include "mini_view.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include "../tests/test_support.h"
#include "program.h"
#include "screens.h"
#include "mini_app.h"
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

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Mean milliseconds of one whole frame as the main loop draws it (the flip
// of the dummy driver shows nothing and is left out).
static double time_redraw(int reps)
{
    double start = now_ms();
    for (int i = 0; i < reps; i++)
        app_draw();
    return (now_ms() - start) / reps;
}

int main(int argc, char **argv)
{
    int reps = argc > 1 ? atoi(argv[1]) : BENCH_REPS_DEFAULT;
    if (reps <= 0)
        reps = BENCH_REPS_DEFAULT;
    TempDir tmp;
    if (ts_program_start(ts_sdl_start(tmp / "audio.raw"), tmp.path) != 0) {
        fprintf(stderr, "no screen, fonts or UI image (resources in %s)\n", ts_res_dir().c_str());
        return 1;
    }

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

    ts_program_stop();
    ts_sdl_stop();
    return 0;
}
