// Drawing and text: the three fonts, formatted UTF-8 output broken into lines
// by half-width cells, and the few primitives that write pixels themselves.
#ifndef MINI_GUI_H
#define MINI_GUI_H

#include <SDL.h>
#include "mini_uty.h"

#define TEXT_FONTS   3
#define TEXT_BUF_MAX 1024   // formatting buffer, NUL included

extern char      g_fontfile[SYS_PATH_MAX];   // the FONTFILE setting

// Text colours packed r | g<<8 | b<<16.
extern const Uint32 g_white;
extern const Uint32 g_black;
extern const Uint32 g_lightblue;

int  text_init(void);              // 0, or -1 when the font library does not start
void text_quit(void);              // closes the fonts too; safe when not started
int  text_open_fonts(void);        // 0 when all three opened, -1 otherwise; fonts opened before stay open
void text_close_fonts(void);       // safe when none is open; drops the rendered texts kept too
int  text_get_height(int font);    // 0 when that font is not open
int  text_get_w_limit(int font);   // 0 until the fonts opened
void text_printf(int font, SDL_Surface *s, int x, int y, Uint32 colour, const char *fmt, ...)
    __attribute__((format(printf, 6, 7)));
int  text_printf_lb(int font, SDL_Surface *s, int x, int y, int limit, int max_lines, Uint32 colour,
                    const char *fmt, ...) __attribute__((format(printf, 8, 9)));  // lines taken, at least 1
int  text_printf_lb_skip(int font, SDL_Surface *s, int x, int y, int limit, int skip, int max_lines, Uint32 colour,
                         const char *fmt, ...) __attribute__((format(printf, 9, 10)));  // as text_printf_lb, the first skip lines left out
int  text_utf8_lines(int font, const char *fmt, ...) __attribute__((format(printf, 2, 3)));  // 1 when the font is closed

int  gui_flip(SDL_Surface *s);   // SDL_Flip's result; a test may link its own (CMakeLists.txt)
void gui_draw_box_fill(SDL_Surface *s, int x, int y, int w, int h, int colour);  // clipped to the surface
void gui_draw_messagebox(SDL_Surface *s, const char *text);

#endif
