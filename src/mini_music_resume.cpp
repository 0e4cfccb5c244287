// Where songs start again, kept in one small file beside the settings and
// saved whole through the atomic save: the play order and the loudness; the
// song playing and its place, which "Last played song" resumes; and the
// places of the last MUSIC_PLACES_MAX songs of ten minutes or more, most
// recent first, which any start of such a song resumes. A place counts only
// while the song's file keeps its size and modification time, and short of
// the song's end (of a long song's last seconds). A file that is missing or
// damaged, in part or whole, reads as what it holds whole; the next save
// writes it anew. Only a regular file is read, and only so far: a pipe, a
// device or one endless line never holds the start.
//
// The settings file names the last played song too, but is written only at
// quit. This file is saved during play as well, so after a run that ended
// without a quit (a flat battery) its song is the newer one. It tells so by
// the last played song the settings held when it was saved: while the
// settings still hold that, they were not written since, and its song wins.
// A comparison of the two files' times could not tell: a quit writes both in
// the same second, FAT keeps times to two seconds, and a handheld whose
// battery ran flat may wake with its clock set back.
//
// One record a line:
//   order N
//   loudness N
//   settings path            (the settings' last played song; empty for none)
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

#define RESUME_KIND_MAX    16   // a record's first word ("song", "loudness" ...) and its end
#define RESUME_NUMBERS_MAX 96   // a record's word, four numbers, their spaces and its end
#define RESUME_LINE_MAX    (SYS_PATH_MAX + RESUME_NUMBERS_MAX)
#define RESUME_SETTINGS    "settings"

// The options the file keeps, a line each: the name, then the value.
// name        setting            set
static const struct {
    const char *name;
    int        *setting;
    void      (*set)(int);
} resume_options[] = {
    {"order",    &g_music_order,    music_order_set},
    {"loudness", &g_music_loudness, music_loudness_set},
};

#define RESUME_OPTIONS ((int)(sizeof resume_options / sizeof resume_options[0]))
// Bytes read at most: the most this file is written with (the options, the
// settings, the song and the places).
#define RESUME_READ_MAX ((RESUME_OPTIONS + 2 + MUSIC_PLACES_MAX) * RESUME_LINE_MAX)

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
// The settings' last played song: as the file says they held it when it was
// saved, until music_resume_lastplay has compared; from then what they hold.
// NULL when not known (a file of before, a name with a line end).
static char      *g_settings;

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

// The settings record's path, after its word: empty, or after one space.
static void resume_parse_settings(const char *rest)
{
    if (*rest && *rest++ != ' ')
        return;
    char *kept = strdup(rest);
    if (!kept)
        return;
    free(g_settings);
    g_settings = kept;
}

// One line of len bytes, its newline included, into the records; a damaged
// one (cut short, too long, holding a NUL byte) changes nothing.
static void resume_parse(char *line, size_t len)
{
    if (len == 0 || line[len - 1] != '\n' || memchr(line, '\0', len))
        return;
    line[len - 1] = '\0';
    if (!strncmp(line, RESUME_SETTINGS, sizeof RESUME_SETTINGS - 1)) {
        resume_parse_settings(line + sizeof RESUME_SETTINGS - 1);
        return;   // before the options: its path may look like a number
    }
    char kind[RESUME_KIND_MAX];
    int value = 0, at = 0;
    if (sscanf(line, "%15s %d%n", kind, &value, &at) == 2 && !line[at]) {
        for (int i = 0; i < RESUME_OPTIONS; i++)
            if (!strcmp(kind, resume_options[i].name))
                resume_options[i].set(value);
        return;
    }
    song_place p = {};
    if (sscanf(line, "%15s %lld %lld %lld %lld %n", kind, &p.ms, &p.size, &p.sec, &p.nsec, &at) != 5 || at == 0 ||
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
    static char line[RESUME_LINE_MAX];
    if (g_loaded)
        return;
    g_loaded = 1;
    FILE *f = uty_open_regular(MUSIC_RESUME_FILE);
    if (!f)
        return;
    size_t total = 0;
    long len;
    while ((len = uty_read_line(f, line, sizeof line, &total, RESUME_READ_MAX)) >= 0)
        resume_parse(line, (size_t)len);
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
    size_t size = RESUME_OPTIONS * RESUME_NUMBERS_MAX + (g_song.path ? strlen(g_song.path) + RESUME_NUMBERS_MAX : 0) +
                  (g_settings ? strlen(g_settings) + RESUME_NUMBERS_MAX : 0);
    for (int i = 0; i < g_long_count; i++)
        size += strlen(g_long[i].path) + RESUME_NUMBERS_MAX;
    char *text = (char *)malloc(size);
    if (!text)
        return -1;
    size_t len = 0;
    for (int i = 0; i < RESUME_OPTIONS; i++)
        len += (size_t)snprintf(text + len, size - len, "%s %d\n", resume_options[i].name, *resume_options[i].setting);
    if (g_settings)
        len += (size_t)snprintf(text + len, size - len, RESUME_SETTINGS " %s\n", g_settings);
    int rc = g_song.path ? resume_put(text, size, &len, "song", &g_song) : 0;
    for (int i = 0; rc == 0 && i < g_long_count; i++)
        rc = resume_put(text, size, &len, "place", &g_long[i]);
    if (rc == 0)
        rc = uty_save_atomic(MUSIC_RESUME_FILE, text, len);
    free(text);
    return rc;
}

// ---- what the start, the player and the main menu ask ----

void music_resume_lastplay(char *lastplay, size_t size)
{
    resume_load();
    int newer = g_song.path && g_settings && !strcmp(g_settings, lastplay);
    char *held = strchr(lastplay, '\n') ? nullptr : strdup(lastplay);
    free(g_settings);
    g_settings = held;
    if (newer)
        sys_copy_text(lastplay, size, g_song.path);
}

void music_resume_arm(void)
{
    resume_load();
    g_armed = 1;
}

// Where the song of place p starts: its saved place where "Last played
// song" armed it, or a long song's own, else 0.
static int resume_start_of(const song_place *p, int armed, int length_ms)
{
    long long ms = 0;
    int i = long_find(p->path);
    if (armed && place_same_file(&g_song, p))
        ms = g_song.ms;
    else if (length_ms >= MUSIC_LONG_MS && i >= 0 && place_same_file(&g_long[i], p))
        ms = g_long[i].ms;
    return place_resumes(ms, length_ms) ? (int)ms : 0;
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
    return resume_start_of(&g_now, armed, length_ms);
}

int music_resume_place(const char *path, int length_ms)
{
    resume_load();
    song_place p = {};
    int ms = place_of_file(&p, path) == 0 ? resume_start_of(&p, 0, length_ms) : 0;
    place_clear(&p);
    return ms;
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
    free(g_settings);
    g_settings = nullptr;
    while (g_long_count > 0)
        long_drop(g_long_count - 1);
    g_loaded = 0;
    g_armed = 0;
}
