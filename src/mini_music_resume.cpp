// Where songs start again, kept in one small file beside the settings and
// saved whole through the atomic save: the play order; the song playing and
// its place, which "Last played song" resumes; and the places of the last
// MUSIC_PLACES_MAX songs of ten minutes or more, most recent first, which any
// start of such a song resumes. A place counts only while the song's file
// keeps its size and modification time, and short of the song's end (of
// a long song's last seconds). A file that is missing or damaged, in part or whole, reads as
// what it holds whole; the next save writes it anew.
//
// One record a line:
//   order N
//   song  ms size mtime-seconds mtime-nanoseconds path
//   place ms size mtime-seconds mtime-nanoseconds path
#include "mini_music_resume.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include "mini_music_options.h"
#include "mini_uty.h"

#define RESUME_KIND_MAX    8    // "song" or "place" and its end
#define RESUME_NUMBERS_MAX 96   // a record's word, four numbers, their spaces and its end

// A song's place, with the facts of its file when the place was taken.
struct song_place {
    long long ms;
    long long size;
    long long sec;
    long long nsec;
    char     *path;   // absolute where it fits; NULL for no song
};

static song_place g_song;                     // what "Last played song" resumes
static song_place g_now;                      // the song playing
static song_place g_long[MUSIC_PLACES_MAX];   // the long songs' places
static int        g_long_count;
static int        g_loaded;                   // the file was read since the start (or the last forget)
static int        g_armed;                    // the next start of g_song's file resumes it

static void place_clear(song_place *p)
{
    free(p->path);
    memset(p, 0, sizeof *p);
}

// -1 without memory, to unchanged.
static int place_copy(song_place *to, const song_place *from)
{
    char *path = strdup(from->path);
    if (!path)
        return -1;
    free(to->path);
    *to = *from;
    to->path = path;
    return 0;
}

// The facts of the file at path, its place 0; -1 when it is no regular file
// or its name could not stand on a line of its own.
static int place_of_file(song_place *p, const char *path)
{
    struct stat st;
    char real[PATH_MAX];
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const char *key = realpath(path, real) && strlen(real) < SYS_PATH_MAX ? real : path;
    char *kept = strchr(key, '\n') ? nullptr : strdup(key);
    if (!kept)
        return -1;
    place_clear(p);
    p->path = kept;
    p->size = (long long)st.st_size;
    p->sec = (long long)st.st_mtim.tv_sec;
    p->nsec = (long long)st.st_mtim.tv_nsec;
    return 0;
}

static int place_same_file(const song_place *a, const song_place *b)
{
    return a->path && b->path && !strcmp(a->path, b->path) && a->size == b->size && a->sec == b->sec &&
           a->nsec == b->nsec;
}

// A place to start from: past the start and short of the end, and for a
// long song short of its last seconds, where it counts as finished.
static int place_resumes(long long ms, int length_ms)
{
    int finished = length_ms >= MUSIC_LONG_MS ? MUSIC_FINISHED_MS : 0;
    return ms > 0 && length_ms > 0 && ms < (long long)length_ms - finished;
}

static int long_find(const char *path)
{
    for (int i = 0; i < g_long_count; i++)
        if (!strcmp(g_long[i].path, path))
            return i;
    return -1;
}

static void long_drop(int i)
{
    place_clear(&g_long[i]);
    memmove(&g_long[i], &g_long[i + 1], (size_t)(g_long_count - i - 1) * sizeof g_long[0]);
    g_long_count--;
    memset(&g_long[g_long_count], 0, sizeof g_long[0]);
}

// The song playing to the front of the long songs' places, or out of them
// when it has no place to keep (at its start, or finished).
static void long_put(int none)
{
    int i = long_find(g_now.path);
    if (i >= 0)
        long_drop(i);
    song_place p = {};
    if (none || place_copy(&p, &g_now) != 0)
        return;
    if (g_long_count == MUSIC_PLACES_MAX)
        long_drop(MUSIC_PLACES_MAX - 1);
    memmove(&g_long[1], &g_long[0], (size_t)g_long_count * sizeof g_long[0]);
    g_long[0] = p;
    g_long_count++;
}

// ---- the file ----

// One line into the records; a damaged one, or one cut short, changes nothing.
static void resume_parse(char *line)
{
    size_t len = strlen(line);
    if (len == 0 || line[len - 1] != '\n')
        return;
    line[len - 1] = '\0';
    int order = 0, at = 0;
    if (sscanf(line, "order %d%n", &order, &at) == 1 && !line[at]) {
        music_order_set(order);
        return;
    }
    char kind[RESUME_KIND_MAX];
    song_place p = {};
    if (sscanf(line, "%7s %lld %lld %lld %lld %n", kind, &p.ms, &p.size, &p.sec, &p.nsec, &at) != 5 || at == 0 ||
        !line[at] || p.ms < 0 || p.ms > INT_MAX || strlen(line + at) >= SYS_PATH_MAX)
        return;
    int song = !strcmp(kind, "song");
    if (!song && (strcmp(kind, "place") || g_long_count == MUSIC_PLACES_MAX || long_find(line + at) >= 0))
        return;
    p.path = strdup(line + at);
    if (!p.path)
        return;
    song_place *to = song ? &g_song : &g_long[g_long_count++];
    free(to->path);
    *to = p;
}

// Read once a run: from then on the records are newer than the file.
static void resume_load(void)
{
    if (g_loaded)
        return;
    g_loaded = 1;
    if (!check_regular_file(MUSIC_RESUME_FILE))
        return;
    FILE *f = fopen(MUSIC_RESUME_FILE, "r");
    if (!f)
        return;
    char *line = nullptr;
    size_t room = 0;
    while (getline(&line, &room, f) > 0)
        resume_parse(line);
    free(line);
    fclose(f);
}

// Appends one record; -1 when it does not fit.
static int resume_put(char *text, size_t size, size_t *len, const char *kind, const song_place *p)
{
    int n = snprintf(text + *len, size - *len, "%s %lld %lld %lld %lld %s\n", kind, p->ms, p->size, p->sec, p->nsec,
                     p->path);
    if (n < 0 || (size_t)n >= size - *len)
        return -1;
    *len += (size_t)n;
    return 0;
}

int music_resume_save(void)
{
    resume_load();
    size_t size = RESUME_NUMBERS_MAX + (g_song.path ? strlen(g_song.path) + RESUME_NUMBERS_MAX : 0);
    for (int i = 0; i < g_long_count; i++)
        size += strlen(g_long[i].path) + RESUME_NUMBERS_MAX;
    char *text = (char *)malloc(size);
    if (!text)
        return -1;
    size_t len = (size_t)snprintf(text, size, "order %d\n", g_music_order);
    int rc = g_song.path ? resume_put(text, size, &len, "song", &g_song) : 0;
    for (int i = 0; rc == 0 && i < g_long_count; i++)
        rc = resume_put(text, size, &len, "place", &g_long[i]);
    if (rc == 0)
        rc = uty_save_atomic(MUSIC_RESUME_FILE, text, len);
    free(text);
    return rc;
}

// ---- what the player and the main menu ask ----

void music_resume_arm(void)
{
    resume_load();
    g_armed = 1;
}

int music_resume_begin(const char *path, int length_ms)
{
    resume_load();
    int armed = g_armed;
    g_armed = 0;
    if (place_of_file(&g_now, path) != 0) {
        place_clear(&g_now);
        return 0;
    }
    long long ms = 0;
    int i = long_find(g_now.path);
    if (armed && place_same_file(&g_song, &g_now))
        ms = g_song.ms;
    else if (length_ms >= MUSIC_LONG_MS && i >= 0 && place_same_file(&g_long[i], &g_now))
        ms = g_long[i].ms;
    return place_resumes(ms, length_ms) ? (int)ms : 0;
}

void music_resume_note(int ms, int length_ms)
{
    if (!g_now.path)
        return;
    g_now.ms = ms > 0 ? ms : 0;
    place_copy(&g_song, &g_now);
    if (length_ms >= MUSIC_LONG_MS)
        long_put(!place_resumes(g_now.ms, length_ms));
}

void music_resume_end(void)
{
    place_clear(&g_now);
}

void music_resume_forget(void)
{
    place_clear(&g_song);
    place_clear(&g_now);
    while (g_long_count > 0)
        long_drop(g_long_count - 1);
    g_loaded = 0;
    g_armed = 0;
}
