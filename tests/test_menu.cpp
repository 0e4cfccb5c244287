// The main menu driven the way the main loop drives it: its loop slot opens the
// main menu, and the list chooser's and the player's own slots make the choices,
// against a real database in a temporary working directory.
#include <gtest/gtest.h>

#include <SDL.h>
#include <limits.h>
#include <sqlite3.h>
#include <string.h>
#include <unistd.h>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mini_db_test.h"
#include "mini_gui.h"
#include "mini_menu.h"
#include "mini_music_test.h"
#include "mini_uty_test.h"
#include "mini_view_test.h"
#include "test_support.h"

namespace {

typedef void (*callback_table::*button_slot)(void);

// A flip of the screen while a test records them: when, the rows the
// program's connection held then, and the screen's pixels.
struct Flip {
    int                 ticks;
    int                 rows;
    std::vector<Uint16> pixels;
};

std::vector<Flip> *g_flips;

int stored_rows(void)
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(g_db, "SELECT count(*) FROM songlist;", -1, &st, nullptr) != SQLITE_OK)
        return -1;
    int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
}

}  // namespace

// Every flip the program makes passes here on its way to SDL, so a test can
// read the screen at the moment it was shown.
int gui_flip(SDL_Surface *screen)
{
    if (g_flips && screen) {
        const Uint16 *px = (const Uint16 *)screen->pixels;
        g_flips->push_back({(int)SDL_GetTicks(), stored_rows(),
                            std::vector<Uint16>(px, px + screen->h * screen->pitch / 2)});
    }
    return SDL_Flip(screen);
}

namespace {

enum { MAIN_LASTPLAY, MAIN_DIR, MAIN_ARTIST, MAIN_ALBUM, MAIN_ALL, MAIN_SCAN };

class MenuTest : public ::testing::Test {
protected:
    static SDL_Surface *screen;

    static void SetUpTestSuite()
    {
        ASSERT_EQ(ts_start("/dev/null", &screen), "");
    }

    static void TearDownTestSuite()
    {
        ts_stop();
    }

    TempDir dir;
    char old_cwd[SYS_PATH_MAX] = "";

    void SetUp() override
    {
        ASSERT_NE(nullptr, screen);
        ASSERT_NE(nullptr, getcwd(old_cwd, sizeof old_cwd));
        ASSERT_EQ(0, chdir(dir.path.c_str()));
        db_init();
        ASSERT_NE(nullptr, g_db);
        sys_clear_path();
        sys_set_lastplay("");
        sys_init(screen);
        ASSERT_EQ(menu_get_callback(), sys_get_callback());
        ASSERT_EQ(0, sys_get_depth());
    }

    void TearDown() override
    {
        unwind();
        db_free();
        EXPECT_EQ(0, chdir(old_cwd));
    }

    // Leaves every module above the main menu; a cancel makes none of them start another.
    static void unwind(void)
    {
        for (int guard = 0; sys_get_depth() > 0 && guard < SYS_STACK_MAX * 4; guard++)
            sys_return(LIST_CANCEL);
    }

    static void sql(const std::string &statement)
    {
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(g_db, statement.c_str(), nullptr, nullptr, nullptr));
    }

    static void insert_song(const std::string &path, const std::string &title,
                            const std::string &artist = "Unknown", const std::string &album = "Unknown")
    {
        char *s = sqlite3_mprintf("INSERT INTO songlist VALUES ('%q','%q','%q','%q');", path.c_str(),
                                  title.c_str(), artist.c_str(), album.c_str());
        sql(s);
        sqlite3_free(s);
    }

    static int rows(void) { return stored_rows(); }

    static bool chooser_open(void)
    {
        return sys_get_callback() == text_get_callback() && sys_get_id() == SYS_ID_LIST;
    }

    static bool menu_active(void)
    {
        return sys_get_callback() == menu_get_callback();
    }

    // The file the player is playing, "" when the player is not the active module.
    static std::string played(void)
    {
        if (sys_get_callback() != music_get_callback())
            return "";
        return sys_get_path();
    }

    static std::string caption(void)
    {
        const char *c = sys_get_msg_caption();
        return c ? c : "";
    }

    // The texts of the list the chooser was opened on.
    static std::vector<std::string> shown(void)
    {
        std::vector<std::string> texts;
        const menu_item *m = (const menu_item *)sys_get_ptr();
        for (; m && m->text; m++)
            texts.push_back(m->text);
        return texts;
    }

    static std::vector<std::string> main_texts(void)
    {
        return {"Last played song", "Directory", "Artist", "Album", "All songs", "Scan current directory"};
    }

    static void press(button_slot slot)
    {
        callback_table *cb = sys_get_callback();
        ASSERT_NE(nullptr, cb);
        ASSERT_NE(nullptr, cb->*slot);
        (cb->*slot)();
    }

    // Selects line index of the open chooser and enters it.
    static void choose(int index)
    {
        ASSERT_TRUE(chooser_open());
        for (int i = 0; i < index; i++)
            press(&callback_table::down);
        press(&callback_table::enter);
    }

    // What the main loop does while the menu is the active module.
    static void open_main(void)
    {
        ASSERT_TRUE(menu_active());
        menu_get_callback()->loop(0);
        ASSERT_TRUE(chooser_open());
        ASSERT_EQ(" Main Menu ", caption());
        ASSERT_EQ(main_texts(), shown());
    }

    static void pick_main(int item)
    {
        open_main();
        choose(item);
    }

    static int index_of(const std::vector<std::string> &texts, const std::string &t)
    {
        for (size_t i = 0; i < texts.size(); i++)
            if (texts[i] == t)
                return (int)i;
        return -1;
    }

    // Player results as the player itself produces them.
    static void player_next(void) { press(&callback_table::right); }
    static void player_cancel(void) { press(&callback_table::cancel); }
    static void player_prev(void)
    {
        g_sample_bytes = 0;  // within the first two seconds left means previous
        press(&callback_table::left);
    }
    // A song ends when its audio has played out: passes of the loop until
    // the list has moved on to another song (at most 3 s).
    static void player_end(void)
    {
        std::string was = played();
        for (int i = 0; i < 600 && played() == was; i++) {
            press(&callback_table::draw);
            sys_get_callback()->loop(SDL_GetTicks());
            SDL_Delay(5);
        }
    }
};

SDL_Surface *MenuTest::screen;

enum step { NEXT, PREV, END };

struct step_case {
    const char        *name;
    int                songs;
    int                chosen;
    std::vector<step>  steps;
    std::vector<int>   expect;  // position played after each step
    bool               real;    // real files: only a song that started can end
};

TEST_F(MenuTest, PlayerResultsStepThroughSongListWithWrapAround)
{
    const step_case cases[] = {
        {"next on the last plays the first", 3, 2, {NEXT}, {0}, false},
        {"previous on the first plays the last", 3, 0, {PREV}, {2}, false},
        {"one song: next plays it again", 1, 0, {NEXT, NEXT}, {0, 0}, false},
        {"one song: previous plays it again", 1, 0, {PREV}, {0}, false},
        {"ended songs play on round the list", 2, 0, {END, END, END}, {1, 0, 1}, true},
        {"round the list and back", 3, 1, {NEXT, NEXT, NEXT, PREV, PREV}, {2, 0, 1, 0, 2}, false},
    };
    for (const step_case &c : cases) {
        SCOPED_TRACE(c.name);
        unwind();
        sql("DELETE FROM songlist;");
        std::map<std::string, std::string> path_of;
        for (int i = 0; i < c.songs; i++) {
            std::string title = "Song " + std::to_string(i);
            path_of[title] = dir / ("song" + std::to_string(i) + ".mp3");
            if (c.real) {
                ASSERT_EQ(0, ts_make_mp3(path_of[title], 0.2, title));  // tagged length 0 s
            }
            insert_song(path_of[title], title);
        }
        pick_main(MAIN_ALL);
        ASSERT_EQ(" All Songs ", caption());
        std::vector<std::string> titles = shown();
        ASSERT_EQ((size_t)c.songs, titles.size());

        choose(c.chosen);
        ASSERT_EQ(path_of[titles[c.chosen]], played());
        for (size_t i = 0; i < c.steps.size(); i++) {
            if (c.steps[i] == NEXT)
                player_next();
            else if (c.steps[i] == PREV)
                player_prev();
            else
                player_end();
            const std::string &want = path_of[titles[c.expect[i]]];
            EXPECT_EQ(want, played()) << "after step " << i;
            EXPECT_EQ(want, sys_get_lastplay()) << "after step " << i;
        }
        EXPECT_EQ(1, sys_get_depth());
    }
}

TEST_F(MenuTest, PlayerCancelReopensTheSongListUnderItsCaption)
{
    insert_song(dir / "x1.mp3", "One", "Ann", "First");
    insert_song(dir / "x2.mp3", "Two", "Ann", "First");
    insert_song(dir / "x3.mp3", "Three", "Bob", "Second");

    pick_main(MAIN_ARTIST);
    choose(index_of(shown(), "Ann"));
    ASSERT_EQ(" Songs ", caption());
    std::vector<std::string> titles = shown();
    ASSERT_EQ(2u, titles.size());

    choose(1);
    EXPECT_EQ(titles[1] == "One" ? dir / "x1.mp3" : dir / "x2.mp3", played());
    player_cancel();
    ASSERT_TRUE(chooser_open());
    EXPECT_EQ(" Songs ", caption());
    EXPECT_EQ(titles, shown());
    EXPECT_EQ(1, sys_get_depth());

    // Still a song list: a choice plays rather than opening anything else.
    choose(0);
    EXPECT_EQ(titles[0] == "One" ? dir / "x1.mp3" : dir / "x2.mp3", played());
}

struct road_case {
    const char              *name;
    int                      main_item;
    const char              *list_caption;
    std::string              key;
    std::vector<std::string> titles;  // songs of that key, in any order
};

TEST_F(MenuTest, KeyChosenOpensItsSongsAndCancelGoesToMainMenu)
{
    insert_song(dir / "a.mp3", "Alpha", "O'Hara", "Blue");
    insert_song(dir / "b.mp3", "Beta", "O'Hara", "Red");
    insert_song(dir / "c.mp3", "Gamma", "Zed", "Red");

    const road_case cases[] = {
        {"artist with an apostrophe", MAIN_ARTIST, " Artists ", "O'Hara", {"Alpha", "Beta"}},
        {"artist", MAIN_ARTIST, " Artists ", "Zed", {"Gamma"}},
        {"album", MAIN_ALBUM, " Albums ", "Red", {"Beta", "Gamma"}},
    };
    for (const road_case &c : cases) {
        SCOPED_TRACE(c.name);
        pick_main(c.main_item);
        ASSERT_TRUE(chooser_open());
        EXPECT_EQ(c.list_caption, caption());
        int k = index_of(shown(), c.key);
        ASSERT_LE(0, k);

        choose(k);
        ASSERT_TRUE(chooser_open());
        EXPECT_EQ(" Songs ", caption());
        std::vector<std::string> titles = shown();
        std::sort(titles.begin(), titles.end());
        EXPECT_EQ(c.titles, titles);

        press(&callback_table::cancel);
        EXPECT_TRUE(menu_active());
        EXPECT_EQ(0, sys_get_depth());
    }
    // The mode went back to the main menu: its entries mean themselves again.
    pick_main(MAIN_ALL);
    EXPECT_EQ(" All Songs ", caption());
    EXPECT_EQ(3u, shown().size());
}

struct menu_case {
    const char      *name;
    std::vector<int> path;  // main menu item, then lines chosen on the way
};

TEST_F(MenuTest, MenuButtonInAnyListOpensMainMenuAtOnce)
{
    insert_song(dir / "a.mp3", "Alpha", "Ann", "Blue");
    insert_song(dir / "b.mp3", "Beta", "Bob", "Blue");

    const menu_case cases[] = {
        {"main menu", {}},
        {"artists", {MAIN_ARTIST}},
        {"albums", {MAIN_ALBUM}},
        {"all songs", {MAIN_ALL}},
        {"songs of an artist", {MAIN_ARTIST, 0}},
        {"songs of an album", {MAIN_ALBUM, 0}},
    };
    for (const menu_case &c : cases) {
        SCOPED_TRACE(c.name);
        open_main();
        for (int line : c.path)
            choose(line);
        ASSERT_TRUE(chooser_open());
        press(&callback_table::menu);
        EXPECT_TRUE(chooser_open());
        EXPECT_EQ(" Main Menu ", caption());
        EXPECT_EQ(main_texts(), shown());
        EXPECT_EQ(1, sys_get_depth());
        // Mode 0 again: "Album" opens the albums, not whatever line 3 was before.
        choose(MAIN_ALBUM);
        EXPECT_EQ(" Albums ", caption());
        EXPECT_EQ(std::vector<std::string>{"Blue"}, shown());
        press(&callback_table::cancel);
        ASSERT_TRUE(menu_active());
    }
}

TEST_F(MenuTest, RoadsWithoutANewScreenBringTheMainMenuBack)
{
    struct {
        const char *name;
        bool        close_db;
        int         item;  // -1: the cancel button
    } cases[] = {
        {"cancel in the main menu", false, -1},
        {"artists without a database", true, MAIN_ARTIST},
        {"albums without a database", true, MAIN_ALBUM},
        {"all songs without a database", true, MAIN_ALL},
    };
    insert_song(dir / "a.mp3", "Alpha");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.close_db)
            db_free();
        open_main();
        if (c.item < 0)
            press(&callback_table::cancel);
        else
            choose(c.item);
        EXPECT_TRUE(menu_active());
        EXPECT_EQ(0, sys_get_depth());
        open_main();
        press(&callback_table::cancel);
    }
}

// A chooser without memory for its state returns from its init, before it
// shows anything: whichever entry its cursor would have stood on, the main
// menu opens no screen, drops a library list, and shows the main menu again.
TEST_F(MenuTest, AChooserWithoutMemoryIsNoChoice)
{
    insert_song(dir / "a.mp3", "Alpha", "Ann");
    insert_song(dir / "b.mp3", "Beta", "Bob");
    struct {
        const char *name;
        int         item;  // -1: the main menu itself
        int         downs;
    } cases[] = {
        {"main menu, on its first entry", -1, 0},
        {"main menu, on Directory", -1, MAIN_DIR},
        {"artists, on the second", MAIN_ARTIST, 1},
        {"all songs, on the second", MAIN_ALL, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.item < 0)
            open_main();
        else
            pick_main(c.item);
        ASSERT_TRUE(chooser_open());
        for (int i = 0; i < c.downs; i++)
            press(&callback_table::down);
        sys_return(VIEW_NO_MEMORY);
        EXPECT_TRUE(menu_active());
        EXPECT_EQ(0, sys_get_depth());
        EXPECT_EQ("", played());
        open_main();
        press(&callback_table::cancel);
    }
}

TEST_F(MenuTest, EmptyLibraryOpensEmptyListsThatCancelLeaves)
{
    struct {
        const char *name;
        int         item;
        const char *caption;
    } cases[] = {
        {"artists", MAIN_ARTIST, " Artists "},
        {"albums", MAIN_ALBUM, " Albums "},
        {"all songs", MAIN_ALL, " All Songs "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pick_main(c.item);
        ASSERT_TRUE(chooser_open());
        EXPECT_EQ(c.caption, caption());
        EXPECT_TRUE(shown().empty());
        press(&callback_table::enter);   // nothing to choose: the list stays
        EXPECT_TRUE(chooser_open());
        EXPECT_EQ("", played());
        press(&callback_table::cancel);
        EXPECT_TRUE(menu_active());
        EXPECT_EQ(0, sys_get_depth());
    }
}

TEST_F(MenuTest, DirectoryEntryEmptiesPathAndOpensBrowserInWorkingDirectory)
{
    sys_set_path("/somewhere/else");
    pick_main(MAIN_DIR);
    EXPECT_STREQ("", sys_get_path());
    ASSERT_EQ(text_get_callback(), sys_get_callback());
    EXPECT_EQ(SYS_ID_DIR, sys_get_id());
    ASSERT_NE(nullptr, tmng);
    EXPECT_EQ(dir.path, std::string(tmng->cur_dir));

    // The browser's menu button hands its directory back and the main menu returns.
    press(&callback_table::menu);
    EXPECT_TRUE(menu_active());
    EXPECT_EQ(dir.path, std::string(sys_get_path()));
    open_main();
}

TEST_F(MenuTest, LastPlayedSongStartsThePlayerOnThatFile)
{
    ASSERT_EQ(0, ts_run("mkdir -p " + ts_quote(dir / "music")));
    ASSERT_EQ(0, ts_make_mp3(dir / "music/a.mp3", 0.2, "A"));
    ASSERT_EQ(0, ts_make_mp3(dir / "music/b.mp3", 0.2, "B"));
    sys_set_lastplay((dir / "music/b.mp3").c_str());

    pick_main(MAIN_LASTPLAY);
    EXPECT_EQ(dir / "music/b.mp3", played());
    EXPECT_EQ(2, sys_get_depth());  // the browser and its player above the menu
}

TEST_F(MenuTest, ScanEntersTheTreeOfThePathParameterBehindAMessageBox)
{
    ASSERT_EQ(0, ts_run("mkdir -p " + ts_quote(dir / "music/sub")));
    ASSERT_EQ(0, ts_make_mp3(dir / "music/a.mp3", 0.2, "A", "Ann", "Blue"));
    ASSERT_EQ(0, ts_make_mp3(dir / "music/sub/b.mp3", 0.2, "B", "Bob", "Red"));
    sys_set_path((dir / "music").c_str());
    SDL_FillRect(screen, nullptr, 0);

    pick_main(MAIN_SCAN);
    EXPECT_EQ(2, rows());
    EXPECT_TRUE(menu_active());
    EXPECT_EQ(0, sys_get_depth());
    Uint16 green = (Uint16)SDL_MapRGB(screen->format, 0, 192, 0);
    const Uint16 *px = (const Uint16 *)screen->pixels;
    EXPECT_EQ(green, px[150 * 320 + 210]);  // inside the box, below the text
    EXPECT_EQ(0, px[150 * 320 + 230]);       // right of the box

    pick_main(MAIN_ALL);
    std::vector<std::string> titles = shown();
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), titles);
}

// The screen a flip should show: the screen before the scan, the box drawn
// twice, and below its text the count when one is given; then, when given,
// the box drawn twice over it with the text then.
std::vector<Uint16> scan_screen(SDL_Surface *like, Uint32 background, int count, const char *then = nullptr)
{
    SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, like->w, like->h, 16, like->format->Rmask,
                                          like->format->Gmask, like->format->Bmask, 0);
    std::vector<Uint16> px;
    if (!s)
        return px;
    SDL_FillRect(s, nullptr, background);
    gui_draw_messagebox(s, "Scanning...");
    gui_draw_messagebox(s, "Scanning...");
    if (count >= 0)
        text_printf(0, s, 100, 96, g_white, "%d", count);
    for (int i = 0; then && i < 2; i++)
        gui_draw_messagebox(s, then);
    const Uint16 *p = (const Uint16 *)s->pixels;
    px.assign(p, p + s->h * s->pitch / 2);
    SDL_FreeSurface(s);
    return px;
}

// A scan long enough to take seconds redraws the box with the number of
// music files met so far beneath "Scanning...", at most four times a second,
// and changes nothing else on the screen.
TEST_F(MenuTest, ScanBoxShowsTheCountOfFilesMetAtMostFourTimesASecond)
{
    // The tree doubles until its scan takes a second here, however fast the
    // machine: 5,000 files, then 10,000, up to 80,000. Copies, not links: the
    // scan enters a file reached through several links once.
    const int per_dir = 100;
    ASSERT_EQ(0, ts_make_mp3(dir / "tiny.mp3", 0.1, "Tiny", "Ann", "Blue"));
    sys_set_path((dir / "music").c_str());
    Uint32 background = SDL_MapRGB(screen->format, 40, 80, 120);
    std::vector<Flip> flips;
    int dirs = 0, elapsed = 0;
    for (int want = 50; want <= 800 && elapsed < 1000; want *= 2) {
        for (; dirs < want; dirs++) {
            std::string sub = dir / ("music/d" + std::to_string(dirs));
            ASSERT_EQ(0, ts_run("mkdir -p " + ts_quote(sub)));
            for (int f = 0; f < per_dir; f++)
                ASSERT_EQ(0, ts_copy_file(dir / "tiny.mp3", sub + "/s" + std::to_string(f) + ".mp3"));
        }
        sql("DELETE FROM songlist;");
        SDL_FillRect(screen, nullptr, background);
        open_main();
        flips.clear();
        g_flips = &flips;
        int start = (int)SDL_GetTicks();
        choose(MAIN_SCAN);
        elapsed = (int)SDL_GetTicks() - start;
        g_flips = nullptr;
        ASSERT_EQ(dirs * per_dir, rows());
    }
    ASSERT_GE(elapsed, 1000) << "the tree is scanned too fast here to see the count";

    ASSERT_GE(flips.size(), 3u);
    std::vector<Uint16> plain_box = scan_screen(screen, background, -1);
    EXPECT_TRUE(flips[1].pixels == plain_box);
    size_t counts = flips.size() - 2;
    EXPECT_LE((int)counts, elapsed / 250);
    for (size_t i = 2; i < flips.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_GE(flips[i].ticks - flips[i - 1].ticks, 240);   // 250 ms, less what one drawing takes
        EXPECT_GT(flips[i].rows, flips[i - 1].rows);
        EXPECT_TRUE(flips[i].pixels == scan_screen(screen, background, flips[i].rows))
            << "the screen does not show the count " << flips[i].rows;
    }
    EXPECT_TRUE(menu_active());
}

// A library another program holds longer than the scan waits: the scan
// stops, its box says so for a moment, and the main menu comes back.
TEST_F(MenuTest, ScanOfALibraryAnotherProgramHoldsSaysSoInItsBox)
{
    ASSERT_EQ(0, ts_run("mkdir -p " + ts_quote(dir / "music")));
    ASSERT_EQ(0, ts_make_mp3(dir / "music/a.mp3", 0.2, "A"));
    sys_set_path((dir / "music").c_str());
    Uint32 background = SDL_MapRGB(screen->format, 40, 80, 120);
    SDL_FillRect(screen, nullptr, background);
    const int waits = g_db_scan_busy_ms;
    g_db_scan_busy_ms = 100;
    DbHolder other(dir / DB_FILE, "BEGIN IMMEDIATE; INSERT INTO songlist VALUES ('held','t','a','b');");
    ASSERT_TRUE(other.held());
    std::vector<Flip> flips;
    g_flips = &flips;
    pick_main(MAIN_SCAN);
    g_flips = nullptr;
    g_db_scan_busy_ms = waits;
    other.release();
    ASSERT_GE(flips.size(), 4u);
    EXPECT_TRUE(flips[1].pixels == scan_screen(screen, background, -1));
    EXPECT_TRUE(flips.back().pixels == scan_screen(screen, background, -1, "Library busy"));
    EXPECT_GE(SDL_GetTicks() - flips.back().ticks, 1000u) << "the box was not held on the screen";
    EXPECT_EQ(0, rows());
    EXPECT_TRUE(menu_active());
}

// The paths the library holds.
std::set<std::string> stored_paths(void)
{
    std::set<std::string> paths;
    song_entry *list = db_songlist(nullptr, nullptr);
    for (int i = 0; list && list[i].used; i++)
        paths.insert(list[i].path);
    db_songlist_free(list);
    return paths;
}

// A song played from a list leaves its file in the path parameter: the scan
// then walks that file's directory.
TEST_F(MenuTest, ScanAfterPlayingFromAListScansThatSongsDirectory)
{
    ASSERT_EQ(0, ts_run("mkdir -p " + ts_quote(dir / "music")));
    ASSERT_EQ(0, ts_make_mp3(dir / "music/a.mp3", 0.2, "A"));
    ASSERT_EQ(0, ts_make_mp3(dir / "music/b.mp3", 0.2, "B"));
    insert_song(dir / "music/a.mp3", "A");

    pick_main(MAIN_ALL);
    choose(0);
    ASSERT_EQ(dir / "music/a.mp3", played());
    player_cancel();
    press(&callback_table::cancel);
    ASSERT_TRUE(menu_active());

    pick_main(MAIN_SCAN);
    EXPECT_EQ(dir / "music/a.mp3", std::string(sys_get_path()));
    std::set<std::string> expected = {dir / "music/a.mp3", dir / "music/b.mp3"};
    EXPECT_EQ(expected, stored_paths());
    EXPECT_TRUE(menu_active());
}

// What the scan walks for each path parameter: a directory as it is, the
// working directory for an empty path, a file's own directory, relative or
// absolute; a path that names nothing enters nothing.
TEST_F(MenuTest, ScanWalksTheDirectoryThePathParameterNames)
{
    ASSERT_EQ(0, ts_make_mp3(dir / "top.mp3", 0.1));
    ASSERT_EQ(0, ts_run("mkdir -p " + ts_quote(dir / "music/sub")));
    for (const char *name : {"music/a.mp3", "music/b.mp3", "music/sub/c.mp3"})
        ASSERT_EQ(0, ts_copy_file(dir / "top.mp3", dir / name));
    char cwd[SYS_PATH_MAX];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    std::string here = cwd;
    std::set<std::string> whole = {here + "/top.mp3", here + "/music/a.mp3", here + "/music/b.mp3",
                                   here + "/music/sub/c.mp3"};
    std::set<std::string> music = {dir / "music/a.mp3", dir / "music/b.mp3", dir / "music/sub/c.mp3"};
    struct Case { std::string path; std::set<std::string> entered; } cases[] = {
        {"", whole},
        {"top.mp3", whole},
        {dir / "music", music},
        {dir / "music/a.mp3", music},
        {"music/sub/c.mp3", {"music/sub/c.mp3"}},
        {dir / "music/missing.mp3", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("path \"" + c.path + "\"");
        sql("DELETE FROM songlist;");
        sys_set_path(c.path.c_str());
        pick_main(MAIN_SCAN);
        EXPECT_EQ(c.entered, stored_paths());
        EXPECT_EQ(c.path, std::string(sys_get_path()));
        EXPECT_TRUE(menu_active());
    }
}

TEST_F(MenuTest, EveryRowOfALongSongListIsChosenAndPlaysOn)
{
    const int songs = 1100;
    std::map<std::string, std::string> path_of;
    sql("BEGIN;");
    for (int i = 0; i < songs; i++) {
        std::string title = "Song " + std::to_string(i);
        path_of[title] = dir / ("m" + std::to_string(i) + ".mp3");
        insert_song(path_of[title], title);
    }
    sql("COMMIT;");

    pick_main(MAIN_ALL);
    std::vector<std::string> titles = shown();
    ASSERT_EQ((size_t)songs, titles.size());

    choose(songs - 2);  // past the 1024 lines the chooser once held
    ASSERT_EQ(path_of[titles[songs - 2]], played());
    player_cancel();
    choose(1023);
    ASSERT_EQ(path_of[titles[1023]], played());
    for (int pos = 1024; pos < songs; pos++) {
        player_next();
        ASSERT_EQ(path_of[titles[pos]], played()) << "position " << pos;
    }
    player_next();
    EXPECT_EQ(path_of[titles[0]], played());
    player_prev();
    EXPECT_EQ(path_of[titles[songs - 1]], played());
    player_prev();
    EXPECT_EQ(path_of[titles[songs - 2]], played());
}

// A text of that many bytes, and whether it is taken (played, chosen).
struct length_case {
    size_t length;
    bool   taken;
};

TEST_F(MenuTest, SongPathLongerThanThePathParameterIsNotPlayed)
{
    const length_case cases[] = {
        {512, true},
        {1024, true},
        {PATH_MAX - 1, true},
        {SYS_PATH_MAX, false},
    };
    for (const length_case &c : cases) {
        SCOPED_TRACE(c.length);
        unwind();
        sql("DELETE FROM songlist;");
        std::string path = "/" + std::string(c.length - 1, 'p');
        insert_song(path, "Long");
        pick_main(MAIN_ALL);
        choose(0);
        if (c.taken) {
            EXPECT_EQ(path, played());
            continue;
        }
        EXPECT_TRUE(chooser_open());
        EXPECT_EQ(" All Songs ", caption());
        EXPECT_EQ(std::vector<std::string>{"Long"}, shown());
        EXPECT_EQ(1, sys_get_depth());
    }
}

TEST_F(MenuTest, PlayingOnIntoAnOverLongPathReopensTheSongList)
{
    insert_song(dir / "short.mp3", "Short");
    insert_song("/" + std::string(SYS_PATH_MAX, 'p'), "Long");
    pick_main(MAIN_ALL);
    std::vector<std::string> titles = shown();
    int s = index_of(titles, "Short");
    ASSERT_LE(0, s);

    choose(s);
    ASSERT_EQ(dir / "short.mp3", played());
    if (s == 0)
        player_next();
    else
        player_prev();
    ASSERT_TRUE(chooser_open());
    EXPECT_EQ(titles, shown());
    EXPECT_EQ(dir / "short.mp3", std::string(sys_get_lastplay()));

    choose(s);  // still the song list
    EXPECT_EQ(dir / "short.mp3", played());
}

TEST_F(MenuTest, KeyLongerThanItsBufferIsNotChosen)
{
    const length_case cases[] = {
        {MENU_KEY_MAX - 1, true},
        {MENU_KEY_MAX, false},
    };
    for (const length_case &c : cases) {
        SCOPED_TRACE(c.length);
        unwind();
        sql("DELETE FROM songlist;");
        std::string artist(c.length, 'a');
        insert_song(dir / "k.mp3", "Keyed", artist);
        insert_song(dir / "o.mp3", "Other", "Other");
        pick_main(MAIN_ARTIST);
        std::vector<std::string> artists = shown();
        ASSERT_LE(0, index_of(artists, artist));
        choose(index_of(artists, artist));
        ASSERT_TRUE(chooser_open());
        if (c.taken) {
            EXPECT_EQ(" Songs ", caption());
            EXPECT_EQ(std::vector<std::string>{"Keyed"}, shown());
            continue;
        }
        EXPECT_EQ(" Artists ", caption());
        EXPECT_EQ(artists, shown());
        // Still the artist list: another artist leads to its songs.
        choose(index_of(artists, "Other"));
        EXPECT_EQ(" Songs ", caption());
        EXPECT_EQ(std::vector<std::string>{"Other"}, shown());
    }
}

}  // namespace
