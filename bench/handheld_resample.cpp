// The program's rate converter on the handheld's CPU: built for MIPS32
// release 1 without FPU and run under the emulator by handheld_resample.sh,
// which counts the guest instructions of each run. Converts SECONDS of 48 kHz
// stereo noise to 44.1 kHz; 0 seconds counts opening and closing alone, and
// "none" the program's start alone.
// Usage: handheld_resample none|own SECONDS
#include "mini_resample.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
    printf("%ld frames\n", made);
    return made < 0;
}
