// The picture's seams, for its own files, its tests and its fuzz target: the
// decoded picture record, the decoders from a stream or from memory, the
// reader of a song's embedded picture, and the count of decodes.
#ifndef MINI_COVER_TEST_H
#define MINI_COVER_TEST_H

#include <SDL.h>
#include <stddef.h>
#include <stdio.h>
#include "mini_cover.h"

#define COVER_SIDE_MAX   8192                 // an image with a longer side is not shown
#define COVER_DECODE_MAX (8 * 1024 * 1024)    // nor one whose decode needs more memory, at the chosen scale
#define COVER_EMBED_MAX  (4 * 1024 * 1024)    // an embedded picture is read only up to this

// A picture fitted to the box, its aspect kept, in the screen's 16-bit format.
struct cover_image {
    int    w, h;                                      // 0 when none
    Uint16 px[COVER_BOX_SIDE * COVER_BOX_SIDE];       // rows of w pixels
};

extern int g_cover_decodes;   // decodes started since the program began

// A JPEG or PNG read from f (the caller's, left open) or from memory, scaled
// to fit the box and converted to fmt; 0, or -1 with out->w 0 when it is no
// JPEG or PNG, damaged, cut, too large, arithmetic-coded or not 8-bit.
int cover_decode_stream(FILE *f, const SDL_PixelFormat *fmt, cover_image *out);
int cover_decode_mem(const unsigned char *data, size_t size, const SDL_PixelFormat *fmt, cover_image *out);

// The song's own JPEG or PNG picture from an ID3v2 tag or an Ogg Vorbis
// comment, the front cover before any other, in a buffer of malloc the
// caller frees; NULL when it has none, none within COVER_EMBED_MAX, or the
// file cannot be read.
unsigned char *cover_read_embedded(const char *song_path, size_t *size);

// 1 when the bytes begin as a JPEG or a PNG does.
int cover_is_picture(const unsigned char *head, size_t n);

#endif
