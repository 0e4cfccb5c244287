// The text rasterizer: one FreeType face with an FT_Size per font, glyphs kept
// in a cache bounded in slots and bytes, and texts laid out, anti-aliased and
// blended as the program has always shown them: the same cell box, the same
// advances and kerning, coverage bytes OR-ed where glyphs overlap, and the
// 16-bit screen blended with the 5-bit alpha formula of SDL's own blitter.
#include "mini_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H
#include FT_SIZES_H

#include <stdlib.h>
#include <string.h>

#include "mini_uty.h"

#define FONT_HASH        256              // chains of the glyph cache, by code point and size
#define FONT_TEXT_MAX    1024             // characters of one text, at most
#define FONT_IMAGE_BYTES (2 * 1024 * 1024)  // the coverage of one text, at most
#define FONT_FLOOR(x)    ((int)(((x) & -64) / 64))
#define FONT_CEIL(x)     ((int)((((x) + 63) & -64) / 64))
#define FONT_BOM         0xFEFF           // byte order marks: skipped, the second swaps what follows
#define FONT_BOM_SWAPPED 0xFFFE

// One size of the face: its cell box, and the strike of a bitmap-only face.
struct font_metrics {
    int ascent;
    int height;   // ascent - descent + 1: a text's image is this tall, or deeper when a glyph reaches lower
    int strike;   // index into the face's fixed sizes, -1 for an outline face
};

struct font_glyph {
    Uint16   ch;
    int      size;        // -1 while the slot is free
    FT_UInt  index;
    int      minx, maxx, miny, maxy, yoffset, advance;
    int      w, rows;     // coverage kept: rows of w bytes
    Uint8   *pix;
    unsigned used;        // stamp of the last use: the oldest goes first
    int      next;        // the next slot of its chain, -1 at the end
};

// Pixel layout of a FreeType bitmap the renderer takes: bits per pixel, and
// the factor that brings its largest value to 255.
struct font_pixel_mode {
    int mode, bits, scale;
};

static const font_pixel_mode font_pixel_modes[] = {
    // mode                 bits  scale
    {FT_PIXEL_MODE_GRAY,    8,    1},
    {FT_PIXEL_MODE_MONO,    1,    255},
    {FT_PIXEL_MODE_GRAY2,   2,    85},
    {FT_PIXEL_MODE_GRAY4,   4,    17},
};

FT_Size g_fonts[FONT_SIZES];
size_t  g_font_glyph_budget = FONT_GLYPH_BYTES;

static FT_Library   font_lib;
static FT_Face      font_face;
static font_metrics font_sizes[FONT_SIZES];
static font_glyph   font_slots[FONT_GLYPH_SLOTS];
static int          font_heads[FONT_HASH];
static font_glyph   font_scratch;   // a glyph too large to keep, until the next one
static int          font_count;
static int          font_free[FONT_GLYPH_SLOTS];   // free slots, the first FONT_GLYPH_SLOTS - font_count of them
static size_t       font_bytes;
static unsigned     font_clock;
static int          font_render_count;

// ---- the glyph cache ----

static unsigned font_hash(int size, Uint16 ch)
{
    return ((unsigned)ch * 3u + (unsigned)size) % FONT_HASH;
}

static void font_cache_clear(void)
{
    for (font_glyph &g : font_slots) {
        free(g.pix);
        g = font_glyph();
        g.size = -1;
    }
    for (int &h : font_heads)
        h = -1;
    for (int i = 0; i < FONT_GLYPH_SLOTS; i++)
        font_free[i] = FONT_GLYPH_SLOTS - 1 - i;
    free(font_scratch.pix);
    font_scratch = font_glyph();
    font_count = 0;
    font_bytes = 0;
}

static void font_cache_unlink(font_glyph *g)
{
    int slot = (int)(g - font_slots);
    int *link = &font_heads[font_hash(g->size, g->ch)];
    while (*link >= 0 && *link != slot)
        link = &font_slots[*link].next;
    if (*link == slot)
        *link = g->next;
    font_bytes -= (size_t)g->w * g->rows;
    font_free[FONT_GLYPH_SLOTS - font_count] = slot;
    font_count--;
    free(g->pix);
    *g = font_glyph();
    g->size = -1;
}

static size_t font_glyph_budget(void)
{
    return g_font_glyph_budget < FONT_GLYPH_BYTES ? g_font_glyph_budget : FONT_GLYPH_BYTES;
}

// A free slot with room for bytes more, made by dropping the glyphs used
// longest ago; taken off the free list.
static font_glyph *font_cache_room(size_t bytes)
{
    while (font_count > 0 && (font_count == FONT_GLYPH_SLOTS || font_bytes + bytes > font_glyph_budget())) {
        font_glyph *oldest = nullptr;
        for (font_glyph &g : font_slots) {
            if (g.size >= 0 && (!oldest || g.used < oldest->used))
                oldest = &g;
        }
        font_cache_unlink(oldest);
    }
    if (font_count == FONT_GLYPH_SLOTS || font_bytes + bytes > font_glyph_budget())
        return nullptr;
    return &font_slots[font_free[FONT_GLYPH_SLOTS - 1 - font_count]];
}

// ---- loading a glyph ----

static const font_pixel_mode *font_find_mode(int mode)
{
    for (const font_pixel_mode &m : font_pixel_modes) {
        if (m.mode == mode)
            return &m;
    }
    return nullptr;
}

// Copies the first w columns of the rendered bitmap as one byte each.
static int font_keep_coverage(font_glyph *g, const FT_Bitmap *b)
{
    const font_pixel_mode *m = font_find_mode(b->pixel_mode);
    if (!m || b->pitch < 0)
        return -1;
    int w = (int)b->width < g->maxx - g->minx ? (int)b->width : g->maxx - g->minx;
    g->w = w > 0 ? w : 0;
    g->rows = (int)b->rows;
    if (g->w == 0 || g->rows == 0)
        return 0;
    g->pix = (Uint8 *)malloc((size_t)g->w * g->rows);
    if (!g->pix)
        return -1;
    int per_byte = 8 / m->bits;
    unsigned mask = (1u << m->bits) - 1;
    for (int r = 0; r < g->rows; r++) {
        const unsigned char *src = b->buffer + (size_t)r * b->pitch;
        Uint8 *dst = g->pix + (size_t)r * g->w;
        if (m->bits == 8) {
            memcpy(dst, src, (size_t)g->w);
            continue;
        }
        for (int c = 0; c < g->w; c++) {
            int shift = 8 - m->bits * (c % per_byte + 1);
            dst[c] = (Uint8)(((src[c / per_byte] >> shift) & mask) * m->scale);
        }
    }
    return 0;
}

static void font_glyph_box(int size, const FT_Glyph_Metrics *m, font_glyph *g)
{
    const font_metrics *fm = &font_sizes[size];
    g->minx = FONT_FLOOR(m->horiBearingX);
    g->maxy = FONT_FLOOR(m->horiBearingY);
    g->advance = FONT_CEIL(m->horiAdvance);
    if (fm->strike < 0) {
        g->maxx = g->minx + FONT_CEIL(m->width);
        g->miny = g->maxy - FONT_CEIL(m->height);
        g->yoffset = fm->ascent - g->maxy;
    } else {
        g->maxx = g->minx + FONT_CEIL(m->horiAdvance);
        g->miny = g->maxy - FONT_CEIL((FT_Pos)font_face->available_sizes[fm->strike].height);
        g->yoffset = 0;
    }
}

// Loads, measures and renders ch at the active size into g; -1 on failure.
static int font_load(int size, Uint16 ch, font_glyph *g)
{
    g->index = FT_Get_Char_Index(font_face, ch);
    if (FT_Load_Glyph(font_face, g->index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) != 0)
        return -1;
    FT_GlyphSlot slot = font_face->glyph;
    font_glyph_box(size, &slot->metrics, g);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
        return -1;
    if (font_keep_coverage(g, &slot->bitmap) != 0) {
        free(g->pix);
        g->pix = nullptr;
        return -1;
    }
    return 0;
}

// The glyph of ch at the active size, kept or loaded; NULL when it does not
// load. It stays valid until the next call.
static const font_glyph *font_glyph_get(int size, Uint16 ch)
{
    for (int i = font_heads[font_hash(size, ch)]; i >= 0; i = font_slots[i].next) {
        font_glyph *g = &font_slots[i];
        if (g->ch == ch && g->size == size) {
            g->used = ++font_clock;
            return g;
        }
    }
    font_glyph fresh = font_glyph();
    if (font_load(size, ch, &fresh) != 0)
        return nullptr;
    fresh.ch = ch;
    fresh.size = size;
    size_t bytes = (size_t)fresh.w * fresh.rows;
    font_glyph *g = bytes <= font_glyph_budget() ? font_cache_room(bytes) : nullptr;
    if (!g) {
        free(font_scratch.pix);
        font_scratch = fresh;
        return &font_scratch;
    }
    unsigned h = font_hash(size, ch);
    *g = fresh;
    g->next = font_heads[h];
    g->used = ++font_clock;
    font_heads[h] = (int)(g - font_slots);
    font_count++;
    font_bytes += bytes;
    return g;
}

// ---- the face ----

// The first Unicode (or symbol) charmap of the face, as the font has always
// been read; the face's default stays when it has none.
static void font_pick_charmap(void)
{
    for (int i = 0; i < font_face->num_charmaps; i++) {
        FT_CharMap cm = font_face->charmaps[i];
        if ((cm->platform_id == 3 && (cm->encoding_id == 1 || cm->encoding_id == 0)) ||
            (cm->platform_id == 2 && cm->encoding_id == 1) || cm->platform_id == 0) {
            FT_Set_Charmap(font_face, cm);
            return;
        }
    }
}

// Sets the point size pt (a strike index for a bitmap-only face) as size i.
static int font_set_size(int i, int pt)
{
    FT_Size sz;
    if (FT_New_Size(font_face, &sz) != 0)
        return -1;
    FT_Activate_Size(sz);
    font_metrics *m = &font_sizes[i];
    if (FT_IS_SCALABLE(font_face)) {
        if (FT_Set_Char_Size(font_face, 0, (FT_F26Dot6)pt * 64, 0, 0) != 0) {
            FT_Done_Size(sz);
            return -1;
        }
        FT_Fixed scale = font_face->size->metrics.y_scale;
        m->ascent = FONT_CEIL(FT_MulFix(font_face->ascender, scale));
        m->height = m->ascent - FONT_CEIL(FT_MulFix(font_face->descender, scale)) + 1;
        m->strike = -1;
    } else {
        int strikes = font_face->num_fixed_sizes;
        int k = pt < strikes ? pt : strikes - 1;
        if (k < 0 || FT_Set_Pixel_Sizes(font_face, (FT_UInt)font_face->available_sizes[k].height,
                                        (FT_UInt)font_face->available_sizes[k].width) != 0) {
            FT_Done_Size(sz);
            return -1;
        }
        m->ascent = font_face->available_sizes[k].height;
        m->height = m->ascent;
        m->strike = k;
    }
    g_fonts[i] = sz;
    return 0;
}

int font_init(void)
{
    if (font_lib)
        return 0;
    if (FT_Init_FreeType(&font_lib) != 0) {
        font_lib = nullptr;
        return -1;
    }
    // The hinting the desktop's FreeType uses by default, whatever a build's
    // configuration says: the same outlines give the same pixels everywhere.
    FT_UInt interpreter = TT_INTERPRETER_VERSION_40;
    FT_Property_Set(font_lib, "truetype", "interpreter-version", &interpreter);
    font_cache_clear();
    return 0;
}

void font_quit(void)
{
    font_close();
    if (font_lib)
        FT_Done_FreeType(font_lib);
    font_lib = nullptr;
}

int font_was_init(void)
{
    return font_lib != nullptr;
}

int font_open(const char *path, const int *sizes, int n)
{
    font_close();
    if (!font_lib || n > FONT_SIZES || FT_New_Face(font_lib, path, 0, &font_face) != 0) {
        font_face = nullptr;
        return -1;
    }
    font_pick_charmap();
    int opened = 0;
    while (opened < n && font_set_size(opened, sizes[opened]) == 0)
        opened++;
    return opened;
}

void font_close(void)
{
    font_cache_clear();
    for (FT_Size &s : g_fonts)
        s = nullptr;   // done with the face
    if (font_face)
        FT_Done_Face(font_face);
    font_face = nullptr;
}

int font_rendered(void)
{
    return font_render_count;
}

int font_glyphs(void)
{
    return font_count;
}

size_t font_glyph_bytes(void)
{
    return font_bytes;
}

// ---- laying out and rendering a text ----

// The text's characters as they have always been read (the framework's
// SYS_UTF8_RENDER): a stray byte stands for itself, bits past 16 fall away,
// a missing byte reads as 0, and a character of value 0 ends the text.
static int font_decode(const char *text, Uint16 *out, int max)
{
    int n = 0;
    for (const char *p = text; *p && n < max;) {
        sys_utf8_char c = sys_utf8_read(p, SYS_UTF8_RENDER);
        if ((Uint16)c.code == 0)
            break;
        out[n++] = (Uint16)c.code;
        p += c.bytes;
    }
    return n;
}

// The glyphs of the text laid out last (its marks dropped, swapped ones
// turned), each with the image column its coverage starts at, and the image's
// box. Direct when no two glyphs' coverage shares a column and all of it lies
// inside the box: then each pixel comes from one glyph alone and the glyphs
// are blended straight onto the surface, the same pixels as the image gives.
struct font_layout {
    int    size;
    Uint16 code[FONT_TEXT_MAX];
    int    left[FONT_TEXT_MAX];
    int    n;
    int    w, h;
    int    direct;
};

static font_layout font_last;

// Lays the characters out at the active size into font_last; -1 when a
// glyph does not load.
static int font_lay_out(int size, const Uint16 *chars, int count)
{
    font_layout *lay = &font_last;
    int kerning = FT_HAS_KERNING(font_face);
    int swapped = 0, x = 0, minx = 0, maxx = 0, low = 0, shift = 0, ink_end = 0;
    FT_UInt prev = 0;
    lay->size = size;
    lay->n = 0;
    lay->direct = 1;
    for (int i = 0; i < count; i++) {
        Uint16 c = chars[i];
        if (c == FONT_BOM || c == FONT_BOM_SWAPPED) {
            swapped = c == FONT_BOM_SWAPPED;
            continue;
        }
        if (swapped)
            c = (Uint16)(c << 8 | c >> 8);
        const font_glyph *g = font_glyph_get(size, c);
        if (!g)
            return -1;
        if (kerning && prev && g->index) {
            FT_Vector d;
            FT_Get_Kerning(font_face, prev, g->index, FT_KERNING_DEFAULT, &d);
            x += (int)(d.x >> 6);
        }
        if (lay->n == 0 && g->minx < 0)
            shift = -g->minx;   // the first glyph's ink starts at column 0
        minx = x + g->minx < minx ? x + g->minx : minx;
        int right = x + (g->advance > g->maxx ? g->advance : g->maxx);
        maxx = right > maxx ? right : maxx;
        low = g->miny < low ? g->miny : low;
        int left = x + shift + g->minx;
        if (g->w > 0 && g->rows > 0) {
            lay->direct &= left >= ink_end;
            ink_end = left + g->w;
        }
        lay->code[lay->n] = c;
        lay->left[lay->n] = left;
        lay->n++;
        x += g->advance;
        prev = g->index;
    }
    lay->w = maxx - minx;
    lay->direct &= ink_end <= lay->w;
    // The cell box, deeper where a glyph reaches below it.
    const font_metrics *fm = &font_sizes[size];
    lay->h = fm->ascent - low > fm->height ? fm->ascent - low : fm->height;
    return 0;
}

// ORs the glyph's coverage into the image at column left, the image read as
// one run of bytes: a row that runs past the right edge goes on in the next.
static void font_draw_glyph(font_image *img, const font_glyph *g, int left)
{
    long total = (long)img->w * img->h;
    for (int row = 0; row < g->rows; row++) {
        int y = row + g->yoffset;
        if (y < 0 || y >= img->h)
            continue;
        long at = (long)y * img->w + left;
        long from = at < 0 ? -at : 0;
        long to = at + g->w > total ? total - at : g->w;
        const Uint8 *src = g->pix + (size_t)row * g->w;
        for (long c = from; c < to; c++)
            img->alpha[at + c] |= src[c];
    }
}

// The coverage of the text laid out last, as one image.
static int font_rasterize(Uint32 colour, font_image *img)
{
    const font_layout *lay = &font_last;
    *img = font_image();
    img->w = lay->w;
    img->h = lay->h;
    img->colour = colour;
    if (lay->h == 0)
        return 0;
    img->alpha = (Uint8 *)calloc((size_t)lay->w * lay->h, 1);
    if (!img->alpha)
        return -1;
    for (int i = 0; i < lay->n; i++) {
        const font_glyph *g = font_glyph_get(lay->size, lay->code[i]);
        if (!g) {
            font_image_free(img);
            return -1;
        }
        font_draw_glyph(img, g, lay->left[i]);
    }
    return 0;
}

void font_image_free(font_image *img)
{
    free(img->alpha);
    *img = font_image();
}

int font_measure(int size, const char *text, int *w, int *h)
{
    static Uint16 chars[FONT_TEXT_MAX];
    font_last.n = 0;
    font_last.w = font_last.h = 0;
    if (!font_is_open(size))
        return -1;
    int count = font_decode(text, chars, FONT_TEXT_MAX);
    FT_Activate_Size(g_fonts[size]);
    if (font_lay_out(size, chars, count) != 0 || font_last.w <= 0 || font_last.h < 0 ||
        (size_t)font_last.w * font_last.h > FONT_IMAGE_BYTES) {
        font_last.n = 0;
        font_last.w = font_last.h = 0;
        return -1;
    }
    font_render_count++;
    *w = font_last.w;
    *h = font_last.h;
    return 0;
}

int font_render(int size, const char *text, Uint32 colour, font_image *img)
{
    int w, h;
    *img = font_image();
    if (font_measure(size, text, &w, &h) != 0)
        return -1;
    return font_rasterize(colour, img);
}

// ---- blending ----

static int font_is_565(const SDL_PixelFormat *f)
{
    return f->BytesPerPixel == 2 && f->Rmask == 0xf800 && f->Gmask == 0x07e0 && f->Bmask == 0x001f;
}

// The screen's own format, blended in place: alpha cut to 5 bits, an opaque
// pixel taken whole, any other mixed in with all three channels at once.
struct font_ink {
    Uint16 opaque;
    Uint32 spread;   // the colour as 0x07e0f81f spreads it
};

static inline void font_blend_one(const font_ink *ink, Uint8 alpha, Uint16 *dst)
{
    Uint32 a = alpha >> 3;
    if (a == 0)
        return;
    if (a == 31) {
        *dst = ink->opaque;
        return;
    }
    Uint32 d = *dst;
    d = (d | d << 16) & 0x07e0f81f;
    d += (ink->spread - d) * a >> 5;
    d &= 0x07e0f81f;
    *dst = (Uint16)(d | d >> 16);
}

static font_ink font_ink_of(Uint32 colour)
{
    Uint32 rgb = (colour & 0xff) << 16 | (colour & 0xff00) | (colour >> 16 & 0xff);
    font_ink ink;
    ink.opaque = (Uint16)((rgb >> 8 & 0xf800) + (rgb >> 5 & 0x7e0) + (rgb >> 3 & 0x1f));
    ink.spread = ((rgb & 0xfc00) << 11) + (rgb >> 8 & 0xf800) + (rgb >> 3 & 0x1f);
    return ink;
}

static void font_blend_565(const font_image *img, SDL_Surface *s, const font_place *p)
{
    font_ink ink = font_ink_of(img->colour);
    for (int r = 0; r < p->h; r++) {
        const Uint8 *src = img->alpha + (size_t)(p->sy + r) * img->w + p->sx;
        Uint16 *dst = font_row(s, p->dy + r) + p->dx;
        int c = 0;
        for (; c + 8 <= p->w; c += 8) {
            Uint64 eight;
            memcpy(&eight, src + c, sizeof eight);
            if ((eight & 0xf8f8f8f8f8f8f8f8ull) == 0)
                continue;   // eight pixels too faint to change anything
            for (int k = c; k < c + 8; k++)
                font_blend_one(&ink, src[k], dst + k);
        }
        for (; c < p->w; c++)
            font_blend_one(&ink, src[c], dst + c);
    }
}

// Any other surface: the image as an ARGB surface, blitted by SDL.
static void font_blit_sdl(const font_image *img, SDL_Surface *s, int x, int top)
{
    SDL_Surface *argb = SDL_CreateRGBSurface(SDL_SWSURFACE, img->w, img->h, 32, 0x00ff0000, 0x0000ff00,
                                             0x000000ff, 0xff000000);
    if (!argb)
        return;
    Uint32 rgb = (img->colour & 0xff) << 16 | (img->colour & 0xff00) | (img->colour >> 16 & 0xff);
    for (int r = 0; r < img->h; r++) {
        Uint32 *row = (Uint32 *)((Uint8 *)argb->pixels + (size_t)r * argb->pitch);
        for (int c = 0; c < img->w; c++)
            row[c] = rgb | (Uint32)img->alpha[(size_t)r * img->w + c] << 24;
    }
    SDL_Rect at = {(Sint16)x, (Sint16)top, 0, 0};
    SDL_BlitSurface(argb, nullptr, s, &at);
    SDL_FreeSurface(argb);
}

void font_blit(const font_image *img, SDL_Surface *s, int x, int top)
{
    if (!img->alpha || !s || !s->format)
        return;
    if (!font_is_565(s->format)) {
        font_blit_sdl(img, s, x, top);
        return;
    }
    font_place p;
    if (!font_clip(s, x, top, img->w, img->h, &p))
        return;
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) < 0)
        return;
    if (s->pixels)
        font_blend_565(img, s, &p);
    if (SDL_MUSTLOCK(s))
        SDL_UnlockSurface(s);
}

// Each glyph of a direct layout blended where it lands, clipped.
static void font_draw_direct(const font_ink *ink, SDL_Surface *s, int x, int top)
{
    const font_layout *lay = &font_last;
    const SDL_Rect &c = s->clip_rect;
    for (int i = 0; i < lay->n; i++) {
        const font_glyph *g = font_glyph_get(lay->size, lay->code[i]);
        if (!g)
            return;
        int left = x + lay->left[i];
        int from = c.x > left ? c.x - left : 0;
        int to = c.x + c.w < left + g->w ? c.x + c.w - left : g->w;
        for (int row = 0; row < g->rows && from < to; row++) {
            int y = row + g->yoffset;
            int sy = top + y;
            if (y < 0 || y >= lay->h || sy < c.y || sy >= c.y + c.h)
                continue;
            const Uint8 *src = g->pix + (size_t)row * g->w;
            Uint16 *dst = font_row(s, sy);
            for (int k = from; k < to; k++)
                font_blend_one(ink, src[k], dst + left + k);
        }
    }
}

void font_draw(Uint32 colour, SDL_Surface *s, int x, int top)
{
    if (!s || !s->format || font_last.w <= 0 || font_last.h <= 0)
        return;
    if (!font_last.direct || !font_is_565(s->format)) {
        font_image img;
        if (font_rasterize(colour, &img) == 0)
            font_blit(&img, s, x, top);
        font_image_free(&img);
        return;
    }
    font_place p;
    if (!font_clip(s, x, top, font_last.w, font_last.h, &p))
        return;
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) < 0)
        return;
    if (s->pixels) {
        font_ink ink = font_ink_of(colour);
        FT_Activate_Size(g_fonts[font_last.size]);
        font_draw_direct(&ink, s, x, top);
    }
    if (SDL_MUSTLOCK(s))
        SDL_UnlockSurface(s);
}
