// PLACEHOLDER until the library lands.
#include "mini_db.h"
sqlite3 *g_db;
int g_db_rows_per_commit = 256;
void tag_get_fileinfo(const char *, char *, char *, char *, int32_t *, size_t) {}
void db_init(void) {}
void db_free(void) {}
void db_update_file(const char *) {}
int db_walk(const char *) { return -1; }
int db_walk_nest(const char *, int) { return -1; }
song_entry *db_songlist_malloc(int) { return nullptr; }
char *db_string(const char *) { return nullptr; }
void db_string_free(char *) {}
void db_songlist_endmark(int, song_entry *) {}
song_entry *db_kind_list(int) { return nullptr; }
song_entry *db_songlist(const char *, const char *) { return nullptr; }
int db_songlist_count(song_entry *, int) { return 0; }
menu_item *db_menu(song_entry *, int) { return nullptr; }
int db_count_menu(menu_item *) { return 0; }
void db_free_menu(menu_item *) {}
void db_songlist_free(song_entry *) {}
