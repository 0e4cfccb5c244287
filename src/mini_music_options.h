// The player's options: the play order that the song lists and the browser
// follow from one song to the next, the sleep timer, the loudness that evens
// songs out by their gain tags, and the list of them that the player's menu
// button opens in the list chooser.
#ifndef MINI_MUSIC_OPTIONS_H
#define MINI_MUSIC_OPTIONS_H

#include <stdint.h>
#include "mini_db.h"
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

enum {
    MUSIC_LOUDNESS_RECORDED = 0,   // every song as its file holds it
    MUSIC_LOUDNESS_TRACK,          // by the song's own gain
    MUSIC_LOUDNESS_ALBUM,          // by its album's gain, else its own
    MUSIC_LOUDNESSES,
};

#define MUSIC_ORDER_END -1      // music_order_next: the order ends the list here
#define MUSIC_FADE_MS   5000    // the sleep timer's last milliseconds lower the volume to nothing

extern int g_music_order;
extern int g_music_sleep;
extern int g_music_loudness;
// The options' clock in milliseconds: SDL_GetTicks unless a test sets its own.
extern uint32_t (*g_music_clock)(void);

list_steps *music_options(int (*tick)(int ticks));   // the options list, ticked by the player while it is open
// The position to play after pos of a list of count songs, going way
// (MUSIC_NEXT or MUSIC_PREV); MUSIC_ORDER_END when the order stops there.
// A pos outside the list starts it afresh.
int  music_order_next(int pos, int count, int way);
// The position ahead songs (1 or more) after pos going on, as that many
// calls of music_order_next would give, without moving the order; MUSIC_ORDER_END
// where the order ends before it, and where a shuffle's round ends (the next
// round is not made yet) or repeat one plays the song again.
int  music_order_peek(int pos, int count, int ahead);
void music_order_set(int order);     // one outside the orders is the list's order
void music_sleep_set(int sleep);     // one outside the values is off; a timer runs from now
int  music_sleep_left_ms(void);      // until the timer runs out: 0 once it has, -1 when none runs
int  music_sleep_volume(int vol);    // vol as the timer's fade lowers it
void music_loudness_set(int loudness);   // one outside the values is "as recorded"
// The stream's gain (MUSIC_GAIN_ONE for 1) for a song of these loudness tags
// under the loudness option: at most what keeps its peak from clipping, and
// no more than 1 where a gain comes without a peak; 1 without tags.
int32_t music_loudness_gain(const tag_gain *gain);
// The same for a gain of cdb hundredths of a dB and a peak (0: none given).
int32_t music_db_gain(int32_t cdb, int32_t peak);

#endif
