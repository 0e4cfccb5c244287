// Fuzzes the settings reader and writer: any bytes as "vesktrob.cfg" must load
// without writing past a setting, every string setting must stay terminated,
// and what was loaded must be saved so that it reads back as itself, a value
// with a quote, a line end or a leading ';' too (the writer escapes those).
#include "mini_gui.h"
#include "mini_uty_test.h"
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define FUZZ_SETTINGS_MAX 8

struct fuzz_value {
    char text[SYS_PATH_MAX];
    int  number;
};

// A table longer than FUZZ_SETTINGS_MAX has its first entries checked.
static void fuzz_take(fuzz_value *out)
{
    for (int i = 0; config_main[i].key && i < FUZZ_SETTINGS_MAX; i++) {
        if (config_main[i].type == CONFIG_INT)
            out[i].number = *(int *)config_main[i].value;
        else
            memcpy(out[i].text, config_main[i].value, SYS_PATH_MAX);
    }
}

// Values unlike anything the reader makes, so that a lost value shows.
static void fuzz_scramble(void)
{
    for (config_entry *e = config_main; e->key; e++) {
        if (e->type == CONFIG_INT)
            *(int *)e->value = -424242;
        else
            snprintf((char *)e->value, SYS_PATH_MAX, "\x01scrambled");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char path[64], saved[80];
    if (!path[0]) {
        snprintf(path, sizeof path, "/tmp/vesk-fuzz-cfg-%d", (int)getpid());
        snprintf(saved, sizeof saved, "%s.saved", path);
    }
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

    static fuzz_value loaded[FUZZ_SETTINGS_MAX];
    fuzz_take(loaded);
    config_save_file(config_main, saved);
    fuzz_scramble();
    config_load_file(config_main, saved);
    for (int i = 0; config_main[i].key && i < FUZZ_SETTINGS_MAX; i++) {
        const config_entry *e = &config_main[i];
        if (e->type == CONFIG_INT && *(int *)e->value != loaded[i].number)
            __builtin_trap();
        if (e->type == CONFIG_STR && strcmp((const char *)e->value, loaded[i].text) != 0)
            __builtin_trap();
    }
    return 0;
}
