// The album's picture: decoding every kind of JPEG and PNG at the right scale
// with an averaging filter, refusing what is damaged or too large, finding
// the picture in a song's tags or its directory, and the player's screen with
// and without it, read back pixel for pixel.
#include "mini_cover_test.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "mini_gui.h"
#include "mini_gui_test.h"
#include "mini_music_test.h"
#include "mini_res.h"
#include "mini_screen.h"
#include "mini_uty_test.h"
#include "test_support.h"

namespace {

// Set by ts_start. The colour helpers below take their pixel format from it, so none of them may
// be used before the environment is set up.
SDL_Surface *g_screen;
// One directory for the whole program; tests keep apart by the names they use in it.
TempDir     *g_dir;
// Values the player handed back, oldest first; start_song empties the list, so it holds what came
// since the last start.
std::vector<int> g_results;

void root_back(void *)
{
    g_results.push_back(sys_get_result_value());
}

// The table is filled by position: root_back has to stay in the fifth place to be called on a
// return, and the other keys do nothing at the root.
callback_table root_callback = {
    nullptr, nullptr, nullptr, nullptr, root_back, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Runs once around all tests, so the screen and the modules' state carry over from test to test; a
// test that starts the player must therefore also leave it.
class CoverEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_dir = new TempDir();
        ASSERT_EQ(chdir(g_dir->path.c_str()), 0);
        ASSERT_EQ(ts_start("/dev/null", &g_screen), "");
        sys_init(g_screen);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the program is stopped while its directory is still there.
        ts_stop();
        delete g_dir;
    }
};

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new CoverEnv);

} // namespace

// The root module of these tests: it records what the player hands back.
callback_table *menu_get_callback(void)
{
    // Defined outside the unnamed namespaces, as the program's own code has to find this function
    // when it is linked.
    return &root_callback;
}

namespace {

// Channels on the 8-bit scale. A colour of -1 in all three is used for "none", which no pixel can
// give.
struct rgb {
    int r, g, b;
};

rgb unpack(Uint16 p)
{
    const SDL_PixelFormat *f = g_screen->format;
    // Shifted back up by the bits the format drops, which come out as zero. In a channel of 5 bits
    // 0xff is held as 31 and comes back as 248, so a colour read back can be up to 7 too low.
    return {(int)((p & f->Rmask) >> f->Rshift) << f->Rloss, (int)((p & f->Gmask) >> f->Gshift) << f->Gloss,
            (int)((p & f->Bmask) >> f->Bshift) << f->Bloss};
}

// Within tol of each other in every channel (8-bit scale).
bool near(rgb a, rgb b, int tol)
{
    return abs(a.r - b.r) <= tol && abs(a.g - b.g) <= tol && abs(a.b - b.b) <= tol;
}

std::string describe(rgb c)
{
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

rgb at(const cover_image &img, int x, int y)
{
    // The picture's rows follow each other without padding, unlike those of an SDL surface, so w
    // alone gives the step.
    return unpack(img.px[(size_t)y * img.w + x]);
}

int decode_file(const std::string &path, cover_image *out)
{
    // Goes through memory, the same way for files and damaged data. A file that cannot be read
    // would look like a refused picture, so tests of refusal check the file first.
    std::string data = ts_read_file(path);
    return cover_decode_mem((const unsigned char *)data.data(), data.size(), g_screen->format, out);
}

// A fresh directory of the temporary one.
std::string fresh_dir(const std::string &name)
{
    // Removed and made anew, so that a second call with the same name does not see files of the
    // first.
    std::string dir = *g_dir / name;
    ts_run("rm -rf " + ts_quote(dir) + " && mkdir -p " + ts_quote(dir));
    return dir;
}

// A one-colour JPEG; its colour as libjpeg decodes it (djpeg), for comparison.
rgb make_flat_jpeg(const std::string &path, const std::string &colour, int side = 64)
{
    // EXPECT and not ASSERT, as ASSERT returns without a value and cannot be used in a function
    // that gives one back.
    EXPECT_EQ(ts_make_image(path, "-size " + std::to_string(side) + "x" + std::to_string(side) + " xc:" +
                                      ts_quote(colour) + " -quality 95"), 0);
    std::string ppm = path + ".ppm";
    ts_run("djpeg -pnm -outfile " + ts_quote(ppm) + " " + ts_quote(path));
    std::string p = ts_read_file(ppm);
    remove(ppm.c_str());
    size_t channels = p.compare(0, 2, "P5") == 0 ? 1 : 3;   // a grey JPEG gives a grey map
    // Also covers a djpeg that failed and wrote nothing; the colour then matches no real one.
    if (p.size() < (size_t)side * side * channels)
        return {-1, -1, -1};
    // Counted from the end of the file, because the header before the pixels varies in length.
    const unsigned char *px = (const unsigned char *)p.data() + p.size() - (size_t)side * side * channels;
    // With three channels the indexes are 0, 1 and 2; with one they are all 0, so grey gives three
    // equal values.
    return {px[0], px[channels / 2], px[channels - 1]};
}

// ---- decoding ----

TEST(CoverDecode, EveryKindShowsItsColoursFittedToTheBox)
{
    struct Case {
        const char *what, *file, *args, *kind;   // kind: the output's prefix for convert, or ""
        // grey picks the source picture and its row in colours; w and h are the size expected
        // after fitting.
        int grey, w, h;
    };
    // 200x100, the left half one colour, the right another: fitted 120x60.
    const char *halves = "-size 100x100 xc:#e02010 -size 100x100 xc:#1040d0 +append";
    const char *greys = "-size 100x100 xc:#303030 -size 100x100 xc:#c0c0c0 +append";
    // The first index is the grey flag, the second is 0 for the left half and 1 for the right.
    const rgb colours[2][2] = {{{0xe0, 0x20, 0x10}, {0x10, 0x40, 0xd0}}, {{0x30, 0x30, 0x30}, {0xc0, 0xc0, 0xc0}}};
    // The longer side becomes 120 and the other keeps the proportion: 200x100 times 0.6 is 120x60.
    // Turned on its side, the same picture gives 60x120.
    const Case cases[] = {
        {"baseline JPEG", "a.jpg", "-quality 95", "", 0, 120, 60},
        {"progressive JPEG", "b.jpg", "-quality 95 -interlace JPEG", "", 0, 120, 60},
        {"grey JPEG", "c.jpg", "-quality 95 -colorspace Gray", "", 1, 120, 60},
        {"CMYK JPEG", "d.jpg", "-quality 95 -colorspace CMYK", "", 0, 120, 60},
        {"4:2:0 JPEG", "k.jpg", "-quality 95 -sampling-factor 4:2:0", "", 0, 120, 60},
        {"RGB PNG", "e.png", "", "", 0, 120, 60},
        {"palette PNG", "f.png", "", "png8:", 0, 120, 60},
        {"grey PNG", "g.png", "-type Grayscale", "", 1, 120, 60},
        {"16-bit PNG", "h.png", "-depth 16", "png48:", 0, 120, 60},
        {"interlaced PNG", "i.png", "-interlace PNG", "", 0, 120, 60},
        {"tall JPEG, fitted by its height", "j.jpg", "-rotate 90 -quality 95", "", 0, 60, 120},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = *g_dir / c.file;
        // The kind goes right before the output path, where convert reads it as the format to
        // write, such as a palette PNG.
        ASSERT_EQ(ts_run(std::string("convert ") + (c.grey ? greys : halves) + " " + c.args + " " + c.kind +
                         ts_quote(path) + " 2>/dev/null"), 0);
        rgb left = colours[c.grey][0], right = colours[c.grey][1];
        cover_image img;
        ASSERT_EQ(decode_file(path, &img), 0);
        ASSERT_EQ(img.w, c.w);
        ASSERT_EQ(img.h, c.h);
        // A quarter in from each side: well inside each half (for the tall one, top is left).
        int tall = c.h > c.w;
        // For the wide pictures the points are (30, 30) and (90, 30), for the tall one (30, 30)
        // and (30, 90). The rotation by 90 degrees is clockwise, which brings the left half to the
        // top.
        rgb first = tall ? at(img, c.w / 2, c.h / 4) : at(img, c.w / 4, c.h / 2);
        rgb second = tall ? at(img, c.w / 2, 3 * c.h / 4) : at(img, 3 * c.w / 4, c.h / 2);
        // The tolerance covers both the loss in the JPEG or CMYK conversion and the low bits a
        // 16-bit pixel drops.
        EXPECT_TRUE(near(first, left, 12)) << describe(first);
        EXPECT_TRUE(near(second, right, 12)) << describe(second);
    }
}

TEST(CoverDecode, TransparentPngShowsTheFieldBeneath)
{
    std::string path = *g_dir / "clear.png";
    // The rectangle fills columns 0 to 19 of 40. At three times the size that is 0 to 59 of 120,
    // so x = 10 lies in the red and x = 110 in the clear part, where the background colour must
    // show.
    ASSERT_EQ(ts_make_image(path, "-size 40x40 xc:none -fill '#ff0000' -draw 'rectangle 0,0 19,39'"), 0);
    cover_image img;
    ASSERT_EQ(decode_file(path, &img), 0);
    EXPECT_TRUE(near(at(img, 10, 60), rgb{255, 0, 0}, 8)) << describe(at(img, 10, 60));
    EXPECT_TRUE(near(at(img, 110, 60), rgb{APP_BG_R, APP_BG_G, APP_BG_B}, 8)) << describe(at(img, 110, 60));
}

// The same picture through libjpeg's DCT scale and through djpeg at the scale
// expected, then the same averaging from a lossless PNG of djpeg's output:
// only the expected scale gives the same pixels.
TEST(CoverDecode, JpegDecodesAtTheCoarsestScaleNotBelowTheBox)
{
    struct Case {
        int side;
        const char *scale;   // djpeg's
    };
    // The sizes lie around the limits for a box of 120. 960 / 8 is just 120, while 900 / 8 is
    // about 113 and too small, so 900 takes 1/4. 470 / 4 is about 118, so it takes 1/2; 200 / 2 is
    // 100, so it is decoded whole.
    const Case cases[] = {{1000, "1/8"}, {960, "1/8"}, {900, "1/4"}, {500, "1/4"}, {470, "1/2"}, {240, "1/2"}, {200, "1/1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + " at " + c.scale);
        std::string side = std::to_string(c.side), jpg = *g_dir / "scale.jpg", png = *g_dir / "scale.png";
        ASSERT_EQ(ts_make_image(jpg, "-size " + side + "x" + side + " plasma:red-blue -seed 7 -quality 90"), 0);
        // The JPEG's pixels at the chosen scale are stored without loss, so the decoder's own
        // averaging is the only step left for this copy.
        ASSERT_EQ(ts_run("djpeg -scale " + std::string(c.scale) + " -pnm " + ts_quote(jpg) + " | convert - " +
                         ts_quote(png)), 0);
        cover_image direct, via;
        ASSERT_EQ(decode_file(jpg, &direct), 0);
        ASSERT_EQ(decode_file(png, &via), 0);
        ASSERT_EQ(direct.w, COVER_BOX_SIDE);
        ASSERT_EQ(via.w, direct.w);
        ASSERT_EQ(via.h, direct.h);
        // Exact, without tolerance: a different scale would average other pixels and differ
        // somewhere in the plasma.
        EXPECT_EQ(memcmp(direct.px, via.px, sizeof(Uint16) * direct.w * direct.h), 0);
    }
}

TEST(CoverDecode, ScalingAveragesWhatEachPixelCovers)
{
    // One-pixel black and white squares halved: every pixel the grey between,
    // where the nearest pixel would give black or white.
    std::string board = *g_dir / "board.png";
    // At half size each pixel covers a 2x2 block with two black and two white pixels, whose
    // average is about 128.
    ASSERT_EQ(ts_make_image(board, "-size 240x240 pattern:gray50"), 0);
    cover_image img;
    ASSERT_EQ(decode_file(board, &img), 0);
    ASSERT_EQ(img.w, 120);
    // Bad pixels are counted and checked once, so a failure gives one number and not thousands of
    // messages.
    int off = 0;
    for (int y = 0; y < img.h; y++)
        for (int x = 0; x < img.w; x++)
            off += !near(at(img, x, y), rgb{128, 128, 128}, 8);
    EXPECT_EQ(off, 0);
    // A small picture grows to the box, its colours kept.
    std::string small = *g_dir / "small.png";
    // 10x10 grows twelvefold to 120x120. The corners are checked because they lie farthest from
    // the border between the colours.
    ASSERT_EQ(ts_make_image(small, "-size 5x10 xc:#ff0000 -size 5x10 xc:#0000ff +append"), 0);
    ASSERT_EQ(decode_file(small, &img), 0);
    ASSERT_EQ(img.w, 120);
    ASSERT_EQ(img.h, 120);
    EXPECT_TRUE(near(at(img, 0, 0), rgb{255, 0, 0}, 8));
    EXPECT_TRUE(near(at(img, 119, 119), rgb{0, 0, 255}, 8));
}

// Writes path as a copy of from cut or changed by edit.
void derive(const std::string &from, const std::string &path, void (*edit)(std::string &))
{
    // edit is a plain function pointer, so the lambdas passed to it cannot capture anything; they
    // get all they need from the data.
    std::string data = ts_read_file(from);
    edit(data);
    ts_write_file(path, data);
}

size_t marker(const std::string &jpeg, unsigned char m)
{
    // Starts after the two bytes that open a JPEG and gives the place of the 0xFF of the first
    // match. It looks at raw bytes and does not walk from segment to segment.
    for (size_t i = 2; i + 1 < jpeg.size(); i++)
        if ((unsigned char)jpeg[i] == 0xFF && (unsigned char)jpeg[i + 1] == m)
            return i;
    return std::string::npos;
}

// chunk is the place of the chunk's length field. Four bytes of length, four of type, then the
// data and the checksum follow, so the checksum lies at chunk + 8 + len.
void png_fix_crc(std::string &png, size_t chunk)
{
    uint32_t len = (uint32_t)(unsigned char)png[chunk] << 24 | (unsigned char)png[chunk + 1] << 16 |
                   (unsigned char)png[chunk + 2] << 8 | (unsigned char)png[chunk + 3];
    uint32_t crc = 0xFFFFFFFF;
    // The checksum covers the type and the data but not the length. For the header chunk at 8,
    // with 13 bytes of data, that is bytes 12 to 28, and the result goes to 29 to 32.
    for (size_t i = chunk + 4; i < chunk + 8 + len; i++) {
        crc ^= (unsigned char)png[i];
        for (int k = 0; k < 8; k++)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    crc ^= 0xFFFFFFFF;
    // Written with the highest byte first, as PNG keeps its numbers.
    for (int i = 0; i < 4; i++)
        png[chunk + 8 + len + i] = (char)(crc >> (24 - 8 * i));
}

TEST(CoverDecode, DamagedOrTooLargePicturesAreRefused)
{
    std::string jpg = *g_dir / "good.jpg", png = *g_dir / "good.png";
    ASSERT_EQ(ts_make_image(jpg, "-size 64x64 plasma: -seed 3 -quality 90"), 0);
    ASSERT_EQ(ts_make_image(png, "-size 64x64 plasma: -seed 3"), 0);
    struct Case {
        const char *what;
        std::string path;
    };
    std::vector<Case> cases;
    auto add = [&](const char *what, const std::string &name) { cases.push_back({what, *g_dir / name}); };

    derive(jpg, *g_dir / "cut.jpg", [](std::string &d) { d.resize(d.size() / 2); });
    add("a cut JPEG", "cut.jpg");
    // The counts of the first Huffman table's codes: three of one bit cannot be.
    derive(jpg, *g_dir / "huff.jpg", [](std::string &d) {
        // After the marker's two bytes come two of length and one that names the table; the 16
        // counts, one for each code length, start at 5.
        size_t counts = marker(d, 0xC4) + 5;
        for (int i = 1; i < 16; i++) {
            // Three codes are taken from a longer length, so the total and with it the segment's
            // size stay right. What remains wrong is the counts: one bit can tell only two codes
            // apart.
            if ((unsigned char)d[counts + i] >= 3) {
                d[counts + i] = (char)(d[counts + i] - 3);
                break;
            }
        }
        d[counts] = (char)(d[counts] + 3);
    });
    add("a bad Huffman table", "huff.jpg");
    // A valid JPEG, refused for its kind of coding and not for damage.
    ASSERT_EQ(ts_run("convert " + ts_quote(png) + " ppm:- | cjpeg -arithmetic -outfile " +
                     ts_quote(*g_dir / "arith.jpg")), 0);
    add("an arithmetic-coded JPEG", "arith.jpg");
    // Its frame header says 12 bits a sample.
    derive(jpg, *g_dir / "twelve.jpg", [](std::string &d) {
        // The precision follows the marker and the length, at 4. The marker changes to 0xC1 too,
        // because a baseline frame, 0xC0, allows only 8 bits.
        size_t sof = marker(d, 0xC0);
        d[sof + 1] = (char)0xC1;
        d[sof + 4] = 12;
    });
    add("a 12-bit JPEG", "twelve.jpg");
    // The header says 64 times the rows the data holds.
    derive(png, *g_dir / "lying.png", [](std::string &d) {
        d[8 + 8 + 4 + 2] = 0x10;   // the height's third byte: 64 becomes 4096 + 64
        // The checksum is made right again, so that the refusal must come from the rows that are
        // missing and not from the header's checksum.
        png_fix_crc(d, 8);
    });
    add("a PNG with a lying header", "lying.png");
    // The same 60,000 pixels serve as one column for the PNG and as one row for the JPEG.
    std::string line = ts_repeat("\xff\x20\x10", 60000);
    ASSERT_EQ(ts_write_png(*g_dir / "thin.png", 1, 60000, line), 0);
    add("a 1x60000 PNG", "thin.png");
    ASSERT_EQ(ts_write_ppm(*g_dir / "thin.ppm", 60000, 1, line), 0);
    ASSERT_EQ(ts_run("cjpeg -outfile " + ts_quote(*g_dir / "thin.jpg") + " " + ts_quote(*g_dir / "thin.ppm")), 0);
    add("a 60000x1 JPEG", "thin.jpg");
    // Every coefficient held: 1700x1700 at 3 bytes a pixel is more than 8 MB.
    ASSERT_EQ(ts_make_image(*g_dir / "huge.jpg", "-size 1700x1700 gradient:red-blue -sampling-factor 4:2:0 "
                                                 "-interlace JPEG"), 0);
    add("a progressive JPEG of 1700x1700", "huge.jpg");
    ASSERT_EQ(ts_make_image(*g_dir / "huge.png", "-size 1700x1700 xc:gray -interlace PNG"), 0);
    add("an interlaced PNG of 1700x1700", "huge.png");
    ts_write_file(*g_dir / "empty.jpg", "");
    add("zero bytes", "empty.jpg");
    ts_write_file(*g_dir / "text.jpg", "not a picture at all");
    add("no picture", "text.jpg");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A missing file would also be refused, so this shows that the picture was really made.
        ASSERT_EQ(access(c.path.c_str(), R_OK), 0);
        cover_image img;
        // Set to something other than 0, so the zeros below show that a refusal clears the size
        // and does not just leave it alone.
        img.w = img.h = 7;
        EXPECT_EQ(decode_file(c.path, &img), -1);
        EXPECT_EQ(img.w, 0);
        EXPECT_EQ(img.h, 0);
    }
    // The same progressive JPEG of 1500x1500 holds 6.8 MB and shows.
    ASSERT_EQ(ts_make_image(*g_dir / "large.jpg", "-size 1500x1500 gradient:red-blue -sampling-factor 4:2:0 "
                                                  "-interlace JPEG"), 0);
    cover_image img;
    // Just under the limit: 1500 x 1500 x 3 is 6,750,000 bytes, where 1700 x 1700 x 3 is
    // 8,670,000. Without this case a decoder that refused all progressive JPEGs would pass.
    EXPECT_EQ(decode_file(*g_dir / "large.jpg", &img), 0);
}

// ---- where the picture comes from ----

Uint16 map(rgb c)
{
    // The loss of low bits happens here, so a colour meant for an exact comparison has to pass
    // through this first.
    return (Uint16)SDL_MapRGB(g_screen->format, (Uint8)c.r, (Uint8)c.g, (Uint8)c.b);
}

// The colour at the box's centre once the song's picture is drawn on a
// cleared screen; -1 in every channel when none is shown.
rgb shown_for(const std::string &song)
{
    // cover_song looks for the picture, cover_draw puts it on the screen, and cover_song_end
    // closes the song. cover_shown must be asked before the end; the pixel can be read after it,
    // as the screen keeps what was drawn.
    cover_song(song.c_str(), g_screen->format);
    SDL_FillRect(g_screen, nullptr, 0);
    cover_draw(g_screen);
    int shown = cover_shown();
    cover_song_end();
    if (!shown)
        return {-1, -1, -1};
    const Uint16 *row = (const Uint16 *)((const Uint8 *)g_screen->pixels +
                                         (COVER_BOX_Y + COVER_BOX_SIDE / 2) * g_screen->pitch);
    return unpack(row[COVER_BOX_X + COVER_BOX_SIDE / 2]);
}

const rgb NONE = {-1, -1, -1};

// The files are copied wherever a test needs a picture, and the colour on the screen then tells
// which one was chosen.
struct Palette {
    std::string red, green, blue, grey;   // one-colour JPEGs
    rgb r, g, b, k;                        // their colours as shown
};

const Palette &palette(void)
{
    // Made at the first call and not at program start, since it needs the directory and the screen
    // format that the environment sets up. An empty red path marks that first call.
    static Palette p;
    if (p.red.empty()) {
        std::string dir = fresh_dir("palette");
        p.red = dir + "/red.jpg";
        p.green = dir + "/green.jpg";
        p.blue = dir + "/blue.jpg";
        p.grey = dir + "/grey.jpg";
        // Taken to the screen's format and back, so the expected colour has lost the same bits as
        // a pixel read from the screen: in a 5-bit channel 226 becomes 224. That is what allows
        // same to compare without tolerance.
        p.r = unpack(map(make_flat_jpeg(p.red, "#e01010")));
        p.g = unpack(map(make_flat_jpeg(p.green, "#10c010")));
        p.b = unpack(map(make_flat_jpeg(p.blue, "#1010e0")));
        p.k = unpack(map(make_flat_jpeg(p.grey, "#808080")));
    }
    return p;
}

bool same(rgb a, rgb b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

TEST(CoverFind, TheDirectorysImageByNameElseItsOnlyOne)
{
    const Palette &p = palette();
    // If copy is set the file is a copy of that picture and kind is ignored; otherwise kind
    // decides what is made.
    struct File {
        const char *name;
        const std::string *copy;   // NULL: made by kind
        const char *kind;          // "dir", "pipe", "empty", "text"
    };
    struct Case {
        const char *what;
        std::vector<File> files;
        rgb want;
    };
    // Red marks the right choice and blue the wrong one. In the cases on precedence the losing
    // file is made first, so being the earliest does not help the winner. Two images without a
    // known name give none, as nothing decides between them.
    const Case cases[] = {
        {"cover.jpg", {{"cover.jpg", &p.red, ""}}, p.r},
        {"any case", {{"Cover.JPG", &p.red, ""}}, p.r},
        {"folder.jpeg", {{"folder.jpeg", &p.red, ""}}, p.r},
        {"front", {{"FRONT.jpg", &p.red, ""}}, p.r},
        {"album", {{"album.jpg", &p.red, ""}}, p.r},
        {"albumart", {{"AlbumArt.jpg", &p.red, ""}}, p.r},
        {"cover before folder", {{"folder.jpg", &p.blue, ""}, {"cover.jpg", &p.red, ""}}, p.r},
        {"folder before front", {{"front.jpg", &p.blue, ""}, {"folder.jpg", &p.red, ""}}, p.r},
        {"front before album", {{"album.jpg", &p.blue, ""}, {"front.jpg", &p.red, ""}}, p.r},
        {"a named one before the only other", {{"scan.jpg", &p.blue, ""}, {"folder.jpg", &p.red, ""}}, p.r},
        {"the only image", {{"scan of the sleeve.jpg", &p.red, ""}, {"notes.txt", nullptr, "text"}}, p.r},
        {"two unnamed images", {{"a.jpg", &p.red, ""}, {"b.jpg", &p.blue, ""}}, NONE},
        {"a hidden image", {{".cover.jpg", &p.red, ""}}, NONE},
        {"cover.jpg a directory", {{"cover.jpg", nullptr, "dir"}, {"folder.jpg", &p.red, ""}}, p.r},
        {"cover.jpg a pipe", {{"cover.jpg", nullptr, "pipe"}}, NONE},
        {"cover.jpg of zero bytes", {{"cover.jpg", nullptr, "empty"}}, NONE},
        {"no image", {{"notes.txt", nullptr, "text"}}, NONE},
    };
    // Made once and copied into each case's directory, which is cheaper than encoding it again.
    std::string song = *g_dir / "song.mp3";
    ASSERT_EQ(ts_make_mp3(song, 0.2), 0);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = fresh_dir("find" + std::to_string(n++));
        ASSERT_EQ(ts_copy_file(song, dir + "/song.mp3"), 0);
        for (const File &f : c.files) {
            std::string path = dir + "/" + f.name, kind = f.kind;
            if (f.copy)
                ASSERT_EQ(ts_copy_file(*f.copy, path), 0);
            else if (kind == "dir")
                ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            else if (kind == "pipe")
                ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            else
                ts_write_file(path, kind == "text" ? "some words\n" : "");
        }
        // In the case with the pipe nobody writes to it, so a search that opened it for reading in
        // the usual way would wait here for ever.
        rgb got = shown_for(dir + "/song.mp3");
        EXPECT_TRUE(same(got, c.want)) << describe(got) << ", not " << describe(c.want);
    }
}

TEST(CoverFind, TheSongsOwnPictureFrontCoverFirst)
{
    const Palette &p = palette();
    std::string red = ts_read_file(p.red), blue = ts_read_file(p.blue);
    const int back = 4, front = 3, artist = 8;
    struct Case {
        const char *what;
        std::string tag;   // ID3v2, put before an MP3; empty for the Ogg cases
        std::vector<ts_picture> vorbis;
        rgb want;
    };
    // Begins as a good tag with a red front cover; only its size is changed, so the frame inside
    // reaches past the end that the tag claims.
    std::string runs_past = ts_id3_tag({{front, red}});
    // The tag's size says it ends halfway through the picture's frame.
    uint32_t half = (uint32_t)(runs_past.size() / 2);
    for (int i = 0; i < 4; i++)
        runs_past[6 + i] = (char)((half >> (21 - 7 * i)) & 0x7f);
    // It starts with a complete red JPEG, so a decoder could show it; what must stop it is its
    // length, which is above the limit.
    std::string big = red + std::string(COVER_EMBED_MAX, '\0');
    // Red is the picture that should win and green the directory's, so green means the song's own
    // picture was passed over. Blue is another picture in the tag, wanted only where there is no
    // front cover.
    const Case cases[] = {
        {"an APIC front cover", ts_id3_tag({{front, red}}), {}, p.r},
        {"the front cover after another", ts_id3_tag({{back, blue}, {front, red}}), {}, p.r},
        {"the first picture without a front cover", ts_id3_tag({{back, blue}, {artist, red}}), {}, p.b},
        {"version 2.2", ts_id3_tag({{front, red}}, 2), {}, p.r},
        {"version 2.4", ts_id3_tag({{back, blue}, {front, red}}, 4), {}, p.r},
        {"version 2.4, frames unsynchronised", ts_id3_tag({{front, red}}, 4, 1), {}, p.r},
        {"version 2.3, the tag unsynchronised", ts_id3_tag({{back, blue}, {front, red}}, 3, 1), {}, p.r},
        {"a frame running past the tag", runs_past, {}, p.g},
        {"a picture of zero bytes", ts_id3_tag({{front, ""}}), {}, p.g},
        {"a picture over 4 MB", ts_id3_tag({{front, big}}), {}, p.g},
        {"no picture", ts_id3_tag({}), {}, p.g},
        {"Vorbis comments, the front cover after another", "", {{back, blue}, {front, red}}, p.r},
        {"Vorbis comments, a picture over several pages", "", {{front, red + std::string(200000, 'x')}}, p.r},
        {"Vorbis comments, no picture", "", {}, p.g},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = fresh_dir("tag" + std::to_string(n++));
        // Present in each case, so a tag that gives nothing falls back to a picture that can be
        // recognised.
        ASSERT_EQ(ts_copy_file(p.green, dir + "/cover.jpg"), 0);
        std::string song = dir + (c.tag.empty() ? "/song.ogg" : "/song.mp3");
        // The MP3 or Ogg is made first and the pictures are put into it afterwards. A page of an
        // Ogg file holds at most 65,025 bytes of data, so the 200,000 added bytes must run over
        // several pages.
        if (c.tag.empty()) {
            ASSERT_EQ(ts_make_ogg(song, 0.2), 0);
            ASSERT_EQ(ts_put_vorbis_pictures(song, c.vorbis), 0);
        } else {
            ASSERT_EQ(ts_make_mp3(song, 0.2), 0);
            ASSERT_EQ(ts_put_id3(song, c.tag), 0);
        }
        rgb got = shown_for(song);
        EXPECT_TRUE(same(got, c.want)) << describe(got) << ", not " << describe(c.want);
    }
}

// ---- the player's screen ----

bool player_active(void)
{
    // Each module has its own table, so comparing the pointers tells who is active. After a song
    // ends or is left, the root's table is there instead.
    return sys_get_callback() == music_get_callback();
}

void start_song(const std::string &path)
{
    // Results of an earlier song go first, so a test can compare the whole list with what this
    // song hands back.
    g_results.clear();
    sys_set_path(path.c_str());
    sys_call(SYS_ID_MUSIC);
}

void leave_player(void)
{
    // Does nothing when the player has already returned, so that the root never gets the key; its
    // table has no function for it.
    if (player_active())
        music_get_callback()->cancel();
}

Uint16 field(void)
{
    return (Uint16)SDL_MapRGB(g_screen->format, APP_BG_R, APP_BG_G, APP_BG_B);
}

// A surface of the screen's format on the field.
SDL_Surface *blank(void)
{
    // The same masks as the screen's, so pixel values of the two can be compared as plain numbers.
    // The caller frees the surface.
    const SDL_PixelFormat *f = g_screen->format;
    SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, g_screen->w, g_screen->h, 16, f->Rmask, f->Gmask,
                                          f->Bmask, 0);
    SDL_FillRect(s, nullptr, field());
    return s;
}

// The player's frame, the time held at 0, on the field.
SDL_Surface *player_frame(void)
{
    // The audio thread waits while the lock is held, so the time cannot move on between being set
    // to 0 and being drawn.
    SDL_LockAudio();
    app_set_sec(0);
    SDL_Surface *s = blank();
    // The screen is filled with the field first, so nothing drawn earlier remains in the frame.
    // The same surface then takes the copy, which the caller frees.
    SDL_BlitSurface(s, nullptr, g_screen, nullptr);
    music_get_callback()->draw();
    SDL_BlitSurface(g_screen, nullptr, s, nullptr);
    SDL_UnlockAudio();
    return s;
}

// The player's screen as drawn without any picture: each text where it
// goes, the title broken at 35 cells into at most 6 lines.
SDL_Surface *plain_screen(void)
{
    // The expected frame is built from the globals of the song now loaded, so it must be made
    // while the player is active. Places, order and widths repeat the player's layout, and a
    // change there has to be made here as well.
    SDL_Surface *s = blank();
    text_printf(0, s, 16, 180, g_white, "%s %02d:%02d / %02d:%02d", "TIME", 0, 0, g_songlen / 60, g_songlen % 60);
    text_printf_lb(0, s, 16, 32, 35, 6, g_white, "%s", g_title);
    text_printf(0, s, 16, 112, g_white, "ALBUM:%s", g_album);
    text_printf(0, s, 16, 128, g_white, "ARTIST:%s", g_artist);
    text_printf(0, s, 16, 196, g_white, "VOL : %d", g_music_vol);
    return s;
}

Uint16 pixel(SDL_Surface *s, int x, int y)
{
    // The pitch is in bytes, so the row is found on a byte pointer before the pixels are counted.
    return ((const Uint16 *)((const Uint8 *)s->pixels + y * s->pitch))[x];
}

bool in_box(int x, int y)
{
    // The right and lower edges are outside, so the box has exactly COVER_BOX_SIDE pixels each
    // way.
    return x >= COVER_BOX_X && x < COVER_BOX_X + COVER_BOX_SIDE && y >= COVER_BOX_Y && y < COVER_BOX_Y + COVER_BOX_SIDE;
}

// The player's frame against the plain screen: the same everywhere but in
// the box, which a picture fills with colour.
void expect_plain_screen(int picture, Uint16 colour)
{
    SDL_Surface *got = player_frame(), *want = plain_screen();
    int outside = 0, box = 0;
    for (int y = 0; y < got->h; y++)
        for (int x = 0; x < got->w; x++) {
            // Without a picture the box is compared with the plain screen like the rest, so a
            // picture drawn by mistake is counted under outside.
            if (picture && in_box(x, y))
                box += pixel(got, x, y) != colour;
            else
                outside += pixel(got, x, y) != pixel(want, x, y);
        }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(box, 0);
    SDL_FreeSurface(got);
    SDL_FreeSurface(want);
}

std::string album_song(const std::string &dir, const std::string &name, const std::string &title)
{
    std::string path = dir + "/" + name;
    // EXPECT, since the function gives back a path. All songs carry the same artist and album, and
    // only the title varies.
    EXPECT_EQ(ts_make_mp3(path, 1, title, "The Artist", "The Album"), 0);
    return path;
}

TEST(CoverScreen, SongWithoutAPictureDrawsThePlainScreenPixelForPixel)
{
    std::string dir = fresh_dir("plain");
    ts_write_file(dir + "/notes.txt", "no picture here\n");
    // The name fits a cover but a directory cannot be one, so the search has to find it and still
    // come back with nothing.
    ASSERT_EQ(mkdir((dir + "/cover.jpg").c_str(), 0755), 0);
    std::string title;
    // 200 letters without a blank do not fit a line of 35 cells, so the breaking of a long title
    // is compared too.
    for (int i = 0; i < 200; i++)
        title += (char)('a' + i % 26);
    start_song(album_song(dir, "song.mp3", title));
    ASSERT_TRUE(player_active());
    EXPECT_FALSE(cover_shown());
    expect_plain_screen(0, 0);
    leave_player();
}

TEST(CoverScreen, OneColourCoverFillsTheBoxAndTheRestIsThePlainScreen)
{
    const Palette &p = palette();
    std::string dir = fresh_dir("flat");
    ASSERT_EQ(ts_copy_file(p.red, dir + "/cover.jpg"), 0);
    start_song(album_song(dir, "song.mp3", "Short Title"));
    ASSERT_TRUE(cover_shown());
    // The expected colour is mapped to a raw pixel value once, and the box must match it exactly
    // at each place.
    expect_plain_screen(1, map(p.r));
    leave_player();
}

TEST(CoverScreen, EmbeddedPictureWinsOverTheFolders)
{
    const Palette &p = palette();
    std::string dir = fresh_dir("embedded");
    // The directory offers green while the tag below holds red, so the colour of the box shows
    // which of the two was taken.
    ASSERT_EQ(ts_copy_file(p.green, dir + "/cover.jpg"), 0);
    std::string song = album_song(dir, "song.mp3", "");
    ASSERT_EQ(ts_put_id3(song, ts_id3_tag({{3, ts_read_file(p.red)}})), 0);
    start_song(song);
    ASSERT_TRUE(cover_shown());
    expect_plain_screen(1, map(p.r));
    leave_player();
}

// Ink: pixels that are not the field.
int ink(SDL_Surface *s, int x0, int y0, int x1, int y1)
{
    // x1 and y1 are not included, so ranges that follow each other, such as the lines of the
    // title, count no pixel twice.
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            n += pixel(s, x, y) != field();
    return n;
}

TEST(CoverScreen, TitleBesideThePictureStopsShortOfTheBox)
{
    const Palette &p = palette();
    std::string dir = fresh_dir("titles");
    ASSERT_EQ(ts_copy_file(p.grey, dir + "/cover.jpg"), 0);
    // 17 pairs and one more letter are 35 cells, the full width of a line without a picture;
    // beside one they need two lines.
    std::string ascii35 = ts_repeat("Wm", 17) + "W";
    // The same 35 cells from only 18 characters, so counting characters or bytes instead of cells
    // would give another number of lines.
    std::string cjk35 = ts_repeat("\xE5\xA4\x9C", 17) + "W";   // 17 two-cell characters and one of one
    std::string long6 = ts_repeat("Winding Road ", 9) + "end";   // 120 cells: six lines of 20
    struct Case {
        const char *what;
        std::string title;
        int lines;   // the title's lines beside the picture
    };
    const Case cases[] = {{"35 cells", ascii35, 2}, {"35 cells of wide characters", cjk35, 2}, {"6 lines", long6, 6}};
    std::string song = album_song(dir, "song.mp3", "x");
    start_song(song);
    ASSERT_TRUE(cover_shown());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The texts of the loaded song are replaced in place, so one song serves all cases. The
        // album and artist are longer than the room beside the picture too.
        sys_copy_text(g_title, sizeof g_title, c.title.c_str());
        sys_copy_text(g_album, sizeof g_album, "A Very Long Album Name That Runs Past The Box");
        sys_copy_text(g_artist, sizeof g_artist, "An Artist With A Name Of Many Words");
        // Confirms the number of lines by the text module itself before the ink is looked for.
        EXPECT_EQ(text_utf8_lines_width(0, COVER_TEXT_CELLS, "%s", c.title.c_str()), c.lines);
        SDL_Surface *got = player_frame();
        // Every title line has ink, the line after the last none.
        for (int line = 0; line < c.lines; line++)
            EXPECT_GT(ink(got, 16, 30 + 16 * line, COVER_BOX_X, 46 + 16 * line), 0) << "line " << line + 1;
        // Lines are 16 pixels apart and the first is looked for in rows 30 to 45, so after two
        // lines rows 62 to 77 must be empty. At six lines, the most a title gets, there is no
        // further line to check.
        if (c.lines < 6) {
            EXPECT_EQ(ink(got, 16, 30 + 16 * c.lines, COVER_BOX_X, 46 + 16 * c.lines), 0);
        }
        // Nothing but the picture right of the texts' limit, above the time line.
        int stray = 0;
        // Starts below the status bar and ends above the time line at 180, both of which may use
        // the full width. A cell is 8 pixels wide and one more cell of room is left after the
        // texts' limit.
        for (int y = APP_STATUS_H; y < 178; y++)
            for (int x = 16 + 8 * (COVER_TEXT_CELLS + 1); x < got->w; x++)
                stray += in_box(x, y) ? pixel(got, x, y) != map(p.k) : pixel(got, x, y) != field();
        EXPECT_EQ(stray, 0);
        SDL_FreeSurface(got);
    }
    leave_player();
}

TEST(CoverScreen, PlayingOnThroughAnAlbumDecodesItsPictureOnce)
{
    const Palette &p = palette();
    std::string dir = fresh_dir("album");
    ASSERT_EQ(ts_copy_file(p.blue, dir + "/folder.jpg"), 0);
    std::vector<std::string> songs;
    for (int i = 1; i <= 3; i++)
        songs.push_back(album_song(dir, "0" + std::to_string(i) + ".mp3", "Song " + std::to_string(i)));
    // The counter runs on through the whole program, so only the difference from here is compared.
    int before = g_cover_decodes;
    for (const std::string &song : songs) {
        start_song(song);
        ASSERT_TRUE(player_active());
        EXPECT_TRUE(cover_shown());
        SDL_Surface *got = player_frame();
        EXPECT_EQ(pixel(got, COVER_BOX_X + 60, COVER_BOX_Y + 60), map(p.b));
        SDL_FreeSurface(got);
        // The key for the next song makes the player return MUSIC_NEXT to the root, which only
        // records it; the loop starts the next song itself.
        music_get_callback()->right();
        ASSERT_EQ(g_results, std::vector<int>{MUSIC_NEXT});
        // Nothing is shown between songs, yet the count of one decode below means the decoded
        // picture was kept and used again for the next song.
        EXPECT_FALSE(cover_shown());
    }
    EXPECT_EQ(g_cover_decodes - before, 1);
    // A new picture of the same name is seen at the next song.
    ASSERT_EQ(ts_copy_file(p.red, dir + "/folder.jpg"), 0);
    start_song(songs[0]);
    SDL_Surface *got = player_frame();
    EXPECT_EQ(pixel(got, COVER_BOX_X + 60, COVER_BOX_Y + 60), map(p.r));
    SDL_FreeSurface(got);
    // One decode for the blue picture and one for the red that replaced it.
    EXPECT_EQ(g_cover_decodes - before, 2);
    leave_player();
}

TEST(CoverScreen, BadPicturesLeaveThePlainScreenAndTheSongPlaying)
{
    const Palette &p = palette();
    std::string good = ts_read_file(p.red);
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas cannot capture; the bytes of the good picture
        // are passed in for the one that cuts them.
        void (*make)(const std::string &path, const std::string &good);
    };
    const Case cases[] = {
        {"a cut JPEG", [](const std::string &path, const std::string &g) { ts_write_file(path, g.substr(0, g.size() / 2)); }},
        {"zero bytes", [](const std::string &path, const std::string &) { ts_write_file(path, ""); }},
        {"a pipe", [](const std::string &path, const std::string &) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
        {"a directory", [](const std::string &path, const std::string &) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = fresh_dir("bad" + std::to_string(n++));
        c.make(dir + "/cover.jpg", good);
        start_song(album_song(dir, "song.mp3", "Song"));
        ASSERT_TRUE(player_active());
        EXPECT_FALSE(cover_shown());
        // The song is still loaded and playing, so a picture that cannot be used costs only the
        // picture.
        EXPECT_NE(g_music, nullptr);
        EXPECT_EQ(g_music_play, 1);
        // With no picture the texts must have their full width again, which the comparison with
        // the plain screen shows.
        expect_plain_screen(0, 0);
        leave_player();
    }
}

} // namespace
