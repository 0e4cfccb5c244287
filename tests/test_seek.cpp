// Starting a song inside it: stepped tones (a new frequency every 5 s) made by
// the real encoders, the decoded stream started at a place the way the mixer
// starts it, and the tone heard first told by its frequency; what the seek
// read beside a plain start; the files it cannot seek in.
#include "mini_music_stream.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>
#include "mini_uty.h"
#include "test_support.h"
#include "test_support_tone.h"

#define HEARD_SEC    1.0     // decoded after the start for the first tone
#define SEEK_LIMIT   (256 * 1024)

static callback_table root_callback = {};

callback_table *menu_get_callback(void)
{
    return &root_callback;
}

static TempDir *g_dir;

class SeekEnv : public ::testing::Environment {
public:
    void SetUp() override { g_dir = new TempDir(); }
    void TearDown() override { delete g_dir; }
};

static ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new SeekEnv);

// One way a song is encoded: the command makes {out} from {wav}.
struct encoding {
    const char *name;
    const char *make;
    int         exact_ms;   // how far from the place the start may land
    int         toc;        // 1 when it lands by a table of a hundred places: within a hundredth of the song too
    long        read_max;   // bytes a seek to the middle of ten minutes may read beyond a start at 0:00
};

static const encoding g_encodings[] = {
    {"cbr.mp3", "lame --quiet -b 128 {wav} {out}", 50, 0, SEEK_LIMIT},
    {"vbr_xing.mp3", "lame --quiet -V4 {wav} {out}", 1000, 1, SEEK_LIMIT},
    {"vbr_bare.mp3", "lame --quiet -V4 -t {wav} {out}", 100, 0, SEEK_LIMIT},
    {"cbr_bare.mp3", "lame --quiet -b 96 -t {wav} {out}", 50, 0, SEEK_LIMIT},
    {"stepped.ogg", "oggenc -Q -q 2 -o {out} {wav}", 50, 0, SEEK_LIMIT},
    {"stepped.flac", "flac --totally-silent -f -o {out} {wav}", 50, 0, SEEK_LIMIT},
    {"stepped96.flac", "sox {wav} -r 96000 -b 24 -t wav - | flac --totally-silent -f -o {out} -", 50, 0, SEEK_LIMIT},
    // libFLAC bisects an Ogg FLAC file, which has no seek table, in reads of its own.
    {"stepped.oga", "flac --ogg --totally-silent -f -o {out} {wav}", 50, 0, 2 * SEEK_LIMIT},
    {"stepped.opus", "opusenc --quiet {wav} {out}", 50, 0, SEEK_LIMIT},
    {"stepped.wav", "cp {wav} {out}", 1, 0, SEEK_LIMIT},
};

// How far a start inside a song of that many segments may land: a Xing
// table holds the file's place at each hundredth of its time, each to a
// 256th of its size, and between two of them a VBR file's bytes are not its time.
static int landing_ms(const encoding &e, int segments)
{
    int hundredth = segments * TS_STEP_SECONDS * 1000 / 100;
    return e.toc && hundredth > e.exact_ms ? hundredth : e.exact_ms;
}

static std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The stepped song of that encoding and length, made once.
static std::string stepped(const encoding &e, int segments)
{
    std::string tag = std::to_string(segments) + "_";
    std::string out = *g_dir / (tag + e.name), wav = *g_dir / (tag + "steps.wav");
    if (ts_file_size(out) > 0)
        return out;
    if (ts_file_size(wav) == 0) {
        EXPECT_EQ(ts_make_steps(wav, segments), 0);
    }
    std::string cmd = replace_all(replace_all(e.make, "{wav}", ts_quote(wav)), "{out}", ts_quote(out));
    EXPECT_EQ(ts_run(cmd), 0) << cmd;
    return out;
}

// A song started at ms as the mixer starts it (the header, back to the
// data), then seconds of its sound: where it landed and what it read.
struct started {
    int                  landed_ms;
    long long            bytes;      // read from the open to the last sample taken
    std::vector<int16_t> pcm;
};

static bool start_at(const std::string &path, int ms, double seconds, started &s)
{
    long long before = ts_bytes_read();
    music_stream *st = music_stream_open(path.c_str());
    if (!st)
        return false;
    s.landed_ms = ms >= 0 ? music_stream_start_at(st, ms) : 0;
    s.pcm.assign((size_t)(seconds * 44100) * 2, 0);
    music_stream_read(st, s.pcm.data(), (int)(s.pcm.size() / 2), MUSIC_GAIN_ONE);
    s.bytes = ts_bytes_read() - before;
    music_stream_close(st);
    return true;
}

// The segment whose tone the sound holds.
static int heard_segment(const std::vector<int16_t> &pcm)
{
    return ts_step_of(tone_crossing_hz(pcm, 44100));
}

TEST(Seek, ASongStartedAt23sSoundsItsFifthSegmentFirst)
{
    for (const encoding &e : g_encodings) {
        SCOPED_TRACE(e.name);
        std::string path = stepped(e, 8);
        started s;
        ASSERT_TRUE(start_at(path, 23000, 3, s));
        EXPECT_NEAR(s.landed_ms, 23000, landing_ms(e, 8));
        // The first second after the start lies within the fifth segment
        // (20-25 s), and the sixth begins when the time says it does.
        EXPECT_EQ(heard_segment(std::vector<int16_t>(s.pcm.begin(), s.pcm.begin() + 44100 * 2)), 4);
        EXPECT_NEAR(tone_steps_start_ms(s.pcm, 44100), 23000, landing_ms(e, 8) + TONE_STEP_WINDOW_MS);
        // Started again from the data's start, as the left button does: 0:00.
        ASSERT_TRUE(start_at(path, -1, HEARD_SEC, s));
        EXPECT_EQ(s.landed_ms, 0);
        EXPECT_EQ(heard_segment(s.pcm), 0);
    }
}

// A place past the end, or before the start, is no place: the song starts
// at its beginning and nothing else is said.
TEST(Seek, APlaceTheSongDoesNotHaveStartsItAtItsBeginning)
{
    for (const encoding &e : g_encodings) {
        SCOPED_TRACE(e.name);
        std::string path = stepped(e, 8);
        for (int ms : {3600 * 1000, 40 * 1000 + 500, -5000}) {
            started s;
            ASSERT_TRUE(start_at(path, ms, HEARD_SEC, s));
            SCOPED_TRACE(ms);
            EXPECT_EQ(s.landed_ms, 0);
            EXPECT_EQ(heard_segment(s.pcm), 0);
        }
    }
}

// Ten minutes of steps: the start at the middle lands in the middle's
// segment, reading at most 256 KB more than a start at 0:00 reads; a VBR
// file without a header reads its frames up to the place, and lands exactly.
TEST(Seek, TheMiddleOfATenMinuteSongIsReachedByReadingLittle)
{
    const int segments = 120, middle_ms = 301 * 1000;
    for (const encoding &e : g_encodings) {
        SCOPED_TRACE(e.name);
        std::string path = stepped(e, segments);
        started plain, middle;
        // The same 5 s from 0:00: what the middle's start reads more is the seek's.
        ASSERT_TRUE(start_at(path, -1, 5, plain));
        ASSERT_TRUE(start_at(path, middle_ms, 5, middle));
        EXPECT_NEAR(middle.landed_ms, middle_ms, landing_ms(e, segments));
        EXPECT_EQ(heard_segment(std::vector<int16_t>(middle.pcm.begin(), middle.pcm.begin() + 44100 * 2)), 60);
        EXPECT_NEAR(tone_steps_start_ms(middle.pcm, 44100), middle_ms, landing_ms(e, segments) + TONE_STEP_WINDOW_MS);
        if (strstr(e.name, "vbr_bare")) {
            EXPECT_GT(middle.bytes - plain.bytes, ts_file_size(path) / 3) << "no header to go by: read on";
        } else {
            EXPECT_LE(middle.bytes - plain.bytes, e.read_max);
        }
    }
}
