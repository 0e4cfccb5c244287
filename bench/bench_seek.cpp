// Seeks to the middle of long songs: for each one-hour and three-hour file
// (MP3 CBR with an Info header, VBR with a Xing header, VBR without a header,
// Ogg), a start at 0:00 and a start at the middle, each from the open to the
// first buffer the mixer takes, the file dropped from the page cache first:
// the bytes read and the time, and the seek's own cost (the middle's less the
// plain start's). With valgrind, the instructions of both starts (callgrind).
// The resume file's save with a hundred long songs' places, timed and counted.
// Prints "figure:" lines and a table.
// Usage: bench_seek [rounds, default 3]
//        bench_seek --start FILE MS      one start (for the instruction counts), saying the bytes it read
//        bench_seek --saves N            N saves of a full resume file
//        bench_seek --files              each long song's name, path and middle in ms, made first
#include "mini_music_resume.h"
#include "mini_music_stream.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>
#include "../tests/test_support.h"
#include "callgrind.h"
#include "long_songs.h"

#define SEEK_ROUNDS_DEFAULT 3
#define SEEK_LIMIT_KB       256
#define SEEK_BUFFER         8192   // the mixer's first read: 2048 stereo frames

// One start as the player makes it: the stream opened, started at ms (at
// its start for a negative ms), one buffer. Returns where it landed, or -1
// when the file did not open.
extern "C" __attribute__((noinline)) int bench_start_song(const char *path, int ms)
{
    static int16_t pcm[SEEK_BUFFER / 2];
    music_stream *st = music_stream_open(path);
    if (!st)
        return -1;
    int landed = music_stream_start_at(st, ms);
    music_stream_read(st, pcm, SEEK_BUFFER / MUSIC_FRAME_BYTES, MUSIC_GAIN_ONE);
    music_stream_close(st);
    return landed;
}

// A full resume file: a song and a hundred long songs' places, saved n times.
extern "C" __attribute__((noinline)) int bench_save_resume(int n)
{
    TempDir dir;
    if (chdir(dir.path.c_str()) != 0)
        return -1;
    for (int i = 0; i < MUSIC_PLACES_MAX; i++) {
        std::string song = dir / ("a long song of an audiobook, part " + std::to_string(i) + ".mp3");
        ts_write_file(song, "x");
        music_resume_begin(song.c_str(), MUSIC_LONG_MS);
        music_resume_note(60000 + i, MUSIC_LONG_MS);
        music_resume_end();
    }
    int rc = 0;
    double t0 = ts_now_ms();
    for (int i = 0; i < n; i++)
        rc |= music_resume_save();
    printf("figure: resume_save_ms = %.3f ms (a hundred places, %lld bytes, one save of %d)\n",
           (ts_now_ms() - t0) / n, (long long)ts_file_size(MUSIC_RESUME_FILE), n);
    return chdir("/") == 0 ? rc : -1;
}

static int bench_one_start(const char *path, int ms)
{
    long long b0 = ts_bytes_read();
    int landed = bench_start_song(path, ms);
    printf("read %lld bytes, landed at %d ms\n", ts_bytes_read() - b0, landed);
    return landed < 0;
}

// The long songs, one a line, for a script that counts each start itself.
static int bench_list_files(void)
{
    if (bench_make_files() != 0)
        return 1;
    for (const bench_file &f : bench_files)
        printf("%s %s %d\n", f.name, bench_file_path(f).c_str(), f.seconds / 2 * 1000);
    return 0;
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

static void row(const char *name, const char *what, const std::vector<double> &v, const char *unit)
{
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    printf("| %s: %s | %.2f %s | %.2f-%.2f %s |\n", name, what, median(v), unit, s.front(), s.back(), unit);
}

int main(int argc, char **argv)
{
    if (argc == 4 && !strcmp(argv[1], "--start"))
        return bench_one_start(argv[2], atoi(argv[3]));
    if (argc == 3 && !strcmp(argv[1], "--saves"))
        return bench_save_resume(atoi(argv[2])) != 0;
    if (argc == 2 && !strcmp(argv[1], "--files"))
        return bench_list_files();
    int rounds = argc > 1 ? atoi(argv[1]) : SEEK_ROUNDS_DEFAULT;
    if (rounds <= 0 || bench_make_files() != 0) {
        fprintf(stderr, "usage: bench_seek [rounds]; the files could not be made\n");
        return 1;
    }
    const int files = sizeof bench_files / sizeof bench_files[0];
    std::vector<double> kb[files], ms[files], landed_off[files];
    int over = 0;
    for (int r = 0; r < rounds; r++) {
        for (int i = 0; i < files; i++) {
            const bench_file &f = bench_files[i];
            std::string path = bench_file_path(f);
            int middle = f.seconds / 2 * 1000;
            bench_drop_cache(path);
            long long b0 = ts_bytes_read();
            double t0 = ts_now_ms();
            bench_start_song(path.c_str(), -1);
            double t1 = ts_now_ms();
            long long plain = ts_bytes_read() - b0;
            bench_drop_cache(path);
            b0 = ts_bytes_read();
            double t2 = ts_now_ms();
            int landed = bench_start_song(path.c_str(), middle);
            double t3 = ts_now_ms();
            long long seek = ts_bytes_read() - b0 - plain;
            kb[i].push_back(seek / 1024.0);
            ms[i].push_back((t3 - t2) - (t1 - t0));
            landed_off[i].push_back(landed - middle);
            printf("figure: seek_%s_kb = %.1f KB (landed %d ms from the middle)\n", f.name, seek / 1024.0,
                   landed - middle);
            printf("figure: seek_%s_ms = %.2f ms\n", f.name, (t3 - t2) - (t1 - t0));
            over |= strstr(f.name, "vbr") == nullptr && seek > SEEK_LIMIT_KB * 1024;
        }
    }
    printf("\n| Seek to the middle, %d rounds, file dropped from the cache first | Median | Range |\n|---|---|---|\n",
           rounds);
    for (int i = 0; i < files; i++) {
        std::string name = std::string(bench_files[i].name) + " ("
                         + std::to_string(ts_file_size(bench_file_path(bench_files[i])) >> 20) + " MB)";
        row(name.c_str(), "read beyond a plain start", kb[i], "KB");
        row(name.c_str(), "time beyond a plain start", ms[i], "ms");
        row(name.c_str(), "where it landed, from the middle", landed_off[i], "ms");
    }
    for (int i = 0; i < files; i++) {
        std::string path = bench_file_path(bench_files[i]);
        std::string middle = std::to_string(bench_files[i].seconds / 2 * 1000);
        long long plain = bench_callgrind_run("", "--collect-atstart=no --toggle-collect=bench_start_song",
                                              "--start " + ts_quote(path) + " -1");
        long long seek = bench_callgrind_run("", "--collect-atstart=no --toggle-collect=bench_start_song",
                                             "--start " + ts_quote(path) + " " + middle);
        if (plain < 0 || seek < 0)
            break;
        printf("figure: seek_%s_minstr = %.3f Minstr (plain start %.3f Minstr)\n", bench_files[i].name,
               (seek - plain) / 1e6, plain / 1e6);
    }
    bench_save_resume(10);
    long long one = bench_callgrind_run("", "--collect-atstart=no --toggle-collect=bench_save_resume", "--saves 1");
    long long eleven = bench_callgrind_run("", "--collect-atstart=no --toggle-collect=bench_save_resume", "--saves 11");
    if (one >= 0 && eleven >= 0)
        printf("figure: resume_save_minstr = %.3f Minstr (one save)\n", (eleven - one) / 10 / 1e6);
    printf("\nnon-VBR seeks within %d KB beyond a plain start in every round: %s\n", SEEK_LIMIT_KB, over ? "no" : "yes");
    return 0;
}
