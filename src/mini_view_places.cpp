// The reader's places: the top line and row of the last VIEW_PLACES_MAX text
// files read, most recent first, in a small file of their own beside the
// settings. A place counts only while the file keeps the size and modification
// time it had; a missing or damaged places file reads as empty, and a save that
// fails leaves the old file whole and the settings untouched. Only a regular
// file is read, and only so far: a pipe, a device or a file of one endless
// line never holds the reader's open.
//
// One line per file: top row size mtime-seconds mtime-nanoseconds path
#include "mini_view_test.h"

#include <inttypes.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#define PLACES_NUMBERS_MAX 96                                   // a line's five numbers, their spaces and its end
#define PLACES_LINE_MAX    (SYS_PATH_MAX + PLACES_NUMBERS_MAX)  // a path and five numbers
#define PLACES_READ_MAX    (VIEW_PLACES_MAX * PLACES_LINE_MAX)  // bytes read at most: the most this file is written with

// The path is held at its own length: a table of SYS_PATH_MAX-byte paths
// would keep 400 KB resident for a few kilobytes of names.
struct view_place {
    long long top;
    long long row;
    long long size;
    long long sec;
    long long nsec;
    char     *path;   // NULL in the slots past g_place_count
};

static view_place g_places[VIEW_PLACES_MAX];
static int        g_place_count;
static int        g_places_dirty;   // the table is newer than the file: saved by view_place_flush

// The name a file is remembered by: its absolute path when that fits.
static void place_key(char *dst, const char *path)
{
    char real[PATH_MAX];
    if (realpath(path, real) && strlen(real) < SYS_PATH_MAX)
        sys_copy_text(dst, SYS_PATH_MAX, real);
    else
        sys_copy_text(dst, SYS_PATH_MAX, path);
}

// One line of len bytes, its newline included, into a place; -1 when it is
// damaged. A NUL byte inside makes only its own line damaged.
static int place_parse(view_place *p, char *line, size_t len)
{
    if (len == 0 || line[len - 1] != '\n' || memchr(line, '\0', len))
        return -1;  // cut short, too long for the buffer, or holding a NUL
    line[len - 1] = '\0';
    int at = 0;
    if (sscanf(line, "%lld %lld %lld %lld %lld %n", &p->top, &p->row, &p->size, &p->sec, &p->nsec, &at) != 5 ||
        at == 0 || !line[at] || p->top < 0 || p->row < 0 || p->top > INT_MAX || p->row > INT_MAX)
        return -1;
    if (strlen(line + at) >= SYS_PATH_MAX)
        return -1;
    p->path = strdup(line + at);
    return p->path ? 0 : -1;
}

// The file, unless the table holds places not yet saved.
static void place_load(void)
{
    char line[PLACES_LINE_MAX];
    if (g_places_dirty)
        return;
    for (int i = 0; i < g_place_count; i++) {
        free(g_places[i].path);
        g_places[i].path = nullptr;
    }
    g_place_count = 0;
    FILE *f = uty_open_regular(VIEW_PLACES_FILE);
    if (!f)
        return;
    size_t total = 0;
    long len;
    while (g_place_count < VIEW_PLACES_MAX &&
           (len = uty_read_line(f, line, sizeof line, &total, PLACES_READ_MAX)) >= 0)
        if (place_parse(&g_places[g_place_count], line, (size_t)len) == 0)
            g_place_count++;
    fclose(f);
}

static int place_find(const char *key)
{
    for (int i = 0; i < g_place_count; i++)
        if (!strcmp(g_places[i].path, key))
            return i;
    return -1;
}

static int place_matches(const view_place *p, const struct stat *st)
{
    return p->size == (long long)st->st_size && p->sec == (long long)st->st_mtim.tv_sec &&
           p->nsec == (long long)st->st_mtim.tv_nsec;
}

static void place_save(void)
{
    size_t size = 1;
    for (int i = 0; i < g_place_count; i++)
        size += strlen(g_places[i].path) + PLACES_NUMBERS_MAX;
    char *text = (char *)malloc(size);
    if (!text)
        return;
    size_t len = 0;
    for (int i = 0; i < g_place_count; i++) {
        const view_place *p = &g_places[i];
        int n = snprintf(text + len, size - len, "%lld %lld %lld %lld %lld %s\n", p->top, p->row, p->size, p->sec,
                         p->nsec, p->path);
        if (n < 0 || (size_t)n >= size - len)
            break;
        len += (size_t)n;
    }
    uty_save_atomic(VIEW_PLACES_FILE, text, len);
    free(text);
}

int view_place_recall(const char *path, const struct stat *st, int *top, int *row)
{
    char key[SYS_PATH_MAX];
    place_key(key, path);
    place_load();
    int i = place_find(key);
    if (i < 0 || !place_matches(&g_places[i], st))
        return -1;
    *top = (int)g_places[i].top;
    *row = (int)g_places[i].row;
    return 0;
}

void view_place_remember(const char *path, const struct stat *st, int top, int row)
{
    char key[SYS_PATH_MAX];
    place_key(key, path);
    if (strchr(key, '\n'))
        return;  // a line of its own could not hold it
    char *kept = strdup(key);
    if (!kept)
        return;
    place_load();
    int i = place_find(key);
    if (i < 0)
        i = g_place_count < VIEW_PLACES_MAX ? g_place_count++ : VIEW_PLACES_MAX - 1;
    free(g_places[i].path);   // the place found again, or the oldest, is replaced
    memmove(&g_places[1], &g_places[0], (size_t)i * sizeof g_places[0]);
    view_place *p = &g_places[0];
    p->top = top;
    p->row = row;
    p->size = (long long)st->st_size;
    p->sec = (long long)st->st_mtim.tv_sec;
    p->nsec = (long long)st->st_mtim.tv_nsec;
    p->path = kept;
    g_places_dirty = 1;
}

// A save that fails is let go: the file then reads as it was.
void view_place_flush(void)
{
    if (!g_places_dirty)
        return;
    place_save();
    g_places_dirty = 0;
}
