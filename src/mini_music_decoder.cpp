// What the decoders share beyond their row: the channel order the stream
// mixes down from, and little-endian fields.
#include "mini_music_decoder.h"

#include <string.h>

// For 3 to 8 channels, the WAV and FLAC channel that each Vorbis position takes.
static const unsigned char music_from_wav[MUSIC_CHANNELS_MAX + 1][MUSIC_CHANNELS_MAX] = {
    {}, {}, {},
    {0, 2, 1},                  // L R C                  to L C R
    {0, 1, 2, 3},               // FL FR BL BR            the same
    {0, 2, 1, 3, 4},            // FL FR FC BL BR         to FL FC FR RL RR
    {0, 2, 1, 4, 5, 3},         // FL FR FC LFE BL BR     to FL FC FR RL RR LFE
    {0, 2, 1, 5, 6, 4, 3},      // FL FR FC LFE BC SL SR  to FL FC FR SL SR RC LFE
    {0, 2, 1, 6, 7, 4, 5, 3},   // FL FR FC LFE BL BR SL SR to FL FC FR SL SR RL RR LFE
};

void music_vorbis_order(int16_t *pcm, int frames, int channels)
{
    if (channels < 3 || channels > MUSIC_CHANNELS_MAX)
        return;
    const unsigned char *from = music_from_wav[channels];
    int16_t frame[MUSIC_CHANNELS_MAX];
    for (int i = 0; i < frames; i++, pcm += channels) {
        memcpy(frame, pcm, (size_t)channels * sizeof *pcm);
        for (int c = 0; c < channels; c++)
            pcm[c] = frame[from[c]];
    }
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
