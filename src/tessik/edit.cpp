// edit.cpp - --set and --remove: every edit is made on the loaded copy in
// memory, in command line order, and the result is saved once (or printed
// as JSON with --json); any failure leaves the file as it was. An edit that
// saves over its input holds the file's edit lock from before the load to
// after the save, so that two edits of one file are applied one after the
// other.
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "tessik/common.h"
#include "tessik/modes.h"

namespace {

// True when both names lead to one file (the same inode).
bool same_file(const char *a, const char *b) {
    struct stat sa{};
    struct stat sb{};
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// How long a second edit of a file waits for the first.
constexpr int32_t kLockWaitMs = 10 * 1000;

// Owns the edit lock of a file.
struct EditLock {
    NRDocumentLock *p = nullptr;
    EditLock() = default;
    ~EditLock() { nr_unlock_document(p); }
    EditLock(const EditLock &) = delete;
    EditLock &operator=(const EditLock &) = delete;
};

}  // namespace

int run_edit(const Options &o, const Source &source) {
    const char *path = source.name;
    const char *output = o.output.value;
    const bool has_output = o.output.given;
    const bool as_json = o.json.given;
    if (has_output && !o.output.has_value) {
        tool_error("--output needs a file name: --output=OUT");
        return 1;
    }
    EditLock lock;
    // A held container has no file of its own to lock: its save_back
    // writes it where it came from.
    if (source.held == nullptr && (has_output ? same_file(path, output) : !as_json)) {
        Text why;
        if (nr_lock_document(path, kLockWaitMs, &lock.p, why.out()) != 0) {
            tool_error("%s: %s; nothing was written", shown_name(source).c_str(), why.c_str());
            return 1;
        }
    }
    Document in;
    if (!load_document(source, &in)) return in.status;
    if (refuse_other_form(path, in.form, output, as_json ? kNRFormJSON : kNRFormContainer)) return 1;
    if (in.was_json() && !as_json && (!has_output || same_file(path, output))) {
        tool_error("%s: a JSON document is not overwritten with a container; give --output=OUT with another "
                   "file, or --json to print the edited document",
                   shown_name(source).c_str());
        return 1;
    }
    for (const Edit &e : o.edits) {
        const char *option = e.remove ? "--remove" : "--set";
        std::string_view arg(e.arg);
        std::string path_part(arg);
        Text why;
        void *bytes = nullptr;
        int32_t size = 0;
        if (!e.remove) {
            const size_t eq = arg.find('=');
            if (eq == std::string_view::npos) {
                tool_error("%s: %s=%s: give PATH=KIND:VALUE", shown_name(source).c_str(), option, e.arg);
                return 1;
            }
            path_part = std::string(arg.substr(0, eq));
            const std::string_view kind_value = arg.substr(eq + 1);
            if (kind_value.substr(0, 6) == "value:") {
                // The library reads the path, encodes the value at its place and sets it.
                const int status = nr_edit_set_value(in.c, source.family, path_part.c_str(), e.arg + eq + 1 + 6,
                                                     o.parents.given ? kNREditParents : 0, why.out());
                if (status != 0) {
                    tool_error("%s: %s=%s: %s%s", shown_name(source).c_str(), option, e.arg, why.c_str(),
                               status == -2 ? "; nothing was written" : "");
                    return 1;
                }
                continue;
            } else if (nr_value_parse(e.arg + eq + 1, &bytes, &size, why.out()) != 0) {
                tool_error("%s: %s=%s: %s", shown_name(source).c_str(), option, e.arg, why.c_str());
                return 1;
            }
        }
        Text value(static_cast<char *>(bytes));
        AtomPath atom_path;
        if (nr_path_parse_in(in.c, source.family, path_part.c_str(), &atom_path.p, why.out()) != 0) {
            tool_error("%s: %s=%s: bad path: %s", shown_name(source).c_str(), option, e.arg, why.c_str());
            return 1;
        }
        const int status = e.remove ? nr_edit_remove(in.c, &atom_path.p, why.out())
                                    : nr_edit_set_with(in.c, &atom_path.p, value.p, size,
                                                       o.parents.given ? kNREditParents : 0, why.out());
        if (status != 0) {
            tool_error("%s: %s=%s: %s; nothing was written", shown_name(source).c_str(), option, e.arg, why.c_str());
            return 1;
        }
    }
    if (as_json) {
        // An edited container is sound, so the document has no damage.
        if (has_output) return write_document_file(in.c, path, output) == 0 ? 0 : 1;
        OutSink out(STDOUT_FILENO);
        const int status = nr_json_write_document(in.c, path, out.writer());
        if (status > 0) return output_failed(status);
        return out.flush() ? 0 : output_failed(out.error());
    }
    return save_document(source, in.c, has_output ? output : nullptr, "; the file is as it was") ? 0 : 1;
}
