// html.cpp - the page mode (--html): one self-contained HTML file that shows
// a container's atom tree beside its bytes, or, with --movie, the tracks of
// a movie and each container found in it. The file carries everything: the
// page's script and style (src/tessik/html/, embedded at build time), the
// containers' bytes once, as base64, and a JSON record of what the
// library's checked walk found (atom counts, damage in words, what the
// dictionary knows of the leaves, each distinct meaning once). Every string
// that comes from the file reaches the page as data, never as markup: the
// bytes as base64, the strings as JSON with '<' escaped inside a script
// element that is not run. The page's script walks the bytes itself to draw
// the tree, so the file grows with the container, about a byte per known
// leaf, and the text of each distinct value the script cannot write itself;
// the first bytes come before the script so that it can draw the first
// screen while the browser reads the rest. A movie's page also carries its
// sprite tracks' frames and its sprite images as PNG, within a budget.
#include "tessik/modes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "pellorkit.h"
#include "tessik/common.h"
#include "tessik/html_assets.h"

namespace {

// Appends the base64 form of `size` bytes.
void put_base64(OutSink &out, const unsigned char *bytes, size_t size) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string &b = out.buffer();
    size_t i = 0;
    while (i + 3 <= size) {
        // In slices, so that a 64 MiB leaf never doubles the buffer.
        const size_t stop = std::min(size - (size - i) % 3, i + 3 * 65536);
        const size_t at = b.size();
        b.resize(at + (stop - i) / 3 * 4);
        char *o = &b[at];
        for (; i < stop; i += 3) {
            const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
            *o++ = kDigits[v >> 18];
            *o++ = kDigits[(v >> 12) & 63];
            *o++ = kDigits[(v >> 6) & 63];
            *o++ = kDigits[v & 63];
        }
        out.maybe_flush();
    }
    if (i < size) {
        const uint32_t v = (uint32_t{bytes[i]} << 16) | (i + 1 < size ? uint32_t{bytes[i + 1]} << 8 : 0);
        b += kDigits[v >> 18];
        b += kDigits[(v >> 12) & 63];
        b += i + 1 < size ? kDigits[(v >> 6) & 63] : '=';
        b += '=';
    }
}

// Appends a JSON string literal that is safe inside a script element: the
// library's literal (invalid UTF-8 already replaced) with '<', '>' and '&'
// written as \u escapes, so that no "</script" or "<!--" can appear.
void put_page_string(std::string &out, std::string_view text) {
    Text lit(nr_json_string(text.data(), text.size()));
    for (const char *p = lit.c_str(); *p != '\0'; ++p) {
        if (*p == '<') out += "\\u003c";
        else if (*p == '>') out += "\\u003e";
        else if (*p == '&') out += "\\u0026";
        else out += *p;
    }
}

std::string page_string(std::string_view text) {
    std::string out;
    put_page_string(out, text);
    return out;
}

// A leaf's value as the page's script can write it from the leaf's own
// bytes; the script has the same writers (page.js, shownText()). A record
// says which one to use only when its text is exactly the dictionary's.
enum Shown : uint32_t {
    kShownValue = 0,  // the value's text is in the table
    kShownWhy = 1,    // why the bytes were not decoded is in the table
    kShownNone = 2,   // known, neither decoded nor explained
    kShownSigned = 3,    // big-endian signed integer of 1, 2 or 4 bytes, in decimal
    kShownUnsigned = 4,  // the same unsigned
    kShownHex = 5,       // the same unsigned, "0x" and lower-case hex digits
    kShownCode = 6,      // four printable characters in quotes, else "0x" and 8 hex digits
    kShownFixed = 7,     // signed 16.16, the shortest decimal that reads back
    kShownUFixed = 8,    // unsigned 16.16, the same
    kShownKinds = 16,
};

// The shortest decimal of raw / 65536 that rounds back to raw, its last
// digit rounded half to even; all in integers below 2^53, as the script
// computes it.
std::string fixed_shown(int64_t raw) {
    const int64_t a = raw < 0 ? -raw : raw;
    int64_t p = 1;
    for (int f = 0; f <= 5; ++f, p *= 10) {
        const int64_t q = a * p / 65536, r = a * p % 65536;
        const int64_t n = q + (r > 32768 || (r == 32768 && q % 2 == 1) ? 1 : 0);
        const int64_t off = n * 65536 - a * p;
        if ((off < 0 ? -off : off) * 2 >= p) continue;
        std::string digits = std::to_string(n);
        if (f > 0) {
            if (digits.size() <= static_cast<size_t>(f)) digits.insert(0, static_cast<size_t>(f) + 1 - digits.size(), '0');
            digits.insert(digits.size() - static_cast<size_t>(f), 1, '.');
        }
        return raw < 0 ? "-" + digits : digits;
    }
    return std::string();  // never: five digits always read back
}

// The text writer `kind` makes of `size` bytes, or "" when it takes no such leaf.
std::string shown_text(uint32_t kind, const unsigned char *p, int32_t size) {
    if (kind >= kShownKinds || p == nullptr) return std::string();
    const bool four = size == 4;
    if ((kind == kShownCode || kind == kShownFixed || kind == kShownUFixed) && !four) return std::string();
    if (size != 1 && size != 2 && !four) return std::string();
    uint32_t u = 0;
    for (int32_t i = 0; i < size; ++i) u = (u << 8) | p[i];
    const int shift = 32 - 8 * size;
    // Sign-extends through the top bits of a 64-bit value.
    const int64_t s = static_cast<int64_t>(static_cast<int32_t>(u << shift)) >> shift;
    char b[16];
    switch (kind) {
    case kShownSigned: return std::to_string(s);
    case kShownUnsigned: return std::to_string(u);
    case kShownHex: std::snprintf(b, sizeof b, "0x%x", u); return b;
    case kShownCode:
        for (int i = 0; i < 4; ++i) {
            if (p[i] < 0x20 || p[i] > 0x7e || p[i] == '\'') {
                std::snprintf(b, sizeof b, "0x%08x", u);
                return b;
            }
        }
        return "'" + std::string(reinterpret_cast<const char *>(p), 4) + "'";
    case kShownFixed: return fixed_shown(s);
    case kShownUFixed: return fixed_shown(static_cast<int64_t>(u));
    default: return std::string();
    }
}

// The meanings of one container's leaves as the page data holds them:
// each distinct record (name, inferred, how the value is shown and its
// text) once, and per atom in preorder a small code, so that a million
// leaves that share a few records cost about a byte each. The texts go to
// the page as the walk finds them, the rest once the walk is done; see
// page.js, meaningsOf(), for the reading.
//   texts:   the value or why text of each record that has one, in order.
//   names:   the distinct names.
//   records: base64 of one varint per record: name << 5 | inferred << 4 | Shown.
//   codes:   base64 of varints per atom: 0 and n, n atoms without a meaning;
//            1, the next new record; k >= 2, record k - 2.
class Meanings {
public:
    explicit Meanings(OutSink &out) : out_(out) {}

    // The leaf at preorder number `atom` has this meaning.
    void add(int64_t atom, const NRLeafMeaning &m, const unsigned char *data, int32_t size) {
        // The page shows a value in words, with its units. A value that the
        // script writes from the bytes gets its name's unit after it: the
        // words must be the value and that unit ("22050 Hz"); other words
        // ("no limit", "1 channel (mono)") are texts of their own.
        const char *value = m.value;
        const bool decoded = m.decoded && value != nullptr;
        uint32_t kind = decoded ? kShownValue : m.why != nullptr ? kShownWhy : kShownNone;
        // Every text the script writes from bytes starts with a digit, a
        // minus or a quote; the kind that served this name last is tried first.
        const char c0 = decoded ? value[0] : '\0';
        if ((c0 >= '0' && c0 <= '9') || c0 == '-' || c0 == '\'') {
            Named &n = named(m.name);
            const std::string_view words = m.words != nullptr ? m.words : value;
            const size_t length = std::strlen(value);
            std::string_view unit = words.substr(0, length) == value ? words.substr(length) : words;
            std::string &named_unit = units_[n.number];
            if (!unit_set_[n.number]) {
                named_unit.assign(unit);
                unit_set_[n.number] = 1;
            }
            if (unit != named_unit) {
                // Words the unit of this name does not make.
            } else if (n.kind != kShownValue && shown_text(n.kind, data, size) == value) {
                kind = n.kind;
            } else {
                for (uint32_t k = kShownSigned; k <= kShownUFixed; ++k) {
                    if (k != n.kind && shown_text(k, data, size) == value) {
                        kind = k;
                        break;
                    }
                }
            }
            if (kind != kShownValue) n.kind = kind;
        }
        const char *text = kind == kShownValue ? (m.words != nullptr ? m.words : value) : kind == kShownWhy ? m.why : "";
        const uint32_t name = named(m.name).number;
        const uint32_t desc = name << 5 | (m.inferred ? 16u : 0u) | kind;
        std::string key(reinterpret_cast<const char *>(&desc), sizeof desc);
        key += text;
        gap(atom);
        const auto seen = remembered_.find(key);
        if (seen != remembered_.end()) {
            put_varint(codes_, seen->second + 2);
        } else {
            const uint32_t number = records_count_++;
            // Past the cap a record is written again when it comes back,
            // which bounds the memory a file of distinct values takes.
            if (remembered_.size() < kRemembered) remembered_.emplace(std::move(key), number);
            put_varint(records_, desc);
            put_varint(codes_, 1);
            if (kind == kShownValue || kind == kShownWhy) {
                std::string &b = out_.buffer();
                if (texts_++ > 0) b += ", ";
                put_page_string(b, text);
                out_.maybe_flush();
            }
        }
        next_ = atom + 1;
    }

    void start() { out_.put("{\"meanings\": {\"texts\": ["); }

    // Writes the rest of the record once the walk is done.
    void finish() {
        std::string b = "], \"names\": [";
        for (size_t i = 0; i < names_.size(); ++i) {
            if (i > 0) b += ", ";
            put_page_string(b, names_[i]);
        }
        b += "], \"units\": [";
        for (size_t i = 0; i < units_.size(); ++i) {
            if (i > 0) b += ", ";
            put_page_string(b, units_[i]);
        }
        b += "], \"records\": \"";
        out_.put(b);
        put_base64(out_, reinterpret_cast<const unsigned char *>(records_.data()), records_.size());
        out_.put("\", \"codes\": \"");
        put_base64(out_, reinterpret_cast<const unsigned char *>(codes_.data()), codes_.size());
        out_.put("\"}");
    }

private:
    static constexpr size_t kRemembered = 65536;

    static void put_varint(std::string &to, uint64_t v) {
        while (v >= 128) {
            to += static_cast<char>((v & 127) | 128);
            v >>= 7;
        }
        to += static_cast<char>(v);
    }

    // The atoms between the last leaf with a meaning and this one have none.
    void gap(int64_t atom) {
        if (atom <= next_) return;
        put_varint(codes_, 0);
        put_varint(codes_, static_cast<uint64_t>(atom - next_));
    }

    // What the page knows of a name: its number, and the shown kind that
    // last wrote one of its values. Names are the dictionary's own strings,
    // so their addresses tell them apart; the text decides their number.
    struct Named {
        uint32_t number;
        uint32_t kind;
    };
    Named &named(const char *name) {
        if (name == last_name_ && last_ != nullptr) return *last_;
        auto [at, added] = by_address_.try_emplace(name, Named{0, kShownValue});
        if (added) at->second.number = name_number(name);
        last_name_ = name;
        last_ = &at->second;
        return at->second;
    }

    uint32_t name_number(const char *name) {
        const std::string_view n = name != nullptr ? name : "";
        for (size_t i = names_.size(); i-- > 0;)
            if (names_[i] == n) return static_cast<uint32_t>(i);
        names_.emplace_back(n);
        units_.emplace_back();
        unit_set_.push_back(0);
        return static_cast<uint32_t>(names_.size() - 1);
    }

    std::unordered_map<const char *, Named> by_address_;
    const char *last_name_ = nullptr;
    Named *last_ = nullptr;

    OutSink &out_;
    std::vector<std::string> names_;
    std::vector<std::string> units_;  // per name: what follows a value written from the bytes (" Hz")
    std::vector<char> unit_set_;
    std::unordered_map<std::string, uint32_t> remembered_;
    std::string records_, codes_;
    uint32_t records_count_ = 0;
    size_t texts_ = 0;
    int64_t next_ = 0;
};

// What the checked walk found in one container: its atoms, its damage,
// each damage with the atom under which the page shows it, and what the
// dictionary knows of its leaves.
struct Findings {
    QTAtomContainer container;
    Meanings *meanings = nullptr;
    int32_t family = kNRFamilyUnknown;
    int64_t atoms = 0;
    std::string damage;  // JSON array members
    int status = 0;
};

// Notes a leaf's name and decoded value (or why its bytes were not
// decoded) when the dictionary knows it at its place; `number` is its
// place in preorder.
void note_meaning(Findings &f, const NRAtomInfo *a, int64_t number) {
    const NRAtomPlace place{f.family, a->parent_type, a->depth, a->parent_selector, a->id};
    NRLeafMeaning m;
    const int32_t size = a->data != nullptr ? a->data_size : 0;
    if (nr_describe_leaf_text(&place, a->type, a->data, size, &m) == 0 && m.known) f.meanings->add(number, m, a->data, size);
    nr_leaf_meaning_dispose(&m);
}

int visit_atom(void *context, const NRAtomInfo *a) {
    auto &f = *static_cast<Findings *>(context);
    const int64_t number = f.atoms++;
    if (a->child_count == 0 && a->depth > 0) note_meaning(f, a, number);
    return 0;
}

int note_damage(void *context, const NRWalkDamage *d) {
    auto *f = static_cast<Findings *>(context);
    Text words(nr_damage_words(f->container, d));
    if (!f->damage.empty()) f->damage += ", ";
    // The parent is the atom whose children stop here; a missing root has none.
    const bool has_parent = d->kind == kNRDamageChild || (d->kind == kNRDamageNesting && d->parent != 0);
    f->damage += "{\"offset\": " + std::to_string(d->offset) +
                 ", \"parent\": " + std::to_string(has_parent ? static_cast<int64_t>(d->parent) : -1) +
                 ", \"room\": " + std::to_string(d->room) + ", \"words\": " + page_string(words.c_str()) + "}";
    return 0;
}

// Walks one container and writes the start of its record in the page
// data, its meanings; container_record() writes the rest. `family` is the
// container's family when its place in a movie tells it.
Findings walk_container(QTAtomContainer c, OutSink &out, int32_t family = kNRFamilyUnknown) {
    Findings f;
    Meanings meanings(out);
    f.container = c;
    f.meanings = &meanings;
    f.family = nr_container_family(c, family);
    meanings.start();
    const NRWalkVisitor visitor{visit_atom, nullptr, note_damage};
    f.status = nr_walk_placed(c, kParentAtomIsContainer, 0, &visitor, &f);
    meanings.finish();
    f.meanings = nullptr;
    return f;
}

// The rest of one container's record; `start` is where its bytes begin in
// the page's byte block.
std::string container_record(const Findings &f, std::string_view label_json, int64_t start, int64_t size,
                             std::string_view extra) {
    std::string r = ", \"label\": ";
    r += label_json;
    r += ", \"start\": " + std::to_string(start) + ", \"size\": " + std::to_string(size) +
         ", \"atoms\": " + std::to_string(f.atoms) + ", \"damage\": [" + f.damage + "]";
    r += extra;
    return r + "}";
}

// The page up to the start of the data: the policy names the one script
// and the one style by their digests, so nothing else runs or loads.
// Text as HTML character data: the five markup characters as references.
std::string html_text(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// The page's head; its title names the file as a person reads its path.
void put_head(OutSink &out, std::string_view title_json, const char *path) {
    std::string &b = out.buffer();
    put_page_start(b, kPageScriptSha256, kPageStyleSha256);
    b += "<title>";
    b += html_text(shown_path(path)) + " \xe2\x80\x94 tessik</title>\n<style>";
    b.append(kPageStyle, kPageStyleSize);
    b += "</style>\n</head>\n<body>\n<script id=\"tessik-data\" type=\"application/json\">{\"title\": ";
    b += title_json;
}

// The bytes, the script, the end. The first kHeadBytes of the bytes come
// before the script, the rest after it: the script draws the first screen
// from the head while the browser still reads the rest, and the whole page
// once the rest is in. Each element holds base64 lines of contiguous bytes,
// one line per block, laid end to end.
constexpr size_t kHeadBytes = 3 * 65536;

// `end`: false leaves the body open for a movie's pictures.
void put_tail(OutSink &out, const unsigned char *const *blocks, const int64_t *sizes, size_t count,
              bool end = true) {
    out.put("}</script>\n<script id=\"tessik-bytes\" type=\"application/octet-stream\">");
    // One block is split at the head's end; several (a movie's) all go first.
    const size_t head = count == 1 ? std::min(kHeadBytes, static_cast<size_t>(sizes[0])) : SIZE_MAX;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) out.put('\n');
        put_base64(out, blocks[i], std::min(static_cast<size_t>(sizes[i]), head));
    }
    out.put("</script>\n<script>");
    out.put(std::string_view(kPageScript, kPageScriptSize));
    out.put("</script>\n<script id=\"tessik-rest\" type=\"application/octet-stream\">");
    if (count == 1 && static_cast<size_t>(sizes[0]) > head) put_base64(out, blocks[0] + head, static_cast<size_t>(sizes[0]) - head);
    out.put("</script>\n");
    if (end) out.put("</body>\n</html>\n");
}

// Where the page goes: standard output, or OUT replaced in one step.
class PageFile {
public:
    // False with the error printed when OUT cannot be opened.
    bool open(const Options &o) {
        if (!o.output.given || std::strcmp(o.output.value, "-") == 0) return true;
        target_ = o.output.value;
        temp_ = target_ + ".tessik-XXXXXX";
        fd_ = mkstemp(temp_.data());
        if (fd_ < 0) {
            const int err = errno;  // before shown_path's allocations
            tool_error("cannot write %s: %s", shown_path(target_.c_str()).c_str(), std::strerror(err));
            temp_.clear();
            return false;
        }
        fchmod(fd_, 0644);
        return true;
    }
    int fd() const { return fd_; }
    // Puts the page in place; false with the error printed.
    bool commit(OutSink &out) {
        const bool written = out.flush();
        if (temp_.empty()) {
            if (!written) output_failed(out.error());
            return written;
        }
        const int err = written ? (::close(fd_) == 0 ? 0 : errno) : out.error();
        fd_ = -1;
        if (err == 0 && std::rename(temp_.c_str(), target_.c_str()) == 0) {
            temp_.clear();
            return true;
        }
        tool_error("cannot write %s: %s", shown_path(target_.c_str()).c_str(), std::strerror(err != 0 ? err : errno));
        return false;
    }
    ~PageFile() {
        if (fd_ > 1) ::close(fd_);
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }

private:
    int fd_ = 1;
    std::string target_, temp_;
};

// What a salvage of a damaged container would keep and change, as the
// page's "salvage" member.
std::string salvage_record(QTAtomContainer c) {
    NRSalvage sv{};
    Text why;
    const int r = nr_salvage_container(c, &sv, why.out());
    std::string b = ", \"salvage\": {";
    if (r < 0) {
        b += "\"why\": " + page_string(why.empty() ? "nothing could be read" : why.c_str()) + "}";
        return b;
    }
    b += "\"atoms\": " + std::to_string(sv.atoms) + ", \"changes\": [";
    for (int32_t i = 0; i < sv.change_count; ++i) {
        const NRSalvageChange &ch = sv.changes[i];
        if (i > 0) b += ", ";
        b += "{\"offset\": " + std::to_string(ch.offset) + ", \"length\": " + std::to_string(ch.length) +
             ", \"what\": " + page_string(ch.what) + ", \"why\": " + page_string(ch.why) + "}";
    }
    nr_salvage_dispose(&sv);
    return b + "]}";
}

int settings_page(const Options &o, const char *path) {
    Document in;
    if (!load_document(path, &in)) return 1;
    PageFile file;
    if (!file.open(o)) return 1;
    const int64_t size = nr_document_size(in.c);
    const auto *bytes = reinterpret_cast<const unsigned char *>(*in.c);
    int walked = 0;
    {
        OutSink out(file.fd());
        put_head(out, page_string(path), path);
        out.put(", \"kind\": \"settings\", \"containers\": [");
        const Findings f = walk_container(in.c, out);
        walked = f.status;
        out.put(container_record(f, page_string(path), 0, size, ""));
        out.put("]");
        if (f.status != 0) out.put(salvage_record(in.c));
        put_tail(out, &bytes, &size, 1);
        if (!file.commit(out)) return 1;
    }
    if (walked != 0) {
        Text words;
        nr_document_damage(in.c, words.out());
        tool_error("%s: damaged container, %s", shown_path(path).c_str(), words.c_str());
        return 1;
    }
    return 0;
}

// One movie damage as the page lists it.
std::string movie_damage(const NRMovieDamage &d, int32_t track) {
    std::string r = "{\"offset\": " + std::to_string(d.offset) +
                    ", \"words\": " + page_string(std::string_view(d.text, strnlen(d.text, sizeof d.text)));
    if (track > 0) r += ", \"track\": " + std::to_string(track);
    return r + "}";
}

// A sample's start and duration in its track's units and, when the track
// has a time scale, in seconds; empty when the track's tables give none.
std::string page_sample_time(const NrMovieScan &scan, const NrMovieContainer &c) {
    int64_t time = 0;
    int64_t duration = 0;
    NRMovieTrackInfo t;
    if (nr_movie_walk_track(scan.walk, c.track, &t) != noErr ||
        nr_movie_walk_sample_time(scan.walk, c.track, c.sample, &time, &duration) != noErr)
        return std::string();
    std::string r = ", \"time\": " + std::to_string(time) + ", \"duration\": " + std::to_string(duration);
    if (t.mediaTimeScale > 0)
        r += ", \"timeSeconds\": \"" + seconds_text(time, t.mediaTimeScale) + "\", \"durationSeconds\": \"" +
             seconds_text(duration, t.mediaTimeScale) + "\"";
    return r;
}

// ---- the movie's pictures ----------------------------------------------
//
// A movie page ends with one more data element, "tessik-pictures", after
// the script: each sprite track's frames rendered sample by sample and each
// container's sprite images, as PNG (made by libavcodec from the file's
// image data) in base64, with the times and sizes the page shows beside
// them. A frame or image that cannot be made carries its reason instead.
// The page holds a bounded share of them, so that a movie of 10,000 frames
// makes a page of megabytes; --frames and --images write them all.
constexpr uint32_t kPageFramesPerTrack = 300;
constexpr size_t kPageFrameBytes = size_t{8} << 20;  // PNG bytes of all tracks' frames
constexpr int64_t kPageImages = 300;
constexpr size_t kPageImageBytes = size_t{4} << 20;  // PNG bytes of all containers' images
// Pixels drawn or decoded for either, so that big pictures that compress
// well do not make the page slow to write.
constexpr int64_t kPagePixels = int64_t{32} << 20;

// What is left of one budget; spent() once either part is used up.
struct Budget {
    size_t bytes;
    int64_t pixels;
    bool spent() const { return bytes == 0 || pixels <= 0; }
    void take(size_t png, const NRPicture &p) {
        bytes -= std::min(bytes, png);
        pixels -= int64_t{p.width} * p.height;
    }
};

// Appends `"png": "<base64>"` for a picture and returns the PNG's size, or
// appends `"why": ...` and returns 0.
size_t put_png(OutSink &out, const NRPicture &picture) {
    uint8_t *png = nullptr;
    size_t size = 0;
    Text why;
    if (nr_picture_to_png(&picture, &png, &size, why.out()) != noErr) {
        out.put("\"why\": " + page_string(why.p != nullptr ? why.c_str() : "the picture cannot be written as PNG"));
        return 0;
    }
    out.put("\"png\": \"");
    put_base64(out, png, size);
    out.put("\"");
    std::free(png);
    return size;
}

// One sprite track's record: its frames from the first on, as many as the
// budget leaves, each at its sample's time.
void put_track_frames(OutSink &out, const NrMovieScan &scan, int32_t track, const NRMovieTrackInfo &info,
                      Budget &budget) {
    out.put("{\"track\": " + std::to_string(track) + ", \"samples\": " + std::to_string(info.sampleCount));
    NRSpriteTrack t = nullptr;
    Text why;
    if (nr_sprite_track_open(&scan, track, &t, why.out()) != noErr) {
        out.put(", \"shown\": 0, \"why\": " + page_string(why.p != nullptr ? why.c_str() : "the track cannot be opened") +
                ", \"frames\": []}");
        return;
    }
    const int32_t scale = nr_sprite_track_time_scale(t);
    out.put(", \"timescale\": " + std::to_string(scale) + ", \"frames\": [");
    uint32_t shown = 0;
    int64_t next = 0;  // where the next sample starts when the tables give no time
    for (uint32_t s = 1; s <= info.sampleCount && shown < kPageFramesPerTrack && !budget.spent(); ++s) {
        NRPicture frame{};
        uint32_t duration = 0;
        const int drawn = nr_sprite_track_frame(t, s, &frame, &duration, why.out());
        int64_t time = next, units = duration;
        if (nr_movie_walk_sample_time(scan.walk, track, s, &time, &units) != noErr) {
            time = next;
            units = duration;
        }
        next = time + units;
        out.put(std::string(shown > 0 ? ", " : "") + "{\"sample\": " + std::to_string(s) +
                ", \"time\": " + std::to_string(time) + ", \"duration\": " + std::to_string(units) +
                ", \"timeSeconds\": \"" + seconds_text(time, scale) + "\", ");
        if (drawn == noErr) {
            out.put("\"width\": " + std::to_string(frame.width) + ", \"height\": " + std::to_string(frame.height) + ", ");
            budget.take(put_png(out, frame), frame);
        } else {
            out.put("\"why\": " + page_string(why.p != nullptr ? why.c_str() : "the frame cannot be drawn"));
        }
        out.put("}");
        nr_picture_dispose(&frame);
        ++shown;
        out.maybe_flush();
    }
    out.put("], \"shown\": " + std::to_string(shown) + ", \"cannotDraw\": [");
    const uint32_t cannot = nr_sprite_track_cannot_draw(t);
    bool first = true;
    for (uint32_t bit = 1; bit <= kNRCannotDrawTooMany; bit <<= 1) {
        if ((cannot & bit) == 0) continue;
        out.put(std::string(first ? "" : ", ") + page_string(nr_cannot_draw_text(bit)));
        first = false;
    }
    out.put("]}");
    nr_sprite_track_dispose(t);
}

// One container's images: every one is counted, those within the budget
// decoded. `shown` and `budget` carry over from container to container.
void put_container_images(OutSink &out, int32_t index, const unsigned char *bytes, int64_t size, int64_t &found,
                          int64_t &shown, Budget &budget, bool &first) {
    NRImageAtom *images = nullptr;
    int32_t count = 0;
    Text why;
    const bool listed = nr_find_image_atoms(bytes, size, &images, &count, why.out()) == noErr;
    if (listed && count == 0) {
        std::free(images);
        return;
    }
    out.put(std::string(first ? "" : ", ") + "{\"container\": " + std::to_string(index));
    first = false;
    if (!listed) {
        out.put(", \"found\": 0, \"why\": " + page_string(why.p != nullptr ? why.c_str() : "the images cannot be listed") +
                ", \"images\": []}");
        return;
    }
    out.put(", \"found\": " + std::to_string(count) + ", \"images\": [");
    found += count;
    for (int32_t i = 0; i < count && shown < kPageImages && !budget.spent(); ++i) {
        const NRImageAtom &im = images[i];
        out.put(std::string(i > 0 ? ", " : "") + "{\"id\": " + std::to_string(im.imageID) +
                ", \"name\": " + page_string(im.name) + ", ");
        ++shown;
        if (im.offset < 0 || im.offset > size || im.size > size - im.offset) {
            out.put(std::string("\"why\": \"") +
                    (im.reference ? "the image lies behind a data reference, which is not loaded"
                                  : "the image has no data") + "\"}");
            continue;
        }
        NRPicture picture{};
        if (nr_decode_image_atom(bytes + im.offset, im.size, &picture, why.out()) != noErr) {
            out.put("\"why\": " + page_string(why.p != nullptr ? why.c_str() : "the image cannot be decoded") + "}");
            continue;
        }
        out.put("\"width\": " + std::to_string(picture.width) + ", \"height\": " + std::to_string(picture.height) + ", ");
        budget.take(put_png(out, picture), picture);
        nr_picture_dispose(&picture);
        out.put("}");
        out.maybe_flush();
    }
    out.put("]}");
    std::free(images);
}

// The pictures element: `held[i]` is container i of the scan as read, or
// NULL when it could not be.
void put_pictures(OutSink &out, const NrMovieScan &scan, const std::vector<QTAtomContainer> &held) {
    out.put("<script id=\"tessik-pictures\" type=\"application/json\">");
    if (!nr_pictures_supported()) {
        out.put("{\"supported\": false, \"why\": " + page_string(no_pictures_reason()) + "}</script>\n");
        return;
    }
    out.put("{\"supported\": true, \"tracks\": [");
    Budget budget{kPageFrameBytes, kPagePixels};
    bool first = true;
    const int32_t tracks = nr_movie_walk_track_count(scan.walk);
    for (int32_t n = 1; n <= tracks; ++n) {
        NRMovieTrackInfo info{};
        if (nr_movie_walk_track(scan.walk, n, &info) != noErr || info.handlerType != 0x73707274 /* sprt */) continue;
        if (!first) out.put(", ");
        first = false;
        put_track_frames(out, scan, n, info, budget);
    }
    out.put("], \"containers\": [");
    int64_t found = 0, shown = 0;
    budget = Budget{kPageImageBytes, kPagePixels};
    first = true;
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i] == nullptr) continue;
        put_container_images(out, static_cast<int32_t>(i), reinterpret_cast<const unsigned char *>(*held[i]),
                             nr_document_size(held[i]), found, shown, budget, first);
    }
    out.put("], \"imagesFound\": " + std::to_string(found) + ", \"imagesShown\": " + std::to_string(shown) +
            "}</script>\n");
}

// The movie's page: its tracks, the damage its walk met, every container
// it holds with its place, its tree, its bytes and, for a sample, when it
// plays, then the sprite tracks' frames and the containers' images.
int movie_page(const Options &o, const char *path) {
    const std::string shown = shown_path(path);
    NrMovieScan scan;
    if (const int refused = open_movie_or_say(path, &scan); refused != 0) return refused;
    PageFile file;
    if (!file.open(o)) {
        nr_dispose_movie_scan(&scan);
        return 1;
    }
    OutSink out(file.fd());
    put_head(out, page_string(path == kStandardInputMovie ? "-" : path), path == kStandardInputMovie ? "-" : path);
    int status = 0;
    std::string data = ", \"kind\": \"movie\", \"size\": " + std::to_string(nr_movie_walk_file_size(scan.walk)) +
                       ", \"timescale\": " + std::to_string(nr_movie_walk_time_scale(scan.walk));
    data += ", \"tracks\": [";
    std::string damage;
    NRMovieDamage d;
    nr_movie_walk_damage(scan.walk, &d);
    if (d.status != noErr) damage += movie_damage(d, 0);
    const int32_t tracks = nr_movie_walk_track_count(scan.walk);
    for (int32_t n = 1; n <= tracks; ++n) {
        NRMovieTrackInfo t;
        if (nr_movie_walk_track(scan.walk, n, &t) != noErr) continue;
        if (n > 1) data += ", ";
        data += "{\"track\": " + std::to_string(n) + ", \"id\": " + std::to_string(t.trackID) +
                ", \"handler\": " + page_string(Text(o2c(t.handlerType)).c_str()) +
                ", \"timescale\": " + std::to_string(t.mediaTimeScale) +
                ", \"samples\": " + std::to_string(t.sampleCount);
        if (t.mediaTimeScale > 0) {
            const auto units = static_cast<int64_t>(std::min<uint64_t>(t.mediaDuration, INT64_MAX));
            data += ", \"duration\": " + std::to_string(units) + ", \"durationSeconds\": \"" +
                    seconds_text(units, t.mediaTimeScale) + "\"";
        }
        data += "}";
        if (t.damage.status != noErr) damage += (damage.empty() ? "" : ", ") + movie_damage(t.damage, n);
    }
    data += "], \"damage\": [" + damage + "], \"containers\": [";
    out.put(data);
    if (!damage.empty()) status = 1;

    std::vector<QTAtomContainer> held;
    std::vector<QTAtomContainer> by_index(static_cast<size_t>(std::max(scan.count, 0)), nullptr);
    std::vector<const unsigned char *> blocks;
    std::vector<int64_t> sizes;
    int64_t start = 0;
    for (int32_t i = 0; i < scan.count; ++i) {
        const NrMovieContainer &c = scan.containers[i];
        QTAtomContainer container = nullptr;
        char *reason = nullptr;
        const int read = nr_read_movie_container_quiet(&scan, i, &container, &reason);
        std::free(reason);
        Text place(nr_movie_container_place(&scan, i));
        std::string extra = ", \"track\": " + std::to_string(c.track) +
                            ", \"handler\": " + page_string(Text(o2c(c.handler_type)).c_str()) +
                            ", \"place\": " + page_string(place.c_str()) +
                            ", \"movieOffset\": " + std::to_string(c.offset) + ", \"uses\": " + std::to_string(c.uses);
        if (c.sample != 0) extra += ", \"sample\": " + std::to_string(c.sample) + page_sample_time(scan, c);
        if (i > 0) out.put(", ");
        if (read < 0) {
            Findings none;
            none.damage = "{\"offset\": 0, \"parent\": -1, \"room\": 0, \"words\": \"the container cannot be read from the movie\"}";
            out.put("{\"meanings\": {}");
            out.put(container_record(none, page_string(place.c_str()), start, 0, extra));
            status = 1;
            continue;
        }
        Findings f = walk_container(container, out, nr_movie_container_family(&c));
        const int64_t size = nr_document_size(container);
        // Bytes the handler takes for a container but that are no sound one,
        // while its tree walks clean: the fault in the library's words.
        if (!c.sound && f.damage.empty()) {
            int64_t at = 0;
            Text fault(nr_container_fault(*container, size, &at));
            if (fault.p != nullptr)
                f.damage = "{\"offset\": " + std::to_string(at) + ", \"parent\": -1, \"room\": 0, \"words\": " +
                           page_string(fault.c_str()) + "}";
        }
        if (f.status != 0 || !c.sound) status = 1;
        out.put(container_record(f, page_string(place.c_str()), start, size, extra));
        held.push_back(container);
        by_index[static_cast<size_t>(i)] = container;
        blocks.push_back(reinterpret_cast<const unsigned char *>(*container));
        sizes.push_back(size);
        start += size;
    }
    out.put("]");
    put_tail(out, blocks.data(), sizes.data(), blocks.size(), false);
    put_pictures(out, scan, by_index);
    out.put("</body>\n</html>\n");
    const bool ok = file.commit(out);
    for (QTAtomContainer c : held) nr_document_dispose(c);
    nr_dispose_movie_scan(&scan);
    if (!ok) return 1;
    if (status != 0) tool_error("%s is damaged; the page shows where", shown.c_str());
    return status;
}

}  // namespace

int run_html(const Options &o, const Source &in) {
    return o.movie.given ? movie_page(o, in.name) : settings_page(o, in.name);
}
