// listing.h - the report of one container: the depth and file size lines,
// then every atom with its type, ID and child count or a dump of its data.
#ifndef TESSIK_LISTING_H
#define TESSIK_LISTING_H

#include "pellorkit.h"

// Prints the report of the container, locked for the time of the listing.
// Everything before the first damage is printed, then the damage is reported
// where it was met. Returns 0, or the first failure's status.
int r_show_atom_contents(QTAtomContainer container);

#endif
