// Drawing and text: the three fonts, formatted UTF-8 output broken into lines
// by half-width cells, and the few primitives that write pixels themselves.
#ifndef MINI_GUI_H
#define MINI_GUI_H

#include <SDL.h>
#include <SDL_ttf.h>
#include "mini_uty.h"

#define TEXT_FONTS   3
#define TEXT_BUF_MAX 1024   // formatting buffer, NUL included
#define TEXT_CACHE_ENTRIES 48            // rendered texts kept for the next frames, at most
#define TEXT_CACHE_BYTES   (320 * 1024)  // and the bytes of pixels they keep, at most

extern const int g_font_height[TEXT_FONTS];  // point size and line height: 16, 24, 10
extern const int g_font_width[TEXT_FONTS];   // nominal cell width: 8, 12, 5
extern int       g_font_screen_chr[TEXT_FONTS]; // cells per line once the fonts opened, else 0
extern TTF_Font *g_fonts[TEXT_FONTS];
extern char      g_fontfile[SYS_PATH_MAX];   // the FONTFILE setting

// Text colours packed r | g<<8 | b<<16.
extern const Uint32 g_white;
extern const Uint32 g_black;
extern const Uint32 g_lightblue;

// Entries the cache of rendered texts may hold, up to TEXT_CACHE_ENTRIES; 0
// renders every text afresh.
extern int g_text_cache_limit;

int  text_open_fonts(void);        // 0 when all three opened, -1 otherwise; fonts opened before stay open
void text_close_fonts(void);       // safe when none is open; drops the rendered texts kept too
void text_cache_clear(void);       // drops every rendered text kept
int  text_cache_entries(void);     // rendered texts kept now
size_t text_cache_size(void);      // bytes of pixels they keep
int  text_get_height(int font);    // 0 when that font is not open
int  text_get_w_limit(int font);   // 0 until the fonts opened
void text_printf(int font, SDL_Surface *s, int x, int y, Uint32 colour, const char *fmt, ...)
    __attribute__((format(printf, 6, 7)));
int  text_printf_lb(int font, SDL_Surface *s, int x, int y, int limit, int max_lines, Uint32 colour,
                    const char *fmt, ...) __attribute__((format(printf, 8, 9)));  // lines taken, at least 1
int  text_printf_lb_skip(int font, SDL_Surface *s, int x, int y, int limit, int skip, int max_lines, Uint32 colour,
                         const char *fmt, ...) __attribute__((format(printf, 9, 10)));  // as text_printf_lb, the first skip lines left out
int  text_utf8_lines(int font, const char *fmt, ...) __attribute__((format(printf, 2, 3)));  // 1 when the font is closed
int  text_utf8_lines_width(int font, int limit, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));                                   // 1 when the font is closed
int  text_utf8_pos_by_halflen(const char *text, int limit);   // byte length of the first line piece
int  text_utf8_next_chr(const char *p);                       // sequence length by lead byte, 0 when none starts here
void text_utf8_tab_expand(char *buffer);                      // buffer holds TEXT_BUF_MAX bytes; cut to fit
int  text_utf8_pos_by_len(const char *text, int n);           // bytes past the first n characters (at least one), 0 for empty text
int  text_utf8_chr_2bytes(const char *p);                     // 0 for anything but a one- or two-byte sequence

void gui_draw_box_fill(SDL_Surface *s, int x, int y, int w, int h, int colour);  // clipped to the surface
void gui_draw_messagebox(SDL_Surface *s, const char *text);
void gui_draw_pixel(SDL_Surface *s, int x, int y, int colour);                   // outside the surface: nothing
void gui_draw_line(SDL_Surface *s, int x1, int y1, int x2, int y2, int colour);  // pixels outside: skipped

#endif
