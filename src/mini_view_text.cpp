// The text reader's window over its file. The file stays open while the reader
// lives; the pieces around the top line are held in the window's text, and a sparse index
// of line starts finds any piece again by reading forward from the nearest line
// start before it, so memory stays bounded whatever the file's size. Every byte
// of the file becomes text in one place, view_read_text, which converts a file
// in another encoding than UTF-8 as it reads; such a file opens on a first
// window of a screen's pieces, grown to a full one as it is read.
#include "mini_view_test.h"

#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "mini_view_charset.h"

#define TEXT_RAW_MAX    16384   // source bytes taken from the file at once
#define TEXT_MARKS_MAX  32768   // line starts the index keeps, whatever the file's size
#define TEXT_MARKS_MIN  256     // the index's first allocation
#define TEXT_MARK_STEP  64      // pieces between marks until the index is full
#define TEXT_MARGIN     128     // pieces a reload keeps beyond the one it was asked for
#define TEXT_AHEAD      32      // pieces kept known below the top line: more than any screen's rows
#define TEXT_GROW       TEXT_AHEAD  // pieces a converted file's first window reads at open, and then at a time
#define TEXT_PIECE_MIN  (TEXT_PIECE_MAX - 6)  // a piece that ends inside a line holds at least this much
#define TEXT_BUF_LIMIT  (TEXT_WINDOW_LINES * TEXT_PIECE_MAX)
#define TEXT_BAR_MIN    2       // the thumb of a long file never gets thinner

struct text_mark {
    off_t   offset;  // a line start
    int32_t piece;   // the piece that starts there
};

// The window owns its file and its text from view_window_new on, and lets
// both go in view_window_free, on every path.
struct text_window {
    FILE      *file;
    char      *text;            // the held pieces, buf_size bytes
    off_t      size;            // the file's size at open: nothing past it is read
    char       raw[TEXT_RAW_MAX];
    off_t      raw_off;         // file offset of raw[0]
    int32_t    raw_len;
    text_mark *marks;           // ascending; marks[0] is piece 0, past the file's byte order mark
    int32_t    mark_count;
    int32_t    mark_cap;
    int32_t    mark_step;       // doubles each time the full index is thinned
    int32_t    next_mark;       // the first piece a new mark may take
    int32_t    known;           // pieces 0 .. known-1 have been read
    off_t      known_end;       // where piece `known` starts
    int32_t    known_at_line;   // ... and whether that is a line start
    int32_t    at_end;          // known is every piece of the file
    int32_t    long_file;       // the first window did not reach the end: the bar follows bytes
    float      piece_bytes;     // bytes per piece of the first window, for the long file's thumb
    int32_t    first;           // pieces held: first .. first + count - 1
    int32_t    count;
    size_t     used;            // bytes of text the held pieces take
    size_t     buf_size;        // bytes of text
    text_line  held[TEXT_WINDOW_LINES];
    off_t      offsets[TEXT_WINDOW_LINES + 1];   // where each held piece starts, then where the last ends
    uint8_t    at_line[TEXT_WINDOW_LINES + 1];   // ... and whether that is a line start
    struct stat opened;         // size and modification time, for the reader's places
    char       path[SYS_PATH_MAX];
    view_charset charset;       // the file's encoding; pieces start past its mark
    off_t      converted_end;   // where the last conversion stopped: a read from there keeps its state
};

// ---------------------------------------------------------------- the file's bytes

// Makes raw hold the bytes from `from` on, as many as there are up to want.
static int view_raw_fill(text_window *w, off_t from, size_t want)
{
    if (from >= w->raw_off && from + (off_t)want <= w->raw_off + w->raw_len)
        return 0;
    off_t left = w->size - from;
    size_t n = left < (off_t)sizeof w->raw ? (size_t)left : sizeof w->raw;
    w->raw_len = 0;
    if (fseeko(w->file, from, SEEK_SET) != 0)
        return -1;
    size_t got = fread(w->raw, 1, n, w->file);
    w->raw_off = from;
    w->raw_len = (int32_t)got;
    return got > 0 ? 0 : -1;
}

// A read that does not go on from the last conversion takes its shift state
// from the bytes in front of it, as far back as one raw block.
static void view_resume_before(text_window *w, off_t from)
{
    off_t start = w->charset.skip;
    if (from - start > (off_t)sizeof w->raw)
        start = from - (off_t)sizeof w->raw;
    size_t n = (size_t)(from - start);
    if (n > 0 && view_raw_fill(w, start, n) == 0 && w->raw_off + w->raw_len >= from)
        view_charset_resume(&w->charset, w->raw + (start - w->raw_off), n);
    else
        view_charset_resume(&w->charset, "", 0);
}

// view_read_text for a file that converts: whole characters of the source up
// to and with its first line feed, as many as fill at most size - 1 bytes.
static int view_read_converted(text_window *w, off_t from, char *out, size_t size, off_t *next)
{
    view_charset *cs = &w->charset;
    if (from != w->converted_end)
        view_resume_before(w, from);
    size_t len = 0;
    off_t at = from;
    while (at < w->size) {
        off_t left = w->size - at;
        if (view_raw_fill(w, at, left < VIEW_CHARSET_SEQ_MAX ? (size_t)left : VIEW_CHARSET_SEQ_MAX) != 0)
            break;
        const char *src = w->raw + (at - w->raw_off);
        size_t avail = (size_t)(w->raw_off + w->raw_len - at);
        size_t line = view_charset_line(cs, src, avail);
        size_t take = line ? line : avail;
        int whole = line || at + (off_t)avail >= w->size;  // ends on a line feed or the file's end
        size_t written;
        size_t used = view_charset_convert(cs, src, take, out + len, size - 1 - len, &written, whole);
        len += written;
        at += (off_t)used;
        if ((line && used == line) || (used == 0 && written == 0))
            break;
    }
    w->converted_end = at;
    if (at == from)
        return -1;
    out[len] = '\0';
    *next = at;
    return (int)len;
}

// The one road from the file to the reader: the text of one piece, from the
// source offset `from` (the start past the file's mark, or an offset this
// function gave in *next): at most size - 1 bytes of UTF-8, up to and with
// the first newline, never past the size the file had at open, and cut back
// to a character boundary when it fills without a newline. NUL-ended; *next
// is where the following piece starts. The bytes the text holds, or -1 at the
// end of the file or on a read error.
static int view_read_text(text_window *w, off_t from, char *out, size_t size, off_t *next)
{
    if (from >= w->size || size < 2)
        return -1;
    if (w->charset.converts)
        return view_read_converted(w, from, out, size, next);
    size_t limit = size - 1;
    if ((off_t)limit > w->size - from)
        limit = (size_t)(w->size - from);
    if (view_raw_fill(w, from, limit) != 0)
        return -1;
    const char *src = w->raw + (from - w->raw_off);
    size_t avail = (size_t)(w->raw_off + w->raw_len - from);
    if (limit > avail)
        limit = avail;   // the file shrank under the reader
    const char *nl = (const char *)memchr(src, '\n', limit);
    size_t len = nl ? (size_t)(nl - src) + 1 : limit;
    if (!nl && len == size - 1) {
        size_t fit = sys_utf8_fit(src, len);
        if (fit > 0)
            len = fit;
    }
    memcpy(out, src, len);
    out[len] = '\0';
    *next = from + (off_t)len;
    return (int)len;
}

// ---------------------------------------------------------------- the index of line starts

// A full index keeps every other mark and doubles the step: any file's index
// stays within TEXT_MARKS_MAX marks.
static void view_thin_marks(text_window *w)
{
    int32_t n = 0;
    for (int32_t i = 0; i < w->mark_count; i += 2)
        w->marks[n++] = w->marks[i];
    w->mark_count = n;
    w->mark_step *= 2;
}

// Marks stay in ascending order of piece and offset, below their capacity.
static void view_add_mark(text_window *w, int32_t piece, off_t offset)
{
    assert(w->mark_count >= 1);
    assert(piece > w->marks[w->mark_count - 1].piece && offset > w->marks[w->mark_count - 1].offset);
    if (w->mark_count == w->mark_cap) {
        int32_t cap = w->mark_cap * 2;
        text_mark *grown = cap <= TEXT_MARKS_MAX ? (text_mark *)realloc(w->marks, cap * sizeof *grown) : nullptr;
        if (grown) {
            w->marks = grown;
            w->mark_cap = cap;
        } else {
            view_thin_marks(w);
        }
    }
    assert(w->mark_count < w->mark_cap && w->mark_cap <= TEXT_MARKS_MAX);
    w->marks[w->mark_count++] = {offset, piece};
    w->next_mark = piece + w->mark_step;
}

// The last mark at or before piece.
static const text_mark *view_mark_before(const text_window *w, int32_t piece)
{
    assert(w->mark_count >= 1 && w->marks[0].piece == 0 && piece >= 0);
    int32_t lo = 0, hi = w->mark_count - 1;
    while (lo < hi) {
        int32_t mid = (lo + hi + 1) / 2;
        if (w->marks[mid].piece <= piece)
            lo = mid;
        else
            hi = mid - 1;
    }
    assert(w->marks[lo].piece <= piece);
    return &w->marks[lo];
}

// A piece read for the first time moves the frontier on; a line start now and
// then becomes a mark.
static void view_index_piece(text_window *w, int32_t piece, off_t at, int at_line, off_t next, int ends_line)
{
    if (at_line && piece >= w->next_mark)
        view_add_mark(w, piece, at);
    w->known = piece + 1;
    w->known_end = next;
    w->known_at_line = ends_line;
}

// The file ended at piece. Ending before the frontier means it shrank or
// changed: what was known past there is forgotten.
static void view_found_end(text_window *w, int32_t piece, off_t at, int at_line)
{
    if (piece < w->known) {
        while (w->mark_count > 1 && w->marks[w->mark_count - 1].piece >= piece)
            w->mark_count--;
        w->next_mark = w->marks[w->mark_count - 1].piece + w->mark_step;
        w->known = piece;
        w->known_end = at;
        w->known_at_line = at_line;
    }
    w->at_end = 1;
    if (piece < TEXT_WINDOW_LINES)
        w->long_file = 0;   // fewer pieces than a full first window: the bar counts lines
}

// ---------------------------------------------------------------- the window

// Reads on from piece `piece` at `at`, indexing what passes the frontier, and
// holds the pieces from w->first on after those held until `limit` are held
// or the file ends. A window from the file's start measures its pieces for
// the long file's thumb.
static void view_window_read(text_window *w, int32_t piece, off_t at, int at_line, int32_t limit)
{
    char skipped[TEXT_PIECE_MAX];
    while (w->count < limit) {
        int hold = piece >= w->first;
        char *out = hold ? w->text + w->used : skipped;
        size_t room = hold ? w->buf_size - w->used : sizeof skipped;
        if (room < 2)
            break;   // text is full: its size makes this a safety net only
        off_t next;
        int len = view_read_text(w, at, out, room < TEXT_PIECE_MAX ? room : TEXT_PIECE_MAX, &next);
        if (len < 0) {
            view_found_end(w, piece, at, at_line);
            break;
        }
        int ends_line = len > 0 && out[len - 1] == '\n';
        if (piece == w->known)
            view_index_piece(w, piece, at, at_line, next, ends_line);
        if (hold) {
            uty_trim_controls(out);
            w->held[w->count] = {out, piece};
            w->offsets[w->count] = at;
            w->at_line[w->count] = (uint8_t)at_line;
            w->count++;
            w->used += strlen(out) + 1;
        }
        at = next;
        at_line = ends_line;
        piece++;
    }
    w->offsets[w->count] = at;
    w->at_line[w->count] = (uint8_t)at_line;
    tmng->line_count = w->known;
    if (w->first == 0 && w->count > 0)
        w->piece_bytes = (float)w->offsets[w->count] / (float)w->count;
}

// Holds the pieces from `start` on, reading from piece `piece` at `at`, until
// `limit` are held or the file ends.
static void view_window_fill(text_window *w, int32_t start, int32_t piece, off_t at, int at_line, int32_t limit)
{
    w->first = start;
    w->count = 0;
    w->used = 0;
    view_window_read(w, piece, at, at_line, limit);
}

// A converted file's first window holds only what the first screens need, and
// grows TEXT_GROW pieces at a time as it is scrolled through or the reader is
// idle, until it is as full as any window; 1 when it grew.
static int view_window_grow(text_window *w)
{
    if (w->at_end || w->count >= TEXT_WINDOW_LINES || w->first + w->count != w->known)
        return 0;
    int32_t limit = w->count + TEXT_GROW < TEXT_WINDOW_LINES ? w->count + TEXT_GROW : TEXT_WINDOW_LINES;
    int32_t known = w->known;
    view_window_read(w, w->known, w->known_end, w->known_at_line, limit);
    return w->known > known;
}

// Moves the window so that it holds `want` with a margin on the side the
// reader is heading: reading starts from the held piece, the frontier or the
// mark nearest before the window's new start.
static void view_window_load(text_window *w, int32_t want)
{
    int forward = want >= w->first + w->count;
    int32_t start = forward ? want - TEXT_MARGIN : want - (TEXT_WINDOW_LINES - TEXT_MARGIN);
    if (start < 0)
        start = 0;
    if (start >= w->first && start <= w->first + w->count && w->count > 0) {
        int32_t i = start - w->first;
        view_window_fill(w, start, start, w->offsets[i], w->at_line[i], TEXT_WINDOW_LINES);
        return;
    }
    const text_mark *mark = view_mark_before(w, start);
    if (w->known <= start && w->known > mark->piece)
        view_window_fill(w, start, w->known, w->known_end, w->known_at_line, TEXT_WINDOW_LINES);
    else
        view_window_fill(w, start, mark->piece, mark->offset, 1, TEXT_WINDOW_LINES);
}

text_line *view_text_entry(int pos)
{
    text_window *w = tmng->reader;
    if (!w || pos < 0 || pos >= w->known)
        return nullptr;
    if (pos < w->first || pos >= w->first + w->count)
        view_window_load(w, pos);
    if (pos < w->first || pos >= w->first + w->count)
        return nullptr;
    return &w->held[pos - w->first];
}

void view_text_ahead(void)
{
    text_window *w = tmng->reader;
    if (!w || w->at_end || w->known >= tmng->top + TEXT_AHEAD)
        return;
    while (w->known < tmng->top + TEXT_AHEAD && view_window_grow(w))
        ;
    if (!w->at_end && w->known < tmng->top + TEXT_AHEAD)
        view_window_load(w, tmng->top + TEXT_AHEAD);
    if (tmng->top >= tmng->line_count) {
        tmng->top = tmng->line_count > 0 ? tmng->line_count - 1 : 0;
        tmng->top_row = 0;
    }
}

int view_text_idle(void)
{
    return tmng->reader && view_window_grow(tmng->reader);
}

// ---------------------------------------------------------------- scrollbar of a long file

int view_text_long(void)
{
    return tmng->reader && tmng->reader->long_file;
}

// The share of the file one screen of average pieces takes.
int view_text_bar_len(void)
{
    text_window *w = tmng->reader;
    if (w->size <= 0)
        return VIEW_HEIGHT;
    float len = (float)tmng->view_lines * w->piece_bytes * (float)VIEW_HEIGHT / (float)w->size;
    if (len < TEXT_BAR_MIN)
        return TEXT_BAR_MIN;
    return len > VIEW_HEIGHT ? VIEW_HEIGHT : (int)len;
}

// Where piece pos starts; past the held pieces, where they end.
static off_t view_piece_offset(const text_window *w, int32_t pos)
{
    if (pos < w->first)
        return w->offsets[0];
    if (pos > w->first + w->count)
        return w->at_end ? w->known_end : w->offsets[w->count];
    return w->offsets[pos - w->first];
}

// 0 at the start of the file, 1 once the screen shows its end: the top line's
// offset against the offset it has when the last screen is shown.
float view_text_place(void)
{
    text_window *w = tmng->reader;
    off_t start = w->marks[0].offset;
    off_t top = view_piece_offset(w, tmng->top) - start;
    off_t shown = view_piece_offset(w, tmng->top + tmng->view_lines) - start - top;
    off_t last_top = w->size - start - shown;
    if (last_top <= 0 || top >= last_top)
        return top > 0 ? 1.0f : 0.0f;
    return (float)top / (float)last_top;
}

// ---------------------------------------------------------------- open and close

// The pieces of a small file never take more than m + m/506 + 1 bytes for m
// bytes of UTF-8 (a piece that ends inside a line holds at least 506), nor a
// window more than TEXT_WINDOW_LINES full pieces. Each byte of a file that
// converts may become `growth` bytes of UTF-8.
static size_t view_text_buf_size(off_t n, size_t growth)
{
    if (n >= TEXT_BUF_LIMIT)
        return TEXT_BUF_LIMIT;
    size_t m = (size_t)n * growth;
    size_t want = m + m / TEXT_PIECE_MIN + 1;
    return want < TEXT_BUF_LIMIT ? want : TEXT_BUF_LIMIT;
}

// The file's first bytes tell its encoding; 0, or -1 when they cannot be read.
static int view_detect_charset(text_window *w)
{
    char *head = (char *)malloc(VIEW_CHARSET_HEAD_MAX);
    if (!head)
        return -1;
    size_t got = fread(head, 1, VIEW_CHARSET_HEAD_MAX, w->file);
    view_charset_detect(&w->charset, head, got);
    free(head);
    if (w->charset.skip > (size_t)w->size)
        w->charset.skip = (size_t)w->size;
    w->converted_end = (off_t)w->charset.skip;
    return ferror(w->file) ? -1 : 0;
}

static void view_window_free(text_window *w)
{
    if (!w)
        return;
    if (w->file)
        fclose(w->file);
    view_charset_close(&w->charset);
    free(w->marks);
    free(w->text);
    free(w);
}

// Everything the window needs from its file before the first read: its
// size, its encoding, the first mark and room for its text; -1 when any of
// them fails.
static int view_window_setup(text_window *w, const char *path)
{
    w->marks = (text_mark *)malloc(TEXT_MARKS_MIN * sizeof *w->marks);
    if (!w->marks || fstat(fileno(w->file), &w->opened) != 0)
        return -1;
    w->size = w->opened.st_size;
    if (view_detect_charset(w) != 0)
        return -1;
    off_t start = (off_t)w->charset.skip;
    w->mark_cap = TEXT_MARKS_MIN;
    w->mark_step = TEXT_MARK_STEP;
    w->marks[0] = {start, 0};
    w->mark_count = 1;
    w->next_mark = TEXT_MARK_STEP;
    w->known_end = start;
    w->known_at_line = 1;
    w->buf_size = view_text_buf_size(w->size, w->charset.converts ? VIEW_CHARSET_GROWTH : 1);
    w->text = (char *)malloc(w->buf_size);
    if (!w->text)
        return -1;
    sys_copy_text(w->path, sizeof w->path, path);
    return 0;
}

// Takes f over on every path: the window closes it when it goes, and a
// window that cannot be made (NULL) has closed it already.
static text_window *view_window_new(FILE *f, const char *path)
{
    text_window *w = (text_window *)calloc(1, sizeof *w);
    if (!w) {
        fclose(f);
        return nullptr;
    }
    w->file = f;
    if (view_window_setup(w, path) != 0) {
        view_window_free(w);
        return nullptr;
    }
    return w;
}

int view_text_open(const char *path, int *top, int *row)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    text_window *w = view_window_new(f, path);
    if (!w)
        return -1;
    tmng->reader = w;
    view_window_fill(w, 0, 0, w->marks[0].offset, 1, w->charset.converts ? TEXT_GROW : TEXT_WINDOW_LINES);
    w->long_file = !w->at_end;
    *top = 0;
    *row = 0;
    if (view_place_recall(path, &w->opened, top, row) != 0 || *top <= 0)
        return 0;
    view_window_load(w, *top);
    if (*top >= w->known) {   // the place is past what the file holds now
        *top = 0;
        *row = 0;
    }
    return 0;
}

const char *view_text_held(void)
{
    return tmng && tmng->reader ? tmng->reader->text : nullptr;
}

void view_text_close(text_mng *m)
{
    text_window *w = m->reader;
    if (!w)
        return;
    view_place_remember(w->path, &w->opened, m->top, m->top_row);
    view_window_free(w);
    m->reader = nullptr;
}
