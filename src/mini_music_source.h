// The file as the decoders read it: one per stream, which owns its
// descriptor. It ends where its data does, and while a mixer buffer is
// filled it reads at most MUSIC_FILL_READ_MAX bytes from the file; a read
// past them is refused (spent), and the decoder takes up its search where it
// stopped on the next buffer.
#ifndef MINI_MUSIC_SOURCE_H
#define MINI_MUSIC_SOURCE_H

#include <SDL.h>
#include <stdint.h>

#define MUSIC_SOURCE_BUF 4096   // bytes the source reads from the file at a time

struct music_source {
    int      fd;
    int64_t  end;                        // the end of the data (music_head_data_end)
    int64_t  pos;                        // the decoder's next byte
    int64_t  buf_at;                     // the file offset of buf[0]
    long     buf_n;                      // bytes held in buf
    int      filling;                    // 1 while a mixer buffer is filled
    long     fill_read;                  // bytes read from the file in this fill
    int      spent;                      // 1 once a read of this fill was refused
    unsigned char buf[MUSIC_SOURCE_BUF];
};

int     music_source_open(music_source *src, const char *path);    // 0, or -1 when the path names no regular file that opens (nothing left open)
long    music_source_block(music_source *src, const Uint8 **block); // the bytes held at the position, moved past; 0 at the data's end, on an error or when this fill's reads are spent
long    music_source_read(music_source *src, void *dst, long n);    // up to n bytes at the position; fewer as for music_source_block
int64_t music_source_seek(music_source *src, int64_t offset, int whence);  // the new position, or -1 for one before the file's start

#endif
