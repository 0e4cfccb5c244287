// Shared helpers of the in-process tests.
#include "test_support.h"
#include "mini_music_stream.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

// Builds what the tests run on: scratch directories, encoded and tagged songs, a database held by
// a second process, and SDL without a screen or speaker. The media helpers put together one shell
// command, pass paths and tag texts through ts_quote, and hand it to ts_run, whose exit status
// becomes their result. The encoders start from a tone that ts_make_wav writes beside the output
// and that is deleted whether or not encoding worked. TempDir and DbHolder clean up in their
// destructors, while the environment variables set for SDL stay set for the whole process.
TempDir::TempDir()
{
    char tmpl[] = "/tmp/vesk-test-XXXXXX";
    const char *p = mkdtemp(tmpl);
    path = p ? p : "/tmp";
}

TempDir::~TempDir()
{
    // The constructor falls back to "/tmp" when mkdtemp fails; those 4 characters do not pass this
    // test, so the shared directory is never deleted. The chmod comes first because rm cannot
    // empty a directory that a test left without write permission.
    if (path.size() > 5)
        ts_run("chmod -R u+rwx " + ts_quote(path) + " 2>/dev/null; rm -rf " + ts_quote(path));
}

std::string ts_quote(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        // Between single quotes the shell takes every other byte literally, so a quote has to
        // close the string, add an escaped quote and open it again.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

double ts_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

std::string ts_repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

std::string ts_path_of(const std::string &root, size_t length, const std::string &tail)
{
    size_t leaf = 100;
    // The second test keeps leaf - tail.size() below from wrapping round, and the first does the
    // same for room, which is at least 1 after it.
    if (length < root.size() + 2 + leaf || tail.size() > leaf)
        return "";
    // room: the bytes of "/" + name per directory level still to make.
    size_t room = length - root.size() - 1 - leaf;
    // One byte would hold a slash but no name, so it goes to the last name instead, which then has
    // 101 bytes.
    if (room == 1)
        room = 0, leaf++;
    std::string dir = root;
    while (room > 0) {
        // A step must not leave exactly 1 byte over. With room 202, a 200-byte name would use 201
        // and leave 1, so 150 is taken, leaving 51 for a last name of 50; with room 203, 200
        // leaves 2, enough for "/d".
        size_t part = room <= 201 ? room - 1 : room - 201 >= 2 ? 200 : 150;
        dir += "/" + std::string(part, 'd');
        room -= part + 1;
        // An existing directory is accepted, so several paths may be made below the same root.
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            return "";
    }
    return dir + "/" + std::string(leaf - tail.size(), 'n') + tail;
}

int ts_copy_into(const std::string &from, const std::string &dir, const std::string &name)
{
    // After the cd, cp opens the target by its bare name, so the joined path never reaches the
    // system in one piece. A relative from would be looked up in dir, so pass an absolute one.
    return ts_run("cd " + ts_quote(dir) + " && cp " + ts_quote(from) + " " + ts_quote(name));
}

int ts_run(const std::string &cmd)
{
    int rc = system(cmd.c_str());
    // A shell that did not exit by itself, for example one killed by a signal, gives -1, which no
    // real exit status can equal.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void ts_write_file(const std::string &path, const std::string &content)
{
    std::ofstream f(path, std::ios::binary);
    f << content;
}

int ts_write_encoded(const std::string &path, const std::string &utf8, const std::string &encoding)
{
    std::string source = path + ".utf8";
    ts_write_file(source, utf8);
    int rc = ts_run("iconv -f UTF-8 -t " + ts_quote(encoding) + " " + ts_quote(source) + " >" + ts_quote(path));
    unlink(source.c_str());
    return rc == 0 ? 0 : -1;
}

std::string ts_read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

off_t ts_file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

int ts_copy_file(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return -1;
    std::ofstream out(to, std::ios::binary);
    // Inserting a stream buffer that yields no characters sets the output's failbit, so without
    // this test copying an empty file would be reported as an error.
    if (in.peek() != EOF)
        out << in.rdbuf();
    // Closing flushes the last buffered bytes, so that a full disk shows in the state tested next.
    out.close();
    return in.bad() || !out ? -1 : 0;
}

DbHolder::DbHolder(const std::string &db, const std::string &sql, int release_ms)
{
    mark = db + ".held";
    // A mark left by an earlier holder would make held() return true too soon.
    unlink(mark.c_str());
    in = popen(("sqlite3 " + ts_quote(db) + " >/dev/null 2>&1").c_str(), "w");
    if (!in)
        return;
    // sqlite3 works through its input in order, so the mark is touched only after sql has been
    // run. The timeout lets sql wait up to 5 s for another connection's lock.
    fprintf(in, ".timeout 5000\n%s\n.shell touch %s\n", sql.c_str(), ts_quote(mark).c_str());
    // The sleep runs inside sqlite3's own input, so the ROLLBACK follows without the test doing
    // anything: 250 gives "sleep 0.250".
    if (release_ms >= 0)
        fprintf(in, ".shell sleep %.3f\nROLLBACK;\n", release_ms / 1000.0);
    // Without the flush the commands would stay in this process's buffer and no transaction would
    // begin.
    fflush(in);
}

DbHolder::~DbHolder()
{
    release();
}

bool DbHolder::held() const
{
    // Polls 500 times, 10 ms apart, or not at all when sqlite3 was not started. The mark stays
    // until release(), so true says that the transaction has begun, even if a timed ROLLBACK has
    // ended it since.
    for (int i = 0; in && i < 500; i++) {
        if (access(mark.c_str(), F_OK) == 0)
            return true;
        usleep(10000);
    }
    return false;
}

void DbHolder::release()
{
    // Makes a second call harmless, as when the destructor runs after an explicit release.
    if (!in)
        return;
    fputs("ROLLBACK;\n", in);
    // Ends sqlite3's input and waits for it to exit, so its locks are gone when release() returns.
    pclose(in);
    in = nullptr;
    unlink(mark.c_str());
}

int ts_temporaries(const std::string &file)
{
    size_t slash = file.rfind('/');
    // A bare name is looked for in ".", and "/a" in "/": there slash is 0, and a length of 0 would
    // give an empty directory name.
    std::string dir = slash == std::string::npos ? "." : file.substr(0, slash ? slash : 1);
    std::string prefix = (slash == std::string::npos ? file : file.substr(slash + 1)) + ".tmp.";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return 0;
    int n = 0;
    while (const dirent *e = readdir(d))
        n += strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0;
    closedir(d);
    return n;
}

std::string ts_first_line(const std::string &path)
{
    std::string s = ts_read_file(path);
    return s.substr(0, s.find('\n'));
}

std::string ts_res_dir(void)
{
    const char *dir = getenv("VESK_RES_DIR");
    return dir ? dir : "res";
}

std::string ts_font_path(void)
{
    std::string local = ts_res_dir() + "/VL-Gothic-Regular.ttf";
    if (access(local.c_str(), R_OK) == 0)
        return local;
    return "/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf";
}

// SDL reads these variables while it starts video and opens audio, so they must be set before
// ts_sdl_start goes on to SDL_Init. Values already in the environment are overwritten.
void ts_sdl_headless(const std::string &audio_file, int delay_ms)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIODELAY", std::to_string(delay_ms).c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", audio_file.c_str(), 1);
}

SDL_Surface *ts_sdl_start(const std::string &audio_file, int delay_ms)
{
    ts_sdl_headless(audio_file, delay_ms);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) < 0)
        return nullptr;
    if (Mix_OpenAudio(MUSIC_MIX_RATE, MUSIC_MIX_FORMAT, MUSIC_MIX_CHANNELS, MUSIC_MIX_FRAMES) < 0)
        return nullptr;
    return SDL_SetVideoMode(320, 240, 16, 0);
}

void ts_sdl_stop(void)
{
    // The mixer plays through SDL's audio, so it is closed while SDL is still up.
    Mix_CloseAudio();
    SDL_Quit();
}

static void put_le(std::string &s, uint32_t v, int bytes)
{
    // Lowest byte first, as WAV wants its numbers: 44100 (0xAC44) in 4 bytes becomes 44 AC 00 00.
    for (int i = 0; i < bytes; i++)
        s += (char)((v >> (8 * i)) & 0xff);
}

void ts_make_wav(const std::string &path, double seconds, int freq, int rate, int channels)
{
    uint32_t frames = (uint32_t)(seconds * rate);
    uint32_t frame_bytes = 2 * channels;
    std::string d;
    d.reserve(44 + frames * frame_bytes);
    d += "RIFF";
    // The size counts what follows this field: 36 bytes of the 44-byte header, then the samples.
    // One second of stereo at 44100 Hz has 176400 sample bytes, so 176436 is written.
    put_le(d, 36 + frames * frame_bytes, 4);
    d += "WAVEfmt ";
    put_le(d, 16, 4);
    put_le(d, 1, 2);
    put_le(d, channels, 2);
    put_le(d, rate, 4);
    put_le(d, rate * frame_bytes, 4);
    put_le(d, frame_bytes, 2);
    put_le(d, 16, 2);
    d += "data";
    put_le(d, frames * frame_bytes, 4);
    for (uint32_t i = 0; i < frames; i++) {
        int16_t v = (int16_t)(12000 * sin(2 * M_PI * freq * i / rate));
        for (int c = 0; c < channels; c++)
            put_le(d, (uint16_t)v, 2);
    }
    ts_write_file(path, d);
}

static std::string wav_beside(const std::string &path)
{
    return path + ".src.wav";
}

int ts_make_mp3(const std::string &path, double seconds, const std::string &title,
                const std::string &artist, const std::string &album)
{
    std::string wav = wav_beside(path);
    ts_make_wav(wav, seconds);
    std::string cmd = "lame --quiet -b 32 ";
    if (!title.empty())
        cmd += "--tt " + ts_quote(title) + " ";
    if (!artist.empty())
        cmd += "--ta " + ts_quote(artist) + " ";
    if (!album.empty())
        cmd += "--tl " + ts_quote(album) + " ";
    int rc = ts_run(cmd + ts_quote(wav) + " " + ts_quote(path));
    unlink(wav.c_str());
    return rc;
}

int ts_make_ogg(const std::string &path, double seconds, const std::string &title,
                const std::string &artist, const std::string &album)
{
    std::string wav = wav_beside(path);
    ts_make_wav(wav, seconds);
    std::string cmd = "oggenc --quiet -q 0 ";
    if (!title.empty())
        cmd += "-t " + ts_quote(title) + " ";
    if (!artist.empty())
        cmd += "-a " + ts_quote(artist) + " ";
    if (!album.empty())
        cmd += "-l " + ts_quote(album) + " ";
    int rc = ts_run(cmd + "-o " + ts_quote(path) + " " + ts_quote(wav));
    unlink(wav.c_str());
    return rc;
}

int ts_make_mp2(const std::string &path, double seconds, const std::string &title,
                const std::string &artist, const std::string &album)
{
    std::string wav = wav_beside(path);
    ts_make_wav(wav, seconds);
    int rc = ts_run("twolame --quiet -b 64 " + ts_quote(wav) + " " + ts_quote(path));
    unlink(wav.c_str());
    // twolame is given no tags here, so they are added to the finished file; with none asked for,
    // the file is left without an ID3 tag.
    if (rc != 0 || (title.empty() && artist.empty() && album.empty()))
        return rc;
    return ts_tag_id3(path, title, artist, album);
}

double ts_step_hz(int segment)
{
    return 300 + 20 * segment;
}

int ts_step_of(double hz)
{
    // The inverse of ts_step_hz, rounded to the nearest segment: 369 Hz gives 3 and 371 Hz gives
    // 4. The result is not limited to real segments; 0 Hz gives -15.
    return (int)lrint((hz - 300) / 20);
}

int ts_make_steps(const std::string &wav, int segments)
{
    // Without dither: the same tones every run, so a VBR encoder's sizes and
    // with them every landing are the same every run.
    std::string cmd = "sox -D -n -r 44100 -c 2 -b 16 " + ts_quote(wav);
    // Each segment is an effects chain of its own, parted by a colon: two give "synth 5 sine 300
    // vol 0.5 : synth 5 sine 320 vol 0.5".
    for (int k = 0; k < segments; k++)
        cmd += (k ? " : " : " ") + std::string("synth ") + std::to_string(TS_STEP_SECONDS) + " sine "
             + std::to_string((int)ts_step_hz(k)) + " vol 0.5";
    return ts_run(cmd);
}

int ts_tag_ogg(const std::string &path, const std::string &title,
               const std::string &artist, const std::string &album)
{
    std::string cmd = "vorbiscomment -R -w ";
    if (!title.empty())
        cmd += "-t " + ts_quote("TITLE=" + title) + " ";
    if (!artist.empty())
        cmd += "-t " + ts_quote("ARTIST=" + artist) + " ";
    if (!album.empty())
        cmd += "-t " + ts_quote("ALBUM=" + album) + " ";
    // With all tags empty there is no -t, and vorbiscomment takes the comments from its standard
    // input; /dev/null ends that at once instead of waiting for a terminal.
    return ts_run(cmd + ts_quote(path) + " </dev/null");
}

int ts_tag_id3(const std::string &path, const std::string &title,
               const std::string &artist, const std::string &album)
{
    std::string cmd = "id3v2 ";
    if (!title.empty())
        cmd += "-t " + ts_quote(title) + " ";
    if (!artist.empty())
        cmd += "-a " + ts_quote(artist) + " ";
    if (!album.empty())
        cmd += "-A " + ts_quote(album) + " ";
    return ts_run(cmd + ts_quote(path) + " >/dev/null");
}

std::vector<std::string> ts_text_pieces(const std::string &file)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // A line end at the very end of the file starts no further line: "a\nb\n" gives two pieces,
    // and an empty file none.
    while (start < file.size()) {
        size_t end = file.find('\n', start);
        std::string line = file.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? file.size() : end + 1;
        // A piece that fills its 511 bytes is cut even when only the line end
        // follows: that line end is a piece of its own, an empty one.
        while (line.size() > 511 || (line.size() == 511 && end != std::string::npos)) {
            // Steps back while the byte after the cut continues a UTF-8 character: a two-byte
            // character at offsets 510 and 511 moves whole to the next piece. In a line of exactly
            // 511 bytes, line[511] is the string's terminating zero, so the cut stays at 511.
            size_t cut = 511;
            while ((line[cut] & 0xC0) == 0x80)
                cut--;
            lines.push_back(line.substr(0, cut));
            line.erase(0, cut);
        }
        lines.push_back(line);
    }
    return lines;
}

const ts_not_regular ts_not_regular_files[] = {
    {"a named pipe nobody writes", [](const char *path) { return mkfifo(path, 0644); }},
    {"a link to /dev/zero", [](const char *path) { return symlink("/dev/zero", path); }},
    {"a link to /dev/urandom", [](const char *path) { return symlink("/dev/urandom", path); }},
};
// A const at namespace scope is private to its source file by default; the extern declarations in
// the header are what let other tests link to the table and this count.
const int ts_not_regular_count = (int)(sizeof ts_not_regular_files / sizeof ts_not_regular_files[0]);
