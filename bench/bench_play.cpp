// What the player costs while a song plays: CPU time of the process per second
// of audio, with the player module under a main loop like the program's,
// against the mixer playing the same kind of file with its own decoder and
// nothing around it: an MP3 (44.1 kHz stereo, which the mixer's decoder plays
// safely), and Ogg at 44.1 kHz (passed through) and 48 kHz (resampled)
// against the mixer's own Ogg decoder on the 44.1 kHz file. The same files
// also play through the mixer alone from the player's stream, which sets the
// decoding apart from the player's main loop and drawing. The runs
// alternate, ROUNDS times; each figure is the median, its range in the note.
// Prints "figure:" lines. Usage: bench_play [seconds per run, default 8]
#include "mini_music_test.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <algorithm>
#include <string>
#include <vector>
#include "../tests/test_support.h"
#include "program.h"
#include "mini_app_test.h"
#include "mini_gui_test.h"
#include "mini_uty.h"

#define BENCH_SECONDS_DEFAULT 8
#define BENCH_PASS_SLEEP_MS   10
#define BENCH_REDRAW_MS       500
#define BENCH_ROUNDS          3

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

// The mixer alone: play and sleep, the file decoded by the mixer's own
// decoder or (stream 1) by the player's stream. Returns CPU seconds per second of audio.
static double run_bare(const std::string &path, int seconds, int stream = 0)
{
    music_stream *st = stream ? music_stream_open(path.c_str()) : nullptr;
    Mix_Music *music = stream ? nullptr : Mix_LoadMUS(path.c_str());
    if (st)
        Mix_HookMusic(ts_stream_hook, st);
    if (!st && (!music || Mix_PlayMusic(music, 0) < 0)) {
        fprintf(stderr, "the mixer cannot play %s\n", path.c_str());
        exit(1);
    }
    double cpu = cpu_seconds();
    Uint32 start = SDL_GetTicks();
    while ((int)(SDL_GetTicks() - start) < seconds * 1000)
        SDL_Delay(BENCH_PASS_SLEEP_MS);
    double used = cpu_seconds() - cpu;
    double played = (SDL_GetTicks() - start) / 1000.0;
    Mix_HookMusic(nullptr, nullptr);
    music_stream_close(st);
    Mix_FreeMusic(music);
    printf("mixer alone : %s%s, %.1f s of audio (by the clock), %.3f s CPU\n", path.c_str(), stream ? " (player's stream)" : "", played, used);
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
    int64_t counted = (int64_t)g_sample_secs * MUSIC_BYTES_PER_SEC + g_sample_bytes;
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
    int64_t now_counted = (int64_t)g_sample_secs * MUSIC_BYTES_PER_SEC + g_sample_bytes;
    double played = (now_counted - counted) / (double)MUSIC_BYTES_PER_SEC;
    printf("with player : %s, %.1f s of audio (by the counter) in %.1f s, %.3f s CPU, of which %.3f s in %d frames\n",
           path.c_str(), played, (SDL_GetTicks() - start) / 1000.0, used, drawn, frames);
    if (sys_get_callback() == player)
        player->cancel();
    return played > 0 ? used / played : 0;
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

static void print_figure(const char *name, const std::vector<double> &v, double scale, const char *unit)
{
    double lo = *std::min_element(v.begin(), v.end()), hi = *std::max_element(v.begin(), v.end());
    printf("figure: %s = %.2f %s (median of %zu, range %.2f-%.2f)\n", name, scale * median(v), unit,
           v.size(), scale * lo, scale * hi);
}

static int make_ogg(const std::string &path, int seconds, int rate)
{
    std::string wav = path + ".wav";
    ts_make_wav(wav, seconds, 440, rate, 2);
    int rc = ts_run("oggenc --quiet -q 0 -o " + ts_quote(path) + " " + ts_quote(wav));
    unlink(wav.c_str());
    return rc;
}

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : BENCH_SECONDS_DEFAULT;
    if (seconds <= 0)
        seconds = BENCH_SECONDS_DEFAULT;
    SDL_Surface *screen = ts_sdl_start("/dev/null", 46);   // one 2048-sample buffer per 46 ms: real time
    if (!screen) {
        fprintf(stderr, "SDL start failed: %s\n", SDL_GetError());
        return 1;
    }
    TempDir dir;
    if (ts_program_start(screen, dir.path) != 0)
        return 1;

    std::string mp3 = dir / "bench.mp3", ogg44 = dir / "bench44.ogg", ogg48 = dir / "bench48.ogg";
    if (ts_make_mp3(mp3, seconds + 5, "Bench tone", "Bench", "Bench") != 0
        || make_ogg(ogg44, seconds + 5, 44100) != 0 || make_ogg(ogg48, seconds + 5, 48000) != 0) {
        fprintf(stderr, "lame or oggenc failed\n");
        return 1;
    }
    std::vector<double> mp3_bare, mp3_player, mp3_ratio, ogg_bare, ogg_passed, ogg_resampled, passed_ratio,
        resampled_ratio, mp3_stream, mp3_stream_ratio, passed_stream, passed_stream_ratio, resampled_stream,
        resampled_stream_ratio;
    for (int round = 0; round < BENCH_ROUNDS; round++) {
        mp3_bare.push_back(run_bare(mp3, seconds));
        mp3_player.push_back(run_player(screen, mp3, seconds));
        mp3_stream.push_back(run_bare(mp3, seconds, 1));
        ogg_bare.push_back(run_bare(ogg44, seconds));
        ogg_passed.push_back(run_player(screen, ogg44, seconds));
        ogg_resampled.push_back(run_player(screen, ogg48, seconds));
        passed_stream.push_back(run_bare(ogg44, seconds, 1));
        resampled_stream.push_back(run_bare(ogg48, seconds, 1));
        mp3_ratio.push_back(mp3_player.back() / mp3_bare.back());
        passed_ratio.push_back(ogg_passed.back() / ogg_bare.back());
        resampled_ratio.push_back(ogg_resampled.back() / ogg_bare.back());
        mp3_stream_ratio.push_back(mp3_stream.back() / mp3_bare.back());
        passed_stream_ratio.push_back(passed_stream.back() / ogg_bare.back());
        resampled_stream_ratio.push_back(resampled_stream.back() / ogg_bare.back());
    }
    print_figure("play_mixer_alone", mp3_bare, 100, "% of one core");
    print_figure("play_with_player", mp3_player, 100, "% of one core");
    print_figure("play_ratio", mp3_ratio, 1, "x");
    print_figure("play_ogg_mixer_alone", ogg_bare, 100, "% of one core");
    print_figure("play_ogg_passed", ogg_passed, 100, "% of one core");
    print_figure("play_ogg_resampled", ogg_resampled, 100, "% of one core");
    print_figure("play_ogg_passed_ratio", passed_ratio, 1, "x");
    print_figure("play_ogg_resampled_ratio", resampled_ratio, 1, "x");
    print_figure("stream_mp3", mp3_stream, 100, "% of one core");
    print_figure("stream_mp3_ratio", mp3_stream_ratio, 1, "x");
    print_figure("stream_ogg_passed", passed_stream, 100, "% of one core");
    print_figure("stream_ogg_passed_ratio", passed_stream_ratio, 1, "x");
    print_figure("stream_ogg_resampled", resampled_stream, 100, "% of one core");
    print_figure("stream_ogg_resampled_ratio", resampled_stream_ratio, 1, "x");

    ts_program_stop();
    ts_sdl_stop();
    return 0;
}
