// movie_edit.cpp - --movie MOVIE --container=SEL: one container of a movie
// (a sample's, or a track's properties) under the data verbs. The selected
// container is handed to the modes of --get, --set/--remove, --json,
// --check, --diff and --explain as their Source, with the family its place
// gives and a save that writes it back into the movie through the library,
// in place or into --output=OUT. --replace=FILE puts a whole container in
// its place.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pellorkit.h"
#include "tessik/common.h"
#include "tessik/modes.h"

namespace {

// What --container selects.
struct Selection {
    int32_t track = 0;
    uint32_t sample = 0;  // 0: the track's properties container
    int32_t number = 0;   // the number --movie prints, when given so
};

bool parse_number(const std::string &text, long long low, long long high, long long *value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10) return false;
    *value = std::strtoll(text.c_str(), nullptr, 10);
    return *value >= low && *value <= high;
}

// "track=T,sample=S", "track=T,properties" or "N"; false when it reads as none.
bool parse_selection(const char *text, Selection *sel) {
    const std::string s = text;
    long long v = 0;
    if (parse_number(s, 1, INT32_MAX, &v)) {
        sel->number = static_cast<int32_t>(v);
        return true;
    }
    const size_t comma = s.find(',');
    if (s.compare(0, 6, "track=") != 0 || comma == std::string::npos ||
        !parse_number(s.substr(6, comma - 6), 1, INT32_MAX, &v))
        return false;
    sel->track = static_cast<int32_t>(v);
    const std::string rest = s.substr(comma + 1);
    if (rest == "properties") return true;
    if (rest.compare(0, 7, "sample=") != 0 || !parse_number(rest.substr(7), 1, UINT32_MAX, &v)) return false;
    sel->sample = static_cast<uint32_t>(v);
    return true;
}

// The movie and what is written back into it. A write-back's scan keeps
// the movie open under its lock from the read of the container to the write.
struct Target {
    const char *movie = nullptr;
    const char *output = nullptr;  // NULL: the movie itself
    Selection sel;
    std::string shown;
    NrMovieScan scan{nullptr, nullptr, 0};
};

// Lets the write-back's scan (and the movie's lock) go when the mode ends.
struct ScanRelease {
    NrMovieScan *scan;
    ~ScanRelease() { nr_dispose_movie_scan(scan); }
};

bool write_back(Target &target, QTAtomContainer container, const char *tail) {
    const NRMovieWrite w{target.sel.track, target.sel.sample, *container,
                         static_cast<int64_t>(nr_document_size(container))};
    Text why;
    if (nr_movie_write_scanned(&target.scan, &w, 1, target.output, why.out()) != 0) {
        tool_error("%s: %s%s", target.shown.c_str(), why.c_str(), tail);
        return false;
    }
    return true;
}

// Reads the selected container and tells its family from its place; false
// after the error line. With `to_write`, the scan is opened for a write-back
// to `output` and kept there (locked) for it.
bool read_selected(const char *path, Selection *sel, QTAtomContainer *container, int32_t *family,
                   NrMovieScan *to_write, const char *output) {
    const std::string shown = shown_path(path);
    NrMovieScan scan;
    Text why;
    if ((to_write != nullptr ? nr_find_movie_containers_to_write(path, output, &scan, why.out())
                             : nr_find_movie_containers_quiet(path, &scan, why.out())) < 0) {
        tool_error("cannot read %s: %s", shown.c_str(), why.c_str());
        return false;
    }
    int32_t index = -1;
    if (sel->number > 0) {
        if (sel->number > scan.count) {
            tool_error("%s has %d containers; there is no container %d", shown.c_str(), scan.count, sel->number);
            nr_dispose_movie_scan(&scan);
            return false;
        }
        index = sel->number - 1;
        const NrMovieContainer &c = scan.containers[index];
        if (c.sample == 0 && (c.description != 0 || c.atom != nr_movie_walk_properties_atom(scan.walk, c.track))) {
            Text place(nr_movie_container_place(&scan, index));
            const std::string p = place.c_str();
            tool_error("container %d of %s lies in %s, which is not written back; select a sample or a track's "
                       "properties",
                       sel->number, shown.c_str(), p.c_str());
            nr_dispose_movie_scan(&scan);
            return false;
        }
        sel->track = c.track;
        sel->sample = c.sample;
    }
    int status = 0;
    if (sel->sample != 0) {
        int64_t offset = 0;
        int64_t size = 0;
        status = nr_movie_walk_sample(scan.walk, sel->track, sel->sample, &offset, &size);
        if (status == 0 && size > kNRDocumentLimit) status = -1;
        std::string bytes;
        if (status == 0) {
            bytes.resize(static_cast<size_t>(size));
            status = nr_movie_walk_read(scan.walk, offset, static_cast<int32_t>(size), bytes.data());
        }
        if (status == 0) status = nr_read_document(bytes.data(), bytes.size(), container, nullptr, why.out());
        NRMovieTrackInfo track;
        if (status == 0 && nr_movie_walk_track(scan.walk, sel->track, &track) == noErr) {
            NrMovieContainer place{};
            place.track = sel->track;
            place.handler_type = track.handlerType;
            place.sample = sel->sample;
            place.atom = -1;
            *family = nr_movie_container_family(&place);
        }
        if (status != 0)
            tool_error("%s has no readable sample %u in track %d%s%s", shown.c_str(), sel->sample, sel->track,
                       why.empty() ? "" : ": ", why.c_str());
    } else {
        // The atom the write-back writes, whatever other 'code' the track holds.
        const int32_t properties = nr_movie_walk_properties_atom(scan.walk, sel->track);
        for (int32_t i = 0; i < scan.count && index < 0 && properties >= 0; ++i) {
            const NrMovieContainer &c = scan.containers[i];
            if (c.track == sel->track && c.sample == 0 && c.description == 0 && c.atom == properties) index = i;
        }
        status = index < 0 ? -1 : nr_read_movie_container_quiet(&scan, index, container, why.out());
        if (status == 0) *family = nr_movie_container_family(&scan.containers[index]);
        if (status != 0)
            tool_error("%s: track %d has no properties container%s%s", shown.c_str(), sel->track,
                       why.empty() ? "" : ": ", why.c_str());
    }
    if (status == 0 && to_write != nullptr) *to_write = scan;
    else nr_dispose_movie_scan(&scan);
    return status == 0;
}

// --diff=OTHER: a settings file or JSON document is compared as it is; a
// movie by the container at the same place in it (the same track and
// sample, or the same track's properties).
int diff_movie_container(const char *other_path, Selection sel, const Source &in) {
    NrMovieScan probe;
    Text why;
    bool movie = false;
    if (nr_find_movie_containers_quiet(other_path, &probe, why.out()) >= 0) {
        movie = scan_has_movie(probe);
        nr_dispose_movie_scan(&probe);
    }
    if (!movie) return diff_sources(Source(other_path), in);
    sel.number = 0;  // the place the first movie's number resolved to
    Document other;
    int32_t family = kNRFamilyUnknown;
    if (!read_selected(other_path, &sel, &other.c, &family, nullptr, nullptr)) return 2;
    const std::string shown = shown_path(other_path);
    char place[64];
    if (sel.sample != 0) std::snprintf(place, sizeof place, " (track %d, sample %u)", sel.track, sel.sample);
    else std::snprintf(place, sizeof place, " (track %d, properties)", sel.track);
    const std::string label = shown + place;
    Source old_one;
    old_one.name = label.c_str();
    old_one.held = other.c;
    old_one.family = family;
    return diff_sources(old_one, in);
}

}  // namespace

int run_movie_container(const Options &o, const Source &movie) {
    Selection sel;
    if (!parse_selection(o.container.value, &sel)) {
        tool_error("--container=%s: give track=T,sample=S, track=T,properties or the number --movie prints",
                   o.container.value);
        return 1;
    }
    const int verbs = o.verb_count() + o.replace.given + o.explain.given;
    if (verbs > 1) {
        tool_error("use one of --get, --set/--remove, --replace, --check, --diff and --explain at a time");
        return 1;
    }
    if (verbs == 0 && !o.json.given) {
        tool_error("--container needs a verb: --get, --set/--remove, --replace, --json, --check, --diff or --explain");
        return 1;
    }
    const bool writes = !o.edits.empty() || o.replace.given;
    if (o.output.given && !writes) {
        tool_error("--output goes with --set/--remove or --replace: it names the new movie");
        return 1;
    }
    Document selected;
    int32_t family = kNRFamilyUnknown;
    Target target;
    target.movie = movie.name;
    target.output = o.output.given ? o.output.value : nullptr;
    const ScanRelease release{&target.scan};
    // --diff says trouble with 2, as it does for files (1 means different).
    if (!read_selected(movie.name, &sel, &selected.c, &family, writes ? &target.scan : nullptr, target.output))
        return o.diff.given ? 2 : 1;
    const std::string shown = shown_path(movie.name);
    char place[64];
    if (sel.sample != 0) std::snprintf(place, sizeof place, " (track %d, sample %u)", sel.track, sel.sample);
    else std::snprintf(place, sizeof place, " (track %d, properties)", sel.track);
    target.sel = sel;
    target.shown = shown + place;
    if (o.replace.given) {
        Document with;
        if (!load_document(o.replace.value, &with)) return 1;
        Text damage;
        if (nr_document_damage(with.c, damage.out()) != 0) {
            tool_error("%s: %s; nothing was written", shown_path(o.replace.value).c_str(), damage.c_str());
            return 1;
        }
        return write_back(target, with.c, "; nothing was written") ? 0 : 1;
    }
    Source in;
    in.name = target.shown.c_str();
    in.held = selected.c;
    in.family = family;
    in.save_back = [&target](QTAtomContainer container, const char *tail) {
        return write_back(target, container, tail);
    };
    // The verb's mode reads the selected container, not the file; --output
    // names the new movie, which is this file's to write.
    Options inner = o;
    inner.output = Option{};
    inner.movie = Option{};
    inner.container = Option{};
    if (o.get.given) return run_get(inner, in);
    if (!o.edits.empty()) return run_edit(inner, in);
    if (o.check.given) return run_check(inner, in);
    if (o.diff.given) return diff_movie_container(o.diff.value, sel, in);
    if (o.explain.given) return run_explain(inner, in);
    return run_json(inner, in);
}
