// Sprite pictures: image atoms decoded (the real movie's seven, and images
// encoded here by libavcodec in several codecs), sprite worlds drawn to the
// expected pixels (layers, visibility, scale, rotation, graphics modes,
// override samples), the real movie's frames, the files the tool writes
// (PNG, animated PNG, manifests), and damaged image atoms refused. Without
// libavcodec in the build these tests are skipped, except the one that
// checks that the tool says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ffmpeg_support.h"
#include "movie_builder.h"
#include "pellorkit.h"
#include "test_support.h"

#ifdef TESSIK_HAVE_LIBAV
extern "C" {
#include <libavcodec/avcodec.h>
}
#endif

using namespace testsupport;
using namespace moviebuilder;

namespace {

const std::string kReal = std::string(TESSIK_SOURCE_DIR) + "/tests/data/real/";
const std::string kMovie = kReal + "montemedia_QuickTimeLogo-Sprites.MOV";

#define NEED_PICTURES()                                                                   \
    do {                                                                                  \
        if (!nr_pictures_supported()) GTEST_SKIP() << "this build has no libavcodec";     \
    } while (0)

struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

std::ostream &operator<<(std::ostream &os, const Rgba &c) {
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

Rgba At(const NRPicture &p, int x, int y) {
    const uint8_t *q = p.pixels + (static_cast<size_t>(y) * p.width + x) * 4;
    return Rgba{q[0], q[1], q[2], q[3]};
}

// Owns a picture.
struct Pic : NRPicture {
    Pic() : NRPicture{0, 0, nullptr} {}
    ~Pic() { nr_picture_dispose(this); }
    Pic(const Pic &) = delete;
    Pic &operator=(const Pic &) = delete;
};

// An 'imda' atom's data: an 86-byte image description, then the image.
std::string Imda(const std::string &codec, int width, int height, int depth, const std::string &data,
                 int32_t claimed = -1) {
    std::string d = BE32(86) + codec + std::string(6, '\0') + BE16(0) + BE16(1) + BE16(1) + "appl" + BE32(0x3ff) +
                    BE32(0x3ff) + BE16(static_cast<uint16_t>(width)) + BE16(static_cast<uint16_t>(height)) +
                    BE32(72 << 16) + BE32(72 << 16) +
                    BE32(static_cast<uint32_t>(claimed >= 0 ? claimed : static_cast<int32_t>(data.size()))) +
                    BE16(1) + std::string(32, '\0') + BE16(static_cast<uint16_t>(depth)) + BE16(0xffff);
    return d + data;
}

// A picture of w x h pixels from a function of (x, y).
template <typename F> std::vector<uint8_t> Pixels(int w, int h, F f) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgba c = f(x, y);
            uint8_t *q = &v[(static_cast<size_t>(y) * w + x) * 4];
            q[0] = c.r, q[1] = c.g, q[2] = c.b, q[3] = c.a;
        }
    return v;
}

#ifdef TESSIK_HAVE_LIBAV
// The image encoded by libavcodec's encoder `id` from RGBA in pixel format `fmt`.
std::string Encode(AVCodecID id, AVPixelFormat fmt, int w, int h, const std::vector<uint8_t> &rgba) {
    const AVCodec *codec = avcodec_find_encoder(id);
    EXPECT_NE(nullptr, codec);
    if (codec == nullptr) return "";
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    ctx->width = w;
    ctx->height = h;
    ctx->pix_fmt = fmt;
    ctx->time_base = AVRational{1, 25};
    EXPECT_EQ(0, avcodec_open2(ctx, codec, nullptr));
    AVFrame *f = av_frame_alloc();
    f->width = w;
    f->height = h;
    f->format = fmt;
    EXPECT_EQ(0, av_frame_get_buffer(f, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t *s = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            uint8_t *d = f->data[0] + y * f->linesize[0];
            switch (fmt) {
            case AV_PIX_FMT_RGBA: std::memcpy(d + x * 4, s, 4); break;
            case AV_PIX_FMT_RGB24: std::memcpy(d + x * 3, s, 3); break;
            case AV_PIX_FMT_ARGB:
                d[x * 4] = s[3], d[x * 4 + 1] = s[0], d[x * 4 + 2] = s[1], d[x * 4 + 3] = s[2];
                break;
            case AV_PIX_FMT_RGB555BE: {
                const uint16_t v = static_cast<uint16_t>(((s[0] >> 3) << 10) | ((s[1] >> 3) << 5) | (s[2] >> 3));
                d[x * 2] = static_cast<uint8_t>(v >> 8), d[x * 2 + 1] = static_cast<uint8_t>(v);
                break;
            }
            default: ADD_FAILURE() << "no such format in the test";
            }
        }
    AVPacket *p = av_packet_alloc();
    EXPECT_EQ(0, avcodec_send_frame(ctx, f));
    EXPECT_EQ(0, avcodec_receive_packet(ctx, p));
    std::string out(reinterpret_cast<const char *>(p->data), static_cast<size_t>(p->size));
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    return out;
}
#endif

// An image atom in codec `which`: "png" (RGBA), "rle 24", "rle 32", "rle 16".
std::string ImageIn(const std::string &which, int w, int h, const std::vector<uint8_t> &rgba) {
#ifdef TESSIK_HAVE_LIBAV
    if (which == "png") return Imda("png ", w, h, 32, Encode(AV_CODEC_ID_PNG, AV_PIX_FMT_RGBA, w, h, rgba));
    if (which == "rle 24") return Imda("rle ", w, h, 24, Encode(AV_CODEC_ID_QTRLE, AV_PIX_FMT_RGB24, w, h, rgba));
    if (which == "rle 32") return Imda("rle ", w, h, 32, Encode(AV_CODEC_ID_QTRLE, AV_PIX_FMT_ARGB, w, h, rgba));
    if (which == "rle 16") return Imda("rle ", w, h, 16, Encode(AV_CODEC_ID_QTRLE, AV_PIX_FMT_RGB555BE, w, h, rgba));
#else
    (void)w, (void)h, (void)rgba;
#endif
    ADD_FAILURE() << "no codec " << which;
    return "";
}

std::string Fixed(double v) { return BE32(static_cast<uint32_t>(static_cast<int32_t>(v * 65536))); }

// A matrix atom's data: a b u c d v x y w.
std::string Matrix(double a, double b, double c, double d, double x, double y) {
    return Fixed(a) + Fixed(b) + BE32(0) + Fixed(c) + Fixed(d) + BE32(0) + Fixed(x) + Fixed(y) + BE32(0x40000000);
}

// A sprite's atom with the properties given (empty strings leave one out).
std::string Sprite(int id, const std::string &matrix, int visible, int layer, int image, int32_t mode = -1,
                   uint16_t op = 0) {
    std::vector<std::string> p;
    if (!matrix.empty()) p.push_back(Atom(BE32(1), 1, matrix));
    if (visible >= 0) p.push_back(Atom(BE32(4), 1, BE16(static_cast<uint16_t>(visible))));
    if (layer != 99999) p.push_back(Atom(BE32(5), 1, BE16(static_cast<uint16_t>(layer))));
    if (mode >= 0) p.push_back(Atom(BE32(6), 1, BE32(static_cast<uint32_t>(mode)) + BE16(op) + BE16(op) + BE16(op)));
    if (image > 0) p.push_back(Atom(BE32(100), 1, BE16(static_cast<uint16_t>(image))));
    return Parent("sprt", id, p);
}

std::string KeyFrame(const std::vector<std::string> &imdas, const std::vector<std::string> &sprites) {
    std::vector<std::string> images;
    for (size_t i = 0; i < imdas.size(); ++i)
        images.push_back(Parent("imag", static_cast<int32_t>(i + 1), {Atom("imda", 1, imdas[i])}));
    std::vector<std::string> root{Parent("dflt", 1, {Parent("imct", 1, images)})};
    root.insert(root.end(), sprites.begin(), sprites.end());
    return Container(root);
}

std::string Properties(uint16_t r, uint16_t g, uint16_t b, int32_t format) {
    return Container({Atom(BE32(0x65), 1, BE16(r) + BE16(g) + BE16(b)),
                      Atom(BE32(0x67), 1, BE32(static_cast<uint32_t>(format)))});
}

// Draws the samples, one after the other, in a world of w x h; the last frame.
void Draw(const std::string &props, int w, int h, const std::vector<std::string> &samples, Pic *frame,
          uint32_t *cannot = nullptr) {
    NRSpriteWorld world = nullptr;
    ASSERT_EQ(noErr, nr_sprite_world_new(props.data(), static_cast<int64_t>(props.size()), w, h, &world, nullptr));
    for (const std::string &s : samples)
        ASSERT_EQ(noErr, nr_sprite_world_apply(world, s.data(), static_cast<int64_t>(s.size()), nullptr));
    ASSERT_EQ(noErr, nr_sprite_world_draw(world, frame, nullptr));
    if (cannot != nullptr) *cannot = nr_sprite_world_cannot_draw(world);
    nr_sprite_world_dispose(world);
}

constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255},
    kBlack{0, 0, 0, 255};

std::vector<uint8_t> Solid(int w, int h, Rgba c) {
    return Pixels(w, h, [&](int, int) { return c; });
}

// ---- decoding -------------------------------------------------------------

struct CodecCase {
    const char *codec;
    int tolerance;  // per channel: 16-bit colour keeps 5 bits
    bool alpha;     // the codec keeps alpha
};

void PrintTo(const CodecCase &c, std::ostream *os) { *os << c.codec; }

class Decoding : public ::testing::TestWithParam<CodecCase> {};

TEST_P(Decoding, GivesBackTheEncodedPixels) {
    NEED_PICTURES();
    const int w = 13, h = 7;
    const auto src = Pixels(w, h, [](int x, int y) {
        return Rgba{static_cast<uint8_t>(x * 19), static_cast<uint8_t>(y * 36), static_cast<uint8_t>(x == y ? 255 : 8),
                    static_cast<uint8_t>(x < 3 ? 128 : 255)};
    });
    const std::string imda = ImageIn(GetParam().codec, w, h, src);
    Pic pic;
    char *why = nullptr;
    ASSERT_EQ(noErr, nr_decode_image_atom(imda.data(), static_cast<int64_t>(imda.size()), &pic, &why)) << why;
    ASSERT_EQ(w, pic.width);
    ASSERT_EQ(h, pic.height);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t *s = &src[(static_cast<size_t>(y) * w + x) * 4];
            const Rgba got = At(pic, x, y);
            EXPECT_NEAR(s[0], got.r, GetParam().tolerance) << x << "," << y;
            EXPECT_NEAR(s[1], got.g, GetParam().tolerance) << x << "," << y;
            EXPECT_NEAR(s[2], got.b, GetParam().tolerance) << x << "," << y;
            EXPECT_EQ(GetParam().alpha ? s[3] : 255, got.a) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Codecs, Decoding,
                         ::testing::Values(CodecCase{"png", 0, true}, CodecCase{"rle 24", 0, false},
                                           CodecCase{"rle 32", 0, true}, CodecCase{"rle 16", 7, false}),
                         [](const auto &info) {
                             std::string n = info.param.codec;
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });

struct Refusal {
    const char *name;
    std::string bytes;
    int status;
    const char *reason;  // a piece of the reason
};

TEST(ImageAtom, DamagedOrAbsurdDescriptionsAreRefusedWithAReason) {
    NEED_PICTURES();
    const std::string png = ImageIn("png", 2, 2, Solid(2, 2, kRed));
    const Refusal cases[] = {
        {"shorter than a description", Imda("png ", 2, 2, 32, png).substr(0, 40), paramErr, "fewer than"},
        {"description past the bytes", BE32(4000) + Imda("png ", 2, 2, 32, png).substr(4), paramErr, "claims 4000"},
        {"data size past the bytes", Imda("png ", 2, 2, 32, png, 1 << 20), paramErr, "bytes of image data"},
        {"absurd size", Imda("png ", 30000, 30000, 32, png), paramErr, "is refused"},
        {"zero size", Imda("png ", 0, 5, 32, png), paramErr, "is refused"},
        {"unknown codec", Imda("xyzw", 2, 2, 32, png), unimpErr, "no decoder for codec 'xyzw'"},
        {"garbage data", Imda("png ", 2, 2, 32, std::string(40, '\x55')), paramErr, "damaged"},
        {"4-bit colour without a table", Imda("rle ", 2, 2, 4, std::string(16, '\0')), paramErr, "colour table"},
    };
    for (const Refusal &c : cases) {
        Pic pic;
        char *why = nullptr;
        EXPECT_EQ(c.status, nr_decode_image_atom(c.bytes.data(), static_cast<int64_t>(c.bytes.size()), &pic, &why))
            << c.name;
        EXPECT_EQ(nullptr, pic.pixels) << c.name;
        ASSERT_NE(nullptr, why) << c.name;
        EXPECT_NE(std::string::npos, std::string(why).find(c.reason)) << c.name << ": " << why;
        std::free(why);
    }
}

// ---- the real movie ---------------------------------------------------------

struct RealImage {
    int id;
    const char *name;
    int width, height;
};
const RealImage kRealImages[] = {{1, "red flowers dark", 240, 160}, {2, "hummer-1", 115, 100},
                                 {3, "hummer-2", 108, 80},          {4, "hummer-3", 116, 113},
                                 {5, "hummer-4", 95, 87},           {6, "hummer-5", 115, 105},
                                 {7, "hummer-6", 116, 69}};

// The bird each sample shows: its image and translation.
struct Bird {
    int image, x, y;
};
const Bird kBirds[] = {{2, 57, 2}, {3, 51, 30}, {4, 57, 4}, {5, 50, 31}, {6, 57, 4}, {7, 53, 34}};

class RealMovie : public ::testing::Test {
protected:
    void SetUp() override {
        if (!nr_pictures_supported()) GTEST_SKIP() << "this build has no libavcodec";
        key = ReadFile(kReal + "montemedia_sprite_sample_1.qtac");
        NRImageAtom *list = nullptr;
        int32_t count = 0;
        ASSERT_EQ(noErr, nr_find_image_atoms(key.data(), static_cast<int64_t>(key.size()), &list, &count, nullptr));
        images.assign(list, list + count);
        std::free(list);
    }
    void Decode(int index, Pic *pic) {
        const NRImageAtom &im = images.at(static_cast<size_t>(index));
        char *why = nullptr;
        ASSERT_EQ(noErr, nr_decode_image_atom(key.data() + im.offset, im.size, pic, &why)) << why;
    }
    std::string key;
    std::vector<NRImageAtom> images;
};

TEST_F(RealMovie, SevenImagesDecodeAtTheirSizes) {
    ASSERT_EQ(7u, images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(kRealImages[i].id, images[i].imageID);
        EXPECT_STREQ(kRealImages[i].name, images[i].name);
        Pic pic;
        Decode(static_cast<int>(i), &pic);
        EXPECT_EQ(kRealImages[i].width, pic.width) << kRealImages[i].name;
        EXPECT_EQ(kRealImages[i].height, pic.height) << kRealImages[i].name;
    }
}

TEST_F(RealMovie, FramesShowTheBirdOverTheBackgroundWhereEachSampleSays) {
    Pic background;
    Decode(0, &background);
    std::vector<Pic> birds(7);
    for (int i = 1; i < 7; ++i) Decode(i, &birds[static_cast<size_t>(i)]);

    NrMovieScan scan;
    ASSERT_EQ(0, nr_find_movie_containers_quiet(kMovie.c_str(), &scan, nullptr));
    NRSpriteTrack track = nullptr;
    ASSERT_EQ(noErr, nr_sprite_track_open(&scan, 1, &track, nullptr));
    EXPECT_EQ(600, nr_sprite_track_time_scale(track));
    std::vector<Pic> frames(6);
    for (uint32_t s = 1; s <= 6; ++s) {
        uint32_t duration = 0;
        Pic &f = frames[s - 1];
        ASSERT_EQ(noErr, nr_sprite_track_frame(track, s, &f, &duration, nullptr));
        EXPECT_EQ(40u, duration);
        ASSERT_EQ(240, f.width);
        ASSERT_EQ(160, f.height);
        const Bird &b = kBirds[s - 1];
        const Pic &bird = birds[static_cast<size_t>(b.image - 1)];
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 240; ++x) {
                const bool in = x >= b.x && y >= b.y && x < b.x + bird.width && y < b.y + bird.height;
                const Rgba want = in ? At(bird, x - b.x, y - b.y) : At(background, x, y);
                if (!(At(f, x, y) == want)) {
                    ADD_FAILURE() << "sample " << s << " at " << x << "," << y << ": " << At(f, x, y) << " not "
                                  << want;
                    return;
                }
            }
    }
    // A few colours seen in the frames: the bird's box is drawn in copy mode,
    // black around the bird; the flowers' red and the leaves' green behind.
    EXPECT_EQ(kBlack, At(frames[0], 57, 2));
    EXPECT_EQ(kBlack, At(frames[1], 51, 30));
    EXPECT_EQ(At(background, 20, 30), At(frames[0], 20, 30));
    const Rgba flower = At(frames[0], 20, 30);
    EXPECT_GT(flower.r, 150) << flower;
    EXPECT_LT(flower.g, 100) << flower;
    EXPECT_EQ(255, At(frames[0], 239, 159).a);
    // Consecutive frames differ where the bird moved, and nowhere else.
    for (size_t s = 1; s < 6; ++s) {
        const Bird &a = kBirds[s - 1], &b = kBirds[s];
        const Pic &ia = birds[static_cast<size_t>(a.image - 1)], &ib = birds[static_cast<size_t>(b.image - 1)];
        int differing = 0;
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 240; ++x) {
                if (At(frames[s - 1], x, y) == At(frames[s], x, y)) continue;
                ++differing;
                const bool in_a = x >= a.x && y >= a.y && x < a.x + ia.width && y < a.y + ia.height;
                const bool in_b = x >= b.x && y >= b.y && x < b.x + ib.width && y < b.y + ib.height;
                EXPECT_TRUE(in_a || in_b) << "frames " << s << " and " << s + 1 << " differ at " << x << "," << y;
            }
        EXPECT_GT(differing, 1000) << "frames " << s << " and " << s + 1;
    }
    EXPECT_EQ(0u, nr_sprite_track_cannot_draw(track));
    // Going back replays from the key frame.
    Pic again;
    ASSERT_EQ(noErr, nr_sprite_track_frame(track, 2, &again, nullptr, nullptr));
    EXPECT_EQ(0, std::memcmp(again.pixels, frames[1].pixels, 240 * 160 * 4));
    nr_sprite_track_dispose(track);
    nr_dispose_movie_scan(&scan);
}

// ---- drawing -----------------------------------------------------------------

struct DrawCase {
    const char *name;
    std::vector<std::string> samples;
    int32_t format;
    std::vector<std::pair<std::pair<int, int>, Rgba>> expect;  // (x, y) -> colour
    int tolerance;
};

void PrintTo(const DrawCase &c, std::ostream *os) { *os << c.name; }

class Drawing : public ::testing::TestWithParam<DrawCase> {};

TEST_P(Drawing, GivesTheExpectedPixels) {
    NEED_PICTURES();
    const DrawCase &c = GetParam();
    Pic frame;
    Draw(Properties(0, 0, 0xffff, c.format), 40, 30, c.samples, &frame);
    ASSERT_EQ(40, frame.width);
    for (const auto &e : c.expect) {
        const Rgba got = At(frame, e.first.first, e.first.second);
        EXPECT_NEAR(e.second.r, got.r, c.tolerance) << c.name << " at " << e.first.first << "," << e.first.second << ": " << got;
        EXPECT_NEAR(e.second.g, got.g, c.tolerance) << c.name << " at " << e.first.first << "," << e.first.second << ": " << got;
        EXPECT_NEAR(e.second.b, got.b, c.tolerance) << c.name << " at " << e.first.first << "," << e.first.second << ": " << got;
        EXPECT_EQ(255, got.a);
    }
}

std::vector<DrawCase> DrawCases() {
    if (!nr_pictures_supported()) return {DrawCase{"unsupported", {}, 2, {}, 0}};
    const std::string red = ImageIn("png", 10, 10, Solid(10, 10, kRed));
    const std::string green = ImageIn("rle 24", 10, 10, Solid(10, 10, kGreen));
    // 4 x 4, each pixel a colour of its own: x * 60 red, y * 60 green.
    const std::string ramp = ImageIn("rle 32", 4, 4, Pixels(4, 4, [](int x, int y) {
        return Rgba{static_cast<uint8_t>(x * 60), static_cast<uint8_t>(y * 60), 0, 255};
    }));
    // White with a red centre, for transparency.
    const std::string ring = ImageIn("rle 16", 6, 6, Pixels(6, 6, [](int x, int y) {
        return (x >= 2 && x < 4 && y >= 2 && y < 4) ? kRed : kWhite;
    }));
    const std::string half = ImageIn("png", 4, 4, Solid(4, 4, Rgba{255, 0, 0, 128}));
    const Rgba bg = kBlue;
    const std::string at0 = Matrix(1, 0, 0, 1, 0, 0);
    const std::string at5 = Matrix(1, 0, 0, 1, 5, 5);
    std::vector<DrawCase> cases;
    cases.push_back({"back_to_front_by_layer",
                     {KeyFrame({red, green}, {Sprite(1, at0, 1, -1, 1), Sprite(2, at5, 1, 0, 2)})},
                     2,
                     {{{2, 2}, kRed}, {{7, 7}, kRed}, {{12, 12}, kGreen}, {{20, 20}, bg}},
                     0});
    cases.push_back({"front_sprite_hidden",
                     {KeyFrame({red, green}, {Sprite(1, at0, 0, -1, 1), Sprite(2, at5, 1, 0, 2)})},
                     2,
                     {{{2, 2}, bg}, {{7, 7}, kGreen}},
                     0});
    cases.push_back({"scale_by_two",
                     {KeyFrame({ramp}, {Sprite(1, Matrix(2, 0, 0, 2, 10, 10), 1, 0, 1)})},
                     2,
                     {{{10, 10}, {0, 0, 0, 255}}, {{11, 11}, {0, 0, 0, 255}}, {{12, 10}, {60, 0, 0, 255}},
                      {{17, 17}, {180, 180, 0, 255}}, {{16, 11}, {180, 0, 0, 255}}, {{18, 18}, bg}, {{9, 9}, bg}},
                     0});
    // A quarter turn: x' = -y + 20, y' = x + 2 (b = 1, c = -1).
    cases.push_back({"quarter_turn",
                     {KeyFrame({ramp}, {Sprite(1, Matrix(0, 1, -1, 0, 20, 2), 1, 0, 1)})},
                     2,
                     {{{19, 2}, {0, 0, 0, 255}}, {{19, 5}, {180, 0, 0, 255}}, {{16, 2}, {0, 180, 0, 255}},
                      {{20, 2}, bg}},
                     0});
    cases.push_back({"transparent_white",
                     {KeyFrame({ring}, {Sprite(1, at5, 1, 0, 1, 0x24, 0xffff)})},
                     2,
                     {{{5, 5}, bg}, {{7, 7}, kRed}, {{8, 8}, kRed}, {{10, 10}, bg}},
                     8});
    cases.push_back({"blend_half",
                     {KeyFrame({red}, {Sprite(1, at0, 1, 0, 1, 0x20, 0x8000)})},
                     2,
                     {{{3, 3}, {128, 0, 127, 255}}, {{15, 15}, bg}},
                     1});
    cases.push_back({"straight_alpha",
                     {KeyFrame({half}, {Sprite(1, at0, 1, 0, 1, 0x100)})},
                     2,
                     {{{1, 1}, {128, 0, 127, 255}}},
                     1});
    cases.push_back({"copy_ignores_alpha",
                     {KeyFrame({half}, {Sprite(1, at0, 1, 0, 1, 0)})},
                     2,
                     {{{1, 1}, kRed}},
                     0});
    // Override samples: the first moves sprite 1, the second only shows sprite 2.
    const std::string key = KeyFrame({red, green}, {Sprite(1, at0, 1, 0, 1), Sprite(2, Matrix(1, 0, 0, 1, 25, 15), 0, 0, 2)});
    const std::string move = Container({Sprite(1, Matrix(1, 0, 0, 1, 12, 0), -1, 99999, 0)});
    const std::string show = Container({Sprite(2, "", 1, 99999, 0)});
    cases.push_back({"overrides_accumulate",
                     {key, move, show},
                     4,
                     {{{2, 2}, bg}, {{14, 2}, kRed}, {{27, 17}, kGreen}},
                     0});
    cases.push_back({"single_override_on_the_key_frame",
                     {key, move, show},
                     2,
                     {{{2, 2}, kRed}, {{14, 2}, bg}, {{27, 17}, kGreen}},
                     0});
    cases.push_back({"a_new_key_frame_starts_over",
                     {key, move, KeyFrame({green}, {Sprite(1, at5, 1, 0, 1)})},
                     4,
                     {{{2, 2}, bg}, {{14, 14}, kGreen}, {{6, 6}, kGreen}, {{15, 15}, bg}, {{27, 17}, bg}},
                     0});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Worlds, Drawing, ::testing::ValuesIn(DrawCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Images are found as deep as the walk reads a container: an 'imct' far
// below the root still gives its image, one whose 'imag' lies deeper than
// kQTMaxAtomNesting (where the walk reports damage) gives none.
TEST(ImageAtoms, FoundAsDeepAsTheWalkReads) {
    struct Case {
        int depth;  // of the 'imag'
        int32_t found;
    };
    for (const Case &c : {Case{2, 1}, Case{70, 1}, Case{kQTMaxAtomNesting, 1}, Case{kQTMaxAtomNesting + 1, 0}}) {
        SCOPED_TRACE(c.depth);
        std::string atom = Parent("imct", 1, {Parent("imag", 7, {Atom("imda", 1, "data")})});
        for (int d = 1; d <= c.depth - 2; ++d) atom = Parent("nest", 1, {atom});
        const std::string bytes = Container({atom});
        NRImageAtom *list = nullptr;
        int32_t count = -1;
        ASSERT_EQ(noErr, nr_find_image_atoms(bytes.data(), static_cast<int64_t>(bytes.size()), &list, &count, nullptr));
        ASSERT_EQ(c.found, count);
        if (count == 1) {
            EXPECT_EQ(7, list[0].imageID);
            EXPECT_EQ("data", bytes.substr(static_cast<size_t>(list[0].offset), static_cast<size_t>(list[0].size)));
        }
        std::free(list);
    }
}

TEST(SpriteWorld, SaysWhatItCannotDraw) {
    NEED_PICTURES();
    const std::string red = ImageIn("png", 4, 4, Solid(4, 4, kRed));
    const std::string wired =
        KeyFrame({red}, {Parent("sprt", 1, {Atom(BE32(4), 1, BE16(1)), Parent("evnt", 1, {Atom("actn", 1, "")})})});
    Pic frame;
    uint32_t cannot = 0;
    Draw(Properties(0, 0, 0, 2), 8, 8, {wired}, &frame, &cannot);
    EXPECT_EQ(static_cast<uint32_t>(kNRCannotDrawWired), cannot);

    const std::string referenced = Container(
        {Parent("dflt", 1, {Parent("imct", 1, {Parent("imag", 1, {Atom("imre", 1, "http://x"), Atom("imrt", 1, "url ")})})}),
         Sprite(1, Matrix(1, 0, 0, 1, 0, 0), 1, 0, 1)});
    Pic frame2;
    Draw(Properties(0, 0, 0, 2), 8, 8, {referenced}, &frame2, &cannot);
    EXPECT_EQ(static_cast<uint32_t>(kNRCannotDrawReference), cannot);

    Pic frame3;
    Draw(Properties(0, 0, 0, 2), 8, 8, {KeyFrame({red}, {Sprite(1, "", 1, 0, 1, 0x777)})}, &frame3, &cannot);
    EXPECT_EQ(static_cast<uint32_t>(kNRCannotDrawMode), cannot);
    EXPECT_EQ(kRed, At(frame3, 1, 1));
}

// ---- the work of a frame is bounded ----------------------------------------------

// `count` sprites of image 1 (4 x 4) scaled `scale` times from the frame's
// corner, sprite k in layer -k, so the last one is in front.
std::string LargeSprites(const std::string &image, int count, double scale) {
    std::vector<std::string> sprites;
    for (int k = 1; k <= count; ++k) sprites.push_back(Sprite(k, Matrix(scale, 0, 0, scale, 0, 0), 1, -k, k % 2 + 1));
    return KeyFrame({image, ImageIn("png", 4, 4, Solid(4, 4, kGreen))}, sprites);
}

struct BoundCase {
    const char *name;
    int side;        // of the square frame
    int sprites;
    double scale;
    int64_t drawn;   // pixels drawn
    int32_t left_out;
    Rgba front;      // the colour the frame shows
};

void PrintTo(const BoundCase &c, std::ostream *os) { *os << c.name; }

class FrameWork : public ::testing::TestWithParam<BoundCase> {};

// Each sprite draws only the frame's pixels that it covers, and the
// sprites that would take a frame past kNRPictureMostDrawn are left out.
TEST_P(FrameWork, StaysWithinTheFramesShare) {
    NEED_PICTURES();
    const BoundCase &c = GetParam();
    const std::string red = ImageIn("png", 4, 4, Solid(4, 4, kRed));
    const std::string sample = LargeSprites(red, c.sprites, c.scale);
    const std::string props = Properties(0, 0, 0xffff, 2);
    NRSpriteWorld world = nullptr;
    ASSERT_EQ(noErr, nr_sprite_world_new(props.data(), static_cast<int64_t>(props.size()), c.side, c.side, &world, nullptr));
    ASSERT_EQ(noErr, nr_sprite_world_apply(world, sample.data(), static_cast<int64_t>(sample.size()), nullptr));
    Pic frame;
    ASSERT_EQ(noErr, nr_sprite_world_draw(world, &frame, nullptr));
    EXPECT_EQ(c.drawn, nr_sprite_world_drawn_pixels(world));
    EXPECT_EQ(c.left_out, nr_sprite_world_left_out(world));
    EXPECT_EQ(c.left_out > 0 ? static_cast<uint32_t>(kNRCannotDrawTooMuch) : 0u,
              nr_sprite_world_cannot_draw(world) & kNRCannotDrawTooMuch);
    EXPECT_EQ(c.front, At(frame, c.side / 2, c.side / 2));
    EXPECT_EQ(c.front, At(frame, c.side - 1, c.side - 1));
    nr_sprite_world_dispose(world);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, FrameWork,
    ::testing::Values(
        // A sprite 10,000 times its size draws the frame's 1,600 pixels once.
        BoundCase{"one_huge_sprite_clipped_to_the_frame", 40, 1, 10000, 40 * 40, 0, kGreen},
        BoundCase{"many_huge_sprites_within_the_share", 64, 4096, 1000, 4096LL * 64 * 64, 0, kRed},
        // 2048 x 2048 is 4 Mi pixels: 16 of them fill the share, the 17th
        // (in front, green) is left out and the 16th (red) shows.
        BoundCase{"past_the_share_the_front_sprite_is_left_out", 2048, 17, 512,
                  static_cast<int64_t>(kNRPictureMostDrawn), 1, kRed}),
    [](const auto &info) { return std::string(info.param.name); });

// A caller's smaller share holds the same way; shares outside
// 0..kNRPictureMostDrawn are held to that range.
TEST(FrameWork, ACallersShare) {
    NEED_PICTURES();
    const std::string red = ImageIn("png", 4, 4, Solid(4, 4, kRed));
    const std::string sample = LargeSprites(red, 1, 10000);  // covers all 1,600 pixels
    const std::string props = Properties(0, 0, 0xffff, 2);
    const struct {
        int64_t share, drawn;
        int32_t left_out;
    } cases[] = {{1599, 0, 1}, {1600, 1600, 0}, {-5, 0, 1}, {INT64_MAX, 1600, 0}};
    for (const auto &c : cases) {
        NRSpriteWorld world = nullptr;
        ASSERT_EQ(noErr, nr_sprite_world_new(props.data(), static_cast<int64_t>(props.size()), 40, 40, &world, nullptr));
        nr_sprite_world_set_most_drawn(world, c.share);
        ASSERT_EQ(noErr, nr_sprite_world_apply(world, sample.data(), static_cast<int64_t>(sample.size()), nullptr));
        Pic frame;
        ASSERT_EQ(noErr, nr_sprite_world_draw(world, &frame, nullptr));
        EXPECT_EQ(c.drawn, nr_sprite_world_drawn_pixels(world)) << c.share;
        EXPECT_EQ(c.left_out, nr_sprite_world_left_out(world)) << c.share;
        nr_sprite_world_dispose(world);
    }
}

// A world keeps 4096 sprites a sample: the 4097th is left out, and said.
TEST(FrameWork, SpritesPastTheMostAreSaid) {
    NEED_PICTURES();
    const std::string red = ImageIn("png", 4, 4, Solid(4, 4, kRed));
    const std::string props = Properties(0, 0, 0xffff, 2);
    for (const int count : {4096, 4097}) {
        const std::string sample = LargeSprites(red, count, 1);
        NRSpriteWorld world = nullptr;
        ASSERT_EQ(noErr, nr_sprite_world_new(props.data(), static_cast<int64_t>(props.size()), 8, 8, &world, nullptr));
        ASSERT_EQ(noErr, nr_sprite_world_apply(world, sample.data(), static_cast<int64_t>(sample.size()), nullptr));
        EXPECT_EQ(count > 4096 ? static_cast<uint32_t>(kNRCannotDrawTooMany) : 0u,
                  nr_sprite_world_cannot_draw(world) & kNRCannotDrawTooMany)
            << count;
        nr_sprite_world_dispose(world);
    }
}

// ---- the tool -----------------------------------------------------------------

// A built sprite movie: a key frame with a PNG and an Animation image, then
// two overrides moving sprite 2; 20 x 16, background white, 30 units a sample.
std::string BuiltMovie() {
    const std::string red = ImageIn("png", 4, 4, Solid(4, 4, kRed));
    const std::string green = ImageIn("rle 24", 3, 3, Solid(3, 3, kGreen));
    std::vector<std::string> samples{
        KeyFrame({red, green}, {Sprite(1, Matrix(1, 0, 0, 1, 0, 0), 1, 0, 1), Sprite(2, Matrix(1, 0, 0, 1, 8, 8), 1, -1, 2)}),
        Container({Sprite(2, Matrix(1, 0, 0, 1, 12, 8), -1, 99999, 0)}),
        Container({Sprite(2, Matrix(1, 0, 0, 1, 16, 12), -1, 99999, 0)}),
    };
    TrackSpec t = Track("sprt", samples, {3});
    t.width = 20;
    t.height = 16;
    t.sample_duration = 30;
    // The properties as the real movie keeps them: a 'code' atom in minf.
    t.minf_extra = Box("code", Properties(0xffff, 0xffff, 0xffff, 4));
    return MovieBytes({t});
}

uint32_t Read32(const std::string &b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint8_t(b[at + 3]);
}

// The CRC that ends a PNG chunk: the reflected 0xEDB88320 polynomial, bit by bit.
uint32_t Crc(const std::string &bytes) {
    uint32_t c = 0xffffffffu;
    for (const char ch : bytes) {
        c ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    }
    return ~c;
}

// The chunk types of a PNG file, each chunk's CRC checked.
std::vector<std::string> Chunks(const std::string &png) {
    std::vector<std::string> types;
    EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n"), png.substr(0, 8));
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t len = Read32(png, at);
        types.push_back(png.substr(at + 4, 4));
        if (at + 12 + len > png.size()) break;
        EXPECT_EQ(Crc(png.substr(at + 4, 4 + len)), Read32(png, at + 8 + len)) << "chunk " << types.back();
        at += 12 + len;
    }
    EXPECT_EQ(png.size(), at);
    return types;
}

// The PNG file decoded back, through an image atom of codec 'png '.
void ReadPng(const std::string &path, Pic *pic) {
    const std::string png = ReadFile(path);
    const std::string imda = Imda("png ", 1, 1, 32, png);
    char *why = nullptr;
    ASSERT_EQ(noErr, nr_decode_image_atom(imda.data(), static_cast<int64_t>(imda.size()), pic, &why)) << path << ": " << why;
}

TEST(PictureTool, FramesOfABuiltMovieAndTheirAnimation) {
    const std::string movie = WriteFile("built_sprites.mov", BuiltMovie());
    const std::string dir = TempDir() + "/frames";
    const ToolRun run = RunTessik({"--movie", "--frames=" + dir, movie});
    if (!nr_pictures_supported()) {
        EXPECT_EQ(2, run.status);
        return;
    }
    ASSERT_EQ(0, run.status) << run.out;
    const Rgba kWhiteBg = kWhite;
    struct Where {
        int sample, x, y;
        Rgba colour;
    };
    const Where checks[] = {{1, 1, 1, kRed},  {1, 9, 9, kGreen},     {1, 13, 9, kWhiteBg},
                            {2, 9, 9, kWhiteBg}, {2, 13, 9, kGreen}, {3, 17, 13, kGreen}, {3, 19, 15, kWhiteBg}};
    for (const Where &w : checks) {
        char name[64];
        std::snprintf(name, sizeof name, "/track1_frame%04d.png", w.sample);
        Pic pic;
        ReadPng(dir + name, &pic);
        ASSERT_EQ(20, pic.width);
        ASSERT_EQ(16, pic.height);
        EXPECT_EQ(w.colour, At(pic, w.x, w.y)) << name << " at " << w.x << "," << w.y;
    }
    const std::string apng = ReadFile(dir + "/track1_animation.png");
    const std::vector<std::string> chunks = Chunks(apng);
    const std::vector<std::string> want{"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "fcTL", "fdAT", "IEND"};
    // The animation's chunks in order (runs of one kind as one), leaving
    // out what the PNG encoder adds beside the image (pHYs).
    std::vector<std::string> kinds;
    for (const std::string &c : chunks) {
        const bool animation = c == "IHDR" || c == "acTL" || c == "fcTL" || c == "IDAT" || c == "fdAT" || c == "IEND";
        if (animation && (kinds.empty() || kinds.back() != c || c == "fcTL")) kinds.push_back(c);
    }
    EXPECT_EQ(want, kinds);
    // acTL: 3 frames; the first fcTL: sequence 0, 20 x 16, 30/600 s = 1/20.
    const size_t ac = apng.find("acTL");
    EXPECT_EQ(BE32(3) + BE32(0), apng.substr(ac + 4, 8));
    const size_t fc = apng.find("fcTL");
    EXPECT_EQ(BE32(0) + BE32(20) + BE32(16) + BE32(0) + BE32(0) + BE16(1) + BE16(20), apng.substr(fc + 4, 24));
    // The animation's first frame is a PNG of its own: the first sample's.
    Pic first;
    ReadPng(dir + "/track1_animation.png", &first);
    EXPECT_EQ(kRed, At(first, 1, 1));
    const std::string manifest = ReadFile(dir + "/manifest.tsv");
    EXPECT_NE(std::string::npos, manifest.find("track1_frame0002.png\t1\t2\t30\t30\t600\t20\t16\twritten\n")) << manifest;
    // The animation's own row: no sample, the frames' whole duration.
    EXPECT_NE(std::string::npos, manifest.find("track1_animation.png\t1\t\t0\t90\t600\t20\t16\twritten\n")) << manifest;
    // Nothing is replaced: the same run again refuses every name.
    const ToolRun again = RunTessik({"--movie", "--frames=" + dir, movie});
    EXPECT_EQ(1, again.status);
}

// What the movie walk read of a sprite track's header and time-to-sample
// table decides whether the track opens; nothing is drawn.
TEST(SpriteTrack, OpensOnTheSizeAndTimesTheWalkRead) {
    struct Case {
        const char *name;
        uint32_t width, height;  // whole pixels, in 'tkhd'
        bool times_past_atom;    // the 'stts' count claims one entry more than the atom holds
        int status;
        const char *words;  // in the reason
    };
    const Case cases[] = {
        {"a track of 20 x 16", 20, 16, false, noErr, ""},
        {"no size: the sprites give it", 0, 0, false, noErr, ""},
        {"wider than a picture", kNRPictureMaxSide + 1, 16, false, paramErr, "the track's size, 8193x16, is outside"},
        {"more pixels than a picture", 8192, 8192, false, paramErr, "the track's size, 8192x8192, is outside"},
        {"a time-to-sample count past its atom", 20, 16, true, paramErr, "time-to-sample table is damaged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TrackSpec t = Track("sprt", {Container({Sprite(2, Matrix(1, 0, 0, 1, 12, 8), -1, 99999, 0)})}, {1});
        t.width = c.width;
        t.height = c.height;
        t.sample_duration = 30;
        std::string bytes = MovieBytes({t});
        if (c.times_past_atom) {
            const size_t stts = bytes.find("stts");
            ASSERT_NE(std::string::npos, stts);
            bytes.replace(stts + 8, 4, BE32(2));  // past the type, version and flags
        }
        const std::string movie = WriteFile("sprite_track_open.mov", bytes);
        NrMovieScan scan;
        ASSERT_EQ(0, nr_find_movie_containers_quiet(movie.c_str(), &scan, nullptr));
        NRSpriteTrack track = nullptr;
        char *why = nullptr;
        EXPECT_EQ(c.status, nr_sprite_track_open(&scan, 1, &track, &why));
        const std::string reason = why != nullptr ? why : "";
        std::free(why);
        EXPECT_NE(std::string::npos, reason.find(c.words)) << reason;
        EXPECT_EQ(c.status == noErr, track != nullptr);
        nr_sprite_track_dispose(track);
        nr_dispose_movie_scan(&scan);
    }
}

TEST(PictureTool, ImagesOfTheRealMovieAndOfASettingsFile) {
    const std::string dir = TempDir() + "/images";
    const ToolRun run = RunTessik({"--movie", "--images=" + dir, kMovie});
    if (!nr_pictures_supported()) {
        EXPECT_EQ(2, run.status);
        return;
    }
    ASSERT_EQ(0, run.status) << run.out;
    const std::string manifest = ReadFile(dir + "/manifest.tsv");
    EXPECT_EQ(8, std::count(manifest.begin(), manifest.end(), '\n')) << manifest;
    for (const RealImage &im : kRealImages) {
        std::string word = im.name;
        std::replace(word.begin(), word.end(), ' ', '-');
        const std::string name = "track1_sample0001_image" + std::to_string(im.id) + "_" + word + ".png";
        Pic pic;
        ReadPng(dir + "/" + name, &pic);
        EXPECT_EQ(im.width, pic.width) << name;
        EXPECT_EQ(im.height, pic.height) << name;
        EXPECT_NE(std::string::npos, manifest.find(name + "\t1\t1\t" + std::to_string(im.id) + "\t" + im.name +
                                                   "\trle \t" + std::to_string(im.width) + "\t" +
                                                   std::to_string(im.height) + "\twritten\n"))
            << manifest;
    }
    const std::string dir2 = TempDir() + "/images2";
    const ToolRun file = RunTessik({"--images=" + dir2, kReal + "montemedia_sprite_sample_1.qtac"});
    ASSERT_EQ(0, file.status);
    Pic pic;
    ReadPng(dir2 + "/image4_hummer-3.png", &pic);
    EXPECT_EQ(116, pic.width);
    EXPECT_EQ(113, pic.height);
}

// A second run into a folder is refused whole with the way to --force;
// --force replaces what the first run wrote (a frame it drew fewer times
// too) and keeps what it did not write, a file in the way among them.
TEST(PictureTool, ASecondRunNeedsForceWhichReplacesOnlyTheFirstRunsFiles) {
    if (!nr_pictures_supported()) {
        EXPECT_EQ(2, RunTessik({"--movie", "--frames=" + TempDir() + "/again", "--force", kMovie}).status);
        return;
    }
    struct Case {
        const char *flag;
        std::string input;
        std::vector<std::string> written;  // some files the run writes
    };
    const Case cases[] = {
        {"--frames", kMovie, {"track1_frame0001.png", "track1_frame0006.png", "track1_animation.png"}},
        {"--images", kMovie, {"track1_sample0001_image1_red-flowers-dark.png"}},
        {"--images", kReal + "montemedia_sprite_sample_1.qtac", {"image4_hummer-3.png"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.flag) + " " + c.input);
        const std::string sub = "again" + std::string(c.flag + 2) + std::to_string(c.input.size());
        const std::string dir = TempDir() + "/" + sub;
        std::vector<std::string> args;
        if (c.input == kMovie) args.push_back("--movie");
        args.push_back(std::string(c.flag) + "=" + dir);
        args.push_back(c.input);
        ASSERT_EQ(0, RunTessik(args).status);
        WriteFile(sub + "/notes.txt", "mine");
        WriteFile(sub + "/" + c.written[0], "stale");
        // Refused before anything is written: the stale file stays.
        const ToolRunWithErrors refused = RunTessikWithErrors(args);
        EXPECT_EQ(1, refused.status);
        EXPECT_EQ("tessik: " + dir + " holds what an earlier --images or --frames wrote (its manifest.tsv): give "
                  "--force to replace it\n", refused.err);
        EXPECT_EQ("stale", ReadFile(dir + "/" + c.written[0]));
        args.push_back("--force");
        const ToolRunWithErrors forced = RunTessikWithErrors(args);
        EXPECT_EQ(0, forced.status) << forced.err;
        EXPECT_EQ("", forced.err);
        for (const std::string &name : c.written) {
            EXPECT_EQ(std::string("\x89PNG"), ReadFile(dir + "/" + name).substr(0, 4)) << name;
        }
        EXPECT_EQ("mine", ReadFile(dir + "/notes.txt"));
    }
    // A file in the way that no earlier run's manifest lists is kept, even
    // with --force, and said once more at the end.
    const std::string dir = TempDir() + "/in-the-way";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0777));
    WriteFile("in-the-way/track1_sample0001_image2_hummer-1.png", "mine");
    const ToolRunWithErrors kept = RunTessikWithErrors({"--movie", "--images=" + dir, "--force", kMovie});
    EXPECT_EQ(1, kept.status);
    EXPECT_EQ("mine", ReadFile(dir + "/track1_sample0001_image2_hummer-1.png"));
    EXPECT_NE(std::string::npos, kept.err.find(dir + ": 1 file was already there and kept")) << kept.err;
    // Frames too: the manifest says which frame and animation were in the
    // way and not saved, and a later --force leaves them be.
    const std::string frames = TempDir() + "/frames-in-the-way";
    ASSERT_EQ(0, mkdir(frames.c_str(), 0777));
    WriteFile("frames-in-the-way/track1_frame0002.png", "mine");
    WriteFile("frames-in-the-way/track1_animation.png", "my animation");
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "first run");
        std::vector<std::string> args{"--movie", "--frames=" + frames, kMovie};
        if (force) args.push_back("--force");
        const ToolRunWithErrors run = RunTessikWithErrors(args);
        EXPECT_EQ(1, run.status) << run.err;
        EXPECT_EQ("mine", ReadFile(frames + "/track1_frame0002.png"));
        EXPECT_EQ("my animation", ReadFile(frames + "/track1_animation.png"));
        EXPECT_EQ(std::string("\x89PNG"), ReadFile(frames + "/track1_frame0003.png").substr(0, 4));
        const std::string manifest = ReadFile(frames + "/manifest.tsv");
        EXPECT_EQ(0u, manifest.find("file\ttrack\tsample\ttime\tduration\ttime scale\twidth\theight\tstatus\n"))
            << manifest;
        EXPECT_NE(std::string::npos, manifest.find("track1_frame0002.png\t1\t2\t40\t40\t600\t240\t160\tnot saved: "))
            << manifest;
        EXPECT_NE(std::string::npos, manifest.find("track1_frame0003.png\t1\t3\t80\t40\t600\t240\t160\twritten\n"))
            << manifest;
        EXPECT_NE(std::string::npos, manifest.find("track1_animation.png\t1\t\t0\t240\t600\t240\t160\tnot saved: "))
            << manifest;
    }
    // The frames' manifest of earlier versions had no status: --force takes
    // its frames, and their track's animation, as that run's own.
    const std::string old = TempDir() + "/frames-of-old";
    ASSERT_EQ(0, mkdir(old.c_str(), 0777));
    WriteFile("frames-of-old/manifest.tsv", "file\ttrack\tsample\ttime\tduration\ttime scale\twidth\theight\n"
                                           "track1_frame0001.png\t1\t1\t0\t40\t600\t240\t160\n");
    WriteFile("frames-of-old/track1_frame0001.png", "stale");
    WriteFile("frames-of-old/track1_animation.png", "stale");
    const ToolRunWithErrors replaced = RunTessikWithErrors({"--movie", "--frames=" + old, "--force", kMovie});
    EXPECT_EQ(0, replaced.status) << replaced.err;
    EXPECT_EQ(std::string("\x89PNG"), ReadFile(old + "/track1_frame0001.png").substr(0, 4));
    EXPECT_EQ(std::string("\x89PNG"), ReadFile(old + "/track1_animation.png").substr(0, 4));
    // --frames is a movie's: on a settings file it says so.
    const ToolRunWithErrors settings = RunTessikWithErrors({"--frames=" + dir, kReal + "montemedia_sprite_sample_1.qtac"});
    EXPECT_EQ(2, settings.status);
    EXPECT_EQ(0u, settings.err.find("tessik: --frames draws the sprite tracks of a movie: --movie --frames=DIR MOVIE\n"))
        << settings.err;
}

TEST(PictureTool, UndecodableImagesAreReportedAndSkipped) {
    const std::string red = nr_pictures_supported() ? ImageIn("png", 2, 2, Solid(2, 2, kRed)) : std::string();
    const std::string file = WriteFile(
        "bad_images.qtac",
        KeyFrame({Imda("xyzw", 2, 2, 32, "1234"), red, Imda("png ", 2, 2, 32, std::string(20, 'x'))}, {}));
    const std::string dir = TempDir() + "/bad";
    const ToolRun run = RunTessik({"--images=" + dir, file});
    if (!nr_pictures_supported()) {
        EXPECT_EQ(2, run.status);
        return;
    }
    EXPECT_EQ(1, run.status);
    struct stat st;
    EXPECT_EQ(0, stat((dir + "/image2.png").c_str(), &st));
    EXPECT_NE(0, stat((dir + "/image1.png").c_str(), &st));
    EXPECT_NE(0, stat((dir + "/image3.png").c_str(), &st));
    const std::string manifest = ReadFile(dir + "/manifest.tsv");
    EXPECT_NE(std::string::npos, manifest.find("skipped: no decoder for codec 'xyzw'")) << manifest;
    EXPECT_NE(std::string::npos, manifest.find("image3.png\t\t\t3\t\tpng \t\t\tskipped: the image data is damaged")) << manifest;
}

// A frame whose sprites would draw past its share: the frames are still
// written, one line names the frame where sprites were left out, and the
// movie's summary says it once.
TEST(PictureTool, FramesPastTheirShareNameTheFrame) {
    NEED_PICTURES();
    const std::string red = ImageIn("png", 4, 4, Solid(4, 4, kRed));
    // 17 sprites over 2048 x 2048 (16 fill the share), then a frame of one.
    TrackSpec t = Track("sprt", {LargeSprites(red, 17, 512), LargeSprites(red, 1, 512)}, {2});
    t.width = 2048;
    t.height = 2048;
    t.sample_duration = 30;
    const std::string movie = WriteFile("large_sprites.mov", MovieBytes({t}));
    const std::string dir = TempDir() + "/large-sprite-frames";
    const std::string err = TempDir() + "/large-sprite-frames.err";
    const ToolRun run = RunTessik({"--movie", "--frames=" + dir, movie}, [&] {
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
    });
    EXPECT_EQ(0, run.status) << run.out;
    const std::string said = ReadFile(err);
    EXPECT_NE(std::string::npos,
              said.find(", track 1, sample 1: 1 sprite left out: drawn together, the frame's sprites would draw more "
                        "than 67108864 pixels\n"))
        << said;
    EXPECT_EQ(std::string::npos, said.find("sample 2:")) << said;
    EXPECT_NE(std::string::npos, said.find("not drawn as the movie shows it: sprites past a frame's share")) << said;
    Pic first;
    ReadPng(dir + "/track1_frame0001.png", &first);
    EXPECT_EQ(kRed, At(first, 2047, 2047));
}

// A track that cannot be drawn (no size in its header, and no sprite that
// gives one) stops at its first frame: the error names the sample, no
// frame or animation is written, and the run fails.
TEST(PictureTool, FramesThatCannotBeDrawnNameTheSample) {
    NEED_PICTURES();
    const std::string empty = Container({Atom("sprt", 1, std::string())});
    TrackSpec t = Track("sprt", {empty, empty}, {2});
    t.sample_duration = 30;
    const std::string movie = WriteFile("sizeless_sprites.mov", MovieBytes({t}));
    const std::string dir = TempDir() + "/sizeless-frames";
    const ToolRunWithErrors run = RunTessikWithErrors({"--movie", "--frames=" + dir, movie});
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_NE(std::string::npos,
              run.err.find(", track 1, sample 1: the track's size is not known and its sprites give none\n"))
        << run.err;
    EXPECT_NE(0, access((dir + "/track1_frame0001.png").c_str(), F_OK));
    EXPECT_NE(0, access((dir + "/track1_animation.png").c_str(), F_OK));
}

// ---- the movie page (--movie --html) -------------------------------------

// The text of the page's pictures element.
std::string PicturesOf(const std::string &page) {
    const std::string open = "<script id=\"tessik-pictures\" type=\"application/json\">";
    const size_t at = page.find(open);
    if (at == std::string::npos) return std::string();
    const size_t from = at + open.size();
    return page.substr(from, page.find("</script>", from) - from);
}

// The records that begin with `head` (`{"sample": `...), each up to its
// closing brace (no record here holds another or a brace in a string).
std::vector<std::string> Records(const std::string &text, const std::string &head) {
    std::vector<std::string> out;
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1))
        out.push_back(text.substr(at, text.find('}', at) - at + 1));
    return out;
}

// The raw value of `"key": ` in a record: a number, or a string without its quotes.
std::string Field(const std::string &record, const std::string &key) {
    const std::string k = "\"" + key + "\": ";
    const size_t at = record.find(k);
    if (at == std::string::npos) return "(none)";
    size_t from = at + k.size();
    if (record[from] == '"') return record.substr(from + 1, record.find('"', from + 1) - from - 1);
    return record.substr(from, record.find_first_of(",}]", from) - from);
}

std::string FromBase64(const std::string &text) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const char *digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char *d = c != '\0' ? std::strchr(digits, c) : nullptr;
        if (d == nullptr) continue;
        acc = (acc << 6) | static_cast<uint32_t>(d - digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

// Decodes a PNG file's bytes.
void DecodePng(const std::string &png, Pic *pic) {
    const std::string imda = Imda("png ", 1, 1, 32, png);
    char *why = nullptr;
    ASSERT_EQ(noErr, nr_decode_image_atom(imda.data(), static_cast<int64_t>(imda.size()), pic, &why)) << why;
}

TEST_F(RealMovie, PageHoldsEachFrameAndImageAsTheLibraryDrawsThem) {
    const ToolRun run = RunTessik({"--movie", "--html", kMovie});
    ASSERT_EQ(0, run.status);
    const std::string pictures = PicturesOf(run.out);
    ASSERT_EQ(0u, pictures.find("{\"supported\": true")) << pictures.substr(0, 200);
    // The policy lets images come from data URIs and nowhere else.
    EXPECT_NE(std::string::npos, run.out.find("; img-src data:; "));
    EXPECT_EQ(std::string::npos, run.out.find("blob:"));

    NrMovieScan scan;
    ASSERT_EQ(0, nr_find_movie_containers_quiet(kMovie.c_str(), &scan, nullptr));
    NRSpriteTrack track = nullptr;
    ASSERT_EQ(noErr, nr_sprite_track_open(&scan, 1, &track, nullptr));
    const std::vector<std::string> frames = Records(pictures, "{\"sample\": ");
    ASSERT_EQ(6u, frames.size());
    EXPECT_NE(std::string::npos, pictures.find("\"shown\": 6, \"cannotDraw\": []"));
    for (uint32_t s = 1; s <= 6; ++s) {
        const std::string &f = frames[s - 1];
        EXPECT_EQ(std::to_string(s), Field(f, "sample"));
        EXPECT_EQ(std::to_string((s - 1) * 40), Field(f, "time")) << f.substr(0, 120);
        EXPECT_EQ("40", Field(f, "duration"));
        EXPECT_EQ("240", Field(f, "width"));
        EXPECT_EQ("160", Field(f, "height"));
        Pic want, got;
        ASSERT_EQ(noErr, nr_sprite_track_frame(track, s, &want, nullptr, nullptr));
        DecodePng(FromBase64(Field(f, "png")), &got);
        ASSERT_EQ(want.width, got.width);
        ASSERT_EQ(want.height, got.height);
        EXPECT_EQ(0, std::memcmp(want.pixels, got.pixels, static_cast<size_t>(want.width) * want.height * 4))
            << "frame " << s;
    }
    nr_sprite_track_dispose(track);
    nr_dispose_movie_scan(&scan);

    // The key frame's seven images, in the container of sample 1 (the
    // second in the list, after the track's properties).
    const std::vector<std::string> images = Records(pictures, "{\"id\": ");
    ASSERT_EQ(7u, images.size());
    EXPECT_NE(std::string::npos, pictures.find("{\"container\": 1, \"found\": 7, \"images\": [")) << pictures.substr(0, 80);
    EXPECT_NE(std::string::npos, pictures.find("\"imagesFound\": 7, \"imagesShown\": 7}"));
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(std::to_string(kRealImages[i].id), Field(images[i], "id"));
        EXPECT_EQ(kRealImages[i].name, Field(images[i], "name"));
        Pic want, got;
        Decode(static_cast<int>(i), &want);
        DecodePng(FromBase64(Field(images[i], "png")), &got);
        ASSERT_EQ(kRealImages[i].width, got.width) << kRealImages[i].name;
        ASSERT_EQ(kRealImages[i].height, got.height) << kRealImages[i].name;
        EXPECT_EQ(0, std::memcmp(want.pixels, got.pixels, static_cast<size_t>(got.width) * got.height * 4))
            << kRealImages[i].name;
    }
}

// An image that cannot be decoded keeps its place with the decoder's
// reason; the frames that needed it say what they leave out.
TEST_F(RealMovie, PageSaysWhyAnImageIsMissing) {
    std::string bytes = ReadFile(kMovie);
    const size_t second = bytes.find("imda", bytes.find("imda") + 1);
    ASSERT_EQ("rle ", bytes.substr(second + 20, 4));
    bytes.replace(second + 20, 4, "zzzz");
    const ToolRun run = RunTessik({"--movie", "--html", WriteFile("undecodable.mov", bytes)});
    ASSERT_EQ(0, run.status);
    const std::string pictures = PicturesOf(run.out);
    const std::vector<std::string> records = Records(pictures, "{\"id\": ");
    ASSERT_EQ(7u, records.size());
    // The same change in the key frame alone, decoded here: the reason the page should give.
    std::string changed = key;
    const NRImageAtom &im = images.at(1);
    ASSERT_EQ("rle ", changed.substr(static_cast<size_t>(im.offset) + 4, 4));
    changed.replace(static_cast<size_t>(im.offset) + 4, 4, "zzzz");
    Pic none;
    char *why = nullptr;
    ASSERT_NE(noErr, nr_decode_image_atom(changed.data() + im.offset, im.size, &none, &why));
    ASSERT_NE(nullptr, why);
    EXPECT_EQ(why, Field(records[1], "why"));
    std::free(why);
    EXPECT_EQ("(none)", Field(records[1], "png"));
    EXPECT_NE("(none)", Field(records[2], "png"));
    EXPECT_NE(std::string::npos,
              pictures.find("\"cannotDraw\": [\"" + std::string(nr_cannot_draw_text(kNRCannotDrawImage)) + "\"]"));
}

// A movie of more frames than the page holds: the first 300 of its track
// and the first 300 of its images, the counts said for the page's note.
// Each sample is a key frame of its own colour, so a frame shows which
// sample drew it.
TEST(MoviePage, AMovieOfManyFramesGivesThePageTheFirstOnes) {
    NEED_PICTURES();
    const auto colour = [](uint32_t s) { return Rgba{uint8_t(s), uint8_t(s >> 8), 200, 255}; };
    std::vector<std::string> samples;
    for (uint32_t s = 1; s <= 340; ++s)
        samples.push_back(KeyFrame({ImageIn("png", 4, 4, Solid(4, 4, colour(s)))},
                                   {Sprite(1, Matrix(1, 0, 0, 1, 2, 2), 1, 0, 1)}));
    TrackSpec t = Track("sprt", samples, {340});
    t.width = 8;
    t.height = 8;
    t.sample_duration = 30;
    const std::string movie = WriteFile("many_frames.mov", MovieBytes({t}));
    const ToolRun run = RunTessik({"--movie", "--html", movie});
    ASSERT_EQ(0, run.status);
    const std::string pictures = PicturesOf(run.out);
    ASSERT_EQ(0u, pictures.find("{\"supported\": true, \"tracks\": [{\"track\": 1, \"samples\": 340, "))
        << pictures.substr(0, 200);
    const std::vector<std::string> frames = Records(pictures, "{\"sample\": ");
    ASSERT_EQ(300u, frames.size());
    EXPECT_NE(std::string::npos, pictures.find("], \"shown\": 300, \"cannotDraw\": ["));
    for (uint32_t s : {1u, 2u, 299u, 300u}) {
        const std::string &f = frames[s - 1];
        EXPECT_EQ(std::to_string(s), Field(f, "sample"));
        EXPECT_EQ(std::to_string((s - 1) * 30), Field(f, "time"));
        Pic frame;
        DecodePng(FromBase64(Field(f, "png")), &frame);
        ASSERT_EQ(8, frame.width);
        EXPECT_EQ(colour(s), At(frame, 3, 3)) << "frame " << s;
    }
    // 340 containers of one image each: every one counted, 300 decoded.
    const std::vector<std::string> images = Records(pictures, "{\"id\": ");
    ASSERT_EQ(300u, images.size());
    Pic last;
    DecodePng(FromBase64(Field(images.back(), "png")), &last);
    EXPECT_EQ(colour(300), At(last, 0, 0));
    EXPECT_NE(std::string::npos, pictures.find("\"imagesFound\": 340, \"imagesShown\": 300}"));
    // A container past the budget is listed with its count and no images.
    EXPECT_NE(std::string::npos, pictures.find("{\"container\": 339, \"found\": 1, \"images\": []}"));
}

// Big frames that compress to little still end the page's share: 32 Mi
// pixels of frames, here 8 of 2048 x 2048.
TEST(MoviePage, BigFramesStopAtThePixelShare) {
    NEED_PICTURES();
    std::vector<std::string> samples(12, KeyFrame({ImageIn("png", 4, 4, Solid(4, 4, kRed))},
                                                  {Sprite(1, Matrix(1, 0, 0, 1, 0, 0), 1, 0, 1)}));
    TrackSpec t = Track("sprt", samples, {12});
    t.width = 2048;
    t.height = 2048;
    const std::string movie = WriteFile("big_frames.mov", MovieBytes({t}));
    const ToolRun run = RunTessik({"--movie", "--html", movie});
    ASSERT_EQ(0, run.status);
    const std::string pictures = PicturesOf(run.out);
    const std::vector<std::string> frames = Records(pictures, "{\"sample\": ");
    ASSERT_EQ(8u, frames.size()) << pictures.substr(0, 300);
    EXPECT_EQ("2048", Field(frames[0], "width"));
    EXPECT_NE(std::string::npos, pictures.find("], \"shown\": 8, \"cannotDraw\": ["));
    EXPECT_LT(run.out.size(), size_t{4} << 20);
}

// Without libavcodec the page says why it has no pictures. A build with it
// runs the tool where the libraries cannot be loaded: a folder first on the
// loader's path holds empty files under their names, which the loader
// finds and refuses ("file too short") instead of the real ones.
TEST(MoviePage, WithoutPictureSupportThePageSaysWhy) {
    const std::string folder = TempDir() + "/no-libav";
    mkdir(folder.c_str(), 0755);
    for (const char *base : {"avutil", "avcodec", "swscale"}) {
        for (int major = 50; major <= 70; ++major) WriteFile("no-libav/lib" + std::string(base) + ".so." + std::to_string(major), "");
    }
    const ToolRun run = RunTessik({"--movie", "--html", kMovie}, [&] { setenv("LD_LIBRARY_PATH", folder.c_str(), 1); });
    ASSERT_EQ(0, run.status);
    const std::string why = nr_pictures_supported()
                                ? "image support needs libavcodec, libavutil and libswscale, which cannot be loaded"
                                : "this build has no image support (it was built without libavcodec)";
    EXPECT_EQ("{\"supported\": false, \"why\": \"" + why + "\"}", PicturesOf(run.out));
}

// ---- sprite tracks as video ----------------------------------------------------

// What ffprobe says of a video file's first video stream, its frames' times
// in seconds, its streams' kinds and its length.
struct Probed {
    std::string codec, pix_fmt, sound_codec;
    int width = 0, height = 0, streams = 0;
    std::vector<double> times;
    double duration = 0;
};

Probed ProbeVideo(const std::string &file) {
    Probed p;
    const auto fields = ffmpegsupport::Probe(file);
    const auto get = [&](const std::string &k) { return fields.count(k) ? fields.at(k) : std::string(); };
    p.codec = get("v.codec_name");
    p.pix_fmt = get("v.pix_fmt");
    p.sound_codec = get("a.codec_name");
    p.width = std::atoi(get("v.width").c_str());
    p.height = std::atoi(get("v.height").c_str());
    p.streams = std::atoi(get("streams").c_str());
    p.duration = std::atof(get("format.duration").c_str());
    const ffmpegsupport::Ran r = ffmpegsupport::RunArgs({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                                         "-show_entries", "frame=pts_time", "-of", "csv=p=0", file});
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) p.times.push_back(std::atof(line.c_str()));
    return p;
}

// The names in a folder, "." and ".." left out, sorted.
std::vector<std::string> Names(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string FreshFolder(const std::string &name) {
    const std::string folder = TempDir() + "/" + name;
    mkdir(folder.c_str(), 0755);
    return folder;
}

// The built movie's sprite track with durations that vary (30, 90 and 45
// of 600), and when `sound` a sound track of 16-bit samples at 600 a second
// beside it; `sprites` sprite tracks.
std::string VariedMovie(bool sound, int sprites = 1) {
    const std::string red = ImageIn("png", 4, 4, Solid(4, 4, kRed));
    const std::string green = ImageIn("rle 24", 3, 3, Solid(3, 3, kGreen));
    std::vector<TrackSpec> tracks;
    for (int i = 0; i < sprites; ++i) {
        TrackSpec t = Track("sprt",
                            {KeyFrame({red, green}, {Sprite(1, Matrix(1, 0, 0, 1, 0, 0), 1, 0, 1),
                                                     Sprite(2, Matrix(1, 0, 0, 1, 8, 8), 1, -1, 2)}),
                             Container({Sprite(2, Matrix(1, 0, 0, 1, 12, 8), -1, 99999, 0)}),
                             Container({Sprite(2, Matrix(1, 0, 0, 1, 16, 12), -1, 99999, 0)})},
                            {3});
        t.width = 20;
        t.height = 16;
        t.stts = {{1, 30}, {1, 90}, {1, 45}};
        t.duration = 165;
        t.minf_extra = Box("code", Properties(0xffff, 0xffff, 0xffff, 4));
        tracks.push_back(t);
    }
    if (sound) {
        std::vector<std::string> samples;
        for (int i = 0; i < 165; ++i) samples.push_back(BE16(static_cast<uint16_t>(i * 300)));
        TrackSpec s = Track("soun", samples, {165});
        s.format = "twos";
        // Version 0: 1 channel of 16 bits, no compression, 600 samples a second.
        s.description_extra = BE16(0) + BE16(0) + BE32(0) + BE16(1) + BE16(16) + BE16(0) + BE16(0) + BE32(600u << 16);
        s.stts = {{165, 1}};
        s.duration = 165;
        tracks.insert(tracks.begin(), s);
    }
    return MovieBytes(tracks);
}

// The real movie in each container: the codec and pixel format each gets,
// its size, one frame per sample at the samples' times (40 of 600 apart;
// Matroska and WebM keep milliseconds), and the last frame lasting its
// duration.
TEST(VideoTool, TheRealMovieInEachContainer) {
    NEED_PICTURES();
    NEED_FFMPEG();
    struct Case {
        const char *extension, *codec, *pix_fmt;
        double precision;  // of the container's times, in seconds
    };
    const Case cases[] = {
        {"mkv", "ffv1", "bgra", 0.0005},
        {"mp4", "h264", "yuv420p", 1e-6},
        {"webm", "vp9", "yuv420p", 0.0005},
        {"mov", "qtrle", "argb", 1e-6},
    };
    const std::string folder = FreshFolder("video-real");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extension);
        const std::string out = folder + "/real." + c.extension;
        const ffmpegsupport::Ran run = ffmpegsupport::Tessik({"--movie", "--video=" + out, kMovie});
        ASSERT_EQ(0, run.status) << run.err;
        EXPECT_EQ("", run.err);
        EXPECT_NE(std::string::npos, run.out.find(", 6 frames, 240x160, ")) << run.out;
        const Probed p = ProbeVideo(out);
        EXPECT_EQ(c.codec, p.codec);
        EXPECT_EQ(c.pix_fmt, p.pix_fmt);
        EXPECT_EQ(240, p.width);
        EXPECT_EQ(160, p.height);
        EXPECT_EQ(1, p.streams);
        ASSERT_EQ(6u, p.times.size());
        for (size_t i = 0; i < p.times.size(); ++i) EXPECT_NEAR(i * 40 / 600.0, p.times[i], c.precision) << "frame " << i;
        EXPECT_NEAR(240 / 600.0, p.duration, c.precision);
    }
    // Only the four videos are left: no temporary beside them.
    EXPECT_EQ((std::vector<std::string>{"real.mkv", "real.mov", "real.mp4", "real.webm"}), Names(folder));
}

// FFV1 keeps every pixel: each frame of the .mkv decoded is the PNG that
// --frames writes for that sample; and so is each of the .mov's
// Animation frames, of 32 bits.
TEST(VideoTool, LosslessFramesEqualThePngsOfFrames) {
    NEED_PICTURES();
    NEED_FFMPEG();
    const std::string folder = FreshFolder("video-lossless");
    ASSERT_EQ(0, RunTessik({"--movie", "--frames=" + folder + "/frames", kMovie}).status);
    for (const char *extension : {"mkv", "mov"}) {
        SCOPED_TRACE(extension);
        const std::string out = folder + "/real." + extension;
        ASSERT_EQ(0, ffmpegsupport::Tessik({"--movie", "--video=" + out, kMovie}).status);
        const ffmpegsupport::Ran raw = ffmpegsupport::RunArgs(
            {"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
        ASSERT_EQ(0, raw.status) << raw.err;
        const size_t frame_size = 240 * 160 * 4;
        ASSERT_EQ(6 * frame_size, raw.out.size());
        for (int s = 1; s <= 6; ++s) {
            char name[64];
            std::snprintf(name, sizeof name, "/frames/track1_frame%04d.png", s);
            Pic png;
            ReadPng(folder + name, &png);
            ASSERT_EQ(240, png.width);
            ASSERT_EQ(160, png.height);
            EXPECT_EQ(0, std::memcmp(png.pixels, raw.out.data() + (s - 1) * frame_size, frame_size)) << "frame " << s;
        }
    }
}

// Samples of different durations keep their own times and durations (a
// variable frame rate), and the movie's sound is copied where the container
// takes its codec (16-bit PCM: QuickTime and Matroska do, MP4 does not, and
// says so).
TEST(VideoTool, VaryingDurationsAndTheSound) {
    NEED_PICTURES();
    NEED_FFMPEG();
    const std::string movie = WriteFile("video_varied.mov", VariedMovie(true));
    const std::string folder = FreshFolder("video-varied");
    struct Case {
        const char *extension;
        const char *sound;  // the sound's codec in the video; "" for none
        double precision;
    };
    const Case cases[] = {{"mov", "pcm_s16be", 1e-6}, {"mkv", "pcm_s16be", 0.0005}, {"mp4", "", 1e-6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extension);
        const std::string out = folder + "/varied." + c.extension;
        const ffmpegsupport::Ran run = ffmpegsupport::Tessik({"--movie", "--video=" + out, movie});
        ASSERT_EQ(0, run.status) << run.err;
        const Probed p = ProbeVideo(out);
        EXPECT_EQ(20, p.width);
        EXPECT_EQ(16, p.height);
        ASSERT_EQ(3u, p.times.size());
        EXPECT_NEAR(0.0, p.times[0], c.precision);
        EXPECT_NEAR(30 / 600.0, p.times[1], c.precision);
        EXPECT_NEAR(120 / 600.0, p.times[2], c.precision);
        EXPECT_NEAR(165 / 600.0, p.duration, c.precision);
        EXPECT_EQ(c.sound, p.sound_codec);
        EXPECT_EQ(c.sound[0] != '\0' ? 2 : 1, p.streams);
        if (c.sound[0] != '\0') {
            EXPECT_NE(std::string::npos, run.out.find("with the movie's sound")) << run.out;
            EXPECT_EQ("", run.err);
        } else {
            EXPECT_NE(std::string::npos, run.err.find("the sound is not copied: a mp4 file cannot hold its codec"))
                << run.err;
        }
    }
}

// Which sprite track: the first unless --track=N, and the line says which
// were left.
TEST(VideoTool, TrackPicksOneOfSeveral) {
    NEED_PICTURES();
    NEED_FFMPEG();
    const std::string movie = WriteFile("video_two_tracks.mov", VariedMovie(false, 2));
    const std::string folder = FreshFolder("video-tracks");
    const ffmpegsupport::Ran first = ffmpegsupport::Tessik({"--movie", "--video=" + folder + "/a.mov", movie});
    ASSERT_EQ(0, first.status) << first.err;
    EXPECT_NE(std::string::npos, first.err.find("rendering sprite track 1; one was left (of sprite tracks 1, 2)"))
        << first.err;
    EXPECT_NE(std::string::npos, first.out.find(": track 1 of ")) << first.out;
    const ffmpegsupport::Ran second =
        ffmpegsupport::Tessik({"--movie", "--video=" + folder + "/b.mov", "--track=2", movie});
    ASSERT_EQ(0, second.status) << second.err;
    EXPECT_EQ("", second.err);
    EXPECT_NE(std::string::npos, second.out.find(": track 2 of ")) << second.out;
}

// What is refused, each in one line with the status 2, leaving no file
// behind: OUT is the folder's only change, and only
// after a success.
TEST(VideoTool, RefusalsLeaveNothingBehind) {
    NEED_PICTURES();
    NEED_FFMPEG();
    const std::string sprites = WriteFile("video_refusals.mov", VariedMovie(true));
    TrackSpec sound = Track("soun", {BE16(1), BE16(2)}, {2});
    const std::string no_sprites = WriteFile("video_no_sprites.mov", MovieBytes({sound}));
    const std::string folder = FreshFolder("video-refusals");
    WriteFile("video-refusals/taken.mkv", "keep me");
    struct Case {
        const char *name;
        std::vector<std::string> args;  // OUT is in the folder
        int status;
        const char *said;
    };
    const std::string in = folder + "/";
    const Case cases[] = {
        {"no sprite track", {"--movie", "--video=" + in + "x.mkv", no_sprites}, 2, "has no sprite track to render"},
        {"taken", {"--movie", "--video=" + in + "taken.mkv", sprites}, 2, "taken.mkv: already exists; give --force"},
        {"extension", {"--movie", "--video=" + in + "x.avi", sprites}, 2, "the extension '.avi' picks no video container: name the file .mkv, .mp4, .webm or .mov"},
        {"no extension", {"--movie", "--video=" + in + "x", sprites}, 2, "a name without an extension picks no video"},
        {"no such codec", {"--movie", "--video=" + in + "x.mkv", "--codec=nonesuch", sprites}, 2, "libavcodec has no video encoder named 'nonesuch'"},
        {"codec the container refuses", {"--movie", "--video=" + in + "x.webm", "--codec=qtrle", sprites}, 2, "a .webm file cannot hold qtrle video"},
        {"no such track", {"--movie", "--video=" + in + "x.mkv", "--track=1", sprites}, 2, "--track=1 is no sprite track; the sprite track is 2"},
        {"a folder", {"--movie", "--video=" + folder, sprites}, 2, "is a folder"},
        {"standard output", {"--movie", "--video=-", sprites}, 2, "--video=-: a video is written to a file"},
        {"the movie itself", {"--movie", "--video=" + sprites, "--force", sprites}, 2, "OUT is the movie"},
        {"without --movie", {"--video=" + in + "x.mkv", sprites}, 2, "--video renders a sprite track of a movie"},
        {"codec without video", {"--movie", "--codec=ffv1", sprites}, 2, "--codec goes with --video"},
        {"with --frames", {"--movie", "--video=" + in + "x.mkv", "--frames=" + in + "f", sprites}, 2, "use one of"},
        {"a settings file", {"--movie", "--video=" + in + "x.mkv", kReal + "montemedia_sprite_sample_1.qtac"}, 2, "not a movie"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ffmpegsupport::Ran run = ffmpegsupport::Tessik(c.args);
        EXPECT_EQ(c.status, run.status) << run.err;
        // One line; a slip on the command line also gets the usage under it.
        const std::string first = run.err.substr(0, run.err.find('\n') + 1);
        EXPECT_NE(std::string::npos, first.find(c.said)) << run.err;
        if (first != run.err) {
            EXPECT_NE(std::string::npos, run.err.find("\nusage: ")) << run.err;
        }
        EXPECT_EQ("", run.out);
        EXPECT_EQ(std::vector<std::string>{"taken.mkv"}, Names(folder));
    }
    EXPECT_EQ("keep me", ReadFile(in + "taken.mkv"));
    // --force replaces it.
    const ffmpegsupport::Ran forced = ffmpegsupport::Tessik({"--movie", "--video=" + in + "taken.mkv", "--force", sprites});
    EXPECT_EQ(0, forced.status) << forced.err;
    EXPECT_EQ("ffv1", ProbeVideo(in + "taken.mkv").codec);
    EXPECT_EQ(std::vector<std::string>{"taken.mkv"}, Names(folder));
    // --codec where it makes sense: H.264 in Matroska.
    const ffmpegsupport::Ran h264 = ffmpegsupport::Tessik({"--movie", "--video=" + in + "h264.mkv", "--codec=libx264", sprites});
    EXPECT_EQ(0, h264.status) << h264.err;
    EXPECT_EQ("h264", ProbeVideo(in + "h264.mkv").codec);
}

// A track's frames go to the sink in order, each at its sample's time with
// its duration; a sink's status stops the rendering and is the call's.
TEST(VideoLibrary, RenderHandsEachFrameToTheSinkAndStopsWhenItSays) {
    NEED_PICTURES();
    const std::string movie = WriteFile("video_sink.mov", VariedMovie(false));
    NrMovieScan scan;
    ASSERT_EQ(0, nr_find_movie_containers(movie.c_str(), &scan));
    NRSpriteTrack track = nullptr;
    ASSERT_EQ(noErr, nr_sprite_track_open(&scan, 1, &track, nullptr));
    struct Seen {
        std::vector<std::string> frames;
        uint32_t stop_at = 0;
    };
    const auto take = [](void *context, const NRPicture *frame, int64_t time, uint32_t duration, uint32_t sample,
                         char **reason) -> int {
        auto *seen = static_cast<Seen *>(context);
        seen->frames.push_back(std::to_string(sample) + "@" + std::to_string(time) + "+" + std::to_string(duration) +
                               " " + std::to_string(frame->width) + "x" + std::to_string(frame->height));
        if (sample == seen->stop_at) {
            *reason = strdup("stopped");
            return userCanceledErr;
        }
        return noErr;
    };
    Seen all;
    NRFrameSink sink{take, &all};
    EXPECT_EQ(noErr, nr_sprite_track_render(track, &sink, nullptr));
    EXPECT_EQ((std::vector<std::string>{"1@0+30 20x16", "2@30+90 20x16", "3@120+45 20x16"}), all.frames);
    Seen some;
    some.stop_at = 2;
    sink.context = &some;
    char *why = nullptr;
    EXPECT_EQ(userCanceledErr, nr_sprite_track_render(track, &sink, &why));
    EXPECT_STREQ("stopped", why);
    std::free(why);
    EXPECT_EQ(2u, some.frames.size());
    nr_sprite_track_dispose(track);
    nr_dispose_movie_scan(&scan);
}

// The encoder refuses what it cannot place: a frame of another size, a
// time that does not increase, a video finished without frames.
TEST(VideoLibrary, FramesOutOfPlaceAreRefused) {
    NEED_PICTURES();
    const std::string path = TempDir() + "/video-library.mkv";
    const NRVideoSpec spec{path.c_str(), nullptr, 4, 2, 600};
    NRVideo video = nullptr;
    char *why = nullptr;
    ASSERT_EQ(noErr, nr_video_open(path.c_str(), &spec, &video, &why)) << (why ? why : "");
    EXPECT_STREQ("ffv1", nr_video_codec_name(video));
    std::vector<uint8_t> pixels(4 * 2 * 4, 0xff);
    const NRPicture frame{4, 2, pixels.data()};
    const NRPicture wide{2, 4, pixels.data()};
    EXPECT_EQ(paramErr, nr_video_finish(video, nullptr));
    EXPECT_EQ(paramErr, nr_video_frame(video, &wide, 0, 10, nullptr));
    EXPECT_EQ(noErr, nr_video_frame(video, &frame, 0, 10, nullptr));
    EXPECT_EQ(paramErr, nr_video_frame(video, &frame, 0, 10, nullptr));
    EXPECT_EQ(paramErr, nr_video_add_sound(video, kMovie.c_str(), nullptr, nullptr));
    EXPECT_EQ(noErr, nr_video_frame(video, &frame, 10, 10, nullptr));
    EXPECT_EQ(noErr, nr_video_finish(video, nullptr));
    nr_video_dispose(video);
    // Odd sizes cannot be H.264's yuv420p; the reason says what would do.
    const std::string mp4 = TempDir() + "/video-odd.mp4";
    const NRVideoSpec odd{mp4.c_str(), nullptr, 5, 3, 600};
    EXPECT_EQ(paramErr, nr_video_open(mp4.c_str(), &odd, &video, &why));
    EXPECT_NE(nullptr, std::strstr(why, "needs an even width and height")) << why;
    std::free(why);
}

// Interrupted, the tool removes its temporary file, leaves no OUT and ends
// as the signal ends it.
TEST(VideoTool, AnInterruptionLeavesNothing) {
    NEED_PICTURES();
    NEED_FFMPEG();
    const std::string red = ImageIn("png", 4, 4, Solid(4, 4, kRed));
    const std::string key = KeyFrame({red}, {Sprite(1, Matrix(1, 0, 0, 1, 0, 0), 1, 0, 1)});
    TrackSpec t = Track("sprt", std::vector<std::string>(20000, key), {20000});
    t.width = 640;
    t.height = 480;
    t.sample_duration = 1;
    const std::string movie = WriteFile("video_long.mov", MovieBytes({t}));
    const std::string folder = FreshFolder("video-interrupted");
    const std::string out = folder + "/long.mkv";
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(TESSIK_BINARY, TESSIK_BINARY, "--movie", ("--video=" + out).c_str(), movie.c_str(), (char *)nullptr);
        _exit(127);
    }
    // Once the temporary file is there, the rendering has begun.
    bool begun = false;
    for (int i = 0; i < 2000 && !begun; ++i) {
        for (const std::string &n : Names(folder)) begun = begun || n.rfind(".long.mkv.tessik-", 0) == 0;
        if (!begun) usleep(5000);
    }
    EXPECT_TRUE(begun);
    usleep(100000);
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(std::vector<std::string>{}, Names(folder));
}

// Where the libraries cannot be loaded (empty files under their names first
// on the loader's path, as for the page above), the picture modes say so in
// one line, status 2, not that the build lacks them; nothing is written.
TEST(VideoTool, WithoutLoadableLibrariesTheModesSayWhy) {
    const std::string libs = TempDir() + "/no-libav-modes";
    mkdir(libs.c_str(), 0755);
    for (const char *base : {"avutil", "avcodec", "swscale", "avformat"}) {
        for (int major = 50; major <= 70; ++major)
            WriteFile("no-libav-modes/lib" + std::string(base) + ".so." + std::to_string(major), "");
    }
    const std::string folder = FreshFolder("video-no-libav");
    const std::string why = nr_pictures_supported()
                                ? "image support needs libavcodec, libavutil and libswscale, which cannot be loaded"
                                : "this build has no image support (it was built without libavcodec)";
    const std::vector<std::vector<std::string>> runs = {
        {"--movie", "--video=" + folder + "/v.mkv", kMovie},
        {"--movie", "--frames=" + folder + "/frames", kMovie},
        {"--movie", "--images=" + folder + "/images", kMovie},
    };
    for (const auto &args : runs) {
        SCOPED_TRACE(args[1]);
        std::vector<std::string> command{"env", "LD_LIBRARY_PATH=" + libs, TESSIK_BINARY};
        command.insert(command.end(), args.begin(), args.end());
        const ffmpegsupport::Ran run = ffmpegsupport::RunArgs(command);
        EXPECT_EQ(2, run.status);
        const std::string flag = args[1].substr(0, args[1].find('='));
        EXPECT_EQ("tessik: " + flag + ": " + why + "\n", run.err);
        EXPECT_EQ("", run.out);
    }
    EXPECT_EQ(std::vector<std::string>{}, Names(folder));
    // Pictures without libavformat: --video alone needs it, and says so.
    if (!nr_pictures_supported()) return;
    const std::string no_format = TempDir() + "/no-libavformat";
    mkdir(no_format.c_str(), 0755);
    for (int major = 50; major <= 70; ++major) WriteFile("no-libavformat/libavformat.so." + std::to_string(major), "");
    const ffmpegsupport::Ran run = ffmpegsupport::RunArgs(
        {"env", "LD_LIBRARY_PATH=" + no_format, TESSIK_BINARY, "--movie", "--video=" + folder + "/v.mkv", kMovie});
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("tessik: " + folder + "/v.mkv: writing video needs libavcodec, libavutil, libswscale and libavformat, "
              "which cannot be loaded\n",
              run.err);
    EXPECT_EQ(std::vector<std::string>{}, Names(folder));
}

}  // namespace
