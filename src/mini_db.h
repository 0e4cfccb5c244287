// The music library: tag reading, the one SQLite connection with its songlist
// table, the directory scan that fills it, and the queries that turn it into
// artist, album and song lists.
#ifndef MINI_DB_H
#define MINI_DB_H

#include "mini_uty.h"
#include <stddef.h>
#include <stdint.h>

#define DB_FILE        "vesktrob.db"
#define DB_ASIDE_SUFFIX ".damaged"  // a damaged library file is moved to DB_FILE with this, then .2, .3 ...
#define DB_TEXT_MAX    512    // the scan's tag buffers
#define DB_ENTRY_MAX   SYS_PATH_MAX   // one directory level's entry path: no longer than the player takes
#define DB_DEPTH_MAX   32
#define TAG_UNKNOWN    "Unknown"

// One entry of a menu list; a list ends at the first NULL text.
struct menu_item {
    const char *text;
};

// One row of a library query; the end entry has every field zero.
struct song_entry {
    int32_t used;
    char   *path;
    char   *title;
    char   *artist;
    char   *album;
};

#define DB_KIND_SONG   0
#define DB_KIND_ARTIST 1
#define DB_KIND_ALBUM  2

// Called by the scan after each music file it met, with the number met so far.
typedef void (*db_scan_hook)(int files);

extern db_scan_hook g_db_scan_hook;         // NULL: the scan reports nothing

// title, artist and album each hold size bytes. 1 when the length was read;
// 0 when it was not, the length then unchanged: a file that cannot be opened
// as music (no music extension, no regular file) leaves three empty buffers;
// every other gets its tag texts and fallbacks, with or without an audio
// stream, and the fallbacks alone where TagLib threw. A tag's texts are read
// up to 8 KB each, however large the tag.
int tag_get_fileinfo(const char *path, char *title, char *artist, char *album,
                     int32_t *length, size_t size);

// A song's loudness as its ReplayGain tags (or Opus's R128 gains) give it:
// gains in hundredths of a dB, peaks in TAG_PEAK_ONE parts of full scale.
#define TAG_PEAK_ONE 65536
struct tag_gain {
    int     has_track, has_album;     // 1 where the tags gave that gain
    int32_t track_cdb, album_cdb;
    int32_t track_peak, album_peak;   // 0 where none was given
};

// tag_get_fileinfo, with the loudness tags read in the same pass; a file
// without them, or whose tags could not be read, leaves *gain all zero.
int tag_get_songinfo(const char *path, char *title, char *artist, char *album,
                     int32_t *length, size_t size, tag_gain *gain);

void db_init(void);                       // without a connection the queries give NULL
void db_free(void);
// What db_walk returns besides 0 (walked whole) and -1 (a part cut off): the
// file was held by another process longer than the scan waits for it; the
// batches committed before stay, the rest of the tree is not walked.
#define DB_WALK_BUSY   -2

int  db_walk(const char *path);           // 0 walked whole, -1 cut off, DB_WALK_BUSY

song_entry *db_kind_list(int kind);       // NULL without a connection
song_entry *db_songlist(const char *artist, const char *album);  // NULL without a connection
menu_item  *db_menu(song_entry *list, int kind);   // NULL for NULL or out of memory; its texts are the list's
int         db_count_menu(menu_item *menu);        // 0 for NULL
void        db_free_menu(menu_item *menu);         // NULL is ignored; the texts stay the list's
void        db_songlist_free(song_entry *list);    // NULL is ignored

#endif
