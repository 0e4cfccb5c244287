// The music library: tag reading through TagLib's C interface, the one SQLite
// connection and its songlist table, the directory scan that fills it (one
// prepared lookup and insert, rows written in batched transactions, tags read
// only for paths not yet stored), and the queries that turn the table into
// artist, album and song lists whose texts are packed in blocks the list owns.
#include "mini_db_test.h"

#include "mini_uty.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <taglib/tag_c.h>

#define DB_BUSY_MS      200         // how long one statement waits for another process's lock
#define DB_LIST_FIRST   256         // entries a query list starts with; it doubles as rows come
#define DB_TEXT_BLOCK   (64 * 1024) // bytes of one block of a list's texts
#define DB_LIST_COLUMNS 4           // path, title, artist, album

static const char db_create_sql[] =
    "CREATE TABLE IF NOT EXISTS songlist ( path TEXT PRIMARY KEY, title TEXT , artist TEXT , album TEXT );";

// A text field of song_entry, for the columns a query fills in order.
typedef char *song_entry::*entry_text;

// The statements that enter files: the lookup of a stored path and the insert.
struct db_writer {
    sqlite3_stmt *known;
    sqlite3_stmt *insert;
};

// Hidden in front of every song_entry array: the newest block of the texts
// the array owns, NULL when each text is a db_string of its own. Each block
// starts with a pointer to the block before it.
struct list_head {
    char  *texts;
    size_t spare;   // keeps the entries 16-byte aligned
};

// A query list being filled: its head, its entries, and where the next text
// goes in its newest block.
struct list_build {
    list_head *head;
    int        rows;
    int        capacity;   // entries allocated
    char      *next;
    char      *end;        // the end of head->texts
    size_t     length[DB_LIST_COLUMNS];   // each column's bytes in the last row that copied it
};

sqlite3     *g_db;
int          g_db_rows_per_commit = 4096;
db_scan_hook g_db_scan_hook;

// The running scan: whether it still writes, its statements, rows since the
// last commit, and the music files met so far.
static int       s_scan_active;
static int       s_scan_writes;
static db_writer s_scan_writer;
static int       s_scan_rows;
static int       s_scan_files;

// ---- tag reading ----

// TagLib opens an empty or damaged MPEG file as valid, with audio properties
// of sample rate 0: its tags count, its length of 0 is no length.
static int tag_has_audio(const TagLib_AudioProperties *props)
{
    return props && taglib_audioproperties_samplerate(props) > 0;
}

// TagLib picks the file type by extension and knows neither ".mp2" nor ".mpa":
// a file of an MPEG extension it did not take opens as MPEG. A damaged Ogg
// file comes back not valid, with no tag.
static TagLib_File *tag_open(const char *path)
{
    TagLib_File *file = taglib_file_new(path);
    if (!file && check_ext(path, check_mpeg_exts))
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

// tag_get_fileinfo, told whether the path is known to name a regular file
// (the walk knows its entries' types) so that it is not asked again.
static int tag_read(const char *path, char *title, char *artist, char *album, int32_t *length,
                    size_t size, int regular)
{
    if (size == 0)
        return 0;
    title[0] = artist[0] = album[0] = 0;
    if (!path || (!regular && !check_regular_file(path)))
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

int tag_get_fileinfo(const char *path, char *title, char *artist, char *album,
                     int32_t *length, size_t size)
{
    return tag_read(path, title, artist, album, length, size, 0);
}

// ---- connection and the writes that enter a file ----

static int db_exec(const char *sql)
{
    return sqlite3_exec(g_db, sql, nullptr, nullptr, nullptr);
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

static void db_writer_close(db_writer *w)
{
    sqlite3_finalize(w->known);
    sqlite3_finalize(w->insert);
    w->known = w->insert = nullptr;
}

// SQLITE_OK with both statements ready; otherwise none is left prepared.
static int db_writer_open(db_writer *w)
{
    int rc = sqlite3_prepare_v2(g_db, "SELECT 1 FROM songlist WHERE path = ?;", -1, &w->known, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(g_db, "INSERT INTO songlist VALUES (?,?,?,?);", -1, &w->insert, nullptr);
    if (rc != SQLITE_OK)
        db_writer_close(w);
    return rc;
}

// Runs a statement whose texts are bound, and readies it for the next ones.
static int db_step_once(sqlite3_stmt *st)
{
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return rc;
}

// Enters one music file: a path already stored is passed over before its
// tags are read, so its row keeps the values of the scan that first found it.
// SQLITE_OK when entered or passed over, SQLITE_CONSTRAINT when the row was
// refused, another code when the database failed.
static int db_enter_file(db_writer *w, const char *path, int regular)
{
    sqlite3_bind_text(w->known, 1, path, -1, SQLITE_STATIC);
    int rc = db_step_once(w->known);
    if (rc == SQLITE_ROW)
        return SQLITE_OK;
    if (rc != SQLITE_DONE)
        return rc;
    char title[DB_TEXT_MAX], artist[DB_TEXT_MAX], album[DB_TEXT_MAX];
    int32_t length = 0;
    tag_read(path, title, artist, album, &length, DB_TEXT_MAX, regular);
    const char *texts[] = {path, title, artist, album};
    for (int i = 0; i < 4; i++)
        sqlite3_bind_text(w->insert, i + 1, texts[i], -1, SQLITE_STATIC);
    rc = db_step_once(w->insert);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Enters one file with statements of its own, outside a scan.
static void db_enter_alone(const char *path, int regular)
{
    db_writer w = {};
    if (!g_db || !path || db_writer_open(&w) != SQLITE_OK)
        return;
    db_enter_file(&w, path, regular);
    db_writer_close(&w);
}

void db_update_file(const char *path)
{
    db_enter_alone(path, 0);
}

// ---- directory scan ----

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

// The statements are prepared inside the scan's first transaction.
static void scan_start(void)
{
    s_scan_active = 1;
    s_scan_rows = 0;
    s_scan_files = 0;
    s_scan_writes = g_db != nullptr;
    if (s_scan_writes)
        scan_begin();
    if (s_scan_writes && db_writer_open(&s_scan_writer) != SQLITE_OK)
        s_scan_writes = 0;
}

static void scan_finish(void)
{
    db_writer_close(&s_scan_writer);
    if (g_db && scan_commit() != SQLITE_OK)
        db_exec("ROLLBACK;");
    s_scan_active = 0;
    s_scan_writes = 0;
}

// A row refused for its path is normal; any other failure (locked, read-only,
// damaged or full database) stops the scan's writes so it does not stall. A
// walk run on its own, outside db_walk, enters each file alone.
static void scan_file(const char *path)
{
    if (!s_scan_active) {
        db_enter_alone(path, 1);
        return;
    }
    if (!s_scan_writes)
        return;
    int rc = db_enter_file(&s_scan_writer, path, 1);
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

static void scan_count_file(void)
{
    s_scan_files++;
    if (g_db_scan_hook)
        g_db_scan_hook(s_scan_files);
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
            scan_file(entry);
            scan_count_file();
        }
    }
    closedir(dir);
    return 0;
}

int db_walk(const char *path)
{
    scan_start();
    int rc = db_walk_nest(path, 0);
    scan_finish();
    return rc;
}

// ---- query lists ----

static list_head *list_head_of(song_entry *list)
{
    return (list_head *)list - 1;
}

static song_entry *list_entries(list_head *head)
{
    return (song_entry *)(head + 1);
}

static void list_free_texts(list_head *head)
{
    char *block = head->texts;
    while (block) {
        char *prev;
        memcpy(&prev, block, sizeof prev);
        free(block);
        block = prev;
    }
    head->texts = nullptr;
}

// Room for one more row and the two end entries after it; 0 when out of memory.
static int list_reserve(list_build *b)
{
    if (b->head && b->rows + 3 <= b->capacity)
        return 1;
    int capacity = b->head ? b->capacity * 2 : DB_LIST_FIRST;
    list_head *head = (list_head *)realloc(b->head, sizeof *head + (size_t)capacity * sizeof(song_entry));
    if (!head)
        return 0;
    if (!b->head)
        head->texts = nullptr;
    b->head = head;
    b->capacity = capacity;
    return 1;
}

// A copy of n bytes and a NUL in the list's newest block, or in a new one.
static char *list_copy_text(list_build *b, const char *s, size_t n)
{
    if (!b->head->texts || (size_t)(b->end - b->next) < n + 1) {
        size_t size = sizeof(char *) + (n + 1 > DB_TEXT_BLOCK ? n + 1 : DB_TEXT_BLOCK);
        char *block = (char *)malloc(size);
        if (!block)
            return nullptr;
        memcpy(block, &b->head->texts, sizeof(char *));
        b->head->texts = block;
        b->next = block + sizeof(char *);
        b->end = block + size;
    }
    char *copy = b->next;
    memcpy(copy, s, n);
    copy[n] = 0;
    b->next += n + 1;
    return copy;
}

// Copies the row's columns into the fields of the next entry; an artist or
// album equal to the row before's shares its text. 0 when out of memory.
static int list_add_row(list_build *b, sqlite3_stmt *st, const entry_text *fields, int nfields)
{
    if (!list_reserve(b))
        return 0;
    song_entry *list = list_entries(b->head);
    song_entry *e = &list[b->rows];
    *e = song_entry{1, nullptr, nullptr, nullptr, nullptr};
    for (int c = 0; c < nfields; c++) {
        const char *text = (const char *)sqlite3_column_text(st, c);
        size_t n = (size_t)sqlite3_column_bytes(st, c);
        entry_text f = fields[c];
        if (!text)
            continue;
        const char *before = b->rows > 0 ? list[b->rows - 1].*f : nullptr;
        int shared = f == &song_entry::artist || f == &song_entry::album;
        if (shared && before && b->length[c] == n && memcmp(before, text, n) == 0) {
            e->*f = list[b->rows - 1].*f;
            continue;
        }
        e->*f = list_copy_text(b, text, n);
        if (!(e->*f))
            return 0;
        b->length[c] = n;
    }
    b->rows++;
    return 1;
}

// The list's end entry and the zeroed entry after it.
static song_entry *list_finish(list_build *b)
{
    song_entry *list = list_entries(b->head);
    memset(&list[b->rows], 0, 2 * sizeof *list);
    return list;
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

song_entry *db_songlist_malloc(int n)
{
    if (n <= 0)
        return nullptr;
    list_head *head = (list_head *)calloc(1, sizeof *head + (size_t)n * sizeof(song_entry));
    return head ? list_entries(head) : nullptr;
}

void db_songlist_endmark(int i, song_entry *list)
{
    if (list && i >= 0)
        memset(&list[i], 0, sizeof list[i]);
}

void db_songlist_free(song_entry *list)
{
    if (!list)
        return;
    list_head *head = list_head_of(list);
    if (head->texts) {
        list_free_texts(head);
    } else {
        for (int i = 0; list[i].used; i++) {
            db_string_free(list[i].path);
            db_string_free(list[i].title);
            db_string_free(list[i].artist);
            db_string_free(list[i].album);
        }
    }
    free(head);
}

// Steps sql and copies each row's columns, in order, into the given fields;
// frees sql. A statement that fails, even after some rows, gives the end
// entry alone.
static song_entry *query_list(char *sql, const entry_text *fields, int nfields)
{
    if (!sql)
        return nullptr;
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(g_db, sql, -1, &st, nullptr);
    sqlite3_free(sql);
    list_build b = {};
    int ok = list_reserve(&b);
    if (rc == SQLITE_OK)
        while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW)
            ok = list_add_row(&b, st, fields, nfields);
    sqlite3_finalize(st);
    if (!ok) {
        if (b.head)
            list_free_texts(b.head);
        free(b.head);
        return nullptr;
    }
    if (rc != SQLITE_DONE) {
        list_free_texts(b.head);
        b.rows = 0;
    }
    return list_finish(&b);
}

static char *entry_field(const song_entry *e, int kind)
{
    if (kind == DB_KIND_ARTIST)
        return e->artist;
    if (kind == DB_KIND_ALBUM)
        return e->album;
    return e->title;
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

// ---- menu lists ----

menu_item *db_menu(song_entry *list, int kind)
{
    if (!list)
        return nullptr;
    int c = db_songlist_count(list, kind);
    menu_item *menu = (menu_item *)calloc((size_t)c + 2, sizeof(menu_item));
    if (!menu)
        return nullptr;
    for (int i = 0; i < c; i++)
        menu[i].text = entry_field(&list[i], kind);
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
    free(menu);
}
