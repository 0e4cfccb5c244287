// A music file's own headers, read one way for the library's playing time
// and the player's first length: where its data ends before a tail of zeros,
// and for MPEG audio the ID3v2 tag that begins the file, the first frame that
// another follows, its Xing, Info or VBRI header where the file bears it out,
// and the mean bit rate of the first frames.
#ifndef MINI_MUSIC_HEAD_H
#define MINI_MUSIC_HEAD_H

#include <stdint.h>

#define MUSIC_HEAD_ID3V2     10            // bytes of an ID3v2 header
#define MUSIC_HEAD_TAIL_STEP (32 * 1024)   // how closely the start of a tail of written zeros is found

struct music_head {
    int64_t audio_start;   // the first frame; past the ID3v2 tag when no frame was found
    int64_t audio_end;     // the data's end before the APE and ID3v1 tags that end it
    int32_t bitrate;       // bits per second: the mean of the first frames
    int64_t header_ms;     // what a Xing, Info or VBRI header says, where the file bears it out; 0 otherwise
};

// An APE tag's footer: its items lie in [items, items + items_bytes).
struct music_ape {
    int64_t  start;        // the tag's first byte, its header included
    int64_t  items;
    uint32_t items_bytes;
    uint32_t count;        // items the footer counts
    uint32_t version;
    uint32_t flags;
};

// Where the data of the file of size bytes open at fd ends: before a hole
// that runs to its end, and before written zeros that end it, found to within
// MUSIC_HEAD_TAIL_STEP bytes and never before the last byte of data. That is
// what a pre-allocated or unfinished download looks like, and decoders that
// search from the end would read it whole. A few small reads at most.
int64_t music_head_data_end(int fd, int64_t size);                 // size where nothing ends the data early; 0 for a file all hole
int64_t music_head_id3v2_end(const unsigned char *head, long n);   // 0 when head begins no valid ID3v2 tag
int     music_head_begins(const unsigned char *head, long n);      // 1 when head begins a frame header, and the next where head holds it
int     music_head_ape(int fd, int64_t end, music_ape *ape);       // 1 when an APE tag (version 1 or 2) ends at end; 0 otherwise
// Reads the headers of the file of size bytes open at fd; the record's audio
// start and end are set in any case. Main thread only: one buffer serves all.
int     music_head_read(int fd, int64_t size, music_head *head);   // 0, or -1 when no frame that another follows begins near the tag's end
int64_t music_head_ms(const music_head *head);                      // the header's length, else the audio at the mean bit rate; 0 when unknown
// Where the frame that lies frames after the one at first begins, each
// frame's length taken from its header, in a file whose audio ends at end;
// reads the frames' bytes up to there. Main thread only, as above.
int64_t music_head_walk(int fd, int64_t first, int64_t frames, int64_t end);   // -1 where a frame is not where the last one ends, or is of free format

#endif
