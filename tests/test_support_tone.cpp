// Tone analysis for the resampler's tests and benchmark: a Blackman-Harris
// window (sidelobes 92 dB down, so leakage never passes for an alias) and a
// radix-2 FFT over the middle of the output.
#include "test_support_tone.h"
#include "test_support.h"

#include <math.h>
#include <algorithm>
#include <complex>

#define TONE_FFT_SIZE   16384
#define TONE_LOBE_LINES 8        // lines either side of the tone that belong to it
#define TONE_SPUR_LINES 4        // a spur's lobe either side of its line

std::vector<int16_t> tone_make(double hz, long rate, double seconds, double amplitude)
{
    long frames = (long)(seconds * rate);
    std::vector<int16_t> v(2 * frames);
    for (long i = 0; i < frames; i++)
        v[2 * i] = v[2 * i + 1] = (int16_t)lrint(32767 * amplitude * sin(2 * M_PI * hz * i / rate));
    return v;
}

static void tone_fft(std::vector<std::complex<double>> &a)
{
    size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        std::complex<double> w(cos(-2 * M_PI / len), sin(-2 * M_PI / len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk(1);
            for (size_t k = 0; k < len / 2; k++, wk *= w) {
                std::complex<double> u = a[i + k], t = a[i + k + len / 2] * wk;
                a[i + k] = u + t;
                a[i + k + len / 2] = u - t;
            }
        }
    }
}

// Power of the lines within lobe of line i.
static double tone_power(const std::vector<double> &mag, long i, long lobe)
{
    double p = 0;
    for (long k = i - lobe; k <= i + lobe; k++)
        if (k >= 0 && k < (long)mag.size())
            p += mag[k] * mag[k];
    return p;
}

tone_figures tone_measure(const std::vector<int16_t> &frames, long rate, double hz, double amplitude)
{
    tone_figures f = {0, 0, 0, -400};
    long count = (long)frames.size() / 2;
    long n = TONE_FFT_SIZE;
    while (n > count * 8 / 10)
        n /= 2;
    if (n < 256)
        return f;
    long start = (count - n) / 2;
    std::vector<std::complex<double>> a(n);
    double w2 = 0;
    for (long i = 0; i < n; i++) {
        double x = 2 * M_PI * i / n;
        double w = 0.35875 - 0.48829 * cos(x) + 0.14128 * cos(2 * x) - 0.01168 * cos(3 * x);
        w2 += w * w;
        a[i] = w * frames[2 * (start + i)];
    }
    tone_fft(a);
    std::vector<double> mag(n / 2 + 1);
    for (long i = 0; i <= n / 2; i++)
        mag[i] = std::abs(a[i]);
    long expect = lrint(hz * n / rate), peak = expect;
    for (long i = expect - TONE_LOBE_LINES; i <= expect + TONE_LOBE_LINES; i++)
        if (i > 0 && i < n / 2 && mag[i] > mag[peak])
            peak = i;
    // Between lines: the top of a parabola through the log magnitudes.
    double l = log(mag[peak - 1] + 1e-9), c = log(mag[peak] + 1e-9), r = log(mag[peak + 1] + 1e-9);
    double bend = l - 2 * c + r;
    f.hz = (peak + (bend != 0 ? 0.5 * (l - r) / bend : 0)) * rate / n;
    // Tone and spurs alike as the power of a whole window lobe, so that
    // where a component falls between lines does not change its figure.
    double tone = tone_power(mag, peak, TONE_LOBE_LINES), spur = 0;
    for (long i = 0; i <= n / 2; i++) {
        if (labs(i - peak) <= TONE_LOBE_LINES + TONE_SPUR_LINES)
            continue;
        double p = tone_power(mag, i, TONE_SPUR_LINES);
        if (p > spur) {
            spur = p;
            f.spur_hz = (double)i * rate / n;
        }
    }
    f.spur_db = 10 * log10((spur + 1e-30) / tone);
    // A sine of amplitude A puts N A^2 sum(w^2) / 4 into its positive lobe.
    f.level_db = 20 * log10(sqrt(4 * tone / (n * w2)) / (32767 * amplitude));
    return f;
}

// A crossing counts between samples beyond a tenth of full scale, so the
// near-silence that begins a decoded MP3 counts none.
double tone_crossing_hz(const std::vector<int16_t> &frames, long rate)
{
    const int beyond = 3277;
    long count = (long)frames.size() / 2, first = -1, last = -1, crossings = 0;
    int side = 0;
    for (long i = 0; i < count; i++) {
        int v = frames[2 * i];
        int now = v > beyond ? 1 : v < -beyond ? -1 : 0;
        if (now == 0 || now == side)
            continue;
        if (side != 0) {
            if (first < 0)
                first = i;
            last = i;
            crossings++;
        }
        side = now;
    }
    return crossings > 1 ? (double)(crossings - 1) / 2 * rate / (last - first) : 0;
}

int tone_steps_start_ms(const std::vector<int16_t> &frames, long rate)
{
    size_t window = (size_t)(rate * TONE_STEP_WINDOW_MS / 1000) * 2;
    size_t second = std::min(frames.size(), (size_t)rate * 2);
    int first = ts_step_of(tone_crossing_hz(std::vector<int16_t>(frames.begin(), frames.begin() + second), rate));
    for (size_t at = 0; at + window <= frames.size(); at += window) {
        std::vector<int16_t> part(frames.begin() + at, frames.begin() + at + window);
        if (ts_step_of(tone_crossing_hz(part, rate)) == first + 1)
            return (first + 1) * TS_STEP_SECONDS * 1000 - (int)(at / 2 * 1000 / rate);
    }
    return -1;
}
