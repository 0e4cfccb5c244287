// The player's options and its resume records, driven the way the main loop
// drives them: the options list over a playing song, repeat one, the sleep
// timer on a clock the test sets, and the resume file when it is missing,
// damaged, out of date, or cannot be written.
#include "mini_music_test.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <SDL_mixer.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>
#include "mini_app_test.h"
#include "mini_gui.h"
#include "mini_music_options.h"
#include "mini_music_resume.h"
#include "mini_uty_test.h"
#include "mini_view_test.h"
#include "test_support.h"

// Results the root received, in order. Tests compare the whole vector, so a player that ended
// twice fails as surely as one that ended with the wrong result.
static std::vector<int> g_results;
static SDL_Surface     *g_screen;
static TempDir         *g_dir;
static uint32_t         g_now;   // the options' clock

// Stands still until a test assigns g_now, so a timer of 15 minutes takes no real time and the
// time left can be compared exactly.
static uint32_t fake_clock(void)
{
    return g_now;
}

// Notes the result a screen returned with; a non-empty g_results is also what stops passes().
static void root_back(void *)
{
    g_results.push_back(sys_get_result_value());
}

// A root with no loop, draw or key handlers, so code that drives the active callback has to check
// a slot before calling it.
static callback_table root_callback = {
    nullptr, nullptr, nullptr, nullptr, root_back, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

callback_table *menu_get_callback(void)
{
    return &root_callback;
}

class OptionsEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_dir = new TempDir();
        // The resume file is opened by a relative name, so this keeps it inside the temporary
        // directory.
        ASSERT_EQ(chdir(g_dir->path.c_str()), 0);
        // A buffer of 46 ms every 4 ms: songs play about ten times as fast.
        g_screen = ts_sdl_start("/dev/null", 4);
        ASSERT_NE(g_screen, nullptr);
        ASSERT_EQ(ts_fonts_open(), "");
        sys_init(g_screen);
        g_music_clock = fake_clock;
    }
    void TearDown() override
    {
        ts_stop();
        delete g_dir;
    }
};

// Registered during static initialization, before the tests run. GoogleTest owns the environment
// and deletes it, so nothing here may.
static ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new OptionsEnv);

static bool player_active(void)
{
    return sys_get_callback() == music_get_callback();
}

// The text screen's callback alone does not prove that it is the options list; tmng must also
// exist and have steps set. Tests assert this before rows(), which reads tmng unchecked.
static bool options_open(void)
{
    return sys_get_callback() == text_get_callback() && tmng && tmng->steps;
}

class Options : public ::testing::Test {
protected:
    // Order, sleep, loudness, light and resume records are globals that outlive a test. The
    // records go from both disk and memory, since either copy could give the next test a place to
    // resume at.
    void SetUp() override
    {
        g_results.clear();
        music_order_set(MUSIC_ORDER_IN_ORDER);
        music_sleep_set(MUSIC_SLEEP_OFF);
        music_loudness_set(MUSIC_LOUDNESS_RECORDED);
        lcd_light_flag = 1;
        unlink(MUSIC_RESUME_FILE);
        music_resume_forget();
    }

    void TearDown() override
    {
        // A test may end with the player, or the list over it, still open. Each return closes a
        // level until just the root is left.
        while (sys_get_depth() > 0)
            sys_return(MUSIC_LEAVE);
        music_order_set(MUSIC_ORDER_IN_ORDER);
        music_sleep_set(MUSIC_SLEEP_OFF);
        music_loudness_set(MUSIC_LOUDNESS_RECORDED);
    }

    // Makes the file on the first request and reuses it afterwards, so a name must keep one
    // length: asking for "ten.mp3" with other seconds would give the old file.
    static std::string song(const std::string &name, double seconds)
    {
        std::string path = *g_dir / name;
        if (ts_file_size(path) == 0) {
            EXPECT_EQ(ts_make_mp3(path, seconds, "T", "A", "B"), 0);
        }
        return path;
    }

    // A failed ASSERT here returns from this helper and not from the calling test, which goes on.
    static void start(const std::string &path)
    {
        sys_set_path(path.c_str());
        sys_call(SYS_ID_MUSIC);
        ASSERT_TRUE(player_active());
    }

    // Looks up the active screen at the moment of the press, so the same slot reaches the player
    // or the list depending on which is open. The slot itself must be filled.
    static void press(void (*callback_table::*slot)(void))
    {
        callback_table *cb = sys_get_callback();
        ASSERT_NE(cb, nullptr);
        (cb->*slot)();
    }

    // Passes of the main loop over whatever is active, until the root has a
    // result or ms have passed.
    static void passes(int ms)
    {
        Uint32 from = SDL_GetTicks();
        // The unsigned difference stays right even when the tick counter wraps.
        while (g_results.empty() && SDL_GetTicks() - from < (Uint32)ms) {
            // Fetched again on each pass, because a loop call can close its own screen and make
            // another one active.
            callback_table *cb = sys_get_callback();
            if (cb && cb->loop)
                cb->loop((int)SDL_GetTicks());
            SDL_Delay(2);
        }
    }

    static std::vector<std::string> rows(void)
    {
        std::vector<std::string> texts;
        for (int i = 0; i < tmng->line_count; i++)
            texts.push_back(app_get_text_line(i));
        return texts;
    }
};

TEST_F(Options, TheMenuButtonOpensRowsThatStepInPlaceWhileTheSongPlaysOn)
{
    start(song("minute.mp3", 60));
    press(&callback_table::menu);
    ASSERT_TRUE(options_open());
    EXPECT_STREQ(" Options ", tmng->caption);
    EXPECT_EQ((std::vector<std::string>{"Order: in order", "Sleep: off", "Loudness: as recorded"}), rows());
    // Position in ms: whole seconds, plus the bytes into the current second at 176 bytes a ms.
    // 88000 bytes add 500 ms.
    int counted = app_byte_to_sec() * 1000 + g_sample_bytes / 176;
    // Each step starts from the rows the one before it left, so the order matters. Enter and right
    // both step forward, left steps back, and both directions wrap: left from "in order" gives
    // "once", right from "album gain" gives "as recorded". Down changes no value, just the row
    // that the next step acts on.
    struct {
        void (*callback_table::*slot)(void);
        std::vector<std::string> after;
    } steps[] = {
        {&callback_table::enter, {"Order: shuffle", "Sleep: off", "Loudness: as recorded"}},
        {&callback_table::right, {"Order: repeat one", "Sleep: off", "Loudness: as recorded"}},
        {&callback_table::right, {"Order: once", "Sleep: off", "Loudness: as recorded"}},
        {&callback_table::right, {"Order: in order", "Sleep: off", "Loudness: as recorded"}},
        {&callback_table::left, {"Order: once", "Sleep: off", "Loudness: as recorded"}},
        {&callback_table::down, {"Order: once", "Sleep: off", "Loudness: as recorded"}},
        {&callback_table::left, {"Order: once", "Sleep: end of song", "Loudness: as recorded"}},
        {&callback_table::enter, {"Order: once", "Sleep: off", "Loudness: as recorded"}},
        {&callback_table::enter, {"Order: once", "Sleep: 15 min", "Loudness: as recorded"}},
        {&callback_table::down, {"Order: once", "Sleep: 15 min", "Loudness: as recorded"}},
        {&callback_table::enter, {"Order: once", "Sleep: 15 min", "Loudness: track gain"}},
        {&callback_table::right, {"Order: once", "Sleep: 15 min", "Loudness: album gain"}},
        {&callback_table::right, {"Order: once", "Sleep: 15 min", "Loudness: as recorded"}},
        {&callback_table::left, {"Order: once", "Sleep: 15 min", "Loudness: album gain"}},
    };
    for (const auto &s : steps) {
        press(s.slot);
        ASSERT_TRUE(options_open());
        EXPECT_EQ(s.after, rows());
    }
    // The rows are text; these check that the settings behind them moved too.
    EXPECT_EQ(MUSIC_ORDER_ONCE, g_music_order);
    EXPECT_EQ(MUSIC_SLEEP_15, g_music_sleep);
    EXPECT_EQ(MUSIC_LOUDNESS_ALBUM, g_music_loudness);
    // No loop runs during this wait, so progress must come from the audio side alone. At about ten
    // times normal speed 300 ms is some three seconds of music, well short of the song's 60.
    SDL_Delay(300);
    EXPECT_GT(app_byte_to_sec() * 1000 + g_sample_bytes / 176, counted) << "the song plays on under the list";
    press(&callback_table::cancel);
    EXPECT_TRUE(player_active());
    press(&callback_table::menu);
    // The second press goes to the list, which the menu button closes as cancel does.
    press(&callback_table::menu);
    EXPECT_TRUE(player_active());
    EXPECT_TRUE(g_results.empty());
}

// The song ends under the list: the list closes and play-on moves on.
TEST_F(Options, ASongThatEndsUnderTheListMovesOn)
{
    start(song("half.mp3", 0.5));
    press(&callback_table::menu);
    ASSERT_TRUE(options_open());
    passes(5000);
    // Exactly one result: closing the list must not reach the root as a result of its own.
    EXPECT_EQ(std::vector<int>{MUSIC_NEXT}, g_results);
}

TEST_F(Options, RepeatOnePlaysTheSongAgainAtItsEnd)
{
    music_order_set(MUSIC_ORDER_REPEAT_ONE);
    start(song("half.mp3", 0.5));
    int restarts = 0, last = 0;
    Uint32 from = SDL_GetTicks();
    // Bounded by time and by g_results, so a song that fails to repeat ends the loop instead of
    // hanging the test.
    while (restarts < 2 && SDL_GetTicks() - from < 8000 && g_results.empty()) {
        music_get_callback()->loop((int)SDL_GetTicks());
        int now = app_byte_to_sec() * 1000 + g_sample_bytes / 176;
        // A position lower than the one before means the song began again: 480 ms followed by 20
        // ms counts one restart.
        restarts += now < last;
        last = now;
        SDL_Delay(2);
    }
    EXPECT_EQ(2, restarts);
    EXPECT_TRUE(g_results.empty());
    // Repeat one rules the song's end alone; next pressed by hand still leaves the player.
    press(&callback_table::right);
    EXPECT_EQ(std::vector<int>{MUSIC_NEXT}, g_results);
}

// Ink on the pause mark's line right of the pause mark, where the time left shows.
static int sleep_ink(void)
{
    // Cleared first, so ink left by an earlier draw is not counted.
    SDL_FillRect(g_screen, nullptr, 0);
    music_get_callback()->draw();
    int ink = 0;
    // The pitch is in bytes and a pixel is two, hence pitch / 2: with a pitch of 640, row 210
    // starts at pixel 67200. This holds for a 16-bit surface.
    for (int y = 210; y < 226; y++)
        for (int x = 150; x < g_screen->w; x++)
            ink += ((Uint16 *)g_screen->pixels)[y * g_screen->pitch / 2 + x] != 0;
    return ink;
}

TEST_F(Options, TheSleepTimerFadesTheSongOutThenLeavesWithTheScreenDark)
{
    // A start other than zero shows that the timer counts from the moment it was set, not from the
    // clock's origin.
    g_now = 1000;
    start(song("minute.mp3", 60));
    EXPECT_EQ(0, sleep_ink());
    press(&callback_table::menu);
    // Down reaches the sleep row, and right steps it from off to 15 minutes.
    press(&callback_table::down);
    press(&callback_table::right);
    press(&callback_table::cancel);
    ASSERT_TRUE(player_active());
    EXPECT_EQ(15 * 60 * 1000, music_sleep_left_ms());
    EXPECT_GT(sleep_ink(), 0) << "the time left shows";
    // Full volume until 5000 ms are left, then down in a straight line: 128 * 2500 / 5000 = 64,
    // and 128 * 500 / 5000 = 12.8, cut to 12.
    struct {
        uint32_t at;   // ms after the timer was set
        int      volume;
    } fade[] = {{10000, 128}, {15 * 60000 - 5000, 128}, {15 * 60000 - 2500, 64}, {15 * 60000 - 500, 12}};
    for (const auto &f : fade) {
        g_now = 1000 + f.at;
        // The volume follows the clock when the loop runs, so a pass is needed after each change
        // of g_now.
        music_get_callback()->loop((int)SDL_GetTicks());
        EXPECT_EQ(f.volume, app_music_volume()) << f.at;
    }
    EXPECT_TRUE(g_results.empty());
    EXPECT_EQ(1, lcd_light_flag);
    // Exactly on the deadline, with nothing left: this pass has to leave, not the one after it.
    g_now = 1000 + 15 * 60000;
    music_get_callback()->loop((int)SDL_GetTicks());
    EXPECT_EQ(std::vector<int>{MUSIC_LEAVE}, g_results);
    EXPECT_EQ(0, lcd_light_flag);
    EXPECT_EQ(MUSIC_SLEEP_OFF, g_music_sleep);
    EXPECT_EQ(MUSIC_VOL_MAX, g_music_vol) << "the fade leaves the volume setting alone";
}

TEST_F(Options, TheSleepTimerRunsOutUnderTheListToo)
{
    g_now = 5000;
    start(song("minute.mp3", 60));
    // The deadline is taken from g_now here, 5000 + 1800000, before the list opens. The passes
    // below then run the list's loop, not the player's, when time is up.
    music_sleep_set(MUSIC_SLEEP_30);
    press(&callback_table::menu);
    ASSERT_TRUE(options_open());
    g_now += 30 * 60000;
    passes(1000);
    EXPECT_EQ(std::vector<int>{MUSIC_LEAVE}, g_results);
    EXPECT_EQ(0, lcd_light_flag);
}

TEST_F(Options, SleepAtTheEndOfTheSongLeavesInsteadOfPlayingOn)
{
    // Repeat one would start the song again at its end, so it shows that the sleep setting comes
    // before the order.
    for (int order : {MUSIC_ORDER_IN_ORDER, MUSIC_ORDER_REPEAT_ONE}) {
        SCOPED_TRACE(order);
        // The fixture's SetUp runs once for both rounds. A result left from the first would make
        // passes() return at once and the second round check nothing.
        g_results.clear();
        lcd_light_flag = 1;
        music_order_set(order);
        start(song("half.mp3", 0.5));
        music_sleep_set(MUSIC_SLEEP_SONG_END);
        EXPECT_GT(sleep_ink(), 0);
        passes(5000);
        EXPECT_EQ(std::vector<int>{MUSIC_LEAVE}, g_results);
        EXPECT_EQ(0, lcd_light_flag);
    }
}

// ---- the resume file ----

// "Last played song" on path: where the player starts it, in seconds.
static int resumed_at(const std::string &path)
{
    // Drops the records in memory, so the place found must come from the file.
    music_resume_forget();
    sys_set_path(path.c_str());
    // Arming comes before the call that starts the player; leave_at() skips it and plays from the
    // start.
    music_resume_arm();
    sys_call(SYS_ID_MUSIC);
    // Read at once, since the song is already playing at about ten times its speed.
    int at = app_byte_to_sec();
    sys_return(MUSIC_NEXT);
    return at;
}

// The song played to ms and left by the pause (which saves), as a run would leave it.
static void leave_at(const std::string &path, int ms)
{
    music_resume_forget();
    sys_set_path(path.c_str());
    sys_call(SYS_ID_MUSIC);
    // Compares whole seconds, so ms is in effect rounded up: 500 waits for the first full second.
    // There is no time limit, so ms must lie within the song's length.
    while (app_byte_to_sec() * 1000 < ms)
        SDL_Delay(2);
    music_get_callback()->enter();
    sys_return(MUSIC_NEXT);
}

TEST_F(Options, APlacePausedAtIsWhereLastPlayedSongResumes)
{
    std::string path = song("ten.mp3", 10);
    leave_at(path, 4000);
    // The song runs on between the last check and the pause, hence the second of tolerance.
    EXPECT_NEAR(resumed_at(path), 4, 1);
}

// The play order and the loudness come back with the next run; a value out
// of range reads as the default.
TEST_F(Options, TheOrderAndTheLoudnessAreKeptForTheNextRun)
{
    std::string path = song("ten.mp3", 10);
    music_order_set(MUSIC_ORDER_SHUFFLE);
    music_loudness_set(MUSIC_LOUDNESS_ALBUM);
    leave_at(path, 500);
    // Back to the defaults in memory, so the values checked below can only have come from the
    // file.
    music_order_set(MUSIC_ORDER_IN_ORDER);
    music_loudness_set(MUSIC_LOUDNESS_RECORDED);
    resumed_at(path);
    EXPECT_EQ(MUSIC_ORDER_SHUFFLE, g_music_order);
    EXPECT_EQ(MUSIC_LOUDNESS_ALBUM, g_music_loudness);
    // Order 2 is in range and is kept though the loudness beside it is not: each value is judged
    // by itself.
    ts_write_file(MUSIC_RESUME_FILE, "order 2\nloudness 7\n");
    resumed_at(path);
    EXPECT_EQ(MUSIC_ORDER_REPEAT_ONE, g_music_order);
    EXPECT_EQ(MUSIC_LOUDNESS_RECORDED, g_music_loudness);
}

TEST_F(Options, ABadResumeFileStartsTheSongAtItsStartAndIsWrittenWholeAgain)
{
    std::string path = song("ten.mp3", 10);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // What follows the position in a song record: size, modification time in seconds and
    // nanoseconds, then the path. It is taken from the real file, so each case below is wrong in
    // just the one way it names.
    std::string facts = std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + " " +
                        std::to_string(st.st_mtim.tv_nsec) + " " + path;
    // A fixed seed, so the noise is the same in every run.
    std::mt19937 rnd(7);
    std::string noise(3000, '\0');
    for (char &c : noise)
        c = (char)rnd();
    // "cut short" lacks the final line end, "another size" puts a 1 before the size (5000 becomes
    // 15000), and the number too large does not fit in 64 bits.
    struct {
        const char *what;
        std::string text;   // "" leaves no file
    } cases[] = {
        {"missing", ""},
        {"cut short", "order 1\nsong 4000 " + facts},
        {"random bytes", noise},
        {"a file that is gone", "song 4000 " + facts + ".gone\n"},
        {"past the end", "song 400000 " + facts + "\n"},
        {"negative", "song -4000 " + facts + "\n"},
        {"another size", "song 4000 1" + facts + "\n"},
        {"a number too large", "song 99999999999999999999 " + facts + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(MUSIC_RESUME_FILE);
        if (!c.text.empty())
            ts_write_file(MUSIC_RESUME_FILE, c.text);
        EXPECT_EQ(0, resumed_at(path));
        // Reads the damaged file once more and saves over it. The checks below want a file that
        // starts with the order, holds a song record and ends with a line end.
        leave_at(path, 1000);
        std::string saved = ts_read_file(MUSIC_RESUME_FILE);
        EXPECT_EQ(0u, saved.find("order ")) << saved;
        EXPECT_NE(std::string::npos, saved.find("\nsong ")) << saved;
        EXPECT_EQ('\n', saved.back());
    }
    // A good record beside damaged ones still counts.
    ts_write_file(MUSIC_RESUME_FILE, noise + "\nsong 4000 " + facts + "\nplace x\n");
    // The line end before "song" closes the last line of noise, so the record stands on a line of
    // its own.
    EXPECT_EQ(4, resumed_at(path));
}

// A pipe or a device put where the resume file was holds nothing up, nor is
// replaced; a file of one endless line is read only so far.
TEST_F(Options, AResumeFileThatIsNoRegularFileOrEndlessIsReadOnlySoFar)
{
    std::string path = song("ten.mp3", 10);
    leave_at(path, 4000);
    const std::string good = ts_read_file(MUSIC_RESUME_FILE);
    alarm(20);   // a read that blocks fails the test instead of hanging it
    for (int i = 0; i < ts_not_regular_count; i++) {
        SCOPED_TRACE(ts_not_regular_files[i].what);
        unlink(MUSIC_RESUME_FILE);
        ASSERT_EQ(0, ts_not_regular_files[i].make(MUSIC_RESUME_FILE));
        // The count is a running total, so the difference taken below covers just this round's
        // load and save.
        long long before = ts_bytes_read();
        EXPECT_EQ(0, resumed_at(path));
        EXPECT_EQ(-1, music_resume_save());
        EXPECT_LT(ts_bytes_read() - before, 1 << 20) << "bytes read";
        struct stat st;
        // lstat looks at the name itself, so a link put there would not pass for the file it
        // points to.
        ASSERT_EQ(0, lstat(MUSIC_RESUME_FILE, &st));
        EXPECT_FALSE(S_ISREG(st.st_mode));
    }
    unlink(MUSIC_RESUME_FILE);
    // truncate needs a file that exists, so an empty one is made first.
    ts_write_file(MUSIC_RESUME_FILE, "");
    ASSERT_EQ(0, truncate(MUSIC_RESUME_FILE, 1LL << 30));   // sparse: a gigabyte of NUL bytes, no line end
    long long before = ts_bytes_read();
    EXPECT_EQ(0, resumed_at(path));
    EXPECT_LT(ts_bytes_read() - before, 1 << 20) << "bytes read";
    // The good records before an endless line still count.
    ts_write_file(MUSIC_RESUME_FILE, good + std::string(3 << 20, 'x'));
    EXPECT_EQ(4, resumed_at(path));
    // Cancels the pending alarm, which would otherwise end the process during a later test.
    alarm(0);
}

TEST_F(Options, ASongThatShrankSinceStartsAtItsStart)
{
    // A name of its own, because the file is cut below and "ten.mp3" is shared with other tests.
    std::string path = song("shrinks.mp3", 10);
    leave_at(path, 4000);
    // Half of ten seconds still reaches past the place at 4 s, so it is the changed size that
    // rules the record out.
    ASSERT_EQ(0, truncate(path.c_str(), ts_file_size(path) / 2));
    EXPECT_EQ(0, resumed_at(path));
}

// Long songs by the records alone: the player's length is what it is told.
TEST_F(Options, LongSongsKeepTheirPlacesForTheLastHundred)
{
    const int ten_min = 10 * 60 * 1000;
    std::vector<std::string> files;
    // One song more than there are places. Each notes a different position, so a place handed to
    // the wrong song would show.
    for (int i = 0; i < MUSIC_PLACES_MAX + 1; i++) {
        files.push_back(*g_dir / ("long" + std::to_string(i)));
        ts_write_file(files.back(), "x");
        EXPECT_EQ(0, music_resume_begin(files.back().c_str(), ten_min));
        music_resume_note(60000 + i, ten_min);
        music_resume_end();
    }
    ASSERT_EQ(0, music_resume_save());
    // From here on the places come from the saved file, not from memory.
    music_resume_forget();
    EXPECT_EQ(0, music_resume_begin(files[0].c_str(), ten_min)) << "the oldest place gave way";
    EXPECT_EQ(60001, music_resume_begin(files[1].c_str(), ten_min));
    EXPECT_EQ(60000 + MUSIC_PLACES_MAX, music_resume_begin(files.back().c_str(), ten_min));
    EXPECT_EQ(0, music_resume_begin(files[2].c_str(), ten_min - 1)) << "a shorter song keeps no place";
    // A place in the last ten seconds counts as finished: of 600000 ms, 589999 is kept and 590000
    // starts over.
    struct {
        int ms;
        int resumes;
    } ends[] = {{ten_min - 10001, ten_min - 10001}, {ten_min - 10000, 0}, {ten_min - 1, 0}};
    for (const auto &e : ends) {
        music_resume_begin(files[3].c_str(), ten_min);
        music_resume_note(e.ms, ten_min);
        music_resume_end();
        EXPECT_EQ(e.resumes, music_resume_begin(files[3].c_str(), ten_min)) << e.ms;
    }
    // Two bytes where the record was made with one.
    ts_write_file(files[4], "xy");
    EXPECT_EQ(0, music_resume_begin(files[4].c_str(), ten_min)) << "its size changed";
    music_resume_end();
}

// Runs save as nobody in a child process (root ignores mode bits); its result.
static int save_unprivileged(void)
{
    // Empties the stdio buffers before the fork, so the child holds no copy of pending output.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        struct passwd *pw = getpwnam("nobody");
        struct group *gr = getgrnam("nogroup");
        // Groups and group id go first, since after setuid the process may no longer change them.
        // When not started as root there is nothing to give up.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gr ? gr->gr_gid : 65534) != 0 ||
                               setuid(pw ? pw->pw_uid : 65534) != 0))
            _exit(2);
        // Saves the records the child inherited through the fork. Exit 0 means saved and 1
        // refused; 2 means the rights could not be dropped, and 3 that the child ended abnormally.
        // _exit keeps it from running the test program's exit handlers.
        _exit(music_resume_save() == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

// As the settings do: a directory that takes no new file, and a full disk,
// leave the old file whole.
TEST_F(Options, ASaveThatCannotBeDoneLeavesTheOldFile)
{
    std::string path = song("ten.mp3", 10);
    leave_at(path, 2000);
    std::string old = ts_read_file(MUSIC_RESUME_FILE);
    ASSERT_FALSE(old.empty());
    // Puts a new position in memory, so a save that went through would change the file and be
    // noticed.
    music_resume_begin(path.c_str(), 10000);
    music_resume_note(5000, 10000);
    ASSERT_EQ(0, chmod(g_dir->path.c_str(), 0755));
    // Exactly 1: a child that could not change user returns 2 and must not pass for a refused
    // save.
    EXPECT_EQ(1, save_unprivileged());
    EXPECT_EQ(old, ts_read_file(MUSIC_RESUME_FILE));

    std::string full = *g_dir / "full";
    ASSERT_EQ(0, mkdir(full.c_str(), 0755));
    if (ts_run("mount -t tmpfs -o size=8k tmpfs " + ts_quote(full) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // The resume file's name is relative, so from here it means the one on the small disk.
    ASSERT_EQ(0, chdir(full.c_str()));
    ts_write_file(MUSIC_RESUME_FILE, old);
    // Fills whatever room the old file left. head is expected to fail when the disk is full, so
    // its result is not checked.
    ts_run("head -c 100000 /dev/zero > filler 2>/dev/null");
    EXPECT_EQ(-1, music_resume_save());
    EXPECT_EQ(old, ts_read_file(MUSIC_RESUME_FILE));
    // A file system cannot be unmounted while it holds the working directory, and later tests need
    // the temporary directory back.
    ASSERT_EQ(0, chdir(g_dir->path.c_str()));
    ts_run("umount " + ts_quote(full));
    music_resume_end();
}
