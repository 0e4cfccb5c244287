// A check that the handheld's library stack works on the target before the
// program is built: SDL video and audio (dummy and disk drivers), FreeType
// rendering a glyph, libpng reading the UI image, libmpg123 decoding an MP3
// and a 22.05 kHz MP2 made by the host's encoders (through the tests' own
// helpers) to the mixer's format and the mixer playing that as a WAV stream,
// Tremor, libjpeg decoding a host-made JPEG at a DCT scale, TagLib, SQLite
// and uchardet; then the facts of the target's C ABI.
//
//   probe FONT.ttf IMAGE.png WORKDIR      exit status 0 when every check passed
#include <SDL.h>
#include <SDL_mixer.h>
#include <dirent.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <ivorbisfile.h>
#include <jpeglib.h>
#include <limits.h>
#include <mpg123.h>
#include <png.h>
#include <sqlite3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <tag_c.h>
#include <time.h>
#include <uchardet/uchardet.h>
#include <atomic>
#include <string>
#include <vector>

#include "test_support.h"

// Runs one probe per library in a fixed order and reports each result through check(), which
// prints a line and counts failures; main turns that count into the exit status. probe_audio makes
// the songs that the MPEG, Vorbis and tag probes read, and probe_directory later counts what is
// left in the work folder, so it has to come after them. Sound goes through the mixer to SDL's
// disk driver, while a hook on the mixer adds up the bytes that play_for_a_while waits for.
enum { PROBE_PATH_MAX = 512 };

static int g_failures;
// Atomic because post_mix adds to it on SDL's audio thread while the main thread resets and polls
// it.
static std::atomic<int32_t> g_mixed_bytes;

// A failed check does not stop the probe. A caller whose next steps need the result has to test it
// again and return by itself.
static void check(bool ok, const char *what)
{
    printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok)
        g_failures++;
}

// len is in bytes, not frames: a buffer of 2048 stereo 16-bit frames, the size probe_audio asks
// for, counts 8192.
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
    // The pitch is in bytes and a pixel takes two, hence the halving: with a pitch of 640 the
    // index is 15 * 320 + 15 = 4815, the pixel at (15, 15), inside the rectangle that covers 10 to
    // 29 both ways.
    Uint16 px = ((Uint16 *)screen->pixels)[15 * screen->pitch / 2 + 15];
    SDL_UnlockSurface(screen);
    // Blue is the low five bits of RGB565, so full blue must map to 0x001f; another value would
    // mean a different pixel layout, even if the fill itself worked.
    check(px == blue && blue == 0x001f, "rectangle fill in RGB565");
    check(SDL_Flip(screen) == 0, "flip");
}

static void probe_font(const char *font_path)
{
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    check(FT_Init_FreeType(&lib) == 0, "FreeType");
    check(lib && FT_New_Face(lib, font_path, 0, &face) == 0, "TrueType font opened");
    if (!face) {
        FT_Done_FreeType(lib);
        return;
    }
    FT_Set_Pixel_Sizes(face, 0, 16);
    bool drawn = FT_Load_Char(face, 0x6f22, FT_LOAD_RENDER) == 0;   // a kanji
    // At 16 pixels a half-width glyph is about 8 wide, so more than 8 both ways asks for a
    // full-width one.
    check(drawn && face->glyph->bitmap.width > 8 && face->glyph->bitmap.rows > 8,
          "a wide character rendered at 16 pixels");
    // The face goes first: FT_Done_FreeType also destroys the faces still open in the library, and
    // a later FT_Done_Face would free this one twice.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

static void probe_image(const char *image_path)
{
    png_image img;
    memset(&img, 0, sizeof img);
    // libpng's simplified reader rejects a png_image whose version is not set, so this comes after
    // the memset and before the first read call.
    img.version = PNG_IMAGE_VERSION;
    bool read = png_image_begin_read_from_file(&img, image_path) != 0;
    std::vector<Uint8> px(read ? PNG_IMAGE_SIZE(img) : 0);
    img.format = PNG_FORMAT_RGBA;
    read = read && png_image_finish_read(&img, nullptr, px.data(), 0, nullptr) != 0;
    check(read && img.width > 0 && img.height > 0, "PNG image read by libpng");
    png_image_free(&img);
}

static void probe_jpeg(const char *workdir)
{
    std::string path = std::string(workdir) + "/probe.jpg";
    check(ts_run("convert -size 200x100 gradient:red-blue -interlace JPEG " + ts_quote(path)) == 0,
          "a progressive JPEG made by the host's convert");
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager must be in place before jpeg_create_decompress, which may already report
    // through it. The standard one ends the process on a fatal error, so a JPEG that libjpeg
    // cannot decode stops the probe here.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // The scale is set between the two calls around it: jpeg_read_header resets it to its default,
    // and jpeg_start_decompress computes the output size from it.
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    std::vector<JSAMPLE> row(cinfo.output_width * cinfo.output_components);
    JSAMPROW rows[1] = {row.data()};
    JDIMENSION lines = 0;
    // jpeg_read_scanlines advances output_scanline. Each pass overwrites the same row, so after
    // the loop row holds the last line of the picture.
    while (cinfo.output_scanline < cinfo.output_height)
        lines += jpeg_read_scanlines(&cinfo, rows, 1);
    // 200 / 8 gives 25 columns, and 100 / 8 = 12.5 rounds up to 13 lines. The gradient ends in
    // blue, so the first pixel of the last line must have little red (row[0]) and much blue
    // (row[2]).
    check(cinfo.output_width == 25 && lines == 13 && row[0] < 64 && row[2] > 192,
          "the JPEG decoded by libjpeg at 1/8, blue at its foot");
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(f);
    remove(path.c_str());
}

static void probe_charset(void)
{
    const char *text = "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x95\xb6\x8f\xcd\x82\xc5\x82\xb7\x81\x42"
                       "\x82\xb1\x82\xea\x82\xcd\x83\x65\x83\x58\x83\x67\x82\xc5\x82\xb7\x81\x42";
    uchardet_t ud = uchardet_new();
    uchardet_handle_data(ud, text, strlen(text));
    uchardet_data_end(ud);
    // The name belongs to the detector, so it is used only before uchardet_delete.
    const char *name = uchardet_get_charset(ud);
    char line[PROBE_PATH_MAX];
    snprintf(line, sizeof line, "uchardet named Shift_JIS text: %s", name);
    check(strcmp(name, "SHIFT_JIS") == 0, line);
    uchardet_delete(ud);
}

// Takes over music and frees it; path is loaded only when music is null. The result says whether
// there was something to play, while a count that falls short shows only in g_failures.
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
    // 44100 bytes are a quarter of a second at 176400 bytes per second. The wait ends after 300
    // rounds of 10 ms, about three seconds, so a mixer that never calls the hook fails the check
    // instead of hanging the probe.
    for (int i = 0; i < 300 && g_mixed_bytes.load() < 44100; i++)
        SDL_Delay(10);
    snprintf(line, sizeof line, "%s played: post-mix hook counted %d bytes", what, (int)g_mixed_bytes.load());
    check(g_mixed_bytes.load() >= 44100, line);
    Mix_HaltMusic();
    Mix_FreeMusic(music);
    return true;
}

// Writes the low byte first whatever the target's byte order, as WAV headers need: 44100 (0xAC44)
// in 4 bytes becomes 44 AC 00 00.
static void put_le(Uint8 *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (Uint8)(v >> (8 * i));
}

// An MPEG file decoded by libmpg123 into 44.1 kHz stereo, the way the
// player hands songs to the mixer: a WAV stream at the mixer's own format.
static void probe_mpeg(const std::string &mp2)
{
    mpg123_init();
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_FLAGS, MPG123_FORCE_STEREO | MPG123_QUIET, 0);
    mpg123_param(mh, MPG123_FORCE_RATE, 44100, 0);
    // Clears every output format so that the next call leaves exactly one; the decoder must then
    // convert to it or fail.
    mpg123_format_none(mh);
    mpg123_format(mh, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    long rate = 0;
    int channels = 0, encoding = 0;
    // mpg123_getformat parses up to the first frame and also clears the new-format notice.
    // Otherwise the first mpg123_read would return MPG123_NEW_FORMAT and end the loop below at
    // once.
    bool opened = mh && mpg123_open(mh, mp2.c_str()) == MPG123_OK
                  && mpg123_getformat(mh, &rate, &channels, &encoding) == MPG123_OK;
    check(opened && rate == 44100 && channels == 2, "libmpg123 opened it at 44100 Hz stereo");
    // Room for the 44-byte WAV header and two seconds of sound; decoding starts behind the header,
    // which is filled in once the length is known.
    std::vector<Uint8> data(44 + 2 * 176400, 0);
    size_t done = 0, total = 0;
    while (opened && total < data.size() - 44
           && mpg123_read(mh, &data[44 + total], data.size() - 44 - total, &done) == MPG123_OK)
        total += done;
    // The read that meets the end of the file returns MPG123_DONE, so the loop stops without
    // adding the bytes it still delivered.
    total += done;
    mpg123_delete(mh);
    check(total > 40000, "libmpg123 decoded it");
    Uint8 *h = data.data();
    memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 + total - 8.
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
    // The stream reads straight from data, which must outlive the music; it does, since
    // play_for_a_while frees the music before returning.
    SDL_RWops *rw = SDL_RWFromMem(h, 44 + total);
    play_for_a_while(mp2.c_str(), "decoded MPEG as a WAV stream", rw ? Mix_LoadMUSType_RW(rw, MUS_WAV, 1) : nullptr);
}

static void probe_vorbis(const char *ogg)
{
    OggVorbis_File vf;
    FILE *f = fopen(ogg, "rb");
    // After a successful ov_open the file belongs to vf and ov_clear closes it; after a failed one
    // it is still ours to close.
    bool opened = f && ov_open(f, &vf, nullptr, 0) == 0;
    if (f && !opened)
        fclose(f);
    char pcm[4096];
    int link = 0;
    check(opened && ov_read(&vf, pcm, sizeof pcm, &link) > 0, "Tremor decoded the Ogg");
    // Tremor counts in whole milliseconds where the floating-point libvorbisfile gives seconds, so
    // the quarter-second tone should come out near 250.
    check(opened && ov_time_total(&vf, -1) >= 200 && ov_time_total(&vf, -1) <= 300, "Tremor gave its length in ms");
    if (opened)
        ov_clear(&vf);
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
    // TagLib gives whole seconds, so a song of 0.25 s may read as 0 or 1.
    check(props && taglib_audioproperties_length(props) <= 1, "length in seconds");
    taglib_tag_free_strings();
    taglib_file_free(file);
}

static void probe_audio(const char *work)
{
    // Must come before the probe_mpeg calls, which load and play music through the open mixer.
    check(Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 2048) == 0, "mixer opened at 44100 Hz S16LSB stereo");
    Mix_SetPostMix(post_mix, nullptr);
    std::string mp3 = std::string(work) + "/tone.mp3", ogg = std::string(work) + "/tone.ogg";
    // The encoders are the machine's own programs, started from the emulated process.
    check(ts_make_mp3(mp3, 0.25, "Probe \xc3\xa9t\xc3\xa9", "Probe Artist") == 0, "host lame ran from the target process");
    check(ts_make_ogg(ogg, 0.25) == 0, "host oggenc ran from the target process");
    probe_mpeg(mp3);
    std::string wav = std::string(work) + "/tone22.wav", mp2 = std::string(work) + "/tone22.mp2";
    ts_make_wav(wav, 0.6, 1000, 22050, 1);
    // The low-rate mono file makes probe_mpeg's decoder both resample and widen to stereo.
    check(ts_run("twolame --quiet -b 64 -m m '" + wav + "' '" + mp2 + "'") == 0, "host twolame made a 22.05 kHz MP2");
    probe_mpeg(mp2);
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
    // The count includes "." and "..". The two tones, the 22.05 kHz WAV and MP2 and audio.raw
    // bring it to seven; probe.jpg is already removed.
    check(entries >= 5, "directory listed with readdir");
}

static void probe_sqlite(void)
{
    sqlite3 *db = nullptr;
    check(sqlite3_open(":memory:", &db) == SQLITE_OK, "SQLite in-memory database");
    sqlite3_exec(db, "create table t(path text)", nullptr, nullptr, nullptr);
    // %q doubles the single quote, giving 'it''s' in the statement; the string comes from SQLite's
    // allocator and goes back through sqlite3_free.
    char *sql = sqlite3_mprintf("insert into t values('%q')", "it's");
    check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, "insert built with %q");
    sqlite3_free(sql);
    char **table = nullptr;
    int rows = 0, cols = 0;
    sqlite3_get_table(db, "select path from t", &table, &rows, &cols, nullptr);
    // Entry 0 of the table is the column name, which rows does not count, so the first value is
    // entry 1.
    check(rows == 1 && strcmp(table[1], "it's") == 0, "get_table read the quoted text back");
    sqlite3_free_table(table);
    sqlite3_close(db);
}

// What differs from a 64-bit desktop: printed for whoever reads the build log.
static void print_abi_facts(void)
{
    // volatile makes the target do the subtraction at run time instead of the compiler folding it.
    // 0x80000010 - 0x7ffffff0 is 0x20, so 32 ticks, although the two values lie on either side of
    // the sign bit.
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
           (int)std::atomic<int32_t>::is_always_lock_free, (int)std::atomic<int64_t>::is_always_lock_free,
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
    // SDL reads these variables when it starts its drivers, so they are set before SDL_Init; the
    // final 1 replaces values inherited from the shell.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    setenv("SDL_DISKAUDIOFILE", audio_file, 1);
    check(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) == 0, "SDL video and audio");
    probe_video();
    probe_font(argv[1]);
    probe_image(argv[2]);
    probe_jpeg(argv[3]);
    probe_audio(argv[3]);
    // Closing the mixer shuts the disk driver and its file, so the size read next is final.
    Mix_CloseAudio();
    struct stat st;
    check(stat(audio_file, &st) == 0 && st.st_size > 0, "mixed sound reached the disk audio file");
    probe_directory(argv[3]);
    probe_sqlite();
    probe_charset();
    print_abi_facts();
    SDL_Quit();
    printf("probe: %d failed\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
