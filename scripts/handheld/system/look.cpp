// The host's eyes and ears on the emulated handheld, for scripts/handheld-system:
//
//   look screen A.ppm B.ppm   the pixels of the top 320x240 of two screens
//                             that differ in 565 (the colours both screens
//                             hold); exit 0 when none does
//   look sound FILE.wav       the stretches of sound in a recording, one line
//                             each: where it starts, how long it lasts, the
//                             tone heard, its level (RMS) over its first
//                             and its last second, and the silences shorter
//                             than a gap between songs inside it
#include "test_support_tone.h"

#include <algorithm>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <vector>

#define LOOK_W          320
#define LOOK_H          240
#define LOOK_WINDOW_MS  20      // a stretch is made of windows louder than LOOK_QUIET
#define LOOK_QUIET      300.0   // RMS of a window that counts as silence
#define LOOK_GAP_MS     150     // silence this long ends a stretch
#define LOOK_SHORTEST_MS 500    // shorter stretches are clicks, not songs
#define LOOK_LEVEL_MS   1000
#define LOOK_GUESS_MS   100     // the windows of a tone's first guess

struct picture {
    int w, h;
    std::vector<uint8_t> rgb;
};

// A binary PPM (P6, maxval 255); 0, or -1 with a message.
static int look_read_ppm(const char *path, picture *p)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        perror(path);
        return -1;
    }
    int maxval = 0;
    if (fscanf(f, "P6 %d %d %d", &p->w, &p->h, &maxval) != 3 || maxval != 255 || fgetc(f) == EOF
        || p->w < LOOK_W || p->h < LOOK_H) {
        fprintf(stderr, "%s: not a P6 picture of at least %dx%d\n", path, LOOK_W, LOOK_H);
        fclose(f);
        return -1;
    }
    p->rgb.resize((size_t)p->w * p->h * 3);
    size_t got = fread(p->rgb.data(), 1, p->rgb.size(), f);
    fclose(f);
    if (got != p->rgb.size()) {
        fprintf(stderr, "%s: short picture\n", path);
        return -1;
    }
    return 0;
}

static unsigned look_565(const picture &p, int x, int y)
{
    const uint8_t *c = &p.rgb[((size_t)y * p.w + x) * 3];
    return (unsigned)(c[0] >> 3) << 11 | (unsigned)(c[1] >> 2) << 5 | (unsigned)(c[2] >> 3);
}

static int look_screen(const char *a_path, const char *b_path)
{
    picture a, b;
    if (look_read_ppm(a_path, &a) != 0 || look_read_ppm(b_path, &b) != 0)
        return 2;
    int differ = 0, first_x = -1, first_y = -1;
    for (int y = 0; y < LOOK_H; y++)
        for (int x = 0; x < LOOK_W; x++)
            if (look_565(a, x, y) != look_565(b, x, y) && differ++ == 0) {
                first_x = x;
                first_y = y;
            }
    if (differ)
        printf("%d pixels differ, the first at %d,%d\n", differ, first_x, first_y);
    else
        printf("the same in every pixel\n");
    return differ ? 1 : 0;
}

// The left channel of a 16-bit PCM WAV, and its rate; 0, or -1 with a message.
static int look_read_wav(const char *path, std::vector<int16_t> *frames, long *rate)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        perror(path);
        return -1;
    }
    uint8_t head[44];
    if (fread(head, 1, sizeof head, f) != sizeof head || memcmp(head, "RIFF", 4) || memcmp(head + 8, "WAVE", 4)
        || head[34] != 16) {
        fprintf(stderr, "%s: not a 16-bit WAV file\n", path);
        fclose(f);
        return -1;
    }
    int channels = head[22] | head[23] << 8;
    *rate = head[24] | head[25] << 8 | head[26] << 16 | (long)head[27] << 24;
    // The recorder's header may never have been given the data's size: read to the end.
    std::vector<int16_t> all;
    int16_t block[4096];
    size_t got;
    while ((got = fread(block, sizeof block[0], 4096, f)) > 0)
        all.insert(all.end(), block, block + got);
    fclose(f);
    frames->clear();
    for (size_t i = 0; i + channels <= all.size(); i += channels) {
        frames->push_back(all[i]);
        frames->push_back(all[i]);   // tone_measure reads interleaved stereo
    }
    return 0;
}

static double look_rms(const std::vector<int16_t> &frames, long from, long count)
{
    double sum = 0;
    for (long i = from; i < from + count; i++)
        sum += (double)frames[2 * i] * frames[2 * i];
    return count > 0 ? sqrt(sum / count) : 0;
}

// A first guess of a tone's frequency, for the spectrum to refine: the
// median of the crossings' figure over short windows, which a dropout in
// the stretch does not move.
static double look_first_guess(const std::vector<int16_t> &frames, long from, long count, long rate)
{
    long window = rate * LOOK_GUESS_MS / 1000;
    std::vector<double> guesses;
    for (long at = from; at + window <= from + count; at += window) {
        double hz = tone_crossing_hz(std::vector<int16_t>(frames.begin() + 2 * at, frames.begin() + 2 * (at + window)), rate);
        if (hz > 0)
            guesses.push_back(hz);
    }
    if (guesses.empty())
        return 0;
    std::nth_element(guesses.begin(), guesses.begin() + guesses.size() / 2, guesses.end());
    return guesses[guesses.size() / 2];
}

static int look_sound(const char *path)
{
    std::vector<int16_t> frames;
    long rate;
    if (look_read_wav(path, &frames, &rate) != 0)
        return 2;
    long count = (long)frames.size() / 2, window = rate * LOOK_WINDOW_MS / 1000;
    long gap = rate * LOOK_GAP_MS / 1000, shortest = rate * LOOK_SHORTEST_MS / 1000;
    long level = rate * LOOK_LEVEL_MS / 1000;
    int found = 0;
    for (long at = 0; at + window <= count;) {
        if (look_rms(frames, at, window) < LOOK_QUIET) {
            at += window;
            continue;
        }
        long start = at, end = at, quiet = 0, dropouts = 0;
        for (; at + window <= count && quiet < gap; at += window) {
            if (look_rms(frames, at, window) < LOOK_QUIET) {
                quiet += window;
            } else {
                dropouts += quiet > 0;
                quiet = 0;
                end = at + window;
            }
        }
        long len = end - start;
        if (len < shortest)
            continue;
        std::vector<int16_t> part(frames.begin() + 2 * start, frames.begin() + 2 * end);
        tone_figures t = tone_measure(part, rate, look_first_guess(frames, start, len, rate));
        long edge = len < level ? len : level;
        printf("at %.2f s, %.2f s long, tone %.1f Hz, level %.0f to %.0f, %ld dropouts\n", (double)start / rate,
               (double)len / rate, t.hz, look_rms(frames, start, edge), look_rms(frames, end - edge, edge), dropouts);
        found++;
    }
    if (!found)
        printf("no sound\n");
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && !strcmp(argv[1], "screen"))
        return look_screen(argv[2], argv[3]);
    if (argc == 3 && !strcmp(argv[1], "sound"))
        return look_sound(argv[2]);
    fprintf(stderr, "usage: look screen A.ppm B.ppm | look sound FILE.wav\n");
    return 2;
}
