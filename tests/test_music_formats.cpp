// The decoders of FLAC, Opus and WAV through their own rows: every sample
// width brought to 16 bits by the one rule, sox's and flac's files against
// sox's own 16-bit conversion of them, and hand-made WAV headers that lie.
#include "mini_music_decoder.h"
#include "mini_music_stream.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "test_support.h"

namespace {

std::string le(uint64_t v, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; i++)
        s += (char)(v >> (8 * i));
    return s;
}

std::string chunk(const std::string &id, const std::string &body)
{
    return id + le(body.size(), 4) + body + (body.size() & 1 ? std::string(1, '\0') : "");
}

std::string fmt_body(int tag, int channels, uint32_t rate, int align, int bits)
{
    return le(tag, 2) + le(channels, 2) + le(rate, 4) + le((uint64_t)rate * align, 4) + le(align, 2) + le(bits, 2);
}

std::string riff(const std::string &chunks)
{
    return "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + chunks;
}

// Everything the decoder gives, as interleaved 16-bit samples; false when it does not open.
struct decoded {
    std::vector<int16_t> pcm;
    long rate = 0;
    int channels = 0;
    music_facts facts = {};
};

// Through a source of the file as the stream opens it.
bool decode(const music_decoder &dec, const std::string &path, decoded &out, int piece = 4096)
{
    music_source src = {};
    if (music_source_open(&src, path.c_str()) != 0)
        return false;
    void *d = dec.open(&src, path.c_str(), &out.facts);
    if (!d) {
        close(src.fd);
        return false;
    }
    std::vector<int16_t> buf(piece);
    int got, stalls = 0;
    while ((got = dec.read(d, buf.data(), piece, &out.rate, &out.channels)) >= 0 && stalls < 100) {
        stalls = got == 0 ? stalls + 1 : 0;
        out.pcm.insert(out.pcm.end(), buf.begin(), buf.begin() + (size_t)got * out.channels);
    }
    dec.close(d);
    close(src.fd);
    return true;
}

// The raw 16-bit samples sox makes of a file, without dither.
std::vector<int16_t> sox_16(const std::string &path)
{
    std::string raw = path + ".raw";
    EXPECT_EQ(ts_run("sox -D " + ts_quote(path) + " -t raw -e signed -b 16 -L " + ts_quote(raw)), 0);
    std::string bytes = ts_read_file(raw);
    std::vector<int16_t> pcm(bytes.size() / 2);
    memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

int max_difference(const std::vector<int16_t> &a, const std::vector<int16_t> &b)
{
    int top = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        top = std::max(top, abs(a[i] - b[i]));
    return top;
}

}  // namespace

TEST(SampleWidth, EveryWidthComesToSixteenBitsByOneRule)
{
    struct { int32_t v; int bits; int16_t expect; } cases[] = {
        {127, 8, 32512},          {-128, 8, -32768},       {5, 12, 80},
        {-32768, 16, -32768},     {32767, 16, 32767},
        {0x7fffff, 24, 32767},    {-0x800000, 24, -32768}, // the top rounds up past 16 bits: clipped
        {0x80, 24, 1},            {-0x80, 24, 0},          // halves round up
        {0x7f, 24, 0},            {-0x81, 24, -1},
        {0x12348000, 32, 0x1235}, {0x12347fff, 32, 0x1234}, {INT32_MAX, 32, 32767}, {INT32_MIN, 32, -32768},
        {-0x10000, 20, -4096},
    };
    for (const auto &c : cases)
        EXPECT_EQ(music_to_16(c.v, c.bits), c.expect) << c.v << " of " << c.bits << " bits";
}

// Floats are converted without the FPU: their bits are read as integers.
TEST(WavDecoder, FloatSamplesRoundAndClipAsTheirValuesSay)
{
    TempDir dir;
    const double values[] = {0.5, -0.25, 1.0, -1.0, 2.0, -3.0, 1e-9, 0.75 / 32768, -1.0 / 32768, 0.0, NAN, INFINITY};
    const int16_t expect[] = {16384, -8192, 32767, -32768, 32767, -32768, 0, 1, -1, 0, 0, 32767};
    for (int bytes : {4, 8}) {
        SCOPED_TRACE(bytes);
        std::string data;
        for (double v : values) {
            if (bytes == 4) {
                float f = (float)v;
                uint32_t u;
                memcpy(&u, &f, 4);
                data += le(u, 4);
            } else {
                uint64_t u;
                memcpy(&u, &v, 8);
                data += le(u, 8);
            }
        }
        std::string path = dir / ("float" + std::to_string(bytes) + ".wav");
        ts_write_file(path, riff(chunk("fmt ", fmt_body(3, 1, 8000, bytes, bytes * 8)) + chunk("data", data)));
        decoded out;
        ASSERT_TRUE(decode(music_wav_decoder, path, out));
        EXPECT_EQ(out.pcm, std::vector<int16_t>(expect, expect + sizeof expect / 2));
        EXPECT_EQ(out.rate, 8000);
    }
}

// Files as sox writes them, in every sample encoding and layout it makes,
// against sox's own conversion of the same file to 16 bits.
TEST(WavDecoder, EveryEncodingSoxWritesDecodesAsSoxDoes)
{
    TempDir dir;
    struct { const char *name, *options; int channels; long rate; } cases[] = {
        {"u8.wav", "-e unsigned -b 8", 1, 8000},
        {"s16.wav", "-e signed -b 16", 2, 44100},
        {"s24.wav", "-e signed -b 24", 2, 96000},
        {"s32.wav", "-e signed -b 32", 1, 22050},
        {"f32.wav", "-e floating-point -b 32", 2, 48000},
        {"f64.wav", "-e floating-point -b 64", 1, 192000},
        {"ext6.wav", "-e signed -b 24", 6, 48000},   // more than two channels: WAVE_FORMAT_EXTENSIBLE
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / c.name;
        ASSERT_EQ(ts_run("sox -n -D -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " " + c.options
                         + " " + ts_quote(path) + " synth 0.3 sine 1000 vol 0.7"), 0);
        decoded out;
        ASSERT_TRUE(decode(music_wav_decoder, path, out, 1001));   // an odd piece: frames never split
        EXPECT_EQ(out.rate, c.rate);
        EXPECT_EQ(out.channels, c.channels);
        std::vector<int16_t> ref = sox_16(path);
        EXPECT_EQ(out.pcm.size(), ref.size());
        EXPECT_LE(max_difference(out.pcm, ref), 1);
        EXPECT_NEAR(out.facts.header_ms, 300, 1);
    }
}

// Headers that lie or hold nothing to play: refused, or played as far as the
// file bears them out.
TEST(WavDecoder, LyingHeadersAreRefusedOrBoundedByTheFile)
{
    TempDir dir;
    std::string pcm;
    for (int i = 0; i < 1000; i++)
        pcm += le((uint16_t)(int16_t)(i * 30 - 15000), 2);
    std::string good_fmt = chunk("fmt ", fmt_body(1, 1, 8000, 2, 16));
    struct { const char *name; std::string bytes; int frames; } cases[] = {
        {"plain", riff(good_fmt + chunk("data", pcm)), 1000},
        {"no channels", riff(chunk("fmt ", fmt_body(1, 0, 8000, 2, 16)) + chunk("data", pcm)), -1},
        {"nine channels", riff(chunk("fmt ", fmt_body(1, 9, 8000, 18, 16)) + chunk("data", pcm)), -1},
        {"block align 0", riff(chunk("fmt ", fmt_body(1, 1, 8000, 0, 16)) + chunk("data", pcm)), -1},
        {"rate 0", riff(chunk("fmt ", fmt_body(1, 1, 0, 2, 16)) + chunk("data", pcm)), -1},
        {"rate 4 GHz", riff(chunk("fmt ", fmt_body(1, 1, 4000000000u, 2, 16)) + chunk("data", pcm)), -1},
        {"fmt of 2 bytes", riff(chunk("fmt ", le(1, 2)) + chunk("data", pcm)), -1},
        {"extensible cut short", riff(chunk("fmt ", fmt_body(0xfffe, 1, 8000, 2, 16) + le(22, 2)) + chunk("data", pcm)), -1},
        {"A-law", riff(chunk("fmt ", fmt_body(6, 1, 8000, 1, 8)) + chunk("data", pcm)), -1},
        {"no data", riff(good_fmt), -1},
        {"no format", riff(chunk("data", pcm)), -1},
        {"empty data", riff(good_fmt + chunk("data", "")), -1},
        {"zeros", std::string(4096, '\0'), -1},
        {"data larger than the file", riff(good_fmt + "data" + le(1 << 30, 4) + pcm), 1000},
        {"data size unknown", riff(good_fmt + "data" + le(0xffffffffu, 4) + pcm + "x"), 1000},
        {"odd chunk before the data", riff(good_fmt + chunk("LIST", "odd") + chunk("data", pcm)), 1000},
        {"data before the format", riff(chunk("data", pcm) + good_fmt), 1000},
        {"half a frame at the end", riff(good_fmt + chunk("data", pcm + "x")), 1000},
        {"RF64", "RF64" + le(0xffffffffu, 4) + "WAVE" + chunk("ds64", le(0, 8) + le(pcm.size(), 8) + le(1000, 8) + le(0, 4))
                     + good_fmt + "data" + le(0xffffffffu, 4) + pcm + chunk("LIST", "tail"), 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / "case.wav";
        ts_write_file(path, c.bytes);
        decoded out;
        bool opened = decode(music_wav_decoder, path, out);
        EXPECT_EQ(opened, c.frames >= 0);
        if (!opened || c.frames < 0)
            continue;
        ASSERT_EQ(out.pcm.size(), (size_t)c.frames);
        EXPECT_EQ(out.pcm[1], -15000 + 30);
        EXPECT_EQ(out.facts.header_ms, c.frames / 8);
    }
}

namespace {

// The loudness of the left and the right channel of what the stream gives
// for path: the mean of the absolute samples.
void stream_levels(const std::string &path, double *left, double *right)
{
    *left = *right = -1;
    music_stream *st = music_stream_open(path.c_str());
    ASSERT_NE(st, nullptr);
    std::vector<int16_t> pcm(44100);
    music_stream_read(st, pcm.data(), (int)(pcm.size() / 2), MUSIC_GAIN_ONE);
    music_stream_close(st);
    double l = 0, r = 0;
    for (size_t i = 0; i < pcm.size(); i += 2) {
        l += abs(pcm[i]);
        r += abs(pcm[i + 1]);
    }
    *left = l / (pcm.size() / 2);
    *right = r / (pcm.size() / 2);
}

}  // namespace

// Six channels in WAV's and FLAC's order (FL FR FC LFE BL BR), a tone in one
// of them: each lands where the mix down to stereo puts it.
TEST(ChannelOrder, WavAndFlacChannelsAreMixedDownWhereTheyStand)
{
    TempDir dir;
    struct { int channel; double left_share; } cases[] = {
        {0, 1}, {1, 0}, {2, 0.5}, {3, -1}, {4, 1}, {5, 0},   // -1: the low-frequency channel is left out
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.channel);
        std::string data;
        for (int i = 0; i < 48000; i++)
            for (int ch = 0; ch < 6; ch++)
                data += le((uint16_t)(int16_t)(ch == c.channel ? 12000 * sin(2 * M_PI * 1000 * i / 48000.0) : 0), 2);
        // WAVE_FORMAT_EXTENSIBLE: 16 valid bits, channel mask 0x3f, PCM's subformat GUID.
        std::string ext = fmt_body(0xfffe, 6, 48000, 12, 16) + le(22, 2) + le(16, 2) + le(0x3f, 4) + le(1, 2)
                        + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
        std::string wav = dir / "six.wav", flac = dir / "six.flac";
        ts_write_file(wav, riff(chunk("fmt ", ext) + chunk("data", data)));
        ASSERT_EQ(ts_run("flac --totally-silent -f -o " + ts_quote(flac) + " " + ts_quote(wav)), 0);
        for (const std::string &path : {wav, flac}) {
            SCOPED_TRACE(path);
            double left, right;
            stream_levels(path, &left, &right);
            double total = left + right;
            if (c.left_share < 0) {
                EXPECT_LT(total, 50);
                continue;
            }
            ASSERT_GT(total, 500);
            EXPECT_NEAR(left / total, c.left_share, 0.05);
        }
    }
}
