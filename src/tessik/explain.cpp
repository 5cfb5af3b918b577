// explain.cpp - tessik --explain FILE and --movie --explain M: the atom tree
// in the default report's order, each atom with its name from the
// dictionary and, for a leaf, its decoded value beside its raw bytes.
// Damage is shown where the walk meets it. Written in large pieces.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tessik/common.h"
#include "tessik/modes.h"
#include "tessik/options.h"

namespace {

// The hex dump's width: a 20-byte leaf takes two lines, 16 bytes and then 4.
constexpr int32_t kBytesPerLine = 16;

// The walk's context. enter() appends to the sink's buffer, damage() sets `damaged`, and
// explain_container() reads that flag once the walk returns. `container` is what damage words are
// looked up in.
struct Explainer {
    OutSink *out;
    QTAtomContainer container;
    int32_t family;
    bool damaged = false;
};

// A type of four printable characters as they are; any other (a sprite's
// property numbers) as 0x and 8 hex digits, where dots would hide it.
void put_type(std::string &b, QTAtomType t) {
    // Every byte is checked before any is written, so a type such as 0x00000001 prints whole as
    // hex and never as a mix of characters and hex.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>(t >> shift);
        if (c < 0x20 || c >= 0x7f) {
            char hex[12];
            std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(t));
            b += hex;
            return;
        }
    }
    // The most significant byte comes first, so the type reads in its stored order.
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>(t >> shift));
}

// The leaf's bytes, 16 a line, each line indented to `indent`.
void put_hex(std::string &b, const unsigned char *p, int32_t size, size_t indent) {
    static const char kDigits[] = "0123456789abcdef";
    for (int32_t at = 0; at < size; at += kBytesPerLine) {
        b.append(indent, ' ');
        // The last line may be short: for size 20, the pass at 16 ends at 20, and the pass at 0
        // ends at 16.
        const int32_t end = size - at < kBytesPerLine ? size : at + kBytesPerLine;
        for (int32_t i = at; i < end; ++i) {
            if (i > at) b.push_back(' ');
            // The high nibble comes before the low one, so byte 0xa7 prints as "a7".
            b.push_back(kDigits[p[i] >> 4]);
            b.push_back(kDigits[p[i] & 15]);
        }
        b.push_back('\n');
    }
}

// Called for each atom. The depth becomes leading dots (depth 2 gives ".."). A nonzero return
// reaches the walk's status, which makes explain_container() report the container as not sound.
int enter(void *context, const NRAtomInfo *a) {
    auto *e = static_cast<Explainer *>(context);
    std::string &b = e->out->buffer();
    b.append(static_cast<size_t>(a->depth), '.');
    put_type(b, a->type);
    b += '[' + std::to_string(a->id) + ']';
    // An atom with children shows only their count, and a childless root is an empty root. Only
    // other childless atoms are described as leaves.
    if (a->child_count > 0) {
        b += " (" + std::to_string(a->child_count) + " children)\n";
    } else if (a->depth == 0) {
        b += " (empty root)\n";
    } else {
        // The leaf is described by its place (family, parent type and selector, depth, id), so the
        // same type can mean different things under different parents.
        const NRAtomPlace place{e->family, a->parent_type, a->depth, a->parent_selector, a->id};
        NRLeafMeaning m;
        if (nr_describe_leaf(&place, a->type, a->data, a->data_size, &m) != 0) return memFullErr;
        if (!m.known) {
            b += " not in the dictionary";
        } else {
            b += ' ';
            b += m.name;
            if (m.inferred) b += " [inferred from samples]";
            if (m.decoded) {
                b += " = ";
                b += m.words;
            } else {
                b += std::string(": not decoded, ") + m.why;
            }
        }
        // Safe to dispose here, because m's name, words and why were already copied into b.
        nr_leaf_meaning_dispose(&m);
        // Size wording: 0 gives "(no data)", 1 gives "(1 byte)", and 5 gives "(5 bytes)".
        b += a->data_size == 0 ? " (no data)\n"
             : a->data_size == 1 ? " (1 byte)\n"
                                 : " (" + std::to_string(a->data_size) + " bytes)\n";
        // The bytes are indented two columns past the dots, so at depth 1 they start at column 3.
        put_hex(b, a->data, a->data_size, static_cast<size_t>(a->depth) + 2);
    }
    // Writing into buffer() skips put()'s size check, so the check is made here.
    e->out->maybe_flush();
    return 0;
}

int damage(void *context, const NRWalkDamage *d) {
    auto *e = static_cast<Explainer *>(context);
    Text words(nr_damage_words(e->container, d));
    // This does not flush; the line goes out with the next enter() or the final flush.
    e->out->buffer() += "!! damage at byte " + std::to_string(d->offset) + ": " + words.c_str() + '\n';
    e->damaged = true;
    return 0;
}

// Explains one container; true when its tree is sound.
bool explain_container(OutSink &out, QTAtomContainer c, int32_t family) {
    Explainer e{&out, c, family};
    const NRWalkVisitor visitor{enter, nullptr, damage};
    const int status = nr_walk_placed(c, kParentAtomIsContainer, 0, &visitor, &e);
    // Either a failed walk or any damage report counts the tree as not sound.
    return status == 0 && !e.damaged;
}

const char *family_words(int32_t family) {
    switch (family) {
    case kNRFamilySettings: return "settings";
    case kNRFamilySpriteSample: return "sprite sample";
    case kNRFamilySpriteTrack: return "sprite track properties";
    case kNRFamilyTween: return "tween";
    case kNRFamilyEffect: return "effect";
    // Any family not listed above is shown as "unknown family".
    default: return "unknown family";
    }
}

int explain_file(const Source &source) {
    Document in;
    if (!load_document(source, &in)) return in.status;
    bool sound = true;
    {
        OutSink out(1);
        // The family the source's place gives is passed in; an unknown one lets the container's
        // own atoms tell.
        const int32_t family = nr_container_family(in.c, source.family);
        out.put("file " + shown_name(source) + " (" + family_words(family) + ")\n");
        sound = explain_container(out, in.c, family);
        if (!out.flush()) return output_failed(out.error());
    }
    if (!sound) {
        tool_error("%s: the container is damaged; the explanation shows where", shown_name(source).c_str());
        return 1;
    }
    return 0;
}

int explain_movie(const char *path) {
    const std::string shown = shown_path(path);
    NrMovieScan scan;
    // A nonzero result (1 or 2) comes after open_movie_or_say() has already printed its line.
    if (const int refused = open_movie_or_say(path, &scan); refused != 0) return refused;
    int status = 0;
    {
        OutSink out(1);
        out.put("movie " + shown + " (" + std::to_string(scan.count) + " containers)\n");
        // Containers are counted from 0 here but shown from 1.
        for (int32_t i = 0; i < scan.count; ++i) {
            Text place(nr_movie_container_place(&scan, i));
            QTAtomContainer container = nullptr;
            char *reason = nullptr;
            const int read = nr_read_movie_container_quiet(&scan, i, &container, &reason);
            out.put("\ncontainer " + std::to_string(i + 1) + ": " + place.c_str());
            // An unreadable container marks the movie damaged and the loop goes on to the next
            // one; `reason` is freed on both paths.
            if (read < 0) {
                out.put(std::string("\n!! cannot be read from the movie: ") + (reason != nullptr ? reason : "?") + '\n');
                std::free(reason);
                status = 1;
                continue;
            }
            std::free(reason);
            const int32_t family = nr_container_family(container, nr_movie_container_family(&scan.containers[i]));
            out.put(std::string(" (") + family_words(family) + ")\n");
            // The container also counts as damaged when the scan marked it unsound, even if this
            // walk met no damage.
            if (!explain_container(out, container, family) || !scan.containers[i].sound) status = 1;
            nr_document_dispose(container);
        }
        // The scan is disposed on this early return as well as after the block.
        if (!out.flush()) {
            nr_dispose_movie_scan(&scan);
            return output_failed(out.error());
        }
    }
    nr_dispose_movie_scan(&scan);
    if (status != 0) tool_error("%s is damaged; the explanation shows where", shown.c_str());
    return status;
}

}  // namespace

int run_explain(const Options &o, const Source &in) { return o.movie.given ? explain_movie(in.name) : explain_file(in); }
