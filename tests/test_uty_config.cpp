// The settings file: the tokenizer, what the reader makes of the files a user
// may write, and the writer's round trips, including the values it refuses to
// write as they are, a failed save that must leave the old file whole, and a
// save by an unprivileged user over the files a user may keep in its place.
#include "mini_gui.h"
#include "mini_music.h"
#include "mini_uty_test.h"
#include "mini_view.h"
#include "test_support.h"
#include <algorithm>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the settings code on real files: a test puts values into the global settings with apply(),
// saves or loads a file in a temporary directory, and compares current() or the file's bytes with
// what it expects. The globals belong to the whole process, so the tests that change them put the
// defaults back afterwards. Saves that have to run without root's rights happen in a forked child,
// which inherits the globals as they stand, while the parent inspects the files left behind. The
// atomic save below the settings writer is also called directly, with two processes competing for
// one file.
static const char DEFAULT_FILE[] =
    ";Last played file\nLASTPLAY=\"\"\n"
    ";Music volume\nVOL=128\n"
    ";Font size\nFONTSIZE=0\n"
    ";Path list\nPATHLIST=\".;./res;/usr/local/etc/fonts\"\n"
    ";Fontfile\nFONTFILE=\"VL-Gothic-Regular.ttf\"\n";

// The five settings as one value.
struct settings {
    std::string lastplay;
    // Neither number has a range check in the reader or the writer: the cases below expect a
    // volume of 200 or -5 and a font size of -7 to come through unchanged.
    int vol, fontsize;
    std::string pathlist, fontfile;
    // EXPECT_EQ on two settings needs this; a field added to the struct but not compared here
    // would go untested in all the round trips.
    bool operator==(const settings &o) const
    {
        return lastplay == o.lastplay && vol == o.vol && fontsize == o.fontsize && pathlist == o.pathlist &&
               fontfile == o.fontfile;
    }
};

// googletest finds this operator and prints both values in readable form when a comparison of
// settings fails.
static std::ostream &operator<<(std::ostream &os, const settings &s)
{
    return os << "{lastplay '" << s.lastplay << "' vol " << s.vol << " fontsize " << s.fontsize << " pathlist '"
              << s.pathlist << "' fontfile '" << s.fontfile << "'}";
}

// Copies the globals into strings of its own, so the snapshot stays as it was when a later load or
// apply() overwrites the buffers.
static settings current(void)
{
    return {sys_get_lastplay(), g_music_vol, g_font_size, sys_path_list, g_fontfile};
}

// Counterpart of current(). The last played file goes through its setter, while path list and font
// file are copied straight into their global buffers of SYS_PATH_MAX bytes, so a test value may
// have at most SYS_PATH_MAX - 1 bytes to survive whole.
static void apply(const settings &s)
{
    sys_set_lastplay(s.lastplay.c_str());
    g_music_vol = s.vol;
    g_font_size = s.fontsize;
    sys_copy_text(sys_path_list, SYS_PATH_MAX, s.pathlist.c_str());
    sys_copy_text(g_fontfile, SYS_PATH_MAX, s.fontfile.c_str());
}

// Taken before any test runs: the built-in values of the five variables.
static const settings g_builtin = current();
static const settings DEFAULTS = {"", 128, 0, ".;./res;/usr/local/etc/fonts", "VL-Gothic-Regular.ttf"};
// Where every reading case starts: the defaults with something played.
static const settings START = {"/old.mp3", 128, 0, ".;./res;/usr/local/etc/fonts", "VL-Gothic-Regular.ttf"};

// Gives each test a directory of its own and the same starting values. START differs from DEFAULTS
// in having a last played file, so a load that wrongly clears that value is noticed. TearDown
// restores the defaults because the globals outlive the test.
class Config : public ::testing::Test {
protected:
    TempDir dir;
    // Initialized from dir, so it has to stay declared after it: members are initialized in order
    // of declaration.
    std::string cfg = dir / "vesktrob.cfg";
    void SetUp() override { apply(START); }
    void TearDown() override { apply(DEFAULTS); }
};

// ---- tokenizer ----

TEST(Tokenizer, NextTokenAndWhereItStops)
{
    // Each case gives the input, the token expected and the text left over. Control bytes such as
    // \x01 count as leading blanks, =, brackets and quotes end a bare token, and a semicolon does
    // not. Between quotes the delimiters lose their meaning, a backslash is an ordinary byte, and
    // a missing closing quote lets the token run to the end of the text.
    struct {
        const char *text;
        const char *token;
        const char *rest;
    } cases[] = {
        {"  VOL=5", "VOL", "=5"},
        {"\t\x01KEY rest", "KEY", " rest"},
        {"=5", "", "=5"},
        {"", "", ""},
        {"   ", "", ""},
        {"a(b", "a", "(b"},
        {"a)b", "a", ")b"},
        {"a{b}", "a", "{b}"},
        {"a\"b\"", "a", "\"b\""},
        {"a;b c", "a;b", " c"},
        {"\"My Font.ttf\" x", "My Font.ttf", " x"},
        {"\"a\\b\"", "a\\b", ""},
        {"\"\"", "", ""},
        {"\"open to the end", "open to the end", ""},
        {"\";x\"=1", ";x", "=1"},
        {"\xc3\xa9t\xc3\xa9=1", "\xc3\xa9t\xc3\xa9", "=1"},
    };
    char token[CONFIG_LINE_MAX];
    for (auto &c : cases) {
        const char *rest = get_nextstr(c.text, token);
        EXPECT_STREQ(c.token, token) << c.text;
        EXPECT_STREQ(c.rest, rest) << c.text;
    }
    // With the delimiters off only blanks end a token.
    EXPECT_STREQ(" d", get_nextstr_ex("a=b(c) d", token, 0));
    EXPECT_STREQ("a=b(c)", token);
}

// A token longer than the buffer is cut, yet the returned pointer must lie behind the whole token.
// If it pointed at the cut, the 900 surplus bytes would be taken for the next token.
TEST(Tokenizer, OverlongTokenStaysInItsBuffer)
{
    std::string text = std::string(CONFIG_LINE_MAX + 900, 'k') + " tail";
    // One byte more than the tokenizer may use. The 0x5a in that extra byte, at index
    // CONFIG_LINE_MAX, is a guard: the longest result is CONFIG_LINE_MAX - 1 characters and a NUL,
    // so a changed guard means a write past the end.
    char token[CONFIG_LINE_MAX + 1];
    memset(token, 0x5a, sizeof token);
    EXPECT_STREQ(" tail", get_nextstr(text.c_str(), token));
    EXPECT_EQ((size_t)CONFIG_LINE_MAX - 1, strlen(token));
    EXPECT_EQ(0x5a, token[CONFIG_LINE_MAX]);
    std::string quoted = "\"" + std::string(CONFIG_LINE_MAX + 900, 'q') + "\" tail";
    EXPECT_STREQ(" tail", get_quote(quoted.c_str(), token));
    EXPECT_EQ((size_t)CONFIG_LINE_MAX - 1, strlen(token));
    EXPECT_EQ(0x5a, token[CONFIG_LINE_MAX]);
}

TEST(Tokenizer, SmallHelpers)
{
    char one[2];
    EXPECT_STREQ("x y", skip_space(" \t\r\x01x y"));
    EXPECT_STREQ("", skip_space("  "));
    EXPECT_STREQ("bc", get_nextchar("abc", one));
    EXPECT_STREQ("a", one);
    // At the end of the text the pointer must stay on the NUL; stepping over it would send a
    // caller's loop beyond the string.
    EXPECT_STREQ("", get_nextchar("", one));
    EXPECT_STREQ("", one);
}

// ---- reading ----

static const std::string LP = "/old.mp3", PL = ".;./res;/usr/local/etc/fonts", FF = "VL-Gothic-Regular.ttf";
// Three bytes in UTF-8, so a cut at an arbitrary byte would usually split a character. The
// long-value case relies on this: 2000 of them make 6000 bytes, and the result must hold
// (SYS_PATH_MAX - 1) / 3 whole ones.
static const std::string EURO = "\xe2\x82\xac";
// A NUL ends what the reader sees of a line; the assignment after it is lost.
static const char GARBAGE[] = "\x01\xff\x00VOL=3\n\x00\x00\n\x80\xfe=\xff\nVOL=4\n";

// Pins down how the reader carries state from line to line. The key read last and a pending = both
// survive the line end: in "VOL=", ";comment", "42 FONTSIZE=2" the comment is passed over and 42
// becomes the volume. A blank after = changes this: "LASTPLAY= " assigns an empty value at once,
// and the next line is read as usual.
TEST_F(Config, ReadingCases)
{
    struct {
        const char *what;
        // A string with its own length, because the garbage case contains NUL bytes; a plain C
        // string would end at the first one and never bring the rest into the file.
        std::string file;
        // All five settings, so a case also proves that the keys its file does not mention keep
        // their START values.
        settings expect;
    } cases[] = {
        {"comments only", ";VOL=5\n; FONTSIZE=2\n;\n", START},
        {"several per line", "VOL=100 FONTSIZE=1\n", {LP, 100, 1, PL, FF}},
        {"blanks around =", "VOL = 100\nFONTSIZE =2\n", {LP, 100, 2, PL, FF}},
        {"later overrides", "VOL=1 VOL=2\n", {LP, 2, 0, PL, FF}},
        {"quoted blanks and backslash", "FONTFILE=\"My Font.ttf\"\nPATHLIST=\"a\\b\"\n", {LP, 128, 0, "a\\b", "My Font.ttf"}},
        {"empty quotes", "LASTPLAY=\"\"\n", {"", 128, 0, PL, FF}},
        {"blank after =", "LASTPLAY= \nVOL=3\n", {"", 3, 0, PL, FF}},
        {"= at line end takes the next line", "VOL=\n;comment\n42 FONTSIZE=2\n", {LP, 42, 2, PL, FF}},
        {"pending at the end of the file", "LASTPLAY=\n", {"", 128, 0, PL, FF}},
        {"pending, no last newline", "LASTPLAY=", START},
        {"=5 assigns to the key read last", "FONTSIZE\n=2\n", {LP, 128, 2, PL, FF}},
        {"key survives its line", "VOL=1\n=5\n", {LP, 5, 0, PL, FF}},
        {"case-sensitive keys", "vol=5\nVol=6\nLastPlay=\"x\"\n", START},
        {"not a number", "VOL=abc\n", START},
        {"number then letters", "VOL=12abc\n", {LP, 12, 0, PL, FF}},
        {"negative and out of range", "VOL=200 FONTSIZE=-7\n", {LP, 200, -7, PL, FF}},
        {"too large for an int", "VOL=99999999999\n", {LP, INT_MAX, 0, PL, FF}},
        {"CRLF", "VOL=7\r\nFONTFILE=\"a.ttf\"\r\n", {LP, 7, 0, PL, "a.ttf"}},
        {"comment after a blank", "VOL=5 ;loud\n", {LP, 5, 0, PL, FF}},
        {"comment without a blank", "VOL=5;loud\n", {LP, 5, 0, PL, FF}},
        {"; inside a string value", "FONTFILE=a;b\n", {LP, 128, 0, PL, "a;b"}},
        {"unquoted blank", "FONTFILE=My Font.ttf\n=x\n", {LP, 128, 0, PL, "My"}},
        {"quoted ; is a comment, value stays pending", "FONTFILE=\";x\"\nz.ttf\n", {LP, 128, 0, PL, "z.ttf"}},
        {"inner quote ends the value", "LASTPLAY=\"a\"b\"c\" VOL=3\n", {"a", 3, 0, PL, FF}},
        {"key alone", "VOL\nFONTSIZE\n", START},
        {"delimiters between tokens", "{VOL}=(6)\n", START},
        {"unknown keys", "COLOR=red VOL=9\n", {LP, 9, 0, PL, FF}},
        {"a path as long as the file system takes",
         "LASTPLAY=\"/" + std::string(PATH_MAX - 2, 'l') + "\"\n", {"/" + std::string(PATH_MAX - 2, 'l'), 128, 0, PL, FF}},
        {"line over the buffer read in pieces",
         "LASTPLAY=\"" + std::string(CONFIG_LINE_MAX + 1000, 'y') + "\"\nVOL=9\n", {std::string(SYS_PATH_MAX - 1, 'y'), 9, 0, PL, FF}},
        {"second piece read as a line", std::string(CONFIG_LINE_MAX - 1, 'x') + " VOL=4\n", {LP, 4, 0, PL, FF}},
        {"long value cut at a character", "FONTFILE=\"" + ts_repeat(EURO, 2000) + "\"\n",
         {LP, 128, 0, PL, ts_repeat(EURO, (SYS_PATH_MAX - 1) / 3)}},
        {"NUL bytes and garbage", std::string(GARBAGE, sizeof GARBAGE - 1), {LP, 4, 0, PL, FF}},
        {"UTF-8 value", "LASTPLAY=/m/\xc3\xa9t\xc3\xa9.mp3\n", {"/m/\xc3\xa9t\xc3\xa9.mp3", 128, 0, PL, FF}},
        {"escaped value", "LASTPLAY=%\"/m/q%22u%20x.mp3\" VOL=3\n", {"/m/q\"u x.mp3", 3, 0, PL, FF}},
        {"escaped, lower-case hex", "LASTPLAY = %\"%3b%0a%0D\"\n", {";\n\r", 128, 0, PL, FF}},
        {"escaped, what is no escape stays", "FONTFILE=%\"a%zz%4%00%\"\n", {LP, 128, 0, PL, "a%zz%4%00%"}},
        {"% and a blank: a plain value", "LASTPLAY=% \"x\"\n", {"%", 128, 0, PL, FF}},
        {"%XX in a plain value stays", "LASTPLAY=\"/m/100%25.mp3\"\n", {"/m/100%25.mp3", 128, 0, PL, FF}},
    };
    for (auto &c : cases) {
        // Needed for each case, since a load changes just the settings it finds and would
        // otherwise build on the result of the case before.
        apply(START);
        ts_write_file(cfg, c.file);
        config_load_file(config_main, cfg.c_str());
        EXPECT_EQ(c.expect, current()) << c.what;
    }
}

// Nothing read must mean nothing changed: the settings stay at START and are not set back to the
// built-in values.
TEST_F(Config, MissingOrUnreadableFileChangesNothing)
{
    config_load_file(config_main, (dir / "absent.cfg").c_str());
    EXPECT_EQ(START, current());
    // A directory opens as a stream but never reads; loading must still end.
    alarm(20);
    // Reading from a directory fails without ever reporting the end of the file, so a loop that
    // waits for end-of-file alone would spin here. The alarm turns such a hang into a killed test
    // run, and alarm(0) cancels it once the load returns.
    config_load_file(config_main, dir.path.c_str());
    alarm(0);
    EXPECT_EQ(START, current());
}

// ---- writing ----

TEST(ConfigDefaults, BuiltinValues)
{
    EXPECT_EQ(DEFAULTS, g_builtin);
}

// Compares byte for byte, so order, comment lines and quoting are all part of the format: five
// comments, each followed by its assignment.
TEST_F(Config, DefaultsWriteExactlyTheTenLines)
{
    apply(DEFAULTS);
    config_save_file(config_main, cfg.c_str());
    EXPECT_EQ(DEFAULT_FILE, ts_read_file(cfg));
    EXPECT_EQ(0, ts_temporaries(cfg));
}

// Saves a value, overwrites the globals and loads the file again; what comes back must equal what
// was saved.
TEST_F(Config, WriterRoundTrips)
{
    // The last two cases stretch the format. In the last one a value of SYS_PATH_MAX - 1 quotes is
    // written escaped, each quote as the three bytes %22, so about three times the buffer's size
    // stands in one line and still has to be read back whole.
    const settings cases[] = {
        {"/music/\xc3\x9cn\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9 song.mp3", 200, 2, "a\\b;./res/", "My Font.ttf"},
        {"", -5, 1, "", ""},
        {"a;b (c) {d} = e", 0, 0, ".;;/opt", " lead and trail "},
        {ts_repeat(EURO, 170), 128, 0, std::string(SYS_PATH_MAX - 1, 'p'), "\x7f"},
        {"/" + std::string(PATH_MAX - 2, 'l'), 1, 1, std::string(SYS_PATH_MAX - 1, 'p'), std::string(SYS_PATH_MAX - 1, 'f')},
        {std::string(SYS_PATH_MAX - 1, '"'), 1, 1, std::string(SYS_PATH_MAX - 1, '\n'), ";" + std::string(SYS_PATH_MAX - 2, '%')},
    };
    // Differs from each case in at least one field and is applied between save and load; without
    // it a load that did nothing would leave the saved values in place and pass.
    const settings other = {"/other", 1, 1, "o", "o"};
    for (auto &c : cases) {
        apply(c);
        config_save_file(config_main, cfg.c_str());
        apply(other);
        config_load_file(config_main, cfg.c_str());
        EXPECT_EQ(c, current());
    }
}

// A save that renamed its new file onto the link's own name would turn the link into a regular
// file and leave the target with the old text. The link must be followed first, and the new file
// must take over the target's mode.
TEST_F(Config, SavingKeepsALinkAndThePermissions)
{
    // The settings file as a link to a file elsewhere, readable by its owner only.
    std::string real = dir / "kept.cfg";
    ts_write_file(real, "VOL=1\n");
    // Set explicitly, since the mode of a newly written file depends on the umask. The narrow 0600
    // shows whether the save carries the old mode over or falls back to a wider one.
    ASSERT_EQ(0, chmod(real.c_str(), 0600));
    ASSERT_EQ(0, symlink(real.c_str(), cfg.c_str()));
    apply(DEFAULTS);
    config_save_file(config_main, cfg.c_str());
    struct stat link_st, real_st;
    // lstat looks at the link itself, while the stat on the target below looks at the file behind
    // it.
    ASSERT_EQ(0, lstat(cfg.c_str(), &link_st));
    EXPECT_TRUE(S_ISLNK(link_st.st_mode)) << "the link was replaced by a file";
    ASSERT_EQ(0, stat(real.c_str(), &real_st));
    EXPECT_EQ(0600u, real_st.st_mode & 07777);
    EXPECT_EQ(DEFAULT_FILE, ts_read_file(real));

    // A link to something that is no regular file: it is never replaced.
    std::string pipe = dir / "pipe";
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0644));
    ASSERT_EQ(0, unlink(cfg.c_str()));
    ASSERT_EQ(0, symlink(pipe.c_str(), cfg.c_str()));
    // Opening a pipe for writing blocks until somebody reads from it, so a save that tried to
    // write into it would hang here until the alarm ended the run.
    alarm(20);
    config_save_file(config_main, cfg.c_str());
    alarm(0);
    struct stat pipe_st;
    ASSERT_EQ(0, stat(pipe.c_str(), &pipe_st));
    EXPECT_TRUE(S_ISFIFO(pipe_st.st_mode));
    ASSERT_EQ(0, lstat(cfg.c_str(), &link_st));
    EXPECT_TRUE(S_ISLNK(link_st.st_mode));
    EXPECT_EQ(0, ts_temporaries(pipe));
}

// A value that would not read back between plain quotes is written escaped,
// %"...", and reads back whole; every other keeps its plain form byte for byte.
TEST_F(Config, ValueThatWouldNotReadBackPlainIsWrittenEscaped)
{
    // A quote, a line feed, a carriage return or a leading semicolon makes the writer escape the
    // value. Once it does, blanks, brackets, = and % are escaped as well: "50%" becomes "50%25".
    // Without such a byte the value stays plain even with % or brackets in it, and bytes of UTF-8
    // characters are kept in both forms.
    struct {
        std::string lastplay;
        const char *line;   // the assignment written
    } cases[] = {
        {"q\"uote.mp3", "LASTPLAY=%\"q%22uote.mp3\""},
        {"/m/a\nb.mp3", "LASTPLAY=%\"/m/a%0Ab.mp3\""},
        {"/m/a\rb.mp3", "LASTPLAY=%\"/m/a%0Db.mp3\""},
        {"/m/a.mp3\r\n", "LASTPLAY=%\"/m/a.mp3%0D%0A\""},
        {";/m/a.mp3", "LASTPLAY=%\"%3B/m/a.mp3\""},
        {"\"", "LASTPLAY=%\"%22\""},
        {"/m/my \"best\" (live) = 50%.mp3", "LASTPLAY=%\"/m/my%20%22best%22%20%28live%29%20%3D%2050%25.mp3\""},
        {"/m/\xc3\xa9t\xc3\xa9\t\"\x01.mp3", "LASTPLAY=%\"/m/\xc3\xa9t\xc3\xa9%09%22%01.mp3\""},
        // Plain, as the file always held them.
        {"/m/100% sure (live).mp3", "LASTPLAY=\"/m/100% sure (live).mp3\""},
        {"%\t/a;b=c", "LASTPLAY=\"%\t/a;b=c\""},
        {"", "LASTPLAY=\"\""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.line);
        const settings s = {c.lastplay, 77, 2, "./res;/opt", "f.ttf"};
        apply(s);
        config_save_file(config_main, cfg.c_str());
        std::string file = ts_read_file(cfg);
        const std::string head = ";Last played file\n" + std::string(c.line) + "\n;Music volume\nVOL=77\n";
        // The search stops at ";Font size", the first match, so the comparison covers the lines
        // for last played file and volume and shows that the escaped value did not spill into what
        // follows.
        EXPECT_EQ(head, file.substr(0, file.find(";Font"))) << file;
        // A raw line feed in a value would add an eleventh line and make the reader see two lines
        // where one was meant.
        EXPECT_EQ(10, std::count(file.begin(), file.end(), '\n'));
        apply(START);
        config_load_file(config_main, cfg.c_str());
        EXPECT_EQ(s, current());
    }
    // The same for the other string settings.
    const settings others = {"/a;b.mp3", 5, 0, "x\"y;\"z\"", "\nf.ttf"};
    // Here the semicolon inside lastplay needs no escape, as it is not the first byte. The path
    // list is escaped for its quotes and the font file for its leading line feed.
    apply(others);
    config_save_file(config_main, cfg.c_str());
    EXPECT_NE(std::string::npos, ts_read_file(cfg).find("\nPATHLIST=%\"x%22y%3B%22z%22\"\n;Fontfile\nFONTFILE=%\"%0Af.ttf\"\n"));
    apply(START);
    config_load_file(config_main, cfg.c_str());
    EXPECT_EQ(others, current());
}

// Tabs and other control bytes count as blanks outside quotes, so a value that starts or ends with
// one would lose it if the quoting failed.
TEST_F(Config, OtherControlBytesAreWrittenAndReadBackWhole)
{
    const char *cases[] = {"/m/a\tb.mp3", "\t/m/a.mp3", "/m/a.mp3\t", "/m/\x01\x1b[1m\x1f\x7f.mp3", "\x0b\x0c"};
    for (const char *lastplay : cases) {
        const settings s = {lastplay, 77, 2, "./res;/opt", "\tf.ttf"};
        apply(s);
        config_save_file(config_main, cfg.c_str());
        apply(START);
        config_load_file(config_main, cfg.c_str());
        EXPECT_EQ(s, current()) << "lastplay of " << strlen(lastplay) << " bytes";
    }
}

// Each case limits a resource of the process, saves, and lifts the limit again. The old text must
// remain because the save may not touch the settings file before the new text is complete.
TEST_F(Config, FailedSaveLeavesTheOldFileWhole)
{
    const std::string old = ";keep me\nVOL=5\nLASTPLAY=\"/kept.mp3\"\n";
    struct {
        const char *what;
        // Plain function pointers suffice because the lambdas capture nothing; the path comes in
        // as a parameter.
        void (*before)(const std::string &cfg);
        void (*after)(const std::string &cfg);
    } cases[] = {
        {"no file can be opened for the temporary",
         [](const std::string &) {
             struct rlimit lim;
             getrlimit(RLIMIT_NOFILE, &lim);
             // Descriptor numbers must stay below the limit, so with 0, 1 and 2 in use any further
             // open fails, while those already open keep working.
             lim.rlim_cur = 3;   // standard input, output and error take them all
             setrlimit(RLIMIT_NOFILE, &lim);
         },
         [](const std::string &) {
             struct rlimit lim;
             getrlimit(RLIMIT_NOFILE, &lim);
             // The soft limit may be raised again as far as the hard limit, which was left alone,
             // without special rights.
             lim.rlim_cur = lim.rlim_max;
             setrlimit(RLIMIT_NOFILE, &lim);
         }},
        {"the disk takes no more than 20 bytes",
         [](const std::string &) {
             // By default this signal kills a process that writes beyond its file size limit.
             // Ignored, it lets the write fail with an error, which is what the save has to
             // handle.
             signal(SIGXFSZ, SIG_IGN);
             struct rlimit lim;
             getrlimit(RLIMIT_FSIZE, &lim);
             // The first comment line takes 18 bytes with its line feed, so the save breaks off
             // within the LASTPLAY line and an incomplete text exists at the moment of failure.
             lim.rlim_cur = 20;
             setrlimit(RLIMIT_FSIZE, &lim);
         },
         [](const std::string &c) {
             struct rlimit lim;
             getrlimit(RLIMIT_FSIZE, &lim);
             lim.rlim_cur = lim.rlim_max;
             setrlimit(RLIMIT_FSIZE, &lim);
             EXPECT_EQ(0, ts_temporaries(c)) << "temporary left behind";
         }},
    };
    for (auto &c : cases) {
        // Has to come before the limit is set: the old text has 36 bytes, more than the 20 allowed
        // in the second case.
        ts_write_file(cfg, old);
        apply({"/new.mp3", 99, 1, PL, FF});
        c.before(cfg);
        config_save_file(config_main, cfg.c_str());
        // Must run before the check below, which itself needs a free descriptor to open the file.
        c.after(cfg);
        EXPECT_EQ(old, ts_read_file(cfg)) << c.what;
    }
    // And when nothing stands in the way the same save goes through.
    config_save_file(config_main, cfg.c_str());
    // Shows that the limits caused the failures above, since the settings are still the ones
    // applied in the last case.
    EXPECT_NE(std::string::npos, ts_read_file(cfg).find("\nVOL=99\n"));
}

// The one atomic save the settings and other small files go through.
TEST(SaveAtomic, FileHoldsTheTextWholeOrStaysAsItWas)
{
    TempDir dir;
    const std::string file = dir / "f", old = "old\n";
    // The length is given because the text contains a NUL. The 20 bytes are 4 up to the line feed,
    // 15 for the words and the literal's closing NUL, so the save must go by the size it is passed
    // and not by strlen.
    const std::string binary("a\0b\nno last newline", 20);
    ASSERT_EQ(0, mkdir((dir / "sub").c_str(), 0755));
    // The last component alone has PATH_MAX characters, so the system refuses the path whatever
    // the temporary directory is called.
    const std::string too_long = dir / std::string(PATH_MAX, 'x');
    struct {
        const char *what;
        std::string path, text;
        int rc;
        std::string after;   // what path holds afterwards
    } cases[] = {
        {"a new file", dir / "new", binary, 0, binary},
        {"over an old file", file, binary, 0, binary},
        {"an empty text", file, "", 0, ""},
        {"a directory is not replaced", dir / "sub", "x", -1, ""},
        {"no such directory", dir / "none/f", "x", -1, ""},
        {"a path too long", too_long, "x", -1, ""},
        {"an empty path", "", "x", -1, ""},
    };
    for (auto &c : cases) {
        // Written anew for each case, because the successful ones replace it. The failing cases
        // name other paths, and for them this file serves to show that nothing else was changed.
        ts_write_file(file, old);
        EXPECT_EQ(c.rc, uty_save_atomic(c.path.c_str(), c.text.data(), c.text.size())) << c.what;
        if (c.rc == 0)
            EXPECT_EQ(c.after, ts_read_file(c.path)) << c.what;
        else
            EXPECT_EQ(old, ts_read_file(file)) << c.what;
        EXPECT_EQ(0, ts_temporaries(c.path)) << c.what;
    }
    EXPECT_EQ(-1, uty_save_atomic(nullptr, "x", 1));
    // A null text is refused even with length 0, unlike the empty but non-null text in the table,
    // which yields an empty file.
    EXPECT_EQ(-1, uty_save_atomic(file.c_str(), nullptr, 0));
}

// Two programs quitting together: each save renames a whole file of its own,
// so whoever looks at the file between the saves finds one text or the other.
TEST(SaveAtomic, TwoSaversAtOnceLeaveOneWholeFile)
{
    TempDir dir;
    const std::string file = dir / "vesktrob.cfg";
    // The lengths differ, 3001 and 201 bytes, and so do the letters; a mixture, a cut text or an
    // empty file therefore equals neither of them.
    const std::string texts[2] = {std::string(3000, 'a') + "\n", std::string(200, 'b') + "\n"};
    // The file must exist before the savers start, or the first read could find nothing and be
    // counted as torn.
    ts_write_file(file, texts[0]);
    pid_t savers[2];
    for (int i = 0; i < 2; i++) {
        savers[i] = fork();
        ASSERT_NE(-1, savers[i]);
        if (savers[i] == 0) {
            // A saver that hangs is killed by the signal. The parent then sees a child that did
            // not exit normally and reports it instead of waiting forever.
            alarm(60);
            int refused = 0;
            for (int k = 0; k < 200; k++)
                refused += uty_save_atomic(file.c_str(), texts[i].data(), texts[i].size()) != 0;
            // _exit skips the destructors and exit handlers inherited from the parent; a normal
            // end could remove the temporary directory while the other processes still use it.
            _exit(refused > 0);
        }
    }
    int reads = 0, torn = 0, running = 2;
    int status[2] = {};
    while (running > 0) {
        // Reads as often as it can while the savers work. A reader that opened the file just
        // before a rename still holds the old file, so it too gets a whole text.
        std::string now = ts_read_file(file);
        torn += now != texts[0] && now != texts[1];
        reads++;
        for (int i = 0; i < 2; i++)
            if (savers[i] > 0 && waitpid(savers[i], &status[i], WNOHANG) == savers[i]) {
                // Marks the child as collected. The test for savers[i] > 0 then skips it, which
                // matters because waitpid with 0 would wait for any child of the process group.
                savers[i] = 0;
                running--;
            }
    }
    for (int i = 0; i < 2; i++) {
        EXPECT_TRUE(WIFEXITED(status[i])) << "saver " << i << " did not end";
        EXPECT_EQ(0, WEXITSTATUS(status[i])) << "saver " << i << " had a save refused";
    }
    EXPECT_EQ(0, torn) << "of " << reads << " reads";
    std::string last = ts_read_file(file);
    EXPECT_TRUE(last == texts[0] || last == texts[1]);
    EXPECT_EQ(0, ts_temporaries(file));
}

// ---- saving as a user ----

// The unprivileged user the saves run as: nobody when the tests run as root,
// since root ignores mode bits; otherwise the user running the tests.
struct user_ids {
    uid_t uid;
    gid_t gid;
};

// Without root, or if the lookup finds no entry, the process's own effective ids are returned, so
// the chown calls made with them do not change the owner.
static user_ids test_user(void)
{
    const passwd *pw = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    if (!pw)
        return {geteuid(), getegid()};
    return {pw->pw_uid, pw->pw_gid};
}

// Saves the current settings as "vesktrob.cfg" from working directory dir in a
// child process that runs as the test user; a save that hangs is killed.
static void save_as_user(const std::string &dir)
{
    const user_ids u = test_user();
    // A child is needed because a process that has given up root cannot get it back, and because
    // the working directory belongs to the whole process. The settings applied by the caller reach
    // the child through the fork.
    pid_t pid = fork();
    ASSERT_NE(-1, pid);
    if (pid == 0) {
        alarm(20);
        // The order matters: supplementary groups and group id can be changed only while the
        // process is still root, so setuid comes last. If any step fails the child leaves with 2,
        // so the save never runs with more rights than meant.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(u.gid) != 0 || setuid(u.uid) != 0))
            _exit(2);
        // Done after the change of user, so the user needs search permission on the whole path to
        // the directory.
        if (chdir(dir.c_str()) != 0)
            _exit(3);
        config_save_file(config_main, "vesktrob.cfg");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "the save did not end (signal " << WTERMSIG(status) << ")";
    ASSERT_EQ(0, WEXITSTATUS(status));
}

// A file of the test user's with the given content and mode.
static void user_file(const std::string &path, const std::string &content, mode_t mode)
{
    const user_ids u = test_user();
    // Content first, mode last: without root, a file that already had mode 0444 could not be
    // opened for writing. The explicit chmod also makes the mode independent of the umask.
    ts_write_file(path, content);
    ASSERT_EQ(0, chown(path.c_str(), u.uid, u.gid));
    ASSERT_EQ(0, chmod(path.c_str(), mode));
}

// Uses lstat so that the checks can tell a link from its target. The function returns a value and
// so cannot use ASSERT, which returns without one; clearing the structure first gives a failed
// call defined contents.
static struct stat stat_of(const std::string &path)
{
    struct stat st;
    memset(&st, 0, sizeof st);
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return st;
}

static const std::string OLD_FILE = ";keep me\nVOL=5\n";
// Takes PL and FF from above; within one source file such objects are initialized in order of
// definition, so this one has to stay below them.
static const settings SAVED = {"/m/new.mp3", 99, 1, PL, FF};
static const std::string SAVED_FILE =
    ";Last played file\nLASTPLAY=\"/m/new.mp3\"\n"
    ";Music volume\nVOL=99\n"
    ";Font size\nFONTSIZE=1\n"
    ";Path list\nPATHLIST=\".;./res;/usr/local/etc/fonts\"\n"
    ";Fontfile\nFONTFILE=\"VL-Gothic-Regular.ttf\"\n";

// Each case prepares a home directory, saves into it as the test user and checks what became of
// the files. Together they fix the policy: a file the user may not write, or may write but not
// replace with owner kept, is left alone and the new settings are lost; otherwise the saved file
// takes over the name.
TEST(ConfigAsUser, SaveKeepsWhatTheUserHasInPlace)
{
    struct {
        const char *what;
        bool needs_root;                          // sets up a file of another user
        void (*setup)(const std::string &d);      // d: the user's working directory
        void (*check)(const std::string &d);
    } cases[] = {
        {"a read-only file is left as it was, settings lost", false,
         [](const std::string &d) { user_file(d + "/vesktrob.cfg", OLD_FILE, 0444); },
         [](const std::string &d) {
             EXPECT_EQ(OLD_FILE, ts_read_file(d + "/vesktrob.cfg"));
             EXPECT_EQ(0444u, stat_of(d + "/vesktrob.cfg").st_mode & 07777);
         }},
        {"a read-only working directory: the writable file is left as it was, settings lost", false,
         [](const std::string &d) {
             user_file(d + "/vesktrob.cfg", OLD_FILE, 0640);
             // No new file can be created here, so a temporary is impossible. The save must give
             // up rather than overwrite the writable file in place, where a failure could leave
             // half a text.
             ASSERT_EQ(0, chmod(d.c_str(), 0555));
         },
         [](const std::string &d) {
             EXPECT_EQ(OLD_FILE, ts_read_file(d + "/vesktrob.cfg"));
             EXPECT_EQ(0640u, stat_of(d + "/vesktrob.cfg").st_mode & 07777);
         }},
        {"a dangling link: its target is created and the link stays", false,
         [](const std::string &d) {
             ASSERT_EQ(0, mkdir((d + "/conf").c_str(), 0755));
             ASSERT_EQ(0, chown((d + "/conf").c_str(), test_user().uid, test_user().gid));
             // The target is relative to the directory that holds the link, so the new file
             // belongs in conf, which the test user therefore has to own.
             ASSERT_EQ(0, symlink("conf/real.cfg", (d + "/vesktrob.cfg").c_str()));
         },
         [](const std::string &d) {
             char target[SYS_PATH_MAX] = "";
             // The length of "conf/real.cfg", 5 bytes up to the slash and 8 for the name. readlink
             // adds no NUL, so the zero-filled buffer supplies it.
             EXPECT_EQ(13, readlink((d + "/vesktrob.cfg").c_str(), target, sizeof target - 1));
             EXPECT_STREQ("conf/real.cfg", target);
             EXPECT_EQ(SAVED_FILE, ts_read_file(d + "/conf/real.cfg"));
         }},
        {"a file with two names: this name gets the saved file, the other keeps the old one", false,
         [](const std::string &d) {
             user_file(d + "/vesktrob.cfg", OLD_FILE, 0640);
             ASSERT_EQ(0, link((d + "/vesktrob.cfg").c_str(), (d + "/backup.cfg").c_str()));
         },
         [](const std::string &d) {
             EXPECT_EQ(SAVED_FILE, ts_read_file(d + "/vesktrob.cfg"));
             EXPECT_EQ(0640u, stat_of(d + "/vesktrob.cfg").st_mode & 07777);
             EXPECT_EQ(OLD_FILE, ts_read_file(d + "/backup.cfg"));
             // Both names shared one inode before the save. Different numbers now show that a new
             // file was renamed into place and the old one was not overwritten.
             EXPECT_NE(stat_of(d + "/backup.cfg").st_ino, stat_of(d + "/vesktrob.cfg").st_ino);
         }},
        {"a file of another user's, writable for the group: left as it was, owner kept", true,
         [](const std::string &d) {
             user_file(d + "/vesktrob.cfg", OLD_FILE, 0664);
             // Gives the file to root but leaves it in the user's group, so mode 0664 still lets
             // the user write. Replacing it would make the user the owner, which the save must not
             // do.
             ASSERT_EQ(0, chown((d + "/vesktrob.cfg").c_str(), 0, test_user().gid));
         },
         [](const std::string &d) {
             EXPECT_EQ(OLD_FILE, ts_read_file(d + "/vesktrob.cfg"));
             EXPECT_EQ(0u, stat_of(d + "/vesktrob.cfg").st_uid);
             EXPECT_EQ(0664u, stat_of(d + "/vesktrob.cfg").st_mode & 07777);
         }},
        {"a named pipe where an older save put its temporary: the save does not hang, the pipe stays", false,
         [](const std::string &d) {
             user_file(d + "/vesktrob.cfg", OLD_FILE, 0644);
             // A save that opened this fixed name for writing would block for want of a reader,
             // and the alarm in save_as_user would end it.
             ASSERT_EQ(0, mkfifo((d + "/vesktrob.cfg.tmp").c_str(), 0666));
             ASSERT_EQ(0, chown((d + "/vesktrob.cfg.tmp").c_str(), test_user().uid, test_user().gid));
         },
         [](const std::string &d) {
             EXPECT_EQ(SAVED_FILE, ts_read_file(d + "/vesktrob.cfg"));
             EXPECT_TRUE(S_ISREG(stat_of(d + "/vesktrob.cfg").st_mode));
             EXPECT_TRUE(S_ISFIFO(stat_of(d + "/vesktrob.cfg.tmp").st_mode));
         }},
        {"a link where an older save put its temporary: its target is not written", false,
         [](const std::string &d) {
             user_file(d + "/vesktrob.cfg", OLD_FILE, 0644);
             user_file(d + "/other.txt", "mine\n", 0644);
             // Opening this name for writing would follow the link and overwrite other.txt, so the
             // save must pick a name of its own for the temporary.
             ASSERT_EQ(0, symlink("other.txt", (d + "/vesktrob.cfg.tmp").c_str()));
         },
         [](const std::string &d) {
             EXPECT_EQ("mine\n", ts_read_file(d + "/other.txt"));
             EXPECT_EQ(SAVED_FILE, ts_read_file(d + "/vesktrob.cfg"));
             EXPECT_TRUE(S_ISREG(stat_of(d + "/vesktrob.cfg").st_mode));
             EXPECT_TRUE(S_ISLNK(stat_of(d + "/vesktrob.cfg.tmp").st_mode));
         }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && geteuid() != 0) {
            printf("# not run without root: %s\n", c.what);
            continue;
        }
        TempDir top;
        // Lets the test user pass through to the home directory below without being able to list
        // this one.
        ASSERT_EQ(0, chmod(top.path.c_str(), 0711));
        const std::string d = top / "home";
        ASSERT_EQ(0, mkdir(d.c_str(), 0755));
        ASSERT_EQ(0, chown(d.c_str(), test_user().uid, test_user().gid));
        c.setup(d);
        apply(SAVED);
        save_as_user(d);
        // These tests run without the Config fixture, so the defaults are restored by hand, before
        // the checks.
        apply(DEFAULTS);
        c.check(d);
        EXPECT_EQ(0, ts_temporaries(d + "/vesktrob.cfg")) << "a temporary is left";
    }
}

TEST(ConfigTable, FloatIntAndOtherTypes)
{
    TempDir dir;
    std::string path = dir / "t.cfg";
    float scale = 1.5f;
    int count = 3;
    char name[SYS_PATH_MAX] = "s";
    // An entry holds the key, the type, the address of the variable and the comment written above
    // the assignment. A null key ends the table. The type decides how the address is used, so it
    // has to match the variable; a string needs a buffer of SYS_PATH_MAX bytes.
    config_entry table[] = {
        {"X", CONFIG_FLOAT, &scale, "Scale"},
        {"N", CONFIG_INT, &count, "Count"},
        {"S", 7, name, "Other"},   // any other type is a string
        {nullptr, 0, nullptr, nullptr},
    };
    config_save_file(table, path.c_str());
    EXPECT_EQ(";Scale\nX=1.500000\n;Count\nN=3\n;Other\nS=\"s\"\n", ts_read_file(path));

    // A text that does not start with a number leaves the variable alone, and so does the N= left
    // pending at the end of the file. Otherwise the leading number counts: "7x" gives 7, and
    // "-0.5e1" after a blank gives -5.
    struct {
        const char *file;
        float scale;
        int count;
    } cases[] = {
        {"X=2.25 N=4\n", 2.25f, 4},
        {"X=abc N=\n", 1.5f, 3},
        {"X= -0.5e1\n", -5.0f, 3},
        {"X=7x\n", 7.0f, 3},
    };
    for (auto &c : cases) {
        scale = 1.5f;
        count = 3;
        ts_write_file(path, c.file);
        config_load_file(table, path.c_str());
        EXPECT_FLOAT_EQ(c.scale, scale) << c.file;
        EXPECT_EQ(c.count, count) << c.file;
    }
}
