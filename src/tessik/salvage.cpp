// salvage.cpp - --salvage FILE --output=OUT: the library's salvage of FILE
// saved to OUT in one step, and every change it made reported on standard
// error, as lines or (--json) one JSON object. FILE is never written; OUT
// naming FILE is refused. Exit 0: nothing had to change; 1: something was
// dropped or corrected; 2: nothing could be salvaged or OUT not written.
// With --movie, every damaged container of MOVIE is salvaged and OUT is a
// new movie in which they are written back (MOVIE is only read).
#include <cstdio>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tessik/common.h"
#include "tessik/modes.h"

namespace {

// OUT is FILE itself: the same file on the disk (standard input counts as
// the file it was redirected from), or standard input and output both.
bool same_file(const char *in, const char *out) {
    if (std::string(out) == "-") return std::string(in) == "-";
    struct stat a{}, b{};
    const bool in_known = std::string(in) == "-" ? ::fstat(STDIN_FILENO, &a) == 0 && S_ISREG(a.st_mode)
                                                 : ::stat(in, &a) == 0;
    return in_known && ::stat(out, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string json_text(const std::string &s) {
    Text t(nr_json_string(s.data(), s.size()));
    return t.c_str();
}

void report_lines(const std::string &file, const std::string &out, int status, const NRSalvage &s,
                  const std::string &why, bool document) {
    OutSink err(STDERR_FILENO);
    if (document)
        err.put(file + ": the document describes a damaged container: its damage member was dropped and its "
                       "atoms salvaged\n");
    for (int32_t i = 0; i < s.change_count; ++i) {
        const NRSalvageChange &c = s.changes[i];
        err.put(file + ": offset " + std::to_string(c.offset) + ", " + std::to_string(c.length) +
                (c.length == 1 ? " byte " : " bytes ") + c.what + ": " + c.why + "\n");
    }
    if (status < 0)
        err.put(file + ": nothing could be salvaged: " + why + "\n");
    else if (status == 0)
        err.put(file + ": sound; " + out + " holds the same " + std::to_string(s.atoms) + " atoms\n");
    else
        err.put(file + ": " + std::to_string(s.atoms) + " atoms salvaged into " + out + ", " +
                std::to_string(s.change_count) + (s.change_count == 1 ? " change\n" : " changes\n"));
}

void report_json(const char *file, const char *out, int status, const NRSalvage &s, const std::string &why,
                 bool document) {
    OutSink err(STDERR_FILENO);
    std::string b = "{\"file\": " + json_text(file) + ", \"output\": " + json_text(out) + ", \"result\": ";
    b += status < 0 ? "\"nothing salvaged\"" : status == 0 ? "\"sound\"" : "\"salvaged\"";
    b += ", \"atoms\": " + std::to_string(s.atoms);
    if (document) b += ", \"damage_member_dropped\": true";
    if (status < 0) b += ", \"reason\": " + json_text(why);
    b += ", \"changes\": [";
    for (int32_t i = 0; i < s.change_count; ++i) {
        const NRSalvageChange &c = s.changes[i];
        b += i == 0 ? "\n  " : ",\n  ";
        b += "{\"offset\": " + std::to_string(c.offset) + ", \"length\": " + std::to_string(c.length) +
             ", \"what\": \"" + c.what + "\", \"why\": " + json_text(c.why) + "}";
    }
    b += s.change_count > 0 ? "\n]}\n" : "]}\n";
    err.put(b);
}

// ---- --salvage --movie ----


// One damaged container of the movie and what its salvage gave.
struct Salvaged {
    int32_t track = 0;
    uint32_t sample = 0;  // 0: the track's properties container
    int64_t offset = 0;   // of its bytes in the movie
    int64_t size = 0;
    uint64_t uses = 1;    // samples whose bytes these are
    int status = -1;      // nr_salvage_container()'s
    NRSalvage s{};
    std::string why;      // when nothing could be salvaged
    Salvaged() = default;
    Salvaged(const Salvaged &) = delete;
    Salvaged &operator=(const Salvaged &) = delete;
    Salvaged(Salvaged &&o) noexcept : track(o.track), sample(o.sample), offset(o.offset), size(o.size),
        uses(o.uses), status(o.status), s(o.s), why(std::move(o.why)) { o.s = NRSalvage{}; }
    ~Salvaged() { nr_salvage_dispose(&s); }
    std::string name() const {
        return "track " + std::to_string(track) +
               (sample != 0 ? ", sample " + std::to_string(sample) : std::string(", properties"));
    }
};

void salvage_one(QTAtomContainer c, Salvaged *r) {
    Text why;
    r->status = nr_salvage_container(c, &r->s, why.out());
    r->why = why.c_str();
    if (r->status < -1 && r->why.empty()) r->why = "the salvage failed (status " + std::to_string(r->status) + ")";
}

// The damaged containers of the movie: the samples that the scan found not
// sound, and each track's properties container (the 'code' atom that a
// write-back writes) that is not sound, which the scan does not list. Sound ones are
// left out: they stay as they are.
std::vector<Salvaged> damaged_containers(const NrMovieScan &scan) {
    std::vector<Salvaged> found;
    for (int32_t i = 0; i < scan.count; ++i) {
        const NrMovieContainer &c = scan.containers[i];
        if (c.sound || c.sample == 0) continue;
        Salvaged r;
        r.track = c.track;
        r.sample = c.sample;
        r.offset = c.offset;
        r.size = c.size;
        r.uses = c.uses;
        QTAtomContainer bytes = nullptr;
        Text why;
        if (nr_read_movie_container_quiet(&scan, i, &bytes, why.out()) != 0) {
            r.why = std::string("cannot be read: ") + why.c_str();
        } else {
            salvage_one(bytes, &r);
            nr_document_dispose(bytes);
            // Not sound as a whole, yet nothing to change: it stays.
            if (r.status == 0) continue;
        }
        found.push_back(std::move(r));
    }
    const int32_t tracks = scan.walk != nullptr ? nr_movie_walk_track_count(scan.walk) : 0;
    NRMovieWalkAtom a;
    for (int32_t t = 1; t <= tracks; ++t) {
        const int32_t properties = nr_movie_walk_properties_atom(scan.walk, t);
        if (properties < 0 || nr_movie_walk_atom(scan.walk, properties, &a) != noErr) continue;
        const int64_t size = a.size - a.headerSize;
        if (size <= 0 || size > kNRDocumentLimit) continue;
        std::string bytes(static_cast<size_t>(size), '\0');
        if (nr_movie_walk_read(scan.walk, a.offset + a.headerSize, static_cast<int32_t>(size), bytes.data()) != 0 ||
            nr_is_sound_container(bytes.data(), size) == 1)
            continue;
        Salvaged r;
        r.track = a.track;
        r.offset = a.offset + a.headerSize;
        r.size = size;
        Document d;
        Text why;
        if (nr_read_document(bytes.data(), bytes.size(), &d.c, &d.form, why.out()) != 0 || d.was_json())
            r.why = "its bytes are no container";
        else
            salvage_one(d.c, &r);
        if (r.status == 0) continue;
        found.push_back(std::move(r));
    }
    return found;
}

// Every sample of the movie whose bytes are those of a salvaged sample
// container serving more than one: each gets the salvaged container.
void add_shared_writes(const NrMovieScan &scan, const std::vector<Salvaged> &found, std::vector<NRMovieWrite> *w) {
    std::map<std::pair<int64_t, int64_t>, const Salvaged *> shared;
    for (const Salvaged &r : found)
        if (r.status == 1 && r.sample != 0 && r.uses > 1) shared[{r.offset, r.size}] = &r;
    if (shared.empty() || scan.walk == nullptr) return;
    const int32_t tracks = nr_movie_walk_track_count(scan.walk);
    for (int32_t t = 1; t <= tracks; ++t) {
        NRMovieTrackInfo info;
        if (nr_movie_walk_track(scan.walk, t, &info) != noErr) continue;
        for (uint32_t n = 1; n <= info.sampleCount; ++n) {
            int64_t offset = 0, size = 0;
            if (nr_movie_walk_sample(scan.walk, t, n, &offset, &size) != noErr) break;
            const auto it = shared.find({offset, size});
            if (it == shared.end() || (it->second->track == t && it->second->sample == n)) continue;
            const QTAtomContainer c = it->second->s.container;
            w->push_back(NRMovieWrite{t, n, *c, static_cast<int64_t>(nr_document_size(c))});
        }
    }
}

void movie_report_lines(const std::string &movie, const std::string &out, const std::vector<Salvaged> &found,
                        int status, const std::string &why) {
    OutSink err(STDERR_FILENO);
    for (const Salvaged &r : found) {
        const std::string lead = movie + " (" + r.name() + "): ";
        for (int32_t i = 0; i < r.s.change_count; ++i) {
            const NRSalvageChange &c = r.s.changes[i];
            err.put(lead + "offset " + std::to_string(c.offset) + ", " + std::to_string(c.length) +
                    (c.length == 1 ? " byte " : " bytes ") + c.what + ": " + c.why + "\n");
        }
        if (r.status == 1) {
            err.put(lead + std::to_string(r.s.atoms) + " atoms salvaged, " + std::to_string(r.s.change_count) +
                    (r.s.change_count == 1 ? " change" : " changes") +
                    (r.uses > 1 ? "; its bytes serve " + std::to_string(r.uses) + " samples, each gets them" : "") +
                    "\n");
        } else {
            err.put(lead + "nothing could be salvaged: " + r.why + "; left as it is\n");
        }
    }
    if (status == 2)
        err.put(movie + ": " + why + "; nothing was written\n");
    else if (status == 0)
        err.put(movie + ": every container is sound; " + out + " is a copy of it\n");
    else
        err.put(movie + ": " + why + " into " + out + "\n");
}

void movie_report_json(const char *movie, const char *out, const std::vector<Salvaged> &found, int status,
                       const std::string &why) {
    OutSink err(STDERR_FILENO);
    std::string b = "{\"file\": " + json_text(movie) + ", \"output\": " + json_text(out) + ", \"result\": ";
    b += status == 2 ? "\"not written\"" : status == 0 ? "\"sound\"" : "\"salvaged\"";
    if (status == 2) b += ", \"reason\": " + json_text(why);
    b += ", \"containers\": [";
    for (size_t k = 0; k < found.size(); ++k) {
        const Salvaged &r = found[k];
        b += k == 0 ? "\n  " : ",\n  ";
        b += "{\"track\": " + std::to_string(r.track) + ", \"sample\": " +
             (r.sample != 0 ? std::to_string(r.sample) : std::string("\"properties\"")) +
             ", \"uses\": " + std::to_string(r.uses) + ", \"result\": ";
        b += r.status == 1 ? "\"salvaged\"" : "\"nothing salvaged\", \"reason\": " + json_text(r.why);
        b += ", \"atoms\": " + std::to_string(r.s.atoms) + ", \"changes\": [";
        for (int32_t i = 0; i < r.s.change_count; ++i) {
            const NRSalvageChange &c = r.s.changes[i];
            b += i == 0 ? "" : ", ";
            b += "{\"offset\": " + std::to_string(c.offset) + ", \"length\": " + std::to_string(c.length) +
                 ", \"what\": \"" + c.what + "\", \"why\": " + json_text(c.why) + "}";
        }
        b += "]}";
    }
    b += found.empty() ? "]}\n" : "\n]}\n";
    err.put(b);
}

// Exit 0: every container sound, OUT a copy of MOVIE; 1: damaged containers
// salvaged into OUT; 2: nothing salvaged, or OUT not written.
int salvage_movie(const Options &o, const char *path) {
    const std::string movie = shown_path(path);
    const std::string out = shown_path(o.output.value);
    if (std::string(o.output.value) == "-" || same_file(path, o.output.value)) {
        tool_error("%s: --output names %s; a movie's salvage goes into a new movie file, never into the movie itself",
                   out.c_str(), std::string(o.output.value) == "-" ? "standard output" : "the movie");
        return 2;
    }
    // A movie is read where it lies (the walk seeks, and the write-back reads
    // it again): standard input will do when it is a file.
    if (std::string(path) == "-") {
        struct stat st{};
        if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
            tool_error("-: --movie reads standard input only from a file ('< MOVIE'), not from a pipe");
            return 2;
        }
        path = "/dev/stdin";
    }
    NrMovieScan scan;
    Text refusal;
    if (nr_find_movie_containers_quiet(path, &scan, refusal.out()) < 0) {
        tool_error("cannot read %s: %s", movie.c_str(), refusal.c_str());
        return 2;
    }
    std::vector<Salvaged> found = damaged_containers(scan);
    std::vector<NRMovieWrite> writes;
    size_t salvaged = 0;
    for (const Salvaged &r : found) {
        if (r.status != 1) continue;
        ++salvaged;
        const QTAtomContainer c = r.s.container;
        writes.push_back(NRMovieWrite{r.track, r.sample, *c, static_cast<int64_t>(nr_document_size(c))});
    }
    add_shared_writes(scan, found, &writes);
    nr_dispose_movie_scan(&scan);
    int status = found.empty() ? 0 : 1;
    std::string why;
    if (!found.empty() && salvaged == 0) {
        status = 2;
        why = "no damaged container could be salvaged";
    } else {
        // With nothing to change, OUT is still made: an identical copy, as
        // a single file's salvage writes one.
        Text failed;
        if (nr_movie_write_containers(path, writes.data(), static_cast<int32_t>(writes.size()), o.output.value,
                                      failed.out()) != 0) {
            status = 2;
            why = failed.c_str();
        }
    }
    if (status == 1)
        why = std::to_string(salvaged) + (salvaged == 1 ? " container" : " containers") + " salvaged";
    if (o.json.given) movie_report_json(path, o.output.value, found, status, why);
    else movie_report_lines(movie, out, found, status, why);
    return status;
}

}  // namespace

int run_salvage(const Options &o, const Source &source) {
    const char *path = source.name;
    if (o.movie.given) return salvage_movie(o, path);
    if (same_file(path, o.output.value)) {
        tool_error("%s: --output names the damaged file itself, which a salvage never writes",
                   shown_path(o.output.value).c_str());
        return 2;
    }
    Document in;
    Text refusal;
    // "-" is standard input, as in every mode (read to its end, a pipe too).
    const char *read_from = std::string(path) == "-" ? "/dev/stdin" : path;
    const int loaded = nr_load_salvageable(read_from, &in.c, &in.form, refusal.out());
    if (loaded < 0) {
        tool_error("%s: %s", shown_path(path).c_str(), refusal.c_str());
        return 2;
    }
    NRSalvage s{};
    Text why;
    int status = nr_salvage_container(in.c, &s, why.out());
    // A damaged container's document: its atoms are salvaged, its damage
    // member is what was dropped.
    if (status == 0 && loaded == 1) status = 1;
    const std::string file = shown_path(path);
    const std::string out = shown_path(o.output.value);
    if (status >= 0 && !save_container_or_say(s.container, o.output.value, "")) {
        nr_salvage_dispose(&s);
        return 2;
    }
    if (o.json.given)
        report_json(path, o.output.value, status, s, why.c_str(), loaded == 1);
    else
        report_lines(file, out, status, s, why.c_str(), loaded == 1);
    nr_salvage_dispose(&s);
    return status < 0 ? 2 : status;
}
