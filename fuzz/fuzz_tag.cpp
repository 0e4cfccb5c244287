// Fuzzes tag reading on mutated real music files: the first byte picks the
// file name's extension, the rest is the file. Buffers must stay bounded.
#include "mini_db.h"
#include "fuzz_exts.h"
#include <initializer_list>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    char path[96];
    snprintf(path, sizeof path, "/tmp/vesk-fuzz-tag-%d%s", (int)getpid(), fuzz_music_ext(data[0]));
    FILE *f = fopen(path, "wb");
    if (!f)
        return 0;
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    enum { SIZE = 64 };
    char title[SIZE + 8], artist[SIZE + 8], album[SIZE + 8];
    memset(title, 'x', sizeof title);
    memset(artist, 'x', sizeof artist);
    memset(album, 'x', sizeof album);
    int32_t length = -7;
    tag_get_fileinfo(path, title, artist, album, &length, SIZE);
    for (char *buf : {title, artist, album}) {
        if (memchr(buf, 0, SIZE) == nullptr)
            __builtin_trap();
        for (int i = SIZE; i < SIZE + 8; i++)
            if (buf[i] != 'x')
                __builtin_trap();
    }
    unlink(path);
    return 0;
}
