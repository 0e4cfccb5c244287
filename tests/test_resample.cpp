// The rate converter: what it does to tones at every rate Vorbis files come
// in, where each input frame lands in time, that the way the frames are handed
// over changes nothing, that its tail comes out whole at the end, rewinding,
// and the decoded stream across links of other rates.
#include "mini_music_test.h"
#include "mini_resample.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <math.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>
#include "test_support.h"
#include "test_support_ogg.h"
#include "test_support_tone.h"

#define OUT_RATE 44100

static const long vorbis_rates[] = {8000, 11025, 16000, 22050, 24000, 32000, 48000, 88200, 96000};

// in through a fresh converter in chunks of at most chunk frames, the output
// room at most room frames a call, then drained; every frame that came out.
static std::vector<int16_t> convert(long in_rate, const std::vector<int16_t> &in, int chunk = 4096,
                                    int room = 4096, resample_state *keep = nullptr)
{
    resample_state own, *rs = keep ? keep : &own;
    if (!keep && resample_open(rs, in_rate, OUT_RATE) != 0)
        return {};
    std::vector<int16_t> out, buf(2 * room);
    int total = (int)in.size() / 2, at = 0;
    for (int stuck = 0; at < total && stuck < 3;) {
        int n = std::min(chunk, total - at);
        int made = resample_run(rs, in.data() + 2 * at, &n, buf.data(), room);
        out.insert(out.end(), buf.begin(), buf.begin() + 2 * made);
        at += n;
        stuck = n == 0 && made == 0 ? stuck + 1 : 0;
    }
    EXPECT_EQ(at, total) << "the converter stopped taking input";
    for (int made; (made = resample_drain(rs, buf.data(), room)) > 0;)
        out.insert(out.end(), buf.begin(), buf.begin() + 2 * made);
    if (!keep)
        resample_close(rs);
    return out;
}

// Output frames due for in_frames at in_rate: every frame whose time
// n * in / out falls before the input's end.
static long frames_due(long in_frames, long in_rate)
{
    return (in_frames * OUT_RATE + in_rate - 1) / in_rate;
}

TEST(Resample, TonesKeepTheirPitchAndLevelWithAliasesFarBelow)
{
    for (long rate : vorbis_rates)
        for (double hz : {1000.0, 15000.0}) {
            if (hz > 0.4 * rate || (hz > 10000 && rate < OUT_RATE))
                continue;
            SCOPED_TRACE(std::to_string(rate) + " Hz, tone " + std::to_string((int)hz));
            tone_figures f = tone_measure(convert(rate, tone_make(hz, rate, 1.0)), OUT_RATE, hz);
            EXPECT_NEAR(f.hz, hz, hz / 1000);
            EXPECT_NEAR(f.level_db, 0, 0.5);
            EXPECT_LT(f.spur_db, -55) << "at " << f.spur_hz << " Hz";
        }
}

// A ratio with more phases than the table holds (44056/44100 reduces to
// 11014/11025) is approximated closely enough that the pitch stays.
TEST(Resample, AnOddRateIsApproximatedWithinATenthOfAPercent)
{
    tone_figures f = tone_measure(convert(44056, tone_make(1000, 44056, 1.0)), OUT_RATE, 1000);
    EXPECT_NEAR(f.hz, 1000, 1.0);
    EXPECT_LT(f.spur_db, -55);
}

// A lone click at input frame p comes out loudest at output frame
// p * out / in, the last input frame included: no delay, and the tail drains.
TEST(Resample, EachFrameLandsAtItsTimeAndTheTailComesOutWhole)
{
    for (long rate : vorbis_rates)
        for (long frames : {1L, 2L, 97L, 4801L, 12345L}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(frames) + " frames");
            for (long click : {0L, frames / 2, frames - 1}) {
                std::vector<int16_t> in(2 * frames, 0);
                in[2 * click] = 20000;
                in[2 * click + 1] = -20000;
                std::vector<int16_t> out = convert(rate, in);
                ASSERT_EQ((long)out.size() / 2, frames_due(frames, rate));
                long loudest = 0;
                for (long i = 0; i < (long)out.size() / 2; i++)
                    if (abs(out[2 * i]) > abs(out[2 * loudest]))
                        loudest = i;
                // Nearest to the click's time, of the frames due (a tie either way).
                double at = std::min((double)click * OUT_RATE / rate, out.size() / 2 - 1.0);
                EXPECT_LE(fabs(loudest - at), 0.5 + 1e-9) << "click at " << click;
                EXPECT_GT(out[2 * loudest], 0);
                EXPECT_EQ(out[2 * loudest + 1], -out[2 * loudest]) << "the channels are filtered alike";
            }
        }
}

// Frames handed over one by one, in odd chunks, or taken out with little
// room give the same output as one big step.
TEST(Resample, HowTheFramesAreHandedOverChangesNothing)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<int16_t> noise(2 * 20000);
    for (int16_t &v : noise)
        v = (int16_t)sample(rng);
    for (long rate : {11025L, 48000L, 96000L}) {
        SCOPED_TRACE(rate);
        std::vector<int16_t> whole = convert(rate, noise, 1 << 20, 1 << 16);
        EXPECT_EQ(convert(rate, noise, 1, 4096), whole);
        EXPECT_EQ(convert(rate, noise, 333, 1), whole);
        EXPECT_EQ(convert(rate, noise, 4096, 7), whole);
    }
}

// A full-scale square wave rings past full scale after each edge: the output
// saturates there, and never wraps round to the other sign.
TEST(Resample, FullScaleEdgesSaturateWithoutWrapping)
{
    const long half = 100;   // input frames per half period
    for (long rate : vorbis_rates) {
        SCOPED_TRACE(rate);
        std::vector<int16_t> in(2 * 40 * half);
        for (size_t i = 0; i < in.size() / 2; i++)
            in[2 * i] = in[2 * i + 1] = (i / half) % 2 ? -32768 : 32767;
        std::vector<int16_t> out = convert(rate, in);
        int16_t top = 0, bottom = 0;
        for (size_t n = 0; n < out.size() / 2; n++) {
            top = std::max(top, out[2 * n]);
            bottom = std::min(bottom, out[2 * n]);
            double t = (double)n * rate / OUT_RATE;   // in input frames
            double from_edge = fabs(t - half * floor(t / half + 0.5));
            if (t < half / 2.0 || t > (double)in.size() / 2 - half / 2.0 || from_edge < 1.5)
                continue;
            int plateau = ((long)(t / half)) % 2 ? -1 : 1;
            ASSERT_GT(out[2 * n] * plateau, 16384) << "frame " << n;
        }
        EXPECT_EQ(top, 32767);
        EXPECT_EQ(bottom, -32768);
    }
}

// Every phase's taps sum to exactly one: a steady level comes out as it went
// in, to the last bit, wherever the output frames fall between input frames.
TEST(Resample, ASteadyLevelPassesExactlyAtEveryPhase)
{
    for (long rate : vorbis_rates) {
        SCOPED_TRACE(rate);
        std::vector<int16_t> in(2 * 3000);
        for (size_t i = 0; i < in.size(); i += 2) {
            in[i] = 12345;
            in[i + 1] = -32768;
        }
        std::vector<int16_t> out = convert(rate, in);
        size_t edge = 2 * (64 * OUT_RATE / rate + 64);   // samples within the filter's reach of either end
        ASSERT_GT(out.size(), 2 * edge);
        for (size_t i = edge; i + edge < out.size(); i += 2) {
            ASSERT_EQ(out[i], 12345) << "frame " << i / 2;
            ASSERT_EQ(out[i + 1], -32768) << "frame " << i / 2;
        }
    }
}

TEST(Resample, RewindStartsAgainAsIfJustOpened)
{
    std::vector<int16_t> tone = tone_make(440, 48000, 0.3);
    resample_state rs;
    ASSERT_EQ(resample_open(&rs, 48000, OUT_RATE), 0);
    std::vector<int16_t> first = convert(48000, tone, 1000, 4096, &rs);
    resample_rewind(&rs);
    std::vector<int16_t> half(tone.begin(), tone.begin() + tone.size() / 2);
    convert(48000, half, 1000, 4096, &rs);   // stopped halfway, its tail drained or not
    resample_rewind(&rs);
    EXPECT_EQ(convert(48000, tone, 1000, 4096, &rs), first);
    resample_rewind(&rs);
    int16_t out[8];
    EXPECT_EQ(resample_drain(&rs, out, 4), 0) << "nothing went in, nothing comes out";
    resample_close(&rs);
    EXPECT_EQ(convert(48000, tone), first);
}

// A state whose table index no open set (never opened, or closed) stops at
// the converter's assert in a build that checks them, before any table is read.
TEST(ResampleDeathTest, AStateNeverOpenedStopsAtTheAssert)
{
#ifdef NDEBUG
    GTEST_SKIP() << "asserts are off in this build";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    resample_state rs = {};
    int16_t out[8];
    EXPECT_DEATH(resample_drain(&rs, out, 4), "taps");
    ASSERT_EQ(resample_open(&rs, 48000, OUT_RATE), 0);
    rs.phase = rs.up;   // a phase past the table's rows
    EXPECT_DEATH(resample_drain(&rs, out, 4), "phase");
    resample_close(&rs);
}

// The SSE2 sums and the portable loop give the same bits: these checksums of
// noise with full-scale edges were taken on the desktop, and the handheld's
// build (portable loop, its own compiler) must reproduce them.
TEST(Resample, EveryBuildGivesTheSameBits)
{
    static const struct { long rate; int frames; uint32_t hash; } cases[] = {
        {8000, 27563, 0x0cace13f},  {11025, 20000, 0x5b5aa75c}, {16000, 13782, 0x68540d1a},
        {22050, 10000, 0xfc5e9d45}, {24000, 9188, 0x6af31d0e},  {32000, 6891, 0x444d12a4},
        {44056, 5010, 0x55dee2c9},  {48000, 4594, 0xe2179bcd},  {88200, 2500, 0xfaa42512},
        {96000, 2297, 0xcea05f3c},  {192000, 1149, 0xee60a239},
    };
    std::vector<int16_t> in(2 * 5000);
    uint32_t x = 7;
    for (int16_t &v : in) {
        x = x * 1103515245u + 12345u;
        v = (int16_t)(x >> 16);
    }
    for (int i = 0; i < 200; i++)
        in[2 * (4000 + i)] = in[2 * (4000 + i) + 1] = (i / 20) % 2 ? -32768 : 32767;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        std::vector<int16_t> out = convert(c.rate, in, 5000, 30000);
        uint32_t h = 2166136261u;   // FNV-1a over the samples' 16 bits
        for (int16_t v : out)
            h = (h ^ (uint16_t)v) * 16777619u;
        EXPECT_EQ((int)out.size() / 2, c.frames);
        EXPECT_EQ(h, c.hash);
    }
}

TEST(Resample, RatesOutsideItsRangeDoNotOpen)
{
    resample_state rs;
    for (long rate : {0L, -48000L, 999L, 200001L, 1000000L})
        EXPECT_NE(resample_open(&rs, rate, OUT_RATE), 0) << rate;
    EXPECT_EQ(resample_open(&rs, 192000, OUT_RATE), 0);
    resample_close(&rs);
}

// Links at 48 kHz, 22.05 kHz, 44.1 kHz and 48 kHz again, joined: the stream
// gives exactly what each link's frames make through a converter of their own
// (passed through at 44.1 kHz), so a rate change loses or doubles nothing,
// and it gives it again after the mixer's rewind.
TEST(Resample, TheStreamConvertsEachLinkAtItsOwnRate)
{
    TempDir dir;
    const long rates[] = {48000, 22050, 44100, 48000};
    std::string joined;
    for (int i = 0; i < 4; i++) {
        std::string wav = dir / ("link" + std::to_string(i) + ".wav"), ogg = wav + ".ogg";
        // Over a second each: libvorbisfile skips a shorter first link.
        ts_make_wav(wav, 1.5 + 0.1 * i, 500 + 300 * i, rates[i], 2);
        ASSERT_EQ(ts_run("oggenc --quiet -q 2 -o " + ts_quote(ogg) + " " + ts_quote(wav)), 0);
        joined += ts_quote(ogg) + " ";
    }
    std::string path = dir / "joined.ogg";
    ASSERT_EQ(ts_run("cat " + joined + "> " + ts_quote(path)), 0);

    std::vector<std::vector<int16_t>> links;
    ASSERT_EQ(ts_decode_ogg(path, links), 0);
    ASSERT_EQ(links.size(), 4u);
    std::vector<int16_t> expect;
    for (int i = 0; i < 4; i++) {
        std::vector<int16_t> part = rates[i] == OUT_RATE ? links[i] : convert(rates[i], links[i]);
        ASSERT_FALSE(part.empty()) << "link " << i << ", " << links[i].size() << " samples";
        expect.insert(expect.end(), part.begin(), part.end());
    }

    music_stream *st = music_stream_open(path.c_str());
    ASSERT_NE(st, nullptr);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(music_stream_start_at(st, 0), 0);
        std::vector<int16_t> pcm(expect.size() + 2 * 4096);
        ASSERT_EQ(music_stream_read(st, pcm.data(), pcm.size() / 2, MUSIC_GAIN_ONE), (int)expect.size() / 2);
        std::vector<int16_t> tail(pcm.begin() + expect.size(), pcm.end());
        pcm.resize(expect.size());
        EXPECT_EQ(pcm, expect);
        EXPECT_EQ(tail, std::vector<int16_t>(tail.size(), 0)) << "silence after the last frame";
    }
    music_stream_close(st);
}

// What the stream makes of real encoded songs at other rates, every decoder
// through the one converter: the tone's pitch kept, aliases and images far
// below it (libmpg123's own conversion left a 15 kHz tone's alias 7 dB down).
TEST(Resample, EncodedSongsAtOtherRatesComeOutClean)
{
    TempDir dir;
    static const struct { const char *name; long rate; double hz; const char *encode; } songs[] = {
        {"tone.ogg", 48000, 15000, "oggenc --quiet -q 10 -o {out} {wav}"},
        {"tone.ogg", 48000, 1000, "oggenc --quiet -q 10 -o {out} {wav}"},
        {"tone.mp3", 48000, 15000, "lame --quiet -b 320 {wav} {out}"},
        {"tone.mp3", 32000, 1000, "lame --quiet -b 160 {wav} {out}"},
        {"tone.mp2", 22050, 1000, "twolame --quiet -b 160 {wav} {out}"},
    };
    for (const auto &song : songs) {
        SCOPED_TRACE(std::string(song.name) + " at " + std::to_string(song.rate) + " Hz, tone " +
                     std::to_string((int)song.hz));
        std::string wav = dir / "tone.wav", out = dir / song.name;
        ASSERT_EQ(ts_run("sox -n -r " + std::to_string(song.rate) + " -c 2 -b 16 " + ts_quote(wav) + " synth 2 sine " +
                         std::to_string((int)song.hz) + " vol 0.5"), 0);
        std::string cmd = song.encode;
        cmd.replace(cmd.find("{wav}"), 5, ts_quote(wav));
        cmd.replace(cmd.find("{out}"), 5, ts_quote(out));
        ASSERT_EQ(ts_run(cmd), 0);
        music_stream *st = music_stream_open(out.c_str());
        ASSERT_NE(st, nullptr);
        std::vector<int16_t> pcm(2 * OUT_RATE * 3 / 2);
        music_stream_read(st, pcm.data(), pcm.size() / 2, MUSIC_GAIN_ONE);
        music_stream_close(st);
        tone_figures f = tone_measure(pcm, OUT_RATE, song.hz);
        EXPECT_NEAR(f.hz, song.hz, song.hz / 1000);
        EXPECT_LT(f.spur_db, -50) << "at " << f.spur_hz << " Hz";
    }
}
