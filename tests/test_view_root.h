// What the viewer's module tests share: a root module of their own, which the
// linker takes instead of the main menu's and which records every result that
// comes back to it, and one environment with a dummy screen, the real fonts
// and the framework started. Include it in exactly one file per test program.
#ifndef TEST_VIEW_ROOT_H
#define TEST_VIEW_ROOT_H

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "mini_gui.h"
#include "mini_uty_test.h"
#include "test_support.h"

static int g_root_backs;
static int g_root_value;
static int g_root_id;

static void root_back(void *)
{
    g_root_backs++;
    g_root_value = sys_get_result_value();
    g_root_id = sys_get_result_id();
}

static callback_table root_callback = {
    nullptr, nullptr, nullptr, nullptr, root_back, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

callback_table *menu_get_callback(void)
{
    return &root_callback;
}

static void root_forget(void)
{
    g_root_backs = 0;
    g_root_value = 99;
    g_root_id = 99;
}

static SDL_Surface *g_screen;
static TempDir     *g_tmp;

// The working directory is a fresh temporary one, so no settings file is read.
class ViewerEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_tmp = new TempDir;
        ASSERT_EQ(chdir(g_tmp->path.c_str()), 0);
        ASSERT_EQ(ts_start("/dev/null", &g_screen), "");
        sys_init(g_screen);
    }
    void TearDown() override
    {
        ts_stop();
        delete g_tmp;
    }
};

static ::testing::Environment *const g_viewer_env = ::testing::AddGlobalTestEnvironment(new ViewerEnv);

// Ends whatever a test left open above the root; a cancel starts nothing new.
static void close_all(void)
{
    while (sys_get_depth() > 0)
        sys_return(LIST_CANCEL);
}

#endif
