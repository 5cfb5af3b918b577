// movie.cpp - the movie mode. For each container that the library finds in
// the movie it prints a heading line (track, handler, sample number or the
// atom's path, offset and size in the movie) and then the report of
// listing.cpp; or, with --extract=DIR, saves it as DIR/container_0001.qtac
// and so on; or, with --json, writes one document (docs/movie.schema.json)
// whose containers carry the same members as the settings document. Damage
// in the movie goes to standard error with its offset (and, with --json,
// into the document too). In every form, damage anywhere (the movie's, a
// track's, a container's) makes the status 1.
#include "tessik/modes.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "pellorkit.h"
#include "tessik/common.h"
#include "tessik/listing.h"

namespace {

// The name of the first extracted file; the others are numbered from it.
constexpr const char *kExtractName = "container_0001.qtac";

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

// The "damage" array's entry: where, what, and the track when it is one's.
void put_damage(std::string &b, bool first, const NRMovieDamage &d, int32_t track) {
    b += first ? "\n    " : ",\n    ";
    b += "{\"offset\": " + std::to_string(d.offset) + ", \"what\": ";
    b += Text(nr_json_string(d.text, strnlen(d.text, sizeof d.text))).c_str();
    if (track > 0) b += ", \"track\": " + std::to_string(track);
    b += "}";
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
        b += ", \"samples\": " + std::to_string(t.sampleCount) + "}";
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
        const int written = nr_json_write_members(container, 6, out.writer());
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
    NRMovieDamage d;
    nr_movie_walk_damage(scan.walk, &d);
    bool first = true;
    std::string damage;
    if (d.status != noErr) {
        put_damage(damage, first, d, 0);
        first = false;
    }
    for (int32_t n = 1; n <= tracks; ++n) {
        NRMovieTrackInfo t;
        if (nr_movie_walk_track(scan.walk, n, &t) == noErr && t.damage.status != noErr) {
            put_damage(damage, first, t.damage, n);
            first = false;
        }
    }
    if (!first) out.buffer() += ",\n  \"damage\": [" + damage + "\n  ]";
    out.buffer() += "\n}\n";
    // The document first, then the damage on standard error, as the listing does.
    const bool written = out.flush();
    if (report_damage(scan, shown) > 0) status = 1;
    if (!written) return output_failed(out.error());
    return status;
}

// Makes the folder unless it is there; the reason when it cannot be had.
std::string make_folder(const char *dir) {
    if (mkdir(dir, 0777) == 0) return std::string();
    const int err = errno;
    struct stat st;
    if (err == EEXIST && stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return std::string();
    return std::strerror(err == EEXIST ? ENOTDIR : err);
}

}  // namespace

int run_movie(const Options &o) {
    const char *path = o.file;
    const std::string shown = shown_path(path);
    const char *dir = o.extract.value;
    const bool extract = o.extract.given;
    const bool json = o.json.given;
    if (o.images.given || o.frames.given) return run_movie_pictures(o);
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
        const std::string why = make_folder(dir);
        if (!why.empty()) {
            tool_error("cannot make the folder %s: %s", shown_path(dir).c_str(), why.c_str());
            return 1;
        }
    }
    NrMovieScan scan;
    char *why = nullptr;
    if (nr_find_movie_containers_quiet(path, &scan, &why) < 0) {
        tool_error("cannot read %s: %s", shown.c_str(), why != nullptr ? why : "?");
        std::free(why);
        return 1;
    }
    if (json) {
        const int status = movie_json(shown, path, scan);
        nr_dispose_movie_scan(&scan);
        return status;
    }
    SequenceStuff names{};
    nr_filename_to_sequence_stuff(kExtractName, &names);

    int status = 0;
    nr_print_info("movie file", shown.c_str());
    nr_print_int("containers", scan.count);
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
            char *name = nr_sequence_stuff_to_filename(&names, i + 1);
            const std::string file = std::string(dir) + "/" + (name != nullptr ? name : "");
            // Never a file that was there before this run, nor through a link.
            char *why_not = nullptr;
            if (nr_save_new_container(container, dir, name != nullptr ? name : "", &why_not) < 0) {
                tool_error("cannot save %s: %s", shown_path(file.c_str()).c_str(),
                           why_not != nullptr ? why_not : "?");
                status = 1;
            } else {
                nr_print_info("saved as", shown_path(file.c_str()).c_str());
            }
            std::free(why_not);
            std::free(name);
        } else if (r_show_atom_contents(container) != 0) {
            status = 1;
        }
        if (!scan.containers[i].sound) {
            tool_error("container %d of %s is damaged", i + 1, shown.c_str());
            status = 1;
        }
        nr_document_dispose(container);
    }
    nr_printf(1, "");
    if (report_damage(scan, shown) > 0) status = 1;
    std::free(names.prefix);
    std::free(names.suffix);
    std::free(names.format);
    nr_dispose_movie_scan(&scan);
    // The driver's exit handler says why standard output failed.
    return std::ferror(stdout) ? 1 : status;
}
