// One song's decoding at two depths, for the cost benchmarks on both builds:
// the format's decoder alone (its row of the table of formats, chosen by the
// file's first bytes as the player chooses it), or the whole decoded stream
// the player reads (the decoder, the mix down to stereo and the rate
// converter), without the mixer. Decodes SECONDS of audio, or the whole song
// when it is shorter, and prints "played S s" with the seconds decoded.
//
//   bench_formats decoder|stream FILE SECONDS     exit status 0 when it decoded
#include "mini_music_format.h"
#include "mini_music_stream.h"

#include <SDL.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define BENCH_SAMPLES 8192   // as the stream asks of a decoder at once

// Seconds decoded by the format's decoder alone; -1 when none takes the file.
static double decoder_alone(const char *path, double seconds)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    music_probe probe;
    int found = fd >= 0 ? music_format_probe(fd, path, &probe) : -1;
    if (fd >= 0)
        close(fd);
    music_facts facts = {};
    music_source src = {};
    if (found != 0 || music_source_open(&src, path) != 0)
        return -1;
    void *dec = probe.format->decoder->open(&src, path, &facts);
    if (!dec) {
        close(src.fd);
        return -1;
    }
    static int16_t pcm[BENCH_SAMPLES];
    double done = 0;
    long rate = 0;
    int channels = 0, got;
    while (done < seconds && (got = probe.format->decoder->read(dec, pcm, BENCH_SAMPLES, &rate, &channels)) >= 0)
        done += rate > 0 ? (double)got / rate : 0;
    probe.format->decoder->close(dec);
    close(src.fd);
    return done;
}

// Seconds of the mixer's audio read from the decoded stream, as the music
// hook reads it; -1 when it does not open.
static double stream_whole(const char *path, double seconds)
{
    music_stream *st = music_stream_open(path);
    if (!st)
        return -1;
    static int16_t buf[MUSIC_MIX_FRAMES * MUSIC_MIX_CHANNELS];
    double done = 0;
    while (done < seconds && !music_stream_ended(st)) {
        music_stream_read(st, buf, MUSIC_MIX_FRAMES, MUSIC_GAIN_ONE);
        done += (double)MUSIC_MIX_FRAMES / MUSIC_MIX_RATE;
    }
    music_stream_close(st);
    return done;
}

int main(int argc, char **argv)
{
    if (argc != 4 || (strcmp(argv[1], "decoder") && strcmp(argv[1], "stream"))) {
        fprintf(stderr, "usage: %s decoder|stream FILE SECONDS\n", argv[0]);
        return 2;
    }
    double seconds = atof(argv[3]);
    double done = strcmp(argv[1], "decoder") == 0 ? decoder_alone(argv[2], seconds) : stream_whole(argv[2], seconds);
    if (done < 0) {
        fprintf(stderr, "%s: no decoder takes %s\n", argv[0], argv[2]);
        return 1;
    }
    printf("played %.3f s\n", done);
    return 0;
}
