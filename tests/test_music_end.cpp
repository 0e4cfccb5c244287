// Where a song ends: hostile files (lying length headers, truncations, random
// bytes, a clip, a Layer I file, a two-tone file, joins, a zero-filled file)
// each played by the player to its end at real time onto the disk audio
// driver, then the audio heard compared with what the decoder makes of the
// file, the moment play-on moved on with the moment the audio ended, and the
// length shown at the end with the true one.
#include "mini_music_test.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <mpg123.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>
#include "mini_uty.h"
#include "test_support.h"
#include "test_support_ogg.h"

// One buffer of the mixer (2048 frames) every 46 ms: the disk driver writes
// at about the pace of a sound card, so a cut end shows in its file.
#define REAL_TIME_DELAY_MS 46

struct result_seen {
    int value;
    Uint32 at;
};

static std::vector<result_seen> g_results;
static SDL_Surface *g_screen;
static TempDir     *g_dir;

static void root_back(void *)
{
    g_results.push_back({sys_get_result_value(), SDL_GetTicks()});
}

static callback_table root_callback = {
    nullptr, nullptr, nullptr, nullptr, root_back, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

callback_table *menu_get_callback(void)
{
    return &root_callback;
}

class MusicEndEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_dir = new TempDir();
        ASSERT_EQ(chdir(g_dir->path.c_str()), 0);
        g_screen = ts_sdl_start(*g_dir / "audio.raw", REAL_TIME_DELAY_MS);
        ASSERT_NE(g_screen, nullptr);
        ASSERT_EQ(ts_fonts_open(), "");
        sys_init(g_screen);
    }
    void TearDown() override
    {
        ts_stop();
        delete g_dir;
    }
};

static ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new MusicEndEnv);

static std::string audio_file(void)
{
    return *g_dir / "audio.raw";
}

// ---- hostile files, made from real encoders' output ----

static std::string sh(const std::string &name)
{
    return ts_quote(*g_dir / name);
}

static void put_be32(std::string &data, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        data[at + i] = (char)(v >> (24 - 8 * i));
}

// The frame count of the Xing header in the first frame set to frames.
static int set_xing_frames(const std::string &path, uint32_t frames)
{
    std::string data = ts_read_file(path);
    size_t at = data.find("Xing");
    if (at == std::string::npos || at > 200)
        return -1;
    put_be32(data, at + 8, frames);
    ts_write_file(path, data);
    return 0;
}

static uint32_t ogg_crc(const std::string &page)
{
    uint32_t crc = 0;
    for (unsigned char c : page) {
        crc ^= (uint32_t)c << 24;
        for (int i = 0; i < 8; i++)
            crc = crc & 0x80000000u ? crc << 1 ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// The last Ogg page's granule position set to granule, its checksum made anew.
static int set_last_granule(const std::string &path, uint64_t granule)
{
    std::string data = ts_read_file(path);
    size_t at = data.rfind("OggS");
    if (at == std::string::npos || data.size() < at + 27)
        return -1;
    for (int i = 0; i < 8; i++)
        data[at + 6 + i] = (char)(granule >> (8 * i));
    for (int i = 0; i < 4; i++)
        data[at + 22 + i] = 0;
    uint32_t crc = ogg_crc(data.substr(at));
    for (int i = 0; i < 4; i++)
        data[at + 22 + i] = (char)(crc >> (8 * i));
    ts_write_file(path, data);
    return 0;
}

static int cut_file(const std::string &from, const std::string &to, double share)
{
    std::string data = ts_read_file(from);
    if (data.empty())
        return -1;
    ts_write_file(to, data.substr(0, (size_t)(data.size() * share)));
    return 0;
}

static int tone_wav(const std::string &name, const std::string &synth, int rate = 44100)
{
    return ts_run("sox -n -r " + std::to_string(rate) + " -c 2 -b 16 " + sh(name) + " " + synth);
}

static int make_hostile_files(void)
{
    std::mt19937 rnd(11);
    std::string noise(30000, '\0');
    for (char &c : noise)
        c = (char)rnd();
    ts_write_file(*g_dir / "broken.mp3", noise);
    const char *source = getenv("VESK_SOURCE_DIR");
    std::string src = ts_quote(source ? source : "..");
    int rc = tone_wav("three.wav", "synth 3 sine 1000 vol 0.5")
          | tone_wav("clip.wav", "synth 0.6 sine 1000 vol 0.5")
          | tone_wav("two_tone.wav", "synth 1.9 sine 1000 vol 0.5 : synth 1.0 sine 500 vol 0.5")
          | tone_wav("six.wav", "synth 6 sine 440 vol 0.5")
          | tone_wav("three22.wav", "synth 3 sine 1000 vol 0.5", 22050)
          | ts_run("lame --quiet -V4 " + sh("clip.wav") + " " + sh("clip.mp3"))
          | ts_run("lame --quiet -V4 " + sh("clip.wav") + " " + sh("lying_xing.mp3"))
          | ts_run("lame --quiet -V4 " + sh("three.wav") + " " + sh("small_xing.mp3"))
          | ts_run("lame --quiet -b 128 " + sh("three.wav") + " " + sh("whole.mp3"))
          | ts_run("lame --quiet -b 128 " + sh("two_tone.wav") + " " + sh("two_tone.mp3"))
          | ts_run("lame --quiet -V4 -t " + sh("six.wav") + " " + sh("vbr_no_header.mp3"))
          | ts_run("lame --quiet -b 64 " + sh("three22.wav") + " " + sh("part22.mp3"))
          | ts_run("cat " + sh("whole.mp3") + " " + sh("part22.mp3") + " " + sh("vbr_no_header.mp3")
                   + " >" + sh("joined.mp3"))
          | ts_run("oggenc -Q -o " + sh("whole.ogg") + " " + sh("three.wav"))
          | ts_run("oggenc -Q -o " + sh("six.ogg") + " " + sh("six.wav"))
          | ts_run("cp " + sh("whole.ogg") + " " + sh("lying_granule.ogg"))
          | ts_run("cp " + sh("whole.ogg") + " " + sh("small_granule.ogg"))
          | ts_run("python3 " + src + "/tests/make_layer1.py " + sh("layer1.mp3") + " 344")
          | set_xing_frames(*g_dir / "lying_xing.mp3", 0xffffff)
          | set_xing_frames(*g_dir / "small_xing.mp3", 20)
          | set_last_granule(*g_dir / "lying_granule.ogg", 10ull * 3600 * 44100)
          | set_last_granule(*g_dir / "small_granule.ogg", 44100)
          | cut_file(*g_dir / "whole.mp3", *g_dir / "cut.mp3", 0.6)
          | cut_file(*g_dir / "six.ogg", *g_dir / "cut.ogg", 0.7);
    // The info frame and two frames of audio, then the random bytes: the
    // decoder takes the file and soon loses its way.
    ts_write_file(*g_dir / "noise_after_frames.mp3", ts_read_file(*g_dir / "whole.mp3").substr(0, 3 * 418) + noise);
    return rc;
}

// ---- what the decoders make of a file, straight from their libraries ----

// Milliseconds between the first and the last sample that is not 0, of
// interleaved stereo at rate.
static double audible_ms(const std::vector<int16_t> &pcm, int channels, long rate)
{
    size_t first = 0, last = pcm.size();
    while (first < pcm.size() && pcm[first] == 0)
        first++;
    while (last > first && pcm[last - 1] == 0)
        last--;
    return rate > 0 ? (double)(last - first) / channels * 1000 / rate : 0;
}

// As a player decodes: on past bytes no frame begins in, for as long as the
// decoder moves on through the file.
static double mpeg_decoded_ms(const std::string &path)
{
    mpg123_init();
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    // One rate for the whole file, however its parts change theirs.
    mpg123_param(mh, MPG123_FLAGS, MPG123_FORCE_STEREO | MPG123_QUIET, 0);
    mpg123_param(mh, MPG123_FORCE_RATE, 44100, 0);
    std::vector<int16_t> pcm;
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_open(mh, path.c_str()) == MPG123_OK && mpg123_getformat(mh, &rate, &channels, &encoding) == MPG123_OK) {
        std::vector<int16_t> chunk(8192);
        size_t done = 0;
        int rc;
        off_t at = mpg123_tell_stream(mh);
        while ((rc = mpg123_read(mh, chunk.data(), chunk.size() * 2, &done)) == MPG123_OK
               || rc == MPG123_NEW_FORMAT || done > 0 || (rc == MPG123_ERR && mpg123_tell_stream(mh) > at)) {
            pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + done / 2);
            at = mpg123_tell_stream(mh);
        }
    }
    mpg123_delete(mh);
    return audible_ms(pcm, 2, rate);
}

// The Oggs here are all made from 44.1 kHz stereo.
static double vorbis_decoded_ms(const std::string &path)
{
    std::vector<std::vector<int16_t>> links;
    if (ts_decode_ogg(path, links) != 0)
        return 0;
    std::vector<int16_t> pcm;
    for (const std::vector<int16_t> &link : links)
        pcm.insert(pcm.end(), link.begin(), link.end());
    return audible_ms(pcm, 2, 44100);
}

// ---- the player, driven the way the main loop drives it ----

static bool player_active(void)
{
    return sys_get_callback() == music_get_callback();
}

// One song played to its end: when it started, when the player ended it, and
// how the disk audio file grew meanwhile.
struct playing {
    off_t  start;                 // the audio file's size when the song started
    Uint32 started, ended;        // ticks
    std::vector<std::pair<Uint32, off_t>> growth;   // the file's size by the clock
    int    shown_first;           // the length shown on the first frame
    int    shown;                 // the length shown just before the end
};

static bool play_to_end(const std::string &path, playing &p, int limit_ms)
{
    g_results.clear();
    SDL_LockAudio();   // the song's first buffer is the first one written after this size
    p.start = ts_file_size(audio_file());
    sys_set_path(path.c_str());
    sys_call(SYS_ID_MUSIC);
    SDL_UnlockAudio();
    p.started = SDL_GetTicks();
    p.growth.clear();
    p.shown_first = -1;
    while (g_results.empty() && SDL_GetTicks() - p.started < (Uint32)limit_ms) {
        if (player_active()) {
            music_get_callback()->draw();
            p.shown = g_songlen;
            if (p.shown_first < 0)
                p.shown_first = g_songlen;
            music_get_callback()->loop(SDL_GetTicks());
        }
        p.growth.push_back({SDL_GetTicks(), ts_file_size(audio_file())});
        SDL_Delay(5);
    }
    if (g_results.empty())
        return false;
    p.ended = g_results[0].at;
    return true;
}

// The samples written since the song started, and where its audio ended in
// them (the byte after its last sample that is not 0; 0 for none).
static std::vector<int16_t> heard_since(off_t start)
{
    std::string bytes = ts_read_file(audio_file()).substr(start);
    std::vector<int16_t> pcm(bytes.size() / 2);
    if (!pcm.empty())
        memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

static off_t audio_end(const std::vector<int16_t> &pcm)
{
    size_t last = pcm.size();
    while (last > 0 && pcm[last - 1] == 0)
        last--;
    return (off_t)last * 2;
}

// When the disk driver had written the byte at offset.
static Uint32 written_at(const playing &p, off_t offset)
{
    for (const auto &g : p.growth)
        if (g.second >= offset)
            return g.first;
    return p.growth.empty() ? 0 : p.growth.back().first;
}

TEST(SongEnd, EachHostileFileIsHeardWholeAndPlayOnMovesOnWhenItsSoundEnds)
{
    ASSERT_EQ(make_hostile_files(), 0);
    struct {
        const char *name;
        double      shown_at_start_max;   // seconds the time line may show at the start
    } cases[] = {
        {"lying_xing.mp3", 5},    // 0.6 s whose header claims 0xffffff frames
        {"small_xing.mp3", 5},    // 3 s whose header claims 20 frames
        {"lying_granule.ogg", 10},  // 3 s whose last page claims 10 hours
        {"small_granule.ogg", 5},   // 3 s whose last page claims 1 s
        {"cut.mp3", 5},
        {"cut.ogg", 10},
        {"broken.mp3", 0},        // 30,000 random bytes: no decoder takes them
        {"noise_after_frames.mp3", 5},
        {"clip.mp3", 2},
        {"layer1.mp3", 4},        // 2.995 s
        {"two_tone.mp3", 4},      // 1.9 s at 1 kHz, then 1.0 s at 500 Hz
        {"vbr_no_header.mp3", 8},
        {"joined.mp3", 13},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = *g_dir / c.name;
        double decoded = strstr(c.name, ".ogg") ? vorbis_decoded_ms(path) : mpeg_decoded_ms(path);
        playing p;
        ASSERT_TRUE(play_to_end(path, p, 20000)) << "the song never ended";
        ASSERT_FALSE(p.growth.empty());
        EXPECT_EQ(g_results[0].value, MUSIC_NEXT);
        EXPECT_LE(p.shown_first, c.shown_at_start_max);
        std::vector<int16_t> heard = heard_since(p.start);
        EXPECT_NEAR(audible_ms(heard, 2, 44100), decoded, 50) << "heard against decoded";
        if (decoded == 0) {
            EXPECT_GE(p.ended - p.started, 950u) << "a song that cannot play stays a second";
            EXPECT_LE(p.ended - p.started, 1500u);
        } else {
            Uint32 sound_end = written_at(p, p.start + audio_end(heard));
            EXPECT_LE(p.ended - sound_end, 1500u) << "play-on waited after the sound's end";
            EXPECT_NEAR(p.shown, decoded / 1000, 1) << "the length shown at the end";
        }
    }
}

// Play-on through songs of every format, sound and damaged alike: each is
// heard for as long as it holds sound, and the player moves on after it.
TEST(SongEnd, PlayOnGoesThroughEveryFormatAndPastDamagedFiles)
{
    std::string d = ts_quote(g_dir->path) + "/";
    ts_make_wav(*g_dir / "mix.wav", 1.5, 1000, 44100, 2);
    ASSERT_EQ(ts_run("cd " + d + " && flac --totally-silent -f -o mix.flac mix.wav && opusenc --quiet mix.wav mix.opus"
                     " && flac --ogg --totally-silent -f -o mix.oga mix.wav && lame --quiet -b 128 mix.wav mix.mp3"
                     " && head -c $(($(stat -c %s mix.flac) / 2)) mix.flac >mix_cut.flac && head -c 30000 /dev/urandom >mix_random.flac"
                     " && truncate -s 1M mix_zeros.wav && truncate -s 1M mix_zeros.opus"), 0);
    std::string flac = ts_read_file(*g_dir / "mix.flac");
    for (size_t i = 9000; i < flac.size(); i += 5000)
        flac[i] ^= 0x5a;
    ts_write_file(*g_dir / "mix_crc.flac", flac);
    struct { const char *name; double min_s, max_s; } cases[] = {
        {"mix.flac", 1.45, 1.55},      {"mix.opus", 1.45, 1.55},    {"mix.wav", 1.45, 1.55},
        {"mix.oga", 1.45, 1.55},       {"mix.mp3", 1.45, 1.6},      {"mix_cut.flac", 0.1, 1.4},
        {"mix_crc.flac", 0.5, 1.55},   {"mix_random.flac", 0, 0},   {"mix_zeros.wav", 0, 0},
        {"mix_zeros.opus", 0, 0},      // mix_crc.flac: the frames whose CRC fails are left out
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        playing p;
        ASSERT_TRUE(play_to_end(*g_dir / c.name, p, 20000)) << "the song never ended";
        EXPECT_EQ(g_results[0].value, MUSIC_NEXT);
        std::vector<int16_t> heard = heard_since(p.start);
        double heard_s = audible_ms(heard, 2, 44100) / 1000;
        EXPECT_GE(heard_s, c.min_s);
        EXPECT_LE(heard_s, c.max_s);
        if (c.max_s == 0)
            EXPECT_LE(p.ended - p.started, 1500u) << "a song that cannot play stays a second";
        else
            EXPECT_LE(p.ended - written_at(p, p.start + audio_end(heard)), 1500u) << "play-on waited after the sound's end";
    }
}

// A preallocated or unfinished download: zeros no decoder takes, a sparse
// file's hole or written, so the song cannot play, stays its second and
// play-on moves past it.
TEST(SongEnd, ZeroFilledFileIsASongThatCannotPlay)
{
    std::string path = *g_dir / "zeros.mp3";
    for (const char *make : {"truncate -s 300M ", "head -c 1M /dev/zero >"}) {
        SCOPED_TRACE(make);
        ASSERT_EQ(ts_run(make + ts_quote(path)), 0);
        playing p;
        ASSERT_TRUE(play_to_end(path, p, 5000));
        EXPECT_EQ(g_results[0].value, MUSIC_NEXT);
        EXPECT_GE(p.ended - p.started, 950u);
        EXPECT_LE(p.ended - p.started, 1500u);
        EXPECT_EQ(audio_end(heard_since(p.start)), 0);
        unlink(path.c_str());
    }
}

// An MP3 damaged in its middle (zeros or noise put in), or with zeros before
// its first frame: the player passes over the damage and the song is heard to
// its end, where play-on moves on; it used to end at the damage, or never play.
TEST(SongEnd, DamagedMp3IsHeardPastTheDamageToItsEnd)
{
    ASSERT_EQ(tone_wav("damaged.wav", "synth 3 sine 1000 vol 0.5"), 0);
    ASSERT_EQ(ts_run("lame --quiet -b 128 " + sh("damaged.wav") + " " + sh("clean.mp3")), 0);
    std::string song = ts_read_file(*g_dir / "clean.mp3");
    double clean = mpeg_decoded_ms(*g_dir / "clean.mp3");
    std::mt19937 rnd(13);
    std::string noise(8192, '\0');
    for (char &c : noise)
        c = (char)rnd();
    size_t half = song.size() / 2;
    struct { const char *name; std::string data; } cases[] = {
        {"zeros_4k.mp3", song.substr(0, half) + std::string(4096, '\0') + song.substr(half)},
        {"noise_8k.mp3", song.substr(0, half) + noise + song.substr(half)},
        {"zeros_1m.mp3", song.substr(0, half) + std::string(1 << 20, '\0') + song.substr(half)},
        {"zeros_before.mp3", std::string(70000, '\0') + song},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = *g_dir / c.name;
        ts_write_file(path, c.data);
        playing p;
        ASSERT_TRUE(play_to_end(path, p, 20000)) << "the song never ended";
        EXPECT_EQ(g_results[0].value, MUSIC_NEXT);
        std::vector<int16_t> heard = heard_since(p.start);
        EXPECT_GE(audible_ms(heard, 2, 44100), clean - 100) << "heard to its end";
        Uint32 sound_end = written_at(p, p.start + audio_end(heard));
        EXPECT_LE(p.ended - sound_end, 1500u) << "play-on waited after the sound's end";
    }
}
