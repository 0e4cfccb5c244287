// The shared helpers that start the program's own fonts. They sit apart from
// test_support.cpp, which the handheld's library probe compiles without the
// program's library.
#include "test_support.h"

#include "mini_gui.h"
#include "mini_uty.h"

#include <SDL.h>
#include <limits.h>
#include <stdlib.h>

std::string ts_fonts_open(void)
{
    char font[PATH_MAX];
    if (!realpath(ts_font_path().c_str(), font))
        return "no font file at " + ts_font_path();
    sys_copy_text(g_fontfile, sizeof g_fontfile, font);
    if (text_init() != 0)
        return "the font library did not start";
    if (text_open_fonts() != 0)
        return std::string("the fonts did not open from ") + font;
    return "";
}

std::string ts_start(const std::string &audio_file, SDL_Surface **screen)
{
    *screen = ts_sdl_start(audio_file);
    if (!*screen)
        return std::string("headless SDL did not start: ") + SDL_GetError();
    return ts_fonts_open();
}

void ts_stop(void)
{
    text_quit();
    ts_sdl_stop();
}
