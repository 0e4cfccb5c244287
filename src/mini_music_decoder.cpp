// What the decoders share beyond their row: the one rule that brings a
// sample of any width to the mixer's 16 bits, and little-endian fields.
#include "mini_music_decoder.h"

int16_t music_to_16(int32_t v, int bits)
{
    if (bits <= 16)
        return (int16_t)(v * (1 << (16 - bits)));
    int shift = bits - 16;
    int64_t r = ((int64_t)v + ((int64_t)1 << (shift - 1))) >> shift;
    return (int16_t)(r > INT16_MAX ? INT16_MAX : r);
}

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
