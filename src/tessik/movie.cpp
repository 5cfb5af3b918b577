// movie.cpp - the movie mode. For each container that the library finds in
// the movie it prints a heading line (track, handler, sample number or the
// atom's path, offset and size in the movie) and then the report of
// listing.cpp; or, with --extract=DIR, saves it as DIR/track1_sample0001.qtac
// and so on, with DIR/manifest.json listing them; or, with --json, writes one document (docs/movie.schema.json)
// whose containers carry the same members as the settings document. Damage
// in the movie goes to standard error with its offset (and, with --json,
// into the document too). In every form, damage anywhere (the movie's, a
// track's, a container's) makes the status 1.
#include "tessik/modes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pellorkit.h"
#include "tessik/common.h"
#include "tessik/listing.h"

namespace {

// The manifest that an extraction writes beside its files.
constexpr const char *kManifest = "manifest.json";

// The name an extracted container gets: "track1_sample0003.qtac" for a
// sample (the first of the samples that use its bytes), "track1_properties.qtac"
// for the media's properties (minf/code), else the track and the last step
// of its place ("track1_stsd1.qtac"). A name this run already gave gets the
// container's offset as well ("track1_stsd1_at1234.qtac").
// Whether the container is a track's media properties, the payload of minf/code.
bool is_properties(const NrMovieScan &scan, int32_t index) {
    const NrMovieContainer &c = scan.containers[index];
    return c.sample == 0 && c.description == 0 && c.atom >= 0 &&
           c.atom == nr_movie_walk_properties_atom(scan.walk, c.track);
}

std::string extract_name(const NrMovieScan &scan, int32_t index, std::set<std::string> *taken) {
    const NrMovieContainer &c = scan.containers[index];
    std::string name = "track" + std::to_string(c.track) + "_";
    if (c.sample != 0) {
        char number[16];
        std::snprintf(number, sizeof number, "%04u", c.sample);
        name += std::string("sample") + number;
    } else if (is_properties(scan, index)) {
        name += "properties";
    } else {
        Text place(nr_movie_container_place(&scan, index));
        const std::string p = place.c_str();
        for (const char ch : p.substr(p.rfind('/') + 1))
            if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) name += ch;
    }
    if (taken->count(name + ".qtac") != 0) name += "_at" + std::to_string(c.offset);
    name += ".qtac";
    taken->insert(name);
    return name;
}

// Whether `name` is one that extract_name() gives: "track", digits, "_",
// letters, digits and '_', ".qtac".
bool extraction_name(const std::string &name) {
    constexpr size_t kPrefix = 5, kSuffix = 5;  // "track", ".qtac"
    if (name.size() < kPrefix + 2 + kSuffix || name.compare(0, kPrefix, "track") != 0 ||
        name.compare(name.size() - kSuffix, kSuffix, ".qtac") != 0)
        return false;
    size_t i = kPrefix;
    while (i < name.size() - kSuffix && name[i] >= '0' && name[i] <= '9') ++i;
    if (i == kPrefix || name[i] != '_') return false;
    for (++i; i < name.size() - kSuffix; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

// What a folder holds before an extraction: the files an earlier
// extraction wrote (its manifest lists them and their bytes are still the
// ones it lists; the manifest among them) and anything else.
struct ExtractionFolder {
    std::vector<std::string> ours;
    std::vector<std::string> foreign;
    bool manifest_ours = false;
};

// The bytes of the regular file `name` in the folder; false for anything
// else, and for a link. A file longer than `most` is not read: false, with
// *too_long (unless NULL) set to its length.
bool read_in_folder(int dirfd, const char *name, std::string *bytes, int64_t most = INT64_MAX,
                    int64_t *too_long = nullptr) {
    const int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && st.st_size > most) {
        if (too_long != nullptr) *too_long = st.st_size;
        ok = false;
    }
    char block[64 * 1024];
    while (ok) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        else bytes->append(block, static_cast<size_t>(n));
        // A file that grows while it is read stops at the same bound.
        if (ok && static_cast<int64_t>(bytes->size()) > most) {
            if (too_long != nullptr) *too_long = static_cast<int64_t>(bytes->size());
            ok = false;
        }
    }
    close(fd);
    return ok;
}

// Surveys the folder; false with *why when it cannot be read, and also
// *refused when its manifest is refused unread or read only in part (too
// long, nested too deep): what it lists cannot be known.
bool survey(const char *dir, ExtractionFolder *f, std::string *why, bool *refused) {
    DIR *d = opendir(dir);
    if (d == nullptr) {
        *why = std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    std::map<std::string, std::string> listed;  // name -> digest
    std::string text;
    NRManifestFile *files = nullptr;
    int32_t count = 0;
    int64_t too_long = -1;
    Text unread;
    int listed_status = -1;
    if (read_in_folder(dirfd(d), kManifest, &text, kNRManifestMostBytes, &too_long))
        listed_status = nr_manifest_files(text.data(), text.size(), &files, &count, unread.out());
    if (too_long >= 0 || listed_status == -2) {
        *why = too_long >= 0 ? kManifest + std::string(" holds ") + std::to_string(too_long) +
                                   " bytes, more than an extraction writes (" +
                                   std::to_string(kNRManifestMostBytes) + "); it is not read"
                             : kManifest + std::string(": ") + unread.c_str();
        *refused = true;
        closedir(d);
        return false;
    }
    if (listed_status == 0) {
        f->manifest_ours = true;
        for (int32_t i = 0; i < count; ++i) listed[files[i].name] = files[i].sha256;
        nr_manifest_files_dispose(files, count);
    }
    for (const std::string &name : names) {
        bool ours = name == kManifest && f->manifest_ours;
        // Only a name that an extraction gives is ever its own: a manifest
        // that lists any other file (a user's notes, with their right
        // digest) does not make it one to remove.
        const auto it = extraction_name(name) ? listed.find(name) : listed.end();
        std::string bytes;
        if (!ours && it != listed.end() && read_in_folder(dirfd(d), name.c_str(), &bytes)) {
            Text digest(nr_sha256_hex(bytes.data(), bytes.size()));
            ours = it->second == digest.c_str();
        }
        (ours ? f->ours : f->foreign).push_back(name);
    }
    closedir(d);
    std::sort(f->foreign.begin(), f->foreign.end());
    return true;
}

// Writes the manifest's text through the library's safe save.
int produce_text(void *context, const NRWriter *out) {
    const auto *text = static_cast<const std::string *>(context);
    return out->write(out->context, text->data(), text->size());
}

// One line: "track 1 (sprt), sample 3, offset 114948, 236 bytes"; bytes
// that later samples use again say how many: "sample 3 (and 4095 more
// samples of the same bytes)".
std::string heading(const NrMovieScan &scan, int32_t index) {
    const NrMovieContainer &c = scan.containers[index];
    char *handler = o2c(c.handler_type);
    char *place = nr_movie_container_place(&scan, index);
    char more[96] = "";
    if (c.uses > 1)
        std::snprintf(more, sizeof more, " (and %llu more sample%s of the same bytes)",
                      static_cast<unsigned long long>(c.uses - 1), c.uses > 2 ? "s" : "");
    char text[1024];
    std::snprintf(text, sizeof text, "track %d (%s), %s%s, offset %lld, %lld bytes", c.track,
                  handler != nullptr ? handler : "????", place != nullptr ? place : "?", more,
                  static_cast<long long>(c.offset), static_cast<long long>(c.size));
    std::free(handler);
    std::free(place);
    return text;
}

// Tells every damage the walk met, the movie's own and each track's.
// Returns the number of damages.
int report_damage(const NrMovieScan &scan, const std::string &shown) {
    int count = 0;
    NRMovieDamage d;
    nr_movie_walk_damage(scan.walk, &d);
    if (d.status != noErr) {
        tool_error("%s is damaged at offset %lld: %s", shown.c_str(), static_cast<long long>(d.offset), d.text);
        ++count;
    }
    const int32_t tracks = nr_movie_walk_track_count(scan.walk);
    for (int32_t n = 1; n <= tracks; ++n) {
        NRMovieTrackInfo t;
        if (nr_movie_walk_track(scan.walk, n, &t) == noErr && t.damage.status != noErr) {
            tool_error("%s is damaged at offset %lld: %s", shown.c_str(), static_cast<long long>(t.damage.offset),
                       t.damage.text);
            ++count;
        }
    }
    return count;
}

// A "damage" member, the settings document's shape: {"offset": N, "what": TEXT}.
std::string damage_member(const NRMovieDamage &d) {
    std::string b = "\"damage\": {\"offset\": " + std::to_string(d.offset) + ", \"what\": ";
    b += Text(nr_json_string(d.text, strnlen(d.text, sizeof d.text))).c_str();
    return b + "}";
}

// The members of a sample's time: its start and duration in the track's
// units and in seconds; empty when the track's tables give it no time.
std::string sample_time(const NrMovieScan &scan, const NrMovieContainer &c) {
    int64_t time = 0;
    int64_t duration = 0;
    NRMovieTrackInfo t;
    if (c.sample == 0 || nr_movie_walk_track(scan.walk, c.track, &t) != noErr ||
        nr_movie_walk_sample_time(scan.walk, c.track, c.sample, &time, &duration) != noErr)
        return std::string();
    std::string b = ", \"time\": " + std::to_string(time) + ", \"duration\": " + std::to_string(duration);
    if (t.mediaTimeScale > 0)
        b += ", \"time_seconds\": " + seconds_text(time, t.mediaTimeScale) +
             ", \"duration_seconds\": " + seconds_text(duration, t.mediaTimeScale);
    return b;
}

// The "damage" member of a container whose bytes the track's handler takes
// for a container but which are no sound one, when its settings document
// has none of its own (bytes after the root, children that leave their
// parent's bytes unused). Empty when there is nothing to add.
std::string container_damage(QTAtomContainer container) {
    int64_t at = 0;
    Text fault(nr_container_fault(container != nullptr ? *container : nullptr, nr_document_size(container), &at));
    if (fault.p == nullptr) return std::string();
    std::string b = ",\n      \"damage\": {\"offset\": " + std::to_string(at) + ", \"what\": ";
    b += Text(nr_json_string(fault.c_str(), std::strlen(fault.c_str()))).c_str();
    return b + "}";
}

// The movie as one document on standard output: its tracks, each container
// with its place and its tree, and the damage the walk met. Standard output
// carries only the document: the library calls used here print nothing.
int movie_json(const std::string &shown, const char *path, const NrMovieScan &scan) {
    OutSink out(1);
    int status = 0;
    std::string &b = out.buffer();
    b += "{\n  \"file\": ";
    // The name as typed: "-" for standard input.
    if (path == kStandardInputMovie) path = "-";
    b += Text(nr_json_string(path, std::strlen(path))).c_str();
    b += ",\n  \"size\": " + std::to_string(nr_movie_walk_file_size(scan.walk));
    b += ",\n  \"tracks\": [";
    const int32_t tracks = nr_movie_walk_track_count(scan.walk);
    for (int32_t n = 1; n <= tracks; ++n) {
        NRMovieTrackInfo t;
        if (nr_movie_walk_track(scan.walk, n, &t) != noErr) continue;
        b += n > 1 ? ",\n    " : "\n    ";
        b += "{\"track\": " + std::to_string(n) + ", \"id\": " + std::to_string(t.trackID);
        if (t.handlerType != 0) {
            b += ", \"handler\": ";
            b += Text(nr_json_type(t.handlerType)).c_str();
        }
        if (t.mediaTimeScale > 0) {
            const auto units = static_cast<int64_t>(std::min<uint64_t>(t.mediaDuration, INT64_MAX));
            b += ", \"timescale\": " + std::to_string(t.mediaTimeScale) +
                 ", \"duration\": " + std::to_string(units) +
                 ", \"duration_seconds\": " + seconds_text(units, t.mediaTimeScale);
        }
        b += ", \"samples\": " + std::to_string(t.sampleCount);
        if (t.damage.status != noErr) b += ", " + damage_member(t.damage);
        b += "}";
    }
    b += tracks > 0 ? "\n  ]" : "]";
    out.buffer() += ",\n  \"containers\": [";
    for (int32_t i = 0; i < scan.count && !out.failed(); ++i) {
        const NrMovieContainer &c = scan.containers[i];
        std::string &h = out.buffer();
        h += i > 0 ? ",\n    " : "\n    ";
        h += "{\"track\": " + std::to_string(c.track);
        if (c.handler_type != 0) {
            h += ", \"handler\": ";
            h += Text(nr_json_type(c.handler_type)).c_str();
        }
        if (c.sample != 0) {
            h += ", \"sample\": " + std::to_string(c.sample);
            if (c.uses > 1) h += ", \"uses\": " + std::to_string(c.uses);
            h += sample_time(scan, c);
        } else {
            char *place = nr_movie_container_place(&scan, i);
            h += ", \"atom\": ";
            h += Text(nr_json_string(place != nullptr ? place : "", place != nullptr ? std::strlen(place) : 0)).c_str();
            std::free(place);
        }
        h += ", \"offset\": " + std::to_string(c.offset);
        if (!c.sound) h += ", \"sound\": false";
        QTAtomContainer container = nullptr;
        char *why = nullptr;
        const int read = nr_read_movie_container_quiet(&scan, i, &container, &why);
        std::free(why);
        if (read < 0) {
            h += ",\n      \"size\": " + std::to_string(c.size) +
                 ",\n      \"damage\": {\"offset\": 0, \"what\": \"the container cannot be read from the movie\"}}";
            tool_error("cannot read container %d of %s", i + 1, shown.c_str());
            status = 1;
            continue;
        }
        const int written = nr_json_write_members_in_family(container, nr_movie_container_family(&c), 6, out.writer());
        if (written != 0) status = 1;
        // A document with damage of its own already says where.
        if (written == 0 && !c.sound) out.buffer() += container_damage(container);
        out.buffer() += "}";
        if (!c.sound) {
            tool_error("container %d of %s is damaged", i + 1, shown.c_str());
            status = 1;
        }
        nr_document_dispose(container);
    }
    out.buffer() += scan.count > 0 ? "\n  ]" : "]";
    // The atom tree's damage here; each track's is in its entry.
    NRMovieDamage d;
    nr_movie_walk_damage(scan.walk, &d);
    if (d.status != noErr) out.buffer() += ",\n  " + damage_member(d);
    out.buffer() += "\n}\n";
    // The document first, then the damage on standard error, as the listing does.
    const bool written = out.flush();
    if (report_damage(scan, shown) > 0) status = 1;
    if (!written) return output_failed(out.error());
    return status;
}

// What a file is whose walk met no top-level 'moov': a settings file or a
// JSON document (read once, as the settings modes read it), else
// kNRKindOther. kNRKindMovie when the walk met one.
int32_t kind_of_non_movie(const char *path, const NrMovieScan &scan) {
    if (scan_has_movie(scan)) return kNRKindMovie;
    // No settings file is this large; the loader would refuse it.
    if (nr_movie_walk_file_size(scan.walk) >= kNRDocumentLimit) return kNRKindOther;
    QTAtomContainer container = nullptr;
    int32_t form = kNRFormContainer;
    Text why;
    int32_t kind = kNRKindOther;
    if (nr_load_document(path, &container, &form, why.out()) == 0 && container != nullptr)
        kind = form == kNRFormJSON ? kNRKindJSON : nr_document_kind(*container, nr_document_size(container));
    else if (form == kNRFormJSON)
        kind = kNRKindJSON;  // a document that does not read is still no movie
    nr_document_dispose(container);
    return kind;
}

// Makes the folder unless it is there; the reason when it cannot be had.
std::string make_folder(const char *dir) {
    if (mkdir(dir, 0777) == 0) return std::string();
    const int err = errno;
    struct stat st;
    if (err == EEXIST && stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return std::string();
    return std::strerror(err == EEXIST ? ENOTDIR : err);
}

// One entry of the manifest's "files": the file's name, its track, its
// sample (its number, "properties", or null with the atom's place), where
// its bytes lie in the movie, and their digest.
std::string manifest_entry(const NrMovieScan &scan, int32_t index, const std::string &name,
                           QTAtomContainer container, bool first) {
    const NrMovieContainer &c = scan.containers[index];
    std::string b = first ? "\n    " : ",\n    ";
    b += "{\"file\": ";
    b += Text(nr_json_string(name.data(), name.size())).c_str();
    b += ", \"track\": " + std::to_string(c.track) + ", \"sample\": ";
    if (c.sample != 0) {
        b += std::to_string(c.sample);
        if (c.uses > 1) b += ", \"uses\": " + std::to_string(c.uses);
    } else {
        b += is_properties(scan, index) ? "\"properties\"" : "null";
        Text place(nr_movie_container_place(&scan, index));
        b += ", \"atom\": ";
        b += Text(nr_json_string(place.c_str(), std::strlen(place.c_str()))).c_str();
    }
    b += ", \"offset\": " + std::to_string(c.offset) + ", \"size\": " + std::to_string(c.size);
    Text digest(nr_sha256_hex(*container, static_cast<size_t>(nr_document_size(container))));
    return b + ", \"sha256\": \"" + digest.c_str() + "\"}";
}

// Writes DIR/manifest.json, replacing an earlier extraction's manifest but
// no other file; false with the error printed.
bool write_manifest(const char *dir, const char *movie, const std::string &entries, const ExtractionFolder &folder) {
    const std::string file = std::string(dir) + "/" + kManifest;
    struct stat st{};
    if (lstat(file.c_str(), &st) == 0 && !folder.manifest_ours) {
        tool_error("cannot write %s: a file that is no extraction's manifest has the name, and it is not replaced",
                   shown_path(file.c_str()).c_str());
        return false;
    }
    std::string text = "{\n  \"movie\": ";
    text += Text(nr_json_string(movie, std::strlen(movie))).c_str();
    text += ",\n  \"files\": [" + entries + (entries.empty() ? "]" : "\n  ]") + "\n}\n";
    Text why;
    if (nr_save_file(file.c_str(), 0, 0, produce_text, &text, why.out()) != 0) {
        tool_error("cannot write %s: %s", shown_path(file.c_str()).c_str(), why.c_str());
        return false;
    }
    nr_print_info("manifest", shown_path(file.c_str()).c_str());
    return true;
}

}  // namespace

int open_movie_or_say(const char *path, NrMovieScan *scan) {
    const std::string shown = shown_path(path);
    char *why = nullptr;
    if (nr_find_movie_containers_quiet(path, scan, &why) < 0) {
        tool_error("cannot read %s: %s", shown.c_str(), why != nullptr ? why : "?");
        std::free(why);
        return 1;
    }
    NRMovieDamage tree;
    nr_movie_walk_damage(scan->walk, &tree);
    if (tree.status != noErr) {
        const int32_t kind = kind_of_non_movie(path, *scan);
        if (kind == kNRKindSettings || kind == kNRKindJSON) {
            tool_error("%s: not a movie: it is %s", shown.c_str(),
                       kind == kNRKindSettings ? "a settings file" : "a JSON document");
            nr_dispose_movie_scan(scan);
            return 2;
        }
    }
    return 0;
}

int run_movie(const Options &o, const Source &in) {
    const char *path = in.name;
    const std::string shown = shown_path(path);
    const char *dir = o.extract.value;
    const bool extract = o.extract.given;
    const bool json = o.json.given;
    if (o.video.given) return run_movie_video(o, in);
    if (o.images.given || o.frames.given) return run_movie_pictures(o, in);
    ExtractionFolder folder;
    if (o.output.given) {
        tool_error("--output does not work with --movie: redirect standard output, or save the containers with --extract=DIR");
        return 1;
    }
    if (json && extract) {
        tool_error("--json and --extract do not go together: the one prints the containers, the other saves them");
        return 1;
    }
    if (extract) {
        if (!o.extract.has_value) {
            tool_error("--extract needs a folder: --extract=DIR");
            return 1;
        }
    }
    NrMovieScan scan;
    if (const int refused = open_movie_or_say(path, &scan); refused != 0) return refused;
    // The folder is made and looked at only once the file is known to be a movie.
    if (extract) {
        const std::string unmade = make_folder(dir);
        if (!unmade.empty()) {
            tool_error("cannot make the folder %s: %s", shown_path(dir).c_str(), unmade.c_str());
            nr_dispose_movie_scan(&scan);
            return 1;
        }
        std::string unread;
        bool refused = false;
        if (!survey(dir, &folder, &unread, &refused)) {
            tool_error("cannot read the folder %s: %s", shown_path(dir).c_str(), unread.c_str());
            nr_dispose_movie_scan(&scan);
            return refused ? 2 : 1;
        }
        if (!folder.foreign.empty() && !o.force.given) {
            const size_t more = folder.foreign.size() - 1;
            tool_error("%s holds files that no extraction wrote there ('%s'%s): give --force to extract into it "
                       "anyway",
                       shown_path(dir).c_str(), shown_path(folder.foreign[0].c_str()).c_str(),
                       more == 0 ? "" : (" and " + std::to_string(more) + " more").c_str());
            nr_dispose_movie_scan(&scan);
            return 1;
        }
    }
    if (json) {
        const int status = movie_json(shown, path, scan);
        nr_dispose_movie_scan(&scan);
        return status;
    }
    int status = 0;
    std::vector<std::string> names;
    std::set<std::string> taken;
    if (extract) {
        for (int32_t i = 0; i < scan.count; ++i) names.push_back(extract_name(scan, i, &taken));
    }
    nr_print_info("movie file", shown.c_str());
    nr_print_int("containers", scan.count);
    // The earlier extraction's files go; those this run does not write
    // again are named. The manifest is replaced at the end.
    for (const std::string &old : folder.ours) {
        if (old == kManifest) continue;
        const std::string file = std::string(dir) + "/" + old;
        if (unlink(file.c_str()) != 0) {
            const int err = errno;  // before shown_path's allocations
            tool_error("cannot remove %s of the earlier extraction: %s", shown_path(file.c_str()).c_str(),
                       std::strerror(err));
            status = 1;
        } else if (taken.count(old) == 0) {
            nr_print_info("removed", shown_path(file.c_str()).c_str());
        }
    }
    std::string manifest;
    for (int32_t i = 0; i < scan.count && !std::ferror(stdout); ++i) {
        nr_printf(1, "");
        nr_print_info("container", heading(scan, i).c_str());
        QTAtomContainer container = nullptr;
        if (nr_read_movie_container(&scan, i, &container) < 0) {
            tool_error("cannot read container %d of %s", i + 1, shown.c_str());
            status = 1;
            continue;
        }
        if (extract) {
            const std::string &name = names[static_cast<size_t>(i)];
            const std::string file = std::string(dir) + "/" + name;
            // Never a file that was there before this run, nor through a link.
            char *why_not = nullptr;
            if (nr_save_new_container(container, dir, name.c_str(), &why_not) < 0) {
                tool_error("cannot save %s: %s", shown_path(file.c_str()).c_str(),
                           why_not != nullptr ? why_not : "?");
                status = 1;
            } else {
                nr_print_info("saved as", shown_path(file.c_str()).c_str());
                manifest += manifest_entry(scan, i, name, container, manifest.empty());
            }
            std::free(why_not);
        } else if (r_show_atom_contents(container) != 0) {
            status = 1;
        }
        if (!scan.containers[i].sound) {
            tool_error("container %d of %s is damaged", i + 1, shown.c_str());
            status = 1;
        }
        nr_document_dispose(container);
    }
    if (extract && !write_manifest(dir, path, manifest, folder)) status = 1;
    nr_printf(1, "");
    if (report_damage(scan, shown) > 0) status = 1;
    nr_dispose_movie_scan(&scan);
    // The driver's exit handler says why standard output failed.
    return std::ferror(stdout) ? 1 : status;
}

bool scan_has_movie(const NrMovieScan &scan) {
    const int32_t atoms = nr_movie_walk_atom_count(scan.walk);
    for (int32_t i = 0; i < atoms; ++i) {
        NRMovieWalkAtom a;
        if (nr_movie_walk_atom(scan.walk, i, &a) == noErr && a.parent < 0 && a.type == 0x6d6f6f76u /* 'moov' */)
            return true;
    }
    return false;
}
