// Tag reading on real files made by real encoders: full tags in every music
// format, the fallbacks from the file name and "Unknown", files the tag library
// cannot open, and over-long tags cut inside the caller's buffer.
#include "mini_db.h"
#include "mini_tag_test.h"
#include "test_support.h"
#include "../bench/proc.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <new>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char MARK = 'x';
const int32_t LENGTH_UNSET = -7;

// Three marked buffers read through tag_get_fileinfo with a given size.
struct TagRead {
    char title[1100], artist[1100], album[1100];
    int32_t length = LENGTH_UNSET;
    int timed;   // what tag_get_fileinfo answered: 1 when the length was read

    explicit TagRead(const std::string &path, size_t size = 1024)
    {
        memset(title, MARK, sizeof title);
        memset(artist, MARK, sizeof artist);
        memset(album, MARK, sizeof album);
        timed = tag_get_fileinfo(path.c_str(), title, artist, album, &length, size);
    }
};

bool untouched_past(const char *buf, size_t size, size_t end)
{
    for (size_t i = size; i < end; i++)
        if (buf[i] != MARK)
            return false;
    return true;
}

typedef int (*maker)(const std::string &, double, const std::string &, const std::string &,
                     const std::string &);

TEST(TagRead, FullTagsInEveryMusicFormat)
{
    TempDir dir;
    struct Case { const char *name; maker make; } cases[] = {
        {"song.mp3", ts_make_mp3}, {"song.mp2", ts_make_mp2}, {"song.mpa", ts_make_mp2},
        {"SONG.MPA", ts_make_mp2}, {"song.ogg", ts_make_ogg},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / c.name;
        ASSERT_EQ(0, c.make(path, 1.5, "The Title", "The Artist", "The Album"));
        TagRead r(path);
        EXPECT_STREQ("The Title", r.title);
        EXPECT_STREQ("The Artist", r.artist);
        EXPECT_STREQ("The Album", r.album);
        EXPECT_EQ(1, r.length);
        EXPECT_EQ(1, r.timed);
    }
}

TEST(TagRead, MissingTitleComesFromTheFileName)
{
    TempDir dir;
    ASSERT_EQ(0, mkdir((dir / "my.music").c_str(), 0755));
    struct Case { const char *file; maker make; const char *title; } cases[] = {
        {"plain.mp3", ts_make_mp3, "plain"},
        {"a.b.mp3", ts_make_mp3, "a.b"},
        {"my.music/song.ogg", ts_make_ogg, "song"},
        {"Loud.MP2", ts_make_mp2, "Loud"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(0, c.make(dir / c.file, 1.5, "", "", ""));
        TagRead r(dir / c.file);
        EXPECT_STREQ(c.title, r.title);
        EXPECT_STREQ("Unknown", r.artist);
        EXPECT_STREQ("Unknown", r.album);
        EXPECT_EQ(1, r.length);   // read even without a tag
    }
}

TEST(TagRead, BarePathIsTheWholeFileName)
{
    TempDir dir;
    ASSERT_EQ(0, ts_make_mp3(dir / "bare.name.mp3", 0.2));
    char old[1024];
    ASSERT_NE(nullptr, getcwd(old, sizeof old));
    ASSERT_EQ(0, chdir(dir.path.c_str()));
    TagRead r("bare.name.mp3");
    ASSERT_EQ(0, chdir(old));
    EXPECT_STREQ("bare.name", r.title);
}

TEST(TagRead, TitleOnlyGivesUnknownArtistAndAlbum)
{
    TempDir dir;
    struct Case { const char *file; maker make; } cases[] = {
        {"x.mp3", ts_make_mp3}, {"x.ogg", ts_make_ogg}, {"x.mp2", ts_make_mp2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(0, c.make(dir / c.file, 0.2, "Only Title", "", ""));
        TagRead r(dir / c.file);
        EXPECT_STREQ("Only Title", r.title);
        EXPECT_STREQ("Unknown", r.artist);
        EXPECT_STREQ("Unknown", r.album);
    }
}

std::string garbage_bytes(int n)
{
    std::string garbage;
    for (int i = 0; i < n; i++)
        garbage += (char)((i * 7919 + (i >> 3)) & 0xff);
    return garbage;
}

// An ID3v2.3 tag whose header claims more bytes than the file holds, with one
// title frame inside what is there.
std::string id3_cut_short(const std::string &title)
{
    std::string frame = "TIT2";
    size_t body = title.size() + 1;
    frame += std::string{0, 0, (char)(body >> 8), (char)(body & 0xff), 0, 0, 0} + title;
    std::string tag = "ID3";
    tag += std::string{3, 0, 0, 0, 0, 0x4e, 0x20};   // version 3, no flags, 10,016 bytes (syncsafe)
    return tag + frame + std::string(64, '\0');
}

// Files the tag library cannot open leave three empty texts, no fallback and
// the caller's length: no music extension, missing, no regular file.
TEST(TagRead, UnreadableFilesGiveEmptyTextsAndKeepTheLength)
{
    TempDir dir;
    ASSERT_EQ(0, mkdir((dir / "folder.mp3").c_str(), 0755));
    struct Case { const char *file; const char *content; } cases[] = {
        {"notes.txt", "just some text\n"},
        {"noext", "\xff\xfb\x90\x00 frames or not"},
        {"missing.mp3", nullptr},
        {"folder.mp3", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        if (c.content)
            ts_write_file(dir / c.file, c.content);
        TagRead r(dir / c.file);
        EXPECT_STREQ("", r.title);
        EXPECT_STREQ("", r.artist);
        EXPECT_STREQ("", r.album);
        EXPECT_EQ(LENGTH_UNSET, r.length);
        EXPECT_EQ(0, r.timed);
    }

    // A named pipe is never opened: without a writer the open would block for good.
    ASSERT_EQ(0, mkfifo((dir / "pipe.mp3").c_str(), 0644));
    alarm(20);
    TagRead pipe(dir / "pipe.mp3");
    alarm(0);
    EXPECT_STREQ("", pipe.title);
    EXPECT_EQ(LENGTH_UNSET, pipe.length);
    EXPECT_EQ(0, pipe.timed);
}

// Every music file the tag library is given, whatever it holds, keeps the tag
// it has and gets the fallbacks; without an audio stream it has no length, so
// the caller's stays. Empty and damaged Ogg files count as given too.
TEST(TagRead, OpenedFilesWithoutAudioKeepTagsAndFallbacks)
{
    TempDir dir;
    std::string garbage = garbage_bytes(6000);
    ts_write_file(dir / "tagged.mp3", garbage);
    ASSERT_EQ(0, ts_tag_id3(dir / "tagged.mp3", "Tagged garbage", "GA", "GB"));
    ASSERT_EQ(0, ts_make_ogg(dir / "real.ogg", 0.2, "T", "A", "B"));
    std::string ogg = ts_read_file(dir / "real.ogg");
    struct Case { const char *file; std::string content; const char *title, *artist, *album; } cases[] = {
        {"empty.mp3", "", "empty", "Unknown", "Unknown"},
        {"empty.mpa", "", "empty", "Unknown", "Unknown"},
        {"text.mp3", std::string(3000, 'm'), "text", "Unknown", "Unknown"},
        {"garbage.mp3", garbage, "garbage", "Unknown", "Unknown"},
        {"tagged.mp3", "", "Tagged garbage", "GA", "GB"},
        {"short.mp3", id3_cut_short("Cut Short"), "Cut Short", "Unknown", "Unknown"},
        {"empty.ogg", "", "empty", "Unknown", "Unknown"},
        {"garbage.ogg", garbage, "garbage", "Unknown", "Unknown"},
        {"cut.ogg", ogg.substr(0, 40), "cut", "Unknown", "Unknown"},
        {"noise.OGG", std::string(70000, '\x5a'), "noise", "Unknown", "Unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        if (!c.content.empty() || access((dir / c.file).c_str(), F_OK) != 0)
            ts_write_file(dir / c.file, c.content);
        TagRead r(dir / c.file);
        EXPECT_STREQ(c.title, r.title);
        EXPECT_STREQ(c.artist, r.artist);
        EXPECT_STREQ(c.album, r.album);
        EXPECT_EQ(LENGTH_UNSET, r.length);
        EXPECT_EQ(0, r.timed);
    }
}

// Playing times from the files' own headers, in whole seconds: a Xing or
// Info frame count, a VBRI-less CBR file's size, MPEG-2 and 2.5 frames, layer
// II, the last Ogg page; a frame count that implies no bit rate MPEG has
// gives way to the file's size.
TEST(TagRead, LengthsComeFromTheFilesOwnHeaders)
{
    TempDir dir;
    ts_make_wav(dir / "tone.wav", 3.5);
    ts_make_wav(dir / "low.wav", 3.5, 440, 8000, 1);
    std::string wav = ts_quote(dir / "tone.wav");
    struct Case { const char *file; std::string command; int seconds; } cases[] = {
        {"info.mp3", "lame --quiet -b 32 " + wav, 3},
        {"vbr.mp3", "lame --quiet -V 6 " + wav, 3},
        {"noinfo.mp3", "lame --quiet -t -b 64 --id3v1-only --tt V1 " + wav, 3},
        {"mpeg2.mp3", "lame --quiet -b 24 --resample 16 " + wav, 3},
        {"mpeg25.mp3", "lame --quiet -t -b 8 " + ts_quote(dir / "low.wav"), 3},
        {"layer2.mp2", "twolame --quiet -b 64 " + wav, 3},
        {"tone.ogg", "oggenc --quiet -q 0 -o", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = dir / c.file;
        std::string command = c.command.find("oggenc") == 0 ? c.command + " " + ts_quote(path) + " " + wav
                                                             : c.command + " " + ts_quote(path);
        ASSERT_EQ(0, ts_run(command));
        TagRead r(path);
        EXPECT_EQ(c.seconds, r.length);
        EXPECT_EQ(1, r.timed);
    }
    // The VBR file's frame count made a lie of 0xffffff frames: 7,304 minutes.
    std::string vbr = ts_read_file(dir / "vbr.mp3");
    size_t xing = vbr.find("Xing");
    ASSERT_NE(std::string::npos, xing);
    vbr.replace(xing + 8, 4, std::string("\x00\xff\xff\xff", 4));
    ts_write_file(dir / "lying.mp3", vbr);
    TagRead lying(dir / "lying.mp3");
    EXPECT_EQ(1, lying.timed);
    EXPECT_LE(lying.length, 10);
    TagRead v1(dir / "noinfo.mp3");
    EXPECT_STREQ("V1", v1.title);
}

// A file's first 10-byte ID3v2.3 header for a tag of body bytes.
std::string id3_header(uint32_t body)
{
    std::string h = "ID3";
    h += std::string{3, 0, 0};
    for (int shift = 21; shift >= 0; shift -= 7)
        h += (char)((body >> shift) & 0x7f);
    return h;
}

// One ID3v2.3 text frame.
std::string id3_text_frame(const char *id, const std::string &text)
{
    size_t body = text.size() + 1;
    std::string frame = id;
    frame += std::string{0, 0, (char)(body >> 8), (char)(body & 0xff), 0, 0, 0} + text;
    return frame;
}

// An ID3v1 tag with only a title.
std::string id3v1_title(const std::string &title)
{
    std::string tag = "TAG" + title;
    tag.resize(128, '\0');
    tag[127] = (char)255;   // no genre
    return tag;
}

// Files of several hundred megabytes, sparse so they cost no disk, that
// TagLib 1.13 crawls through for seconds to minutes when it reads audio
// properties or looks for a tag before the first frame: zeros, a tag or real
// frames followed by zeros, an Ogg file's first pages followed by zeros.
// Each is read quickly, with its tags and fallbacks; the bound is generous.
TEST(TagRead, HugeZeroFilledFilesAreReadWithoutCrawling)
{
    TempDir dir;
    const off_t size = 400 << 20;
    ts_make_wav(dir / "tone.wav", 0.5);
    ASSERT_EQ(0, ts_run("lame --quiet -t -b 64 " + ts_quote(dir / "tone.wav") + " " + ts_quote(dir / "frames.mp3")));
    ASSERT_EQ(0, ts_make_ogg(dir / "pages.ogg", 0.5, "Cut Download", "", "Alb"));
    ASSERT_EQ(0, ts_run("flac --totally-silent -T TITLE='Cut Download' -T ALBUM=Alb -o " + ts_quote(dir / "blocks.flac")
                        + " " + ts_quote(dir / "tone.wav")));
    std::string frames = ts_read_file(dir / "frames.mp3");
    std::string tag = id3_header(64) + id3_text_frame("TIT2", "Tagged Zeros");
    tag.resize(10 + 64, '\0');
    struct Case { const char *file; std::string start, end; const char *title, *album; } cases[] = {
        {"zeros.mp3", "", "", "zeros", "Unknown"},
        {"zeros.ogg", "", "", "zeros", "Unknown"},
        {"tagged.mp3", tag, "", "Tagged Zeros", "Unknown"},
        {"frames.mp3", frames, "", "frames", "Unknown"},
        {"frames-v1.mp3", frames, id3v1_title("End Tag"), "End Tag", "Unknown"},
        {"pages.ogg", ts_read_file(dir / "pages.ogg").substr(0, 4000), "", "Cut Download", "Alb"},
        {"zeros.flac", "", "", "zeros", "Unknown"},
        {"zeros.opus", "", "", "zeros", "Unknown"},
        {"zeros.oga", "", "", "zeros", "Unknown"},
        {"zeros.wav", "", "", "zeros", "Unknown"},
        {"blocks.flac", ts_read_file(dir / "blocks.flac").substr(0, 4000), "", "Cut Download", "Alb"},
        {"chunks.wav", ts_read_file(dir / "tone.wav").substr(0, 4000), "", "chunks", "Unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = dir / c.file;
        ts_write_file(path, c.start);
        ASSERT_EQ(0, truncate(path.c_str(), size - (off_t)c.end.size()));
        if (!c.end.empty()) {
            FILE *f = fopen(path.c_str(), "ab");
            ASSERT_NE(nullptr, f);
            fwrite(c.end.data(), 1, c.end.size(), f);
            fclose(f);
        }
        double start = ts_now_ms();
        TagRead r(path);
        EXPECT_LT(ts_now_ms() - start, 1000.0);
        EXPECT_STREQ(c.title, r.title);
        EXPECT_STREQ("Unknown", r.artist);
        EXPECT_STREQ(c.album, r.album);
    }
}

// ---- large tags, made by hand around real frames ----

std::string be_bytes(uint32_t v, int n)
{
    std::string b;
    for (int i = n - 1; i >= 0; i--)
        b += (char)(v >> (8 * i));
    return b;
}

std::string syncsafe_bytes(uint32_t v)
{
    std::string b;
    for (int shift = 21; shift >= 0; shift -= 7)
        b += (char)((v >> shift) & 0x7f);
    return b;
}

// One frame's header for a body of size bytes: version 2 has 3-byte ids and
// sizes, version 3 plain sizes, version 4 syncsafe ones.
std::string frame_head(int version, const char *id, uint32_t size)
{
    if (version == 2)
        return id + be_bytes(size, 3);
    return id + (version == 3 ? be_bytes(size, 4) : syncsafe_bytes(size)) + std::string(2, '\0');
}

// A text frame whose text is Latin-1, or UTF-16 with a byte order mark.
std::string text_frame(int version, const char *id, const std::string &text, bool utf16 = false)
{
    std::string body(1, utf16 ? '\1' : '\0');
    if (utf16) {
        body += "\xff\xfe";
        for (char c : text)
            body += std::string(1, c) + '\0';
    } else {
        body += text;
    }
    return frame_head(version, id, (uint32_t)body.size()) + body;
}

// An ID3v2 header for a tag body of size bytes.
std::string tag_head(int version, uint32_t size, int flags = 0)
{
    return std::string("ID3") + (char)version + '\0' + (char)flags + syncsafe_bytes(size);
}

// A file made of parts at offsets, sparse between them.
void write_sparse(const std::string &path, const std::vector<std::pair<off_t, std::string>> &parts)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    for (const auto &part : parts) {
        ASSERT_EQ(0, fseeko(f, part.first, SEEK_SET));
        fwrite(part.second.data(), 1, part.second.size(), f);
    }
    fclose(f);
}

// An APE tag version 2: items of key and value (flags 0, text; 2, binary),
// its footer, and a header before them where asked.
std::string ape_tag(const std::vector<std::pair<std::string, std::string>> &items, bool header,
                    const std::string &binary_key = "")
{
    auto le = [](uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; };
    std::string body;
    for (const auto &item : items)
        body += le((uint32_t)item.second.size()) + le(item.first == binary_key ? 2 : 0) + item.first + '\0' + item.second;
    auto edge = [&](uint32_t flags) {
        return "APETAGEX" + le(2000) + le((uint32_t)body.size() + 32) + le((uint32_t)items.size())
               + le(flags | (header ? 0x80000000u : 0)) + std::string(8, '\0');
    };
    return (header ? edge(0x20000000u) : "") + body + edge(0);
}

std::string noise_bytes(size_t n)
{
    std::string bytes(n, '\0');
    uint32_t x = 12345;
    for (char &c : bytes) {
        x = x * 1103515245u + 12345u;
        c = (char)(x >> 16);
    }
    return bytes;
}

// The texts read from the file, reading at most 256 KB of it: the length
// read with them.
int32_t expect_texts_read_bounded(const std::string &path, const std::string &title, const std::string &artist,
                                  const std::string &album)
{
    long long before = ts_bytes_read();
    TagRead r(path);
    EXPECT_LE(ts_bytes_read() - before, 256 * 1024);
    EXPECT_EQ(title, r.title);
    EXPECT_EQ(artist, r.artist);
    EXPECT_EQ(album, r.album);
    return r.length;
}

// ID3v2 tags of every version far larger than any song needs, before real
// frames: a 200 MB picture before or after the texts (sparse), a header
// claiming 256 MB of a sparse file, three 1 MB texts, a 300 KB picture of
// noise in versions 2 and 4 (and a version 4 UTF-16 title), a version 3 tag
// unsynchronised as a whole. Each gives its texts (cut to the buffer) while
// the reader reads at most 256 KB of the file and the peak memory stays
// small: TagLib read each tag whole, 419 MB and 537 MB, and held it.
TEST(TagRead, LargeId3v2TagsAreReadInABoundedPart)
{
    TempDir dir;
    ASSERT_EQ(0, ts_make_mp3(dir / "frames.mp3", 1.5));
    std::string frames = ts_read_file(dir / "frames.mp3");
    const uint32_t big = 200u << 20;
    std::string texts3 = text_frame(3, "TIT2", "Big Picture") + text_frame(3, "TPE1", "Painter")
                         + text_frame(3, "TALB", "Gallery");
    std::string apic3 = frame_head(3, "APIC", big);
    std::string a(1 << 20, 'a'), b(1 << 20, 'b'), c(1 << 20, 'c');
    std::string texts_1m = text_frame(3, "TIT2", a) + text_frame(3, "TPE1", b) + text_frame(3, "TALB", c);
    std::string pic = noise_bytes(300 << 10);
    std::string v4 = frame_head(4, "APIC", (uint32_t)pic.size()) + pic + text_frame(4, "TIT2", "Wide Title", true)
                     + text_frame(4, "TPE1", "Four");
    std::string v2 = frame_head(2, "PIC", (uint32_t)pic.size()) + pic + text_frame(2, "TT2", "Two Title")
                     + text_frame(2, "TAL", "Two Album");
    std::string unsync = text_frame(3, "TIT2", "Unsynced") + frame_head(3, "APIC", (uint32_t)pic.size()) + pic;
    struct Case {
        const char *file;
        std::vector<std::pair<off_t, std::string>> parts;
        off_t total;
        std::string title, artist, album;
    } cases[] = {
        {"picture_first.mp3", {{0, tag_head(3, 10 + big + (uint32_t)texts3.size()) + apic3},
                               {10 + 10 + (off_t)big, texts3 + frames}}, 0, "Big Picture", "Painter", "Gallery"},
        {"picture_last.mp3", {{0, tag_head(3, (uint32_t)texts3.size() + 10 + big) + texts3 + apic3},
                              {10 + (off_t)texts3.size() + 10 + big, frames}}, 0, "Big Picture", "Painter", "Gallery"},
        {"claims_256m.mp3", {{0, tag_head(3, (256u << 20) - 1) + text_frame(3, "TIT2", "Claimed")}}, (off_t)256 << 20,
         "Claimed", "Unknown", "Unknown"},
        {"texts_1m.mp3", {{0, tag_head(3, (uint32_t)texts_1m.size()) + texts_1m + frames}}, 0,
         a.substr(0, 1023), b.substr(0, 1023), c.substr(0, 1023)},
        {"v24.mp3", {{0, tag_head(4, (uint32_t)v4.size()) + v4 + frames}}, 0, "Wide Title", "Four", "Unknown"},
        {"v22.mp3", {{0, tag_head(2, (uint32_t)v2.size()) + v2 + frames}}, 0, "Two Title", "Unknown", "Two Album"},
        {"unsync_v23.mp3", {{0, tag_head(3, (uint32_t)unsync.size(), 0x80) + unsync + frames}}, 0,
         "Unsynced", "Unknown", "Unknown"},
    };
    bool peak_told = bench_status_kb("VmHWM") > 0 && bench_reset_peak() == 0;
    long rss = bench_status_kb("VmRSS");
    for (const Case &t : cases) {
        SCOPED_TRACE(t.file);
        std::string path = dir / t.file;
        write_sparse(path, t.parts);
        if (t.total) {
            ASSERT_EQ(0, truncate(path.c_str(), t.total));
        }
        expect_texts_read_bounded(path, t.title, t.artist, t.album);
    }
    if (peak_told) {
        EXPECT_LT(bench_status_kb("VmHWM") - rss, 16 * 1024) << "KB of peak memory over what was resident before";
    }
}

// A tag of 200 MB (one picture frame of zeros, sparse) read with 150 MB of
// address space left: TagLib used to read the tag whole and throw; now the
// tag's texts are read and the picture never is.
TEST(TagRead, TagLargerThanTheMemoryLeftIsRead)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory leaves no address-space limit to set";
#else
    TempDir dir;
    std::string path = dir / "picture.mp3";
    const uint32_t picture = 200u << 20;
    std::string apic = "APIC";
    for (int shift = 24; shift >= 0; shift -= 8)
        apic += (char)((picture >> shift) & 0xff);
    apic += std::string(2, '\0');
    ts_write_file(path, id3_header(picture + 10 + 64) + id3_text_frame("TIT2", "Big Picture") + apic);
    ASSERT_EQ(0, truncate(path.c_str(), (off_t)picture + 4096));
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        long pages = 0;
        FILE *f = fopen("/proc/self/statm", "r");
        if (!f || fscanf(f, "%ld", &pages) != 1)
            _exit(3);
        fclose(f);
        struct rlimit lim;
        lim.rlim_cur = lim.rlim_max = (rlim_t)pages * sysconf(_SC_PAGESIZE) + (150u << 20);
        if (setrlimit(RLIMIT_AS, &lim) != 0)
            _exit(4);
        // qemu-user takes the limit and leaves it unenforced (it would bind
        // the emulator itself): then there is nothing to test.
        void *beyond = malloc((size_t)lim.rlim_cur);
        free(beyond);
        if (beyond)
            _exit(5);
        TagRead r(path);
        _exit(strcmp(r.title, "Big Picture") == 0 && strcmp(r.artist, "Unknown") == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 5)
        GTEST_SKIP() << "the address-space limit is not enforced here (an emulator)";
    EXPECT_EQ(0, WEXITSTATUS(status));
#endif
}

void throw_out_of_memory(void)
{
    throw std::bad_alloc();
}

// TagLib throwing (as it does when memory runs out) leaves the texts to
// their fallbacks, the file name and "Unknown", as for a file without a tag,
// and the playing time still comes from the file's headers: it used to leave
// three empty texts, which the library stored as such.
TEST(TagRead, FailedTagReadGivesTheFallbacks)
{
    TempDir dir;
    ASSERT_EQ(0, ts_make_mp3(dir / "tagged song.mp3", 1.5, "Title", "Artist", "Album"));
    ASSERT_EQ(0, ts_make_ogg(dir / "tagged.ogg", 1.5, "Title", "Artist", "Album"));
    struct Case { const char *file, *title; } cases[] = {{"tagged song.mp3", "tagged song"}, {"tagged.ogg", "tagged"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        g_tag_read_hook = throw_out_of_memory;
        TagRead r(dir / c.file);
        g_tag_read_hook = nullptr;
        EXPECT_STREQ(c.title, r.title);
        EXPECT_STREQ("Unknown", r.artist);
        EXPECT_STREQ("Unknown", r.album);
        EXPECT_EQ(1, r.length);
        EXPECT_EQ(1, r.timed);
        TagRead again(dir / c.file);
        EXPECT_STREQ("Title", again.title);
    }
}

// APE tags at the end of an MP3, before an ID3v1 tag or not, with a header
// or not: one of 300 KB whose cover item comes first (it reached past the
// 64 KB TagLib was shown of the end, and its texts were lost), and a small
// one. Each gives its texts reading at most 256 KB; the APE tag's texts win
// over the ID3v1 tag's, as TagLib ranks them.
TEST(TagRead, LargeApeTagAtTheEndIsRead)
{
    TempDir dir;
    ASSERT_EQ(0, ts_make_mp3(dir / "frames.mp3", 1.5));
    std::string frames = ts_read_file(dir / "frames.mp3");
    std::vector<std::pair<std::string, std::string>> big = {
        {"Cover Art (Front)", "cover.jpg" + std::string(1, '\0') + noise_bytes(300 << 10)},
        {"Title", "Ape Title"}, {"Artist", "Ape Artist"}, {"Album", "Ape Album"},
    };
    std::vector<std::pair<std::string, std::string>> small = {{"Title", "Small Ape"}, {"ALBUM", "Small Album"}};
    struct Case { const char *file; std::string tail; const char *title, *artist, *album; } cases[] = {
        {"big.mp3", ape_tag(big, false, "Cover Art (Front)"), "Ape Title", "Ape Artist", "Ape Album"},
        {"big_header_v1.mp3", ape_tag(big, true, "Cover Art (Front)") + id3v1_title("V1 Title"), "Ape Title",
         "Ape Artist", "Ape Album"},
        {"small_v1.mp3", ape_tag(small, true) + id3v1_title("V1 Title"), "Small Ape", "Unknown", "Small Album"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = dir / c.file;
        ts_write_file(path, frames + c.tail);
        EXPECT_EQ(1, expect_texts_read_bounded(path, c.title, c.artist, c.album));
    }
}

// "a" then 3-byte characters: every cut must land on a character boundary
// and leave every byte past the buffer as it was.
TEST(TagRead, OverLongTagsAreCutInsideTheBuffer)
{
    TempDir dir;
    std::string title = "a", artist = "bb", album = "\xc3\xa9";
    for (int i = 0; i < 300; i++) {
        title += "\xe6\x97\xa5";     // 3 bytes
        artist += "\xc3\xbc";        // 2 bytes
        album += "\xf0\x9f\x8e\xb5"; // 4 bytes
    }
    std::string path = dir / "long.ogg";
    ASSERT_EQ(0, ts_make_ogg(path, 0.2));
    ASSERT_EQ(0, ts_tag_ogg(path, title, artist, album));
    struct Case { size_t size, title_len, artist_len, album_len; } cases[] = {
        {1, 0, 0, 0},     {2, 1, 1, 0},     {3, 1, 2, 2},       {4, 1, 2, 2},
        {5, 4, 4, 2},     {7, 4, 6, 6},     {64, 61, 62, 62},   {65, 64, 64, 62},
        {512, 511, 510, 510}, {1024, 901, 602, 1022},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        TagRead r(path, c.size);
        EXPECT_EQ(title.substr(0, c.title_len), std::string(r.title));
        EXPECT_EQ(artist.substr(0, c.artist_len), std::string(r.artist));
        EXPECT_EQ(album.substr(0, c.album_len), std::string(r.album));
        EXPECT_TRUE(untouched_past(r.title, c.size, sizeof r.title));
        EXPECT_TRUE(untouched_past(r.artist, c.size, sizeof r.artist));
        EXPECT_TRUE(untouched_past(r.album, c.size, sizeof r.album));
    }
}

// A long file name cut for the title: the cut stays inside the buffer and the
// extension is taken from the real name, not from the cut copy.
TEST(TagRead, LongFileNameTitleIsCutInsideTheBuffer)
{
    TempDir dir;
    std::string name = "x.y";
    for (int i = 0; i < 60; i++)
        name += "\xc3\xa4";
    std::string path = dir / (name + ".mp3");
    ASSERT_EQ(0, ts_make_mp3(path, 0.2));
    TagRead big(path, 512);
    EXPECT_EQ(name, std::string(big.title));
    TagRead small(path, 10);
    EXPECT_EQ(name.substr(0, 9), std::string(small.title));
    EXPECT_TRUE(untouched_past(small.title, 10, sizeof small.title));
    TagRead odd(path, 9);
    EXPECT_EQ(name.substr(0, 7), std::string(odd.title));
}

std::string le32(uint32_t v)
{
    return {(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
}

std::string riff_chunk(const std::string &id, const std::string &body)
{
    return id + le32((uint32_t)body.size()) + body + (body.size() & 1 ? std::string(1, '\0') : "");
}

// The tags of FLAC, Ogg FLAC and Opus as their encoders write them, and a
// WAV's INFO texts or ID3v2 chunk written here; the length from each one's
// own headers, whatever the file is named.
TEST(TagRead, TagsAndLengthsOfFlacOpusAndWav)
{
    TempDir dir;
    ts_make_wav(dir / "tone.wav", 3.5);
    std::string wav = ts_quote(dir / "tone.wav"), tone = ts_read_file(dir / "tone.wav");
    const char *flac_tags = " -T TITLE='The Title' -T ARTIST='The Artist' -T ALBUM='The Album' ";
    std::string info = riff_chunk("LIST", "INFO" + riff_chunk("INAM", std::string("The Title") + '\0')
                                  + riff_chunk("IART", std::string("The Artist") + '\0')
                                  + riff_chunk("IPRD", std::string("The Album") + '\0'));
    std::string body = id3_text_frame("TIT2", "The Title") + id3_text_frame("TPE1", "The Artist")
                     + id3_text_frame("TALB", "The Album");
    std::string id3 = riff_chunk("id3 ", id3_header((uint32_t)body.size()) + body);
    std::string riff_body = tone.substr(12);
    struct Case { const char *file; std::string command, content; } cases[] = {
        {"song.flac", std::string("flac --totally-silent") + flac_tags + "-o {out} " + wav, ""},
        {"song.oga", std::string("flac --ogg --totally-silent") + flac_tags + "-o {out} " + wav, ""},
        {"song.opus", "opusenc --quiet --title 'The Title' --artist 'The Artist' --album 'The Album' " + wav + " {out}", ""},
        {"opus.ogg", "opusenc --quiet --title 'The Title' --artist 'The Artist' --album 'The Album' " + wav + " {out}", ""},
        {"info.wav", "", "RIFF" + le32((uint32_t)(4 + riff_body.size() + info.size())) + "WAVE" + riff_body + info},
        {"id3.wav", "", "RIFF" + le32((uint32_t)(4 + riff_body.size() + id3.size())) + "WAVE" + riff_body + id3},
        {"wav.mp2", "", "RIFF" + le32((uint32_t)(4 + riff_body.size() + info.size())) + "WAVE" + riff_body + info},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = dir / c.file, command = c.command;
        if (!command.empty())
            ASSERT_EQ(0, ts_run(command.replace(command.find("{out}"), 5, ts_quote(path))));
        else
            ts_write_file(path, c.content);
        TagRead r(path);
        EXPECT_STREQ("The Title", r.title);
        EXPECT_STREQ("The Artist", r.artist);
        EXPECT_STREQ("The Album", r.album);
        EXPECT_EQ(3, r.length);
        EXPECT_EQ(1, r.timed);
    }
}

std::string be24(uint32_t v)
{
    return {(char)(v >> 16), (char)(v >> 8), (char)v};
}

// A FLAC file's pictures are read only where small: a 4 MB cover before the
// comments, or after them, costs the tag reader no more than the file
// without it, and the texts still come.
TEST(TagRead, LargeFlacPictureIsNotReadForTheTexts)
{
    TempDir dir;
    ts_make_wav(dir / "tone.wav", 0.5);
    ASSERT_EQ(0, ts_run("flac --totally-silent -T TITLE='Big Cover' -T ARTIST=Art -o " + ts_quote(dir / "plain.flac") + " "
                        + ts_quote(dir / "tone.wav")));
    std::string flac = ts_read_file(dir / "plain.flac");
    ASSERT_EQ("fLaC", flac.substr(0, 4));
    std::string picture = std::string(4, '\0') + std::string("\0\0\0\x09", 4) + "image/png" + std::string(4, '\0')
                        + std::string(16, '\0');
    std::string data(4 << 20, '\x5a');
    picture += std::string{(char)(data.size() >> 24), (char)(data.size() >> 16), (char)(data.size() >> 8), (char)data.size()}
             + data;
    picture[3] = 3;   // front cover
    std::string block = std::string(1, (char)6) + be24((uint32_t)picture.size()) + picture;
    // After STREAMINFO (the blocks flac writes follow), or as the last block, after the comments.
    std::string before = flac.substr(0, 42) + block + flac.substr(42);
    size_t last = 42;
    while (!(flac[last] & 0x80))
        last += 4 + (((unsigned char)flac[last + 1] << 16) | ((unsigned char)flac[last + 2] << 8) | (unsigned char)flac[last + 3]);
    std::string after = flac;
    after[last] = (char)(after[last] & 0x7f);
    size_t audio = last + 4 + (((unsigned char)flac[last + 1] << 16) | ((unsigned char)flac[last + 2] << 8) | (unsigned char)flac[last + 3]);
    std::string last_block = block;
    last_block[0] = (char)(last_block[0] | 0x80);
    after = after.substr(0, audio) + last_block + after.substr(audio);
    ts_write_file(dir / "before.flac", before);
    ts_write_file(dir / "after.flac", after);
    long long plain_bytes = -1;
    for (const char *name : {"plain.flac", "before.flac", "after.flac"}) {
        SCOPED_TRACE(name);
        long long start = ts_bytes_read();
        TagRead r(dir / name);
        long long bytes = ts_bytes_read() - start;
        EXPECT_STREQ("Big Cover", r.title);
        EXPECT_STREQ("Art", r.artist);
        EXPECT_EQ(0, r.length);   // half a second
        EXPECT_EQ(1, r.timed);
        if (plain_bytes < 0) {
            plain_bytes = bytes;
        } else if (start >= 0) {
            EXPECT_LT(bytes, plain_bytes + 64 * 1024) << "the picture was read";
        }
    }
}

}  // namespace
