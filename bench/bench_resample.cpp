// The rate converters the player could use, side by side on 48 kHz stereo to
// 44.1 kHz: the program's own, speexdsp at qualities 0 to 3 and soxr's
// recipes where the library is installed. For each, what it does to a 1 kHz
// and a 15 kHz tone (frequency, strongest alias or image, level) and the
// instructions per second of audio under callgrind, the options alternated
// BENCH_ROUNDS times. Then the program's own at every rate Vorbis files come in.
// Prints "figure:" lines. Usage: bench_resample   (needs valgrind)
//   bench_resample count OPTION   converts BENCH_SECONDS of audio through OPTION
#include "mini_resample.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>
#ifdef VESK_HAVE_SPEEXDSP
#include <speex/speex_resampler.h>
#endif
#ifdef VESK_HAVE_SOXR
#include <soxr.h>
#endif
#include "../tests/test_support_tone.h"
#include "callgrind.h"

// Sets the running time of the counts: two callgrind runs per option and round, so 54 runs with
// all nine options built in. With an odd number, the median in each figure is a value that was
// really counted.
#define BENCH_ROUNDS   3
#define BENCH_SECONDS  4       // of 48 kHz audio per count
#define BENCH_CHUNK    1024    // input frames per call, as a decoder hands them over
#define BENCH_IN_RATE  48000
#define BENCH_OUT_RATE 44100

// One converter: open for a ratio, convert a chunk (frames taken and made),
// close. A NULL state from open means the option cannot run here.
struct bench_option {
    // Doubles as the argument of the count mode and the tail of the figure names, so it has to be
    // unique and free of spaces: main joins it to the arguments unquoted.
    const char *name;
    const char *what;
    void *(*open)(long in_rate, long out_rate);
    // On entry *in_frames is what is available, on return what was taken; the result is the frames
    // made, at most out_frames. A frame is two interleaved samples, so the pointers move by two
    // per frame.
    int (*run)(void *state, const int16_t *in, int *in_frames, int16_t *out, int out_frames);
    void (*close)(void *state);
};

static void *own_open(long in_rate, long out_rate)
{
    // The state lives on the heap because it travels as a void pointer between the three calls;
    // own_close gives it back. If opening fails it is deleted here, and the caller sees only NULL.
    resample_state *rs = new resample_state;
    if (resample_open(rs, in_rate, out_rate) == 0)
        return rs;
    delete rs;
    return nullptr;
}

static int own_run(void *state, const int16_t *in, int *in_frames, int16_t *out, int out_frames)
{
    return resample_run(static_cast<resample_state *>(state), in, in_frames, out, out_frames);
}

static void own_close(void *state)
{
    resample_close(static_cast<resample_state *>(state));
    delete static_cast<resample_state *>(state);
}

#ifdef VESK_HAVE_SPEEXDSP
// The quality is a template parameter, not an argument, so that each quality becomes a plain
// function that fits the table's open pointer.
template <int quality> static void *speex_open(long in_rate, long out_rate)
{
    int err = 0;
    // On failure speexdsp returns NULL, which is already the table's sign for an option that
    // cannot run, so err is not looked at.
    return speex_resampler_init(2, in_rate, out_rate, quality, &err);
}

static int speex_run(void *state, const int16_t *in, int *in_frames, int16_t *out, int out_frames)
{
    // These go in as the frames available and the room for output, per channel, and the call
    // overwrites them with the frames taken and made.
    spx_uint32_t in_len = *in_frames, out_len = out_frames;
    speex_resampler_process_interleaved_int(static_cast<SpeexResamplerState *>(state), in, &in_len, out, &out_len);
    *in_frames = (int)in_len;
    return (int)out_len;
}

static void speex_close(void *state)
{
    speex_resampler_destroy(static_cast<SpeexResamplerState *>(state));
}
#endif

#ifdef VESK_HAVE_SOXR
template <unsigned long recipe> static void *soxr_open_recipe(long in_rate, long out_rate)
{
    // Interleaved 16-bit samples on both sides, like the other options; without this spec soxr
    // would expect floats.
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    soxr_quality_spec_t q = soxr_quality_spec(recipe, 0);
    return soxr_create(in_rate, out_rate, 2, nullptr, &io, &q, nullptr);
}

static int soxr_run(void *state, const int16_t *in, int *in_frames, int16_t *out, int out_frames)
{
    size_t used = 0, made = 0;
    soxr_process(static_cast<soxr_t>(state), in, *in_frames, &used, out, out_frames, &made);
    *in_frames = (int)used;
    return (int)made;
}

static void soxr_close(void *state)
{
    soxr_delete(static_cast<soxr_t>(state));
}
#endif

// The program's own converter must stay first, since print_own_rates takes index 0. The library
// entries drop out when the library is not built in, and BENCH_OPTIONS follows the table's size.
static const bench_option bench_options[] = {
    {"own", "the program's own, 16-tap polyphase, integer", own_open, own_run, own_close},
#ifdef VESK_HAVE_SPEEXDSP
    {"speexdsp_q0", "speexdsp quality 0", speex_open<0>, speex_run, speex_close},
    {"speexdsp_q1", "speexdsp quality 1", speex_open<1>, speex_run, speex_close},
    {"speexdsp_q2", "speexdsp quality 2", speex_open<2>, speex_run, speex_close},
    {"speexdsp_q3", "speexdsp quality 3 (the player's before)", speex_open<3>, speex_run, speex_close},
#endif
#ifdef VESK_HAVE_SOXR
    {"soxr_qq", "soxr quick (cubic), float", soxr_open_recipe<SOXR_QQ>, soxr_run, soxr_close},
    {"soxr_lq", "soxr low quality, float", soxr_open_recipe<SOXR_LQ>, soxr_run, soxr_close},
    {"soxr_mq", "soxr medium quality, float", soxr_open_recipe<SOXR_MQ>, soxr_run, soxr_close},
    {"soxr_hq", "soxr high quality, float", soxr_open_recipe<SOXR_HQ>, soxr_run, soxr_close},
#endif
};
#define BENCH_OPTIONS (int)(sizeof bench_options / sizeof bench_options[0])

// All of in through one option, chunk by chunk; what came out.
static std::vector<int16_t> convert(const bench_option &o, void *state, const std::vector<int16_t> &in)
{
    std::vector<int16_t> out;
    // Room for 4,096 stereo frames. From 48 kHz a chunk of 1,024 makes about 941, but from 8 kHz
    // it would make about 5,645, so there the converter has to take only part of the chunk and the
    // loop offers the rest again.
    std::vector<int16_t> buf(2 * 4 * BENCH_CHUNK);
    long total = (long)in.size() / 2, at = 0;
    int idle = 0;
    // Four calls in a row that neither take nor make a frame end the loop, so a stuck converter
    // cannot hang the bench.
    while (at < total && idle < 4) {
        int n = total - at < BENCH_CHUNK ? (int)(total - at) : BENCH_CHUNK;
        int made = o.run(state, in.data() + 2 * at, &n, buf.data(), (int)buf.size() / 2);
        out.insert(out.end(), buf.begin(), buf.begin() + 2 * made);
        // By now n holds the frames taken, not the frames offered.
        at += n;
        idle = n == 0 && made == 0 ? idle + 1 : 0;
    }
    return out;
}

// What callgrind counts: BENCH_SECONDS of a tone through an option opened
// beforehand, and the opening (its table or filter) apart.
extern "C" __attribute__((noinline)) long bench_resample_convert(const bench_option *o, void *state,
                                                                  const std::vector<int16_t> *in)
{
    // Counts samples of both channels, not frames; count_one only checks that there are some.
    return (long)convert(*o, state, *in).size();
}

// C linkage and noinline keep this a function of its own under the plain name that main hands to
// bench_callgrind.
extern "C" __attribute__((noinline)) void *bench_resample_open(const bench_option *o, long in_rate)
{
    return o->open(in_rate, BENCH_OUT_RATE);
}

// The child's side of a count: one opening and one conversion, reported through the exit status.
// An unknown name, a failed opening or an empty result gives 1.
static int count_one(const char *name)
{
    for (int i = 0; i < BENCH_OPTIONS; i++) {
        if (strcmp(bench_options[i].name, name) != 0)
            continue;
        // Made outside both counted functions, so that generating the tone is in neither figure.
        std::vector<int16_t> in = tone_make(1000, BENCH_IN_RATE, BENCH_SECONDS);
        void *state = bench_resample_open(&bench_options[i], BENCH_IN_RATE);
        if (!state)
            return 1;
        long made = bench_resample_convert(&bench_options[i], state, &in);
        bench_options[i].close(state);
        return made > 0 ? 0 : 1;
    }
    return 1;
}

// Sorts its own copy, so the caller's values keep their round order. Needs at least one value; an
// even count gives the mean of the middle two.
static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

static void print_figure(const std::string &name, const std::vector<double> &v, const char *unit, const char *note)
{
    printf("figure: %s = %.3f %s (median of %zu, range %.3f-%.3f; %s)\n", name.c_str(), median(v), unit, v.size(),
           *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), note);
}

// What option does to a tone of hz from in_rate.
static tone_figures measure(const bench_option &o, double hz, long in_rate)
{
    // Handed back unchanged when the option cannot open, so the figures are still printed.
    tone_figures f = {0, 0, 0, -400};
    void *state = o.open(in_rate, BENCH_OUT_RATE);
    if (!state)
        return f;
    // Each tone gets a freshly opened state, so nothing of an earlier tone lingers in the filter.
    f = tone_measure(convert(o, state, tone_make(hz, in_rate, 1.0)), BENCH_OUT_RATE, hz);
    o.close(state);
    return f;
}

static void print_quality(const bench_option &o)
{
    tone_figures low = measure(o, 1000, BENCH_IN_RATE), high = measure(o, 15000, BENCH_IN_RATE);
    // Dividing by 10 gives percent of 1,000 Hz: a tone found at 1000.5 Hz is 0.05 % off.
    printf("figure: resample_tone_error_%s = %.4f %% (the 1 kHz tone's frequency off; %s)\n", o.name,
           fabs(low.hz - 1000) / 10, o.what);
    // Levels are relative to the tone, so the sign is turned: a spur at -80 dB prints as a margin
    // of 80.0 dB.
    printf("figure: resample_spur_1k_%s = %.1f dB (strongest other component below the 1 kHz tone, at %.0f Hz)\n",
           o.name, -low.spur_db, low.spur_hz);
    printf("figure: resample_spur_15k_%s = %.1f dB (the same for a 15 kHz tone, at %.0f Hz)\n", o.name,
           -high.spur_db, high.spur_hz);
    printf("figure: resample_droop_15k_%s = %.2f dB (the 15 kHz tone's loss of level)\n", o.name, -high.level_db);
}

// The program's own at every rate Vorbis files come in: its worst figures.
static void print_own_rates(void)
{
    static const long rates[] = {8000, 11025, 16000, 22050, 24000, 32000, 48000, 88200, 96000};
    // The margins start far above any real one, so the first rate measured replaces them.
    double worst_1k = 1000, worst_15k = 1000, worst_error = 0;
    for (long rate : rates) {
        tone_figures low = measure(bench_options[0], 1000, rate);
        worst_1k = std::min(worst_1k, -low.spur_db);
        worst_error = std::max(worst_error, fabs(low.hz - 1000) / 10);
        printf("own at %ld Hz: 1 kHz at %.3f Hz, strongest spur %.1f dB below at %.0f Hz", rate, low.hz, -low.spur_db,
               low.spur_hz);
        // A 15 kHz tone needs an input rate above 30 kHz; of this list, 48, 88.2 and 96 kHz get
        // the test.
        if (rate >= BENCH_OUT_RATE) {
            tone_figures high = measure(bench_options[0], 15000, rate);
            worst_15k = std::min(worst_15k, -high.spur_db);
            printf("; 15 kHz spur %.1f dB below at %.0f Hz, level %.2f dB", -high.spur_db, high.spur_hz, high.level_db);
        }
        printf("\n");
    }
    printf("figure: resample_own_rates_error = %.4f %% (worst 1 kHz frequency error, 8 to 96 kHz)\n", worst_error);
    printf("figure: resample_own_rates_spur_1k = %.1f dB (weakest 1 kHz alias or image margin, 8 to 96 kHz)\n",
           worst_1k);
    printf("figure: resample_own_rates_spur_15k = %.1f dB (weakest 15 kHz margin, 48 to 96 kHz)\n", worst_15k);
}

int main(int argc, char **argv)
{
    // Comes before the valgrind check and the figures, as this is the run being counted and should
    // do nothing else.
    if (argc == 3 && strcmp(argv[1], "count") == 0)
        return count_one(argv[2]);
    if (ts_run("valgrind --version >/dev/null 2>&1") != 0) {
        fprintf(stderr, "valgrind is missing\n");
        return 1;
    }
    for (int i = 0; i < BENCH_OPTIONS; i++)
        print_quality(bench_options[i]);
    print_own_rates();
    std::vector<std::vector<double>> instr(BENCH_OPTIONS), setup(BENCH_OPTIONS);
    for (int round = 0; round < BENCH_ROUNDS; round++)
        for (int i = 0; i < BENCH_OPTIONS; i++) {
            std::string args = std::string("count ") + bench_options[i].name;
            long long run = bench_callgrind("bench_resample_convert", args);
            long long open = bench_callgrind("bench_resample_open", args);
            if (run < 0 || open < 0) {
                fprintf(stderr, "callgrind failed on %s\n", bench_options[i].name);
                return 1;
            }
            // Per second of audio: 200 million instructions over 4 seconds give 50 Minstr. The
            // opening below is not divided, because its cost does not grow with the song.
            instr[i].push_back(run / 1e6 / BENCH_SECONDS);
            setup[i].push_back(open / 1e6);
        }
    for (int i = 0; i < BENCH_OPTIONS; i++) {
        print_figure(std::string("resample_instr_") + bench_options[i].name, instr[i], "Minstr",
                     "per second of 48 kHz stereo to 44.1 kHz");
        print_figure(std::string("resample_setup_") + bench_options[i].name, setup[i], "Minstr",
                     "opening it for 48 to 44.1 kHz, once per song");
    }
    return 0;
}
