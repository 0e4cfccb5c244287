// The player's decoded stream: a song decoded on demand into PCM in the
// mixer's format (44100 Hz, 16-bit, stereo), written where the caller says
// (the mixer's own buffer) at a gain. Every format sits behind one table of
// decoder functions.
#ifndef MINI_MUSIC_STREAM_H
#define MINI_MUSIC_STREAM_H

#include <stdint.h>

// The mixer's format, stated here once: the program opens the mixer with it
// and the stream gives nothing else.
#define MUSIC_MIX_RATE       44100
#define MUSIC_MIX_FORMAT     AUDIO_S16LSB
#define MUSIC_MIX_CHANNELS   2
#define MUSIC_MIX_FRAMES     2048                                 // frames the mixer mixes at once (46 ms)
#define MUSIC_FRAME_BYTES    4                                    // 16 bits by two channels
#define MUSIC_BYTES_PER_SEC  (MUSIC_MIX_RATE * MUSIC_FRAME_BYTES)  // 176,400
#define MUSIC_GAIN_SHIFT     14
#define MUSIC_GAIN_ONE       (1 << MUSIC_GAIN_SHIFT)   // the stream's gain of 1: the samples untouched
#define MUSIC_GAIN_MAX       (4 * MUSIC_GAIN_ONE)      // a 16-bit sample times it fits 32 bits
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

struct music_stream;

music_stream *music_stream_open(const char *path);   // NULL when no decoder takes the file
void          music_stream_close(music_stream *st);  // NULL is ignored
// frames stereo frames into out at gain (0 to MUSIC_GAIN_MAX, clipped to 16
// bits): the song's, then silence past its end, and silence for the rest of
// a mixer buffer whose reads a hole in the file spent. Returns the song's frames.
int           music_stream_read(music_stream *st, int16_t *out, int frames, int32_t gain);
// The length as the decoder knows it, refined while the song decodes and
// exact once the stream has ended: then 0 when the file gave no audio at all.
int           music_stream_length_ms(const music_stream *st);  // 0 while unknown
int           music_stream_ended(const music_stream *st);      // 1 once the decoder gave its last sample; any thread may ask
// Starts the song again, ms into it: where it landed, 0 for the beginning.
// A file that cannot seek, or a place past the length known, starts at 0.
int           music_stream_start_at(music_stream *st, int ms);
// next (a stream not read yet, or NULL for none) follows st in the same
// output: its first frames join st's last ones across their rate converters.
// The thread that reads the streams must not read meanwhile.
void          music_stream_follow(music_stream *st, music_stream *next);

#endif
