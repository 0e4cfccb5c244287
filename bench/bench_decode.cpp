// What decoding a song costs, counted in instructions where CPU shares are
// too noisy: the mixer plays a file to its end through the disk audio driver
// as fast as it can, once with its own decoder and once from the player's
// stream, under callgrind (every thread). Each kind of file is played at two
// lengths and the difference taken, so start-up and shutdown cancel out and
// what is left is the cost of BENCH_LONG - BENCH_SHORT seconds of audio.
// FLAC, Opus and WAV the same way. The stream plays as the player plays it,
// as the mixer's music hook; beside it the decoders a user has for each
// format (mpg123, ogg123, flac -d, opusdec) decode the same songs to nothing.
// Prints "figure:" lines. Usage: bench_decode   (needs valgrind, lame, twolame, oggenc, flac, opusenc, sox, mpg123, ogg123)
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
#define BENCH_MPG123 "mpg123 -q -s"                  // raw PCM to the standard output, which goes to nothing
#define BENCH_OGG123 "ogg123 -q -d raw -f /dev/null"

// Plays path to its end; 0 when it played.
static int play_to_end(const char *how, const char *path)
{
    if (SDL_Init(SDL_INIT_AUDIO) != 0 || Mix_OpenAudio(MUSIC_MIX_RATE, MUSIC_MIX_FORMAT, MUSIC_MIX_CHANNELS, MUSIC_MIX_FRAMES) != 0)
        return 1;
    if (strcmp(how, "stream") == 0) {
        music_stream *st = music_stream_open(path);
        if (!st)
            return 1;
        Mix_HookMusic(ts_stream_hook, st);
        while (!music_stream_ended(st))
            SDL_Delay(1);
        Mix_HookMusic(nullptr, nullptr);
        music_stream_close(st);
    } else {
        Mix_Music *music = Mix_LoadMUS(path);
        if (!music || Mix_PlayMusic(music, 0) < 0)
            return 1;
        while (Mix_PlayingMusic())
            SDL_Delay(1);
        Mix_FreeMusic(music);
    }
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

// Instructions of the decoder program given ("mpg123 -q -s", "flac -d -s
// -c", "opusdec --quiet", ...) decoding path to nothing; -1 on failure.
static long long count_tool(const std::string &tool, const std::string &path)
{
    std::string out = tool.rfind("opusdec", 0) == 0 ? " /dev/null" : "";
    return bench_callgrind_command("", "--trace-children=yes", tool + " " + ts_quote(path) + out);
}

// Instructions per second of audio: the long file's run less the short one's;
// how is "mixer", "stream" or a decoder program.
static double per_second(const char *how, const std::string &stem, const char *ext)
{
    int ours = strcmp(how, "mixer") == 0 || strcmp(how, "stream") == 0;
    long long a = ours ? count(how, stem + "-short" + ext) : count_tool(how, stem + "-short" + ext);
    long long b = ours ? count(how, stem + "-long" + ext) : count_tool(how, stem + "-long" + ext);
    if (a < 0 || b < 0) {
        fprintf(stderr, "callgrind failed on %s (%s)\n", stem.c_str(), how);
        exit(1);
    }
    return (double)(b - a) / (BENCH_LONG - BENCH_SHORT);
}

// A tone at rate through encode, a shell command whose {in} is the tone's
// WAV and {out} the file made.
static int make_song(const std::string &path, int seconds, int rate, std::string encode)
{
    std::string wav = path + ".wav";
    ts_make_wav(wav, seconds, 440, rate, 2);
    for (const auto &kv : {std::make_pair(std::string("{in}"), wav), std::make_pair(std::string("{out}"), path)})
        encode.replace(encode.find(kv.first), kv.first.size(), ts_quote(kv.second));
    int rc = ts_run(encode);
    unlink(wav.c_str());
    return rc;
}

static int make_media(const TempDir &dir)
{
    const int lengths[] = {BENCH_SHORT, BENCH_LONG};
    const char *names[] = {"short", "long"};
    for (int i = 0; i < 2; i++) {
        std::string n = names[i];
        int s = lengths[i];
        // lame keeps 44.1 kHz at 128 kbps (at 32 kbps it would make 16 kHz).
        if (make_song(dir / ("song-" + n + ".mp3"), s, 44100, "lame --quiet -b 128 {in} {out}") != 0 ||
            make_song(dir / ("song48-" + n + ".mp3"), s, 48000, "lame --quiet -b 128 {in} {out}") != 0 ||
            make_song(dir / ("song22-" + n + ".mp2"), s, 22050, "twolame --quiet -b 96 {in} {out}") != 0 ||
            make_song(dir / ("song44-" + n + ".ogg"), s, 44100, "oggenc --quiet -q 3 -o {out} {in}") != 0 ||
            make_song(dir / ("song48-" + n + ".ogg"), s, 48000, "oggenc --quiet -q 3 -o {out} {in}") != 0 ||
            make_song(dir / ("song44-" + n + ".flac"), s, 44100, "flac --totally-silent -8 -o {out} {in}") != 0 ||
            make_song(dir / ("song96-" + n + ".flac"), s, 96000,
                      "sox {in} -b 24 -t wav - | flac --totally-silent -8 -o {out} -") != 0 ||
            make_song(dir / ("song48-" + n + ".opus"), s, 48000, "opusenc --quiet --bitrate 128 {in} {out}") != 0 ||
            make_song(dir / ("song44-" + n + ".wav"), s, 44100, "cp {in} {out}") != 0)
            return 1;
    }
    return 0;
}

// The figures of FLAC, Opus and WAV: each song decoded one way.
struct decode_row {
    const char *name, *how, *stem, *ext, *note;
};

enum { FLAC_MIXER, FLAC_STREAM, WAV_MIXER = 7, WAV_STREAM, DECODE_NEW_ROWS };

static const decode_row decode_new[DECODE_NEW_ROWS] = {
    // figure                      decoded by        song      ext      note
    {"decode_instr_flac_mixer",    "mixer",          "song44", ".flac", "a second of 44.1 kHz 16-bit stereo FLAC -8, the mixer's own decoder"},
    {"decode_instr_flac_stream",   "stream",         "song44", ".flac", "the same from the player's stream"},
    {"decode_instr_flac_tool",     "flac -d -s -c",  "song44", ".flac", "the same decoded by flac -d to nothing"},
    {"decode_instr_flac96_stream", "stream",         "song96", ".flac", "a second of 96 kHz 24-bit stereo FLAC -8 from the player's stream, converted"},
    {"decode_instr_flac96_tool",   "flac -d -s -c",  "song96", ".flac", "the same decoded by flac -d to nothing"},
    {"decode_instr_opus_stream",   "stream",         "song48", ".opus", "a second of 128 kbit/s stereo Opus from the player's stream, converted"},
    {"decode_instr_opus_tool",     "opusdec --quiet", "song48", ".opus", "the same decoded by opusdec to nothing, at 48 kHz"},
    {"decode_instr_wav_mixer",     "mixer",          "song44", ".wav",  "a second of 44.1 kHz 16-bit stereo WAV, the mixer's own reader"},
    {"decode_instr_wav_stream",    "stream",         "song44", ".wav",  "the same from the player's stream"},
};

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
        fprintf(stderr, "lame, twolame, oggenc, flac, opusenc or sox failed\n");
        return 1;
    }
    double mp3_mixer = per_second("mixer", dir / "song", ".mp3");
    double mp3_stream = per_second("stream", dir / "song", ".mp3");
    double mp3_48 = per_second("stream", dir / "song48", ".mp3");
    double mp2_22 = per_second("stream", dir / "song22", ".mp2");
    double ogg_mixer = per_second("mixer", dir / "song44", ".ogg");
    double ogg_passed = per_second("stream", dir / "song44", ".ogg");
    double ogg_resampled = per_second("stream", dir / "song48", ".ogg");
    double mp3_tool = per_second(BENCH_MPG123, dir / "song", ".mp3");
    double ogg_tool = per_second(BENCH_OGG123, dir / "song44", ".ogg");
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
    double v[DECODE_NEW_ROWS];
    for (int i = 0; i < DECODE_NEW_ROWS; i++) {
        const decode_row &r = decode_new[i];
        v[i] = per_second(r.how, dir / r.stem, r.ext);
        figure(r.name, v[i], r.note);
    }
    ratio("decode_instr_flac_ratio", v[FLAC_STREAM], v[FLAC_MIXER]);
    ratio("decode_instr_wav_ratio", v[WAV_STREAM], v[WAV_MIXER]);
    figure("decode_instr_mp3_mpg123", mp3_tool, "the 44.1 kHz MP3 decoded by mpg123 to nothing");
    ratio("decode_instr_mp3_over_mpg123_ratio", mp3_stream, mp3_tool);
    figure("decode_instr_ogg_ogg123", ogg_tool, "the 44.1 kHz Ogg decoded by ogg123 to nothing");
    ratio("decode_instr_ogg_over_ogg123_ratio", ogg_passed, ogg_tool);
    return 0;
}
