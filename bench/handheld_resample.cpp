// The rate converters on the handheld's CPU: built for MIPS32 release 1
// without FPU and run under the emulator by handheld_resample.sh, which counts
// the guest instructions of each run. Converts SECONDS of 48 kHz stereo noise
// to 44.1 kHz through the program's own converter or speexdsp (fixed point,
// where the script found it); 0 seconds counts opening and closing alone, and
// "none" the program's start alone.
// Usage: handheld_resample none|own|speexdsp0..speexdsp10 SECONDS
#include "mini_resample.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef VESK_HAVE_SPEEXDSP
#include <speex/speex_resampler.h>
#endif

#define CHUNK 1024   // input frames per call

static int16_t in[2 * CHUNK], out[2 * 2 * CHUNK];

static long run_own(int seconds)
{
    static resample_state rs;
    if (resample_open(&rs, 48000, 44100) != 0)
        return -1;
    long made = 0;
    for (long done = 0; done < 48000L * seconds; done += CHUNK) {
        int n = CHUNK;
        made += resample_run(&rs, in, &n, out, 2 * CHUNK);
    }
    resample_close(&rs);
    return made;
}

#ifdef VESK_HAVE_SPEEXDSP
static long run_speexdsp(int quality, int seconds)
{
    int err = 0;
    SpeexResamplerState *st = speex_resampler_init(2, 48000, 44100, quality, &err);
    if (!st)
        return -1;
    long made = 0;
    for (long done = 0; done < 48000L * seconds; done += CHUNK) {
        spx_uint32_t n = CHUNK, o = 2 * CHUNK;
        speex_resampler_process_interleaved_int(st, in, &n, out, &o);
        made += o;
    }
    speex_resampler_destroy(st);
    return made;
}
#endif

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    unsigned x = 1;
    for (int i = 0; i < 2 * CHUNK; i++) {
        x = x * 1103515245u + 12345u;
        in[i] = (int16_t)(x >> 16);
    }
    int seconds = atoi(argv[2]);
    long made = -1;
    if (strcmp(argv[1], "none") == 0)
        made = 0;
    else if (strcmp(argv[1], "own") == 0)
        made = run_own(seconds);
#ifdef VESK_HAVE_SPEEXDSP
    else if (strncmp(argv[1], "speexdsp", 8) == 0)
        made = run_speexdsp(atoi(argv[1] + 8), seconds);
#endif
    printf("%ld frames\n", made);
    return made < 0;
}
