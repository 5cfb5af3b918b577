/**
 * @file pellorkit.h
 * @brief The general tool library under tessik: output levels and error
 * reports, argument lookup, four-character codes, strings and numbers,
 * settings files, deep atom paths, report field formatters, movie, component
 * and colour helpers, the movie walk and the containers inside movies, and
 * numbered file names.
 *
 * The interface is plain C, for C and C++ callers alike: records, int
 * statuses, NUL-terminated strings. The rules that hold for every function
 * below unless its own comment says otherwise:
 *
 * - Statuses: 0 is success, a negative value failure. A failure that a
 *   platform call returned is handed on as that call's own code (the
 *   toolbox's OSErr values, such as fnfErr, -43). A failure found by a test
 *   of the library's own (a bad argument, a missing atom, a size that does
 *   not match) is -1, which is no platform code. The settings-file and
 *   deep-atom functions hold every status in 16 bits: a wider platform
 *   result is cut to its low 16 bits and sign-extended before it is tested.
 * - Reports: a failure is reported where it happens (nr_report_error: the
 *   source location at level 3, the error line at level 2, both on standard
 *   output), then handed upward as a status. Nothing is printed on standard
 *   error.
 * - Ownership: a string or handle that a function hands back is new, and
 *   the caller's: free() a string, nr_document_dispose() a container, and
 *   DisposeHandle() a handle. An allocation that fails gives
 *   NULL. Pointers passed in stay the caller's; nothing keeps them after the
 *   call returns.
 * - State: the library keeps only g_verbosity and the one-time flag of
 *   nr_enter_movies (and the drawing port that it makes current). It is not
 *   thread-safe.
 */
#ifndef PELLORKIT_H
#define PELLORKIT_H

#include <stddef.h>
#include <stdint.h>

/* The platform's types and status codes; its calls are in toolbox/toolbox.h,
 * which a program includes when it calls the platform itself. */
#include "toolbox/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Lets the compiler check a printf-like function's format and arguments. */
#if defined(__GNUC__)
#define NR_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define NR_PRINTF_LIKE(f, a)
#endif

/* ---- output ----------------------------------------------------------- */

/**
 * The output level, 1 unless the program sets it. A print at level L is
 * written when L <= g_verbosity: 1 is the normal report, 2 adds error lines,
 * 3 location lines and traces, and 0 or less silences everything printed
 * through nr_printf().
 */
extern int g_verbosity;

/**
 * Prints the formatted text on standard output when \p level <= g_verbosity,
 * else nothing (the text is then not formatted either). A line end is added
 * unless the format's last byte is a control character (0 to 31) or a byte
 * of 0x80 or above, so nr_printf(1, "") prints an empty line and a format
 * ending in "\n" prints it as it is. The text goes out in one write, at any
 * length. A failed write is not reported; the stream's error flag shows it.
 */
void nr_printf(int level, const char *format, ...) NR_PRINTF_LIKE(2, 3);
/**
 * Formats into a new heap block of 1024 bytes, cutting a longer text to
 * 1023 characters; prints nothing.
 * @return the block, which the caller frees with free(); an empty text when
 *         the format cannot be formatted; NULL when the block cannot be had.
 */
char *nr_sprintf(const char *format, ...) NR_PRINTF_LIKE(1, 2);
/**
 * Prints one labelled report line at level 1: "+ ", the label right-aligned
 * in 26 columns, " : ", the value, a space and a line end.
 */
void nr_print_info(const char *label, const char *value);
/** Prints \p n in decimal as the value of an nr_print_info() line. */
void nr_print_int(const char *label, int32_t n);
/** Prints a line holding only "+", at level 1. */
void nr_print_cr(void);
/**
 * Prints the six-line version banner on standard output, whatever the level.
 * \p name is the calling program's source path (pass __FILE__); it is shown
 * without its extension, so "src/tessik.cpp" reads "src/tessik". A NULL name
 * shows as empty.
 */
void nr_print_version(const char *name);

/**
 * Reports one failure: "### (FILE: LINE)" at level 3, then "### error: TEXT"
 * at \p level (2 for the library, 1 for a program's own verdict). A NULL
 * \p text, as a failed nr_sprintf() gives, prints a note that the message
 * could not be had. \p text stays the caller's.
 */
void nr_report_error(const char *file, int line, int level, const char *text);

/** Reports a failure at this place in the source, with the library's level 2. */
#define NR_ERROR(text) nr_report_error(__FILE__, __LINE__, 2, (text))
/** Reports a failure at this place in the source, at the level given. */
#define NR_ERROR_AT(level, text) nr_report_error(__FILE__, __LINE__, (level), (text))

/* ---- report field formatters ------------------------------------------ */

/*
 * Each formatter builds its value text in a 1024-byte buffer of its own (a
 * longer text is cut) and prints it with the label through nr_print_info(),
 * so at level 1. The text is built whatever the level. None of them reports
 * a failure or keeps anything it is given.
 */

/** Prints "A of B". */
void nr_print_int_of_int(const char *label, int32_t a, int32_t b);
/** Prints "A / B". */
void nr_print_int2(const char *label, int32_t a, int32_t b);
/** Prints "A / B / C". */
void nr_print_int3(const char *label, int32_t a, int32_t b, int32_t c);
/** Prints "WIDTH x HEIGHT". */
void nr_print_dims(const char *label, int32_t width, int32_t height);
/** Prints "CREATED / MODIFIED", both in unsigned decimal. */
void nr_print_createmodtime(const char *label, uint32_t created, uint32_t modified);
/**
 * Prints \p x with "%d" when it is a whole number within 32 bits, otherwise
 * with "%.2f" (so NaN and infinities print as printf writes them).
 */
void nr_print_double(const char *label, double x);
/** Prints "movie" for a rate of 0 (either sign), else as nr_print_double(). */
void nr_print_d_frame_rate(const char *label, double rate);
/** Prints "whatever" for a rate of 0 (either sign), else as nr_print_double(). */
void nr_print_d_data_rate(const char *label, double rate);
/**
 * Prints "RATE / N / CHANNELS": the rate as nr_print_double() writes it, and
 * "mono" for 1 channel, "stereo" for 2, otherwise the count.
 */
void nr_print_d_audio_format(const char *label, double rate, int32_t n, int32_t channels);
/**
 * Prints "all" when \p end is 0; otherwise the end alone ("%f") when
 * \p start is 0; otherwise "START to END" with four decimals each.
 */
void nr_print_d_time_range(const char *label, double start, double end);
/** Prints "yes" for any non-zero flag, "no" for 0. */
void nr_print_yesno(const char *label, int32_t flag);
/** Prints the characters of a Pascal string (NULL prints as empty). */
void nr_print_string(const char *label, ConstStr255Param s);
/** Prints the four-character code's text, as o2c() gives it. */
void nr_print_ostype(const char *label, OSType code);
/**
 * Prints "(W,H)" of the integer parts of two 16.16 values (the upper half,
 * signed: the fraction is dropped toward minus infinity).
 */
void nr_print_dimensions(const char *label, Fixed width, Fixed height);
/**
 * Prints "SECONDS (VALUE/SCALE)", the seconds being value / scale with three
 * decimals. A scale of 0 prints what printf makes of the division.
 */
void nr_print_time(const char *label, int32_t value, int32_t scale);
/**
 * Prints a 16.16 rate as "INT.FRACTION" with six truncated decimals; a
 * negative rate prints as sign and magnitude (-0.5 reads -0.500000).
 */
void nr_print_rate(const char *label, Fixed rate);
/** Prints the raw 16-bit volume in decimal, unscaled. */
void nr_print_volume(const char *label, int16_t volume);
/** Prints "(LEFT,TOP,RIGHT,BOTTOM)"; \p rect must not be NULL. */
void nr_print_rect(const char *label, const Rect *rect);
/**
 * Prints "(null)" for a NULL region, "(empty)" for an empty one, otherwise
 * "rectangular" or "nonrectangular" and the bounds "(LEFT,TOP,RIGHT,BOTTOM)".
 */
void nr_print_rgn(const char *label, RgnHandle region);
/** Prints "A/B NAME": the two codes' texts and the Pascal string's characters. */
void nr_print_handler(const char *label, OSType a, OSType b, ConstStr255Param name);

/* ---- argument lookup -------------------------------------------------- */

/*
 * Every lookup scans argv anew; nothing is parsed ahead and nothing is kept
 * between calls, and none of them prints. A key that reads as a positive
 * number N asks for the Nth argument that does not begin with '-' (argv[0]
 * aside); any other key K asks for the first argument that begins with
 * "--K", so keys match as prefixes ("--helpme" is found for "help"). A
 * named argument's value is what follows "=", or "1" when there is none.
 * Texts handed back point into argv (or at a constant "1"): the caller does
 * not free them, and they live as long as argv does.
 */

/**
 * Looks a key up.
 * @param argc the argument count, as main() received it.
 * @param argv the arguments, as main() received them.
 * @param key a positional number ("1" for the first) or an option's name
 *        without its "--".
 * @param number when not NULL and the key is found: the value read as an
 *        integer ("0x" then hex digits, whose low 32 bits are kept, or
 *        decimal as "%d" reads it, saturating at 32 bits), 0 when it does
 *        not read as one.
 * @param text when not NULL and the key is found: the value's text.
 * @return 1 when the key is found, else 0 (and nothing is stored). A key
 *         too long for the library's 1024-byte pattern, and a negative
 *         positional key, are never found.
 */
int nr_find_arg(int argc, char *const argv[], const char *key, int32_t *number,
                const char **text);
/**
 * The field \p index (0 the first; a negative index counts as 0) of the
 * key's comma-separated value, running to the end of the value.
 * @return a pointer into argv; \p def when the key is absent or the field
 *         is absent or empty.
 */
const char *nr_find_arg_string(int argc, char *const argv[], const char *key, int32_t index,
                               const char *def);
/**
 * The field \p index of the key's value read as an integer: "0x" then hex
 * digits (low 32 bits kept, so eight F digits give -1), otherwise decimal
 * as "%d" reads it, saturating at 32 bits.
 * @return the number; \p def when the key or the field is absent or empty
 *         or does not read as a number.
 */
int32_t nr_find_arg_int(int argc, char *const argv[], const char *key, int32_t index,
                        int32_t def);
/**
 * The field \p index of the key's value read as a floating-point number
 * (strtod).
 * @return the number; \p def when the key or the field is absent or empty
 *         or does not read as a number.
 */
double nr_find_arg_double(int argc, char *const argv[], const char *key, int32_t index,
                          double def);
/**
 * The field \p index of the key's value read as a four-character code, as
 * c2o() reads it (stopping at the field's end).
 * @return the code; \p def when the key or the field is absent or empty.
 */
OSType nr_find_arg_ostype(int argc, char *const argv[], const char *key, int32_t index,
                          OSType def);

/* ---- four-character codes --------------------------------------------- */

/*
 * A four-character code's first character is its most significant byte.
 * Code 0 and the text "...." stand for each other.
 */

/**
 * The code's text form: four characters, each byte that is not printable
 * ASCII (0x20 to 0x7e) shown as '.', then a NUL.
 * @return a new 5-byte block that the caller frees with free(); NULL only
 *         when the block cannot be had.
 */
char *o2c(OSType code);
/**
 * The code of a text's first four characters. "...." gives 0; a text ends
 * at its NUL or at a comma, and a shorter one is padded with spaces.
 * \p text must not be NULL.
 */
OSType c2o(const char *text);
/**
 * The code of the text's last four characters, as c2o() reads them; a text
 * shorter than four characters is read whole. \p text must not be NULL.
 */
OSType nr_last_four_chars(const char *text);

/* ---- strings and numbers ---------------------------------------------- */

/*
 * None of these prints, reports a failure or keeps state. Every string or
 * handle returned is new, sized to its content, and the caller's; NULL
 * means the allocation failed.
 */

/**
 * A Pascal string (length byte, then up to 255 characters) as a C string.
 * NULL reads as the empty Pascal string.
 * @return a new NUL-terminated string; the caller frees it with free().
 */
char *p2c(ConstStr255Param pstr);
/**
 * A C string as a Pascal string: a length byte, then the characters, no
 * NUL. A text of more than 255 characters is cut to its first 255; NULL
 * reads as empty.
 * @return a new block of length + 1 bytes; the caller frees it with free().
 */
unsigned char *c2p(const char *cstr);
/**
 * Every byte of the handle's block, NULs included, then a NUL. A NULL
 * handle, or one with no block, reads as empty. The handle stays the
 * caller's.
 * @return a new string; the caller frees it with free().
 */
char *h2c(Handle h);
/**
 * A new handle holding the string's characters, without the NUL (NULL
 * reads as empty).
 * @return the handle, which the caller disposes of with DisposeHandle();
 *         NULL when it cannot be had.
 */
Handle c2h(const char *cstr);
/**
 * A double as 16.16 fixed point: x * 65536 truncated toward zero, clamped
 * to -2^31 .. 2^32 - 1, and the low 32 bits kept (so 65535.0 and -1.0 give
 * the same bits). NaN gives 0.
 */
Fixed d2f(double x);
/**
 * A 16.16 value read as unsigned: the result lies in 0 .. just under 65536,
 * so it undoes d2f() for values from 0 up to 65536 only (0xFFFF0000 gives
 * 65535.0, not -1.0).
 */
double f2d(Fixed f);
/**
 * Copies \p length bytes from s + start, NULs included, and ends them with
 * a NUL. The caller makes sure those bytes exist; a negative start or length
 * gives the empty string.
 * @return a new string; the caller frees it with free().
 */
char *csubstr(const char *s, int32_t start, int32_t length);
/**
 * Maps \p v from the range a..b onto c..d, a onto c, truncating toward
 * zero and extrapolating outside the range (either range may run
 * downward).
 * @return the mapped value; c when a == b; INT32_MIN or INT32_MAX when the
 *         result does not fit in 32 bits.
 */
int32_t nr_map_int(int32_t v, int32_t a, int32_t b, int32_t c, int32_t d);

/* ---- settings files --------------------------------------------------- */

/*
 * A settings file holds one atom container, byte for byte, from its first
 * byte to its last: the file's length is the container's size.
 */

/** The creator and file type codes that saved settings files carry. */
enum {
    kSettingsCreator = 0x7a656c6b, /**< 'zelk' */
    kSettingsFileType = 0x64617461 /**< 'data' */
};

/**
 * Loads the whole file named by \p path into a new atom container, byte for
 * byte. A path that names a pipe, a FIFO or a character device (/dev/stdin,
 * <(...)) is read to its end, waiting for a slow writer. A file or stream of
 * 2 GiB or more is refused (a stream as soon as it passes that length), and
 * so are a folder and a socket. The bytes are not checked: a damaged
 * container loads, and the atom calls find the damage when they walk it.
 * @param path the file's path name, as the operating system takes it.
 * @param container where the result goes; must not be NULL (paramErr, and
 *        nothing is loaded).
 * @return 0, and *container is a new container that the caller disposes of
 *         with nr_document_dispose(); or the failed call's negative
 *         status (fnfErr when the file does not exist), after a report
 *         naming that call, and *container is NULL: nothing is left
 *         allocated and the file is closed.
 */
int nr_file_to_atom_container(const char *path, QTAtomContainer *container);
/**
 * Why a file call failed, in the operating system's words, for a status
 * that nr_file_to_atom_container() or another file call returned: fnfErr
 * is "No such file or directory", a folder "Is a directory", a file of
 * 2 GiB or more says so. Nothing is read again.
 * @param status the negative status.
 * @return a new string the caller frees ("no error" for 0 or more).
 */
char *nr_file_status_words(int32_t status);
/**
 * Saves the container's whole block as the file named by \p path (note the
 * order: container first), replacing it in one step: a crash leaves the old
 * file or the new one, whole.
 *
 * Only a regular file is replaced, or a new one created: a folder, FIFO,
 * socket or device at the path is refused (notAFileErr) and left alone. A
 * symbolic link is followed to the file it names, also when that file does
 * not exist yet, and stays a link. A file the caller may not write is not
 * replaced (permErr, as a plain write would give).
 *
 * What the new file keeps of the old one: its permissions (it is created
 * with them, so it is never readable more widely, even while it is
 * written), its extended attributes (user.* and the access ACL), and its
 * owner and group where the caller may set them (otherwise it belongs to
 * the caller and has no group permissions). The creator and type codes are
 * set to kSettingsCreator and kSettingsFileType where the file system keeps
 * them. What it does not keep: its inode, so other hard links to the old
 * file keep the old bytes and are no longer the same file; and other
 * attributes (security.*, trusted.*). While it is written, the new file has
 * no name where the file system offers unnamed files, else it is
 * ".NAME.PID-N.saving" beside the target, which a later save of the same
 * file removes if a crash left it. The container is only read.
 * @return 0; or the failed call's negative status after a report naming
 *         the step that failed, and then the old file is as it was and no
 *         temporary file is left: "GetHandleSize" (nilHandleErr for a NULL
 *         container), "NativePathNameToFSSpec", "FSpCreate" (the new file
 *         cannot be made, a refused target included), "FSpOpenDF" (it cannot
 *         be opened), "FSWrite", or "FSClose" (it cannot be flushed or put in
 *         place).
 */
int nr_atom_container_to_file(QTAtomContainer container, const char *path);
/**
 * Tells whether \p path names an existing file; prints nothing.
 * @return 0 when it does; a negative status when it does not (fnfErr when
 *         only the last component is missing) or cannot be looked at.
 */
int nr_file_exists(const char *path);

/* ---- printable paths -------------------------------------------------- */

/**
 * The path as it may be printed on a terminal. Control bytes (0x00 to 0x1f
 * and 0x7f), bytes that are not part of valid UTF-8 (among them the one-byte
 * C1 controls 0x80 to 0x9f) and the C1 controls encoded in UTF-8 (U+0080 to
 * U+009F, as their two bytes) are written as \\xHH, two lowercase hex
 * digits each. Everything else, valid UTF-8 included, stays byte for byte,
 * so an ordinary path prints as it is. A backslash is not escaped.
 * @return a new string that the caller frees with free(); NULL when \p path
 *         is NULL or memory is short.
 */
char *nr_printable_path(const char *path);
/**
 * nr_printable_path() with the backslash written as two, so that two
 * different names never print the same: a name holding a line end prints
 * as \\x0a and one holding those four characters as \\\\x0a. Every mode
 * but the plain listing prints names this way.
 * @return a new string that the caller frees with free(); NULL when \p path
 *         is NULL or memory is short.
 */
char *nr_printable_name(const char *path);

/* ---- deep atom paths -------------------------------------------------- */

/*
 * A deep atom path is four-character atom types written one after the
 * other ("videtprlkeyf" is vide, then tprl, then keyf): each group names the
 * first child of its type, by index and whatever its ID, under the atom
 * named so far, starting at the root. The empty path names the root. Each
 * call resolves its path from the root again and keeps no atom across a
 * change of the container. The container stays the caller's: no call locks,
 * unlocks or disposes of it, and a call that changes it may move its block,
 * so pointers into the block do not survive it. Statuses are held in 16 bits.
 * Every edit below is all or nothing: a call that fails leaves the container
 * byte for byte as it was.
 */

/**
 * Finds the atom that \p path names.
 * @param container the container to look in (and to add to).
 * @param path the deep atom path.
 * @param atom where the atom found (or created) goes, unless NULL; 0
 *        whenever the status is not 0.
 * @param create_as_we_go non-zero: each missing group is created as an
 *        empty atom with ID 1, the first of its type under its parent, and
 *        the walk goes on through it; a path of more than kQTMaxAtomNesting
 *        groups is then refused (nestingTooDeepErr). 0: a missing group
 *        makes the status -1 without a report, and the rest of the path is
 *        still looked up (and traced at level 3) under the root.
 * @return 0; -1 after a report when the path's length is not a multiple of
 *         four (a NULL path counts as one of length 1); -1 for a missing
 *         group without creation; QTInsertChild's status after a report when
 *         a creation fails, and then the atoms created before it are removed
 *         again.
 */
int nr_find_deep_atom(QTAtomContainer container, const char *path, QTAtom *atom,
                      int create_as_we_go);
/**
 * Copies the data of the leaf that \p path names into \p dest, which must
 * hold \p length bytes, only when the leaf's size is exactly \p length.
 * @return 0; -1 when the atom is missing or its size differs (no report,
 *         and dest is untouched); nr_find_deep_atom()'s status for a bad
 *         path; QTGetAtomDataPtr's status after a report, for instance
 *         notLeafAtomErr when the atom has children (as the root does, for
 *         the empty path, once it has any).
 */
int nr_get_deep_atom_data(QTAtomContainer container, const char *path, int32_t length,
                          void *dest);
/**
 * Sets the leaf that \p path names to \p length bytes of \p data, with ID
 * \p id: missing parents are created (ID 1), and the new leaf takes the
 * place of the first atom of the last group's type under the parent, or
 * becomes the first child of its type there. The data is copied; it may lie
 * inside the container itself. The new leaf is made before the old one goes,
 * so a failure leaves the old value.
 * @return 0; before the container is touched: paramErr for a negative
 *         length or NULL data with a non-zero length, notLeafAtomErr when
 *         the path names an atom with children (the subtree stays), -1 after
 *         a report when the path is shorter than four characters or 1024 or
 *         longer; -1 when the path is not of whole groups, after three
 *         reports: "nr_find_deep_atom_data: path must be 4n" from the find of
 *         the whole path, the same from the find of the parent path (the
 *         path less its last four characters), then "nr_find_deep_atom";
 *         after a later failure the failed call's status after a report,
 *         with the container as it was in every case.
 */
int nr_insert_deep_atom_data_id(QTAtomContainer container, const char *path, int32_t length,
                                const void *data, QTAtomID id);
/** nr_insert_deep_atom_data_id() with ID 1. */
int nr_insert_deep_atom_data(QTAtomContainer container, const char *path, int32_t length,
                             const void *data);
/** Sets a 1-byte leaf with ID 1 to the low 8 bits of \p value. */
int nr_insert_deep_atom_byte(QTAtomContainer container, const char *path, int32_t value);
/**
 * Sets a 2-byte leaf with ID 1 to the low 16 bits of \p value, most
 * significant byte first (0x12345 gives 0x23 0x45).
 */
int nr_insert_deep_atom_short(QTAtomContainer container, const char *path, int32_t value);
/** Sets a 4-byte leaf with ID 1 to \p value, most significant byte first. */
int nr_insert_deep_atom_long(QTAtomContainer container, const char *path, int32_t value);
/**
 * Removes the atom that \p path names, with everything under it.
 * @return 0, also when the path leads nowhere, is malformed (after the
 *         find's report) or is empty: then nothing is removed;
 *         QTRemoveAtom's status after a report when the removal fails.
 */
int nr_delete_deep_atom(QTAtomContainer container, const char *path);

/* ---- one checked walk of a container ---------------------------------- */

/** One atom as the walk meets it. Offsets are byte offsets in the container's
 * block; `data` points into the block and is valid until the container
 * changes. */
typedef struct NRAtomInfo {
    QTAtom atom; /**< the atom: its header's offset in the block */
    int32_t depth; /**< 0 for the root */
    int32_t index; /**< 1-based place among its parent's children; 1 for the root */
    uint32_t size; /**< stored size, header included */
    QTAtomType type; /**< the four-character type */
    QTAtomID id; /**< the ID as stored */
    uint16_t reserved1; /**< header bytes 12-13 as stored */
    uint16_t child_count; /**< as stored; 0 makes the atom a leaf */
    uint32_t reserved2; /**< header bytes 16-19 as stored */
    const unsigned char *data; /**< a leaf's payload; NULL when it is empty */
    int32_t data_size; /**< the payload's size in bytes (0 for a parent) */
    /** Given to `leave` of a parent whose children were all found: the bytes
     * between the end of its last counted child and its own end. */
    int32_t slack_offset;
    int32_t slack_size; /**< the slack's length in bytes (see slack_offset) */
    /** The atom's place: its parent's type, 0 for the atom the walk starts at. */
    QTAtomType parent_type;
    /** Its parent's layout selector (nr_layout_selector()) in a walk that
     * works them out (nr_walk_placed()); else 0. */
    int32_t parent_selector;
} NRAtomInfo;

/** What kind of damage the walk met. */
typedef enum NRDamageKind {
    kNRDamageNone = 0, /**< no damage */
    kNRDamageNoRoot, /**< the block holds no whole root atom */
    kNRDamageChild, /**< a counted child is missing or does not fit in its parent */
    kNRDamageNesting /**< an atom deeper than kQTMaxAtomNesting */
} NRDamageKind;

/** Where and what the damage is. */
typedef struct NRWalkDamage {
    int32_t kind; /**< NRDamageKind */
    OSErr status; /**< the status the walk hands back for it */
    int32_t offset; /**< where the missing or bad atom's header should be */
    /** Depth of the atom whose work failed: the parent for kNRDamageChild,
     * the atom itself for kNRDamageNesting, 0 for kNRDamageNoRoot. */
    int32_t depth;
    QTAtom parent; /**< kNRDamageChild: the parent; else 0 */
    QTAtomType parent_type; /**< the parent's type, when there is a parent */
    QTAtomID parent_id; /**< the parent's ID, when there is a parent */
    int32_t child_index; /**< kNRDamageChild: the 1-based number of the child */
    int32_t child_count; /**< kNRDamageChild: the parent's stored count */
    int64_t room; /**< bytes left where the atom should be (in its parent, or the block) */
    int64_t claimed; /**< the stored size found there, or -1 when no header fits */
    /** The type and ID in the header found there (the root's for
     * kNRDamageNoRoot, the too-deep atom's for kNRDamageNesting) when one
     * fits (claimed >= 0); else 0. */
    QTAtomType child_type;
    QTAtomID child_id; /**< see child_type */
} NRWalkDamage;

/** What the walk calls. Any member may be NULL. A callback that returns
 * nonzero stops the walk, which then returns that value. */
typedef struct NRWalkVisitor {
    /** An atom, before its children. */
    int (*enter)(void *context, const NRAtomInfo *atom);
    /** The same atom after its children (for a leaf, right after enter); also
     * called for a parent whose children were cut short by damage that the
     * walk went on past, with slack_offset and slack_size 0. */
    int (*leave)(void *context, const NRAtomInfo *atom);
    /** Damage. Returning 0 goes on: the damaged parent's remaining children
     * (or the too-deep subtree) are skipped and the walk carries on with the
     * rest of the tree. */
    int (*damage)(void *context, const NRWalkDamage *damage);
} NRWalkVisitor;

/**
 * Walks the container's atom tree depth first in stored order, checking
 * every atom against its parent and the block before it is handed out; no
 * byte outside the block is read. Returns 0 for a sound tree, a callback's
 * nonzero result when one stopped it, else the status of the first damage
 * met (negative). The container is not changed. */
int nr_walk_container(QTAtomContainer container, const NRWalkVisitor *visitor, void *context);
/**
 * The same as nr_walk_container() for the subtree of one atom known to be sound in its parent,
 * reported at `depth` (the atom's own depth in the tree). */
int nr_walk_atom(QTAtomContainer container, QTAtom atom, int32_t depth,
                 const NRWalkVisitor *visitor, void *context);
/**
 * nr_walk_container() (`atom` kParentAtomIsContainer, `depth` 0) or
 * nr_walk_atom() that also works out each parent's layout selector as it
 * enters it and hands it to the children as NRAtomInfo::parent_selector:
 * the walk of a printer of meanings (the dictionary's rows are keyed by it).
 * The plain walks leave it 0 and read no more than the tree. */
int nr_walk_placed(QTAtomContainer container, QTAtom atom, int32_t depth,
                   const NRWalkVisitor *visitor, void *context);

/** The parts of a container outside its atoms: the stored header and the
 * bytes after the root atom. */
typedef struct NRContainerLayout {
    int32_t size; /**< the block's size */
    int32_t header_present; /**< how many of the 12 header bytes the block holds */
    unsigned char reserved[10]; /**< header bytes 0-9 */
    uint16_t lock_count; /**< header bytes 10-11 */
    int32_t root_size; /**< the root's stored size when the root fits, else 0 */
    int32_t trailing_offset; /**< first byte after the root (when it fits) */
    int32_t trailing_size; /**< bytes after the root */
} NRContainerLayout;

/**
 * Fills *layout with the container's header and trailing bytes; paramErr for a null layout, invalidAtomContainerErr for a
 * null container. */
int nr_container_layout(QTAtomContainer container, NRContainerLayout *layout);

/* ---- the settings document -------------------------------------------- */

/*
 * The calls below are the document's: loading either form of a settings
 * file, saving safely, the JSON form both ways, the path syntax of the
 * command line, all-or-nothing edits, the words for damage, checks and
 * comparisons. None of them prints anything: each says what went wrong
 * through its status and, where it takes a `reason`, one line of text that
 * a user can act on (a new heap string the caller frees with free(); NULL
 * on success or when the text could not be had). g_verbosity is not looked
 * at.
 */

/** Where a writer sends text: called with pieces of the output in order. */
typedef struct NRWriter {
    /** Writes \p size bytes; returns 0, or an errno value, after which the
     * writer is not called again for this output. */
    int (*write)(void *context, const char *bytes, size_t size);
    void *context; /**< handed to write() as it is */
} NRWriter;

/** The two forms of a settings file. */
enum {
    kNRFormContainer = 0, /**< the container's bytes, as stored */
    kNRFormJSON = 1       /**< the lossless JSON document of a container */
};

/** The most a settings file may hold in either form: 2 GiB less one byte. */
enum { kNRDocumentLimit = 0x7fffffff };

/**
 * The deepest that arrays and objects may nest in any JSON text the library
 * reads (a settings document, a salvaged one, an extraction's manifest):
 * four times the atom nesting limit (an atom nests two levels deeper than
 * its parent), so every document the library writes reads back. A deeper text is refused when the parse reaches the
 * level past it, so the parse's depth stays bounded.
 */
enum { kNRJsonMostNesting = 4096 };

/**
 * Loads a settings file in either form, told apart by
 * nr_looks_like_json(): a sound container is used as it is (whatever its
 * first byte), anything else that reads as a JSON document is turned into
 * the container it describes, and everything else is loaded as a (damaged)
 * container. Files, pipes, FIFOs and character devices are read once, to
 * their end, and never opened again (a refused document is worded from
 * that one reading); folders and sockets are refused, and so is an input
 * of kNRDocumentLimit bytes or more.
 * @param path the file's path name; "-" is not special here.
 * @param container on success a new container the caller disposes of with
 *        nr_document_dispose(); NULL on failure.
 * @param form unless NULL: kNRFormContainer or kNRFormJSON, the form the
 *        input had (also set when a document was refused).
 * @param reason unless NULL: on failure why, without the path (the
 *        operating system's words, or where a document is wrong).
 * @return 0; the file layer's status when the input cannot be read; -1 for
 *         a document that does not describe a container.
 */
int nr_load_document(const char *path, QTAtomContainer *container, int32_t *form, char **reason);
/**
 * nr_load_document() over bytes already in memory (\p size of them at
 * \p bytes); they are copied where needed and stay the caller's.
 */
int nr_read_document(const char *bytes, size_t size, QTAtomContainer *container, int32_t *form,
                     char **reason);
/**
 * For a program that loaded a file with nr_file_to_atom_container(), which
 * takes the bytes as they are: when they are a JSON document rather than a
 * container, *container is replaced by the container that the document
 * describes (the bytes are told apart after the load, so a pipe is read
 * once).
 * @return 0 when *container is a container and stays as it is; 1 when it
 *         was replaced; -1 with *reason for a document that does not read,
 *         *container then untouched.
 */
int nr_document_from_loaded(QTAtomContainer *container, char **reason);
/** Starts the movie toolbox (its status is not looked at): what a program
 * does first, before any other call. Unlike nr_enter_movies() it makes no
 * drawing port and traces nothing. */
void nr_start_toolbox(void);
/** Locks the container for the time of a walk that hands out pointers into
 * it. @return 0, or the platform's status (for a NULL container). */
int nr_document_lock(QTAtomContainer container);
/** Undoes nr_document_lock(); unlocking a container that is not locked does no harm. */
void nr_document_unlock(QTAtomContainer container);
/** Frees a container that a document call handed out; NULL is accepted. */
void nr_document_dispose(QTAtomContainer container);
/** The container's size in bytes (0 for NULL). */
int32_t nr_document_size(QTAtomContainer container);
/**
 * Tells whether \p size bytes are taken for a JSON document rather than a
 * container: their first byte after an optional UTF-8 byte-order mark and
 * ASCII white space (vertical tab and form feed included, which the reader
 * then refuses as no JSON white space) is '{', and they are not a sound
 * container, that is one that the checked walk reads without damage
 * (slack and bytes after the root allowed). A sound container whose
 * reserved header bytes begin with '{' is a container.
 * @return 1 or 0.
 */
int nr_looks_like_json(const char *bytes, size_t size);

/** What a file's bytes are, as nr_document_kind() tells them apart. */
enum {
    kNRKindOther = 0,    /**< none of the others: a damaged settings file, or any other bytes */
    kNRKindSettings = 1, /**< a sound container, that nr_load_document() takes as it is */
    kNRKindJSON = 2,     /**< a JSON document, as nr_looks_like_json() says */
    kNRKindMovie = 3     /**< a movie file: its top-level atoms walk as a movie's */
};
/**
 * Tells what \p size bytes are, asking in this order: a sound container
 * (as nr_looks_like_json() defines it), a JSON document, a movie. A movie's
 * bytes are, from the first, a run of atoms each with an 8-byte header (a
 * 32-bit size of at least 8, header included, and four printable ASCII
 * characters of type; a size of 1 with a 64-bit size of at least 16 after
 * the type; a size of 0 up to the end); the first is 'ftyp', 'moov', 'mdat',
 * 'free', 'skip', 'wide', 'pnot' or 'uuid', and the first is 'ftyp' or one
 * of them is 'moov'. The walk stops at the last whole header, so a movie cut
 * short is still one. Only the headers are read, each inside the bytes.
 * @param bytes the bytes (NULL is no kind).
 * @param size their number.
 * @return kNRKindSettings, kNRKindJSON, kNRKindMovie or kNRKindOther.
 */
int nr_document_kind(const void *bytes, int64_t size);

/**
 * Replaces the file at \p path in one step with what \p produce writes: the
 * text goes to a new private file in the same folder (with the old file's
 * permissions, attributes and owner where they can be kept), which takes
 * the old one's place only when it is whole and on the disk. Only a regular
 * file is replaced, or a new one created; a symbolic link is followed.
 * @param path the file to replace.
 * @param creator the creator code the new file gets where the file system keeps one.
 * @param fileType the file type code, likewise.
 * @param produce writes the content through the writer it is given and
 *        returns 0, or nonzero to abandon the save (that value is returned).
 * @param context handed to produce as it is.
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return 0; produce's nonzero result; or a negative status of the file
 *         layer with *reason (notAFileErr for a folder, device or pipe at
 *         the path); after any failure the old file is as it was.
 */
int nr_save_file(const char *path, OSType creator, OSType fileType,
                 int (*produce)(void *context, const NRWriter *out), void *context, char **reason);
/** Saves the container's bytes through nr_save_file() with the settings
 * file codes; prints nothing. Same results. */
int nr_save_container(QTAtomContainer container, const char *path, char **reason);

/** An edit's hold on a settings file (see nr_lock_document()). */
typedef struct NRDocumentLock NRDocumentLock;
/**
 * Takes the edit lock of the file at \p path, to hold from before it is
 * loaded until after it is saved, so that edits of one file by several
 * processes are applied one after the other and none is lost. The lock is
 * an exclusive flock() on the file itself; since a save replaces the file
 * by a rename, a lock taken on a file that is no longer at the name is
 * dropped and taken again on the new one. It binds only those who take it:
 * readers never wait, and nothing stops a program that does not lock.
 * @param path the file to be edited (a symbolic link is followed).
 * @param timeout_ms how long to wait for another holder, in milliseconds;
 *        0 or less tries once.
 * @param lock the lock, released with nr_unlock_document(); NULL (and the
 *        status 0) when the path names no regular file, which is then left
 *        for the load to report or read as a stream.
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return 0; fBsyErr when another holder kept the lock for the whole
 *         timeout; or another negative status with *reason.
 */
int nr_lock_document(const char *path, int32_t timeout_ms, NRDocumentLock **lock, char **reason);
/** Releases a lock of nr_lock_document() and frees it; NULL is accepted. */
void nr_unlock_document(NRDocumentLock *lock);

/* ---- the JSON form ------------------------------------------------------ */

/**
 * Writes the container's whole JSON document: `file` (\p label, NULL as
 * empty), `size`, the header's fields when not zero, `root`, the bytes after
 * the root when there are any, and for a damaged container every atom before
 * the damage and a `damage` member.
 * @return 0; the damage's negative status (the document is still whole);
 *         or the writer's errno value (positive) when it failed.
 */
int nr_json_write_document(QTAtomContainer container, const char *label, const NRWriter *out);
/** The forms of nr_json_write_document_as(). */
enum {
    kNRJsonLossless = 0, /**< every leaf with its data (nr_json_write_document()) */
    kNRJsonValues = 1    /**< a leaf whose value the reader turns back into the same
                              bytes carries its name and value and no data */
};
/**
 * nr_json_write_document() in a form: kNRJsonValues is the form for people
 * and jq (`tessik --json --values`). Both read back with nr_json_read() to
 * the same bytes; a value edited in the values form reads as the edited
 * bytes. Results as nr_json_write_document(); paramErr for another form.
 */
int nr_json_write_document_as(QTAtomContainer container, const char *label, int32_t form, const NRWriter *out);
/**
 * The members of a document from `size` on, each after ",\n" and \p indent
 * spaces; the caller writes what comes before and closes the object.
 * Results as nr_json_write_document().
 */
int nr_json_write_members(QTAtomContainer container, int32_t indent, const NRWriter *out);
/**
 * nr_json_write_members() with the family whose dictionary names and
 * decodes the leaves given by the caller (a container in a movie knows it
 * from its place); kNRFamilyUnknown tells it from the container.
 */
int nr_json_write_members_in_family(QTAtomContainer container, int32_t family, int32_t indent,
                                    const NRWriter *out);
/**
 * One atom and its subtree as an atom object, its first line indented by
 * \p indent spaces; \p depth is the atom's own depth. Results as
 * nr_json_write_document().
 */
int nr_json_write_atom(QTAtomContainer container, QTAtom atom, int32_t depth, int32_t indent,
                       const NRWriter *out);
/**
 * Writes the document to the file at \p path through nr_save_file().
 * @param container the container whose document is written.
 * @param label the document's `file` member.
 * @param path the file to replace.
 * @param damage unless NULL: 0, or the damage's status when the container
 *        is damaged (the file then holds the damaged container's document).
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return as nr_save_file().
 */
int nr_json_save_document(QTAtomContainer container, const char *label, const char *path,
                          int32_t *damage, char **reason);
/** nr_json_save_document() in a form of nr_json_write_document_as(). */
int nr_json_save_document_as(QTAtomContainer container, const char *label, int32_t form, const char *path,
                             int32_t *damage, char **reason);
/**
 * Builds a new container from a JSON document of \p length bytes, checking
 * everything before the container is made. The text is the caller's.
 * @param text the document's text (it need not end with a NUL).
 * @param length its length in bytes.
 * @param container the container, NULL on failure.
 * @param reason on failure where the fault is (a JSON pointer, or a line
 *        and column for malformed JSON).
 * @return 0 or -1.
 */
int nr_json_read(const char *text, size_t length, QTAtomContainer *container, char **reason);
/** nr_json_read() with a smaller cap (bytes) on the container's size. */
int nr_json_read_limited(const char *text, size_t length, QTAtomContainer *container,
                         int64_t max_size, char **reason);
/** A JSON string literal of the bytes (escaped; invalid UTF-8 as U+FFFD); free() it. */
char *nr_json_string(const char *text, size_t length);
/** 1 when the bytes are UTF-8 throughout (no overlong form, surrogate or
 * code point past U+10FFFF), so that a JSON string holds them exactly; else 0. */
int nr_is_utf8(const char *text, size_t length);
/** A type as the JSON writes it, quoted: "sprt", or "0x00000001"; free() it. */
char *nr_json_type(QTAtomType type);

/* ---- damage, checks and comparisons ------------------------------------ */

/**
 * The words for one damage record that a walk of \p container met, as every
 * mode shows them ("child 2 of 3 of atom 'vide'[1] claims ...").
 * @return a new string the caller frees.
 */
char *nr_damage_words(QTAtomContainer container, const NRWalkDamage *damage);
/**
 * The container's first damage, if any.
 * @param container the container to walk.
 * @param words unless NULL: for a damaged container "at byte N: " and the
 *        damage's words, a new string the caller frees; NULL when sound.
 * @return 0 for a sound container, else the damage's negative status.
 */
int nr_document_damage(QTAtomContainer container, char **words);

/** One finding of nr_check_document() or nr_check_container(). */
typedef struct NRFinding {
    int32_t error;    /**< 1: an error (damage); 0: a warning (bytes that belong to no atom, or bytes that are implausible) */
    int64_t offset;   /**< where it is: the atom's or the stray bytes' offset, 12 for a root cut short, 0 for a file shorter than the container header; for an implausible field, the field's own offset */
    const char *text; /**< one line, no line end; valid during the call */
    /** The atom concerned as a path with every ID ("/" for the root,
     * "vide[1]/bfra[1]"; for damage, the parent whose child is bad); "" for
     * the container header and in nr_check_document(); valid during the call. */
    const char *path;
    int32_t implausible; /**< 1: a warning of nr_check_container()'s checks of plausibility */
} NRFinding;
/**
 * Checks the whole container and hands every finding to \p found in the
 * order of the bytes; a nonzero result of \p found stops the check.
 * @return the number of errors found (0 for a sound container), or
 *         found's nonzero result.
 */
int nr_check_document(QTAtomContainer container,
                      int (*found)(void *context, const NRFinding *finding), void *context);
/**
 * nr_check_document() and beyond it whether the bytes that walk are what
 * the format and the dictionary allow, each such finding a warning with
 * `implausible` 1 naming the atom and the bytes:
 * the container header's reserved bytes 0-9 and each atom's reserved
 * fields not zero; a type that is neither four printable characters nor a
 * number from 1 to 65535 ("unprintable type" and its bytes); an ID below
 * 1; a (type, ID) pair that a sibling before it has; a leaf that the
 * dictionary knows whose bytes do not fit its layout (too short, too long,
 * not a whole number of items, a length byte or image description that
 * disagrees with the bytes) or whose boolean is neither 0 nor 1 or whose
 * closed enumeration holds another value. Every finding comes with its
 * path, and all are handed to \p found sorted by offset (those at one
 * offset in the order met); a nonzero result of \p found stops them.
 * @param container the container to check.
 * @param family the family whose dictionary reads the leaves
 *        (kNRFamilyUnknown: told from the container).
 * @param found called with each finding.
 * @param context handed to \p found.
 * @return the number of errors (damage; implausible bytes are warnings),
 *         or found's nonzero result.
 */
int nr_check_container(QTAtomContainer container, int32_t family,
                       int (*found)(void *context, const NRFinding *finding), void *context);

/** The verdicts of nr_check_verdict() and nr_check_movie(), the worse the higher. */
enum {
    kNRVerdictOk = 0,          /**< sound, and nothing implausible */
    kNRVerdictImplausible = 1, /**< the atoms walk, but some bytes are implausible or belong to no atom (warnings) */
    kNRVerdictDamaged = 2,     /**< a settings file (or movie) whose atoms do not walk: cut short, a size or count wrong */
    kNRVerdictNotSettings = 3  /**< bytes that are no settings file at all: empty, another format, text */
};
/** A verdict in words: "ok", "implausible", "damaged", "not a settings file"; "unknown" for another value. */
const char *nr_verdict_words(int32_t verdict);
/**
 * The one verdict on a loaded container, whether it is checked alone or
 * among many, with nr_check_container()'s findings handed to \p found as it
 * hands them. A container whose root atom does not fit is a settings file
 * cut short or changed (kNRVerdictDamaged) when the bytes it has begin as
 * one: every reserved header byte present is zero and the root's type, when
 * present, is plausible (four printable characters or a number from 1 to
 * 65535); else, and for no bytes at all, it is kNRVerdictNotSettings, with
 * one finding that says why.
 * @param container the loaded container.
 * @param family as nr_check_container().
 * @param found called with each finding (NULL: none are wanted).
 * @param context handed to \p found.
 * @return a kNRVerdict value; found's nonzero result stops the findings,
 *         not the verdict.
 */
int32_t nr_check_verdict(QTAtomContainer container, int32_t family,
                         int (*found)(void *context, const NRFinding *finding), void *context);
/**
 * The verdict on the movie at \p path: its atoms and each track's sample
 * tables walk and agree with the file, and every atom container in it
 * (nr_find_movie_containers()) is checked as a settings file is, in the
 * family its place gives. Findings are errors for damage and warnings for
 * implausible bytes, sorted by offset in the movie; a container's findings
 * have their offsets in the movie and a path that begins with its place
 * ("track 1, sample 2: sprt[3]").
 * @param path the movie file.
 * @param found called with each finding (NULL: none are wanted).
 * @param context handed to \p found.
 * @param reason unless NULL: when the file cannot be walked, why.
 * @return kNRVerdictOk, kNRVerdictImplausible or kNRVerdictDamaged; a
 *         negative status with *reason when the file cannot be walked.
 */
int32_t nr_check_movie(const char *path, int (*found)(void *context, const NRFinding *finding), void *context,
                       char **reason);

/** One change that nr_salvage_container() made. */
typedef struct NRSalvageChange {
    int64_t offset;   /**< where the bytes concerned begin in the damaged container */
    int64_t length;   /**< how many bytes: dropped ones, or the header field corrected */
    const char *what; /**< "dropped", "clamped" or "corrected" */
    const char *why;  /**< one line saying why, naming the atom and its offset */
} NRSalvageChange;

/** What nr_salvage_container() hands back; free it with nr_salvage_dispose(). */
typedef struct NRSalvage {
    QTAtomContainer container; /**< the salvaged container, which passes the strict check; NULL when nothing could be salvaged */
    NRSalvageChange *changes;  /**< every change, in the order of the bytes they concern */
    int32_t change_count;      /**< how many changes */
    int64_t atoms;             /**< the atoms the salvaged container holds */
} NRSalvage;

/**
 * Makes a sound container from what a damaged one still holds. Every atom
 * that the checked walk hands out is kept with the same place among its
 * siblings, type, ID, reserved fields and data. Past a fault: a parent whose
 * size runs past its parent's end (or the file's) is clamped to that end and
 * keeps its complete children; a child that cannot be read is skipped up to
 * the next plausible atom header in the same parent; bytes after a parent's
 * last counted child are kept as children where they hold plausible atom
 * headers. Child counts and sizes are set to what was kept (a parent none
 * of whose children can be read becomes a leaf holding its bytes), and
 * bytes after the root are dropped. A plausible atom header: its size is at least 20 and fits what
 * its parent has left; with a nonzero child count, that many children read
 * by their sizes end exactly where it ends; its type is four printable ASCII
 * characters (the first not a space) or a number from 1 to 65535; its ID is
 * from 1 to 65535; both reserved fields are zero. A clamped parent needs the
 * same type, ID and reserved fields and a nonzero child count.
 * The damaged container is not changed; nothing is printed.
 * @param damaged the container to salvage.
 * @param result filled in on success (and zeroed on failure); the caller
 *        frees it with nr_salvage_dispose().
 * @param reason unless NULL: when nothing could be salvaged, why (a new
 *        string the caller frees).
 * @return 0 when nothing had to change (the result is a copy); 1 when
 *         something was dropped or corrected; -1 when nothing could be
 *         salvaged (no root atom whose children could be kept);
 *         invalidAtomContainerErr for a NULL container, paramErr for a
 *         NULL result, memFullErr when memory is short.
 */
int nr_salvage_container(QTAtomContainer damaged, NRSalvage *result, char **reason);
/**
 * nr_load_document() for a salvage: a JSON document is read for the atoms
 * it lists even when it describes a damaged container, that is its
 * top-level `damage` member is passed over and an atom with an empty
 * children array becomes an empty leaf.
 * @param path the file's path name.
 * @param container as nr_load_document().
 * @param form as nr_load_document().
 * @param reason as nr_load_document().
 * @return as nr_load_document(), but 1 (with the container) when a damage
 *         member or an empty children array was set aside.
 */
int nr_load_salvageable(const char *path, QTAtomContainer *container, int32_t *form, char **reason);
/** Frees what nr_salvage_container() handed back and zeroes the record; NULL is accepted. */
void nr_salvage_dispose(NRSalvage *result);

/** One difference of nr_diff_documents(). */
typedef struct NRDifference {
    char mark;        /**< '~' changed, '-' only in the first, '+' only in the second */
    const char *path; /**< the atom's path, or "(container header)", "(bytes after the root)" */
    const char *text; /**< what changed, "" for '-' and '+'; valid during the call */
} NRDifference;
/**
 * Compares two sound containers atom by atom: children are matched by type,
 * ID and order among equals, and each difference is handed to \p found,
 * reading as the way from \p from to \p to.
 * @return 0 when they are the same, 1 when they differ, found's nonzero
 *         result when it stopped the comparison, or -1 (with *reason) when
 *         either is damaged.
 */
int nr_diff_documents(QTAtomContainer from, QTAtomContainer to,
                      int (*found)(void *context, const NRDifference *difference), void *context,
                      char **reason);
/**
 * nr_diff_documents() with the family in which each container's leaves are
 * decoded (a movie container's place tells it, see
 * nr_movie_container_family()); kNRFamilyUnknown takes it from the
 * container's contents.
 */
int nr_diff_documents_in_families(QTAtomContainer from, QTAtomContainer to, int32_t from_family, int32_t to_family,
                                  int (*found)(void *context, const NRDifference *difference), void *context,
                                  char **reason);

/* ---- atom paths of the command line ------------------------------------ */

/**
 * A path names an atom from the root by its chain of types, each step
 * optionally with an ID:
 *
 *     path = "/" | ["/"] step ("/" step)*     "/" alone names the root
 *     step = type ["[" ID "]"]                ID: signed 32-bit decimal
 *     type = four bytes, each a character or an escape (\xHH, \\, \/, \[)
 *
 * Without an ID a step takes the first child of its type; with one, the
 * first child of that type with that ID.
 */
typedef struct NRPathStep {
    QTAtomType type; /**< the step's type */
    int32_t has_id;  /**< 1 when the step names an ID */
    QTAtomID id;     /**< the ID, when has_id */
} NRPathStep;

/** A parsed path; nr_path_dispose() frees its steps. */
typedef struct NRAtomPath {
    NRPathStep *steps; /**< malloc() block of count steps; NULL for the root */
    int32_t count;     /**< 0 names the root */
} NRAtomPath;

/**
 * Parses \p text into \p path. A path of more than kQTMaxAtomNesting
 * steps is refused at the step past the limit (no atom lies deeper).
 * @return 0; -1 with *reason naming the character that is wrong and why
 *         ("character 6 ('x'): ..."), and then *path is empty.
 */
int nr_path_parse(const char *text, NRAtomPath *path, char **reason);
/**
 * nr_path_parse() that also takes names for types at their place in
 * \p container: a step that is no type (not four bytes, nor 0x and eight
 * hex digits) may be the short name the dictionary gives a leaf under the
 * atom the steps before it lead to ("sprt[3]/layer", "vide/temporal
 * settings"), in any case.
 * @param container the container the path is for; NULL reads no names.
 * @param family the container's family when the caller knows it
 *        (kNRFamilyUnknown: told from the container).
 * @param text the path.
 * @param path filled in; nr_path_dispose() frees it.
 * @param reason unless NULL: on failure why, a new string the caller frees;
 *        for an unknown or ambiguous name, the names known there.
 * @return as nr_path_parse().
 */
int nr_path_parse_in(QTAtomContainer container, int32_t family, const char *text, NRAtomPath *path, char **reason);
/** Frees the path's steps and empties it; NULL is accepted. */
void nr_path_dispose(NRAtomPath *path);
/**
 * Parses exactly four bytes of a type written with the path escapes (the
 * form of `type:` values); errors as nr_path_parse().
 */
int nr_type_parse(const char *text, QTAtomType *type, char **reason);
/** A type as paths write it (printable ASCII as it is, '\\', '/' and '['
 * escaped, other bytes as \\xHH); free() it. */
char *nr_type_text(QTAtomType type);
/** The first \p count steps as a path the user could type again ("/" for
 * none); free() it. */
char *nr_path_text(const NRAtomPath *path, int32_t count);
/**
 * Follows the path from the root through the checked walk.
 * @param container the container to look in.
 * @param path the parsed path.
 * @param found unless NULL: how many steps were found.
 * @param last unless NULL: the atom the last found step led to (0 for the root).
 * @return the atom (0 for the root) when every step is found, else -1.
 */
QTAtom nr_path_resolve(QTAtomContainer container, const NRAtomPath *path, int32_t *found,
                       QTAtom *last);
/**
 * Why the path leads nowhere: "no atom at 'P': no 'S' under 'Q'", with a
 * note when damage may hide the atom. \p found is what nr_path_resolve() said.
 * @return a new string the caller frees.
 */
char *nr_path_missing_words(QTAtomContainer container, const NRAtomPath *path, int32_t found);

/* ---- atoms and edits ----------------------------------------------------- */

/**
 * A leaf's data, checked against the container.
 * @param container the container that holds the atom.
 * @param atom the atom.
 * @param data the data's address inside the container, valid until it changes.
 * @return the data's size (0 or more); -1 for an atom with children or one
 *         that cannot be read (damage).
 */
int32_t nr_atom_data(QTAtomContainer container, QTAtom atom, const unsigned char **data);
/** The atom's stored child count (0 for a leaf or an atom that cannot be read). */
int32_t nr_atom_child_count(QTAtomContainer container, QTAtom atom);

/**
 * Sets the leaf that \p path names to \p size bytes of \p data: an existing
 * leaf keeps its place, type and ID; a missing last step is created (with
 * the step's ID, or 1), and so are missing parents. All or nothing: on
 * failure the container is byte for byte as it was. A path of more than
 * kQTMaxAtomNesting steps is refused before anything is looked at, in the
 * JSON reader's words ("atoms nest deeper than 1024 levels").
 * @return 0; -1 with *reason (the root, an atom with children, a parent
 *         that holds data, a full parent, nesting, damage, memory).
 */
int nr_edit_set(QTAtomContainer container, const NRAtomPath *path, const void *data, int32_t size,
                char **reason);
/** Flags of nr_edit_set_with(). */
enum {
    kNREditParents = 1 /**< make missing parents, not only the missing last step */
};
/**
 * nr_edit_set() with \p flags: without kNREditParents only the last step
 * of the path is created when it is missing; a missing parent is refused,
 * naming the first missing step. nr_edit_set() is this call with
 * kNREditParents.
 * @return 0; -1 with *reason, as nr_edit_set().
 */
int nr_edit_set_with(QTAtomContainer container, const NRAtomPath *path, const void *data, int32_t size,
                     int32_t flags, char **reason);
/**
 * Sets a leaf from a value as the dictionary reads it, in one call: \p path
 * is read with nr_path_parse_in() (so names stand for types), the value
 * text is encoded for the atom at that place with nr_encode_leaf_over()
 * over the leaf's present bytes (a record may give only the fields that
 * change: "{frame rate: 25}"), and the bytes are set with
 * nr_edit_set_with() and \p flags. All or nothing.
 * @param container the container to edit.
 * @param family the family its place gives it (kNRFamilyUnknown: its atoms tell).
 * @param path the path, as `tessik --set` takes it ("vide/tprl", "isiz/width").
 * @param value the value, as `--set=PATH=value:VALUE` takes it.
 * @param flags kNREditParents or 0.
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return 0; -1 when the path or value is refused (a bad path's reason
 *         begins "bad path: "); -2 when the edit itself failed; the
 *         container is as it was either way; paramErr for NULL arguments.
 */
int nr_edit_set_value(QTAtomContainer container, int32_t family, const char *path, const char *value, int32_t flags,
                      char **reason);
/**
 * Removes the atom that \p path names with everything under it.
 * @return 0; -1 with *reason (the root, a missing atom, damage).
 */
int nr_edit_remove(QTAtomContainer container, const NRAtomPath *path, char **reason);
/**
 * Turns a value as the command line writes it, KIND:TEXT, into bytes:
 * hex:, text:, pstring: (text after a length byte), int8:, int16:,
 * int32:, int64: (big-endian), fixed: and ufixed: (16.16 from a decimal),
 * bool: (one byte), type: (four bytes) or file: (the file's bytes). The
 * tool's value: needs the atom's place, so it goes through nr_encode_leaf(). A file: value holds at most what one
 * atom can, 2 GiB less the headers of the container, its root and the atom
 * (2147483595 bytes): a larger regular file is refused by its length
 * before it is read, a stream once it passes that.
 * @param value the value's text.
 * @param bytes a new malloc() block the caller frees (NULL for no bytes).
 * @param size the number of bytes.
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return 0; -1 with *reason.
 */
int nr_value_parse(const char *value, void **bytes, int32_t *size, char **reason);

/* ---- what atoms mean ----------------------------------------------------- */

/**
 * The dictionary of known atoms: for each leaf that settings, sprite,
 * wired-action, tween and effect containers hold, its name in plain words,
 * the layout of its bytes and its unit. A leaf is looked up by its type and
 * its place: the type of its parent and the family of container it is in.
 */

/** The families of container the dictionary tells apart. */
enum {
    kNRFamilyUnknown = 0,        /**< not known: every row that names a parent type applies */
    kNRFamilySettings = 1,       /**< compression and export settings */
    kNRFamilySpriteSample = 2,   /**< a sprite key frame or override sample */
    kNRFamilySpriteTrack = 3,    /**< the sprite track's properties */
    kNRFamilyTween = 4,          /**< a tween sample */
    kNRFamilyEffect = 5          /**< an effect description */
};

/**
 * Where a leaf sits, which decides what it means. Some leaves are read with
 * a number that a sibling holds: a wired action's parameters ('parm',
 * 'minv' and 'maxv' under 'actn') with the action's number (its 'whic')
 * and the parameter's index (its ID), a tween's data ('data' under 'twen')
 * with the tween's type (its 'twnt'). A place that leaves `selector` 0 gets
 * their generic rows, which do not read the bytes.
 */
typedef struct NRAtomPlace {
    int32_t family;    /**< one of the kNRFamily values */
    QTAtomType parent; /**< the parent's type (the root's for a child of the root) */
    int32_t depth;     /**< the leaf's depth: 1 for a child of the root */
    int32_t selector;  /**< the parent's layout selector (see nr_layout_selector()); else 0 */
    QTAtomID id;       /**< the leaf's ID (a parameter's index); read only with `selector` */
} NRAtomPlace;

/** How a decoded field is held. */
enum {
    kNRValueInteger = 1, /**< in `integer` (also booleans, four-character codes, enumerations, flags) */
    kNRValueReal = 2,    /**< in `real` (fixed point and floating point) */
    kNRValueText = 3,    /**< only as text (texts, colours, matrices, points, lists) */
    kNRValueBytes = 4    /**< bytes the value only counts (an image after its description) */
};

/** One typed field of a decoded value. */
typedef struct NRValueField {
    const char *name; /**< the field's name in plain words; "" for a value of one field */
    const char *unit; /**< its unit, "" when none */
    char *text;       /**< the field's value as text */
    int32_t kind;     /**< a kNRValue kind */
    int64_t integer;  /**< the number, for kNRValueInteger */
    double real;      /**< the number, for kNRValueReal */
} NRValueField;

/** What a leaf means (see nr_describe_leaf()). */
typedef struct NRLeafMeaning {
    int32_t known;       /**< 1 when the dictionary knows the atom at its place */
    const char *name;    /**< its name in plain words; NULL when not known */
    const char *unit;    /**< the value's unit, "" when none or per field */
    int32_t inferred;    /**< 1 when the row is inferred from sample files, not documented */
    int32_t exact;       /**< 1 when the value encodes back to the same bytes */
    int32_t decoded;     /**< 1 when the bytes fit the layout and the value was decoded */
    char *value;         /**< the value as text, as nr_encode_leaf() reads it; NULL unless decoded */
    char *why;           /**< why a known leaf was not decoded (its bytes do not fit); else NULL */
    int32_t field_count; /**< the number of fields */
    NRValueField *fields; /**< the typed fields (NULL unless decoded) */
    char *words;         /**< the value in plain words with its units, for reading
                              ("22050 Hz", "no limit", "1 channel (mono)"); NULL unless decoded */
} NRLeafMeaning;

/**
 * Looks a leaf up in the dictionary and decodes its bytes. Bytes that do
 * not fit the row's layout (a wrong length, text that is not text) are not
 * guessed at: `decoded` is 0 and `why` says why.
 * @param place where the leaf sits.
 * @param type the leaf's type.
 * @param data its bytes (NULL when \p size is 0).
 * @param size their number.
 * @param meaning filled in; free it with nr_leaf_meaning_dispose().
 * @return 0 (also for an unknown leaf); paramErr for a NULL place or meaning;
 *         memFullErr when memory is short.
 */
int nr_describe_leaf(const NRAtomPlace *place, QTAtomType type, const void *data, int32_t size,
                     NRLeafMeaning *meaning);
/**
 * nr_describe_leaf() without the typed fields (`field_count` 0, `fields`
 * NULL): the same name, value text and reason, for a caller that shows the
 * value as text, at a fraction of the cost.
 * @return as nr_describe_leaf().
 */
int nr_describe_leaf_text(const NRAtomPlace *place, QTAtomType type, const void *data, int32_t size,
                          NRLeafMeaning *meaning);
/** Frees what nr_describe_leaf() put in \p meaning and empties it; NULL is accepted. */
void nr_leaf_meaning_dispose(NRLeafMeaning *meaning);
/**
 * Encodes a value, written as nr_describe_leaf() writes it ("29.97",
 * "'rle '", "high", "rgb(65535, 0, 0)", "translate(57, 2)", a record as
 * "{frame rate: 25, key frame rate: 24, ...}"), into the bytes of the leaf
 * of \p type at \p place.
 * @param place where the leaf sits.
 * @param type the leaf's type.
 * @param value the value's text.
 * @param bytes a new malloc() block the caller frees (NULL for no bytes).
 * @param size the number of bytes.
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return 0; -1 with *reason for an unknown leaf, a value that does not
 *         read or is out of range.
 */
int nr_encode_leaf(const NRAtomPlace *place, QTAtomType type, const char *value, void **bytes,
                   int32_t *size, char **reason);
/**
 * nr_encode_leaf() as an edit of the leaf's bytes \p old: a record written
 * with some of its fields ("{frame rate: 25}") keeps the others' bytes from
 * \p old, when those are one whole record of fields of fixed size. A field
 * the record does not have is refused with the list of its fields.
 * @param place where the leaf sits.
 * @param type the leaf's type.
 * @param value the value's text.
 * @param old the leaf's bytes before the edit (NULL with 0: none, as
 *        nr_encode_leaf()).
 * @param old_size their number.
 * @param bytes a new malloc() block the caller frees (NULL for no bytes).
 * @param size the number of bytes.
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return as nr_encode_leaf(); paramErr also for a negative size, or
 *         bytes counted at NULL.
 */
int nr_encode_leaf_over(const NRAtomPlace *place, QTAtomType type, const char *value, const void *old,
                        int32_t old_size, void **bytes, int32_t *size, char **reason);
/**
 * The family of a container, told from the types of the root's children.
 * @return a kNRFamily value; kNRFamilyUnknown for a container that cannot
 *         be read or tells nothing.
 */
int32_t nr_document_family(QTAtomContainer container);
/**
 * The family in which a container's leaves are read: `given` when it is
 * known (the family that a container's place in a movie gives it), else the
 * one its contents tell (nr_document_family()).
 */
int32_t nr_container_family(QTAtomContainer container, int32_t given);
/**
 * The number among an atom's children that picks the layout of its other
 * children: for an 'actn' atom (a wired action) its action number, the
 * int32 of its 'whic' child with ID 1; for a 'twen' atom (a tween) its
 * tween type, the int32 of its first 'twnt' child; wherever the child
 * stands among the others.
 * @return the number; 0 for another atom, one without such a child of four
 *         bytes, or one that cannot be read.
 */
int32_t nr_layout_selector(QTAtomContainer container, QTAtom atom);
/**
 * The place of the atom that \p path names (which need not exist yet): the
 * container's family, the type of the path's next-to-last step's atom (the
 * root's type for one step) and the path's length as depth; under a parent
 * that exists, its layout selector (nr_layout_selector()) and the atom's ID
 * (the step's, or 1 for a step without one that names no atom yet).
 * @param container the container.
 * @param path the path.
 * @param place filled in.
 * @return 0; -1 for the root, a NULL argument or a container without a root.
 */
int nr_path_place(QTAtomContainer container, const NRAtomPath *path, NRAtomPlace *place);

/* ---- movie, component and colour helpers ------------------------------ */

/**
 * Starts the movie toolbox and makes a new colour drawing port current, the
 * first time it is called in the process (traced at level 3); later calls
 * do nothing. The port is never disposed of.
 */
void nr_enter_movies(void);
/**
 * Opens the movie file at \p path (after nr_enter_movies()), makes an active
 * movie from it and closes the file again, whatever happened.
 * @return the movie, which the caller disposes of with DisposeMovie(); NULL
 *         after a report naming the call that failed.
 */
Movie nr_new_movie_from_file(const char *path);
/**
 * As nr_new_movie_from_file(), but hands the movie file back open.
 * @param path the movie file's path name.
 * @param fileRef unless NULL: on success the open file's reference number,
 *        which the caller closes with CloseMovieFile(); 0 after a failure.
 *        When NULL, the file is closed at once.
 * @param resId unless NULL: the ID of the movie resource used; 0 after a
 *        failure.
 * @return the movie, which the caller disposes of; NULL after a report, and
 *         then no file is left open.
 */
Movie nr_new_movie_from_file_x(const char *path, int16_t *fileRef, int16_t *resId);
/**
 * Opens the first registered component of \p type whose subtype and
 * manufacturer equal those given (0 asks for 0, not for any); each one
 * looked at is traced at level 3.
 * @return the open instance, which the caller closes with
 *         CloseComponent(); 0 after a report when none matches; after a
 *         failed open (reported with its status), what OpenAComponent left.
 */
ComponentInstance nr_open_component(OSType type, OSType subType, OSType manufacturer);
/**
 * Sets the current port's foreground colour to a grey; only the lowest 8
 * bits of \p level count, each step being 256 of 65535 (255 gives 65280,
 * 256 gives black). Needs a current port (nr_enter_movies()).
 */
void GoGrey(int32_t level);
/** Sets the current port's colours to black on white. */
void GoBW(void);

/* ---- containers inside movies ----------------------------------------- */

/*
 * The movie walk: a checked walk over a movie file's atoms and sample
 * tables. The file is never loaded whole: atom headers, table entries and
 * samples are read where they lie with 64-bit offsets, so a movie of any
 * size is walked in a few kilobytes of memory (plus 48 bytes per atom
 * walked).
 *
 * Damage does not fail the walk. The first damage in the atom tree stops the
 * tree walk there; damage in a track's sample tables stops that track's
 * samples there. Everything met before the damage stays usable and the
 * damage is described by an NRMovieDamage. Only nr_movie_walk_open() reports
 * its failures; the other walk calls print nothing.
 */

/** An open movie walk (and its file), from nr_movie_walk_open(). */
typedef struct NRMovieWalkRecord *NRMovieWalk;

/** Statuses of damage that the walk finds in a track's samples (damage in
 * the atom tree itself, or in a table's own layout, is invalidMovie). */
enum {
    sampleTablesDisagreeErr = -2101, /**< the tables give different sample counts */
    chunkPastEndErr = -2102,         /**< a chunk offset past the end of the file */
    samplePastDataErr = -2103        /**< a sample runs past the atom or file holding it */
};

/** The most atoms the walk keeps; one more is damage (invalidMovie). */
enum { kNRMovieWalkMaxAtoms = 100000 };

/** One damage the walk met. */
typedef struct NRMovieDamage {
    OSErr status;     /**< noErr: no damage */
    int64_t offset;   /**< byte offset in the file of the damaged atom or entry */
    char text[160];   /**< one short line, no line end */
} NRMovieDamage;

/** One atom the walk met. */
typedef struct NRMovieWalkAtom {
    int64_t offset;      /**< of the atom's header in the file */
    int64_t size;        /**< header included */
    int32_t headerSize;  /**< 8, or 16 with a 64-bit size */
    OSType type;         /**< the four-character type */
    int32_t parent;      /**< index of the enclosing atom, -1 at the top level */
    int32_t track;       /**< number of the enclosing track (1-based), 0 outside one */
} NRMovieWalkAtom;

/** What the walk knows of one track. */
typedef struct NRMovieTrackInfo {
    int32_t number;           /**< 1-based, in the order of the 'trak' atoms */
    uint32_t trackID;         /**< from 'tkhd', 0 without one */
    OSType handlerType;       /**< the media handler ('mdia'/'hdlr' subtype), 0 without one */
    TimeScale mediaTimeScale; /**< from 'mdhd', 0 without one */
    int32_t trakAtom;         /**< index of the 'trak' atom in the walk */
    int32_t descriptionCount; /**< sample descriptions in 'stsd' that lie inside it */
    uint32_t tableSampleCount;/**< the count 'stsz' gives */
    uint32_t sampleCount;     /**< samples that can be read: all before the track's damage */
    NRMovieDamage damage;     /**< the track's first damage in its tables or samples */
    uint64_t mediaDuration;   /**< from 'mdhd', in units of mediaTimeScale; 0 without one */
} NRMovieTrackInfo;

/**
 * Opens the movie file at \p path for reading and walks it. A file without
 * a 'moov' atom walks with the damage invalidMovie; so does a stream (a
 * pipe, a FIFO, a character device), which walks as an empty file. A folder
 * or any other node that is no file is refused as FSpOpenDF() refuses it.
 * @param path the movie file's path name.
 * @param walk on success the walk (damaged or not), which keeps the file
 *        open until the caller disposes of it with nr_movie_walk_dispose();
 *        NULL after a failure.
 * @return 0; or, after a report naming the call that failed, the status of
 *         a failure to open or measure the file (memFullErr when the walk's
 *         memory cannot be had); paramErr for a NULL \p walk.
 */
int nr_movie_walk_open(const char *path, NRMovieWalk *walk);
/**
 * nr_movie_walk_open() that prints nothing.
 * @param path the movie file's path name.
 * @param walk as for nr_movie_walk_open().
 * @param reason unless NULL: on failure why the file cannot be walked, in
 *        the system's words ("No such file or directory", "Is a
 *        directory"), a new string the caller frees; NULL on success.
 * @return as nr_movie_walk_open().
 */
int nr_movie_walk_open_quiet(const char *path, NRMovieWalk *walk, char **reason);
/** Closes the walk's file and frees the walk; NULL is accepted. */
void nr_movie_walk_dispose(NRMovieWalk walk);
/** The walked file's size in bytes (0 for a stream or a NULL walk). */
int64_t nr_movie_walk_file_size(NRMovieWalk walk);
/** Copies the atom tree's damage into \p damage (status noErr when there is
 * none, or for a NULL walk); a NULL \p damage is ignored. */
void nr_movie_walk_damage(NRMovieWalk walk, NRMovieDamage *damage);
/**
 * The number of atoms the walk kept, in file order: every top-level atom,
 * and in the first 'moov' the tracks down to their sample tables (moov,
 * trak, mdia, minf, stbl and every child of those). 0 for a NULL walk.
 */
int32_t nr_movie_walk_atom_count(NRMovieWalk walk);
/** Copies the \p index-th (0-based) atom into \p atom; paramErr for an
 * index out of range or a NULL argument. */
int nr_movie_walk_atom(NRMovieWalk walk, int32_t index, NRMovieWalkAtom *atom);
/** The movie's time scale, from the first 'mvhd' of the first 'moov' (a
 * movie action's times are in its units); 0 without one or for a NULL walk. */
TimeScale nr_movie_walk_time_scale(NRMovieWalk walk);
/** The number of tracks (the 'trak' atoms of the first 'moov'); 0 for a NULL walk. */
int32_t nr_movie_walk_track_count(NRMovieWalk walk);
/** Copies what the walk knows of track \p track (1-based) into \p info;
 * paramErr for no such track or a NULL argument. */
int nr_movie_walk_track(NRMovieWalk walk, int32_t track, NRMovieTrackInfo *info);
/**
 * The \p index-th (1-based) sample description of track \p track: where it
 * lies in the file (\p offset), its size (\p size) and data format
 * (\p dataFormat); any of the three may be NULL.
 * @return 0, or paramErr when there is no such description.
 */
int nr_movie_walk_description(NRMovieWalk walk, int32_t track, int32_t index, int64_t *offset, int64_t *size,
                              OSType *dataFormat);
/**
 * Where the \p sample-th (1-based) sample of track \p track lies
 * (\p offset) and its size (\p size); either may be NULL. Only the track's
 * readable samples are handed out. Reading the samples in order costs
 * constant time each.
 * @return 0; paramErr past the readable samples; the File Manager's status
 *         when the file cannot be read, or a damage status when it has
 *         changed since the walk.
 */
int nr_movie_walk_sample(NRMovieWalk walk, int32_t track, uint32_t sample, int64_t *offset, int64_t *size);
/**
 * When the \p sample-th (1-based) sample of track \p track plays, from the
 * track's time-to-sample table ('stts'), in units of the track's
 * mediaTimeScale. Reading the samples in order costs constant time each.
 * @param walk the walk.
 * @param track the track's number.
 * @param sample the sample's number, one of the track's readable samples.
 * @param time unless NULL: the sample's start, the sum of the durations
 *        before it.
 * @param duration unless NULL: the sample's duration.
 * @return 0; paramErr past the readable samples or for a NULL walk;
 *         invalidMovie when the track has no table or its table ends before
 *         the sample (or its times pass 2^63 units); the File Manager's
 *         status when the file cannot be read.
 */
int nr_movie_walk_sample_time(NRMovieWalk walk, int32_t track, uint32_t sample, int64_t *time, int64_t *duration);
/** Reads \p count bytes at \p offset of the file into \p dst: 0, eofErr
 * when they do not all lie in the file, paramErr for a bad argument, or the
 * File Manager's status. */
int nr_movie_walk_read(NRMovieWalk walk, int64_t offset, int32_t count, void *dst);
/**
 * Reads the \p sample-th (1-based) sample of track \p track.
 * @param walk the walk.
 * @param track the track's number.
 * @param sample the sample's number.
 * @param sampleData on success a new handle holding the sample's bytes,
 *        which the caller disposes of with DisposeHandle(); NULL on failure.
 * @return 0, the status of nr_movie_walk_sample() or nr_movie_walk_read(),
 *         or memFullErr (also for a sample of 2 GiB or more).
 */
int nr_movie_walk_read_sample(NRMovieWalk walk, int32_t track, uint32_t sample, Handle *sampleData);

/**
 * One atom container found in a movie: a sample, a track-level atom's
 * payload, or the data after a sample description's 16-byte header.
 */
typedef struct NrMovieContainer {
    int32_t track;        /**< 1-based track number (place among the 'trak' atoms) */
    OSType handler_type;  /**< the track's media handler, 0 when it has none */
    uint32_t sample;      /**< 1-based sample number; 0 when not a sample */
    int32_t atom;         /**< index in the walk of the atom that holds it; -1 for a sample */
    int32_t description;  /**< 1-based sample description number inside 'stsd'; 0 otherwise */
    int64_t offset;       /**< of the container's first byte in the movie */
    int64_t size;         /**< in bytes */
    int sound;            /**< 1: one complete, sound container; 0: the handler says
                               it is one but its bytes are not */
    uint64_t uses;        /**< the samples whose bytes these are (chunks may share
                               bytes): `sample` is the first of them, so more than 1
                               means the same bytes are used again; 1 for an atom or
                               a description */
} NrMovieContainer;

/**
 * What nr_find_movie_containers() found. The walk stays open (and the file
 * with it) until nr_dispose_movie_scan(): it answers for the movie's atoms,
 * tracks and damage (nr_movie_walk_damage(), nr_movie_walk_track()).
 */
typedef struct NrMovieScan {
    NRMovieWalk walk;              /**< the movie walk, NULL when empty */
    NrMovieContainer *containers;  /**< malloc() block in walk order: per track its
                                        atoms, descriptions, then samples; a byte
                                        range that samples share (in any track) is
                                        one container, in the place of its first */
    int32_t count;                 /**< containers in the block */
} NrMovieScan;

/**
 * Tells whether a media handler stores every sample as an atom container:
 * sprite ('sprt'), tween ('twen'), panorama ('pano') and QTVR ('qtvr').
 * @return 1 or 0.
 */
int nr_handler_stores_containers(OSType handler);
/**
 * Tells whether \p size bytes are exactly one complete, sound container:
 * the 12-byte header, a root that ends at the last byte, and under every
 * atom with children exactly that many, each inside what its parent has
 * left, filling it to its end, no deeper than kQTMaxAtomNesting.
 * @return 1 or 0 (also for NULL bytes).
 */
int nr_is_sound_container(const void *bytes, int64_t size);
/**
 * Why \p size bytes are not one sound container (see nr_is_sound_container()):
 * "3 bytes after the root atom, which ends at 56", "child 1 of 1 of the
 * atom at 12 claims 99 bytes, but 24 are left", ...
 * @param bytes the bytes (NULL is no container).
 * @param size their number.
 * @param offset unless NULL: where in the bytes the fault is (0 when none).
 * @return a new heap string the caller frees; NULL for sound bytes (or when
 *         memory is short).
 */
char *nr_container_fault(const void *bytes, int64_t size, int64_t *offset);
/**
 * Walks the movie at \p path and finds every container in it: each
 * non-empty sample of a track whose handler stores containers (sound or
 * not), and every other sample, track-level leaf atom and sample description
 * extension that reads as one sound container. Damage met in the walk is no
 * failure: the containers before it are found and the walk tells the damage.
 * Samples whose byte ranges are the same are one container (its `uses`
 * counts them), so the list and the work of reading it grow with the
 * distinct containers, not with the samples the tables claim; the samples
 * themselves are visited once each, in constant time.
 * @param path the movie file's path name.
 * @param scan filled on success; dispose of it with nr_dispose_movie_scan().
 * @return 0, or a negative status after a report of why the file could not
 *         be walked, with *scan empty.
 */
int nr_find_movie_containers(const char *path, NrMovieScan *scan);
/**
 * nr_find_movie_containers() that prints nothing.
 * @param path the movie file's path name.
 * @param scan as for nr_find_movie_containers().
 * @param reason unless NULL: on failure why the file cannot be walked, in
 *        the system's words ("No such file or directory", "Is a
 *        directory", "Cannot allocate memory"), a new string the caller
 *        frees; NULL on success.
 * @return as nr_find_movie_containers().
 */
int nr_find_movie_containers_quiet(const char *path, NrMovieScan *scan, char **reason);
/** Closes the walk and frees the list, leaving \p scan empty; an empty or NULL scan is accepted. */
void nr_dispose_movie_scan(NrMovieScan *scan);
/**
 * Reads the \p index-th (0-based) container's bytes from the movie.
 * @param scan what nr_find_movie_containers() found.
 * @param index 0 to scan->count - 1.
 * @param container on success a new container that the caller disposes of;
 *        NULL on failure.
 * @return 0, or a negative status after a report.
 */
int nr_read_movie_container(const NrMovieScan *scan, int32_t index, QTAtomContainer *container);
/**
 * nr_read_movie_container() that prints nothing.
 * @param scan what nr_find_movie_containers() found.
 * @param index 0 to scan->count - 1.
 * @param container as for nr_read_movie_container().
 * @param reason unless NULL: on failure why, a new string the caller frees;
 *        NULL on success.
 * @return as nr_read_movie_container().
 */
int nr_read_movie_container_quiet(const NrMovieScan *scan, int32_t index, QTAtomContainer *container,
                                  char **reason);
/**
 * The atom that holds track \p track's properties container: the first
 * 'code' of the first 'minf' of the first 'mdia' of its 'trak', the one a
 * write-back writes (a 'code' elsewhere in the track is not it).
 * @return its index in the walk (nr_movie_walk_atom()), or -1 when the
 *         track has none or there is no such track.
 */
int32_t nr_movie_walk_properties_atom(NRMovieWalk walk, int32_t track);
/**
 * The family of a container found in a movie, told from its place (the
 * record's handler_type, sample, atom and description): a sample of a
 * sprite track is a sprite key frame or override, a sprite track's own atom
 * holds the track's properties, a sample of a tween track is a tween, and a
 * container that is a sample of a video track is an effect description
 * (effects are video tracks whose samples are containers). Other places
 * tell nothing.
 * @return a kNRFamily value; kNRFamilyUnknown when the place tells nothing
 *         or \p container is NULL (the caller then asks nr_document_family()
 *         of the container).
 */
int32_t nr_movie_container_family(const NrMovieContainer *container);
/**
 * Saves \p container's bytes as a new settings file named \p name in the
 * folder \p folder, never replacing anything: the file is created there
 * (relative to the folder, opened once) only when nothing has that name, a
 * symbolic link at the name is not followed, whether or not it leads
 * anywhere, and a file this call could not finish is removed again. The
 * settings file's type and creator codes are set where the file system
 * keeps them. Prints nothing.
 * @param container the bytes to save.
 * @param folder the folder (a link to a folder is followed: it is the caller's choice).
 * @param name one path component: no '/', not "." or "..".
 * @param reason unless NULL: on failure why, a new string the caller frees
 *        ("the file exists, and a save never replaces one", "a symbolic
 *        link has that name, and a save never follows one", "Permission
 *        denied", ...);
 *        NULL on success.
 * @return 0; dupFNErr when something has the name already; paramErr for a
 *         bad argument; another negative status of the failing step.
 */
int nr_save_new_container(QTAtomContainer container, const char *folder, const char *name, char **reason);
/**
 * The SHA-256 digest of \p size bytes at \p bytes.
 * @param bytes the bytes (NULL only with a size of 0).
 * @param size their number.
 * @return 64 lowercase hex digits in a new string the caller frees; NULL
 *         for NULL bytes with a size, or when memory is short.
 */
char *nr_sha256_hex(const void *bytes, size_t size);
/**
 * The most bytes a manifest may hold: far more than an extraction writes
 * (some 200 bytes a file), 64 MiB.
 */
enum { kNRManifestMostBytes = 64 * 1024 * 1024 };
/** One file that an extraction's manifest lists (nr_manifest_files()). */
typedef struct NRManifestFile {
    char *name;       /**< the file's name in the folder: one path component */
    char sha256[65];  /**< the digest of its bytes, 64 lowercase hex digits */
} NRManifestFile;
/**
 * Reads the files that an extraction's manifest (the manifest.json that
 * `tessik --movie --extract=DIR` writes in DIR) lists: each entry of its
 * `files` array must have `file`, a name of at most 255 bytes with no '/',
 * not "." or "..", and `sha256`, 64 lowercase hex digits; other members
 * are not looked at.
 * @param text the manifest's text (it need not end with a NUL).
 * @param length its length in bytes.
 * @param files on success a new array of \p count entries, which the caller
 *        frees with nr_manifest_files_dispose(); NULL on failure.
 * @param count the number of entries; 0 on failure.
 * @param reason unless NULL: on failure what is wrong, a new string the
 *        caller frees; NULL on success.
 * @return 0; -1 for text that is no such manifest; -2 for text that is
 *         refused unread or read only in part: longer than
 *         kNRManifestMostBytes, or nested deeper than kNRJsonMostNesting.
 */
int nr_manifest_files(const char *text, size_t length, NRManifestFile **files, int32_t *count, char **reason);
/** Frees the \p count entries of nr_manifest_files() and their array; NULL is accepted. */
void nr_manifest_files_dispose(NRManifestFile *files, int32_t count);
/**
 * Where the \p index-th container lives: "sample 3",
 * "moov/trak/mdia/minf/code" or "moov/trak/mdia/minf/stbl/stsd[1]".
 * @return a new heap string the caller frees; NULL for an index out of range.
 */
char *nr_movie_container_place(const NrMovieScan *scan, int32_t index);

/* ---- writing containers back into movies ------------------------------ */

/** One container to write into a movie: a sample's, or a track's properties container. */
typedef struct NRMovieWrite {
    int32_t track;      /**< 1-based track number */
    uint32_t sample;    /**< 1-based sample number; 0: the track's properties
                             container, the payload of moov/trak/mdia/minf/code */
    const void *bytes;  /**< the new container's bytes (a sound container); the caller's */
    int64_t size;       /**< their number */
} NRMovieWrite;

/**
 * Puts new containers in the movie at \p path, all of them or none, so that
 * a process killed at any point leaves the old movie or the new one, each
 * whole. When every byte that changes lies in one page of the file (a
 * container no larger than the old one, whose bytes no other sample uses,
 * and its size in 'stsz'), they are written in place in one write.
 * Otherwise the new sample containers are appended in a new 'mdat' after
 * the last byte of the file, each then alone in a chunk of its own (its old
 * chunk split around it), and the tables are changed: in place in one write
 * when they keep their size and their changed bytes lie in one page, else
 * in a new 'moov' appended after the data, the old one becoming a 'free'
 * atom in a last 4-byte write. Chunk offsets past 32 bits make the track's
 * 'stco' a 'co64'. Every other sample keeps its bytes and its place.
 * Writes that give the same bytes (one address and size) share one copy.
 *
 * Refused, with nothing written: a movie whose atoms or tables are damaged,
 * a track that keeps samples in another file (a data reference without the
 * self-contained flag), a fragmented movie ('mvex', 'moof'), a file with
 * bytes after its last atom, a sample inside the
 * movie atom, a movie atom of more than 24 MiB, a target that is missing or
 * named twice, and a new container that is not sound. Several 'moov'
 * atoms are what a killed write-back leaves: the first is the movie (as
 * players take it), the later ones become 'free' atoms before anything else
 * is written. Prints nothing. The movie is opened once, and its edit lock
 * (the flock() of nr_lock_document()) is held from before it is read until
 * the new movie is in place; a second write-back waits up to 10 seconds for
 * it, then is refused (fBsyErr). A failure to write (a full disk) leaves the
 * movie byte for byte as it was, and its reason names the system's words.
 * @param path the movie file.
 * @param writes the containers to put in, \p count of them.
 * @param count how many; 0 writes nothing.
 * @param output NULL to change the movie itself; else the name of a new
 *        movie that gets the edits, made from a copy of \p path (a clone
 *        where the file system shares blocks) beside it, unnamed until it is
 *        whole (where the file system allows; else a hidden name that the
 *        next write-back to that name removes if its process died), then put
 *        in place by a rename; \p path is then only read. A symbolic link
 *        at \p output is followed: its target is replaced, never the link;
 *        anything but a regular file there is refused.
 * @param reason unless NULL: on failure one line that says why, a new
 *        string the caller frees; NULL on success.
 * @return 0; -1 for a refusal; paramErr for a bad argument; ioErr or
 *         another negative status when the file cannot be read or written
 *         (the movie is then the old one or the new one).
 */
int nr_movie_write_containers(const char *path, const NRMovieWrite *writes, int32_t count, const char *output,
                              char **reason);
/**
 * nr_find_movie_containers_quiet() for a write-back: the movie is opened once
 * (for reading and writing, or only reading when \p output names another
 * file) and scanned under its edit lock, which the scan holds until
 * nr_dispose_movie_scan(), so that a container read from it is still the
 * movie's when nr_movie_write_scanned() writes it back.
 * @param path the movie file (a regular file).
 * @param output as for nr_movie_write_containers().
 * @param scan on success the scan; empty after a failure.
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return 0; fBsyErr when another write-back held the movie for 10
 *         seconds; notAFileErr for anything but a regular file; another
 *         negative status of the file layer.
 */
int nr_find_movie_containers_to_write(const char *path, const char *output, NrMovieScan *scan, char **reason);
/**
 * nr_movie_write_containers() through a scan of
 * nr_find_movie_containers_to_write(), with no second open of the movie. The
 * scan is to be disposed of afterwards, not read again.
 * @return as nr_movie_write_containers(); paramErr (with *reason) for a scan
 *         not opened for this write-back.
 */
int nr_movie_write_scanned(const NrMovieScan *scan, const NRMovieWrite *writes, int32_t count, const char *output,
                           char **reason);

/* ---- sprite pictures -------------------------------------------------- */

/*
 * Sprite images decoded to RGBA, sprite tracks rendered frame by frame, and
 * both written as PNG. Decoding and PNG writing go through libavcodec; a
 * build without it has every call below answer unimpErr (see
 * nr_pictures_supported()). Every byte handed in is untrusted: a damaged
 * image or sample is refused with a reason, never read past its end. These
 * calls print nothing.
 */

/** Limits on any picture the calls below make or accept. */
enum {
    kNRPictureMaxSide = 8192,           /**< the widest or tallest picture, in pixels */
    kNRPictureMaxPixels = 16 * 1024 * 1024, /**< the most pixels in one picture */
    kNRPictureMostDrawn = 64 * 1024 * 1024  /**< the most pixels the sprites of one frame draw, together */
};

/** An RGBA picture: rows top to bottom, 4 bytes per pixel (R, G, B, A), no padding. */
typedef struct NRPicture {
    int32_t width;   /**< in pixels */
    int32_t height;  /**< in pixels */
    uint8_t *pixels; /**< width * height * 4 bytes from malloc(), NULL when empty */
} NRPicture;

/** @return 1 when this build decodes and writes pictures (it has libavcodec), else 0. */
int nr_pictures_supported(void);
/** Frees the picture's pixels and leaves it empty; NULL is accepted. */
void nr_picture_dispose(NRPicture *picture);

/** One image of a sprite sample's images container (imct/imag). */
typedef struct NRImageAtom {
    int32_t imageID;   /**< the 'imag' atom's ID */
    int64_t offset;    /**< of the 'imda' data in the bytes searched; -1 without one */
    int64_t size;      /**< of the 'imda' data; 0 without one */
    int reference;     /**< 1: the image lies behind a data reference ('imre'), not here */
    char name[64];     /**< the 'name' atom's text (a length byte is dropped); bytes
                            that are not printable ASCII become '?'; "" without one */
} NRImageAtom;

/**
 * Finds every image of the atom container held in \p bytes: each 'imag'
 * atom inside an 'imct' atom, at any depth, in the order they lie.
 * @param bytes the container's bytes (the 12-byte container header first).
 * @param size their number.
 * @param images on success a malloc() block of \p count entries (NULL for
 *        none) that the caller frees with free().
 * @param count on success the number of images.
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return 0, paramErr for a NULL argument, or memFullErr.
 */
int nr_find_image_atoms(const void *bytes, int64_t size, NRImageAtom **images, int32_t *count, char **reason);

/** What an image atom's description says, from nr_describe_image_atom(). */
typedef struct NRImageInfo {
    OSType codec;      /**< the compression type ('rle ', 'png ', 'jpeg'...) */
    int32_t width;     /**< in pixels, as the description gives it */
    int32_t height;    /**< in pixels */
    int32_t depth;     /**< bits per pixel: 1 to 32; 33 to 40 for grey */
    int64_t dataSize;  /**< compressed bytes that follow the description */
} NRImageInfo;

/**
 * Reads the image description at the start of an 'imda' atom's data.
 * @param bytes the atom's data: the description, then the compressed image.
 * @param size their number.
 * @param info filled on success.
 * @param reason unless NULL: on failure why ("the image description claims
 *        99 bytes, but 40 are there", ...), a new string the caller frees.
 * @return 0; paramErr for a NULL argument or a description that is damaged
 *         or gives a size outside kNRPictureMaxSide and kNRPictureMaxPixels.
 */
int nr_describe_image_atom(const void *bytes, int64_t size, NRImageInfo *info, char **reason);

/**
 * Decodes an 'imda' atom's data (image description, then the compressed
 * image) to RGBA with the decoder that libavcodec has for its codec.
 * @param bytes the atom's data.
 * @param size their number.
 * @param picture on success the decoded picture, which the caller frees with
 *        nr_picture_dispose(); empty on failure.
 * @param reason unless NULL: on failure why ("no decoder for codec 'xyzw'",
 *        "the image data is damaged: ..."), a new string the caller frees.
 * @return 0; paramErr for a damaged description or image; unimpErr for a
 *         codec this build cannot decode (or a build without libavcodec);
 *         memFullErr.
 */
int nr_decode_image_atom(const void *bytes, int64_t size, NRPicture *picture, char **reason);

/**
 * Encodes a picture as a PNG file's bytes: RGB when every pixel is opaque,
 * RGBA otherwise.
 * @param picture the picture.
 * @param png on success a malloc() block holding the file, which the caller frees.
 * @param png_size on success its size.
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return 0; paramErr for an empty picture; unimpErr without libavcodec;
 *         memFullErr.
 */
int nr_picture_to_png(const NRPicture *picture, uint8_t **png, size_t *png_size, char **reason);

/** An animated PNG being written, from nr_apng_begin(). */
typedef struct NRApngRecord *NRApng;

/**
 * Starts an animated PNG of \p frames frames of \p width by \p height
 * pixels, written through \p writer as the frames come (the file is never
 * held whole). Exactly \p frames frames must be added before nr_apng_end().
 * @param writer where the bytes go; it must outlive the animation.
 * @param width the frames' width.
 * @param height the frames' height.
 * @param frames how many frames the animation has (1 or more).
 * @param apng on success the animation; NULL on failure.
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return 0, paramErr, unimpErr without libavcodec, or memFullErr.
 */
int nr_apng_begin(const NRWriter *writer, int32_t width, int32_t height, uint32_t frames, NRApng *apng,
                  char **reason);
/**
 * Adds the next frame, shown for \p delay_num / \p delay_den seconds.
 * @param apng the animation.
 * @param frame a picture of the animation's size.
 * @param delay_num the numerator of the frame's duration in seconds.
 * @param delay_den its denominator (0 counts as 100).
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return 0; paramErr for a frame of another size or one too many; ioErr
 *         when the writer failed; memFullErr.
 */
int nr_apng_frame(NRApng apng, const NRPicture *frame, uint16_t delay_num, uint16_t delay_den, char **reason);
/**
 * Ends the animation (its last chunk) and frees it; NULL is accepted.
 * @param apng the animation.
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return 0; paramErr when fewer frames came than nr_apng_begin() was told;
 *         ioErr when the writer failed.
 */
int nr_apng_end(NRApng apng, char **reason);

/** What a sprite world could not draw as the movie would show it (bits). */
enum {
    kNRCannotDrawWired = 1,        /**< wired actions and events are not run */
    kNRCannotDrawReference = 2,    /**< images behind data references are not loaded */
    kNRCannotDrawPerspective = 4,  /**< a matrix's perspective terms are left out */
    kNRCannotDrawMode = 8,         /**< an unknown graphics mode was drawn as copy */
    kNRCannotDrawImage = 16,       /**< an image could not be decoded and was left out */
    kNRCannotDrawDamage = 32,      /**< damaged sprite properties were left out */
    kNRCannotDrawTooMuch = 64,     /**< sprites past a frame's kNRPictureMostDrawn were left out */
    kNRCannotDrawTooMany = 128     /**< sprites or images past the 4096 a world keeps were left out */
};
/** One line saying what \p bit (one kNRCannotDraw* value) leaves out; a static string. */
const char *nr_cannot_draw_text(uint32_t bit);

/** A sprite track's state: its images and sprites after the samples applied so far. */
typedef struct NRSpriteWorldRecord *NRSpriteWorld;

/**
 * Makes a sprite world from a track's properties container.
 * @param properties the properties container's bytes (background colour
 *        0x65, sample format 0x67, has actions 0x69); NULL for none, which
 *        gives a black background and single overrides.
 * @param size their number.
 * @param width the frames' width; 0 to take the first key frame's sprites'
 *        extent.
 * @param height the frames' height; 0 likewise.
 * @param world on success the world, which the caller disposes of with
 *        nr_sprite_world_dispose().
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return 0; paramErr for a size outside the picture limits; memFullErr.
 */
int nr_sprite_world_new(const void *properties, int64_t size, int32_t width, int32_t height, NRSpriteWorld *world,
                        char **reason);
/**
 * Applies one sprite sample. A sample with shared data ('dflt') is a key
 * frame: its images replace the world's and its sprites are all there is.
 * Any other sample overrides only the sprites and properties it names, on
 * top of the frames before it when the sample format is 4 (all overrides),
 * on top of the key frame alone otherwise.
 * @param world the world.
 * @param sample the sample's container bytes.
 * @param size their number.
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return 0; paramErr for bytes that hold no container (the world is then
 *         as before); memFullErr.
 */
int nr_sprite_world_apply(NRSpriteWorld world, const void *sample, int64_t size, char **reason);
/**
 * Draws the world as the movie shows it now: the background colour, then
 * the visible sprites from the back (highest layer) to the front, each
 * image placed by its registration point and its sprite's matrix and drawn
 * in its graphics mode. Each sprite draws only the pixels of the frame that
 * its box covers; one that would take the frame past kNRPictureMostDrawn
 * pixels drawn is left out (see nr_sprite_world_left_out()).
 * @param world the world.
 * @param frame on success the frame (opaque), which the caller frees with
 *        nr_picture_dispose().
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return 0; paramErr when the frame's size is not known yet; memFullErr.
 */
int nr_sprite_world_draw(NRSpriteWorld world, NRPicture *frame, char **reason);
/** The kNRCannotDraw* bits met so far by the world. */
uint32_t nr_sprite_world_cannot_draw(NRSpriteWorld world);
/** The pixels that the last nr_sprite_world_draw() drew, over all its sprites. */
int64_t nr_sprite_world_drawn_pixels(NRSpriteWorld world);
/** The sprites that the last nr_sprite_world_draw() left out at kNRPictureMostDrawn. */
int32_t nr_sprite_world_left_out(NRSpriteWorld world);
/**
 * Lowers a frame's share of drawing for this world's next draws from
 * kNRPictureMostDrawn to `pixels` (a caller with a time limit, or one that
 * only wants thumbnails); a number outside 0..kNRPictureMostDrawn is held to
 * that range. Sprites past the share are left out as at kNRPictureMostDrawn.
 */
void nr_sprite_world_set_most_drawn(NRSpriteWorld world, int64_t pixels);
/** Frees the world and its images; NULL is accepted. */
void nr_sprite_world_dispose(NRSpriteWorld world);

/** A sprite track of a movie opened for rendering, from nr_sprite_track_open(). */
typedef struct NRSpriteTrackRecord *NRSpriteTrack;

/**
 * Opens track \p track of a scanned movie for rendering: its size from
 * 'tkhd', its properties container (a track-level container of the scan),
 * its sample durations from 'stts'.
 * @param scan what nr_find_movie_containers() found; it must outlive the track.
 * @param track the track's number (1-based).
 * @param out on success the track, which the caller disposes of with
 *        nr_sprite_track_dispose().
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return 0; paramErr for no such track, one whose handler is not 'sprt',
 *         or damaged tables; memFullErr.
 */
int nr_sprite_track_open(const NrMovieScan *scan, int32_t track, NRSpriteTrack *out, char **reason);
/**
 * The frame that track shows at sample \p sample (1-based): the samples up
 * to it applied in order. Asking for the samples in increasing order costs
 * one sample each; asking for an earlier one applies them again from the
 * first.
 * @param track the track.
 * @param sample the sample's number.
 * @param frame on success the frame, which the caller frees with nr_picture_dispose().
 * @param duration unless NULL: the sample's duration in the media's time
 *        scale (0 when 'stts' does not give it).
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return 0; paramErr for no such sample; the status of reading the movie; memFullErr.
 */
int nr_sprite_track_frame(NRSpriteTrack track, uint32_t sample, NRPicture *frame, uint32_t *duration,
                          char **reason);
/** The media's time scale (units per second; 600 when the movie gives none). */
int32_t nr_sprite_track_time_scale(NRSpriteTrack track);
/** The kNRCannotDraw* bits met so far while rendering the track. */
uint32_t nr_sprite_track_cannot_draw(NRSpriteTrack track);
/** The sprites that the last frame of nr_sprite_track_frame() left out at kNRPictureMostDrawn. */
int32_t nr_sprite_track_left_out(NRSpriteTrack track);
/** Frees the track (not the scan); NULL is accepted. */
void nr_sprite_track_dispose(NRSpriteTrack track);

/* ---- sprite tracks as video ------------------------------------------ */

/*
 * A sprite track rendered into a video file through libavcodec and
 * libavformat (opened at run time, as for pictures). The frames go to a
 * sink, so that a caller may watch them pass or keep them; nr_video_sink()
 * gives the sink of an encoder writing a file. These calls print nothing.
 */

/** Where rendered frames go, in order. */
typedef struct NRFrameSink {
    /**
     * Takes one frame, that of sample \p sample (1-based): \p time and
     * \p duration in the track's time scale (the sample's own). Returns 0 to go on; any other status stops the
     * rendering with that status (userCanceledErr: the caller stopped it),
     * with *reason (unless NULL) set to a new string the caller frees.
     */
    int (*frame)(void *context, const NRPicture *frame, int64_t time, uint32_t duration, uint32_t sample,
                 char **reason);
    void *context; /**< handed to frame() as it is */
} NRFrameSink;

/**
 * Renders every sample of the track, in order, to the sink: the frame that
 * nr_sprite_track_frame() gives, at the sample's time (the durations of the
 * samples before it) with its duration. One frame is held at a time.
 * @param track the track.
 * @param sink where the frames go.
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return 0; the status of nr_sprite_track_frame() or of the sink's frame().
 */
int nr_sprite_track_render(NRSpriteTrack track, const NRFrameSink *sink, char **reason);

/** A video file being written, from nr_video_open(). */
typedef struct NRVideoRecord *NRVideo;

/** What nr_video_open() makes. */
typedef struct NRVideoSpec {
    const char *name;    /**< the name whose extension picks the container and its codec: .mkv (FFV1,
                              RGBA), .mp4 (H.264, yuv420p), .webm (VP9, yuv420p), .mov (Animation, 32 bits) */
    const char *codec;   /**< an encoder's name that replaces the container's own (libx264, ffv1, ...), or NULL */
    int32_t width;       /**< of every frame, in pixels */
    int32_t height;      /**< of every frame, in pixels */
    int32_t timeScale;   /**< units per second of the frames' times and durations */
} NRVideoSpec;

/**
 * Makes the video file \p path (replacing a file of that name) for frames of
 * the size that \p spec gives. The container and its codec follow the
 * extension of the name in \p spec, which may differ from \p path (a
 * temporary beside the final name).
 * @param path where the file is written.
 * @param spec the container, the codec, the size and the time scale.
 * @param video on success the video, which the caller ends with
 *        nr_video_finish() and frees with nr_video_dispose().
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return 0; paramErr for an extension, codec or size that cannot be served;
 *         unimpErr without libavcodec, libswscale or libavformat; ioErr when
 *         the file cannot be made; memFullErr.
 */
int nr_video_open(const char *path, const NRVideoSpec *spec, NRVideo *video, char **reason);
/** The extensions nr_video_open() takes, as text: ".mkv, .mp4, .webm or .mov". */
const char *nr_video_extensions(void);
/** The name of the encoder the video uses (libx264, ffv1, ...). */
const char *nr_video_codec_name(NRVideo video);
/**
 * Copies the first sound track of the movie at \p movie into the video,
 * packet for packet, interleaved with the frames by time. Call it before
 * the first frame.
 * @param video the video.
 * @param movie the movie's path.
 * @param note unless NULL: when no sound is copied (the movie has none, or
 *        the container does not take its codec), why, a new string the
 *        caller frees; NULL when it is copied.
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return 0, whether or not there was sound to copy; paramErr after the
 *         first frame; memFullErr.
 */
int nr_video_add_sound(NRVideo video, const char *movie, char **note, char **reason);
/**
 * Encodes one frame of the video's size, presented at \p time for
 * \p duration (the video's time scale); times must increase.
 * @return 0; paramErr for a frame of another size or a time that does not
 *         increase; ioErr when the file cannot be written; memFullErr.
 */
int nr_video_frame(NRVideo video, const NRPicture *frame, int64_t time, uint32_t duration, char **reason);
/** A sink whose frames nr_video_frame() encodes into \p video. */
NRFrameSink nr_video_sink(NRVideo video);
/**
 * Encodes what the encoder still holds, copies the rest of the sound and
 * completes the file.
 * @return 0; paramErr without a frame; ioErr when the file cannot be written.
 */
int nr_video_finish(NRVideo video, char **reason);
/** Frees the video; a video not finished is closed as it is (the caller removes the file). NULL is accepted. */
void nr_video_dispose(NRVideo video);

/* ---- codecs, settings in words, exports ------------------------------- */

/** What nr_codec_find() looks up: a compressor type or a sound format. */
enum {
    kNRCodecVideo = 0, /**< a compressor type ('sptl' of 'vide') */
    kNRCodecSound = 1  /**< a sound format ('ssct' of 'soun') */
};

/** How an encoder is told a quality. */
enum {
    kNRQualityNone = 0,      /**< it has no quality setting */
    kNRQualityScale = 1,     /**< -q:v from 2 (best) to 31 */
    kNRQualityRateFactor = 2 /**< -crf from 0 (lossless) to 51 */
};

/** One row of the codec table. The strings are the library's, valid for
 * the life of the program. */
typedef struct NRCodec {
    OSType type;          /**< the compressor type or sound format */
    const char *name;     /**< its plain name: "Animation", "16-bit little-endian PCM" */
    const char *encoder;  /**< the ffmpeg encoder that stores it in a QuickTime movie; NULL when ffmpeg has none */
    const char *options;  /**< the encoder options it needs ("-profile:v 2"), "" for none */
    OSType stored_tag;    /**< the tag of the movie's sample description ('mp4a' for 'aac ') */
    int32_t b_frames;     /**< 1: the encoder may reorder frames, so -bf 0 turns that off */
    int32_t bit_rate;     /**< 1: the encoder keeps to a bit rate it is given */
    int32_t quality;      /**< a kNRQuality value */
    const char *limits;   /**< what else the encoder demands ("sizes ... only"), or NULL */
    int32_t key_frames;   /**< 1: it makes frames that depend on others, and -g spaces its key frames; 0: every frame stands alone */
} NRCodec;

/**
 * Looks up a compressor type (\p kind kNRCodecVideo) or a sound format
 * (kNRCodecSound) in the codec table.
 * @param kind kNRCodecVideo or kNRCodecSound.
 * @param type the compressor type or sound format.
 * @param codec filled in; for a type not in the table only its type is set.
 * @return 0 when the type is in the table; -1 when it is not; paramErr for
 *         another kind or a NULL codec.
 */
int nr_codec_find(int32_t kind, OSType type, NRCodec *codec);
/**
 * The plain name of a compressor type or sound format ("H.264", "IMA 4:1").
 * @return a new string the caller frees; NULL for a type the table does not
 *         know (or when memory is short).
 */
char *nr_codec_name(int32_t kind, OSType type);

/** The export settings that a settings container holds, each as stored. */
typedef struct NRExportSettings {
    int32_t has_video;         /**< 1: 'vide/sptl' is there */
    OSType codec_type;         /**< the compressor type of 'vide/sptl' */
    int32_t depth;             /**< bits per pixel (33 to 40: greys); 0 for the codec's own */
    uint32_t spatial_quality;  /**< a quality from 0 to 0x400 (lossless) */
    int32_t has_temporal;      /**< 1: 'vide/tprl' is there */
    uint32_t temporal_quality; /**< as spatial_quality */
    int32_t frame_rate;        /**< frames per second, 16.16 fixed point; 0 keeps the source's */
    int32_t key_frame_rate;    /**< at most this many frames from one key frame to the next; 0 for the codec's own */
    int32_t data_rate;         /**< 'vide/drat': bytes per second at most; 0 for no limit */
    int32_t frame_reordering;  /**< 'vide/bfra': 1 on, 0 off, -1 not set */
    int32_t width;             /**< 'isiz/iwdt': 0 keeps the source's */
    int32_t height;            /**< 'isiz/ihgt': 0 keeps the source's */
    int32_t has_sound;         /**< 1: 'soun/ssct' is there */
    OSType sound_format;       /**< the sound format of 'soun/ssct' */
    uint32_t sample_rate;      /**< Hz, 16.16 fixed point; 0 keeps the source's */
    int32_t sample_size;       /**< bits; 0 keeps the source's */
    int32_t channels;          /**< 0 keeps the source's */
    int32_t export_video;      /**< 'envi': 1, 0, or -1 when not set */
    int32_t export_sound;      /**< 'enso': 1, 0, or -1 when not set */
    int32_t fast_start;        /**< 'save/fast': 1 the movie atom before the media data, 0 after, -1 not set */
} NRExportSettings;

/**
 * Reads the export settings of a settings container (the atoms under its
 * root: 'vide', 'isiz', 'soun', 'envi', 'enso', 'save'). Missing atoms leave
 * their fields 0 (or -1 where the field says so).
 * @param container the settings container.
 * @param settings filled in.
 * @param reason unless NULL: on failure, why (a new string the caller frees).
 * @return 0; -1 for a damaged container (the reason is its damage, as
 *         nr_document_damage() words it), a leaf whose size is not its
 *         layout's, or a negative count; paramErr for a NULL record;
 *         invalidAtomContainerErr for a NULL container. On failure the
 *         record is zeroed.
 */
int nr_export_settings_read(QTAtomContainer container, NRExportSettings *settings, char **reason);
/** 1 when the settings export a video track: 'envi' is 1, or unset while there are video settings; else 0. */
int nr_export_settings_video(const NRExportSettings *settings);
/** 1 when the settings export a sound track: 'enso' is 1, or unset while there are sound settings; else 0. */
int nr_export_settings_sound(const NRExportSettings *settings);
/**
 * The settings in words, one line per concern: "video: ...", "size: ...",
 * "sound: ...", "tracks: ...", "fast start: ..."; codecs by name, unknown
 * ones by their four characters. Sound settings are said even when sound is
 * not exported. With \p json, one JSON object instead (`file` is \p label),
 * whose members `video`, `size`, `sound`, `tracks` and `fast_start` each
 * hold `words`, the text of that line, and the values it says.
 * @param container the settings container.
 * @param label the file's name as the JSON object's `file` gives it (any bytes; NULL for "").
 * @param json nonzero for the JSON object, 0 for the lines.
 * @param reason unless NULL: on failure, why (a new string the caller frees).
 * @param text on success a new string the caller frees, ending with a line end.
 * @return 0; nr_export_settings_read()'s failure with its reason;
 *         memFullErr; paramErr for a NULL text.
 */
int nr_settings_summary(QTAtomContainer container, const char *label, int32_t json, char **text, char **reason);
/**
 * Export settings read back from a movie, so that exporting with them makes
 * a movie like it. The movie is read through libavformat, opened when first
 * needed: its first video stream gives the compressor type (its sample
 * description's tag), the size, the frame rate, the key-frame distance (the
 * most frames from one key frame to the next, or to the end), B frames (a
 * frame shown before one decoded earlier) and, for a codec that keeps to a
 * data rate, the average bytes per second; its first sound stream the sound
 * format ('mp4a' is taken for 'aac '), rate, sample size and channels; the
 * tracks present set 'envi' and 'enso'. The movie walk gives the depth (the
 * first video sample description's, greys as 33 to 40), the sample size
 * of a format that has more than one (the first sound description's, as
 * played) and fast start (the
 * movie atom before the media data among the top-level atoms). The
 * container has the layout of an exporter's own settings file (root 'sean':
 * 'vide', 'isiz', 'soun', 'envi', 'enso', 'save', each atom with ID 1, in its
 * order); what the movie does not tell is written as that file has it, and
 * the note says which. A type the codec table does not know is written as
 * it stands (nr_codec_find() tells it from a known one). Prints nothing.
 * @param movie the movie file's path (never taken for a protocol or URL).
 * @param settings on success the new container, which the caller frees
 *        with nr_document_dispose(); NULL on failure.
 * @param note unless NULL: on success what the movie did not tell and what
 *        was written for it, one line each, a new string the caller frees.
 * @param reason unless NULL: on failure why, a new string the caller frees.
 * @return 0; -1 for a file that cannot be opened (the system's words), one
 *         libavformat cannot read as a movie, or one with neither video nor
 *         sound; unimpErr when libavformat cannot be loaded (the reason says
 *         what to install) or the build has no movie reading; paramErr for
 *         a NULL container or no movie name; memFullErr.
 */
int nr_settings_from_movie(const char *movie, QTAtomContainer *settings, char **note, char **reason);

/** Flags of nr_export_plan(). */
enum {
    kNRExportOverwrite = 1, /**< ffmpeg replaces the output (-y); without it, it refuses an existing one (-n) */
    kNRExportProgress = 2   /**< ffmpeg writes its progress, key=value lines, on its standard output */
};

/** One setting of an export plan and what it became. */
typedef struct NRExportStep {
    char *setting; /**< the atom and field: "vide/tprl key frame rate" */
    char *value;   /**< its value as stored or in words */
    char *options; /**< the ffmpeg options it became, space-separated; "" for none */
    char *note;    /**< why it became none, or what else to know; NULL for nothing */
} NRExportStep;

/** The ffmpeg command of an export; free it with nr_export_plan_dispose(). */
typedef struct NRExportPlan {
    char **argv;          /**< the argument vector, NULL-terminated; argv[0] is "ffmpeg" */
    int32_t argc;         /**< how many arguments, argv[0] among them */
    NRExportStep *steps;  /**< each setting in the order its options come */
    int32_t step_count;   /**< how many steps */
} NRExportPlan;

/**
 * The ffmpeg command that encodes the movie \p input into a QuickTime movie
 * \p output with what the settings container says: the encoder of the
 * compressor type with its stored tag, the pixel format by depth, the size,
 * frame rate, key-frame distance, data rate (bytes per second, as a bit rate
 * and its ceiling) and frame reordering; the sound format's encoder, rate and
 * channels; the tracks left out; fast start. ffmpeg's messages are cut to
 * errors, and it never reads standard input. A file name that ffmpeg would
 * take for an option or a protocol (a leading '-', a ':' before any '/') is
 * given as ./NAME. Nothing is run.
 * @param settings the settings container.
 * @param input the movie to read.
 * @param output the movie to write.
 * @param flags kNRExportOverwrite, kNRExportProgress.
 * @param plan filled in on success; the caller frees it with nr_export_plan_dispose().
 * @param reason unless NULL: on failure, why (a new string the caller frees).
 * @return 0; -1 for settings that cannot be exported: a compressor type or
 *         sound format that ffmpeg cannot encode or that the table does not
 *         know (named), no track exported, an exported track without its
 *         settings, or nr_export_settings_read()'s failures; paramErr for a
 *         NULL or empty name or a NULL plan; memFullErr.
 */
int nr_export_plan(QTAtomContainer settings, const char *input, const char *output, int32_t flags,
                   NRExportPlan *plan, char **reason);
/** Frees what the plan holds and empties it; NULL is accepted. */
void nr_export_plan_dispose(NRExportPlan *plan);
/**
 * The arguments as one command line for a POSIX shell: an argument of only
 * letters, digits and _@%+=:,./- as it is, any other in single quotes (a
 * quote inside as '\\''). A line break in an argument stays inside its quotes.
 * @param argv the arguments.
 * @param argc how many.
 * @return a new string the caller frees; NULL when memory is short.
 */
char *nr_shell_quote(const char *const *argv, int32_t argc);
/**
 * The plan as one JSON object: `command` (the line of nr_shell_quote()),
 * `argv`, and `mapping`, one object per step with `setting`, `value`,
 * `options`, `equivalent` (false for a setting that became no option) and
 * `note` when there is one.
 * @param plan the plan.
 * @param ffmpeg unless NULL: the program to name in place of argv[0].
 * @return a new string the caller frees, ending with a line end; NULL for
 *         a NULL plan or when memory is short.
 */
char *nr_export_plan_json(const NRExportPlan *plan, const char *ffmpeg);

/* ---- numbered file names ---------------------------------------------- */

/**
 * A numbered file name taken apart at its first run of digits:
 * "shot0042.st" has prefix "shot", 4 digits and suffix ".st". Filled by
 * nr_filename_to_sequence_stuff(); the three strings are the caller's, to
 * free with free().
 */
typedef struct SequenceStuff {
    char *prefix;        /**< everything before the first digit */
    int32_t digit_count; /**< the number of digits in the first run (0: none) */
    int32_t modulus;     /**< 10^digit_count, INT32_MAX from ten digits on; unused by the library */
    char *suffix;        /**< everything after the first run of digits */
    char *format;        /**< the printf format that rebuilds a name, in a 1024-byte block */
} SequenceStuff;

/**
 * Takes \p name apart into \p stuff, overwriting all five fields without
 * freeing what they held. Later digits belong to the suffix. A name without
 * digits gives the whole name as prefix, 0 digits, modulus 1, an empty
 * suffix and a format that appends the number. Prints nothing; a field
 * whose allocation failed is NULL.
 */
void nr_filename_to_sequence_stuff(const char *name, SequenceStuff *stuff);
/**
 * Rebuilds the name for \p number: prefix, the number zero-padded to
 * digit_count places (never cut; a minus sign counts toward the width),
 * suffix. NULL prefix or suffix count as empty.
 * @return a new 1024-byte block (a longer name is cut to 1023 characters)
 *         that the caller frees with free(); NULL when the record has no
 *         format or the block cannot be had.
 */
char *nr_sequence_stuff_to_filename(const SequenceStuff *stuff, int32_t number);

#ifdef __cplusplus
}
#endif

#endif
