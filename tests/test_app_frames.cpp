// Whole frames of each screen as the main loop draws them, through the status
// bar's composed strip and the kept texts, against the same frame drawn the
// plain way: the fill, every tile blitted from the UI image and every text
// rendered afresh. Pixels must match exactly, frame after frame and after the
// changes a user sees (the lock mark, the voltage, the time played, the volume).
#include "mini_app_test.h"
#include "mini_db.h"
#include "mini_gui_test.h"
#include "mini_music_test.h"
#include "mini_uty_test.h"
#include "mini_view.h"
#include "test_support.h"
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// Pixels lie row after row with no pitch padding, so pixel (x, y) is at y * APP_SCREEN_W + x and
// two frames can be compared with ==.
typedef std::vector<Uint16> frame;

frame screen_pixels(void)
{
    frame f(APP_SCREEN_W * APP_SCREEN_H);
    for (int y = 0; y < APP_SCREEN_H; y++) {
        // The pitch counts bytes and may be larger than the visible row, so each row's start is
        // found in bytes and only the visible pixels are copied.
        const Uint16 *row = (const Uint16 *)((const Uint8 *)gSurfaceMain->pixels + y * gSurfaceMain->pitch);
        std::copy(row, row + APP_SCREEN_W, f.begin() + y * APP_SCREEN_W);
    }
    return f;
}

// Counts pixels that differ, not by how much. Both frames must have the same size, since a's size
// bounds the reads from b.
int differing(const frame &a, const frame &b)
{
    int n = 0;
    for (size_t i = 0; i < a.size(); i++)
        n += a[i] != b[i];
    return n;
}

// The frame of now drawn the plain way, for comparison.
frame plain_frame(void)
{
    // The limit is 0 only while this frame is drawn; it goes back to TEXT_CACHE_ENTRIES before
    // returning, or the next app_draw would be tested without its kept texts.
    g_text_cache_limit = 0;
    SDL_FillRect(gSurfaceMain, nullptr, SDL_MapRGB(gSurfaceMain->format, 0, 111, 0));
    for (int x = 0; x < APP_SCREEN_W; x += 16) {
        // The leftmost tile comes from x 0 of the UI image and the others repeat the tile at x 16.
        // The blit ignores the width and height in dst.
        SDL_Rect src = {(Sint16)(x ? 16 : 0), 0, 16, 16}, dst = {(Sint16)x, 0, 0, 0};
        SDL_BlitSurface(gUISurface, &src, gSurfaceMain, &dst);
    }
    app_draw_today_time();
    app_draw_battery();
    text_printf(0, gSurfaceMain, 16, 0, g_white, "%s", APP_TITLE);
    callback_table *cb = sys_get_callback();
    if (cb && cb->draw)
        cb->draw();
    g_text_cache_limit = TEXT_CACHE_ENTRIES;
    return screen_pixels();
}

// The suite builds its files, screen and resources once; SetUp and TearDown bring the screen stack
// and globals back to a known state around each test, and the tests also call them between their
// cases.
class Frames : public ::testing::Test {
protected:
    static TempDir *work;
    static TempDir *proc;
    static std::vector<std::string> names;
    static std::vector<menu_item> list;

    static void SetUpTestSuite()
    {
        work = new TempDir;
        proc = new TempDir;
        ASSERT_EQ(chdir(work->path.c_str()), 0);
        setenv("VESK_PROC_DIR", proc->path.c_str(), 1);
        ts_write_file(*proc / "battery", "4150\n");
        ASSERT_EQ(ts_start("/dev/null", &gSurfaceMain), "");
        sys_copy_text(sys_path_list, sizeof sys_path_list, ts_res_dir().c_str());
        gui_open_resource();
        ASSERT_NE(gUISurface, nullptr);
        dgio_open();
        const char *rows[] = {"<Music>", "01 - Morning Song.mp3", "02 - \xE5\xA4\x9C\xE6\x98\x8E\xE3\x81\x91.mp3",
                              "readme", "03 - Blue Train (Live).ogg"};
        for (int i = 0; i < 20; i++)
            names.push_back(rows[i % 5]);
        // The items point into the strings of names, so names must be complete first: a later
        // push_back could move the strings and leave the pointers dangling.
        for (auto &n : names)
            list.push_back({n.c_str()});
        // sys_menu gets no count, so a null name marks the end of the list.
        list.push_back({nullptr});
        std::string text;
        for (int i = 0; i < 60; i++)
            text += i % 3 ? "The quick brown fox jumps over the lazy dog, far across the field to the woods.\n"
                          : "\xE5\x90\xBE\xE8\xBC\xA9\xE3\x81\xAF\xE7\x8C\xAB\xE3\x81\xA7\xE3\x81\x82\xE3\x82\x8B"
                            "\xE3\x80\x82 short\n";
        ts_write_file(*work / "reading.txt", text);
        ASSERT_EQ(ts_make_mp3(*work / "song.mp3", 30, "\xE5\xA4\x9C\xE6\x98\x8E\xE3\x81\x91 Morning Version, "
                              "a title long enough to wrap onto a second line", "Artist", "Album"), 0);
    }
    static void TearDownTestSuite()
    {
        dgio_close();
        gui_close_resource();
        ts_stop();
        gSurfaceMain = nullptr;
        unsetenv("VESK_PROC_DIR");
        delete proc;
        delete work;
    }
    void SetUp() override
    {
        // Each screen starts with no kept texts, so entries found after its frames come from that
        // screen.
        text_cache_clear();
        g_lock_flag = 0;
        g_font_size = 0;
        sys_init(gSurfaceMain);
    }
    void TearDown() override
    {
        // The guard ends the loop after SYS_STACK_MAX rounds even if a return fails to lower the
        // depth.
        for (int guard = 0; sys_get_depth() > 0 && guard < SYS_STACK_MAX; guard++)
            sys_return(LIST_CANCEL);
        g_font_size = 0;
    }

    // Draws one frame as the main loop does and the plain frame of the same
    // moment; a frame whose clock minute turned while drawing is drawn again.
    // The mixer waits meanwhile, so the time played holds still.
    static int frame_mismatch(frame *drawn)
    {
        for (int attempt = 0; attempt < 3; attempt++) {
            time_t t0 = time(nullptr);
            SDL_LockAudio();
            app_draw();
            *drawn = screen_pixels();
            // Both drawings use the same surface, so the first is copied out before this one
            // overwrites it. The plain frame is what stays on the surface afterwards.
            frame plain = plain_frame();
            SDL_UnlockAudio();
            // Only the minute is compared: a start at 119 s and an end at 120 s give 1 and 2, so
            // the pair is drawn again.
            if (time(nullptr) / 60 == t0 / 60)
                return differing(*drawn, plain);
        }
        // Three attempts that each crossed a minute give -1, which fails the callers' check for 0
        // instead of passing as a match.
        return -1;
    }

    static void open_screen(const std::string &name)
    {
        if (name == "menu") {
            sys_get_callback()->loop((int)SDL_GetTicks());  // the main menu opens its chooser
        } else if (name == "list") {
            sys_menu(list.data());
        } else if (name == "reader") {
            sys_set_path((*work / "reading.txt").c_str());
            sys_call(SYS_ID_TEXT);
        } else if (name == "player") {
            sys_set_path((*work / "song.mp3").c_str());
            sys_call(SYS_ID_MUSIC);
        }
    }
};

TempDir *Frames::work;
TempDir *Frames::proc;
std::vector<std::string> Frames::names;
std::vector<menu_item> Frames::list;

TEST_F(Frames, EveryScreenMatchesThePlainDrawingFrameAfterFrame)
{
    struct Case {
        const char *screen;
        int font;
        // Points to a member that is itself a function pointer, so a screen may leave it null; it
        // is tested before the call.
        void (*callback_table::*button)(void);   // pressed before each frame, or none
    };
    const Case cases[] = {
        {"menu", 0, nullptr},
        {"menu", 0, &callback_table::down},
        {"list", 0, &callback_table::down},
        {"list", 1, &callback_table::down},
        {"list", 2, &callback_table::down},
        {"reader", 0, &callback_table::down},
        {"reader", 1, &callback_table::down},
        {"reader", 2, &callback_table::down},
        {"reader", 0, &callback_table::right},   // the font cycles
        {"player", 0, nullptr},
        {"player", 0, &callback_table::down},    // the volume steps down
    };
    for (const Case &c : cases) {
        g_font_size = c.font;
        open_screen(c.screen);
        frame previous;
        int changes = 0;
        for (int i = 0; i < 18; i++) {
            callback_table *cb = sys_get_callback();
            if (c.button && cb->*c.button)
                (cb->*c.button)();
            frame drawn;
            ASSERT_EQ(frame_mismatch(&drawn), 0) << c.screen << " font " << c.font << " frame " << i;
            // The first frame has no predecessor, so 18 frames give at most 17 changes.
            changes += i > 0 && drawn != previous;
            previous = drawn;
        }
        EXPECT_GT(text_cache_entries(), 0) << c.screen;
        if (c.button) {
            EXPECT_GT(changes, 0) << c.screen << ": the button changed nothing on the screen";
        }
        // The fixture runs these only around the whole test, so without them the next case would
        // open its screen on top of this one. The closing SetUp leaves a state the fixture's own
        // TearDown can undo.
        TearDown();
        SetUp();
    }
}

TEST_F(Frames, ChangedTextsShowAtTheNextFrame)
{
    struct Case {
        const char *screen;
        const char *what;
        void (*change)(void);
    };
    const Case cases[] = {
        {"menu", "lock mark", [] { g_lock_flag = !g_lock_flag; }},
        {"menu", "voltage", [] { ts_write_file(*proc / "battery", "3020\n"); }},
        {"player", "time played", [] {
             SDL_LockAudio();
             g_sample_bytes = g_sample_bytes + MUSIC_BYTES_PER_SEC;
             SDL_UnlockAudio();
         }},
        {"player", "volume", [] { sys_get_callback()->up(); }},
    };
    for (const Case &c : cases) {
        open_screen(c.screen);
        if (std::string(c.what) == "volume")
            sys_get_callback()->down();   // from the top, so that up changes it
        frame before, after;
        ASSERT_EQ(frame_mismatch(&before), 0) << c.what;
        // The second round compares a frame drawn after the texts have had a chance to be kept,
        // which is when a stale one could show.
        ASSERT_EQ(frame_mismatch(&before), 0) << c.what;
        // Held until the comparison is done, so playback cannot move the time played between the
        // two frames. The lock nests, so the inner lock and unlock pairs do not let the mixer run.
        SDL_LockAudio();
        app_draw();
        before = screen_pixels();
        c.change();
        ASSERT_EQ(frame_mismatch(&after), 0) << c.what << " shown stale";
        // Matching the plain frame would also succeed if the change had no visible effect, so the
        // picture must differ as well.
        EXPECT_GT(differing(before, after), 0) << c.what << " did not change";
        SDL_UnlockAudio();
        // SetUp does not restore the battery file, so the voltage is put back here for the next
        // case.
        ts_write_file(*proc / "battery", "4150\n");
        TearDown();
        SetUp();
    }
}

} // namespace
