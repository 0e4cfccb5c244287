// Shared helpers of the in-process tests: temporary directories, headless SDL,
// real media made with real encoders, and small file utilities.
#ifndef TEST_SUPPORT_H
#define TEST_SUPPORT_H

#include <stdio.h>
#include <sys/types.h>
#include <string>
#include <vector>

// A fresh empty directory under /tmp, removed with everything in it at destruction.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// The sqlite3 program holding a database file in a transaction of its own, as
// another program would: sql begins it (a read takes a shared lock, a write a
// reserved one). It holds from when held() sees the transaction begun until
// release(), or until release_ms after that when given.
struct DbHolder {
    FILE       *in = nullptr;
    std::string mark;   // made once the transaction has begun
    DbHolder(const std::string &db, const std::string &sql, int release_ms = -1);
    ~DbHolder();
    bool held() const;  // false when it has not begun within 5 s
    void release();
};

// Points SDL at the dummy video driver and the disk audio driver, the audio
// landing in audio_file, one buffer every delay_ms (0: as fast as it is written).
void ts_sdl_headless(const std::string &audio_file, int delay_ms = 0);

// Starts SDL (video and audio), the mixer (44100 Hz, S16LSB, stereo, 2048) and
// a 320x240x16 dummy screen, headless as above.
// Returns the screen, or NULL on failure.
struct SDL_Surface;
SDL_Surface *ts_sdl_start(const std::string &audio_file, int delay_ms = 0);
void ts_sdl_stop(void);

// Points the font setting at the real font file (an absolute path, so a later
// chdir does not lose it), starts the font library and opens the program's
// fonts. Returns "", or what did not open.
std::string ts_fonts_open(void);

// The in-process tests' start-up: headless SDL as ts_sdl_start, then the real
// fonts. Returns "" with *screen set, or what failed, for the test to assert
// empty; ts_stop closes the fonts and SDL. A test that never reads the sound
// passes "/dev/null": at delay 0 the disk driver writes gigabytes a minute.
std::string ts_start(const std::string &audio_file, SDL_Surface **screen);
void ts_stop(void);

// The real VL Gothic font file (res/ or the system copy).
std::string ts_font_path(void);
std::string ts_res_dir(void);

// Milliseconds on the monotonic clock, for benchmarks' wall times.
double ts_now_ms(void);

// Bytes the calling thread has read from files and pipes so far; -1 when the
// system does not say.
long long ts_bytes_read(void);
// What the player does before a song's first sound, on the calling thread:
// the tags read, the stream opened and the mixer's first buffer decoded.
// Returns the bytes read meanwhile, or -1 when no decoder took the file;
// gives the length the stream knew at its start and the first buffer's loudest sample.
long long ts_song_start(const std::string &path, int *length_ms, int *loudest);
// A mixer's music hook that plays the player's stream given as data at full
// volume, for the benchmarks that play a stream without the player.
void      ts_stream_hook(void *stream, unsigned char *out, int bytes);

// Runs a shell command; returns its exit status.
int ts_run(const std::string &cmd);
// Single-quotes a string for the shell.
std::string ts_quote(const std::string &s);
// s written n times over.
std::string ts_repeat(const std::string &s, int n);

// A path of exactly length bytes whose last name (100 bytes) ends in tail:
// the directories above it are made below root (which exists), of names of
// at most 200 bytes; the last name is not. "" when a directory failed.
std::string ts_path_of(const std::string &root, size_t length, const std::string &tail);
// Copies the file from into the directory dir as name, which may make a path
// longer than the file system takes whole. Returns 0 on success.
int         ts_copy_into(const std::string &from, const std::string &dir, const std::string &name);

void        ts_write_file(const std::string &path, const std::string &content);
std::string ts_read_file(const std::string &path);
std::string ts_first_line(const std::string &path);   // without its line end
int         ts_temporaries(const std::string &file);  // the save temporaries (file.tmp.*) beside file
off_t       ts_file_size(const std::string &path);   // 0 when it cannot be read; off_t: the disk audio file passes 2 GiB on 32-bit targets
int         ts_copy_file(const std::string &from, const std::string &to);   // 0, or -1 when either file failed
// The UTF-8 text written to path in another encoding by the iconv program; 0, or -1 when iconv failed.
int         ts_write_encoded(const std::string &path, const std::string &utf8, const std::string &encoding);

// What may stand where the program reads a small file of its own, and must
// neither block it nor be read on for good: a named pipe nobody writes and
// links to endless devices. make puts one at path and returns 0.
struct ts_not_regular {
    const char *what;
    int (*make)(const char *path);
};
extern const ts_not_regular ts_not_regular_files[];
extern const int            ts_not_regular_count;

// A text file's lines as the reader keeps them: pieces of at most 511 bytes
// that end on a character boundary, without their line ends; a line of 511
// bytes or more that ends where a piece fills is followed by an empty piece.
std::vector<std::string> ts_text_pieces(const std::string &file);

// A WAV file of a sine tone; seconds may be fractional.
void ts_make_wav(const std::string &path, double seconds, int freq = 440, int rate = 44100,
                 int channels = 2);
// Real encoded media from a tone of the given length; tags are set where the
// encoder allows (empty strings leave a tag out). Return 0 on success.
int ts_make_mp3(const std::string &path, double seconds, const std::string &title = "",
                const std::string &artist = "", const std::string &album = "");
int ts_make_ogg(const std::string &path, double seconds, const std::string &title = "",
                const std::string &artist = "", const std::string &album = "");
int ts_make_mp2(const std::string &path, double seconds, const std::string &title = "",
                const std::string &artist = "", const std::string &album = "");

// Stepped tones: segments of TS_STEP_SECONDS, segment k a sine of
// ts_step_hz(k), as a 44.1 kHz stereo WAV made by sox. Return 0 on success.
#define TS_STEP_SECONDS 5
int    ts_make_steps(const std::string &wav, int segments);
double ts_step_hz(int segment);
int    ts_step_of(double hz);   // the segment whose tone is nearest hz

// Rewrites the tags of an existing file in place, the text taken as UTF-8
// bytes whatever the locale (empty strings leave a tag out). Return 0 on success.
int ts_tag_ogg(const std::string &path, const std::string &title,
               const std::string &artist = "", const std::string &album = "");
int ts_tag_id3(const std::string &path, const std::string &title,
               const std::string &artist = "", const std::string &album = "");

// ---- pictures ----

// An image by ImageMagick: "convert ARGS path". Returns its exit status.
int ts_make_image(const std::string &path, const std::string &convert_args);

// Images of any size, beyond ImageMagick's limits: rgb holds w * h pixels of
// three bytes. Return 0 on success.
int ts_write_png(const std::string &path, int w, int h, const std::string &rgb);
int ts_write_ppm(const std::string &path, int w, int h, const std::string &rgb);

// A picture of a tag: its type (3 the front cover) and its file's bytes.
struct ts_picture {
    int         type;
    std::string data;
};
// ID3v2 unsynchronisation: a 0 after each 0xFF that a sync could be read in.
std::string ts_unsync(const std::string &bytes);
// An ID3v2 tag of the version (2, 3 or 4) holding the pictures and a title;
// unsync applies the scheme to the whole tag (2, 3) or to each picture frame (4).
std::string ts_id3_tag(const std::vector<ts_picture> &pictures, int version = 3, int unsync = 0);
int ts_put_id3(const std::string &song, const std::string &tag);   // the tag put before the song's bytes; 0 on success
// A FLAC picture block, as FLAC files and Vorbis comments carry it.
std::string ts_picture_block(const ts_picture &p);
// The Ogg Vorbis file's comments replaced by a title and the pictures. Returns 0 on success.
int ts_put_vorbis_pictures(const std::string &ogg, const std::vector<ts_picture> &pictures);

#endif
