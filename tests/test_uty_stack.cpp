// The module stack with modules of the test's own: small tables that record
// every slot called. This file provides the three table accessors (and the two
// settings the framework's table names), so the real modules are not linked in.
#include "mini_uty_test.h"
#include "test_support.h"
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

// Runs the module stack on three recording modules and compares the order of slot calls, the
// depth, the ids, the results and the saved pointers with what is expected. The framework gets
// their tables from the accessors below; the slots behind them add to g_log and then run the hooks
// in g_mods, through which a test calls back into the framework from inside a slot. The fixture
// names the modules, calls sys_init and clears the log, in that order, so a log holds only what
// the test caused.
int g_music_vol = 128;
int g_font_size = 0;

// ---- recording modules ----

static std::vector<std::string> g_log;

// An empty hook is skipped. The hooks are std::function so that a lambda can capture the test's
// local variables, which the plain pointers in a callback_table cannot do.
struct test_module {
    const char *name;
    std::function<void()> on_init;
    std::function<void(void *)> on_back;
    std::function<void()> on_enter;
    SDL_Surface *seen_surface = nullptr;
};

static test_module g_mods[3];   // 0 stands in for the main menu, 1 for the viewer, 2 for the player

static void record(int m, const std::string &what)
{
    g_log.push_back(std::string(g_mods[m].name) + "." + what);
}

// The slots are plain function pointers without a context argument, so the module's index is a
// template parameter and each module gets functions of its own.
template <int M> static void mod_init(SDL_Surface *s)
{
    g_mods[M].seen_surface = s;
    // Gives entries such as "view.init3@2", meaning id 3 at depth 2, which proves that both were
    // already updated when init ran. The entry comes before the hook so that calls nested in the
    // hook are logged after it.
    record(M, "init" + std::to_string(sys_get_id()) + "@" + std::to_string(sys_get_depth()));
    if (g_mods[M].on_init)
        g_mods[M].on_init();
}
template <int M> static void mod_free(void) { record(M, "free"); }
template <int M> static void mod_back(void *saved)
{
    // Writes the result id and value, as in "back3:" and a number, so a log also shows that both
    // were set before the caller's back slot ran.
    record(M, "back" + std::to_string(sys_get_result_id()) + ":" + std::to_string(sys_get_result_value()));
    if (g_mods[M].on_back)
        g_mods[M].on_back(saved);
}
// Leaves no entry in the log: the tests call it themselves as a trigger, the way a key press
// would.
template <int M> static void mod_enter(void)
{
    if (g_mods[M].on_enter)
        g_mods[M].on_enter();
}

template <int M> static callback_table make_table(void)
{
    // The entries go by position, so init, free, back and enter must keep the places that
    // callback_table gives them; the other slots are null.
    return {mod_init<M>, mod_free<M>, nullptr, nullptr, mod_back<M>, nullptr,
            nullptr,     nullptr,     nullptr, mod_enter<M>, nullptr, nullptr};
}

// The tests tell modules apart by the addresses of these tables, so each needs one lasting object.
static callback_table g_root_table = make_table<0>();
static callback_table g_view_table = make_table<1>();
static callback_table g_play_table = make_table<2>();

callback_table *menu_get_callback(void) { return &g_root_table; }
callback_table *text_get_callback(void) { return &g_view_table; }
callback_table *music_get_callback(void) { return &g_play_table; }

static char g_fake_screen_bytes[16];
// The modules only store and compare this pointer, so a few bytes with a distinct address are
// enough and no SDL start is needed.
static SDL_Surface *const g_fake_screen = reinterpret_cast<SDL_Surface *>(g_fake_screen_bytes);

// Every test starts from sys_init in an empty working directory: the root is
// active at depth 0 and the log is empty.
class Stack : public ::testing::Test {
protected:
    TempDir dir;
    char old_cwd[SYS_PATH_MAX];

    void SetUp() override
    {
        ASSERT_NE(nullptr, getcwd(old_cwd, sizeof old_cwd));
        ASSERT_EQ(0, chdir(dir.path.c_str()));
        // Has to come before sys_init, because the root's init builds a string from the name,
        // which is still null at first. Assigning a whole new value also clears seen_surface and
        // the hooks of the test before.
        g_mods[0] = {"root", nullptr, nullptr, nullptr};
        g_mods[1] = {"view", nullptr, nullptr, nullptr};
        g_mods[2] = {"play", nullptr, nullptr, nullptr};
        sys_init(g_fake_screen);
        // Drops the root's own init entry.
        g_log.clear();
    }
    void TearDown() override { ASSERT_EQ(0, chdir(old_cwd)); }
};

using Log = std::vector<std::string>;

TEST_F(Stack, InitStartsRootAtDepthZeroWithTheScreen)
{
    EXPECT_EQ(&g_root_table, sys_get_callback());
    EXPECT_EQ(0, sys_get_depth());
    EXPECT_EQ(SYS_ID_MENU, sys_get_id());
    EXPECT_EQ(g_fake_screen, g_mods[0].seen_surface);
}

// Only 0 and 3 have tables of their own here; the other ids, negative and unknown ones included,
// get the viewer's table but are still reported unchanged.
TEST_F(Stack, IdPicksTheTable)
{
    struct {
        int id;
        callback_table *table;
    } cases[] = {
        {0, &g_root_table}, {3, &g_play_table}, {1, &g_view_table}, {2, &g_view_table},
        {4, &g_view_table}, {-1, &g_view_table}, {5, &g_view_table}, {99, &g_view_table},
    };
    for (auto &c : cases) {
        sys_call(c.id);
        EXPECT_EQ(c.table, sys_get_callback()) << "id " << c.id;
        EXPECT_EQ(c.id, sys_get_id()) << "id " << c.id;
        EXPECT_EQ(1, sys_get_depth()) << "id " << c.id;
        sys_return(0);
        EXPECT_EQ(c.id, sys_get_result_id()) << "id " << c.id;
    }
}

TEST_F(Stack, CallAndReturnHandResultAndIdToCallersBack)
{
    sys_call(SYS_ID_DIR);
    EXPECT_EQ(g_fake_screen, g_mods[1].seen_surface);
    sys_return(DIR_MENU);
    // The callee is freed before the caller's back slot runs, so back must not count on anything
    // the callee released.
    EXPECT_EQ((Log{"view.init1@1", "view.free", "root.back1:" + std::to_string(DIR_MENU)}), g_log);
    EXPECT_EQ(&g_root_table, sys_get_callback());
    EXPECT_EQ(0, sys_get_depth());
    EXPECT_EQ(DIR_MENU, sys_get_result_value());
    EXPECT_EQ(SYS_ID_DIR, sys_get_result_id());
    EXPECT_EQ(SYS_ID_DIR, sys_get_id());   // the returned module's id stays until the next switch
}

TEST_F(Stack, BackReceivesTheCallersOwnInstance)
{
    // One table at two levels, each with its own instance.
    int browser = 0, reader = 0;
    void *back_got = nullptr;
    // Both levels run the same init, so the id tells which instance to store. The reader's pointer
    // replaces the browser's as the current one, and only the stack still knows the browser's.
    g_mods[1].on_init = [&] { sys_set_saveptr(sys_get_id() == SYS_ID_DIR ? &browser : &reader); };
    g_mods[1].on_back = [&](void *saved) { back_got = saved; };
    g_mods[1].on_enter = [&] { sys_call(SYS_ID_TEXT); };

    sys_call(SYS_ID_DIR);
    sys_get_callback()->enter();   // the browser opens the reader
    ASSERT_EQ(2, sys_get_depth());
    sys_return(LIST_CANCEL);

    EXPECT_EQ(&browser, back_got);
    EXPECT_EQ(SYS_ID_TEXT, sys_get_result_id());
    EXPECT_EQ(LIST_CANCEL, sys_get_result_value());
    EXPECT_EQ(1, sys_get_depth());
    EXPECT_EQ((Log{"view.init1@1", "view.init2@2", "view.free", "view.back2:" + std::to_string(LIST_CANCEL)}), g_log);
}

TEST_F(Stack, LoadReplacesInPlaceAndInheritsTheStackEntry)
{
    int inst = 0;
    // Stored while the root is active, so this is the pointer the root's back slot has to receive
    // at the end, across both the call and the load.
    sys_set_saveptr(&inst);
    sys_call(SYS_ID_DIR);
    sys_load(SYS_ID_MUSIC);
    EXPECT_EQ(1, sys_get_depth());
    EXPECT_EQ(&g_play_table, sys_get_callback());
    EXPECT_EQ(SYS_ID_MUSIC, sys_get_id());

    void *back_got = nullptr;
    g_mods[0].on_back = [&](void *saved) { back_got = saved; };
    sys_return(MUSIC_NEXT);
    EXPECT_EQ((Log{"view.init1@1", "view.free", "play.init3@1", "play.free", "root.back1:" + std::to_string(MUSIC_NEXT)}),
              g_log);
    EXPECT_EQ(SYS_ID_DIR, sys_get_result_id());   // the replaced module's id
    EXPECT_EQ(&inst, back_got);
}

TEST_F(Stack, ReturnAtDepthZeroLeavesNoModuleAndResultsUnchanged)
{
    int inst = 0;
    sys_call(SYS_ID_TEXT);
    // Leaves 7 and the text id as known results, so that the return at depth 0 can be seen not to
    // touch them.
    sys_return(7);
    sys_set_saveptr(&inst);
    g_log.clear();

    sys_return(5);
    EXPECT_EQ((Log{"root.free"}), g_log);
    EXPECT_EQ(nullptr, sys_get_callback());
    EXPECT_EQ(0, sys_get_depth());
    EXPECT_EQ(7, sys_get_result_value());
    EXPECT_EQ(SYS_ID_TEXT, sys_get_result_id());

    sys_return(9);   // nothing active: nothing runs, nothing changes
    EXPECT_EQ((Log{"root.free"}), g_log);
    EXPECT_EQ(7, sys_get_result_value());
}

TEST_F(Stack, NestedCallsFromInitAndFromBack)
{
    // The browser opens the player from its init; when the song ends it opens
    // the player again from its back slot, at the same depth.
    int plays = 0;
    g_mods[1].on_init = [] { sys_call(SYS_ID_MUSIC); };
    g_mods[1].on_back = [&](void *) {
        // The counter ends the loop: the first back makes plays 1 and opens the player again, the
        // second makes it 2 and the browser stays.
        if (sys_get_result_value() == MUSIC_NEXT && ++plays < 2)
            sys_call(SYS_ID_MUSIC);
    };
    g_mods[2].on_enter = [] { sys_return(MUSIC_NEXT); };

    sys_call(SYS_ID_DIR);
    EXPECT_EQ(2, sys_get_depth());
    EXPECT_EQ(&g_play_table, sys_get_callback());

    sys_get_callback()->enter();   // the song ends
    EXPECT_EQ(2, sys_get_depth());
    EXPECT_EQ(&g_play_table, sys_get_callback());

    sys_get_callback()->enter();   // it ends again; the browser stays
    EXPECT_EQ(1, sys_get_depth());
    EXPECT_EQ(&g_view_table, sys_get_callback());
    std::string next_back = "view.back3:" + std::to_string(MUSIC_NEXT);
    EXPECT_EQ((Log{"view.init1@1", "play.init3@2", "play.free", next_back, "play.init3@2", "play.free", next_back}),
              g_log);
}

TEST_F(Stack, StartingThePlayerCopiesPathToLastPlayedFirst)
{
    struct {
        int id;
        bool by_load;
        const char *expect_lastplay;
    } cases[] = {
        {SYS_ID_MUSIC, false, "/m/new.mp3"},
        {SYS_ID_MUSIC, true, "/m/new.mp3"},
        {SYS_ID_DIR, false, "/m/old.mp3"},
        {SYS_ID_TEXT, true, "/m/old.mp3"},
        {SYS_ID_LIST, false, "/m/old.mp3"},
    };
    std::string seen;
    // Reading the value inside init shows that the copy was made before the module started, not
    // merely by the time the call returned.
    g_mods[1].on_init = g_mods[2].on_init = [&] { seen = sys_get_lastplay(); };
    for (auto &c : cases) {
        sys_set_lastplay("/m/old.mp3");
        sys_set_path("/m/new.mp3");
        seen = "";
        // Opens a module at depth 1 first, so that a load replaces this one and not the root.
        sys_call(SYS_ID_DIR);
        if (c.by_load)
            sys_load(c.id);
        else
            sys_call(c.id);
        EXPECT_EQ(c.expect_lastplay, seen) << "id " << c.id << " load " << c.by_load;
        EXPECT_EQ(c.expect_lastplay, std::string(sys_get_lastplay()));
        // Stops at depth 0, since one more return would free the root and leave the next row
        // without a module.
        while (sys_get_depth() > 0)
            sys_return(0);
    }
}

TEST_F(Stack, MenuSetsThePointerBeforeTheChoosersInit)
{
    int list = 0;
    void *ptr_seen = nullptr;
    int id_seen = -1;
    g_mods[1].on_init = [&] {
        ptr_seen = sys_get_ptr();
        id_seen = sys_get_id();
    };
    sys_menu(&list);
    EXPECT_EQ(&list, ptr_seen);
    EXPECT_EQ(SYS_ID_LIST, id_seen);
    EXPECT_EQ(1, sys_get_depth());
}

TEST_F(Stack, SeventeenthCallIsRefusedAndTheStackUnwindsIntact)
{
    int inst[SYS_STACK_MAX];
    // Depth is already counted when init runs, so levels 1 to SYS_STACK_MAX use the slots from 0
    // up.
    g_mods[1].on_init = [&] { sys_set_saveptr(&inst[sys_get_depth() - 1]); };
    // The ids from 10 up all lead to the viewer's table but differ, so the unwinding can check
    // which level came off.
    for (int level = 0; level < SYS_STACK_MAX; level++)
        sys_call(10 + level);
    ASSERT_EQ(SYS_STACK_MAX, sys_get_depth());
    g_log.clear();

    int list = 0;
    sys_set_ptr(nullptr);
    sys_call(SYS_ID_MUSIC);
    // A refused sys_menu must not store the list either, which is why the pointer was set to null
    // just before.
    sys_menu(&list);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(SYS_STACK_MAX, sys_get_depth());
    EXPECT_EQ(&g_view_table, sys_get_callback());
    EXPECT_EQ(10 + SYS_STACK_MAX - 1, sys_get_id());
    EXPECT_EQ(nullptr, sys_get_ptr());

    std::vector<void *> backs;
    g_mods[1].on_back = g_mods[0].on_back = [&](void *saved) { backs.push_back(saved); };
    for (int level = SYS_STACK_MAX - 1; level >= 0; level--) {
        sys_return(level);
        EXPECT_EQ(10 + level, sys_get_result_id());
        EXPECT_EQ(level, sys_get_result_value());
        EXPECT_EQ(level, sys_get_depth());
    }
    EXPECT_EQ(&g_root_table, sys_get_callback());
    ASSERT_EQ((size_t)SYS_STACK_MAX, backs.size());
    // The module reached at depth level had stored inst[level - 1], and backs is in unwinding
    // order: with 16 levels, level 15 is backs[0] and must be &inst[14]. Level 0 is the root,
    // which stored nothing here, so it is left out.
    for (int level = SYS_STACK_MAX - 1; level >= 1; level--)
        EXPECT_EQ(&inst[level - 1], backs[SYS_STACK_MAX - 1 - level]) << "level " << level;
}

TEST_F(Stack, InitReadsTheSettingsFileAndQuitWritesIt)
{
    ts_write_file("vesktrob.cfg", "VOL=77\nFONTSIZE=2\nLASTPLAY=\"/m/a.mp3\"\n");
    // The fixture's sys_init ran before the file existed, so a second one is needed to read it.
    sys_init(g_fake_screen);
    EXPECT_EQ(77, g_music_vol);
    EXPECT_EQ(2, g_font_size);
    EXPECT_STREQ("/m/a.mp3", sys_get_lastplay());

    g_music_vol = 12;
    sys_set_lastplay("/m/b.mp3");
    sys_update_flag = 0;
    sys_update();
    EXPECT_EQ(1, sys_update_flag);
    EXPECT_EQ(0, sys_quit_flag);
    sys_quit();
    EXPECT_EQ(1, sys_quit_flag);
    std::string saved = ts_read_file("vesktrob.cfg");
    // The line breaks on both sides make the whole line match, so a longer key that merely ends in
    // VOL cannot pass.
    EXPECT_NE(std::string::npos, saved.find("\nVOL=12\n"));
    EXPECT_NE(std::string::npos, saved.find("\nLASTPLAY=\"/m/b.mp3\"\n"));
    EXPECT_NE(std::string::npos, saved.find("\nFONTSIZE=2\n"));
    // The fixture does not reset these two globals, so the test puts their starting values back
    // itself.
    g_music_vol = 128;
    g_font_size = 0;
}
