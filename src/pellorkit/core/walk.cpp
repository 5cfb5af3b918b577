// walk.cpp - the one checked walk of a container's atom tree that every
// printer of the tool shares (the report, JSON, the checks). Each child is
// checked against what its parent has left before it is handed out, nesting
// is capped at kQTMaxAtomNesting, and damage is handed to the visitor with
// its offset and what was found there, so a printer can show everything
// before it and say where it is. Each atom comes with its place (its
// parent's type and, when asked, layout selector), so no printer keeps a
// stack of its own.
#include <cstdint>
#include <vector>

#include "pellorkit.h"
#include "pellorkit/core/sound.h"
#include "toolbox/toolbox.h"
#include "toolbox/atom_layout.h"

namespace {

constexpr uint32_t kRootOffset = kAtomRootOffset;

// The container's bytes as they stand (a visitor is handed pointers into them).
TBAtomBytes bytes_of(QTAtomContainer container) {
    return TBAtomBytes{reinterpret_cast<const unsigned char *>(*container),
                       static_cast<uint64_t>(GetHandleSize(container))};
}

struct Walk {
    QTAtomContainer container;
    const NRWalkVisitor *visitor;
    void *context;
    bool selectors = false;  // work out each parent's layout selector
    int first_damage = 0;
};

// The data of an atom that fits (at `off`, header `h`) as QTGetAtomDataPtr
// hands it out: a leaf's, NULL when it has none; nothing for a parent.
Ptr leaf_data(QTAtomContainer container, uint64_t off, const TBAtomHeader &h, int32_t *size) {
    *size = h.childCount == 0 ? static_cast<int32_t>(h.size - kAtomHeaderSize) : 0;
    return *size != 0 ? *container + off + kAtomHeaderSize : nullptr;
}

// Hands damage to the visitor; nonzero means stop with that value.
int r_report(Walk &w, const NRWalkDamage &d) {
    if (w.first_damage == 0) w.first_damage = d.status;
    if (w.visitor == nullptr || w.visitor->damage == nullptr) return 0;
    return w.visitor->damage(w.context, &d);
}

// Damage met at the child of a parent (`parent`, header `h`) whose extent
// ends at `end`: the child's expected place, what the parent has left there
// and the child's header found there (nullptr when none fits).
NRWalkDamage r_child_damage(int32_t kind, OSErr status, uint64_t pos, uint64_t end, int32_t depth,
                            QTAtom parent, const TBAtomHeader &h, int32_t index, const TBAtomHeader *child) {
    NRWalkDamage d{};
    d.kind = kind;
    d.status = status;
    d.offset = static_cast<int32_t>(pos);
    d.depth = depth;
    d.parent = parent;
    d.parent_type = h.type;
    d.parent_id = h.id;
    d.child_index = index;
    d.child_count = h.childCount;
    d.room = static_cast<int64_t>(end - pos);
    d.claimed = child != nullptr ? static_cast<int64_t>(child->size) : -1;
    if (child != nullptr) {
        d.child_type = child->type;
        d.child_id = child->id;
    }
    return d;
}

// Visits the atom at `off` (already checked to fit where it lies) and its
// subtree. Returns nonzero when a callback stopped the walk.
// `data`, `data_size`: the leaf's data (leaf_data()).
// `parent_type`, `parent_selector`: the atom's place, handed down by its parent.
int r_walk(Walk &w, uint32_t off, int32_t depth, int32_t index, const TBAtomHeader &h,
           Ptr data, int32_t data_size, QTAtomType parent_type, int32_t parent_selector) {
    NRAtomInfo info{};
    info.atom = static_cast<QTAtom>(off);
    info.depth = depth;
    info.index = index;
    info.size = h.size;
    info.type = h.type;
    info.id = h.id;
    info.reserved1 = h.reserved1;
    info.child_count = h.childCount;
    info.reserved2 = h.reserved2;
    info.data = reinterpret_cast<const unsigned char *>(data);
    info.data_size = data_size;
    info.parent_type = parent_type;
    info.parent_selector = parent_selector;
    const NRWalkVisitor *v = w.visitor;
    if (v != nullptr && v->enter != nullptr) {
        if (const int r = v->enter(w.context, &info)) return r;
    }

    if (h.childCount != 0) {
        const int32_t selector = w.selectors ? nr_layout_selector(w.container, info.atom) : 0;
        const uint64_t end = static_cast<uint64_t>(off) + h.size;
        TBAtomChildren children(bytes_of(w.container), off, h);
        uint64_t pos = 0;
        TBAtomHeader ch{};
        while (children.next(&pos, &ch)) {
            const int32_t i = static_cast<int32_t>(children.index);
            if (depth + 1 > kQTMaxAtomNesting) {
                const NRWalkDamage d = r_child_damage(kNRDamageNesting, nestingTooDeepErr, pos, end,
                                                      depth + 1, info.atom, h, i, &ch);
                if (const int r = r_report(w, d)) return r;
            } else {
                int32_t child_data_size = 0;
                Ptr child_data = leaf_data(w.container, pos, ch, &child_data_size);
                if (const int r = r_walk(w, static_cast<uint32_t>(pos), depth + 1, i, ch, child_data,
                                         child_data_size, h.type, selector))
                    return r;
            }
            // The block is looked up again for each child: no pointer into it
            // is kept across a visitor's call.
            children.bytes = bytes_of(w.container);
        }
        if (children.whole()) {
            info.slack_offset = static_cast<int32_t>(children.pos);
            info.slack_size = static_cast<int32_t>(end - children.pos);
        } else if (children.fault != kTBAtomFits) {
            const uint64_t at = children.pos;
            const NRWalkDamage d = r_child_damage(
                kNRDamageChild, at >= end ? cannotFindAtomErr : invalidAtomErr, at, end, depth, info.atom, h,
                static_cast<int32_t>(children.index) + 1,
                children.fault == kTBAtomBadSize ? &children.last : nullptr);
            if (const int r = r_report(w, d)) return r;
        }
    }
    if (v != nullptr && v->leave != nullptr) return v->leave(w.context, &info);
    return 0;
}

// The walk from `atom` at `depth`, with the root's and the nesting's checks.
int r_walk_from(Walk &w, QTAtom atom, int32_t depth) {
    QTAtomContainer container = w.container;
    if (container == nullptr || *container == nullptr) return invalidAtomContainerErr;
    const uint64_t block = static_cast<uint64_t>(GetHandleSize(container));
    const uint64_t off = atom == kParentAtomIsContainer ? kRootOffset : static_cast<uint64_t>(atom);
    TBAtomHeader h{};
    const TBAtomFit fit = atom >= 0 ? tb_atom_at(bytes_of(container), off, block, &h) : kTBAtomNoRoom;
    if (fit != kTBAtomFits) {
        NRWalkDamage d{};
        d.kind = kNRDamageNoRoot;
        d.status = invalidAtomErr;
        d.offset = static_cast<int32_t>(off);
        d.depth = depth;
        d.room = block > off ? static_cast<int64_t>(block - off) : 0;
        d.claimed = fit == kTBAtomBadSize ? static_cast<int64_t>(h.size) : -1;
        if (fit == kTBAtomBadSize) {
            d.child_type = h.type;
            d.child_id = h.id;
        }
        if (const int r = r_report(w, d)) return r;
        return w.first_damage;
    }
    if (depth > kQTMaxAtomNesting) {
        NRWalkDamage d{};
        d.kind = kNRDamageNesting;
        d.status = nestingTooDeepErr;
        d.offset = static_cast<int32_t>(off);
        d.depth = depth;
        d.room = static_cast<int64_t>(block - off);
        d.claimed = h.size;
        d.child_type = h.type;
        d.child_id = h.id;
        if (const int r = r_report(w, d)) return r;
        return w.first_damage;
    }
    int32_t data_size = 0;
    Ptr data = leaf_data(container, off, h, &data_size);
    if (const int r = r_walk(w, static_cast<uint32_t>(off), depth, 1, h, data, data_size, 0, 0)) return r;
    return w.first_damage;
}

}  // namespace

namespace nr {

SoundFault sound_fault(const unsigned char *b, int64_t size, SoundPolicy policy) {
    SoundFault f;
    if (b == nullptr || size < kAtomContainerHeaderSize + kAtomHeaderSize) {
        f.kind = SoundFault::kTooShort;
        f.left = size;
        return f;
    }
    const bool strict = policy == SoundPolicy::kStrict;
    const TBAtomBytes bytes{b, static_cast<uint64_t>(size)};
    TBAtomHeader root{};
    f.at = kRootOffset;
    f.left = size - kRootOffset;
    if (tb_atom_at(bytes, kRootOffset, bytes.size, &root) != kTBAtomFits) {
        f.kind = root.size < kAtomHeaderSize ? SoundFault::kRootTooSmall : SoundFault::kRootTooLarge;
        f.claimed = root.size;
        return f;
    }
    const uint64_t root_end = uint64_t{kRootOffset} + root.size;
    if (strict && root_end < bytes.size) {
        f.kind = SoundFault::kAfterRoot;
        f.at = static_cast<int64_t>(root_end);
        f.left = size - f.at;
        return f;
    }
    // Atoms whose children are still to be checked, with their depth.
    struct Pending {
        uint64_t offset;
        TBAtomHeader header;
        int depth;
    };
    std::vector<Pending> parents{{kRootOffset, root, 0}};
    while (!parents.empty()) {
        const Pending p = parents.back();
        parents.pop_back();
        if (p.header.childCount == 0) continue;
        f.atom = static_cast<int64_t>(p.offset);
        f.at = f.atom;
        if (p.depth >= kQTMaxAtomNesting) {
            f.kind = SoundFault::kTooDeep;
            return f;
        }
        TBAtomChildren children(bytes, p.offset, p.header);
        uint64_t child = 0;
        TBAtomHeader h{};
        while (children.next(&child, &h)) parents.push_back({child, h, p.depth + 1});
        f.at = static_cast<int64_t>(children.pos);
        f.left = static_cast<int64_t>(children.end - children.pos);
        if (children.fault != kTBAtomFits) {
            f.kind = children.fault == kTBAtomNoRoom ? SoundFault::kNoRoom : SoundFault::kChildSize;
            f.index = children.index + 1;
            f.count = children.count;
            if (children.fault == kTBAtomBadSize) f.claimed = children.last.size;
            return f;
        }
        if (strict && children.pos != children.end) {
            f.kind = SoundFault::kUnused;
            return f;
        }
    }
    return SoundFault{};
}

}  // namespace nr

extern "C" {

int nr_walk_atom(QTAtomContainer container, QTAtom atom, int32_t depth,
                 const NRWalkVisitor *visitor, void *context) {
    Walk w{container, visitor, context};
    return r_walk_from(w, atom, depth);
}

int nr_walk_placed(QTAtomContainer container, QTAtom atom, int32_t depth,
                   const NRWalkVisitor *visitor, void *context) {
    Walk w{container, visitor, context, true};
    if (atom == kParentAtomIsContainer && (container == nullptr || *container == nullptr))
        return nr_walk_container(container, visitor, context);
    return r_walk_from(w, atom, depth);
}

int nr_walk_container(QTAtomContainer container, const NRWalkVisitor *visitor, void *context) {
    if (container == nullptr || *container == nullptr) {
        Walk w{container, visitor, context};
        NRWalkDamage d{};
        d.kind = kNRDamageNoRoot;
        d.status = invalidAtomContainerErr;
        d.offset = kRootOffset;
        d.claimed = -1;
        if (const int r = r_report(w, d)) return r;
        return w.first_damage;
    }
    return nr_walk_atom(container, kParentAtomIsContainer, 0, visitor, context);
}

int nr_container_layout(QTAtomContainer container, NRContainerLayout *layout) {
    if (layout == nullptr) return paramErr;
    *layout = NRContainerLayout{};
    if (container == nullptr || *container == nullptr) return invalidAtomContainerErr;
    layout->size = GetHandleSize(container);
    const OSErr err = TBGetContainerHeader(container, layout->reserved, &layout->lock_count,
                                           &layout->header_present);
    if (err != noErr) return err;
    TBAtomHeader root{};
    const uint64_t block = static_cast<uint64_t>(layout->size);
    if (TBGetAtomHeader(container, kParentAtomIsContainer, &root) == noErr &&
        root.size >= kAtomHeaderSize && kRootOffset + static_cast<uint64_t>(root.size) <= block) {
        layout->root_size = static_cast<int32_t>(root.size);
        layout->trailing_offset = static_cast<int32_t>(kRootOffset + root.size);
        layout->trailing_size = static_cast<int32_t>(block - kRootOffset - root.size);
    } else {
        layout->trailing_offset = layout->header_present;
    }
    return noErr;
}

}  // extern "C"
