// The program itself, its main() unchanged, with a script thread pressing its
// buttons: where there is no keyboard (dummy video under an emulator) this
// is how the handheld build is started, made to play and quit. The thread
// reads the program's state only to know when to act, and acts through SDL's
// event queue alone, as the buttons would.
//
//   drive start               to the main menu, then quit
//   drive idle SECONDS        the main menu for SECONDS, then quit
//   drive play FILE SECONDS [tone]
//                             the main menu's first entry resumes FILE (made
//                             the last played song first); quit once SECONDS
//                             of audio reached the disk audio file since the
//                             player opened. Prints "played S s", and with
//                             tone, after the program ended, the tone heard
//                             there: "played S s, tone F Hz, peak P"
//   drive read FILE SECONDS [LINE]
//                             the main menu's first entry opens the text FILE
//                             (at LINE, remembered as its place); down is held
//                             for SECONDS. Prints "read to line N"
//   drive library SECONDS     scans the working directory, opens the list of
//                             all songs and holds down for SECONDS. Prints
//                             "listed N songs, at song M"
//   drive locked FILE         with the lock switch on in the status files,
//                             enter on the main menu's first entry (which
//                             resumes FILE when unlocked) must open nothing,
//                             and Escape alone must end the program. Prints
//                             "locked: enter opened nothing, escape quit"
//
// Exit status 0 when the script ran through, 1 when the program did not
// reach a state in time, 2 on a usage error.
#include "mini_app.h"
#include "mini_app_test.h"
#include "mini_uty.h"
#include "mini_uty_test.h"
#include "mini_view_test.h"
#include <SDL.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#define DRIVE_WAIT_MS     60000   // longest wait for a state, under an emulator too
#define DRIVE_POLL_MS     20
#define DRIVE_RATE        44100   // the mixer's stereo 16-bit frames
#define DRIVE_FRAME_BYTES 4
#define DRIVE_SWING       1000    // of a tone's swing, above coding noise
#define DRIVE_BLOCK_FRAMES 4096   // frames of the audio file read at once
#define DRIVE_MENU_SCAN   5       // the main menu's entries, from its top
#define DRIVE_MENU_ALL    4
#define DRIVE_LOCKED_MS   1000    // enter held with the lock on: many passes of the loop

struct drive_script {
    const char *mode;
    const char *file;
    double      seconds;
    int         tone;          // 1 when the tone heard is wanted
    int         failed;        // 1 when a wait timed out
    long long   audio_from;    // the disk audio file's size when the player opened
    int         line;          // read: the place the text opens at
    int         reached;       // read: the top line; library: the song under the cursor
    int         listed;        // library: the songs listed
};

static drive_script g_script;

static long long drive_audio_size(void)
{
    const char *path = getenv("SDL_DISKAUDIOFILE");
    struct stat st;
    return path && stat(path, &st) == 0 ? (long long)st.st_size : 0;
}

// Waits until the active module is id; 0, or -1 after DRIVE_WAIT_MS.
static int drive_wait_for(int id)
{
    for (int waited = 0; waited < DRIVE_WAIT_MS; waited += DRIVE_POLL_MS) {
        if (sys_get_id() == id)
            return 0;
        SDL_Delay(DRIVE_POLL_MS);
    }
    return -1;
}

static void drive_push_key(Uint8 type, SDLKey sym)
{
    SDL_Event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    ev.key.keysym.sym = sym;
    SDL_PushEvent(&ev);
}

// Holds the button until the program shows module id, then lets go: a press
// and a release read in one pass of the main loop would not count.
static int drive_press_until(SDLKey sym, int id)
{
    drive_push_key(SDL_KEYDOWN, sym);
    int rc = drive_wait_for(id);
    drive_push_key(SDL_KEYUP, sym);
    return rc;
}

// Waits until bit of the button state *keys is set (want 1) or clear (want
// 0). 0, or -1 after DRIVE_WAIT_MS.
static int drive_wait_bit(const int *keys, int bit, int want)
{
    for (int waited = 0; waited < DRIVE_WAIT_MS; waited += DRIVE_POLL_MS) {
        if (((*keys & bit) != 0) == want)
            return 0;
        SDL_Delay(DRIVE_POLL_MS);
    }
    return -1;
}

// The main loop's button state as its handlers saw it: the pass that took
// the change has run them then.
static int drive_wait_key(int bit, int want)
{
    return drive_wait_bit(&g_key_past, bit, want);
}

// One press and release, each taken by a pass of its own; what the press
// started (a scan, a list built) has ended when this returns 0.
static int drive_tap(SDLKey sym, int bit)
{
    drive_push_key(SDL_KEYDOWN, sym);
    int rc = drive_wait_key(bit, 1);
    drive_push_key(SDL_KEYUP, sym);
    return rc == 0 ? drive_wait_key(bit, 0) : -1;
}

// Down held for the script's seconds, as the button repeats.
static void drive_hold_down(void)
{
    drive_push_key(SDL_KEYDOWN, SDLK_DOWN);
    SDL_Delay((Uint32)(g_script.seconds * 1000));
    drive_push_key(SDL_KEYUP, SDLK_DOWN);
}

// From the top of the main menu, the entry that many below.
static int drive_choose(int entry)
{
    for (int i = 0; i < entry; i++)
        if (drive_tap(SDLK_DOWN, KEY_DOWN) != 0)
            return -1;
    return drive_tap(SDLK_LCTRL, KEY_LCTRL);
}

static int drive_read(drive_script &s)
{
    if (drive_tap(SDLK_LCTRL, KEY_LCTRL) != 0 || sys_get_id() != SYS_ID_TEXT)
        return -1;
    drive_hold_down();
    drive_wait_key(KEY_DOWN, 0);
    s.reached = tmng ? tmng->top : -1;
    return 0;
}

static int drive_library(drive_script &s)
{
    const char *caption;
    if (drive_choose(DRIVE_MENU_SCAN) != 0 || drive_choose(DRIVE_MENU_ALL) != 0)
        return -1;
    caption = sys_get_msg_caption();
    if (sys_get_id() != SYS_ID_LIST || !caption || strcmp(caption, " All Songs ") || !tmng)
        return -1;
    s.listed = tmng->line_count;
    drive_hold_down();
    drive_wait_key(KEY_DOWN, 0);
    s.reached = tmng ? app_text_current_pos() : -1;
    return 0;
}

// Enter held on the main menu with the lock on reaches no screen (the main
// loop takes the press into its button state but calls no handler); then
// Escape, and no quit event of the script's, must end the program. 0 when
// both held.
static int drive_locked(void)
{
    drive_push_key(SDL_KEYDOWN, SDLK_LCTRL);
    int held = drive_wait_bit(&g_key_current, KEY_LCTRL, 1);
    SDL_Delay(DRIVE_LOCKED_MS);
    int ignored = held == 0 && g_lock_flag && sys_get_id() == SYS_ID_LIST;
    drive_push_key(SDL_KEYUP, SDLK_LCTRL);
    drive_push_key(SDL_KEYDOWN, SDLK_ESCAPE);
    for (int waited = 0; !sys_quit_flag; waited += DRIVE_POLL_MS) {
        if (waited > DRIVE_WAIT_MS)
            return -1;
        SDL_Delay(DRIVE_POLL_MS);
    }
    return ignored ? 0 : -1;
}

static int drive_script_run(void *)
{
    drive_script &s = g_script;
    if (drive_wait_for(SYS_ID_LIST) != 0) {
        s.failed = 1;
    } else if (!strcmp(s.mode, "locked")) {
        s.failed = drive_locked() != 0;
        if (sys_quit_flag)
            return 0;
    } else if (!strcmp(s.mode, "read")) {
        s.failed = drive_read(s) != 0;
    } else if (!strcmp(s.mode, "library")) {
        s.failed = drive_library(s) != 0;
    } else if (!strcmp(s.mode, "idle")) {
        SDL_Delay((Uint32)(s.seconds * 1000));
    } else if (!strcmp(s.mode, "play")) {
        if (drive_press_until(SDLK_LCTRL, SYS_ID_MUSIC) != 0) {
            s.failed = 1;
        } else {
            s.audio_from = drive_audio_size();
            long long want = s.audio_from + (long long)(s.seconds * DRIVE_RATE) * DRIVE_FRAME_BYTES;
            for (int waited = 0; drive_audio_size() < want; waited += DRIVE_POLL_MS) {
                if (waited > DRIVE_WAIT_MS + s.seconds * 1000) {
                    s.failed = 1;
                    break;
                }
                SDL_Delay(DRIVE_POLL_MS);
            }
        }
    }
    SDL_Event quit;
    memset(&quit, 0, sizeof quit);
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    return 0;
}

// What the audio so far held: frames, the left channel's swings from below
// -DRIVE_SWING to above it (coding noise near zero does not count) with the
// first and the last frame one happened at, and the loudest sample.
struct drive_tone {
    long long frames, first, last, rises;
    int       peak, below;
};

static void drive_tone_scan(drive_tone *t, const int16_t *pcm, size_t frames)
{
    for (size_t i = 0; i < frames; i++, t->frames++) {
        int v = pcm[2 * i];
        if (abs(v) > t->peak)
            t->peak = abs(v);
        if (v < -DRIVE_SWING) {
            t->below = 1;
        } else if (v > DRIVE_SWING && t->below) {
            t->below = 0;
            if (t->first < 0)
                t->first = t->frames;
            t->last = t->frames;
            t->rises++;
        }
    }
}

// The tone in the audio the player mixed, from the disk audio file.
static void drive_report_tone(void)
{
    const char *path = getenv("SDL_DISKAUDIOFILE");
    FILE *f = path ? fopen(path, "rb") : nullptr;
    if (!f || fseek(f, (long)g_script.audio_from, SEEK_SET) != 0) {
        if (f)
            fclose(f);
        printf("no audio file\n");
        return;
    }
    static int16_t block[DRIVE_BLOCK_FRAMES * 2];
    drive_tone t = {0, -1, -1, 0, 0, 0};
    size_t got;
    while ((got = fread(block, DRIVE_FRAME_BYTES, DRIVE_BLOCK_FRAMES, f)) > 0)
        drive_tone_scan(&t, block, got);
    fclose(f);
    double hz = t.last > t.first ? (t.rises - 1) * (double)DRIVE_RATE / (double)(t.last - t.first) : 0;
    printf("played %.2f s, tone %.1f Hz, peak %d\n", t.frames / (double)DRIVE_RATE, hz, t.peak);
}

// The settings the program reads at its start name the file to resume.
static void drive_resume_from(const char *path)
{
    config_load_file(config_main, "vesktrob.cfg");
    sys_set_lastplay(path);
    config_save_file(config_main, "vesktrob.cfg");
}

// The reader's places file holds line as where path was left; 0, or -1 when
// the file is not there.
static int drive_place(const char *path, int line)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return -1;
    view_place_remember(path, &st, line, 0);
    view_place_flush();
    return 0;
}

static int drive_usage(void)
{
    fprintf(stderr, "usage: drive start | idle SECONDS | play FILE SECONDS [tone] | read FILE SECONDS [LINE]"
                    " | library SECONDS | locked FILE\n");
    return 2;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return drive_usage();
    drive_script &s = g_script;
    s.mode = argv[1];
    if (!strcmp(s.mode, "idle") && argc == 3) {
        s.seconds = atof(argv[2]);
    } else if (!strcmp(s.mode, "play") && (argc == 4 || (argc == 5 && !strcmp(argv[4], "tone")))) {
        s.file = argv[2];
        s.seconds = atof(argv[3]);
        s.tone = argc == 5;
        drive_resume_from(s.file);
    } else if (!strcmp(s.mode, "read") && (argc == 4 || argc == 5)) {
        s.file = argv[2];
        s.seconds = atof(argv[3]);
        s.line = argc == 5 ? atoi(argv[4]) : 0;
        drive_resume_from(s.file);
        if (s.line > 0 && drive_place(s.file, s.line) != 0)
            return 1;
    } else if (!strcmp(s.mode, "library") && argc == 3) {
        s.seconds = atof(argv[2]);
    } else if (!strcmp(s.mode, "locked") && argc == 3) {
        s.file = argv[2];
        drive_resume_from(s.file);
    } else if (strcmp(s.mode, "start") || argc != 2) {
        return drive_usage();
    }
    if (app_init() != 0) {
        app_free();
        return 1;
    }
    SDL_Thread *script = SDL_CreateThread(drive_script_run, nullptr);
    app_loop("");
    SDL_WaitThread(script, nullptr);
    app_free();
    if (s.failed)
        return 1;
    if (!strcmp(s.mode, "read"))
        printf("read to line %d\n", s.reached);
    else if (!strcmp(s.mode, "library"))
        printf("listed %d songs, at song %d\n", s.listed, s.reached);
    else if (!strcmp(s.mode, "locked"))
        printf("locked: enter opened nothing, escape quit\n");
    if (!strcmp(s.mode, "play")) {
        if (s.tone)
            drive_report_tone();
        else
            printf("played %.2f s\n", (drive_audio_size() - s.audio_from) / (double)(DRIVE_RATE * DRIVE_FRAME_BYTES));
    }
    return 0;
}
