// Images from files: the PNG UI image read through libpng into an SDL surface.
#ifndef MINI_IMAGE_H
#define MINI_IMAGE_H

#include <SDL.h>

SDL_Surface *image_load_png(const char *path);  // NULL when the file is missing, no PNG, damaged or too large
void         image_free(SDL_Surface *img);      // NULL is ignored

#endif
