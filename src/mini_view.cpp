// The list and text viewer: one module that runs as directory browser (id 1),
// text reader (id 2) or list chooser (id 4). Each instance owns a text_mng
// record with its paged line store; every operation here works on *tmng, the
// instance that is active.
#include "mini_view_test.h"

#include <assert.h>
#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include "mini_db.h"
#include "mini_gui.h"
#include "mini_music_format.h"
#include "mini_music.h"
#include "mini_music_options.h"
#include "mini_uty.h"

#define VIEW_SCREEN_H   (VIEW_TOP + VIEW_HEIGHT)
#define VIEW_INNER_X    2        // the inner cursor bar is set in by 2 px each side
#define VIEW_HOME_MAX   PATH_MAX // the working directory noted while a listing runs

text_mng *tmng;
int       g_font_size;

static SDL_Surface *view_surface;

// ---------------------------------------------------------------- line store

void app_text_page_chain(void)
{
    text_page *pages = tmng->pages;
    if (!pages)
        return;
    int total = tmng->page_total;
    for (int i = 0; i < total; i++)
        pages[i].next = i < total - 1 ? &pages[i + 1] : nullptr;
}

void app_text_init_memory(void)
{
    if (tmng->dir_mode) {
        tmng->dir_items = (dir_item *)calloc(DIR_FIRST_ITEMS, sizeof(dir_item));
        tmng->dir_cap = tmng->dir_items ? DIR_FIRST_ITEMS : 0;
    }
    tmng->pages = (text_page *)calloc(TEXT_PAGES, sizeof(text_page));
    tmng->page_total = tmng->pages ? TEXT_PAGES : 0;
    app_text_page_chain();
}

// An array of *count elements doubled, its new half zeroed; NULL, with the
// array and *count as they were, when it is empty, past max elements or
// without memory.
static void *view_double(void *array, int *count, size_t size, int max)
{
    if (*count <= 0 || *count > max / 2)
        return nullptr;
    char *grown = (char *)realloc(array, (size_t)*count * 2 * size);
    if (!grown)
        return nullptr;
    memset(grown + (size_t)*count * size, 0, (size_t)*count * size);
    *count *= 2;
    return grown;
}

// Doubles the page array; the chain is made again since the pages moved.
static int view_grow_pages(void)
{
    text_mng *m = tmng;
    text_page *pages = (text_page *)view_double(m->pages, &m->page_total, sizeof *pages, TEXT_PAGES_MAX);
    if (!pages)
        return -1;
    m->pages = pages;
    app_text_page_chain();
    return 0;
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
    m->page_total = 0;
}

// Pages are found by their number, so a position costs the same anywhere in
// the store; truncation puts positions -127 .. -1 on page 0 as well.
text_page *app_text_page_by_pos(int pos)
{
    int wanted = pos / TEXT_PAGE_LINES;
    if (!tmng->pages || pos < -(TEXT_PAGE_LINES - 1) || wanted >= tmng->page_total)
        return nullptr;
    return &tmng->pages[wanted];
}

void app_text_push(const char *text, int index)
{
    if (!text)
        return;
    int pos = tmng->line_count;
    if (tmng->pages && pos / TEXT_PAGE_LINES >= tmng->page_total && view_grow_pages() != 0)
        return;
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
    if (tmng->reader)
        return view_text_entry(pos);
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
    view_text_ahead();
    if (view_rows_ahead() <= m->view_lines)
        return;
    int rows = view_line_rows(m->top);
    if (rows > m->view_lines && m->top_row + 1 < rows) {
        m->top_row++;
        return;
    }
    m->top++;
    m->top_row = 0;
    view_text_ahead();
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
    if (view_text_long()) {
        m->bar_len = view_text_bar_len();
        m->bar_step = 0.0f;
        return;
    }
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

// Wrapped lines let top pass line_count - view_lines: the thumb then rests
// at the track's end instead of running past the screen. A long file's thumb
// follows the top line's place among the file's bytes.
static float view_thumb_travel(void)
{
    float room = (float)(VIEW_HEIGHT - tmng->bar_len);
    if (view_text_long())
        return view_text_place() * room;
    float travel = (float)tmng->top * tmng->bar_step;
    return travel > room ? room : travel;
}

static void view_draw_fills(void)
{
    SDL_PixelFormat *format = view_surface->format;
    int track = SDL_MapRGB(format, 0, 64, 0);
    int thumb = SDL_MapRGB(format, 60, 220, 0);
    int bar = SDL_MapRGB(format, 80, 240, 20);
    int inner = SDL_MapRGB(format, 60, 220, 0);
    int locked = SDL_MUSTLOCK(view_surface);
    if (locked && SDL_LockSurface(view_surface) < 0)
        return;
    gui_draw_box_fill(view_surface, TEXT_AREA_W, VIEW_TOP, VIEW_BAR_W, VIEW_HEIGHT, track);
    int thumb_y = (int)(view_thumb_travel() + (float)VIEW_TOP);
    gui_draw_box_fill(view_surface, TEXT_AREA_W, thumb_y, VIEW_BAR_W, tmng->bar_len, thumb);
    if (tmng->cursor_mode) {
        int y = VIEW_TOP + tmng->cursor * tmng->line_height;
        gui_draw_box_fill(view_surface, 0, y, TEXT_AREA_W, tmng->line_height, bar);
        gui_draw_box_fill(view_surface, VIEW_INNER_X, y, TEXT_AREA_W - 2 * VIEW_INNER_X,
                          tmng->line_height / 2, inner);
    }
    if (locked)
        SDL_UnlockSurface(view_surface);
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
            text_printf(font, view_surface, 0, y, i == tmng->cursor ? g_black : g_white, "%s", text);
            row++;
        } else {
            int skip = i == 0 ? tmng->top_row : 0;
            row += text_printf_lb_skip(font, view_surface, 0, y, text_get_w_limit(font), skip, tmng->view_lines,
                                       g_white, "%s", text);
        }
        if (row >= tmng->view_lines || tmng->top + i + 1 >= tmng->line_count)
            return;
    }
}

static void view_draw_footer(void)
{
    const char *footer = tmng->dir_mode ? tmng->cur_dir : tmng->caption;
    if (tmng->footer_lines && footer)
        text_printf(tmng->font_index, view_surface, 0, VIEW_SCREEN_H - tmng->line_height,
                    g_lightblue, "%s", footer);
}

static void app_text_draw(void)
{
    if (!tmng || !view_surface)
        return;
    view_draw_fills();
    view_draw_lines();
    view_draw_footer();
}

// ---------------------------------------------------------------- text and list loaders

// The reader opens where it was left when the file is as it was then.
static void app_text_store_text(void)
{
    int top, row;
    if (!check_regular_file(sys_get_path()) || view_text_open(sys_get_path(), &top, &row) != 0)
        return;
    tmng->top = top;
    tmng->top_row = row;
    view_fit_top_row();
    view_text_ahead();
    app_text_adjust_bar();
}

static void app_text_store_menu(void)
{
    if (tmng->steps) {
        for (int i = 0; tmng->steps->rows[i]; i++)
            app_text_push(tmng->steps->rows[i], i);
        app_text_adjust_bar();
        return;
    }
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
    if (!tmng->dir_items || item < 0 || item >= tmng->dir_cap)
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

static void view_free_names(text_mng *m)
{
    while (m->dir_names) {
        dir_pool *next = m->dir_names->next;
        free(m->dir_names);
        m->dir_names = next;
    }
}

// The pool's blocks are kept from one listing to the next, which writes
// them again from the first.
static void view_reuse_names(void)
{
    for (dir_pool *p = tmng->dir_names; p; p = p->next)
        p->used = 0;
    tmng->dir_fill = tmng->dir_names;
}

// Room for n bytes in the block being filled, or in the next one; NULL when
// no memory is left. What a block has left when a name does not fit stays unused.
static char *view_pool_take(size_t n)
{
    text_mng *m = tmng;
    dir_pool **link = m->dir_fill ? &m->dir_fill->next : &m->dir_names;
    if (!m->dir_fill || m->dir_fill->used + n > DIR_POOL_BYTES) {
        if (!*link) {
            *link = (dir_pool *)malloc(sizeof(dir_pool));
            if (!*link)
                return nullptr;
            (*link)->next = nullptr;
            (*link)->used = 0;
        }
        m->dir_fill = *link;
    }
    char *at = m->dir_fill->text + m->dir_fill->used;
    m->dir_fill->used += n;
    return at;
}

// A directory's label is its name in angle brackets.
static int view_name_item(dir_item *item, const char *name, int is_dir)
{
    size_t len = strlen(name);
    char *text = view_pool_take(is_dir ? 2 * len + 4 : len + 1);
    if (!text)
        return -1;
    memcpy(text, name, len + 1);
    item->name = text;
    item->label = text;
    if (is_dir) {
        char *label = text + len + 1;
        snprintf(label, len + 3, "<%s>", name);
        item->label = label;
    }
    return 0;
}

// Item i exists: the array doubles when the listing reaches its end.
static int view_item_room(int i)
{
    text_mng *m = tmng;
    if (i < m->dir_cap)
        return 0;
    dir_item *items = (dir_item *)view_double(m->dir_items, &m->dir_cap, sizeof *items, INT_MAX);
    if (!items)
        return -1;
    m->dir_items = items;
    return 0;
}

// -1 when there is no room left for the entry: the listing stops there.
static int view_note_entry(int i, const char *name)
{
    if (view_item_room(i) != 0)
        return -1;
    dir_item *item = &tmng->dir_items[i];
    memset(item, 0, sizeof *item);
    int is_dir = check_dir(name);
    if (view_name_item(item, name, is_dir) != 0)
        return -1;
    if (is_dir) {
        item->is_dir = 1;
        item->hidden = name[0] == '.' && strcmp(name, ".") && strcmp(name, "..");
    } else {
        item->hidden = name[0] == '.';
        item->is_music = check_music_file(name);
        item->is_text = check_text_file(name);
    }
    if (!item->hidden)
        app_text_push(item->label, i);
    return 0;
}

static void view_read_entries(DIR *dir)
{
    struct dirent *entry;
    view_reuse_names();
    for (int i = 0; (entry = readdir(dir)) != nullptr; i++)
        if (view_note_entry(i, entry->d_name) != 0)
            return;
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
    view_place_flush();   // before a child that may end the run
    sys_call(id);
    sys_update();
}

static void app_text_view_text(int item)
{
    app_text_call_pos(item, SYS_ID_TEXT);
}

// The player's play-on through this listing (below).
static void view_playon_set(void);

static void app_text_play_music(int item)
{
    view_playon_set();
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

// Exactly one mode flag is set, and only the reader reads without a cursor bar.
static void view_assert_mode(const text_mng *m)
{
    assert(m->list_mode + m->text_mode + m->dir_mode == 1);
    assert(m->cursor_mode == !m->text_mode);
    (void)m;
}

static void view_set_mode(text_mng *m, int id)
{
    if (id == SYS_ID_LIST) {
        m->list_mode = 1;
        if (sys_get_int() == SYS_LIST_STEPS)
            m->steps = (const list_steps *)sys_get_ptr();
        sys_set_int(0);
    } else if (id == SYS_ID_TEXT) {
        m->text_mode = 1;
        m->cursor_mode = 0;
        sys_set_int(0);
    } else {
        m->dir_mode = 1;
    }
}

static void app_text_init(SDL_Surface *surface)
{
    view_surface = surface;
    text_mng *m = (text_mng *)calloc(1, sizeof *m);
    tmng = m;
    if (!m) {
        sys_return(VIEW_NO_MEMORY);
        return;
    }
    sys_set_saveptr(m);
    m->cursor_mode = 1;
    view_set_mode(m, sys_get_id());
    view_assert_mode(m);
    m->caption = m->steps ? m->steps->caption : sys_get_msg_caption();
    m->footer_lines = m->caption || m->dir_mode ? 1 : 0;
    if (m->text_mode)   // a book shows its own name, as the browser its directory
        m->caption = last_path(m->book_name, sys_get_path());
    app_text_init_memory();
    m->font_index = g_font_size >= 0 && g_font_size < TEXT_FONTS ? g_font_size : 0;
    app_text_set_font(m->font_index);
    // The browser may open a child from here, which moves tmng: keep to m.
    app_text_load_list();
}

static void app_text_free(void)
{
    text_mng *m = tmng;
    if (!m)
        return;
    view_text_close(m);
    if (sys_quit_flag)
        view_place_flush();   // no pass follows to save it
    free(m->dir_items);
    view_free_names(m);
    view_free_pages(m);
    free(m);
    tmng = nullptr;
}

// A closed book's place is saved here, on the pass after the screen below it
// was drawn again: the save waits for the disk, the way back must not. Idle
// passes read on a converted file's first window, whose thumb may change then.
// Rows that step in place tick their owner, which may close them.
static int app_text_loop(int ticks)
{
    view_place_flush();
    if (!tmng)
        return 0;
    if (tmng->steps) {
        if (tmng->steps->tick && tmng->steps->tick(ticks))
            sys_return(LIST_CANCEL);
        return 0;
    }
    int len = tmng->bar_len, was_long = view_text_long();
    float step = tmng->bar_step;
    if (!view_text_idle())
        return 0;
    app_text_adjust_bar();
    if (tmng->bar_len != len || tmng->bar_step != step || view_text_long() != was_long)
        sys_update_flag = 1;
    return 0;
}

// The music files of the listing, counted in line order: their number, and
// the count of the one on the selected line (-1 when it holds none).
static int view_music_count(int *selected)
{
    int count = 0, at = app_text_current_pos();
    *selected = -1;
    for (int line = 0; line < tmng->line_count; line++) {
        dir_item *it = view_item(app_get_text_index(line));
        if (!it || !it->is_music)
            continue;
        if (line == at)
            *selected = count;
        count++;
    }
    return count;
}

// The line of music file n of the listing; -1 when none.
static int view_music_line(int n)
{
    for (int line = 0; line < tmng->line_count; line++) {
        dir_item *it = view_item(app_get_text_index(line));
        if (it && it->is_music && n-- == 0)
            return line;
    }
    return -1;
}

// Moves the selection to music file n of the listing the way the cursor
// moves, going way, round the ends; its item number, or -1 when none.
static int view_select_music(int n, int way)
{
    int line = view_music_line(n);
    if (line < 0)
        return -1;
    for (int step = 0; step < tmng->line_count && app_text_current_pos() != line; step++) {
        if (way == MUSIC_PREV)
            app_text_up_position(1);
        else
            app_text_down_position(1);
    }
    return app_get_text_index(line);
}

// Play-on through the directory's music files in the play order, for the
// player to join the next song to the one playing: the browser whose
// listing it is (the options list may be the current module meanwhile).
static text_mng *view_playon_dir;

static int view_playon_peek(int ahead, char *path, size_t size)
{
    text_mng *keep = tmng;
    tmng = view_playon_dir;
    int selected, count = view_music_count(&selected);
    int next = music_order_peek(selected, count, ahead);
    int line = next == MUSIC_ORDER_END ? -1 : view_music_line(next);
    dir_item *it = line < 0 ? nullptr : view_item(app_get_text_index(line));
    char joined[SYS_PATH_MAX];
    int rc = it && view_join(joined, tmng->cur_dir, it->name) == 0 && strlen(joined) < size ? 0 : -1;
    if (rc == 0)
        sys_copy_text(path, size, joined);
    tmng = keep;
    return rc;
}

static void view_playon_advance(int steps)
{
    text_mng *keep = tmng;
    tmng = view_playon_dir;
    for (int i = 0; i < steps; i++) {
        int selected, count = view_music_count(&selected);
        int next = music_order_next(selected, count, MUSIC_NEXT);
        if (next == MUSIC_ORDER_END)
            break;
        view_select_music(next, MUSIC_NEXT);
    }
    tmng = keep;
}

static const music_playon view_playon = {view_playon_peek, view_playon_advance};

static void view_playon_set(void)
{
    view_playon_dir = tmng;
    music_set_playon(tmng->dir_mode ? &view_playon : nullptr);
}

// The player's next and previous move on through the directory's music
// files in the play order; where the order ends, the list stays on show.
static void app_text_back(void *saved)
{
    tmng = (text_mng *)saved;
    if (!tmng)
        return;
    view_assert_mode(tmng);
    if (sys_get_result_id() != SYS_ID_MUSIC || !tmng->dir_mode)
        return;
    int value = sys_get_result_value();
    if (value != MUSIC_NEXT && value != MUSIC_PREV)
        return;
    int selected, count = view_music_count(&selected);
    int next = music_order_next(selected, count, value);
    if (next != MUSIC_ORDER_END)
        app_text_play_music(view_select_music(next, value));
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

// Rows that step in place step the one under the cursor; the others change the font.
static void view_step_or_font(int way)
{
    int index = app_get_text_index(app_text_current_pos());
    if (!tmng->steps) {
        view_cycle_font(way);
    } else if (index >= 0) {
        tmng->steps->step(index, way);
        sys_update();
    }
}

static void app_text_left(void)
{
    view_step_or_font(-1);
}

static void app_text_right(void)
{
    view_step_or_font(1);
}

static void app_text_enter(void)
{
    view_assert_mode(tmng);
    int index = app_get_text_index(app_text_current_pos());
    if (index < 0)
        return;
    if (tmng->steps)
        view_step_or_font(1);
    else if (tmng->list_mode)
        sys_return(index);  // the entry's position, never a named result
    else if (tmng->dir_mode)
        view_open_dir_item(index);
}

static void app_text_cancel(void)
{
    view_assert_mode(tmng);
    if (!tmng->dir_mode) {
        sys_return(LIST_CANCEL);
        return;
    }
    app_text_up_dir();
    view_relist();
}

static void app_text_menu(void)
{
    view_assert_mode(tmng);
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
