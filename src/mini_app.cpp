// The application shell: start-up and shutdown in a fixed order, the one main
// loop, the button bits with their auto-repeat, the device status files
// (battery, lock switch, backlight) and the status bar that begins every frame.
// Tick intervals are taken by unsigned subtraction so a wrapped counter works.
//
// The loop drives whichever module is active, and the modules meet only
// through the framework (mini_uty.h): a module opens another with sys_call(id),
// which stacks the caller and runs the callee's init at once; the callee ends
// with sys_return(value), a value of the result protocol there, which frees it
// and runs the caller's back slot, where sys_get_result_id/value tell who
// returned what. The root (the main menu) has no screen: each pass it is the
// active module, its loop slot opens the list chooser on the main menu again.
#include "mini_app_test.h"
#include "mini_db.h"
#include "mini_gui.h"
#include "mini_image.h"
#include "mini_music_stream.h"
#include "mini_res.h"
#include "mini_uty.h"
#include <SDL_mixer.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define APP_STATUS_MS    500      // status refresh once more than this has passed since a redraw
#define APP_IDLE_MS      10
#define KEY_TAPS_MAX     16       // presses of one button acted on in one pass

#define APP_MSG_TTF   "Fatal : SDL_TTF  is not initialized!\xc2\xa5" "n"
#define APP_MSG_MIXER "Fatal error : SDL_mixer is not initialized!\xc2\xa5" "n"

#define DGIO_DIR_ENV     "VESK_PROC_DIR"
#define DGIO_BATTERY     "battery"
#define DGIO_GPIO        "gpio3_pxpin"
#define DGIO_BACKLIGHT   "lcd_backlight"
#define DGIO_LOCK_BIT    (1u << 22)   // low while the lock switch is on
#define DGIO_LINE_MAX    64
#define LCD_BRIGHT_NONE  100          // the level assumed without a readable file
#define LCD_TIMER_LIMIT  10000

#define UI_IMAGE_FILE    "vesk_ui.png"
#define UI_TILE          APP_STATUS_H   // the image's tiles are the status bar's height
#define UI_CLOCK_X       220
#define UI_BATTERY_X     276
#define UI_TITLE_X       16
#define UI_TEXT_FONT     0

// A button: the key symbol that sets its bit.
struct key_map {
    int sym;
    int bit;
};

// A button with a slot, in the order app_key_check calls them.
struct key_slot {
    int bit;
    void (*callback_table::*slot)(void);
};

// sym            bit
static const key_map key_maps[] = {
    {SDLK_LCTRL,     KEY_LCTRL},
    {SDLK_LALT,      KEY_LALT},
    {SDLK_SPACE,     KEY_SPACE},
    {SDLK_LSHIFT,    KEY_LSHIFT},
    {SDLK_TAB,       KEY_TAB},
    {SDLK_BACKSPACE, KEY_BACKSPACE},
    {SDLK_RETURN,    KEY_RETURN},
    {SDLK_ESCAPE,    KEY_ESCAPE},
    {SDLK_UP,        KEY_UP},
    {SDLK_DOWN,      KEY_DOWN},
    {SDLK_LEFT,      KEY_LEFT},
    {SDLK_RIGHT,     KEY_RIGHT},
};

// bit          slot
static const key_slot key_slots[] = {
    {KEY_UP,     &callback_table::up},
    {KEY_DOWN,   &callback_table::down},
    {KEY_LEFT,   &callback_table::left},
    {KEY_RIGHT,  &callback_table::right},
    {KEY_LCTRL,  &callback_table::enter},
    {KEY_LALT,   &callback_table::cancel},
    {KEY_RETURN, &callback_table::menu},
};
static const int KEY_SLOTS = (int)(sizeof key_slots / sizeof key_slots[0]);

SDL_Surface *gSurfaceMain;
SDL_Surface *gUISurface;
uint32_t     g_init_flags;

int g_key_current;
int g_key_past;
int g_key_time;
int g_key_mode;
int g_key_fire;
// Presses of each slot's button taken since the last look, in key_slots' order.
static int key_taps[KEY_SLOTS];

int g_lock_flag;
int lcd_light_flag;
int lcd_timer;
int lcd_timer_limit = LCD_TIMER_LIMIT;
int lcd_orig_bright;

static FILE *batt_fp;
static FILE *lock_fp;
static FILE *lcd_fp;

// The status bar's tiles composed once over the background colour, in the
// screen's format: one opaque blit leaves the pixels that blitting each tile
// from the image onto the filled screen leaves. Made from the image and the
// screen noted beside it, again when either is another.
static SDL_Surface *ui_strip;
static SDL_Surface *ui_strip_image;
static SDL_Surface *ui_strip_screen;

// ---- ticks ----

static int app_ticks_since(int now, int then)
{
    return (int)((unsigned)now - (unsigned)then);
}

// ---- buttons ----

static int key_bit(int sym)
{
    for (const key_map &k : key_maps) {
        if (k.sym == sym)
            return k.bit;
    }
    return 0;
}

void key_clear(void)
{
    g_key_current = g_key_past = g_key_time = g_key_mode = g_key_fire = 0;
    memset(key_taps, 0, sizeof key_taps);
}

// A press counts for its slot even when its release comes before the next
// look, so that a tap shorter than a pass of the loop still acts; presses
// while locked count for nothing.
void key_down(int sym)
{
    int bit = key_bit(sym);
    g_key_current |= bit;
    if (g_lock_flag)
        return;
    for (int i = 0; i < KEY_SLOTS; i++) {
        if (key_slots[i].bit == bit && key_taps[i] < KEY_TAPS_MAX)
            key_taps[i]++;
    }
}

void key_up(int sym)
{
    g_key_current &= ~key_bit(sym);
}

static int key_get_current(void)
{
    if (g_key_fire) {
        g_key_fire = 0;
        return g_key_current;
    }
    return g_key_current & ~g_key_past;
}

// A press taken since the last look restarts the repeat's wait, even when
// its release came with it and the held set looks unchanged.
static void key_update_key(int now, int pressed)
{
    if (g_key_current != g_key_past || pressed) {
        g_key_past = g_key_current;
        g_key_time = now;
        g_key_mode = 0;
        return;
    }
    if (!g_key_current)
        return;
    if (g_key_mode == 0 && app_ticks_since(now, g_key_time) >= KEY_REPEAT_FIRST) {
        g_key_mode = 1;
        g_key_time = now;
        g_key_fire = 1;
    }
    if (g_key_mode == 1 && app_ticks_since(now, g_key_time) >= KEY_REPEAT_NEXT) {
        g_key_fire = 1;
        g_key_time = now;
    }
}

// Each slot acts once for every press taken since the last look, and once
// for a held button whose repeat is due.
int app_key_check(int now)
{
    int set = key_get_current();
    int acts[KEY_SLOTS];
    int pressed = 0;
    for (int i = 0; i < KEY_SLOTS; i++) {
        acts[i] = key_taps[i] > 0 ? key_taps[i] : (set & key_slots[i].bit) != 0;
        pressed |= key_taps[i];
        key_taps[i] = 0;
    }
    key_update_key(now, pressed);
    int acted = 0;
    for (int i = 0; i < KEY_SLOTS; i++) {
        acted |= acts[i] > 0;
        for (int n = 0; n < acts[i]; n++) {
            // Looked up per press: a handler may have opened or ended a module.
            callback_table *cb = sys_get_callback();
            if (cb && cb->*key_slots[i].slot)
                (cb->*key_slots[i].slot)();
        }
    }
    return acted;
}

// ---- device status ----

// Opens one status file in the directory VESK_PROC_DIR names, else /proc/jz;
// a path that does not fit counts as a missing file.
static FILE *dgio_fopen(const char *name, const char *mode)
{
    const char *dir = getenv(DGIO_DIR_ENV);
    if (!dir || !*dir)
        dir = DGIO_DIR_DEFAULT;
    char path[SYS_PATH_MAX];
    int n = snprintf(path, sizeof path, "%s/%s", dir, name);
    if (n < 0 || (size_t)n >= sizeof path)
        return nullptr;
    return fopen(path, mode);
}

static void dgio_fclose(FILE **fp)
{
    if (*fp)
        fclose(*fp);
    *fp = nullptr;
}

// The start of a status file into text, NUL-terminated; 0 without a stream or
// text. One read from offset 0 per access: the kernel renders the value anew
// for each read, so a reading is never pieced together from two samples, and
// no stdio buffer can hand back the bytes of an earlier one.
static int dgio_read_text(FILE *fp, char *text, size_t size)
{
    if (!fp)
        return 0;
    ssize_t n = pread(fileno(fp), text, size - 1, 0);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    return 1;
}

void dgio_open(void)
{
    batt_fp = dgio_fopen(DGIO_BATTERY, "r");
    lock_fp = dgio_fopen(DGIO_GPIO, "r");
}

void dgio_close(void)
{
    dgio_fclose(&batt_fp);
    dgio_fclose(&lock_fp);
}

int get_lock_status(void)
{
    char line[DGIO_LINE_MAX];
    unsigned pins;
    if (!dgio_read_text(lock_fp, line, sizeof line) || sscanf(line, "0x%x", &pins) != 1)
        return 0;
    return (pins & DGIO_LOCK_BIT) ? 0 : 1;
}

float get_batt_status(void)
{
    char line[DGIO_LINE_MAX];
    int mv;
    if (!dgio_read_text(batt_fp, line, sizeof line) || sscanf(line, "%d", &mv) != 1)
        return 0.0f;
    return mv / 1000.0f;
}

int lcd_read_bright(void)
{
    char line[DGIO_LINE_MAX];
    int level;
    if (!dgio_read_text(lcd_fp, line, sizeof line) || sscanf(line, "%d", &level) != 1)
        return LCD_BRIGHT_NONE;
    return level;
}

static void lcd_write_bright(int level)
{
    if (!lcd_fp)
        return;
    char text[DGIO_LINE_MAX];
    int n = snprintf(text, sizeof text, "%d\n", level);
    if (n <= 0 || (size_t)n >= sizeof text)
        return;
    // A write that fails leaves the light as it was; nothing is reported.
    ssize_t done = pwrite(fileno(lcd_fp), text, (size_t)n, 0);
    (void)done;
}

static void lcd_light(int on)
{
    on = on ? 1 : 0;
    if (on == lcd_light_flag)
        return;
    lcd_write_bright(on ? lcd_orig_bright : 0);
    lcd_light_flag = on;
}

void lcd_init(void)
{
    lcd_fp = dgio_fopen(DGIO_BACKLIGHT, "r+");
    lcd_light_flag = 1;
    lcd_orig_bright = lcd_read_bright();
}

void lcd_free(void)
{
    lcd_light(1);
    dgio_fclose(&lcd_fp);
}

void lcd_reset_timer(int now)
{
    lcd_timer = now;
    lcd_light(1);
}

void app_backlight_off(void)
{
    lcd_light(0);
}

void lcd_current_timer(int now)
{
    if (lcd_light_flag && app_ticks_since(now, lcd_timer) >= lcd_timer_limit)
        lcd_light(0);
}

// ---- status bar ----

static Uint32 app_background(SDL_Surface *s)
{
    return SDL_MapRGB(s->format, APP_BG_R, APP_BG_G, APP_BG_B);
}

// The strip of tiles along the top of s: tile (0, 0) at the left, tile
// (16, 0) repeated to the right edge. On a surface of one colour (the
// composed strip) the repeated tile is blended once and then copied, since it
// lands on the same colour each time.
static void app_blit_tiles(SDL_Surface *s, int one_colour)
{
    SDL_Rect done = {UI_TILE, 0, UI_TILE, UI_TILE};
    for (int x = 0; x < APP_SCREEN_W; x += UI_TILE) {
        SDL_Rect src = {(Sint16)(x ? UI_TILE : 0), 0, UI_TILE, UI_TILE};
        SDL_Rect dst = {(Sint16)x, 0, 0, 0};
        if (one_colour && x > UI_TILE)
            SDL_BlitSurface(s, &done, s, &dst);
        else
            SDL_BlitSurface(gUISurface, &src, s, &dst);
    }
}

static void app_strip_free(void)
{
    if (ui_strip)
        SDL_FreeSurface(ui_strip);
    ui_strip = nullptr;
    ui_strip_image = nullptr;
    ui_strip_screen = nullptr;
}

// The composed strip for the image and screen of now; NULL when it cannot be made.
static SDL_Surface *app_strip(void)
{
    if (ui_strip && ui_strip_image == gUISurface && ui_strip_screen == gSurfaceMain)
        return ui_strip;
    app_strip_free();
    if (gSurfaceMain->h < UI_TILE)
        return nullptr;
    SDL_PixelFormat *f = gSurfaceMain->format;
    ui_strip = SDL_CreateRGBSurface(SDL_SWSURFACE, gSurfaceMain->w, UI_TILE, f->BitsPerPixel,
                                    f->Rmask, f->Gmask, f->Bmask, f->Amask);
    if (!ui_strip)
        return nullptr;
    SDL_FillRect(ui_strip, nullptr, app_background(ui_strip));
    app_blit_tiles(ui_strip, 1);
    ui_strip_image = gUISurface;
    ui_strip_screen = gSurfaceMain;
    return ui_strip;
}

void gui_open_resource(void)
{
    gui_close_resource();
    char path[SYS_PATH_MAX];
    sys_copy_text(path, sizeof path, UI_IMAGE_FILE);
    make_usable_path(path);
    gUISurface = image_load_png(path);
    if (!gUISurface)
        puts("Failed to load UIparts");
}

void gui_close_resource(void)
{
    app_strip_free();
    image_free(gUISurface);
    gUISurface = nullptr;
}

void app_draw_background(void)
{
    if (!gSurfaceMain)
        return;
    SDL_Surface *strip = gUISurface ? app_strip() : nullptr;
    if (!strip) {
        SDL_FillRect(gSurfaceMain, nullptr, app_background(gSurfaceMain));
        if (gUISurface)
            app_blit_tiles(gSurfaceMain, 0);
    } else {
        // The strip covers the top rows whole; only the rows below it are filled.
        SDL_Rect below = {0, (Sint16)strip->h, (Uint16)gSurfaceMain->w, (Uint16)(gSurfaceMain->h - strip->h)};
        SDL_FillRect(gSurfaceMain, &below, app_background(gSurfaceMain));
        SDL_BlitSurface(strip, nullptr, gSurfaceMain, nullptr);
    }
    if (!gUISurface)
        return;
    app_draw_today_time();
    app_draw_battery();
    text_printf(UI_TEXT_FONT, gSurfaceMain, UI_TITLE_X, 0, g_white, "%s", APP_TITLE);
}

void app_draw_today_time(void)
{
    time_t t = time(nullptr);
    struct tm tm;
    if (!localtime_r(&t, &tm))
        return;
    text_printf(UI_TEXT_FONT, gSurfaceMain, UI_CLOCK_X, 0, g_white, "%02d:%02d%c",
                tm.tm_hour, tm.tm_min, g_lock_flag ? 'L' : ' ');
}

void app_draw_battery(void)
{
    text_printf(UI_TEXT_FONT, gSurfaceMain, UI_BATTERY_X, 0, g_white, "%.2fV", get_batt_status());
}

// ---- start-up, loop, shutdown ----

int app_init(void)
{
    gSurfaceMain = nullptr;
    g_init_flags = 0;
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO) < 0)
        return -1;
    g_init_flags |= APP_INIT_SDL;
    if (text_init() < 0) {
        printf(APP_MSG_TTF);
        return -1;
    }
    g_init_flags |= APP_INIT_TTF;
    if (Mix_OpenAudio(MUSIC_MIX_RATE, MUSIC_MIX_FORMAT, MUSIC_MIX_CHANNELS, MUSIC_MIX_FRAMES) < 0) {
        printf(APP_MSG_MIXER);
        return -1;
    }
    g_init_flags |= APP_INIT_MIXER;
    gSurfaceMain = SDL_SetVideoMode(APP_SCREEN_W, APP_SCREEN_H, APP_SCREEN_BPP, 0);
    if (!gSurfaceMain)
        return -1;
    SDL_WM_SetCaption(res_msg[RES_WINDOW], res_msg[RES_WINDOW]);
    SDL_ShowCursor(0);
    text_open_fonts();
    gui_open_resource();
    dgio_open();
    lcd_init();
    db_init();
    return 0;
}

static void app_refresh_lock(int now)
{
    int locked = get_lock_status();
    if (locked != g_lock_flag)
        lcd_reset_timer(now);
    g_lock_flag = locked;
}

static void app_key_event(const SDL_Event &ev, int now)
{
    int sym = ev.key.keysym.sym;
    if (ev.type == SDL_KEYUP) {
        if (!g_lock_flag)
            lcd_reset_timer(now);
        key_up(sym);
        return;
    }
    app_refresh_lock(now);
    if (!g_lock_flag)
        lcd_reset_timer(now);
    if (sym == SDLK_ESCAPE)
        sys_quit();
    key_down(sym);
}

// Takes every pending event; once a quit is requested the next event taken is
// dropped and the rest stay queued.
static void app_take_events(int now)
{
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        if (sys_quit_flag)
            return;
        if (ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP)
            app_key_event(ev, now);
        else if (ev.type == SDL_QUIT)
            sys_quit();
    }
}

void app_draw(void)
{
    if (!gSurfaceMain)
        return;
    app_draw_background();
    callback_table *cb = sys_get_callback();
    if (cb && cb->draw)
        cb->draw();
}

void app_loop(const char *start_path)
{
    // A start path that the path parameter cannot hold whole is dropped.
    if (!start_path || strlen(start_path) >= SYS_PATH_MAX)
        start_path = "";
    sys_set_path(start_path);
    sys_init(gSurfaceMain);
    app_draw();
    gui_flip(gSurfaceMain);
    gui_flip(gSurfaceMain);
    int redraw = (int)SDL_GetTicks();
    lcd_reset_timer(redraw);
    for (;;) {
        callback_table *cb = sys_get_callback();
        if (sys_quit_flag) {
            if (cb && cb->free)
                cb->free();
            return;
        }
        int now = (int)SDL_GetTicks();
        if (app_ticks_since(now, redraw) > APP_STATUS_MS) {
            app_refresh_lock(now);
            sys_update();
        }
        lcd_current_timer(now);
        app_take_events(now);
        cb = sys_get_callback();
        if (cb && cb->loop)
            cb->loop(now);
        if (!g_lock_flag)
            app_key_check(now);
        if (sys_update_flag) {
            sys_update_flag = 0;
            app_draw();
            redraw = now;
            gui_flip(gSurfaceMain);
        } else {
            SDL_Delay(APP_IDLE_MS);
        }
    }
}

void app_free(void)
{
    db_free();
    lcd_free();
    dgio_close();
    text_close_fonts();
    gui_close_resource();
    if (g_init_flags & APP_INIT_MIXER)
        Mix_CloseAudio();
    if (g_init_flags & APP_INIT_TTF)
        text_quit();
    if (g_init_flags & APP_INIT_SDL)
        SDL_Quit();
    g_init_flags = 0;
    gSurfaceMain = nullptr;   // released by SDL_Quit
}
