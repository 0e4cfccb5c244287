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

long long ts_song_start(const std::string &path, int *length_ms, int *loudest)
{
    char title[1024], artist[1024], album[1024];
    int32_t tagged = 0;
    long long before = ts_bytes_read();
    tag_get_fileinfo(path.c_str(), title, artist, album, &tagged, sizeof title);
    SDL_RWops *rw = music_stream_open(path.c_str());
    if (!rw)
        return -1;
    *length_ms = music_stream_length_ms(rw);
    // As the mixer starts a WAV song: its header, back to the data, one buffer.
    static int16_t pcm[TS_MIX_BUFFER / 2];
    SDL_RWread(rw, pcm, 1, 44);
    SDL_RWseek(rw, 44, RW_SEEK_SET);
    SDL_RWread(rw, pcm, 1, sizeof pcm);
    long long bytes = ts_bytes_read() - before;
    *loudest = 0;
    for (int16_t v : pcm)
        *loudest = v > *loudest ? v : -v > *loudest ? -v : *loudest;
    SDL_RWclose(rw);
    return bytes;
}
