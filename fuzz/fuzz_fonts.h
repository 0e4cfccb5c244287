// What the fuzz targets that draw share: the real font, opened once from the
// resource directory (VESK_RES_DIR, else res/). Aborts when it does not open.
#ifndef FUZZ_FONTS_H
#define FUZZ_FONTS_H

#include "mini_gui_test.h"
#include "mini_uty.h"
#include <stdlib.h>
#include <string>

static inline void fuzz_open_fonts(void)
{
    text_init();
    const char *res = getenv("VESK_RES_DIR");
    std::string font = std::string(res ? res : "res") + "/VL-Gothic-Regular.ttf";
    sys_copy_text(g_fontfile, sizeof g_fontfile, font.c_str());
    if (text_open_fonts() != 0)
        abort();
}

#endif
