// What the player costs while a song plays: CPU time of the process per second
// of audio, with the player module under a main loop like the program's,
// against the same mixer playing the same file with nothing around it.
// Prints "figure:" lines. Usage: bench_play [seconds per run, default 10]
#include "mini_music.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <string>
#include "../tests/test_support.h"
#include "program.h"
#include "mini_app.h"
#include "mini_gui.h"
#include "mini_uty.h"

#define BENCH_SECONDS_DEFAULT 10
#define BENCH_PASS_SLEEP_MS   10
#define BENCH_REDRAW_MS       500

// A root module of its own, so that no menu opens below the player.
static callback_table bench_root = {};

callback_table *menu_get_callback(void)
{
    return &bench_root;
}

static double cpu_seconds(void)
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec
         + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The mixer alone: play and sleep. Returns CPU seconds per second of audio.
static double run_bare(const std::string &path, int seconds)
{
    Mix_Music *music = Mix_LoadMUS(path.c_str());
    if (!music || Mix_PlayMusic(music, 0) < 0) {
        fprintf(stderr, "the mixer cannot play %s\n", path.c_str());
        exit(1);
    }
    double cpu = cpu_seconds();
    Uint32 start = SDL_GetTicks();
    while ((int)(SDL_GetTicks() - start) < seconds * 1000)
        SDL_Delay(BENCH_PASS_SLEEP_MS);
    double used = cpu_seconds() - cpu;
    double played = (SDL_GetTicks() - start) / 1000.0;
    Mix_FreeMusic(music);
    printf("mixer alone : %.1f s of audio (by the clock), %.3f s CPU\n", played, used);
    return used / played;
}

// The player module under a loop shaped like the program's: a whole frame
// (status bar and player) every 500 ms or when a handler asks, the loop slot
// every pass, 10 ms sleeps.
static double run_player(SDL_Surface *screen, const std::string &path, int seconds)
{
    sys_set_path(path.c_str());
    sys_call(SYS_ID_MUSIC);
    callback_table *player = music_get_callback();
    if (sys_get_callback() != player || g_music_play != 1) {
        fprintf(stderr, "the player does not play %s\n", path.c_str());
        exit(1);
    }
    double cpu = cpu_seconds();
    int32_t counted = g_sample_bytes;
    Uint32 start = SDL_GetTicks();
    Uint32 last_draw = start;
    SDL_Event ev;
    double drawn = 0;
    int frames = 0;
    while ((int)(SDL_GetTicks() - start) < seconds * 1000 && sys_get_callback() == player) {
        Uint32 now = SDL_GetTicks();
        if ((int)(now - last_draw) > BENCH_REDRAW_MS) {
            last_draw = now;
            sys_update();
        }
        while (SDL_PollEvent(&ev)) {
        }
        player->loop((int)now);
        if (sys_update_flag && sys_get_callback() == player) {
            sys_update_flag = 0;
            double draw_start = cpu_seconds();
            app_draw();
            SDL_Flip(screen);
            drawn += cpu_seconds() - draw_start;
            frames++;
        } else {
            SDL_Delay(BENCH_PASS_SLEEP_MS);
        }
    }
    double used = cpu_seconds() - cpu;
    double played = (g_sample_bytes - counted) / (double)MUSIC_BYTES_PER_SEC;
    printf("with player : %.1f s of audio (by the counter) in %.1f s, %.3f s CPU, of which %.3f s in %d frames\n",
           played, (SDL_GetTicks() - start) / 1000.0, used, drawn, frames);
    if (sys_get_callback() == player)
        player->cancel();
    return played > 0 ? used / played : 0;
}

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : BENCH_SECONDS_DEFAULT;
    if (seconds <= 0)
        seconds = BENCH_SECONDS_DEFAULT;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_DISKAUDIODELAY", "46", 1);   // one 2048-sample buffer per 46 ms: real time
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) < 0 || TTF_Init() < 0
        || Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 2048) < 0) {
        fprintf(stderr, "SDL start failed: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Surface *screen = SDL_SetVideoMode(320, 240, 16, 0);
    TempDir dir;
    if (ts_program_start(screen, dir.path) != 0) {
        fprintf(stderr, "no screen, fonts or UI image (resources in %s)\n", ts_res_dir().c_str());
        return 1;
    }

    std::string song = dir / "bench.mp3";
    if (ts_make_mp3(song, seconds + 5, "Bench tone", "Bench", "Bench") != 0) {
        fprintf(stderr, "lame failed\n");
        return 1;
    }
    double bare = run_bare(song, seconds);
    double player = run_player(screen, song, seconds);
    printf("figure: play_mixer_alone = %.2f %% of one core\n", 100 * bare);
    printf("figure: play_with_player = %.2f %% of one core\n", 100 * player);
    printf("figure: play_ratio = %.2f x\n", bare > 0 ? player / bare : 0.0);

    ts_program_stop();
    Mix_CloseAudio();
    TTF_Quit();
    SDL_Quit();
    return 0;
}
