// Pictures for the player's box, made at test time: images by ImageMagick's
// convert, and songs that carry pictures in their own tags, written here
// (ID3v2 frames of each version) or by vorbiscomment (picture blocks in base64).
#include "test_support.h"

#include <png.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

// Makes images and puts pictures into the tags of existing songs. For ID3, ts_id3_tag builds the
// whole tag in memory and ts_put_id3 writes it before the song's bytes; for Ogg, ts_picture_block
// output goes through base64 into a comment list that vorbiscomment reads. Sizes are written with
// be32 or syncsafe, as the format and tag version require, and are taken after any
// unsynchronisation, so they count the inserted zeros too.
static std::string be32(uint32_t v)
{
    std::string s(4, 0);
    for (int i = 0; i < 4; i++)
        s[i] = (char)(v >> (24 - 8 * i));
    return s;
}

// Seven bits go into each byte and the top bit stays clear, so no size can look like a sync. 300
// is 2 * 128 + 44 and becomes 00 00 02 2C; only values below 2^28 fit.
static std::string syncsafe(uint32_t v)
{
    std::string s(4, 0);
    for (int i = 0; i < 4; i++)
        s[i] = (char)((v >> (21 - 7 * i)) & 0x7f);
    return s;
}

int ts_make_image(const std::string &path, const std::string &convert_args)
{
    return ts_run("convert " + convert_args + " " + ts_quote(path) + " 2>/dev/null");
}

int ts_write_png(const std::string &path, int w, int h, const std::string &rgb)
{
    png_image img;
    memset(&img, 0, sizeof img);
    // libpng refuses the image unless the version is set. In the write call, a row stride of 0
    // means rows packed without gaps, so rgb must hold the full w * h * 3 bytes.
    img.version = PNG_IMAGE_VERSION;
    img.width = (png_uint_32)w;
    img.height = (png_uint_32)h;
    img.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), 0, nullptr) ? 0 : -1;
}

int ts_write_ppm(const std::string &path, int w, int h, const std::string &rgb)
{
    ts_write_file(path, "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + rgb);
    // ts_write_file returns nothing, so the size is asked for; the header alone makes it more than
    // 0.
    return ts_file_size(path) > 0 ? 0 : -1;
}

std::string ts_unsync(const std::string &bytes)
{
    std::string out;
    for (size_t i = 0; i < bytes.size(); i++) {
        out += bytes[i];
        unsigned char c = (unsigned char)bytes[i];
        unsigned char next = i + 1 < bytes.size() ? (unsigned char)bytes[i + 1] : 0;
        // FF E0 becomes FF 00 E0, and FF 00 becomes FF 00 00 so that a reader dropping the
        // inserted zero gets the original back. FF 41 stays as it is, and an FF at the end gets a
        // zero because what follows is unknown.
        if (c == 0xFF && (next == 0 || next >= 0xE0 || i + 1 == bytes.size()))
            out += '\0';
    }
    return out;
}

// One picture frame's content: encoding, type (a format of three letters in
// version 2.2, else a MIME type), picture type, an empty description.
static std::string apic_content(const ts_picture &p, int version)
{
    std::string c(1, '\0');
    // The format is given as JPEG whatever bytes p.data holds. Only the MIME type needs a closing
    // zero; the three letters have a fixed length.
    c += version == 2 ? std::string("JPG") : std::string("image/jpeg") + '\0';
    c += (char)p.type;
    c += '\0';
    return c + p.data;
}

std::string ts_id3_tag(const std::vector<ts_picture> &pictures, int version, int unsync)
{
    std::string frames;
    for (const ts_picture &p : pictures) {
        std::string content = apic_content(p, version);
        if (version == 2) {
            // Version 2.2 frames have a three-byte plain size and no flags: 300 is written as 00
            // 01 2C.
            uint32_t n = (uint32_t)content.size();
            frames += "PIC" + std::string(1, (char)(n >> 16)) + (char)(n >> 8) + (char)n + content;
            continue;
        }
        // In version 4 each picture frame is treated by itself and says so in its flag 0x02, so
        // the tag header's flag stays 0.
        if (version == 4 && unsync)
            content = ts_unsync(content);
        // The same 300 bytes read 00 00 02 2C in version 4 but 00 00 01 2C in version 3.
        std::string size = version == 4 ? syncsafe((uint32_t)content.size()) : be32((uint32_t)content.size());
        frames += "APIC" + size + '\0' + (char)(version == 4 && unsync ? 0x02 : 0) + content;
    }
    // A text frame after them, as taggers leave it, and some padding.
    std::string text = std::string(1, '\0') + "Title";
    frames += version == 2 ? "TT2" + std::string(1, '\0') + '\0' + (char)text.size() + text
                           : std::string("TIT2") + (version == 4 ? syncsafe((uint32_t)text.size())
                                                                 : be32((uint32_t)text.size())) + '\0' + '\0' + text;
    frames += std::string(64, '\0');
    int whole = version < 4 && unsync;
    // Runs over the finished frames and padding, before the header takes their size. That size
    // leaves out the header's own 10 bytes.
    if (whole)
        frames = ts_unsync(frames);
    return "ID3" + std::string(1, (char)version) + '\0' + (char)(whole ? 0x80 : 0) + syncsafe((uint32_t)frames.size())
           + frames;
}

int ts_put_id3(const std::string &song, const std::string &tag)
{
    // The song is read completely before writing, since opening it for writing empties it. A tag
    // it already has stays behind the new one.
    std::string audio = ts_read_file(song);
    if (audio.empty())
        return -1;
    ts_write_file(song, tag + audio);
    return 0;
}

static std::string base64(const std::string &in)
{
    static const char *abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than 2 bytes.
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint32_t)(unsigned char)in[i] << 16 | (uint32_t)(unsigned char)in[i + 1] << 8
                     | (unsigned char)in[i + 2];
        for (int k = 18; k >= 0; k -= 6)
            out += abc[(v >> k) & 63];
    }
    // One or two bytes left over are filled up with "=": "M" gives "TQ==" and "Ma" gives "TWE=".
    if (i < in.size()) {
        uint32_t v = (uint32_t)(unsigned char)in[i] << 16;
        if (i + 1 < in.size())
            v |= (uint32_t)(unsigned char)in[i + 1] << 8;
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += i + 1 < in.size() ? abc[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string ts_picture_block(const ts_picture &p)
{
    std::string mime = "image/jpeg", desc = "a picture";
    // The 16 zero bytes are four fields left at 0: width, height, colour depth and number of
    // colours.
    return be32((uint32_t)p.type) + be32((uint32_t)mime.size()) + mime + be32((uint32_t)desc.size()) + desc
           + std::string(16, '\0') + be32((uint32_t)p.data.size()) + p.data;
}

int ts_put_vorbis_pictures(const std::string &ogg, const std::vector<ts_picture> &pictures)
{
    std::string lines = "TITLE=Song\n";
    for (const ts_picture &p : pictures)
        lines += "METADATA_BLOCK_PICTURE=" + base64(ts_picture_block(p)) + "\n";
    // The comments go through a file because a picture in base64 can be longer than a command line
    // may be. base64 adds no line breaks, so each picture stays one line of the list.
    std::string list = ogg + ".comments";
    ts_write_file(list, lines);
    int rc = ts_run("vorbiscomment -w -R -c " + ts_quote(list) + " " + ts_quote(ogg) + " 2>/dev/null");
    remove(list.c_str());
    return rc;
}
