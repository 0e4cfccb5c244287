// Fuzzes the player's decoded stream on mutated real music files: the first
// byte picks the file name's extension, the second the size of each read, the
// rest is the file. PCM is pulled through the reader the mixer uses, across
// a restart; every read must fill what it was asked for and stay in bounds.
#include "mini_music_test.h"
#include "fuzz_exts.h"
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <vector>

enum { FUZZ_PULL_BYTES = 8 * MUSIC_BYTES_PER_SEC, FUZZ_HEADER = 44 };

static void fuzz_pull(SDL_RWops *rw, int chunk)
{
    std::vector<Uint8> buf(chunk);
    for (int pulled = 0; pulled < FUZZ_PULL_BYTES; pulled += chunk)
        if (SDL_RWread(rw, buf.data(), 1, chunk) != chunk)
            __builtin_trap();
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
    SDL_RWops *rw = music_stream_open(path);
    if (rw) {
        if (music_stream_length_ms(rw) < 0)
            __builtin_trap();
        int chunk = 1 + data[1] * 64;
        fuzz_pull(rw, chunk);
        if (SDL_RWseek(rw, FUZZ_HEADER, RW_SEEK_SET) != FUZZ_HEADER)
            __builtin_trap();
        fuzz_pull(rw, chunk);
        SDL_RWclose(rw);
    }
    unlink(path);
    return 0;
}
