// PLACEHOLDER until the framework lands (within minutes).
#include "mini_uty.h"
#include <string.h>
int sys_quit_flag, sys_update_flag;
char sys_path_list[SYS_PATH_MAX] = ".;./res;/usr/local/etc/fonts";
static char p[SYS_PATH_MAX];
size_t sys_utf8_fit(const char *, size_t n) { return n; }
char *sys_copy_text(char *d, size_t, const char *) { return d; }
void sys_init(SDL_Surface *) {}
void sys_set_callback(int) {}
void sys_call(int) {}
void sys_menu(void *) {}
void sys_load(int) {}
void sys_return(int) {}
void sys_quit(void) {}
void sys_update(void) {}
callback_table *sys_get_callback(void) { return nullptr; }
int sys_get_depth(void) { return 0; }
int sys_get_id(void) { return 0; }
int sys_get_result_value(void) { return 0; }
int sys_get_result_id(void) { return 0; }
void sys_set_saveptr(void *) {}
void sys_set_path(const char *) {}
char *sys_get_path(void) { return p; }
void sys_clear_path(void) {}
void sys_set_lastplay(const char *) {}
char *sys_get_lastplay(void) { return p; }
void sys_set_path_from_lastplay(void) {}
void sys_set_lastplay_from_path(void) {}
void sys_set_msg_caption(const char *) {}
char *sys_get_msg_caption(void) { return nullptr; }
void sys_set_ptr(void *) {}
void *sys_get_ptr(void) { return nullptr; }
void sys_set_int(int) {}
int sys_get_int(void) { return 0; }
void sys_set_float(float) {}
float sys_get_float(void) { return 0; }
void sys_set_str(const char *) {}
void sys_get_str(char *) {}
config_entry config_main[] = {{nullptr, 0, nullptr, nullptr}};
void config_load_file(config_entry *, const char *) {}
void config_save_file(config_entry *, const char *) {}
void config_store(config_entry *, const char *, const char *) {}
const char *get_nextstr(const char *t, char *) { return t; }
const char *get_nextstr_ex(const char *t, char *, int) { return t; }
const char *get_quote(const char *t, char *) { return t; }
const char *skip_space(const char *t) { return t; }
const char *skip_until_space(const char *t) { return t; }
const char *get_nextchar(const char *t, char *) { return t; }
char *make_usable_path(char *n) { return n; }
int is_file(const char *) { return 0; }
int check_dir(const char *) { return 0; }
char *last_path(char *d, const char *) { return d; }
int check_music_file(const char *) { return 0; }
int check_text_file(const char *) { return 0; }
void cut_lf(char *) {}
