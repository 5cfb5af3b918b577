/*
 * atom_layout.h - the stored layout of an atom container, once for every
 * file that reads or writes one. All fields are big-endian.
 *
 *   container header (12 bytes)
 *     0   10  reserved
 *     10   2  lock count as stored
 *   then the root atom, which holds the whole tree
 *
 *   atom header (20 bytes)
 *     0    4  size, header included
 *     4    4  type (four-character code)
 *     8    4  ID
 *     12   2  reserved
 *     14   2  child count: 0 makes the atom a leaf, whose data follows
 *     16   4  reserved
 *   then the data of a leaf, or the children, one after another
 */
#ifndef TESSIK_ATOM_LAYOUT_H
#define TESSIK_ATOM_LAYOUT_H

#include <stdint.h>

enum {
    kAtomContainerHeaderSize = 12, /* bytes before the root atom */
    kAtomHeaderSize = 20,          /* bytes of each atom's header */
    kAtomRootOffset = 12           /* where the root atom's header starts */
};

#ifdef __cplusplus
#include "toolbox/byteorder.h"
#include "toolbox/toolbox.h"

/* The one checked reader of stored atoms, for every file that reads their
 * bytes: the container calls here, the library's walk and its readers of
 * bytes not yet in a handle. Nothing is read before its bounds are checked. */

/* Stored atoms: a block of bytes, read only through the calls below. */
struct TBAtomBytes {
    const unsigned char *base;
    uint64_t size;
};

/* How the atom at an offset stands in what holds it. */
enum TBAtomFit {
    kTBAtomNoRoom,  /* its 20-byte header does not fit */
    kTBAtomBadSize, /* the header fits, but its size is less than a header or runs past the end */
    kTBAtomFits     /* the whole atom lies inside */
};

/* Reads the header of the atom at `off` in a parent (or block) whose bytes
 * end at `end`, which is taken as no further than the block: an atom must
 * fit what its parent has left. *h is read unless there is no room. */
inline TBAtomFit tb_atom_at(const TBAtomBytes &bytes, uint64_t off, uint64_t end, TBAtomHeader *h) {
    if (end > bytes.size) end = bytes.size;
    if (off > end || end - off < kAtomHeaderSize) return kTBAtomNoRoom;
    const unsigned char *p = bytes.base + off;
    h->size = tb_read32(p);
    h->type = tb_read32(p + 4);
    h->id = static_cast<QTAtomID>(tb_read32(p + 8));
    h->reserved1 = tb_read16(p + 12);
    h->childCount = tb_read16(p + 14);
    h->reserved2 = tb_read32(p + 16);
    if (h->size < kAtomHeaderSize || h->size > end - off) return kTBAtomBadSize;
    return kTBAtomFits;
}

/* The children of an atom that fits (its offset and header), in stored
 * order, each checked against what the parent has left before it is
 * handed out. next() stops after the last child the parent counts, or at
 * the first one that does not fit: then fault tells how, and pos and
 * index say where. */
struct TBAtomChildren {
    TBAtomBytes bytes;
    uint64_t pos;        /* offset of the next child */
    uint64_t end;        /* end of the parent's extent */
    uint32_t count;      /* children the parent counts */
    uint32_t index = 0;  /* children handed out so far */
    TBAtomFit fault = kTBAtomFits;
    TBAtomHeader last{}; /* the header of the child that did not fit, when one was read */

    TBAtomChildren(const TBAtomBytes &b, uint64_t parent, const TBAtomHeader &h)
        : bytes(b), pos(parent + kAtomHeaderSize), end(parent + h.size), count(h.childCount) {}

    bool next(uint64_t *off, TBAtomHeader *h) {
        if (index >= count || fault != kTBAtomFits) return false;
        const TBAtomFit fit = tb_atom_at(bytes, pos, end, &last);
        if (fit != kTBAtomFits) {
            fault = fit;
            return false;
        }
        *off = pos;
        *h = last;
        pos += last.size;
        ++index;
        return true;
    }
    /* True when every counted child fitted: the parent is whole (bytes
     * from pos to end are slack). */
    bool whole() const { return index == count && fault == kTBAtomFits; }
};
#endif

#endif
