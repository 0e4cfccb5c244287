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
#include "mini_music_test.h"
#include "mini_res.h"
#include "mini_screen.h"
#include "mini_uty_test.h"
#include "test_support.h"

namespace {

SDL_Surface *g_screen;
TempDir     *g_dir;
std::vector<int> g_results;

void root_back(void *)
{
    g_results.push_back(sys_get_result_value());
}

callback_table root_callback = {
    nullptr, nullptr, nullptr, nullptr, root_back, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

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
        ts_stop();
        delete g_dir;
    }
};

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new CoverEnv);

struct rgb {
    int r, g, b;
};

rgb unpack(Uint16 p)
{
    const SDL_PixelFormat *f = g_screen->format;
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
    return unpack(img.px[(size_t)y * img.w + x]);
}

int decode_file(const std::string &path, cover_image *out)
{
    std::string data = ts_read_file(path);
    return cover_decode_mem((const unsigned char *)data.data(), data.size(), g_screen->format, out);
}

// A fresh directory of the temporary one.
std::string fresh_dir(const std::string &name)
{
    std::string dir = *g_dir / name;
    ts_run("rm -rf " + ts_quote(dir) + " && mkdir -p " + ts_quote(dir));
    return dir;
}

// A one-colour JPEG; its colour as libjpeg decodes it (djpeg), for comparison.
rgb make_flat_jpeg(const std::string &path, const std::string &colour, int side = 64)
{
    EXPECT_EQ(ts_make_image(path, "-size " + std::to_string(side) + "x" + std::to_string(side) + " xc:" +
                                      ts_quote(colour) + " -quality 95"), 0);
    std::string ppm = path + ".ppm";
    ts_run("djpeg -pnm -outfile " + ts_quote(ppm) + " " + ts_quote(path));
    std::string p = ts_read_file(ppm);
    remove(ppm.c_str());
    if (p.size() < 3)
        return {-1, -1, -1};
    const unsigned char *px = (const unsigned char *)p.data() + p.size() - (size_t)side * side * 3;
    return {px[0], px[1], px[2]};
}

// ---- decoding ----

TEST(CoverDecode, EveryKindShowsItsColoursFittedToTheBox)
{
    struct Case {
        const char *what, *file, *args, *kind;   // kind: the output's prefix for convert, or ""
        int grey, w, h;
    };
    // 200x100, the left half one colour, the right another: fitted 120x60.
    const char *halves = "-size 100x100 xc:#e02010 -size 100x100 xc:#1040d0 +append";
    const char *greys = "-size 100x100 xc:#303030 -size 100x100 xc:#c0c0c0 +append";
    const rgb colours[2][2] = {{{0xe0, 0x20, 0x10}, {0x10, 0x40, 0xd0}}, {{0x30, 0x30, 0x30}, {0xc0, 0xc0, 0xc0}}};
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
        ASSERT_EQ(ts_run(std::string("convert ") + (c.grey ? greys : halves) + " " + c.args + " " + c.kind +
                         ts_quote(path) + " 2>/dev/null"), 0);
        rgb left = colours[c.grey][0], right = colours[c.grey][1];
        cover_image img;
        ASSERT_EQ(decode_file(path, &img), 0);
        ASSERT_EQ(img.w, c.w);
        ASSERT_EQ(img.h, c.h);
        // A quarter in from each side: well inside each half (for the tall one, top is left).
        int tall = c.h > c.w;
        rgb first = tall ? at(img, c.w / 2, c.h / 4) : at(img, c.w / 4, c.h / 2);
        rgb second = tall ? at(img, c.w / 2, 3 * c.h / 4) : at(img, 3 * c.w / 4, c.h / 2);
        EXPECT_TRUE(near(first, left, 12)) << describe(first);
        EXPECT_TRUE(near(second, right, 12)) << describe(second);
    }
}

TEST(CoverDecode, TransparentPngShowsTheFieldBeneath)
{
    std::string path = *g_dir / "clear.png";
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
    const Case cases[] = {{1000, "1/8"}, {960, "1/8"}, {900, "1/4"}, {500, "1/4"}, {470, "1/2"}, {240, "1/2"}, {200, "1/1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + " at " + c.scale);
        std::string side = std::to_string(c.side), jpg = *g_dir / "scale.jpg", png = *g_dir / "scale.png";
        ASSERT_EQ(ts_make_image(jpg, "-size " + side + "x" + side + " plasma:red-blue -seed 7 -quality 90"), 0);
        ASSERT_EQ(ts_run("djpeg -scale " + std::string(c.scale) + " -pnm " + ts_quote(jpg) + " | convert - " +
                         ts_quote(png)), 0);
        cover_image direct, via;
        ASSERT_EQ(decode_file(jpg, &direct), 0);
        ASSERT_EQ(decode_file(png, &via), 0);
        ASSERT_EQ(direct.w, COVER_BOX_SIDE);
        ASSERT_EQ(via.w, direct.w);
        ASSERT_EQ(via.h, direct.h);
        EXPECT_EQ(memcmp(direct.px, via.px, sizeof(Uint16) * direct.w * direct.h), 0);
    }
}

TEST(CoverDecode, ScalingAveragesWhatEachPixelCovers)
{
    // One-pixel black and white squares halved: every pixel the grey between,
    // where the nearest pixel would give black or white.
    std::string board = *g_dir / "board.png";
    ASSERT_EQ(ts_make_image(board, "-size 240x240 pattern:gray50"), 0);
    cover_image img;
    ASSERT_EQ(decode_file(board, &img), 0);
    ASSERT_EQ(img.w, 120);
    int off = 0;
    for (int y = 0; y < img.h; y++)
        for (int x = 0; x < img.w; x++)
            off += !near(at(img, x, y), rgb{128, 128, 128}, 8);
    EXPECT_EQ(off, 0);
    // A small picture grows to the box, its colours kept.
    std::string small = *g_dir / "small.png";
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
    std::string data = ts_read_file(from);
    edit(data);
    ts_write_file(path, data);
}

size_t marker(const std::string &jpeg, unsigned char m)
{
    for (size_t i = 2; i + 1 < jpeg.size(); i++)
        if ((unsigned char)jpeg[i] == 0xFF && (unsigned char)jpeg[i + 1] == m)
            return i;
    return std::string::npos;
}

void png_fix_crc(std::string &png, size_t chunk)
{
    uint32_t len = (uint32_t)(unsigned char)png[chunk] << 24 | (unsigned char)png[chunk + 1] << 16 |
                   (unsigned char)png[chunk + 2] << 8 | (unsigned char)png[chunk + 3];
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = chunk + 4; i < chunk + 8 + len; i++) {
        crc ^= (unsigned char)png[i];
        for (int k = 0; k < 8; k++)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    crc ^= 0xFFFFFFFF;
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
        size_t counts = marker(d, 0xC4) + 5;
        for (int i = 1; i < 16; i++) {
            if ((unsigned char)d[counts + i] >= 3) {
                d[counts + i] = (char)(d[counts + i] - 3);
                break;
            }
        }
        d[counts] = (char)(d[counts] + 3);
    });
    add("a bad Huffman table", "huff.jpg");
    ASSERT_EQ(ts_run("convert " + ts_quote(png) + " ppm:- | cjpeg -arithmetic -outfile " +
                     ts_quote(*g_dir / "arith.jpg")), 0);
    add("an arithmetic-coded JPEG", "arith.jpg");
    // Its frame header says 12 bits a sample.
    derive(jpg, *g_dir / "twelve.jpg", [](std::string &d) {
        size_t sof = marker(d, 0xC0);
        d[sof + 1] = (char)0xC1;
        d[sof + 4] = 12;
    });
    add("a 12-bit JPEG", "twelve.jpg");
    // The header says 64 times the rows the data holds.
    derive(png, *g_dir / "lying.png", [](std::string &d) {
        d[8 + 8 + 4 + 2] = 0x10;   // the height's third byte: 64 becomes 4096 + 64
        png_fix_crc(d, 8);
    });
    add("a PNG with a lying header", "lying.png");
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
        ASSERT_EQ(access(c.path.c_str(), R_OK), 0);
        cover_image img;
        img.w = img.h = 7;
        EXPECT_EQ(decode_file(c.path, &img), -1);
        EXPECT_EQ(img.w, 0);
        EXPECT_EQ(img.h, 0);
    }
    // The same progressive JPEG of 1500x1500 holds 6.8 MB and shows.
    ASSERT_EQ(ts_make_image(*g_dir / "large.jpg", "-size 1500x1500 gradient:red-blue -sampling-factor 4:2:0 "
                                                  "-interlace JPEG"), 0);
    cover_image img;
    EXPECT_EQ(decode_file(*g_dir / "large.jpg", &img), 0);
}

} // namespace
