// deep_atom.cpp - values in an atom container named by a deep atom path: a
// string of four-character types, each group naming the first child of its
// type under the atom named so far ("" is the root). Find (optionally
// creating missing atoms), read a leaf of an exact size, remove, and replace
// a leaf, with big-endian 1-, 2- and 4-byte integer shortcuts.
//
// Every status is held in 16 bits: a platform result is cut to its low 16
// bits and sign-extended before it is tested.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "pellorkit.h"
#include "toolbox/toolbox.h"
#include "pellorkit/document/edit.h"
#include "pellorkit/core/status.h"
#include "toolbox/byteorder.h"

namespace {

constexpr size_t kPathBufferSize = 1024;
constexpr size_t kGroup = 4;

QTAtomType group_type(const char *group) {
    return tb_read32(reinterpret_cast<const unsigned char *>(group));
}

void trace_group(QTAtomType type) {
    char *text = o2c(type);
    nr_printf(3, "nr_find_deep_atom: ('%s')", text != nullptr ? text : "....");
    std::free(text);
}

// The path byte for byte: it is the calling program's, not a file's.
void trace_path(const char *path, int create_as_we_go) {
    nr_printf(3, "nr_find_deep_atom: '%s'%s", path != nullptr ? path : "(null)",
              create_as_we_go ? ", create_as_we_go" : "");
}

// Traces each group that the creation of the rest of a path makes, but the
// first, which the find traced already.
void trace_later_group(void *context, int32_t index) {
    if (index > 0) trace_group((*static_cast<const std::vector<NRPathStep> *>(context))[static_cast<size_t>(index)].type);
}

// nr_find_deep_atom, also handing back the outermost atom it created (0 when
// it created none) so that a caller can take the creation back. A failed
// creation has already been taken back: the container is as it was.
int find_deep(QTAtomContainer container, const char *path, QTAtom *atom, int create_as_we_go,
              QTAtom *first_created) {
    trace_path(path, create_as_we_go);
    *first_created = 0;
    int16_t status = 0;
    QTAtom current = kParentAtomIsContainer;
    const size_t len = path != nullptr ? std::strlen(path) : 1;
    if (len % kGroup != 0) {
        NR_ERROR("nr_find_deep_atom_data: path must be 4n");
        status = -1;
    } else if (create_as_we_go && len / kGroup > static_cast<size_t>(kQTMaxAtomNesting)) {
        NR_ERROR("nr_find_deep_atom: path nested deeper than 1024 levels");
        status = nestingTooDeepErr;
    } else {
        for (size_t at = 0; at < len; at += kGroup) {
            const QTAtomType type = group_type(path + at);
            trace_group(type);
            const QTAtom child = QTFindChildByIndex(container, current, type, 1, nullptr);
            if (child == 0 && create_as_we_go) {
                // The rest of the path is made in one go, all or nothing.
                std::vector<NRPathStep> rest;
                for (size_t g = at; g < len; g += kGroup) rest.push_back(NRPathStep{group_type(path + g), 0, 0});
                QTAtom made = 0;
                const int16_t err = status16(nr::create_chain(container, current, rest.data(),
                                                              static_cast<int32_t>(rest.size()), nullptr, 0,
                                                              trace_later_group, &rest, &made, nullptr));
                if (err < 0) {
                    NR_ERROR("QTInsertChild");
                    status = err;
                    break;
                }
                *first_created = QTFindChildByIndex(container, current, type, 1, nullptr);
                current = made;
                break;
            }
            if (child == 0) status = -1;
            current = child;
        }
    }
    if (status != 0) {
        current = 0;
    } else {
        nr_printf(3, "nr_find_deep_atom: returning 0x%08x", static_cast<unsigned>(current));
    }
    if (atom != nullptr) *atom = current;
    return status;
}

}  // namespace

extern "C" {

// The atom found (or created) goes to *atom, 0 whenever the status is not 0.
// Without creation a missing group gives -1 and the rest of the path is
// still traced, looked up under the root. Creation is all or nothing: a
// path of more than kQTMaxAtomNesting groups is refused (nestingTooDeepErr)
// before anything is made, and a creation that fails takes back the atoms it
// made before.
int nr_find_deep_atom(QTAtomContainer container, const char *path, QTAtom *atom,
                      int create_as_we_go) {
    QTAtom created = 0;
    return find_deep(container, path, atom, create_as_we_go, &created);
}

// Copies the leaf's data only when its size is exactly `length`; otherwise -1
// and dest is untouched. The empty path asks for the root's data, which is
// whatever QTGetAtomDataPtr answers for atom 0 (notLeafAtomErr once the root
// has children).
int nr_get_deep_atom_data(QTAtomContainer container, const char *path, int32_t length,
                          void *dest) {
    QTAtom atom = 0;
    int16_t status = status16(nr_find_deep_atom(container, path, &atom, 0));
    if (status != 0) return status;
    int32_t size = 0;
    Ptr data = nullptr;
    status = status16(QTGetAtomDataPtr(container, atom, &size, &data));
    if (status < 0) {
        NR_ERROR("QTGetAtomDataPtr");
        return status;
    }
    if (size != length) return -1;
    // No call between the pointer and the copy: the block cannot move.
    if (length > 0) std::memcpy(dest, data, static_cast<size_t>(length));
    return 0;
}

// A path that leads nowhere, and the empty path, remove nothing and give 0.
int nr_delete_deep_atom(QTAtomContainer container, const char *path) {
    QTAtom atom = 0;
    if (status16(nr_find_deep_atom(container, path, &atom, 0)) != 0) return 0;
    if (atom == 0) return 0;
    const int16_t status = status16(QTRemoveAtom(container, atom));
    if (status < 0) {
        NR_ERROR("QTRemoveAtom");
        return status;
    }
    return 0;
}

// Replaces the first leaf of the last group's type under the parent path,
// creating missing parents; the new leaf takes the old one's place. All or
// nothing: every check comes first and the new leaf is made before the old
// one goes, so a call that fails leaves the container byte for byte as it
// was. Refused, with the container untouched: a path of fewer than four
// characters (it names no leaf) or of 1024 or more (it does not fit the
// parent-path buffer) (-1); a negative length or missing data (paramErr);
// data that starts inside the container's block but runs past its end
// (paramErr); a path that names an atom with children (notLeafAtomErr: a
// leaf value would drop the subtree). A path not made of whole groups has no
// check of its own: the find of the old leaf and the find of the parent path
// each report it, then the failed parent find is reported (-1), and neither
// find has changed anything. The data may lie inside the container itself (a
// value copied from another leaf): it is copied first, since creating
// parents moves the block.
int nr_insert_deep_atom_data_id(QTAtomContainer container, const char *path, int32_t length,
                                const void *data, QTAtomID id) {
    const size_t len = path != nullptr ? std::strlen(path) : 0;
    if (len < kGroup) {
        NR_ERROR("nr_insert_deep_atom_data_id: path names no leaf");
        return -1;
    }
    if (len >= kPathBufferSize) {
        NR_ERROR("nr_insert_deep_atom_data_id: path too long");
        return -1;
    }
    if (length < 0 || (length > 0 && data == nullptr)) {
        NR_ERROR("nr_insert_deep_atom_data_id: no data of that length");
        return paramErr;
    }
    std::vector<unsigned char> own_copy;
    if (length > 0 && container != nullptr && *container != nullptr) {
        const auto *p = static_cast<const unsigned char *>(data);
        const auto *block = reinterpret_cast<const unsigned char *>(*container);
        const size_t size = static_cast<size_t>(GetHandleSize(container));
        if (p >= block && p < block + size) {
            if (static_cast<size_t>(length) > size - static_cast<size_t>(p - block)) {
                NR_ERROR("nr_insert_deep_atom_data_id: data runs past the container");
                return paramErr;
            }
            try {
                own_copy.assign(p, p + length);
            } catch (const std::bad_alloc &) {
                NR_ERROR("nr_insert_deep_atom_data_id: no memory for the data");
                return memFullErr;
            }
            data = own_copy.data();
        }
    }

    // The leaf to replace, if there is one: never an atom with children.
    QTAtom old = 0;
    if (status16(nr_find_deep_atom(container, path, &old, 0)) != 0) old = 0;
    if (old != 0 && QTCountChildrenOfType(container, old, 0) != 0) {
        NR_ERROR("nr_insert_deep_atom_data_id: path names an atom with children");
        return notLeafAtomErr;
    }

    char parent_path[kPathBufferSize];
    std::snprintf(parent_path, sizeof parent_path, "%.*s", static_cast<int>(len - kGroup), path);
    QTAtom parent = 0;
    QTAtom created = 0;
    int16_t status = status16(find_deep(container, parent_path, &parent, 1, &created));
    if (status < 0) {
        NR_ERROR("nr_find_deep_atom");
        return status;
    }
    const QTAtomType type = group_type(path + len - kGroup);
    QTAtom leaf = 0;
    // Before the old leaf (the first of its type), which then is the second.
    status = status16(QTInsertChild(container, parent, type, id, 1, length, data, &leaf));
    if (status < 0) {
        NR_ERROR("QTInsertChild");
        if (created != 0) QTRemoveAtom(container, created);
        return status;
    }
    if (old != 0) {
        const QTAtom replaced = QTFindChildByIndex(container, parent, type, 2, nullptr);
        status = replaced != 0 ? status16(QTRemoveAtom(container, replaced)) : static_cast<int16_t>(cannotFindAtomErr);
        if (status < 0) {
            NR_ERROR("QTRemoveAtom");
            QTRemoveAtom(container, leaf);
            return status;
        }
    }
    return 0;
}

int nr_insert_deep_atom_data(QTAtomContainer container, const char *path, int32_t length,
                             const void *data) {
    return nr_insert_deep_atom_data_id(container, path, length, data, 1);
}

int nr_insert_deep_atom_byte(QTAtomContainer container, const char *path, int32_t value) {
    const unsigned char bytes[1] = {static_cast<unsigned char>(value)};
    return nr_insert_deep_atom_data(container, path, 1, bytes);
}

int nr_insert_deep_atom_short(QTAtomContainer container, const char *path, int32_t value) {
    unsigned char bytes[2];
    tb_write16(bytes, static_cast<uint16_t>(value));
    return nr_insert_deep_atom_data(container, path, 2, bytes);
}

int nr_insert_deep_atom_long(QTAtomContainer container, const char *path, int32_t value) {
    unsigned char bytes[4];
    tb_write32(bytes, static_cast<uint32_t>(value));
    return nr_insert_deep_atom_data(container, path, 4, bytes);
}

}  // extern "C"
