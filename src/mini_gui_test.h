// What the drawing area's tests and fuzz targets reach past its contract: the
// open fonts and their sizes, the cache of rendered texts, the line-breaking
// steps, and the primitives the design names.
#ifndef MINI_GUI_TEST_H
#define MINI_GUI_TEST_H

#include <SDL.h>
#include "mini_font.h"
#include "mini_gui.h"

#define TEXT_CACHE_ENTRIES 48            // rendered texts kept for the next frames, at most
#define TEXT_CACHE_BYTES   (320 * 1024)  // and the bytes of pixels they keep, at most

extern const int g_font_height[TEXT_FONTS];  // point size and line height: 16, 24, 10
static_assert(FONT_SIZES == TEXT_FONTS, "one face size per font");

// Entries the cache of rendered texts may hold, up to TEXT_CACHE_ENTRIES; 0
// renders every text afresh.
extern int g_text_cache_limit;

void   text_cache_clear(void);       // drops every rendered text kept
int    text_cache_entries(void);     // rendered texts kept now
size_t text_cache_size(void);        // bytes of pixels they keep

int  text_utf8_pos_by_halflen(const char *text, int limit);   // byte length of the first line piece
void text_utf8_tab_expand(char *buffer);                      // buffer holds TEXT_BUF_MAX bytes; cut to fit

// Named by the design; nothing in the program calls these.
int  text_utf8_lines_width(int font, int limit, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));                    // 1 when the font is closed
int  text_utf8_pos_by_len(const char *text, int n);           // bytes past the first n characters (at least one), 0 for empty text
int  text_utf8_chr_2bytes(const char *p);                     // 0 for anything but a one- or two-byte sequence
void gui_draw_pixel(SDL_Surface *s, int x, int y, int colour);                   // outside the surface: nothing
void gui_draw_line(SDL_Surface *s, int x1, int y1, int x2, int y2, int colour);  // pixels outside: skipped

#endif
