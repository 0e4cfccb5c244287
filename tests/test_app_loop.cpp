// The main loop in-process: dummy video, disk audio, status files of the
// test's own, events pushed with SDL_PushEvent by a root module of the test's
// own whose loop slot runs a script, and start-up failures with what they leave.
#include "mini_app_test.h"
#include "mini_gui_test.h"
#include "mini_uty.h"
#include "test_support.h"
#include <SDL.h>
#include "mini_font.h"
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <string>
#include <vector>

// Button slots always log their letter; loop, draw and free log only once a
// quit was requested ("q", "d", "f"): the loop's last steps are what matters.
static std::string g_log;
// Taken inside the init slot, which proves that the path parameter is already in place when the
// root module starts.
static std::string g_path_at_init;
static int g_passes;
static int g_draws;
// Called from the loop slot with the tick of the pass, until a quit is requested.
static std::function<void(int now)> g_script;
static callback_table *g_root;

static void rec_init(SDL_Surface *) { g_path_at_init = sys_get_path(); }
// A capital F would reveal a module freed before any quit was requested.
static void rec_free(void) { g_log += sys_quit_flag ? "f" : "F"; }
static void rec_draw(void)
{
    g_draws++;
    if (sys_quit_flag)
        g_log += "d";
}
// Once the quit flag is set the script is no longer called, so a script cannot push further events
// in the closing pass.
static int rec_loop(int now)
{
    g_passes++;
    if (sys_quit_flag) {
        g_log += "q";
        return 0;
    }
    if (g_script)
        g_script(now);
    return 0;
}
static void rec_up(void) { g_log += 'U'; }
static void rec_down(void) { g_log += 'D'; }
static void rec_left(void) { g_log += 'L'; }
// Asks for a redraw as well, so a test can see that a button's redraw still happens in the pass
// that quits.
static void rec_right(void)
{
    g_log += 'R';
    sys_update();
}

static callback_table recorder = {
    rec_init, rec_free, rec_loop, rec_draw, nullptr,
    rec_down, rec_up, rec_left, rec_right, nullptr, nullptr, nullptr,
};

callback_table *menu_get_callback(void)
{
    return g_root;
}

// Only queues the event. A script runs inside the loop slot, so the key is handled in the
// following pass at the earliest.
static void push_key(int type, int sym)
{
    SDL_Event ev = {};
    ev.type = (Uint8)type;
    ev.key.type = (Uint8)type;
    ev.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    ev.key.keysym.sym = (SDLKey)sym;
    SDL_PushEvent(&ev);
}

static void push_quit(void)
{
    SDL_Event ev = {};
    ev.type = SDL_QUIT;
    SDL_PushEvent(&ev);
}

class Loop : public ::testing::Test {
protected:
    // Becomes the current directory, where the loop finds res/ and writes vesktrob.cfg.
    TempDir work;
    // Holds the status files; VESK_PROC_DIR points the readers here.
    TempDir proc;
    char cwd[4096] = "";
    // Tells TearDown whether app_free is still owed. A test that calls app_free itself sets this
    // back to false, so that it does not run twice.
    bool started = false;

    void SetUp() override
    {
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        ASSERT_EQ(chdir(work.path.c_str()), 0);
        setenv("VESK_PROC_DIR", proc.path.c_str(), 1);
        ts_sdl_headless(work / "audio.raw");
        // The flags are globals, and a finished run leaves the quit flag set.
        sys_quit_flag = sys_update_flag = 0;
        key_clear();
        g_lock_flag = 0;
        // Long enough to keep the backlight timeout out of the tests that are not about it.
        lcd_timer_limit = 10000;
        g_log.clear();
        g_path_at_init = "(init not run)";
        g_passes = g_draws = 0;
        g_script = nullptr;
        g_root = &recorder;
    }
    void TearDown() override
    {
        if (started)
            app_free();
        // The stored function can hold references to locals of the finished test, so it is
        // dropped.
        g_script = nullptr;
        unsetenv("VESK_PROC_DIR");
        // Leaves the work directory before the TempDir members are destroyed, which happens after
        // TearDown.
        EXPECT_EQ(chdir(cwd), 0);
    }
    void start()
    {
        // A failed ASSERT returns from this helper only, not from the calling test, and leaves
        // started false.
        ASSERT_EQ(app_init(), 0);
        started = true;
    }
    // Runs the loop with a script; a run that does not end within 10 s quits.
    void run(std::function<void(int now)> script, const char *path = "")
    {
        int t0 = (int)SDL_GetTicks();
        // Captures the script by value, because g_script lives on after this call has returned.
        g_script = [script, t0](int now) {
            if (now - t0 > 10000) {
                // This mark makes the exact log comparisons fail, so a run that was cut short
                // cannot pass for a normal quit.
                g_log += "<timeout>";
                sys_quit();
                return;
            }
            script(now);
        };
        app_loop(path);
    }
    // Runs the loop through steps in order: each pass calls the current step
    // until it returns true, and the next one starts on the following pass.
    // Returns how many steps finished.
    size_t run_steps(const std::vector<std::function<bool(int now)>> &steps)
    {
        size_t at = 0;
        run([&](int now) {
            // Once the steps are used up the passes go on without doing anything, so the last step
            // has to cause the quit itself. With five steps and a third that never returns true,
            // the result is 2 after the timeout.
            if (at < steps.size() && steps[at](now))
                at++;
        });
        return at;
    }
    std::string backlight() { return ts_first_line(proc / "lcd_backlight"); }
    // The last step of a backlight script: once the file holds the start level
    // 37 again, keeps the time in *lit_at and presses escape.
    std::function<bool(int now)> quit_when_lit(int *lit_at)
    {
        // The pointer is kept in the returned function, so the caller's variable has to live until
        // the run is over.
        return [this, lit_at](int now) {
            if (backlight() != "37")
                return false;
            *lit_at = now;
            push_key(SDL_KEYDOWN, SDLK_ESCAPE);
            return true;
        };
    }
};

TEST_F(Loop, EscapeQuitsEvenWhileLockedAndALockedPressCallsNoSlot)
{
    ts_write_file(proc / "gpio3_pxpin", "0x0\n");   // bit 22 low: locked
    start();
    int step = 0;
    int held_while_locked = 0;
    run([&](int) {
        if (step == 0) {
            push_key(SDL_KEYDOWN, SDLK_UP);
        } else if (step == 5) {
            // The lock holds back the slot call, not the key state: the bit for up is set although
            // nothing was logged.
            held_while_locked = g_lock_flag && (g_key_current & KEY_UP);
            push_key(SDL_KEYDOWN, SDLK_ESCAPE);
        }
        step++;
    });
    EXPECT_EQ(held_while_locked, 1);
    EXPECT_EQ(g_log, "qf");   // no button slot; the pass ran to its end, then free
    EXPECT_NE(ts_read_file(work / "vesktrob.cfg"), "");   // the quit wrote the settings
}

TEST_F(Loop, QuitInABurstDropsTheNextEventAndLeavesTheRestQueued)
{
    start();
    int step = 0;
    run([&](int) {
        // Pushes the burst once only; later passes would otherwise refill the queue that is
        // checked at the end.
        if (step++ > 0)
            return;
        push_key(SDL_KEYDOWN, SDLK_RIGHT);
        push_quit();
        push_key(SDL_KEYDOWN, SDLK_UP);     // dropped
        push_key(SDL_KEYDOWN, SDLK_LEFT);   // left queued
    });
    // Loop slot, the right button and the redraw it asks for happen once, then free.
    EXPECT_EQ(g_log, "qRdf");
    SDL_Event ev;
    // The queue can still be read because app_free, which shuts SDL down, does not run before
    // TearDown.
    ASSERT_EQ(SDL_PollEvent(&ev), 1);
    EXPECT_EQ(ev.type, SDL_KEYDOWN);
    EXPECT_EQ(ev.key.keysym.sym, SDLK_LEFT);
    EXPECT_EQ(SDL_PollEvent(&ev), 0);
}

TEST_F(Loop, StartPathBecomesThePathParameterUnlessTooLong)
{
    // SYS_PATH_MAX includes the terminating zero, so SYS_PATH_MAX - 1 characters are the longest
    // path that fits. One more gives an empty path, not a shortened one.
    std::string fits(SYS_PATH_MAX - 1, 'a'), too_long(SYS_PATH_MAX, 'a');
    std::string utf8_long;
    while (utf8_long.size() < SYS_PATH_MAX + 10)
        utf8_long += "\xe3\x81\x82";   // a three-byte character
    struct { std::string start, path; } table[] = {
        {"", ""},
        {"/media/music", "/media/music"},
        {fits, fits},
        {too_long, ""},
        {utf8_long, ""},
    };
    for (const auto &t : table) {
        // The previous round ended by setting this flag.
        sys_quit_flag = 0;
        // An old value tells a path that was emptied from one that was never touched.
        sys_set_path("stale");
        start();
        run([](int) { push_quit(); }, t.start.c_str());
        EXPECT_EQ(g_path_at_init, t.path) << "start path of " << t.start.size() << " bytes";
        EXPECT_EQ(sys_get_path(), t.path);
        app_free();
        started = false;
    }
}

TEST_F(Loop, BacklightOffOnceAfterTheTimeoutAndBackOnTheNextKey)
{
    ts_write_file(proc / "lcd_backlight", "37\n");
    lcd_timer_limit = 150;
    start();
    int reset_at = 0, dark_at = 0;
    bool dark_stayed = false, lit_by_press = false, release_wrote = true;
    bool press_reset = false, release_reset = false;
    std::string buttons_before_release;
    size_t done = run_steps({
        [&](int) {
            // The tick of the latest reset, from which the 150 ms are counted.
            reset_at = lcd_timer;
            return true;
        },
        [&](int now) {
            if (backlight() != "0")
                return false;
            dark_at = now;
            // Overwrites the 0 with text the program does not write, so a second write of any
            // value would show.
            ts_write_file(proc / "lcd_backlight", "marker\n");
            return true;
        },
        [&](int now) {
            // Gives the dark state another 100 ms in which a repeated write could happen.
            if (now - dark_at < 100)
                return false;
            dark_stayed = backlight() == "marker";
            push_key(SDL_KEYDOWN, SDLK_UP);
            return true;
        },
        [&](int now) {
            // Read before the marker below replaces it. Events are handled ahead of the loop slot
            // in the same pass, so the press already shows here and the timer equals this pass's
            // tick.
            lit_by_press = backlight() == "37";
            press_reset = lcd_timer == now;
            ts_write_file(proc / "lcd_backlight", "marker\n");
            push_key(SDL_KEYUP, SDLK_UP);
            return true;
        },
        [&](int now) {
            release_wrote = backlight() != "marker";
            release_reset = lcd_timer == now;
            // Copied before the escape, since the quit adds letters of its own to the log.
            buttons_before_release = g_log;
            push_key(SDL_KEYDOWN, SDLK_ESCAPE);
            return true;
        },
    });
    EXPECT_EQ(done, 5u) << g_log;
    EXPECT_GE(dark_at - reset_at, 150);
    EXPECT_TRUE(dark_stayed) << "0 was written more than once";
    EXPECT_TRUE(lit_by_press) << "the start level was not written back";
    EXPECT_TRUE(press_reset);
    EXPECT_FALSE(release_wrote) << "a release while lit wrote the file";
    EXPECT_TRUE(release_reset);
    EXPECT_EQ(buttons_before_release, "U");   // the waking press is not swallowed
    // Called here and not left to TearDown, so that the file can be checked after the shutdown.
    app_free();
    started = false;
    EXPECT_EQ(ts_first_line(proc / "lcd_backlight"), "marker");   // left on: nothing more to write
}

// The steps pass through lock noticed, screen dark, press, release and switch moved. The marker
// written while dark shows whether the press or the release touched the backlight file.
TEST_F(Loop, LockedPressLeavesTheScreenDarkAndMovingTheSwitchLightsIt)
{
    ts_write_file(proc / "gpio3_pxpin", "0x0\n");
    ts_write_file(proc / "lcd_backlight", "37\n");
    lcd_timer_limit = 100;
    start();
    int t = 0, start_tick = (int)SDL_GetTicks(), locked_at = 0, lit_at = 0;
    bool stayed_dark = false, stayed_dark_after_release = false;
    size_t done = run_steps({
        [&](int now) {   // the status refresh notices the lock within about 500 ms
            if (!g_lock_flag)
                return false;
            locked_at = now;
            return true;
        },
        [&](int) {
            if (backlight() != "0")
                return false;
            ts_write_file(proc / "lcd_backlight", "marker\n");
            push_key(SDL_KEYDOWN, SDLK_UP);
            return true;
        },
        [&](int) {
            stayed_dark = backlight() == "marker";
            // Up is released before the switch moves. Still held, it would count as a new press
            // once unlocked and put a U in the log.
            push_key(SDL_KEYUP, SDLK_UP);
            return true;
        },
        [&](int now) {
            stayed_dark_after_release = backlight() == "marker";
            // 0x400000 is bit 22 alone, which reads as unlocked.
            ts_write_file(proc / "gpio3_pxpin", "0x400000\n");
            t = now;
            return true;
        },
        quit_when_lit(&lit_at),
    });
    EXPECT_EQ(done, 5u) << g_log;
    // The status is looked at about every 500 ms; 1500 leaves room for a slow machine.
    EXPECT_LE(locked_at - start_tick, 1500);
    EXPECT_TRUE(stayed_dark);
    EXPECT_TRUE(stayed_dark_after_release);
    EXPECT_LE(lit_at - t, 1500);
    EXPECT_EQ(g_lock_flag, 0);
    EXPECT_EQ(g_log.find('U'), std::string::npos) << g_log;
}

TEST_F(Loop, LockingADarkScreenLightsItWithoutAKey)
{
    ts_write_file(proc / "gpio3_pxpin", "0x400000\n");   // unlocked
    ts_write_file(proc / "lcd_backlight", "37\n");
    lcd_timer_limit = 100;
    start();
    int locked_at = 0, lit_at = 0;
    size_t done = run_steps({
        [&](int now) {
            if (backlight() != "0")
                return false;
            // No key is pushed until the start level is back, so only the move of the switch can
            // have lit the screen.
            ts_write_file(proc / "gpio3_pxpin", "0x0\n");
            locked_at = now;
            return true;
        },
        quit_when_lit(&lit_at),
    });
    EXPECT_EQ(done, 2u) << "the move to locked did not light the screen";
    EXPECT_LE(lit_at - locked_at, 1500);
    EXPECT_EQ(g_lock_flag, 1);
}

TEST_F(Loop, IdlePassesSleepAndTheBarIsRefreshedAboutTwiceASecond)
{
    start();
    int t0 = -1, draws0 = 0, passes0 = 0, passes = 0, draws = 0;
    run([&](int now) {
        // The first pass only sets the baseline, which keeps the draws of the start-up out of the
        // count.
        if (t0 < 0) {
            t0 = now;
            draws0 = g_draws;
            passes0 = g_passes;
        } else if (now - t0 >= 1200) {
            passes = g_passes - passes0;
            draws = g_draws - draws0;
            push_quit();
        }
    });
    // 1200 ms at 10 ms a pass make 120 passes, and 5 more are allowed for inexact timing. The
    // lower bound catches a loop that sleeps far too long.
    EXPECT_LE(passes, 125);   // at least 10 ms per pass that draws nothing
    EXPECT_GE(passes, 20);
    EXPECT_GE(draws, 1);
    EXPECT_LE(draws, 2);
}

TEST_F(Loop, StatusBarPixelsWithAndWithoutTheImage)
{
    for (bool with_image : {false, true}) {
        sys_quit_flag = 0;
        // The result is ignored on purpose: in the first round there is no such file to remove.
        unlink((work / "res/vesk_ui.png").c_str());
        if (with_image) {
            mkdir((work / "res").c_str(), 0755);
            ASSERT_EQ(ts_copy_file(ts_res_dir() + "/vesk_ui.png", work / "res/vesk_ui.png"), 0);
        }
        // The image is loaded during app_init, so its message has to be caught around start().
        testing::internal::CaptureStdout();
        start();
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Failed to load UIparts\n") != std::string::npos, !with_image);
        run([](int) { push_quit(); });
        Uint16 bg = SDL_MapRGB(gSurfaceMain->format, 0, 111, 0);
        Uint16 *px = (Uint16 *)gSurfaceMain->pixels;
        // The pitch is in bytes and a pixel takes two, so half of it is the step from one row to
        // the next.
        int pitch = gSurfaceMain->pitch / 2;
        EXPECT_EQ(px[120 * pitch + 160], bg);
        // Row 16 is the first below the strip and row 15 the last inside it, so the two checks fix
        // the strip's height at 16.
        EXPECT_EQ(px[16 * pitch + 100], bg);
        if (with_image)
            EXPECT_NE(px[15 * pitch + 100], bg) << "no tile strip";
        else
            EXPECT_EQ(px[15 * pitch + 100], bg);
        app_free();
        started = false;
    }
}

TEST_F(Loop, WithoutAModuleTheBarIsDrawnUntilAQuit)
{
    // With no module there is no loop slot to run a script. The quit is therefore queued before
    // the loop starts, and app_loop is called directly, without the 10 s limit of run().
    g_root = nullptr;
    start();
    push_quit();
    app_loop("");
    EXPECT_EQ(sys_get_callback(), nullptr);
    EXPECT_NE(ts_read_file(work / "vesktrob.cfg"), "");
}

// ---- start-up failures ----

TEST_F(Loop, FailedStartUpReportsAndLeavesNothingStarted)
{
    // The directories of bad_file are never created, so the disk audio driver cannot open its
    // output there.
    std::string ok_file = work / "audio.raw", bad_file = work / "no/such/dir/audio.raw";
    struct {
        const char *video, *audio;
        std::string file;
        int rc;
        // Exactly the parts that are up when app_init returns. A failed audio start leaves SDL and
        // the fonts running for app_free to end; a failed video start leaves nothing.
        uint32_t flags;
        // Null means that the output must not contain "Fatal" at all.
        const char *message;
    } table[] = {
        {"dummy", "disk", ok_file, 0, APP_INIT_SDL | APP_INIT_TTF | APP_INIT_MIXER, nullptr},
        {"nosuchdriver", "disk", ok_file, -1, 0, nullptr},
        {"dummy", "disk", bad_file, -1, APP_INIT_SDL | APP_INIT_TTF,
         "Fatal error : SDL_mixer is not initialized!\xc2\xa5n"},
        {"dummy", "nosuchdriver", ok_file, -1, APP_INIT_SDL | APP_INIT_TTF,
         "Fatal error : SDL_mixer is not initialized!\xc2\xa5n"},
    };
    for (const auto &t : table) {
        // Replaces the drivers chosen in SetUp, and has to come before app_init because SDL reads
        // these variables when it starts.
        setenv("SDL_VIDEODRIVER", t.video, 1);
        setenv("SDL_AUDIODRIVER", t.audio, 1);
        setenv("SDL_DISKAUDIOFILE", t.file.c_str(), 1);
        testing::internal::CaptureStdout();
        // Not start(), which would treat the expected failures as errors and set started, although
        // app_free is called below.
        int rc = app_init();
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, t.rc) << t.video << " " << t.audio << " " << t.file;
        EXPECT_EQ(g_init_flags, t.flags) << t.video << " " << t.audio << " " << t.file;
        EXPECT_EQ(gSurfaceMain != nullptr, t.rc == 0);
        if (t.message) {
            // Without this check a shorter output would make the subtraction below wrap around,
            // and substr would throw.
            ASSERT_GE(out.size(), strlen(t.message));
            EXPECT_EQ(out.substr(out.size() - strlen(t.message)), t.message);   // no line end after it
        } else {
            EXPECT_EQ(out.find("Fatal"), std::string::npos) << out;
        }
        // Also runs after a failed start, so it has to cope with a partly started program and with
        // one where nothing was started.
        app_free();
        EXPECT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING), 0u);
        EXPECT_EQ(font_was_init(), 0);
        EXPECT_EQ(g_init_flags, 0u);
    }
}
