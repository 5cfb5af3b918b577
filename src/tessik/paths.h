// paths.h - the path syntax of the command line: an atom named from the
// root by its chain of types, each step optionally with an ID.
//
//   path  = "/" | step ("/" step)*        "/" alone names the root
//   step  = type ["[" ID "]"]             ID: signed 32-bit decimal
//   type  = exactly four bytes, each a character or an escape:
//           \xHH (any byte), \\, \/, \[
//
// Without an ID a step takes the first child of its type; with one, the
// first child of that type with that ID.
#ifndef TESSIK_PATHS_H
#define TESSIK_PATHS_H

#include <string>
#include <string_view>
#include <vector>

#include "pellorkit.h"

struct PathStep {
    QTAtomType type;
    bool has_id;
    QTAtomID id;
};

// Parses a path. On failure returns false and *error says which character
// is wrong and why ("character 6 ('x'): ...").
bool parse_atom_path(std::string_view text, std::vector<PathStep> *steps, std::string *error);

// Parses four bytes of a type written with the path escapes (for
// `type:` values); same errors as a path.
bool parse_type_text(std::string_view text, QTAtomType *type, std::string *error);

// A type as paths write it: printable ASCII as it is, '\', '/' and '['
// escaped, every other byte as \xHH.
std::string type_text(QTAtomType type);

// One step as text, with "[ID]" when with_id.
std::string step_text(QTAtomType type, QTAtomID id, bool with_id);

// The steps as a path, as the user could write it again.
std::string path_text(const std::vector<PathStep> &steps, size_t count);

// The child of `parent` that a step names, 0 when there is none (or the
// parent's children cannot be read).
QTAtom find_step(QTAtomContainer container, QTAtom parent, const PathStep &step);

// Follows the steps from the root. Returns the atom (0 for the root) when
// every step is found; otherwise -1, with *found the number of steps found
// and *last the atom the last found step led to.
QTAtom resolve_path(QTAtomContainer container, const std::vector<PathStep> &steps, size_t *found,
                    QTAtom *last);

#endif
