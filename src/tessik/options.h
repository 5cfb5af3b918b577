// options.h - the tool's command line, read once into a record. Each option
// is looked up as the library's argument lookup finds it (a named option
// matches as a prefix, "--jsonx" for json; the first match wins), so the
// modes never scan argv again.
#ifndef TESSIK_OPTIONS_H
#define TESSIK_OPTIONS_H

#include <vector>

// One named option.
struct Option {
    bool given = false;           // some argument begins with "--NAME"
    const char *value = nullptr;  // its value: the text after "=", or "1" without one
    bool has_value = false;       // the argument found came with "=" and a non-empty value
    bool has_equals = false;      // the argument found came with "=" (the value may be empty)
};

// One --set or --remove, in command line order.
struct Edit {
    bool remove;
    const char *arg;  // PATH or PATH=VALUE; NULL when the option came without a value
};

struct Options {
    const char *file = nullptr;  // the first positional argument
    Option json, output, get, as, check, strict, diff, movie, extract;
    const char *as_kind = "hex";  // --as's first field, "hex" when absent or empty
    std::vector<Edit> edits;
    // How many of --get, --set/--remove, --check and --diff were given.
    int verb_count() const { return get.given + check.given + diff.given + !edits.empty(); }
};

// Reads every option that some mode uses.
Options read_options(int argc, char *argv[]);

#endif
