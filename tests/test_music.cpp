// The music player module driven the way the main loop drives it: real files
// made by real encoders, played by the mixer onto the disk audio driver, and
// read back through the audio file, the counter, the results and the screen.
#include "mini_music_test.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <SDL.h>
#include <SDL_mixer.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>
#include "mini_gui.h"
#include "mini_res.h"
#include "mini_uty_test.h"
#include "test_support.h"

struct result_seen {
    int id;
    int value;
};

static std::vector<result_seen> g_results;
static SDL_Surface *g_screen;
static TempDir     *g_dir;

// The root module of these tests: it only records what the player hands back.
static void root_back(void *)
{
    g_results.push_back({sys_get_result_id(), sys_get_result_value()});
}

static callback_table root_callback = {
    nullptr, nullptr, nullptr, nullptr, root_back, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

callback_table *menu_get_callback(void)
{
    return &root_callback;
}

class MusicEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_dir = new TempDir();
        ASSERT_EQ(chdir(g_dir->path.c_str()), 0);
        ASSERT_EQ(ts_start(*g_dir / "audio.raw", &g_screen), "");
        sys_init(g_screen);
        ASSERT_EQ(sys_get_callback(), &root_callback);
    }
    void TearDown() override
    {
        ts_stop();
        delete g_dir;
    }
};

static ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new MusicEnv);

static bool player_active(void)
{
    return sys_get_callback() == music_get_callback();
}

static void start_song(const std::string &path)
{
    g_results.clear();
    sys_set_path(path.c_str());
    sys_call(SYS_ID_MUSIC);
}

static void clear_screen(SDL_Surface *s)
{
    SDL_FillRect(s, nullptr, 0);
}

// One redraw as the main loop makes it, on a cleared screen.
static void frame(void)
{
    clear_screen(g_screen);
    if (player_active())
        music_get_callback()->draw();
}

static void pass(void)
{
    if (player_active())
        music_get_callback()->loop(SDL_GetTicks());
}

// A button of the player; pressing it on any other module is a test fault.
static void press(void (*callback_table::*slot)(void))
{
    EXPECT_TRUE(player_active());
    if (player_active())
        (music_get_callback()->*slot)();
}

static std::string make_song(const std::string &name, double seconds, const std::string &title)
{
    std::string path = *g_dir / name;
    EXPECT_EQ(ts_make_mp3(path, seconds, title, "Some Artist", "Some Album"), 0);
    return path;
}

// The loudest 16-bit sample written to the disk audio file from offset on.
static int loudest_since(off_t offset, long bytes)
{
    FILE *f = fopen((*g_dir / "audio.raw").c_str(), "rb");
    if (!f)
        return 0;
    fseeko(f, offset, SEEK_SET);
    std::vector<int16_t> samples(bytes / 2);
    size_t got = fread(samples.data(), 2, samples.size(), f);
    fclose(f);
    int loudest = 0;
    for (size_t i = 0; i < got; i++)
        loudest = std::max(loudest, abs((int)samples[i]));
    return loudest;
}

// Waits until the audio file has grown by bytes past offset.
static bool audio_written(off_t offset, long bytes)
{
    for (int i = 0; i < 500; i++) {
        if (ts_file_size(*g_dir / "audio.raw") >= offset + bytes)
            return true;
        SDL_Delay(10);
    }
    return false;
}

// The whole count in bytes, and a count set as if the hook had made it.
static int64_t counted_bytes(void)
{
    return (int64_t)g_sample_secs * MUSIC_BYTES_PER_SEC + g_sample_bytes;
}

static void set_counted(int64_t bytes)
{
    g_sample_secs = (int32_t)(bytes / MUSIC_BYTES_PER_SEC);
    g_sample_bytes = (int32_t)(bytes % MUSIC_BYTES_PER_SEC);
}

// 1 when the mixer's music hook writes sound into a buffer, as the mixer
// calls it: paused, or with no song playing, it leaves the buffer as it was.
static bool hook_writes(void)
{
    std::vector<int16_t> buf(2048, 0x5555);
    SDL_LockAudio();
    app_music_mix(nullptr, reinterpret_cast<Uint8 *>(buf.data()), (int)buf.size() * 2);
    SDL_UnlockAudio();
    for (int16_t v : buf)
        if (v != 0x5555)
            return true;
    return false;
}

static bool counter_grows_past(int64_t bytes)
{
    for (int i = 0; i < 500; i++) {
        if (counted_bytes() > bytes)
            return true;
        SDL_Delay(10);
    }
    return false;
}

// What the player's screen must hold: each text drawn at its y, in order.
typedef std::vector<std::pair<int, std::string>> layout;

static void expect_screen(const layout &texts)
{
    SDL_Surface *want = SDL_CreateRGBSurface(SDL_SWSURFACE, g_screen->w, g_screen->h, 16,
                                             g_screen->format->Rmask, g_screen->format->Gmask,
                                             g_screen->format->Bmask, 0);
    ASSERT_NE(want, nullptr);
    clear_screen(want);
    for (const auto &t : texts)
        text_printf(0, want, 16, t.first, g_white, "%s", t.second.c_str());
    for (const auto &t : texts) {
        // Every expected text leaves ink in its rows.
        if (t.second.empty())
            continue;
        int ink = 0;
        for (int y = t.first - 2; y < t.first + 14; y++)
            for (int x = 16; x < g_screen->w; x++)
                ink += ((Uint16 *)g_screen->pixels)[y * g_screen->pitch / 2 + x] != 0;
        EXPECT_GT(ink, 0) << "nothing drawn for '" << t.second << "' at " << t.first;
    }
    int differ = 0, first_row = -1;
    for (int y = 0; y < g_screen->h; y++)
        for (int x = 0; x < g_screen->w; x++) {
            Uint16 a = ((Uint16 *)g_screen->pixels)[y * g_screen->pitch / 2 + x];
            Uint16 b = ((Uint16 *)want->pixels)[y * want->pitch / 2 + x];
            if (a != b && differ++ == 0)
                first_row = y;
        }
    EXPECT_EQ(differ, 0) << "the screen differs first in row " << first_row;
    SDL_FreeSurface(want);
}

// Frames and passes of the main loop until the player ends; returns the
// milliseconds that took (or more than limit_ms when it did not end).
static int ms_until_end(int limit_ms)
{
    Uint32 start = SDL_GetTicks();
    while ((int)(SDL_GetTicks() - start) <= limit_ms && g_results.empty()) {
        frame();
        pass();
        SDL_Delay(5);
    }
    return g_results.empty() ? limit_ms + 1 : (int)(SDL_GetTicks() - start);
}

class MusicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_music_vol = 128;
    }
    void TearDown() override
    {
        SDL_UnlockAudio();
        if (player_active())
            press(&callback_table::cancel);
        ASSERT_EQ(sys_get_callback(), &root_callback);
        ASSERT_EQ(g_music, nullptr);
    }
};

TEST_F(MusicTest, RealSongsOfEveryKindPlayAndEndWithNext)
{
    const char *names[] = {"tone.mp3", "tone.ogg", "tone.mp2", "tone.mpa"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        std::string path = *g_dir / name;
        std::string ext = strrchr(name, '.');
        int rc = ext == ".mp3" ? ts_make_mp3(path, 1.5, "Tone", "Band", "Record")
               : ext == ".ogg" ? ts_make_ogg(path, 1.5, "Tone", "Band", "Record")
                               : ts_make_mp2(path, 1.5, "Tone", "Band", "Record");
        ASSERT_EQ(rc, 0);
        // Hold the mixer while the song starts: on a slow target the disk
        // driver would otherwise write seconds of silence before it plays.
        SDL_LockAudio();
        off_t before = ts_file_size(*g_dir / "audio.raw");
        start_song(path);
        SDL_UnlockAudio();
        ASSERT_TRUE(player_active());
        EXPECT_NE(g_music, nullptr);
        EXPECT_EQ(g_music_play, 1);
        EXPECT_EQ(g_pause, 0);
        EXPECT_EQ(sys_get_lastplay(), path);

        // Far more than the song: the tone must be in it, at full volume.
        ASSERT_TRUE(audio_written(before, 4 * MUSIC_BYTES_PER_SEC));
        EXPECT_GT(loudest_since(before, 4 * MUSIC_BYTES_PER_SEC), 8000);

        // Its audio played out, the song ends with 2 on a pass of the loop.
        EXPECT_LE(ms_until_end(3000), 3000);
        EXPECT_EQ(g_music_play, 0);
        ASSERT_EQ(g_results.size(), 1u);
        EXPECT_EQ(g_results[0].id, SYS_ID_MUSIC);
        EXPECT_EQ(g_results[0].value, MUSIC_NEXT);
        EXPECT_FALSE(player_active());
        EXPECT_EQ(g_music, nullptr);
    }
}

// Paths around the sizes buffers once had and the file system's own limit:
// the song plays, with its tags, and becomes the last played file.
TEST_F(MusicTest, SongsAtLongPathsPlay)
{
    std::string song = make_song("long.mp3", 1.5, "Far Down");
    const size_t lengths[] = {512, 1024, PATH_MAX - 1};
    for (size_t len : lengths) {
        SCOPED_TRACE(len);
        std::string root = *g_dir / ("long" + std::to_string(len));
        ASSERT_EQ(0, mkdir(root.c_str(), 0755));
        std::string path = ts_path_of(root, len, ".mp3");
        ASSERT_EQ(len, path.size());
        size_t slash = path.rfind('/');
        ASSERT_EQ(0, ts_copy_into(song, path.substr(0, slash), path.substr(slash + 1)));
        SDL_LockAudio();
        off_t before = ts_file_size(*g_dir / "audio.raw");
        start_song(path);
        SDL_UnlockAudio();
        ASSERT_TRUE(player_active());
        EXPECT_STREQ("Far Down", g_title);
        EXPECT_EQ(1, g_music_play);
        EXPECT_EQ(path, sys_get_lastplay());
        ASSERT_TRUE(audio_written(before, 2 * MUSIC_BYTES_PER_SEC));
        EXPECT_GT(loudest_since(before, 2 * MUSIC_BYTES_PER_SEC), 8000);
        press(&callback_table::cancel);
    }
}

// The texts come from the tags, the length from the decoder: 2.53 s with
// the encoder's padding, shown to the nearest second.
TEST_F(MusicTest, TagsGiveTheTextsAndTheDecoderTheLength)
{
    std::string path = make_song("tagged.mp3", 2.5, "A Title");
    start_song(path);
    EXPECT_STREQ(g_title, "A Title");
    EXPECT_STREQ(g_artist, "Some Artist");
    EXPECT_STREQ(g_album, "Some Album");
    EXPECT_EQ(g_songlen, 3);
}

// Neither the counted time nor the shown length ends a song: with the mixer
// held, no length and no count makes a pass end it; let go, its audio does.
TEST_F(MusicTest, NoLengthOrCountEndsASongThatStillPlays)
{
    struct { int32_t length; int counted; } cases[] = {{0, 0}, {0, 5}, {1, 1}, {1, 600}, {600, 700}};
    start_song(make_song("held.mp3", 0.4, "Held"));
    SDL_LockAudio();
    for (const auto &c : cases) {
        g_songlen = c.length;
        app_set_sec(c.counted);
        frame();
        pass();
        EXPECT_TRUE(g_results.empty()) << c.length << " s long, " << c.counted << " s counted";
        EXPECT_EQ(g_music_play, 1);
    }
    app_set_sec(0);
    SDL_UnlockAudio();
    EXPECT_LE(ms_until_end(3000), 3000);
    ASSERT_EQ(g_results.size(), 1u);
    EXPECT_EQ(g_results[0].value, MUSIC_NEXT);
}

// Where the first frame or header misreads the length, the decoder's
// knowledge grows true by the end: a VBR MP3 without an info header, two
// MP3s joined (the first one's info header counts only itself), and two Ogg
// streams of other rates chained.
TEST_F(MusicTest, ShownLengthIsTrueByTheEnd)
{
    std::string d = ts_quote(g_dir->path) + "/";
    auto tone = [&](const std::string &name, int rate, int channels) {
        ts_make_wav(*g_dir / name, 6, 440, rate, channels);
        return d + name;
    };
    std::string w44 = tone("t44.wav", 44100, 2), w22 = tone("t22.wav", 22050, 1), w48 = tone("t48.wav", 48000, 2);
    struct { const char *name; std::string make; int seconds; } cases[] = {
        {"joined.mp3", "lame --quiet -V4 " + w44 + " " + d + "j1.mp3 && lame --quiet -b 64 " + w22 + " "
                       + d + "j2.mp3 && cat " + d + "j1.mp3 " + d + "j2.mp3 >" + d + "joined.mp3", 12},
        {"chained.ogg", "oggenc -Q -o " + d + "c1.ogg " + w22 + " && oggenc -Q -o " + d + "c2.ogg " + w48
                        + " && cat " + d + "c2.ogg " + d + "c1.ogg >" + d + "chained.ogg", 12},
        {"vbr.mp3", "lame --quiet -V4 -t " + w44 + " " + d + "vbr.mp3", 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ts_run(c.make), 0);
        start_song(*g_dir / c.name);
        EXPECT_LE(ms_until_end(20000), 20000);
        ASSERT_EQ(g_results.size(), 1u);
        EXPECT_EQ(g_results[0].value, MUSIC_NEXT);
        EXPECT_NEAR(g_songlen, c.seconds, 1);
    }
}

TEST_F(MusicTest, PauseHoldsTheCountAndTheTimeShownFollowsIt)
{
    start_song(make_song("pause.mp3", 1.5, "Pause"));
    g_songlen = 600;
    press(&callback_table::enter);
    EXPECT_EQ(g_pause, 1);
    EXPECT_FALSE(hook_writes());
    SDL_Delay(50);
    int64_t held = counted_bytes();
    SDL_Delay(200);
    EXPECT_EQ(counted_bytes(), held);

    set_counted(3 * MUSIC_BYTES_PER_SEC + 5);   // what the hook counted for 3 s
    EXPECT_EQ(app_byte_to_sec(), 3);
    frame();
    expect_screen({{180, "TIME 00:03 / 10:00"}, {212, "PAUSED"}, {32, "Pause"},
                   {112, "ALBUM:Some Album"}, {128, "ARTIST:Some Artist"}, {196, "VOL : 128"}});

    sys_update_flag = 0;
    press(&callback_table::enter);
    EXPECT_EQ(g_pause, 0);
    EXPECT_TRUE(hook_writes());
    EXPECT_EQ(sys_update_flag, 1);
    EXPECT_TRUE(counter_grows_past(3 * MUSIC_BYTES_PER_SEC + 5));
}

TEST_F(MusicTest, CounterInWholeSeconds)
{
    // Seconds carried by the hook plus the bytes of the second being counted;
    // bytes set from outside may hold more than one second.
    struct { int32_t secs, bytes; int seconds; } to_sec[] = {
        {0, 0, 0}, {0, 176399, 0}, {0, 176400, 1}, {61, 176399, 61}, {0, INT32_MAX, 12173},
        {86399, 176399, 86399}, {86400, 0, 86400},
    };
    SDL_LockAudio();
    for (const auto &c : to_sec) {
        g_sample_secs = c.secs;
        g_sample_bytes = c.bytes;
        EXPECT_EQ(app_byte_to_sec(), c.seconds) << c.secs << " s + " << c.bytes;
    }
    struct { int seconds, secs; } from_sec[] = {{0, 0}, {61, 61}, {12174, 12174}, {86400, 86400}, {-3, 0}};
    for (const auto &c : from_sec) {
        app_set_sec(c.seconds);
        EXPECT_EQ(g_sample_secs, c.secs) << c.seconds;
        EXPECT_EQ(g_sample_bytes, 0) << c.seconds;
    }
    SDL_UnlockAudio();
}

TEST_F(MusicTest, ScreenLayout)
{
    std::string title200;
    for (int i = 0; i < 200; i++)
        title200 += (char)('a' + i % 26);
    struct {
        int seconds, length, volume, paused;
        std::string title;
        layout want;
    } cases[] = {
        {0, 61, 128, 0, "One", {{180, "TIME 00:00 / 01:01"}, {32, "One"}}},
        {61, 6000, 200, 1, "Two",
         {{180, "TIME 01:01 / 100:00"}, {212, "PAUSED"}, {32, "Two"}}},
        {0, 0, 0, 0, title200,
         {{180, "TIME 00:00 / 00:00"}, {32, title200.substr(0, 35)}, {48, title200.substr(35, 35)},
          {64, title200.substr(70, 35)}, {80, title200.substr(105, 35)},
          {96, title200.substr(140, 35)}, {112, title200.substr(175)}}},
    };
    start_song(make_song("layout.mp3", 0.5, "x"));
    SDL_LockAudio();   // the counter holds still while the screen is read
    for (auto &c : cases) {
        SCOPED_TRACE(c.want[0].second);
        sys_copy_text(g_title, sizeof g_title, c.title.c_str());
        app_set_sec(c.seconds);
        g_songlen = c.length;
        g_music_vol = c.volume;
        g_pause = c.paused;
        frame();
        layout want = c.want;
        want.push_back({112, "ALBUM:Some Album"});
        want.push_back({128, "ARTIST:Some Artist"});
        want.push_back({196, "VOL : " + std::to_string(c.volume)});
        expect_screen(want);
    }
    g_pause = 0;
    SDL_UnlockAudio();
}

TEST_F(MusicTest, VolumeSteps)
{
    struct { int from; bool up; int to; } cases[] = {
        {122, true, 127}, {123, true, 128}, {128, true, 128}, {200, true, 128},
        {6, false, 1},    {5, false, 0},    {0, false, 0},    {200, false, 195},
    };
    start_song(make_song("volume.mp3", 0.5, "Volume"));
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + (c.up ? " up" : " down"));
        g_music_vol = c.from;
        sys_update_flag = 0;
        press(c.up ? &callback_table::up : &callback_table::down);
        EXPECT_EQ(g_music_vol, c.to);
        EXPECT_EQ(app_music_volume(), std::min(c.to, 128));
        EXPECT_EQ(sys_update_flag, 1);
    }
}

TEST_F(MusicTest, LeftRestartsAfterTwoSecondsElsePrevious)
{
    std::string path = make_song("left.mp3", 1.5, "Left");

    start_song(path);
    SDL_LockAudio();
    set_counted(MUSIC_RESTART_BYTES - 1);
    press(&callback_table::left);
    SDL_UnlockAudio();
    ASSERT_EQ(g_results.size(), 1u);
    EXPECT_EQ(g_results[0].value, MUSIC_PREV);
    EXPECT_FALSE(player_active());

    // A restart also ends a pause: the mixer plays again and so does the count.
    start_song(path);
    g_songlen = 600;
    press(&callback_table::enter);
    SDL_LockAudio();
    set_counted(MUSIC_RESTART_BYTES);
    sys_update_flag = 0;
    press(&callback_table::left);
    EXPECT_EQ(counted_bytes(), 0);
    EXPECT_EQ(g_pause, 0);
    EXPECT_TRUE(hook_writes());
    EXPECT_EQ(sys_update_flag, 1);
    frame();
    expect_screen({{180, "TIME 00:00 / 10:00"}, {32, "Left"}, {112, "ALBUM:Some Album"},
                   {128, "ARTIST:Some Artist"}, {196, "VOL : 128"}});
    SDL_UnlockAudio();
    EXPECT_TRUE(g_results.empty());
    EXPECT_TRUE(player_active());
    EXPECT_TRUE(counter_grows_past(0));
}

// A song loud for its first half second, then silent: after the stream has
// played it to its end, left starts it again and the loud part is heard again.
TEST_F(MusicTest, RestartPlaysTheSongAgainFromItsStart)
{
    struct { const char *name, *encode; } kinds[] = {
        {"restart.mp3", "lame --quiet -b 64"},
        {"restart.mp2", "twolame --quiet -b 64"},
        {"restart.ogg", "oggenc -Q -o"},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        std::string path = *g_dir / k.name, wav = path + ".wav";
        std::string encode = std::string(k.encode) + (strstr(k.encode, "-o") ? " " + ts_quote(path) + " " + ts_quote(wav)
                                                                          : " " + ts_quote(wav) + " " + ts_quote(path));
        ASSERT_EQ(ts_run("sox -n -r 22050 -c 2 -b 16 " + ts_quote(wav) + " synth 0.5 sine 1000 vol 0.5 pad 0 1.5 && "
                         + encode), 0);
        start_song(path);
        g_songlen = 600;
        ASSERT_TRUE(counter_grows_past(3 * MUSIC_BYTES_PER_SEC));
        for (int i = 0; i < 200 && !music_stream_ended(g_music); i++)
            SDL_Delay(10);
        EXPECT_EQ(music_stream_ended(g_music), 1) << "the stream did not reach the end";
        SDL_LockAudio();
        off_t before = ts_file_size(*g_dir / "audio.raw");
        press(&callback_table::left);
        SDL_UnlockAudio();
        EXPECT_TRUE(g_results.empty());
        EXPECT_EQ(music_stream_ended(g_music), 0);
        EXPECT_EQ(g_music_play, 1);
        ASSERT_TRUE(audio_written(before, MUSIC_BYTES_PER_SEC));
        EXPECT_GT(loudest_since(before, MUSIC_BYTES_PER_SEC), 8000);
        press(&callback_table::cancel);
    }
}

TEST_F(MusicTest, RightAndCancelEndAtOnceEvenWhilePaused)
{
    struct { void (*callback_table::*slot)(void); int value; } cases[] = {
        {&callback_table::right, MUSIC_NEXT},
        {&callback_table::cancel, MUSIC_LEAVE},
    };
    std::string path = make_song("leave.mp3", 1.5, "Leave");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        start_song(path);
        press(&callback_table::enter);
        ASSERT_EQ(g_pause, 1);
        press(c.slot);
        ASSERT_EQ(g_results.size(), 1u);
        EXPECT_EQ(g_results[0].id, SYS_ID_MUSIC);
        EXPECT_EQ(g_results[0].value, c.value);
        EXPECT_FALSE(player_active());
        EXPECT_EQ(g_music, nullptr);
        EXPECT_FALSE(hook_writes());
    }
}

TEST_F(MusicTest, NewSongAfterAPausedOneStartsUnpaused)
{
    std::string path = make_song("paused.mp3", 1.5, "Paused");
    start_song(path);
    press(&callback_table::enter);
    press(&callback_table::right);
    ASSERT_EQ(g_pause, 1);

    SDL_LockAudio();   // the mixer cannot finish the short song meanwhile
    start_song(path);
    g_songlen = 600;
    EXPECT_EQ(g_pause, 0);
    EXPECT_EQ(g_music_play, 1);
    EXPECT_TRUE(hook_writes());
    SDL_UnlockAudio();
    EXPECT_TRUE(counter_grows_past(0));
}

// A song that cannot play ends after one second by the clock, so play-on goes
// past it the way the user was going: on with next, back with previous (a
// previous early in the song before it). Neither the mixer nor the counter ran for it.
TEST_F(MusicTest, SongThatCannotPlayEndsAfterASecondTheWayTheUserWent)
{
    // Neither decoder takes these: the mixer must recognise an .ogg, the MPEG
    // decoder finds no frame in text, and a pipe is never opened (without a
    // writer it would block the program for good).
    ts_write_file(*g_dir / "garbage.ogg", std::string(4000, 'x'));
    ts_write_file(*g_dir / "garbage.mp3", std::string(4000, 'x'));
    ASSERT_EQ(mkfifo((*g_dir / "pipe.mp3").c_str(), 0644), 0);
    struct { const char *name; void (*callback_table::*step)(void); int value; } cases[] = {
        {"garbage.ogg", &callback_table::right, MUSIC_NEXT},
        {"garbage.mp3", &callback_table::left, MUSIC_PREV},
        {"pipe.mp3", &callback_table::left, MUSIC_PREV},
        {"missing.mp3", &callback_table::right, MUSIC_NEXT},
    };
    std::string before = make_song("before.mp3", 1.5, "Before");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The song before it was left by a button while playing.
        start_song(before);
        press(c.step);
        ASSERT_EQ(g_music_play, 1);

        alarm(20);
        start_song(*g_dir / c.name);
        alarm(0);
        EXPECT_EQ(g_music, nullptr);
        EXPECT_EQ(g_music_play, 0);
        frame();
        expect_screen({{180, "TIME 00:00 / 00:00"}, {32, g_title},
                       {112, std::string("ALBUM:") + g_album}, {128, std::string("ARTIST:") + g_artist},
                       {196, "VOL : 128"}});
        int ms = ms_until_end(3000);
        EXPECT_GE(ms, 950);
        EXPECT_LE(ms, 1500);
        EXPECT_EQ(counted_bytes(), 0);
        ASSERT_EQ(g_results.size(), 1u);
        EXPECT_EQ(g_results[0].value, c.value);
    }
}

// Cancel still leaves such a song at once.
TEST_F(MusicTest, SongThatCannotPlayLeavesWithCancel)
{
    ts_write_file(*g_dir / "broken.mp3", std::string(4000, 'x'));
    start_song(*g_dir / "broken.mp3");
    frame();
    pass();
    EXPECT_TRUE(g_results.empty());
    press(&callback_table::cancel);
    ASSERT_EQ(g_results.size(), 1u);
    EXPECT_EQ(g_results[0].value, MUSIC_LEAVE);
}

TEST_F(MusicTest, SongStartsAtTheSavedVolumeAndPlaysOnce)
{
    g_music_vol = 40;
    SDL_LockAudio();
    off_t before = ts_file_size(*g_dir / "audio.raw");
    start_song(make_song("once.mp3", 1.0, "Once"));
    SDL_UnlockAudio();
    EXPECT_EQ(app_music_volume(), 40);
    // No frame is drawn, so the player does not end: the mixer runs past the
    // file's end, and what follows the one play is silence.
    ASSERT_TRUE(audio_written(before, 5 * MUSIC_BYTES_PER_SEC));
    EXPECT_GT(loudest_since(before, 2 * MUSIC_BYTES_PER_SEC), 1000);
    EXPECT_EQ(loudest_since(before + 3 * MUSIC_BYTES_PER_SEC, 2 * MUSIC_BYTES_PER_SEC), 0);
    EXPECT_EQ(music_stream_ended(g_music), 1);
    g_music_vol = 128;
}

TEST_F(MusicTest, CounterCarriesWholeSecondsAndHoldsADay)
{
    // The hook alone, as the mixer calls it: whole seconds move out of the bytes.
    struct { int play, pause; int32_t secs, bytes; int length; int32_t to_secs, to_bytes; } cases[] = {
        {1, 0, 0, 0, 8192, 0, 8192},
        {1, 1, 0, 100, 8192, 0, 100},
        {0, 0, 0, 100, 8192, 0, 100},
        {1, 0, 5, 176400 - 8192, 8192, 6, 0},
        {1, 0, 5, 176400 - 100, 8192, 6, 8092},
        {1, 0, 86399, 176000, 8192, 86400, 7792},
        {1, 0, 0, 3 * 176400, 8192, 3, 8192},
    };
    SDL_LockAudio();
    for (const auto &c : cases) {
        g_music_play = c.play;
        g_pause = c.pause;
        g_sample_secs = c.secs;
        g_sample_bytes = c.bytes;
        app_callback_music(&g_sample_bytes, nullptr, c.length);
        EXPECT_EQ(g_sample_secs, c.to_secs) << c.secs << " s + " << c.bytes << " + " << c.length;
        EXPECT_EQ(g_sample_bytes, c.to_bytes) << c.secs << " s + " << c.bytes << " + " << c.length;
    }
    g_music_play = 0;
    g_pause = 0;
    SDL_UnlockAudio();

    // And songs playing past the 32-bit byte range (3 h 22 min) and to a
    // day: the time keeps growing and shows, and the song still ends.
    struct { int from, length; const char *shown; } songs[] = {
        {12172, 12174, "TIME 202:52 / 202:54"},
        {86397, 86399, "TIME 1439:57 / 1439:59"},
    };
    std::string path = make_song("long.mp3", 1.5, "Long");
    for (const auto &c : songs) {
        SCOPED_TRACE(c.shown);
        start_song(path);
        SDL_LockAudio();
        g_songlen = c.length;
        app_set_sec(c.from);
        frame();
        expect_screen({{180, c.shown}, {32, "Long"}, {112, "ALBUM:Some Album"},
                       {128, "ARTIST:Some Artist"}, {196, "VOL : 128"}});
        SDL_UnlockAudio();
        EXPECT_TRUE(counter_grows_past((int64_t)c.from * MUSIC_BYTES_PER_SEC + 1));
        EXPECT_LE(ms_until_end(3000), 3000);
        EXPECT_GT(app_byte_to_sec(), c.from);
        ASSERT_EQ(g_results.size(), 1u);
        EXPECT_EQ(g_results[0].value, MUSIC_NEXT);
    }
}
