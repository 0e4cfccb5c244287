// Times the library scan on a tree of small real music files against a bare
// loop that walks the same tree the same way and only reads each file's tags
// with TagLib, and the scan again with one commit per row. Prints "figure:"
// lines. Usage: bench_scan [files] (default 2000).
#include "mini_db.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <taglib/tag_c.h>
#include <time.h>
#include <unistd.h>
#include <string>
#include "mini_uty.h"

#define BENCH_FILES   2000
#define BENCH_ALBUMS  20     // files per album directory: files / albums
#define BENCH_ROUNDS  5      // best of, for the scan and the bare loop

static double bench_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static int bench_run(const std::string &cmd)
{
    return system(cmd.c_str()) == 0 ? 0 : -1;
}

// A 0.3-second 16-bit stereo tone as a WAV file.
static int bench_write_wav(const char *path)
{
    const int rate = 44100, frames = rate * 3 / 10;
    FILE *f = fopen(path, "wb");
    if (!f)
        return -1;
    unsigned data = frames * 4;
    unsigned header[] = {0x46464952, 36 + data, 0x45564157, 0x20746d66, 16,
                         0x00020001, (unsigned)rate, (unsigned)rate * 4, 0x00100004,
                         0x61746164, data};
    fwrite(header, sizeof header, 1, f);
    for (int i = 0; i < frames; i++) {
        short v = (short)((i % 100) * 200 - 10000);
        short lr[2] = {v, v};
        fwrite(lr, sizeof lr, 1, f);
    }
    fclose(f);
    return 0;
}

static int bench_copy(const std::string &from, const std::string &to)
{
    FILE *in = fopen(from.c_str(), "rb");
    FILE *out = in ? fopen(to.c_str(), "wb") : nullptr;
    char buf[8192];
    size_t n;
    while (out && (n = fread(buf, 1, sizeof buf, in)) > 0)
        fwrite(buf, 1, n, out);
    if (in)
        fclose(in);
    if (!out)
        return -1;
    fclose(out);
    return 0;
}

static void bench_retag(const std::string &path, int i, int album)
{
    TagLib_File *file = taglib_file_new(path.c_str());
    if (!file)
        return;
    char text[64];
    TagLib_Tag *tag = taglib_file_tag(file);
    snprintf(text, sizeof text, "Track %d", i);
    taglib_tag_set_title(tag, text);
    snprintf(text, sizeof text, "Artist %d", album % 7);
    taglib_tag_set_artist(tag, text);
    snprintf(text, sizeof text, "Album %d", album);
    taglib_tag_set_album(tag, text);
    taglib_file_save(file);
    taglib_file_free(file);
}

// root/albumNN/trackNNNN.{mp3,ogg}, alternating, each with its own tags.
static int bench_make_tree(const std::string &root, int files)
{
    std::string wav = root + "/tone.wav", mp3 = root + "/tone.mp3", ogg = root + "/tone.ogg";
    if (bench_write_wav(wav.c_str()) != 0 ||
        bench_run("lame --quiet -b 32 '" + wav + "' '" + mp3 + "'") != 0 ||
        bench_run("oggenc --quiet -q 0 -o '" + ogg + "' '" + wav + "'") != 0)
        return -1;
    int per_album = files / BENCH_ALBUMS + 1;
    for (int i = 0; i < files; i++) {
        int album = i / per_album;
        std::string dir = root + "/music/album" + std::to_string(album);
        mkdir(dir.c_str(), 0755);
        std::string dst = dir + "/track" + std::to_string(i) + (i % 2 ? ".ogg" : ".mp3");
        if (bench_copy(i % 2 ? ogg : mp3, dst) != 0)
            return -1;
        bench_retag(dst, i, album);
    }
    return 0;
}

static double bench_scan(const std::string &music, int rows_per_commit)
{
    unlink(DB_FILE);
    g_db_rows_per_commit = rows_per_commit;
    db_init();
    double t = bench_now();
    db_walk(music.c_str());
    t = bench_now() - t;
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
    double t = bench_now();
    long sum = bench_bare_walk(music.c_str());
    t = bench_now() - t;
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

// Times the scans and the bare loop in the tree under root; 0 when every file became a row.
static int bench_figures(const std::string &root, int files)
{
    std::string music = root + "/music";
    const int batch = g_db_rows_per_commit;   // the program's own setting
    bench_scan(music, batch);   // warms the page cache
    int rows = bench_rows();
    double scan = 1e9, bare = 1e9;
    for (int r = 0; r < BENCH_ROUNDS; r++) {
        double s = bench_scan(music, batch), b = bench_bare(music);
        scan = s < scan ? s : scan;
        bare = b < bare ? b : bare;
    }
    double per_row = bench_scan(music, 1);
    if (rows != files || bare <= 0) {
        fprintf(stderr, "the scan entered %d rows of %d files\n", rows, files);
        return -1;
    }
    printf("figure: scan = %.3f s (%d files, %d rows per commit, best of %d)\n", scan, files, batch,
           BENCH_ROUNDS);
    printf("figure: scan_bare_taglib = %.3f s (the same walk, tags read, no database; best of %d)\n", bare,
           BENCH_ROUNDS);
    printf("figure: scan_ratio = %.2f x\n", scan / bare);
    printf("figure: scan_commit_per_row = %.3f s (%d files)\n", per_row, files);
    return 0;
}

int main(int argc, char **argv)
{
    int files = argc > 1 ? atoi(argv[1]) : BENCH_FILES;
    char tmpl[] = "/tmp/vesk-bench-scan-XXXXXX";
    if (files <= 0 || !mkdtemp(tmpl))
        return 1;
    std::string root = tmpl;
    mkdir((root + "/music").c_str(), 0755);
    double t = bench_now();
    int rc = -1;
    if (bench_make_tree(root, files) == 0 && chdir(root.c_str()) == 0) {
        printf("tree: %d files in %.2f s\n", files, bench_now() - t);
        rc = bench_figures(root, files);
    } else {
        fprintf(stderr, "could not make the tree in %s\n", root.c_str());
    }
    if (getenv("BENCH_KEEP"))
        printf("kept %s\n", root.c_str());
    else
        bench_run("rm -rf '" + root + "'");
    return rc == 0 ? 0 : 1;
}
