// An Ogg Vorbis file decoded straight by the build's Vorbis library,
// libvorbisfile or the handheld's Tremor, for the tests' and benchmarks'
// reference decodes: Tremor has no ov_fopen, reads only the machine's own
// 16-bit layout and counts time in milliseconds.
#ifndef TEST_SUPPORT_VORBIS_H
#define TEST_SUPPORT_VORBIS_H

#include <stdio.h>
#if VESK_TREMOR
#include <ivorbisfile.h>
#else
#include <vorbis/vorbisfile.h>
#endif

// 0, or -1 with nothing left open.
inline int ts_vorbis_open(const char *path, OggVorbis_File *vf)
{
#if VESK_TREMOR
    FILE *f = fopen(path, "rb");
    if (!f)
        return -1;
    if (ov_open(f, vf, nullptr, 0) != 0) {
        fclose(f);
        return -1;
    }
    return 0;
#else
    return ov_fopen(path, vf) == 0 ? 0 : -1;
#endif
}

// Bytes of signed 16-bit samples in the machine's layout, as ov_read gives.
inline long ts_vorbis_read(OggVorbis_File *vf, void *pcm, int bytes, int *link)
{
#if VESK_TREMOR
    return ov_read(vf, (char *)pcm, bytes, link);
#else
    return ov_read(vf, (char *)pcm, bytes, 0, 2, 1, link);
#endif
}

// The whole file's length in milliseconds; negative when it has none.
inline long long ts_vorbis_total_ms(OggVorbis_File *vf)
{
#if VESK_TREMOR
    return ov_time_total(vf, -1);
#else
    return (long long)(ov_time_total(vf, -1) * 1000);
#endif
}

#endif
