// PLACEHOLDER until the viewer lands.
#include "mini_view.h"
text_mng *tmng;
int g_font_size;
static callback_table text_callback;
callback_table *text_get_callback(void) { return &text_callback; }
void app_text_init_memory(void) {}
void app_text_page_chain(void) {}
text_page *app_text_page_by_pos(int) { return nullptr; }
void app_text_push(const char *, int) {}
const char *app_get_text_line(int) { return nullptr; }
int app_get_text_index(int) { return -1; }
void app_text_reset(void) {}
void app_text_set_font(int) {}
void app_text_up_position(int) {}
void app_text_down_position(int) {}
int app_text_actual_lines(void) { return 0; }
void app_text_adjust_view(void) {}
void app_text_adjust_bar(void) {}
void app_text_top(void) {}
int app_text_bottom(void) { return 0; }
int app_text_current_pos(void) { return 0; }
void app_text_draw(void) {}
void app_text_load_list(void) {}
void app_text_store_text(void) {}
void app_text_store_menu(void) {}
void app_text_dir_list(void) {}
void app_text_up_dir(void) {}
int app_text_down_dir(const char *) { return -1; }
void app_text_enter_object(int) {}
void app_text_view_text(int) {}
void app_text_play_music(int) {}
void app_text_call_pos(int, int) {}
int app_text_cursor_to_object(const char *) { return -1; }
int app_text_next_playable(int) { return -1; }
