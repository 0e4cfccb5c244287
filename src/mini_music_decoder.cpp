// What the decoders share beyond their row: little-endian fields.
#include "mini_music_decoder.h"

uint32_t music_le(const unsigned char *p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

uint64_t music_le64(const unsigned char *p)
{
    return (uint64_t)music_le(p + 4, 4) << 32 | music_le(p, 4);
}
