// The music library: tag reading through TagLib's C interface, the one SQLite
// connection and its songlist table, the directory scan that fills it (rows
// written in batched transactions), and the queries that turn the table into
// artist, album and song lists.
#include "mini_db.h"

#include "mini_uty.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <taglib/tag_c.h>

#define DB_BUSY_MS 200   // how long one statement waits for another process's lock

static const char db_create_sql[] =
    "CREATE TABLE IF NOT EXISTS songlist ( path TEXT PRIMARY KEY, title TEXT , artist TEXT , album TEXT );";

// A text field of song_entry, for the columns a query fills in order.
typedef char *song_entry::*entry_text;

sqlite3 *g_db;
int      g_db_rows_per_commit = 4096;

// The running scan: whether it still writes, and rows since the last commit.
static int s_scan_active;
static int s_scan_writes;
static int s_scan_rows;

// ---- tag reading ----

static int tag_has_suffix(const char *path, const char *suffix)
{
    size_t n = strlen(path);
    size_t k = strlen(suffix);
    return n >= k && strcasecmp(path + n - k, suffix) == 0;
}

// TagLib opens an empty or damaged MPEG file as valid, with audio properties
// of sample rate 0: its tags count, its length of 0 is no length.
static int tag_has_audio(const TagLib_AudioProperties *props)
{
    return props && taglib_audioproperties_samplerate(props) > 0;
}

// TagLib picks the file type by extension and knows neither ".mp2" nor ".mpa";
// a damaged Ogg file comes back not valid, with no tag.
static TagLib_File *tag_open(const char *path)
{
    TagLib_File *file = taglib_file_new(path);
    if (!file && (tag_has_suffix(path, ".mp2") || tag_has_suffix(path, ".mpa")))
        file = taglib_file_new_type(path, TagLib_File_MPEG);
    if (file && !taglib_file_is_valid(file)) {
        taglib_file_free(file);
        return nullptr;
    }
    return file;
}

// Copies a tag text; 1 when the tag held any text (even if the cut left none).
static int tag_copy(char *dst, size_t size, const char *src)
{
    sys_copy_text(dst, size, src ? src : "");
    return src && src[0];
}

// The title from the file name without its last extension.
static void tag_title_from_name(const char *path, char *title, size_t size)
{
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    const char *dot = strrchr(name, '.');
    size_t stem = dot ? (size_t)(dot - name) : strlen(name);
    sys_copy_text(title, stem + 1 < size ? stem + 1 : size, name);
}

// ---- database writes ----

static int db_exec(const char *sql)
{
    return sqlite3_exec(g_db, sql, nullptr, nullptr, nullptr);
}

static int db_insert_row(const char *path)
{
    char title[DB_TEXT_MAX], artist[DB_TEXT_MAX], album[DB_TEXT_MAX];
    int32_t length = 0;
    tag_get_fileinfo(path, title, artist, album, &length, DB_TEXT_MAX);
    char *sql = sqlite3_mprintf("INSERT INTO songlist VALUES ('%q','%q','%q','%q');",
                                path, title, artist, album);
    if (!sql)
        return SQLITE_NOMEM;
    int rc = db_exec(sql);
    sqlite3_free(sql);
    return rc;
}

static int scan_batched(void)
{
    return g_db_rows_per_commit > 1;
}

static void scan_begin(void)
{
    if (scan_batched() && db_exec("BEGIN IMMEDIATE;") != SQLITE_OK)
        s_scan_writes = 0;
}

// A COMMIT that fails (another reader kept its lock) leaves the transaction
// open; it is tried again at the next batch and rolled back only at the end.
static int scan_commit(void)
{
    if (sqlite3_get_autocommit(g_db))
        return SQLITE_OK;
    return db_exec("COMMIT;");
}

static void scan_start(void)
{
    s_scan_active = 1;
    s_scan_rows = 0;
    s_scan_writes = g_db != nullptr;
    if (s_scan_writes)
        scan_begin();
}

static void scan_finish(void)
{
    if (g_db && scan_commit() != SQLITE_OK)
        db_exec("ROLLBACK;");
    s_scan_active = 0;
    s_scan_writes = 0;
}

// A row refused for its path is normal; any other failure (locked, read-only,
// damaged or full database) stops the scan's writes so it does not stall.
static void scan_file(const char *path)
{
    if (s_scan_active && !s_scan_writes)
        return;
    int rc = db_insert_row(path);
    if (!s_scan_active)
        return;
    if (rc != SQLITE_OK && rc != SQLITE_CONSTRAINT) {
        s_scan_writes = 0;
        return;
    }
    if (!scan_batched() || ++s_scan_rows < g_db_rows_per_commit)
        return;
    s_scan_rows = 0;
    if (scan_commit() == SQLITE_OK)
        scan_begin();
}

// DT_DIR, DT_REG or another type of the entry, links followed: the
// directory's own type where it gives one, else stat. A named pipe is no
// music file: opening it would block for good.
static int db_entry_type(const struct dirent *ent, const char *entry)
{
    if (ent->d_type != DT_UNKNOWN && ent->d_type != DT_LNK)
        return ent->d_type;
    if (check_dir(entry))
        return DT_DIR;
    return check_regular_file(entry) ? DT_REG : DT_UNKNOWN;
}

// ---- queries ----

static const char *query_cell(char **table, int cols, int row, int col)
{
    if (col >= cols)
        return nullptr;
    return table[(row + 1) * cols + col];
}

// Runs sql and copies each row's columns, in order, into the given fields;
// frees sql. A failed statement gives the end entry alone.
static song_entry *query_list(char *sql, const entry_text *fields, int nfields)
{
    if (!sql)
        return nullptr;
    char **table = nullptr;
    int rows = 0, cols = 0;
    if (sqlite3_get_table(g_db, sql, &table, &rows, &cols, nullptr) != SQLITE_OK || !table)
        rows = 0;
    sqlite3_free(sql);
    song_entry *list = db_songlist_malloc(rows + 2);
    for (int r = 0; list && r < rows; r++) {
        list[r].used = 1;
        for (int c = 0; c < nfields; c++)
            list[r].*fields[c] = db_string(query_cell(table, cols, r, c));
    }
    if (list)
        db_songlist_endmark(rows, list);
    sqlite3_free_table(table);
    return list;
}

static char *entry_field(const song_entry *e, int kind)
{
    if (kind == DB_KIND_ARTIST)
        return e->artist;
    if (kind == DB_KIND_ALBUM)
        return e->album;
    return e->title;
}

// ---- header functions ----

int tag_get_fileinfo(const char *path, char *title, char *artist, char *album,
                     int32_t *length, size_t size)
{
    if (size == 0)
        return 0;
    title[0] = artist[0] = album[0] = 0;
    if (!path || !check_regular_file(path))
        return 0;
    TagLib_File *file = tag_open(path);
    if (!file)
        return 0;
    TagLib_Tag *tag = taglib_file_tag(file);
    const TagLib_AudioProperties *props = taglib_file_audioproperties(file);
    int has_title = 0, has_artist = 0, has_album = 0;
    if (tag) {
        has_title = tag_copy(title, size, taglib_tag_title(tag));
        has_artist = tag_copy(artist, size, taglib_tag_artist(tag));
        has_album = tag_copy(album, size, taglib_tag_album(tag));
    }
    int timed = tag_has_audio(props) && length;
    if (timed)
        *length = taglib_audioproperties_length(props);
    if (!has_title)
        tag_title_from_name(path, title, size);
    if (!has_artist)
        sys_copy_text(artist, size, TAG_UNKNOWN);
    if (!has_album)
        sys_copy_text(album, size, TAG_UNKNOWN);
    taglib_tag_free_strings();
    taglib_file_free(file);
    return timed;
}

void db_init(void)
{
    // No memory statistics: every allocation would take their mutex. Refused
    // harmlessly once the library is initialised.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_open(DB_FILE, &g_db);
    if (!g_db) {
        printf("Failed to open database.");
        fflush(stdout);
        return;
    }
    sqlite3_busy_timeout(g_db, DB_BUSY_MS);
    db_exec(db_create_sql);
}

void db_free(void)
{
    if (!g_db)
        return;
    sqlite3_close(g_db);
    g_db = nullptr;
}

void db_update_file(const char *path)
{
    if (g_db && path)
        db_insert_row(path);
}

int db_walk(const char *path)
{
    scan_start();
    int rc = db_walk_nest(path, 0);
    scan_finish();
    return rc;
}

int db_walk_nest(const char *path, int depth)
{
    if (depth >= DB_DEPTH_MAX || !path)
        return -1;
    DIR *dir = opendir(path);
    if (!dir)
        return -1;
    char entry[DB_ENTRY_MAX];
    struct dirent *ent;
    while ((ent = readdir(dir)) != nullptr) {
        const char *name = ent->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        int n = snprintf(entry, sizeof entry, "%s/%s", path, name);
        if (n < 0 || (size_t)n >= sizeof entry)
            continue;   // the entry's path does not fit its level's buffer
        int type = db_entry_type(ent, entry);
        if (type == DT_DIR) {
            if (db_walk_nest(entry, depth + 1) < 0) {
                closedir(dir);
                return -1;
            }
        } else if (type == DT_REG && check_music_file(name)) {
            if (g_db)
                scan_file(entry);
        }
    }
    closedir(dir);
    return 0;
}

song_entry *db_songlist_malloc(int n)
{
    if (n <= 0)
        return nullptr;
    return (song_entry *)calloc((size_t)n, sizeof(song_entry));
}

char *db_string(const char *s)
{
    if (!s)
        return nullptr;
    size_t n = strlen(s) + 1;
    char *copy = (char *)malloc(n);
    if (copy)
        memcpy(copy, s, n);
    return copy;
}

void db_string_free(char *s)
{
    free(s);
}

void db_songlist_endmark(int i, song_entry *list)
{
    if (list && i >= 0)
        memset(&list[i], 0, sizeof list[i]);
}

song_entry *db_kind_list(int kind)
{
    if (!g_db)
        return nullptr;
    static const entry_text artist_field[] = {&song_entry::artist};
    static const entry_text album_field[] = {&song_entry::album};
    if (kind == DB_KIND_ALBUM)
        return query_list(sqlite3_mprintf("SELECT album FROM songlist GROUP BY album;"), album_field, 1);
    return query_list(sqlite3_mprintf("SELECT artist FROM songlist GROUP BY artist;"), artist_field, 1);
}

song_entry *db_songlist(const char *artist, const char *album)
{
    if (!g_db)
        return nullptr;
    static const entry_text song_fields[] = {
        &song_entry::path, &song_entry::title, &song_entry::artist, &song_entry::album,
    };
    char *sql;
    if (artist && album)
        sql = sqlite3_mprintf("SELECT path,title,artist,album FROM songlist WHERE artist = '%q' AND album = '%q';",
                              artist, album);
    else if (artist)
        sql = sqlite3_mprintf("SELECT path,title,artist,album FROM songlist WHERE artist = '%q';", artist);
    else if (album)
        sql = sqlite3_mprintf("SELECT path,title,artist,album FROM songlist WHERE album = '%q';", album);
    else
        sql = sqlite3_mprintf("SELECT path,title,artist,album FROM songlist;");
    return query_list(sql, song_fields, 4);
}

int db_songlist_count(song_entry *list, int kind)
{
    if (!list)
        return 0;
    int n = 0;
    while (entry_field(&list[n++], kind) != nullptr) {
    }
    return n;
}

menu_item *db_menu(song_entry *list, int kind)
{
    if (!list)
        return nullptr;
    int c = db_songlist_count(list, kind);
    menu_item *menu = (menu_item *)calloc((size_t)c + 2, sizeof(menu_item));
    if (!menu)
        return nullptr;
    for (int i = 0; i < c; i++) {
        const char *text = entry_field(&list[i], kind);
        menu[i].text = db_string(text);
        if (text && !menu[i].text) {
            db_free_menu(menu);
            return nullptr;
        }
    }
    menu[c].text = nullptr;
    return menu;
}

int db_count_menu(menu_item *menu)
{
    if (!menu)
        return 0;
    int n = 0;
    while (menu[n].text)
        n++;
    return n;
}

void db_free_menu(menu_item *menu)
{
    if (!menu)
        return;
    for (int i = 0; menu[i].text; i++)
        db_string_free((char *)menu[i].text);
    free(menu);
}

void db_songlist_free(song_entry *list)
{
    if (!list)
        return;
    for (int i = 0; list[i].used; i++) {
        db_string_free(list[i].path);
        db_string_free(list[i].title);
        db_string_free(list[i].artist);
        db_string_free(list[i].album);
    }
    free(list);
}
