// A check that the cross-built libraries work on the target before the
// program is built: SDL video and audio (dummy and disk drivers), a TrueType
// font through FreeType, a PNG through libpng, the mixer playing MP3 and Ogg made by the host's
// encoders (through the tests' own helpers), libmpg123 decoding a 22.05 kHz
// MP2 to the mixer's format and the mixer playing that as a WAV stream,
// libvorbisfile and the speexdsp resampler, TagLib and SQLite; then the facts
// of the target's C ABI.
//
//   probe FONT.ttf IMAGE.png WORKDIR      exit status 0 when every check passed
#include <SDL.h>
#include <SDL_mixer.h>
#include <dirent.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <limits.h>
#include <mpg123.h>
#include <png.h>
#include <speex/speex_resampler.h>
#include <vorbis/vorbisfile.h>
#include <sqlite3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <tag_c.h>
#include <time.h>
#include <atomic>
#include <string>
#include <vector>

#include "test_support.h"

enum { PROBE_PATH_MAX = 512 };

static int g_failures;
static std::atomic<int32_t> g_mixed_bytes;

static void check(bool ok, const char *what)
{
    printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok)
        g_failures++;
}

static void post_mix(void *, Uint8 *, int len)
{
    g_mixed_bytes.fetch_add(len);
}

static void probe_video(void)
{
    SDL_Surface *screen = SDL_SetVideoMode(320, 240, 16, SDL_SWSURFACE);
    check(screen && screen->format->BitsPerPixel == 16, "320x240x16 video surface");
    if (!screen)
        return;
    Uint32 blue = SDL_MapRGB(screen->format, 0, 0, 255);
    SDL_Rect r = {10, 10, 20, 20};
    SDL_FillRect(screen, &r, blue);
    SDL_LockSurface(screen);
    Uint16 px = ((Uint16 *)screen->pixels)[15 * screen->pitch / 2 + 15];
    SDL_UnlockSurface(screen);
    check(px == blue && blue == 0x001f, "rectangle fill in RGB565");
    check(SDL_Flip(screen) == 0, "flip");
}

static void probe_font(const char *font_path)
{
    FT_Library lib;
    check(FT_Init_FreeType(&lib) == 0, "font library");
    FT_Face face;
    bool opened = FT_New_Face(lib, font_path, 0, &face) == 0 && FT_Set_Char_Size(face, 0, 16 * 64, 0, 0) == 0;
    check(opened, "TrueType font opened at 16 pixels");
    if (opened) {
        FT_UInt kanji = FT_Get_Char_Index(face, 0x6f22);
        bool drawn = kanji && FT_Load_Glyph(face, kanji, FT_LOAD_DEFAULT) == 0 &&
                     FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0;
        const FT_Bitmap &b = face->glyph->bitmap;
        check(drawn && b.pixel_mode == FT_PIXEL_MODE_GRAY && b.width > 8 && b.rows > 8,
              "a wide character rendered anti-aliased, wider than half a cell");
        check((face->glyph->metrics.horiAdvance >> 6) == 16, "its advance is the full 16 pixels");
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
}

static void probe_image(const char *image_path)
{
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    bool read = png_image_begin_read_from_file(&png, image_path) != 0;
    std::vector<unsigned char> pixels;
    if (read) {
        png.format = PNG_FORMAT_RGBA;
        pixels.resize(PNG_IMAGE_SIZE(png));
        read = png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr) != 0;
    }
    check(read && png.width > 0 && png.height > 0, "PNG image loaded");
    png_image_free(&png);
}

static bool play_for_a_while(const char *path, const char *what, Mix_Music *music = nullptr)
{
    if (!music)
        music = Mix_LoadMUS(path);
    char line[PROBE_PATH_MAX];
    snprintf(line, sizeof line, "%s loaded by the mixer", what);
    check(music != nullptr, line);
    if (!music)
        return false;
    g_mixed_bytes = 0;
    Mix_PlayMusic(music, 0);
    for (int i = 0; i < 300 && g_mixed_bytes.load() < 44100; i++)
        SDL_Delay(10);
    snprintf(line, sizeof line, "%s played: post-mix hook counted %d bytes", what, (int)g_mixed_bytes.load());
    check(g_mixed_bytes.load() >= 44100, line);
    Mix_HaltMusic();
    Mix_FreeMusic(music);
    return true;
}

static void put_le(Uint8 *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (Uint8)(v >> (8 * i));
}

// A 22.05 kHz mono MP2 decoded by libmpg123 into 44.1 kHz stereo, the way the
// player hands songs to the mixer: a WAV stream at the mixer's own format.
static void probe_mpeg(const char *work)
{
    std::string wav = std::string(work) + "/tone22.wav", mp2 = std::string(work) + "/tone22.mp2";
    ts_make_wav(wav, 0.6, 1000, 22050, 1);
    check(ts_run("twolame --quiet -b 64 -m m '" + wav + "' '" + mp2 + "'") == 0, "host twolame made a 22.05 kHz MP2");
    mpg123_init();
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_FLAGS, MPG123_FORCE_STEREO | MPG123_QUIET, 0);
    mpg123_param(mh, MPG123_FORCE_RATE, 44100, 0);
    mpg123_format_none(mh);
    mpg123_format(mh, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    long rate = 0;
    int channels = 0, encoding = 0;
    bool opened = mh && mpg123_open(mh, mp2.c_str()) == MPG123_OK
                  && mpg123_getformat(mh, &rate, &channels, &encoding) == MPG123_OK;
    check(opened && rate == 44100 && channels == 2, "libmpg123 opened the MP2 at 44100 Hz stereo");
    std::vector<Uint8> data(44 + 2 * 176400, 0);
    size_t done = 0, total = 0;
    while (opened && total < data.size() - 44
           && mpg123_read(mh, &data[44 + total], data.size() - 44 - total, &done) == MPG123_OK)
        total += done;
    total += done;
    mpg123_delete(mh);
    check(total > 100000, "libmpg123 decoded the MP2");
    Uint8 *h = data.data();
    memcpy(h, "RIFF", 4);
    put_le(h + 4, 36 + total, 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4);
    put_le(h + 20, 1, 2);
    put_le(h + 22, 2, 2);
    put_le(h + 24, 44100, 4);
    put_le(h + 28, 176400, 4);
    put_le(h + 32, 4, 2);
    put_le(h + 34, 16, 2);
    memcpy(h + 36, "data", 4);
    put_le(h + 40, total, 4);
    SDL_RWops *rw = SDL_RWFromMem(h, 44 + total);
    play_for_a_while(mp2.c_str(), "MP2 decoded by libmpg123", rw ? Mix_LoadMUSType_RW(rw, MUS_WAV, 1) : nullptr);
}

static void probe_vorbis(const char *ogg)
{
    OggVorbis_File vf;
    bool opened = ov_fopen(ogg, &vf) == 0;
    char pcm[4096];
    int link = 0;
    check(opened && ov_read(&vf, pcm, sizeof pcm, 0, 2, 1, &link) > 0, "libvorbisfile decoded the Ogg");
    if (opened)
        ov_clear(&vf);
    int err = 0;
    SpeexResamplerState *rs = speex_resampler_init(2, 48000, 44100, 3, &err);
    int16_t in[2 * 480] = {0}, out[2 * 480];
    spx_uint32_t in_len = 480, out_len = 480;
    if (rs)
        speex_resampler_process_interleaved_int(rs, in, &in_len, out, &out_len);
    check(rs && in_len == 480 && out_len > 400 && out_len <= 441, "speexdsp resampled 48 kHz to 44.1 kHz");
    if (rs)
        speex_resampler_destroy(rs);
}

static void probe_tags(const char *mp3)
{
    TagLib_File *file = taglib_file_new(mp3);
    check(file != nullptr && taglib_file_is_valid(file), "TagLib opened the MP3");
    if (!file)
        return;
    TagLib_Tag *tag = taglib_file_tag(file);
    const TagLib_AudioProperties *props = taglib_file_audioproperties(file);
    check(tag && strcmp(taglib_tag_title(tag), "Probe \xc3\xa9t\xc3\xa9") == 0, "UTF-8 title read back");
    check(tag && strcmp(taglib_tag_artist(tag), "Probe Artist") == 0, "artist read back");
    check(props && taglib_audioproperties_length(props) <= 1, "length in seconds");
    taglib_tag_free_strings();
    taglib_file_free(file);
}

static void probe_audio(const char *work)
{
    check(Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 2048) == 0, "mixer opened at 44100 Hz S16LSB stereo");
    Mix_SetPostMix(post_mix, nullptr);
    std::string mp3 = std::string(work) + "/tone.mp3", ogg = std::string(work) + "/tone.ogg";
    // The encoders are the machine's own programs, started from the emulated process.
    check(ts_make_mp3(mp3, 0.25, "Probe \xc3\xa9t\xc3\xa9", "Probe Artist") == 0, "host lame ran from the target process");
    check(ts_make_ogg(ogg, 0.25) == 0, "host oggenc ran from the target process");
    play_for_a_while(mp3.c_str(), "MP3");
    play_for_a_while(ogg.c_str(), "Ogg Vorbis");
    probe_mpeg(work);
    probe_vorbis(ogg.c_str());
    probe_tags(mp3.c_str());
}

// Lists the work folder, which holds the files made above.
static void probe_directory(const char *work)
{
    DIR *dir = opendir(work);
    int entries = 0;
    if (dir) {
        while (readdir(dir))
            entries++;
        closedir(dir);
    }
    check(entries >= 5, "directory listed with readdir");
}

static void probe_sqlite(void)
{
    sqlite3 *db = nullptr;
    check(sqlite3_open(":memory:", &db) == SQLITE_OK, "SQLite in-memory database");
    sqlite3_exec(db, "create table t(path text)", nullptr, nullptr, nullptr);
    char *sql = sqlite3_mprintf("insert into t values('%q')", "it's");
    check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, "insert built with %q");
    sqlite3_free(sql);
    char **table = nullptr;
    int rows = 0, cols = 0;
    sqlite3_get_table(db, "select path from t", &table, &rows, &cols, nullptr);
    check(rows == 1 && strcmp(table[1], "it's") == 0, "get_table read the quoted text back");
    sqlite3_free_table(table);
    sqlite3_close(db);
}

// What differs from a 64-bit desktop: printed for whoever reads the build log.
static void print_abi_facts(void)
{
    volatile uint32_t later = 0x80000010u, earlier = 0x7ffffff0u;
    int32_t elapsed = (int32_t)(later - earlier);
    uint32_t word = 0x01020304;
    printf("abi  pointer %zu, long %zu, long long %zu (align %zu), double align %zu, size_t %zu\n",
           sizeof(void *), sizeof(long), sizeof(long long), alignof(long long), alignof(double),
           sizeof(size_t));
    printf("abi  time_t %zu, off_t %zu, wchar_t %zu, char %s, byte order %s\n", sizeof(time_t),
           sizeof(off_t), sizeof(wchar_t), CHAR_MIN < 0 ? "signed" : "unsigned",
           *(unsigned char *)&word == 4 ? "little-endian" : "big-endian");
    printf("abi  atomic int32 lock-free %d, atomic int64 lock-free %d, ticks across 2^31 subtract to %d\n",
           (int)std::atomic<int32_t>::is_always_lock_free, (int)std::atomic<int64_t>{}.is_lock_free(),
           (int)elapsed);
    check(elapsed == 32, "signed 32-bit tick subtraction across the sign bit");
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: probe FONT.ttf IMAGE.png WORKDIR\n");
        return 2;
    }
    char audio_file[PROBE_PATH_MAX];
    snprintf(audio_file, sizeof audio_file, "%s/audio.raw", argv[3]);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    setenv("SDL_DISKAUDIOFILE", audio_file, 1);
    check(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) == 0, "SDL video and audio");
    probe_video();
    probe_font(argv[1]);
    probe_image(argv[2]);
    probe_audio(argv[3]);
    Mix_CloseAudio();
    struct stat st;
    check(stat(audio_file, &st) == 0 && st.st_size > 0, "mixed sound reached the disk audio file");
    probe_directory(argv[3]);
    probe_sqlite();
    print_abi_facts();
    SDL_Quit();
    printf("probe: %d failed\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
