// The stream's rate converter: stereo 16-bit frames from a song's rate to the
// mixer's, through a polyphase windowed-sinc filter in integer arithmetic
// only (the handheld has no FPU), its table built once per rate.
#ifndef MINI_RESAMPLE_H
#define MINI_RESAMPLE_H

#include <stdint.h>

#define RESAMPLE_PHASES_MAX  512    // ratios needing more phases are approximated
#define RESAMPLE_TAPS_MAX    64     // per phase: a song at 4.5 times the mixer's rate at most
#define RESAMPLE_CHUNK       512    // input frames taken into the history per step
#define RESAMPLE_RATE_MIN    1000
#define RESAMPLE_RATE_MAX    200000

// One conversion. Output frame n stands at input time n * down / up, so the
// filter adds no delay and the tail comes out through resample_drain.
struct resample_state {
    long     in_rate, out_rate;
    int      up, down;      // each output frame moves down/up input frames on
    int      taps;          // per phase
    int      phase;         // of the next output frame, in 1/up of an input frame
    int      at;            // hist index of the next output frame's first tap
    int      have;          // frames in hist
    int      real_end;      // hist index past the last input frame once draining; -1 before
    int16_t *coef;          // up rows of taps, each summing to 1 in Q15
    int16_t  hist[2][RESAMPLE_TAPS_MAX + RESAMPLE_CHUNK];   // left, right
};

int  resample_open(resample_state *rs, long in_rate, long out_rate);  // 0; -1 when a rate is out of range or memory ran out (rs then needs no close)
// Converts interleaved stereo frames: returns the frames written to out (at
// most out_frames) and sets *in_frames to the frames of in it took.
int  resample_run(resample_state *rs, const int16_t *in, int *in_frames, int16_t *out, int out_frames);
// After the last input: the frames still due, up to out_frames; 0 once all came out.
int  resample_drain(resample_state *rs, int16_t *out, int out_frames);
// The same where other music follows the input: the first of its frames
// (interleaved stereo, up to RESAMPLE_CONTEXT of them) complete the last
// frames' taps in place of silence.
#define RESAMPLE_CONTEXT (RESAMPLE_TAPS_MAX / 2)
int  resample_drain_before(resample_state *rs, const int16_t *next, int next_frames, int16_t *out, int out_frames);
void resample_rewind(resample_state *rs);   // back to time 0, as just opened
// Just opened or rewound, the taps before time 0 take the last of these
// frames (the music the input follows) in place of silence.
void resample_prime(resample_state *rs, const int16_t *before, int frames);
void resample_close(resample_state *rs);    // frees the table; a closed state may be opened again

#endif
