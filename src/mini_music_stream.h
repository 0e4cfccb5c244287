// The player's decoded stream: a song decoded on demand into a WAV stream in
// the mixer's format (44100 Hz, 16-bit, stereo), read by the mixer through an
// SDL_RWops. Every format sits behind one table of decoder functions.
#ifndef MINI_MUSIC_STREAM_H
#define MINI_MUSIC_STREAM_H

#include <SDL.h>

// The mixer's format, stated here once: the program opens the mixer with it
// and the stream gives nothing else.
#define MUSIC_MIX_RATE       44100
#define MUSIC_MIX_FORMAT     AUDIO_S16LSB
#define MUSIC_MIX_CHANNELS   2
#define MUSIC_MIX_FRAMES     2048                                 // frames the mixer mixes at once (46 ms)
#define MUSIC_FRAME_BYTES    4                                    // 16 bits by two channels
#define MUSIC_BYTES_PER_SEC  (MUSIC_MIX_RATE * MUSIC_FRAME_BYTES)  // 176,400
// Bytes of the file one mixer buffer's read of the stream (46 ms) reads at
// most, so that no read keeps the mixer waiting: 16 KB come off a card in
// a few milliseconds, and on the handheld's CPU a buffer read in a hole of
// zeros costs 0.3 M instructions, one in noise 5.6 M, of the 15.6 M that a
// buffer's time holds at 336 MHz (bench/README.md). A longer hole passes in
// silence, 16 KB a buffer. (The song's start is bounded apart: 256 KB.)
#define MUSIC_FILL_READ_MAX  (16 * 1024)
// The mixer's buffer that bound is for. A longer read of the stream is read
// a buffer's worth at a time.
#define MUSIC_MIX_BUFFER_BYTES (MUSIC_MIX_FRAMES * MUSIC_FRAME_BYTES)

SDL_RWops *music_stream_open(const char *path);   // NULL when no decoder takes the file; SDL_RWclose frees it
// The length as the decoder knows it, refined while the song decodes and
// exact once the stream has ended: then 0 when the file gave no audio at all.
int        music_stream_length_ms(SDL_RWops *rw); // 0 while unknown
int        music_stream_ended(SDL_RWops *rw);     // 1 once the decoder gave its last sample; any thread may ask
// The next start from the data's beginning (the mixer's, as it starts the
// song) goes to ms into the song; a file that cannot seek, or a place past
// the length known, starts at 0.
void       music_stream_start_at(SDL_RWops *rw, int ms);
int        music_stream_started_ms(SDL_RWops *rw); // where the last start landed; 0 for the beginning

#endif
