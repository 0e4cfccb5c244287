// The player's options: a table of rows (each a name, its values' texts and
// the setting it steps), shown by the list chooser while the song plays on;
// the play order from one song of a list to the next, a shuffle's round with
// it; and the sleep timer with its fade, on a clock a test can set.
#include "mini_music_options.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include "mini_res.h"

#define OPTION_TEXT_MAX (2 * RES_MSG_LEN + 2)   // "name: value", never cut
#define MS_PER_MIN      60000

// One row of the options list.
struct option_row {
    int        name;        // res_msg entry
    const int *values;      // res_msg entries, one per value of the setting
    int        count;
    int       *setting;
    void     (*set)(int value);
};

int g_music_order = MUSIC_ORDER_IN_ORDER;
int g_music_sleep = MUSIC_SLEEP_OFF;
uint32_t (*g_music_clock)(void) = SDL_GetTicks;

static const int order_values[MUSIC_ORDERS] = {RES_IN_ORDER, RES_SHUFFLE, RES_REPEAT_ONE, RES_ONCE};
static const int sleep_values[MUSIC_SLEEPS] = {RES_OFF, RES_15_MIN, RES_30_MIN, RES_60_MIN, RES_SONG_END};
static const int sleep_minutes[MUSIC_SLEEPS] = {0, 15, 30, 60, 0};

// name       values        count         setting         set
static const option_row option_rows[] = {
    {RES_ORDER, order_values, MUSIC_ORDERS, &g_music_order, music_order_set},
    {RES_SLEEP, sleep_values, MUSIC_SLEEPS, &g_music_sleep, music_sleep_set},
};

#define OPTION_ROWS ((int)(sizeof option_rows / sizeof option_rows[0]))

static char        option_texts[OPTION_ROWS][OPTION_TEXT_MAX];
static const char *option_list[OPTION_ROWS + 1];
static list_steps  option_steps;

// A shuffle's round: the list's positions in the order they play, and the
// one playing. Made again for another list, and when a round is over.
static int     *g_round;
static int      g_round_n;
static int      g_round_at;
static uint32_t g_random;

// ---- the options list ----

static void option_texts_make(void)
{
    for (int i = 0; i < OPTION_ROWS; i++) {
        const option_row *r = &option_rows[i];
        snprintf(option_texts[i], sizeof option_texts[i], "%s: %s", res_msg[r->name], res_msg[r->values[*r->setting]]);
        option_list[i] = option_texts[i];
    }
    option_list[OPTION_ROWS] = nullptr;
}

// Rows wrap round their values both ways.
static void option_step(int row, int way)
{
    if (row < 0 || row >= OPTION_ROWS)
        return;
    const option_row *r = &option_rows[row];
    r->set((*r->setting + way % r->count + r->count) % r->count);
    option_texts_make();
}

list_steps *music_options(int (*tick)(int ticks))
{
    option_texts_make();
    option_steps.rows = option_list;
    option_steps.caption = res_msg[RES_OPTIONS];
    option_steps.step = option_step;
    option_steps.tick = tick;
    return &option_steps;
}

// ---- the play order ----

// xorshift32, seeded from the time on first use.
static uint32_t order_random(void)
{
    if (!g_random)
        g_random = (uint32_t)time(nullptr) ^ (SDL_GetTicks() << 16) ^ 0x9e3779b9u;
    g_random ^= g_random << 13;
    g_random ^= g_random >> 17;
    g_random ^= g_random << 5;
    return g_random;
}

// A new round of count positions in a random order, beginning with first
// when that is one of them, and else not with avoid (the song just heard);
// -1 without memory.
static int order_new_round(int count, int first, int avoid)
{
    int *round = (int *)realloc(g_round, (size_t)count * sizeof *round);
    if (!round)
        return -1;
    g_round = round;
    g_round_n = count;
    g_round_at = 0;
    for (int i = 0; i < count; i++)
        round[i] = i;
    for (int i = count - 1; i > 0; i--) {
        int j = (int)(order_random() % (uint32_t)(i + 1)), t = round[i];
        round[i] = round[j];
        round[j] = t;
    }
    int lead = first >= 0 && first < count ? first : -1;
    if (lead < 0 && count > 1 && round[0] == avoid)
        lead = round[1 + order_random() % (uint32_t)(count - 1)];
    for (int i = 0; lead >= 0 && i < count; i++) {
        if (round[i] == lead) {
            round[i] = round[0];
            round[0] = lead;
        }
    }
    return 0;
}

// The song playing counts as heard in the round: one outside it begins a
// new round. Previous goes back through the round, and stays at its first.
static int order_shuffle(int pos, int count, int way)
{
    if ((g_round_n != count || g_round[g_round_at] != pos) && order_new_round(count, pos, -1) != 0)
        return pos + 1 < count ? pos + 1 : 0;
    if (way == MUSIC_PREV) {
        if (g_round_at > 0)
            g_round_at--;
        return g_round[g_round_at];
    }
    if (g_round_at + 1 < count)
        return g_round[++g_round_at];
    if (order_new_round(count, -1, pos) != 0)
        return 0;
    return g_round[0];
}

int music_order_next(int pos, int count, int way)
{
    if (count <= 0)
        return MUSIC_ORDER_END;
    if (g_music_order == MUSIC_ORDER_SHUFFLE)
        return order_shuffle(pos, count, way);
    if (pos < 0 || pos >= count)
        return way == MUSIC_PREV ? count - 1 : 0;
    if (way == MUSIC_PREV)
        return pos > 0 ? pos - 1 : count - 1;
    if (pos + 1 < count)
        return pos + 1;
    return g_music_order == MUSIC_ORDER_ONCE ? MUSIC_ORDER_END : 0;
}

void music_order_set(int order)
{
    g_music_order = order >= 0 && order < MUSIC_ORDERS ? order : MUSIC_ORDER_IN_ORDER;
    if (g_music_order != MUSIC_ORDER_SHUFFLE) {
        free(g_round);
        g_round = nullptr;
        g_round_n = 0;
    }
}

// ---- the sleep timer ----

static uint32_t g_sleep_until;   // the clock when it runs out

void music_sleep_set(int sleep)
{
    g_music_sleep = sleep >= 0 && sleep < MUSIC_SLEEPS ? sleep : MUSIC_SLEEP_OFF;
    g_sleep_until = g_music_clock() + (uint32_t)sleep_minutes[g_music_sleep] * MS_PER_MIN;
}

int music_sleep_left_ms(void)
{
    if (!sleep_minutes[g_music_sleep])
        return -1;
    int left = (int)(g_sleep_until - g_music_clock());   // unsigned: right across the clock's wrap
    return left > 0 ? left : 0;
}

int music_sleep_volume(int vol)
{
    int left = music_sleep_left_ms();
    if (left < 0 || left >= MUSIC_FADE_MS)
        return vol;
    return (int)((int64_t)vol * left / MUSIC_FADE_MS);
}
