/*
 * hex.h - the one table of hex digits: lowercase digits for writing, and the
 * value of a digit for reading, where exactly 0-9, a-f and A-F are digits.
 * Plain C, header only, so that every file of the project (and a program
 * that links the library) reads and writes hex the same way.
 */
#ifndef PELLORKIT_HEX_H
#define PELLORKIT_HEX_H

/** Lowercase hex digits, indexed by value. */
#ifdef __cplusplus
static constexpr char nr_hex_digits[17] = "0123456789abcdef";
#else
static const char nr_hex_digits[17] = "0123456789abcdef";
#endif

/** The value of a hex digit (0 to 15), or -1 for any other byte. */
#ifdef __cplusplus
constexpr
#endif
static inline int nr_hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

#endif
