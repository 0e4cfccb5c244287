// The list and text viewer: one module that runs as directory browser, text
// reader or list chooser, with its per-instance state, its paged line store,
// scrolling, scrollbar and drawing.
#ifndef MINI_VIEW_H
#define MINI_VIEW_H

#include "mini_uty.h"

// A test may link its own of these two (CMakeLists.txt).
extern int g_font_size;  // the FONTSIZE setting: the font a new viewer starts in

callback_table *text_get_callback(void);  // never NULL

#endif
