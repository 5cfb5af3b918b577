// platform.h - the platform calls that the tool makes itself, and only the
// driver and the report include it: starting the movie toolbox, disposing
// of the container the driver loaded, and the report's lock around its
// walk. Every other mode goes through the library.
#ifndef TESSIK_PLATFORM_H
#define TESSIK_PLATFORM_H

#include "toolbox/toolbox.h"

#endif
