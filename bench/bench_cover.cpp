// What the album's picture costs a song's start: the player opened on a song
// whose directory holds the picture and its first frame drawn, for a 500x500
// and a 1500x1500 baseline JPEG, a 1500x1500 progressive one and a 600x600
// PNG, with the picture decoded ("cold") and with it kept from the song
// before ("kept"), beside the same start with no picture. The instructions of
// one start and frame are counted by callgrind (the bench runs itself again
// with --count, counting bench_cover_start alone); times are the median of
// ROUNDS starts. The handheld's cost script makes the same media with --make
// and runs --starts under its emulator.
// Usage: bench_cover [ROUNDS, default 5]
//        bench_cover --make ROOT                 ROOT/NAME/ for each case: song.mp3 and its picture
//        bench_cover --count DIR cold|kept
//        bench_cover --starts DIR N cold|kept    N starts, each with its first frame
#include "mini_cover_test.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>
#include "../tests/test_support.h"
#include "callgrind.h"
#include "program.h"
#include "mini_app_test.h"
#include "mini_gui.h"
#include "mini_uty.h"

#define BENCH_ROUNDS_DEFAULT 5
#define BENCH_SONG_SECONDS   2

static callback_table bench_root = {};

callback_table *menu_get_callback(void)
{
    return &bench_root;
}

struct bench_case {
    const char *name;      // figure name
    const char *file;      // the picture's name in its directory; NULL for none
    const char *convert;   // how ImageMagick makes it
};

// Pictures as covers come: 4:2:0 JPEGs at quality 85, an RGB PNG.
static const bench_case bench_cases[] = {
    {"none", nullptr, nullptr},
    {"jpeg500", "cover.jpg", "-size 500x500 plasma:fractal -seed 11 -sampling-factor 4:2:0 -quality 85"},
    {"jpeg1500", "cover.jpg", "-size 1500x1500 plasma:fractal -seed 11 -sampling-factor 4:2:0 -quality 85"},
    {"progressive1500", "cover.jpg",
     "-size 1500x1500 plasma:fractal -seed 11 -sampling-factor 4:2:0 -quality 85 -interlace JPEG"},
    {"png600", "cover.png", "-size 600x600 plasma:fractal -seed 11 -depth 8"},
};

// The player opened on path and its first frame drawn.
static void bench_song_start(const char *path)
{
    sys_set_path(path);
    sys_call(SYS_ID_MUSIC);
    app_draw();
}

// The same, the one function callgrind counts.
extern "C" __attribute__((noinline)) void bench_cover_start(const char *path)
{
    bench_song_start(path);
}

static void bench_leave(void)
{
    callback_table *cb = sys_get_callback();
    if (cb && cb->cancel)
        cb->cancel();
}

// A copy of dir's files in a new directory beside it, by hard links: the
// same picture at another path, which nothing kept matches. "" on failure.
static std::string bench_fresh_copy(const std::string &dir, int n)
{
    std::string copy = dir + "-" + std::to_string(getpid()) + "-" + std::to_string(n);
    if (mkdir(copy.c_str(), 0755) != 0)
        return "";
    for (const char *name : {"song.mp3", "cover.jpg", "cover.png"}) {
        std::string from = dir + "/" + name;
        if (access(from.c_str(), F_OK) == 0 && link(from.c_str(), (copy + "/" + name).c_str()) != 0)
            return "";
    }
    return copy;
}

// n starts of the song in dir, each with its first frame, then left: cold in
// a fresh copy each, kept in dir itself after one start before.
static int bench_starts(const std::string &dir, int n, int kept)
{
    std::vector<std::string> songs;
    for (int i = 0; i < n; i++) {
        std::string copy = kept ? dir : bench_fresh_copy(dir, i);
        if (copy.empty())
            return -1;
        songs.push_back(copy + "/song.mp3");
    }
    if (kept) {
        bench_song_start(songs[0].c_str());
        bench_leave();
    }
    for (const std::string &song : songs) {
        bench_cover_start(song.c_str());
        bench_leave();
    }
    return 0;
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The song and the picture of every case, each in ROOT/NAME; 0, or -1 said on stderr.
static int bench_make(const std::string &root)
{
    mkdir(root.c_str(), 0755);
    std::string song = root + "/song.mp3";
    if (ts_make_mp3(song, BENCH_SONG_SECONDS, "A Song Of The Album", "The Artist", "The Album") != 0) {
        fprintf(stderr, "no song made (lame)\n");
        return -1;
    }
    for (const bench_case &c : bench_cases) {
        std::string dir = root + "/" + c.name;
        mkdir(dir.c_str(), 0755);
        if (link(song.c_str(), (dir + "/song.mp3").c_str()) != 0 ||
            (c.file && ts_make_image(dir + "/" + c.file, c.convert) != 0)) {
            fprintf(stderr, "the media of %s could not be made\n", c.name);
            return -1;
        }
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && !strcmp(argv[1], "--make"))
        return bench_make(argv[2]) == 0 ? 0 : 1;
    TempDir tmp;
    if (ts_program_start(ts_sdl_start(tmp / "audio.raw"), tmp.path) != 0)
        return 1;
    if (argc == 4 && !strcmp(argv[1], "--count"))
        return bench_starts(argv[2], 1, !strcmp(argv[3], "kept")) == 0 ? 0 : 1;
    if (argc == 5 && !strcmp(argv[1], "--starts"))
        return bench_starts(argv[2], atoi(argv[3]), !strcmp(argv[4], "kept")) == 0 ? 0 : 1;
    int rounds = argc == 2 ? atoi(argv[1]) : BENCH_ROUNDS_DEFAULT;
    if (rounds <= 0)
        rounds = BENCH_ROUNDS_DEFAULT;
    if (bench_make(tmp.path) != 0)
        return 1;
    for (const bench_case &c : bench_cases) {
        std::string dir = tmp / c.name;
        std::vector<double> cold, kept;
        for (int r = 0; r < rounds; r++) {
            std::string copy = bench_fresh_copy(dir, r);
            for (int k = 0; k < 2; k++) {
                double start = ts_now_ms();
                bench_cover_start((copy + "/song.mp3").c_str());
                (k ? kept : cold).push_back(ts_now_ms() - start);
                bench_leave();
            }
        }
        printf("figure: cover_ms_cold_%s = %.2f ms (song start and first frame, the picture decoded; median of %d)\n",
               c.name, median(cold), rounds);
        printf("figure: cover_ms_kept_%s = %.2f ms (the same, the picture kept from the song before)\n", c.name,
               median(kept));
        for (const char *mode : {"cold", "kept"}) {
            long long n = bench_callgrind("bench_cover_start", "--count " + ts_quote(dir) + " " + mode);
            if (n <= 0) {
                fprintf(stderr, "no instruction count of %s %s (valgrind missing, or its run failed)\n", c.name, mode);
                continue;
            }
            printf("figure: cover_instr_%s_%s = %.2f Minstr (callgrind, song start and first frame)\n", mode, c.name,
                   n / 1e6);
        }
    }
    ts_program_stop();
    ts_sdl_stop();
    return 0;
}
