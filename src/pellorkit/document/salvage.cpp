// salvage.cpp - a sound container made from what a damaged one still holds,
// and the list of every change on the way. Everything the checked walk
// hands out is copied as it is (same place among its siblings, type, ID,
// reserved fields, data); past a fault the bytes are read again: a parent
// that runs past its parent's end is clamped to it, a child that cannot be
// read is skipped up to the next plausible atom header in the same parent,
// and counts and sizes are set to what was kept. Bytes after the root are
// dropped. Nothing here prints.
//
// The resync looks at each byte at most once per parent and reads at most
// kChildrenChecked + 1 headers there, so the work grows with the bytes,
// whatever the damage.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "pellorkit/document/document.h"
#include "pellorkit/document/salvage.h"
#include "toolbox/atom_layout.h"
#include "toolbox/byteorder.h"
#include "toolbox/toolbox.h"

namespace {

// The children a plausible parent's header is checked against, at most: a
// header that counts more is plausible when its first ones fit, and what
// follows is salvaged inside it like any child after a fault.
constexpr uint32_t kChildrenChecked = 64;

// Headers read by the resync in this thread's last salvage.
thread_local int64_t t_resync_reads = 0;

using Header = TBAtomHeader;

struct Change {
    int64_t offset;
    int64_t length;
    const char *what;
    std::string why;
};

std::string name_of(const Header &h) { return "'" + nr::type_text(h.type) + "'[" + std::to_string(h.id) + "]"; }

std::string bytes_word(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string children_word(uint64_t n) { return std::to_string(n) + (n == 1 ? " child" : " children"); }

struct Salvager {
    const unsigned char *b = nullptr;
    uint64_t n = 0;
    // The salvaged container, written in place: never longer than the
    // input, since every byte kept is a byte of the input.
    Handle out = nullptr;
    size_t used = 0;

    Salvager() = default;
    ~Salvager() { DisposeHandle(out); }
    Salvager(const Salvager &) = delete;
    Salvager &operator=(const Salvager &) = delete;
    std::vector<Change> changes;
    int64_t atoms = 0;

    // The header at `pos` in a parent ending at `end`, by the walk's own
    // rule: an atom fits what its parent has left (tb_atom_at).
    TBAtomFit header_at(uint64_t pos, uint64_t end, Header *h) const { return tb_atom_at(TBAtomBytes{b, n}, pos, end, h); }

    // A type of four printable ASCII characters (the first not a space), or
    // a small number (1 to 65535); an ID from 1 to 65535; both reserved
    // fields zero. What every atom of the sample files has.
    static bool plausible_names(const Header &h) {
        const bool text = (h.type >> 24) != 0x20 && nr::type_is_printable(h.type);
        return (text || nr::type_is_number(h.type)) && h.id >= 1 && h.id <= 0xffff && h.reserved1 == 0 && h.reserved2 == 0;
    }

    // A plausible atom header at `pos` in a parent ending at `end`: its
    // names are plausible, its size is at least its header and fits what
    // is left, and a parent's children, read by their sizes, fit in it:
    // exactly as many as it counts, ending exactly where it ends, or, when
    // it counts more than kChildrenChecked, the first kChildrenChecked.
    bool plausible(uint64_t pos, uint64_t end, Header *found) const {
        Header h;
        const TBAtomFit fit = header_at(pos, end, &h);
        if (fit == kTBAtomNoRoom) return false;
        ++t_resync_reads;
        if (fit != kTBAtomFits || !plausible_names(h)) return false;
        if (h.childCount != 0) {
            const uint64_t last = pos + h.size;
            const uint32_t checked = std::min<uint32_t>(h.childCount, kChildrenChecked);
            uint64_t q = pos + kAtomHeaderSize;
            for (uint32_t i = 0; i < checked; ++i) {
                Header c;
                const TBAtomFit child = header_at(q, last, &c);
                if (child == kTBAtomNoRoom) return false;
                ++t_resync_reads;
                if (child != kTBAtomFits) return false;
                q += c.size;
            }
            if (checked == h.childCount && q != last) return false;
        }
        *found = h;
        return true;
    }

    // A parent header at `pos` whose size runs past `end`: plausible names
    // and children counted. Its complete children are kept up to `end`.
    bool clampable(uint64_t pos, uint64_t end, Header *found) const {
        Header h;
        const TBAtomFit fit = header_at(pos, end, &h);
        if (fit == kTBAtomNoRoom || h.childCount == 0 || fit == kTBAtomFits || !plausible_names(h)) return false;
        *found = h;
        return true;
    }

    // The first plausible header from `from` on that ends by `end`; `end`
    // when there is none.
    uint64_t next_plausible(uint64_t from, uint64_t end, Header *found) const {
        for (uint64_t p = from; p + kAtomHeaderSize <= end; ++p) {
            if (plausible(p, end, found)) return p;
        }
        return end;
    }

    void put(const unsigned char *from, uint64_t n) {
        if (n != 0) std::memcpy(*out + used, from, n);
        used += n;
    }

    void note(uint64_t offset, uint64_t length, const char *what, std::string why) {
        changes.push_back(Change{static_cast<int64_t>(offset), static_cast<int64_t>(length), what, std::move(why)});
    }

    // Copies the atom at `pos` (header `h`) whose bytes are taken to end at
    // `end`, with whatever of its subtree can be kept, at `depth`. Gives
    // how many children it kept (0 for a leaf).
    uint32_t copy_atom(uint64_t pos, uint64_t end, const Header &h, int32_t depth) {
        const size_t at = used;
        ++atoms;
        put(b + pos, kAtomHeaderSize);
        if (h.childCount == 0) {
            put(b + pos + kAtomHeaderSize, end - pos - kAtomHeaderSize);
            return 0;
        }
        const size_t notes_before = changes.size();
        const uint32_t kept = copy_children(pos, end, h, depth);
        if (kept == 0) {
            // Not one child reads: most likely a leaf whose count was hit.
            // It stays a leaf holding its bytes, nothing of them dropped.
            changes.resize(notes_before);
            put(b + pos + kAtomHeaderSize, end - pos - kAtomHeaderSize);
        }
        const uint64_t size = used - at;
        unsigned char *p = reinterpret_cast<unsigned char *>(*out) + at;
        if (kept != h.childCount) {
            note(pos + 14, 2, "corrected",
                 "atom " + name_of(h) + " at offset " + std::to_string(pos) + " counted " + children_word(h.childCount) +
                     (kept == 0 ? ", none of which can be read; it is kept as a leaf holding those bytes"
                                : "; it now has " + std::to_string(kept)));
            tb_write16(p + 14, static_cast<uint16_t>(kept));
        }
        if (size != h.size) {
            note(pos, 4, "corrected",
                 "atom " + name_of(h) + " at offset " + std::to_string(pos) + " claimed " + bytes_word(h.size) +
                     "; it now holds " + bytes_word(size));
            tb_write32(p, static_cast<uint32_t>(size));
        }
        return kept;
    }

    // Copies the children of the parent at `pos` that ends at `end`; gives
    // how many were kept. Up to the first fault the walk's own rule holds
    // (a child fits what its parent has left), so everything the walk hands
    // out is kept; after a fault, and in the bytes after the last counted
    // child, only plausible headers are taken.
    uint32_t copy_children(uint64_t pos, uint64_t end, const Header &h, int32_t depth) {
        uint64_t q = pos + kAtomHeaderSize;
        uint32_t index = 0;  // children met, counted or not
        uint32_t kept = 0;
        bool faulted = false;
        const std::string parent = "atom " + name_of(h) + " at offset " + std::to_string(pos);
        while (q < end) {
            const uint64_t room = end - q;
            Header ch{};
            bool take = false;
            std::string trouble;
            if (!faulted && index < h.childCount) {
                take = header_at(q, end, &ch) == kTBAtomFits;
                if (!take) {
                    faulted = true;
                    trouble = "child " + std::to_string(index + 1) + " of " + std::to_string(h.childCount) + " of " +
                              parent +
                              (room < kAtomHeaderSize
                                   ? " needs a 20-byte header, but its parent has " + bytes_word(room) + " left"
                                   : " claims " + bytes_word(ch.size) + ", but its parent has " +
                                         bytes_word(room) + " left");
                }
            } else {
                take = plausible(q, end, &ch);
                if (!take)
                    trouble = faulted ? "after a fault in " + parent + ", these bytes begin no plausible atom header"
                                      : "these bytes after the last counted child of " + parent +
                                            " begin no plausible atom header";
            }
            if (take && kept == 0xffff) {
                note(q, end - q, "dropped", parent + " has 65535 children, the most an atom holds");
                break;
            }
            if (take) {
                if (depth + 1 > kQTMaxAtomNesting) {
                    note(q, ch.size, "dropped",
                         "atom " + name_of(ch) + " at offset " + std::to_string(q) + " is nested deeper than " +
                             std::to_string(kQTMaxAtomNesting) + " levels");
                } else {
                    copy_atom(q, q + ch.size, ch, depth + 1);
                    ++kept;
                }
                q += ch.size;
                ++index;
                continue;
            }
            if (depth + 1 <= kQTMaxAtomNesting && kept < 0xffff && clampable(q, end, &ch)) {
                const std::string claim = "atom " + name_of(ch) + " at offset " + std::to_string(q) + " claims " +
                                          bytes_word(ch.size) + ", but " + parent + " has " + bytes_word(room) + " left";
                const size_t out_before = used;
                const size_t notes_before = changes.size();
                const int64_t atoms_before = atoms;
                note(q, 4, "clamped", claim + ": it ends with its parent and keeps its complete children");
                if (copy_atom(q, end, ch, depth + 1) > 0) return kept + 1;
                // Nothing of it is whole: an empty atom would claim more than is known.
                used = out_before;
                changes.resize(notes_before);
                atoms = atoms_before;
                note(q, room, "dropped", claim + ", and none of its children is whole");
                return kept;
            }
            faulted = true;
            const uint64_t next = next_plausible(q + 1, end, &ch);
            note(q, next - q, "dropped",
                 trouble + (next < end ? "; the next plausible atom header is at offset " + std::to_string(next)
                                       : "; no plausible atom header follows in its parent"));
            q = next;
            ++index;
        }
        return kept;
    }
};

char *copy_text(const std::string &s) {
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Hands the findings over in the caller's record; false when memory is short.
bool hand_over(Salvager &s, NRSalvage *result) {
    std::stable_sort(s.changes.begin(), s.changes.end(),
                     [](const Change &a, const Change &b) { return a.offset < b.offset; });
    const size_t count = s.changes.size();
    if (count > 0) {
        result->changes = static_cast<NRSalvageChange *>(std::calloc(count, sizeof(NRSalvageChange)));
        if (result->changes == nullptr) return false;
    }
    for (size_t i = 0; i < count; ++i) {
        NRSalvageChange &c = result->changes[i];
        c.offset = s.changes[i].offset;
        c.length = s.changes[i].length;
        c.what = s.changes[i].what;
        c.why = copy_text(s.changes[i].why);
        result->change_count = static_cast<int32_t>(i + 1);
        if (c.why == nullptr) return false;
    }
    SetHandleSize(s.out, static_cast<Size>(s.used));  // shrinking cannot fail
    result->container = s.out;
    s.out = nullptr;
    result->atoms = s.atoms;
    return true;
}

int salvage(QTAtomContainer damaged, NRSalvage *result, char **reason) {
    if (damaged == nullptr || *damaged == nullptr) {
        nr::set_reason(reason, "there is no container");
        return invalidAtomContainerErr;
    }
    t_resync_reads = 0;
    Salvager s;
    s.b = reinterpret_cast<const unsigned char *>(*damaged);
    s.n = static_cast<uint64_t>(GetHandleSize(damaged));
    const uint64_t root = kAtomRootOffset;
    if (s.n < root + kAtomHeaderSize) {
        nr::set_reason(reason, "the file holds " + bytes_word(s.n) +
                                   ", too few for the container header and a root atom's 20-byte header");
        return -1;
    }
    Header h{};
    const TBAtomFit fit = s.header_at(root, s.n, &h);
    uint64_t end = root + h.size;
    Header clamped{};
    if (fit != kTBAtomFits) {
        // The root has nothing after it: its children may run to the end of the file.
        if (!s.clampable(root, s.n, &clamped)) {
            nr::set_reason(reason, "the root atom claims " + bytes_word(h.size) + " and the file has " +
                                       bytes_word(s.n - root) +
                                       " left; it is no parent with plausible names whose children could be kept");
            return -1;
        }
        s.note(root, 4, "clamped",
               "the root atom " + name_of(h) + " claims " + bytes_word(h.size) + ", but the file has " +
                   bytes_word(s.n - root) + " left: it ends with the file and keeps its complete children");
        end = s.n;
    }
    s.out = NewHandle(static_cast<Size>(end));
    if (s.out == nullptr) {
        nr::set_reason(reason, "not enough memory for the salvaged container");
        return memFullErr;
    }
    s.put(s.b, root);
    if (s.copy_atom(root, end, h, 0) == 0 && end != root + h.size) {
        nr::set_reason(reason, "the root atom claims " + bytes_word(h.size) + " and the file has " +
                                   bytes_word(s.n - root) + " left, and none of its children is whole");
        return -1;
    }
    if (end < s.n)
        s.note(end, s.n - end, "dropped", bytes_word(s.n - end) + " after the root atom belong to no atom");
    if (!hand_over(s, result)) {
        nr_salvage_dispose(result);
        nr::set_reason(reason, "not enough memory for the salvaged container");
        return memFullErr;
    }
    return s.changes.empty() ? 0 : 1;
}

}  // namespace

namespace nr {

int64_t salvage_resync_reads() { return t_resync_reads; }

}  // namespace nr

extern "C" {

int nr_salvage_container(QTAtomContainer damaged, NRSalvage *result, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (result == nullptr) return paramErr;
    *result = NRSalvage{};
    try {
        return salvage(damaged, result, reason);
    } catch (const std::bad_alloc &) {
        nr_salvage_dispose(result);
        nr::set_reason(reason, "not enough memory for the salvaged container");
        return memFullErr;
    }
}

void nr_salvage_dispose(NRSalvage *result) {
    if (result == nullptr) return;
    for (int32_t i = 0; i < result->change_count; ++i) std::free(const_cast<char *>(result->changes[i].why));
    std::free(result->changes);
    if (result->container != nullptr) DisposeHandle(result->container);
    *result = NRSalvage{};
}

}  // extern "C"
