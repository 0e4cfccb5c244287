// The PNG reader: libpng's simplified API decodes a file into 8-bit RGB, or
// RGBA when it has transparency, held in an SDL surface whose bytes run in
// that order, so blits see the pixels the file holds.
#include "mini_image.h"

#include <png.h>
#include <stdlib.h>
#include <string.h>

#define IMAGE_MAX_SIDE 4096   // a side longer than this is refused

SDL_Surface *image_load_png(const char *path)
{
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path))
        return nullptr;
    if (png.width == 0 || png.height == 0 || png.width > IMAGE_MAX_SIDE || png.height > IMAGE_MAX_SIDE) {
        png_image_free(&png);
        return nullptr;
    }
    int alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    // Bytes R, G, B (, A) in memory, whatever the machine's byte order.
    Uint32 r = SDL_BYTEORDER == SDL_LIL_ENDIAN ? 0x000000ff : (alpha ? 0xff000000 : 0x00ff0000);
    Uint32 g = SDL_BYTEORDER == SDL_LIL_ENDIAN ? 0x0000ff00 : (alpha ? 0x00ff0000 : 0x0000ff00);
    Uint32 b = SDL_BYTEORDER == SDL_LIL_ENDIAN ? 0x00ff0000 : (alpha ? 0x0000ff00 : 0x000000ff);
    Uint32 a = alpha ? (SDL_BYTEORDER == SDL_LIL_ENDIAN ? 0xff000000 : 0x000000ff) : 0;
    SDL_Surface *img = SDL_CreateRGBSurface(SDL_SWSURFACE, (int)png.width, (int)png.height, alpha ? 32 : 24,
                                            r, g, b, a);
    if (!img) {
        png_image_free(&png);
        return nullptr;
    }
    if (!png_image_finish_read(&png, nullptr, img->pixels, img->pitch, nullptr)) {
        png_image_free(&png);
        SDL_FreeSurface(img);
        return nullptr;
    }
    return img;
}

void image_free(SDL_Surface *img)
{
    if (img)
        SDL_FreeSurface(img);
}
