// The shared helper that starts a song the way the player does, through the
// program's tag reader and decoded stream. It sits apart from test_support.cpp,
// which the handheld's library probe compiles without the program's library.
#include "test_support.h"

#include <SDL.h>
#include <stdio.h>
#include <string.h>
#include "mini_db.h"
#include "mini_music_stream.h"

#define TS_MIX_BUFFER 8192   // the mixer's first read: 2048 stereo frames

long long ts_bytes_read(void)
{
    FILE *f = fopen("/proc/thread-self/io", "r");
    if (!f)
        return -1;
    char line[128];
    long long bytes = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "rchar: %lld", &bytes) == 1)
            break;
    fclose(f);
    return bytes;
}

void ts_stream_hook(void *stream, unsigned char *out, int bytes)
{
    music_stream_read(static_cast<music_stream *>(stream), reinterpret_cast<int16_t *>(out), bytes / MUSIC_FRAME_BYTES,
                      MUSIC_GAIN_ONE);
}

long long ts_song_start(const std::string &path, int *length_ms, int *loudest)
{
    char title[1024], artist[1024], album[1024];
    int32_t tagged = 0;
    long long before = ts_bytes_read();
    tag_get_fileinfo(path.c_str(), title, artist, album, &tagged, sizeof title);
    music_stream *st = music_stream_open(path.c_str());
    if (!st)
        return -1;
    *length_ms = music_stream_length_ms(st);
    // As the player starts a song: at its start, then the mixer's first buffer.
    static int16_t pcm[TS_MIX_BUFFER / 2];
    music_stream_start_at(st, 0);
    music_stream_read(st, pcm, TS_MIX_BUFFER / MUSIC_FRAME_BYTES, MUSIC_GAIN_ONE);
    long long bytes = ts_bytes_read() - before;
    *loudest = 0;
    for (int16_t v : pcm)
        *loudest = v > *loudest ? v : -v > *loudest ? -v : *loudest;
    music_stream_close(st);
    return bytes;
}
