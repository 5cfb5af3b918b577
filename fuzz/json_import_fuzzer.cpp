// json_import_fuzzer - JSON import over arbitrary bytes. A document that is
// refused must say why and leave no container; one that is accepted must
// give a sound container whose own document reads back to the same bytes
// and is written again as the same text.
#include <cstdint>
#include <string>

#include "json_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    QTAtomContainer c = nullptr;
    std::string error;
    const int status = json_read(std::string_view(reinterpret_cast<const char *>(data), size), &c, &error);
    if (status != 0) {
        if (c != nullptr || error.empty()) fail("refused without a reason, or with a container", error);
        return 0;
    }
    if (c == nullptr || !error.empty()) fail("accepted without a container", error);
    int written = 0;
    const std::string doc = json_of(c, &written);
    if (written != 0) fail("an imported container is damaged", doc);
    QTAtomContainer again = nullptr;
    if (json_read(doc, &again, &error) != 0) fail("own document refused", error);
    if (bytes_of(again) != bytes_of(c)) fail("own document gives other bytes", doc);
    if (json_of(again, &written) != doc) fail("document not written the same twice", doc);
    QTDisposeAtomContainer(again);
    QTDisposeAtomContainer(c);
    return 0;
}
