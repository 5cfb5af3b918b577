// make_fixtures - writes the example files of examples/ with the toolbox, the
// way a program that saves its settings would: video and sound compression
// settings as flat records, and a sprite key frame with two images and a
// wired mouse click. It also writes the two settings files that examples/
// held before, with their invented nested layout, which the report's golden
// tests keep guarding byte for byte.
//
//   make_fixtures EXAMPLES_DIR LEGACY_DIR
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "pellorkit.h"
#include "toolbox/toolbox.h"
#include "toolbox/byteorder.h"

namespace {

constexpr OSType code(const char (&s)[5]) {
    return (static_cast<OSType>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<OSType>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<OSType>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<OSType>(static_cast<unsigned char>(s[3]));
}

QTAtom add(QTAtomContainer c, QTAtom parent, OSType type, QTAtomID id, const void *data = nullptr,
           int32_t size = 0) {
    QTAtom atom = 0;
    if (QTInsertChild(c, parent, type, id, 0, size, data, &atom) != noErr) {
        std::fprintf(stderr, "make_fixtures: QTInsertChild failed\n");
        std::exit(1);
    }
    return atom;
}

QTAtom add32(QTAtomContainer c, QTAtom parent, OSType type, uint32_t value) {
    unsigned char b[4];
    tb_write32(b, value);
    return add(c, parent, type, 1, b, 4);
}

QTAtom add16(QTAtomContainer c, QTAtom parent, OSType type, uint16_t value) {
    unsigned char b[2];
    tb_write16(b, value);
    return add(c, parent, type, 1, b, 2);
}

void save(QTAtomContainer c, const std::string &path) {
    if (nr_atom_container_to_file(c, path.c_str()) != 0) {
        std::fprintf(stderr, "make_fixtures: could not save %s\n", path.c_str());
        std::exit(1);
    }
    QTDisposeAtomContainer(c);
}

// The old video example: settings nested under invented parents.
void legacy_video(const std::string &dir) {
    QTAtomContainer c = nullptr;
    QTNewAtomContainer(&c);
    QTAtom vide = add(c, 0, code("vide"), 1);
    QTAtom sptl = add(c, vide, code("sptl"), 1);
    add32(c, sptl, code("cdec"), code("avc1"));
    add16(c, sptl, code("dpth"), 24);
    add32(c, sptl, code("qual"), 0x00000300);
    QTAtom tprl = add(c, vide, code("tprl"), 1);
    add32(c, tprl, code("frat"), 0x001df854);  // 29.97 in 16.16
    add32(c, tprl, code("keyf"), 30);
    QTAtom drat = add(c, vide, code("drat"), 1);
    add32(c, drat, code("drat"), 625000);
    add32(c, drat, code("mdrt"), 0);
    QTAtom isiz = add(c, 0, code("isiz"), 1);
    add32(c, isiz, code("iwdt"), 1920);
    add32(c, isiz, code("ihgt"), 1080);
    const char name[] = "HD 1080p, web delivery";
    add(c, 0, code("name"), 1, name, static_cast<int32_t>(std::strlen(name)));
    add(c, 0, code("save"), 1, "\x01", 1);
    save(c, dir + "/video_settings.st");
}

// The old sound example, with its invented options parent.
void legacy_sound(const std::string &dir) {
    QTAtomContainer c = nullptr;
    QTNewAtomContainer(&c);
    QTAtom soun = add(c, 0, code("soun"), 1);
    add32(c, soun, code("ssct"), code("aac "));
    add32(c, soun, code("ssrt"), 0xac440000);  // 44100.0 in unsigned 16.16
    add16(c, soun, code("ssss"), 16);
    add16(c, soun, code("sscc"), 2);
    QTAtom opts = add(c, soun, code("cmop"), 1);
    add32(c, opts, code("brat"), 256000);
    add32(c, opts, code("qual"), 0x7f);
    add(c, opts, code("mgck"), 1);  // an empty leaf
    save(c, dir + "/sound_settings.st");
}

// Big-endian bytes appended in order, for records and images.
struct Bytes {
    std::string b;
    Bytes &u8(uint8_t v) {
        b.push_back(static_cast<char>(v));
        return *this;
    }
    Bytes &u16(uint16_t v) { return u8(static_cast<uint8_t>(v >> 8)).u8(static_cast<uint8_t>(v)); }
    Bytes &u32(uint32_t v) { return u16(static_cast<uint16_t>(v >> 16)).u16(static_cast<uint16_t>(v)); }
};

QTAtom add_bytes(QTAtomContainer c, QTAtom parent, OSType type, QTAtomID id, const Bytes &bytes) {
    return add(c, parent, type, id, bytes.b.data(), static_cast<int32_t>(bytes.b.size()));
}

// 16.16 fixed point of a whole number.
constexpr uint32_t fixed(int whole) { return static_cast<uint32_t>(whole) << 16; }

// Video compression settings as a movie exporter saves them: flat records
// under 'vide', the frame size under 'isiz', which tracks to export, and
// the save options.
void video(const std::string &dir) {
    QTAtomContainer c = nullptr;
    QTNewAtomContainer(&c);
    QTAtom vide = add(c, 0, code("vide"), 1);
    // codec type, codec (0: any), depth, spatial quality (high)
    add_bytes(c, vide, code("sptl"), 1, Bytes{}.u32(code("avc1")).u32(0).u16(24).u32(0x300));
    // temporal quality (normal), frame rate 29.97 (the nearest 16.16), key frame every 30 frames
    add_bytes(c, vide, code("tprl"), 1, Bytes{}.u32(0x200).u32(0x001df852).u32(30));
    // data rate 625,000 bytes/s (5 Mbit/s), frame duration from the rate, no quality floors
    add_bytes(c, vide, code("drat"), 1, Bytes{}.u32(625000).u32(0).u32(0).u32(0));
    add32(c, vide, code("cmfr"), code("appl"));
    add(c, vide, code("bfra"), 1, "\x01", 1);
    QTAtom isiz = add(c, 0, code("isiz"), 1);
    add32(c, isiz, code("iwdt"), 1920);
    add32(c, isiz, code("ihgt"), 1080);
    add(c, 0, code("envi"), 1, "\x01", 1);
    add(c, 0, code("enso"), 1, "\x00", 1);
    QTAtom save_options = add(c, 0, code("save"), 1);
    add(c, save_options, code("fast"), 1, "\x01", 1);
    save(c, dir + "/video_settings.st");
}

// Sound compression settings: AAC at 22,050 Hz from a 44,100 Hz source,
// 16-bit stereo, variable bit rate allowed.
void sound(const std::string &dir) {
    QTAtomContainer c = nullptr;
    QTNewAtomContainer(&c);
    QTAtom soun = add(c, 0, code("soun"), 1);
    add32(c, soun, code("ssct"), code("aac "));
    add32(c, soun, code("ssrt"), fixed(22050));
    add32(c, soun, code("ssir"), fixed(44100));
    add16(c, soun, code("ssss"), 16);
    add16(c, soun, code("sscc"), 2);
    add(c, soun, code("cvbr"), 1, "\x01", 1);
    add(c, 0, code("envi"), 1, "\x00", 1);
    add(c, 0, code("enso"), 1, "\x01", 1);
    save(c, dir + "/sound_settings.st");
}

constexpr int kButtonSize = 16;
constexpr uint16_t kDarkGrey = 0x2108, kWhite = 0x7fff;  // 16-bit RGB, 5 bits each

// One 16-bit Animation ('rle ') frame of the whole picture: per line a skip
// byte of 1 (no pixels skipped), runs of one colour as a negative count and
// the pixel, single pixels as a count of 1 and the pixel, and -1 to end the line.
std::string animation_frame(const std::function<bool(int x, int y)> &lit) {
    const auto pixel = [&](int x, int y) { return lit(x, y) ? kWhite : kDarkGrey; };
    Bytes lines;
    for (int y = 0; y < kButtonSize; ++y) {
        lines.u8(1);
        for (int x = 0; x < kButtonSize;) {
            int run = 1;
            while (x + run < kButtonSize && pixel(x + run, y) == pixel(x, y)) ++run;
            lines.u8(static_cast<uint8_t>(run == 1 ? 1 : -run)).u16(pixel(x, y));
            x += run;
        }
        lines.u8(0xff);
    }
    Bytes frame;
    // chunk size, header 8 (a start line and a line count follow), line 0, 16 lines
    frame.u32(static_cast<uint32_t>(4 + 2 + 8 + lines.b.size())).u16(0x0008).u16(0).u16(0).u16(kButtonSize).u16(0);
    frame.b += lines.b;
    return frame.b;
}

// An image description of 86 bytes, as a sprite's 'imda' begins, then the frame.
Bytes sprite_image(const std::string &frame) {
    Bytes d;
    d.u32(86).u32(code("rle ")).u32(0).u16(0).u16(0);  // size, codec, reserved, data reference index
    d.u16(1).u16(1).u32(code("appl"));                 // version, revision, vendor
    d.u32(0x3ff).u32(0x3ff);                           // temporal and spatial quality: max
    d.u16(kButtonSize).u16(kButtonSize).u32(fixed(72)).u32(fixed(72));
    d.u32(static_cast<uint32_t>(frame.size())).u16(1);  // data size, frame count
    const char name[] = "Animation";
    d.u8(static_cast<uint8_t>(std::strlen(name)));
    d.b += name;
    d.b.append(31 - std::strlen(name), '\0');
    d.u16(16).u16(0xffff);  // depth, no colour table
    d.b += frame;
    return d;
}

// A matrix that moves by (x, y) pixels: a, b, u, c, d, v, x, y, w.
Bytes translate(int x, int y) {
    return Bytes{}.u32(fixed(1)).u32(0).u32(0).u32(0).u32(fixed(1)).u32(0).u32(fixed(x)).u32(fixed(y)).u32(0x40000000);
}

constexpr uint32_t kMovieGoToTime = 1027, kMovieStepForward = 1031;

// A sprite as a key frame holds it: name, matrix, shown, layer, image, and
// a mouse click that runs one movie action, with its parameter when it
// takes one (a time, in the movie's time units).
void sprite(QTAtomContainer c, QTAtomID id, const char *name, int x, int y, uint32_t on_click,
            const Bytes *parameter = nullptr) {
    QTAtom sprt = add(c, 0, code("sprt"), id);
    std::string pname(1, static_cast<char>(std::strlen(name)));
    pname += name;
    add(c, sprt, code("name"), 1, pname.data(), static_cast<int32_t>(pname.size()));
    add_bytes(c, sprt, 1, 1, translate(x, y));       // matrix
    add16(c, sprt, 4, 1);                             // visible
    add16(c, sprt, 5, 0);                             // layer
    add16(c, sprt, 100, static_cast<uint16_t>(id));   // image index
    QTAtom evnt = add(c, sprt, code("evnt"), static_cast<QTAtomID>(code("clik")));  // the ID is the event
    QTAtom actn = add(c, evnt, code("actn"), 1);
    add32(c, actn, code("whic"), on_click);
    if (parameter != nullptr) add_bytes(c, actn, code("parm"), 1, *parameter);
}

// A sprite track's key frame with two buttons side by side: "rewind" takes
// the movie to time 0, "step" steps it one frame forward.
void sprite_key_frame(const std::string &dir) {
    QTAtomContainer c = nullptr;
    QTNewAtomContainer(&c);
    QTAtom dflt = add(c, 0, code("dflt"), 1);
    QTAtom imct = add(c, dflt, code("imct"), 1);
    // A triangle of 10 rows, its width growing by 2 to the middle rows.
    const auto width = [](int y) { return y < 3 || y > 12 ? 0 : 2 * std::min(y - 3, 12 - y) + 1; };
    const auto rewind = [&](int x, int y) {  // a bar, then a triangle pointing left
        return y >= 3 && y <= 12 && ((x >= 2 && x <= 3) || (x >= 13 - width(y) && x <= 12));
    };
    const auto step = [&](int x, int y) {  // a triangle pointing right, then a bar
        return y >= 3 && y <= 12 && ((x >= 3 && x < 3 + width(y)) || (x >= 12 && x <= 13));
    };
    const std::pair<const char *, std::function<bool(int, int)>> images[] = {{"rewind", rewind}, {"step", step}};
    QTAtomID id = 1;
    for (const auto &[name, lit] : images) {
        QTAtom imag = add(c, imct, code("imag"), id++);
        add_bytes(c, imag, code("imda"), 1, sprite_image(animation_frame(lit)));
        // Image names are bare text in the sprite files we have.
        add(c, imag, code("name"), 1, name, static_cast<int32_t>(std::strlen(name)));
    }
    const Bytes time_zero = Bytes{}.u32(0);
    sprite(c, 1, "rewind button", 8, 8, kMovieGoToTime, &time_zero);
    sprite(c, 2, "step button", 28, 8, kMovieStepForward);
    save(c, dir + "/sprite_key_frame.qtac");
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_fixtures EXAMPLES_DIR LEGACY_DIR\n");
        return 2;
    }
    video(argv[1]);
    sound(argv[1]);
    sprite_key_frame(argv[1]);
    legacy_video(argv[2]);
    legacy_sound(argv[2]);
    return 0;
}
