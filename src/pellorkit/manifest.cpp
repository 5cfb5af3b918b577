// manifest.cpp - reading back the manifest that an extraction of a movie's
// containers leaves in its folder (manifest.json): which files it wrote,
// with their digests, so that a later extraction knows them from files it
// did not write. The manifest's other members are for people and scripts;
// only `files[].file` and `files[].sha256` are read here.
#include <cstdlib>
#include <cstring>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "pellorkit.h"
#include "pellorkit/document.h"

namespace {

bool one_component(const rapidjson::Value &v) {
    if (!v.IsString() || v.GetStringLength() == 0 || v.GetStringLength() > 255) return false;
    const std::string name(v.GetString(), v.GetStringLength());
    return name != "." && name != ".." && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool digest(const rapidjson::Value &v) {
    if (!v.IsString() || v.GetStringLength() != 64) return false;
    for (const char *p = v.GetString(); *p != '\0'; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
    return true;
}

}  // namespace

extern "C" {

// Returns 0 with *files set to a new array of *count entries, which the caller frees with
// nr_manifest_files_dispose(files, count); returns -1 otherwise, with *files NULL and *count 0.
// Any reason text is set through nr::set_reason.
int nr_manifest_files(const char *text, size_t length, NRManifestFile **files, int32_t *count, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    // Without places for the results there is nothing to clear, so this returns -1 without a
    // reason.
    if (files == nullptr || count == nullptr) return -1;
    *files = nullptr;
    *count = 0;
    if (text == nullptr) {
        nr::set_reason(reason, "no manifest");
        return -1;
    }
    rapidjson::Document doc;
    doc.Parse(text, length);
    if (doc.HasParseError()) {
        nr::set_reason(reason, std::string("not JSON: ") + rapidjson::GetParseError_En(doc.GetParseError()) +
                                   " at byte " + std::to_string(doc.GetErrorOffset()));
        return -1;
    }
    if (!doc.IsObject() || !doc.HasMember("files") || !doc["files"].IsArray()) {
        nr::set_reason(reason, "no \"files\" array");
        return -1;
    }
    const auto &list = doc["files"].GetArray();
    // The cap keeps the entry count within int32_t, so the casts to *count and to the dispose
    // count cannot overflow.
    if (list.Size() > 100000000u) {
        nr::set_reason(reason, "too many files");
        return -1;
    }
    // An empty array still gets a one-entry block, so success always gives a non-null array, here
    // with count 0.
    auto *out = static_cast<NRManifestFile *>(std::calloc(list.Size() == 0 ? 1 : list.Size(), sizeof(NRManifestFile)));
    if (out == nullptr) {
        nr::set_reason(reason, "out of memory");
        return -1;
    }
    for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
        const auto &entry = list[i];
        // The file name must be a single path component: non-empty, at most 255 bytes, not "." or
        // "..", and with no '/' or NUL byte. The digest must be exactly 64 characters of 0-9 and
        // a-f, so uppercase hex is refused.
        if (!entry.IsObject() || !entry.HasMember("file") || !one_component(entry["file"]) ||
            !entry.HasMember("sha256") || !digest(entry["sha256"])) {
            nr::set_reason(reason, "/files/" + std::to_string(i) +
                                       ": needs \"file\", a name in the folder, and \"sha256\", 64 lowercase hex digits");
            // Entries 0 to i-1 are filled by now, so only their names are freed.
            nr_manifest_files_dispose(out, static_cast<int32_t>(i));
            return -1;
        }
        out[i].name = strdup(entry["file"].GetString());
        // The digest check guarantees 64 characters, and the rapidjson string ends in NUL, so the
        // 65 bytes copied include the terminator.
        std::memcpy(out[i].sha256, entry["sha256"].GetString(), 65);
        if (out[i].name == nullptr) {
            nr::set_reason(reason, "out of memory");
            // Entry i's name is the null from strdup, so counting it in the dispose is harmless.
            nr_manifest_files_dispose(out, static_cast<int32_t>(i + 1));
            return -1;
        }
    }
    *files = out;
    *count = static_cast<int32_t>(list.Size());
    return 0;
}

void nr_manifest_files_dispose(NRManifestFile *files, int32_t count) {
    if (files == nullptr) return;
    for (int32_t i = 0; i < count; ++i) std::free(files[i].name);
    std::free(files);
}

}  // extern "C"
