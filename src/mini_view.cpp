// The list and text viewer: one module that runs as directory browser (id 1),
// text reader (id 2) or list chooser (id 4). Each instance owns a text_mng
// record with its paged line store; every operation here works on *tmng, the
// instance that is active.
#include "mini_view_test.h"

#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include "mini_db.h"
#include "mini_gui.h"
#include "mini_uty.h"

#define VIEW_SCREEN_H   (VIEW_TOP + VIEW_HEIGHT)
#define VIEW_INNER_X    2        // the inner cursor bar is set in by 2 px each side
#define TEXT_BUF_LIMIT  (TEXT_MAX_LINES * TEXT_PIECE_MAX)  // enough for the pieces the store keeps
#define TEXT_PIECE_MIN  (TEXT_PIECE_MAX - 6)  // a full piece cut back to a character boundary keeps this much
#define VIEW_TEXT_OUT_MAX (16 * 1024)          // UTF-8 bytes a text file is converted into at a time
#define VIEW_HOME_MAX   PATH_MAX // the working directory noted while a listing runs

text_mng *tmng;
int       g_font_size;

static SDL_Surface *g_surface;

// ---------------------------------------------------------------- line store

void app_text_page_chain(void)
{
    text_page *pages = tmng->pages;
    if (!pages)
        return;
    for (int i = 0; i < TEXT_PAGES; i++) {
        pages[i].page_no = i;
        pages[i].prev = i > 0 ? &pages[i - 1] : nullptr;
        pages[i].next = i < TEXT_PAGES - 1 ? &pages[i + 1] : nullptr;
    }
}

void app_text_init_memory(void)
{
    if (tmng->dir_mode)
        tmng->dir_items = (dir_item *)calloc(DIR_MAX_ITEMS, sizeof(dir_item));
    tmng->pages = (text_page *)calloc(TEXT_PAGES, sizeof(text_page));
    app_text_page_chain();
}

static void view_free_pages(text_mng *m)
{
    if (!m->pages)
        return;
    for (text_page *page = m->pages; page; page = page->next) {
        free(page->lines);
        page->lines = nullptr;
    }
    free(m->pages);
    m->pages = nullptr;
    m->page_cache = nullptr;
}

// The walk starts at the page found last, so reading in order rarely moves.
text_page *app_text_page_by_pos(int pos)
{
    text_page *page = tmng->page_cache ? tmng->page_cache : tmng->pages;
    int wanted = pos / TEXT_PAGE_LINES;
    while (page) {
        if (page->page_no == wanted) {
            tmng->page_cache = page;
            return page;
        }
        page = wanted < page->page_no ? page->prev : page->next;
    }
    return nullptr;
}

void app_text_push(const char *text, int index)
{
    if (!text)
        return;
    int pos = tmng->line_count;
    text_page *page = app_text_page_by_pos(pos);
    if (!page)
        return;
    if (!page->lines)
        page->lines = (text_line *)calloc(TEXT_PAGE_LINES, sizeof(text_line));
    if (!page->lines)
        return;
    text_line *entry = &page->lines[pos % TEXT_PAGE_LINES];
    entry->text = text;
    entry->index = index;
    tmng->line_count++;
}

static text_line *view_entry(int pos)
{
    if (pos < 0 || pos >= tmng->line_count)
        return nullptr;
    text_page *page = app_text_page_by_pos(pos);
    if (!page || !page->lines)
        return nullptr;
    return &page->lines[pos % TEXT_PAGE_LINES];
}

const char *app_get_text_line(int pos)
{
    text_line *entry = view_entry(pos);
    return entry ? entry->text : nullptr;
}

int app_get_text_index(int pos)
{
    text_line *entry = view_entry(pos);
    return entry ? entry->index : -1;
}

void app_text_reset(void)
{
    tmng->line_count = 0;
}

// ---------------------------------------------------------------- scrolling

void app_text_set_font(int font)
{
    g_font_size = font;
    tmng->line_height = text_get_height(font);
    if (tmng->line_height <= 0) {
        tmng->view_lines = 0;
        return;
    }
    tmng->view_lines = (VIEW_HEIGHT - tmng->line_height * tmng->footer_lines) / tmng->line_height;
}

static int view_line_rows(int pos)
{
    const char *text = app_get_text_line(pos);
    return text ? text_utf8_lines(tmng->font_index, "%s", text) : 1;
}

// Rows from the window's first row on, counted until they pass the screen's:
// more than view_lines when something is still below the last row.
static int view_rows_ahead(void)
{
    int rows = -tmng->top_row;
    for (int pos = tmng->top; pos < tmng->line_count && rows <= tmng->view_lines; pos++)
        rows += view_line_rows(pos);
    return rows;
}

// Reading mode: a top line taller than the rows scrolls row by row, the others
// by whole lines, until the last row of the text is shown.
static void view_read_down(void)
{
    text_mng *m = tmng;
    if (view_rows_ahead() <= m->view_lines)
        return;
    int rows = view_line_rows(m->top);
    if (rows > m->view_lines && m->top_row + 1 < rows) {
        m->top_row++;
        return;
    }
    m->top++;
    m->top_row = 0;
}

// The exact reverse of a move down: onto a tall line, its last row comes first.
static void view_read_up(void)
{
    text_mng *m = tmng;
    if (m->top_row > 0) {
        m->top_row--;
        return;
    }
    if (m->top <= 0)
        return;
    m->top--;
    int rows = view_line_rows(m->top);
    m->top_row = rows > m->view_lines ? rows - 1 : 0;
}

// After a font change the top line's rows change: the window stays within them.
static void view_fit_top_row(void)
{
    int rows = view_line_rows(tmng->top);
    if (rows <= tmng->view_lines)
        tmng->top_row = 0;
    else if (tmng->top_row >= rows)
        tmng->top_row = rows - 1;
}

void app_text_top(void)
{
    tmng->top = 0;
    tmng->cursor = 0;
    tmng->top_row = 0;
}

int app_text_bottom(void)
{
    text_mng *m = tmng;
    if (m->line_count > m->view_lines) {
        m->cursor = m->view_lines - 1;
        m->top = m->line_count - m->view_lines;
    } else {
        m->cursor = m->line_count - 1;
        m->top = 0;
    }
    return m->cursor;
}

void app_text_up_position(int wrap)
{
    text_mng *m = tmng;
    if (!m->cursor_mode) {
        view_read_up();
        return;
    }
    if (m->cursor > 0)
        m->cursor--;
    else if (m->top > 0)
        m->top--;
    else if (wrap)
        app_text_bottom();
}

void app_text_down_position(int wrap)
{
    text_mng *m = tmng;
    if (!m->cursor_mode) {
        view_read_down();
        return;
    }
    if (m->cursor + 1 < m->view_lines && m->top + m->cursor + 1 < m->line_count)
        m->cursor++;
    else if (m->top < m->line_count - m->view_lines)
        m->top++;
    else if (wrap)
        app_text_top();
}

// Positions past the end count one row each, as the drawing leaves them.
int app_text_actual_lines(void)
{
    int rows = -tmng->top_row;
    int n = 0;
    while (rows < tmng->view_lines) {
        int pos = tmng->top + n;
        rows += pos < tmng->line_count ? view_line_rows(pos) : 1;
        n++;
    }
    return n;
}

// Single precision throughout: the thumb's pixels depend on the rounding.
void app_text_adjust_bar(void)
{
    text_mng *m = tmng;
    if (m->line_count <= m->view_lines) {
        m->bar_len = VIEW_HEIGHT;
        m->bar_step = 0.0f;
        return;
    }
    float share = (float)m->view_lines / (float)m->line_count;
    float len = share * (float)VIEW_HEIGHT;
    m->bar_len = (int32_t)len;
    m->bar_step = (float)(VIEW_HEIGHT - m->bar_len) / (float)(m->line_count - m->view_lines);
}

void app_text_adjust_view(void)
{
    text_mng *m = tmng;
    if (m->cursor >= m->view_lines) {
        m->top = m->top + m->cursor + 1 - m->view_lines;
        m->cursor = m->view_lines - 1;
    }
    if (m->top < 0) {
        m->top = 0;
        m->cursor = 0;
    }
    if (!m->cursor_mode)
        view_fit_top_row();
    app_text_adjust_bar();
}

int app_text_current_pos(void)
{
    return tmng->top + tmng->cursor;
}

// ---------------------------------------------------------------- drawing

static void view_draw_fills(void)
{
    SDL_PixelFormat *format = g_surface->format;
    int track = SDL_MapRGB(format, 0, 64, 0);
    int thumb = SDL_MapRGB(format, 60, 220, 0);
    int bar = SDL_MapRGB(format, 80, 240, 20);
    int inner = SDL_MapRGB(format, 60, 220, 0);
    int locked = SDL_MUSTLOCK(g_surface);
    if (locked && SDL_LockSurface(g_surface) < 0)
        return;
    gui_draw_box_fill(g_surface, TEXT_AREA_W, VIEW_TOP, VIEW_BAR_W, VIEW_HEIGHT, track);
    // Wrapped lines let top pass line_count - view_lines: the thumb then rests
    // at the track's end instead of running past the screen.
    float travel = (float)tmng->top * tmng->bar_step;
    if (travel > (float)(VIEW_HEIGHT - tmng->bar_len))
        travel = (float)(VIEW_HEIGHT - tmng->bar_len);
    int thumb_y = (int)(travel + (float)VIEW_TOP);
    gui_draw_box_fill(g_surface, TEXT_AREA_W, thumb_y, VIEW_BAR_W, tmng->bar_len, thumb);
    if (tmng->cursor_mode) {
        int y = VIEW_TOP + tmng->cursor * tmng->line_height;
        gui_draw_box_fill(g_surface, 0, y, TEXT_AREA_W, tmng->line_height, bar);
        gui_draw_box_fill(g_surface, VIEW_INNER_X, y, TEXT_AREA_W - 2 * VIEW_INNER_X,
                          tmng->line_height / 2, inner);
    }
    if (locked)
        SDL_UnlockSurface(g_surface);
}

static void view_draw_lines(void)
{
    int font = tmng->font_index;
    if (tmng->view_lines <= 0 || tmng->top >= tmng->line_count)
        return;
    for (int row = 0, i = 0;; i++) {
        const char *text = app_get_text_line(tmng->top + i);
        if (!text)
            return;
        int y = VIEW_TOP + row * tmng->line_height;
        if (tmng->cursor_mode) {
            text_printf(font, g_surface, 0, y, i == tmng->cursor ? g_black : g_white, "%s", text);
            row++;
        } else {
            int skip = i == 0 ? tmng->top_row : 0;
            row += text_printf_lb_skip(font, g_surface, 0, y, text_get_w_limit(font), skip, tmng->view_lines,
                                       g_white, "%s", text);
        }
        if (row >= tmng->view_lines || tmng->top + i + 1 >= tmng->line_count)
            return;
    }
}

static void view_draw_footer(void)
{
    const char *footer = tmng->dir_mode ? tmng->cur_dir : tmng->caption;
    if (footer)
        text_printf(tmng->font_index, g_surface, 0, VIEW_SCREEN_H - tmng->line_height,
                    g_lightblue, "%s", footer);
}

static void app_text_draw(void)
{
    if (!tmng || !g_surface)
        return;
    view_draw_fills();
    view_draw_lines();
    view_draw_footer();
}

// ---------------------------------------------------------------- text and list loaders

// The pieces of the first 1024 lines never take more than m + m/506 + 1 bytes
// for m bytes of UTF-8 (a piece that ends inside a line holds at least 506),
// nor more than 1024 full pieces: a huge file costs at most TEXT_BUF_LIMIT.
// Each byte of a file that converts may become `growth` bytes of UTF-8.
static size_t view_text_buf_size(off_t n, size_t growth)
{
    if (n >= TEXT_BUF_LIMIT)
        return TEXT_BUF_LIMIT;
    size_t m = (size_t)n * growth;
    size_t want = m + m / TEXT_PIECE_MIN + 1;
    return want < TEXT_BUF_LIMIT ? want : TEXT_BUF_LIMIT;
}

// off_t, not long: on the 32-bit handheld a text file of 2 GiB or more would
// otherwise have no size and open empty.
static off_t view_file_size(FILE *f)
{
    if (fseeko(f, 0, SEEK_END) != 0)
        return -1;
    off_t n = ftello(f);
    if (fseeko(f, 0, SEEK_SET) != 0)
        return -1;
    return n;
}

// Cuts the file's text, converted to UTF-8, into the store's pieces: a piece
// ends at its line's LF or after TEXT_PIECE_MAX - 1 bytes, and goes right
// after the NUL of the piece before.
struct view_cutter {
    char  *buf;    // the text buffer
    size_t size;
    size_t used;   // bytes of the pieces pushed, their NULs included
    size_t len;    // bytes of the piece being cut, at buf + used
    int    count;  // pieces pushed
};

// A piece stops short of TEXT_PIECE_MAX - 1 bytes only where the buffer ends.
static size_t view_piece_limit(const view_cutter *c)
{
    size_t room = c->size - c->used;
    return (room < TEXT_PIECE_MAX ? room : TEXT_PIECE_MAX) - 1;
}

// Pushes the piece's first len bytes; the bytes past them, a character the
// limit would split, open the next piece.
static void view_push_piece(view_cutter *c, size_t len)
{
    char *piece = c->buf + c->used;
    char carry[VIEW_CHARSET_SEQ_MAX];
    size_t rest = c->len - len;
    memcpy(carry, piece + len, rest);
    piece[len] = '\0';
    cut_lf(piece);
    app_text_push(piece, c->count++);
    c->used += strlen(piece) + 1;
    memcpy(c->buf + c->used, carry, rest);
    c->len = rest;
}

// A full piece ends on the last character boundary in it.
static void view_push_full_piece(view_cutter *c)
{
    size_t fit = sys_utf8_fit(c->buf + c->used, c->len);
    view_push_piece(c, fit == 0 ? c->len : fit);
}

// 0, or -1 once the store or the buffer is full.
static int view_cut_pieces(view_cutter *c, const char *text, size_t n)
{
    while (n > 0) {
        if (c->count >= TEXT_MAX_LINES || c->size - c->used < 2)
            return -1;
        size_t limit = view_piece_limit(c);
        size_t take = n < limit - c->len ? n : limit - c->len;
        char *piece = c->buf + c->used;
        const char *lf = (const char *)memchr(text, '\n', take);
        size_t copy = lf ? (size_t)(lf - text) : take;
        memcpy(piece + c->len, text, copy);
        c->len += copy;
        text += lf ? copy + 1 : copy;
        n -= lf ? copy + 1 : copy;
        if (lf)
            view_push_piece(c, c->len);
        else if (c->len == limit)
            view_push_full_piece(c);
    }
    return 0;
}

// The text after the file's last LF is a piece of its own.
static void view_cut_last_piece(view_cutter *c)
{
    if (c->len > 0 && c->count < TEXT_MAX_LINES)
        view_push_piece(c, c->len);
}

// Moves the unconverted bytes to the block's start and reads more after
// them; the bytes the block then holds, and *last set at the file's end.
static size_t view_refill(FILE *f, char *block, size_t start, size_t have, int *last)
{
    have -= start;
    memmove(block, block + start, have);
    size_t want = VIEW_CHARSET_HEAD_MAX - have;
    size_t got = fread(block + have, 1, want, f);
    *last = got < want;
    return have + got;
}

// The file block by block through its encoding's conversion into the pieces;
// the head, read already for the detection, is the first block. A block is
// read on when less than a whole character is left in it, or when its last
// conversion moved nothing.
static void view_read_text(FILE *f, view_charset *cs, char *block, size_t have, view_cutter *c)
{
    char *out = block + VIEW_CHARSET_HEAD_MAX;
    size_t start = cs->skip < have ? cs->skip : have;
    int last = have < VIEW_CHARSET_HEAD_MAX;
    int stuck = 0;
    while (!last || start < have) {
        if (!last && (stuck || have - start < VIEW_CHARSET_SEQ_MAX)) {
            if (start == 0 && have == VIEW_CHARSET_HEAD_MAX)
                return;  // a full block without a whole character: no converter that works
            have = view_refill(f, block, start, have, &last);
            start = 0;
        }
        size_t written;
        size_t moved = view_charset_convert(cs, block + start, have - start, out, VIEW_TEXT_OUT_MAX,
                                            &written, last);
        start += moved;
        stuck = moved == 0 && written == 0;
        if (view_cut_pieces(c, out, written) < 0)
            return;
    }
    view_cut_last_piece(c);
}

// The head tells the encoding and so how large the converted text may grow.
static void view_load_text(FILE *f, off_t n, char *block)
{
    size_t have = fread(block, 1, VIEW_CHARSET_HEAD_MAX, f);
    view_charset *cs = &tmng->charset;
    view_charset_detect(cs, block, have);
    size_t size = view_text_buf_size(n, cs->converts ? VIEW_CHARSET_GROWTH : 1);
    tmng->text_buf = (char *)malloc(size);
    if (!tmng->text_buf)
        return;
    view_cutter c = {tmng->text_buf, size, 0, 0, 0};
    view_read_text(f, cs, block, have, &c);
}

static void app_text_store_text(void)
{
    if (!check_regular_file(sys_get_path()))
        return;
    FILE *f = fopen(sys_get_path(), "r");
    if (!f)
        return;
    off_t n = view_file_size(f);
    char *block = n >= 0 ? (char *)malloc(VIEW_CHARSET_HEAD_MAX + VIEW_TEXT_OUT_MAX) : nullptr;
    if (block)
        view_load_text(f, n, block);
    free(block);
    fclose(f);
    if (tmng->text_buf)
        app_text_adjust_bar();
}

static void app_text_store_menu(void)
{
    const menu_item *list = (const menu_item *)sys_get_ptr();
    if (!list)
        return;
    for (int i = 0; list[i].text; i++)
        app_text_push(list[i].text, i);
    app_text_adjust_bar();
}

// ---------------------------------------------------------------- browser

static dir_item *view_item(int item)
{
    if (!tmng->dir_items || item < 0 || item >= DIR_MAX_ITEMS)
        return nullptr;
    return &tmng->dir_items[item];
}

// dir, "/" unless dir is "/", then name; -1 when that does not fit in SYS_PATH_MAX.
static int view_join(char *dst, const char *dir, const char *name)
{
    const char *sep = strcmp(dir, "/") ? "/" : "";
    int n = snprintf(dst, SYS_PATH_MAX, "%s%s%s", dir, sep, name);
    return n < 0 || n >= SYS_PATH_MAX ? -1 : 0;
}

// A working directory too long for a path buffer falls back to the root.
static void view_getcwd(char *dst)
{
    if (!getcwd(dst, SYS_PATH_MAX))
        sys_copy_text(dst, SYS_PATH_MAX, "/");
}

static void view_note_entry(int i, const char *name)
{
    dir_item *item = &tmng->dir_items[i];
    memset(item, 0, sizeof *item);
    sys_copy_text(item->name, sizeof item->name, name);
    if (check_dir(name)) {
        item->is_dir = 1;
        snprintf(item->label, sizeof item->label, "<%s>", name);
        item->hidden = name[0] == '.' && strcmp(name, ".") && strcmp(name, "..");
    } else {
        sys_copy_text(item->label, sizeof item->label, name);
        item->hidden = name[0] == '.';
        item->is_music = check_music_file(name);
        item->is_text = check_text_file(name);
    }
    if (!item->hidden)
        app_text_push(item->label, i);
}

static void view_read_entries(DIR *dir)
{
    struct dirent *entry;
    for (int i = 0; i < DIR_MAX_ITEMS && (entry = readdir(dir)) != nullptr; i++)
        view_note_entry(i, entry->d_name);
}

// The listing runs inside cur_dir and always returns to the working
// directory it noted; a working directory it cannot note is not left.
void app_text_dir_list(void)
{
    char home[VIEW_HOME_MAX];
    if (!tmng->dir_items || !getcwd(home, sizeof home) || chdir(tmng->cur_dir) != 0)
        return;
    DIR *dir = opendir(".");
    if (dir) {
        view_read_entries(dir);
        closedir(dir);
        app_text_adjust_bar();
    }
    chdir(home);  // a home that vanished meanwhile leaves nowhere better to be
    if (!dir)
        printf("failed to dir open\n");
}

void app_text_up_dir(void)
{
    char *slash = strrchr(tmng->cur_dir, '/');
    if (!slash) {
        view_getcwd(tmng->cur_dir);
        return;
    }
    *slash = '\0';
    if (!tmng->cur_dir[0])
        sys_copy_text(tmng->cur_dir, sizeof tmng->cur_dir, "/");
}

static int app_text_down_dir(const char *name)
{
    char path[SYS_PATH_MAX];
    if (view_join(path, tmng->cur_dir, name) < 0)
        return -1;
    sys_copy_text(tmng->cur_dir, sizeof tmng->cur_dir, path);
    return 0;
}

static void app_text_call_pos(int item, int id)
{
    char path[SYS_PATH_MAX];
    dir_item *it = view_item(item);
    if (!it || view_join(path, tmng->cur_dir, it->name) < 0)
        return;
    sys_set_path(path);
    sys_call(id);
    sys_update();
}

static void app_text_view_text(int item)
{
    app_text_call_pos(item, SYS_ID_TEXT);
}

static void app_text_play_music(int item)
{
    app_text_call_pos(item, SYS_ID_MUSIC);
}

static void app_text_enter_object(int item)
{
    dir_item *it = view_item(item);
    if (!it)
        return;
    if (it->is_text)
        app_text_view_text(item);
    else if (it->is_music)
        app_text_play_music(item);
}

// After a change of directory: list it afresh with the first line selected.
static void view_relist(void)
{
    app_text_reset();
    app_text_dir_list();
    app_text_top();
    sys_update();
}

static void view_open_dir_item(int item)
{
    dir_item *it = view_item(item);
    if (!it)
        return;
    if (!it->is_dir) {
        app_text_enter_object(item);
        return;
    }
    if (!strcmp(it->name, ".."))
        app_text_up_dir();
    else if (strcmp(it->name, ".") && app_text_down_dir(it->name) < 0)
        return;
    view_relist();
}

static int app_text_cursor_to_object(const char *name)
{
    app_text_top();
    for (int n = 0; n < tmng->line_count; n++) {
        dir_item *it = view_item(app_get_text_index(app_text_current_pos()));
        if (it && !strcmp(it->name, name))
            return 0;
        app_text_down_position(0);
    }
    app_text_top();
    return -1;
}

static void view_start_dir(void)
{
    char name[SYS_PATH_MAX];
    sys_copy_text(tmng->cur_dir, sizeof tmng->cur_dir, sys_get_path());
    if (!tmng->cur_dir[0])
        view_getcwd(tmng->cur_dir);
    if (check_dir(tmng->cur_dir)) {
        app_text_dir_list();
        return;
    }
    last_path(name, tmng->cur_dir);
    app_text_up_dir();
    app_text_dir_list();
    if (app_text_cursor_to_object(name) == 0)
        app_text_enter_object(app_get_text_index(app_text_current_pos()));
}

// The line selected at the start is examined last, so a lone music file is
// found again.
int app_text_next_playable(int direction)
{
    if (!tmng->dir_mode || tmng->line_count == 0)
        return -1;
    for (int n = 0; n < tmng->line_count; n++) {
        if (direction > 0)
            app_text_down_position(1);
        else
            app_text_up_position(1);
        int item = app_get_text_index(app_text_current_pos());
        dir_item *it = view_item(item);
        if (it && it->is_music)
            return item;
    }
    return -1;
}

// ---------------------------------------------------------------- module slots

static void app_text_load_list(void)
{
    if (tmng->dir_mode)
        view_start_dir();
    else if (tmng->list_mode)
        app_text_store_menu();
    else
        app_text_store_text();
}

static void view_set_mode(text_mng *m, int id)
{
    if (id == SYS_ID_LIST) {
        m->list_mode = 1;
        sys_set_int(0);
    } else if (id == SYS_ID_TEXT) {
        m->cursor_mode = 0;
        sys_set_int(0);
    } else {
        m->dir_mode = 1;
    }
}

static void app_text_init(SDL_Surface *surface)
{
    g_surface = surface;
    text_mng *m = (text_mng *)calloc(1, sizeof *m);
    tmng = m;
    if (!m) {
        sys_return(VIEW_NO_MEMORY);
        return;
    }
    sys_set_saveptr(m);
    m->cursor_mode = 1;
    view_set_mode(m, sys_get_id());
    m->caption = sys_get_msg_caption();
    m->footer_lines = m->caption || m->dir_mode ? 1 : 0;
    app_text_init_memory();
    m->font_index = g_font_size >= 0 && g_font_size < TEXT_FONTS ? g_font_size : 0;
    app_text_set_font(m->font_index);
    // The browser may open a child from here, which moves tmng: keep to m.
    app_text_load_list();
    m->page_cache = m->pages;
}

static void app_text_free(void)
{
    text_mng *m = tmng;
    if (!m)
        return;
    free(m->text_buf);
    view_charset_close(&m->charset);
    free(m->dir_items);
    view_free_pages(m);
    free(m);
    tmng = nullptr;
}

static int app_text_loop(int)
{
    return 0;
}

// The player's next and previous move on to the neighbouring music file.
static void app_text_back(void *saved)
{
    tmng = (text_mng *)saved;
    if (!tmng || sys_get_result_id() != SYS_ID_MUSIC)
        return;
    int value = sys_get_result_value();
    if (value == MUSIC_NEXT)
        app_text_play_music(app_text_next_playable(1));
    else if (value == MUSIC_PREV)
        app_text_play_music(app_text_next_playable(-1));
}

static void app_text_down(void)
{
    app_text_down_position(0);
    sys_update();
}

static void app_text_up(void)
{
    app_text_up_position(0);
    sys_update();
}

static void view_cycle_font(int step)
{
    tmng->font_index = (tmng->font_index + step + TEXT_FONTS) % TEXT_FONTS;
    app_text_set_font(tmng->font_index);
    app_text_adjust_view();
    sys_update();
}

static void app_text_left(void)
{
    view_cycle_font(-1);
}

static void app_text_right(void)
{
    view_cycle_font(1);
}

static void app_text_enter(void)
{
    int index = app_get_text_index(app_text_current_pos());
    if (index < 0)
        return;
    if (tmng->list_mode)
        sys_return(index);  // the entry's position; 1 reads as VIEW_NO_MEMORY too
    else if (tmng->dir_mode)
        view_open_dir_item(index);
}

static void app_text_cancel(void)
{
    if (!tmng->dir_mode) {
        sys_return(LIST_CANCEL);
        return;
    }
    app_text_up_dir();
    view_relist();
}

static void app_text_menu(void)
{
    if (tmng->dir_mode) {
        sys_set_path(tmng->cur_dir);
        sys_return(DIR_MENU);
    } else if (tmng->list_mode) {
        sys_return(LIST_MENU);
    }
}

static callback_table text_callback = {
    app_text_init,    // init
    app_text_free,    // free
    app_text_loop,    // loop
    app_text_draw,    // draw
    app_text_back,    // back
    app_text_down,    // down
    app_text_up,      // up
    app_text_left,    // left
    app_text_right,   // right
    app_text_enter,   // enter
    app_text_cancel,  // cancel
    app_text_menu,    // menu
};

callback_table *text_get_callback(void)
{
    return &text_callback;
}
