// Play-on without a gap: songs cut from one piece at sample positions,
// played on by the player through a play-on of the test's own, heard in the
// disk audio file as the uncut piece; a join from 44.1 to 48 kHz without a
// step larger than the music's own; next pressed before a join.
#include "mini_music_test.h"

#include <gtest/gtest.h>
#include <math.h>
#include <SDL.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "mini_uty_test.h"
#include "test_support.h"
#include "test_support_ogg.h"

static TempDir             *g_dir;
static SDL_Surface         *g_screen;
static std::vector<int>     g_results;

static void root_back(void *)
{
    g_results.push_back(sys_get_result_value());
}

static callback_table root_callback = {
    nullptr, nullptr, nullptr, nullptr, root_back, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

callback_table *menu_get_callback(void)
{
    return &root_callback;
}

class PlayonEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_dir = new TempDir();
        ASSERT_EQ(chdir(g_dir->path.c_str()), 0);
        ASSERT_EQ(ts_start(*g_dir / "audio.raw", &g_screen), "");
        sys_init(g_screen);
    }
    void TearDown() override
    {
        ts_stop();
        delete g_dir;
    }
};

static ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new PlayonEnv);

// The test's play-on: its songs in order, once through.
static std::vector<std::string> g_songs;
static size_t                   g_at;
static int                      g_advanced;

static int songs_peek(int ahead, char *path, size_t size)
{
    if (g_at + ahead >= g_songs.size())
        return -1;
    sys_copy_text(path, size, g_songs[g_at + ahead].c_str());
    return 0;
}

static void songs_advance(int steps)
{
    g_at += steps;
    g_advanced += steps;
}

static const music_playon songs_playon = {songs_peek, songs_advance};

static bool player_active(void)
{
    return sys_get_callback() == music_get_callback();
}

// The first song started, with its next opened ahead before the mixer reads.
static void start_songs(const std::vector<std::string> &songs)
{
    g_songs = songs;
    g_at = 0;
    g_advanced = 0;
    g_results.clear();
    SDL_LockAudio();
    sys_set_path(songs[0].c_str());
    music_set_playon(&songs_playon);
    sys_call(SYS_ID_MUSIC);
    music_get_callback()->loop(SDL_GetTicks());
    SDL_UnlockAudio();
}

// Passes of the main loop until the player ends; the titles shown on the way.
static std::vector<std::string> play_through(int limit_ms)
{
    std::vector<std::string> titles;
    Uint32 start = SDL_GetTicks();
    while (player_active() && (int)(SDL_GetTicks() - start) < limit_ms) {
        if (titles.empty() || titles.back() != g_title)
            titles.push_back(g_title);
        music_get_callback()->loop(SDL_GetTicks());
        SDL_Delay(2);
    }
    return titles;
}

static std::vector<int16_t> audio_from(off_t offset)
{
    std::string all = ts_read_file(*g_dir / "audio.raw");
    std::vector<int16_t> pcm((all.size() - (size_t)offset) / 2);
    memcpy(pcm.data(), all.data() + offset, pcm.size() * 2);
    return pcm;
}

// The heard sound from its first sample that is not silence.
static std::vector<int16_t> sound_of(const std::vector<int16_t> &pcm)
{
    size_t first = 0;
    while (first < pcm.size() && pcm[first] == 0)
        first++;
    return std::vector<int16_t>(pcm.begin() + (first & ~(size_t)1), pcm.end());
}

static std::vector<int16_t> decoded_ogg(const std::string &path)
{
    std::vector<std::vector<int16_t>> links;
    EXPECT_EQ(ts_decode_ogg(path, links), 0);
    std::vector<int16_t> pcm;
    for (const auto &l : links)
        pcm.insert(pcm.end(), l.begin(), l.end());
    return pcm;
}

// A piece of music-like sound (a tone and pink noise), cut at sample
// positions into three Oggs that play on in a row: the audio file holds the
// three as their decoder gives them, one after another with no sample between
// them, each as long as its cut, and the screen and LASTPLAY follow each.
TEST(Playon, ThreeOggsCutFromOnePieceAreHeardAsThePieceWithoutAGap)
{
    std::string piece = *g_dir / "piece.wav";
    ASSERT_EQ(ts_run("sox -n -r 44100 -c 2 -b 16 " + ts_quote(piece) + " synth 9 sine 440 pinknoise vol 0.4"), 0);
    const long cuts[] = {0, 131072 + 77, 262144 + 1001, 9 * 44100};
    std::vector<std::string> songs;
    std::vector<int16_t> expect;
    for (int i = 0; i < 3; i++) {
        std::string wav = *g_dir / ("part" + std::to_string(i) + ".wav"), ogg = *g_dir / ("part" + std::to_string(i) + ".ogg");
        ASSERT_EQ(ts_run("sox " + ts_quote(piece) + " " + ts_quote(wav) + " trim " + std::to_string(cuts[i]) + "s " +
                         std::to_string(cuts[i + 1] - cuts[i]) + "s && oggenc -Q -q 6 -t Part" + std::to_string(i) +
                         " -o " + ts_quote(ogg) + " " + ts_quote(wav)), 0);
        std::vector<int16_t> part = decoded_ogg(ogg);
        EXPECT_EQ((long)part.size(), 2 * (cuts[i + 1] - cuts[i])) << "Vorbis keeps its samples exactly";
        expect.insert(expect.end(), part.begin(), part.end());
        songs.push_back(ogg);
    }
    off_t before = ts_file_size(*g_dir / "audio.raw");
    start_songs(songs);
    std::vector<std::string> titles = play_through(60000);
    EXPECT_FALSE(player_active());
    EXPECT_EQ((std::vector<std::string>{"Part0", "Part1", "Part2"}), titles);
    EXPECT_EQ(2, g_advanced);
    EXPECT_EQ(songs[2], sys_get_lastplay());
    EXPECT_EQ(std::vector<int>{MUSIC_NEXT}, g_results);
    std::vector<int16_t> heard = sound_of(audio_from(before));
    ASSERT_GE(heard.size(), expect.size());
    size_t differ = 0;
    for (size_t i = 0; i < expect.size(); i++)
        differ += heard[i] != expect[i];
    EXPECT_EQ(0u, differ) << "of " << expect.size() << " samples";
}

// A sine at rate from phase (in turns) for frames, as a 16-bit stereo WAV.
static void sine_wav(const std::string &path, long rate, double hz, double phase, long frames)
{
    std::string d = "RIFF";
    auto le = [&d](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            d += (char)(v >> (8 * i));
    };
    le(36 + frames * 4, 4);
    d += "WAVEfmt ";
    le(16, 4), le(1, 2), le(2, 2), le(rate, 4), le(rate * 4, 4), le(4, 2), le(16, 2);
    d += "data";
    le(frames * 4, 4);
    for (long i = 0; i < frames; i++) {
        int16_t v = (int16_t)lrint(12000 * sin(2 * M_PI * (phase + hz * i / rate)));
        le((uint16_t)v, 2), le((uint16_t)v, 2);
    }
    ts_write_file(path, d);
}

// One 200 Hz tone in two songs, the first at 44.1 kHz, the second going on
// from the first's last phase at 48 kHz: no step between two samples at the
// join is larger than the tone's own largest step elsewhere.
TEST(Playon, AJoinFrom44To48kHzHasNoStepLargerThanTheMusicsOwn)
{
    const double hz = 200;
    const long first = 44100 * 2 + 333, second = 48000 * 2;
    std::string a = *g_dir / "a.ogg", b = *g_dir / "b.ogg";
    sine_wav(*g_dir / "a.wav", 44100, hz, 0, first);
    sine_wav(*g_dir / "b.wav", 48000, hz, hz * first / 44100, second);
    ASSERT_EQ(ts_run("oggenc -Q -q 8 -o " + ts_quote(a) + " " + ts_quote(*g_dir / "a.wav") + " && oggenc -Q -q 8 -o " +
                     ts_quote(b) + " " + ts_quote(*g_dir / "b.wav")), 0);
    off_t before = ts_file_size(*g_dir / "audio.raw");
    start_songs({a, b});
    play_through(60000);
    EXPECT_EQ(1, g_advanced);
    std::vector<int16_t> heard = sound_of(audio_from(before));
    ASSERT_GT(heard.size(), 2u * (first + 44100));
    auto step = [&heard](size_t frame) { return abs(heard[2 * frame + 2] - heard[2 * frame]); };
    int own = 0, at_join = 0;
    for (size_t f = 4410; f < (size_t)first - 4410; f++)
        own = std::max(own, step(f));
    for (size_t f = first - 200; f < (size_t)first + 200; f++)
        at_join = std::max(at_join, step(f));
    EXPECT_GT(own, 200);
    EXPECT_LE(at_join, own * 11 / 10) << "own largest step " << own;
}

// Next pressed while the next song is open ahead but not yet joined: the
// player leaves with next as always, and play-on has not moved.
TEST(Playon, NextBeforeTheJoinLeavesAsAlways)
{
    std::string a = *g_dir / "n1.ogg", b = *g_dir / "n2.ogg";
    ASSERT_EQ(ts_make_ogg(a, 3, "First"), 0);
    ASSERT_EQ(ts_make_ogg(b, 3, "Second"), 0);
    start_songs({a, b});
    music_get_callback()->right();
    EXPECT_FALSE(player_active());
    EXPECT_EQ(std::vector<int>{MUSIC_NEXT}, g_results);
    EXPECT_EQ(0, g_advanced);
    EXPECT_EQ(nullptr, g_music);
}
