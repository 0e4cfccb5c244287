// Text files in the encodings people have. A byte order mark decides first,
// then the line ends of UTF-16 without one, then whether the head is UTF-8,
// and only then uchardet; what it names is read through iconv, by the
// superset that Windows wrote where one exists.
#include "mini_view_charset.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <uchardet/uchardet.h>

#include "mini_uty.h"

#define CHARSET_UTF16_LINE_MAX 4096  // code units per line end that still look like text
#define CHARSET_UTF16_BAD_SHARE 256  // at most one code unit in this many may be a stray control
#define CHARSET_UTF8_STRAY_SHARE 8   // at most one stray byte per this many multibyte characters
#define CHARSET_UTF8_SURE 1024       // multibyte characters that decide UTF-8 without reading on
#define CHARSET_DETECT_MAX (16 * 1024)  // bytes the detector reads from the first that is not ASCII

// The name the detector gives and the encoding that reads it; a name not in
// the table goes to iconv as it is.
static const struct {
    const char *detected;
    const char *read_as;
} charset_supersets[] = {
    // detected      read as
    {"SHIFT_JIS",    "CP932"},
    {"EUC-KR",       "CP949"},
    {"UHC",          "CP949"},
    {"BIG5",         "CP950"},
    {"ISO-8859-1",   "WINDOWS-1252"},
    {"ISO-8859-9",   "WINDOWS-1254"},
    {"KOI8-R",       "KOI8-U"},        // the same Russian letters, and the Ukrainian ones
    {"IBM866",       "CP866"},         // the name musl's iconv knows too
    {nullptr,        nullptr},
};

static const unsigned char charset_bom_utf8[]    = {0xEF, 0xBB, 0xBF};
static const unsigned char charset_bom_utf16le[] = {0xFF, 0xFE};
static const unsigned char charset_bom_utf16be[] = {0xFE, 0xFF};

static const struct {
    const unsigned char *bytes;
    size_t               len;
    const char          *name;
} charset_boms[] = {
    // mark                 its length                   encoding
    {charset_bom_utf8,    sizeof charset_bom_utf8,    "UTF-8"},
    {charset_bom_utf16le, sizeof charset_bom_utf16le, "UTF-16LE"},
    {charset_bom_utf16be, sizeof charset_bom_utf16be, "UTF-16BE"},
};

// ---------------------------------------------------------------- detection

// A control that no UTF-16 text holds: NUL and C0 but TAB, LF, FF and CR.
static int charset_stray_control(unsigned u)
{
    return u < 0x20 && u != '\t' && u != '\n' && u != '\f' && u != '\r';
}

// Code units of UTF-16 in one byte order that are line ends and that text
// never holds (stray controls, lone surrogates); a surrogate cut by the end
// of the head counts as neither.
static void charset_utf16_units(const unsigned char *p, size_t n, int big_endian, size_t *ends, size_t *bad)
{
    *ends = *bad = 0;
    for (size_t i = 0; i + 1 < n; i += 2) {
        unsigned u = big_endian ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]);
        *ends += u == '\n';
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
            unsigned next = big_endian ? (p[i + 2] << 8 | p[i + 3]) : (p[i + 3] << 8 | p[i + 2]);
            if (next >= 0xDC00 && next <= 0xDFFF)
                i += 2;
            else
                (*bad)++;
        } else if ((u >= 0xDC00 && u <= 0xDFFF) || charset_stray_control(u)) {
            (*bad)++;
        }
    }
}

// UTF-16 without a byte order mark, told by its line ends: a NUL beside every
// line feed, on the same side of every code unit, in text without stray
// controls. 8-bit text has no NUL beside its line feeds, so it never passes.
static const char *charset_utf16_by_line_ends(const unsigned char *p, size_t n)
{
    if (n < 2 || n % 2 || !memchr(p, 0, n))
        return nullptr;
    size_t units = n / 2, ends[2], bad[2];
    charset_utf16_units(p, n, 0, &ends[0], &bad[0]);
    charset_utf16_units(p, n, 1, &ends[1], &bad[1]);
    for (int big = 0; big < 2; big++) {
        if (ends[big] == 0 || ends[!big] != 0)
            continue;
        if (bad[big] * CHARSET_UTF16_BAD_SHARE > units || units / ends[big] > CHARSET_UTF16_LINE_MAX)
            continue;
        return big ? "UTF-16BE" : "UTF-16LE";
    }
    return nullptr;
}

// The first byte at or after i that is not ASCII; n when none is. Eight
// bytes at a time: most heads are mostly ASCII.
static size_t charset_skip_ascii(const unsigned char *p, size_t i, size_t n)
{
    for (uint64_t word; i + sizeof word <= n; i += sizeof word) {
        memcpy(&word, p + i, sizeof word);
        if (word & 0x8080808080808080ull)
            break;
    }
    while (i < n && p[i] < 0x80)
        i++;
    return i;
}

// The head is UTF-8 when its multibyte characters outnumber its stray bytes
// many times over: a UTF-8 text with a few broken bytes stays UTF-8 (and
// shows them as before), text in another encoding has hardly any. The count
// stops at CHARSET_UTF8_SURE characters or an eighth as many stray bytes, so
// that a text is told from its first few KB. An escape may start a shift of
// ISO-2022, whose text is all 7-bit: the detector tells. *first_high is where
// the first byte that is not ASCII stands (n when none does).
static int charset_head_is_utf8(const unsigned char *p, size_t n, size_t *first_high)
{
    *first_high = charset_skip_ascii(p, 0, n);
    if (memchr(p, 0x1B, n))
        return 0;
    size_t chars = 0, stray = 0;
    for (size_t i = *first_high; i < n; i = charset_skip_ascii(p, i, n)) {
        int sure = chars >= CHARSET_UTF8_SURE || stray >= CHARSET_UTF8_SURE / CHARSET_UTF8_STRAY_SHARE;
        if (sure)
            return stray * CHARSET_UTF8_STRAY_SHARE <= chars;
        // Even if all that is left were multibyte characters, too few.
        if (stray * CHARSET_UTF8_STRAY_SHARE > chars + (n - i) / 2)
            return 0;
        size_t len = (size_t)sys_utf8_strict((const char *)p + i, n - i);   // the head's end may cut the last
        if (len == 0) {
            stray++;
            i++;
            continue;
        }
        chars += len > 1;
        i += len;
    }
    return stray * CHARSET_UTF8_STRAY_SHARE <= chars;
}

// What uchardet names the head, copied to name; "" when it cannot tell.
static void charset_ask_detector(const char *head, size_t n, char *name, size_t size)
{
    name[0] = '\0';
    uchardet_t ud = uchardet_new();
    if (!ud)
        return;
    if (uchardet_handle_data(ud, head, n) == 0) {
        uchardet_data_end(ud);
        sys_copy_text(name, size, uchardet_get_charset(ud));
    }
    uchardet_delete(ud);
}

static const char *charset_superset(const char *detected)
{
    for (int i = 0; charset_supersets[i].detected; i++)
        if (!strcmp(charset_supersets[i].detected, detected))
            return charset_supersets[i].read_as;
    return nullptr;
}

static void charset_set_utf8(view_charset *cs)
{
    cs->converts = 0;
    cs->cd = (iconv_t)-1;
    cs->unit = 1;
    cs->lf[0] = '\n';
    cs->shifts = 0;
    cs->sjis = 0;
    sys_copy_text(cs->name, sizeof cs->name, "UTF-8");
}

// Opens the conversion from name; 0, or -1 when iconv has none.
static int charset_open(view_charset *cs, const char *name)
{
    iconv_t cd = iconv_open("UTF-8", name);
    if (cd == (iconv_t)-1)
        return -1;
    cs->converts = 1;
    cs->cd = cd;
    cs->shifts = !strncmp(name, "ISO-2022", 8);
    cs->sjis = !strcmp(name, "SHIFT_JIS") || !strcmp(name, "CP932");
    if (!strncmp(name, "UTF-16", 6)) {
        // Without a mark iconv takes UTF-16 as big-endian.
        int little = !strcmp(name + 6, "LE");
        cs->unit = 2;
        cs->lf[0] = little ? '\n' : '\0';
        cs->lf[1] = little ? '\0' : '\n';
    }
    sys_copy_text(cs->name, sizeof cs->name, name);
    return 0;
}

static void charset_open_detected(view_charset *cs, const char *detected)
{
    if (!detected[0] || !strcmp(detected, "ASCII") || !strcmp(detected, "UTF-8"))
        return;
    const char *superset = charset_superset(detected);
    if (superset && charset_open(cs, superset) == 0)
        return;
    charset_open(cs, detected);
}

static const char *charset_by_bom(view_charset *cs, const unsigned char *p, size_t n)
{
    for (const auto &bom : charset_boms) {
        if (n >= bom.len && !memcmp(p, bom.bytes, bom.len)) {
            cs->skip = bom.len;
            return bom.name;
        }
    }
    return nullptr;
}

void view_charset_detect(view_charset *cs, const char *head, size_t n)
{
    const unsigned char *p = (const unsigned char *)head;
    if (n > VIEW_CHARSET_HEAD_MAX)
        n = VIEW_CHARSET_HEAD_MAX;
    charset_set_utf8(cs);
    cs->skip = 0;
    const char *known = charset_by_bom(cs, p, n);
    if (!known)
        known = charset_utf16_by_line_ends(p, n);
    if (known) {
        if (strcmp(known, "UTF-8"))
            charset_open(cs, known);
        return;
    }
    size_t first_high;
    if (charset_head_is_utf8(p, n, &first_high))
        return;
    // What comes before the first byte that is not ASCII tells the detector nothing.
    if (n - first_high > CHARSET_DETECT_MAX)
        n = first_high + CHARSET_DETECT_MAX;
    char detected[VIEW_CHARSET_NAME_MAX];
    charset_ask_detector(head, n, detected, sizeof detected);
    charset_open_detected(cs, detected);
}

// ---------------------------------------------------------------- conversion

// UTF-8 is taken as it is, bytes that are no UTF-8 included, but never a
// character that the block's end or the room cuts.
static size_t charset_pass(const char *src, size_t n, char *dst, size_t size, size_t *out, int last)
{
    size_t take = n < size ? n : size;
    if (take < n || !last)
        take = sys_utf8_fit(src, take);
    memcpy(dst, src, take);
    *out = take;
    return take;
}

// The bytes of Shift_JIS before its first pair whose second byte cannot
// follow the first. musl's iconv takes such a pair as one character, so the
// byte after a stray lead byte (a space, a line end) would be lost.
static size_t charset_sjis_span(const char *src, size_t n)
{
    const unsigned char *p = (const unsigned char *)src;
    size_t i = 0;
    while (i < n) {
        unsigned c = p[i];
        if (c < 0x80 || (c >= 0xA1 && c <= 0xDF)) {
            i++;
            continue;
        }
        if (i + 1 == n)
            return n;   // cut by the block: iconv tells that itself
        unsigned d = p[i + 1];
        if (d < 0x40 || d == 0x7F || d > 0xFC)
            return i;
        i += 2;
    }
    return n;
}

size_t view_charset_convert(view_charset *cs, const char *src, size_t n, char *dst, size_t size,
                            size_t *out, int last)
{
    if (!cs->converts)
        return charset_pass(src, n, dst, size, out, last);
    char *in = (char *)src, *o = dst;
    size_t in_left = n, o_left = size;
    const size_t repl = sizeof VIEW_CHARSET_REPLACEMENT - 1;
    while (in_left > 0) {
        size_t held = cs->sjis ? in_left - charset_sjis_span(in, in_left) : 0;
        size_t take = in_left - held;
        size_t done = iconv(cs->cd, &in, &take, &o, &o_left);
        in_left = take + held;
        int err = done != (size_t)-1 ? (held ? EILSEQ : 0) : errno;
        if (!err)
            break;
        if (err == E2BIG || (err == EINVAL && !last) || o_left < repl)
            break;
        // A sequence that does not convert, or a character the file's end cut.
        memcpy(o, VIEW_CHARSET_REPLACEMENT, repl);
        o += repl;
        o_left -= repl;
        size_t skip = err == EINVAL || in_left < cs->unit ? in_left : cs->unit;
        in += skip;
        in_left -= skip;
    }
    *out = size - o_left;
    return n - in_left;
}

size_t view_charset_line(const view_charset *cs, const char *src, size_t n)
{
    if (cs->unit == 1) {
        const char *lf = (const char *)memchr(src, '\n', n);
        return lf ? (size_t)(lf - src) + 1 : 0;
    }
    for (size_t i = 0; i + 1 < n; i += 2)
        if (src[i] == cs->lf[0] && src[i + 1] == cs->lf[1])
            return i + 2;
    return 0;
}

// The state comes from the last escape in front of the block on its line:
// converting from there on sets it, and the text that gives is let go.
void view_charset_resume(view_charset *cs, const char *before, size_t n)
{
    if (!cs->converts)
        return;
    iconv(cs->cd, nullptr, nullptr, nullptr, nullptr);
    if (!cs->shifts)
        return;
    size_t esc = n;
    for (size_t i = n; i > 0 && before[i - 1] != '\n'; i--) {
        if (before[i - 1] == 0x1B) {
            esc = i - 1;
            break;
        }
    }
    char scratch[VIEW_CHARSET_OUT_MIN * 4];
    while (esc < n) {
        size_t written;
        size_t used = view_charset_convert(cs, before + esc, n - esc, scratch, sizeof scratch, &written, 1);
        if (used == 0)
            return;
        esc += used;
    }
}

void view_charset_close(view_charset *cs)
{
    if (cs->converts)
        iconv_close(cs->cd);
    cs->converts = 0;
    cs->cd = (iconv_t)-1;
}
