// The player's decoded stream: real files of every kind the encoders make, at
// every rate and channel count, pulled through the same reader the mixer's
// music hook reads (tone frequency, length), then played by the player onto the disk
// audio driver and freed; damaged and foreign data named as music on top.
#include "mini_music_test.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <SDL_mixer.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>
#include "mini_uty.h"
#include "test_support.h"
#include "test_support_ogg.h"

static TempDir *g_dir;

static callback_table root_callback = {};

callback_table *menu_get_callback(void)
{
    return &root_callback;
}

#define TONE_HZ     1000
#define TONE_SEC    2.5

// One generated file: how it is made, and what must come out of it.
struct media {
    std::string name;
    std::string make;      // shell command; {wav} is a tone made at rate and channels, {out} the file
    int         rate, channels;
    double      seconds;   // true length; 0 when the data is no music at all
};

static std::vector<media> g_media;

static void add_lame(int rate, int channels)
{
    std::string name = "lame_" + std::to_string(rate) + "_" + std::to_string(channels) + ".mp3";
    g_media.push_back({name, "lame --quiet -b 64 {wav} {out}", rate, channels, TONE_SEC});
}

static void add_twolame(int rate, int channels)
{
    std::string name = "twolame_" + std::to_string(rate) + "_" + std::to_string(channels) + ".mp2";
    std::string mode = channels == 1 ? "-m m " : "";
    g_media.push_back({name, "twolame --quiet -b 64 " + mode + "{wav} {out}", rate, channels, TONE_SEC});
}

static void add_oggenc(int rate, int channels)
{
    std::string name = "oggenc_" + std::to_string(rate) + "_" + std::to_string(channels) + ".ogg";
    g_media.push_back({name, "oggenc --quiet -q 2 -o {out} {wav}", rate, channels, TONE_SEC});
}

// FLAC and WAV at 16 or 24 bits (sox widens the tone), Opus from the tone
// at its own rate (opusenc converts it to 48 kHz).
static void add_new_format(const std::string &ext, int rate, int channels, int bits)
{
    std::string name = ext + "_" + std::to_string(rate) + "_" + std::to_string(channels) + "_" + std::to_string(bits)
                     + "." + ext;
    std::string widen = "sox {wav} -b " + std::to_string(bits);
    std::string make = ext == "flac" ? widen + " -t wav - | flac --totally-silent -f -o {out} -"
                     : ext == "wav"  ? widen + " {out}"
                                     : "opusenc --quiet {wav} {out}";
    g_media.push_back({name, make, rate, channels, TONE_SEC});
}

static std::string render(std::string cmd, const std::string &wav, const std::string &out)
{
    for (const auto &kv : {std::make_pair(std::string("{wav}"), wav), std::make_pair(std::string("{out}"), out)}) {
        size_t at;
        while ((at = cmd.find(kv.first)) != std::string::npos)
            cmd.replace(at, kv.first.size(), ts_quote(kv.second));
    }
    return cmd;
}

static void make_media(const media &m)
{
    std::string out = *g_dir / m.name, wav = out + ".wav";
    ts_make_wav(wav, m.seconds > 0 ? m.seconds : 1, TONE_HZ, m.rate, m.channels);
    ASSERT_EQ(ts_run(render(m.make, wav, out)), 0) << m.name;
    unlink(wav.c_str());
}

// An ID3v2.3 tag holding a picture of size bytes of noise behind a PNG signature.
static std::string id3_with_picture(size_t size)
{
    std::mt19937 rnd(7);
    std::string body = std::string("\0image/png\0\x03\0", 13) + "\x89PNG\r\n\x1a\n";
    while (body.size() < size)
        body += (char)rnd();
    std::string frame = "APIC";
    for (int i = 3; i >= 0; i--)
        frame += (char)(body.size() >> (8 * i));
    frame += std::string(2, '\0') + body;
    std::string tag = std::string("ID3\x03\0\0", 6);
    for (int i = 3; i >= 0; i--)
        tag += (char)((frame.size() >> (7 * i)) & 0x7f);
    return tag + frame;
}

class DecodeEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_dir = new TempDir();
        ASSERT_EQ(chdir(g_dir->path.c_str()), 0);
        for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000})
            for (int channels : {1, 2})
                add_lame(rate, channels);
        for (int rate : {16000, 22050, 24000, 32000, 44100, 48000})
            for (int channels : {1, 2})
                add_twolame(rate, channels);
        g_media.push_back({"layer2.mpa", "twolame --quiet -b 96 {wav} {out}", 32000, 2, TONE_SEC});
        g_media.push_back({"vbr_no_header.mp3", "lame --quiet -V4 -t {wav} {out}", 44100, 2, 6});
        for (int rate : {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000})
            for (int channels : {1, 2})
                add_oggenc(rate, channels);
        for (int channels : {3, 5, 6})
            add_oggenc(48000, channels);
        add_oggenc(44100, 5);
        for (int rate : {8000, 22050, 44100, 48000, 96000, 192000})
            for (int channels : {1, 2}) {
                for (int bits : {16, 24}) {
                    add_new_format("flac", rate, channels, bits);
                    add_new_format("wav", rate, channels, bits);
                }
                add_new_format("opus", rate, channels, 16);
            }
        add_new_format("flac", 44100, 2, 8);
        add_new_format("flac", 44100, 2, 32);
        add_new_format("wav", 44100, 2, 8);
        add_new_format("wav", 44100, 2, 32);
        g_media.push_back({"flac_384000_2_24.flac", "sox {wav} -b 24 -t wav - | flac --totally-silent -f -o {out} -", 384000, 2, TONE_SEC});
        g_media.push_back({"flac_48000_6.flac", "sox {wav} -t wav - | flac --totally-silent -f -o {out} -", 48000, 6, TONE_SEC});
        g_media.push_back({"ogg_flac.oga", "flac --ogg --totally-silent -f -o {out} {wav}", 44100, 2, TONE_SEC});
        g_media.push_back({"opus_48000_6.opus", "opusenc --quiet {wav} {out}", 48000, 6, TONE_SEC});
        // Named as another format: the first bytes say what they hold.
        g_media.push_back({"flac_named.mp3", "flac --totally-silent -f -o {out} {wav}", 44100, 2, TONE_SEC});
        g_media.push_back({"wav_named.mp3", "cp {wav} {out}", 22050, 1, TONE_SEC});
        g_media.push_back({"opus_named.ogg", "opusenc --quiet {wav} {out}", 44100, 2, TONE_SEC});
        g_media.push_back({"mpeg_named.ogg", "lame --quiet -b 64 {wav} {out}", 44100, 2, TONE_SEC});
        for (const media &m : g_media)
            make_media(m);
        // Joins and a picture: made from the files above.
        std::string d = ts_quote(g_dir->path) + "/";
        ASSERT_EQ(ts_run("cat " + d + "lame_44100_1.mp3 " + d + "lame_44100_2.mp3 >" + d + "mono_then_stereo.mp3"), 0);
        ASSERT_EQ(ts_run("cat " + d + "lame_22050_2.mp3 " + d + "lame_44100_2.mp3 >" + d + "rate_change.mp3"), 0);
        ts_write_file(*g_dir / "cover.mp3", id3_with_picture(1800000) + ts_read_file(*g_dir / "lame_44100_2.mp3"));
        ASSERT_EQ(ts_run("cat " + d + "oggenc_22050_2.ogg " + d + "oggenc_48000_1.ogg " + d + "oggenc_44100_5.ogg >" + d + "chained.ogg"), 0);
        ASSERT_EQ(ts_run("cat " + d + "opus_22050_1_16.opus " + d + "opus_48000_6.opus >" + d + "chained.opus"), 0);
        g_media.push_back({"mono_then_stereo.mp3", "", 44100, 2, 2 * TONE_SEC});
        g_media.push_back({"rate_change.mp3", "", 44100, 2, 2 * TONE_SEC});
        g_media.push_back({"cover.mp3", "", 44100, 2, TONE_SEC});
        // An ID3v2 tag before a FLAC stream: the bytes after it tell the format, whatever the name.
        std::string tagged_flac = id3_with_picture(3000) + ts_read_file(*g_dir / "flac_44100_2_16.flac");
        ts_write_file(*g_dir / "id3v2.flac", tagged_flac);
        ts_write_file(*g_dir / "id3v2_flac.mp3", tagged_flac);
        g_media.push_back({"id3v2.flac", "", 44100, 2, TONE_SEC});
        g_media.push_back({"id3v2_flac.mp3", "", 44100, 2, TONE_SEC});
        g_media.push_back({"chained.ogg", "", 44100, 2, 3 * TONE_SEC});
        g_media.push_back({"chained.opus", "", 48000, 2, 2 * TONE_SEC});
        // The disk audio driver writes as fast as it can: started last, its
        // file holds seconds of silence rather than minutes.
        SDL_Surface *screen = ts_sdl_start(*g_dir / "audio.raw");
        ASSERT_NE(screen, nullptr);
        sys_init(screen);
    }
    void TearDown() override
    {
        ts_sdl_stop();
        delete g_dir;
    }
};

static ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new DecodeEnv);

// The lengths the stream gives for a song: when it opens, and once it has ended.
struct lengths {
    int at_open, at_end;   // milliseconds
};

// All PCM the reader gives until the stream ends (at most max_seconds), as
// interleaved stereo samples, with the silence it pads the last read with cut off.
static bool pull_all(const std::string &path, std::vector<int16_t> &pcm, lengths &ms,
                     double max_seconds = 60)
{
    music_stream *st = music_stream_open(path.c_str());
    if (!st)
        return false;
    ms.at_open = music_stream_length_ms(st);
    std::vector<int16_t> chunk(4096, 1);
    pcm.clear();
    while (!music_stream_ended(st) && pcm.size() < max_seconds * 88200) {
        int got = music_stream_read(st, chunk.data(), (int)chunk.size() / 2, MUSIC_GAIN_ONE);
        EXPECT_GE(got, 0);
        EXPECT_LE(got, (int)chunk.size() / 2);
        EXPECT_TRUE(std::all_of(chunk.begin() + 2 * got, chunk.end(), [](int16_t v) { return v == 0; }))
            << "silence past the song's frames";
        pcm.insert(pcm.end(), chunk.begin(), chunk.end());
    }
    ms.at_end = music_stream_length_ms(st);
    while (!pcm.empty() && pcm.back() == 0)
        pcm.pop_back();
    pcm.resize(pcm.size() & ~(size_t)1);
    music_stream_close(st);
    return true;
}

// The tone's frequency in one channel: the mean of its periods (upward swings
// past +-threshold), leaving out the gaps where joined files meet.
static double tone_hz(const std::vector<int16_t> &pcm, int channel)
{
    const int threshold = 3000;
    std::vector<size_t> periods;
    size_t last = 0;
    int side = 0;
    for (size_t i = channel; i < pcm.size(); i += 2) {
        int s = pcm[i] > threshold ? 1 : pcm[i] < -threshold ? -1 : 0;
        if (s == 0 || s == side)
            continue;
        if (side == -1 && s == 1) {
            if (last > 0)
                periods.push_back((i - last) / 2);
            last = i;
        }
        side = s;
    }
    if (periods.size() < 10)
        return 0;
    std::vector<size_t> sorted = periods;
    std::sort(sorted.begin(), sorted.end());
    size_t median = sorted[sorted.size() / 2], sum = 0, n = 0;
    for (size_t p : periods)
        if (p < median * 3 / 2) {
            sum += p;
            n++;
        }
    return 44100.0 * n / sum;
}

// Bytes of the disk audio file from offset on, once it holds them; empty
// after 30 s (under an emulator the first song decodes far slower than here).
static std::string audio_part(off_t offset, long bytes)
{
    std::string path = getenv("SDL_DISKAUDIOFILE");
    for (int i = 0; i < 3000; i++) {
        FILE *f = fopen(path.c_str(), "rb");
        std::string part(bytes, '\0');
        if (f && fseeko(f, offset, SEEK_SET) == 0 && fread(&part[0], 1, bytes, f) == (size_t)bytes) {
            fclose(f);
            return part;
        }
        if (f)
            fclose(f);
        SDL_Delay(10);
    }
    return "";
}

static std::vector<int16_t> as_samples(const std::string &bytes)
{
    std::vector<int16_t> pcm(bytes.size() / 2);
    memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

TEST(DecodedStream, EveryRateLayerAndChannelCountGivesTheToneAtItsSpeedAndLength)
{
    for (const media &m : g_media) {
        SCOPED_TRACE(m.name);
        std::vector<int16_t> pcm;
        lengths ms = {-1, -1};
        ASSERT_TRUE(pull_all(*g_dir / m.name, pcm, ms));
        EXPECT_NEAR(tone_hz(pcm, 0), TONE_HZ, TONE_HZ / 100.0);
        EXPECT_NEAR(tone_hz(pcm, 1), TONE_HZ, TONE_HZ / 100.0);
        EXPECT_NEAR(pcm.size() / 88200.0, m.seconds, 0.25);
        // Known from the file's headers or its bitrate at the start, exact at the end.
        EXPECT_NEAR(ms.at_open, m.seconds * 1000, 1000);
        EXPECT_NEAR(ms.at_end, pcm.size() / 88.2, 50);
    }
}

static int loudest(const std::vector<int16_t> &pcm)
{
    int top = 0;
    for (int16_t v : pcm)
        top = std::max(top, abs((int)v));
    return top;
}

// A start at 0 after the end gives the beginning again.
TEST(DecodedStream, StartingAgainRewindsTheDecoder)
{
    std::string path = *g_dir / "loud_start.mp3";
    ASSERT_EQ(ts_run("sox -n -r 22050 -c 2 " + ts_quote(path + ".wav") + " synth 0.5 sine 1000 vol 0.5 pad 0 2"
                     " && lame --quiet -b 64 " + ts_quote(path + ".wav") + " " + ts_quote(path)), 0);
    music_stream *st = music_stream_open(path.c_str());
    ASSERT_NE(st, nullptr);
    // The tone, a quarter second where the encoder's delay may carry it on, then silence.
    std::vector<int16_t> start(44100), skip(22050), rest(88200);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(music_stream_start_at(st, 0), 0);
        EXPECT_EQ(music_stream_ended(st), 0);
        music_stream_read(st, start.data(), start.size() / 2, MUSIC_GAIN_ONE);
        EXPECT_GT(loudest(start), 8000);
        music_stream_read(st, skip.data(), skip.size() / 2, MUSIC_GAIN_ONE);
        music_stream_read(st, rest.data(), rest.size() / 2, MUSIC_GAIN_ONE);
        EXPECT_LT(loudest(rest), 100);
        for (int i = 0; i < 3; i++)
            music_stream_read(st, rest.data(), rest.size() / 2, MUSIC_GAIN_ONE);
        EXPECT_EQ(music_stream_ended(st), 1);
    }
    music_stream_close(st);
}

// A 44.1 kHz stereo Ogg is served exactly as the Vorbis decoder gives it.
TEST(DecodedStream, OggAtTheMixersFormatPassesThroughUntouched)
{
    std::string path = *g_dir / "oggenc_44100_2.ogg";
    std::vector<int16_t> pcm, direct;
    lengths ms;
    ASSERT_TRUE(pull_all(path, pcm, ms));
    std::vector<std::vector<int16_t>> links;
    ASSERT_EQ(ts_decode_ogg(path, links), 0);
    for (const std::vector<int16_t> &link : links)
        direct.insert(direct.end(), link.begin(), link.end());
    while (!direct.empty() && direct.back() == 0)
        direct.pop_back();
    direct.resize(direct.size() & ~(size_t)1);
    EXPECT_EQ(pcm, direct);
}

// The Ogg page at the start of bytes with its CRC made again after an edit.
static void ogg_fix_first_crc(std::string &bytes)
{
    size_t size = 27 + (unsigned char)bytes[26];
    for (int i = 0; i < (unsigned char)bytes[26]; i++)
        size += (unsigned char)bytes[27 + i];
    bytes.replace(22, 4, std::string(4, '\0'));
    uint32_t crc = 0;
    for (size_t i = 0; i < size; i++) {
        crc ^= (uint32_t)(unsigned char)bytes[i] << 24;
        for (int k = 0; k < 8; k++)
            crc = crc & 0x80000000u ? crc << 1 ^ 0x04c11db7u : crc << 1;
    }
    for (int i = 0; i < 4; i++)
        bytes[22 + i] = (char)(crc >> (8 * i));
}

// Opus headers that are whole pages but lie: a pre-skip longer than the
// file (nothing to play, or a song of nothing that ends), a header no Opus
// decoder takes, and 255 channels of mapping family 255, refused rather
// than decoded for two.
TEST(DecodedStream, OpusHeadersThatLieEndOrOpenNothing)
{
    std::string opus = ts_read_file(*g_dir / "opus_8000_1_16.opus");
    ASSERT_EQ(opus.substr(28, 8), "OpusHead");
    std::string long_skip = opus, bad_version = opus;
    long_skip[38] = long_skip[39] = '\xff';
    ogg_fix_first_crc(long_skip);
    bad_version[36] = 0x20;
    ogg_fix_first_crc(bad_version);
    ts_write_file(*g_dir / "long_skip.opus", long_skip);
    ts_write_file(*g_dir / "bad_version.opus", bad_version);
    std::string wide = *g_dir / "wide.opus";
    ASSERT_EQ(ts_run("sox -n -c 255 -r 8000 -b 16 " + ts_quote(wide + ".wav") + " synth 0.2 sine 440 && opusenc --quiet "
                     + ts_quote(wide + ".wav") + " " + ts_quote(wide) + " 2>/dev/null"), 0);
    std::string wide_head = ts_read_file(wide);
    size_t head = wide_head.find("OpusHead");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(wide_head[head + 9], '\xff') << "255 channels";
    EXPECT_EQ(wide_head[head + 18], '\xff') << "mapping family 255";
    std::vector<int16_t> pcm;
    lengths ms;
    if (pull_all(*g_dir / "long_skip.opus", pcm, ms)) {
        EXPECT_LT(pcm.size() / 88200.0, TONE_SEC);
        EXPECT_GE(ms.at_open, 0);
    }
    EXPECT_EQ(music_stream_open((*g_dir / "bad_version.opus").c_str()), nullptr);
    EXPECT_EQ(music_stream_open(wide.c_str()), nullptr);
}

TEST(DecodedStream, WhatNoDecoderTakesOpensNothing)
{
    std::string empty = *g_dir / "empty.mp3", text = *g_dir / "text.mp3";
    std::string text_ogg = *g_dir / "text.ogg";
    ts_write_file(empty, "");
    ts_write_file(text, std::string(3000, 'x'));
    ts_write_file(text_ogg, std::string(3000, 'x'));
    for (const std::string &path : {empty, text, text_ogg, *g_dir / "missing.mp3", g_dir->path + "/"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(music_stream_open(path.c_str()), nullptr);
    }
}

// Before a song's first sound the player reads a bounded part of the file,
// however long: 20-minute MP3s joined from CBR parts (each with its info
// header) and from VBR parts without one, a 5-minute Ogg, and a short MP3
// behind a tag of 1.8 MB (a picture) that neither the tag reader nor the
// decoder reads. The tags, the
// stream's start and the mixer's first buffer read at most 256 KB, and the
// length known then is near the truth where a bitrate or header gives it.
TEST(DecodedStream, SongStartReadsABoundedPartOfALongFile)
{
    std::string d = ts_quote(g_dir->path) + "/";
    ts_make_wav(*g_dir / "ten.wav", 10, TONE_HZ, 44100, 2);
    // Noise, so that the Ogg is megabytes long: a tone packs into a few hundred kilobytes.
    ASSERT_EQ(ts_run("sox -n -r 22050 -c 1 -b 16 " + d + "five_min.wav synth 300 pinknoise vol 0.5"), 0);
    ASSERT_EQ(ts_run("lame --quiet -b 128 " + d + "ten.wav " + d + "ten_cbr.mp3 && lame --quiet -V4 -t "
                     + d + "ten.wav " + d + "ten_vbr.mp3 && oggenc -Q -o " + d + "long.ogg " + d + "five_min.wav"
                     + " && for i in $(seq 120); do cat " + d + "ten_cbr.mp3 >&3; cat " + d + "ten_vbr.mp3 >&4; done"
                     + " 3>" + d + "long_cbr.mp3 4>" + d + "long_vbr.mp3"), 0);
    ASSERT_EQ(ts_tag_id3(*g_dir / "long_cbr.mp3", "Long", "Band", "Record"), 0);
    struct { const char *name; double seconds, slack; } cases[] = {
        {"long_cbr.mp3", 1200, 30},
        {"long_vbr.mp3", 1200, 240},   // no header: the first frames' bitrate gives it to a fifth
        {"long.ogg", 300, 3},
        {"cover.mp3", TONE_SEC, 0.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = *g_dir / c.name;
        ASSERT_GT(ts_file_size(path), 1 << 20);
        int length_ms = 0, loudest = 0;
        long long bytes = ts_song_start(path, &length_ms, &loudest);
        EXPECT_GT(bytes, 0);
        EXPECT_LE(bytes, 256 * 1024);
        EXPECT_GT(loudest, 8000) << "the first buffer holds the song's sound";
        EXPECT_NEAR(length_ms / 1000.0, c.seconds, c.slack);
    }
}

// Zeros appended to a file, written or as a sparse file's hole.
static void append_zeros(const std::string &path, off_t zeros, bool sparse)
{
    if (sparse) {
        ASSERT_EQ(truncate(path.c_str(), ts_file_size(path) + zeros), 0);
        return;
    }
    FILE *f = fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::vector<char> block(1 << 20, 0);
    for (off_t left = zeros; left > 0; left -= (off_t)block.size())
        fwrite(block.data(), 1, std::min((off_t)block.size(), left), f);
    fclose(f);
}

// A song followed by zeros, as a pre-allocated or unfinished download is:
// written zeros, or the hole of a sparse file. However long they run, the
// start reads at most 256 KB (the Vorbis library's search for the last page
// from the end read gigabytes, with the square of the zeros), and the song
// plays whole and ends where its sound does.
TEST(DecodedStream, SongFollowedByZerosStartsBoundedAndPlaysWhole)
{
    struct { const char *from, *name; off_t zeros; bool sparse; } cases[] = {
        {"oggenc_44100_2.ogg", "zeros16m.ogg", (off_t)16 << 20, false},
        {"oggenc_44100_2.ogg", "zeros64m.ogg", (off_t)64 << 20, false},
        {"oggenc_44100_2.ogg", "hole2g.ogg", (off_t)2 << 30, true},
        {"lame_44100_2.mp3", "zeros16m.mp3", (off_t)16 << 20, false},
        {"lame_44100_2.mp3", "hole2g.mp3", (off_t)2 << 30, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = *g_dir / c.name;
        ASSERT_EQ(ts_copy_file(*g_dir / c.from, path), 0);
        append_zeros(path, c.zeros, c.sparse);
        int length_ms = 0, loudest = 0;
        long long bytes = ts_song_start(path, &length_ms, &loudest);
        EXPECT_GT(bytes, 0);
        EXPECT_LE(bytes, 256 * 1024);
        EXPECT_GT(loudest, 8000) << "the first buffer holds the song's sound";
        EXPECT_NEAR(length_ms, TONE_SEC * 1000, 1000);
        std::vector<int16_t> pcm;
        lengths ms;
        ASSERT_TRUE(pull_all(path, pcm, ms, 30));
        EXPECT_NEAR(pcm.size() / 88200.0, TONE_SEC, 0.25);
        EXPECT_NEAR(tone_hz(pcm, 0), TONE_HZ, TONE_HZ / 100.0);
        unlink(path.c_str());
    }
}

// The file with bytes put into it at its middle, or a hole of a sparse file there.
static void put_in_middle(const std::string &from, const std::string &to, const std::string &bytes, off_t hole)
{
    std::string data = ts_read_file(from);
    size_t half = data.size() / 2;
    ts_write_file(to, data.substr(0, half) + bytes);
    FILE *f = fopen(to.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseeko(f, (off_t)(half + bytes.size()) + hole, SEEK_SET), 0);
    fwrite(data.data() + half, 1, data.size() - half, f);
    fclose(f);
}

// Holes in an MP3's middle, as damage or an unfinished download leaves them:
// zeros, noise, a sparse file's hole. The song plays on past each to its end,
// and no read of the stream (one mixer buffer) reads more than
// MUSIC_FILL_READ_MAX bytes of the file, so none keeps the mixer waiting:
// a long hole passes in silence, buffer by buffer.
TEST(DecodedStream, HoleInAnMp3IsPassedByShortReads)
{
    std::mt19937 rnd(5);
    std::string noise(8192, '\0');
    for (char &c : noise)
        c = (char)rnd();
    struct { const char *name; std::string bytes; off_t hole; } cases[] = {
        {"zeros4k.mp3", std::string(4096, '\0'), 0},
        {"noise8k.mp3", noise, 0},
        {"zeros2m.mp3", std::string(2 << 20, '\0'), 0},
        {"hole16m.mp3", "", (off_t)16 << 20},
    };
    std::string song = *g_dir / "lame_44100_2.mp3";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = *g_dir / c.name;
        put_in_middle(song, path, c.bytes, c.hole);
        music_stream *st = music_stream_open(path.c_str());
        ASSERT_NE(st, nullptr);
        std::vector<int16_t> chunk(4096), pcm;
        long long most = 0;
        for (int i = 0; i < 2000 && !music_stream_ended(st); i++) {
            // What asking costs is the count's own read, asked before and
            // after: its text may grow by a digit in between.
            long long before = ts_bytes_read();
            long long count = ts_bytes_read() - before;
            music_stream_read(st, chunk.data(), (int)chunk.size() / 2, MUSIC_GAIN_ONE);
            long long after = ts_bytes_read();
            long long count_after = ts_bytes_read() - after;
            most = std::max(most, after - before - count - count_after);
            pcm.insert(pcm.end(), chunk.begin(), chunk.end());
        }
        EXPECT_EQ(music_stream_ended(st), 1) << "the stream never ended";
        music_stream_close(st);
        EXPECT_LE(most, MUSIC_FILL_READ_MAX);
        size_t loud = 0;
        for (size_t i = 0; i < pcm.size(); i += 2)
            loud += abs(pcm[i]) > 1000;
        EXPECT_GT(loud / 44100.0, TONE_SEC - 0.3) << "the song's sound, before and after the hole";
        while (!pcm.empty() && pcm.back() == 0)
            pcm.pop_back();
        pcm.resize(pcm.size() & ~(size_t)1);
        std::vector<int16_t> last(pcm.size() > 88200 ? pcm.end() - 88200 : pcm.begin(), pcm.end());
        EXPECT_NEAR(tone_hz(last, 0), TONE_HZ, TONE_HZ / 100.0) << "the last second is the song's";
        unlink(path.c_str());
    }
}

// Foreign data named as MPEG: whatever the decoder makes of it, the reader
// stays inside its buffers and the stream ends.
TEST(DecodedStream, RandomAndForeignDataStayBounded)
{
    std::vector<std::string> paths;
    for (unsigned seed = 1; seed <= 4; seed++) {
        std::mt19937 rnd(seed);
        std::string bytes(1 << 20, '\0');
        for (char &c : bytes)
            c = (char)rnd();
        paths.push_back(*g_dir / ("random" + std::to_string(seed) + ".mp3"));
        ts_write_file(paths.back(), bytes);
    }
    paths.push_back(*g_dir / "gzip.mp3");
    ASSERT_EQ(ts_run("gzip -c " + ts_quote(*g_dir / "lame_44100_2.mp3") + " >" + ts_quote(paths.back())), 0);
    paths.push_back(*g_dir / "ogg.mp3");
    ASSERT_EQ(ts_copy_file(*g_dir / "oggenc_44100_2.ogg", paths.back()), 0);
    // An Ogg cut short and one with bytes flipped all through it.
    std::string ogg = ts_read_file(*g_dir / "oggenc_48000_5.ogg");
    paths.push_back(*g_dir / "cut.ogg");
    ts_write_file(paths.back(), ogg.substr(0, ogg.size() / 2));
    for (size_t i = 300; i < ogg.size(); i += 300)
        ogg[i] ^= 0xff;
    paths.push_back(*g_dir / "flipped.ogg");
    ts_write_file(paths.back(), ogg);
    // FLAC cut mid-frame, with bytes flipped all through its frames (bad
    // CRCs), and Opus with its header and pages damaged; zeros of each format.
    std::string flac = ts_read_file(*g_dir / "flac_44100_2_24.flac"), opus = ts_read_file(*g_dir / "opus_48000_6.opus");
    paths.push_back(*g_dir / "cut.flac");
    ts_write_file(paths.back(), flac.substr(0, flac.size() / 2 + 7));
    for (size_t i = 8192; i < flac.size(); i += 777)
        flac[i] ^= 0x5a;
    paths.push_back(*g_dir / "flipped.flac");
    ts_write_file(paths.back(), flac);
    for (size_t i = 40; i < opus.size(); i += 500)
        opus[i] ^= 0xff;
    paths.push_back(*g_dir / "flipped.opus");
    ts_write_file(paths.back(), opus);
    for (const char *name : {"zeros.flac", "zeros.opus", "zeros.wav", "zeros.oga"}) {
        paths.push_back(*g_dir / name);
        ts_write_file(paths.back(), std::string(100000, '\0'));
    }
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        std::vector<int16_t> pcm;
        lengths ms;
        if (pull_all(path, pcm, ms, 120)) {
            EXPECT_LT(pcm.size(), 120 * 88200u) << "the stream never ended";
            EXPECT_GE(ms.at_open, 0);
        }
    }
}

// A FLAC STREAMINFO that lies: a sample count far past what the file holds
// gives way to what is decoded; a rate of 0 is no stream.
TEST(DecodedStream, LyingStreaminfoIsNotBelieved)
{
    std::string flac = ts_read_file(*g_dir / "flac_44100_2_16.flac");
    ASSERT_EQ(flac.substr(0, 4), "fLaC");
    std::string endless = flac, no_rate = flac;
    endless[21] = (char)(endless[21] | 0x0f);
    endless.replace(22, 4, "\xff\xff\xff\xff");
    no_rate[18] = no_rate[19] = 0;
    no_rate[20] = (char)(no_rate[20] & 0x0f);
    ts_write_file(*g_dir / "endless.flac", endless);
    ts_write_file(*g_dir / "no_rate.flac", no_rate);
    std::vector<int16_t> pcm;
    lengths ms;
    ASSERT_TRUE(pull_all(*g_dir / "endless.flac", pcm, ms));
    EXPECT_NEAR(pcm.size() / 88200.0, TONE_SEC, 0.1);
    EXPECT_LT(ms.at_open, 600000) << "the count says 430 hours";
    EXPECT_NEAR(ms.at_end, TONE_SEC * 1000, 50);
    EXPECT_EQ(music_stream_open((*g_dir / "no_rate.flac").c_str()), nullptr);
}

// The same files through the player: each is heard on the disk audio driver
// and freed when the player is left.
TEST(DecodedStream, EveryFilePlaysAudiblyThroughThePlayer)
{
    for (const media &m : g_media) {
        SCOPED_TRACE(m.name);
        SDL_LockAudio();   // the song starts before the disk driver writes on
        off_t before = ts_file_size(getenv("SDL_DISKAUDIOFILE"));
        sys_set_path((*g_dir / m.name).c_str());
        sys_call(SYS_ID_MUSIC);
        g_songlen = 600;
        SDL_UnlockAudio();
        ASSERT_EQ(sys_get_callback(), music_get_callback());
        EXPECT_EQ(g_music_play, 1);
        std::vector<int16_t> heard = as_samples(audio_part(before, 2 * MUSIC_BYTES_PER_SEC));
        ASSERT_FALSE(heard.empty());
        EXPECT_GT(loudest(heard), 8000);
        EXPECT_NEAR(tone_hz(heard, 0), TONE_HZ, TONE_HZ / 100.0);
        music_get_callback()->cancel();
        EXPECT_EQ(g_music, nullptr);
        EXPECT_EQ(sys_get_callback(), &root_callback);
    }
}
