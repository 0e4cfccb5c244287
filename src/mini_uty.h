// The module framework and utilities: the stack of screens and the shared
// parameters that pass between them, the settings file, path and file-kind
// helpers, and the one reading of UTF-8 and the one bounded text copy that
// every area uses.
#ifndef MINI_UTY_H
#define MINI_UTY_H

#include <SDL.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#define SYS_PATH_MAX    4096  // any path the file system takes (PATH_MAX): path, last played, search path list, string settings
#define SYS_CAPTION_MAX 128
#define SYS_STR_MAX     1024
#define SYS_STACK_MAX   16

enum {
    SYS_ID_MENU  = 0,
    SYS_ID_DIR   = 1,
    SYS_ID_TEXT  = 2,
    SYS_ID_MUSIC = 3,
    SYS_ID_LIST  = 4,
};

// The result protocol: the values a module hands to sys_return and its
// caller's back slot reads with sys_get_result_value. The list chooser
// answers a chosen entry with the entry's position, 0 or more; every named
// result is negative and each its own, so that no failure or button reads
// as a choice.
enum {
    LIST_CANCEL    = -1,  // list chooser or text reader: cancel
    LIST_MENU      = -2,  // list chooser: menu button
    MUSIC_LEAVE    = -3,  // player: cancel, stay where the caller was
    MUSIC_NEXT     = -4,  // player: the song ended, or right: play the next one
    MUSIC_PREV     = -5,  // player: left early in the song: play the previous one
    DIR_MENU       = -6,  // browser: menu button, its directory in the path parameter
    VIEW_NO_MEMORY = -7,  // viewer: its state record could not be allocated
    MUSIC_STAY     = -8,  // player, within itself: no result asked for yet; never returned
};

// A module: twelve handler slots, any of which may be NULL.
struct callback_table {
    void (*init)(SDL_Surface *screen);
    void (*free)(void);
    int  (*loop)(int ticks);
    void (*draw)(void);
    void (*back)(void *saved);
    void (*down)(void);
    void (*up)(void);
    void (*left)(void);
    void (*right)(void);
    void (*enter)(void);
    void (*cancel)(void);
    void (*menu)(void);
};

// A list whose rows step through values in place (the player's options): the
// list chooser shows the rows' texts; enter and right step the row under the
// cursor on (+1), left back (-1); cancel and menu return as in any list.
struct list_steps {
    const char *const *rows;            // the rows' texts, NULL-ended; a step may change them
    const char        *caption;
    void (*step)(int row, int way);
    int  (*tick)(int ticks);            // every pass while the list is open; 1 closes it as cancel does
};

// What the integer parameter tells the list chooser about the pointer parameter.
#define SYS_LIST_MENU  1   // a menu list (menu_item array)
#define SYS_LIST_STEPS 2   // a list_steps record

// Read directly by the main loop.
extern int sys_quit_flag;
extern int sys_update_flag;

// ---- UTF-8: every area reads its bytes here ----
// One table says what each lead byte starts, read one of three ways; they
// differ only on bytes that are no UTF-8.
#define SYS_UTF8_SEQ_MAX 6   // the longest sequence a lead byte claims

enum sys_utf8_reading {
    SYS_UTF8_MEASURE,  // the line measure's: 0xC0-0xFD lead 2 to 6 bytes; 0x80-0xBF, 0xFE, 0xFF start none
    SYS_UTF8_RENDER,   // as text has always been drawn: 0x80-0xBF stand for themselves, 0xF0-0xFF lead 4 bytes
    SYS_UTF8_STRICT,   // well formed: leads 0xC2-0xF4 only (sys_utf8_strict also checks what follows)
};

// One character as a text holds it, well formed or not.
struct sys_utf8_char {
    int      claim;  // bytes its lead byte claims; 0 for a byte that starts none
    int      bytes;  // bytes it takes: the claim, cut short at a NUL; 1 for a byte that starts none
    uint32_t code;   // its value from the lead's and the next bytes' bits, a missing byte read as 0; a byte that starts none, its own
};

// What each byte value starts in each reading, and the value bits it
// carries: mini_uty.cpp makes it from its table of lead bytes. Inline below,
// since every character of every text drawn or measured passes here; ASCII
// and the three-byte characters (CJK, kana), which read alike in every
// reading, are taken by range first, so that a step through a text does not
// wait on a load from the table.
struct sys_utf8_byte {
    unsigned char len[3];  // by sys_utf8_reading; 0 where none starts
    unsigned char bits;
};
struct sys_utf8_table {
    sys_utf8_byte at[256];
};
extern const sys_utf8_table g_utf8_bytes;

// 1 for a byte that continues a sequence (0x80-0xBF).
static inline int sys_utf8_cont(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Bytes the lead byte at p claims read that way; 0 when none starts there (the NUL always).
static inline int sys_utf8_len(const char *p, sys_utf8_reading how)
{
    return g_utf8_bytes.at[(unsigned char)*p].len[how];
}

// The character at p read that way; the NUL reads as a byte that starts none.
static inline sys_utf8_char sys_utf8_read(const char *p, sys_utf8_reading how)
{
    const unsigned char *u = (const unsigned char *)p;
    if (u[0] < 0x80 && u[0] != '\0')
        return {1, 1, u[0]};
    if ((u[0] & 0xF0) == 0xE0 && u[1] != '\0' && u[2] != '\0')
        return {3, 3, (u[0] & 0x0Fu) << 12 | (u[1] & 0x3Fu) << 6 | (u[2] & 0x3Fu)};
    const sys_utf8_byte &b = g_utf8_bytes.at[u[0]];
    int claim = b.len[how];
    if (claim <= 1)   // a byte that stands for itself
        return {claim, 1, u[0]};
    uint32_t code = u[0] & b.bits;
    int i = 1;
    for (; i < claim && u[i] != '\0'; i++)   // nothing is read past a NUL
        code = code << 6 | (u[i] & 0x3F);
    if (i < claim)
        code <<= 6 * (claim - i);
    return {claim, i, code};
}

// A well-formed character at s within n bytes: its length; k when n cuts it
// after k right bytes; 0 when none starts there.
static inline int sys_utf8_strict(const char *s, size_t n)
{
    const unsigned char *u = (const unsigned char *)s;
    if (n >= 3 && (u[0] & 0xF0) == 0xE0 && sys_utf8_cont(u[1]) && sys_utf8_cont(u[2]))
        return 3;
    int len = n > 0 ? sys_utf8_len(s, SYS_UTF8_STRICT) : 0;
    for (int k = 1; k < len; k++) {
        if ((size_t)k == n)
            return k;
        if (!sys_utf8_cont(u[k]))
            return 0;
    }
    return len;
}

// ---- bounded text ----
size_t sys_utf8_fit(const char *s, size_t n);                  // largest length <= n that ends on a character boundary of s (s holds at least n bytes)
char  *sys_copy_text(char *dst, size_t size, const char *src); // copies src cut at a character boundary to fit; dst always ends in NUL when size > 0; returns dst

// ---- module stack ----
void  sys_init(SDL_Surface *screen);     // reads the settings file and starts the main menu
void  sys_call(int id);                  // opens module id above the active one; refused when the stack is full
void  sys_menu(void *list);              // opens the list chooser on a menu list
void  sys_menu_steps(list_steps *steps); // opens the list chooser on rows that step in place; refused when the stack is full
void  sys_return(int value);             // ends the active module and resumes its caller; value is a named result above or an entry's position
void  sys_quit(void);                    // runs the quit save, saves the settings and requests the end
void  sys_set_quit_save(void (*save)(void));  // what a module keeping state on disk saves at quit; NULL for nothing
void  sys_update(void);                  // requests a full redraw
callback_table *sys_get_callback(void);  // the active module's table, NULL when none
int   sys_get_id(void);
int   sys_get_result_value(void);         // what the module that returned last handed back
int   sys_get_result_id(void);            // that module's id
void  sys_set_saveptr(void *instance);

// ---- shared parameters; string setters cut what does not fit ----
void  sys_set_path(const char *path);
char *sys_get_path(void);
void  sys_clear_path(void);
void  sys_set_path_from_lastplay(void);
void  sys_set_lastplay(const char *path);     // the LASTPLAY setting, as a song that plays on without the player's call sets it
void  sys_set_msg_caption(const char *text);  // NULL empties it
char *sys_get_msg_caption(void);              // NULL when empty
void *sys_get_ptr(void);
void  sys_set_int(int v);
int   sys_get_int(void);                      // the integer parameter: SYS_LIST_ when the list chooser opens

// ---- saving a small file whole ----
// Writes a temporary of its own beside the file (links followed), syncs it and
// renames it over the file, so that no fault, nor another program saving at
// the same time, leaves the file empty or cut. Refused for a target that is no
// regular file, that the user may not write, or whose directory takes no new
// file; a second hard link keeps the old text.
int   uty_save_atomic(const char *path, const char *text, size_t len); // 0 when the file holds text whole; -1 with the old file untouched

// ---- reading part of a file ----
long  uty_read_at(int fd, void *buf, long n, int64_t offset);     // bytes read at offset, on through short reads: fewer than n at the end or on an error
FILE *uty_open_regular(const char *path);   // open for reading when a regular file (links followed), never blocking on a pipe; NULL otherwise
// The next line of f into line (size bytes, NUL-ended), its newline kept: the
// bytes stored, NUL bytes inside counted; 0 for a line too long for line (read
// on to its newline); -1 when f, or the max bytes *total counts, ended first.
long  uty_read_line(FILE *f, char *line, size_t size, size_t *total, size_t max);

// ---- paths and file kinds ----
char *make_usable_path(char *name);            // name is a SYS_PATH_MAX buffer; unchanged when nothing is found
int   check_dir(const char *path);             // 1 for a directory (links followed)
int   check_regular_file(const char *path);    // 1 for a regular file (links followed); 0 for a pipe, device, directory or nothing
char *last_path(char *dst, const char *path);  // dst holds SYS_PATH_MAX bytes
int   check_text_file(const char *name);       // 1 for a text extension or the name "readme"
int   check_ext(const char *path, const char *const *exts);  // 1 when the last extension of path is in exts, case ignored
// Music files are the music formats' (check_music_file, mini_music_format.h).
void  uty_trim_controls(char *line);           // cuts every trailing control byte (1 to 31: line ends, TABs) off in place

#endif
