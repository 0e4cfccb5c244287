// Screen geometry, the one home of every size two areas lay out against: the
// 320x240 16-bit screen, the status bar along its top, the viewer's text area
// and scrollbar below it, and the message box.
#ifndef MINI_SCREEN_H
#define MINI_SCREEN_H

#define APP_SCREEN_W   320
#define APP_SCREEN_H   240
#define APP_SCREEN_BPP 16
#define APP_STATUS_H   16                              // the status bar: one row of 16x16 UI tiles

// The green field every screen is drawn on.
#define APP_BG_R       0
#define APP_BG_G       111
#define APP_BG_B       0

#define VIEW_TOP       APP_STATUS_H                    // screens draw below the status bar
#define VIEW_HEIGHT    (APP_SCREEN_H - APP_STATUS_H)   // 224
#define VIEW_BAR_W     5                               // the viewer's scrollbar, at the right edge
#define TEXT_AREA_W    (APP_SCREEN_W - VIEW_BAR_W)     // 315: text lines end left of the scrollbar

// The message box: columns 100-219, rows 80-159, green, its text in the
// 16-pixel font.
#define GUI_BOX_LEFT   100
#define GUI_BOX_TOP    80
#define GUI_BOX_RIGHT  220
#define GUI_BOX_BOTTOM 160
#define GUI_BOX_LINE_H 16
#define GUI_BOX_R      0
#define GUI_BOX_G      192
#define GUI_BOX_B      0

#endif
