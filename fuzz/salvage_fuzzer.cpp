// salvage_fuzzer - the salvage over arbitrary bytes: it gives a container
// that is well formed with nothing after its root and passes the check
// without a finding, holding as many atoms as it says and at least as many
// as the walk of the input shows; or it gives nothing, with a status below
// zero. The input is never changed.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "container_check.h"
#include "pellorkit.h"
#include "toolbox/toolbox.h"

namespace {

int count_atom(void *context, const NRAtomInfo *) {
    ++*static_cast<int64_t *>(context);
    return 0;
}

int any_finding(void *context, const NRFinding *) {
    ++*static_cast<int *>(context);
    return 0;
}

int64_t atoms_of(QTAtomContainer c) {
    int64_t n = 0;
    const NRWalkVisitor v{count_atom, nullptr, nullptr};
    nr_walk_container(c, &v, &n);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 22) return 0;
    Handle in = NewHandle(static_cast<Size>(size));
    if (in == nullptr) std::abort();
    if (size > 0) std::memcpy(*in, data, size);
    const int64_t shown = atoms_of(in);
    NRSalvage s{};
    char *reason = nullptr;
    const int status = nr_salvage_container(in, &s, &reason);
    if (status < 0) {
        if (s.container != nullptr || s.change_count != 0 || reason == nullptr || shown != 0) std::abort();
    } else {
        const auto *b = reinterpret_cast<const unsigned char *>(*s.container);
        const size_t n = static_cast<size_t>(GetHandleSize(s.container));
        if (!ContainerWellFormed(b, n, true)) std::abort();
        int findings = 0;
        if (nr_check_document(s.container, any_finding, &findings) != 0 || findings != 0) std::abort();
        if (atoms_of(s.container) != s.atoms || s.atoms < shown) std::abort();
        if ((status == 0) != (s.change_count == 0)) std::abort();
        if (status == 0 && (n != size || std::memcmp(b, data, size) != 0)) std::abort();
        for (int32_t i = 0; i < s.change_count; ++i) {
            const NRSalvageChange &c = s.changes[i];
            if (c.offset < 0 || c.length <= 0 || static_cast<uint64_t>(c.offset + c.length) > size ||
                c.why == nullptr || c.why[0] == '\0')
                std::abort();
        }
    }
    if (size > 0 && std::memcmp(*in, data, size) != 0) std::abort();
    std::free(reason);
    nr_salvage_dispose(&s);
    DisposeHandle(in);
    return 0;
}
