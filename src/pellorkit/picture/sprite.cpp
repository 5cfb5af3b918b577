// sprite.cpp - sprite samples read and drawn: the images of a sample's
// images container, a sprite world that applies key frames and override
// samples, its frame drawn in RGBA, and a movie's sprite track rendered
// sample by sample. Decoding is picture.cpp's.
//
// A container's bytes: 10 reserved, 2 lock count, then the root atom. Each
// atom: 4 size (header included), 4 type, 4 ID, 2 reserved, 2 child count,
// 4 reserved; then its children (child count > 0) or its data.
//
// A sprite sample (the atoms used here):
//   dflt/imct/imag[ID]/imda   image description + compressed image
//   dflt/imct/imag[ID]/name   the image's name (text, a length byte or not)
//   dflt/imct/imag[ID]/imrg   registration point: 2 x 16.16
//   dflt/imct/imag[ID]/imre   the image behind a data reference
//   sprt[ID]/0x01   matrix: a, b, u, c, d, v, x, y, w (16.16; u, v, w 2.30);
//                   x' = a*x + c*y + tx, y' = b*x + d*y + ty
//   sprt[ID]/0x04   visible: int16, nonzero shown
//   sprt[ID]/0x05   layer: int16, lower in front
//   sprt[ID]/0x06   graphics mode: int32 mode, then red, green, blue (16 bits)
//   sprt[ID]/0x64   image index: int16, the ID of an 'imag'
//   evnt, fram      wired actions
// The track's properties: 0x65 background colour (3 x 16 bits), 0x67 sample
// format (4: overrides accumulate), 0x69 has actions.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "pellorkit.h"
#include "pellorkit/document/document.h"
#include "pellorkit/movie/boxes.h"
#include "toolbox/atom_layout.h"
#include "toolbox/byteorder.h"
#include "toolbox/toolbox.h"

namespace {

constexpr int32_t kMaxImages = 4096;
constexpr int32_t kMaxSprites = 4096;

using nr::set_reason;

// One atom inside a container's bytes.
struct Atom {
    uint32_t type = 0;
    int32_t id = 0;
    int64_t data = 0;  // offset of what follows the header
    int64_t size = 0;  // bytes after the header
    int children = 0;
};

// The bytes of a container, read through the shared checked reader.
struct Bytes {
    const unsigned char *p;
    int64_t size;

    TBAtomBytes span() const { return TBAtomBytes{p, static_cast<uint64_t>(size)}; }
    static Atom atom_of(uint64_t at, const TBAtomHeader &h) {
        Atom a;
        a.type = h.type;
        a.id = h.id;
        a.children = h.childCount;
        a.data = static_cast<int64_t>(at) + kAtomHeaderSize;
        a.size = static_cast<int64_t>(h.size) - kAtomHeaderSize;
        return a;
    }
    bool root(Atom *a) const {
        TBAtomHeader h;
        if (tb_atom_at(span(), kAtomRootOffset, span().size, &h) != kTBAtomFits) return false;
        *a = atom_of(kAtomRootOffset, h);
        return true;
    }
    // The children of `parent` that lie whole inside it, in order; a child
    // that does not ends the list.
    template <typename F> void each_child(const Atom &parent, F f) const {
        TBAtomHeader ph{};
        ph.size = static_cast<uint32_t>(parent.size + kAtomHeaderSize);
        ph.childCount = static_cast<uint16_t>(parent.children);
        TBAtomChildren children(span(), static_cast<uint64_t>(parent.data - kAtomHeaderSize), ph);
        uint64_t at = 0;
        TBAtomHeader h;
        while (children.next(&at, &h)) {
            if (!f(atom_of(at, h))) return;
        }
    }
    bool child(const Atom &parent, uint32_t type, Atom *out) const {
        bool found = false;
        each_child(parent, [&](const Atom &c) {
            if (c.type == type) {
                *out = c;
                found = true;
            }
            return !found;
        });
        return found;
    }
};

std::string name_text(const Bytes &b, const Atom &a) {
    const unsigned char *t = b.p + a.data;
    int64_t n = a.size;
    // The grammar says a length byte comes first; stored names often have none.
    if (n > 0 && t[0] == n - 1 && n > 1) {
        ++t;
        --n;
    }
    std::string s;
    for (int64_t i = 0; i < n && s.size() < 63; ++i) {
        if (t[i] == 0) break;
        s += (t[i] >= 0x20 && t[i] < 0x7f) ? static_cast<char>(t[i]) : '?';
    }
    return s;
}

// Whether the children of an atom at `depth` lie where the walk reads them:
// no deeper than kQTMaxAtomNesting.
bool children_readable(int depth) { return depth < kQTMaxAtomNesting; }

// Every 'imag' inside an 'imct' at any depth below `a`, which lies at `depth`.
template <typename F> void each_image(const Bytes &b, const Atom &a, int depth, F &f) {
    if (!children_readable(depth) || a.children == 0) return;
    b.each_child(a, [&](const Atom &c) {
        if (a.type == tb_fourcc("imct") && c.type == tb_fourcc("imag")) {
            f(c);
        } else {
            each_image(b, c, depth + 1, f);
        }
        return true;
    });
}

// One image of a sprite sample: an 'imag' atom and the children that say
// what it is, each the first of its type.
struct FoundImage {
    Atom imag;
    bool has_data = false;  // 'imda', a leaf: the image description and the image
    Atom data;
    bool reference = false;  // an 'imre': the image is behind a data reference
    bool has_name = false;   // 'name', a leaf
    Atom name;
    bool has_registration = false;  // 'imrg', a leaf of two 16.16 numbers at least
    Atom registration;
};

// The one finder of a sample's images, for the list of them and for the
// drawing: every 'imag' inside an 'imct' at any depth below `from` (which
// lies at `depth`), in stored order.
template <typename F> void find_images(const Bytes &b, const Atom &from, int depth, F f) {
    const auto leaf = [&](const Atom &imag, uint32_t type, Atom *out) {
        return b.child(imag, type, out) && out->children == 0;
    };
    auto found = [&](const Atom &imag) {
        FoundImage im;
        im.imag = imag;
        im.has_data = leaf(imag, tb_fourcc("imda"), &im.data);
        Atom imre;
        im.reference = b.child(imag, tb_fourcc("imre"), &imre);
        im.has_name = leaf(imag, tb_fourcc("name"), &im.name);
        im.has_registration = leaf(imag, tb_fourcc("imrg"), &im.registration) && im.registration.size >= 8;
        f(im);
    };
    each_image(b, from, depth, found);
}

int16_t read16s(const Bytes &b, const Atom &a) {
    return static_cast<int16_t>(a.size >= 2 ? tb_read16(b.p + a.data) : (a.size == 1 ? b.p[a.data] : 0));
}

}  // namespace

int nr_find_image_atoms(const void *bytes, int64_t size, NRImageAtom **images, int32_t *count, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (images != nullptr) *images = nullptr;
    if (count != nullptr) *count = 0;
    if (bytes == nullptr || images == nullptr || count == nullptr || size < 0) {
        set_reason(reason, "no container");
        return paramErr;
    }
    const Bytes b{static_cast<const unsigned char *>(bytes), size};
    Atom root;
    if (!b.root(&root)) return noErr;
    std::vector<NRImageAtom> found;
    bool short_of_memory = false;
    // Every image of the sample, wherever its 'imct' lies.
    find_images(b, root, 0, [&](const FoundImage &im) {
        NRImageAtom e{};
        e.imageID = im.imag.id;
        e.offset = -1;
        if (im.has_data) {
            e.offset = im.data.data;
            e.size = im.data.size;
        }
        e.reference = im.reference ? 1 : 0;
        if (im.has_name) {
            const std::string n = name_text(b, im.name);
            std::memcpy(e.name, n.c_str(), n.size() + 1);
        }
        try {
            found.push_back(e);
        } catch (const std::bad_alloc &) {
            short_of_memory = true;
        }
    });
    if (short_of_memory) {
        set_reason(reason, "out of memory");
        return memFullErr;
    }
    if (found.empty()) return noErr;
    *images = static_cast<NRImageAtom *>(std::malloc(found.size() * sizeof(NRImageAtom)));
    if (*images == nullptr) {
        set_reason(reason, "out of memory");
        return memFullErr;
    }
    std::memcpy(*images, found.data(), found.size() * sizeof(NRImageAtom));
    *count = static_cast<int32_t>(found.size());
    return noErr;
}

const char *nr_cannot_draw_text(uint32_t bit) {
    switch (bit) {
    case kNRCannotDrawWired: return "wired actions and events are not run";
    case kNRCannotDrawReference: return "images behind data references are not loaded";
    case kNRCannotDrawPerspective: return "the perspective terms of a matrix are left out";
    case kNRCannotDrawMode: return "an unknown graphics mode was drawn as copy";
    case kNRCannotDrawImage: return "an image that could not be decoded was left out";
    case kNRCannotDrawDamage: return "damaged sprite properties were left out";
    case kNRCannotDrawTooMuch: return "sprites past a frame's share of drawing were left out";
    case kNRCannotDrawTooMany: return "sprites or images past the 4096 a sample may hold were left out";
    default: return "something was left out";
    }
}

namespace {

enum GraphicsMode : int32_t {
    kCopy = 0x0,
    kDitherCopy = 0x40,
    kBlend = 0x20,
    kTransparent = 0x24,
    kStraightAlpha = 0x100,
    kPremulWhiteAlpha = 0x101,
    kPremulBlackAlpha = 0x102,
    kComposition = 0x103,
    kStraightAlphaBlend = 0x104,
    kPremulColorAlpha = 0x105,
};

struct Sprite {
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // a b u c d v x y w
    bool visible = false;
    int16_t layer = 0;
    int32_t mode = kCopy;
    uint16_t op[3] = {0, 0, 0};
    int32_t image = 1;
};

struct Image {
    std::vector<unsigned char> imda;  // the description and compressed image
    bool reference = false;
    double reg_x = 0, reg_y = 0;
    bool tried = false;
    NRPicture picture{0, 0, nullptr};
};

double fixed(const unsigned char *p) { return static_cast<int32_t>(tb_read32(p)) / 65536.0; }
double fract(const unsigned char *p) { return static_cast<int32_t>(tb_read32(p)) / 1073741824.0; }

}  // namespace

struct NRSpriteWorldRecord {
    int32_t width = 0, height = 0;
    bool size_from_sprites = false;
    uint8_t background[3] = {0, 0, 0};
    int32_t sample_format = 2;
    uint32_t cannot = 0;
    bool have_key = false;
    std::map<int32_t, Image> images;
    std::map<int32_t, Sprite> key;      // the sprites as the key frame set them
    std::map<int32_t, Sprite> sprites;  // as the samples so far set them
    int64_t most_drawn = kNRPictureMostDrawn;  // a frame's share of drawing
    int64_t drawn = 0;                   // pixels the last draw visited
    int32_t left_out = 0;                // sprites the last draw left out

    ~NRSpriteWorldRecord() {
        for (auto &i : images) nr_picture_dispose(&i.second.picture);
    }

    const NRPicture *picture_of(int32_t id) {
        auto it = images.find(id);
        if (it == images.end()) return nullptr;
        Image &im = it->second;
        if (im.reference && im.imda.empty()) {
            cannot |= kNRCannotDrawReference;
            return nullptr;
        }
        if (!im.tried) {
            im.tried = true;
            if (nr_decode_image_atom(im.imda.data(), static_cast<int64_t>(im.imda.size()), &im.picture, nullptr) !=
                noErr)
                cannot |= kNRCannotDrawImage;
        }
        return im.picture.pixels != nullptr ? &im.picture : nullptr;
    }
};

namespace {

// Applies one 'sprt' atom's properties to `s`.
void apply_sprite(NRSpriteWorldRecord *w, const Bytes &b, const Atom &sprt, Sprite *s) {
    b.each_child(sprt, [&](const Atom &p) {
        const unsigned char *d = b.p + p.data;
        if (p.children != 0) {
            if (p.type == tb_fourcc("evnt")) w->cannot |= kNRCannotDrawWired;
            return true;
        }
        switch (p.type) {
        case 1:
            if (p.size < 36) {
                w->cannot |= kNRCannotDrawDamage;
                break;
            }
            for (int i = 0; i < 9; ++i) s->m[i] = (i == 2 || i == 5 || i == 8) ? fract(d + i * 4) : fixed(d + i * 4);
            if (s->m[2] != 0 || s->m[5] != 0) w->cannot |= kNRCannotDrawPerspective;
            break;
        case 4:
            if (p.size < 1) w->cannot |= kNRCannotDrawDamage;
            else s->visible = read16s(b, p) != 0;
            break;
        case 5:
            if (p.size < 2) w->cannot |= kNRCannotDrawDamage;
            else s->layer = read16s(b, p);
            break;
        case 6:
            if (p.size < 4) {
                w->cannot |= kNRCannotDrawDamage;
                break;
            }
            s->mode = static_cast<int32_t>(tb_read32(d));
            if (p.size >= 10) {
                for (int i = 0; i < 3; ++i) s->op[i] = tb_read16(d + 4 + i * 2);
            }
            break;
        case 100:
            if (p.size < 2) w->cannot |= kNRCannotDrawDamage;
            else s->image = read16s(b, p);
            break;
        default: break;
        }
        return true;
    });
}

// Any wired action anywhere in the sample: event handlers and frame-loaded actions.
bool has_actions(const Bytes &b, const Atom &a, int depth) {
    if (!children_readable(depth)) return false;
    bool found = false;
    b.each_child(a, [&](const Atom &c) {
        if (c.type == tb_fourcc("evnt") || c.type == tb_fourcc("fram")) found = true;
        else if (c.children != 0) found = has_actions(b, c, depth + 1);
        return !found;
    });
    return found;
}

void load_images(NRSpriteWorldRecord *w, const Bytes &b, const Atom &dflt) {
    for (auto &i : w->images) nr_picture_dispose(&i.second.picture);
    w->images.clear();
    // The key frame's images: those below its 'dflt' only.
    find_images(b, dflt, 1, [&](const FoundImage &found) {
        if (static_cast<int32_t>(w->images.size()) >= kMaxImages) {
            w->cannot |= kNRCannotDrawTooMany;
            return;
        }
        Image im;
        if (found.has_data) im.imda.assign(b.p + found.data.data, b.p + found.data.data + found.data.size);
        im.reference = found.reference;
        if (found.has_registration) {
            im.reg_x = fixed(b.p + found.registration.data);
            im.reg_y = fixed(b.p + found.registration.data + 4);
        }
        w->images.emplace(found.imag.id, std::move(im));
    });
}

uint8_t clamp8(double v) { return static_cast<uint8_t>(v <= 0 ? 0 : v >= 255 ? 255 : std::lround(v)); }

// Draws one source pixel `s` (RGBA) onto `d` in the sprite's mode.
void put(const Sprite &sp, uint8_t *d, const uint8_t *s) {
    const double a = s[3] / 255.0;
    switch (sp.mode) {
    case kCopy:
    case kDitherCopy:
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
        return;
    case kBlend:
        for (int i = 0; i < 3; ++i) {
            const double k = sp.op[i] / 65535.0;
            d[i] = clamp8(s[i] * k + d[i] * (1 - k));
        }
        return;
    case kTransparent:
        if (s[0] == (sp.op[0] >> 8) && s[1] == (sp.op[1] >> 8) && s[2] == (sp.op[2] >> 8)) return;
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
        return;
    case kStraightAlpha:
    case kComposition:
        for (int i = 0; i < 3; ++i) d[i] = clamp8(s[i] * a + d[i] * (1 - a));
        return;
    case kPremulWhiteAlpha:
        for (int i = 0; i < 3; ++i) d[i] = clamp8(s[i] + (1 - a) * (d[i] - 255.0));
        return;
    case kPremulBlackAlpha:
        for (int i = 0; i < 3; ++i) d[i] = clamp8(s[i] + (1 - a) * d[i]);
        return;
    case kStraightAlphaBlend:
        for (int i = 0; i < 3; ++i) {
            const double k = a * (sp.op[i] / 65535.0);
            d[i] = clamp8(s[i] * k + d[i] * (1 - k));
        }
        return;
    case kPremulColorAlpha:
        for (int i = 0; i < 3; ++i) d[i] = clamp8(s[i] + (1 - a) * (d[i] - (sp.op[i] >> 8)));
        return;
    default:
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
        return;
    }
}

bool known_mode(int32_t mode) {
    switch (mode) {
    case kCopy: case kDitherCopy: case kBlend: case kTransparent: case kStraightAlpha: case kPremulWhiteAlpha:
    case kPremulBlackAlpha: case kComposition: case kStraightAlphaBlend: case kPremulColorAlpha: return true;
    default: return false;
    }
}

// The image's corners through the sprite's matrix: the box it covers.
void bounds(const Sprite &s, const NRPicture &p, double rx, double ry, double box[4]) {
    const double *m = s.m;
    box[0] = box[1] = 1e300;
    box[2] = box[3] = -1e300;
    for (int k = 0; k < 4; ++k) {
        const double x = (k & 1 ? p.width : 0) - rx;
        const double y = (k & 2 ? p.height : 0) - ry;
        const double X = m[0] * x + m[3] * y + m[6];
        const double Y = m[1] * x + m[4] * y + m[7];
        box[0] = std::min(box[0], X), box[1] = std::min(box[1], Y);
        box[2] = std::max(box[2], X), box[3] = std::max(box[3], Y);
    }
}

// The pixels of the frame that the sprite's box covers, clipped to the
// frame: [x0, x1) x [y0, y1), empty when it covers none or cannot be drawn.
struct Clip {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int64_t pixels() const { return x1 > x0 && y1 > y0 ? (x1 - x0) * (y1 - y0) : 0; }
};

Clip clip(const Sprite &s, const NRPicture &p, double rx, double ry, const NRPicture &f) {
    const double *m = s.m;
    const double det = m[0] * m[4] - m[1] * m[3];
    if (!(std::fabs(det) > 1e-12)) return Clip{};
    double box[4];
    bounds(s, p, rx, ry, box);
    if (!std::isfinite(box[0]) || !std::isfinite(box[1]) || !std::isfinite(box[2]) || !std::isfinite(box[3]))
        return Clip{};
    Clip c;
    c.x0 = static_cast<int64_t>(std::max(0.0, std::floor(std::max(box[0], -1.0))));
    c.y0 = static_cast<int64_t>(std::max(0.0, std::floor(std::max(box[1], -1.0))));
    c.x1 = static_cast<int64_t>(std::min<double>(f.width, std::ceil(std::min(box[2], 1e9))));
    c.y1 = static_cast<int64_t>(std::min<double>(f.height, std::ceil(std::min(box[3], 1e9))));
    return c;
}

// Draws the sprite over the pixels `c` of the frame (clip() of the same
// sprite): each one's centre taken back through the matrix into the image.
void draw_sprite(const Sprite &s, const NRPicture &p, double rx, double ry, const Clip &c, NRPicture *f) {
    const double *m = s.m;
    const double det = m[0] * m[4] - m[1] * m[3];
    const int64_t x0 = c.x0, y0 = c.y0, x1 = c.x1, y1 = c.y1;
    for (int64_t Y = y0; Y < y1; ++Y) {
        uint8_t *row = f->pixels + Y * static_cast<int64_t>(f->width) * 4;
        for (int64_t X = x0; X < x1; ++X) {
            const double dx = X + 0.5 - m[6];
            const double dy = Y + 0.5 - m[7];
            const double u = (m[4] * dx - m[3] * dy) / det + rx;
            const double v = (-m[1] * dx + m[0] * dy) / det + ry;
            if (!(u >= 0 && v >= 0 && u < p.width && v < p.height)) continue;
            const int64_t iu = static_cast<int64_t>(u);
            const int64_t iv = static_cast<int64_t>(v);
            put(s, row + X * 4, p.pixels + (iv * p.width + iu) * 4);
        }
    }
}

}  // namespace

int nr_sprite_world_new(const void *properties, int64_t size, int32_t width, int32_t height, NRSpriteWorld *world,
                        char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (world != nullptr) *world = nullptr;
    if (world == nullptr || size < 0 || width < 0 || height < 0 || (width == 0) != (height == 0) ||
        (width > 0 && (width > kNRPictureMaxSide || height > kNRPictureMaxSide ||
                       static_cast<int64_t>(width) * height > kNRPictureMaxPixels))) {
        set_reason(reason, "no world, or a frame size outside the picture limits");
        return paramErr;
    }
    auto *w = new (std::nothrow) NRSpriteWorldRecord;
    if (w == nullptr) {
        set_reason(reason, "out of memory");
        return memFullErr;
    }
    w->width = width;
    w->height = height;
    w->size_from_sprites = width == 0;
    if (properties != nullptr) {
        const Bytes b{static_cast<const unsigned char *>(properties), size};
        Atom root;
        if (b.root(&root)) {
            b.each_child(root, [&](const Atom &p) {
                if (p.children != 0) return true;
                const unsigned char *d = b.p + p.data;
                if (p.type == 0x65 && p.size >= 6) {
                    for (int i = 0; i < 3; ++i) w->background[i] = static_cast<uint8_t>(tb_read16(d + i * 2) >> 8);
                } else if (p.type == 0x67 && p.size >= 4) {
                    w->sample_format = static_cast<int32_t>(tb_read32(d));
                } else if (p.type == 0x69 && p.size >= 1 && d[0] != 0) {
                    w->cannot |= kNRCannotDrawWired;
                }
                return true;
            });
        }
    }
    *world = w;
    return noErr;
}

int nr_sprite_world_apply(NRSpriteWorld w, const void *sample, int64_t size, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (w == nullptr || sample == nullptr || size < 0) {
        set_reason(reason, "no world or no sample");
        return paramErr;
    }
    const Bytes b{static_cast<const unsigned char *>(sample), size};
    Atom root;
    if (!b.root(&root)) {
        set_reason(reason, "the sample holds no container");
        return paramErr;
    }
    if (has_actions(b, root, 0)) w->cannot |= kNRCannotDrawWired;
    try {
        Atom dflt;
        const bool key = b.child(root, tb_fourcc("dflt"), &dflt) || !w->have_key;
        if (key) {
            w->have_key = true;
            if (dflt.type == tb_fourcc("dflt")) load_images(w, b, dflt);
            w->key.clear();
        } else if (w->sample_format != 4) {
            // A single override: on top of the key frame alone.
            w->sprites = w->key;
        }
        std::map<int32_t, Sprite> &target = key ? w->key : w->sprites;
        b.each_child(root, [&](const Atom &c) {
            if (c.type != tb_fourcc("sprt")) return true;
            if (target.find(c.id) == target.end() && static_cast<int32_t>(target.size()) >= kMaxSprites) {
                w->cannot |= kNRCannotDrawTooMany;
                return false;
            }
            apply_sprite(w, b, c, &target[c.id]);
            return true;
        });
        if (key) w->sprites = w->key;
    } catch (const std::bad_alloc &) {
        set_reason(reason, "out of memory");
        return memFullErr;
    }
    return noErr;
}

int nr_sprite_world_draw(NRSpriteWorld w, NRPicture *frame, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (frame != nullptr) *frame = NRPicture{0, 0, nullptr};
    if (w == nullptr || frame == nullptr) {
        set_reason(reason, "no world or no frame");
        return paramErr;
    }
    std::vector<std::pair<int32_t, const Sprite *>> order;
    for (const auto &s : w->sprites) {
        if (!known_mode(s.second.mode)) w->cannot |= kNRCannotDrawMode;
        if (s.second.visible) order.emplace_back(s.first, &s.second);
    }
    if (w->size_from_sprites && w->width == 0) {
        // No size given: the extent of the key frame's visible sprites.
        double right = 0, bottom = 0;
        for (const auto &o : order) {
            const NRPicture *p = w->picture_of(o.second->image);
            if (p == nullptr) continue;
            const Image &im = w->images[o.second->image];
            double box[4];
            bounds(*o.second, *p, im.reg_x, im.reg_y, box);
            right = std::max(right, box[2]);
            bottom = std::max(bottom, box[3]);
        }
        const double side = kNRPictureMaxSide;
        const double most = kNRPictureMaxPixels;
        if (!(right >= 1 && bottom >= 1 && right <= side && bottom <= side && std::ceil(right) * std::ceil(bottom) <= most)) {
            set_reason(reason, "the track's size is not known and its sprites give none");
            return paramErr;
        }
        w->width = static_cast<int32_t>(std::ceil(right));
        w->height = static_cast<int32_t>(std::ceil(bottom));
    }
    const size_t n = static_cast<size_t>(w->width) * static_cast<size_t>(w->height);
    auto *pixels = static_cast<uint8_t *>(std::malloc(n * 4));
    if (pixels == nullptr) {
        set_reason(reason, "out of memory");
        return memFullErr;
    }
    for (size_t i = 0; i < n; ++i) {
        pixels[i * 4] = w->background[0];
        pixels[i * 4 + 1] = w->background[1];
        pixels[i * 4 + 2] = w->background[2];
        pixels[i * 4 + 3] = 255;
    }
    *frame = NRPicture{w->width, w->height, pixels};
    // From the back: the highest layer first; within a layer, by sprite ID.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto &x, const auto &y) { return x.second->layer > y.second->layer; });
    w->drawn = 0;
    w->left_out = 0;
    for (const auto &o : order) {
        const NRPicture *p = w->picture_of(o.second->image);
        if (p == nullptr) continue;
        const Image &im = w->images[o.second->image];
        const Clip c = clip(*o.second, *p, im.reg_x, im.reg_y, *frame);
        // Past the frame's share of drawing the sprite is left out (a
        // smaller one in front of it may still fit).
        if (c.pixels() > w->most_drawn - w->drawn) {
            ++w->left_out;
            w->cannot |= kNRCannotDrawTooMuch;
            continue;
        }
        w->drawn += c.pixels();
        draw_sprite(*o.second, *p, im.reg_x, im.reg_y, c, frame);
    }
    return noErr;
}

uint32_t nr_sprite_world_cannot_draw(NRSpriteWorld w) { return w != nullptr ? w->cannot : 0; }

int64_t nr_sprite_world_drawn_pixels(NRSpriteWorld w) { return w != nullptr ? w->drawn : 0; }

void nr_sprite_world_set_most_drawn(NRSpriteWorld w, int64_t pixels) {
    constexpr int64_t most = kNRPictureMostDrawn;
    if (w != nullptr) w->most_drawn = pixels < 0 ? 0 : pixels > most ? most : pixels;
}

int32_t nr_sprite_world_left_out(NRSpriteWorld w) { return w != nullptr ? w->left_out : 0; }

void nr_sprite_world_dispose(NRSpriteWorld w) { delete w; }

// ---- a movie's sprite track -------------------------------------------------

struct NRSpriteTrackRecord {
    const NrMovieScan *scan = nullptr;
    int32_t track = 0;
    NRMovieTrackInfo info{};
    std::vector<unsigned char> properties;
    int32_t width = 0, height = 0;
    std::vector<std::pair<uint32_t, uint32_t>> stts;  // count, duration
    NRSpriteWorld world = nullptr;
    uint32_t applied = 0;  // samples applied to the world so far
    uint32_t cannot = 0;

    ~NRSpriteTrackRecord() { nr_sprite_world_dispose(world); }

    uint32_t duration_of(uint32_t sample) const {
        uint64_t first = 1;
        for (const auto &e : stts) {
            if (sample < first + e.first) return e.second;
            first += e.first;
        }
        return 0;
    }
};

namespace {

constexpr uint32_t kMaxTimeEntries = 1u << 20;

}  // namespace

int nr_sprite_track_open(const NrMovieScan *scan, int32_t track, NRSpriteTrack *out, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (out != nullptr) *out = nullptr;
    if (scan == nullptr || out == nullptr || scan->walk == nullptr) {
        set_reason(reason, "no movie");
        return paramErr;
    }
    auto *t = new (std::nothrow) NRSpriteTrackRecord;
    if (t == nullptr) {
        set_reason(reason, "out of memory");
        return memFullErr;
    }
    auto fail = [&](int status, const std::string &why) {
        set_reason(reason, why);
        delete t;
        return status;
    };
    t->scan = scan;
    t->track = track;
    if (nr_movie_walk_track(scan->walk, track, &t->info) != noErr) return fail(paramErr, "no such track");
    if (t->info.handlerType != tb_fourcc("sprt")) return fail(paramErr, "the track is no sprite track");
    // The size, as the walk read it from the track's header.
    uint32_t fixed_w = 0, fixed_h = 0;
    if (nr::movie_walk_track_size(scan->walk, track, &fixed_w, &fixed_h)) {
        const int64_t w = static_cast<int32_t>(fixed_w) >> 16;
        const int64_t h = static_cast<int32_t>(fixed_h) >> 16;
        if (w > 0 && h > 0) {
            if (w > kNRPictureMaxSide || h > kNRPictureMaxSide || w * h > kNRPictureMaxPixels)
                return fail(paramErr, "the track's size, " + std::to_string(w) + "x" + std::to_string(h) +
                                          ", is outside the picture limits");
            t->width = static_cast<int32_t>(w);
            t->height = static_cast<int32_t>(h);
        }
    }
    // The properties: the track's first container outside its samples that
    // holds one of the track properties at its root.
    for (int32_t i = 0; i < scan->count; ++i) {
        const NrMovieContainer &c = scan->containers[i];
        if (c.track != track || c.sample != 0 || !c.sound || c.size > (1 << 20)) continue;
        std::vector<unsigned char> bytes;
        try {
            bytes.resize(static_cast<size_t>(c.size));
        } catch (const std::bad_alloc &) {
            return fail(memFullErr, "out of memory");
        }
        if (nr_movie_walk_read(scan->walk, c.offset, static_cast<int32_t>(c.size), bytes.data()) != noErr) continue;
        const Bytes b{bytes.data(), static_cast<int64_t>(bytes.size())};
        Atom root;
        bool props = false;
        if (b.root(&root)) {
            b.each_child(root, [&](const Atom &p) {
                props = props || (p.type >= 0x65 && p.type <= 0x6b);
                return !props;
            });
        }
        if (props) {
            t->properties = std::move(bytes);
            break;
        }
    }
    // The durations, from the time-to-sample table the walk found.
    nr::box::SampleTable stts;
    if (nr::movie_walk_table(scan->walk, track, nr::box::kStts, &stts) && stts.read) {
        if (stts.stored > kMaxTimeEntries || stts.stored > stts.count)
            return fail(paramErr, "the track's time-to-sample table is damaged");
        try {
            t->stts.reserve(stts.stored);
        } catch (const std::bad_alloc &) {
            return fail(memFullErr, "out of memory");
        }
        for (uint32_t i = 0; i < stts.stored; ++i) {
            uint32_t count = 0, duration = 0;
            if (nr::movie_walk_table_word(scan->walk, track, nr::box::kStts, i, 0, &count) != noErr ||
                nr::movie_walk_table_word(scan->walk, track, nr::box::kStts, i, 1, &duration) != noErr)
                return fail(paramErr, "the track's time-to-sample table cannot be read");
            t->stts.emplace_back(count, duration);
        }
    }
    *out = t;
    return noErr;
}

int nr_sprite_track_frame(NRSpriteTrack t, uint32_t sample, NRPicture *frame, uint32_t *duration, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (frame != nullptr) *frame = NRPicture{0, 0, nullptr};
    if (duration != nullptr) *duration = 0;
    if (t == nullptr || frame == nullptr || sample == 0 || sample > t->info.sampleCount) {
        set_reason(reason, "no such sample");
        return paramErr;
    }
    if (t->world == nullptr || sample <= t->applied) {
        nr_sprite_world_dispose(t->world);
        t->world = nullptr;
        t->applied = 0;
        const int status = nr_sprite_world_new(t->properties.empty() ? nullptr : t->properties.data(),
                                               static_cast<int64_t>(t->properties.size()), t->width, t->height,
                                               &t->world, reason);
        if (status != noErr) return status;
    }
    while (t->applied < sample) {
        Handle h = nullptr;
        const uint32_t n = t->applied + 1;
        const int status = nr_movie_walk_read_sample(t->scan->walk, t->track, n, &h);
        if (status != noErr) {
            set_reason(reason, "sample " + std::to_string(n) + " cannot be read from the movie");
            return status;
        }
        char *why = nullptr;
        // A sample that holds no container changes nothing; it is drawn as the frame before it.
        const int applied = nr_sprite_world_apply(t->world, *h, GetHandleSize(h), &why);
        DisposeHandle(h);
        if (applied == memFullErr) {
            if (reason != nullptr) *reason = why;
            else std::free(why);
            return memFullErr;
        }
        if (applied != noErr) t->cannot |= kNRCannotDrawDamage;
        std::free(why);
        t->applied = n;
    }
    const int status = nr_sprite_world_draw(t->world, frame, reason);
    t->cannot |= nr_sprite_world_cannot_draw(t->world);
    if (status == noErr && duration != nullptr) *duration = t->duration_of(sample);
    return status;
}

int nr_sprite_track_render(NRSpriteTrack t, const NRFrameSink *sink, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (t == nullptr || sink == nullptr || sink->frame == nullptr) {
        set_reason(reason, "no track or no sink");
        return paramErr;
    }
    int64_t time = 0;
    for (uint32_t s = 1; s <= t->info.sampleCount; ++s) {
        NRPicture frame{};
        uint32_t duration = 0;
        int status = nr_sprite_track_frame(t, s, &frame, &duration, reason);
        if (status == noErr) status = sink->frame(sink->context, &frame, time, duration, s, reason);
        nr_picture_dispose(&frame);
        if (status != noErr) return status;
        time += duration;
    }
    return noErr;
}

int32_t nr_sprite_track_time_scale(NRSpriteTrack t) {
    return t != nullptr && t->info.mediaTimeScale > 0 ? t->info.mediaTimeScale : 600;
}

uint32_t nr_sprite_track_cannot_draw(NRSpriteTrack t) { return t != nullptr ? t->cannot : 0; }

int32_t nr_sprite_track_left_out(NRSpriteTrack t) {
    return t != nullptr && t->world != nullptr ? nr_sprite_world_left_out(t->world) : 0;
}

void nr_sprite_track_dispose(NRSpriteTrack t) { delete t; }
