/*
 * toolbox.h - the platform calls that pellorkit and tessik make, implemented
 * by us on Linux: Memory Manager handles, atom containers in the published
 * big-endian layout, a File Manager over POSIX, a minimal movie toolbox, a
 * Component Manager registry and enough of QuickDraw for ports, colours and
 * regions.
 *
 * Every call returns a negative status on failure and never aborts; no call
 * reads or writes outside the blocks it was given. The header is plain C so
 * that C programs can use it too.
 */
#ifndef TESSIK_TOOLBOX_H
#define TESSIK_TOOLBOX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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

/* ---- Memory Manager --------------------------------------------------- */

/* A Handle points at a master pointer; *h is the block. The handle stays the
 * same when the block moves or changes size. Sizes are signed 32-bit. */
Handle NewHandle(Size size);        /* contents undefined; NULL + MemError() on failure */
Handle NewHandleClear(Size size);   /* zero-filled */
void DisposeHandle(Handle h);       /* NULL is accepted */
Size GetHandleSize(Handle h);       /* 0 for NULL */
void SetHandleSize(Handle h, Size newSize); /* keeps the leading bytes; MemError() tells */
OSErr MemError(void);               /* status of the last allocation call */

/* ---- atom containers -------------------------------------------------- */

typedef Handle QTAtomContainer;
typedef int32_t QTAtom;   /* byte offset of an atom's header in the block; 0 = the container */
typedef uint32_t QTAtomType;
typedef int32_t QTAtomID;

enum { kParentAtomIsContainer = 0 };

/* Deepest nesting the container calls and the listing will follow. */
enum { kQTMaxAtomNesting = 1024 };

OSErr QTNewAtomContainer(QTAtomContainer *container);
OSErr QTDisposeAtomContainer(QTAtomContainer container);
OSErr QTLockContainer(QTAtomContainer container);
OSErr QTUnlockContainer(QTAtomContainer container);
/* Lock count kept beside the block (never in its bytes); for tests. */
int32_t QTGetContainerLockCount(QTAtomContainer container);

/* Children of any type (childType 0) or of one type; 0 for a leaf or a bad atom. */
int32_t QTCountChildrenOfType(QTAtomContainer container, QTAtom parent, QTAtomType childType);
/* currentChild 0 asks for the first child. Asking past the children that fit
 * in the parent fails (cannotFindAtomErr) and sets *nextChild to 0. */
OSErr QTNextChildAnyType(QTAtomContainer container, QTAtom parent, QTAtom currentChild,
                         QTAtom *nextChild);
/* The index-th (1-based) child of that type, 0 when there is none. id may be NULL. */
QTAtom QTFindChildByIndex(QTAtomContainer container, QTAtom parent, QTAtomType atomType,
                          int16_t index, QTAtomID *id);
OSErr QTGetAtomTypeAndID(QTAtomContainer container, QTAtom atom, QTAtomType *atomType,
                         QTAtomID *id);
/* A leaf's payload inside the block; valid until the container next changes. */
OSErr QTGetAtomDataPtr(QTAtomContainer container, QTAtom atom, int32_t *dataSize,
                       Ptr *atomData);
/* The new atom becomes the index-th child of its type (index 1: the first);
 * an index past the last child of that type appends it after all children.
 * A failure changes nothing: a negative size, no data for a size, or data
 * that starts inside the container's block but runs past its end give
 * paramErr; a container that would reach 2 GiB, memFullErr. */
OSErr QTInsertChild(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType,
                    QTAtomID id, int16_t index, int32_t dataSize, const void *data,
                    QTAtom *newAtom);
OSErr QTRemoveAtom(QTAtomContainer container, QTAtom atom);
/* Replaces a leaf's data in place: the atom keeps its place, type, ID and
 * reserved fields, and every ancestor's size follows. All or nothing: on
 * failure (notLeafAtomErr for an atom with children, memFullErr when the
 * block cannot grow or would pass 2 GiB, the atom's own errors) the block
 * is as it was. The data may lie inside the container's own block. */
OSErr TBSetAtomData(QTAtomContainer container, QTAtom atom, int32_t dataSize, const void *data);

/* The stored fields of one atom, as its 20-byte header holds them. */
typedef struct TBAtomHeader {
    uint32_t size;        /* header included, as stored (not checked) */
    QTAtomType type;
    QTAtomID id;
    uint16_t reserved1;   /* bytes 12-13 */
    uint16_t childCount;  /* bytes 14-15 */
    uint32_t reserved2;   /* bytes 16-19 */
} TBAtomHeader;
/* Reads the header of the atom at that offset (0 names the root) when its
 * 20 bytes lie in the block; the stored size is handed over as it is, so a
 * caller can tell how far an atom overruns its parent. invalidAtomErr when
 * the header does not fit, invalidAtomContainerErr for a null container. */
OSErr TBGetAtomHeader(QTAtomContainer container, QTAtom atom, TBAtomHeader *header);
/* TBGetAtomHeader, and in the same look the data of a leaf, as
 * QTGetAtomDataPtr hands it out: when the atom has no children and its whole
 * extent lies in the block, *dataSize is its data size and *atomData points
 * at the data (NULL for none); otherwise *dataSize is 0 and *atomData NULL.
 * Errors as TBGetAtomHeader's. For a walk that reads every atom once. */
OSErr TBGetAtomHeaderAndData(QTAtomContainer container, QTAtom atom, TBAtomHeader *header,
                             int32_t *dataSize, Ptr *atomData);
/* The 12-byte container header as stored: ten reserved bytes and the stored
 * lock count. Bytes past the block's end read as 0 and *present tells how
 * many of the 12 the block holds. */
OSErr TBGetContainerHeader(QTAtomContainer container, unsigned char reserved[10],
                           uint16_t *lockCount, int32_t *present);

/* ---- File Manager ----------------------------------------------------- */

enum { kFSSpecPathMax = 4096 };

typedef struct FSSpec {
    char path[kFSSpecPathMax]; /* resolved native path, NUL-terminated */
} FSSpec;

typedef struct Point {
    int16_t v;
    int16_t h;
} Point;

typedef struct FInfo {
    OSType fdType;
    OSType fdCreator;
    uint16_t fdFlags;
    Point fdLocation;
    int16_t fdFldr;
} FInfo;

enum {
    fsCurPerm = 0,
    fsRdPerm = 1,
    fsWrPerm = 2,
    fsRdWrPerm = 3
};

enum { smSystemScript = -1 };

/* 0 when the file exists, fnfErr when only the last component is missing
 * (spec then names the file to create), another negative code otherwise.
 * Symbolic links are followed, also one that leads nowhere: spec then names
 * the missing file it points to. A link that only the kernel can follow
 * (/dev/stdin on a pipe, /dev/fd/N) is named as it is given. */
OSStatus NativePathNameToFSSpec(const char *path, FSSpec *spec, uint32_t flags);
/* Opens a regular file's data fork; for reading (fsRdPerm, or fsCurPerm which
 * reads) also a stream: a pipe, a FIFO or a character device, read to its
 * end. Opening a FIFO waits, as cat does, until a writer has come. A folder
 * gives notAFileErr, any other node (a block device, a stream for writing)
 * paramErr, a socket the system's refusal. *refNum is -1 after a failure. */
OSErr FSpOpenDF(const FSSpec *spec, int8_t permission, int16_t *refNum);
OSErr FSpCreate(const FSSpec *spec, OSType creator, OSType fileType, ScriptCode scriptTag);
OSErr FSpDelete(const FSSpec *spec);
OSErr FSpGetFInfo(const FSSpec *spec, FInfo *fndrInfo);
/* Renames source over target in one step (both in one folder); the old
 * target, if any, is replaced atomically. */
OSErr FSpRenameOver(const FSSpec *source, const FSSpec *target);

/* Replacing a file in one step. FSpCreateReplacement opens (for reading and
 * writing) a new, empty file in the folder of `target`, which must be a
 * regular file that the caller may write (else permErr, or whatever a plain
 * write would give), or must not exist yet; a folder, FIFO, socket, device
 * or symbolic link at the target gives notAFileErr and is left alone. The
 * new file is created with the old one's permissions (the usual 0666 less
 * the umask for a new file), never wider, so it is private from its first
 * byte; it gets the old file's extended attributes (user.* and its access
 * ACL), the creator and type codes given here, and the old owner and group
 * where the caller may set them (else the caller's, and then no group
 * permission bits). It has no name while it is written where the file
 * system offers unnamed files (O_TMPFILE), else a name beside the target,
 * ".NAME.PID-N.saving", which the next replacement of that target removes
 * if its process died. FSCloseReplacing flushes it, puts it in place of the
 * target with one rename and closes refNum, whatever the outcome; after a
 * failure the target is as it was and no temporary is left. FSClose on a
 * replacement abandons it the same way. A replaced file's other hard links
 * keep the old bytes. */
OSErr FSpCreateReplacement(const FSSpec *target, OSType creator, OSType fileType, int16_t *refNum);
/* FSpCreateReplacement, also naming the step of a plain save that failed:
 * after a failure *failedStep (unless failedStep is NULL) is "FSpCreate" when
 * the new file could not be made (its folder, the target's checks, the file,
 * its attributes, codes, owner or mode) or "FSpOpenDF" when it was made but
 * could not be handed out as a reference; NULL after success. */
OSErr FSpCreateReplacementStep(const FSSpec *target, OSType creator, OSType fileType, int16_t *refNum,
                               const char **failedStep);
OSErr FSCloseReplacing(int16_t refNum);

/* The calls below take only a reference that FSpOpenDF or
 * FSpCreateReplacement handed out and that is not closed yet: any other
 * number (0, 1, 2, a closed reference, a descriptor opened elsewhere) gives
 * rfNumErr and nothing is read, written or closed. */
/* 1 in *isStream when the reference reads a stream (see FSpOpenDF): its
 * length is known only at its end and it cannot be positioned. */
OSErr FSIsStream(int16_t refNum, Boolean *isStream);
OSErr GetEOF(int16_t refNum, int32_t *logEOF); /* paramErr for a stream */
OSErr SetFPos(int16_t refNum, int16_t posMode, int32_t posOff);
/* Reads the whole count; one that ends first gives eofErr, *count telling
 * the bytes read (a stream's reads wait for its writer). */
OSErr FSRead(int16_t refNum, int32_t *count, void *buffPtr);
OSErr FSWrite(int16_t refNum, int32_t *count, const void *buffPtr);
OSErr FSFlushFork(int16_t refNum); /* pushes the file's data to the disk */
OSErr FSClose(int16_t refNum);

enum { fsFromStart = 1 };

/* Test hook: when set, every File Manager call above first calls it with its
 * own name ("FSpCreate", "FSRead", ...). A negative result makes the call fail
 * with that status without doing its work (FSClose and FSCloseReplacing still
 * release the file, as a failed close does); 0 lets it go on, so the hook may
 * also change the world between two calls. FSpCreateReplacement asks under
 * the names of the plain save's steps: "FSpCreate" just before it makes the
 * new file, "FSpCreateReplacement/unnamed" before it tries an unnamed file (a
 * negative answer makes it use a named one), and "FSpOpenDF" once the file is
 * made, before it hands out its reference; a failure at either step leaves the
 * target as it was and no temporary. NULL removes it. */
typedef OSErr (*TBFileCallHook)(const char *call, void *refcon);
void TBSetFileCallHook(TBFileCallHook hook, void *refcon);

/* ---- QuickDraw -------------------------------------------------------- */

typedef struct Rect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
} Rect;

typedef struct RGBColor {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
} RGBColor;

typedef struct OpaqueGrafPtr *CGrafPtr;
typedef CGrafPtr GrafPtr;

enum {
    blackColor = 33,
    whiteColor = 30,
    redColor = 205,
    greenColor = 341,
    blueColor = 409,
    cyanColor = 273,
    magentaColor = 137,
    yellowColor = 69
};

CGrafPtr CreateNewPort(void);
void DisposePort(CGrafPtr port);
void SetPort(GrafPtr port);
void GetPort(GrafPtr *port);
void RGBForeColor(const RGBColor *color);
void RGBBackColor(const RGBColor *color);
void ForeColor(int32_t color);
void BackColor(int32_t color);
void GetForeColor(RGBColor *color);
void GetBackColor(RGBColor *color);

/* A region is a union of rectangles. */
typedef struct OpaqueRgnHandle *RgnHandle;

RgnHandle NewRgn(void);
void DisposeRgn(RgnHandle rgn);
void SetRectRgn(RgnHandle rgn, int16_t left, int16_t top, int16_t right, int16_t bottom);
void RectRgn(RgnHandle rgn, const Rect *r);
void UnionRgn(RgnHandle srcA, RgnHandle srcB, RgnHandle dst);
Rect *GetRegionBounds(RgnHandle rgn, Rect *bounds);
Boolean EmptyRgn(RgnHandle rgn);
Boolean IsRegionRectangular(RgnHandle rgn);

/* ---- movie toolbox ---------------------------------------------------- */

typedef struct MovieRecord *Movie;
typedef int32_t TimeValue;
typedef int32_t TimeScale;

enum { newMovieActive = 1 };

OSErr EnterMovies(void);
void ExitMovies(void);
OSErr OpenMovieFile(const FSSpec *fileSpec, int16_t *resRefNum, int8_t permission);
OSErr NewMovieFromFile(Movie *theMovie, int16_t resRefNum, int16_t *resId,
                       StringPtr resName, int16_t newMovieFlags, Boolean *dataRefWasChanged);
OSErr CloseMovieFile(int16_t resRefNum);
void DisposeMovie(Movie theMovie);
TimeScale GetMovieTimeScale(Movie theMovie);
TimeValue GetMovieDuration(Movie theMovie);
int32_t GetMovieTrackCount(Movie theMovie);
Boolean GetMovieActive(Movie theMovie);

/* ---- movie walk ------------------------------------------------------- */

/* A checked walk over a movie file's atoms and sample tables. The file is
 * never loaded whole: atom headers, table entries and samples are read where
 * they lie with 64-bit offsets, so a movie of any size is walked in a few
 * kilobytes of memory (plus 48 bytes per atom walked).
 *
 * Damage does not fail the walk. The first damage in the atom tree stops the
 * tree walk there; damage in a track's sample tables stops that track's
 * samples there. Everything met before the damage stays usable and the
 * damage is described by a MovieDamage. */
typedef struct MovieWalkRecord *MovieWalk;

enum {
    /* Statuses of damage (the atom tree itself: invalidMovie). */
    sampleTablesDisagreeErr = -2101, /* the tables give different sample counts */
    chunkPastEndErr = -2102,         /* a chunk offset past the end of the file */
    samplePastDataErr = -2103        /* a sample runs past the atom or file holding it */
};

/* The most atoms the walk keeps; one more is damage (invalidMovie). */
enum { kMovieWalkMaxAtoms = 100000 };

typedef struct MovieDamage {
    OSErr status;     /* noErr: no damage */
    int64_t offset;   /* byte offset in the file of the damaged atom or entry */
    char text[160];   /* one short line, no line end */
} MovieDamage;

typedef struct MovieWalkAtom {
    int64_t offset;      /* of the atom's header in the file */
    int64_t size;        /* header included */
    int32_t headerSize;  /* 8, or 16 with a 64-bit size */
    OSType type;
    int32_t parent;      /* index of the enclosing atom, -1 at the top level */
    int32_t track;       /* number of the enclosing track (1-based), 0 outside one */
} MovieWalkAtom;

typedef struct MovieTrackInfo {
    int32_t number;           /* 1-based, in the order of the 'trak' atoms */
    uint32_t trackID;         /* from 'tkhd', 0 without one */
    OSType handlerType;       /* the media handler ('mdia'/'hdlr' subtype), 0 without one */
    TimeScale mediaTimeScale; /* from 'mdhd', 0 without one */
    int32_t trakAtom;         /* index of the 'trak' atom in the walk */
    int32_t descriptionCount; /* sample descriptions in 'stsd' that lie inside it */
    uint32_t tableSampleCount;/* the count 'stsz' gives */
    uint32_t sampleCount;     /* samples that can be read: all before the track's damage */
    MovieDamage damage;       /* the track's first damage in its tables or samples */
} MovieTrackInfo;

/* Opens the file and walks it. noErr hands back a walk (damage or not) that
 * the caller disposes of; a failure to open or read the file, or to get
 * memory, hands back NULL and that status. A file without a 'moov' atom
 * walks with the damage invalidMovie. */
OSErr TBMovieWalkOpen(const FSSpec *fileSpec, MovieWalk *walk);
void TBMovieWalkDispose(MovieWalk walk); /* closes the file; NULL is accepted */
int64_t TBMovieWalkFileSize(MovieWalk walk);
/* The atom tree's damage (status noErr when none). */
void TBMovieWalkGetDamage(MovieWalk walk, MovieDamage *damage);

/* Atoms in file order: every top-level atom, and in the first 'moov' the
 * tracks down to their sample tables (moov, trak, mdia, minf, stbl and
 * every child of those). paramErr for an index out of range. */
int32_t TBMovieWalkAtomCount(MovieWalk walk);
OSErr TBMovieWalkGetAtom(MovieWalk walk, int32_t index, MovieWalkAtom *atom);

int32_t TBMovieWalkTrackCount(MovieWalk walk);
OSErr TBMovieWalkGetTrack(MovieWalk walk, int32_t trackNumber, MovieTrackInfo *info);
/* The index-th (1-based) sample description of the track: where it lies in
 * the file, its size and data format. paramErr when there is none. */
OSErr TBMovieWalkGetDescription(MovieWalk walk, int32_t trackNumber, int32_t index,
                                int64_t *offset, int64_t *size, OSType *dataFormat);
/* Where the sampleNumber-th (1-based) sample lies and its size; only the
 * track's readable samples are handed out (paramErr past them). Reading the
 * samples in order costs constant time each. */
OSErr TBMovieWalkGetSample(MovieWalk walk, int32_t trackNumber, uint32_t sampleNumber,
                           int64_t *offset, int64_t *size);
/* Reads count bytes at offset; eofErr when they do not all lie in the file. */
OSErr TBMovieWalkRead(MovieWalk walk, int64_t offset, int32_t count, void *dst);
/* The sample's bytes in a new handle the caller disposes of (NULL on
 * failure; memFullErr for a sample of 2 GiB or more). */
OSErr TBMovieWalkReadSample(MovieWalk walk, int32_t trackNumber, uint32_t sampleNumber,
                            Handle *sampleData);

/* ---- Component Manager ------------------------------------------------ */

typedef struct ComponentDescription {
    OSType componentType;
    OSType componentSubType;
    OSType componentManufacturer;
    uint32_t componentFlags;
    uint32_t componentFlagsMask;
} ComponentDescription;

/* A registered component is named by a non-zero 32-bit identifier. */
typedef uint32_t Component;
typedef uint32_t ComponentInstance;

/* Called by OpenAComponent; a negative result refuses the open. */
typedef OSErr (*ComponentOpener)(Component component, void *refcon);

Component RegisterComponentDescription(const ComponentDescription *cd,
                                       ComponentOpener opener, void *refcon);
OSErr UnregisterComponent(Component component);
Component FindNextComponent(Component previous, const ComponentDescription *looking);
OSErr GetComponentInfo(Component component, ComponentDescription *cd, Handle componentName,
                       Handle componentInfo, Handle componentIcon);
OSErr OpenAComponent(Component component, ComponentInstance *instance);
OSErr CloseComponent(ComponentInstance instance);

#ifdef __cplusplus
}
#endif

#endif
