// What the library's tests reach past its contract: the connection, the
// scan's batch size, the walk and the single-file entry the scan is made of,
// and the list helpers the design names.
#ifndef MINI_DB_TEST_H
#define MINI_DB_TEST_H

#include <sqlite3.h>
#include "mini_db.h"

extern sqlite3 *g_db;                  // NULL without a connection
extern int      g_db_rows_per_commit;  // scan rows per transaction; 1 or less commits each row alone
extern int      g_db_scan_busy_ms;     // how long each try of a scan's BEGIN or COMMIT waits for another's lock

void db_update_file(const char *path);           // enters one file outside a scan; nothing without a connection
int  db_walk_nest(const char *path, int depth);  // 0 walked whole, -1 cut off; outside db_walk each file is entered alone
int  db_songlist_count(song_entry *list, int kind);  // entries up to and with the end entry; 0 for NULL

// Named by the design; the program builds its lists otherwise and never calls these.
song_entry *db_songlist_malloc(int n);    // NULL when out of memory; freed only by db_songlist_free
char       *db_string(const char *s);     // NULL for NULL or out of memory
void        db_string_free(char *s);
void        db_songlist_endmark(int i, song_entry *list);

#endif
