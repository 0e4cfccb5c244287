// What one full redraw of a viewer screen costs on the dummy video driver:
// a background fill plus the viewer's draw slot, for a list of 14 rows of
// mixed ASCII and CJK names and for a reading screen of wrapped text.
// Usage: bench_redraw [repetitions, default 2000]
#include "mini_view.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <string>
#include <vector>
#include "mini_db.h"
#include "mini_gui.h"
#include "mini_uty.h"
// The temporary directory and SDL set-up of the tests; the bench target links
// only the program's library, so they come in as source.
#include "../tests/test_support.cpp"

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

// Mean milliseconds of a background fill plus the active viewer's draw.
static double time_redraw(SDL_Surface *screen, int reps)
{
    callback_table *viewer = sys_get_callback();
    double start = now_ms();
    for (int i = 0; i < reps; i++) {
        SDL_FillRect(screen, nullptr, 0);
        viewer->draw();
    }
    return (now_ms() - start) / reps;
}

static std::vector<std::string> list_texts(void)
{
    const char *names[] = {
        "<Music>", "01 - Morning Song.mp3", "02 - 夜明けのスキャット.mp3", "03 - Blue Train (Live).ogg",
        "04 - 東京の空はいつも青い.mp3", "readme", "05 - Theme 主題歌 Remix.mp2", "<アルバム 2009>",
    };
    std::vector<std::string> texts;
    for (int i = 0; i < 40; i++)
        texts.push_back(names[i % 8]);
    return texts;
}

static std::string reading_text(void)
{
    const char *lines[] = {
        "The quick brown fox jumps over the lazy dog, and then it runs far across the field to the woods.",
        "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所で泣いていた事だけは記憶している。",
        "Mixed 混在 text: ASCII words and 日本語の文字 side by side, long enough to wrap over two rows.",
        "short line",
    };
    std::string text;
    for (int i = 0; i < 200; i++)
        text += std::string(lines[i % 4]) + "\n";
    return text;
}

int main(int argc, char **argv)
{
    int reps = argc > 1 ? atoi(argv[1]) : BENCH_REPS_DEFAULT;
    if (reps <= 0)
        reps = BENCH_REPS_DEFAULT;
    TempDir tmp;
    SDL_Surface *screen = ts_sdl_start(tmp / "audio.raw");
    sys_copy_text(g_fontfile, sizeof g_fontfile, ts_font_path().c_str());
    if (!screen || text_open_fonts() != 0) {
        fprintf(stderr, "no screen or no fonts\n");
        return 1;
    }
    sys_init(screen);

    std::vector<std::string> texts = list_texts();
    std::vector<menu_item> list;
    for (auto &t : texts)
        list.push_back({t.c_str()});
    list.push_back({nullptr});
    sys_menu(list.data());
    for (int i = 0; i < 5; i++)
        sys_get_callback()->down();
    printf("list screen    : %d rows, %d repetitions, %.3f ms per redraw\n", tmng->view_lines, reps,
           time_redraw(screen, reps));
    sys_return(0);

    std::string path = tmp / "reading.txt";
    ts_write_file(path, reading_text());
    sys_set_path(path.c_str());
    sys_call(SYS_ID_TEXT);
    printf("reading screen : %d rows, %d lines from the top, %d repetitions, %.3f ms per redraw\n",
           tmng->view_lines, app_text_actual_lines(), reps, time_redraw(screen, reps));
    sys_return(0);

    text_close_fonts();
    ts_sdl_stop();
    return 0;
}
