// An MPEG audio file's own headers, read one way for the library's playing
// time and the player's first length: the ID3v2 tag that begins the file,
// the first frame that another follows, its Xing, Info or VBRI header where
// the file bears it out, and the mean bit rate of the first frames.
#ifndef MINI_MUSIC_HEAD_H
#define MINI_MUSIC_HEAD_H

#include <stdint.h>

#define MUSIC_HEAD_ID3V2 10   // bytes of an ID3v2 header

struct music_head {
    int64_t audio_start;   // the first frame; past the ID3v2 tag when no frame was found
    int64_t audio_end;     // the file's end before an ID3v1 tag
    int32_t bitrate;       // bits per second: the mean of the first frames
    int64_t header_ms;     // what a Xing, Info or VBRI header says, where the file bears it out; 0 otherwise
};

int64_t music_head_id3v2_end(const unsigned char *head, long n);   // 0 when head begins no valid ID3v2 tag
int     music_head_begins(const unsigned char *head, long n);      // 1 when head begins a frame header, and the next where head holds it
// Reads the headers of the file of size bytes open at fd; the record's audio
// start and end are set in any case. Main thread only: one buffer serves all.
int     music_head_read(int fd, int64_t size, music_head *head);   // 0, or -1 when no frame that another follows begins near the tag's end
int64_t music_head_ms(const music_head *head);                      // the header's length, else the audio at the mean bit rate; 0 when unknown

#endif
