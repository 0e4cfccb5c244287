// What the player's decoded stream and its decoders share: one row of
// functions per format, each decoder keeping its own record that its open
// makes and its close frees, and what a file's headers say of its length,
// which the stream refines as the song decodes.
#ifndef MINI_MUSIC_DECODER_H
#define MINI_MUSIC_DECODER_H

#include <stdint.h>
#include "mini_music_source.h"

#define MUSIC_CHANNELS_MAX  8        // the widest layout a decoder gives; more channels keep the first two
#define MUSIC_SONG_RATE_MIN 1000     // the rates a decoder gives
#define MUSIC_SONG_RATE_MAX 384000

// A file's length as its own headers say it, filled by a decoder's open.
struct music_facts {
    int64_t audio_start;   // the first audio byte, past a leading tag or the headers
    int64_t audio_end;     // the byte after the last audio byte
    int32_t bitrate;       // bits per second the headers give; 0 unknown
    int64_t header_ms;     // the length the headers give, where the file bears it out; 0 otherwise
};

// One format. read gives interleaved 16-bit frames at the file's current
// rate and channel count, which may change from one step to the next. A
// decoder reads the file through the stream's source, which outlives it
// (MPEG and Vorbis so far), or on its own (FLAC, Opus and WAV).
struct music_decoder {
    void   *(*open)(music_source *src, const char *path, music_facts *facts);  // the decoder's record; NULL when the file has no audio (nothing left open)
    int     (*read)(void *, int16_t *, int samples, long *rate, int *channels);  // frames; 0 when this step gave none; -1 at the end
    int     (*rewind)(void *);                                            // 0, or -1 when it cannot
    int64_t (*seek)(void *, int64_t ms);                                  // to the sample ms into the song: where it landed in ms, or -1 (the place then unknown)
    int64_t (*position)(void *);                                          // the file's bytes decoded so far: with the facts, the length's estimate
    void    (*close)(void *);
};

extern const music_decoder music_mpeg_decoder;   // MPEG audio, every layer, through libmpg123
extern const music_decoder music_vorbis_decoder; // Ogg Vorbis: Tremor on the handheld, libvorbisfile elsewhere
extern const music_decoder music_wav_decoder;    // RIFF and RF64 WAVE: PCM, IEEE float, extensible
extern const music_decoder music_flac_decoder;   // native FLAC and Ogg FLAC through libFLAC
extern const music_decoder music_opus_decoder;   // Ogg Opus through opusfile

// A signed sample of bits bits (1 to 32) as 16 bits, by the decoders' one
// rule: narrower ones shifted up, wider ones rounded to the nearest 16-bit
// value (halves up) and clipped, without dither. Inline: it runs once a
// sample, and up to 24 bits in 32-bit arithmetic, which the handheld's CPU
// does in one instruction where 64-bit takes several.
static inline int16_t music_to_16(int32_t v, int bits)
{
    if (bits <= 16)
        return (int16_t)(v * (1 << (16 - bits)));
    int shift = bits - 16;
    int32_t r = bits <= 24 ? (v + (1 << (shift - 1))) >> shift
                           : (int32_t)(((int64_t)v + ((int64_t)1 << (shift - 1))) >> shift);
    return (int16_t)(r > INT16_MAX ? INT16_MAX : r);
}

// Frames in the channel order of WAV and FLAC (front left, right, centre,
// low frequency, back, side) brought, in place, to Vorbis's, which the
// stream's mix down to stereo reads (Opus has it already).
void     music_vorbis_order(int16_t *pcm, int frames, int channels);

uint32_t music_le(const unsigned char *p, int bytes);   // bytes (1 to 4) of a little-endian number
uint64_t music_le64(const unsigned char *p);

// A FLAC stream's length from its STREAMINFO where audio bytes bear it
// out (0 samples is no count): 0 otherwise.
int64_t music_flac_believed_ms(uint32_t rate, int channels, int bits, uint64_t samples, int64_t audio);
int32_t music_flac_guess_bps(uint32_t rate, int channels, int bits);   // a first guess of its bits per second

// The length of the WAV file of size bytes open at fd, from its data
// chunk's size as far as the file holds it; -1 when it is no WAV we play.
int64_t music_wav_ms(int fd, int64_t size);

#endif
