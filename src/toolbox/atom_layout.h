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

#endif
