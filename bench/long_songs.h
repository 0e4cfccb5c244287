// The long songs of the benchmarks: one-hour and three-hour MP3s (CBR with
// an Info header, VBR without a header) and Oggs, made once from one-minute
// parts and kept in ~/.cache/vesktrob-bench, and a way to drop a file from
// the page cache so that what follows reads it from the disk.
#ifndef BENCH_LONG_SONGS_H
#define BENCH_LONG_SONGS_H

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "../tests/test_support.h"

#define BENCH_SEGMENT_S      60      // the MP3 is made of one-minute parts
#define BENCH_START_LIMIT_KB 256

struct bench_file {
    const char *name;     // figure name and file name stem
    const char *ext;
    int         seconds;
    int       (*make)(const std::string &path, int seconds);
};

inline int bench_make_mp3(const std::string &path, int seconds);
inline int bench_make_vbr_mp3(const std::string &path, int seconds);
inline int bench_make_ogg(const std::string &path, int seconds);
inline int bench_make_xing_mp3(const std::string &path, int seconds);

static const bench_file bench_files[] = {
    {"mp3_1h", ".mp3", 3600, bench_make_mp3},
    {"mp3_3h", ".mp3", 3 * 3600, bench_make_mp3},
    {"mp3_vbr_1h", ".mp3", 3600, bench_make_vbr_mp3},
    {"mp3_vbr_3h", ".mp3", 3 * 3600, bench_make_vbr_mp3},
    {"mp3_xing_1h", ".mp3", 3600, bench_make_xing_mp3},
    {"mp3_xing_3h", ".mp3", 3 * 3600, bench_make_xing_mp3},
    {"ogg_1h", ".ogg", 3600, bench_make_ogg},
    {"ogg_3h", ".ogg", 3 * 3600, bench_make_ogg},
};

inline std::string bench_cache_dir(void)
{
    const char *home = getenv("HOME");
    std::string dir = std::string(home ? home : "/tmp") + "/.cache/vesktrob-bench";
    ts_run("mkdir -p " + ts_quote(dir));
    return dir;
}

inline void bench_put_be32(std::string &data, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        data[at + i] = (char)(v >> (24 - 8 * i));
}

// A 128 kbps MP3 as an encoder leaves it: one Info header at the start that
// counts every frame and byte of the file. Made from one-minute parts (the
// first with its header, the rest without), since encoding hours takes minutes.
inline int bench_make_mp3(const std::string &path, int seconds)
{
    std::string wav = path + ".wav", head = path + ".head", part = path + ".part";
    if (ts_run("sox -n -r 44100 -c 2 -b 16 " + ts_quote(wav) + " synth " + std::to_string(BENCH_SEGMENT_S)
               + " sine 440 vol 0.5 && lame --quiet -b 128 " + ts_quote(wav) + " " + ts_quote(head)
               + " && lame --quiet -b 128 -t " + ts_quote(wav) + " " + ts_quote(part)) != 0)
        return -1;
    std::string first = ts_read_file(head), rest = ts_read_file(part), data = first;
    int parts = seconds / BENCH_SEGMENT_S;
    for (int i = 1; i < parts; i++)
        data += rest;
    size_t info = data.find("Info");
    if (info == std::string::npos || info > 64) {
        fprintf(stderr, "no Info header in %s\n", head.c_str());
        return -1;
    }
    uint32_t frames = (uint32_t)((unsigned char)data[info + 8] << 24 | (unsigned char)data[info + 9] << 16
                                 | (unsigned char)data[info + 10] << 8 | (unsigned char)data[info + 11]);
    bench_put_be32(data, info + 8, frames * parts);
    bench_put_be32(data, info + 12, (uint32_t)data.size());
    ts_write_file(path, data);
    unlink(wav.c_str());
    unlink(head.c_str());
    unlink(part.c_str());
    return 0;
}

// A VBR MP3 without a header, its length known only from its first frames'
// bit rate: one-minute parts of pink noise, each encoded without one.
inline int bench_make_vbr_mp3(const std::string &path, int seconds)
{
    std::string wav = path + ".wav", part = path + ".part";
    if (ts_run("sox -n -r 44100 -c 2 -b 16 " + ts_quote(wav) + " synth " + std::to_string(BENCH_SEGMENT_S)
               + " pinknoise vol 0.5 && lame --quiet --nohist -V4 -t " + ts_quote(wav) + " " + ts_quote(part)) != 0)
        return -1;
    std::string one = ts_read_file(part);
    unlink(wav.c_str());
    unlink(part.c_str());
    if (one.empty())
        return -1;
    ts_write_file(path, ts_repeat(one, seconds / BENCH_SEGMENT_S));
    return 0;
}

// A VBR MP3 as an encoder leaves it, encoded whole: its Xing header counts
// the frames and bytes and holds the table of places.
inline int bench_make_xing_mp3(const std::string &path, int seconds)
{
    return ts_run("sox -n -r 44100 -c 2 -b 16 -t wav - synth " + std::to_string(seconds)
                  + " pinknoise vol 0.5 2>/dev/null | lame --quiet --nohist -V4 - " + ts_quote(path));
}

// One Ogg stream encoded whole: joined files would be a chain of links.
inline int bench_make_ogg(const std::string &path, int seconds)
{
    return ts_run("sox -n -r 44100 -c 2 -b 16 -t wav - synth " + std::to_string(seconds)
                  + " sine 440 vol 0.5 2>/dev/null | oggenc -Q -q 3 -o " + ts_quote(path) + " -");
}

inline std::string bench_file_path(const bench_file &f)
{
    return bench_cache_dir() + "/songstart_" + f.name + f.ext;
}

// Makes the files that are not in the cache yet, all at once.
inline int bench_make_files(void)
{
    std::vector<pid_t> children;
    for (const bench_file &f : bench_files) {
        std::string path = bench_file_path(f);
        if (ts_file_size(path) > 0)
            continue;
        fprintf(stderr, "making %s (once)\n", path.c_str());
        pid_t pid = fork();
        if (pid == 0) {
            std::string tmp = path + ".tmp";
            int rc = f.make(tmp, f.seconds);
            _exit(rc == 0 && rename(tmp.c_str(), path.c_str()) == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    int failed = 0;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    return failed ? -1 : 0;
}

// The file out of the page cache: what follows reads it from the disk.
inline void bench_drop_cache(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

#endif
