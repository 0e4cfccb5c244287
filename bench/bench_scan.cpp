// The library scan on trees of 10,000 and 50,000 small real music files laid
// out as on a card (Artist/Album/NN - Title), against a bare loop that walks
// the same tree the same way and only reads each file's tags with TagLib: a
// first scan into an empty library, and a second scan of the same unchanged
// tree. The scan and its reference alternate, round after round; wall times,
// and the instructions each runs on a tree of 1,000 files, counted by
// callgrind. Then the tag read of hostile files of 64 MB, sparse: zeros, and
// a tag, real frames or an Ogg file's first pages followed by zeros, each
// against TagLib's own read of the same file (its C interface, with audio
// properties), with the bytes each read. Prints one "figure:" line per round.
// Usage: bench_scan [rounds, default 3] [--hostile: only the hostile files]
#include "mini_db.h"
#include "mini_music_format.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <taglib/tag_c.h>
#include <unistd.h>
#include <string>
#include "mini_uty.h"
#include "../tests/test_support.h"
#include "callgrind.h"

#define BENCH_ROUNDS_DEFAULT 3
#define BENCH_TRACKS         12   // files per album directory
#define BENCH_ALBUMS         5    // albums per artist directory
#define BENCH_TONE_SECONDS   0.3  // each file's tone

#define BENCH_COUNT_FILES    1000 // the tree whose instructions are counted
#define BENCH_HOSTILE_BYTES  (64 << 20)
#define BENCH_HOSTILE_ARG    "--hostile"
#define BENCH_COUNT_ARG      "--count"

static const int bench_sizes[] = {10000, 50000, BENCH_COUNT_FILES};

static void bench_retag(const std::string &path, int i, int artist, int album)
{
    TagLib_File *file = taglib_file_new(path.c_str());
    if (!file)
        return;
    char text[64];
    TagLib_Tag *tag = taglib_file_tag(file);
    snprintf(text, sizeof text, "Song Title %05d", i);
    taglib_tag_set_title(tag, text);
    snprintf(text, sizeof text, "Artist Name %03d", artist);
    taglib_tag_set_artist(tag, text);
    snprintf(text, sizeof text, "Album Title %02d", album);
    taglib_tag_set_album(tag, text);
    taglib_file_save(file);
    taglib_file_free(file);
}

// music/Artist Name NNN/Album Title NN/NN - Song Title NNNNN.{mp3,ogg},
// alternating, each with its own tags.
static int bench_make_tree(const std::string &root, int files)
{
    std::string mp3 = root + "/tone.mp3", ogg = root + "/tone.ogg";
    if (ts_make_mp3(mp3, BENCH_TONE_SECONDS) != 0 || ts_make_ogg(ogg, BENCH_TONE_SECONDS) != 0)
        return -1;
    char name[256];
    for (int i = 0; i < files; i++) {
        int album = i / BENCH_TRACKS % BENCH_ALBUMS, artist = i / BENCH_TRACKS / BENCH_ALBUMS;
        snprintf(name, sizeof name, "/music/Artist Name %03d", artist);
        std::string dir = root + name;
        mkdir(dir.c_str(), 0755);
        snprintf(name, sizeof name, "/Album Title %02d", album);
        dir += name;
        mkdir(dir.c_str(), 0755);
        snprintf(name, sizeof name, "/%02d - Song Title %05d%s", i % BENCH_TRACKS + 1, i, i % 2 ? ".ogg" : ".mp3");
        std::string dst = dir + name;
        if (ts_copy_file(i % 2 ? ogg : mp3, dst) != 0)
            return -1;
        bench_retag(dst, i, artist, album);
    }
    return 0;
}

// A scan of music into the library as it is; the seconds it took.
static double bench_scan(const std::string &music)
{
    db_init();
    double t = ts_now_ms();
    db_walk(music.c_str());
    t = (ts_now_ms() - t) / 1e3;
    db_free();
    return t;
}

// What the scan does for one file, less the database: TagLib's reads.
static long bench_read_tags(const char *path)
{
    TagLib_File *file = taglib_file_new(path);
    if (!file)
        return 0;
    long sum = 0;
    TagLib_Tag *tag = taglib_file_tag(file);
    const TagLib_AudioProperties *props = taglib_file_audioproperties(file);
    if (tag)
        sum += strlen(taglib_tag_title(tag)) + strlen(taglib_tag_artist(tag)) + strlen(taglib_tag_album(tag));
    if (props)
        sum += taglib_audioproperties_length(props);
    taglib_tag_free_strings();
    taglib_file_free(file);
    return sum;
}

// The scan's walk (readdir order, the same entry paths, the entry's type from
// the directory or else check_dir, check_music_file on the rest), reading tags
// where it would write rows.
static long bench_bare_walk(const char *path)
{
    DIR *dir = opendir(path);
    if (!dir)
        return 0;
    long sum = 0;
    char entry[DB_ENTRY_MAX];
    struct dirent *ent;
    while ((ent = readdir(dir)) != nullptr) {
        const char *name = ent->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        int n = snprintf(entry, sizeof entry, "%s/%s", path, name);
        if (n < 0 || (size_t)n >= sizeof entry)
            continue;
        int known = ent->d_type != DT_UNKNOWN && ent->d_type != DT_LNK;
        if (known ? ent->d_type == DT_DIR : check_dir(entry))
            sum += bench_bare_walk(entry);
        else if (check_music_file(name))
            sum += bench_read_tags(entry);
    }
    closedir(dir);
    return sum;
}

static double bench_bare(const std::string &music)
{
    double t = ts_now_ms();
    long sum = bench_bare_walk(music.c_str());
    t = (ts_now_ms() - t) / 1e3;
    return sum > 0 ? t : -1;
}

static int bench_rows(void)
{
    db_init();
    song_entry *list = db_songlist(nullptr, nullptr);
    int n = 0;
    while (list && list[n].used)
        n++;
    db_songlist_free(list);
    db_free();
    return n;
}

// Rounds of the bare loop, a first scan into an empty library and a second
// scan of the same tree; 0 when every file became a row.
static int bench_figures(const std::string &root, int files, int rounds)
{
    std::string music = root + "/music";
    bench_bare(music);   // warms the page cache
    for (int r = 0; r < rounds; r++) {
        unlink(DB_FILE);
        // Alternate which goes first, so neither always meets the warmer cache.
        double bare = r % 2 ? 0 : bench_bare(music);
        double first = bench_scan(music);
        double again = bench_scan(music);
        if (r % 2)
            bare = bench_bare(music);
        int rows = bench_rows();
        if (rows != files || bare <= 0) {
            fprintf(stderr, "the scan entered %d rows of %d files\n", rows, files);
            return -1;
        }
        printf("figure: scan_first_%d = %.3f s (round %d)\n", files, first, r + 1);
        printf("figure: scan_again_%d = %.3f s (round %d)\n", files, again, r + 1);
        printf("figure: scan_bare_%d = %.3f s (round %d)\n", files, bare, r + 1);
        printf("figure: scan_first_ratio_%d = %.2f x (round %d)\n", files, first / bare, r + 1);
        printf("figure: scan_again_ratio_%d = %.2f x (round %d)\n", files, again / bare, r + 1);
        fflush(stdout);
    }
    return 0;
}

// The pieces callgrind counts, run by the bench started again under it.
extern "C" __attribute__((noinline)) int bench_counted_scan(const char *music)
{
    return db_walk(music);
}

extern "C" __attribute__((noinline)) long bench_counted_bare(const char *music)
{
    return bench_bare_walk(music);
}

// Under callgrind, in root: "bare", "first" (a scan into an empty library)
// or "again" (the second scan of the tree).
static int bench_count_child(const char *what, const char *root)
{
    std::string music = std::string(root) + "/music";
    if (chdir(root) != 0)
        return 1;
    if (strcmp(what, "bare") == 0)
        return bench_counted_bare(music.c_str()) > 0 ? 0 : 1;
    unlink(DB_FILE);
    db_init();
    if (strcmp(what, "again") == 0)
        db_walk(music.c_str());
    int rc = bench_counted_scan(music.c_str());
    db_free();
    return rc == 0 && bench_rows() == BENCH_COUNT_FILES ? 0 : 1;
}

static long long bench_count(const std::string &root, const char *what)
{
    const char *function = strcmp(what, "bare") == 0 ? "bench_counted_bare" : "bench_counted_scan";
    return bench_callgrind(function, std::string(BENCH_COUNT_ARG " ") + what + " " + ts_quote(root));
}

// Rounds of the three counts, alternating which comes first.
static int bench_counts(const std::string &root, int rounds)
{
    for (int r = 0; r < rounds; r++) {
        long long bare = r % 2 ? 0 : bench_count(root, "bare");
        long long first = bench_count(root, "first"), again = bench_count(root, "again");
        if (r % 2)
            bare = bench_count(root, "bare");
        if (bare <= 0 || first <= 0 || again <= 0) {
            fprintf(stderr, "callgrind counted nothing (is valgrind installed?)\n");
            return -1;
        }
        int n = BENCH_COUNT_FILES;
        printf("figure: scan_first_instr_%d = %.1f Minstr (round %d)\n", n, first / 1e6, r + 1);
        printf("figure: scan_again_instr_%d = %.1f Minstr (round %d)\n", n, again / 1e6, r + 1);
        printf("figure: scan_bare_instr_%d = %.1f Minstr (round %d)\n", n, bare / 1e6, r + 1);
        printf("figure: scan_first_instr_ratio_%d = %.3f x (round %d)\n", n, (double)first / bare, r + 1);
        printf("figure: scan_again_instr_ratio_%d = %.3f x (round %d)\n", n, (double)again / bare, r + 1);
        fflush(stdout);
    }
    return 0;
}

static int bench_size(const std::string &root, int files, int rounds)
{
    double t = ts_now_ms();
    if (mkdir((root + "/music").c_str(), 0755) != 0 || bench_make_tree(root, files) != 0 ||
        chdir(root.c_str()) != 0) {
        fprintf(stderr, "could not make the tree in %s\n", root.c_str());
        return -1;
    }
    printf("tree: %d files in %.2f s\n", files, (ts_now_ms() - t) / 1e3);
    if (files == BENCH_COUNT_FILES)
        return bench_counts(root, rounds);
    return bench_figures(root, files, rounds);
}

// The bytes this process has read so far, by /proc/self/io; -1 without it.
static long long bench_bytes_read(void)
{
    FILE *f = fopen("/proc/self/io", "r");
    long long n = -1;
    char line[128];
    while (f && fgets(line, sizeof line, f))
        if (sscanf(line, "rchar: %lld", &n) == 1)
            break;
    if (f)
        fclose(f);
    return n;
}

// The hostile files: a start (or a file whose head is copied) before the zeros.
struct bench_hostile {
    const char *name;   // the figures' name and the file's
    const char *ext;
    std::string start;
};

static int bench_make_hostile(const std::string &dir, bench_hostile *files, int n)
{
    std::string wav = dir + "/tone.wav", mp3 = dir + "/tone.mp3", ogg = dir + "/tone.ogg";
    ts_make_wav(wav, 2);
    if (ts_run("lame --quiet -t -b 64 " + ts_quote(wav) + " " + ts_quote(mp3)) != 0 || ts_make_ogg(ogg, 2, "T") != 0)
        return -1;
    std::string tag = "ID3";
    tag += std::string{3, 0, 0, 0, 0, 1, 0};   // a tag of 128 bytes, all padding
    tag += std::string(128, '\0');
    for (int i = 0; i < n; i++) {
        bench_hostile *h = &files[i];
        if (h->start == "mp3")
            h->start = ts_read_file(mp3);
        else if (h->start == "ogg")
            h->start = ts_read_file(ogg).substr(0, 4096);
        else if (h->start == "tag")
            h->start = tag;
        std::string path = dir + "/" + h->name + h->ext;
        ts_write_file(path, h->start);
        if (truncate(path.c_str(), BENCH_HOSTILE_BYTES) != 0)
            return -1;
    }
    return 0;
}

// One tag read of path, by the program or by TagLib alone: milliseconds, and
// the bytes read through *bytes.
static double bench_tag_once(const std::string &path, int ours, long long *bytes)
{
    char title[DB_TEXT_MAX], artist[DB_TEXT_MAX], album[DB_TEXT_MAX];
    int32_t length = 0;
    long long before = bench_bytes_read();
    double t = ts_now_ms();
    if (ours)
        tag_get_fileinfo(path.c_str(), title, artist, album, &length, sizeof title);
    else
        bench_read_tags(path.c_str());
    t = ts_now_ms() - t;
    *bytes = bench_bytes_read() - before;
    return t;
}

// Rounds of each hostile file read by the program and by TagLib, alternating
// which goes first.
static int bench_hostile_figures(int rounds)
{
    char tmpl[] = "/tmp/vesk-bench-hostile-XXXXXX";
    if (!mkdtemp(tmpl))
        return -1;
    std::string dir = tmpl;
    bench_hostile files[] = {
        {"zeros", ".mp3", ""},
        {"tag_zeros", ".mp3", "tag"},
        {"frames_zeros", ".mp3", "mp3"},
        {"zeros_ogg", ".ogg", ""},
        {"pages_zeros", ".ogg", "ogg"},
    };
    int n = (int)(sizeof files / sizeof files[0]);
    int rc = bench_make_hostile(dir, files, n);
    for (int r = 0; rc == 0 && r < rounds; r++) {
        for (const bench_hostile &h : files) {
            std::string path = dir + "/" + h.name + h.ext;
            long long ours_bytes = 0, ref_bytes = 0;
            double ref = r % 2 ? 0 : bench_tag_once(path, 0, &ref_bytes);
            double ours = bench_tag_once(path, 1, &ours_bytes);
            if (r % 2)
                ref = bench_tag_once(path, 0, &ref_bytes);
            printf("figure: tag_%s_ms = %.1f ms (round %d)\n", h.name, ours, r + 1);
            printf("figure: tag_%s_ref_ms = %.1f ms (round %d)\n", h.name, ref, r + 1);
            printf("figure: tag_%s_kb = %.0f KB (round %d)\n", h.name, ours_bytes / 1024.0, r + 1);
            printf("figure: tag_%s_ref_kb = %.0f KB (round %d)\n", h.name, ref_bytes / 1024.0, r + 1);
            fflush(stdout);
        }
    }
    ts_run("rm -rf " + ts_quote(dir));
    return rc;
}

int main(int argc, char **argv)
{
    if (argc > 3 && strcmp(argv[1], BENCH_COUNT_ARG) == 0)
        return bench_count_child(argv[2], argv[3]);
    int rounds = argc > 1 ? atoi(argv[1]) : BENCH_ROUNDS_DEFAULT;
    if (rounds <= 0)
        return 1;
    int rc = 0;
    int only_hostile = argc > 2 && strcmp(argv[2], BENCH_HOSTILE_ARG) == 0;
    for (int files : bench_sizes) {
        if (only_hostile)
            break;
        char tmpl[] = "/tmp/vesk-bench-scan-XXXXXX";
        if (!mkdtemp(tmpl))
            return 1;
        std::string root = tmpl;
        if (bench_size(root, files, rounds) != 0)
            rc = 1;
        if (chdir("/") != 0)
            rc = 1;
        if (getenv("BENCH_KEEP"))
            printf("kept %s\n", root.c_str());
        else
            ts_run("rm -rf " + ts_quote(root));
        if (rc != 0)
            break;
    }
    if (rc == 0 && bench_hostile_figures(rounds) != 0)
        rc = 1;
    return rc;
}
