// Drawing and text: the three font sizes of the one font file, printf-style
// UTF-8 output on one line or broken into lines of half-width cells, the line
// count that the viewer scrolls by, and the primitives that write 16-bit pixels.
#include "mini_gui.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#define TEXT_TAB_SPACES 4    // a TAB becomes this many spaces; there are no tab stops
#define TEXT_AREA_W     315  // pixels left of the viewer's scrollbar column
#define TEXT_TOP_SHIFT  2    // text is placed with its top this far above the given y
#define TEXT_COORD_MIN  (-32768)  // SDL_Rect holds 16-bit positions
#define TEXT_COORD_MAX  32767

#define GUI_BOX_LEFT   100   // the message box: columns 100-219, rows 80-159
#define GUI_BOX_TOP    80
#define GUI_BOX_RIGHT  220
#define GUI_BOX_BOTTOM 160
#define GUI_BOX_LINES  4

// Sequence length by lead byte; any other byte (NUL, 0x80-0xBF, 0xFE, 0xFF) starts none.
struct text_lead {
    unsigned char lo, hi;
    int           len;
};

static const text_lead text_leads[] = {
    // lo    hi    len
    {0x01, 0x7F, 1},
    {0xC0, 0xDF, 2},
    {0xE0, 0xEF, 3},
    {0xF0, 0xF7, 4},
    {0xF8, 0xFB, 5},
    {0xFC, 0xFD, 6},
};

const int g_font_height[TEXT_FONTS] = {16, 24, 10};
const int g_font_width[TEXT_FONTS]  = {8, 12, 5};
int       g_font_screen_chr[TEXT_FONTS];
TTF_Font *g_fonts[TEXT_FONTS];
char      g_fontfile[SYS_PATH_MAX] = "VL-Gothic-Regular.ttf";

const Uint32 g_white     = 0xffffff;
const Uint32 g_black     = 0;
const Uint32 g_lightblue = 0xffff00;

// ---- text helpers ----

static TTF_Font *text_font(int font)
{
    if (font < 0 || font >= TEXT_FONTS)
        return nullptr;
    return g_fonts[font];
}

// Bytes the renderer takes for the character whose lead byte is c: it reads
// them whatever they hold, past the NUL when the text ends too soon.
static int text_render_len(unsigned char c)
{
    return c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

// Cuts text before a last character that the NUL cuts short (a cut tag or
// file name), read the way the renderer reads it, so that it is never handed
// a text it would read past.
static void text_drop_cut_tail(char *text)
{
    unsigned char *u = (unsigned char *)text;
    for (size_t pos = 0; u[pos] != '\0';) {
        int len = text_render_len(u[pos]);
        for (int i = 1; i < len; i++) {
            if (u[pos + i] == '\0') {
                u[pos] = '\0';
                return;
            }
        }
        pos += len;
    }
}

// Formats into buf (TEXT_BUF_MAX bytes), cutting at a character boundary, then
// expands TABs; a character cut short at the end is dropped.
static void text_format(char *buf, const char *fmt, va_list ap)
{
    int n = vsnprintf(buf, TEXT_BUF_MAX, fmt, ap);
    if (n < 0)
        buf[0] = '\0';
    else if (n >= TEXT_BUF_MAX)
        buf[sys_utf8_fit(buf, TEXT_BUF_MAX - 1)] = '\0';
    text_utf8_tab_expand(buf);
    text_drop_cut_tail(buf);
}

// Half-width forms among the three-byte characters: the font draws them one
// cell wide like ASCII.
struct text_range {
    int lo, hi;
};

static const text_range text_halfwidth[] = {
    // lo      hi
    {0xFF61, 0xFFDC},  // half-width CJK punctuation, katakana and hangul
    {0xFFE8, 0xFFEE},  // half-width symbols
};

static int text_is_halfwidth(const unsigned char *u)
{
    if (u[0] != 0xEF || u[1] == '\0')
        return 0;
    int cp = ((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F);
    for (const text_range &r : text_halfwidth) {
        if (cp >= r.lo && cp <= r.hi)
            return 1;
    }
    return 0;
}

// Cells the font draws the character in, whose lead byte at u promises len
// bytes: one for one- and two-byte characters (Latin, Greek, Cyrillic, Hebrew
// ...) and the half-width forms, two for every other longer one.
static int text_cells(const unsigned char *u, int len)
{
    if (len <= 2)
        return 1;
    return len == 3 && text_is_halfwidth(u) ? 1 : 2;
}

// Bytes the measure steps over at u (not NUL): the sequence length, 1 for a
// byte that starts none, and never past the NUL when the sequence is cut short.
static int text_step(const unsigned char *u)
{
    int len = text_utf8_next_chr((const char *)u);
    if (len == 0)
        return 1;
    for (int i = 1; i < len; i++) {
        if (u[i] == '\0')
            return i;
    }
    return len;
}

static int text_count_pieces(const char *text, int limit)
{
    int lines = 0;
    do {
        text += text_utf8_pos_by_halflen(text, limit);
        lines++;
    } while (*text != '\0');
    return lines;
}

// Formats once and counts the pieces of the result; 1 when the font is closed.
static int text_lines_v(int font, int limit, const char *fmt, va_list ap)
{
    if (!text_font(font))
        return 1;
    char buf[TEXT_BUF_MAX];
    text_format(buf, fmt, ap);
    return text_count_pieces(buf, limit);
}

// Renders text and blits it at (x, top); 1 when rendering gave an image. A
// place beyond SDL's 16-bit rectangle is off every surface and is not blitted.
static int text_blit(TTF_Font *font, SDL_Surface *s, int x, int top, Uint32 colour, const char *text)
{
    SDL_Color c;
    c.r = colour & 0xff;
    c.g = (colour >> 8) & 0xff;
    c.b = (colour >> 16) & 0xff;
    c.unused = 0;
    SDL_Surface *img = TTF_RenderUTF8_Blended(font, text, c);
    if (!img)
        return 0;
    if (x < TEXT_COORD_MIN || x > TEXT_COORD_MAX || top < TEXT_COORD_MIN || top > TEXT_COORD_MAX) {
        SDL_FreeSurface(img);
        return 1;
    }
    SDL_Rect dst;
    dst.x = (Sint16)x;
    dst.y = (Sint16)top;
    dst.w = 0;
    dst.h = 0;
    SDL_BlitSurface(img, nullptr, s, &dst);
    SDL_FreeSurface(img);
    return 1;
}

// ---- pixel helpers ----

// The 16-bit pixel memory of s, or NULL when s cannot be written as such.
static Uint16 *gui_pixels(SDL_Surface *s)
{
    if (!s || !s->pixels || !s->format || s->format->BytesPerPixel != 2)
        return nullptr;
    return (Uint16 *)s->pixels;
}

static int gui_clamp(long long v, int lo, int hi)
{
    if (v < lo)
        return lo;
    if (v > hi)
        return hi;
    return (int)v;
}

// True when (x, y), truncated towards zero, is a pixel of s; checked before
// the conversion, which is undefined for values outside int.
static int gui_float_inside(const SDL_Surface *s, float x, float y)
{
    return x > -1.0f && y > -1.0f && x < (float)s->w && y < (float)s->h;
}

// ---- fonts ----

int text_open_fonts(void)
{
    char path[SYS_PATH_MAX];
    sys_copy_text(path, sizeof path, g_fontfile);
    make_usable_path(path);
    text_close_fonts();  // a second open replaces the handles instead of leaking them
    for (int i = 0; i < TEXT_FONTS; i++) {
        g_fonts[i] = TTF_OpenFont(path, g_font_height[i]);
        if (!g_fonts[i])
            return -1;
    }
    for (int i = 0; i < TEXT_FONTS; i++)
        g_font_screen_chr[i] = TEXT_AREA_W / g_font_width[i];
    return 0;
}

void text_close_fonts(void)
{
    for (int i = 0; i < TEXT_FONTS; i++) {
        if (g_fonts[i])
            TTF_CloseFont(g_fonts[i]);
        g_fonts[i] = nullptr;
    }
}

int text_get_height(int font)
{
    return text_font(font) ? g_font_height[font] : 0;
}

int text_get_w_limit(int font)
{
    if (font < 0 || font >= TEXT_FONTS)
        return 0;
    return g_font_screen_chr[font];
}

// ---- output ----

void text_printf(int font, SDL_Surface *s, int x, int y, Uint32 colour, const char *fmt, ...)
{
    TTF_Font *f = text_font(font);
    if (!f)
        return;
    char buf[TEXT_BUF_MAX];
    va_list ap;
    va_start(ap, fmt);
    text_format(buf, fmt, ap);
    va_end(ap);
    text_blit(f, s, x, y - TEXT_TOP_SHIFT, colour, buf);
}

// Formats the text and draws its pieces after the first skip ones, from y
// down, at most max_lines of them; the pieces drawn, at least 1.
static int text_lines_draw_v(int font, SDL_Surface *s, int x, int y, int limit, int skip, int max_lines,
                             Uint32 colour, const char *fmt, va_list ap)
{
    TTF_Font *f = text_font(font);
    if (!f)
        return 1;
    char buf[TEXT_BUF_MAX];
    char piece[TEXT_BUF_MAX];
    text_format(buf, fmt, ap);
    char *rest = buf;
    for (int i = 0; i < skip && *rest != '\0'; i++)
        rest += text_utf8_pos_by_halflen(rest, limit);
    int row = y - TEXT_TOP_SHIFT;
    int lines = 0;
    for (;;) {
        int len = text_utf8_pos_by_halflen(rest, limit);
        char *shown = rest;
        if (rest[len] != '\0') {
            memcpy(piece, rest, len);
            piece[len] = '\0';
            shown = piece;
        }
        text_drop_cut_tail(shown);  // a piece may end in a byte that the renderer takes for a lead
        if (text_blit(f, s, x, row, colour, shown))
            row += g_font_height[font];
        lines++;
        rest += len;
        if (*rest == '\0' || lines >= max_lines)
            return lines;
    }
}

int text_printf_lb(int font, SDL_Surface *s, int x, int y, int limit, int max_lines, Uint32 colour,
                   const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int lines = text_lines_draw_v(font, s, x, y, limit, 0, max_lines, colour, fmt, ap);
    va_end(ap);
    return lines;
}

int text_printf_lb_skip(int font, SDL_Surface *s, int x, int y, int limit, int skip, int max_lines,
                        Uint32 colour, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int lines = text_lines_draw_v(font, s, x, y, limit, skip, max_lines, colour, fmt, ap);
    va_end(ap);
    return lines;
}

int text_utf8_lines(int font, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int lines = text_lines_v(font, text_get_w_limit(font), fmt, ap);
    va_end(ap);
    return lines;
}

int text_utf8_lines_width(int font, int limit, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int lines = text_lines_v(font, limit, fmt, ap);
    va_end(ap);
    return lines;
}

// ---- UTF-8 measure ----

int text_utf8_pos_by_halflen(const char *text, int limit)
{
    const unsigned char *u = (const unsigned char *)text;
    int pos = 0;
    int cells = 0;
    while (u[pos] != '\0') {
        int seq = text_utf8_next_chr(text + pos);
        cells += seq ? text_cells(u + pos, seq) : 1;
        pos += text_step(u + pos);
        if (cells >= limit)
            break;
    }
    return pos;
}

int text_utf8_next_chr(const char *p)
{
    unsigned char c = (unsigned char)*p;
    for (const text_lead &t : text_leads) {
        if (c >= t.lo && c <= t.hi)
            return t.len;
    }
    return 0;
}

void text_utf8_tab_expand(char *buffer)
{
    char src[TEXT_BUF_MAX];
    size_t len = strnlen(buffer, TEXT_BUF_MAX - 1);
    memcpy(src, buffer, len);
    size_t out = 0;
    for (size_t i = 0; i < len; i++) {
        size_t need = (src[i] == '\t') ? TEXT_TAB_SPACES : 1;
        if (out + need > TEXT_BUF_MAX - 1) {
            out = sys_utf8_fit(buffer, out);
            break;
        }
        if (src[i] == '\t')
            memset(buffer + out, ' ', TEXT_TAB_SPACES);
        else
            buffer[out] = src[i];
        out += need;
    }
    buffer[out] = '\0';
}

int text_utf8_pos_by_len(const char *text, int n)
{
    const unsigned char *u = (const unsigned char *)text;
    int pos = 0;
    int chars = 0;
    while (u[pos] != '\0') {
        pos += text_step(u + pos);
        chars++;
        if (chars >= n)
            break;
    }
    return pos;
}

int text_utf8_chr_2bytes(const char *p)
{
    const unsigned char *u = (const unsigned char *)p;
    int len = text_utf8_next_chr(p);
    if (len == 1)
        return u[0];
    if (len == 2 && (u[1] & 0xC0) == 0x80)
        return ((u[0] & 0x1F) << 6) | (u[1] & 0x3F);
    return 0;
}

// ---- pixels ----

void gui_draw_box_fill(SDL_Surface *s, int x, int y, int w, int h, int colour)
{
    Uint16 *px = gui_pixels(s);
    if (!px)
        return;
    int left   = gui_clamp(x, 0, s->w);
    int top    = gui_clamp(y, 0, s->h);
    int right  = gui_clamp((long long)x + w, 0, s->w);
    int bottom = gui_clamp((long long)y + h, 0, s->h);
    for (int row = top; row < bottom; row++) {
        Uint16 *line = px + (size_t)row * s->w;
        for (int col = left; col < right; col++)
            line[col] = (Uint16)colour;
    }
}

void gui_draw_messagebox(SDL_Surface *s, const char *text)
{
    if (!s || !s->format)
        return;
    int colour = (int)SDL_MapRGB(s->format, 0, 192, 0);
    int right  = s->w < GUI_BOX_RIGHT ? s->w : GUI_BOX_RIGHT;
    int bottom = s->h < GUI_BOX_BOTTOM ? s->h : GUI_BOX_BOTTOM;
    gui_draw_box_fill(s, GUI_BOX_LEFT, GUI_BOX_TOP, right - GUI_BOX_LEFT, bottom - GUI_BOX_TOP, colour);
    text_printf_lb(0, s, GUI_BOX_LEFT, GUI_BOX_TOP, text_get_w_limit(0), GUI_BOX_LINES, g_white,
                   "%s", text ? text : "");
}

void gui_draw_pixel(SDL_Surface *s, int x, int y, int colour)
{
    Uint16 *px = gui_pixels(s);
    if (!px || x < 0 || y < 0 || x >= s->w || y >= s->h)
        return;
    px[(size_t)y * s->w + x] = (Uint16)colour;
}

void gui_draw_line(SDL_Surface *s, int x1, int y1, int x2, int y2, int colour)
{
    if (!gui_pixels(s))
        return;
    long long dx = (long long)x2 - x1;
    long long dy = (long long)y2 - y1;
    long long adx = dx < 0 ? -dx : dx;
    long long ady = dy < 0 ? -dy : dy;
    long long steps = adx < ady ? ady : adx;
    if (steps == 0) {
        gui_draw_pixel(s, x1, y1, colour);
        return;
    }
    float xinc = (float)dx / (float)steps;
    float yinc = (float)dy / (float)steps;
    float x = (float)x1;
    float y = (float)y1;
    for (long long i = 0; i <= steps; i++) {
        if (gui_float_inside(s, x, y))
            gui_draw_pixel(s, (int)x, (int)y, colour);
        x += xinc;
        y += yinc;
    }
}
