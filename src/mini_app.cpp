// PLACEHOLDER until the shell lands.
#include "mini_app.h"
SDL_Surface *gSurfaceMain, *gUISurface;
uint32_t g_init_flags;
int g_key_current, g_key_past, g_key_time, g_key_mode, g_key_fire;
int g_lock_flag, lcd_light_flag, lcd_timer, lcd_timer_limit = 10000, lcd_orig_bright;
int app_init(void) { return -1; }
void app_loop(const char *) {}
void app_draw(void) {}
void app_free(void) {}
void key_down(int) {}
void key_up(int) {}
int key_get_current(void) { return 0; }
void key_update_key(int) {}
int app_key_check(int) { return 0; }
void dgio_open(void) {}
void dgio_close(void) {}
int get_lock_status(void) { return 0; }
float get_batt_status(void) { return 0; }
void lcd_init(void) {}
void lcd_free(void) {}
int lcd_read_bright(void) { return 100; }
void lcd_write_bright(int) {}
void lcd_light(int) {}
void lcd_reset_timer(int) {}
void lcd_current_timer(int) {}
void gui_open_resource(void) {}
void app_draw_background(void) {}
void app_draw_today_time(void) {}
void app_draw_battery(void) {}
