// What the viewer's tests reach past the module's contract: the per-instance
// record with its paged line store, and the scrolling and browser steps the
// slots are made of. The viewer and its tests include it; no other area does.
#ifndef MINI_VIEW_TEST_H
#define MINI_VIEW_TEST_H

#include <SDL.h>
#include <stdint.h>
#include "mini_screen.h"
#include "mini_view.h"

#define TEXT_PAGE_LINES   128
#define TEXT_PAGES        8        // pages made at start; the store grows by doubling them
#define TEXT_PAGES_MAX    32768    // the store holds at most TEXT_PAGES_MAX * TEXT_PAGE_LINES lines
#define TEXT_WINDOW_LINES 1024     // pieces of a text file held around the top line
#define TEXT_PIECE_MAX    512      // a text file is read in pieces of at most 511 bytes
#define DIR_FIRST_ITEMS   1024     // items made at start; the array grows by doubling
#define DIR_POOL_BYTES    16384    // one block of the listing's names and labels
#define VIEW_PLACES_FILE  "vesktrob.places"
#define VIEW_PLACES_MAX   100

struct text_line {
    const char *text;
    int32_t     index;
};

// Page i of the page array holds positions i * TEXT_PAGE_LINES on; next
// chains the pages in order for their release.
struct text_page {
    text_page *next;
    text_line *lines;
};

// Label and name live in the listing's pool of names.
struct dir_item {
    const char *label;
    const char *name;
    int32_t is_dir;
    int32_t hidden;
    int32_t is_music;
    int32_t is_text;
};

// A block of the pool that holds a listing's names and labels; blocks are
// kept and refilled by the next listing.
struct dir_pool {
    dir_pool *next;
    size_t    used;
    char      text[DIR_POOL_BYTES];
};

struct text_window;  // the text reader's window over its file (mini_view_text.cpp)

struct text_mng {
    int32_t     font_index;
    int32_t     line_height;
    int32_t     view_lines;
    int32_t     footer_lines;
    int32_t     top;
    int32_t     line_count;
    int32_t     cursor;
    int32_t     cursor_mode;
    int32_t     bar_len;
    float       bar_step;
    int32_t     list_mode;
    int32_t     text_mode;
    int32_t     dir_mode;
    char        cur_dir[SYS_PATH_MAX];
    dir_item   *dir_items;
    const char *caption;      // the footer's text: the shared caption, or the reader's book_name
    text_page  *pages;
    int32_t     top_row;      // reading mode: rows of the top line scrolled past, when it is taller than the rows
    int32_t     page_total;   // pages in the page array
    int32_t     dir_cap;      // items in dir_items
    dir_pool   *dir_names;    // the listing's names and labels
    dir_pool   *dir_fill;     // the block of dir_names being written
    text_window *reader;      // text mode: the window over the file, else NULL
    const list_steps *steps;  // list mode: rows that step in place, else NULL
    char        book_name[SYS_PATH_MAX];  // text mode: the file's name, which the footer shows
};

extern text_mng *tmng;  // the active instance

// ---- line store ----
void        app_text_init_memory(void);
void        app_text_page_chain(void);             // links each page to the next; nothing without pages
text_page  *app_text_page_by_pos(int pos);       // NULL when no page holds pos
void        app_text_push(const char *text, int index);  // dropped when full or NULL
const char *app_get_text_line(int pos);          // NULL outside the store
int         app_get_text_index(int pos);         // -1 outside the store
void        app_text_reset(void);

// ---- the text reader's window (mini_view_text.cpp) ----
int         view_text_open(const char *path, int *top, int *row);  // -1 when unreadable or out of memory: nothing held; else the place to show
void        view_text_close(text_mng *m);        // remembers the place (view_place_remember) and lets the file go
const char *view_text_held(void);                // the window's text buffer; NULL without a reader
text_line  *view_text_entry(int pos);            // NULL past what the file holds
void        view_text_ahead(void);               // keeps line_count past the pieces below top
int         view_text_idle(void);                // reads on a first window that holds less than the others; 1 when it did
int         view_text_long(void);                // 1 when the scrollbar follows bytes, not lines
int         view_text_bar_len(void);             // the long file's thumb length
float       view_text_place(void);               // 0 at the file's start .. 1 at its last screen

// ---- the reader's places (mini_view_places.cpp) ----
struct stat;
int  view_place_recall(const char *path, const struct stat *st, int *top, int *row);  // -1 when none fits this size and time
void view_place_remember(const char *path, const struct stat *st, int top, int row);  // kept until view_place_flush
void view_place_flush(void);                     // saves what was remembered since; a failed save is let go

// ---- scrolling ----
void app_text_set_font(int font);
void app_text_up_position(int wrap);
void app_text_down_position(int wrap);
int  app_text_actual_lines(void);               // the top line's rows scrolled past count none
void app_text_adjust_view(void);
void app_text_adjust_bar(void);
void app_text_top(void);
int  app_text_bottom(void);
int  app_text_current_pos(void);

// ---- directory browser ----
void app_text_dir_list(void);                    // nothing listed when cur_dir cannot be entered or read
void app_text_up_dir(void);

#endif
