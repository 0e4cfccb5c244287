// The music library: the one SQLite connection and its songlist table (a
// damaged file moved aside and made anew), the directory scan that fills it
// (each directory and file entered once, one prepared lookup and insert, rows
// written in batched transactions, tags read only for paths not yet stored),
// and the queries that turn the table into artist, album and song lists whose
// texts are packed in blocks the list owns. A scan that finds the file held
// by another process waits for it a while, then stops and says so, keeping
// the batches it committed. Tag reading is mini_tag's.
#include "mini_db_test.h"

#include "mini_music_format.h"
#include "mini_uty.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define DB_BUSY_MS      200         // how long one statement waits for another process's lock
#define DB_SCAN_TRIES   3           // a scan's BEGIN and COMMIT are tried this often, each waiting g_db_scan_busy_ms
#define DB_LIST_FIRST   256         // entries a query list starts with; it doubles as rows come
#define DB_TEXT_BLOCK   (64 * 1024) // bytes of one block of a list's texts
#define DB_LIST_COLUMNS 4           // path, title, artist, album
#define DB_ASIDE_MAX    99          // names tried for a damaged file: .damaged, .damaged.2 ...
#define SEEN_FIRST      1024        // slots of a scan's first table of what it met; it doubles when half full
#define SEEN_EMPTY      UINT64_MAX  // the device number of a free slot: no real device has it

static const char db_create_sql[] =
    "CREATE TABLE IF NOT EXISTS songlist ( path TEXT PRIMARY KEY, title TEXT , artist TEXT , album TEXT );";

// A text field of song_entry, for the columns a query fills in order.
typedef char *song_entry::*entry_text;

// The statements that enter files: the lookup of a stored path and the insert.
struct db_writer {
    sqlite3_stmt *known;
    sqlite3_stmt *insert;
};

// A file or directory a scan met, by device and inode.
struct seen_node {
    uint64_t dev;
    uint64_t ino;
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
int          g_db_scan_busy_ms = 1000;
db_scan_hook g_db_scan_hook;

// The running scan: whether it still writes, whether another process's lock
// stopped it, its statements, rows since the last commit, and the music
// files met so far.
static int       s_scan_active;
static int       s_scan_writes;
static int       s_scan_busy;
static db_writer s_scan_writer;
static int       s_scan_rows;
static int       s_scan_files;

// What the running scan met: an open-addressed table of s_seen_slots, a
// power of two.
static seen_node *s_seen;
static size_t     s_seen_slots;
static size_t     s_seen_count;

// ---- connection and the writes that enter a file ----

static int db_exec(const char *sql)
{
    return sqlite3_exec(g_db, sql, nullptr, nullptr, nullptr);
}

// SQLite's word that another connection holds the lock.
static int db_busy(int rc)
{
    return (rc & 0xff) == SQLITE_BUSY;
}

// SQLite's word that the file is no database, or a damaged one.
static int db_damaged(int rc)
{
    rc &= 0xff;
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

// Opens the library file and makes sure its table exists; the CREATE
// statement's status, SQLITE_CANTOPEN without a handle.
static int db_open(void)
{
    sqlite3_open(DB_FILE, &g_db);
    if (!g_db) {
        printf("Failed to open database.");
        fflush(stdout);
        return SQLITE_CANTOPEN;
    }
    sqlite3_busy_timeout(g_db, DB_BUSY_MS);
    return db_exec(db_create_sql);
}

// Moves from to the first free name of to, to.2, to.3 ..., left in aside;
// 0, or -1 when nothing was moved.
static int db_move_aside(const char *from, const char *to, char *aside, size_t size)
{
    for (int i = 1; i <= DB_ASIDE_MAX; i++) {
        int n = i == 1 ? snprintf(aside, size, "%s", to) : snprintf(aside, size, "%s.%d", to, i);
        if (n < 0 || (size_t)n >= size)
            return -1;
        if (access(aside, F_OK) == 0)
            continue;
        return rename(from, aside) == 0 ? 0 : -1;
    }
    return -1;
}

// A damaged library file is moved aside, never deleted, and a new one is
// made in its place, so the next scan fills it. When it cannot be moved it
// is opened again as it is.
static void db_renew(void)
{
    char aside[DB_ENTRY_MAX];
    db_free();
    if (db_move_aside(DB_FILE, DB_FILE DB_ASIDE_SUFFIX, aside, sizeof aside) == 0) {
        printf("Damaged database moved to %s.\n", aside);
        fflush(stdout);
    }
    db_open();
}

// 1 when SQLite finds the library file damaged in any page.
static int db_check_damaged(void)
{
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(g_db, "PRAGMA quick_check(1);", -1, &st, nullptr);
    int damaged = db_damaged(rc);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        const char *verdict = rc == SQLITE_ROW ? (const char *)sqlite3_column_text(st, 0) : nullptr;
        damaged = db_damaged(rc) || (verdict && strcmp(verdict, "ok") != 0);
    }
    sqlite3_finalize(st);
    return damaged;
}

void db_init(void)
{
    // No memory statistics: every allocation would take their mutex. Refused
    // harmlessly once the library is initialised.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    if (db_damaged(db_open()))
        db_renew();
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
static int db_enter_file(db_writer *w, const char *path)
{
    sqlite3_bind_text(w->known, 1, path, -1, SQLITE_STATIC);
    int rc = db_step_once(w->known);
    if (rc == SQLITE_ROW)
        return SQLITE_OK;
    if (rc != SQLITE_DONE)
        return rc;
    char title[DB_TEXT_MAX], artist[DB_TEXT_MAX], album[DB_TEXT_MAX];
    int32_t length = 0;
    tag_get_fileinfo(path, title, artist, album, &length, DB_TEXT_MAX);
    const char *texts[] = {path, title, artist, album};
    for (int i = 0; i < 4; i++)
        sqlite3_bind_text(w->insert, i + 1, texts[i], -1, SQLITE_STATIC);
    rc = db_step_once(w->insert);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Enters one file with statements of its own, outside a scan.
static void db_enter_alone(const char *path)
{
    db_writer w = {};
    if (!g_db || !path || db_writer_open(&w) != SQLITE_OK)
        return;
    db_enter_file(&w, path);
    db_writer_close(&w);
}

void db_update_file(const char *path)
{
    db_enter_alone(path);
}

// ---- what a scan has met ----

static size_t seen_hash(uint64_t dev, uint64_t ino)
{
    uint64_t h = (ino ^ (dev << 32 | dev >> 32)) * 0x9e3779b97f4a7c15ull;
    return (size_t)(h >> 32 ^ h);
}

// Puts the node into the table unless it is there; 1 when it was.
static int seen_put(seen_node *nodes, size_t slots, uint64_t dev, uint64_t ino)
{
    size_t mask = slots - 1;
    for (size_t i = seen_hash(dev, ino) & mask;; i = (i + 1) & mask) {
        if (nodes[i].dev == SEEN_EMPTY) {
            nodes[i] = seen_node{dev, ino};
            return 0;
        }
        if (nodes[i].dev == dev && nodes[i].ino == ino)
            return 1;
    }
}

// Doubles the table; -1 when out of memory, the table then as it was.
static int seen_grow(void)
{
    size_t slots = s_seen_slots ? s_seen_slots * 2 : SEEN_FIRST;
    seen_node *nodes = (seen_node *)malloc(slots * sizeof *nodes);
    if (!nodes)
        return -1;
    memset(nodes, 0xff, slots * sizeof *nodes);
    for (size_t i = 0; i < s_seen_slots; i++)
        if (s_seen[i].dev != SEEN_EMPTY)
            seen_put(nodes, slots, s_seen[i].dev, s_seen[i].ino);
    free(s_seen);
    s_seen = nodes;
    s_seen_slots = slots;
    return 0;
}

// 1 when the file or directory was met before in this scan, else it is
// recorded now. When memory runs out nothing more is recorded and all counts
// as new: the depth limit still ends a loop.
static int seen_before(uint64_t dev, uint64_t ino)
{
    if (2 * (s_seen_count + 1) > s_seen_slots && seen_grow() != 0 && s_seen_count + 1 >= s_seen_slots)
        return 0;
    if (seen_put(s_seen, s_seen_slots, dev, ino))
        return 1;
    s_seen_count++;
    return 0;
}

static void seen_free(void)
{
    free(s_seen);
    s_seen = nullptr;
    s_seen_slots = 0;
    s_seen_count = 0;
}

// ---- directory scan ----

static int scan_batched(void)
{
    return g_db_rows_per_commit > 1;
}

// Runs a statement of the scan's transactions, tried again while another
// process holds the lock: each try waits for it as long as the busy timeout.
static int scan_exec_patient(const char *sql)
{
    int rc = db_exec(sql);
    for (int i = 1; i < DB_SCAN_TRIES && db_busy(rc); i++)
        rc = db_exec(sql);
    return rc;
}

// The scan writes no more; a lock it could not get stops the walk too, and
// the batch it could not commit is rolled back, the ones before it kept.
static void scan_stop_writes(int rc)
{
    if (!sqlite3_get_autocommit(g_db))
        db_exec("ROLLBACK;");
    s_scan_writes = 0;
    s_scan_busy = db_busy(rc);
}

static void scan_begin(void)
{
    if (!scan_batched())
        return;
    int rc = scan_exec_patient("BEGIN IMMEDIATE;");
    if (rc != SQLITE_OK)
        scan_stop_writes(rc);
}

// A COMMIT another process's lock holds off leaves the transaction open, so
// it is tried again; the batch is lost only when the lock stays.
static int scan_commit(void)
{
    if (sqlite3_get_autocommit(g_db))
        return SQLITE_OK;
    int rc = scan_exec_patient("COMMIT;");
    if (rc != SQLITE_OK)
        scan_stop_writes(rc);
    return rc;
}

// A library file found damaged is renewed before the scan fills it. The
// statements are prepared inside the scan's first transaction.
static void scan_start(void)
{
    s_scan_active = 1;
    s_scan_busy = 0;
    s_scan_rows = 0;
    s_scan_files = 0;
    if (g_db && db_check_damaged())
        db_renew();
    s_scan_writes = g_db != nullptr;
    if (!s_scan_writes)
        return;
    sqlite3_busy_timeout(g_db, g_db_scan_busy_ms);
    scan_begin();
    int rc = s_scan_writes ? db_writer_open(&s_scan_writer) : SQLITE_OK;
    if (rc != SQLITE_OK)
        scan_stop_writes(rc);
}

// 1 when another process's lock stopped the scan.
static int scan_finish(void)
{
    db_writer_close(&s_scan_writer);
    if (g_db) {
        scan_commit();
        sqlite3_busy_timeout(g_db, DB_BUSY_MS);
    }
    int busy = s_scan_busy;
    s_scan_active = 0;
    s_scan_writes = 0;
    s_scan_busy = 0;
    seen_free();
    return busy;
}

// A row refused for its path is normal; any other failure (locked, read-only,
// damaged or full database) stops the scan's writes so it does not stall. A
// walk run on its own, outside db_walk, enters each file alone.
static void scan_file(const char *path)
{
    if (!s_scan_active) {
        db_enter_alone(path);
        return;
    }
    if (!s_scan_writes)
        return;
    int rc = db_enter_file(&s_scan_writer, path);
    if (rc != SQLITE_OK && rc != SQLITE_CONSTRAINT) {
        scan_stop_writes(rc);
        return;
    }
    if (!scan_batched() || ++s_scan_rows < g_db_rows_per_commit)
        return;
    s_scan_rows = 0;
    if (scan_commit() == SQLITE_OK)
        scan_begin();
}

// A music file met: entered unless this scan met the same file before,
// through another link or another path.
static void scan_music(const char *path, const seen_node *id)
{
    if (seen_before(id->dev, id->ino))
        return;
    scan_file(path);
    s_scan_files++;
    if (g_db_scan_hook)
        g_db_scan_hook(s_scan_files);
}

// DT_DIR, DT_REG or another type of the entry, links followed, and its
// device and inode: the directory's own type and inode number where it gives
// them (an entry has its directory's device), else stat. A named pipe is no
// music file: opening it would block for good.
static int scan_entry_type(const struct dirent *ent, const char *entry, dev_t dir_dev, seen_node *id)
{
    if (ent->d_type != DT_UNKNOWN && ent->d_type != DT_LNK) {
        *id = seen_node{(uint64_t)dir_dev, (uint64_t)ent->d_ino};
        return ent->d_type;
    }
    struct stat st;
    if (stat(entry, &st) != 0)
        return DT_UNKNOWN;
    *id = seen_node{(uint64_t)st.st_dev, (uint64_t)st.st_ino};
    if (S_ISDIR(st.st_mode))
        return DT_DIR;
    return S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
}

// One directory level. A directory met before in this scan is not read
// again; one that fails or lies too deep is passed over and its siblings
// are walked, the result then -1.
static int scan_walk(const char *path, int depth)
{
    if (depth >= DB_DEPTH_MAX || !path)
        return -1;
    DIR *dir = opendir(path);
    if (!dir)
        return -1;
    struct stat st;
    // Its own inode by fstat: a directory's entry in its parent may differ (an overlay).
    if (fstat(dirfd(dir), &st) != 0 || seen_before((uint64_t)st.st_dev, (uint64_t)st.st_ino)) {
        closedir(dir);
        return 0;
    }
    int rc = 0;
    char entry[DB_ENTRY_MAX];
    struct dirent *ent;
    while (!s_scan_busy && (ent = readdir(dir)) != nullptr) {
        const char *name = ent->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        int n = snprintf(entry, sizeof entry, "%s/%s", path, name);
        if (n < 0 || (size_t)n >= sizeof entry)
            continue;   // the entry's path does not fit its level's buffer
        seen_node id;
        int type = scan_entry_type(ent, entry, st.st_dev, &id);
        if (type == DT_DIR) {
            if (scan_walk(entry, depth + 1) < 0)
                rc = -1;
        } else if (type == DT_REG && check_music_file(name)) {
            scan_music(entry, &id);
        }
    }
    closedir(dir);
    return rc;
}

int db_walk_nest(const char *path, int depth)
{
    int rc = scan_walk(path, depth);
    if (!s_scan_active)
        seen_free();
    return rc;
}

int db_walk(const char *path)
{
    scan_start();
    int rc = scan_walk(path, 0);
    return scan_finish() ? DB_WALK_BUSY : rc;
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
