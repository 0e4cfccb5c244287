// Text files in the encodings people have: which one a file is in, told from
// its first bytes, and its conversion to UTF-8 one block of bytes at a time,
// so that a reader can read a file of any size in blocks.
#ifndef MINI_VIEW_CHARSET_H
#define MINI_VIEW_CHARSET_H

#include <iconv.h>
#include <stddef.h>

#define VIEW_CHARSET_HEAD_MAX (64 * 1024)  // bytes at a file's start that tell its encoding
#define VIEW_CHARSET_NAME_MAX 32
#define VIEW_CHARSET_OUT_MIN  16           // the least room a conversion needs to move on
#define VIEW_CHARSET_SEQ_MAX  8            // a block this long always holds a whole character
#define VIEW_CHARSET_GROWTH   3            // most UTF-8 bytes one source byte becomes (a replacement)
#define VIEW_CHARSET_REPLACEMENT "\xEF\xBF\xBD"  // U+FFFD, shown for what does not convert

// UTF-8 passes through unchanged; every other encoding goes through iconv,
// which holds the shift state between blocks. A zero-filled record is UTF-8.
struct view_charset {
    int     converts;                    // 1 while cd is open
    iconv_t cd;
    size_t  skip;                        // bytes of byte order mark at the file's start
    size_t  unit;                        // bytes of a code unit: a line feed, and what a sequence that does not convert is skipped by
    char    lf[2];                       // the line feed's code unit
    int     shifts;                      // escapes shift the encoding's state (ISO-2022)
    int     sjis;                        // Shift_JIS: pairs are checked before iconv sees them
    char    name[VIEW_CHARSET_NAME_MAX]; // the encoding read: "UTF-8" when it cannot be told
};

// Tells the encoding from the first bytes of a file (at most VIEW_CHARSET_HEAD_MAX
// are looked at); one that cannot be told or converted reads as UTF-8. Always fills cs.
void view_charset_detect(view_charset *cs, const char *head, size_t n);
// Converts whole characters of src into UTF-8 at dst (size >= VIEW_CHARSET_OUT_MIN);
// the source bytes consumed, *out the bytes written. A partial character at
// the end is left for the next block unless last is set; then, like every
// sequence that does not convert, it becomes VIEW_CHARSET_REPLACEMENT.
size_t view_charset_convert(view_charset *cs, const char *src, size_t n, char *dst, size_t size,
                            size_t *out, int last);
// The bytes of src up to and with its first line feed; 0 when it has none.
size_t view_charset_line(const view_charset *cs, const char *src, size_t n);
// The shift state for a block that does not follow the last one: the state
// that before, the n bytes in front of the block, leave (the line's start is enough).
void view_charset_resume(view_charset *cs, const char *before, size_t n);
void view_charset_close(view_charset *cs);  // safe on a closed, UTF-8 or zero-filled record

#endif
