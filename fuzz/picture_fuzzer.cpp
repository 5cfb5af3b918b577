// picture_fuzzer - image atoms and sprite samples over arbitrary bytes. The
// first byte picks the target: even, the rest is one 'imda' atom's data,
// decoded and (when it decodes) written as PNG; odd, the rest is a run of
// records (4-byte big-endian size, then the bytes): a track's properties,
// then sprite samples, each applied to a sprite world of 64 x 48 (or of the
// sprites' extent, when the first byte has bit 1 set) and drawn. Every image
// the finder lists lies inside the bytes, every picture is within the
// limits and as large as it says, and no frame draws more pixels than its
// share. Any breach aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pellorkit.h"

namespace {

[[noreturn]] void breach(const char *what) {
    std::fprintf(stderr, "picture_fuzzer: %s\n", what);
    std::abort();
}

void check_picture(const NRPicture &p) {
    if (p.pixels == nullptr) breach("a picture without pixels");
    if (p.width <= 0 || p.height <= 0 || p.width > kNRPictureMaxSide || p.height > kNRPictureMaxSide ||
        static_cast<int64_t>(p.width) * p.height > kNRPictureMaxPixels)
        breach("a picture outside the limits");
    // Touch the last pixel: the block is as large as the size says.
    volatile uint8_t last = p.pixels[static_cast<size_t>(p.width) * p.height * 4 - 1];
    (void)last;
}

void image(const uint8_t *data, size_t size) {
    NRPicture pic{0, 0, nullptr};
    char *why = nullptr;
    const int status = nr_decode_image_atom(data, static_cast<int64_t>(size), &pic, &why);
    if (status == noErr) {
        if (why != nullptr) breach("a reason with success");
        check_picture(pic);
        uint8_t *png = nullptr;
        size_t png_size = 0;
        if (nr_picture_to_png(&pic, &png, &png_size, nullptr) == noErr && (png == nullptr || png_size < 8))
            breach("an empty PNG");
        std::free(png);
    } else {
        if (why == nullptr) breach("a failure without a reason");
        if (pic.pixels != nullptr) breach("pixels after a failure");
    }
    std::free(why);
    nr_picture_dispose(&pic);
}

void images_of(const uint8_t *data, size_t size) {
    NRImageAtom *list = nullptr;
    int32_t count = 0;
    if (nr_find_image_atoms(data, static_cast<int64_t>(size), &list, &count, nullptr) != noErr) return;
    for (int32_t i = 0; i < count; ++i) {
        const NRImageAtom &a = list[i];
        if (a.offset >= 0 && (a.offset + a.size > static_cast<int64_t>(size) || a.size < 0))
            breach("an image past the bytes");
        if (std::memchr(a.name, 0, sizeof a.name) == nullptr) breach("a name without its end");
    }
    std::free(list);
}

constexpr int64_t kMostDrawn = 1 << 20;

void sprites(const uint8_t *data, size_t size, bool sized) {
    size_t at = 0;
    int record = 0;
    NRSpriteWorld world = nullptr;
    int draws = 0;
    while (at + 4 <= size && draws < 8) {
        const uint32_t n = (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) | (uint32_t(data[at + 2]) << 8) |
                           data[at + 3];
        at += 4;
        const size_t len = n <= size - at ? n : size - at;
        const uint8_t *bytes = data + at;
        at += len;
        if (record++ == 0) {
            if (nr_sprite_world_new(bytes, static_cast<int64_t>(len), sized ? 64 : 0, sized ? 48 : 0, &world,
                                    nullptr) != noErr)
                breach("a world refused");
            // A frame's full share takes seconds under the sanitizers; a
            // smaller one meets the same limits in a fraction of a run.
            nr_sprite_world_set_most_drawn(world, kMostDrawn);
            continue;
        }
        images_of(bytes, len);
        if (nr_sprite_world_apply(world, bytes, static_cast<int64_t>(len), nullptr) != noErr) continue;
        NRPicture frame{0, 0, nullptr};
        if (nr_sprite_world_draw(world, &frame, nullptr) == noErr) check_picture(frame);
        else if (frame.pixels != nullptr) breach("a frame after a failure");
        if (nr_sprite_world_drawn_pixels(world) > kMostDrawn) breach("a frame drawn past its share");
        nr_picture_dispose(&frame);
        ++draws;
    }
    nr_sprite_world_dispose(world);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    if ((data[0] & 1) == 0) image(data + 1, size - 1);
    else sprites(data + 1, size - 1, (data[0] & 2) == 0);
    return 0;
}
