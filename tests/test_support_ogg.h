// The Vorbis library the build links, as the tests' reference decoder: the
// samples of an Ogg file as that library gives them, link by link.
#ifndef TEST_SUPPORT_OGG_H
#define TEST_SUPPORT_OGG_H

#include <stdint.h>
#include <string>
#include <vector>

// Interleaved 16-bit samples of each link (links[i] for link i, grown as
// needed); 0, or -1 when the library cannot open the file.
int ts_decode_ogg(const std::string &path, std::vector<std::vector<int16_t>> &links);

#endif
