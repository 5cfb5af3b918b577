/*
 * types.h - the platform's types, status codes and the atom container's
 * names, without any of its calls: what the library's interface needs to
 * declare its functions. toolbox.h adds the calls.
 */
#ifndef TESSIK_TOOLBOX_TYPES_H
#define TESSIK_TOOLBOX_TYPES_H

#include <stddef.h>
#include <stdint.h>

/* ---- basic types ------------------------------------------------------ */

typedef int16_t OSErr;
typedef int32_t OSStatus;
typedef unsigned char Boolean;
typedef int32_t Size;
typedef char *Ptr;
typedef Ptr *Handle;
typedef uint32_t OSType;
typedef uint32_t FourCharCode;
typedef int32_t Fixed;
typedef int16_t ScriptCode;
typedef unsigned char Str255[256];
typedef const unsigned char *ConstStr255Param;
typedef unsigned char *StringPtr;

/* ---- status codes ----------------------------------------------------- */

enum {
    noErr = 0,
    unimpErr = -4,        /* not implemented (in this build) */
    dskFulErr = -34,      /* no room left on the volume */
    ioErr = -36,          /* any other I/O failure */
    bdNamErr = -37,       /* empty or over-long path name */
    fnOpnErr = -38,       /* file not open */
    eofErr = -39,         /* the file holds fewer bytes than asked for */
    tmfoErr = -42,        /* too many files open */
    fnfErr = -43,         /* file not found (its folder exists) */
    wPrErr = -44,         /* volume is read-only */
    fBsyErr = -47,        /* file busy, or a folder where a file was wanted */
    dupFNErr = -48,       /* a file of that name already exists */
    paramErr = -50,       /* a bad argument */
    rfNumErr = -51,       /* not a reference number of an open file */
    permErr = -54,        /* permission denied */
    memFullErr = -108,    /* the memory could not be had */
    userCanceledErr = -128, /* the caller asked to stop */
    nilHandleErr = -109,  /* a null handle */
    dirNFErr = -120,      /* a folder on the path does not exist */
    fileTooBigErr = -1309,/* a file of 2 GiB or more */
    notAFileErr = -1302,  /* a folder (or, for a replacement, any other node that
                             is no regular file) was named where a file was wanted */
    invalidMovie = -2010, /* the file holds no usable movie */
    cannotFindAtomErr = -2024,
    notLeafAtomErr = -2025,
    invalidAtomErr = -2026,
    invalidAtomContainerErr = -2027,
    invalidAtomTypeErr = -2028,
    nestingTooDeepErr = -2029,
    badComponentInstance = (int16_t)0x8001 /* -32767 */,
    badComponentSelector = (int16_t)0x8002 /* -32766 */
};

/* ---- atom containers: names ------------------------------------------------ */

typedef Handle QTAtomContainer;
typedef int32_t QTAtom;   /* byte offset of an atom's header in the block; 0 = the container */
typedef uint32_t QTAtomType;
typedef int32_t QTAtomID;

enum { kParentAtomIsContainer = 0 };

/* Deepest nesting the container calls and the listing will follow. */
enum { kQTMaxAtomNesting = 1024 };

/* ---- QuickDraw, movies and components: names --------------------------- */

typedef struct Rect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
} Rect;

/* A region is a union of rectangles. */
typedef struct OpaqueRgnHandle *RgnHandle;

typedef struct MovieRecord *Movie;
typedef int32_t TimeValue;
typedef int32_t TimeScale;

/* A registered component is named by a non-zero 32-bit identifier. */
typedef uint32_t Component;
typedef uint32_t ComponentInstance;

#endif
