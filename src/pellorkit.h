/*
 * pellorkit.h - the general tool library under tessik: output levels and
 * error reports, argument lookup, four-character codes, strings and numbers,
 * settings files, deep atom paths, report field formatters, movie, component
 * and colour helpers, and numbered file names.
 *
 * The interface is plain C: records, int statuses (0 success, negative
 * failure), NUL-terminated strings in heap blocks that the caller owns and
 * frees with free().
 */
#ifndef PELLORKIT_H
#define PELLORKIT_H

#include <stdint.h>

#include "toolbox/toolbox.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define NR_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define NR_PRINTF_LIKE(f, a)
#endif

/* ---- output ----------------------------------------------------------- */

/* Output level: a print at level L is written when L <= g_verbosity. */
extern int g_verbosity;

/* Prints when level <= g_verbosity; adds "\n" unless the format's last byte
 * is a control character (or >= 0x80). */
void nr_printf(int level, const char *format, ...) NR_PRINTF_LIKE(2, 3);
/* A new 1024-byte heap block holding the formatted text (cut to fit). */
char *nr_sprintf(const char *format, ...) NR_PRINTF_LIKE(1, 2);
void nr_print_info(const char *label, const char *value);
void nr_print_int(const char *label, int32_t n);
void nr_print_cr(void);
/* The six-line banner, whatever the level; name is the caller's source path. */
void nr_print_version(const char *name);

/* One failure report: the location line at level 3, the error line at
 * `level` (2 for the library, 1 for a tool's own verdict). */
void nr_report_error(const char *file, int line, int level, const char *text);

#define NR_ERROR(text) nr_report_error(__FILE__, __LINE__, 2, (text))
#define NR_ERROR_AT(level, text) nr_report_error(__FILE__, __LINE__, (level), (text))

/* ---- report field formatters ------------------------------------------ */

void nr_print_int_of_int(const char *label, int32_t a, int32_t b);
void nr_print_int2(const char *label, int32_t a, int32_t b);
void nr_print_int3(const char *label, int32_t a, int32_t b, int32_t c);
void nr_print_dims(const char *label, int32_t width, int32_t height);
void nr_print_createmodtime(const char *label, uint32_t created, uint32_t modified);
void nr_print_double(const char *label, double x);
void nr_print_d_frame_rate(const char *label, double rate);
void nr_print_d_data_rate(const char *label, double rate);
void nr_print_d_audio_format(const char *label, double rate, int32_t n, int32_t channels);
void nr_print_d_time_range(const char *label, double start, double end);
void nr_print_yesno(const char *label, int32_t flag);
void nr_print_string(const char *label, ConstStr255Param s);
void nr_print_ostype(const char *label, OSType code);
void nr_print_dimensions(const char *label, Fixed width, Fixed height);
void nr_print_time(const char *label, int32_t value, int32_t scale);
void nr_print_rate(const char *label, Fixed rate);
void nr_print_volume(const char *label, int16_t volume);
void nr_print_rect(const char *label, const Rect *rect);
void nr_print_rgn(const char *label, RgnHandle region);
void nr_print_handler(const char *label, OSType a, OSType b, ConstStr255Param name);

/* ---- argument lookup -------------------------------------------------- */

/* 1 when the key is found (value through number/text when not NULL), else 0.
 * Returned texts point into argv, or are the constant "1". */
int nr_find_arg(int argc, char *const argv[], const char *key, int32_t *number,
                const char **text);
const char *nr_find_arg_string(int argc, char *const argv[], const char *key, int32_t index,
                               const char *def);
int32_t nr_find_arg_int(int argc, char *const argv[], const char *key, int32_t index,
                        int32_t def);
double nr_find_arg_double(int argc, char *const argv[], const char *key, int32_t index,
                          double def);
OSType nr_find_arg_ostype(int argc, char *const argv[], const char *key, int32_t index,
                          OSType def);

/* ---- four-character codes --------------------------------------------- */

char *o2c(OSType code);           /* new 5-byte printable text */
OSType c2o(const char *text);     /* "...." reads as 0 */
OSType nr_last_four_chars(const char *text);

/* ---- strings and numbers ---------------------------------------------- */

char *p2c(ConstStr255Param pstr);
unsigned char *c2p(const char *cstr);
char *h2c(Handle h);
Handle c2h(const char *cstr);
Fixed d2f(double x);
double f2d(Fixed f);
char *csubstr(const char *s, int32_t start, int32_t length);
int32_t nr_map_int(int32_t v, int32_t a, int32_t b, int32_t c, int32_t d);

/* ---- settings files --------------------------------------------------- */

enum {
    kSettingsCreator = 0x7a656c6b, /* 'zelk' */
    kSettingsFileType = 0x64617461 /* 'data' */
};

int nr_file_to_atom_container(const char *path, QTAtomContainer *container);
int nr_atom_container_to_file(QTAtomContainer container, const char *path);
int nr_file_exists(const char *path);

/* ---- deep atom paths -------------------------------------------------- */

int nr_find_deep_atom(QTAtomContainer container, const char *path, QTAtom *atom,
                      int create_as_we_go);
int nr_get_deep_atom_data(QTAtomContainer container, const char *path, int32_t length,
                          void *dest);
int nr_insert_deep_atom_data_id(QTAtomContainer container, const char *path, int32_t length,
                                const void *data, QTAtomID id);
int nr_insert_deep_atom_data(QTAtomContainer container, const char *path, int32_t length,
                             const void *data);
int nr_insert_deep_atom_byte(QTAtomContainer container, const char *path, int32_t value);
int nr_insert_deep_atom_short(QTAtomContainer container, const char *path, int32_t value);
int nr_insert_deep_atom_long(QTAtomContainer container, const char *path, int32_t value);
int nr_delete_deep_atom(QTAtomContainer container, const char *path);

/* ---- one checked walk of a container ---------------------------------- */

/* One atom as the walk meets it. Offsets are byte offsets in the container's
 * block; `data` points into the block and is valid until the container
 * changes. */
typedef struct NRAtomInfo {
    QTAtom atom;             /* the atom: its header's offset in the block */
    int32_t depth;           /* 0 for the root */
    int32_t index;           /* 1-based place among its parent's children; 1 for the root */
    uint32_t size;           /* stored size, header included */
    QTAtomType type;
    QTAtomID id;
    uint16_t reserved1;      /* header bytes 12-13 as stored */
    uint16_t child_count;    /* as stored; 0 makes the atom a leaf */
    uint32_t reserved2;      /* header bytes 16-19 as stored */
    const unsigned char *data; /* a leaf's payload; NULL when it is empty */
    int32_t data_size;
    /* Given to `leave` of a parent whose children were all found: the bytes
     * between the end of its last counted child and its own end. */
    int32_t slack_offset;
    int32_t slack_size;
} NRAtomInfo;

typedef enum NRDamageKind {
    kNRDamageNone = 0,
    kNRDamageNoRoot,   /* the block holds no whole root atom */
    kNRDamageChild,    /* a counted child is missing or does not fit in its parent */
    kNRDamageNesting   /* an atom deeper than kQTMaxAtomNesting */
} NRDamageKind;

/* Where and what the damage is. */
typedef struct NRWalkDamage {
    int32_t kind;          /* NRDamageKind */
    OSErr status;          /* the status the walk hands back for it */
    int32_t offset;        /* where the missing or bad atom's header should be */
    /* Depth of the atom whose work failed: the parent for kNRDamageChild,
     * the atom itself for kNRDamageNesting, 0 for kNRDamageNoRoot. */
    int32_t depth;
    QTAtom parent;         /* kNRDamageChild: the parent; else 0 */
    QTAtomType parent_type;
    QTAtomID parent_id;
    int32_t child_index;   /* kNRDamageChild: the 1-based number of the child */
    int32_t child_count;   /* kNRDamageChild: the parent's stored count */
    int64_t room;          /* bytes left where the atom should be (in its parent, or the block) */
    int64_t claimed;       /* the stored size found there, or -1 when no header fits */
} NRWalkDamage;

/* What the walk calls. Any member may be NULL. A callback that returns
 * nonzero stops the walk, which then returns that value. */
typedef struct NRWalkVisitor {
    /* An atom, before its children. */
    int (*enter)(void *context, const NRAtomInfo *atom);
    /* The same atom after its children (for a leaf, right after enter); also
     * called for a parent whose children were cut short by damage that the
     * walk went on past, with slack_offset and slack_size 0. */
    int (*leave)(void *context, const NRAtomInfo *atom);
    /* Damage. Returning 0 goes on: the damaged parent's remaining children
     * (or the too-deep subtree) are skipped and the walk carries on with the
     * rest of the tree. */
    int (*damage)(void *context, const NRWalkDamage *damage);
} NRWalkVisitor;

/* Walks the container's atom tree depth first in stored order, checking
 * every atom against its parent and the block before it is handed out; no
 * byte outside the block is read. Returns 0 for a sound tree, a callback's
 * nonzero result when one stopped it, else the status of the first damage
 * met (negative). The container is not changed. */
int nr_walk_container(QTAtomContainer container, const NRWalkVisitor *visitor, void *context);
/* The same for the subtree of one atom known to be sound in its parent,
 * reported at `depth` (the atom's own depth in the tree). */
int nr_walk_atom(QTAtomContainer container, QTAtom atom, int32_t depth,
                 const NRWalkVisitor *visitor, void *context);

/* The parts of a container outside its atoms: the stored header and the
 * bytes after the root atom. */
typedef struct NRContainerLayout {
    int32_t size;              /* the block's size */
    int32_t header_present;    /* how many of the 12 header bytes the block holds */
    unsigned char reserved[10];/* header bytes 0-9 */
    uint16_t lock_count;       /* header bytes 10-11 */
    int32_t root_size;         /* the root's stored size when the root fits, else 0 */
    int32_t trailing_offset;   /* first byte after the root (when it fits) */
    int32_t trailing_size;     /* bytes after the root */
} NRContainerLayout;

/* Fills *layout; paramErr for a null layout, invalidAtomContainerErr for a
 * null container. */
int nr_container_layout(QTAtomContainer container, NRContainerLayout *layout);

/* ---- movie, component and colour helpers ------------------------------ */

void nr_enter_movies(void);
Movie nr_new_movie_from_file(const char *path);
Movie nr_new_movie_from_file_x(const char *path, int16_t *fileRef, int16_t *resId);
ComponentInstance nr_open_component(OSType type, OSType subType, OSType manufacturer);
void GoGrey(int32_t level);
void GoBW(void);

/* ---- containers inside movies ----------------------------------------- */

/* One atom container found in a movie: a sample, a track-level atom's
 * payload, or the data after a sample description's 16-byte header. */
typedef struct NrMovieContainer {
    int32_t track;        /* 1-based track number */
    OSType handler_type;  /* the track's media handler, 0 when it has none */
    uint32_t sample;      /* 1-based sample number; 0 when not a sample */
    int32_t atom;         /* index in the walk of the atom that holds it; -1 for a sample */
    int32_t description;  /* 1-based sample description number inside 'stsd'; 0 otherwise */
    int64_t offset;       /* of the container's first byte in the movie */
    int64_t size;
    int sound;            /* 1: one complete, sound container; 0: the handler says
                             it is one but its bytes are not */
} NrMovieContainer;

/* What nr_find_movie_containers found. `walk` stays open (and the file with
 * it) until nr_dispose_movie_scan: it answers for the movie's atoms, tracks
 * and damage (TBMovieWalkGetDamage, TBMovieWalkGetTrack). */
typedef struct NrMovieScan {
    MovieWalk walk;
    NrMovieContainer *containers; /* malloc block, in file walk order: per track
                                     its atoms, descriptions, then samples */
    int32_t count;
} NrMovieScan;

/* 1 when the media handler stores every sample as an atom container. */
int nr_handler_stores_containers(OSType handler);
/* 1 when the bytes are exactly one complete, sound container: the 12-byte
 * header, a root that ends at the last byte, and under every atom with
 * children exactly that many, each inside what its parent has left, filling
 * it to its end, no deeper than kQTMaxAtomNesting. */
int nr_is_sound_container(const void *bytes, int64_t size);
/* Walks the movie and finds every container in it: each sample of a track
 * whose handler stores containers (sound or not), and every other sample,
 * track-level leaf atom and sample description extension that reads as one
 * sound container. Damage met in the walk is no failure: the containers
 * before it are found and the walk tells the damage. Returns 0 and fills
 * *scan (dispose of it with nr_dispose_movie_scan), or a negative status
 * after reporting why the file could not be walked, with *scan empty. */
int nr_find_movie_containers(const char *path, NrMovieScan *scan);
void nr_dispose_movie_scan(NrMovieScan *scan); /* leaves it empty; an empty one is accepted */
/* The index-th (0-based) container's bytes in a new container that the
 * caller disposes of; NULL and a negative status (reported) on failure. */
int nr_read_movie_container(const NrMovieScan *scan, int32_t index, QTAtomContainer *container);
/* Where the index-th container lives, as a new heap string the caller
 * frees: "sample 3" or "moov/trak/mdia/minf/code" or
 * "moov/trak/mdia/minf/stbl/stsd[1]". NULL for an index out of range. */
char *nr_movie_container_place(const NrMovieScan *scan, int32_t index);

/* ---- numbered file names ---------------------------------------------- */

typedef struct SequenceStuff {
    char *prefix;
    int32_t digit_count;
    int32_t modulus;
    char *suffix;
    char *format;
} SequenceStuff;

void nr_filename_to_sequence_stuff(const char *name, SequenceStuff *stuff);
char *nr_sequence_stuff_to_filename(const SequenceStuff *stuff, int32_t number);

#ifdef __cplusplus
}
#endif

#endif
