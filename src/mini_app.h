// The application shell: start-up and shutdown, the main loop, the buttons
// with their auto-repeat, the device status files (battery, lock switch,
// backlight) and the status bar that begins every frame.
#ifndef MINI_APP_H
#define MINI_APP_H

int  app_init(void);                    // 0 on success, -1 on a fatal failure
void app_loop(const char *start_path);  // returns once a quit was requested and the active module freed
void app_free(void);                    // releases what app_init reached

// The device status other areas act on.
extern int g_lock_flag;                 // 1 while the lock switch is on, as the loop read it last
void app_backlight_off(void);           // darkens the screen until the next button

#endif
