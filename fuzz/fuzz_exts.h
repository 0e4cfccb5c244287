// What the fuzz targets on music files share: the file name's extension, picked
// by one input byte from the program's own lists, MPEG ones first, then Vorbis.
#ifndef FUZZ_EXTS_H
#define FUZZ_EXTS_H

#include "mini_uty.h"

static inline int fuzz_count(const char *const *exts)
{
    int n = 0;
    while (exts[n])
        n++;
    return n;
}

static inline const char *fuzz_music_ext(unsigned char byte)
{
    int mpeg = fuzz_count(check_mpeg_exts);
    int k = byte % (mpeg + fuzz_count(check_vorbis_exts));
    return k < mpeg ? check_mpeg_exts[k] : check_vorbis_exts[k - mpeg];
}

#endif
