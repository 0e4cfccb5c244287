// The program's start-up as the benchmarks need it: fonts, settings, the main
// menu and the UI image on a screen the benchmark made, from a working
// directory of its own.
#ifndef BENCH_PROGRAM_H
#define BENCH_PROGRAM_H

#include "mini_app_test.h"
#include "mini_gui.h"
#include "mini_uty_test.h"
#include "../tests/test_support.h"
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>

// On a started screen, the program's own state as start-up leaves it: work_dir
// becomes the working directory, the fonts and the UI image come from the
// resource directory, the settings are read and the root module starts
// (sys_init). Returns 0, or -1 when something did not open.
inline int ts_program_open(SDL_Surface *screen, const std::string &work_dir)
{
    char res[PATH_MAX];
    if (!screen || !realpath(ts_res_dir().c_str(), res) || chdir(work_dir.c_str()) != 0)
        return -1;
    if (ts_fonts_open() != "")
        return -1;
    sys_init(screen);
    gSurfaceMain = screen;
    sys_copy_text(sys_path_list, sizeof sys_path_list, res);
    gui_open_resource();
    return gUISurface ? 0 : -1;
}

// ts_program_open, a failure said on stderr.
inline int ts_program_start(SDL_Surface *screen, const std::string &work_dir)
{
    if (ts_program_open(screen, work_dir) == 0)
        return 0;
    fprintf(stderr, "no screen, fonts or UI image (resources in %s)\n", ts_res_dir().c_str());
    return -1;
}

// Releases the UI image and the fonts.
inline void ts_program_stop(void)
{
    if (gUISurface)
        SDL_FreeSurface(gUISurface);
    gUISurface = nullptr;
    gSurfaceMain = nullptr;
    text_close_fonts();
}

#endif
