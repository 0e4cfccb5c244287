// PLACEHOLDER until the player lands.
#include "mini_res.h"
char res_msg[RES_MSG_COUNT][RES_MSG_LEN];
void res_init(void) {}
void res_free(void) {}
