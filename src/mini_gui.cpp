// PLACEHOLDER until the drawing area lands: links, draws nothing.
#include "mini_gui.h"
const int g_font_height[TEXT_FONTS] = {16, 24, 10};
const int g_font_width[TEXT_FONTS] = {8, 12, 5};
int g_font_screen_chr[TEXT_FONTS];
TTF_Font *g_fonts[TEXT_FONTS];
char g_fontfile[SYS_PATH_MAX] = "VL-Gothic-Regular.ttf";
const Uint32 g_white = 0xffffff, g_black = 0, g_lightblue = 0xffff00;
int text_open_fonts(void) { return -1; }
void text_close_fonts(void) {}
int text_get_height(int) { return 0; }
int text_get_w_limit(int) { return 0; }
void text_printf(int, SDL_Surface *, int, int, Uint32, const char *, ...) {}
int text_printf_lb(int, SDL_Surface *, int, int, int, int, Uint32, const char *, ...) { return 1; }
int text_utf8_lines(int, const char *, ...) { return 1; }
int text_utf8_lines_width(int, int, const char *, ...) { return 1; }
int text_utf8_pos_by_halflen(const char *, int) { return 0; }
int text_utf8_next_chr(const char *) { return 0; }
void text_utf8_tab_expand(char *) {}
int text_utf8_pos_by_len(const char *, int) { return 0; }
int text_utf8_chr_2bytes(const char *) { return 0; }
void gui_draw_box_fill(SDL_Surface *, int, int, int, int, int) {}
void gui_draw_messagebox(SDL_Surface *, const char *) {}
void gui_draw_pixel(SDL_Surface *, int, int, int) {}
void gui_draw_line(SDL_Surface *, int, int, int, int, int) {}
