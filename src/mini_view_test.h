// What the viewer's tests reach past the module's contract: the per-instance
// record with its paged line store, and the scrolling and browser steps the
// slots are made of. The viewer and its tests include it; no other area does.
#ifndef MINI_VIEW_TEST_H
#define MINI_VIEW_TEST_H

#include <SDL.h>
#include <stdint.h>
#include "mini_screen.h"
#include "mini_view.h"
#include "mini_view_charset.h"

#define TEXT_PAGE_LINES 128
#define TEXT_PAGES      8
#define TEXT_MAX_LINES  (TEXT_PAGE_LINES * TEXT_PAGES)
#define TEXT_PIECE_MAX  512     // a text file is read in pieces of at most 511 bytes
#define DIR_MAX_ITEMS   1024
#define DIR_LABEL_MAX   528

struct text_line {
    const char *text;
    int32_t     index;
};

struct text_page {
    int32_t    page_no;
    text_page *prev;
    text_page *next;
    text_line *lines;
};

struct dir_item {
    char    label[DIR_LABEL_MAX];
    char    name[SYS_PATH_MAX];
    int32_t is_dir;
    int32_t hidden;
    int32_t is_music;
    int32_t is_text;
};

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
    int32_t     dir_mode;
    char        cur_dir[SYS_PATH_MAX];
    dir_item   *dir_items;
    const char *caption;
    text_page  *pages;
    text_page  *page_cache;
    char       *text_buf;
    int32_t     top_row;      // reading mode: rows of the top line scrolled past, when it is taller than the rows
    view_charset charset;     // text mode: the encoding the file is read in
};

extern text_mng *tmng;  // the active instance

// ---- line store ----
void        app_text_init_memory(void);
void        app_text_page_chain(void);
text_page  *app_text_page_by_pos(int pos);       // NULL when no page holds pos
void        app_text_push(const char *text, int index);  // dropped when full or NULL
const char *app_get_text_line(int pos);          // NULL outside the store
int         app_get_text_index(int pos);         // -1 outside the store
void        app_text_reset(void);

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
int  app_text_next_playable(int direction);      // item number, or -1

#endif
