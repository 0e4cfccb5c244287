// What one frame of each screen costs, as the main loop draws it: the button
// handler when a button is held, the whole frame (status bar, then the
// module's draw slot) and the flip. Under callgrind only the counted frames
// are collected, so the instructions of the run divided by the frames are the
// instructions per frame; run alone it prints the mean time per frame.
// With VESK_FRAMES_SHOT set, one more frame is saved there as a BMP file, the
// time played held at a fixed count (a reader back at its top) so that two
// builds' shots can be compared.
// The first frame of a screen is counted alone: "first" opens it after the
// program has drawn another screen (the main menu, or for the menu the reader
// it comes back from), "start" counts the program's very first frame.
// Usage: bench_frames SCREEN [frames, default 200 | first | start]
//   SCREEN: menu (idle main menu), list (cursor moving down 40 rows),
//   reader0 / reader1 / reader2 (the reader scrolling, in that font), player
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include "../tests/test_support.h"
#include "program.h"
#include "screens.h"
#include "mini_app_test.h"
#include "mini_gui.h"
#if __has_include("mini_font.h")
#include "mini_font.h"
#endif
#include "mini_music_test.h"
#include "mini_uty.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#define BENCH_FRAMES_DEFAULT 200
#define BENCH_WARM_FRAMES    3   // glyphs and converted images settle in first
#define BENCH_SHOT_SECONDS   5   // the time played the saved frame shows

// One frame; down presses the down button first, as a held button does.
static void bench_frame(int down)
{
    callback_table *cb = sys_get_callback();
    if (down && cb && cb->down)
        cb->down();
    app_draw();
    SDL_Flip(gSurfaceMain);
}

// Opens the screen named; 1 when its frames hold the down button, 0 when they
// are idle, -1 for an unknown name or a screen that did not open.
static int bench_open(const char *name, const TempDir &tmp, bench_list &list)
{
    if (strcmp(name, "menu") == 0) {
        callback_table *cb = sys_get_callback();
        if (!cb || !cb->loop)
            return -1;
        cb->loop((int)SDL_GetTicks());   // the main menu opens its list chooser
        return 0;
    }
    if (strcmp(name, "list") == 0) {
        bench_open_list(list);
        return 1;
    }
    if (strncmp(name, "reader", 6) == 0 && name[6] >= '0' && name[6] < '0' + TEXT_FONTS && !name[7]) {
        bench_open_reader(tmp, name[6] - '0');
        return 1;
    }
    if (strcmp(name, "player") == 0)
        return bench_open_player(tmp) == 0 ? 0 : -1;
    return -1;
}

// Draws a few frames of another screen before name opens: the main menu, or
// for the menu the reader, closed again so that the menu comes back.
static int bench_open_after_other(const char *name, const TempDir &tmp, bench_list &list)
{
    int menu = strcmp(name, "menu") == 0;
    bench_list other;
    int down = bench_open(menu ? "reader0" : "menu", tmp, other);
    if (down < 0)
        return -1;
    for (int i = 0; i < BENCH_WARM_FRAMES; i++)
        bench_frame(down);
    if (menu)
        sys_return(0);
    return bench_open(name, tmp, list);
}

// One more frame into a BMP file, with the mixer held so the time played stays
// put. A reader first scrolls back to its top a frame at a time: where down
// stops at the text's end differs between the builds by design.
static int bench_shot(const char *screen, const char *path, int frames)
{
    callback_table *cb = sys_get_callback();
    for (int i = 0; strncmp(screen, "reader", 6) == 0 && cb && cb->up && i < frames; i++) {
        cb->up();
        bench_frame(0);
    }
    SDL_LockAudio();
    app_set_sec(BENCH_SHOT_SECONDS);
    bench_frame(0);
    int rc = SDL_SaveBMP(gSurfaceMain, path);
    SDL_UnlockAudio();
    return rc;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: bench_frames menu|list|reader0|reader1|reader2|player [frames|first|start]\n");
        return 2;
    }
    const char *mode = argc > 2 ? argv[2] : "";
    int first = strcmp(mode, "first") == 0, at_start = strcmp(mode, "start") == 0;
    int frames = first || at_start ? 1 : atoi(mode);
    if (frames <= 0)
        frames = BENCH_FRAMES_DEFAULT;
    TempDir tmp;
    if (ts_program_start(ts_sdl_start(tmp / "audio.raw"), tmp.path) != 0)
        return 1;
    bench_list list;
    int down = first ? bench_open_after_other(argv[1], tmp, list) : bench_open(argv[1], tmp, list);
    if (down < 0) {
        fprintf(stderr, "screen %s did not open\n", argv[1]);
        return 1;
    }
    if (first || at_start)
        down = 0;   // a screen's first frame is drawn as it opens, before any press
    for (int i = 0; i < BENCH_WARM_FRAMES && !first && !at_start; i++)
        bench_frame(down);
    double start = ts_now_ms();
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < frames; i++)
        bench_frame(down);
    CALLGRIND_TOGGLE_COLLECT;
    double ms = (ts_now_ms() - start) / frames;
    printf("frames: %d\n", frames);
    printf("figure: frame_ms_%s = %.3f ms (mean of %d frames)\n", argv[1], ms, frames);
#if __has_include("mini_font.h")
    printf("figure: glyph_bytes_%s = %zu bytes (%d glyphs kept)\n", argv[1], font_glyph_bytes(), font_glyphs());
#endif
    const char *shot = getenv("VESK_FRAMES_SHOT");
    if (shot && bench_shot(argv[1], shot, frames) != 0)
        fprintf(stderr, "the frame was not saved to %s\n", shot);
    ts_program_stop();
    ts_sdl_stop();
    return 0;
}
