// The fixture of the tests that draw with the real font: headless SDL with
// its dummy screen and the program's fonts open for the whole suite.
#ifndef TEST_FONTS_FIXTURE_H
#define TEST_FONTS_FIXTURE_H

#include "test_support.h"
#include <SDL.h>
#include <gtest/gtest.h>

class FontsOpen : public ::testing::Test {
protected:
    static inline SDL_Surface *screen;
    static inline TempDir *tmp;

    static void SetUpTestSuite()
    {
        tmp = new TempDir;
        ASSERT_EQ(ts_start("/dev/null", &screen), "");
    }
    static void TearDownTestSuite()
    {
        ts_stop();
        delete tmp;
    }
};

#endif
