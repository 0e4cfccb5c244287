// The roads a user takes through the real main menu, browser and player:
// a song of stepped tones (a new frequency every 5 s) played 23 s, the
// program quit and started again in-process, and "Last played song" heard
// through the disk audio file; the play orders over a directory of songs;
// the settings file beside the resume file.
#include <gtest/gtest.h>

#include <SDL.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "mini_db.h"
#include "mini_menu.h"
#include "mini_music_options.h"
#include "mini_music_resume.h"
#include "mini_music_test.h"
#include "mini_uty_test.h"
#include "mini_view_test.h"
#include "test_support.h"
#include "test_support_tone.h"

namespace {

typedef void (*callback_table::*button_slot)(void);

enum { MAIN_LASTPLAY, MAIN_DIR };

// The disk audio driver writes a buffer of 46 ms every 4 ms: songs play
// about ten times as fast as on a device, and the audio file stays small.
#define AUDIO_DELAY_MS 4

SDL_Surface *g_screen;
TempDir     *g_dir;

std::string audio_file(void)
{
    return *g_dir / "audio.raw";
}

class ResumeEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_dir = new TempDir();
        g_screen = ts_sdl_start(audio_file(), AUDIO_DELAY_MS);
        ASSERT_NE(nullptr, g_screen);
        ASSERT_EQ(ts_fonts_open(), "");
    }
    void TearDown() override
    {
        ts_stop();
        delete g_dir;
    }
};

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new ResumeEnv);

void press(button_slot slot)
{
    callback_table *cb = sys_get_callback();
    ASSERT_NE(nullptr, cb);
    ASSERT_NE(nullptr, cb->*slot);
    (cb->*slot)();
}

bool player_active(void)
{
    return sys_get_callback() == music_get_callback();
}

// A run of the program in the working directory dir: the settings read and
// the main menu opened, as a start does; quit ends it as the main loop does.
class Run : public ::testing::Test {
protected:
    TempDir work;
    char    old_cwd[SYS_PATH_MAX] = "";

    void SetUp() override
    {
        ASSERT_NE(nullptr, getcwd(old_cwd, sizeof old_cwd));
        ASSERT_EQ(0, chdir(work.path.c_str()));
        music_order_set(MUSIC_ORDER_IN_ORDER);
        start();
    }

    void TearDown() override
    {
        unwind();
        music_resume_forget();
        EXPECT_EQ(0, chdir(old_cwd));
    }

    // A new run: nothing kept in memory that the files do not hold.
    void start(void)
    {
        sys_quit_flag = 0;
        music_resume_forget();
        sys_set_lastplay("");
        sys_clear_path();
        sys_init(g_screen);
    }

    // Every module above the main menu left; -1 makes none start another.
    static void unwind(void)
    {
        for (int guard = 0; sys_get_depth() > 0 && guard < SYS_STACK_MAX * 4; guard++)
            sys_return(-1);
    }

    // What the main loop does at quit: the saves, then the modules end.
    void quit(void)
    {
        sys_quit();
        unwind();
    }

    static void pick_main(int item)
    {
        menu_get_callback()->loop(0);
        ASSERT_EQ(SYS_ID_LIST, sys_get_id());
        for (int i = 0; i < item; i++)
            press(&callback_table::down);
        press(&callback_table::enter);
    }

    // In the browser opened on the working directory, enter on name.
    static void open_in_browser(const std::string &name)
    {
        pick_main(MAIN_DIR);
        ASSERT_EQ(SYS_ID_DIR, sys_get_id());
        app_text_top();
        for (int n = 0; n < tmng->line_count; n++, app_text_down_position(0))
            if (name == app_get_text_line(app_text_current_pos()))
                break;
        ASSERT_EQ(name, app_get_text_line(app_text_current_pos()));
        press(&callback_table::enter);
    }

    // The main loop's passes until the player has counted ms of the song.
    static void play_until(int ms)
    {
        for (int guard = 0; player_active() && app_byte_to_sec() * 1000 < ms && guard < 200000; guard++) {
            music_get_callback()->loop((int)SDL_GetTicks());
            SDL_Delay(1);
        }
        ASSERT_TRUE(player_active());
    }
};

// The song's frames written to the audio file from offset on, from its first
// sound: seconds of them.
std::vector<int16_t> heard_from(off_t offset, double seconds)
{
    std::vector<int16_t> pcm((size_t)(seconds + 2) * 44100 * 2);
    FILE *f = fopen(audio_file().c_str(), "rb");
    if (!f)
        return {};
    fseeko(f, offset, SEEK_SET);
    pcm.resize(fread(pcm.data(), 2, pcm.size(), f));
    fclose(f);
    size_t first = 0;
    while (first < pcm.size() && pcm[first] == 0)
        first++;
    first -= first % 2;
    size_t end = std::min(pcm.size(), first + (size_t)(seconds * 44100) * 2);
    return std::vector<int16_t>(pcm.begin() + first, pcm.begin() + end);
}

TEST_F(Run, LastPlayedSongResumesWhereTheQuitLeftIt)
{
    struct {
        const char *name;
        const char *make;
    } songs[] = {
        {"cbr.mp3", "lame --quiet -b 128 {wav} {out}"},
        {"vbr_xing.mp3", "lame --quiet -V4 {wav} {out}"},
        {"vbr_bare.mp3", "lame --quiet -V4 -t {wav} {out}"},
        {"steps.ogg", "oggenc -Q -q 2 -o {out} {wav}"},
    };
    std::string wav = *g_dir / "steps.wav";
    ASSERT_EQ(ts_make_steps(wav, 8), 0);
    for (const auto &song : songs) {
        SCOPED_TRACE(song.name);
        std::string cmd = song.make;
        cmd.replace(cmd.find("{wav}"), 5, ts_quote(wav));
        cmd.replace(cmd.find("{out}"), 5, ts_quote(work / song.name));
        ASSERT_EQ(ts_run(cmd), 0);
        open_in_browser(song.name);
        ASSERT_TRUE(player_active());
        play_until(23000);
        quit();
        start();
        SDL_LockAudio();   // the song's first buffer is the first one written after this size
        off_t from = ts_file_size(audio_file());
        pick_main(MAIN_LASTPLAY);
        SDL_UnlockAudio();
        ASSERT_TRUE(player_active());
        EXPECT_EQ(std::string(sys_get_path()), work / song.name);
        EXPECT_NEAR(app_byte_to_sec(), 23, 1);
        play_until(app_byte_to_sec() * 1000 + 3000);
        // The first second heard lies in the fifth segment (20-25 s), and the
        // sixth begins when a start within a second of 23 s would hear it.
        std::vector<int16_t> heard = heard_from(from, 3.0);
        EXPECT_EQ(ts_step_of(tone_crossing_hz(std::vector<int16_t>(heard.begin(), heard.begin() + 44100 * 2), 44100)), 4);
        EXPECT_NEAR(tone_steps_start_ms(heard, 44100), 23000, 1000);
        quit();
        start();
    }
}

// The settings file keeps its ten lines, whatever the resume file holds.
TEST_F(Run, TheSettingsFileKeepsItsTenLines)
{
    ASSERT_EQ(ts_make_mp3(work / "a.mp3", 3), 0);
    open_in_browser("a.mp3");
    play_until(1000);
    quit();
    std::string cfg = ts_read_file(work / "vesktrob.cfg");
    EXPECT_EQ(10, std::count(cfg.begin(), cfg.end(), '\n'));
    EXPECT_EQ(0u, cfg.find(";Last played file\nLASTPLAY=\"" + work / "a.mp3" + "\"\n;Music volume\n"));
    EXPECT_NE(std::string::npos, ts_read_file(work / MUSIC_RESUME_FILE).find("song "));
}

// One run quits after a.mp3, the next pauses b.mp3 (a save) and ends without
// a quit: the song the start takes for the last played one, as the two files
// are then found or changed.
TEST_F(Run, TheLastPlayedSongIsTheNewerFilesSong)
{
    for (const char *name : {"a.mp3", "b.mp3", "c.mp3"})
        ASSERT_EQ(ts_make_mp3(work / name, 3), 0);
    open_in_browser("a.mp3");
    play_until(500);
    quit();
    start();
    open_in_browser("b.mp3");
    play_until(500);
    press(&callback_table::enter);
    unwind();
    const std::string cfg = ts_read_file(work / "vesktrob.cfg");
    const std::string resume = ts_read_file(work / MUSIC_RESUME_FILE);
    const std::string a = work / "a.mp3", c = work / "c.mp3";
    ASSERT_NE(std::string::npos, cfg.find("\"" + a + "\""));
    ASSERT_NE(std::string::npos, resume.find("\nsettings " + a + "\n")) << resume;
    struct {
        const char *what;
        std::string cfg;
        std::string resume;
        const char *plays;
    } cases[] = {
        {"both as the run left them", cfg, resume, "b.mp3"},
        {"the settings written since", cfg.substr(0, cfg.find(a)) + c + cfg.substr(cfg.find(a) + a.size()), resume,
         "c.mp3"},
        {"a resume file that does not say", cfg,
         resume.substr(0, resume.find("settings ")) + resume.substr(resume.find("\nsong ") + 1), "a.mp3"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ts_write_file(work / "vesktrob.cfg", k.cfg);
        ts_write_file(work / MUSIC_RESUME_FILE, k.resume);
        start();
        EXPECT_EQ(work / k.plays, std::string(sys_get_lastplay()));
    }
}

// Ten songs in a directory, the browser's play-on in each order: what the
// player is given after each right (next) and left (previous, early in a song).
class Orders : public Run {
protected:
    std::vector<std::string> songs;

    void SetUp() override
    {
        Run::SetUp();
        for (int i = 0; i < 10; i++) {
            songs.push_back("song" + std::to_string(i) + ".mp3");
            ASSERT_EQ(ts_make_mp3(work / songs.back(), 0.3), 0);
        }
    }

    void TearDown() override
    {
        music_order_set(MUSIC_ORDER_IN_ORDER);
        Run::TearDown();
    }

    // The song the player plays now, "" when it is not the active module.
    static std::string playing(void)
    {
        if (!player_active())
            return "";
        const char *slash = strrchr(sys_get_path(), '/');
        return slash ? slash + 1 : sys_get_path();
    }

    std::string step(button_slot slot)
    {
        press(slot);
        return playing();
    }

    // The songs as the browser lists them: the order play-on goes by.
    static std::vector<std::string> listed(void)
    {
        pick_main(MAIN_DIR);
        std::vector<std::string> names;
        for (int line = 0; line < tmng->line_count; line++) {
            std::string text = app_get_text_line(line);
            if (text.size() > 4 && text.compare(text.size() - 4, 4, ".mp3") == 0)
                names.push_back(text);
        }
        unwind();
        return names;
    }
};

TEST_F(Orders, ShuffleHearsEverySongOnceARoundInANewOrderEachRound)
{
    music_order_set(MUSIC_ORDER_SHUFFLE);
    open_in_browser(songs[3]);
    std::vector<std::vector<std::string>> rounds(3);
    rounds[0].push_back(playing());
    for (int n = 1; n < 30; n++)
        rounds[n / 10].push_back(step(&callback_table::right));
    std::set<std::string> all(songs.begin(), songs.end());
    for (const auto &round : rounds)
        EXPECT_EQ(all, std::set<std::string>(round.begin(), round.end()));
    EXPECT_EQ(songs[3], rounds[0][0]) << "the round begins with the song chosen";
    EXPECT_NE(rounds[0], rounds[1]);
    EXPECT_NE(rounds[1], rounds[2]);
    EXPECT_NE(rounds[1].back(), rounds[2].front()) << "a new round does not begin with the song just heard";
    // In a fourth round, previous goes back through it, then next comes forward again.
    std::vector<std::string> fourth;
    for (int n = 0; n < 4; n++)
        fourth.push_back(step(&callback_table::right));
    EXPECT_EQ(fourth[2], step(&callback_table::left));
    EXPECT_EQ(fourth[1], step(&callback_table::left));
    EXPECT_EQ(fourth[2], step(&callback_table::right));
    EXPECT_EQ(fourth[3], step(&callback_table::right));
}

TEST_F(Orders, OnceThroughReturnsToTheListAfterTheLastSong)
{
    std::vector<std::string> order = listed();
    ASSERT_EQ(10u, order.size());
    music_order_set(MUSIC_ORDER_ONCE);
    open_in_browser(order[8]);
    EXPECT_EQ(order[9], step(&callback_table::right));
    EXPECT_EQ("", step(&callback_table::right));
    EXPECT_EQ(text_get_callback(), sys_get_callback());
    EXPECT_EQ(1, sys_get_depth());
    EXPECT_TRUE(tmng->dir_mode);
    EXPECT_EQ(order[9], app_get_text_line(app_text_current_pos()));
    unwind();
    // Previous still goes round the start.
    open_in_browser(order[0]);
    EXPECT_EQ(order[9], step(&callback_table::left));
}

TEST_F(Orders, InOrderAndRepeatOneStepThroughTheListRoundItsEnds)
{
    std::vector<std::string> order = listed();
    ASSERT_EQ(10u, order.size());
    for (int kind : {MUSIC_ORDER_IN_ORDER, MUSIC_ORDER_REPEAT_ONE}) {
        SCOPED_TRACE(kind);
        music_order_set(kind);
        open_in_browser(order[9]);
        EXPECT_EQ(order[0], step(&callback_table::right));
        EXPECT_EQ(order[9], step(&callback_table::left));
        EXPECT_EQ(order[8], step(&callback_table::left));
        unwind();
    }
}

}  // namespace
