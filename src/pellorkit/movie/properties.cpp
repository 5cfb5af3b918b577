// properties.cpp - which atom of a track holds the track's properties
// container: the one answer that reading, listing, salvaging and writing a
// movie's containers all ask for, so that an edit reads the atom it writes.
#include <initializer_list>

#include "pellorkit.h"
#include "pellorkit/movie/boxes.h"

namespace {

// The first child of `parent` (a walk index) of this type, or -1. The walk
// lists atoms in file order, each after its parent.
int32_t first_child(NRMovieWalk walk, int32_t parent, OSType type) {
    const int32_t count = nr_movie_walk_atom_count(walk);
    for (int32_t i = parent + 1; i < count; ++i) {
        NRMovieWalkAtom a{};
        if (nr_movie_walk_atom(walk, i, &a) != noErr) return -1;
        if (a.parent == parent && a.type == type) return i;
    }
    return -1;
}

}  // namespace

extern "C" {

int32_t nr_movie_walk_properties_atom(NRMovieWalk walk, int32_t track) {
    NRMovieTrackInfo info{};
    if (walk == nullptr || nr_movie_walk_track(walk, track, &info) != noErr || info.trakAtom < 0) return -1;
    int32_t at = info.trakAtom;
    for (const OSType type : {nr::box::kMdia, nr::box::kMinf, nr::box::kCode}) {
        at = first_child(walk, at, type);
        if (at < 0) return -1;
    }
    return at;
}

}  // extern "C"
