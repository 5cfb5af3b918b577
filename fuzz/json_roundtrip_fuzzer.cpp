// json_roundtrip_fuzzer - container to JSON to container over arbitrary
// bytes: a sound container comes back byte for byte; a damaged one gives a
// whole document (it reads as far as its damage member) that import refuses
// for its damage.
#include <cstdint>
#include <cstring>
#include <string>

#include "json_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    QTAtomContainer c = NewHandle(static_cast<Size>(size));
    if (c == nullptr) return 0;
    if (size != 0) std::memcpy(*c, data, size);
    int status = 0;
    const std::string doc = json_of(c, &status);
    QTAtomContainer back = nullptr;
    std::string error;
    const int read = json_read(doc, &back, &error);
    if (status == 0) {
        if (read != 0) fail("the document of a sound container is refused", error + "\n" + doc);
        if (bytes_of(back) != bytes_of(c)) fail("the container differs after JSON and back", doc);
        QTDisposeAtomContainer(back);
    } else if (read == 0 || back != nullptr || error.rfind("/damage: ", 0) != 0) {
        fail("a damaged container's document is not refused for its damage", error + "\n" + doc);
    }
    if (!damage_words(c).empty() != (status != 0)) fail("the damage words disagree with the writer", doc);
    QTDisposeAtomContainer(c);
    return 0;
}
