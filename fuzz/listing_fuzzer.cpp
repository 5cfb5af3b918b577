// listing_fuzzer - the library's checked walk and everything that reports
// on it, over arbitrary bytes: the bytes are saved as a settings file,
// loaded back through the loader, walked (every atom and leaf must lie in
// the block, in stored order), checked and written as JSON; the three must
// agree on whether there is damage. Reports go to /dev/null.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "pellorkit.h"
#include "toolbox/toolbox.h"

namespace {

struct WalkCheck {
    const unsigned char *base;
    uint64_t size;
    int64_t last = -1;
    int atoms = 0;
};

int check_enter(void *context, const NRAtomInfo *atom) {
    auto *w = static_cast<WalkCheck *>(context);
    const uint64_t off = static_cast<uint64_t>(atom->atom);
    if (off + atom->size > w->size || atom->size < 20 || static_cast<int64_t>(off) <= w->last) std::abort();
    if (atom->depth < 0 || atom->depth > kQTMaxAtomNesting) std::abort();
    if (atom->data != nullptr) {
        if (atom->data != w->base + off + 20 || static_cast<uint32_t>(atom->data_size) != atom->size - 20)
            std::abort();
    }
    w->last = static_cast<int64_t>(off);
    ++w->atoms;
    return 0;
}

int check_leave(void *context, const NRAtomInfo *atom) {
    auto *w = static_cast<WalkCheck *>(context);
    if (atom->slack_size < 0 || static_cast<uint64_t>(atom->slack_offset) + atom->slack_size > w->size)
        std::abort();
    return 0;
}

int count_errors(void *context, const NRFinding *finding) {
    if (finding->text == nullptr || finding->text[0] == '\0') std::abort();
    if (finding->error) ++*static_cast<int *>(context);
    return 0;
}

int discard(void *, const char *, size_t) { return 0; }

char g_path[] = "/tmp/tessik-listing-fuzz-XXXXXX";

void remove_file() { unlink(g_path); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    std::setbuf(stdout, nullptr);
    const int fd = mkstemp(g_path);
    if (fd < 0) std::abort();
    close(fd);
    std::atexit(remove_file);
    EnterMovies();
    g_verbosity = 3;
    return 0;
}

// Counts the errors of nr_check_container() and sees that the findings
// come sorted by offset.
struct OrderedErrors {
    int errors = 0;
    int64_t last = -1;
    bool sorted = true;
    static int found(void *context, const NRFinding *f) {
        auto *o = static_cast<OrderedErrors *>(context);
        o->errors += f->error;
        o->sorted = o->sorted && f->offset >= o->last && f->path != nullptr;
        o->last = f->offset;
        return 0;
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 24) return 0;
    const int fd = open(g_path, O_WRONLY | O_TRUNC);
    if (fd < 0) std::abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    close(fd);

    QTAtomContainer container = nullptr;
    if (nr_file_to_atom_container(g_path, &container) != 0 || container == nullptr) std::abort();
    // The loader hands the bytes over as they stand.
    if (GetHandleSize(container) != static_cast<Size>(size) ||
        (size > 0 && std::memcmp(*container, data, size) != 0))
        std::abort();
    WalkCheck check{reinterpret_cast<const unsigned char *>(*container), size};
    const NRWalkVisitor visitor = {check_enter, check_leave, nullptr};
    const int walked = nr_walk_container(container, &visitor, &check);
    if (walked > 0) std::abort();
    int errors = 0;
    const int checked = nr_check_document(container, count_errors, &errors);
    const NRWriter writer{discard, nullptr};
    const int status = nr_json_write_document(container, "fuzz.st", &writer);
    // The walk, the check and the document meet the same damage.
    if ((walked == 0) != (status == 0) || (walked == 0) != (checked == 0) || checked != errors) std::abort();
    if (status > 0) std::abort();
    // The whole check (plausibility included) finds the same errors, sorted
    // by offset, and its verdict agrees with them.
    OrderedErrors whole;
    const int whole_errors = nr_check_container(container, kNRFamilyUnknown, OrderedErrors::found, &whole);
    if (whole_errors != errors || whole.errors != errors || !whole.sorted) std::abort();
    const int32_t verdict = nr_check_verdict(container, kNRFamilyUnknown, nullptr, nullptr);
    if ((errors == 0) != (verdict == kNRVerdictOk || verdict == kNRVerdictImplausible)) std::abort();
    // Nothing of this changes the container or leaves it locked.
    if (std::memcmp(*container, data, size) != 0 || QTGetContainerLockCount(container) != 0) std::abort();
    QTDisposeAtomContainer(container);
    return 0;
}
