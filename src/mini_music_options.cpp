// The player's options: a table of rows (each a name, its values' texts and
// the setting it steps), shown by the list chooser while the song plays on;
// the play order from one song of a list to the next, a shuffle's round with
// it; the sleep timer with its fade, on a clock a test can set; and the
// loudness, a song's gain tags turned into the stream's integer gain.
#include "mini_music_options.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include "mini_music_stream.h"
#include "mini_res.h"

#define OPTION_TEXT_MAX (2 * RES_MSG_LEN + 2)   // "name: value", never cut
#define MS_PER_MIN      60000
#define GAIN_LOG2_Q24   27866                      // log2(10) / 2000 in Q24: hundredths of a dB to powers of 2
#define GAIN_STEPS      32                         // the table's steps in one octave
#define GAIN_STEP_BITS  19                         // Q24 fraction bits below a step
#define GAIN_SAMPLE_MAX 32767                      // the loudest sample that does not clip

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
int g_music_loudness = MUSIC_LOUDNESS_RECORDED;
uint32_t (*g_music_clock)(void) = SDL_GetTicks;

static const int order_values[MUSIC_ORDERS] = {RES_IN_ORDER, RES_SHUFFLE, RES_REPEAT_ONE, RES_ONCE};
static const int sleep_values[MUSIC_SLEEPS] = {RES_OFF, RES_15_MIN, RES_30_MIN, RES_60_MIN, RES_SONG_END};
static const int sleep_minutes[MUSIC_SLEEPS] = {0, 15, 30, 60, 0};
static const int loudness_values[MUSIC_LOUDNESSES] = {RES_AS_RECORDED, RES_TRACK_GAIN, RES_ALBUM_GAIN};

// name       values        count         setting         set
static const option_row option_rows[] = {
    {RES_ORDER, order_values, MUSIC_ORDERS, &g_music_order, music_order_set},
    {RES_SLEEP, sleep_values, MUSIC_SLEEPS, &g_music_sleep, music_sleep_set},
    {RES_LOUDNESS, loudness_values, MUSIC_LOUDNESSES, &g_music_loudness, music_loudness_set},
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

int music_order_peek(int pos, int count, int ahead)
{
    if (count <= 0 || ahead < 1 || pos < 0 || pos >= count || g_music_order == MUSIC_ORDER_REPEAT_ONE)
        return MUSIC_ORDER_END;
    if (g_music_order == MUSIC_ORDER_SHUFFLE) {
        if (g_round_n != count || g_round[g_round_at] != pos || g_round_at + ahead >= count)
            return MUSIC_ORDER_END;
        return g_round[g_round_at + ahead];
    }
    if (g_music_order == MUSIC_ORDER_ONCE && pos + ahead >= count)
        return MUSIC_ORDER_END;
    return (int)(((int64_t)pos + ahead) % count);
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

// ---- the loudness ----

// 2 to the power k / GAIN_STEPS in Q30, for k from 0 to GAIN_STEPS.
static const int64_t gain_octave[GAIN_STEPS + 1] = {
    1073741824, 1097253708, 1121280436, 1145833280, 1170923762, 1196563654, 1222764986, 1249540052,
    1276901417, 1304861917, 1333434672, 1362633090, 1392470869, 1422962010, 1454120821, 1485961921,
    1518500250, 1551751076, 1585730000, 1620452965, 1655936265, 1692196547, 1729250827, 1767116489,
    1805811301, 1845353420, 1885761398, 1927054196, 1969251188, 2012372174, 2056437387, 2101467502,
    2147483648,
};

void music_loudness_set(int loudness)
{
    g_music_loudness = loudness >= 0 && loudness < MUSIC_LOUDNESSES ? loudness : MUSIC_LOUDNESS_RECORDED;
}

// 10^(cdb / 2000) as 2^(cdb * log2(10) / 2000): the octave from the power's
// whole part, the rest from the table, between two steps on a straight line.
int32_t music_db_gain(int32_t cdb, int32_t peak)
{
    int64_t e = (int64_t)cdb * GAIN_LOG2_Q24;
    int64_t octave = e >> 24;   // floor
    int64_t rest = e - octave * (1 << 24);
    int step = (int)(rest >> GAIN_STEP_BITS);
    int64_t within = rest & ((1 << GAIN_STEP_BITS) - 1);
    int64_t q30 = gain_octave[step] + ((gain_octave[step + 1] - gain_octave[step]) * within >> GAIN_STEP_BITS);
    int64_t gain = octave >= 0 ? (octave > 8 ? (int64_t)MUSIC_GAIN_MAX : q30 << octave >> 16)
                               : (octave < -40 ? 0 : q30 >> (16 - octave));
    // A peak of p full scales: its loudest sample, 32768 p, stays at most 32767.
    int64_t most = peak > 0 ? (int64_t)GAIN_SAMPLE_MAX * MUSIC_GAIN_ONE * TAG_PEAK_ONE / ((int64_t)peak * 32768)
                            : MUSIC_GAIN_ONE;
    if (gain > most)
        gain = most;
    return (int32_t)(gain > MUSIC_GAIN_MAX ? MUSIC_GAIN_MAX : gain);
}

int32_t music_loudness_gain(const tag_gain *gain)
{
    // The song's own peak keeps the song from clipping where no album peak is given.
    if (g_music_loudness == MUSIC_LOUDNESS_ALBUM && gain->has_album)
        return music_db_gain(gain->album_cdb, gain->album_peak > 0 ? gain->album_peak : gain->track_peak);
    if (g_music_loudness != MUSIC_LOUDNESS_RECORDED && gain->has_track)
        return music_db_gain(gain->track_cdb, gain->track_peak);
    return MUSIC_GAIN_ONE;
}
