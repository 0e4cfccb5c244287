// The tests' reference Ogg decoder, in whichever Vorbis flavour the build
// uses: libvorbisfile on the desktop, Tremor on the handheld.
#include "test_support_ogg.h"

#include <stdio.h>
#if VESK_TREMOR
#include <ivorbisfile.h>
#else
#include <vorbis/vorbisfile.h>
#endif

// Decodes a whole Ogg file in chunks of up to 4096 samples and appends each chunk to the vector of
// the link it came from, so chained streams stay apart. The open and read wrappers hide the
// difference between the two libraries.
#define OGG_CHUNK_SAMPLES 4096

static int ogg_open(const std::string &path, OggVorbis_File *vf)
{
#if VESK_TREMOR
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    if (ov_open(f, vf, nullptr, 0) != 0) {
        // ov_open takes over the stream only when it succeeds.
        fclose(f);
        return -1;
    }
    return 0;
#else
    return ov_fopen(path.c_str(), vf) == 0 ? 0 : -1;
#endif
}

static long ogg_read(OggVorbis_File *vf, int16_t *pcm, int samples, int *link)
{
#if VESK_TREMOR
    return ov_read(vf, (char *)pcm, samples * 2, link);
#else
    return ov_read(vf, (char *)pcm, samples * 2, 0, 2, 1, link);
#endif
}

int ts_decode_ogg(const std::string &path, std::vector<std::vector<int16_t>> &links)
{
    OggVorbis_File vf;
    if (ogg_open(path, &vf) != 0)
        return -1;
    int16_t chunk[OGG_CHUNK_SAMPLES];
    int link = 0;
    long got;
    // OV_HOLE is negative but marks just a gap.
    while ((got = ogg_read(&vf, chunk, OGG_CHUNK_SAMPLES, &link)) > 0 || got == OV_HOLE) {
        if (got <= 0)
            continue;
        if ((size_t)link >= links.size())
            links.resize(link + 1);
        // got counts bytes: 8192 bytes are 4096 samples.
        links[link].insert(links[link].end(), chunk, chunk + got / 2);
    }
    ov_clear(&vf);
    return 0;
}
