// What the fuzz targets on music files share: the file name's extension,
// picked by one input byte from every format's extensions and one of none
// (0 .mp3, 1 .mp2, 2 .mpa, 3 .ogg, 4 .oga, 5 .opus, 6 .flac, 7 .wav, 8 none):
// the first bytes choose the decoder, the name only breaks the tie.
#ifndef FUZZ_EXTS_H
#define FUZZ_EXTS_H

static inline const char *fuzz_music_ext(unsigned char byte)
{
    static const char *const exts[] = {".mp3", ".mp2", ".mpa", ".ogg", ".oga", ".opus", ".flac", ".wav", ".dat"};
    return exts[byte % (sizeof exts / sizeof exts[0])];
}

#endif
