// json_import_fuzzer - JSON import over arbitrary bytes. A document that is
// refused must say why and leave no container; one that is accepted must
// give a sound container whose own document reads back to the same bytes
// and is written again as the same text. The other readers of JSON take the
// same bytes: a salvage's reading of a document (from a file) and an
// extraction's manifest, which say why they refuse and hand out only what
// they promise.
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "json_check.h"

namespace {

void read_as_manifest(const uint8_t *data, size_t size) {
    NRManifestFile *files = nullptr;
    int32_t count = -1;
    char *reason = nullptr;
    const int status = nr_manifest_files(reinterpret_cast<const char *>(data), size, &files, &count, &reason);
    if (status != 0) {
        if ((status != -1 && status != -2) || files != nullptr || count != 0 || reason == nullptr)
            fail("manifest refused without a reason, or with files", reason != nullptr ? reason : "");
    } else {
        if (reason != nullptr || count < 0 || files == nullptr) fail("manifest read without its files", "");
        for (int32_t i = 0; i < count; ++i) {
            const std::string name = files[i].name;
            if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
                std::strlen(files[i].sha256) != 64)
                fail("manifest gave a name or digest it must refuse", name);
        }
    }
    nr_manifest_files_dispose(files, count);
    std::free(reason);
}

// The salvage reads a document from a file: here one in memory.
void read_as_salvage(const uint8_t *data, size_t size) {
    static const int fd = memfd_create("json_import_fuzzer", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    QTAtomContainer c = nullptr;
    char *reason = nullptr;
    const int status = nr_load_salvageable(path.c_str(), &c, nullptr, &reason);
    if (status < 0 && (c != nullptr || reason == nullptr)) fail("salvage reading refused without a reason", "");
    if (status >= 0 && (c == nullptr || reason != nullptr)) fail("salvage reading gave no container", "");
    if (c != nullptr) QTDisposeAtomContainer(c);
    std::free(reason);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    read_as_manifest(data, size);
    read_as_salvage(data, size);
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
