/*
 * movie_layout.h - the header of a movie atom, and the one checked reader of
 * it for every file that reads a movie's bytes: the movie calls here, the
 * library's movie walk and write-back, and its sniffing of a file's kind.
 * All fields are big-endian.
 *
 *   movie atom header (8 bytes, or 16 with a 64-bit size)
 *     0    4  size, header included; 1: the 64-bit size at 8 holds it;
 *             0: the atom runs to the end of what holds it (its parent, or
 *             the file at the top level)
 *     4    4  type (four-character code)
 *     8    8  the 64-bit size, only when the size at 0 is 1
 *   then the payload: other atoms, or the data of a leaf
 *
 * A list of atoms may end in a 32-bit zero where no header fits.
 */
#ifndef TESSIK_MOVIE_LAYOUT_H
#define TESSIK_MOVIE_LAYOUT_H

#include <stdint.h>

enum {
    kMovieAtomHeaderSize = 8,      /* size and type */
    kMovieAtomWideHeaderSize = 16  /* size 1, type and the 64-bit size */
};

#ifdef __cplusplus
#include "toolbox/byteorder.h"
#include "toolbox/toolbox.h"

/* A movie atom's header as read. */
struct TBMovieAtom {
    uint32_t type;       /* read unless there was no room or the first read failed */
    uint32_t stored;     /* the 32-bit size as stored: 0 runs to the end, 1 is wide */
    uint32_t headerSize; /* 8, or 16 with a 64-bit size */
    uint64_t size;       /* the whole atom, header included (size 0: what is left) */
};

/* How the atom at an offset stands in what holds it. Past kTBMovieAtomUnread
 * the type and size are read, so a caller can name what did not fit. */
enum TBMovieAtomFit {
    kTBMovieAtomNoRoom,   /* fewer than 8 bytes are left, and they are no closing zero */
    kTBMovieAtomEndMark,  /* exactly 4 bytes are left and they hold zero: the list ends */
    kTBMovieAtomUnread,   /* a read failed (its status in *err); stored == 1 when it was the 64-bit size */
    kTBMovieAtomWideCut,  /* size 1, but what is left holds no 64-bit size */
    kTBMovieAtomTooSmall, /* the size is less than the header */
    kTBMovieAtomTooLarge, /* the atom runs past the end of what holds it */
    kTBMovieAtomFits      /* the whole atom lies inside */
};

/* Reads the header of the atom at `off` in a parent (or file) whose bytes end
 * at `end`: the atom must fit what its parent has left. The bytes come from
 * fetch(offset, count, dst), an OSErr call that fills dst with count bytes
 * (at most 16) or fails; nothing is fetched outside [off, end). */
template <typename Fetch>
TBMovieAtomFit tb_movie_atom_read(Fetch &&fetch, uint64_t off, uint64_t end, TBMovieAtom *a, OSErr *err) {
    *a = TBMovieAtom{0, 0, kMovieAtomHeaderSize, 0};
    *err = noErr;
    if (off >= end) return kTBMovieAtomNoRoom;
    const uint64_t left = end - off;
    unsigned char h[kMovieAtomWideHeaderSize];
    if (left < kMovieAtomHeaderSize) {
        if (left == 4 && fetch(off, 4u, h) == noErr && tb_read32(h) == 0) return kTBMovieAtomEndMark;
        return kTBMovieAtomNoRoom;
    }
    if ((*err = fetch(off, 8u, h)) != noErr) return kTBMovieAtomUnread;
    a->stored = tb_read32(h);
    a->type = tb_read32(h + 4);
    a->size = a->stored;
    if (a->stored == 1) {
        a->headerSize = kMovieAtomWideHeaderSize;
        if (left < kMovieAtomWideHeaderSize) return kTBMovieAtomWideCut;
        if ((*err = fetch(off + 8, 8u, h + 8)) != noErr) return kTBMovieAtomUnread;
        a->size = (static_cast<uint64_t>(tb_read32(h + 8)) << 32) | tb_read32(h + 12);
    } else if (a->stored == 0) {
        a->size = left;
    }
    if (a->size < a->headerSize) return kTBMovieAtomTooSmall;
    if (a->size > left) return kTBMovieAtomTooLarge;
    return kTBMovieAtomFits;
}

/* Movie bytes in memory: `size` bytes at `base`, which stand at `origin` in
 * the file, so that offsets stay the file's. */
struct TBMovieBytes {
    const unsigned char *base;
    uint64_t size;
    uint64_t origin;
};

/* tb_movie_atom_read() over bytes in memory, `off` and `end` being file
 * offsets; `end` is taken as no further than the bytes. Never Unread. */
inline TBMovieAtomFit tb_movie_atom_at(const TBMovieBytes &bytes, uint64_t off, uint64_t end, TBMovieAtom *a) {
    if (end > bytes.origin + bytes.size) end = bytes.origin + bytes.size;
    if (off < bytes.origin) off = end;  // before the bytes: nothing is there to read
    const auto fetch = [&bytes](uint64_t at, uint32_t count, unsigned char *dst) -> OSErr {
        const unsigned char *p = bytes.base + (at - bytes.origin);
        for (uint32_t i = 0; i < count; ++i) dst[i] = p[i];
        return noErr;
    };
    OSErr err = noErr;
    return tb_movie_atom_read(fetch, off, end, a, &err);
}
#endif

#endif
