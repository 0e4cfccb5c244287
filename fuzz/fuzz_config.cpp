// Fuzzes the settings reader: any bytes as "vesktrob.cfg" must load without
// writing past a setting, and every string setting must stay terminated.
#include "mini_gui.h"
#include "mini_uty.h"
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char path[64];
    if (!path[0])
        snprintf(path, sizeof path, "/tmp/vesk-fuzz-cfg-%d", (int)getpid());
    FILE *f = fopen(path, "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    config_load_file(config_main, path);
    for (config_entry *e = config_main; e->key; e++) {
        if (e->type == CONFIG_STR && memchr(e->value, 0, SYS_PATH_MAX) == nullptr)
            __builtin_trap();
    }
    return 0;
}
