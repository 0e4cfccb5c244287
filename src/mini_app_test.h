// What the shell's tests and benchmarks reach past main()'s three calls: the
// screen, the start-up flags, the button state, the device status and the
// status bar, each a step of the loop driven on its own.
#ifndef MINI_APP_TEST_H
#define MINI_APP_TEST_H

#include <SDL.h>
#include <stdint.h>
#include "mini_app.h"
#include "mini_screen.h"

// Bits of g_init_flags.
#define APP_INIT_SDL   0x1
#define APP_INIT_TTF   0x2
#define APP_INIT_MIXER 0x8

extern SDL_Surface *gSurfaceMain;
extern SDL_Surface *gUISurface;
extern uint32_t     g_init_flags;

void app_draw(void);                    // one full frame, not flipped

// ---- buttons ----
#define KEY_LCTRL     0x001
#define KEY_LALT      0x002
#define KEY_SPACE     0x004
#define KEY_LSHIFT    0x008
#define KEY_TAB       0x010
#define KEY_BACKSPACE 0x020
#define KEY_RETURN    0x040
#define KEY_ESCAPE    0x080
#define KEY_UP        0x100
#define KEY_DOWN      0x200
#define KEY_LEFT      0x400
#define KEY_RIGHT     0x800

#define KEY_REPEAT_FIRST 500
#define KEY_REPEAT_NEXT  50

extern int g_key_current;
extern int g_key_past;
extern int g_key_time;
extern int g_key_mode;
extern int g_key_fire;

void key_clear(void);            // forgets every button held or pressed
void key_down(int sym);          // unknown symbols change nothing
void key_up(int sym);
int  app_key_check(int now);     // 1 when the set acted on held a button with a slot

// ---- device status ----
// The status files live in /proc/jz on the handheld; VESK_PROC_DIR names
// another directory holding battery, gpio3_pxpin and lcd_backlight.
#define DGIO_DIR_DEFAULT "/proc/jz"

extern int lcd_light_flag;
extern int lcd_timer;
extern int lcd_timer_limit;
extern int lcd_orig_bright;

void  dgio_open(void);           // a file that does not open stays NULL
void  dgio_close(void);
int   get_lock_status(void);     // 0 without the file or a number in it
float get_batt_status(void);     // 0.0 without the file or a number in it
void  lcd_init(void);
void  lcd_free(void);
int   lcd_read_bright(void);     // 100 without the file or a number in it
void  lcd_reset_timer(int now);
void  lcd_current_timer(int now);

// ---- status bar ----
#define APP_TITLE "VESK TROB 1.0"

void gui_open_resource(void);    // gUISurface stays NULL when the image does not load
void gui_close_resource(void);   // releases gUISurface and what was made from it; safe when none loaded
void app_draw_background(void);
void app_draw_today_time(void);
void app_draw_battery(void);

#endif
