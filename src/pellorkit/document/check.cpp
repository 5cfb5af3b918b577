// check.cpp - the whole check of a container: what the walk finds (damage,
// bytes that belong to no atom) and, for bytes that walk, whether they are
// what a settings file holds: reserved fields zero, types of printable
// characters, IDs from 1 and once per type among siblings, known leaves that
// fit their layout. Each finding names its offset and the atom's path; they
// are handed out sorted by offset.
#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "pellorkit/core/hex.h"
#include "pellorkit/document/document.h"
#include "pellorkit/meaning/dictionary.h"
#include "toolbox/atom_layout.h"

// Named, not anonymous: the batch build puts other sources' names beside these.
namespace whole_check {

// One finding. error is 1 for damage the walk reports. implausible is 1 for bytes that walk but do
// not look like a settings file. Both are 0 for notes on bytes after the last child or after the
// root. offset is the byte the finding points at, path the atom's steps, and text the whole
// sentence handed out.
struct Found {
    int32_t error;
    int32_t implausible;
    int64_t offset;
    std::string path;
    std::string text;
};

// A sibling's type and ID, and where its header is.
struct Sibling {
    // The ID is cast to uint32_t before the OR, so a negative ID fills only the low half and
    // cannot spread its sign into the type bits; equal keys mean equal type and equal ID.
    uint64_t key;  // type << 32 | ID
    int64_t atom;
};

// Writes two digits per byte from nr_hex_digits, high nibble first, with one space between bytes,
// so n of 3 gives 8 characters and n of 0 gives an empty string.
std::string hex_bytes(const unsigned char *p, size_t n) {
    std::string t;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) t += ' ';
        t += nr_hex_digits[p[i] >> 4];
        t += nr_hex_digits[p[i] & 15];
    }
    return t;
}

// State shared by the walk callbacks, which are static so they fit the C visitor and get this
// object back through the context pointer; findings pile up in walk order and findings_of sorts
// them.
struct Checker {
    QTAtomContainer c;
    // The family as nr_container_family settles it, put in every dictionary place so leaves are
    // judged by that family's layouts.
    int32_t family;
    std::vector<Found> found;
    // The steps from the root to the atom being walked, by depth.
    std::vector<std::pair<QTAtomType, QTAtomID>> steps;
    // Each depth's siblings met so far under the parent being walked.
    std::vector<std::vector<Sibling>> siblings;
    // Row lookups for leaf(), made once per leaf below the root.
    nr::dict::RowCache rows;

    // Joins the step texts from depth 1 up to depth with '/', skipping index 0, the root; depth 0
    // or less gives "/", and a depth past the recorded steps stops at the last one. Entries deeper
    // than depth may be left over from an earlier sibling's subtree, so the loop must stop at
    // depth.
    std::string path(int32_t depth) const {
        if (depth <= 0) return "/";
        std::string p;
        for (int32_t d = 1; d <= depth && d < static_cast<int32_t>(steps.size()); ++d) {
            if (d > 1) p += '/';
            p += nr::step_text(steps[d].first, steps[d].second, true);
        }
        return p;
    }

    // Always records an implausible finding, never an error. The text gives the atom's header
    // offset and adds the byte only when it differs, so an atom at 100 with a nonzero reserved1
    // reads "atom ... at offset 100, byte 112: ...".
    void note(int64_t atom, int64_t offset, int32_t depth, const std::string &words) {
        const std::string where = path(depth);
        std::string at = (depth == 0 ? "the root atom" : "atom " + where) + " at offset " + std::to_string(atom);
        if (offset != atom) at += ", byte " + std::to_string(offset);
        found.push_back(Found{0, 1, offset, where, at + ": " + words});
    }

    // Runs for each atom before its children. It records the atom's step at its depth, starts an
    // empty sibling list for its own children and adds the atom to its parent's list so the
    // parent's leave() can find duplicates; then it checks the header fields and, for a leaf, its
    // data.
    static int enter(void *context, const NRAtomInfo *a) {
        auto *k = static_cast<Checker *>(context);
        const auto depth = static_cast<size_t>(a->depth);
        if (k->steps.size() <= depth) k->steps.resize(depth + 1);
        k->steps[depth] = {a->type, a->id};
        // Lists must exist at depth for this atom and at depth + 1 for its children; clearing the
        // latter drops siblings left from the previous atom at this depth.
        if (k->siblings.size() <= depth + 1) k->siblings.resize(depth + 2);
        k->siblings[depth + 1].clear();
        k->siblings[depth].push_back(Sibling{(uint64_t{a->type} << 32) | static_cast<uint32_t>(a->id), a->atom});
        const int64_t at = a->atom;
        // Each finding points at the header field it concerns: the type at byte 4, the ID at 8,
        // reserved1 at 12 and reserved2 at 16 past the atom's offset.
        if (!nr::type_is_printable(a->type) && !nr::type_is_number(a->type)) {
            unsigned char t[4];
            // The type is written back into four bytes so the hex shows it in stored order.
            tb_write32(t, a->type);
            k->note(at, at + 4, a->depth, "unprintable type " + hex_bytes(t, 4));
        }
        // Zero and negative IDs both land here.
        if (a->id < 1) k->note(at, at + 8, a->depth, "ID " + std::to_string(a->id) + ", where IDs start at 1");
        if (a->reserved1 != 0)
            k->note(at, at + 12, a->depth, "reserved bytes 12-13 of its header hold " + std::to_string(a->reserved1) +
                                               ", not 0");
        if (a->reserved2 != 0)
            k->note(at, at + 16, a->depth, "reserved bytes 16-19 of its header hold " + std::to_string(a->reserved2) +
                                               ", not 0");
        // Only leaves have data the dictionary can judge, and the root is never judged.
        if (a->child_count == 0 && a->depth > 0) k->leaf(*a);
        return 0;
    }

    // Looks up the row for the leaf's place (family, parent type, depth, parent selector, ID) and
    // type; a leaf with no row is not judged. When the data does not fit, the finding points at
    // the first data byte just past the header and names the row, the data size and the reason
    // plausible() gave.
    void leaf(const NRAtomInfo &a) {
        const NRAtomPlace place{family, a.parent_type, a.depth, a.parent_selector, a.id};
        const nr::dict::Row *row = rows.find(place, a.type);
        if (row == nullptr) return;
        std::string why;
        if (nr::dict::plausible(*row, a.data, static_cast<size_t>(a.data_size), &why)) return;
        note(a.atom, a.atom + kAtomHeaderSize, a.depth,
             std::string(nr::dict::row_name(*row)) + ", " + nr::bytes_word(a.data_size) + ": " + why);
    }

    // Runs after an atom's children. A parent with bytes after its last child gets a note that is
    // neither an error nor implausible. Its children's keys are then sorted; stable_sort keeps
    // walk order among equals, so three children sharing type and ID at offsets 40, 80 and 120
    // give two findings: 80 against 40, and 120 against 80.
    static int leave(void *context, const NRAtomInfo *a) {
        auto *k = static_cast<Checker *>(context);
        if (a->child_count != 0 && a->slack_size > 0)
            k->found.push_back(Found{0, 0, a->slack_offset, k->path(a->depth), nr::slack_words(*a)});
        const auto below = static_cast<size_t>(a->depth) + 1;
        // Fewer than two children cannot share a type and ID.
        if (below >= k->siblings.size() || k->siblings[below].size() < 2) return 0;
        std::vector<Sibling> &s = k->siblings[below];
        std::stable_sort(s.begin(), s.end(), [](const Sibling &x, const Sibling &y) { return x.key < y.key; });
        for (size_t i = 1; i < s.size(); ++i) {
            if (s[i].key != s[i - 1].key) continue;
            const auto type = static_cast<QTAtomType>(s[i].key >> 32);
            const auto id = static_cast<QTAtomID>(s[i].key & 0xffffffffu);
            const std::string step = nr::step_text(type, id, true);
            // Children of the root are named by their step alone, with no parent path before it.
            const std::string parent = a->depth == 0 ? "the root" : k->path(a->depth);
            k->found.push_back(Found{0, 1, s[i].atom, a->depth == 0 ? step : parent + "/" + step,
                                     "atom " + step + " at offset " +
                                         std::to_string(s[i].atom) + " under " + parent +
                                         " has the type and ID of its sibling at offset " +
                                         std::to_string(s[i - 1].atom)});
        }
        // Cleared so the list starts empty for the next parent met at this depth.
        s.clear();
        return 0;
    }

    // Turns one damage report into error findings, one for each offset and text damage_lines hands
    // to the lambda, all with the same path. Nesting damage is placed one depth up, under the
    // parent; with no root there is no path. Whatever damage_lines returns goes back to the walk.
    static int damage(void *context, const NRWalkDamage *d) {
        auto *k = static_cast<Checker *>(context);
        const std::string where = d->kind == kNRDamageNoRoot ? "" : k->path(d->kind == kNRDamageNesting ? d->depth - 1 : d->depth);
        return nr::damage_lines(k->c, *d, [k, &where](int64_t offset, const std::string &words) {
            k->found.push_back(Found{1, 0, offset, where, words});
            return 0;
        });
    }
};

}  // namespace whole_check

namespace whole_check {

// Collects every finding for one container, sorted by offset. layout is reset before the layout
// call. The header's reserved bytes are checked only as far as header_present says they were read.
// The walk then runs under the document lock, and bytes after the root are noted only when a root
// was laid out.
std::vector<Found> findings_of(QTAtomContainer container, int32_t family, NRContainerLayout *layout) {
    Checker k{container, nr_container_family(container, family), {}, {}, {}, {}};
    *layout = NRContainerLayout{};
    const bool laid_out = nr_container_layout(container, layout) == noErr;
    if (laid_out) {
        // header_present is clamped to the size of the reserved array so the loop never reads past
        // it.
        const int32_t present = std::min<int32_t>(layout->header_present, static_cast<int32_t>(sizeof layout->reserved));
        for (int32_t i = 0; i < present; ++i) {
            if (layout->reserved[i] == 0) continue;
            k.found.push_back(Found{0, 1, i, "",
                                    "the container header's reserved bytes 0-9 hold " +
                                        hex_bytes(layout->reserved, static_cast<size_t>(present)) +
                                        ", not zero (byte " + std::to_string(i) + " is the first that is not)"});
            // One finding covers the whole field: it shows every present byte and names the first
            // nonzero one, whose index is also its offset.
            break;
        }
    }
    const NRWalkVisitor visitor{Checker::enter, Checker::leave, Checker::damage};
    nr_document_lock(container);
    // The walk starts at the container's top level. The placed walk gives each atom its parent
    // type and selector, which leaf() needs for its dictionary place.
    nr_walk_placed(container, kParentAtomIsContainer, 0, &visitor, &k);
    nr_document_unlock(container);
    // root_size of 0 means no root was laid out, and then no trailing bytes are reported.
    if (laid_out && layout->root_size != 0 && layout->trailing_size > 0)
        k.found.push_back(Found{0, 0, layout->trailing_offset, "", nr::trailing_words(*layout)});
    // stable_sort keeps findings that share an offset in the order they were made.
    std::stable_sort(k.found.begin(), k.found.end(),
                     [](const Found &x, const Found &y) { return x.offset < y.offset; });
    return std::move(k.found);
}

// Hands the findings out; found's nonzero result, else the errors counted.
int hand_out(const std::vector<Found> &all, int (*found)(void *, const NRFinding *), void *context) {
    // Error findings are counted even when found is null; once found returns nonzero, the count is
    // dropped and that value is returned.
    int errors = 0;
    for (const Found &f : all) {
        errors += f.error;
        // The strings point into the finding held in all, so the callback may use them only while
        // it runs.
        const NRFinding out{f.error, f.offset, f.text.c_str(), f.path.c_str(), f.implausible};
        if (found == nullptr) continue;
        if (const int stop = found(context, &out)) return stop;
    }
    return errors;
}

// An empty list gives kNRVerdictOk, and otherwise the largest value met wins. An error finding
// counts as kNRVerdictDamaged and any other finding, slack and trailing notes included, as
// kNRVerdictImplausible.
int32_t verdict_of(const std::vector<Found> &all) {
    int32_t verdict = kNRVerdictOk;
    for (const Found &f : all) verdict = std::max<int32_t>(verdict, f.error ? kNRVerdictDamaged : kNRVerdictImplausible);
    return verdict;
}

// Why bytes whose root atom does not fit are no settings file at all, or ""
// when they begin as one (a settings file cut short or changed).
std::string not_settings(QTAtomContainer container, const NRContainerLayout &layout) {
    const int32_t size = nr_document_size(container);
    if (size == 0) return "the file is empty";
    // Any nonzero reserved header byte that was read means the bytes do not begin as a container.
    const int32_t present = std::min<int32_t>(layout.header_present, static_cast<int32_t>(sizeof layout.reserved));
    for (int32_t i = 0; i < present; ++i)
        if (layout.reserved[i] != 0) return "its first bytes are not the zeros that begin a container header";
    // The root's type lies four bytes past kAtomRootOffset, the same place in a header where
    // enter() finds an atom's type.
    constexpr int32_t kRootType = kAtomRootOffset + 4;
    // Bytes too short to hold that type count as a settings file cut short, so "" is returned.
    if (size < kRootType + 4) return "";
    const auto *b = reinterpret_cast<const unsigned char *>(*container);
    const QTAtomType type = tb_read32(b + kRootType);
    // A printable or numeric type looks like an atom's, so the bytes are taken as a damaged
    // settings file.
    if (nr::type_is_printable(type) || nr::type_is_number(type)) return "";
    return "the root atom's type at offset " + std::to_string(kRootType) + " is " + hex_bytes(b + kRootType, 4) +
           ", no atom's type";
}

}  // namespace whole_check

using whole_check::Found;

extern "C" {

// Returns invalidAtomContainerErr for a null handle or block. Otherwise it hands out the findings
// and returns hand_out's result: the error count, or the callback's stop value. The layout is
// filled but not used here.
int nr_check_container(QTAtomContainer container, int32_t family,
                       int (*found)(void *context, const NRFinding *finding), void *context) {
    if (container == nullptr || *container == nullptr) return invalidAtomContainerErr;
    NRContainerLayout layout{};
    return whole_check::hand_out(whole_check::findings_of(container, family, &layout), found, context);
}

// Any value other than the four verdicts gives "unknown".
const char *nr_verdict_words(int32_t verdict) {
    switch (verdict) {
    case kNRVerdictOk: return "ok";
    case kNRVerdictImplausible: return "implausible";
    case kNRVerdictDamaged: return "damaged";
    case kNRVerdictNotSettings: return "not a settings file";
    default: return "unknown";
    }
}

int32_t nr_check_verdict(QTAtomContainer container, int32_t family,
                         int (*found)(void *context, const NRFinding *finding), void *context) {
    // A null handle reads "there is no container"; a null block or a size of 0 both read "the file
    // is empty".
    if (container == nullptr || *container == nullptr || nr_document_size(container) == 0) {
        // No block, or an empty one: nothing to walk, and the words say so.
        whole_check::hand_out({Found{1, 0, 0, "", container == nullptr ? "there is no container" : "the file is empty"}},
                              found, context);
        return kNRVerdictNotSettings;
    }
    NRContainerLayout layout{};
    std::vector<Found> all = whole_check::findings_of(container, family, &layout);
    const int32_t verdict = whole_check::verdict_of(all);
    // Only damage with no root laid out is looked into further; any other verdict keeps all its
    // findings.
    if (verdict == kNRVerdictDamaged && layout.root_size == 0) {
        const std::string why = whole_check::not_settings(container, layout);
        if (!why.empty()) {
            // The single finding replaces all the others. The first error by offset is added after
            // the reason, as in "its first bytes are not the zeros ..., and <that error's text>".
            const auto first = std::find_if(all.begin(), all.end(), [](const Found &f) { return f.error != 0; });
            std::string words = why;
            if (first != all.end() && nr_document_size(container) > 0) words += ", and " + first->text;
            whole_check::hand_out({Found{1, 0, 0, "", words}}, found, context);
            return kNRVerdictNotSettings;
        }
    }
    // The callback's stop value is not returned here; the verdict is.
    whole_check::hand_out(all, found, context);
    return verdict;
}

// Checks the movie's own structure, each track, and every settings container the scan found, each
// as findings_of checks it and tied to its place in the movie. All findings are sorted by file
// offset and handed out. The result is the verdict, or the scan's nonzero status when the scan
// fails.
int32_t nr_check_movie(const char *path, int (*found)(void *context, const NRFinding *finding), void *context,
                       char **reason) {
    if (reason != nullptr) *reason = nullptr;
    NrMovieScan scan{};
    if (const int status = nr_find_movie_containers_quiet(path, &scan, reason)) return status;
    std::vector<Found> all;
    NRMovieDamage damage{};
    nr_movie_walk_damage(scan.walk, &damage);
    if (damage.status != noErr) all.push_back(Found{1, 0, damage.offset, "", damage.text});
    const int32_t tracks = nr_movie_walk_track_count(scan.walk);
    // Tracks are numbered from 1; a track whose info cannot be read is skipped, not reported.
    for (int32_t t = 1; t <= tracks; ++t) {
        NRMovieTrackInfo info{};
        if (nr_movie_walk_track(scan.walk, t, &info) != noErr || info.damage.status == noErr) continue;
        const std::string place = "track " + std::to_string(t);
        all.push_back(Found{1, 0, info.damage.offset, place, place + ": " + info.damage.text});
    }
    for (int32_t i = 0; i < scan.count; ++i) {
        const NrMovieContainer &m = scan.containers[i];
        // A container is placed by its sample, else by its sample description, else by the type
        // and offset of its atom; 0 means no sample or description.
        std::string place = "track " + std::to_string(m.track);
        if (m.sample != 0) place += ", sample " + std::to_string(m.sample);
        else if (m.description != 0) place += ", sample description " + std::to_string(m.description);
        else {
            NRMovieWalkAtom a{};
            if (nr_movie_walk_atom(scan.walk, m.atom, &a) == noErr)
                place += ", '" + nr::type_text(a.type) + "' at offset " + std::to_string(a.offset);
        }
        QTAtomContainer c = nullptr;
        char *why = nullptr;
        // A container that cannot be read is one error at its offset. why is freed once its text
        // is in the finding, and a null why gives an empty reason.
        if (nr_read_movie_container_quiet(&scan, i, &c, &why) != 0) {
            all.push_back(Found{1, 0, m.offset, place, place + ": cannot be read: " + (why != nullptr ? why : "")});
            std::free(why);
            continue;
        }
        NRContainerLayout layout{};
        for (Found &f : whole_check::findings_of(c, nr_movie_container_family(&m), &layout)) {
            // Offsets inside the container become file offsets: a finding at 24 in a container at
            // 1000 moves to 1024. The place is put before the path and the text so findings from
            // different containers can be told apart.
            f.offset += m.offset;
            f.path = f.path.empty() ? place : place + ": " + f.path;
            f.text = place + ": " + f.text;
            all.push_back(std::move(f));
        }
        nr_document_dispose(c);
    }
    // The scan is disposed only after the loop, since m refers into scan.containers.
    nr_dispose_movie_scan(&scan);
    std::stable_sort(all.begin(), all.end(), [](const Found &x, const Found &y) { return x.offset < y.offset; });
    whole_check::hand_out(all, found, context);
    return whole_check::verdict_of(all);
}

}  // extern "C"
