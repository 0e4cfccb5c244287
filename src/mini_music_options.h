// The player's options: the play order that the song lists and the browser
// follow from one song to the next, the sleep timer, and the list of them
// that the player's menu button opens in the list chooser.
#ifndef MINI_MUSIC_OPTIONS_H
#define MINI_MUSIC_OPTIONS_H

#include <stdint.h>
#include "mini_uty.h"

enum {
    MUSIC_ORDER_IN_ORDER = 0,   // the list's order, round and round
    MUSIC_ORDER_SHUFFLE,        // every song once a round, each round in a new order
    MUSIC_ORDER_REPEAT_ONE,     // the song again at its end
    MUSIC_ORDER_ONCE,           // the list's order, once through
    MUSIC_ORDERS,
};

enum {
    MUSIC_SLEEP_OFF = 0,
    MUSIC_SLEEP_15,
    MUSIC_SLEEP_30,
    MUSIC_SLEEP_60,
    MUSIC_SLEEP_SONG_END,       // at the end of the song playing
    MUSIC_SLEEPS,
};

#define MUSIC_ORDER_END -1      // music_order_next: the order ends the list here
#define MUSIC_FADE_MS   5000    // the sleep timer's last milliseconds lower the volume to nothing

extern int g_music_order;
extern int g_music_sleep;
// The options' clock in milliseconds: SDL_GetTicks unless a test sets its own.
extern uint32_t (*g_music_clock)(void);

list_steps *music_options(int (*tick)(int ticks));   // the options list, ticked by the player while it is open
// The position to play after pos of a list of count songs, going way
// (MUSIC_NEXT or MUSIC_PREV); MUSIC_ORDER_END when the order stops there.
// A pos outside the list starts it afresh.
int  music_order_next(int pos, int count, int way);
void music_order_set(int order);     // one outside the orders is the list's order
void music_sleep_set(int sleep);     // one outside the values is off; a timer runs from now
int  music_sleep_left_ms(void);      // until the timer runs out: 0 once it has, -1 when none runs
int  music_sleep_volume(int vol);    // vol as the timer's fade lowers it

#endif
