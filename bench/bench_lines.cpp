// The viewer on long inputs, one measurement per run of this program, so that
// bench/lines_figures.sh can run it from this tree and from a reference tree
// alternately:
//   text FILE   the reader's first screen (open and first draw), then down
//               until the window stops (the last line), then up to the top:
//               the CPU time of each, the presses, the cost of one press near
//               the top and deep in the file, and the peak memory over the
//               idle program
//   dir DIR     the browser opening DIR (listing and first draw) and the
//               cursor moved down through it, per entry shown and per press
//   list N      the list chooser on N texts: opening, and a press near the
//               top against one near the end
//   first FILE  the reader's first screen alone, for callgrind to count
//               (bench_counted_first_screen)
//   presses FILE DEPTH N   the reader put at piece DEPTH, then N downs and N
//               ups for callgrind to count (bench_counted_presses); this
//               build only, since the reference cannot go that deep
// Times are the main thread's CPU time. Prints "figure:" lines.
#include "mini_db.h"
#include "mini_view_test.h"
#include "program.h"
#include "proc.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#define BENCH_BLOCK 100000   // presses timed together, at most

static void bench_draw(void)
{
    callback_table *cb = sys_get_callback();
    if (cb && cb->draw)
        cb->draw();
}

// The times of one run of presses, kept in arrays made and touched before
// any peak is taken: the first presses' running sums and a ring of the last.
struct press_times {
    int    count;
    double total_ms;
    double first_sum[BENCH_BLOCK];   // first_sum[i]: the first i + 1 presses
    float  last[BENCH_BLOCK];        // press i at last[i % BENCH_BLOCK]
};

static press_times g_times;

static void bench_note_press(double ms)
{
    press_times *t = &g_times;
    if (t->count < BENCH_BLOCK)
        t->first_sum[t->count] = (t->count ? t->first_sum[t->count - 1] : 0.0) + ms;
    t->last[t->count % BENCH_BLOCK] = (float)ms;
    t->count++;
    t->total_ms += ms;
}

// Presses down (or up) until the selection or window stops moving; the
// presses that moved it.
static int bench_press_to_end(bool down)
{
    callback_table *cb = sys_get_callback();
    memset(&g_times, 0, sizeof g_times);
    for (;;) {
        int top = tmng->top, row = tmng->top_row, cursor = tmng->cursor;
        double t = bench_now_ms();
        (down ? cb->down : cb->up)();
        bench_note_press(bench_now_ms() - t);
        if (tmng->top == top && tmng->top_row == row && tmng->cursor == cursor)
            return g_times.count - 1;
    }
}

// Mean microseconds per press over the first or the last quarter of the
// presses, BENCH_BLOCK at most.
static double bench_block_us(bool last)
{
    const press_times *t = &g_times;
    int n = t->count / 4 < BENCH_BLOCK ? t->count / 4 : BENCH_BLOCK;
    if (n == 0)
        return 0;
    double sum = 0;
    if (!last)
        sum = t->first_sum[n - 1];
    for (int i = t->count - 1 - n; last && i < t->count - 1; i++)
        sum += t->last[i % BENCH_BLOCK];
    return sum * 1000.0 / n;
}

extern "C" __attribute__((noinline)) void bench_counted_first_screen(const char *path)
{
    sys_set_path(path);
    sys_call(SYS_ID_TEXT);
    bench_draw();
}

extern "C" __attribute__((noinline)) void bench_counted_presses(int n)
{
    callback_table *cb = sys_get_callback();
    for (int i = 0; i < n; i++)
        cb->down();
    for (int i = 0; i < n; i++)
        cb->up();
}

// The reader's window put at depth without pressing there: absent from the
// reference build, whose reader holds 1,024 lines.
void view_text_ahead(void) __attribute__((weak));

static int bench_presses(const char *path, int depth, int n)
{
    bench_counted_first_screen(path);
    if (!tmng || (depth > 0 && !view_text_ahead))
        return 1;
    tmng->top = depth;
    if (depth > 0)
        view_text_ahead();
    if (tmng->top != depth)
        return 1;
    bench_counted_presses(n);
    return 0;
}

static int bench_text(const char *path)
{
    memset(&g_times, 0, sizeof g_times);
    long idle = bench_status_kb("VmRSS");
    bench_reset_peak();
    double t = bench_now_ms();
    bench_counted_first_screen(path);
    double first = bench_now_ms() - t;
    if (!tmng)
        return 1;
    long open_peak = bench_status_kb("VmHWM") - idle;
    printf("figure: text_first_screen = %.3f ms (open and first draw)\n", first);
    printf("figure: text_open_peak = %.2f MB (over the idle program)\n", open_peak / 1024.0);
    int downs = bench_press_to_end(true);
    printf("figure: text_downs = %d presses (to the last line: %d)\n", downs, tmng->top);
    printf("figure: text_to_end = %.1f ms (down to the last line)\n", g_times.total_ms);
    printf("figure: text_down_top = %.3f us (a press near the top)\n", bench_block_us(false));
    printf("figure: text_down_deep = %.3f us (a press near the end)\n", bench_block_us(true));
    bench_draw();
    int ups = bench_press_to_end(false);
    printf("figure: text_ups = %d presses\n", ups);
    printf("figure: text_to_top = %.1f ms (up to the first line)\n", g_times.total_ms);
    printf("figure: text_up_deep = %.3f us (a press near the end)\n", bench_block_us(false));
    printf("figure: text_up_top = %.3f us (a press near the top)\n", bench_block_us(true));
    printf("figure: text_peak = %.2f MB (over the idle program, open to the end and back)\n",
           (bench_status_kb("VmHWM") - idle) / 1024.0);
    return 0;
}

static int bench_dir(const char *path)
{
    double t = bench_now_ms();
    sys_set_path(path);
    sys_call(SYS_ID_DIR);
    bench_draw();
    double open = bench_now_ms() - t;
    if (!tmng || tmng->line_count == 0)
        return 1;
    int shown = tmng->line_count;
    printf("figure: dir_shown = %d entries\n", shown);
    printf("figure: dir_open = %.3f ms (listing and first draw)\n", open);
    printf("figure: dir_open_per_entry = %.3f us (per entry shown)\n", open * 1000.0 / shown);
    int downs = bench_press_to_end(true);
    printf("figure: dir_downs = %d presses\n", downs);
    printf("figure: dir_down_top = %.3f us (a press near the top)\n", bench_block_us(false));
    printf("figure: dir_down_end = %.3f us (a press near the end)\n", bench_block_us(true));
    return 0;
}

static int bench_list(int n)
{
    std::vector<std::string> texts;
    std::vector<menu_item> list;
    for (int i = 0; i < n; i++)
        texts.push_back("Song Title " + std::to_string(i));
    for (auto &s : texts)
        list.push_back({s.c_str()});
    list.push_back({nullptr});
    sys_set_msg_caption(" All Songs ");
    double t = bench_now_ms();
    sys_menu(list.data());
    bench_draw();
    double open = bench_now_ms() - t;
    if (!tmng)
        return 1;
    printf("figure: list_shown = %d lines\n", tmng->line_count);
    printf("figure: list_open = %.3f ms (the chooser on %d texts, and its first draw)\n", open, n);
    int downs = bench_press_to_end(true);
    printf("figure: list_downs = %d presses\n", downs);
    printf("figure: list_down_top = %.3f us (a press near the top)\n", bench_block_us(false));
    printf("figure: list_down_end = %.3f us (a press near the end)\n", bench_block_us(true));
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: bench_lines text FILE | dir DIR | list N | first FILE | presses FILE DEPTH N\n");
        return 2;
    }
    char work[] = "/tmp/vesk-bench-lines-XXXXXX";
    if (!mkdtemp(work))
        return 1;
    SDL_Surface *screen = ts_sdl_start("/dev/null");
    if (ts_program_start(screen, work) != 0)
        return 1;
    int rc = 2;
    if (!strcmp(argv[1], "text"))
        rc = bench_text(argv[2]);
    else if (!strcmp(argv[1], "dir"))
        rc = bench_dir(argv[2]);
    else if (!strcmp(argv[1], "list"))
        rc = bench_list(atoi(argv[2]));
    else if (!strcmp(argv[1], "presses") && argc > 4)
        rc = bench_presses(argv[2], atoi(argv[3]), atoi(argv[4]));
    else if (!strcmp(argv[1], "first")) {
        bench_counted_first_screen(argv[2]);
        rc = tmng ? 0 : 1;
    }
    fflush(stdout);
    ts_run("rm -rf " + ts_quote(work));
    return rc;
}
