// verbs.cpp - get, set, remove and check: read one value, edit a copy in
// memory and save it once, or say what is wrong with a file. Data goes to
// standard output through an OutSink; every error is one line on standard
// error naming the file.
#include "tessik/verbs.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pellorkit/hex.h"
#include "tessik/common.h"
#include "tessik/json_mode.h"

namespace {

// Indexed below by one nibble (0 to 15) to give one hex digit.
constexpr const char *kHex = nr_hex_digits;

// The value of every --set and --remove on the command line, in order, with
// the same prefix matching as the other options (a bare one has no value).
struct Edit {
    // True for --remove and false for --set, told apart by the third character of the option name.
    bool remove;
    // The text after "=". It is null when the option came bare or with an empty value; run_verbs
    // rejects such edits before run_edits ever reads them.
    const char *arg;
};

// True when some --NAME on the command line came with "=" and a value (a
// bare --get or --diff names nothing, though the option scanner reads it as
// "1").
bool has_value(int argc, char *argv[], const char *name) {
    // For example "--get=" matches "--get=vide" but not a bare "--get" or an empty "--get=".
    // argv[0] is never looked at.
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0 && argv[i][prefix.size()] != '\0') return true;
    }
    return false;
}

// Collects edits in command-line order, so they are applied in that order. For example
// "--set=a=int8:1" gives {false, "a=int8:1"}, and a bare "--remove" gives {true, nullptr}.
void scan_edits(int argc, char *argv[], std::vector<Edit> *edits) {
    for (int i = 1; i < argc; ++i) {
        for (const char *name : {"--set", "--remove"}) {
            const size_t n = std::strlen(name);
            if (std::strncmp(argv[i], name, n) != 0) continue;
            const char *rest = argv[i] + n;
            edits->push_back(Edit{name[2] == 'r', *rest == '=' && rest[1] != '\0' ? rest + 1 : nullptr});
        }
    }
}

// True when both names lead to one file (the same inode).
bool same_file(const char *a, const char *b) {
    // If either stat fails, the answer is false. So an output that does not exist yet never counts
    // as the input.
    struct stat sa{};
    struct stat sb{};
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Loads the file once and applies every edit to the container in memory. It writes only after all
// edits succeed. Any failure returns 1 before anything is written, so the file on disk is left
// unchanged.
int run_edits(const char *path, const std::vector<Edit> &edits, int argc, char *argv[]) {
    const char *output = nullptr;
    const bool has_output = nr_find_arg(argc, argv, "output", nullptr, &output) != 0;
    const bool as_json = nr_find_arg(argc, argv, "json", nullptr, nullptr) != 0;
    if (has_output && (!output_has_value(argc, argv) || *output == '\0')) {
        tool_error("--output needs a file name: --output=OUT");
        return 1;
    }
    Document in;
    if (!load_document(path, &in)) return 1;
    // Refused when a JSON input would be replaced by a container, that is, when there is no --json
    // and either no --output or an --output that is the input itself.
    if (in.was_json() && !as_json && (!has_output || same_file(path, output))) {
        tool_error("%s: a JSON document is not overwritten with a container; give --output=OUT with another "
                   "file, or --json to print the edited document",
                   shown_path(path).c_str());
        return 1;
    }
    for (const Edit &e : edits) {
        const char *option = e.remove ? "--remove" : "--set";
        std::string_view arg(e.arg);
        // A --remove uses its whole argument as the path. A --set is cut at its first "=": for
        // example "sprt[2]/name=text:hi" gives the path "sprt[2]/name" and the value "text:hi".
        std::string path_part(arg);
        Text why;
        void *bytes = nullptr;
        int32_t size = 0;
        if (!e.remove) {
            const size_t eq = arg.find('=');
            if (eq == std::string_view::npos) {
                tool_error("%s: %s=%s: give PATH=KIND:VALUE", shown_path(path).c_str(), option, e.arg);
                return 1;
            }
            path_part = std::string(arg.substr(0, eq));
            if (nr_value_parse(e.arg + eq + 1, &bytes, &size, why.out()) != 0) {
                tool_error("%s: %s=%s: %s", shown_path(path).c_str(), option, e.arg, why.c_str());
                return 1;
            }
        }
        Text value(static_cast<char *>(bytes));
        AtomPath atom_path;
        if (nr_path_parse(path_part.c_str(), &atom_path.p, why.out()) != 0) {
            tool_error("%s: %s=%s: bad path: %s", shown_path(path).c_str(), option, e.arg, why.c_str());
            return 1;
        }
        // Edits already applied exist only in memory, so stopping here leaves the file as it was.
        const int status = e.remove ? nr_edit_remove(in.c, &atom_path.p, why.out())
                                    : nr_edit_set(in.c, &atom_path.p, value.p, size, why.out());
        if (status != 0) {
            tool_error("%s: %s=%s: %s; nothing was written", shown_path(path).c_str(), option, e.arg, why.c_str());
            return 1;
        }
    }
    if (as_json) {
        // An edited container is sound, so the document has no damage.
        if (has_output) return write_document_file(in.c, path, output) == 0 ? 0 : 1;
        OutSink out(STDOUT_FILENO);
        const int status = nr_json_write_document(in.c, path, out.writer());
        // A positive status is a write failure, reported the same way as a failed flush.
        if (status > 0) return output_failed(status);
        return out.flush() ? 0 : output_failed(out.error());
    }
    // With no --output, the edited container is saved over the input file.
    const char *target = has_output ? output : path;
    return save_container_or_say(in.c, target, "; the file is as it was") ? 0 : 1;
}

// ---- get -----------------------------------------------------------------

int run_get(const char *path, const char *atom_path, const char *as) {
    // --as is checked, and the path parsed, before the file is loaded. A bad argument therefore
    // fails without reading the file.
    enum As { kHexOut, kTextOut, kRawOut, kIntOut, kUintOut, kTypeOut } mode;
    const std::string_view a(as);
    if (a == "hex") mode = kHexOut;
    else if (a == "text") mode = kTextOut;
    else if (a == "raw") mode = kRawOut;
    else if (a == "int") mode = kIntOut;
    else if (a == "uint") mode = kUintOut;
    else if (a == "type") mode = kTypeOut;
    else {
        tool_error("--as=%s: use hex, text, raw, int, uint or type", as);
        return 1;
    }
    AtomPath steps;
    Text why;
    if (nr_path_parse(atom_path, &steps.p, why.out()) != 0) {
        tool_error("%s: --get=%s: bad path: %s", shown_path(path).c_str(), atom_path, why.c_str());
        return 1;
    }
    Document in;
    if (!load_document(path, &in)) return 1;
    int32_t found = 0;
    // A negative atom means the path did not resolve. `found` tells how many steps did resolve,
    // and that count shapes the message about what is missing.
    const QTAtom atom = nr_path_resolve(in.c, &steps.p, &found, nullptr);
    if (atom < 0) {
        Text missing(nr_path_missing_words(in.c, &steps.p, found));
        tool_error("%s: %s", shown_path(path).c_str(), missing.c_str());
        return 1;
    }
    OutSink out(STDOUT_FILENO);
    // An atom with children is printed as JSON whatever --as says. Only a leaf is printed in the
    // --as form.
    if (nr_atom_child_count(in.c, atom) != 0) {
        // Damage inside the subtree ends the JSON at the damage, still
        // whole; the status says the data is not all there.
        const int written = nr_json_write_atom(in.c, atom, steps.p.count, 0, out.writer());
        if (written > 0) return output_failed(written);
        out.put('\n');
        // Reached only for a negative result, since positive results have already returned. The
        // partial JSON is flushed to standard output first, then the error is printed and the exit
        // status is 1.
        if (written != 0) {
            if (!out.flush()) return output_failed(out.error());
            const std::string where = quoted_path(steps.p, steps.p.count);
            Text words;
            nr_document_damage(in.c, words.out());
            tool_error("%s: %s is damaged, %s; the atoms after the damage are left out; run tessik --check",
                       shown_path(path).c_str(), where.c_str(), words.c_str());
            return 1;
        }
        return out.flush() ? 0 : output_failed(out.error());
    }
    const unsigned char *data = nullptr;
    const int32_t size = nr_atom_data(in.c, atom, &data);
    // A negative size means the leaf's data cannot be read because the container is damaged.
    if (size < 0) {
        Text damage;
        nr_document_damage(in.c, damage.out());
        tool_error("%s: %s cannot be read: damaged container%s%s; run tessik --check", shown_path(path).c_str(),
                   quoted_path(steps.p, steps.p.count).c_str(), damage.empty() ? "" : ", ", damage.c_str());
        return 1;
    }
    const unsigned char *bytes = data;
    const auto n = static_cast<size_t>(size);
    const bool want_int = mode == kIntOut || mode == kUintOut;
    // int and uint need 1, 2, 4 or 8 bytes, and type needs exactly 4. For example, a 3-byte value
    // with --as=int is refused.
    if ((want_int && n != 1 && n != 2 && n != 4 && n != 8) || (mode == kTypeOut && n != 4)) {
        tool_error("%s: '%s' holds %zu bytes; --as=%s reads %s", shown_path(path).c_str(),
                   path_string(steps.p, steps.p.count).c_str(), n, as, want_int ? "1, 2, 4 or 8" : "4");
        return 1;
    }
    switch (mode) {
    case kHexOut: {
        // Digits go straight into the sink's buffer, high nibble first. Byte 167 gives kHex[10]
        // then kHex[7].
        std::string &buf = out.buffer();
        for (size_t i = 0; i < n; ++i) {
            buf.push_back(kHex[bytes[i] >> 4]);
            buf.push_back(kHex[bytes[i] & 15]);
            // True at i = 65535, 131071 and so on, so the buffer is offered for flushing once per
            // 65536 bytes.
            if ((i & 0xffff) == 0xffff) out.maybe_flush();
        }
        out.put('\n');
        break;
    }
    case kTextOut:
    case kRawOut:
        // raw writes the bytes exactly, with no newline. text adds a newline. An empty value
        // prints nothing, or a bare newline for text.
        if (n > 0) out.put(std::string_view(reinterpret_cast<const char *>(bytes), n));
        if (mode == kTextOut) out.put('\n');
        break;
    case kIntOut:
    case kUintOut: {
        uint64_t v = 0;
        // The first byte is the most significant: bytes 01 02 give 258.
        for (size_t i = 0; i < n; ++i) v = v << 8 | bytes[i];
        char text[32];
        if (mode == kUintOut) {
            std::snprintf(text, sizeof text, "%llu\n", static_cast<unsigned long long>(v));
        } else {
            const unsigned bits = static_cast<unsigned>(n * 8);
            // Sign-extend from the value's own width.
            if (bits < 64 && (v >> (bits - 1)) != 0) v |= ~uint64_t{0} << bits;
            std::snprintf(text, sizeof text, "%lld\n", static_cast<long long>(v));
        }
        out.put(text);
        break;
    }
    case kTypeOut:
        // The four bytes are read as one big-endian type code.
        out.put(Text(nr_type_text(static_cast<QTAtomType>(bytes[0]) << 24 | static_cast<QTAtomType>(bytes[1]) << 16 |
                                  static_cast<QTAtomType>(bytes[2]) << 8 | bytes[3]))
                    .c_str());
        out.put('\n');
        break;
    }
    return out.flush() ? 0 : output_failed(out.error());
}

// ---- check ---------------------------------------------------------------

struct Check {
    OutSink *out;
    std::string prefix;  // "FILE: "
    int errors = 0;
    int warnings = 0;

    // Callback for nr_check_document. Each finding becomes one line, such as "FILE: warning:
    // text", and is counted as an error or a warning. The callback returns 0 for every finding.
    static int line(void *context, const NRFinding *f) {
        auto *k = static_cast<Check *>(context);
        k->out->put(k->prefix);
        k->out->put(f->error ? "error: " : "warning: ");
        k->out->put(f->text);
        k->out->put('\n');
        ++(f->error ? k->errors : k->warnings);
        return 0;
    }
};

}  // namespace

int run_check(const char *path, bool strict) {
    Document in;
    if (!load_document(path, &in)) return 1;
    OutSink out(STDOUT_FILENO);
    Check k{&out, shown_path(path) + ": "};
    nr_check_document(in.c, Check::line, &k);
    if (!out.flush()) return output_failed(out.error());
    // A write failure wins over the verdict. Otherwise the exit status is 1 for any error, or for
    // any warning under --strict.
    return k.errors > 0 || (strict && k.warnings > 0) ? 1 : 0;
}

// Returns -1 when no verb is given, so the caller goes on to its other modes. Misuse ends with 2
// when --diff is given (run_diff's status for trouble) and with 1 otherwise.
int run_verbs(int argc, char *argv[]) {
    const char *get = nullptr;
    const char *other = nullptr;
    const bool has_get = nr_find_arg(argc, argv, "get", nullptr, &get) != 0;
    const bool check = nr_find_arg(argc, argv, "check", nullptr, nullptr) != 0;
    const bool diff = nr_find_arg(argc, argv, "diff", nullptr, &other) != 0;
    std::vector<Edit> edits;
    scan_edits(argc, argv, &edits);
    // Every --set and --remove together count as one verb, so the two may be mixed in one command.
    const int verbs = has_get + check + diff + !edits.empty();
    if (verbs == 0) return -1;
    const int failure = diff ? 2 : 1;
    if (verbs > 1) {
        tool_error("use one of --get, --set/--remove, --check and --diff at a time");
        return failure;
    }
    // Only the first complaint is shown: a bare --get, then a bare --diff, then the first bare
    // edit in command-line order.
    const char *bare = has_get && !has_value(argc, argv, "get")     ? "--get needs a path: --get=PATH"
                       : diff && !has_value(argc, argv, "diff")     ? "--diff needs the other file: --diff=OTHER"
                       : nullptr;
    for (const Edit &e : edits) {
        if (bare == nullptr && e.arg == nullptr)
            bare = e.remove ? "--remove needs a path: --remove=PATH" : "--set needs a path and a value: --set=PATH=KIND:VALUE";
    }
    if (bare != nullptr) {
        tool_error("%s", bare);
        return failure;
    }
    const char *path = nullptr;
    if (!nr_find_arg(argc, argv, "1", nullptr, &path)) {
        tool_error("name the settings file to work on");
        return failure;
    }
    if (diff) return run_diff(path, other);
    if (check) return run_check(path, nr_find_arg(argc, argv, "strict", nullptr, nullptr) != 0);
    // --as falls back to "hex" when it is not given.
    if (has_get) return run_get(path, get, nr_find_arg_string(argc, argv, "as", 0, "hex"));
    return run_edits(path, edits, argc, argv);
}
