// Device status and the status bar: readings from status files of the test's
// own (VESK_PROC_DIR), backlight writes only on transitions, and the pixels
// the status bar leaves on a real 320x240x16 surface.
#include "mini_app_test.h"
#include "mini_gui.h"
#include "mini_uty_test.h"
#include "test_support.h"
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <algorithm>
#include <functional>
#include <vector>
#include <time.h>
#include <string>

static const char *kMissing = "\x01";   // a file the case does not create

static void put_status(const TempDir &dir, const char *name, const char *content)
{
    if (content != kMissing)
        ts_write_file(dir / name, content);
}

class StatusFiles : public ::testing::Test {
protected:
    TempDir proc;
    void SetUp() override { setenv("VESK_PROC_DIR", proc.path.c_str(), 1); }
    void TearDown() override
    {
        lcd_free();
        dgio_close();
        unsetenv("VESK_PROC_DIR");
    }
    void open_all()
    {
        dgio_open();
        lcd_init();
    }
};

TEST_F(StatusFiles, ReadingsWithDefaultsForMissingOrEmptyFiles)
{
    struct {
        const char *battery, *gpio, *backlight;
        float volts;
        int locked, bright;
    } table[] = {
        {"4150\n", "0x400000\n", "37\n", 4.15f, 0, 37},
        {"3700", "0x0\n", "255", 3.7f, 1, 255},
        {"4000\n", "0xffbfffff\n", "0\n", 4.0f, 1, 0},          // only bit 22 clear
        {"4000\n", "0xffffffff\n", "1\n", 4.0f, 0, 1},
        {kMissing, kMissing, kMissing, 0.0f, 0, 100},
        {"", "", "", 0.0f, 0, 100},                            // open but empty
        {"volts\n", "0\n", "dim\n", 0.0f, 0, 100},             // no number in the file's format
        {"\n4150\n", "zz", " \n", 4.15f, 0, 100},             // "%d" skips the blank line
    };
    for (const auto &t : table) {
        for (const char *name : {"battery", "gpio3_pxpin", "lcd_backlight"})
            unlink((proc / name).c_str());
        put_status(proc, "battery", t.battery);
        put_status(proc, "gpio3_pxpin", t.gpio);
        put_status(proc, "lcd_backlight", t.backlight);
        open_all();
        for (int again = 0; again < 2; again++) {   // every access starts at the file's beginning
            EXPECT_FLOAT_EQ(get_batt_status(), t.volts) << t.battery;
            EXPECT_EQ(get_lock_status(), t.locked) << t.gpio;
            EXPECT_EQ(lcd_read_bright(), t.bright) << t.backlight;
        }
        EXPECT_EQ(lcd_orig_bright, t.bright);
        EXPECT_EQ(lcd_light_flag, 1);
        lcd_free();
        dgio_close();
    }
}

TEST_F(StatusFiles, ChangedContentIsReadOnTheNextAccess)
{
    // The kernel changes the values under the open streams.
    struct { const char *gpio, *battery; int locked; float volts; } table[] = {
        {"0x0\n", "4150\n", 1, 4.15f},
        {"0x400000\n", "3650\n", 0, 3.65f},
        {"0x400000\n", "3650\n", 0, 3.65f},
        {"0x1\n", "999\n", 1, 0.999f},
        {"0x7fffffff\n", "4200\n", 0, 4.2f},
        {"0x0\n", "", 1, 0.0f},
    };
    ts_write_file(proc / "gpio3_pxpin", "");
    ts_write_file(proc / "battery", "");
    open_all();
    for (const auto &t : table) {
        ts_write_file(proc / "gpio3_pxpin", t.gpio);
        ts_write_file(proc / "battery", t.battery);
        EXPECT_EQ(get_lock_status(), t.locked) << t.gpio;
        EXPECT_FLOAT_EQ(get_batt_status(), t.volts) << t.battery;
    }
}

TEST_F(StatusFiles, DirectoryTooLongForAPathReadsAsMissing)
{
    std::string dir(SYS_PATH_MAX + 40, 'd');
    setenv("VESK_PROC_DIR", dir.c_str(), 1);
    open_all();
    EXPECT_FLOAT_EQ(get_batt_status(), 0.0f);
    EXPECT_EQ(get_lock_status(), 0);
    EXPECT_EQ(lcd_orig_bright, 100);
}

// After each step the backlight file's first line: "marker" when nothing was
// written since the test put it there.
TEST_F(StatusFiles, BacklightWritesOnlyOnTransitions)
{
    enum { RESET, TICK, FREE };
    struct { int op, now; const char *line; } steps[] = {
        {RESET, 1000, "marker"},    // already on: nothing written
        {TICK, 10999, "marker"},
        {TICK, 11000, "0"},         // 10000 ms after the reset
        {TICK, 11001, "marker"},    // already dark
        {TICK, 30000, "marker"},
        {RESET, 30000, "37"},       // back at the level read at start
        {RESET, 30010, "marker"},
        {TICK, 40009, "marker"},
        {TICK, 40010, "0"},
        {FREE, 0, "37"},            // shutdown leaves it on
    };
    ts_write_file(proc / "lcd_backlight", "37\n");
    lcd_timer_limit = 10000;
    lcd_init();
    for (const auto &s : steps) {
        ts_write_file(proc / "lcd_backlight", "marker\n");
        if (s.op == RESET)
            lcd_reset_timer(s.now);
        else if (s.op == TICK)
            lcd_current_timer(s.now);
        else
            lcd_free();
        EXPECT_EQ(ts_first_line(proc / "lcd_backlight"), s.line) << "step at " << s.now;
    }
}

TEST_F(StatusFiles, BacklightStateFollowsWithoutAFile)
{
    lcd_timer_limit = 10000;
    lcd_init();
    EXPECT_EQ(lcd_orig_bright, 100);
    lcd_reset_timer(0);
    lcd_current_timer(9999);
    EXPECT_EQ(lcd_light_flag, 1);
    lcd_current_timer(10000);
    EXPECT_EQ(lcd_light_flag, 0);
    lcd_reset_timer(10001);
    EXPECT_EQ(lcd_light_flag, 1);
    lcd_current_timer(10001 + 9999);
    EXPECT_EQ(lcd_light_flag, 1);
}

// ---- status bar ----

struct rgb {
    int r, g, b;
};

static rgb screen_rgb(int x, int y)
{
    SDL_Surface *s = gSurfaceMain;
    Uint16 v = ((Uint16 *)s->pixels)[y * s->pitch / 2 + x];
    Uint8 r, g, b;
    SDL_GetRGB(v, s->format, &r, &g, &b);
    return {r, g, b};
}

static Uint16 screen_pixel(int x, int y)
{
    return ((Uint16 *)gSurfaceMain->pixels)[y * gSurfaceMain->pitch / 2 + x];
}

// The UI image's colour at a point, as the image file holds it.
static rgb tile_rgb(SDL_Surface *img, int x, int y)
{
    Uint8 *p = (Uint8 *)img->pixels + y * img->pitch + x * img->format->BytesPerPixel;
    Uint32 v = 0;
    memcpy(&v, p, img->format->BytesPerPixel);
    Uint8 r, g, b, a;
    SDL_GetRGBA(v, img->format, &r, &g, &b, &a);
    return {r, g, b};
}

static bool near(rgb a, rgb b)
{
    return abs(a.r - b.r) <= 8 && abs(a.g - b.g) <= 4 && abs(a.b - b.b) <= 8;
}

// Whether a white text pixel shows anywhere in the box.
static bool has_text(int x0, int x1, int y0, int y1)
{
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            rgb c = screen_rgb(x, y);
            if (c.r > 160 && c.b > 160)
                return true;
        }
    return false;
}

// Columns in [x0, x1) where the screen differs from a saved copy of rows 0-15.
static void changed_columns(const std::vector<Uint16> &before, int x0, int x1, int *lo, int *hi)
{
    *lo = x1;
    *hi = -1;
    for (int y = 0; y < 16; y++)
        for (int x = x0; x < x1; x++)
            if (screen_pixel(x, y) != before[y * APP_SCREEN_W + x]) {
                *lo = std::min(*lo, x);
                *hi = std::max(*hi, x);
            }
}

static std::vector<Uint16> save_bar(void)
{
    std::vector<Uint16> v(16 * APP_SCREEN_W);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < APP_SCREEN_W; x++)
            v[y * APP_SCREEN_W + x] = screen_pixel(x, y);
    return v;
}

// Runs draw until one run begins and ends within the same minute, three times
// at the most; the time the run began, or -1 when the clock kept turning.
static time_t within_one_minute(const std::function<void()> &draw)
{
    for (int attempt = 0; attempt < 3; attempt++) {
        time_t t0 = time(nullptr);
        draw();
        if (time(nullptr) / 60 == t0 / 60)
            return t0;
    }
    return -1;
}

class StatusBar : public ::testing::Test {
protected:
    TempDir work;
    TempDir proc;
    void SetUp() override
    {
        setenv("VESK_PROC_DIR", proc.path.c_str(), 1);
        ASSERT_EQ(ts_start("/dev/null", &gSurfaceMain), "");
        g_lock_flag = 0;
    }
    void TearDown() override
    {
        dgio_close();
        gui_close_resource();
        gSurfaceMain = nullptr;
        ts_stop();
        unsetenv("VESK_PROC_DIR");
    }
    void load_ui_image()
    {
        sys_copy_text(sys_path_list, sizeof sys_path_list, ts_res_dir().c_str());
        gui_open_resource();
        ASSERT_NE(gUISurface, nullptr);
    }
};

TEST_F(StatusBar, WithoutTheImageOnlyTheBackgroundShows)
{
    sys_copy_text(sys_path_list, sizeof sys_path_list, work.path.c_str());
    testing::internal::CaptureStdout();
    gui_open_resource();
    fflush(stdout);
    std::string got = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, "Failed to load UIparts\n");
    EXPECT_EQ(gUISurface, nullptr);
    ts_write_file(proc / "battery", "4150\n");
    dgio_open();

    app_draw_background();
    Uint16 bg = SDL_MapRGB(gSurfaceMain->format, 0, 111, 0);
    int others = 0;
    for (int y = 0; y < APP_SCREEN_H; y++)
        for (int x = 0; x < APP_SCREEN_W; x++)
            others += screen_pixel(x, y) != bg;
    EXPECT_EQ(others, 0);
}

TEST_F(StatusBar, TileStripAcrossTheTopAndBackgroundBelow)
{
    load_ui_image();
    app_draw_background();
    Uint16 bg = SDL_MapRGB(gSurfaceMain->format, 0, 111, 0);
    for (int y = 16; y < APP_SCREEN_H; y += 7)
        for (int x = 0; x < APP_SCREEN_W; x += 5)
            ASSERT_EQ(screen_pixel(x, y), bg) << x << "," << y;
    // Row 15 lies below every text: tile (0,0) at the left, tile (16,0) repeated to x=319.
    for (int x = 0; x < APP_SCREEN_W; x++) {
        int tx = x < 16 ? x : 16 + x % 16;
        rgb want = tile_rgb(gUISurface, tx, 15), got = screen_rgb(x, 15);
        ASSERT_TRUE(near(got, want)) << "x=" << x << " got " << got.r << "," << got.g << "," << got.b;
    }
    // The left end's rounded corner is transparent: the background shows through it.
    rgb corner = screen_rgb(0, 0);
    EXPECT_TRUE(near(corner, {0, 111, 0})) << corner.r << "," << corner.g << "," << corner.b;
}

TEST_F(StatusBar, TextsSitWhereTheyBelong)
{
    load_ui_image();
    ts_write_file(proc / "battery", "4150\n");
    dgio_open();
    app_draw_background();
    EXPECT_TRUE(has_text(16, 120, 0, 16));     // title
    EXPECT_FALSE(has_text(150, 215, 0, 16));   // nothing between the title and the clock
    EXPECT_TRUE(has_text(220, 270, 0, 16));    // clock
    EXPECT_TRUE(has_text(276, 320, 0, 16));    // voltage

    // Another voltage changes only the voltage's part of the bar.
    std::vector<Uint16> before = save_bar();
    ts_write_file(proc / "battery", "3020\n");
    app_draw_background();
    int lo, hi;
    changed_columns(before, 0, APP_SCREEN_W, &lo, &hi);
    EXPECT_GE(lo, 276);
    EXPECT_GT(hi, lo);
}

TEST_F(StatusBar, LockMarkFollowsTheClock)
{
    load_ui_image();
    std::vector<Uint16> unlocked;
    time_t t0 = within_one_minute([&] {
        g_lock_flag = 0;
        app_draw_background();
        unlocked = save_bar();
        g_lock_flag = 1;
        app_draw_background();
    });
    ASSERT_NE(t0, (time_t)-1) << "the clock kept changing";
    int lo, hi;
    changed_columns(unlocked, 0, APP_SCREEN_W, &lo, &hi);
    // "HH:MM" takes five half-width cells from x=220; the mark comes after them.
    EXPECT_GE(lo, 220 + 5 * 8 - 2);
    EXPECT_LT(hi, 276);
    EXPECT_GT(hi, lo);
}

TEST_F(StatusBar, ClockAndVoltageReadAsAPersonWouldRead)
{
    load_ui_image();
    ts_write_file(proc / "battery", "4150\n");
    dgio_open();
    std::vector<Uint16> drawn;
    time_t t0 = within_one_minute([&] {
        g_lock_flag = 1;
        app_draw_background();
        drawn = save_bar();
    });
    ASSERT_NE(t0, (time_t)-1) << "the clock kept changing";
    struct tm tm;
    localtime_r(&t0, &tm);
    char clock[16];
    strftime(clock, sizeof clock, "%H:%M", &tm);
    // The same strip with the texts a reader expects: "HH:MML" and "4.15V".
    SDL_Rect strip = {208, 0, APP_SCREEN_W - 208, 16};
    SDL_FillRect(gSurfaceMain, &strip, SDL_MapRGB(gSurfaceMain->format, 0, 111, 0));
    for (int x = 208; x < APP_SCREEN_W; x += 16) {
        SDL_Rect src = {16, 0, 16, 16}, dst = {(Sint16)x, 0, 0, 0};
        SDL_BlitSurface(gUISurface, &src, gSurfaceMain, &dst);
    }
    text_printf(0, gSurfaceMain, 220, 0, g_white, "%sL", clock);
    text_printf(0, gSurfaceMain, 276, 0, g_white, "4.15V");
    int differ = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 208; x < APP_SCREEN_W; x++)
            differ += screen_pixel(x, y) != drawn[y * APP_SCREEN_W + x];
    EXPECT_EQ(differ, 0) << "expected " << clock << "L and 4.15V";
}
