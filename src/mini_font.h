// The text rasterizer under mini_gui: one font file on FreeType at the three
// sizes, UTF-8 laid out and anti-aliased, its glyphs kept in a cache bounded
// in bytes, and blended onto a surface glyph by glyph or through one image.
#ifndef MINI_FONT_H
#define MINI_FONT_H

#include <SDL.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <stddef.h>

#define FONT_SIZES         3
#define FONT_GLYPH_SLOTS   768           // glyphs kept, at most
#define FONT_GLYPH_BYTES   (192 * 1024)  // and the bytes of their coverage, at most

// A rendered text: w x h coverage bytes, one colour for all of it.
struct font_image {
    int     w, h;
    Uint32  colour;   // r | g<<8 | b<<16
    Uint8  *alpha;
};

// Where an image w x h at (x, top) lands on a surface, clipped as SDL clips
// a blit: the part (sx, sy) of it that shows at (dx, dy), w x h of it.
struct font_place {
    int sx, sy, dx, dy, w, h;
};

extern FT_Size g_fonts[FONT_SIZES];   // the face's sizes, NULL while closed
extern size_t  g_font_glyph_budget;   // bytes the glyph cache may keep, up to FONT_GLYPH_BYTES

int    font_init(void);          // 0, or -1 when FreeType does not start
void   font_quit(void);          // closes the face too; safe when not started
int    font_was_init(void);      // 1 between font_init and font_quit
int    font_open(const char *path, const int *sizes, int n);  // sizes set, in order: n when all opened, fewer when a size failed, -1 when the file is no font
void   font_close(void);         // safe when none is open
int    font_measure(int size, const char *text, int *w, int *h);  // lays the text out for font_draw: 0 with its image's box, or -1 for an empty text or a glyph that will not load
void   font_draw(Uint32 colour, SDL_Surface *s, int x, int top);   // the text measured last, at (x, top), clipped as a blit
int    font_render(int size, const char *text, Uint32 colour, font_image *img);  // as font_measure, into an image: -1 also for no memory (img left empty)
void   font_image_free(font_image *img);
void   font_blit(const font_image *img, SDL_Surface *s, int x, int top);  // clipped by the surface's clip rectangle
int    font_rendered(void);      // texts rendered since start-up
int    font_glyphs(void);        // glyphs kept now
size_t font_glyph_bytes(void);   // bytes of coverage they keep

// Row y of a 16-bit surface. Rows lie pitch bytes apart, which is more than w
// pixels on an odd width or a framebuffer with padded lines: every writer of
// pixels, the rasterizer's blends and mini_gui's fills alike, finds its row here.
static inline Uint16 *font_row(const SDL_Surface *s, int y)
{
    return (Uint16 *)((Uint8 *)s->pixels + (size_t)y * s->pitch);
}

// 1 when that size is set on the open face. Inline with the clip below: the
// kept texts ask both for every text of every frame.
static inline int font_is_open(int size)
{
    return size >= 0 && size < FONT_SIZES && g_fonts[size] != nullptr;
}

static inline void font_clip_axis(int pos, int len, int clip_pos, int clip_len, int *src, int *dst, int *out)
{
    *src = 0;
    *dst = pos;
    if (clip_pos > pos) {
        *src = clip_pos - pos;
        *dst = clip_pos;
        len -= *src;
    }
    int over = *dst + len - (clip_pos + clip_len);
    *out = over > 0 ? len - over : len;
}

// 1 when some of it shows.
static inline int font_clip(const SDL_Surface *s, int x, int top, int w, int h, font_place *p)
{
    const SDL_Rect &c = s->clip_rect;
    font_clip_axis(x, w, c.x, c.w, &p->sx, &p->dx, &p->w);
    font_clip_axis(top, h, c.y, c.h, &p->sy, &p->dy, &p->h);
    return p->w > 0 && p->h > 0;
}

#endif
