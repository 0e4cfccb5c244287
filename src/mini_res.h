// The UI word table: the short words the player shows beside its values, and
// the desktop window's title.
#ifndef MINI_RES_H
#define MINI_RES_H

#define RES_MSG_COUNT 11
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
    RES_WINDOW = 10,   // the desktop window's title
};

extern char res_msg[RES_MSG_COUNT][RES_MSG_LEN];

// Named by the design; the words are fixed data and nothing calls these.
void res_init(void);
void res_free(void);

#endif
