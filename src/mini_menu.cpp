// PLACEHOLDER until the main menu lands.
#include "mini_menu.h"
menu_item main_menu[] = {{nullptr}};
static callback_table menu_callback;
callback_table *menu_get_callback(void) { return &menu_callback; }
