// What reading a Shift_JIS text costs against the same text stored as UTF-8:
// telling the encoding from the file's first 64 KB, the first screen of a
// 1 MB and a 1 GB file (the reader opened and its first frame drawn), and
// paging down through the converted text. The two files of each size are
// opened alternately, ROUNDS times; each figure is the median, its range in
// the note, and a ratio's range is that of the rounds' ratios. With valgrind,
// the instructions of each first screen are counted too (the bench runs itself
// again under callgrind with --count FILE, counting bench_charset_first alone).
// Usage: bench_charset [ROUNDS, default 5]
#include "mini_view_test.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>
#include "../tests/test_support.h"
#include "callgrind.h"
#include "program.h"
#include "mini_app_test.h"
#include "mini_gui.h"
#include "mini_uty.h"
#include "mini_view_charset.h"

#define BENCH_ROUNDS_DEFAULT 5
#define BENCH_SMALL_BYTES    (1 << 20)   // the small Shift_JIS file
#define BENCH_LARGE_REPEATS  1024        // the large one is the small one this many times over
#define BENCH_DETECT_REPS    200
#define BENCH_PAGES          1500        // pages turned in the paging figure: past two window reloads
#define BENCH_PAGE_ROWS      14          // presses of down per page, a screen of font 0

static callback_table bench_root = {};

callback_table *menu_get_callback(void)
{
    return &bench_root;
}

static const char *bench_para =
    "\u3000吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所で"
    "ニャーニャー泣いていた事だけは記憶している。吾輩はここで始めて人間というものを見た。しかもあとで聞くと"
    "それは書生という人間中で一番獰悪な種族であったそうだ。";

// Numbered lines of Japanese prose, as many as make 1 MB in Shift_JIS.
static std::string bench_text(void)
{
    std::string text;
    for (int i = 0; text.size() * 2 / 3 < BENCH_SMALL_BYTES; i++)
        text += std::to_string(i) + " " + bench_para + "\r\n";
    return text;
}

// path holds the file at `from` `times` times over; -1 when it cannot be written.
static int bench_repeat_file(const std::string &from, const std::string &path, int times)
{
    std::string chunk = ts_read_file(from);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return -1;
    int ok = 1;
    for (int i = 0; i < times && ok; i++)
        ok = fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
    return fclose(f) == 0 && ok ? 0 : -1;
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static void figure(const char *name, const std::vector<double> &v, const char *unit, const char *what)
{
    printf("figure: %s = %.3f %s (median of %zu, range %.3f-%.3f; %s)\n", name, median(v), unit, v.size(),
           *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), what);
}

static std::vector<double> ratios(const std::vector<double> &a, const std::vector<double> &b)
{
    std::vector<double> r;
    for (size_t i = 0; i < a.size(); i++)
        r.push_back(a[i] / b[i]);
    return r;
}

// Microseconds of one detection over the file's first 64 KB.
static double time_detect(const std::string &path)
{
    std::string head = ts_read_file(path).substr(0, VIEW_CHARSET_HEAD_MAX);
    double start = ts_now_ms();
    for (int i = 0; i < BENCH_DETECT_REPS; i++) {
        view_charset cs;
        view_charset_detect(&cs, head.data(), head.size());
        view_charset_close(&cs);
    }
    return (ts_now_ms() - start) * 1000.0 / BENCH_DETECT_REPS;
}

// The reader opened on path and its first frame drawn; the one function
// callgrind counts.
extern "C" __attribute__((noinline)) void bench_charset_first(const char *path)
{
    sys_set_path(path);
    sys_call(SYS_ID_TEXT);
    app_draw();
}

// Milliseconds from opening the reader on path to its first frame drawn.
static double time_first_screen(const std::string &path)
{
    g_font_size = 0;
    double start = ts_now_ms();
    bench_charset_first(path.c_str());
    double ms = ts_now_ms() - start;
    sys_return(0);
    return ms;
}

// The instructions of the first screens of a file and of its UTF-8 twin,
// each in a program of its own; 0 when valgrind is missing or a run failed.
static void count_first_screens(const char *size, const std::string &sjis, const std::string &utf8)
{
    long long s = bench_callgrind("bench_charset_first", "--count " + ts_quote(sjis));
    long long u = bench_callgrind("bench_charset_first", "--count " + ts_quote(utf8));
    if (s <= 0 || u <= 0) {
        fprintf(stderr, "no instruction counts of the %s files (valgrind missing, or its run failed)\n", size);
        return;
    }
    printf("figure: charset_first_instr_utf8_%s = %lld instructions (callgrind, first frame of the program)\n", size, u);
    printf("figure: charset_first_instr_sjis_%s = %lld instructions (callgrind, first frame of the program)\n", size, s);
    printf("figure: charset_first_instr_ratio_%s = %.3f x (Shift_JIS / UTF-8, instructions)\n", size, (double)s / u);
}

// Milliseconds per page paging down from the top: BENCH_PAGE_ROWS presses of
// down and the frame after them. Back at the top, so that the next open starts there.
static double time_paging(const std::string &path)
{
    g_font_size = 0;
    sys_set_path(path.c_str());
    sys_call(SYS_ID_TEXT);
    double start = ts_now_ms();
    for (int p = 0; p < BENCH_PAGES; p++) {
        for (int i = 0; i < BENCH_PAGE_ROWS; i++)
            sys_get_callback()->down();
        app_draw();
    }
    double ms = (ts_now_ms() - start) / BENCH_PAGES;
    tmng->top = 0;
    tmng->top_row = 0;
    sys_return(0);
    return ms;
}

int main(int argc, char **argv)
{
    int rounds = argc == 2 ? atoi(argv[1]) : BENCH_ROUNDS_DEFAULT;
    if (rounds <= 0)
        rounds = BENCH_ROUNDS_DEFAULT;
    TempDir tmp;
    if (ts_program_start(ts_sdl_start(tmp / "audio.raw"), tmp.path) != 0)
        return 1;
    if (argc > 2 && !strcmp(argv[1], "--count")) {
        bench_charset_first(argv[2]);
        return 0;
    }
    std::string text = bench_text();
    std::string utf8_small = tmp / "small-utf8.txt", sjis_small = tmp / "small-sjis.txt";
    std::string utf8_large = tmp / "large-utf8.txt", sjis_large = tmp / "large-sjis.txt";
    ts_write_file(utf8_small, text);
    if (ts_write_encoded(sjis_small, text, "SHIFT_JIS") != 0 ||
        bench_repeat_file(utf8_small, utf8_large, BENCH_LARGE_REPEATS) != 0 ||
        bench_repeat_file(sjis_small, sjis_large, BENCH_LARGE_REPEATS) != 0) {
        fprintf(stderr, "the text files could not be made in %s\n", tmp.path.c_str());
        return 1;
    }
    printf("files: Shift_JIS %lld and %lld bytes, UTF-8 %lld and %lld bytes\n", (long long)ts_file_size(sjis_small),
           (long long)ts_file_size(sjis_large), (long long)ts_file_size(utf8_small),
           (long long)ts_file_size(utf8_large));

    std::vector<double> det_u, det_s, small_u, small_s, large_u, large_s, page_u, page_s;
    time_first_screen(utf8_large);  // the files' first blocks come into the page cache
    time_first_screen(sjis_large);
    for (int r = 0; r < rounds; r++) {
        det_u.push_back(time_detect(utf8_small));
        det_s.push_back(time_detect(sjis_small));
        small_u.push_back(time_first_screen(utf8_small));
        small_s.push_back(time_first_screen(sjis_small));
        large_u.push_back(time_first_screen(utf8_large));
        large_s.push_back(time_first_screen(sjis_large));
        page_u.push_back(time_paging(utf8_large));
        page_s.push_back(time_paging(sjis_large));
    }
    figure("charset_detect_utf8", det_u, "us", "the first 64 KB of the UTF-8 text");
    figure("charset_detect_sjis", det_s, "us", "the first 64 KB of the Shift_JIS text, through uchardet");
    figure("charset_first_utf8_1mb", small_u, "ms", "open and first frame, UTF-8 of the 1 MB text");
    figure("charset_first_sjis_1mb", small_s, "ms", "open and first frame, 1 MB Shift_JIS");
    figure("charset_first_ratio_1mb", ratios(small_s, small_u), "x", "Shift_JIS / UTF-8, per round");
    figure("charset_first_utf8_1gb", large_u, "ms", "open and first frame, UTF-8 of the 1 GB text");
    figure("charset_first_sjis_1gb", large_s, "ms", "open and first frame, 1 GB Shift_JIS");
    figure("charset_first_ratio_1gb", ratios(large_s, large_u), "x", "Shift_JIS / UTF-8, per round");
    figure("charset_page_utf8", page_u, "ms", "a page down (14 presses and a frame), UTF-8");
    figure("charset_page_sjis", page_s, "ms", "a page down (14 presses and a frame), Shift_JIS");
    figure("charset_page_ratio", ratios(page_s, page_u), "x", "Shift_JIS / UTF-8, per round");
    count_first_screens("1mb", sjis_small, utf8_small);
    count_first_screens("1gb", sjis_large, utf8_large);

    unlink(utf8_large.c_str());
    unlink(sjis_large.c_str());
    ts_program_stop();
    ts_sdl_stop();
    return 0;
}
