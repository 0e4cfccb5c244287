// The stream's rate converter: a polyphase windowed-sinc filter (Kaiser
// window) for the ratio out/in = up/down, one row of taps per phase. The table
// is built in integer arithmetic (a fixed-point sine and Bessel series), and
// the hot loop is 16-bit by 16-bit into 32 bits (SSE2 where the CPU has it,
// the same sums in a plain loop elsewhere), so no float runs on the way.
#include "mini_resample.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#define RESAMPLE_BASE_TAPS  16    // taps per phase, and their step: the filter loops take 16, 32, 48 and 64
#define RESAMPLE_CUT_NUM    21    // cutoff as a fraction of the slower rate's Nyquist
#define RESAMPLE_CUT_DEN    24
#define RESAMPLE_BETA_NUM   5     // Kaiser beta: about 55 dB down in the stopband
#define RESAMPLE_BETA_DEN   1

#define Q30        (1LL << 30)
#define Q24        (1LL << 24)
#define PI_Q30     3373259426LL   // pi * 2^30

static long resample_gcd(long a, long b)
{
    while (b) {
        long t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// sin(2 pi turn / 2^32) in Q30: a Taylor series on the first quadrant.
static int64_t resample_sin(uint32_t turn)
{
    int quadrant = (int)(turn >> 30);
    uint32_t in_q = turn & 0x3fffffffu;
    if (quadrant & 1)
        in_q = 0x40000000u - in_q;
    // in_q / 2^30 of a quarter turn, as radians in Q30: in_q * pi / 2. Every
    // partial sum stays in (0, 1] and x^2 below 2.5, so they fit 32 bits unsigned.
    uint32_t x = (uint32_t)((uint64_t)in_q * (PI_Q30 / 2) >> 30);
    uint32_t x2 = (uint32_t)((uint64_t)x * x >> 30);
    uint32_t s = (uint32_t)Q30;
    for (uint32_t k = 20; k >= 2; k -= 2)      // 1 - x^2/(k(k+1)) (...) from the inside out
        s = (uint32_t)Q30 - (uint32_t)((uint64_t)x2 * s >> 30) / (k * (k + 1));
    int64_t v = (int64_t)((uint64_t)x * s >> 30);
    return quadrant & 2 ? -v : v;
}

// sin(pi x) / (pi x) in Q30 for x = num / den.
static int64_t resample_sinc(int64_t num, int64_t den)
{
    if (num == 0)
        return Q30;
    if (num < 0)
        num = -num;
    uint32_t turn = (uint32_t)((num % (2 * den)) * (1LL << 31) / den);
    int64_t theta = PI_Q30 * num / den;        // pi x in Q30
    return resample_sin(turn) * Q30 / theta;
}

// The Bessel function I0 of beta * sqrt(u) in Q24, u in Q30 from 0 to 1.
// Its terms and (beta^2 u / 4) fit 32 bits, so a 32-bit CPU divides them in
// one instruction rather than through a 64-bit division routine.
static int64_t resample_i0(int64_t u)
{
    uint32_t q = (uint32_t)((int64_t)RESAMPLE_BETA_NUM * RESAMPLE_BETA_NUM * (u >> 6)
                            / (4 * RESAMPLE_BETA_DEN * RESAMPLE_BETA_DEN));
    uint32_t term = (uint32_t)Q24;
    int64_t sum = Q24;
    for (uint32_t k = 1; term > 0; k++) {
        term = (uint32_t)((uint64_t)term * q >> 24) / (k * k);
        sum += term;
    }
    return sum;
}

// The Kaiser window at n of its half-width width / 2, left unscaled (Q24 of
// I0, not of 1): every row is scaled to sum to 1 afterwards anyway.
static int64_t resample_window(int32_t n, int32_t width)
{
    uint32_t t = ((uint32_t)abs(n) << 16) / (uint32_t)width;   // 2|n| / width in Q15
    if (t >= 1u << 15)
        return 0;
    return resample_i0(Q30 - (int64_t)t * t);
}

// One phase's row: the taps at input offsets k - centre - phase/up, scaled
// to sum to 1 in Q15. Rounding leaves the sum a few units off: the largest
// tap takes the difference, so every phase passes DC alike.
static void resample_row(const resample_state *rs, int phase, int16_t *row)
{
    int64_t raw[RESAMPLE_TAPS_MAX], sum = 0;
    int centre = rs->taps / 2 - 1;
    int64_t slow = rs->up > rs->down ? rs->up : rs->down;
    for (int k = 0; k < rs->taps; k++) {
        int64_t n = (int64_t)(k - centre) * rs->up - phase;   // offset in 1/up frames
        int64_t s = resample_sinc(n * RESAMPLE_CUT_NUM, slow * RESAMPLE_CUT_DEN);
        raw[k] = s * resample_window((int32_t)n, rs->up * rs->taps) >> 30;
        sum += raw[k];
    }
    int total = 0, big = 0;
    for (int k = 0; k < rs->taps; k++) {
        int64_t v = raw[k] * 32768;
        v = (v >= 0 ? v + sum / 2 : v - sum / 2) / sum;
        row[k] = (int16_t)(v > 32767 ? 32767 : v < -32767 ? -32767 : v);
        total += row[k];
        if (abs(row[k]) > abs(row[big]))
            big = k;
    }
    int fixed = row[big] + 32768 - total;
    row[big] = (int16_t)(fixed > 32767 ? 32767 : fixed);
}

// up/down for out/in: exact when the reduced ratio has few enough phases,
// otherwise the closest ratio that has (a speed error far below hearing).
static void resample_ratio(resample_state *rs)
{
    long g = resample_gcd(rs->out_rate, rs->in_rate);
    rs->up = (int)(rs->out_rate / g);
    rs->down = (int)(rs->in_rate / g);
    if (rs->up <= RESAMPLE_PHASES_MAX)
        return;
    int64_t best_err = -1;
    for (int up = 1; up <= RESAMPLE_PHASES_MAX; up++) {
        int64_t down = ((int64_t)up * rs->in_rate + rs->out_rate / 2) / rs->out_rate;
        if (down < 1)
            continue;
        int64_t err = llabs(down * rs->out_rate - (int64_t)up * rs->in_rate);   // the speed error times up * in
        if (best_err < 0 || err * rs->up < best_err * up) {
            best_err = err;
            rs->up = up;
            rs->down = (int)down;
        }
    }
}

int resample_open(resample_state *rs, long in_rate, long out_rate)
{
    memset(rs, 0, sizeof *rs);
    if (in_rate < RESAMPLE_RATE_MIN || in_rate > RESAMPLE_RATE_MAX
        || out_rate < RESAMPLE_RATE_MIN || out_rate > RESAMPLE_RATE_MAX)
        return -1;
    rs->in_rate = in_rate;
    rs->out_rate = out_rate;
    resample_ratio(rs);
    // Taking half as many output frames as input frames or fewer, the filter
    // spans proportionally more input frames to keep its shape at the output rate.
    int taps = RESAMPLE_BASE_TAPS;
    if (rs->down > rs->up)
        taps = RESAMPLE_BASE_TAPS * (int)(((int64_t)rs->down + rs->up / 2) / rs->up);
    if (taps > RESAMPLE_TAPS_MAX)
        return -1;
    rs->taps = taps;
    rs->coef = static_cast<int16_t *>(malloc(sizeof(int16_t) * rs->up * taps));
    if (!rs->coef)
        return -1;
    for (int p = 0; p < rs->up; p++)
        resample_row(rs, p, rs->coef + p * taps);
    resample_rewind(rs);
    return 0;
}

void resample_rewind(resample_state *rs)
{
    // Silence before time 0 fills the taps left of the first frame's centre.
    rs->phase = 0;
    rs->at = 0;
    rs->have = rs->taps / 2 - 1;
    rs->real_end = -1;
    memset(rs->hist, 0, sizeof rs->hist);
}

void resample_prime(resample_state *rs, const int16_t *before, int frames)
{
    int n = frames < rs->have ? frames : rs->have;
    for (int i = 0; i < n; i++) {
        rs->hist[0][rs->have - n + i] = before[2 * (frames - n + i)];
        rs->hist[1][rs->have - n + i] = before[2 * (frames - n + i) + 1];
    }
}

void resample_close(resample_state *rs)
{
    free(rs->coef);
    rs->coef = nullptr;
}

#ifdef __SSE2__
// One output frame, both channels, the taps in blocks of 8: eight products
// summed pairwise per instruction, the two channels' sums folded together,
// then rounded and saturated to 16 bits in one go.
static inline __attribute__((always_inline)) void resample_dot(const int16_t *l, const int16_t *r,
                                                               const int16_t *c, const int taps, int16_t *out)
{
    __m128i sl = _mm_setzero_si128(), sr = _mm_setzero_si128();
    for (int k = 0; k < taps; k += 8) {
        __m128i ck = _mm_loadu_si128((const __m128i *)(c + k));
        sl = _mm_add_epi32(sl, _mm_madd_epi16(_mm_loadu_si128((const __m128i *)(l + k)), ck));
        sr = _mm_add_epi32(sr, _mm_madd_epi16(_mm_loadu_si128((const __m128i *)(r + k)), ck));
    }
    __m128i s = _mm_add_epi32(_mm_unpacklo_epi32(sl, sr), _mm_unpackhi_epi32(sl, sr));
    s = _mm_add_epi32(s, _mm_srli_si128(s, 8));                       // left, right, -, -
    s = _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(1 << 14)), 15); // Q15 to nearest
    int32_t both = _mm_cvtsi128_si32(_mm_packs_epi32(s, s));
    memcpy(out, &both, sizeof both);
}
#else
static int16_t resample_clip(int32_t v)
{
    return (int16_t)(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v);
}

static inline __attribute__((always_inline)) void resample_dot(const int16_t *l, const int16_t *r,
                                                               const int16_t *c, const int taps, int16_t *out)
{
    int32_t al = 1 << 14, ar = 1 << 14;   // rounds the Q15 sums to nearest
#pragma GCC unroll 16
    for (int k = 0; k < taps; k++) {
        al += l[k] * c[k];
        ar += r[k] * c[k];
    }
    out[0] = resample_clip(al >> 15);
    out[1] = resample_clip(ar >> 15);
}
#endif

// Output frames while the history holds every tap, and the centre is before
// the end of the input once draining. Inlined with taps a constant, so that
// the compiler unrolls the filter.
static inline __attribute__((always_inline)) int resample_emit_taps(resample_state *rs, int16_t *out,
                                                                    int out_frames, const int taps)
{
    int made = 0;
    int up = rs->up, step = rs->down / rs->up, rest = rs->down % rs->up;
    int phase = rs->phase, at = rs->at;
    const int16_t *coef = rs->coef;
    int last = rs->have - taps;   // last frame the first tap may take
    if (rs->real_end >= 0 && last > rs->real_end - taps / 2)
        last = rs->real_end - taps / 2;
    for (; made < out_frames && at <= last; made++) {
        resample_dot(rs->hist[0] + at, rs->hist[1] + at, coef + phase * taps, taps, out + 2 * made);
        phase += rest;
        at += step;
        if (phase >= up) {
            phase -= up;
            at++;
        }
    }
    rs->phase = phase;
    rs->at = at;
    return made;
}

static int resample_emit_16(resample_state *rs, int16_t *out, int n) { return resample_emit_taps(rs, out, n, 16); }
static int resample_emit_32(resample_state *rs, int16_t *out, int n) { return resample_emit_taps(rs, out, n, 32); }
static int resample_emit_48(resample_state *rs, int16_t *out, int n) { return resample_emit_taps(rs, out, n, 48); }
static int resample_emit_64(resample_state *rs, int16_t *out, int n) { return resample_emit_taps(rs, out, n, 64); }

static int (*const resample_emit_by_taps[])(resample_state *, int16_t *, int) = {
    resample_emit_16, resample_emit_32, resample_emit_48, resample_emit_64,
};

// The taps a stream opened with pick one of the loops above, and its phase
// one row of its table.
static int resample_emit(resample_state *rs, int16_t *out, int out_frames)
{
    int loop = rs->taps / RESAMPLE_BASE_TAPS - 1;
    assert(rs->taps % RESAMPLE_BASE_TAPS == 0 && loop >= 0 &&
           loop < (int)(sizeof resample_emit_by_taps / sizeof resample_emit_by_taps[0]));
    assert(rs->phase >= 0 && rs->phase < rs->up && rs->coef);
    return resample_emit_by_taps[loop](rs, out, out_frames);
}

// Drops the frames no later output reaches, making room at the end.
static void resample_compact(resample_state *rs)
{
    int keep = rs->have - rs->at;
    if (rs->at == 0)
        return;
    for (int c = 0; c < 2; c++)
        memmove(rs->hist[c], rs->hist[c] + rs->at, sizeof(int16_t) * keep);
    rs->have = keep;
    if (rs->real_end >= 0)
        rs->real_end -= rs->at;
    rs->at = 0;
}

int resample_run(resample_state *rs, const int16_t *in, int *in_frames, int16_t *out, int out_frames)
{
    int taken = 0, made = 0;
    for (;;) {
        made += resample_emit(rs, out + 2 * made, out_frames - made);
        if (made == out_frames || taken == *in_frames)
            break;
        resample_compact(rs);
        int room = (int)(sizeof rs->hist[0] / sizeof rs->hist[0][0]) - rs->have;
        int n = *in_frames - taken < room ? *in_frames - taken : room;
        if (n == 0)   // draining: the history is full up to the end
            break;
        const int16_t *from = in + 2 * taken;
        for (int i = 0; i < n; i++) {
            rs->hist[0][rs->have + i] = from[2 * i];
            rs->hist[1][rs->have + i] = from[2 * i + 1];
        }
        rs->have += n;
        taken += n;
    }
    *in_frames = taken;
    return made;
}

int resample_drain_before(resample_state *rs, const int16_t *next, int next_frames, int16_t *out, int out_frames)
{
    int made = resample_emit(rs, out, out_frames);
    if (rs->real_end >= 0 || made == out_frames)
        return made;
    // Every frame the input reaches by itself is out: less than a filter's
    // span is left, and what follows the end (the next music, then silence)
    // completes the last frames' taps.
    resample_compact(rs);
    rs->real_end = rs->have;
    int pad = rs->taps / 2, n = next_frames < pad ? next_frames : pad;
    for (int c = 0; c < 2; c++) {
        for (int i = 0; i < n; i++)
            rs->hist[c][rs->have + i] = next[2 * i + c];
        memset(rs->hist[c] + rs->have + n, 0, sizeof(int16_t) * (pad - n));
    }
    rs->have += pad;
    return made + resample_emit(rs, out + 2 * made, out_frames - made);
}

int resample_drain(resample_state *rs, int16_t *out, int out_frames)
{
    return resample_drain_before(rs, nullptr, 0, out, out_frames);
}
