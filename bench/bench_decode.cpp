// What decoding a song costs, counted in instructions where CPU shares are
// too noisy: the mixer plays a file to its end through the disk audio driver
// as fast as it can, once with its own decoder and once from the player's
// stream, under callgrind (every thread). Each kind of file is played at two
// lengths and the difference taken, so start-up and shutdown cancel out and
// what is left is the cost of BENCH_LONG - BENCH_SHORT seconds of audio.
// Prints "figure:" lines. Usage: bench_decode   (needs valgrind, lame, twolame, oggenc)
//   bench_decode mixer|stream PATH   plays PATH to its end and exits
#include "mini_music_test.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include "../tests/test_support.h"
#include "callgrind.h"

#define BENCH_SHORT 10   // seconds
#define BENCH_LONG  30

// Plays path to its end; 0 when it played.
static int play_to_end(const char *how, const char *path)
{
    if (SDL_Init(SDL_INIT_AUDIO) != 0 || Mix_OpenAudio(MUSIC_MIX_RATE, MUSIC_MIX_FORMAT, MUSIC_MIX_CHANNELS, 2048) != 0)
        return 1;
    int stream = strcmp(how, "stream") == 0;
    SDL_RWops *rw = stream ? music_stream_open(path) : nullptr;
    Mix_Music *music = stream ? (rw ? Mix_LoadMUSType_RW(rw, MUS_WAV, 1) : nullptr) : Mix_LoadMUS(path);
    if (!music || Mix_PlayMusic(music, 0) < 0)
        return 1;
    while (Mix_PlayingMusic())
        SDL_Delay(1);
    Mix_FreeMusic(music);
    Mix_CloseAudio();
    SDL_Quit();
    return 0;
}

// Instructions of one run of this program playing path, every thread; -1 on failure.
static long long count(const char *how, const std::string &path)
{
    return bench_callgrind_run("SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 SDL_DISKAUDIOFILE=/dev/null", "",
                               std::string(how) + " " + ts_quote(path));
}

// Instructions per second of audio: the long file's run less the short one's.
static double per_second(const char *how, const std::string &stem, const char *ext)
{
    long long a = count(how, stem + "-short" + ext);
    long long b = count(how, stem + "-long" + ext);
    if (a < 0 || b < 0) {
        fprintf(stderr, "callgrind failed on %s (%s)\n", stem.c_str(), how);
        exit(1);
    }
    return (double)(b - a) / (BENCH_LONG - BENCH_SHORT);
}

// A tone at rate through encoder ("oggenc -q 3 -o", "lame -b 128" ...), which
// takes the WAV and then the output file.
static int make_song(const std::string &path, int seconds, int rate, const std::string &encoder)
{
    std::string wav = path + ".wav";
    ts_make_wav(wav, seconds, 440, rate, 2);
    return ts_run(encoder + " " + (encoder.rfind("oggenc", 0) == 0 ? ts_quote(path) + " " + ts_quote(wav)
                                                                     : ts_quote(wav) + " " + ts_quote(path)));
}

static int make_media(const TempDir &dir)
{
    const int lengths[] = {BENCH_SHORT, BENCH_LONG};
    const char *names[] = {"short", "long"};
    for (int i = 0; i < 2; i++) {
        std::string n = names[i];
        // lame keeps 44.1 kHz at 128 kbps (at 32 kbps it would make 16 kHz).
        if (make_song(dir / ("song-" + n + ".mp3"), lengths[i], 44100, "lame --quiet -b 128") != 0 ||
            make_song(dir / ("song48-" + n + ".mp3"), lengths[i], 48000, "lame --quiet -b 128") != 0 ||
            make_song(dir / ("song22-" + n + ".mp2"), lengths[i], 22050, "twolame --quiet -b 96") != 0 ||
            make_song(dir / ("song44-" + n + ".ogg"), lengths[i], 44100, "oggenc --quiet -q 3 -o") != 0 ||
            make_song(dir / ("song48-" + n + ".ogg"), lengths[i], 48000, "oggenc --quiet -q 3 -o") != 0)
            return 1;
    }
    return 0;
}

static void figure(const char *name, double value, const char *note)
{
    printf("figure: %s = %.3f Minstr (%s)\n", name, value / 1e6, note);
}

static void ratio(const char *name, double now, double reference)
{
    printf("figure: %s = %.3f x\n", name, now / reference);
}

int main(int argc, char **argv)
{
    if (argc == 3)
        return play_to_end(argv[1], argv[2]);
    if (ts_run("valgrind --version >/dev/null 2>&1") != 0) {
        fprintf(stderr, "valgrind is missing\n");
        return 1;
    }
    TempDir dir;
    if (make_media(dir) != 0) {
        fprintf(stderr, "lame, twolame or oggenc failed\n");
        return 1;
    }
    double mp3_mixer = per_second("mixer", dir / "song", ".mp3");
    double mp3_stream = per_second("stream", dir / "song", ".mp3");
    double mp3_48 = per_second("stream", dir / "song48", ".mp3");
    double mp2_22 = per_second("stream", dir / "song22", ".mp2");
    double ogg_mixer = per_second("mixer", dir / "song44", ".ogg");
    double ogg_passed = per_second("stream", dir / "song44", ".ogg");
    double ogg_resampled = per_second("stream", dir / "song48", ".ogg");
    figure("decode_instr_mp3_mixer", mp3_mixer, "a second of 44.1 kHz stereo MP3, the mixer's own decoder");
    figure("decode_instr_mp3_stream", mp3_stream, "the same from the player's stream");
    ratio("decode_instr_mp3_ratio", mp3_stream, mp3_mixer);
    figure("decode_instr_mp3_48_stream", mp3_48, "a second of 48 kHz stereo MP3 from the player's stream, resampled");
    ratio("decode_instr_mp3_48_over_44_ratio", mp3_48, mp3_stream);
    figure("decode_instr_mp2_22_stream", mp2_22, "a second of 22.05 kHz stereo MP2 from the player's stream, resampled");
    ratio("decode_instr_mp2_22_over_mp3_44_ratio", mp2_22, mp3_stream);
    figure("decode_instr_ogg_mixer", ogg_mixer, "a second of 44.1 kHz stereo Ogg, the mixer's own decoder");
    figure("decode_instr_ogg_passed", ogg_passed, "the same from the player's stream, passed through");
    ratio("decode_instr_ogg_passed_ratio", ogg_passed, ogg_mixer);
    figure("decode_instr_ogg_resampled", ogg_resampled, "a second of 48 kHz stereo Ogg from the player's stream, resampled");
    ratio("decode_instr_ogg_resampled_ratio", ogg_resampled, ogg_mixer);
    ratio("decode_instr_ogg48_over_44_ratio", ogg_resampled, ogg_passed);
    return 0;
}
