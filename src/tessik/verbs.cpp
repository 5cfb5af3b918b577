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

#include "tessik/common.h"
#include "tessik/json.h"
#include "tessik/json_mode.h"
#include "tessik/paths.h"

namespace {

constexpr const char kHex[] = "0123456789abcdef";

// Owns a loaded container.
struct Loaded {
    QTAtomContainer c = nullptr;
    bool was_json = false;
    ~Loaded() {
        if (c != nullptr) QTDisposeAtomContainer(c);
    }
};

bool load(const char *path, Loaded *in) {
    std::string error;
    if (load_input(path, &in->c, &in->was_json, &error) != 0 || in->c == nullptr) {
        tool_error("%s: %s", shown_path(path).c_str(), error.c_str());
        return false;
    }
    return true;
}

std::string quoted_path(const std::vector<PathStep> &steps, size_t count) {
    return count == 0 ? std::string("the root") : "'" + path_text(steps, count) + "'";
}

// The reason a path leads nowhere: the first step that is not there, and
// whether damage may be what hides it (a whole walk, on this failure path only).
std::string not_found(QTAtomContainer c, const std::vector<PathStep> &steps, size_t found) {
    const PathStep &s = steps[found];
    std::string why = "no atom at '" + path_text(steps, steps.size()) + "': no '" +
                      step_text(s.type, s.id, s.has_id) + "' under " + quoted_path(steps, found);
    if (nr_walk_container(c, nullptr, nullptr) != 0) why += ", and the file is damaged; run tessik --check";
    return why;
}

// The value of every --set and --remove on the command line, in order, with
// the same prefix matching as the other options (a bare one has no value).
struct Edit {
    bool remove;
    const char *arg;
};

// True when some --NAME on the command line came with "=" and a value (a
// bare --get or --diff names nothing, though the option scanner reads it as
// "1").
bool has_value(int argc, char *argv[], const char *name) {
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0 && argv[i][prefix.size()] != '\0') return true;
    }
    return false;
}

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

// ---- values --------------------------------------------------------------

bool read_file_bytes(const char *name, std::string *bytes, std::string *error) {
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        *error = "cannot read '" + shown_path(name) + "': " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        *error = "cannot read '" + shown_path(name) + "': " + std::strerror(EISDIR);
        return false;
    }
    char buf[64 * 1024];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read '" + shown_path(name) + "': " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes->append(buf, static_cast<size_t>(n));
        if (bytes->size() > INT32_MAX / 2) {
            *error = "'" + shown_path(name) + "' is too big for an atom";
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

// An integer value of `bits` bits, big-endian: anything from the signed
// minimum to the unsigned maximum fits.
bool parse_int_value(std::string_view text, int bits, std::string *bytes, std::string *error) {
    const std::string s(text);
    const bool negative = !s.empty() && s[0] == '-';
    char *end = nullptr;
    errno = 0;
    uint64_t value = 0;
    bool fits = true;
    if (negative) {
        const long long v = std::strtoll(s.c_str(), &end, 10);
        const long long min = bits == 64 ? INT64_MIN : -(1LL << (bits - 1));
        fits = errno == 0 && v >= min;
        value = static_cast<uint64_t>(v);
    } else {
        const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
        const uint64_t max = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
        fits = errno == 0 && v <= max;
        value = v;
    }
    if (s.empty() || end == nullptr || *end != '\0' || !(s[0] == '-' || s[0] == '+' || (s[0] >= '0' && s[0] <= '9'))) {
        *error = "'" + s + "' is not a decimal integer";
        return false;
    }
    if (!fits) {
        *error = s + " does not fit in " + std::to_string(bits) + " bits";
        return false;
    }
    for (int shift = bits - 8; shift >= 0; shift -= 8) bytes->push_back(static_cast<char>(value >> shift));
    return true;
}

// VALUE of --set: KIND:TEXT.
bool parse_value(std::string_view v, std::string *bytes, std::string *error) {
    const size_t colon = v.find(':');
    const std::string_view kind = colon == std::string_view::npos ? v : v.substr(0, colon);
    const std::string_view text = colon == std::string_view::npos ? std::string_view() : v.substr(colon + 1);
    if (colon == std::string_view::npos) {
        *error = "the value needs a kind: hex:, text:, int8:, int16:, int32:, int64:, type: or file:";
        return false;
    }
    if (kind == "hex") {
        if (text.size() % 2 != 0) {
            *error = "hex: needs an even number of hex digits";
            return false;
        }
        for (size_t i = 0; i < text.size(); i += 2) {
            const char *hi = std::strchr(kHex, text[i] | 0x20);
            const char *lo = std::strchr(kHex, text[i + 1] | 0x20);
            if (text[i] == '\0' || text[i + 1] == '\0' || hi == nullptr || lo == nullptr) {
                *error = "hex: character " + std::to_string(i + (hi == nullptr ? 1 : 2)) + " is not a hex digit";
                return false;
            }
            bytes->push_back(static_cast<char>((hi - kHex) * 16 + (lo - kHex)));
        }
        return true;
    }
    if (kind == "text") {
        bytes->assign(text);
        return true;
    }
    if (kind == "int8") return parse_int_value(text, 8, bytes, error);
    if (kind == "int16") return parse_int_value(text, 16, bytes, error);
    if (kind == "int32") return parse_int_value(text, 32, bytes, error);
    if (kind == "int64") return parse_int_value(text, 64, bytes, error);
    if (kind == "type") {
        QTAtomType type = 0;
        if (!parse_type_text(text, &type, error)) {
            *error = "type: " + *error;
            return false;
        }
        for (int shift = 24; shift >= 0; shift -= 8) bytes->push_back(static_cast<char>(type >> shift));
        return true;
    }
    if (kind == "file") return read_file_bytes(std::string(text).c_str(), bytes, error);
    *error = "unknown kind '" + std::string(kind) +
             "'; use hex:, text:, int8:, int16:, int32:, int64:, type: or file:";
    return false;
}

// ---- edits ---------------------------------------------------------------

// What a failed edit of the library means for the user: the damage's own
// words when the container is damaged, rather than a status number.
std::string status_reason(QTAtomContainer c, OSErr err) {
    if (err == memFullErr) return "out of memory, or the container would reach 2 GiB";
    const std::string damage = json_damage_words(c);
    if (!damage.empty()) return "the container is damaged, " + damage + "; run tessik --check";
    return "the library refused the edit (status " + std::to_string(err) + ")";
}

bool set_value(QTAtomContainer c, const std::vector<PathStep> &steps, const std::string &bytes,
               std::string *why) {
    if (steps.empty()) {
        *why = "the root takes no value; name an atom under it";
        return false;
    }
    size_t found = 0;
    QTAtom parent = 0;
    const QTAtom atom = resolve_path(c, steps, &found, &parent);
    const auto size = static_cast<int32_t>(bytes.size());
    if (atom > 0) {
        // An existing atom keeps its place and ID.
        const int32_t children = QTCountChildrenOfType(c, atom, 0);
        if (children != 0) {
            *why = quoted_path(steps, steps.size()) + " has " + std::to_string(children) +
                   " children; only a leaf takes a value";
            return false;
        }
        const OSErr err = TBSetAtomData(c, atom, size, bytes.data());
        if (err != noErr) *why = status_reason(c, err);
        return err == noErr;
    }
    for (size_t i = found; i < steps.size(); ++i) {
        const bool leaf = i + 1 == steps.size();
        QTAtom made = 0;
        const OSErr err = QTInsertChild(c, parent, steps[i].type, steps[i].has_id ? steps[i].id : 1, 1,
                                        leaf ? size : 0, leaf ? bytes.data() : nullptr, &made);
        if (err == notLeafAtomErr) {
            *why = quoted_path(steps, i) + " holds data, so it cannot take children";
            return false;
        }
        if (err == paramErr) {
            *why = quoted_path(steps, i) + " already has 65535 children";
            return false;
        }
        if (err != noErr) {
            *why = status_reason(c, err);
            return false;
        }
        parent = made;
    }
    return true;
}

bool remove_atom(QTAtomContainer c, const std::vector<PathStep> &steps, std::string *why) {
    if (steps.empty()) {
        *why = "the root cannot be removed";
        return false;
    }
    size_t found = 0;
    const QTAtom atom = resolve_path(c, steps, &found, nullptr);
    if (atom <= 0) {
        *why = not_found(c, steps, found);
        return false;
    }
    const OSErr err = QTRemoveAtom(c, atom);
    if (err != noErr) *why = status_reason(c, err);
    return err == noErr;
}

// True when both names lead to one file (the same inode).
bool same_file(const char *a, const char *b) {
    struct stat sa{};
    struct stat sb{};
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int run_edits(const char *path, const std::vector<Edit> &edits, int argc, char *argv[]) {
    const char *output = nullptr;
    const bool has_output = nr_find_arg(argc, argv, "output", nullptr, &output) != 0;
    const bool as_json = nr_find_arg(argc, argv, "json", nullptr, nullptr) != 0;
    if (has_output && (!output_has_value(argc, argv) || *output == '\0')) {
        tool_error("--output needs a file name: --output=OUT");
        return 1;
    }
    Loaded in;
    if (!load(path, &in)) return 1;
    if (in.was_json && !as_json && (!has_output || same_file(path, output))) {
        tool_error("%s: a JSON document is not overwritten with a container; give --output=OUT with another "
                   "file, or --json to print the edited document",
                   shown_path(path).c_str());
        return 1;
    }
    for (const Edit &e : edits) {
        const char *option = e.remove ? "--remove" : "--set";
        std::string_view arg(e.arg);
        std::string_view path_part = arg;
        std::string bytes;
        std::string why;
        if (!e.remove) {
            const size_t eq = arg.find('=');
            if (eq == std::string_view::npos) {
                tool_error("%s: %s=%s: give PATH=KIND:VALUE", shown_path(path).c_str(), option, e.arg);
                return 1;
            }
            path_part = arg.substr(0, eq);
            if (!parse_value(arg.substr(eq + 1), &bytes, &why)) {
                tool_error("%s: %s=%s: %s", shown_path(path).c_str(), option, e.arg, why.c_str());
                return 1;
            }
        }
        std::vector<PathStep> steps;
        if (!parse_atom_path(path_part, &steps, &why)) {
            tool_error("%s: %s=%s: bad path: %s", shown_path(path).c_str(), option, e.arg, why.c_str());
            return 1;
        }
        const bool ok = e.remove ? remove_atom(in.c, steps, &why) : set_value(in.c, steps, bytes, &why);
        if (!ok) {
            tool_error("%s: %s=%s: %s; nothing was written", shown_path(path).c_str(), option, e.arg, why.c_str());
            return 1;
        }
    }
    if (as_json) {
        // An edited container is sound, so the document has no damage.
        if (has_output) return write_document_file(in.c, path, output) == 0 ? 0 : 1;
        OutSink out(STDOUT_FILENO);
        json_write_document(out, in.c, path);
        return out.flush() ? 0 : output_failed(out.error());
    }
    const char *target = has_output ? output : path;
    std::string reason;
    if (save_container_file(in.c, target, &reason) != 0) {
        tool_error("%s: could not save: %s; the file is as it was", shown_path(target).c_str(), reason.c_str());
        return 1;
    }
    return 0;
}

// ---- get -----------------------------------------------------------------

int run_get(const char *path, const char *atom_path, const char *as) {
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
    std::vector<PathStep> steps;
    std::string why;
    if (!parse_atom_path(atom_path, &steps, &why)) {
        tool_error("%s: --get=%s: bad path: %s", shown_path(path).c_str(), atom_path, why.c_str());
        return 1;
    }
    Loaded in;
    if (!load(path, &in)) return 1;
    size_t found = 0;
    const QTAtom atom = resolve_path(in.c, steps, &found, nullptr);
    if (atom < 0) {
        tool_error("%s: %s", shown_path(path).c_str(), not_found(in.c, steps, found).c_str());
        return 1;
    }
    OutSink out(STDOUT_FILENO);
    if (QTCountChildrenOfType(in.c, atom, 0) != 0) {
        // Damage inside the subtree ends the JSON at the damage, still
        // whole; the status says the data is not all there.
        const bool damaged = json_write_atom(out, in.c, atom, static_cast<int32_t>(steps.size()), 0) != 0;
        out.put('\n');
        if (damaged) {
            if (!out.flush()) return output_failed(out.error());
            const std::string where = quoted_path(steps, steps.size());
            tool_error("%s: %s is damaged, %s; the atoms after the damage are left out; run tessik --check",
                       shown_path(path).c_str(), where.c_str(), json_damage_words(in.c).c_str());
            return 1;
        }
        return out.flush() ? 0 : output_failed(out.error());
    }
    int32_t size = 0;
    Ptr data = nullptr;
    if (QTGetAtomDataPtr(in.c, atom, &size, &data) != noErr) {
        const std::string damage = json_damage_words(in.c);
        tool_error("%s: %s cannot be read: damaged container%s%s; run tessik --check", shown_path(path).c_str(),
                   quoted_path(steps, steps.size()).c_str(), damage.empty() ? "" : ", ", damage.c_str());
        return 1;
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    const auto n = static_cast<size_t>(size);
    const bool want_int = mode == kIntOut || mode == kUintOut;
    if ((want_int && n != 1 && n != 2 && n != 4 && n != 8) || (mode == kTypeOut && n != 4)) {
        tool_error("%s: '%s' holds %zu bytes; --as=%s reads %s", shown_path(path).c_str(),
                   path_text(steps, steps.size()).c_str(), n, as, want_int ? "1, 2, 4 or 8" : "4");
        return 1;
    }
    switch (mode) {
    case kHexOut: {
        std::string &buf = out.buffer();
        for (size_t i = 0; i < n; ++i) {
            buf.push_back(kHex[bytes[i] >> 4]);
            buf.push_back(kHex[bytes[i] & 15]);
            if ((i & 0xffff) == 0xffff) out.maybe_flush();
        }
        out.put('\n');
        break;
    }
    case kTextOut:
    case kRawOut:
        if (n > 0) out.put(std::string_view(reinterpret_cast<const char *>(bytes), n));
        if (mode == kTextOut) out.put('\n');
        break;
    case kIntOut:
    case kUintOut: {
        uint64_t v = 0;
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
        out.put(type_text(static_cast<QTAtomType>(bytes[0]) << 24 | static_cast<QTAtomType>(bytes[1]) << 16 |
                          static_cast<QTAtomType>(bytes[2]) << 8 | bytes[3]));
        out.put('\n');
        break;
    }
    return out.flush() ? 0 : output_failed(out.error());
}

// ---- check ---------------------------------------------------------------

struct Check {
    QTAtomContainer c;
    OutSink *out;
    std::string prefix;  // "FILE: "
    int errors = 0;
    int warnings = 0;

    void line(bool error, const std::string &text) {
        out->put(prefix);
        out->put(error ? "error: " : "warning: ");
        out->put(text);
        out->put('\n');
        ++(error ? errors : warnings);
    }
};

std::string atom_name(QTAtomType type, QTAtomID id) { return "'" + type_text(type) + "'[" + std::to_string(id) + "]"; }

std::string bytes_word(int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

int check_leave(void *context, const NRAtomInfo *a) {
    auto *k = static_cast<Check *>(context);
    if (a->child_count != 0 && a->slack_size > 0)
        k->line(false, bytes_word(a->slack_size) + " at offset " + std::to_string(a->slack_offset) +
                           " after the last child of atom " + atom_name(a->type, a->id) + " at offset " +
                           std::to_string(a->atom) + " belong to no atom");
    return 0;
}

int check_damage(void *context, const NRWalkDamage *d) {
    auto *k = static_cast<Check *>(context);
    const std::string at = " at offset " + std::to_string(d->offset);
    if (d->kind == kNRDamageNoRoot) {
        if (d->claimed < 0)
            k->line(true, "the file is " + bytes_word(GetHandleSize(k->c)) +
                              " long, too short for the 12-byte header and a 20-byte root atom");
        else if (d->claimed < 20)
            k->line(true, "the root atom" + at + " claims " + bytes_word(d->claimed) + ", less than its 20-byte header");
        else
            k->line(true, "the file ends " + bytes_word(d->claimed - d->room) + " before the root atom does");
        return 0;
    }
    const std::string parent = atom_name(d->parent_type, d->parent_id);
    if (d->kind == kNRDamageNesting) {
        k->line(true, "atom" + at + " under " + parent + " is nested deeper than " +
                          std::to_string(kQTMaxAtomNesting) + " levels; it and its children are not read");
        return 0;
    }
    const std::string counts = parent + " counts " + std::to_string(d->child_count) + " children";
    if (d->room <= 0) {
        k->line(true, "atom " + counts + ", but its data ends" + at + " after child " +
                          std::to_string(d->child_index - 1));
    } else if (d->claimed < 0) {
        k->line(true, "child " + std::to_string(d->child_index) + " of atom " + parent + at +
                          " needs a 20-byte header, but its parent has " + bytes_word(d->room) + " left");
    } else {
        TBAtomHeader h{};
        TBGetAtomHeader(k->c, d->offset, &h);
        const std::string child = "atom " + atom_name(h.type, h.id) + at;
        if (d->claimed < 20)
            k->line(true, child + " claims " + bytes_word(d->claimed) + ", less than its 20-byte header");
        else
            k->line(true, child + " claims " + bytes_word(d->claimed) + ", but its parent " + parent + " has " +
                              std::to_string(d->room) + " left");
    }
    if (d->room > 0 && d->child_index < d->child_count)
        k->line(true, "atom " + counts + "; children " + std::to_string(d->child_index + 1) + " to " +
                          std::to_string(d->child_count) + " are not read");
    return 0;
}

}  // namespace

int run_check(const char *path, bool strict) {
    Loaded in;
    if (!load(path, &in)) return 1;
    OutSink out(STDOUT_FILENO);
    Check k{in.c, &out, shown_path(path) + ": "};
    NRWalkVisitor visitor{};
    visitor.leave = check_leave;
    visitor.damage = check_damage;
    nr_walk_container(in.c, &visitor, &k);
    NRContainerLayout layout{};
    if (nr_container_layout(in.c, &layout) == noErr && layout.root_size != 0 && layout.trailing_size > 0)
        k.line(false, bytes_word(layout.trailing_size) + " at offset " + std::to_string(layout.trailing_offset) +
                          " after the root atom belong to no atom");
    if (!out.flush()) return output_failed(out.error());
    return k.errors > 0 || (strict && k.warnings > 0) ? 1 : 0;
}

int run_verbs(int argc, char *argv[]) {
    const char *get = nullptr;
    const char *other = nullptr;
    const bool has_get = nr_find_arg(argc, argv, "get", nullptr, &get) != 0;
    const bool check = nr_find_arg(argc, argv, "check", nullptr, nullptr) != 0;
    const bool diff = nr_find_arg(argc, argv, "diff", nullptr, &other) != 0;
    std::vector<Edit> edits;
    scan_edits(argc, argv, &edits);
    const int verbs = has_get + check + diff + !edits.empty();
    if (verbs == 0) return -1;
    const int failure = diff ? 2 : 1;
    if (verbs > 1) {
        tool_error("use one of --get, --set/--remove, --check and --diff at a time");
        return failure;
    }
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
    if (has_get) return run_get(path, get, nr_find_arg_string(argc, argv, "as", 0, "hex"));
    return run_edits(path, edits, argc, argv);
}
