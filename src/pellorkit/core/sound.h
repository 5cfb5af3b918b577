// sound.h - whether a container's bytes, not in a handle, read as one sound
// container: the one rule, under two policies. Both take a container whose
// tree reads without damage (every child fits what its parent has left,
// nesting no deeper than kQTMaxAtomNesting); the strict one also counts
// bytes a parent's children leave unused, and bytes after the root, as
// faults. Lenient: is a file's content a container at all. Strict: is a
// movie's sample exactly one container.
#ifndef PELLORKIT_SOUND_H
#define PELLORKIT_SOUND_H

#include <cstdint>

namespace nr {

enum class SoundPolicy { kLenient, kStrict };

// The first fault found, with what a message needs to say where and why.
// Every child of a parent is checked before any of theirs, the subtree of
// the last child first.
struct SoundFault {
    enum Kind {
        kNone,
        kTooShort,      // fewer bytes than the container header and a root header
        kRootTooSmall,  // the root claims less than its header
        kRootTooLarge,  // the root claims more than the bytes after the header
        kAfterRoot,     // strict: bytes after the root (at: where the root ends)
        kTooDeep,       // an atom nested kQTMaxAtomNesting deep has children
        kNoRoom,        // a child's header does not fit what its parent has left
        kChildSize,     // a child claims less than its header or more than is left
        kUnused         // strict: bytes a parent's children leave unused
    };
    Kind kind = kNone;
    int64_t at = 0;       // offset of the fault in the bytes; 0 when sound
    int64_t atom = 0;     // the parent whose children are at fault
    uint32_t index = 0;   // 1-based child at fault
    uint32_t count = 0;   // children the parent counts
    int64_t claimed = 0;  // the size the atom at fault claims
    int64_t left = 0;     // the bytes left where the fault is
};

SoundFault sound_fault(const unsigned char *bytes, int64_t size, SoundPolicy policy);

}  // namespace nr

#endif
