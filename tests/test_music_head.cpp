// One MPEG file, one length: the library's playing time (tag_get_fileinfo)
// and the length the player's decoded stream knows before its first sound,
// for real files of every kind the encoders make and hand-made tags and
// headers around them, each beside what the decoder finds by reading every
// frame.
#include "mini_db.h"
#include "mini_music_stream.h"

#include <gtest/gtest.h>
#include <mpg123.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include "test_support.h"

namespace {

// The length libmpg123 finds by reading every frame, in milliseconds; -1
// when it takes no frame.
long scanned_ms(const std::string &path)
{
    mpg123_init();
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET, 0);
    long ms = -1, rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_open(mh, path.c_str()) == MPG123_OK && mpg123_getformat(mh, &rate, &channels, &encoding) == MPG123_OK
        && mpg123_scan(mh) == MPG123_OK && rate > 0)
        ms = (long)(mpg123_length(mh) * 1000 / rate);
    mpg123_delete(mh);
    return ms;
}

std::string be32(uint32_t v)
{
    return {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

std::string syncsafe(uint32_t v)
{
    return {(char)(v >> 21 & 0x7f), (char)(v >> 14 & 0x7f), (char)(v >> 7 & 0x7f), (char)(v & 0x7f)};
}

// An ID3v2 tag of one title frame and padding zeros: version 2 has 3-byte
// frame ids and sizes, version 4 syncsafe frame sizes and, with footer, a
// copy of the header at its end that the size leaves out.
std::string id3v2(int version, size_t padding, bool footer = false)
{
    std::string text = std::string(1, '\0') + "Head Title";
    std::string frame = version == 2 ? "TT2" + be32((uint32_t)text.size()).substr(1)
                      : version == 4 ? "TIT2" + syncsafe((uint32_t)text.size()) + std::string(2, '\0')
                                     : "TIT2" + be32((uint32_t)text.size()) + std::string(2, '\0');
    std::string body = frame + text + std::string(padding, '\0');
    std::string head = std::string("ID3") + (char)version + '\0' + (char)(footer ? 0x10 : 0)
                     + syncsafe((uint32_t)body.size());
    std::string tag = head + body;
    return footer ? tag + "3DI" + head.substr(3) : tag;
}

// An ID3v2.3 header whose size is written as a plain number, not syncsafe:
// its last byte has the high bit set, so it is no header a tag has.
std::string id3v2_plain_size(void)
{
    std::string tag = id3v2(3, 200 - 21);
    tag[8] = 0;
    tag[9] = (char)0xc8;   // 200 as a plain byte
    return tag;
}

// The encoder's Xing header in the first frame turned into a VBRI header of
// the same frame count and the file's size: the frame after the 4-byte
// header cleared, then VBRI 32 bytes on.
std::string as_vbri(std::string data)
{
    size_t xing = data.find("Xing");
    if (xing == std::string::npos || xing < 36 || xing + 160 > data.size())
        return "";
    std::string frames = data.substr(xing + 8, 4);
    size_t frame = xing - 36;
    data.replace(frame + 4, 192, std::string(192, '\0'));
    std::string vbri = std::string("VBRI") + '\0' + '\1' + std::string(4, '\0') + be32((uint32_t)data.size()) + frames;
    data.replace(frame + 36, vbri.size(), vbri);
    return data;
}

// The encoder's Xing frame count replaced.
std::string xing_frames(std::string data, uint32_t frames)
{
    size_t xing = data.find("Xing");
    if (xing == std::string::npos || xing > 64)
        return "";
    data.replace(xing + 8, 4, be32(frames));
    return data;
}

struct Made {
    std::string dir;
    std::string file(const std::string &name) const { return ts_read_file(dir + "/" + name); }
};

// Files the encoders make from three sources: stereo noise at 44.1 kHz,
// mono noise at 22.05 kHz and a mono tone at 8 kHz. Noise, so that a VBR
// encoder's frames vary as music's do.
int make_sources(const TempDir &dir)
{
    std::string d = ts_quote(dir.path) + "/";
    struct { const char *name, *command; } runs[] = {
        {"s44.wav",      "sox -n -r 44100 -c 2 -b 16 {d}s44.wav synth 4 pinknoise vol 0.5"},
        {"m22.wav",      "sox -n -r 22050 -c 1 -b 16 {d}m22.wav synth 4 pinknoise vol 0.5"},
        {"t8.wav",       "sox -n -r 8000 -c 1 -b 16 {d}t8.wav synth 4 sine 440 vol 0.5"},
        {"cbr.mp3",      "lame --quiet -b 128 {d}s44.wav {d}cbr.mp3"},
        {"cbr_t.mp3",    "lame --quiet -b 128 -t {d}s44.wav {d}cbr_t.mp3"},
        {"vbr.mp3",      "lame --quiet --nohist -V4 {d}s44.wav {d}vbr.mp3"},
        {"vbr_t.mp3",    "lame --quiet --nohist -V4 -t {d}s44.wav {d}vbr_t.mp3"},
        {"mono.mp3",     "lame --quiet -m m -b 96 {d}s44.wav {d}mono.mp3"},
        {"mono_vbr.mp3", "lame --quiet --nohist -m m -V2 {d}s44.wav {d}mono_vbr.mp3"},
        {"m2.mp3",       "lame --quiet -b 64 --resample 24 {d}s44.wav {d}m2.mp3"},
        {"m2_vbr.mp3",   "lame --quiet --nohist -V5 {d}m22.wav {d}m2_vbr.mp3"},
        {"m25.mp3",      "lame --quiet -b 16 {d}t8.wav {d}m25.mp3"},
        {"m25_t.mp3",    "lame --quiet -t -b 16 {d}t8.wav {d}m25_t.mp3"},
        {"l2.mp2",       "twolame --quiet -b 192 {d}s44.wav {d}l2.mp2"},
        {"l2_m22.mp2",   "twolame --quiet -b 64 -m m {d}m22.wav {d}l2_m22.mp2"},
        {"v1.mp3",       "lame --quiet -b 128 -t --id3v1-only --tt V1 {d}s44.wav {d}v1.mp3"},
        {"free.mp3",     "lame --quiet --freeformat -b 200 {d}s44.wav {d}free.mp3"},
        {"free_t.mp3",   "lame --quiet --freeformat -b 200 -t {d}s44.wav {d}free_t.mp3"},
    };
    const char *source = getenv("VESK_SOURCE_DIR");
    int rc = ts_run("python3 " + ts_quote(std::string(source ? source : "..") + "/tests/make_layer1.py") + " "
                    + d + "l1.mp3 400");
    for (const auto &r : runs) {
        std::string command = r.command;
        for (size_t at; (at = command.find("{d}")) != std::string::npos;)
            command.replace(at, 3, d);
        rc |= ts_run(command);
    }
    return rc;
}

TEST(MpegHead, LibraryAndPlayerGiveEveryFileOneLength)
{
    TempDir dir;
    ASSERT_EQ(0, make_sources(dir));
    Made m{dir.path};
    std::string cbr = m.file("cbr.mp3"), cbr_t = m.file("cbr_t.mp3"), vbr = m.file("vbr.mp3");
    struct Case {
        const char *name;
        std::string data;
        double slack;   // seconds the length may miss the scanned one by; < 0 where the file cannot tell
    } cases[] = {
        {"cbr.mp3", cbr, 0.1},
        {"cbr_t.mp3", cbr_t, 0.1},
        {"vbr.mp3", vbr, 0.1},
        {"vbr_t.mp3", m.file("vbr_t.mp3"), 0.4},   // the first frames' mean bit rate
        {"vbri.mp3", as_vbri(vbr), 0.1},
        {"mono.mp3", m.file("mono.mp3"), 0.1},
        {"mono_vbr.mp3", m.file("mono_vbr.mp3"), 0.1},
        {"m2.mp3", m.file("m2.mp3"), 0.1},
        {"m2_vbr.mp3", m.file("m2_vbr.mp3"), 0.1},
        {"m25.mp3", m.file("m25.mp3"), 0.1},
        {"m25_t.mp3", m.file("m25_t.mp3"), 0.1},
        {"l1.mp3", m.file("l1.mp3"), 0.1},
        {"l2.mp2", m.file("l2.mp2"), 0.1},
        {"l2_m22.mp2", m.file("l2_m22.mp2"), 0.1},
        {"free.mp3", m.file("free.mp3"), 0.1},       // free format: the next header gives a frame's length
        {"free_t.mp3", m.file("free_t.mp3"), 0.1},
        {"id3v22.mp3", id3v2(2, 0) + vbr, 0.1},
        {"id3v23_padded.mp3", id3v2(3, 4096) + vbr, 0.1},
        {"id3v24.mp3", id3v2(4, 300) + vbr, 0.1},
        {"id3v24_footer.mp3", id3v2(4, 0, true) + vbr, 0.1},
        {"id3v23_footer_flag.mp3", id3v2(3, 0, true).substr(0, id3v2(3, 0).size()) + vbr, 0.1},
        {"id3_plain_size.mp3", id3v2_plain_size() + vbr, 0.1},
        {"id3v1.mp3", m.file("v1.mp3"), 0.1},
        {"gap_after_tag.mp3", id3v2(3, 0) + std::string(3000, '\0') + vbr, 0.1},   // zeros the tag's size leaves out
        {"lying_xing.mp3", xing_frames(vbr, 0xffffff), 0.4},
        {"small_xing.mp3", xing_frames(vbr, 20), 0.4},
        {"cut_cbr.mp3", cbr.substr(0, cbr.size() * 6 / 10), 0.1},
        {"cut_vbr.mp3", vbr.substr(0, vbr.size() * 6 / 10), 0.4},
        {"joined.mp3", cbr + cbr_t, 0.1},
    };
    printf("%-24s %9s %9s %9s\n", "file", "library", "player", "scanned");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.data.empty());
        std::string path = dir / c.name;
        ts_write_file(path, c.data);
        char title[64], artist[64], album[64];
        int32_t library = -1;
        tag_get_fileinfo(path.c_str(), title, artist, album, &library, sizeof title);
        music_stream *st = music_stream_open(path.c_str());
        ASSERT_NE(nullptr, st);
        int player_ms = music_stream_length_ms(st);
        music_stream_close(st);
        long scanned = scanned_ms(path);
        printf("%-24s %7d s %6d ms %6ld ms\n", c.name, library, player_ms, scanned);
        EXPECT_EQ(player_ms / 1000, library) << "the library's seconds and the player's first length";
        EXPECT_NEAR(player_ms / 1000.0, scanned / 1000.0, c.slack) << "the player's first length and the frames'";
    }
}

}  // namespace
