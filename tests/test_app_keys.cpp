// Buttons and auto-repeat: symbols that are no button, the repeat timing against
// ticks chosen by the test, and the dispatch to the active module's slots.
// The test's own root module records every slot call as a letter.
#include "mini_app_test.h"
#include "mini_uty_test.h"
#include <gtest/gtest.h>
#include <limits.h>
#include <string>
#include <vector>

// Feeds key symbols and made-up tick values straight into key_down, key_up and app_key_check, so
// no test waits for real time. A call into a slot appends one letter to g_log, and the checks
// compare that string with the expected calls, which covers their order as well as their number.
// The slots are reached through menu_get_callback, which hands out g_root, so g_root has to be set
// before sys_set_callback or sys_call asks for SYS_ID_MENU. The log, the key state and the lock
// flag are globals and carry over from pass to pass until a test resets them.
static std::string g_log;
static callback_table *g_root;

static void rec_up(void) { g_log += 'U'; }
static void rec_down(void) { g_log += 'D'; }
static void rec_left(void) { g_log += 'L'; }
static void rec_right(void) { g_log += 'R'; }
static void rec_enter(void) { g_log += 'E'; }
static void rec_cancel(void) { g_log += 'C'; }
static void rec_menu(void) { g_log += 'M'; }

// The entries go by position. Down stands before up here although up is called first, and two
// swapped entries would still compile because the button functions share one signature.
static callback_table recorder = {
    nullptr, nullptr, nullptr, nullptr, nullptr,
    rec_down, rec_up, rec_left, rec_right, rec_enter, rec_cancel, rec_menu,
};

callback_table *menu_get_callback(void)
{
    return g_root;
}

// One pass: key events ("+U" press up, "-S" release space), then the button
// look unless the lock is on, then the slots expected to have been called.
struct key_pass {
    // Goes to app_key_check in unlocked passes; in a locked pass it only labels a failure.
    int         now;
    const char *events;
    bool        locked;
    // Letters of this pass alone, in call order; empty means that no slot may run.
    const char *calls;
};

struct key_case {
    const char           *name;
    // Key and repeat state carry over from one pass to the next, so a pass depends on those before
    // it.
    std::vector<key_pass> passes;
};

// An unknown letter gives 0, which is no button, so a mistyped table entry shows up as a missing
// call.
static int sym_of(char c)
{
    switch (c) {
    case 'U': return SDLK_UP;
    case 'D': return SDLK_DOWN;
    case 'L': return SDLK_LEFT;
    case 'R': return SDLK_RIGHT;
    case 'E': return SDLK_LCTRL;
    case 'C': return SDLK_LALT;
    case 'M': return SDLK_RETURN;
    case 'S': return SDLK_SPACE;
    default:  return 0;
    }
}

static void feed(const char *events)
{
    // Reads pairs: "+U-U" is a press and then a release. An empty string feeds nothing, and a
    // single character left at the end is ignored.
    for (const char *p = events; p[0] && p[1]; p += 2) {
        if (p[0] == '+')
            key_down(sym_of(p[1]));
        else
            key_up(sym_of(p[1]));
    }
}

// Leaves g_lock_flag alone; the table test sets that for each pass.
static void reset_keys(void)
{
    key_clear();
    g_log.clear();
}

class Keys : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_keys();
        g_root = &recorder;
        sys_set_callback(SYS_ID_MENU);
    }
};

// The wrap case writes its later ticks from INT_MIN because W + 500 would overflow int. INT_MIN +
// 299 is 500 ticks after W: 200 up to INT_MAX, 1 to INT_MIN and 299 more.
static const int W = INT_MAX - 200;   // a press shortly before the tick counter wraps

// A pass that finds a repeat due only notes it, and the following pass calls the slot. The next 50
// ms run from the noting pass: noted at 500 and called at 510, the next is noted at 550, not 560.
// A change of the held keys starts a new 500 ms wait, so a tap at 510 moves the next noting to
// 1010.
static const key_case key_cases[] = {
    {"first repeat 500 ms after the press, acted on one pass later",
     {{0, "+U", false, "U"}, {499, "", false, ""}, {500, "", false, ""}, {501, "", false, "U"}}},
    {"later repeats every 50 ms, each acted on one pass later",
     {{0, "+U", false, "U"}, {500, "", false, ""}, {510, "", false, "U"}, {549, "", false, ""},
      {550, "", false, ""}, {551, "", false, "U"}, {600, "", false, ""}, {610, "", false, "U"}}},
    {"press and release in one pass act once and never repeat",
     {{0, "+U-U", false, "U"}, {600, "", false, ""}, {700, "", false, ""}}},
    {"every tap of a pass acts, in the slots' order",
     {{0, "+D-D+U-U+D-D", false, "UDD"}, {10, "+U", false, "U"}, {20, "-U+U-U", false, "U"}}},
    {"a tap while another button repeats acts and restarts the wait",
     {{0, "+R", false, "R"}, {500, "", false, ""}, {510, "+L-L", false, "LR"}, {560, "", false, ""},
      {1009, "", false, ""}, {1010, "", false, ""}, {1020, "", false, "R"}}},
    {"second button acts at once; after 500 ms both repeat, up before down",
     {{0, "+D", false, "D"}, {200, "+U", false, "U"}, {699, "", false, ""}, {700, "", false, ""},
      {710, "", false, "UD"}, {760, "", false, ""}, {770, "", false, "UD"}}},
    {"second button in a pass with a repeat due acts on both",
     {{0, "+R", false, "R"}, {500, "", false, ""}, {510, "+L", false, "LR"}}},
    {"releasing one of two calls nothing and restarts the wait",
     {{0, "+U+D", false, "UD"}, {100, "-D", false, ""}, {599, "", false, ""}, {600, "", false, ""},
      {610, "", false, "U"}}},
    {"a repeat already due still acts on the button still held",
     {{0, "+U+D", false, "UD"}, {500, "", false, ""}, {510, "-D", false, "U"}}},
    {"held across the lock acts as a new press once unlocked",
     {{0, "+U", true, ""}, {300, "", true, ""}, {400, "", false, "U"}, {899, "", false, ""},
      {900, "", false, ""}, {910, "", false, "U"}}},
    {"pressed and released while locked leaves no trace",
     {{0, "+U", true, ""}, {50, "-U", true, ""}, {100, "", false, ""}, {700, "", false, ""},
      {800, "", false, ""}}},
    {"a slotless key's press and release restart the wait",
     {{0, "+U", false, "U"}, {300, "+S", false, ""}, {400, "-S", false, ""}, {899, "", false, ""},
      {900, "", false, ""}, {910, "", false, "U"}}},
    {"a slotless key held with up repeats up alone",
     {{0, "+S+U", false, "U"}, {500, "", false, ""}, {510, "", false, "U"}}},
    {"every slot in its fixed order",
     {{0, "+M+C+E+R+L+D+U", false, "UDLRECM"}}},
    {"repeat timing across the tick counter's wrap",
     {{W, "+U", false, "U"}, {W + 150, "", false, ""}, {INT_MIN + 298, "", false, ""},
      {INT_MIN + 299, "", false, ""},
      {INT_MIN + 300, "", false, "U"}}},
};

TEST_F(Keys, RepeatTimingTable)
{
    for (const key_case &c : key_cases) {
        reset_keys();
        for (const key_pass &p : c.passes) {
            g_log.clear();
            g_lock_flag = p.locked;
            feed(p.events);
            // A button pressed under the lock is therefore first looked at in the first unlocked
            // pass, and its 500 ms count from there: unlocked at 400, noted at 900, called at 910.
            if (!p.locked)
                app_key_check(p.now);
            EXPECT_EQ(g_log, p.calls) << c.name << ", pass at tick " << p.now;
        }
    }
    // SetUp does not clear this flag, so it is reset here whatever the table's last pass left in
    // it.
    g_lock_flag = 0;
}

// Keys the handheld does not have, the right-hand twins of its buttons among
// them, and symbols out of range: pressing or releasing one leaves a held
// button as it was.
TEST_F(Keys, SymbolsWithoutAButtonChangeNoBit)
{
    const int syms[] = {SDLK_a, SDLK_RCTRL, SDLK_RALT, -1, 0};
    for (int sym : syms) {
        // Comparing the whole value catches both a lost bit of the held key and an extra bit for
        // the symbol.
        g_key_current = KEY_SPACE;
        key_down(sym);
        EXPECT_EQ(g_key_current, KEY_SPACE) << "down " << sym;
        key_up(sym);
        EXPECT_EQ(g_key_current, KEY_SPACE) << "up " << sym;
    }
}

// The result tells whether a button that has a slot was acted on, not whether a function ran: up
// gives 1 with an empty slot, and cancel gives 1 with no module at all.
TEST_F(Keys, ResultCountsButtonsWithASlotEvenWhenTheSlotIsEmpty)
{
    callback_table sparse = {};   // every slot empty
    struct { int sym; callback_table *root; int result; const char *calls; } table[] = {
        {SDLK_UP, &recorder, 1, "U"},     {SDLK_LCTRL, &recorder, 1, "E"},
        {SDLK_RETURN, &recorder, 1, "M"}, {SDLK_SPACE, &recorder, 0, ""},
        {SDLK_ESCAPE, &recorder, 0, ""},  {SDLK_TAB, &recorder, 0, ""},
        {SDLK_UP, &sparse, 1, ""},        {SDLK_LALT, nullptr, 1, ""},
    };
    for (const auto &t : table) {
        reset_keys();
        g_root = t.root;
        // Needed after the change of g_root, since the active module was taken from the earlier
        // root.
        sys_set_callback(SYS_ID_MENU);
        key_down(t.sym);
        EXPECT_EQ(app_key_check(0), t.result) << "key " << t.sym;
        EXPECT_EQ(g_log, t.calls) << "key " << t.sym;
    }
}

// A module above the root whose enter ends it: the menu button of the same
// set goes to the root that gets control back.
static void top_enter(void)
{
    g_log += "e";
    // Runs this module's free and the root's back before the remaining buttons are dispatched,
    // hence "fb" right after "e".
    sys_return(1);
}

static void top_free(void) { g_log += "f"; }
static void root_back(void *) { g_log += "b"; }
static void top_menu(void) { g_log += "m"; }

TEST_F(Keys, HandlerEndingItsModuleSendsTheRestToTheNextActive)
{
    // A copy, so that the added back slot does not reach the shared recorder.
    callback_table root = recorder;
    root.back = root_back;
    callback_table top = {};
    top.free = top_free;
    top.enter = top_enter;
    top.menu = top_menu;

    g_root = &root;
    sys_set_callback(SYS_ID_MENU);
    // The same id now yields another table, so sys_call puts top above root.
    g_root = &top;
    sys_call(SYS_ID_MENU);
    ASSERT_EQ(sys_get_callback(), &top);

    key_down(SDLK_LCTRL);
    key_down(SDLK_RETURN);
    // Two buttons act here and the result is still 1, so it is no count of buttons.
    EXPECT_EQ(app_key_check(0), 1);
    // Small letters come from this test's functions, the capital M from the recorder: menu went to
    // root, not to top_menu.
    EXPECT_EQ(g_log, "efbM");
    EXPECT_EQ(sys_get_callback(), &root);
}
