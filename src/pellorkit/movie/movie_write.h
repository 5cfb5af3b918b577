// movie_write.h - what the movie walk and the write-back share inside the
// library (never installed): a walk of a movie opened for a write-back.
#ifndef PELLORKIT_MOVIE_WRITE_H
#define PELLORKIT_MOVIE_WRITE_H

#include <cstdint>

#include "pellorkit.h"

namespace nr {

// The most a write-back waits for another one on the same movie.
constexpr int32_t kMovieLockWaitMs = 10 * 1000;

// nr_movie_walk_open_quiet()'s walk of the regular file at path, opened with
// `permission` and walked under the file's edit lock (FSLockFork, waiting up
// to lock_ms), which the walk holds until it is disposed of. After a failure
// *call names the step that failed.
int movie_walk_open_locked(const char *path, int8_t permission, int32_t lock_ms, NRMovieWalk *walk,
                           const char **call);
// The File Manager reference the walk reads (-1 for NULL); *locked (unless
// NULL) is the permission of a walk from movie_walk_open_locked(), -1 for
// any other.
int16_t movie_walk_ref(NRMovieWalk walk, int8_t *locked);

// nr_find_movie_containers_quiet() on a walk already open, which the scan
// then owns (disposed of also after a failure).
int find_containers_in(NRMovieWalk walk, NrMovieScan *scan, char **reason);

}  // namespace nr

#endif
