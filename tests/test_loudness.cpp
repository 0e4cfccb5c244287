// Loudness: the gain tags a song carries (Vorbis comments, ID3v2 TXXX frames,
// APE items) as the tag reader gives them, their decibels as the stream's
// integer gain with the peak that keeps it from clipping, and the level a
// tagged tone is heard at through the player's music hook under each value
// of the loudness option and the volume.
#include "mini_music_test.h"

#include <gtest/gtest.h>
#include <math.h>
#include <SDL.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "mini_db.h"
#include "mini_music_options.h"
#include "mini_uty_test.h"
#include "test_support.h"

#define HEARD_FRAMES 44100   // a second of the song through the hook
#define SKIP_FRAMES  8820    // its first fifth left out: the encoders' start
#define MIX_FRAMES   2048    // one mixer buffer

static TempDir     *g_dir;
static SDL_Surface *g_screen;

static callback_table root_callback = {};

callback_table *menu_get_callback(void)
{
    return &root_callback;
}

class LoudnessEnv : public ::testing::Environment {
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

static ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new LoudnessEnv);

static double db_of(int32_t gain)
{
    return 20 * log10((double)gain / MUSIC_GAIN_ONE);
}

// A second of a 1 kHz tone at amplitude (of full scale), encoded by make
// ("lame --quiet {wav} {out}" ...); "" when an encoder failed.
static std::string tone_song(const std::string &name, double amplitude, const std::string &make)
{
    std::string wav = *g_dir / (name + ".wav"), out = *g_dir / name;
    std::string cmd = make;
    cmd.replace(cmd.find("{wav}"), 5, ts_quote(wav));
    cmd.replace(cmd.find("{out}"), 5, ts_quote(out));
    if (ts_run("sox -n -r 44100 -c 2 -b 16 " + ts_quote(wav) + " synth 1.5 sine 1000 vol " +
               std::to_string(amplitude) + " && " + cmd) != 0)
        return "";
    return out;
}

static const char *const MP3 = "lame --quiet -b 192 {wav} {out}";
static const char *const OGG = "oggenc -Q -q 6 -o {out} {wav}";

// Gain tags written the way taggers write them: Vorbis comments by
// vorbiscomment; an ID3v2.4 tag of TXXX frames (the id3v2 tool keeps one
// TXXX frame only) and an APEv2 tag made here.
static int tag_ogg(const std::string &path, const std::vector<std::pair<std::string, std::string>> &tags)
{
    std::string cmd = "vorbiscomment -w";
    for (const auto &t : tags)
        cmd += " -t " + ts_quote(t.first + "=" + t.second);
    return ts_run(cmd + " " + ts_quote(path));
}

static void put_le32(std::string &s, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s += (char)(v >> (8 * i));
}

static void put_syncsafe(std::string &s, uint32_t v)
{
    for (int i = 3; i >= 0; i--)
        s += (char)((v >> (7 * i)) & 0x7f);
}

// An ID3v2.4 tag of UTF-8 TXXX frames put before the file's data.
static int tag_id3(const std::string &path, const std::vector<std::pair<std::string, std::string>> &tags)
{
    std::string frames;
    for (const auto &t : tags) {
        std::string body = "\x03" + t.first + '\0' + t.second;
        frames += "TXXX";
        put_syncsafe(frames, (uint32_t)body.size());
        frames += std::string(2, '\0') + body;
    }
    std::string tag = "ID3\x04";
    tag += std::string(2, '\0');
    put_syncsafe(tag, (uint32_t)frames.size());
    ts_write_file(path, tag + frames + ts_read_file(path));
    return 0;
}

// An APEv2 tag of these items (footer only) appended to the file.
static void tag_ape(const std::string &path, const std::vector<std::pair<std::string, std::string>> &tags)
{
    std::string items;
    for (const auto &t : tags) {
        put_le32(items, (uint32_t)t.second.size());
        put_le32(items, 0);
        items += t.first + '\0' + t.second;
    }
    std::string footer = "APETAGEX";
    put_le32(footer, 2000);
    put_le32(footer, (uint32_t)(items.size() + 32));
    put_le32(footer, (uint32_t)tags.size());
    put_le32(footer, 0);
    footer += std::string(8, '\0');
    ts_write_file(path, ts_read_file(path) + items + footer);
}

static tag_gain read_gain(const std::string &path)
{
    char title[64], artist[64], album[64];
    int32_t length = 0;
    tag_gain gain;
    gain.has_track = -1;
    tag_get_songinfo(path.c_str(), title, artist, album, &length, sizeof title, &gain);
    return gain;
}

TEST(LoudnessGain, DecibelsAndPeaksBecomeTheStreamsGain)
{
    struct {
        int32_t cdb, peak;   // peak in TAG_PEAK_ONE parts of full scale
        double  db;          // the gain heard
    } cases[] = {
        {0, 0, 0},
        {-600, 0, -6},
        {-2000, 0, -20},
        {-1, 0, -0.01},
        {300, 0, 0},                                        // no peak: nothing above 1
        {300, TAG_PEAK_ONE / 2, 3},                         // the peak leaves room
        {300, TAG_PEAK_ONE * 9 / 10, 20 * log10(32767 / (0.9 * 32768))},   // the peak limits it
        {-600, TAG_PEAK_ONE * 2, -6.02},                    // over full scale already
        {1500, TAG_PEAK_ONE / 10, 20 * log10(4.0)},         // the stream's most
        {2000, TAG_PEAK_ONE / 100, 20 * log10(4.0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.cdb) + " cdB, peak " + std::to_string(c.peak));
        EXPECT_NEAR(db_of(music_db_gain(c.cdb, c.peak)), c.db, 0.02);
    }
    EXPECT_LT(music_db_gain(-10000, 0), MUSIC_GAIN_ONE / 1000);
    EXPECT_GE(music_db_gain(-10000, 0), 0);
}

// Album falls back to track, track to none; "as recorded" takes no tag.
TEST(LoudnessGain, TheOptionChoosesTheTag)
{
    tag_gain both = {1, 1, -600, -300, 0, 0}, track = {1, 0, -600, 0, 0, 0}, none = {};
    tag_gain album_peakless = {1, 1, 0, 600, TAG_PEAK_ONE / 4, 0};
    struct {
        int loudness;
        const tag_gain *tags;
        double db;
    } cases[] = {
        {MUSIC_LOUDNESS_RECORDED, &both, 0},  {MUSIC_LOUDNESS_TRACK, &both, -6},
        {MUSIC_LOUDNESS_ALBUM, &both, -3},    {MUSIC_LOUDNESS_ALBUM, &track, -6},
        {MUSIC_LOUDNESS_TRACK, &none, 0},     {MUSIC_LOUDNESS_ALBUM, &none, 0},
        {MUSIC_LOUDNESS_ALBUM, &album_peakless, 6},   // the song's own peak leaves room
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.loudness) + ", " + std::to_string(c.db) + " dB");
        music_loudness_set(c.loudness);
        EXPECT_NEAR(db_of(music_loudness_gain(c.tags)), c.db, 0.02);
    }
    music_loudness_set(MUSIC_LOUDNESS_RECORDED);
}

// Every field of the gains read as wanted.
static void expect_gain(const tag_gain &got, const tag_gain &want)
{
    EXPECT_EQ(got.has_track, want.has_track);
    EXPECT_EQ(got.has_album, want.has_album);
    EXPECT_EQ(got.track_cdb, want.track_cdb);
    EXPECT_EQ(got.album_cdb, want.album_cdb);
    EXPECT_EQ(got.track_peak, want.track_peak);
    EXPECT_EQ(got.album_peak, want.album_peak);
}

TEST(LoudnessTags, EveryKindOfTagGivesItsGainsAndPeaks)
{
    std::string ogg = tone_song("tags.ogg", 0.5, OGG), mp3 = tone_song("tags.mp3", 0.5, MP3);
    ASSERT_FALSE(ogg.empty());
    ASSERT_FALSE(mp3.empty());
    std::string plain_ogg = *g_dir / "plain.ogg", plain_mp3 = *g_dir / "plain.mp3";
    ASSERT_EQ(ts_copy_file(ogg, plain_ogg), 0);
    ASSERT_EQ(ts_copy_file(mp3, plain_mp3), 0);
    struct {
        const char *what;
        std::string path;
        std::vector<std::pair<std::string, std::string>> tags;
        int kind;   // 0 Vorbis comments, 1 ID3v2, 2 APE
        tag_gain want;
    } cases[] = {
        {"Vorbis comments", *g_dir / "a.ogg",
         {{"REPLAYGAIN_TRACK_GAIN", "-6.00 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.5"},
          {"REPLAYGAIN_ALBUM_GAIN", "-3.47 dB"}, {"REPLAYGAIN_ALBUM_PEAK", "0.700012"}},
         0, {1, 1, -600, -347, 32768, 45876}},
        {"Vorbis comments in lower case, no dB", *g_dir / "b.ogg",
         {{"replaygain_track_gain", "+2.5"}}, 0, {1, 0, 250, 0, 0, 0}},
        {"R128 gains belong to Opus alone", *g_dir / "c.ogg", {{"R128_TRACK_GAIN", "-1280"}}, 0, {}},
        {"a gain that is no number", *g_dir / "d.ogg",
         {{"REPLAYGAIN_TRACK_GAIN", "loud"}, {"REPLAYGAIN_ALBUM_GAIN", "-120 dB"}}, 0, {}},
        {"ID3v2 TXXX frames", *g_dir / "a.mp3",
         {{"REPLAYGAIN_TRACK_GAIN", "-6.00 dB"}, {"replaygain_track_peak", "1.2"},
          {"REPLAYGAIN_ALBUM_GAIN", "+1.005 dB"}}, 1, {1, 1, -600, 101, 78643, 0}},
        {"an APE tag", *g_dir / "b.mp3",
         {{"REPLAYGAIN_TRACK_GAIN", "-9.1 dB"}, {"Replaygain_Album_Gain", "-8 dB"},
          {"REPLAYGAIN_ALBUM_PEAK", "0.25"}}, 2, {1, 1, -910, -800, 0, 16384}},
        {"no tags", plain_mp3, {}, 1, {}},
        {"no tags", plain_ogg, {}, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.tags.empty()) {
            ASSERT_EQ(ts_copy_file(c.kind == 0 ? ogg : mp3, c.path), 0);
            if (c.kind == 0)
                ASSERT_EQ(tag_ogg(c.path, c.tags), 0);
            else if (c.kind == 1)
                ASSERT_EQ(tag_id3(c.path, c.tags), 0);
            else
                tag_ape(c.path, c.tags);
        }
        expect_gain(read_gain(c.path), c.want);
    }
    // A file the reader cannot open gives no gain.
    tag_gain none = read_gain(*g_dir / "missing.ogg");
    EXPECT_EQ(none.has_track, 0);
    EXPECT_EQ(none.has_album, 0);
}

// Opus and FLAC hold Vorbis comments too, written here by their encoders;
// of them only Opus takes R128 gains (256ths of a dB against -23 LUFS,
// 5 dB below ReplayGain's level).
TEST(LoudnessTags, OpusTakesR128GainsWhereFlacDoesNot)
{
    struct {
        const char *what;
        const char *name;
        const char *make;   // the encoder, {tags} its comment options
        std::vector<std::pair<std::string, std::string>> tags;
        tag_gain want;
    } cases[] = {
        {"Opus R128 gains", "r128.opus", "opusenc --quiet {tags} {wav} {out}",
         {{"R128_TRACK_GAIN", "-2560"}, {"R128_ALBUM_GAIN", "512"}}, {1, 1, -500, 700, 0, 0}},
        {"Opus ReplayGain", "rg.opus", "opusenc --quiet {tags} {wav} {out}",
         {{"REPLAYGAIN_TRACK_GAIN", "-3.00 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.5"}}, {1, 0, -300, 0, 32768, 0}},
        {"FLAC ReplayGain", "rg.flac", "flac --totally-silent {tags} -o {out} {wav}",
         {{"REPLAYGAIN_TRACK_GAIN", "-6.00 dB"}, {"REPLAYGAIN_ALBUM_GAIN", "+1.5 dB"}}, {1, 1, -600, 150, 0, 0}},
        {"FLAC R128 gains are left out", "r128.flac", "flac --totally-silent {tags} -o {out} {wav}",
         {{"R128_TRACK_GAIN", "-2560"}}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string options, make = c.make;
        for (const auto &t : c.tags)
            options += std::string(strstr(c.make, "opusenc") ? " --comment " : " -T ") + ts_quote(t.first + "=" + t.second);
        make.replace(make.find("{tags}"), 6, options);
        std::string path = tone_song(c.name, 0.5, make);
        ASSERT_FALSE(path.empty());
        expect_gain(read_gain(path), c.want);
    }
}

// ---- heard through the player ----

struct heard {
    double rms_db;   // of the left channel, against full scale
    int    loudest;
};

// A second of path played by the player, taken from its music hook as the
// mixer calls it, at the loudness option and volume given.
static heard hear(const std::string &path, int loudness, int volume)
{
    music_loudness_set(loudness);
    g_music_vol = volume;
    std::vector<int16_t> pcm(2 * (HEARD_FRAMES + MIX_FRAMES));
    SDL_LockAudio();   // the mixer's thread reads nothing meanwhile
    sys_set_path(path.c_str());
    sys_call(SYS_ID_MUSIC);
    EXPECT_EQ(sys_get_callback(), music_get_callback());
    for (int at = 0; at < HEARD_FRAMES; at += MIX_FRAMES)
        app_music_mix(nullptr, reinterpret_cast<Uint8 *>(pcm.data() + 2 * at), MIX_FRAMES * MUSIC_FRAME_BYTES);
    sys_return(MUSIC_LEAVE);
    SDL_UnlockAudio();
    double sum = 0;
    heard h = {0, 0};
    for (int i = SKIP_FRAMES; i < HEARD_FRAMES; i++) {
        sum += (double)pcm[2 * i] * pcm[2 * i];
        h.loudest = std::max(h.loudest, abs((int)pcm[2 * i]));
    }
    h.rms_db = 10 * log10(sum / (HEARD_FRAMES - SKIP_FRAMES) / (32768.0 * 32768.0));
    music_loudness_set(MUSIC_LOUDNESS_RECORDED);
    g_music_vol = MUSIC_VOL_MAX;
    return h;
}

// The loudest sample of the song as decoded, as a tag's peak.
static std::string decoded_peak(const std::string &path)
{
    heard h = hear(path, MUSIC_LOUDNESS_RECORDED, MUSIC_VOL_MAX);
    char text[32];
    snprintf(text, sizeof text, "%.6f", (h.loudest + 1) / 32768.0);
    return text;
}

TEST(LoudnessHeard, ATaggedToneIsHeardAtItsGainWithinATenthOfADecibel)
{
    for (const char *make : {MP3, OGG}) {
        int mp3 = make == MP3;
        SCOPED_TRACE(mp3 ? "MP3" : "Ogg");
        const char *ext = mp3 ? ".mp3" : ".ogg";
        auto tag = mp3 ? tag_id3 : tag_ogg;
        std::string half = tone_song(std::string("half") + ext, 0.5, make);
        std::string loud = tone_song(std::string("loud") + ext, 0.9, make);
        ASSERT_FALSE(half.empty());
        ASSERT_FALSE(loud.empty());
        std::string quieter = *g_dir / (std::string("quieter") + ext), louder = *g_dir / (std::string("louder") + ext),
                    clipping = *g_dir / (std::string("clipping") + ext);
        for (const std::string &p : {quieter, louder})
            ASSERT_EQ(ts_copy_file(half, p), 0);
        ASSERT_EQ(ts_copy_file(loud, clipping), 0);
        ASSERT_EQ(tag(quieter, {{"REPLAYGAIN_TRACK_GAIN", "-6.00 dB"}, {"REPLAYGAIN_ALBUM_GAIN", "-2.00 dB"}}), 0);
        ASSERT_EQ(tag(louder, {{"REPLAYGAIN_TRACK_GAIN", "+3.00 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.55"}}), 0);
        std::string peak = decoded_peak(loud);
        ASSERT_EQ(tag(clipping, {{"REPLAYGAIN_TRACK_GAIN", "+3.00 dB"}, {"REPLAYGAIN_TRACK_PEAK", peak}}), 0);

        heard half_db = hear(half, MUSIC_LOUDNESS_RECORDED, MUSIC_VOL_MAX);
        heard loud_db = hear(loud, MUSIC_LOUDNESS_RECORDED, MUSIC_VOL_MAX);
        double limited = 20 * log10(32767 / (atof(peak.c_str()) * 32768));
        struct {
            const char *what;
            std::string path;
            int loudness, volume;
            double reference, db;
        } cases[] = {
            {"as recorded", quieter, MUSIC_LOUDNESS_RECORDED, MUSIC_VOL_MAX, half_db.rms_db, 0},
            {"track gain", quieter, MUSIC_LOUDNESS_TRACK, MUSIC_VOL_MAX, half_db.rms_db, -6},
            {"album gain", quieter, MUSIC_LOUDNESS_ALBUM, MUSIC_VOL_MAX, half_db.rms_db, -2},
            {"album gain, none given", louder, MUSIC_LOUDNESS_ALBUM, MUSIC_VOL_MAX, half_db.rms_db, 3},
            {"track gain at half volume", quieter, MUSIC_LOUDNESS_TRACK, MUSIC_VOL_MAX / 2, half_db.rms_db,
             -6 + 20 * log10(0.5)},
            {"half volume", half, MUSIC_LOUDNESS_RECORDED, MUSIC_VOL_MAX / 2, half_db.rms_db, 20 * log10(0.5)},
            {"a peak that would clip", clipping, MUSIC_LOUDNESS_TRACK, MUSIC_VOL_MAX, loud_db.rms_db, limited},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            heard h = hear(c.path, c.loudness, c.volume);
            EXPECT_NEAR(h.rms_db - c.reference, c.db, 0.1);
            EXPECT_LT(h.loudest, 32767) << "clipped";
        }
        EXPECT_GT(limited, 0.3) << "the clipping case leaves room for some gain";
        EXPECT_LT(limited, 3 - 0.5) << "the clipping case's peak would clip at the full gain";
    }
}
