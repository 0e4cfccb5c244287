// Fuzzes the player's decoded stream on mutated real music files: the first
// byte picks the file name's extension, the second the size of each read, the
// rest is the file. PCM is pulled through the reader the mixer's music hook
// uses, across a restart, at a gain that clips; every read must give at most
// what it was asked for and stay in bounds.
#include "mini_music_test.h"
#include "fuzz_exts.h"
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <vector>

enum { FUZZ_PULL_FRAMES = 8 * MUSIC_BYTES_PER_SEC / MUSIC_FRAME_BYTES };

static void fuzz_pull(music_stream *st, int chunk, int32_t gain)
{
    std::vector<int16_t> buf(2 * chunk);
    for (int pulled = 0; pulled < FUZZ_PULL_FRAMES; pulled += chunk) {
        int got = music_stream_read(st, buf.data(), chunk, gain);
        if (got < 0 || got > chunk)
            __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    char path[96];
    snprintf(path, sizeof path, "/tmp/vesk-fuzz-stream-%d%s", (int)getpid(), fuzz_music_ext(data[0]));
    FILE *f = fopen(path, "wb");
    if (!f)
        return 0;
    fwrite(data + 2, 1, size - 2, f);
    fclose(f);
    music_stream *st = music_stream_open(path);
    if (st) {
        if (music_stream_length_ms(st) < 0)
            __builtin_trap();
        int chunk = 1 + data[1] * 16;
        fuzz_pull(st, chunk, MUSIC_GAIN_ONE);
        if (music_stream_start_at(st, 0) != 0)
            __builtin_trap();
        fuzz_pull(st, chunk, MUSIC_GAIN_MAX);
        music_stream_close(st);
    }
    unlink(path);
    return 0;
}
