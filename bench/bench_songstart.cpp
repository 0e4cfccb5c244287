// Song start for long files: the time and the bytes read from the moment a
// song is chosen to its first sound (the tags read, the stream opened, the
// mixer's first buffer decoded), for a one-hour and a three-hour MP3 and Ogg
// and a one-hour VBR MP3 without a header.
// The reference is the start as it was before the bounded start: the MP3's
// length from a scan of every frame, the Ogg's rewind by a sample seek. Each
// measure begins with the file dropped from the page cache, as a card that
// was not read lately; the player and the reference alternate, round after
// round. Prints one "figure:" line per measure and a table of medians and
// ranges. Then the pass over a hole in an MP3's middle (4 MB of zeros, or
// of noise): each read of the stream, one mixer buffer, with the bytes it
// read from the file and its CPU time. The files are made once and kept in
// ~/.cache/vesktrob-bench.
// Usage: bench_songstart [rounds, default 3]   (needs lame, oggenc, sox)
//        bench_songstart --hole zeros|noise READS: only READS reads through
//        that hole file, for counting their instructions under an emulator
//        (bench/handheld_hole.sh)
#include "mini_db.h"
#include "mini_music_stream.h"
#include "proc.h"

#include <fcntl.h>
#include <mpg123.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>
#if VESK_TREMOR
#include <ivorbisfile.h>
#else
#include <vorbis/vorbisfile.h>
#endif
#include "../tests/test_support.h"
#include "long_songs.h"

#define BENCH_ROUNDS_DEFAULT 3
#define BENCH_HOLE_BYTES     (4 << 20)   // the hole put in the middle of a ten-second MP3
#define BENCH_HOLE_SONG_S    10

// The length as the player found it before the bounded start: every frame's header.
static double bench_mpeg_scan_seconds(const char *path)
{
    mpg123_init();
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    if (!mh)
        return 0;
    mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET, 0);
    double seconds = 0;
    if (mpg123_open(mh, path) == MPG123_OK) {
        int rc;
        while ((rc = mpg123_framebyframe_next(mh)) == MPG123_OK || rc == MPG123_NEW_FORMAT) {
            mpg123_frameinfo info;
            if (mpg123_info(mh, &info) == MPG123_OK && info.rate > 0)
                seconds += (double)mpg123_spf(mh) / info.rate;
        }
        mpg123_close(mh);
    }
    mpg123_delete(mh);
    return seconds;
}

// The reference start: the tags, then the MP3's frame scan beside the stream,
// or the Ogg opened and rewound by a sample seek, then the first buffer.
static long long bench_reference_start(const std::string &path, int *length_ms)
{
    char title[1024], artist[1024], album[1024];
    int32_t tagged = 0;
    long long before = ts_bytes_read();
    tag_get_fileinfo(path.c_str(), title, artist, album, &tagged, sizeof title);
    static int16_t pcm[4096];
    if (path.compare(path.size() - 4, 4, ".ogg") == 0) {
        OggVorbis_File vf;
        int link = 0;
#if VESK_TREMOR
        FILE *f = fopen(path.c_str(), "rb");
        if (!f || ov_open(f, &vf, nullptr, 0) != 0) {
            if (f)
                fclose(f);
            return -1;
        }
        *length_ms = (int)ov_time_total(&vf, -1);
        ov_pcm_seek(&vf, 0);
        ov_read(&vf, (char *)pcm, sizeof pcm, &link);
#else
        if (ov_fopen(path.c_str(), &vf) != 0)
            return -1;
        *length_ms = (int)(ov_time_total(&vf, -1) * 1000);
        ov_pcm_seek(&vf, 0);
        ov_read(&vf, (char *)pcm, sizeof pcm, 0, 2, 1, &link);
#endif
        ov_clear(&vf);
    } else {
        *length_ms = (int)(bench_mpeg_scan_seconds(path.c_str()) * 1000);
        music_stream *st = music_stream_open(path.c_str());
        if (!st)
            return -1;
        music_stream_read(st, pcm, sizeof pcm / MUSIC_FRAME_BYTES, MUSIC_GAIN_ONE);
        music_stream_close(st);
    }
    return ts_bytes_read() - before;
}

struct bench_measure {
    std::vector<double> ms, kb;
};

static void bench_note(bench_measure &m, const char *figure, double ms, long long bytes, int length_ms)
{
    m.ms.push_back(ms);
    m.kb.push_back(bytes / 1024.0);
    printf("figure: songstart_%s_ms = %.2f ms (length known at the start %.1f s)\n", figure, ms, length_ms / 1000.0);
    printf("figure: songstart_%s_kb = %.1f KB\n", figure, bytes / 1024.0);
}

static void bench_row(const char *what, const std::vector<double> &v, const char *unit)
{
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    double median = s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    printf("| %s | %.2f %s | %.2f-%.2f %s |\n", what, median, unit, s.front(), s.back(), unit);
}

// A ten-second 128 kbps MP3 with BENCH_HOLE_BYTES of zeros, or of noise, in its middle.
static int bench_make_hole_mp3(const std::string &path, bool noise)
{
    std::string wav = path + ".wav", mp3 = path + ".mp3";
    if (ts_run("sox -n -r 44100 -c 2 -b 16 " + ts_quote(wav) + " synth " + std::to_string(BENCH_HOLE_SONG_S)
               + " sine 440 pinknoise vol 0.4 && lame --quiet -b 128 " + ts_quote(wav) + " " + ts_quote(mp3)) != 0)
        return -1;
    std::string song = ts_read_file(mp3), hole(BENCH_HOLE_BYTES, '\0');
    uint32_t x = 1;
    for (char &c : hole)
        c = noise ? (char)((x = x * 1103515245u + 12345u) >> 16) : 0;
    ts_write_file(path, song.substr(0, song.size() / 2) + hole + song.substr(song.size() / 2));
    unlink(wav.c_str());
    unlink(mp3.c_str());
    return 0;
}

// The stream of the hole file of that name (zeros or noise); NULL when it cannot be made.
static music_stream *bench_hole_open(const char *name)
{
    std::string path = bench_cache_dir() + "/songstart_hole_" + name + ".mp3";
    if (ts_file_size(path) == 0 && bench_make_hole_mp3(path, strcmp(name, "noise") == 0) != 0)
        return nullptr;
    return music_stream_open(path.c_str());
}

// Every read of the stream through the hole file: the most bytes one read
// read from the file, and the median and the longest CPU time of a read.
static int bench_hole(const char *name)
{
    music_stream *st = bench_hole_open(name);
    if (!st)
        return -1;
    static int16_t pcm[MUSIC_MIX_BUFFER_BYTES / 2];
    std::vector<double> ms;
    long long most = 0;
    while (!music_stream_ended(st) && ms.size() < 100000) {
        long long before = ts_bytes_read();
        long long count = ts_bytes_read() - before;   // the count's own read of /proc
        double t0 = bench_now_ms();
        music_stream_read(st, pcm, MUSIC_MIX_BUFFER_BYTES / MUSIC_FRAME_BYTES, MUSIC_GAIN_ONE);
        ms.push_back(bench_now_ms() - t0);
        most = std::max(most, ts_bytes_read() - before - 2 * count);
    }
    music_stream_close(st);
    std::sort(ms.begin(), ms.end());
    printf("figure: songstart_hole_%s_reads = %zu reads\n", name, ms.size());
    printf("figure: songstart_hole_%s_read_kb = %.1f KB (most one read read from the file)\n", name, most / 1024.0);
    printf("figure: songstart_hole_%s_read_ms = %.3f ms (median CPU time of a read)\n", name, ms[ms.size() / 2]);
    printf("figure: songstart_hole_%s_read_max_ms = %.3f ms (longest)\n", name, ms.back());
    return most > MUSIC_FILL_READ_MAX ? 1 : 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "--hole") == 0) {
        music_stream *st = bench_hole_open(argv[2]);
        if (!st)
            return 1;
        static int16_t pcm[MUSIC_MIX_BUFFER_BYTES / 2];
        for (int i = atoi(argv[3]); i > 0; i--)
            music_stream_read(st, pcm, MUSIC_MIX_BUFFER_BYTES / MUSIC_FRAME_BYTES, MUSIC_GAIN_ONE);
        music_stream_close(st);
        return 0;
    }
    int rounds = argc > 1 ? atoi(argv[1]) : BENCH_ROUNDS_DEFAULT;
    if (rounds <= 0 || bench_make_files() != 0) {
        fprintf(stderr, "usage: bench_songstart [rounds]; the files could not be made\n");
        return 1;
    }
    const int files = sizeof bench_files / sizeof bench_files[0];
    bench_measure player[files], reference[files];
    int over = 0;
    for (int r = 0; r < rounds; r++) {
        for (int i = 0; i < files; i++) {
            std::string path = bench_file_path(bench_files[i]);
            std::string ref = std::string(bench_files[i].name) + "_reference";
            int length_ms = 0, loudest = 0;
            bench_drop_cache(path);
            double t0 = ts_now_ms();
            long long bytes = ts_song_start(path, &length_ms, &loudest);
            double t1 = ts_now_ms();
            if (bytes < 0 || loudest == 0) {
                fprintf(stderr, "%s did not start\n", path.c_str());
                return 1;
            }
            bench_note(player[i], bench_files[i].name, t1 - t0, bytes, length_ms);
            over |= bytes > BENCH_START_LIMIT_KB * 1024;
            bench_drop_cache(path);
            t0 = ts_now_ms();
            bytes = bench_reference_start(path, &length_ms);
            t1 = ts_now_ms();
            bench_note(reference[i], ref.c_str(), t1 - t0, bytes, length_ms);
        }
    }
    printf("\n| Song start, %d rounds, file dropped from the cache first | Median | Range |\n|---|---|---|\n", rounds);
    for (int i = 0; i < files; i++) {
        std::string what = std::string(bench_files[i].name) + " (" + std::to_string(ts_file_size(bench_file_path(bench_files[i])) >> 20) + " MB)";
        bench_row((what + ": player, time").c_str(), player[i].ms, "ms");
        bench_row((what + ": reference, time").c_str(), reference[i].ms, "ms");
        bench_row((what + ": player, read").c_str(), player[i].kb, "KB");
        bench_row((what + ": reference, read").c_str(), reference[i].kb, "KB");
    }
    printf("\nbytes read before the first sound within %d KB in every round: %s\n", BENCH_START_LIMIT_KB,
           over ? "no" : "yes");
    int zeros = bench_hole("zeros"), noise = bench_hole("noise");
    if (zeros < 0 || noise < 0) {
        fprintf(stderr, "the hole files did not play\n");
        return 1;
    }
    printf("every read of the stream within %d KB of the file: %s\n", MUSIC_FILL_READ_MAX / 1024,
           zeros || noise ? "no" : "yes");
    return 0;
}
