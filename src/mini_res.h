// The UI word table: the short words the player shows beside its values, the
// texts of its options list, the scan's word for a library another program
// holds, and the desktop window's title.
#ifndef MINI_RES_H
#define MINI_RES_H

#define RES_MSG_COUNT 29
#define RES_MSG_LEN   256

enum {
    RES_EMPTY  = 0,
    RES_OK     = 1,
    RES_NG     = 2,
    RES_CANCEL = 3,
    RES_TITLE  = 4,
    RES_ALBUM  = 5,
    RES_ARTIST = 6,
    RES_TIME   = 7,
    RES_VOL    = 8,
    RES_PAUSED = 9,
    // the player's options list: its caption, each row's name and values,
    // and the word beside the sleep timer's time left
    RES_OPTIONS    = 10,
    RES_ORDER      = 11,
    RES_IN_ORDER   = 12,
    RES_SHUFFLE    = 13,
    RES_REPEAT_ONE = 14,
    RES_ONCE       = 15,
    RES_SLEEP      = 16,
    RES_OFF        = 17,
    RES_15_MIN     = 18,
    RES_30_MIN     = 19,
    RES_60_MIN     = 20,
    RES_SONG_END   = 21,
    RES_SLEEP_LEFT = 22,
    RES_BUSY       = 23,   // the scan: another program holds the library
    RES_WINDOW     = 24,   // the desktop window's title
    // the options list's loudness row and its values
    RES_LOUDNESS    = 25,
    RES_AS_RECORDED = 26,
    RES_TRACK_GAIN  = 27,
    RES_ALBUM_GAIN  = 28,
};

extern char res_msg[RES_MSG_COUNT][RES_MSG_LEN];

// Named by the design; the words are fixed data and nothing calls these.
void res_init(void);
void res_free(void);

#endif
