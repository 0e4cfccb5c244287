// Fuzzes the text reader's loader: any file contents must load into the line
// store without reading or writing past its buffer, page through with down to
// an end and back up to the start, and free cleanly. A file in an encoding
// that converts must give lines of whole UTF-8 characters only.
#include "fuzz_fonts.h"
#include "mini_gui.h"
#include "mini_uty_test.h"
#include "mini_view_charset.h"
#include "mini_view_test.h"
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <string>

#define FUZZ_IDLE_PASSES 48  // more than a converted file's first window needs to be read whole

// Presses down (or up) until the window stops; the presses that moved it. Each
// moves a row or a line, so more presses than rows in the store is a fault.
static int fuzz_page(callback_table *viewer, bool down)
{
    int limit = tmng->line_count * (TEXT_PIECE_MAX + 1);
    for (int moves = 0; moves <= limit; moves++) {
        int top = tmng->top, row = tmng->top_row;
        (down ? viewer->down : viewer->up)();
        if (tmng->top == top && tmng->top_row == row)
            return moves;
    }
    __builtin_trap();
}

// 1 when the line is UTF-8 throughout, no sequence cut or malformed.
static bool fuzz_whole_utf8(const char *line)
{
    const unsigned char *p = (const unsigned char *)line;
    while (*p) {
        int len = sys_utf8_len((const char *)p, SYS_UTF8_MEASURE);
        if (len == 0 || len > 4)
            return false;
        for (int k = 1; k < len; k++)
            if ((p[k] & 0xC0) != 0x80)
                return false;
        p += len;
    }
    return true;
}

static bool fuzz_converts(const uint8_t *data, size_t size)
{
    view_charset cs;
    view_charset_detect(&cs, (const char *)data, size);
    bool converts = cs.converts;
    view_charset_close(&cs);
    return converts;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char path[64];
    if (!path[0]) {
        snprintf(path, sizeof path, "/tmp/vesk-fuzz-text-%d.txt", (int)getpid());
        fuzz_open_fonts();
    }
    FILE *f = fopen(path, "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    sys_set_path(path);
    sys_set_callback(SYS_ID_TEXT);
    if (!tmng)
        return 0;
    bool converts = fuzz_converts(data, size);
    callback_table *viewer = text_get_callback();
    int idle = size > 1 ? data[1] % FUZZ_IDLE_PASSES : 0;  // a converted file's window reads on when idle
    for (int i = 0; i < idle; i++)
        viewer->loop(0);
    for (int i = 0; i < tmng->line_count; i++) {
        const char *line = app_get_text_line(i);
        if (!line || strlen(line) >= TEXT_PIECE_MAX || (converts && !fuzz_whole_utf8(line)))
            __builtin_trap();
    }
    tmng->font_index = size ? data[0] % TEXT_FONTS : 0;
    app_text_set_font(tmng->font_index);
    int downs = fuzz_page(viewer, true);
    if (fuzz_page(viewer, false) != downs || tmng->top != 0 || tmng->top_row != 0)
        __builtin_trap();
    viewer->free();
    return 0;
}
