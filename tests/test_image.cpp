// The PNG reader: every kind of PNG file shows the pixels it holds when
// blitted onto the 16-bit screen, and a file that is missing, cut short,
// damaged, no PNG or far too large gives no image.
#include "mini_image.h"
#include "test_support.h"
#include <SDL.h>
#include <gtest/gtest.h>
#include <png.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

const int kW = 23, kH = 9;   // odd sizes, so rows have padding

// The test picture as RGBA: a colour ramp, the left columns see-through,
// the next half covered, the rest opaque.
std::vector<unsigned char> picture(void)
{
    std::vector<unsigned char> px(kW * kH * 4);
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) {
            unsigned char *p = &px[(y * kW + x) * 4];
            p[0] = (unsigned char)(x * 11);
            p[1] = (unsigned char)(255 - y * 27);
            p[2] = (unsigned char)(x * y * 3);
            p[3] = x < 3 ? 0 : x < 6 ? 128 : 255;
        }
    }
    return px;
}

// The picture written in format (libpng's PNG_FORMAT_*, a palette of one
// entry per pixel with the colour-map flag); returns, per pixel, the RGBA the
// file holds, or an empty vector when writing failed. Grey takes the green.
std::vector<unsigned char> write_png(const std::string &path, png_uint_32 format)
{
    std::vector<unsigned char> rgba = picture();
    png_image out;
    memset(&out, 0, sizeof out);
    out.version = PNG_IMAGE_VERSION;
    out.width = kW;
    out.height = kH;
    out.format = format;
    int channels = PNG_IMAGE_SAMPLE_CHANNELS(format);
    bool alpha = (format & PNG_FORMAT_FLAG_ALPHA) != 0;
    bool grey = !(format & PNG_FORMAT_FLAG_COLOR);
    bool mapped = (format & PNG_FORMAT_FLAG_COLORMAP) != 0;
    std::vector<unsigned char> pixels, colormap;
    for (int i = 0; i < kW * kH; i++) {
        unsigned char *p = &rgba[i * 4];
        if (grey)
            p[0] = p[2] = p[1];
        if (!alpha)
            p[3] = 255;
        std::vector<unsigned char> &to = mapped ? colormap : pixels;
        for (int k = 0; k < channels; k++)
            to.push_back(grey ? (k == 0 ? p[1] : p[3]) : p[k]);
        if (mapped)
            pixels.push_back((unsigned char)i);
    }
    out.colormap_entries = mapped ? kW * kH : 0;
    if (!png_image_write_to_file(&out, path.c_str(), 0, pixels.data(), 0, mapped ? colormap.data() : nullptr))
        rgba.clear();
    return rgba;
}

Uint16 pixel(SDL_Surface *s, int x, int y)
{
    return ((Uint16 *)((Uint8 *)s->pixels + y * s->pitch))[x];
}

SDL_Surface *screen_like(void)
{
    SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, kW, kH, 16, 0xf800, 0x07e0, 0x001f, 0);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++)
            ((Uint16 *)((Uint8 *)s->pixels + y * s->pitch))[x] = (Uint16)(0x8410 + x * 3 + y);
    return s;
}

}  // namespace

TEST(Image, EveryKindOfPngShowsThePixelsItHolds)
{
    TempDir tmp;
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
    struct Case { const char *name; png_uint_32 format; };
    const Case cases[] = {
        {"RGBA",              PNG_FORMAT_RGBA},
        {"RGB",               PNG_FORMAT_RGB},
        {"grey",              PNG_FORMAT_GRAY},
        {"grey and alpha",    PNG_FORMAT_GA},
        {"palette",           PNG_FORMAT_RGB | PNG_FORMAT_FLAG_COLORMAP},
        {"palette and alpha", PNG_FORMAT_RGBA | PNG_FORMAT_FLAG_COLORMAP},
    };
    for (const Case &c : cases) {
        std::string path = tmp / "ui.png";
        std::vector<unsigned char> rgba = write_png(path, c.format);
        ASSERT_FALSE(rgba.empty()) << c.name;
        SDL_Surface *img = image_load_png(path.c_str());
        ASSERT_NE(img, nullptr) << c.name;
        EXPECT_EQ(img->w, kW);
        EXPECT_EQ(img->h, kH);
        // Each pixel reads back as the file holds it; a file without
        // transparency gives a surface without alpha, so blits copy it whole.
        EXPECT_EQ(img->format->Amask != 0, (c.format & PNG_FORMAT_FLAG_ALPHA) != 0) << c.name;
        int differing = 0;
        for (int y = 0; y < kH; y++) {
            for (int x = 0; x < kW; x++) {
                const unsigned char *p = &rgba[(y * kW + x) * 4];
                const Uint8 *at = (const Uint8 *)img->pixels + y * img->pitch + x * img->format->BytesPerPixel;
                Uint32 v = 0;
                memcpy(&v, at, img->format->BytesPerPixel);
                Uint8 r, g, b, a;
                SDL_GetRGBA(v, img->format, &r, &g, &b, &a);
                differing += r != p[0] || g != p[1] || b != p[2] || a != p[3];
            }
        }
        EXPECT_EQ(differing, 0) << c.name;
        // And on the screen: see-through pixels leave what lay beneath; those
        // of a file without transparency are its colours cut to the screen's
        // bits (SDL's blend of an alpha surface rounds its own way).
        SDL_Surface *s = screen_like();
        SDL_Surface *under = screen_like();
        SDL_BlitSurface(img, nullptr, s, nullptr);
        for (int y = 0; y < kH; y++) {
            const unsigned char *p = &rgba[(y * kW + 10) * 4];
            if (img->format->Amask) {
                EXPECT_EQ(pixel(s, 1, y), pixel(under, 1, y)) << c.name;
            } else {
                EXPECT_EQ(pixel(s, 10, y), (Uint16)((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3)) << c.name;
            }
        }
        SDL_FreeSurface(s);
        SDL_FreeSurface(under);
        image_free(img);
    }
    SDL_Quit();
}

TEST(Image, MissingDamagedOrHugeFilesGiveNoImage)
{
    TempDir tmp;
    std::string good = tmp / "good.png";
    ASSERT_FALSE(write_png(good, PNG_FORMAT_RGBA).empty());
    std::string bytes = ts_read_file(good);
    std::string bad_crc = bytes;
    bad_crc[bad_crc.size() - 20] ^= 0x55;   // inside the image data
    // A valid header announcing 100000 x 100000 pixels.
    std::string huge = bytes;
    const unsigned char side[4] = {0x00, 0x01, 0x86, 0xA0};
    memcpy(&huge[16], side, 4);
    memcpy(&huge[20], side, 4);
    struct Case { const char *name; std::string content; };
    const Case cases[] = {
        {"empty",           ""},
        {"no PNG",          "GIF89a and more"},
        {"signature only",  bytes.substr(0, 8)},
        {"cut in the data", bytes.substr(0, bytes.size() / 2)},
        {"data damaged",    bad_crc},
        {"far too large",   huge},
    };
    EXPECT_EQ(image_load_png((tmp / "missing.png").c_str()), nullptr);
    for (const Case &c : cases) {
        std::string path = tmp / "ui.png";
        ts_write_file(path, c.content);
        SDL_Surface *img = image_load_png(path.c_str());
        EXPECT_EQ(img, nullptr) << c.name;
        image_free(img);
    }
    SDL_Surface *img = image_load_png(good.c_str());
    EXPECT_NE(img, nullptr);
    image_free(img);
    image_free(nullptr);
}
