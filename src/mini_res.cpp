// The UI word table: the short words the player shows beside its values, the
// texts of its options list, the scan's word for a library another program
// holds, and the desktop window's title.
// Entries 0 to 4 are kept for the table's fixed layout; nothing shows them.
#include "mini_res.h"

char res_msg[RES_MSG_COUNT][RES_MSG_LEN] = {
    "",
    "OK",
    "NG",
    "CANCEL",
    "TITLE",
    "ALBUM",
    "ARTIST",
    "TIME",
    "VOL",
    "PAUSED",
    " Options ",
    "Order",
    "in order",
    "shuffle",
    "repeat one",
    "once",
    "Sleep",
    "off",
    "15 min",
    "30 min",
    "60 min",
    "end of song",
    "SLEEP",
    "Library busy",
    "VESK TROB",
    "Loudness",
    "as recorded",
    "track gain",
    "album gain",
};

// The table is static data: there is nothing to set up or release.
void res_init(void)
{
}

void res_free(void)
{
}
