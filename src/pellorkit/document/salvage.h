// salvage.h - what the tests reach of the salvage inside the library (never
// installed): how much reading its resync did, to show it grows with the
// bytes and not faster.
#ifndef PELLORKIT_SALVAGE_H
#define PELLORKIT_SALVAGE_H

#include <cstdint>

namespace nr {

// The atom headers that the resync of the calling thread's last
// nr_salvage_container() read while it looked for a plausible atom.
int64_t salvage_resync_reads();

}  // namespace nr

#endif
