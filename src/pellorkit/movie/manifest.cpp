// manifest.cpp - reading back the manifest that an extraction of a movie's
// containers leaves in its folder (manifest.json): which files it wrote,
// with their digests, so that a later extraction knows them from files it
// did not write. The manifest's other members are for people and scripts;
// only `files[].file` and `files[].sha256` are read here.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// As in json.cpp: the reader's templates must be the same in every file
// (SSE2 scanning, which reads whole 16-byte blocks, hence the padding below).
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "pellorkit.h"
#include "pellorkit/document/document.h"

namespace {

bool one_component(const std::string &name) {
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool digest(const std::string &v) {
    if (v.size() != 64) return false;
    for (const char c : v)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// One entry of `files` as read: its two members when they are strings.
struct Entry {
    bool is_object = false;
    bool has_file = false, has_sha = false;
    std::string file, sha256;
};

// The events of the manifest, read in place (SAX, like the JSON document
// reader): a document tree would go through RapidJSON's value stack, whose
// first push offsets a null pointer. Only the root object's `files` array
// and its entries' `file` and `sha256` strings are kept.
struct ManifestEvents : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ManifestEvents> {
    int depth = 0;             // containers open
    bool root_object = false;  // the document is an object
    bool files_seen = false;   // the root has `files`, an array
    bool in_files = false;     // inside that array
    std::string root_key, entry_key;
    std::vector<Entry> entries;

    void scalar_string(const char *s, rapidjson::SizeType n, bool is_string) {
        if (in_files && depth == 2) entries.emplace_back();  // an entry that is not an object
        if (in_files && depth == 3 && is_string) {
            Entry &e = entries.back();
            if (entry_key == "file") e.has_file = true, e.file.assign(s, n);
            if (entry_key == "sha256") e.has_sha = true, e.sha256.assign(s, n);
        } else if (in_files && depth == 3) {
            if (entry_key == "file") entries.back().has_file = false;
            if (entry_key == "sha256") entries.back().has_sha = false;
        }
    }
    bool Default() {
        scalar_string(nullptr, 0, false);
        return true;
    }
    bool String(const char *s, rapidjson::SizeType n, bool) {
        scalar_string(s, n, true);
        return true;
    }
    // The parser recurses once per level: it stops at the first one past
    // the limit.
    bool too_deep = false;
    bool deeper() {
        if (depth < kNRJsonMostNesting) return false;
        too_deep = true;
        return true;
    }
    bool StartObject() {
        if (deeper()) return false;
        if (depth == 0) root_object = true;
        if (in_files && depth == 2) entries.push_back(Entry{true, false, false, {}, {}});
        if (in_files && depth == 3) scalar_string(nullptr, 0, false);
        ++depth;
        return true;
    }
    bool Key(const char *s, rapidjson::SizeType n, bool) {
        if (depth == 1) root_key.assign(s, n);
        if (in_files && depth == 3) entry_key.assign(s, n);
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        --depth;
        return true;
    }
    bool StartArray() {
        if (deeper()) return false;
        if (depth == 1 && root_object && root_key == "files" && !files_seen) {
            files_seen = in_files = true;
        } else {
            if (in_files && depth == 2) entries.emplace_back();
            if (in_files && depth == 3) scalar_string(nullptr, 0, false);
        }
        ++depth;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        --depth;
        if (in_files && depth == 1) in_files = false;
        return true;
    }
};

}  // namespace

extern "C" {

int nr_manifest_files(const char *text, size_t length, NRManifestFile **files, int32_t *count, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (files == nullptr || count == nullptr) return -1;
    *files = nullptr;
    *count = 0;
    if (text == nullptr) {
        nr::set_reason(reason, "no manifest");
        return -1;
    }
    if (length > kNRManifestMostBytes) {
        nr::set_reason(reason, "the manifest holds " + std::to_string(length) +
                                   " bytes, more than an extraction writes (" +
                                   std::to_string(kNRManifestMostBytes) + ")");
        return -2;
    }
    // Read in place, with the NULs that the 16-byte scans may reach.
    std::string copy(text, length);
    copy.append(nr::kJsonPadding, '\0');
    ManifestEvents events;
    rapidjson::Reader reader;
    rapidjson::InsituStringStream stream(copy.data());
    const rapidjson::ParseResult r = reader.Parse<rapidjson::kParseInsituFlag>(stream, events);
    if (events.too_deep) {
        // The parser stands just past the bracket that went too deep.
        const size_t at = r.Offset() > 0 ? r.Offset() - 1 : 0;
        nr::set_reason(reason, nr::json_nesting_words() + " at byte " + std::to_string(at));
        return -2;
    }
    if (r.IsError() || stream.Tell() < length) {
        const rapidjson::ParseErrorCode code = r.IsError() ? r.Code() : rapidjson::kParseErrorDocumentRootNotSingular;
        nr::set_reason(reason, std::string("not JSON: ") + rapidjson::GetParseError_En(code) + " at byte " +
                                   std::to_string(r.IsError() ? r.Offset() : stream.Tell()));
        return -1;
    }
    if (!events.files_seen) {
        nr::set_reason(reason, "no \"files\" array");
        return -1;
    }
    const std::vector<Entry> &list = events.entries;
    if (list.size() > 100000000u) {
        nr::set_reason(reason, "too many files");
        return -1;
    }
    auto *out = static_cast<NRManifestFile *>(std::calloc(list.empty() ? 1 : list.size(), sizeof(NRManifestFile)));
    if (out == nullptr) {
        nr::set_reason(reason, "out of memory");
        return -1;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        const Entry &entry = list[i];
        if (!entry.is_object || !entry.has_file || !one_component(entry.file) || !entry.has_sha ||
            !digest(entry.sha256)) {
            nr::set_reason(reason, "/files/" + std::to_string(i) +
                                       ": needs \"file\", a name in the folder, and \"sha256\", 64 lowercase hex digits");
            nr_manifest_files_dispose(out, static_cast<int32_t>(i));
            return -1;
        }
        out[i].name = strdup(entry.file.c_str());
        std::memcpy(out[i].sha256, entry.sha256.c_str(), 65);
        if (out[i].name == nullptr) {
            nr::set_reason(reason, "out of memory");
            nr_manifest_files_dispose(out, static_cast<int32_t>(i + 1));
            return -1;
        }
    }
    *files = out;
    *count = static_cast<int32_t>(list.size());
    return 0;
}

void nr_manifest_files_dispose(NRManifestFile *files, int32_t count) {
    if (files == nullptr) return;
    for (int32_t i = 0; i < count; ++i) std::free(files[i].name);
    std::free(files);
}

}  // extern "C"
