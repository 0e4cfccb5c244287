// The module framework: the stack of screens, the shared parameters that pass
// between them, and the quit and redraw requests; the settings file with its
// small tokenizer; the path and file-kind helpers; the one bounded text copy.
// Screens never touch the stack directly; they call and return through sys_.
#include "mini_uty_test.h"
#include "mini_gui.h"
#include "mini_menu.h"
#include "mini_music.h"
#include "mini_music_resume.h"
#include "mini_view.h"
#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#define SYS_CONFIG_FILE "vesktrob.cfg"
#define CONFIG_TEXT_MAX (4 * CONFIG_LINE_MAX)  // the whole file as the writer writes it: three strings and a little
#define CONFIG_ESCAPE   '%'   // before the opening quote: the value holds %XX escapes
#define UTY_TMP_SUFFIX ".tmp.XXXXXX"  // mkstemp's template: each save a name of its own
#define UTY_TMP_MAX (PATH_MAX + sizeof UTY_TMP_SUFFIX)
#define UTY_LINK_HOPS 40   // links followed from a saved file at most, as the kernel does

int  sys_quit_flag;
int  sys_update_flag;
char sys_path_list[SYS_PATH_MAX] = ".;./res;/usr/local/etc/fonts";

// The module stack: at each level the caller's table, the id it called and
// the caller's instance pointer.
static callback_table *sys_callback;
static int             sys_callback_id;
static void           *sys_saveptr;
static int             sys_cs_ptr;
static callback_table *sys_callstack[SYS_STACK_MAX];
static int             sys_callstack_id[SYS_STACK_MAX];
static void           *sys_saveptr_stack[SYS_STACK_MAX];
static int             sys_result_value;
static int             sys_result_id;
static SDL_Surface    *sys_surface;
static void          (*sys_quit_save)(void);

// The shared parameters.
static char  sys_path_param[SYS_PATH_MAX];
static char  sys_lastplay[SYS_PATH_MAX];
static char  sys_msg_caption[SYS_CAPTION_MAX];
static void *sys_ptr_parm;
static int   sys_i_param;
static char  sys_s_param[SYS_STR_MAX];
static float sys_f_param;

// key          type         variable       comment
config_entry config_main[] = {
    {"LASTPLAY", CONFIG_STR, sys_lastplay,  "Last played file"},
    {"VOL",      CONFIG_INT, &g_music_vol,  "Music volume"},
    {"FONTSIZE", CONFIG_INT, &g_font_size,  "Font size"},
    {"PATHLIST", CONFIG_STR, sys_path_list, "Path list"},
    {"FONTFILE", CONFIG_STR, g_fontfile,    "Fontfile"},
    {nullptr,    0,          nullptr,       nullptr},
};

// ---- UTF-8 ----

// What a lead byte starts, by reading (the bytes it claims, 0 for none), and
// the bits of the value it carries. The NUL starts nothing in any reading.
struct utf8_lead {
    unsigned char lo, hi;
    unsigned char len[3];  // by sys_utf8_reading
    unsigned char bits;
};

static constexpr utf8_lead utf8_leads[] = {
    // lo    hi   measure render strict  bits
    {0x01, 0x7F, {1,      1,     1},    0x7F},
    {0x80, 0xBF, {0,      1,     0},    0xFF},  // a continuation byte, which the renderer draws for itself
    {0xC0, 0xC1, {2,      2,     0},    0x1F},  // overlong forms
    {0xC2, 0xDF, {2,      2,     2},    0x1F},
    {0xE0, 0xEF, {3,      3,     3},    0x0F},
    {0xF0, 0xF4, {4,      4,     4},    0x07},
    {0xF5, 0xF7, {4,      4,     0},    0x07},  // past U+10FFFF
    {0xF8, 0xFB, {5,      4,     0},    0x03},
    {0xFC, 0xFD, {6,      4,     0},    0x01},
    {0xFE, 0xFF, {0,      4,     0},    0x00},
};

// The lead table spread over every byte value, once, when the program is built.
static constexpr sys_utf8_table utf8_spread(void)
{
    sys_utf8_table t = {};
    for (const utf8_lead &l : utf8_leads) {
        for (int c = l.lo; c <= l.hi; c++)
            t.at[c] = {{l.len[0], l.len[1], l.len[2]}, l.bits};
    }
    return t;
}

extern constexpr sys_utf8_table g_utf8_bytes = utf8_spread();

// ---- bounded text ----

size_t sys_utf8_fit(const char *s, size_t n)
{
    if (n == 0)
        return 0;
    const unsigned char *u = (const unsigned char *)s;
    size_t j = n - 1;
    while (j > 0 && n - j < SYS_UTF8_SEQ_MAX && sys_utf8_cont(u[j]))
        j--;
    // 0: a byte that starts no sequence, a character of its own.
    size_t len = (size_t)sys_utf8_len(s + j, SYS_UTF8_MEASURE);
    if (len == 0 || j + len <= n)
        return n;
    return j;
}

char *sys_copy_text(char *dst, size_t size, const char *src)
{
    if (size == 0)
        return dst;
    if (!src) {
        dst[0] = '\0';
        return dst;
    }
    size_t len = strnlen(src, size);
    if (len >= size)
        len = sys_utf8_fit(src, size - 1);
    memmove(dst, src, len);
    dst[len] = '\0';
    return dst;
}

// ---- module stack ----

void sys_init(SDL_Surface *screen)
{
    sys_surface = screen;
    sys_cs_ptr = 0;
    config_load_file(config_main, SYS_CONFIG_FILE);
    // A run that ended without a quit left its last song in the resume file alone.
    music_resume_lastplay(sys_lastplay, sizeof sys_lastplay);
    sys_set_callback(SYS_ID_MENU);
}

void sys_set_callback(int id)
{
    callback_table *table;
    if (id == SYS_ID_MENU) {
        table = menu_get_callback();
    } else if (id == SYS_ID_MUSIC) {
        sys_set_lastplay_from_path();
        table = music_get_callback();
    } else {
        table = text_get_callback();
    }
    sys_callback = table;
    sys_callback_id = id;
    if (table && table->init)
        table->init(sys_surface);
}

void sys_call(int id)
{
    int d = sys_cs_ptr;
    if (d >= SYS_STACK_MAX)
        return;
    sys_saveptr_stack[d] = sys_saveptr;
    sys_callstack[d] = sys_callback;
    sys_callstack_id[d] = id;
    sys_cs_ptr = d + 1;
    sys_set_callback(id);
}

static void sys_open_list(void *list, int kind)
{
    if (sys_cs_ptr >= SYS_STACK_MAX)
        return;
    sys_ptr_parm = list;
    sys_i_param = kind;
    sys_call(SYS_ID_LIST);
}

void sys_menu(void *list)
{
    sys_open_list(list, SYS_LIST_MENU);
}

void sys_menu_steps(list_steps *steps)
{
    sys_open_list(steps, SYS_LIST_STEPS);
}

void sys_load(int id)
{
    if (sys_callback && sys_callback->free)
        sys_callback->free();
    sys_set_callback(id);
}

void sys_return(int value)
{
    if (sys_callback && sys_callback->free)
        sys_callback->free();
    sys_callback = nullptr;
    if (sys_cs_ptr == 0)
        return;
    int d = sys_cs_ptr - 1;
    sys_result_value = value;
    sys_result_id = sys_callstack_id[d];
    sys_cs_ptr = d;
    sys_callback = sys_callstack[d];
    sys_saveptr = sys_saveptr_stack[d];
    sys_update();  // the caller's screen replaces the callee's in this same pass
    if (sys_callback && sys_callback->back)
        sys_callback->back(sys_saveptr);
}

void sys_quit(void)
{
    if (sys_quit_save)
        sys_quit_save();
    config_save_file(config_main, SYS_CONFIG_FILE);
    sys_quit_flag = 1;
}

void sys_set_quit_save(void (*save)(void))
{
    sys_quit_save = save;
}

void sys_update(void)
{
    sys_update_flag = 1;
}

callback_table *sys_get_callback(void)
{
    return sys_callback;
}

int sys_get_depth(void)
{
    return sys_cs_ptr;
}

int sys_get_id(void)
{
    return sys_callback_id;
}

int sys_get_result_value(void)
{
    return sys_result_value;
}

int sys_get_result_id(void)
{
    return sys_result_id;
}

void sys_set_saveptr(void *instance)
{
    sys_saveptr = instance;
}

// ---- shared parameters ----

void sys_set_path(const char *path)
{
    sys_copy_text(sys_path_param, sizeof sys_path_param, path);
}

char *sys_get_path(void)
{
    return sys_path_param;
}

void sys_clear_path(void)
{
    sys_path_param[0] = '\0';
}

void sys_set_lastplay(const char *path)
{
    sys_copy_text(sys_lastplay, sizeof sys_lastplay, path);
}

char *sys_get_lastplay(void)
{
    return sys_lastplay;
}

void sys_set_path_from_lastplay(void)
{
    sys_copy_text(sys_path_param, sizeof sys_path_param, sys_lastplay);
}

void sys_set_lastplay_from_path(void)
{
    sys_copy_text(sys_lastplay, sizeof sys_lastplay, sys_path_param);
}

void sys_set_msg_caption(const char *text)
{
    sys_copy_text(sys_msg_caption, sizeof sys_msg_caption, text);
}

char *sys_get_msg_caption(void)
{
    return sys_msg_caption[0] ? sys_msg_caption : nullptr;
}

void sys_set_ptr(void *p)
{
    sys_ptr_parm = p;
}

void *sys_get_ptr(void)
{
    return sys_ptr_parm;
}

void sys_set_int(int v)
{
    sys_i_param = v;
}

int sys_get_int(void)
{
    return sys_i_param;
}

void sys_set_float(float v)
{
    sys_f_param = v;
}

float sys_get_float(void)
{
    return sys_f_param;
}

void sys_set_str(const char *s)
{
    sys_copy_text(sys_s_param, sizeof sys_s_param, s);
}

void sys_get_str(char *out)
{
    sys_copy_text(out, SYS_STR_MAX, sys_s_param);
}

// ---- settings file: the tokenizer ----

static int is_blank_byte(unsigned char c)
{
    return c >= 1 && c <= 32;
}

static int is_delimiter(unsigned char c)
{
    return c == '"' || c == '(' || c == ')' || c == '=' || c == '{' || c == '}';
}

const char *skip_space(const char *text)
{
    while (is_blank_byte((unsigned char)*text))
        text++;
    return text;
}

const char *get_nextchar(const char *text, char *out)
{
    out[0] = *text;
    out[1] = '\0';
    return *text ? text + 1 : text;
}

const char *get_quote(const char *text, char *token)
{
    const char *p = text + 1;
    size_t n = 0;
    while (*p && *p != '"') {
        if (n < CONFIG_LINE_MAX - 1)
            token[n++] = *p;
        p++;
    }
    token[n] = '\0';
    return *p ? p + 1 : p;
}

const char *get_nextstr_ex(const char *text, char *token, int delimiters)
{
    const unsigned char *p = (const unsigned char *)skip_space(text);
    if (*p == '"')
        return get_quote((const char *)p, token);
    size_t n = 0;
    while (*p > 32 && !(delimiters && is_delimiter(*p))) {
        if (n < CONFIG_LINE_MAX - 1)
            token[n++] = (char)*p;
        p++;
    }
    token[n] = '\0';
    return (const char *)p;
}

const char *get_nextstr(const char *text, char *token)
{
    return get_nextstr_ex(text, token, 1);
}

// ---- settings file: reading ----

void config_store(config_entry *table, const char *key, const char *value)
{
    config_entry *e = table;
    while (e->key && strcmp(e->key, key) != 0)
        e++;
    if (!e->key)
        return;
    char *end;
    if (e->type == CONFIG_INT) {
        long v = strtol(value, &end, 10);
        if (end == value)
            return;
        if (v > INT_MAX)
            v = INT_MAX;
        if (v < INT_MIN)
            v = INT_MIN;
        *(int *)e->value = (int)v;
    } else if (e->type == CONFIG_FLOAT) {
        float v = strtof(value, &end);
        if (end != value)
            *(float *)e->value = v;
    } else {
        sys_copy_text((char *)e->value, SYS_PATH_MAX, value);
    }
}

static int hex_digit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c |= 0x20;
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Decodes the %XX of an escaped value in place; a '%' without two hex digits
// after it, or one that would give a NUL byte, stays as it is.
static void config_unescape(char *s)
{
    char *out = s;
    for (const char *p = s; *p; p++) {
        int hi = *p == '%' ? hex_digit((unsigned char)p[1]) : -1;
        int lo = hi >= 0 ? hex_digit((unsigned char)p[2]) : -1;
        if (lo < 0 || (hi | lo) == 0) {
            *out++ = *p;
            continue;
        }
        *out++ = (char)(hi << 4 | lo);
        p += 2;
    }
    *out = '\0';
}

// The next value or key of a line into token; the position after it. A value
// written escaped, %"...", is decoded, and may begin with ';'; *comment is
// set when the token begins the line's comment.
static const char *config_next_token(const char *p, char *token, int pending, int *comment)
{
    const char *at = skip_space(p);
    *comment = 0;
    if (pending && at[0] == CONFIG_ESCAPE && at[1] == '"') {
        p = get_quote(at + 1, token);
        config_unescape(token);
        return p;
    }
    p = get_nextstr(p, token);
    *comment = token[0] == ';';
    return p;
}

// One line of the settings file; key and pending carry over between lines.
static void config_parse_line(config_entry *table, const char *line, char *key, int *pending)
{
    static char token[CONFIG_LINE_MAX];
    const char *p = line;
    for (;;) {
        int comment;
        p = config_next_token(p, token, *pending, &comment);
        if (comment)
            return;
        if (*pending)
            config_store(table, key, token);
        else if (token[0])
            sys_copy_text(key, CONFIG_LINE_MAX, token);
        if (*p == '\0') {
            *pending = 0;
            return;
        }
        *pending = (*p == '=');
        p++;
        if (*p == '\0')
            return;
    }
}

void config_load_file(config_entry *table, const char *path)
{
    static char line[CONFIG_LINE_MAX];
    static char key[CONFIG_LINE_MAX];
    if (!check_regular_file(path))
        return;
    FILE *f = fopen(path, "r");
    if (!f)
        return;
    int pending = 0;
    key[0] = '\0';
    while (!feof(f)) {
        line[0] = '\0';
        // A stream that fails without reaching its end (a directory) would never end.
        if (!fgets(line, sizeof line, f) && ferror(f))
            break;
        uty_trim_controls(line);
        config_parse_line(table, line, key, &pending);
    }
    fclose(f);
}

// ---- settings file: writing ----

// A string setting that would not read back between plain quotes: a quote
// or a line end would end the value early, a leading ';' would make it a
// comment. Other control bytes read back whole between the quotes.
static int config_str_unsafe(const char *s)
{
    return s[0] == ';' || strpbrk(s, "\"\n\r") != nullptr;
}

// A byte an escaped value writes as %XX: the ones that break a plain value,
// and every one a reader that knows no escapes would take for a separator,
// so that such a reader finds one unknown token after the '%' it stores.
static int config_escaped_byte(unsigned char c)
{
    return c <= 32 || strchr("%\";=(){}", c) != nullptr;
}

// A string setting as the file holds it: between plain quotes, or escaped
// between quotes after a '%'; -1 when it does not fit in size.
static int config_format_str(char *out, size_t size, const char *s)
{
    if (!config_str_unsafe(s)) {
        int n = snprintf(out, size, "\"%s\"", s);
        return n < 0 || (size_t)n >= size ? -1 : 0;
    }
    static const char hex[] = "0123456789ABCDEF";
    if (3 * strlen(s) + 4 > size)   // every byte escaped, the mark, two quotes and the NUL
        return -1;
    size_t n = 0;
    out[n++] = CONFIG_ESCAPE;
    out[n++] = '"';
    for (const unsigned char *p = (const unsigned char *)s; *p; p++) {
        if (!config_escaped_byte(*p)) {
            out[n++] = (char)*p;
            continue;
        }
        out[n++] = '%';
        out[n++] = hex[*p >> 4];
        out[n++] = hex[*p & 15];
    }
    out[n++] = '"';
    out[n] = '\0';
    return 0;
}

// Appends one entry to out at *len; -1 when it does not fit in size.
static int config_format_entry(char *out, size_t size, size_t *len, const config_entry *e)
{
    int n;
    if (e->type == CONFIG_INT) {
        n = snprintf(out + *len, size - *len, ";%s\n%s=%d\n", e->comment, e->key, *(const int *)e->value);
    } else if (e->type == CONFIG_FLOAT) {
        n = snprintf(out + *len, size - *len, ";%s\n%s=%f\n", e->comment, e->key, (double)*(const float *)e->value);
    } else {
        static char value[CONFIG_LINE_MAX];
        if (config_format_str(value, sizeof value, (const char *)e->value) != 0)
            return -1;
        n = snprintf(out + *len, size - *len, ";%s\n%s=%s\n", e->comment, e->key, value);
    }
    if (n < 0 || (size_t)n >= size - *len)
        return -1;
    *len += (size_t)n;
    return 0;
}

void config_save_file(config_entry *table, const char *path)
{
    static char text[CONFIG_TEXT_MAX];
    size_t len = 0;
    for (const config_entry *e = table; e->key; e++)
        if (config_format_entry(text, sizeof text, &len, e) != 0)
            return;
    uty_save_atomic(path, text, len);
}

// ---- saving a small file whole ----

// Follows the links of path, one that points to nothing yet included, into
// out: the file a save writes. 0 on success, -1 when a link cannot be followed
// or the result does not fit.
static int uty_link_target(const char *path, char *out, size_t size)
{
    if (path[0] == '\0' || (size_t)snprintf(out, size, "%s", path) >= size)
        return -1;
    for (int hops = 0; hops < UTY_LINK_HOPS; hops++) {
        struct stat st;
        if (lstat(out, &st) != 0 || !S_ISLNK(st.st_mode))
            return 0;
        char link[PATH_MAX];
        ssize_t n = readlink(out, link, sizeof link - 1);
        if (n < 0)
            return -1;
        link[n] = '\0';
        // A relative link is relative to the directory that holds it.
        const char *slash = strrchr(out, '/');
        int dir_len = link[0] == '/' || !slash ? 0 : (int)(slash - out + 1);
        char next[PATH_MAX];
        if ((size_t)snprintf(next, sizeof next, "%.*s%s", dir_len, out, link) >= sizeof next ||
            strlen(next) >= size)
            return -1;
        memcpy(out, next, strlen(next) + 1);
    }
    return -1;
}

// 0 when all len bytes were written.
static int uty_write_all(int fd, const char *text, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        text += n;
        len -= (size_t)n;
    }
    return 0;
}

// The rename reaches the disk with the directory that holds target; a
// directory that cannot be synced still holds the new file.
static void uty_sync_dir(const char *target)
{
    char dir[PATH_MAX];
    const char *slash = strrchr(target, '/');
    if (!slash)
        sys_copy_text(dir, sizeof dir, ".");
    else if (slash == target)
        sys_copy_text(dir, sizeof dir, "/");
    else
        snprintf(dir, sizeof dir, "%.*s", (int)(slash - target), target);
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// The temporary takes the old file's owner and mode, or is not used: a
// rename must not hand another user's file to this one. A new file gets the
// mode any new file of the user's gets (mkstemp makes it 0600).
static int uty_keep_owner(int fd, const struct stat *old)
{
    if (!old) {
        mode_t mask = umask(0);
        umask(mask);
        return fchmod(fd, 0666 & ~mask);
    }
    if ((old->st_uid != geteuid() || old->st_gid != getegid()) && fchown(fd, old->st_uid, old->st_gid) != 0)
        return -1;
    return fchmod(fd, old->st_mode & 07777);
}

// The file is never written in place: a fault in the middle of that would
// leave it cut or empty. The new text goes into a temporary of this save's
// own beside the file, reaches the disk, and replaces the file in one rename;
// two programs saving at once each rename a whole file of their own, and the
// last one's stays. So a directory that takes no new file leaves the old one
// as it was, and a file with a second hard link gets a file of its own under
// this name while the other name keeps the old text. Links are followed, so a
// symbolic link stays a link; a target that is no regular file or that the
// user may not write is never replaced.
int uty_save_atomic(const char *path, const char *text, size_t len)
{
    char target[PATH_MAX];
    char tmp[UTY_TMP_MAX];
    if (!path || !text || uty_link_target(path, target, sizeof target) != 0)
        return -1;
    struct stat old;
    int exists = stat(target, &old) == 0;
    if (!exists && errno != ENOENT)
        return -1;
    if (exists && (!S_ISREG(old.st_mode) || access(target, W_OK) != 0))
        return -1;
    if ((size_t)snprintf(tmp, sizeof tmp, "%s%s", target, UTY_TMP_SUFFIX) >= sizeof tmp)
        return -1;
    int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0)
        return -1;
    int rc = uty_keep_owner(fd, exists ? &old : nullptr);
    if (rc == 0)
        rc = uty_write_all(fd, text, len);
    if (rc == 0)
        rc = fsync(fd);
    if (close(fd) != 0)
        rc = -1;
    if (rc == 0)
        rc = rename(tmp, target);
    if (rc != 0) {
        unlink(tmp);
        return -1;
    }
    uty_sync_dir(target);
    return 0;
}

// ---- reading part of a file ----

// O_NONBLOCK makes a named pipe without a writer open at once instead of
// holding the open for good; the check is on the open descriptor, so a pipe
// or a device put in the file's place after any earlier look is never read.
FILE *uty_open_regular(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    FILE *f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "r") : nullptr;
    if (!f)
        close(fd);
    return f;
}

long uty_read_line(FILE *f, char *line, size_t size, size_t *total, size_t max)
{
    assert(size > 0);
    size_t n = 0;
    int c, too_long = 0;
    while (*total < max && (c = getc(f)) != EOF) {
        (*total)++;
        if (n < size - 1)
            line[n++] = (char)c;
        else
            too_long = 1;
        if (c == '\n')
            break;
    }
    line[n] = '\0';
    if (n == 0 && !too_long)
        return -1;
    return too_long ? 0 : (long)n;
}

long uty_read_at(int fd, void *buf, long n, int64_t offset)
{
    long got = 0;
    while (got < n) {
        ssize_t r = pread(fd, (char *)buf + got, (size_t)(n - got), (off_t)(offset + got));
        if (r <= 0)
            break;
        got += r;
    }
    return got;
}

// ---- paths and file kinds ----

char *make_usable_path(char *name)
{
    char candidate[SYS_PATH_MAX];
    size_t name_len = strlen(name);
    const char *entry = sys_path_list;
    for (;;) {
        const char *semi = strchr(entry, ';');
        size_t entry_len = semi ? (size_t)(semi - entry) : strlen(entry);
        // Too long for a path buffer: this entry is skipped.
        if (entry_len + 1 + name_len < SYS_PATH_MAX) {
            memcpy(candidate, entry, entry_len);
            candidate[entry_len] = '/';
            memcpy(candidate + entry_len + 1, name, name_len + 1);
            if (is_file(candidate)) {
                memcpy(name, candidate, entry_len + 1 + name_len + 1);
                return name;
            }
        }
        if (!semi)
            return name;
        entry = semi + 1;
    }
}

// Only a regular file counts: opening a named pipe would block the start for
// good, and a directory or a device is no resource.
int is_file(const char *path)
{
    if (!check_regular_file(path))
        return 0;
    FILE *f = fopen(path, "rb");
    if (!f)
        return 0;
    fclose(f);
    return 1;
}

int check_dir(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return 0;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

// Files are opened for reading only when regular: opening a named pipe
// without a writer would block the program for good.
int check_regular_file(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return 0;
    return S_ISREG(st.st_mode) ? 1 : 0;
}

char *last_path(char *dst, const char *path)
{
    const char *slash = strrchr(path, '/');
    return sys_copy_text(dst, SYS_PATH_MAX, slash ? slash + 1 : path);
}

static const char *const check_text_exts[] = {".txt", ".text", nullptr};

int check_ext(const char *path, const char *const *exts)
{
    const char *dot = strrchr(path, '.');
    if (!dot)
        return 0;
    for (int i = 0; exts[i]; i++)
        if (strcasecmp(dot, exts[i]) == 0)
            return 1;
    return 0;
}

int check_text_file(const char *name)
{
    return strcasecmp(name, "readme") == 0 || check_ext(name, check_text_exts);
}

void uty_trim_controls(char *line)
{
    size_t len = strlen(line);
    while (len > 0 && (unsigned char)line[len - 1] >= 1 && (unsigned char)line[len - 1] <= 31)
        len--;
    line[len] = '\0';
}
