// Paths, file kinds and bounded text: the kind rules as tables, resource
// lookup through the search path list on a temporary tree, and the bounds of
// every string setter and of last_path checked with a marker byte.
#include "mini_uty_test.h"
#include "mini_music_format.h"
#include "test_support.h"
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Checks path classification, resource lookup, UTF-8 decoding and bounded copies, mostly by
// looping over local tables and naming the input that failed. String rules run on literals, while
// the file tests create real entries in a temporary directory; the Lookup fixture also enters that
// directory and puts the global search list and the working directory back afterwards. The bound
// checks share one scheme: fill a buffer with MARK, let the function write, then see that the
// bytes past the allowed size still hold MARK. padded and expected_cut supply the long inputs and
// a separate model of the right result.
static const char MARK = '\x5a';

// Only the last component counts, so "dir.mp3/file" and "a.b/noext" are rejected although a dot
// appears earlier. The extension is compared whole and without regard to case ("x.mp33" and
// "h.opu" fail), and a name that begins with a dot is never music, even ".e.flac".
TEST(Kinds, MusicFileRule)
{
    struct {
        const char *path;
        int expect;
    } cases[] = {
        {"Song.MP3", 1},       {"a/b/track.Ogg", 1},  {"x.mp2", 1},       {"x.MpA", 1},
        {"a/b/.track.mp3", 0}, {".mp3", 0},           {"dir.mp3/file", 0}, {"x.mp3.txt", 0},
        {"noext", 0},          {"a.", 0},             {"x.mp4", 0},       {"x.mp33", 0},
        {"/abs/dir/s.ogg", 1}, {"a.b/noext", 0},      {"", 0},            {"..", 0},
        {"a.FLAC", 1},         {"b.opus", 1},         {"c.Oga", 1},       {"d.WAV", 1},
        {".e.flac", 0},        {"f.wave", 0},         {"g.flac.part", 0}, {"h.opu", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.expect, check_music_file(c.path)) << c.path;
}

// The rule differs from the music one: a name that is nothing but ".txt" is accepted. "readme"
// must be the whole argument, so "dir/readme" gives 0 and a caller has to pass the bare name, not
// a path.
TEST(Kinds, TextFileRule)
{
    struct {
        const char *name;
        int expect;
    } cases[] = {
        {"README", 1},    {"ReadMe", 1},   {"readme.TXT", 1}, {"notes.text", 1}, {"readme.md", 0},
        {"a.txt.bak", 0}, {"txt", 0},      {".txt", 1},       {"a.TeXt", 1},     {"dir/readme", 0},
        {"readme2", 0},   {"a.texts", 0},  {"", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.expect, check_text_file(c.name)) << c.name;
}

// Whatever follows the last slash is the result, so a path ending in a slash yields an empty
// string and not the directory's name.
TEST(Kinds, LastComponent)
{
    struct {
        const char *path;
        const char *expect;
    } cases[] = {
        {"/a/b/c.mp3", "c.mp3"}, {"c.mp3", "c.mp3"}, {"/a/b/", ""}, {"/", ""}, {"", ""}, {"a//b", "b"},
    };
    // last_path is given no size, so its destination must offer SYS_PATH_MAX bytes;
    // LastPathStaysInsideItsBuffer checks that bound.
    char dst[SYS_PATH_MAX];
    for (auto &c : cases)
        EXPECT_STREQ(c.expect, last_path(dst, c.path)) << c.path;
}

// Bytes below 0x20 are removed from the end only: the tab inside "a\tb" stays, and so do a final
// space and 0x7f. The row ending in \xa9 guards against comparing as signed char, where that byte
// would be negative and be cut off as a control byte.
TEST(Kinds, CutTrailingControlBytes)
{
    struct {
        const char *in;
        const char *expect;
    } cases[] = {
        {"abc\r\n", "abc"},  {"abc \t", "abc "},  {"\r\n\t\x01", ""}, {"abc", "abc"},
        {"a\tb\n", "a\tb"},  {"", ""},            {"x\x7f", "x\x7f"}, {"\xc3\xa9\n", "\xc3\xa9"},
        {"x\x1f\x1f", "x"},  {" \n", " "},
    };
    for (auto &c : cases) {
        char buf[64];
        // Trimming works in place, so the literal is first copied into a writable buffer.
        snprintf(buf, sizeof buf, "%s", c.in);
        uty_trim_controls(buf);
        EXPECT_STREQ(c.expect, buf) << "input of " << strlen(c.in) << " bytes";
    }
}

TEST(Kinds, DirectoryAndFileTests)
{
    TempDir dir;
    ts_write_file(dir / "f.txt", "x");
    ASSERT_EQ(0, mkdir((dir / "d").c_str(), 0755));
    ASSERT_EQ(0, mkfifo((dir / "pipe").c_str(), 0644));
    ASSERT_EQ(0, symlink((dir / "d").c_str(), (dir / "link-d").c_str()));
    ASSERT_EQ(0, symlink((dir / "f.txt").c_str(), (dir / "link-f").c_str()));
    ASSERT_EQ(0, symlink((dir / "pipe").c_str(), (dir / "link-pipe").c_str()));
    // The link's target is never created, so following the link finds nothing and both tests must
    // answer 0.
    ASSERT_EQ(0, symlink((dir / "gone").c_str(), (dir / "dangling").c_str()));
    struct {
        std::string path;
        int dir, file;
    } cases[] = {
        {dir.path, 1, 0},       {dir / "d", 1, 0},        {dir / "link-d", 1, 0},  {dir / "f.txt", 0, 1},
        {dir / "link-f", 0, 1}, {dir / "dangling", 0, 0}, {dir / "missing", 0, 0}, {"", 0, 0},
        {dir / "pipe", 0, 0},   {dir / "link-pipe", 0, 0}, {"/dev/null", 0, 0},
    };
    // A pipe without a writer would block an open for reading for good.
    alarm(20);
    for (auto &c : cases) {
        EXPECT_EQ(c.dir, check_dir(c.path.c_str())) << c.path;
        EXPECT_EQ(c.file, is_file(c.path.c_str())) << c.path;
        // The opener looks at what it opened, not at a name looked at first.
        FILE *f = uty_open_regular(c.path.c_str());
        // The comparison yields a bool that converts to 0 or 1, so the same column serves is_file
        // and the opener: what is_file accepts must open, and all else must give null.
        EXPECT_EQ(c.file, f != nullptr) << c.path;
        if (f)
            fclose(f);
    }
    // Cancels the pending alarm; otherwise SIGALRM could end the process in the middle of a later
    // test.
    alarm(0);
}

// ---- resource lookup ----

class Lookup : public ::testing::Test {
protected:
    TempDir dir;
    char old_cwd[SYS_PATH_MAX];
    // Holds the process-wide search list as it was before the test, because resolve overwrites it.
    char saved_list[SYS_PATH_MAX];

    void SetUp() override
    {
        // Copies SYS_PATH_MAX bytes whatever the list's length, so sys_path_list must be at least
        // that large.
        memcpy(saved_list, sys_path_list, sizeof saved_list);
        ASSERT_NE(nullptr, getcwd(old_cwd, sizeof old_cwd));
        // Relative entries such as "." and "./res" are looked up from the working directory, so
        // the test has to stand inside its own tree.
        ASSERT_EQ(0, chdir(dir.path.c_str()));
        ASSERT_EQ(0, mkdir("res", 0755));
    }
    void TearDown() override
    {
        // Without this the list of one test would leak into the next, and the check of the default
        // list would depend on the order in which tests run.
        memcpy(sys_path_list, saved_list, sizeof saved_list);
        // GoogleTest calls TearDown before it destroys the fixture's members, so the process has
        // left the temporary directory by the time dir goes away.
        ASSERT_EQ(0, chdir(old_cwd));
    }
    // Resolves name with the given list in a buffer with a marker byte past its end.
    std::string resolve(const std::string &list, const std::string &name)
    {
        sys_copy_text(sys_path_list, sizeof sys_path_list, list.c_str());
        char buf[SYS_PATH_MAX + 1];
        memset(buf, MARK, sizeof buf);
        // The bound is SYS_PATH_MAX, not sizeof buf, so the extra last byte keeps its marker until
        // make_usable_path runs.
        snprintf(buf, SYS_PATH_MAX, "%s", name.c_str());
        // The path is rewritten in the caller's buffer, and the same pointer comes back so that
        // calls can be nested.
        EXPECT_EQ(buf, make_usable_path(buf));
        EXPECT_EQ(MARK, buf[SYS_PATH_MAX]);
        return buf;
    }
};

// The file is created in res first and in the working directory second, so the changed answer of
// the second lookup can only come from the order of the entries. A name found nowhere comes back
// unchanged.
TEST_F(Lookup, DefaultListPrefersTheWorkingDirectory)
{
    const std::string def = ".;./res;/usr/local/etc/fonts";
    // saved_list was taken in SetUp before any resolve call, so it still shows the list the
    // program starts with.
    EXPECT_EQ(def, std::string(saved_list));
    ts_write_file("res/vesk_ui.png", "p");
    EXPECT_EQ("./res/vesk_ui.png", resolve(def, "vesk_ui.png"));
    ts_write_file("vesk_ui.png", "p");
    EXPECT_EQ("./vesk_ui.png", resolve(def, "vesk_ui.png"));
    EXPECT_EQ("nowhere.ttf", resolve(def, "nowhere.ttf"));
}

// A candidate is the entry, a slash and the name, joined without any tidying. So "./res/" gives a
// double slash, " res" names a directory that does not exist, and an empty entry turns the name
// into a path from the root.
TEST_F(Lookup, EntriesAreUsedAsWritten)
{
    ts_write_file("res/f.ttf", "f");
    // From the root: the temporary tree without its leading "/".
    const std::string from_root = dir.path.substr(1) + "/res/f.ttf";
    const std::string abs_name = dir.path + "/res/f.ttf";
    // g.ttf only below the working directory, where ".//tmp/..." leads.
    const std::string abs_g = dir.path + "/res/g.ttf";
    // Repeats the tree's own path below itself. If dir.path were /tmp/x, g.ttf would lie at
    // /tmp/x/tmp/x/res/g.ttf: the name /tmp/x/res/g.ttf does not exist by itself, but "." plus a
    // slash plus that name does.
    ASSERT_EQ(0, ts_run("mkdir -p " + ts_quote(dir.path + dir.path + "/res")));
    ts_write_file(dir.path + abs_g, "g");
    struct {
        std::string list, name, expect;
    } cases[] = {
        {".;;/opt", from_root, "/" + from_root},
        {"./res/", "f.ttf", "./res//f.ttf"},
        {"res", "f.ttf", "res/f.ttf"},
        {" res", "f.ttf", "f.ttf"},                    // no trimming
        {"", from_root, "/" + from_root},              // one empty entry
        {"nope;", from_root, "/" + from_root},         // a trailing empty entry
        {"nope", abs_name, abs_name},                  // nothing opens: unchanged, still absolute
        {".", abs_g, "./" + abs_g},                    // an absolute name is appended like any other
        {"/opt", abs_g, abs_g},
        {"./res;.", "f.ttf", "./res/f.ttf"},           // the first that opens wins
    };
    for (auto &c : cases)
        EXPECT_EQ(c.expect, resolve(c.list, c.name)) << "list '" << c.list << "' name " << c.name;
}

// The working directory is searched before ./res, so each odd entry placed there is met first. The
// lookup has to pass over it and go on to the regular file, not give up and not stop at a name
// that merely exists.
TEST_F(Lookup, OnlyARegularFileIsACandidate)
{
    ts_write_file("res/vesk_ui.png", "p");
    ts_write_file("res/VL-Gothic-Regular.ttf", "f");
    const char *def = ".;./res;/usr/local/etc/fonts";
    struct {
        const char *what;
        // Returns 0 on success. The row that makes both a pipe and a link joins the two results
        // with OR, so a -1 from either call shows as non-zero. Lambdas without captures convert to
        // this plain function pointer.
        int (*make)(const char *name);
    } cases[] = {
        {"a named pipe", [](const char *n) { return mkfifo(n, 0644); }},
        {"a directory", [](const char *n) { return mkdir(n, 0755); }},
        {"a link to a named pipe", [](const char *n) { return mkfifo("pipe", 0644) | symlink("pipe", n); }},
        {"a link to a device", [](const char *n) { return symlink("/dev/zero", n); }},
    };
    // A lookup that blocks on the pipe would hang the whole run; the default action of SIGALRM
    // ends the process after 20 seconds instead.
    alarm(20);
    for (auto &c : cases) {
        for (const char *name : {"vesk_ui.png", "VL-Gothic-Regular.ttf"}) {
            ASSERT_EQ(0, c.make(name)) << c.what;
            EXPECT_EQ(std::string("./res/") + name, resolve(def, name)) << c.what << " called " << name << " in .";
            // The next kind uses the same name, and creating it would fail while the old entry is
            // there. The -f lets the command succeed for the kinds that made no "pipe".
            ASSERT_EQ(0, ts_run(std::string("rm -rf pipe ") + name));
        }
    }
    alarm(0);
}

TEST_F(Lookup, CandidateTooLongForAPathSkipsTheEntry)
{
    ts_write_file("res/f.txt", "f");
    // "." then "/." pairs: an existing directory spelt with any length.
    auto dot_dir = [](size_t len) {
        std::string s = ".";
        // Each turn adds two bytes to a start of one, so this loop reaches odd lengths only.
        while (s.size() + 2 <= len)
            s += "/.";
        // An even length needs one more byte, and a trailing slash leaves the directory the same.
        // For len 4 the loop stops at "./." and this makes it "././".
        if (s.size() < len)
            s += "/";
        return s;
    };
    const std::string name = "f.txt";
    // With SYS_PATH_MAX at 512 and a five-byte name this is 512 - 1 - 1 - 5 = 505: one byte goes
    // to the terminating NUL and one to the slash.
    const size_t fits = SYS_PATH_MAX - 1 - 1 - name.size();   // entry + "/" + name = 511 bytes
    // Both spellings lead to the real res directory, so length is the only reason the second can
    // fail. "/res" takes 4 bytes, which gives 501 + 4 = 505 and 502 + 4 = 506.
    const std::string in_fit = dot_dir(fits - 4) + "/res", in_over = dot_dir(fits - 3) + "/res";
    ASSERT_EQ(fits, in_fit.size());
    ASSERT_EQ(fits + 1, in_over.size());

    EXPECT_EQ(in_fit + "/" + name, resolve(in_fit, name));
    // The candidate would be 506 + 1 + 5 = 512 bytes, which leaves no room for the NUL. The entry
    // is skipped rather than cut short, and with no other entry the name stays as it was.
    EXPECT_EQ(name, resolve(in_over, name));
    // A long name: "./res/" + name is one byte too long, "res/" + name fits.
    const std::string long_name = dot_dir(SYS_PATH_MAX - 1 - 6 - 5) + "/f.txt";
    ASSERT_EQ((size_t)SYS_PATH_MAX - 6, long_name.size());
    EXPECT_EQ("res/" + long_name, resolve("./res;res", long_name));
    // Without its leading dot the name is 505 bytes, and 6 + 505 = 511 just fits, so the first
    // entry wins again.
    EXPECT_EQ("./res/" + long_name.substr(1), resolve("./res;res", long_name.substr(1)));
    // A name of 511 bytes fits no candidate at all.
    EXPECT_EQ(std::string(SYS_PATH_MAX - 1, 'n'), resolve(".", std::string(SYS_PATH_MAX - 1, 'n')));
}

// ---- bounded text ----

// A string of `ascii` bytes 'a' followed by the character `tail`.
static std::string padded(size_t ascii, const char *tail)
{
    return std::string(ascii, 'a') + tail;
}

// What a copy into `size` bytes must keep: the whole string, or the ASCII run
// cut to fit when the tail character does not fit whole.
static std::string expected_cut(size_t ascii, const char *tail, size_t size)
{
    // One byte is kept for the NUL. The size must be at least 1, since 0 would wrap around to a
    // huge room.
    size_t room = size - 1;
    if (ascii + strlen(tail) <= room)
        return padded(ascii, tail);
    // The tail is dropped whole, even if part of it would fit. With size 5 and a three-byte tail,
    // 3 letters give "aaa" although a fourth byte is free, and 6 letters give "aaaa".
    return std::string(ascii < room ? ascii : room, 'a');
}

// No tail at all, then one character each of one, two, three and four bytes.
static const char *const TAILS[] = {"", "b", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb5"};

TEST(Bounded, CopyCutsAtACharacterBoundaryAndNeverPastTheEnd)
{
    const size_t sizes[] = {1, 2, 3, 4, 5, 8, SYS_CAPTION_MAX};
    for (size_t size : sizes) {
        for (const char *tail : TAILS) {
            // Starts where the four-byte tail and the NUL just fit and ends where the letters
            // alone are too many: for size 8 that is 3 to 9 letters. Sizes up to 5 start at 0,
            // because the unsigned subtraction would wrap.
            for (size_t ascii = (size > 5 ? size - 5 : 0); ascii <= size + 1; ascii++) {
                std::string src = padded(ascii, tail);
                // Eight bytes beyond the largest size keep room for markers in every round.
                char buf[SYS_CAPTION_MAX + 8];
                memset(buf, MARK, sizeof buf);
                EXPECT_EQ(buf, sys_copy_text(buf, size, src.c_str()));
                EXPECT_EQ(expected_cut(ascii, tail, size), std::string(buf))
                    << "size " << size << " ascii " << ascii << " tail bytes " << strlen(tail);
                for (size_t i = size; i < sizeof buf; i++)
                    ASSERT_EQ(MARK, buf[i]) << "size " << size << " byte " << i;
            }
        }
    }
}

// A size of 0 must write nothing, not even the NUL, while a null source counts as an empty string.
TEST(Bounded, CopyOfNothing)
{
    char buf[4];
    memset(buf, MARK, sizeof buf);
    sys_copy_text(buf, 0, "abc");
    EXPECT_EQ(MARK, buf[0]);
    sys_copy_text(buf, sizeof buf, nullptr);
    EXPECT_STREQ("", buf);
}

// The result is how many of the first n bytes can be kept without splitting a character. "ab" and
// a four-byte character keep 2 bytes at n 5 and all 6 at n 6. Malformed bytes have to get a
// definite answer too.
TEST(Bounded, FitOnInvalidBytes)
{
    // Some literals are split, as in "\xe2" "ab", because a hex escape takes in all hex digits
    // after it and a and b are such digits.
    struct {
        const char *s;
        size_t n, expect;
    } cases[] = {
        {"\x80\x80\x80\x80\x80", 3, 3},   // stray continuation bytes are characters of their own
        {"a\xff\xfe", 2, 2},              // bytes that start no sequence
        {"\xe2\x82", 2, 0},               // a cut lead whose bytes are missing
        {"\xe2" "ab", 2, 2},              // a lead not followed by its continuation
        {"ab\xf0\x9f\x8e", 5, 2},
        {"ab\xf0\x9f\x8e\xb5", 6, 6},
        {"ab\xf8\x88\x80\x80\x80", 6, 2},    // a five-byte lead is measured like the text area does
        {"ab\xf8\x88\x80\x80\x80", 7, 7},
        {"abc", 0, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.expect, sys_utf8_fit(c.s, c.n)) << "n " << c.n;
}

// ---- UTF-8, as every area reads it ----

TEST(Utf8, WhatALeadByteClaimsInEachReading)
{
    // The three numbers are the claims expected from one lead byte. Measuring goes up to 6 and
    // gives 0 for a byte that starts nothing; rendering stays between 1 and 4 except for NUL; the
    // strict reading takes only leads valid in UTF-8. So 0xF8 gives 5, 4 and 0.
    struct Case { unsigned char lead; int measure, render, strict; };
    const Case cases[] = {
        {0x00, 0, 0, 0}, {0x01, 1, 1, 1}, {'a', 1, 1, 1}, {0x7F, 1, 1, 1}, {0x80, 0, 1, 0}, {0xBF, 0, 1, 0},
        {0xC0, 2, 2, 0}, {0xC1, 2, 2, 0}, {0xC2, 2, 2, 2}, {0xDF, 2, 2, 2}, {0xE0, 3, 3, 3}, {0xEF, 3, 3, 3},
        {0xF0, 4, 4, 4}, {0xF4, 4, 4, 4}, {0xF5, 4, 4, 0}, {0xF7, 4, 4, 0}, {0xF8, 5, 4, 0}, {0xFB, 5, 4, 0},
        {0xFC, 6, 4, 0}, {0xFD, 6, 4, 0}, {0xFE, 0, 4, 0}, {0xFF, 0, 4, 0},
    };
    for (const Case &c : cases) {
        // Five continuation bytes satisfy even a six-byte claim, so the lead alone decides the
        // outcome.
        const char text[8] = {(char)c.lead, (char)0x81, (char)0x81, (char)0x81, (char)0x81, (char)0x81, 0, 0};
        // The cast makes the stream print a number; an unsigned char would come out as a
        // character.
        SCOPED_TRACE(testing::Message() << "lead 0x" << std::hex << (int)c.lead);
        EXPECT_EQ(sys_utf8_len(text, SYS_UTF8_MEASURE), c.measure);
        EXPECT_EQ(sys_utf8_len(text, SYS_UTF8_RENDER), c.render);
        EXPECT_EQ(sys_utf8_len(text, SYS_UTF8_STRICT), c.strict);
        EXPECT_EQ(sys_utf8_read(text, SYS_UTF8_MEASURE).claim, c.measure);
        EXPECT_EQ(sys_utf8_read(text, SYS_UTF8_RENDER).claim, c.render);
    }
    // The reading's shortcuts for ASCII and three-byte characters say what the table says.
    for (int lead = 1; lead < 256; lead++) {
        const char text[8] = {(char)lead, (char)0x81, (char)0x81, (char)0x81, (char)0x81, (char)0x81, 0, 0};
        for (sys_utf8_reading how : {SYS_UTF8_MEASURE, SYS_UTF8_RENDER, SYS_UTF8_STRICT}) {
            EXPECT_EQ(sys_utf8_read(text, how).claim, sys_utf8_len(text, how)) << lead << " reading " << how;
            // A claim of 0 or 1 still covers one byte, so a loop that steps by bytes moves on even
            // over a stray continuation byte.
            int whole = sys_utf8_len(text, how) > 1 ? sys_utf8_len(text, how) : 1;
            EXPECT_EQ(sys_utf8_read(text, how).bytes, whole) << lead << " reading " << how;
        }
        EXPECT_EQ(sys_utf8_strict(text, 8), sys_utf8_len(text, SYS_UTF8_STRICT)) << lead;
    }
}

TEST(Utf8, ACharacterItsBytesAndItsValue)
{
    // claim is the length the lead promises, bytes what is really there, and code the value put
    // together from them. For "\xE3" "ab" the lead gives 3 << 12, and the low six bits of a and b
    // give 0x21 << 6 and 0x22, together 0x3862.
    struct Case { const char *text; sys_utf8_reading how; int claim, bytes; uint32_t code; };
    const Case cases[] = {
        {"A", SYS_UTF8_MEASURE, 1, 1, 'A'},
        {"\xC3\xA9", SYS_UTF8_MEASURE, 2, 2, 0xE9},
        {"\xE3\x81\x82", SYS_UTF8_MEASURE, 3, 3, 0x3042},
        {"\xEF\xBD\xB6", SYS_UTF8_RENDER, 3, 3, 0xFF76},
        {"\xF0\x9F\x98\x80", SYS_UTF8_MEASURE, 4, 4, 0x1F600},
        {"\xC0\x80", SYS_UTF8_MEASURE, 2, 2, 0},          // an overlong NUL: its value, not a NUL
        {"\xE3" "ab", SYS_UTF8_MEASURE, 3, 3, 0x3862},     // what follows a lead is taken whatever it is
        {"\xE3\x81", SYS_UTF8_MEASURE, 3, 2, 0x3040},     // cut short at the NUL: the missing byte reads as 0
        {"\xF8\x88\x80\x80\x80", SYS_UTF8_MEASURE, 5, 5, 0x200000},
        {"\xF8\x88\x80\x80\x80", SYS_UTF8_RENDER, 4, 4, 0x8000},
        {"\x80", SYS_UTF8_MEASURE, 0, 1, 0x80},            // a byte that starts none stands for itself
        {"\x80", SYS_UTF8_RENDER, 1, 1, 0x80},             // ... and is drawn as such
        {"\xFF" "a", SYS_UTF8_MEASURE, 0, 1, 0xFF},
        {"\xFF" "abc", SYS_UTF8_RENDER, 4, 4, 0x218A3},
        {"", SYS_UTF8_RENDER, 0, 1, 0},
    };
    for (const Case &c : cases) {
        sys_utf8_char got = sys_utf8_read(c.text, c.how);
        EXPECT_EQ(got.claim, c.claim) << c.text << " reading " << c.how;
        EXPECT_EQ(got.bytes, c.bytes) << c.text << " reading " << c.how;
        EXPECT_EQ(got.code, c.code) << c.text << " reading " << c.how;
    }
}

// A character cut off by the bound and a broken one get different answers. \xE3\x81 within 2 bytes
// returns 2, the good bytes so far, but the same two followed by "a" within 3 return 0. An empty
// range gives 0 as well.
TEST(Utf8, WellFormedWithinABound)
{
    struct Case { const char *text; size_t n; int len; };
    const Case cases[] = {
        {"a", 1, 1},
        {"\xC2\x80", 2, 2}, {"\xDF\xBF", 2, 2},
        {"\xE3\x81\x82", 3, 3}, {"\xF4\x8F\xBF\xBF", 4, 4},
        {"\xE3\x81\x82", 2, 2},              // cut by the bound after two right bytes
        {"\xE3\x81\x82", 1, 1},
        {"\xC0\x80", 2, 0}, {"\xC1\xBF", 2, 0},   // overlong two-byte forms
        {"\xF5\x80\x80\x80", 4, 0},          // past U+10FFFF
        {"\xF8\x88\x80\x80\x80", 5, 0},
        {"\x80", 1, 0}, {"\xFE", 1, 0},
        {"\xE3" "a\x82", 3, 0},                // a continuation byte missing
        {"\xE3\x81", 2, 2}, {"\xE3\x81" "a", 3, 0},
        {"a", 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sys_utf8_strict(c.text, c.n), c.len) << c.text << " within " << c.n;
}

TEST(Bounded, EveryStringSetterCutsToItsBuffer)
{
    struct setter {
        const char *name;
        void (*set)(const char *);
        // Each getter copies into a std::string so that one loop can compare them all. The caption
        // getter may return null, from which no std::string may be built, so it maps that to a
        // visible word.
        std::string (*get)(void);
        size_t size;
    } setters[] = {
        {"path", sys_set_path, [] { return std::string(sys_get_path()); }, SYS_PATH_MAX},
        {"lastplay", sys_set_lastplay, [] { return std::string(sys_get_lastplay()); }, SYS_PATH_MAX},
        {"caption", sys_set_msg_caption,
         [] { const char *c = sys_get_msg_caption(); return std::string(c ? c : "(null)"); }, SYS_CAPTION_MAX},
        {"str", sys_set_str,
         [] {
             char out[SYS_STR_MAX + 1];
             memset(out, MARK, sizeof out);
             // sys_get_str takes no size, so the caller has to provide SYS_STR_MAX bytes; the
             // marker after them shows that it writes no more.
             sys_get_str(out);
             EXPECT_EQ(MARK, out[SYS_STR_MAX]);
             return std::string(out);
         },
         SYS_STR_MAX},
    };
    for (auto &s : setters) {
        for (const char *tail : {"", "\xc3\xa9", "\xe2\x82\xac"}) {
            // At size - 4 letters the three-byte tail and the NUL just fill the buffer; from there
            // on first the tail and then the letters must be cut.
            for (size_t ascii = s.size - 4; ascii <= s.size + 1; ascii++) {
                s.set(padded(ascii, tail).c_str());
                EXPECT_EQ(expected_cut(ascii, tail, s.size), s.get())
                    << s.name << " ascii " << ascii << " tail bytes " << strlen(tail);
            }
        }
        s.set(std::string(5000, 'q').c_str());
        EXPECT_EQ(s.size - 1, s.get().size()) << s.name;
    }
}

TEST(Bounded, PathAndLastPlayedCopyIntoEachOther)
{
    sys_set_path("/music/a.mp3");
    sys_set_lastplay("/music/old.mp3");
    sys_set_lastplay_from_path();
    EXPECT_STREQ("/music/a.mp3", sys_get_lastplay());
    // A new value sets the second copy apart from the first, so each direction is proved by
    // itself.
    sys_set_lastplay("/music/b.mp3");
    sys_set_path_from_lastplay();
    EXPECT_STREQ("/music/b.mp3", sys_get_path());
    sys_set_path(sys_get_path());   // a copy onto itself stays whole
    EXPECT_STREQ("/music/b.mp3", sys_get_path());
    sys_clear_path();
    EXPECT_STREQ("", sys_get_path());
}

// Null and "" both read back as null, and outer spaces are kept. In the table each of the two
// follows a real caption, so a setter that ignored them would leave the old text and fail.
TEST(Bounded, EmptyCaptionReadsAsNull)
{
    struct {
        const char *set;
        const char *expect;
    } cases[] = {{" Artists ", " Artists "}, {nullptr, nullptr}, {"x", "x"}, {"", nullptr}};
    for (auto &c : cases) {
        sys_set_msg_caption(c.set);
        if (c.expect)
            EXPECT_STREQ(c.expect, sys_get_msg_caption());
        else
            EXPECT_EQ(nullptr, sys_get_msg_caption());
    }
}

TEST(Bounded, LastPathStaysInsideItsBuffer)
{
    for (const char *tail : {"", "\xc3\xa9", "\xe2\x82\xac"}) {
        for (size_t ascii = SYS_PATH_MAX - 4; ascii <= SYS_PATH_MAX + 1; ascii++) {
            // The limit applies to the last component, not to the path. With 508 letters and no
            // tail the path has 513 bytes, over SYS_PATH_MAX, yet the component must come out
            // whole.
            std::string path = "/dir/" + padded(ascii, tail);
            char dst[SYS_PATH_MAX + 1];
            memset(dst, MARK, sizeof dst);
            last_path(dst, path.c_str());
            EXPECT_EQ(expected_cut(ascii, tail, SYS_PATH_MAX), std::string(dst)) << "ascii " << ascii;
            EXPECT_EQ(MARK, dst[SYS_PATH_MAX]);
        }
    }
}
