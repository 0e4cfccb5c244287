// The main menu: the root module. It owns the library lists on show (artists,
// albums, songs) and the song position, shows every list through the list
// chooser and takes the next step in its back handler when a child returns.
#include "mini_menu.h"

#include <SDL.h>
#include <assert.h>
#include <string.h>
#include <unistd.h>
#include "mini_gui.h"
#include "mini_music.h"
#include "mini_music_options.h"
#include "mini_music_resume.h"
#include "mini_res.h"
#include "mini_screen.h"

// What the list chooser is showing on this module's behalf.
#define MENU_MODE_MAIN   0
#define MENU_MODE_ARTIST 1
#define MENU_MODE_ALBUM  2
#define MENU_MODE_SONG   3

// Which library list app_menu_start_sub builds.
#define MENU_SUB_ALL       0
#define MENU_SUB_ARTISTS   1
#define MENU_SUB_ALBUMS    2
#define MENU_SUB_OF_ALBUM  3
#define MENU_SUB_OF_ARTIST 4

// The scan's count of music files, on the message box's second line: only
// that line is cleared and redrawn (the box's text would blend over itself),
// at most every MENU_SCAN_REDRAW_MS while the walk runs. The box's place and
// colour come from mini_screen.h, as gui_draw_messagebox's do.
#define MENU_SCAN_COUNT_X   GUI_BOX_LEFT
#define MENU_SCAN_COUNT_Y   (GUI_BOX_TOP + GUI_BOX_LINE_H)
#define MENU_SCAN_COUNT_W   (GUI_BOX_RIGHT - GUI_BOX_LEFT)
#define MENU_SCAN_COUNT_H   (GUI_BOX_BOTTOM - MENU_SCAN_COUNT_Y)
#define MENU_SCAN_REDRAW_MS 250
#define MENU_SCAN_BUSY_MS   1500   // how long the box says that the library is held by another program

// Positions of the fixed list below.
#define MENU_ITEM_LASTPLAY 0
#define MENU_ITEM_DIR      1
#define MENU_ITEM_ARTIST   2
#define MENU_ITEM_ALBUM    3
#define MENU_ITEM_ALL      4
#define MENU_ITEM_SCAN     5

// The fixed main menu; the MENU_ITEM_ positions above index it.
static menu_item menu_main_items[] = {
    {"Last played song"},
    {"Directory"},
    {"Artist"},
    {"Album"},
    {"All songs"},
    {"Scan current directory"},
    {nullptr},
};

static SDL_Surface *menu_surface;       // kept only to show the scan message
static int          menu_mode;
static song_entry  *menu_dblist;
static menu_item   *menu_dbmenu;
static int          menu_songs;
static int          menu_song_pos;
static char         menu_key[MENU_KEY_MAX];  // the artist or album last chosen
static Uint32       menu_scan_drawn;         // ticks of the scan box's last drawing

static void app_menu_main(void)
{
    sys_set_msg_caption(" Main Menu ");
    sys_menu(menu_main_items);
    sys_update();
}

static void app_menu_reset_mem(void)
{
    if (menu_dbmenu) {
        db_free_menu(menu_dbmenu);
        menu_dbmenu = nullptr;
    }
    if (menu_dblist) {
        db_songlist_free(menu_dblist);
        menu_dblist = nullptr;
    }
    menu_mode = MENU_MODE_MAIN;
}

static void app_menu_menu_from_menu(void)
{
    app_menu_reset_mem();
    app_menu_main();
}

// Builds the library list of that kind and opens it; without a list nothing
// opens and the loop brings the main menu back.
static void app_menu_start_sub(int kind, int mode)
{
    song_entry *list = nullptr;
    int menu_kind = DB_KIND_SONG;
    switch (kind) {
    case MENU_SUB_ALL:       list = db_songlist(nullptr, nullptr); break;
    case MENU_SUB_ARTISTS:   list = db_kind_list(DB_KIND_ARTIST); menu_kind = DB_KIND_ARTIST; break;
    case MENU_SUB_ALBUMS:    list = db_kind_list(DB_KIND_ALBUM); menu_kind = DB_KIND_ALBUM; break;
    case MENU_SUB_OF_ALBUM:  list = db_songlist(nullptr, menu_key); break;
    case MENU_SUB_OF_ARTIST: list = db_songlist(menu_key, nullptr); break;
    default: return;
    }
    menu_dblist = list;
    menu_dbmenu = db_menu(list, menu_kind);
    menu_song_pos = 0;
    menu_songs = db_count_menu(menu_dbmenu);
    if (!menu_dbmenu)
        return;
    menu_mode = mode;
    sys_menu(menu_dbmenu);
}

// Play-on through the song array in the play order, for the player to join
// the next song to the one playing.
static int app_menu_playon_peek(int ahead, char *path, size_t size)
{
    int next = menu_dblist ? music_order_peek(menu_song_pos, menu_songs, ahead) : MUSIC_ORDER_END;
    const char *p = next == MUSIC_ORDER_END ? nullptr : menu_dblist[next].path;
    if (!p || strlen(p) >= size || strlen(p) >= SYS_PATH_MAX)
        return -1;
    sys_copy_text(path, size, p);
    return 0;
}

static void app_menu_playon_advance(int steps)
{
    for (int i = 0; i < steps; i++) {
        int next = music_order_next(menu_song_pos, menu_songs, MUSIC_NEXT);
        if (next == MUSIC_ORDER_END)
            break;
        menu_song_pos = next;
    }
}

static const music_playon menu_playon = {app_menu_playon_peek, app_menu_playon_advance};

// Plays entry menu_song_pos. A path that would not fit the path parameter is not
// played (a cut path would name another file): the song list opens again.
static void app_menu_play(void)
{
    const char *path = menu_dblist[menu_song_pos].path;
    if (!path || strlen(path) >= SYS_PATH_MAX) {
        sys_menu(menu_dbmenu);
        return;
    }
    sys_set_path(path);
    music_set_playon(&menu_playon);
    sys_call(SYS_ID_MUSIC);
}

// The player ended: next and previous step over the whole song array in the
// play order; cancel, or the end of the order, brings the song list back.
static void app_menu_after_player(int value)
{
    if (!menu_dbmenu || !menu_dblist || menu_songs <= 0) {
        app_menu_reset_mem();
        return;
    }
    switch (value) {
    case MUSIC_NEXT:
    case MUSIC_PREV: {
        int next = music_order_next(menu_song_pos, menu_songs, value);
        if (next == MUSIC_ORDER_END) {
            sys_menu(menu_dbmenu);
            break;
        }
        menu_song_pos = next;
        app_menu_play();
        break;
    }
    case MUSIC_LEAVE:
        sys_menu(menu_dbmenu);
        break;
    default:
        app_menu_reset_mem();
        break;
    }
}

// Called from inside the walk, which blocks the main loop: the box and the
// number of music files met so far, drawn and flipped here.
static void app_menu_scan_progress(int files)
{
    Uint32 now = SDL_GetTicks();
    if (now - menu_scan_drawn < MENU_SCAN_REDRAW_MS)   // unsigned: right across the tick count's wrap
        return;
    menu_scan_drawn = now;
    SDL_Surface *s = menu_surface;
    gui_draw_box_fill(s, MENU_SCAN_COUNT_X, MENU_SCAN_COUNT_Y, MENU_SCAN_COUNT_W, MENU_SCAN_COUNT_H,
                      (int)SDL_MapRGB(s->format, GUI_BOX_R, GUI_BOX_G, GUI_BOX_B));
    text_printf(0, s, MENU_SCAN_COUNT_X, MENU_SCAN_COUNT_Y, g_white, "%d", files);
    gui_flip(s);
}

// The directory "Scan current directory" walks, into dir of SYS_PATH_MAX
// bytes: the path parameter as it is, the working directory for an empty path
// (as the browser lists it), and a file's own directory. A working directory
// whose name does not fit is walked as ".".
static void app_menu_scan_dir(const char *path, char *dir)
{
    const char *slash = strrchr(path, '/');
    if (path[0] && (check_dir(path) || !check_regular_file(path))) {
        sys_copy_text(dir, SYS_PATH_MAX, path);
    } else if (slash) {
        size_t n = slash == path ? 1 : (size_t)(slash - path);   // the root keeps its "/"
        sys_copy_text(dir, n + 1 < SYS_PATH_MAX ? n + 1 : SYS_PATH_MAX, path);
    } else if (!getcwd(dir, SYS_PATH_MAX)) {
        sys_copy_text(dir, SYS_PATH_MAX, ".");
    }
}

// The message box with text, drawn and flipped twice: a display of two
// buffers shows it on both.
static void app_menu_box(const char *text)
{
    for (int i = 0; i < 2; i++) {
        gui_draw_messagebox(menu_surface, text);
        gui_flip(menu_surface);
    }
}

// A scan another program's lock stopped says so in its box for a moment
// before the main menu comes back.
static void app_menu_scan(void)
{
    char dir[SYS_PATH_MAX];
    app_menu_scan_dir(sys_get_path(), dir);
    if (menu_surface) {
        app_menu_box("Scanning...");
        menu_scan_drawn = SDL_GetTicks();
        g_db_scan_hook = app_menu_scan_progress;
    }
    int rc = db_walk(dir);
    g_db_scan_hook = nullptr;
    if (rc != DB_WALK_BUSY || !menu_surface)
        return;
    app_menu_box(res_msg[RES_BUSY]);
    SDL_Delay(MENU_SCAN_BUSY_MS);
}

static void app_menu_choose_main(int value)
{
    menu_mode = MENU_MODE_MAIN;
    switch (value) {
    case MENU_ITEM_LASTPLAY:
        sys_set_path_from_lastplay();
        music_resume_arm();
        sys_call(SYS_ID_DIR);
        break;
    case MENU_ITEM_DIR:
        sys_clear_path();
        sys_call(SYS_ID_DIR);
        break;
    case MENU_ITEM_ARTIST:
        sys_set_msg_caption(" Artists ");
        app_menu_start_sub(MENU_SUB_ARTISTS, MENU_MODE_ARTIST);
        break;
    case MENU_ITEM_ALBUM:
        sys_set_msg_caption(" Albums ");
        app_menu_start_sub(MENU_SUB_ALBUMS, MENU_MODE_ALBUM);
        break;
    case MENU_ITEM_ALL:
        sys_set_msg_caption(" All Songs ");
        app_menu_start_sub(MENU_SUB_ALL, MENU_MODE_SONG);
        break;
    case MENU_ITEM_SCAN:
        app_menu_scan();
        break;
    default:
        break;
    }
}

// An artist or album was chosen: its songs replace the list. A name that
// would not fit menu_key is not chosen and the list opens again.
static void app_menu_choose_key(int value)
{
    const char *text = menu_dbmenu[value].text;
    if (!text || strlen(text) >= MENU_KEY_MAX) {
        sys_menu(menu_dbmenu);
        return;
    }
    int sub = menu_mode == MENU_MODE_ARTIST ? MENU_SUB_OF_ARTIST : MENU_SUB_OF_ALBUM;
    sys_copy_text(menu_key, sizeof menu_key, text);
    app_menu_reset_mem();
    sys_set_msg_caption(" Songs ");
    app_menu_start_sub(sub, MENU_MODE_SONG);
}

// A library list returned the position of the entry chosen.
static void app_menu_from_list(int value)
{
    if (!menu_dbmenu) {
        menu_mode = MENU_MODE_MAIN;
        return;
    }
    assert(value >= 0);   // the named results were read in app_menu_back
    if (value >= menu_songs) {
        sys_menu(menu_dbmenu);
        return;
    }
    if (menu_mode == MENU_MODE_SONG) {
        menu_song_pos = value;
        app_menu_play();
        return;
    }
    app_menu_choose_key(value);
}

static void app_menu_init(SDL_Surface *screen)
{
    menu_surface = screen;
}

static void app_menu_free(void)
{
}

static int app_menu_loop(int ticks)
{
    (void)ticks;
    app_menu_main();
    return 0;
}

// The saved pointer is ignored: this module registers no instance.
static void app_menu_back(void *saved)
{
    (void)saved;
    int id = sys_get_result_id();
    int value = sys_get_result_value();
    if (id == SYS_ID_MUSIC) {
        app_menu_after_player(value);
        return;
    }
    if (id != SYS_ID_LIST)
        return;
    switch (value) {
    case LIST_MENU:
        app_menu_menu_from_menu();
        return;
    case LIST_CANCEL:
    case VIEW_NO_MEMORY:   // the loop opens the main menu again
        app_menu_reset_mem();
        return;
    default:               // the position of the entry chosen
        break;
    }
    if (menu_mode == MENU_MODE_MAIN)
        app_menu_choose_main(value);
    else
        app_menu_from_list(value);
}

static callback_table menu_callback = {
    app_menu_init,  // init
    app_menu_free,  // free
    app_menu_loop,  // loop: reopens the main menu whenever the root is active
    nullptr,        // draw: the menu has no screen of its own
    app_menu_back,  // back
    nullptr,        // down: the buttons reach the list chooser, never the root
    nullptr,        // up
    nullptr,        // left
    nullptr,        // right
    nullptr,        // enter
    nullptr,        // cancel
    nullptr,        // menu
};

callback_table *menu_get_callback(void)
{
    return &menu_callback;
}
