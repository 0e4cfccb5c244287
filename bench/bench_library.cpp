// Opening "All songs" in libraries of 1,000, 10,000 and 50,000 songs with
// card-like paths: the time of the enter on the main menu's entry (the query,
// the list and the chooser opening on it) and the peak memory it adds to the
// idle program, against a bare stepped query of the same rows on the same
// connection. Times are the main thread's CPU time, so that other processes
// of a busy machine do not land in them; at 50,000 songs the instructions of
// both are counted by callgrind too. Each measurement runs in a fresh child
// process started as the program starts (fonts, settings, UI image, the
// database open); the program and its reference alternate, round after
// round. Prints one "figure:" line per round.
// Usage: bench_library [rounds, default 3]
#include "mini_db_test.h"
#include "mini_menu.h"
#include "mini_uty.h"
#include "program.h"
#include "callgrind.h"
#include "proc.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <string>

#define BENCH_ROUNDS_DEFAULT 3
#define BENCH_TRACKS         12   // songs per album
#define BENCH_ALBUMS         5    // albums per artist
#define BENCH_ALL_SONGS      4    // the main menu's "All songs" line
#define BENCH_COUNT_SONGS    50000 // the library whose instructions are counted
#define BENCH_COUNT_ARG      "--count"

static const int bench_sizes[] = {1000, 10000, 50000};

// What one child measured.
struct open_figures {
    double ms;        // the open, or the bare query
    double peak_mb;   // peak resident memory over the idle program's
    int    rows;      // rows it saw, to check both saw the library whole
};

// n songs as a scan of /media/card/Music/Artist/Album would enter them, in
// that order: paths of about 75 bytes, runs of one album and one artist.
static int bench_make_library(const std::string &db_path, int n)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    sqlite3_stmt *st = nullptr;
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS songlist ( path TEXT PRIMARY KEY, title TEXT , artist TEXT , album TEXT );"
                     "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO songlist VALUES (?,?,?,?);", -1, &st, nullptr);
    int rc = st ? 0 : -1;
    for (int i = 0; rc == 0 && i < n; i++) {
        int album = i / BENCH_TRACKS, artist = album / BENCH_ALBUMS;
        char path[256], title[64], artist_name[64], album_name[64];
        snprintf(artist_name, sizeof artist_name, "Artist Name %03d", artist);
        snprintf(album_name, sizeof album_name, "Album Title %02d", album % BENCH_ALBUMS);
        snprintf(title, sizeof title, "Song Title %05d", i);
        snprintf(path, sizeof path, "/media/card/Music/%s/%s/%02d - %s.mp3", artist_name, album_name,
                 i % BENCH_TRACKS + 1, title);
        const char *texts[] = {path, title, artist_name, album_name};
        for (int c = 0; c < 4; c++)
            sqlite3_bind_text(st, c + 1, texts[c], -1, SQLITE_TRANSIENT);
        rc = sqlite3_step(st) == SQLITE_DONE ? 0 : -1;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
        rc = -1;
    sqlite3_close(db);
    return rc;
}

static void bench_press(void (*callback_table::*slot)(void))
{
    callback_table *cb = sys_get_callback();
    if (cb && cb->*slot)
        (cb->*slot)();
}

// The program: the main menu on the chooser, down to "All songs", and the
// enter that opens it.
static int bench_open_all_songs(open_figures *out)
{
    menu_get_callback()->loop(0);
    for (int i = 0; i < BENCH_ALL_SONGS; i++)
        bench_press(&callback_table::down);
    double t = bench_now_ms();
    bench_press(&callback_table::enter);
    out->ms = bench_now_ms() - t;
    const menu_item *m = (const menu_item *)sys_get_ptr();
    out->rows = 0;
    while (sys_get_id() == SYS_ID_LIST && m && m[out->rows].text)
        out->rows++;
    return 0;
}

// The reference: the same rows stepped on the program's connection, each
// column's text read and nothing kept.
static int bench_bare_query(open_figures *out)
{
    double t = bench_now_ms();
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(g_db, "SELECT path,title,artist,album FROM songlist;", -1, &st, nullptr) != SQLITE_OK)
        return -1;
    long bytes = 0;
    out->rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < 4; c++)
            bytes += sqlite3_column_text(st, c) ? sqlite3_column_bytes(st, c) : 0;
        out->rows++;
    }
    sqlite3_finalize(st);
    out->ms = bench_now_ms() - t;
    return bytes > 0 ? 0 : -1;
}

// The pieces callgrind counts, run by the bench started again under it.
extern "C" __attribute__((noinline)) int bench_counted_open(open_figures *out)
{
    return bench_open_all_songs(out);
}

extern "C" __attribute__((noinline)) int bench_counted_query(open_figures *out)
{
    return bench_bare_query(out);
}

// The program started in work_dir, as the idle program is before a key.
static int bench_start_program(const std::string &work_dir)
{
    SDL_Surface *screen = ts_sdl_start("/dev/null");
    if (ts_program_start(screen, work_dir) != 0)
        return -1;
    db_init();
    return g_db ? 0 : -1;
}

// Under callgrind: "open" or "query" in work_dir. The audio device is closed
// first: its thread would only slow the count down.
static int bench_count_child(const char *what, const std::string &work_dir)
{
    open_figures f = {};
    if (bench_start_program(work_dir) != 0)
        return 1;
    Mix_CloseAudio();
    int rc = strcmp(what, "open") == 0 ? bench_counted_open(&f) : bench_counted_query(&f);
    return rc == 0 && f.rows == BENCH_COUNT_SONGS ? 0 : 1;
}

static long long bench_count(const std::string &work_dir, int program)
{
    return bench_callgrind(program ? "bench_counted_open" : "bench_counted_query",
                           std::string(BENCH_COUNT_ARG) + (program ? " open " : " query ") + ts_quote(work_dir));
}

// In a child: the program started in work_dir, then the measurement.
static int bench_child(const std::string &work_dir, int program, int fd)
{
    open_figures f = {};
    if (bench_start_program(work_dir) != 0)
        return 1;
    long idle_kb = bench_status_kb("VmRSS");
    if (idle_kb < 0 || bench_reset_peak() != 0)
        return 1;
    int rc = program ? bench_open_all_songs(&f) : bench_bare_query(&f);
    f.peak_mb = (bench_status_kb("VmHWM") - idle_kb) / 1024.0;
    if (rc != 0 || write(fd, &f, sizeof f) != (ssize_t)sizeof f)
        return 1;
    return 0;
}

static int bench_measure(const std::string &work_dir, int program, open_figures *out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        _exit(bench_child(work_dir, program, fds[1]));
    }
    close(fds[1]);
    ssize_t got = pid > 0 ? read(fds[0], out, sizeof *out) : -1;
    close(fds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return got == (ssize_t)sizeof *out && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

static int bench_size(const std::string &root, int songs, int rounds)
{
    std::string work = root + "/lib" + std::to_string(songs);
    if (ts_run("mkdir -p " + ts_quote(work)) != 0 || bench_make_library(work + "/" DB_FILE, songs) != 0)
        return -1;
    for (int r = 0; r < rounds; r++) {
        open_figures bare = {}, open = {};
        // Alternate which goes first, so neither always meets the warmer cache.
        int first = r % 2;
        if (bench_measure(work, first, first ? &open : &bare) != 0 ||
            bench_measure(work, !first, first ? &bare : &open) != 0)
            return -1;
        if (open.rows != songs || bare.rows != songs) {
            fprintf(stderr, "%d songs: the list held %d, the query %d\n", songs, open.rows, bare.rows);
            return -1;
        }
        printf("figure: allsongs_open_%d = %.2f ms (round %d)\n", songs, open.ms, r + 1);
        printf("figure: allsongs_query_%d = %.2f ms (round %d)\n", songs, bare.ms, r + 1);
        printf("figure: allsongs_open_ratio_%d = %.2f x (round %d)\n", songs, open.ms / bare.ms, r + 1);
        printf("figure: allsongs_peak_%d = %.1f MB (round %d)\n", songs, open.peak_mb, r + 1);
        printf("figure: allsongs_query_peak_%d = %.1f MB (round %d)\n", songs, bare.peak_mb, r + 1);
        fflush(stdout);
    }
    for (int r = 0; songs == BENCH_COUNT_SONGS && r < rounds; r++) {
        int first = r % 2;
        long long a = bench_count(work, first), b = bench_count(work, !first);
        long long open = first ? a : b, bare = first ? b : a;
        if (open <= 0 || bare <= 0) {
            fprintf(stderr, "callgrind counted nothing (is valgrind installed?)\n");
            return -1;
        }
        printf("figure: allsongs_open_instr_%d = %.1f Minstr (round %d)\n", songs, open / 1e6, r + 1);
        printf("figure: allsongs_query_instr_%d = %.1f Minstr (round %d)\n", songs, bare / 1e6, r + 1);
        printf("figure: allsongs_open_instr_ratio_%d = %.3f x (round %d)\n", songs, (double)open / bare, r + 1);
        fflush(stdout);
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc > 3 && strcmp(argv[1], BENCH_COUNT_ARG) == 0)
        return bench_count_child(argv[2], argv[3]);
    int rounds = argc > 1 ? atoi(argv[1]) : BENCH_ROUNDS_DEFAULT;
    char tmpl[] = "/tmp/vesk-bench-library-XXXXXX";
    if (rounds <= 0 || !mkdtemp(tmpl))
        return 1;
    std::string root = tmpl;
    int rc = 0;
    for (int songs : bench_sizes)
        if (rc == 0 && bench_size(root, songs, rounds) != 0) {
            fprintf(stderr, "the bench failed at %d songs\n", songs);
            rc = 1;
        }
    ts_run("rm -rf " + ts_quote(root));
    return rc;
}
