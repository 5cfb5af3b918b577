// edit.h - the one routine inside the library that creates missing atoms
// (for paths of the command line and for deep atom paths alike).
#ifndef PELLORKIT_EDIT_H
#define PELLORKIT_EDIT_H

#include "pellorkit.h"
#include "toolbox/toolbox.h"

namespace nr {

// Creates steps[0..count) as a chain under `parent`, each the first child
// of its type (with the step's ID, or 1), the last one holding `size` bytes
// of `data`. before_step (unless NULL) is called before each creation. All
// or nothing: when a creation fails, the atoms made before it are removed
// again, *failed_step tells which step failed, and its status is returned.
// On success *made (unless NULL) is the last atom made.
OSErr create_chain(QTAtomContainer container, QTAtom parent, const NRPathStep *steps, int32_t count,
                   const void *data, int32_t size, void (*before_step)(void *context, int32_t index),
                   void *context, QTAtom *made, int32_t *failed_step);

}  // namespace nr

#endif
