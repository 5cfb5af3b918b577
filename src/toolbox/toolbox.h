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

#include "toolbox/types.h"

#ifdef __cplusplus
extern "C" {
#endif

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
/* The same for a file of any length. */
OSErr GetEOF64(int16_t refNum, int64_t *logEOF);
OSErr SetFPos(int16_t refNum, int16_t posMode, int32_t posOff);
/* Reads the whole count; one that ends first gives eofErr, *count telling
 * the bytes read (a stream's reads wait for its writer). */
OSErr FSRead(int16_t refNum, int32_t *count, void *buffPtr);
/* Reads the whole count at a 64-bit offset from the start, leaving the
 * position as it was: eofErr when fewer bytes lie there, *count telling the
 * bytes read; paramErr for a stream, a negative offset or one that the
 * count would carry past the largest. */
OSErr FSReadAt(int16_t refNum, int64_t offset, int32_t *count, void *buffPtr);
OSErr FSWrite(int16_t refNum, int32_t *count, const void *buffPtr);
/* Writes the whole count at a 64-bit offset from the start, leaving the
 * position as it was; *count tells the bytes written (a failure may leave
 * some). paramErr for a stream, a negative offset or one that the count
 * would carry past the largest; dskFulErr when the volume is full. */
OSErr FSWriteAt(int16_t refNum, int64_t offset, int32_t *count, const void *buffPtr);
/* Gives the file that length: cut, or lengthened with bytes that read as 0. */
OSErr SetEOF64(int16_t refNum, int64_t logEOF);
OSErr FSFlushFork(int16_t refNum); /* pushes the file's data to the disk */
/* Pushes the file's data, and its length, to the disk (not its times). */
OSErr FSFlushForkData(int16_t refNum);
OSErr FSClose(int16_t refNum);

/* Opens a regular file (a symbolic link is followed) for FSReadAt and, with
 * write permission, FSWriteAt: anything else is refused without being
 * opened (notAFileErr; a FIFO's writer is not disturbed), a missing file
 * gives fnfErr. */
OSErr FSpOpenFile(const FSSpec *spec, int8_t permission, int16_t *refNum);
/* Takes the exclusive advisory lock (flock) of the reference's open file,
 * held until the reference is closed. It binds only those who take it.
 * Waits up to timeout_ms for another holder (0 or less: tries once), then
 * gives fBsyErr. */
OSErr FSLockFork(int16_t refNum, int32_t timeout_ms);
/* Fills `to` (a reference opened for writing, FSpCreateReplacement's among
 * them) with a copy of every byte of `from` from its start: a clone that
 * shares the blocks where the file system can, else a copy. `to` then
 * holds that many bytes; dskFulErr when the volume runs out. */
OSErr FSCopyFork(int16_t from, int16_t to);
/* Creates a new file named `name` (one component) in `folder` and opens it
 * for reading and writing; nothing that has the name is replaced, nor a
 * symbolic link at it followed, even one that leads nowhere (dupFNErr for
 * both). The creator and type codes are set as FSpCreate sets them.
 * FSCloseReplacing keeps it: flushes it and its folder and closes it;
 * FSClose abandons it: the file goes again while the name is still its. */
OSErr FSpCreateNewIn(const char *folder, const char *name, OSType creator, OSType fileType, int16_t *refNum);

/* What a path names: a symbolic link itself when `follow` is 0. */
enum {
    kTBNoFile = 0,  /* nothing, or nothing that can be looked at */
    kTBRegularFile = 1,
    kTBFolder = 2,
    kTBSymbolicLink = 3,
    kTBOtherNode = 4  /* a FIFO, socket or device */
};
int TBPathKind(const char *path, Boolean follow);
/* True when both paths (links followed) name one existing file. */
Boolean TBSameFile(const char *pathA, const char *pathB);
/* True when the reference's open file is the one that path names now. */
Boolean FSIsFileAt(int16_t refNum, const char *path);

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
/* The errno value behind the last status that a File Manager call above
 * made of a failure of the system (ENOENT behind fnfErr, ENXIO behind an
 * ioErr for a socket), or that the hook made it fail with (ENOSPC behind an
 * injected dskFulErr), so that a caller can word it as the system would;
 * 0 before any. */
int TBFileLastSystemError(void);
/* The errno that a status stands for: the last system error when that is
 * what made the status, else the nearest (ENOSPC for dskFulErr, EIO for
 * ioErr); 0 for a status that stands for none. */
int TBSystemErrorOf(OSErr err);
void TBSetFileCallHook(TBFileCallHook hook, void *refcon);

/* ---- QuickDraw -------------------------------------------------------- */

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

RgnHandle NewRgn(void);
void DisposeRgn(RgnHandle rgn);
void SetRectRgn(RgnHandle rgn, int16_t left, int16_t top, int16_t right, int16_t bottom);
void RectRgn(RgnHandle rgn, const Rect *r);
void UnionRgn(RgnHandle srcA, RgnHandle srcB, RgnHandle dst);
Rect *GetRegionBounds(RgnHandle rgn, Rect *bounds);
Boolean EmptyRgn(RgnHandle rgn);
Boolean IsRegionRectangular(RgnHandle rgn);

/* ---- movie toolbox ---------------------------------------------------- */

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

/* ---- Component Manager ------------------------------------------------ */

typedef struct ComponentDescription {
    OSType componentType;
    OSType componentSubType;
    OSType componentManufacturer;
    uint32_t componentFlags;
    uint32_t componentFlagsMask;
} ComponentDescription;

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
