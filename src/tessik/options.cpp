// options.cpp - reading the command line once, with the library's lookup.
#include "tessik/options.h"

#include <cstdint>
#include <cstring>

#include "pellorkit.h"

namespace {

// True when `text` lies inside one of the arguments, i.e. the lookup found
// a value written after "=" rather than its stand-in for a bare option.
bool points_into_argv(int argc, char *argv[], const char *text) {
    const auto at = reinterpret_cast<uintptr_t>(text);
    for (int i = 1; i < argc; ++i) {
        const auto begin = reinterpret_cast<uintptr_t>(argv[i]);
        if (at >= begin && at <= begin + std::strlen(argv[i])) return true;
    }
    return false;
}

Option find(int argc, char *argv[], const char *name) {
    Option o;
    o.given = nr_find_arg(argc, argv, name, nullptr, &o.value) != 0;
    if (!o.given) o.value = nullptr;
    o.has_equals = o.given && points_into_argv(argc, argv, o.value);
    o.has_value = o.has_equals && o.value[0] != '\0';
    return o;
}

}  // namespace

Options read_options(int argc, char *argv[]) {
    Options o;
    if (!nr_find_arg(argc, argv, "1", nullptr, &o.file)) o.file = nullptr;
    o.json = find(argc, argv, "json");
    o.output = find(argc, argv, "output");
    o.get = find(argc, argv, "get");
    o.as = find(argc, argv, "as");
    o.as_kind = nr_find_arg_string(argc, argv, "as", 0, "hex");
    o.check = find(argc, argv, "check");
    o.strict = find(argc, argv, "strict");
    o.diff = find(argc, argv, "diff");
    o.movie = find(argc, argv, "movie");
    o.extract = find(argc, argv, "extract");
    // Every --set and --remove, with the same prefix matching as the others.
    for (int i = 1; i < argc; ++i) {
        for (const char *name : {"--set", "--remove"}) {
            const size_t n = std::strlen(name);
            if (std::strncmp(argv[i], name, n) != 0) continue;
            const char *rest = argv[i] + n;
            o.edits.push_back(Edit{name[2] == 'r', *rest == '=' && rest[1] != '\0' ? rest + 1 : nullptr});
        }
    }
    return o;
}
