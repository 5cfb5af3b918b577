// movie_write.h - what the tests reach of the movie write-back inside the
// library (never installed): a fault hook that stops the process at a chosen
// write, so that every point of a write-back can be interrupted.
#ifndef PELLORKIT_MOVIE_WRITE_H
#define PELLORKIT_MOVIE_WRITE_H

#include <cstdint>

namespace nr {

// Before the (steps + 1)-th write or flush of a write-back the process sends
// itself SIGKILL; a negative value (the default) never stops it. Returns the
// number of writes and flushes the last write-back made.
int64_t movie_write_stop_after(int64_t steps);

}  // namespace nr

#endif
