// The main menu: the root module. It has no screen of its own; it shows every
// list through the list chooser and takes the next step in its back handler.
#ifndef MINI_MENU_H
#define MINI_MENU_H

#include "mini_db.h"
#include "mini_uty.h"

#define MENU_KEY_MAX 1024

callback_table *menu_get_callback(void);  // never NULL; a test may link its own (CMakeLists.txt)

#endif
