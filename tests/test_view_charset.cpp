// Text files in other encodings than UTF-8: each, made with iconv, opens to
// the very screens of the same text stored as UTF-8 at every font size, page
// after page; bytes that do not convert show as a replacement and lose no
// line; the converter hands a block reader whole characters only.
#include "mini_view_test.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <string.h>
#include <string>
#include <vector>

#include "mini_uty.h"
#include "mini_view_charset.h"
#include "test_support.h"
#include "test_view_root.h"

namespace {

const std::string kRepl = VIEW_CHARSET_REPLACEMENT;

// ---- the texts: a paragraph per language, made into a small book ----

const char *kJapanese =
    "\u3000吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所で"
    "ニャーニャー泣いていた事だけは記憶している。吾輩はここで始めて人間というものを見た。しかもあとで聞くと"
    "それは書生という人間中で一番獰悪な種族であったそうだ。";
const char *kRussian =
    "Мой дядя самых честных правил, когда не в шутку занемог, он уважать себя заставил и лучше выдумать не мог. "
    "Его пример другим наука; но, боже мой, какая скука с больным сидеть и день и ночь! Ёлка, щётка, объём.";
const char *kChinese =
    "道可道，非常道；名可名，非常名。無名天地之始，有名萬物之母。故常無欲以觀其妙，常有欲以觀其徼。"
    "此兩者同出而異名，同謂之玄，玄之又玄，眾妙之門。天下皆知美之為美，斯惡已；皆知善之為善，斯不善已。";
const char *kKorean =
    "모든 인간은 태어날 때부터 자유로우며 그 존엄과 권리에 있어 동등하다. 인간은 천부적으로 이성과 양심을 "
    "부여받았으며 서로 형제애의 정신으로 행동하여야 한다.";
const char *kWestern =
    "Le cœur a ses raisons que la raison ne connaît point. À l’été, les élèves déjà fatigués rêvent de "
    "vacances – “très” français, né à Besançon, où l’on paie 5 € des crêpes. Über Größe: Fußgänger, Ærø.";

// Numbered paragraphs behind a TAB, CRLF and LF line ends, blank lines, and
// one line longer than a piece: the reader's rules on converted text too.
std::string book(const std::string &para)
{
    std::string text;
    for (int i = 1; i <= 8; i++)
        text += std::to_string(i) + ".\t" + para + (i % 2 ? "\r\n" : "\n\n");
    std::string long_line;
    while (long_line.size() < 1200)
        long_line += para;
    return text + long_line + "\n";
}

struct Encoded {
    const char *what;
    const char *para;
    const char *encoding;  // for iconv
    std::string bom;       // put before iconv's output
};

std::vector<Encoded> encodings(void)
{
    return {
        {"Japanese in Shift_JIS", kJapanese, "SHIFT_JIS", ""},
        {"Japanese in EUC-JP", kJapanese, "EUC-JP", ""},
        {"Japanese in ISO-2022-JP", kJapanese, "ISO-2022-JP", ""},
        {"Japanese in UTF-16LE", kJapanese, "UTF-16LE", ""},
        {"Japanese in UTF-16LE with BOM", kJapanese, "UTF-16LE", "\xFF\xFE"},
        {"Japanese in UTF-16BE", kJapanese, "UTF-16BE", ""},
        {"Japanese in UTF-16BE with BOM", kJapanese, "UTF-16BE", "\xFE\xFF"},
        {"Japanese in UTF-8 with BOM", kJapanese, "UTF-8", "\xEF\xBB\xBF"},
        {"Russian in CP1251", kRussian, "CP1251", ""},
        {"Russian in KOI8-R", kRussian, "KOI8-R", ""},
        {"Chinese in GB18030", kChinese, "GB18030", ""},
        {"Chinese in Big5", kChinese, "BIG5", ""},
        {"Korean in EUC-KR", kKorean, "EUC-KR", ""},
        {"Western in CP1252", kWestern, "CP1252", ""},
    };
}

class Charset : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_forget();
        sys_set_msg_caption(nullptr);
    }
    void TearDown() override { close_all(); }

    std::string path(const std::string &name) const { return *g_tmp / name; }

    // The text in an encoding, behind a mark; the file's path.
    std::string encoded(const std::string &name, const std::string &utf8, const std::string &encoding,
                        const std::string &bom = "")
    {
        std::string p = path(name);
        EXPECT_EQ(ts_write_encoded(p, utf8, encoding), 0) << encoding;
        ts_write_file(p, bom + ts_read_file(p));
        return p;
    }
    std::string utf8(const std::string &name, const std::string &content)
    {
        std::string p = path(name);
        ts_write_file(p, content);
        return p;
    }
    void open(const std::string &p, int font = 0)
    {
        g_font_size = font;
        sys_set_path(p.c_str());
        sys_call(SYS_ID_TEXT);
        ASSERT_NE(tmng, nullptr);
    }
    // Every piece of the open file in order, the window read on as the top line moves.
    std::vector<std::string> walk(void)
    {
        std::vector<std::string> out;
        for (int pos = 0;; pos++) {
            tmng->top = pos;
            view_text_ahead();
            const char *line = app_get_text_line(pos);
            if (!line)
                break;
            out.push_back(line);
        }
        tmng->top = 0;
        return out;
    }
    std::vector<std::string> lines_of(const std::string &p)
    {
        open(p);
        std::vector<std::string> out = walk();
        close_all();
        return out;
    }
    // Every screen from the first, pressing down until the window stops;
    // after the reader's idle passes when idle is set.
    std::vector<std::string> screens_of(const std::string &p, int font, bool idle = false)
    {
        open(p, font);
        for (int i = 0; idle && i < TEXT_WINDOW_LINES; i++)
            sys_get_callback()->loop(0);
        std::vector<std::string> out;
        for (int i = 0; i < 1000; i++) {
            SDL_FillRect(g_screen, nullptr, 0);
            sys_get_callback()->draw();
            out.emplace_back((const char *)g_screen->pixels, (size_t)g_screen->pitch * g_screen->h);
            int top = tmng->top, row = tmng->top_row;
            sys_get_callback()->down();
            if (tmng->top == top && tmng->top_row == row)
                break;
        }
        // Back to the top, so that the reader's remembered place opens the next one there too.
        for (size_t i = 0; i < out.size(); i++)
            sys_get_callback()->up();
        EXPECT_EQ(tmng->top, 0);
        close_all();
        return out;
    }
};

TEST_F(Charset, EveryEncodingShowsTheScreensOfItsTextInUtf8)
{
    for (const Encoded &e : encodings()) {
        std::string text = book(e.para);
        std::string ref = utf8("ref.txt", text);
        std::string file = encoded("encoded.txt", text, e.encoding, e.bom);
        for (int font = 0; font < TEXT_FONTS; font++) {
            SCOPED_TRACE(std::string(e.what) + ", font " + std::to_string(font));
            std::vector<std::string> want = screens_of(ref, font);
            std::vector<std::string> got = screens_of(file, font);
            ASSERT_GT(want.size(), 3u);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < want.size(); i++)
                EXPECT_TRUE(got[i] == want[i]) << "screen " << i;
        }
    }
}

// Marks and NUL line ends decide before the detector; text that is UTF-8 but
// for a stray byte stays UTF-8; what cannot be told reads as UTF-8.
TEST_F(Charset, MarksAndLineEndsTellTheEncodingFirst)
{
    std::string ja16le = ts_read_file(encoded("le.txt", book(kJapanese), "UTF-16LE"));
    std::string ja16be = ts_read_file(encoded("be.txt", book(kJapanese), "UTF-16BE"));
    std::string sjis = ts_read_file(encoded("sjis.txt", book(kJapanese), "SHIFT_JIS"));
    // Shift_JIS reads as its superset CP932 where iconv has it (glibc; musl has not).
    iconv_t cp932 = iconv_open("UTF-8", "CP932");
    const char *sjis_read_as = cp932 == (iconv_t)-1 ? "SHIFT_JIS" : "CP932";
    if (cp932 != (iconv_t)-1)
        iconv_close(cp932);
    struct {
        const char *what;
        std::string head;
        std::string names;  // the encoding read, or several as "a|b"
        size_t skip;
    } cases[] = {
        {"UTF-8 mark", "\xEF\xBB\xBF" "abc", "UTF-8", 3},
        {"UTF-16LE mark", "\xFF\xFE" "a\0", "UTF-16LE", 2},
        {"UTF-16BE mark", "\xFE\xFF\0a", "UTF-16BE", 2},
        {"UTF-16LE by its line ends", ja16le, "UTF-16LE", 0},
        {"UTF-16BE by its line ends", ja16be, "UTF-16BE", 0},
        {"UTF-16LE cut to an odd length", ja16le.substr(0, 301), "UTF-8", 0},
        {"ASCII", "plain text\n", "UTF-8", 0},
        {"UTF-8 with a stray byte", book(kJapanese) + "\x80", "UTF-8", 0},
        {"NUL bytes beside line ends", std::string("ab\0cd\nef\n\0\n", 11), "UTF-8", 0},
        {"NUL bytes only", std::string(2000, '\0'), "UTF-8", 0},
        {"Shift_JIS with NUL beside a line end", sjis.substr(0, 400) + std::string("\n\0", 2) + sjis.substr(400),
         sjis_read_as, 0},
        {"Shift_JIS behind 40 KB of ASCII", ts_repeat("ASCII before the text.\n", 1800) + ts_repeat(sjis, 6), sjis_read_as, 0},
        {"empty", "", "UTF-8", 0},
    };
    for (auto &c : cases) {
        view_charset cs;
        view_charset_detect(&cs, c.head.data(), c.head.size());
        EXPECT_NE(("|" + c.names + "|").find("|" + std::string(cs.name) + "|"), std::string::npos)
            << c.what << ": " << cs.name;
        EXPECT_EQ(cs.skip, c.skip) << c.what;
        view_charset_close(&cs);
    }
}

// What does not convert shows as one replacement, and the rest of its line and
// of the file follow; the end of a file inside a character is one too.
TEST_F(Charset, BytesThatDoNotConvertShowAsAReplacement)
{
    std::string ja = book(kJapanese), zh = book(kChinese);
    std::string sjis = ts_read_file(encoded("a", ja + "前後\n", "SHIFT_JIS"));
    std::string euc = ts_read_file(encoded("b", ja + "最後", "EUC-JP"));
    std::string iso = ts_read_file(encoded("c", ja + "最後", "ISO-2022-JP"));
    std::string le = ts_read_file(encoded("d", ja + "前後\n", "UTF-16LE", "\xFF\xFE"));
    std::string gb = ts_read_file(encoded("e", zh + "最後", "GB18030"));
    struct {
        const char *what;
        std::string file;
        std::vector<std::string> last;  // the file's last lines as shown
        const std::string &text;        // what the lines before them read
    } cases[] = {
        {"Shift_JIS byte of no character", std::string(sjis).insert(sjis.size() - 3, "\xA0") + "next\n",
         {"前" + kRepl + "後", "next"}, ja},
        {"UTF-16 lone surrogate", std::string(le).insert(le.size() - 4, std::string("\x00\xD8", 2)) + std::string("x\0\n\0", 4),
         {"前" + kRepl + "後", "x"}, ja},
        {"Shift_JIS cut inside a character", sjis + "\x82", {"前後", kRepl}, ja},
        {"EUC-JP cut inside a character", euc + "\xA4", {"最後" + kRepl}, ja},
        {"ISO-2022-JP cut inside a character", iso + "\x1B$B\x30", {"最後" + kRepl}, ja},
        {"GB18030 cut inside a character", gb + "\x81\x30", {"最後" + kRepl}, zh},
        {"UTF-16 cut inside a character", le + "\x42", {"前後", kRepl}, ja},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines = lines_of(utf8("bad.txt", c.file));
        std::vector<std::string> want = lines_of(utf8("want.txt", c.text));
        ASSERT_EQ(lines.size(), want.size() + c.last.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + want.size()), want);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + want.size(), lines.end()), c.last);
    }
}

// The reader's window over a file of thousands of lines holds the same pieces
// for converted text, read on in order and reached again out of order (from
// the index of line starts, and inside long lines that a shift of ISO-2022-JP
// spans).
TEST_F(Charset, TheWindowOverALongFileHoldsTheConvertedPieces)
{
    std::string text;
    for (int i = 0; i < 3000; i++)
        text += std::to_string(i) + " " + ts_repeat(kJapanese, i % 3 + 1) + "\n";
    open(utf8("ref.txt", text));
    std::vector<std::string> want = walk();
    close_all();
    ASSERT_GT(want.size(), 3u * TEXT_WINDOW_LINES);
    for (const char *encoding : {"SHIFT_JIS", "ISO-2022-JP", "UTF-16LE"}) {
        SCOPED_TRACE(encoding);
        open(encoded("long.txt", text, encoding));
        std::vector<std::string> got = walk();
        ASSERT_EQ(got.size(), want.size());
        // In order, then jumping about: each jump reloads the window.
        int n = (int)want.size(), wrong = 0;
        for (int i = 0; i < n + 300 && wrong < 5; i++) {
            int pos = i < n ? i : (int)((long long)(i - n) * 7919 % n);
            const char *line = i < n ? got[pos].c_str() : app_get_text_line(pos);
            if (!line || want[pos] != line) {
                ADD_FAILURE() << "piece " << pos << ": " << (line ? line : "(none)");
                wrong++;
            }
        }
        close_all();
    }
}

// A converted file's first window reads only the first screens' pieces, and
// its bar follows bytes until the rest of that window is read: it pages down
// with its UTF-8 twin's text at once, and with its twin's very screens, bar and
// all, once the reader's idle passes have read the window.
TEST_F(Charset, AMidSizeFilePagesAsItsTwinAndTakesItsBarWhenIdle)
{
    std::string text;
    for (int i = 0; i < 100; i++)
        text += std::to_string(i) + " " + ts_repeat(kJapanese, i % 3 + 1) + "\n";
    std::vector<std::string> want = screens_of(utf8("ref.txt", text), 0);
    std::string file = encoded("sjis.txt", text, "SHIFT_JIS");
    ASSERT_GT(want.size(), 128u);  // far more pieces than a converted file opens with
    std::vector<std::string> early = screens_of(file, 0);
    ASSERT_EQ(early.size(), want.size());
    size_t text_bytes = (size_t)TEXT_AREA_W * g_screen->format->BytesPerPixel;
    for (size_t i = 0; i < want.size(); i++) {
        for (int y = 0; y < g_screen->h; y++) {
            size_t row = (size_t)y * g_screen->pitch;
            ASSERT_EQ(early[i].compare(row, text_bytes, want[i], row, text_bytes), 0) << "screen " << i << ", row " << y;
        }
    }
    std::vector<std::string> idle = screens_of(file, 0, true);
    ASSERT_EQ(idle.size(), want.size());
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_TRUE(idle[i] == want[i]) << "screen " << i;
}

// NUL, TAB and CR come out of a conversion as from UTF-8: the same lines.
TEST_F(Charset, ControlBytesReadAsInUtf8)
{
    std::string text = book(kJapanese) + "前\t後\r\n隠れ" + std::string("\0", 1) + "ない\n\0\n最後\n";
    std::vector<std::string> want = lines_of(utf8("want.txt", text));
    for (const char *encoding : {"SHIFT_JIS", "EUC-JP", "UTF-16BE", "UTF-16LE"}) {
        SCOPED_TRACE(encoding);
        EXPECT_EQ(lines_of(encoded("nul.txt", text, encoding)), want);
    }
}

// A file whose second half is in another encoding loses no line: the half
// that the head told reads as its text, every line of the other keeps its
// ASCII mark.
TEST_F(Charset, AFileThatSwitchesEncodingLosesNoLine)
{
    std::string first, second;
    // Shift_JIS takes two thirds of UTF-8's bytes: the first half fills the head in either.
    for (int i = 0; first.size() < 2 * VIEW_CHARSET_HEAD_MAX; i++)
        first += std::to_string(i) + " " + kJapanese + "\n";
    for (int i = 0; i < 30; i++)
        second += "吾輩は猫である。名前はまだ無い [" + std::to_string(i) + "]\n";
    struct {
        const char *what;
        const char *head, *tail;
        std::string first;
    } cases[] = {
        {"Shift_JIS, then UTF-8", "SHIFT_JIS", "UTF-8", first},
        {"UTF-8, then Shift_JIS", "UTF-8", "SHIFT_JIS", first},
        {"EUC-JP, then Shift_JIS, both in the head", "EUC-JP", "SHIFT_JIS", book(kJapanese)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = ts_read_file(encoded("a", c.first, c.head)) + ts_read_file(encoded("b", second, c.tail));
        std::vector<std::string> lines = lines_of(utf8("switch.txt", file));
        std::vector<std::string> want = lines_of(utf8("want.txt", c.first));
        ASSERT_EQ(lines.size(), want.size() + 30);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + want.size()), want);
        for (int i = 0; i < 30; i++) {
            // musl's Shift_JIS takes the space before the mark as a second byte; the mark stays.
            std::string mark = "[" + std::to_string(i) + "]";
            const std::string &line = lines[want.size() + i];
            EXPECT_EQ(line.substr(line.size() - mark.size()), mark) << line;
        }
    }
}

// A block reader hands the converter what it has, in blocks of any size, and
// keeps what was not consumed for the next; each call's output ends on a
// character boundary, and together they are the whole text.
TEST_F(Charset, BlocksOfAnySizeConvertToTheWholeText)
{
    std::string text = book(kJapanese);
    struct {
        const char *encoding;
        std::string bom;
    } cases[] = {
        {"SHIFT_JIS", ""}, {"ISO-2022-JP", ""}, {"UTF-16LE", "\xFF\xFE"}, {"GB18030", ""}, {"UTF-8", ""},
    };
    for (auto &c : cases) {
        std::string src = ts_read_file(encoded("blocks.txt", text, c.encoding, c.bom));
        for (size_t block : {1, 2, 3, 5, 7, 64, 4096}) {
            SCOPED_TRACE(std::string(c.encoding) + ", blocks of " + std::to_string(block));
            view_charset cs;
            view_charset_detect(&cs, src.data(), src.size());
            std::string pending, out;
            size_t next = cs.skip;
            char dst[VIEW_CHARSET_OUT_MIN];
            while (next < src.size() || !pending.empty()) {
                size_t n = std::min(block, src.size() - next);
                pending.append(src, next, n);
                next += n;
                size_t written;
                size_t used = view_charset_convert(&cs, pending.data(), pending.size(), dst, sizeof dst, &written,
                                                   next == src.size());
                ASSERT_EQ(sys_utf8_fit(dst, written), written);
                ASSERT_TRUE(used > 0 || next < src.size());
                out.append(dst, written);
                pending.erase(0, used);
            }
            view_charset_close(&cs);
            EXPECT_TRUE(out == text);
        }
    }
}

// A block reader that jumps into the middle of a line hands the converter the
// bytes in front of the block; ISO-2022-JP's shift state comes from them.
TEST_F(Charset, AReadFromInsideALineTakesTheShiftStateBeforeIt)
{
    std::string text = ts_repeat(std::string("ASCII ") + kJapanese, 4) + "\n";
    for (const char *encoding : {"ISO-2022-JP", "SHIFT_JIS", "UTF-16BE"}) {
        SCOPED_TRACE(encoding);
        std::string src = ts_read_file(encoded("inside.txt", text, encoding));
        view_charset cs;
        view_charset_detect(&cs, src.data(), src.size());
        // Character boundaries, and the text from each on, from one pass in small steps.
        std::vector<size_t> starts;
        std::vector<std::string> outs;
        char dst[VIEW_CHARSET_OUT_MIN];
        for (size_t at = 0; at < src.size();) {
            size_t written;
            at += view_charset_convert(&cs, src.data() + at, src.size() - at, dst, sizeof dst, &written, 1);
            starts.push_back(at);
            outs.emplace_back(dst, written);
        }
        view_charset_close(&cs);
        for (size_t k = 0; k + 1 < starts.size(); k += 3) {
            std::string want;
            for (size_t j = k + 1; j < outs.size(); j++)
                want += outs[j];
            view_charset_detect(&cs, src.data(), src.size());
            view_charset_resume(&cs, src.data(), starts[k]);
            std::string got;
            for (size_t at = starts[k]; at < src.size();) {
                size_t written;
                at += view_charset_convert(&cs, src.data() + at, src.size() - at, dst, sizeof dst, &written, 1);
                got.append(dst, written);
            }
            view_charset_close(&cs);
            ASSERT_TRUE(got == want) << "from byte " << starts[k] << ": " << got;
        }
    }
}

} // namespace
