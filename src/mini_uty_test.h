// What the framework's tests reach past its contract: the steps and
// parameters no other area calls, the settings file with its tokenizer (read
// by sys_init, written by sys_quit), and the search path list it holds.
#ifndef MINI_UTY_TEST_H
#define MINI_UTY_TEST_H

#include "mini_uty.h"

// The search path list for resource files (the PATHLIST setting).
extern char sys_path_list[SYS_PATH_MAX];

// ---- module stack ----
void  sys_set_callback(int id);          // makes module id active and runs its init
int   sys_get_depth(void);               // stack depth 0..16
void  sys_load(int id);                  // replaces the active module, stack unchanged; named by the design, never called

// ---- shared parameters; string setters cut what does not fit ----
char *sys_get_lastplay(void);
void  sys_set_lastplay_from_path(void);       // what sys_call does for the player
// Named by the design; nothing in the program calls these.
void  sys_set_ptr(void *p);
void  sys_set_float(float v);
float sys_get_float(void);
void  sys_set_str(const char *s);
void  sys_get_str(char *out);                 // out holds SYS_STR_MAX bytes

// ---- settings file ----
#define CONFIG_STR   0
#define CONFIG_INT   1
#define CONFIG_FLOAT 2
#define CONFIG_LINE_MAX (3 * SYS_PATH_MAX + 64)   // reader work buffers: line, token, key; a line holds the longest the writer writes, every byte escaped

// One setting; a NULL key ends a table. CONFIG_STR values are SYS_PATH_MAX-byte buffers.
struct config_entry {
    const char *key;
    int         type;
    void       *value;
    const char *comment;
};

extern config_entry config_main[];

void        config_load_file(config_entry *table, const char *path);  // a missing file changes nothing
void        config_save_file(config_entry *table, const char *path);  // through uty_save_atomic: when the save cannot be done whole, the old file stays as it was
void        config_store(config_entry *table, const char *key, const char *value); // unknown keys and non-numbers change nothing
const char *get_nextstr(const char *text, char *token);               // token holds CONFIG_LINE_MAX bytes
const char *get_nextstr_ex(const char *text, char *token, int delimiters);
const char *get_quote(const char *text, char *token);
const char *skip_space(const char *text);
const char *get_nextchar(const char *text, char *out);                // out holds 2 bytes

// ---- paths ----
int   is_file(const char *path);               // 1 for a regular file that opens for reading (links followed); 0 for a pipe, device, directory or nothing

#endif
