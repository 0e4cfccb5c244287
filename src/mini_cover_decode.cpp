// Decoding the picture: JPEG through libjpeg at the smallest of its DCT
// scales (1/8, 1/4, 1/2, 1) not below the box, PNG through libpng a row at a
// time, then both through one area-averaging scaler that takes the decoder's
// rows as they come and writes the box's rows in the screen's 16-bit format.
// Neither decoder holds the whole image unless the format makes it (a
// progressive or multi-scan JPEG's coefficients, an interlaced PNG).
#include "mini_cover_test.h"

#include <assert.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include "mini_screen.h"

#define COVER_PNG_CHUNK_MAX (1024 * 1024)   // libpng's limit on one ancillary chunk held in memory
#define COVER_SUB_BITS      4               // fraction bits a row keeps between the two passes
#define COVER_JPEG_DENOM    8               // the coarsest DCT scale, 1/8

int g_cover_decodes;

static const unsigned char cover_png_sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// ---- the scaler ----

// Area averaging from sw x sh source pixels to dw x dh: in units of
// 1/(dw) source columns, source column i covers [i*dw, (i+1)*dw) and output
// column k covers [k*sw, (k+1)*sw); each output value is the mean of what it
// covers, weighted by the overlap. Rows the same way, a source row at a time.
struct cover_scaler {
    int      sw, sh, dw, dh;
    int      src_row;                          // source rows taken
    int      out_row;                          // output rows written
    uint32_t recip;                            // 2^32 / sw rounded up; 0 when sw is 1
    uint32_t hrow[COVER_BOX_SIDE * 3];         // the source row scaled across, COVER_SUB_BITS fraction bits
    uint32_t vsum[COVER_BOX_SIDE * 3];         // the output row being summed
    const SDL_PixelFormat *fmt;
    cover_image *out;
};

static void cover_scaler_start(cover_scaler *sc, int sw, int sh, int dw, int dh, const SDL_PixelFormat *fmt,
                               cover_image *out)
{
    assert(dw >= 1 && dh >= 1 && dw <= COVER_BOX_SIDE && dh <= COVER_BOX_SIDE);
    memset(sc, 0, sizeof *sc);
    sc->sw = sw;
    sc->sh = sh;
    sc->dw = dw;
    sc->dh = dh;
    sc->recip = sw > 1 ? (uint32_t)((((uint64_t)1 << 32) + sw - 1) / sw) : 0;
    sc->fmt = fmt;
    sc->out = out;
    out->w = dw;
    out->h = dh;
}

static uint32_t cover_scaler_mean(const cover_scaler *sc, uint32_t sum)
{
    uint32_t v = sum << COVER_SUB_BITS;
    return sc->recip ? (uint32_t)(((uint64_t)v * sc->recip) >> 32) : v;
}

// One source row of RGB bytes scaled across into hrow. A source pixel
// inside one output pixel (the common case, shrinking) takes the short way.
// The sums are locals, so that no store makes the compiler read the row again.
static void cover_scale_across(cover_scaler *sc, const unsigned char *src)
{
    uint32_t r = 0, g = 0, b = 0;
    uint32_t sw = (uint32_t)sc->sw, dw = (uint32_t)sc->dw, pos = 0, kend = sw;
    uint32_t *h = sc->hrow;
    for (uint32_t i = 0; i < sw; i++, src += 3) {
        uint32_t end = pos + dw, s0 = src[0], s1 = src[1], s2 = src[2];
        if (end < kend) {
            r += dw * s0;
            g += dw * s1;
            b += dw * s2;
            pos = end;
            continue;
        }
        while (pos < end) {
            uint32_t seg = end < kend ? end : kend;
            uint32_t w = seg - pos;
            r += w * s0;
            g += w * s1;
            b += w * s2;
            pos = seg;
            if (pos == kend) {
                h[0] = cover_scaler_mean(sc, r);
                h[1] = cover_scaler_mean(sc, g);
                h[2] = cover_scaler_mean(sc, b);
                h += 3;
                r = g = b = 0;
                kend += sw;
            }
        }
    }
}

// The summed output row, as the screen's pixels: SDL_MapRGB's truncation.
static void cover_emit_row(cover_scaler *sc)
{
    assert(sc->out_row < sc->dh);
    const SDL_PixelFormat *f = sc->fmt;
    int rl = f->Rloss, rs = f->Rshift, gl = f->Gloss, gs = f->Gshift, bl = f->Bloss, bs = f->Bshift;
    uint32_t whole = (uint32_t)sc->sh << COVER_SUB_BITS, half = whole / 2;
    Uint16 *dst = sc->out->px + (size_t)sc->out_row * sc->dw;
    const uint32_t *v = sc->vsum;
    for (int k = 0; k < sc->dw; k++, v += 3) {
        uint32_t r = (v[0] + half) / whole, g = (v[1] + half) / whole, b = (v[2] + half) / whole;
        dst[k] = (Uint16)((r >> rl) << rs | (g >> gl) << gs | (b >> bl) << bs);
    }
    memset(sc->vsum, 0, sizeof(uint32_t) * 3 * sc->dw);
    sc->out_row++;
}

// Takes the next source row; rows past the last are ignored.
static void cover_scaler_row(cover_scaler *sc, const unsigned char *rgb)
{
    if (sc->src_row >= sc->sh)
        return;
    cover_scale_across(sc, rgb);
    uint32_t pos = (uint32_t)sc->src_row * sc->dh, end = pos + (uint32_t)sc->dh;
    uint32_t rend = (uint32_t)(sc->out_row + 1) * sc->sh;
    uint32_t *v = sc->vsum;
    const uint32_t *h = sc->hrow;
    int n = 3 * sc->dw;
    while (pos < end) {
        uint32_t seg = end < rend ? end : rend;
        uint32_t w = seg - pos;
        for (int i = 0; i < n; i++)
            v[i] += w * h[i];
        pos = seg;
        if (pos == rend) {
            cover_emit_row(sc);
            rend += (uint32_t)sc->sh;
        }
    }
    sc->src_row++;
}

static int cover_scaler_done(const cover_scaler *sc)
{
    return sc->out_row == sc->dh;
}

// The size a w x h image takes in the box, its aspect kept.
static void cover_fit(int w, int h, int *fw, int *fh)
{
    if (w >= h) {
        *fw = COVER_BOX_SIDE;
        *fh = (int)(((int64_t)h * COVER_BOX_SIDE + w / 2) / w);
    } else {
        *fh = COVER_BOX_SIDE;
        *fw = (int)(((int64_t)w * COVER_BOX_SIDE + h / 2) / h);
    }
    if (*fw < 1)
        *fw = 1;
    if (*fh < 1)
        *fh = 1;
}

static int cover_side_ok(long w, long h)
{
    return w > 0 && h > 0 && w <= COVER_SIDE_MAX && h <= COVER_SIDE_MAX;
}

// x * y / 255, rounded, for bytes.
static unsigned cover_mul255(unsigned x, unsigned y)
{
    unsigned t = x * y + 128;
    return (t + (t >> 8)) >> 8;
}

// ---- JPEG ----

struct cover_jpeg_error {
    jpeg_error_mgr mgr;
    jmp_buf        jump;
};

static void cover_jpeg_fail(j_common_ptr c)
{
    longjmp(((cover_jpeg_error *)c->err)->jump, 1);
}

// A warning is a damaged picture (cut, a bad entropy segment), except bytes
// between markers, which encoders leave and which harm nothing.
static void cover_jpeg_message(j_common_ptr c, int level)
{
    if (level < 0 && c->err->msg_code != JWRN_EXTRANEOUS_DATA)
        longjmp(((cover_jpeg_error *)c->err)->jump, 1);
}

static void cover_jpeg_quiet(j_common_ptr)
{
}

// The memory the decode takes at the chosen scale: a few row groups of the
// output, and where the image has more than one scan (progressive) every
// coefficient block of the image, whatever the scale.
static size_t cover_jpeg_need(j_decompress_ptr c)
{
    size_t need = (size_t)c->output_width * (size_t)c->out_color_components * 2 * c->max_v_samp_factor * DCTSIZE;
    if (!jpeg_has_multiple_scans(c))
        return need;
    for (int i = 0; i < c->num_components; i++) {
        const jpeg_component_info *ci = &c->comp_info[i];
        size_t w = (ci->width_in_blocks + ci->h_samp_factor - 1) / ci->h_samp_factor * ci->h_samp_factor;
        size_t h = (ci->height_in_blocks + ci->v_samp_factor - 1) / ci->v_samp_factor * ci->v_samp_factor;
        need += w * h * sizeof(JBLOCK);
    }
    return need;
}

// The coarsest DCT scale whose output is not smaller than the fitted size.
static int cover_jpeg_denom(int w, int h, int fw, int fh)
{
    int d = COVER_JPEG_DENOM;
    while (d > 1 && ((w + d - 1) / d < fw || (h + d - 1) / d < fh))
        d /= 2;
    return d;
}

// A CMYK row, as Adobe's encoders store it (inverted) or plain, to RGB in place.
static void cover_cmyk_to_rgb(unsigned char *row, int w, int inverted)
{
    unsigned char *out = row;
    for (int i = 0; i < w; i++, row += 4, out += 3) {
        unsigned c = row[0], m = row[1], y = row[2], k = row[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[0] = (unsigned char)cover_mul255(c, k);
        out[1] = (unsigned char)cover_mul255(m, k);
        out[2] = (unsigned char)cover_mul255(y, k);
    }
}

static int cover_decode_jpeg(FILE *f, const SDL_PixelFormat *fmt, cover_image *out)
{
    jpeg_decompress_struct cinfo;
    cover_jpeg_error err;
    cover_scaler *volatile sc = nullptr;
    unsigned char *volatile row = nullptr;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = cover_jpeg_fail;
    err.mgr.emit_message = cover_jpeg_message;
    err.mgr.output_message = cover_jpeg_quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        free(row);
        free(sc);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = COVER_DECODE_MAX;
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.arith_code || cinfo.data_precision != 8 || !cover_side_ok(cinfo.image_width, cinfo.image_height))
        cover_jpeg_fail((j_common_ptr)&cinfo);
    int cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    int fw, fh;
    cover_fit((int)cinfo.image_width, (int)cinfo.image_height, &fw, &fh);
    cinfo.scale_num = 1;
    cinfo.scale_denom = (unsigned)cover_jpeg_denom((int)cinfo.image_width, (int)cinfo.image_height, fw, fh);
    jpeg_calc_output_dimensions(&cinfo);
    if (cover_jpeg_need(&cinfo) > COVER_DECODE_MAX)
        cover_jpeg_fail((j_common_ptr)&cinfo);
    row = (unsigned char *)malloc((size_t)cinfo.output_width * cinfo.out_color_components);
    sc = (cover_scaler *)malloc(sizeof *sc);
    if (!row || !sc)
        cover_jpeg_fail((j_common_ptr)&cinfo);
    jpeg_start_decompress(&cinfo);
    cover_scaler_start(sc, (int)cinfo.output_width, (int)cinfo.output_height, fw, fh, fmt, out);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1)
            cover_jpeg_fail((j_common_ptr)&cinfo);
        if (cmyk)
            cover_cmyk_to_rgb(row, (int)cinfo.output_width, cinfo.saw_Adobe_marker);
        cover_scaler_row(sc, row);
    }
    jpeg_finish_decompress(&cinfo);
    int rc = cover_scaler_done(sc) ? 0 : -1;
    jpeg_destroy_decompress(&cinfo);
    free(row);
    free(sc);
    return rc;
}

// ---- PNG ----

static void cover_png_fail(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

static void cover_png_warning(png_structp, png_const_charp)
{
}

// An RGBA row to RGB in place, over the screens' field where it is not opaque.
static void cover_rgba_to_rgb(unsigned char *row, png_uint_32 w)
{
    static const unsigned bg[3] = {APP_BG_R, APP_BG_G, APP_BG_B};
    unsigned char *out = row;
    for (png_uint_32 i = 0; i < w; i++, row += 4, out += 3) {
        unsigned a = row[3];
        for (int c = 0; c < 3; c++)
            out[c] = a == 255 ? row[c] : (unsigned char)(cover_mul255(row[c], a) + cover_mul255(bg[c], 255 - a));
    }
}

static int cover_decode_png(FILE *f, const SDL_PixelFormat *fmt, cover_image *out)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, cover_png_fail, cover_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return -1;
    }
    cover_scaler *volatile sc = nullptr;
    unsigned char *volatile pixels = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        free(pixels);
        free(sc);
        return -1;
    }
    png_set_user_limits(png, COVER_SIDE_MAX, COVER_SIDE_MAX);
    png_set_chunk_malloc_max(png, COVER_PNG_CHUNK_MAX);
    png_init_io(png, f);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // Every kind to 8-bit RGB, or RGBA where it has transparency.
    int alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    size_t row_bytes = png_get_rowbytes(png, info);
    if (row_bytes != (size_t)w * (alpha ? 4 : 3) || !cover_side_ok((long)w, (long)h))
        png_error(png, "unexpected row");
    // Interlaced rows are complete only after the last pass: the whole image is held.
    size_t held = passes > 1 ? row_bytes * h : row_bytes;
    if (held > COVER_DECODE_MAX)
        png_error(png, "too large");
    pixels = (unsigned char *)malloc(held);
    sc = (cover_scaler *)malloc(sizeof *sc);
    if (!pixels || !sc)
        png_error(png, "no memory");
    int fw, fh;
    cover_fit((int)w, (int)h, &fw, &fh);
    cover_scaler_start(sc, (int)w, (int)h, fw, fh, fmt, out);
    for (int pass = 0; pass < passes - 1; pass++) {
        for (png_uint_32 y = 0; y < h; y++)
            png_read_row(png, pixels + row_bytes * y, nullptr);
    }
    // The last pass (the only one of a plain PNG) completes each row in turn.
    for (png_uint_32 y = 0; y < h; y++) {
        unsigned char *row = pixels + (passes > 1 ? row_bytes * y : 0);
        png_read_row(png, row, nullptr);
        if (alpha)
            cover_rgba_to_rgb(row, w);
        cover_scaler_row(sc, row);
    }
    int rc = cover_scaler_done(sc) ? 0 : -1;
    png_destroy_read_struct(&png, &info, nullptr);
    free(pixels);
    free(sc);
    return rc;
}

// ---- by kind ----

int cover_is_picture(const unsigned char *head, size_t n)
{
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return 1;
    return n >= sizeof cover_png_sig && memcmp(head, cover_png_sig, sizeof cover_png_sig) == 0;
}

int cover_decode_stream(FILE *f, const SDL_PixelFormat *fmt, cover_image *out)
{
    out->w = out->h = 0;
    unsigned char head[sizeof cover_png_sig];
    size_t n = fread(head, 1, sizeof head, f);
    if (!fmt || fmt->BytesPerPixel != 2 || !cover_is_picture(head, n) || fseek(f, 0, SEEK_SET) != 0)
        return -1;
    g_cover_decodes++;
    int rc = head[0] == 0xFF ? cover_decode_jpeg(f, fmt, out) : cover_decode_png(f, fmt, out);
    if (rc != 0)
        out->w = out->h = 0;
    return rc;
}

int cover_decode_mem(const unsigned char *data, size_t size, const SDL_PixelFormat *fmt, cover_image *out)
{
    out->w = out->h = 0;
    if (!data || size == 0)
        return -1;
    FILE *f = fmemopen((void *)data, size, "rb");
    if (!f)
        return -1;
    int rc = cover_decode_stream(f, fmt, out);
    fclose(f);
    return rc;
}
