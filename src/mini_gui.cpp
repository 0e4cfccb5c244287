// Drawing and text: the three font sizes of the one font file, printf-style
// UTF-8 output on one line or broken into lines of half-width cells, the line
// count that the viewer scrolls by, and the primitives that write 16-bit pixels.
#include "mini_gui_test.h"
#include "mini_font.h"
#include "mini_screen.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TEXT_TAB_SPACES 4    // a TAB becomes this many spaces; there are no tab stops
#define TEXT_TOP_SHIFT  2    // text is placed with its top this far above the given y
#define TEXT_COORD_MIN  (-32768)  // SDL_Rect holds 16-bit positions
#define TEXT_COORD_MAX  32767

#define GUI_BOX_LINES  4

const int g_font_height[TEXT_FONTS] = {16, 24, 10};
static const int text_font_width[TEXT_FONTS] = {8, 12, 5};   // nominal cell width
static int       text_screen_chr[TEXT_FONTS];           // cells per line once the fonts opened, else 0
char      g_fontfile[SYS_PATH_MAX] = "VL-Gothic-Regular.ttf";

const Uint32 g_white     = 0xffffff;
const Uint32 g_black     = 0;
const Uint32 g_lightblue = 0xffff00;
int          g_text_cache_limit = TEXT_CACHE_ENTRIES;

// ---- UTF-8 measure ----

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

static int text_is_halfwidth(uint32_t code)
{
    if (code < (uint32_t)text_halfwidth[0].lo)   // most characters: CJK, kana, symbols
        return 0;
    for (const text_range &r : text_halfwidth) {
        if (code >= (uint32_t)r.lo && code <= (uint32_t)r.hi)
            return 1;
    }
    return 0;
}

// Cells the font draws a character in: one for a byte that starts no
// sequence, for one- and two-byte characters (Latin, Greek, Cyrillic, Hebrew
// ...) and for the half-width forms, two for every other longer one.
static int text_cells(const sys_utf8_char *c)
{
    if (c->claim <= 2)
        return 1;
    return c->claim == 3 && text_is_halfwidth(c->code) ? 1 : 2;
}

int text_utf8_pos_by_halflen(const char *text, int limit)
{
    const char *p = text;
    int cells = 0;
    while (*p != '\0') {
        sys_utf8_char c = sys_utf8_read(p, SYS_UTF8_MEASURE);
        cells += text_cells(&c);
        p += c.bytes;
        if (cells >= limit)
            break;
    }
    return (int)(p - text);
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
    int pos = 0;
    int chars = 0;
    while (text[pos] != '\0') {
        pos += sys_utf8_read(text + pos, SYS_UTF8_MEASURE).bytes;
        chars++;
        if (chars >= n)
            break;
    }
    return pos;
}

int text_utf8_chr_2bytes(const char *p)
{
    sys_utf8_char c = sys_utf8_read(p, SYS_UTF8_MEASURE);
    if (c.claim == 1 || (c.claim == 2 && c.bytes == 2 && sys_utf8_cont((unsigned char)p[1])))
        return (int)c.code;
    return 0;
}

// ---- fonts ----

static int text_font(int font)
{
    return font_is_open(font);
}

int text_init(void)
{
    return font_init();
}

void text_quit(void)
{
    text_cache_clear();
    font_quit();
}

int text_open_fonts(void)
{
    char path[SYS_PATH_MAX];
    sys_copy_text(path, sizeof path, g_fontfile);
    make_usable_path(path);
    text_close_fonts();  // a second open replaces the handles instead of leaking them
    if (font_open(path, g_font_height, TEXT_FONTS) != TEXT_FONTS)
        return -1;
    for (int i = 0; i < TEXT_FONTS; i++)
        text_screen_chr[i] = TEXT_AREA_W / text_font_width[i];
    return 0;
}

void text_close_fonts(void)
{
    text_cache_clear();
    font_close();
}

int text_get_height(int font)
{
    return text_font(font) ? g_font_height[font] : 0;
}

int text_get_w_limit(int font)
{
    if (font < 0 || font >= TEXT_FONTS)
        return 0;
    return text_screen_chr[font];
}

// ---- rendered texts: the cache and the blit ----

// A text as one blit left it on a 16-bit surface: the pixels of the part of
// its image that showed, and what lay beneath them (one colour, or a copy of
// the rows when they held more than one). A font renders a text the same way
// until it closes, which empties the cache.
struct text_cached {
    char      text[TEXT_BUF_MAX];
    unsigned  hash;
    int       font;
    Uint32    colour;
    Uint32    rmask, gmask, bmask;  // the format the blit wrote
    int       img_w, img_h;         // the rendered image
    int       sx, sy, w, h;         // the part of it that showed
    Uint16    under_colour;         // what lay beneath when under is NULL
    Uint16   *under;
    Uint16   *pixels;               // NULL while the slot is free
    size_t    bytes;                // of under and pixels
    unsigned  used;                 // stamp of the last use: the oldest goes first
};

static text_cached text_cache[TEXT_CACHE_ENTRIES];

static int         text_cache_count;

static size_t      text_cache_bytes;

static unsigned    text_cache_clock;

static unsigned text_hash(const char *text)
{
    unsigned h = 2166136261u;
    for (const unsigned char *u = (const unsigned char *)text; *u; u++)
        h = (h ^ *u) * 16777619u;
    return h;
}

static Uint16 *text_row(SDL_Surface *s, const font_place *p, int r)
{
    return font_row(s, p->dy + r) + p->dx;
}

static size_t text_area_bytes(const font_place *p)
{
    return (size_t)p->w * p->h * sizeof(Uint16);
}

// The cache holds only pixels of 16-bit surfaces it can read in place.
static int text_cache_takes(const SDL_Surface *s)
{
    return g_text_cache_limit > 0 && s && s->format && s->format->BytesPerPixel == 2 && !SDL_MUSTLOCK(s);
}

static int text_same_format(const text_cached *e, const SDL_PixelFormat *f)
{
    return e->rmask == f->Rmask && e->gmask == f->Gmask && e->bmask == f->Bmask;
}

static text_cached *text_cache_find(int font, Uint32 colour, const SDL_PixelFormat *f,
                                    const char *text, unsigned hash)
{
    for (text_cached &e : text_cache) {
        if (e.pixels && e.hash == hash && e.font == font && e.colour == colour && text_same_format(&e, f) &&
            strcmp(e.text, text) == 0)
            return &e;
    }
    return nullptr;
}

static void text_cache_drop(text_cached *e)
{
    if (!e->pixels)
        return;
    text_cache_bytes -= e->bytes;
    text_cache_count--;
    free(e->under);
    free(e->pixels);
    e->under = nullptr;
    e->pixels = nullptr;
}

// One colour on every row of the place, or else a copy of the rows.
static int text_snapshot(SDL_Surface *s, const font_place *p, Uint16 *colour, Uint16 **copy)
{
    *copy = nullptr;
    *colour = *text_row(s, p, 0);
    size_t row_bytes = (size_t)p->w * sizeof(Uint16);
    int r = 0;
    for (; r < p->h; r++) {
        const Uint16 *row = text_row(s, p, r);
        if (row[0] != *colour || memcmp(row, row + 1, row_bytes - sizeof(Uint16)) != 0)
            break;
    }
    if (r == p->h)
        return 0;
    *copy = (Uint16 *)malloc(text_area_bytes(p));
    if (!*copy)
        return -1;
    for (r = 0; r < p->h; r++)
        memcpy(*copy + (size_t)r * p->w, text_row(s, p, r), row_bytes);
    return 0;
}

// 1 when the entry's pixels may be copied to the place: the same part of the
// image lands there, over what lay beneath it when the entry was made.
static int text_cache_fits(const text_cached *e, SDL_Surface *s, const font_place *p)
{
    if (e->sx != p->sx || e->sy != p->sy || e->w != p->w || e->h != p->h)
        return 0;
    size_t row_bytes = (size_t)p->w * sizeof(Uint16);
    for (int r = 0; r < p->h; r++) {
        const Uint16 *row = text_row(s, p, r);
        if (e->under ? memcmp(row, e->under + (size_t)r * p->w, row_bytes) != 0
                     : row[0] != e->under_colour || memcmp(row, row + 1, row_bytes - sizeof(Uint16)) != 0)
            return 0;
    }
    return 1;
}

// A free slot, making room for bytes more by dropping the entries used
// longest ago; NULL when bytes alone pass the bound.
static text_cached *text_cache_slot(size_t bytes)
{
    if (bytes > TEXT_CACHE_BYTES)
        return nullptr;
    int limit = g_text_cache_limit < TEXT_CACHE_ENTRIES ? g_text_cache_limit : TEXT_CACHE_ENTRIES;
    for (;;) {
        text_cached *free_slot = nullptr, *oldest = nullptr;
        for (text_cached &e : text_cache) {
            if (!e.pixels)
                free_slot = free_slot ? free_slot : &e;
            else if (!oldest || e.used < oldest->used)
                oldest = &e;
        }
        if (free_slot && text_cache_count < limit && text_cache_bytes + bytes <= TEXT_CACHE_BYTES)
            return free_slot;
        if (!oldest)
            return nullptr;
        text_cache_drop(oldest);
    }
}

// Keeps what the blit just left at the place, with what lay beneath it.
static void text_cache_store(const text_cached *key, SDL_Surface *s, const font_place *p, Uint16 under_colour,
                             Uint16 *under)
{
    size_t bytes = text_area_bytes(p) * (under ? 2 : 1);
    text_cached *e = text_cache_slot(bytes);
    Uint16 *pixels = e ? (Uint16 *)malloc(text_area_bytes(p)) : nullptr;
    if (!pixels) {
        free(under);
        return;
    }
    *e = *key;
    for (int r = 0; r < p->h; r++)
        memcpy(pixels + (size_t)r * p->w, text_row(s, p, r), (size_t)p->w * sizeof(Uint16));
    e->sx = p->sx;
    e->sy = p->sy;
    e->w = p->w;
    e->h = p->h;
    e->under_colour = under_colour;
    e->under = under;
    e->pixels = pixels;
    e->bytes = bytes;
    e->used = ++text_cache_clock;
    text_cache_count++;
    text_cache_bytes += bytes;
}

// Copies the kept pixels of text to (x, top) when it is there to be copied: 1
// then, 0 when it must be rendered.
static int text_cache_copy(int font, SDL_Surface *s, int x, int top, Uint32 colour, const char *text,
                           unsigned hash)
{
    text_cached *e = text_cache_find(font, colour, s->format, text, hash);
    if (!e)
        return 0;
    font_place p = {};
    if (!font_clip(s, x, top, e->img_w, e->img_h, &p) || !text_cache_fits(e, s, &p)) {
        text_cache_drop(e);   // made again from this blit
        return 0;
    }
    for (int r = 0; r < p.h; r++)
        memcpy(text_row(s, &p, r), e->pixels + (size_t)r * p.w, (size_t)p.w * sizeof(Uint16));
    e->used = ++text_cache_clock;
    return 1;
}

// Draws the text just measured, w x h, at (x, top) and keeps what it left
// there for the next frames.
static void text_blit_kept(int w, int h, int font, SDL_Surface *s, int x, int top, Uint32 colour,
                           const char *text, unsigned hash)
{
    font_place p = {};
    Uint16 under_colour = 0;
    Uint16 *under = nullptr;
    int keep = font_clip(s, x, top, w, h, &p) && text_snapshot(s, &p, &under_colour, &under) == 0;
    font_draw(colour, s, x, top);
    if (!keep)
        return;
    text_cached key;
    sys_copy_text(key.text, sizeof key.text, text);
    key.hash = hash;
    key.font = font;
    key.colour = colour;
    key.rmask = s->format->Rmask;
    key.gmask = s->format->Gmask;
    key.bmask = s->format->Bmask;
    key.img_w = w;
    key.img_h = h;
    text_cache_store(&key, s, &p, under_colour, under);
}

// Renders text and blits it at (x, top); 1 when rendering gave an image. A
// text drawn again over the pixels it was kept over is copied instead. A
// place beyond SDL's 16-bit rectangle is off every surface and is not blitted.
static int text_blit(int font, SDL_Surface *s, int x, int top, Uint32 colour, const char *text)
{
    int w, h;
    if (x < TEXT_COORD_MIN || x > TEXT_COORD_MAX || top < TEXT_COORD_MIN || top > TEXT_COORD_MAX)
        return font_measure(font, text, &w, &h) == 0;
    int kept = text_cache_takes(s) && strlen(text) < sizeof text_cache[0].text;
    unsigned hash = kept ? text_hash(text) : 0;
    if (kept && text_cache_copy(font, s, x, top, colour, text, hash))
        return 1;
    if (font_measure(font, text, &w, &h) != 0)
        return 0;
    if (kept)
        text_blit_kept(w, h, font, s, x, top, colour, text, hash);
    else
        font_draw(colour, s, x, top);
    return 1;
}

void text_cache_clear(void)
{
    for (text_cached &e : text_cache)
        text_cache_drop(&e);
}

int text_cache_entries(void)
{
    return text_cache_count;
}

size_t text_cache_size(void)
{
    return text_cache_bytes;
}

// ---- output ----

// Cuts text before a last character that the NUL cuts short (a cut tag or
// file name), read the way the renderer reads it, so that it is never handed
// a text it would read past.
static void text_drop_cut_tail(char *text)
{
    for (char *p = text; *p != '\0';) {
        sys_utf8_char c = sys_utf8_read(p, SYS_UTF8_RENDER);
        if (c.claim > c.bytes) {
            *p = '\0';
            return;
        }
        p += c.bytes;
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

// Formats once and counts the pieces of the result; 1 when the font is closed.
static int text_lines_v(int font, int limit, const char *fmt, va_list ap)
{
    if (!text_font(font))
        return 1;
    char buf[TEXT_BUF_MAX];
    text_format(buf, fmt, ap);
    return text_count_pieces(buf, limit);
}

void text_printf(int font, SDL_Surface *s, int x, int y, Uint32 colour, const char *fmt, ...)
{
    if (!text_font(font))
        return;
    char buf[TEXT_BUF_MAX];
    va_list ap;
    va_start(ap, fmt);
    text_format(buf, fmt, ap);
    va_end(ap);
    text_blit(font, s, x, y - TEXT_TOP_SHIFT, colour, buf);
}

// Formats the text and draws its pieces after the first skip ones, from y
// down, at most max_lines of them; the pieces drawn, at least 1.
static int text_lines_draw_v(int font, SDL_Surface *s, int x, int y, int limit, int skip, int max_lines,
                             Uint32 colour, const char *fmt, va_list ap)
{
    if (!text_font(font))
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
        if (text_blit(font, s, x, row, colour, shown))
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

// ---- pixels ----

// 1 when s has 16-bit pixel memory to write; its rows come from font_row.
static int gui_writable(const SDL_Surface *s)
{
    return s && s->pixels && s->format && s->format->BytesPerPixel == 2;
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

void gui_draw_box_fill(SDL_Surface *s, int x, int y, int w, int h, int colour)
{
    if (!gui_writable(s))
        return;
    int left   = gui_clamp(x, 0, s->w);
    int top    = gui_clamp(y, 0, s->h);
    int right  = gui_clamp((long long)x + w, 0, s->w);
    int bottom = gui_clamp((long long)y + h, 0, s->h);
    for (int row = top; row < bottom; row++) {
        Uint16 *line = font_row(s, row);
        for (int col = left; col < right; col++)
            line[col] = (Uint16)colour;
    }
}

void gui_draw_messagebox(SDL_Surface *s, const char *text)
{
    if (!s || !s->format)
        return;
    int colour = (int)SDL_MapRGB(s->format, GUI_BOX_R, GUI_BOX_G, GUI_BOX_B);
    int right  = s->w < GUI_BOX_RIGHT ? s->w : GUI_BOX_RIGHT;
    int bottom = s->h < GUI_BOX_BOTTOM ? s->h : GUI_BOX_BOTTOM;
    gui_draw_box_fill(s, GUI_BOX_LEFT, GUI_BOX_TOP, right - GUI_BOX_LEFT, bottom - GUI_BOX_TOP, colour);
    text_printf_lb(0, s, GUI_BOX_LEFT, GUI_BOX_TOP, text_get_w_limit(0), GUI_BOX_LINES, g_white,
                   "%s", text ? text : "");
}

void gui_draw_pixel(SDL_Surface *s, int x, int y, int colour)
{
    if (!gui_writable(s) || x < 0 || y < 0 || x >= s->w || y >= s->h)
        return;
    font_row(s, y)[x] = (Uint16)colour;
}

void gui_draw_line(SDL_Surface *s, int x1, int y1, int x2, int y2, int colour)
{
    if (!gui_writable(s))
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
