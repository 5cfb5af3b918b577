// movie_write.cpp - writing containers back into a movie: a sample's
// container, or a track's properties container (the payload of its
// moov/trak/mdia/minf/code atom), replaced in the file itself.
//
// Every write-back leaves, at each instant, either the old movie or the new
// one (a reader takes the first 'moov'):
//   - when every byte it changes lies in one page of the file (a container
//     no larger than the old one whose bytes no other sample uses, with its
//     size in 'stsz'; a properties container of the same size), those bytes
//     go in place in a single write (a size changes there only for the last
//     sample of its chunk: the samples after it would move);
//   - otherwise the new sample containers are appended in a new 'mdat' after
//     the last byte of the file and flushed, and only then are the tables
//     made to point there: in one write when the changed table bytes lie in
//     one page and the movie atom keeps its size, else through a new movie
//     atom appended after the data, flushed, and the old one turned into a
//     'free' atom by a last 4-byte write of its type.
// An appended sample gets a chunk of its own (its old chunk is split around
// it), so every other sample keeps its bytes and its place; samples given
// the same bytes (one address and size) share one copy of them. Chunk offsets
// past 32 bits turn a track's 'stco' into 'co64'.
//
// The movie atom is read whole and a new one built in memory; both are kept
// under kMostMovieAtom. Tables are read from that copy, every entry checked
// against its atom.
//
// The movie is opened once, walked and written through that one File
// Manager reference under its edit lock (FSLockFork), held from the read of
// the containers to the commit. With an output, the new movie is a
// replacement (FSpCreateReplacement: unnamed until FSCloseReplacing puts it
// in place) filled by FSCopyFork and written in the same way. Every write
// goes through the file layer, whose fault hook can stop or fail any of them.
#include "pellorkit/movie/movie_write.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "pellorkit.h"
#include "pellorkit/document/document.h"
#include "pellorkit/movie/boxes.h"
#include "toolbox/byteorder.h"
#include "toolbox/movie_layout.h"

namespace {

using namespace nr::box;  // the movie atoms

// The largest movie atom read, and built, in memory.
constexpr int64_t kMostMovieAtom = 24 << 20;
// Bytes that one write changes whole, so that a kill leaves all or none.
constexpr int64_t kPage = 4096;
// Appended bytes go out in pieces of this size.
constexpr size_t kPiece = 1 << 20;

// A refusal or failure: its status and its one line.
struct Failure {
    int status;
    std::string why;
};

Failure refuse(std::string why) { return Failure{-1, std::move(why)}; }

// A failure of the file layer, in the system's words ("No space left on device").
Failure io_failure(const char *what, OSErr err) {
    return Failure{err, std::string(what) + ": " + std::strerror(TBSystemErrorOf(err))};
}

std::string be32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

std::string be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }

std::string type_text(uint32_t type) {
    char t[5];
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(type >> (24 - 8 * i));
        t[i] = c >= 0x20 && c <= 0x7e ? static_cast<char>(c) : '?';
    }
    t[4] = 0;
    return t;
}

// Reads or writes all size bytes at offset through `call` (FSReadAt or
// FSWriteAt), in pieces: each piece is a call that the file layer's fault
// hook sees, so a test can stop the write-back between two.
template <typename Call, typename Byte>
OSErr in_pieces(Call call, int16_t ref, Byte *bytes, size_t size, int64_t offset) {
    while (size > 0) {
        const auto n = static_cast<int32_t>(size < kPiece ? size : kPiece);
        int32_t done = n;
        if (const OSErr err = call(ref, offset, &done, bytes)) return err;
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return noErr;
}

OSErr write_at(int16_t ref, const char *bytes, size_t size, int64_t offset) {
    return in_pieces(FSWriteAt, ref, bytes, size, offset);
}

OSErr read_exact(int16_t ref, void *dst, size_t size, int64_t offset) {
    return in_pieces(FSReadAt, ref, static_cast<char *>(dst), size, offset);
}

// One container to put in: where it goes and what it was.
struct Target {
    int32_t track;
    uint32_t sample;  // 0: the properties container
    std::string_view bytes;  // the caller's, which outlive the write-back
    int64_t old_offset = 0;
    int64_t old_size = 0;
    int32_t atom = -1;       // the 'code' atom of a properties container
    uint64_t overlaps = 0;   // other samples (or edits) that use some of its old bytes
    int64_t new_offset = 0;  // where an appended one goes
    bool first = true;       // the first target given these bytes: they are checked, and appended, once
    std::string label() const {
        return "track " + std::to_string(track) +
               (sample != 0 ? ", sample " + std::to_string(sample) : std::string(", properties"));
    }
};

// A track's tables as read from the movie atom's copy.
struct Tables {
    int32_t stsz = -1, stsc = -1, chunks = -1;  // atom indices
    std::string stsz_vf, stsc_vf, chunks_vf;    // version and flags
    uint32_t uniform = 0;
    uint32_t count = 0;
    std::vector<uint32_t> sizes;  // empty when uniform
    std::vector<uint32_t> stsc_entries;  // 3 words per entry
    std::vector<uint64_t> offsets;
    bool wide = false;
    uint32_t size_of(uint32_t sample) const { return uniform != 0 ? uniform : sizes[sample - 1]; }
    // True when no sample follows this one in its chunk, so that its size
    // can change without moving another.
    bool last_in_chunk(uint32_t sample) const {
        uint64_t before = 0;  // samples in the chunks before the run
        const size_t entries = stsc_entries.size() / 3;
        for (size_t e = 0; e < entries; ++e) {
            const uint64_t first = stsc_entries[3 * e];
            const uint64_t next = e + 1 < entries ? stsc_entries[3 * (e + 1)] : offsets.size() + 1ull;
            const uint64_t per = stsc_entries[3 * e + 1];
            const uint64_t in_run = next > first ? (next - first) * per : 0;
            if (sample - 1 < before + in_run) return (sample - 1 - before) % per == per - 1;
            before += in_run;
        }
        return false;
    }
};

struct Chunk {
    uint64_t offset;
    uint32_t samples;
    uint32_t description;
};

class Writer {
public:
    Writer(NRMovieWalk walk, int16_t ref) : walk_(walk), ref_(ref) {}
    // Writes into another file that holds the same bytes (a copy).
    void retarget(int16_t ref) { ref_ = ref; }

    // Checks the movie and the targets; a Failure when it is refused.
    bool prepare(const NRMovieWrite *writes, int32_t count, Failure *f);
    // Writes; a Failure when a step fails.
    bool write(Failure *f);

private:
    NRMovieWalk walk_;
    int16_t ref_;
    int64_t file_size_ = 0;
    std::vector<NRMovieWalkAtom> atoms_;
    std::vector<std::vector<int32_t>> children_;
    int32_t moov_index_ = -1;
    int64_t moov_offset_ = 0;
    std::string moov_bytes_;  // the movie atom's bytes
    std::vector<Target> targets_;
    int64_t size_zero_fix_ = -1;  // a last top-level atom of size 0 that gets its size first
    bool size_zero_fixed_ = false;
    std::vector<int64_t> stale_moovs_;  // later 'moov' atoms, which no reader takes

    bool moov_word(int64_t offset, uint32_t *v) const {
        const int64_t at = offset - moov_offset_;
        if (at < 0 || at + 4 > static_cast<int64_t>(moov_bytes_.size())) return false;
        *v = tb_read32(reinterpret_cast<const unsigned char *>(moov_bytes_.data()) + at);
        return true;
    }
    int32_t child_of_type(int32_t parent, uint32_t type) const {
        for (int32_t c : children_[static_cast<size_t>(parent)])
            if (atoms_[static_cast<size_t>(c)].type == type) return c;
        return -1;
    }
    int32_t descendant(int32_t trak, std::initializer_list<const char *> path) const;
    bool check_movie(Failure *f);
    bool check_references(int32_t track, Failure *f);
    bool resolve(Target &t, Failure *f);
    bool scan_samples(Failure *f);
    bool load_tables(int32_t track, Tables *t, Failure *f);
    std::string rebuild(int32_t index, const std::map<int32_t, std::string> &repl, const std::vector<char> &touched,
                        bool *too_large) const;
    bool build_moov(const std::map<int32_t, std::string> &repl, std::string *out, Failure *f) const;
    bool in_place(Failure *f, bool *done);
    bool appended(Failure *f);
    bool commit_patch(int64_t begin, int64_t end, const std::vector<std::pair<int64_t, std::string>> &patches,
                      Failure *f);
    bool fix_size_zero(Failure *f);
    void undo_append();
    bool retire_stale_moovs(Failure *f);
};

int32_t Writer::descendant(int32_t trak, std::initializer_list<const char *> path) const {
    int32_t at = trak;
    for (const char *step_type : path) {
        const uint32_t type = (static_cast<uint32_t>(static_cast<unsigned char>(step_type[0])) << 24) |
                              (static_cast<uint32_t>(static_cast<unsigned char>(step_type[1])) << 16) |
                              (static_cast<uint32_t>(static_cast<unsigned char>(step_type[2])) << 8) |
                              static_cast<unsigned char>(step_type[3]);
        at = child_of_type(at, type);
        if (at < 0) return -1;
    }
    return at;
}

// The refusals that concern the whole movie: damage, fragments, several
// movie atoms, bytes after the last atom, a movie atom too large.
bool Writer::check_movie(Failure *f) {
    NRMovieDamage d;
    nr_movie_walk_damage(walk_, &d);
    if (d.status != noErr) {
        *f = refuse("the movie is damaged at offset " + std::to_string(d.offset) + ": " + d.text);
        return false;
    }
    for (int32_t n = 1; n <= nr_movie_walk_track_count(walk_); ++n) {
        NRMovieTrackInfo t;
        if (nr_movie_walk_track(walk_, n, &t) == noErr && t.damage.status != noErr) {
            *f = refuse("the tables of track " + std::to_string(n) + " are damaged at offset " +
                        std::to_string(t.damage.offset) + ": " + t.damage.text);
            return false;
        }
    }
    file_size_ = nr_movie_walk_file_size(walk_);
    const int32_t n = nr_movie_walk_atom_count(walk_);
    atoms_.resize(static_cast<size_t>(n));
    children_.assign(static_cast<size_t>(n), {});
    int64_t end = 0;
    int32_t last_top = -1;
    for (int32_t i = 0; i < n; ++i) {
        nr_movie_walk_atom(walk_, i, &atoms_[static_cast<size_t>(i)]);
        const NRMovieWalkAtom &a = atoms_[static_cast<size_t>(i)];
        if (a.parent >= 0) {
            children_[static_cast<size_t>(a.parent)].push_back(i);
            if (a.parent == moov_index_ && a.type == kMvex) {
                *f = refuse("the movie is fragmented ('mvex' in its movie atom); fragments are not written back");
                return false;
            }
            continue;
        }
        end = a.offset + a.size;
        last_top = i;
        if (a.type == kMoof) {
            *f = refuse("the movie is fragmented ('moof' at offset " + std::to_string(a.offset) +
                        "); fragments are not written back");
            return false;
        }
        if (a.type == kMoov) {
            // Readers take the first 'moov', and a write-back commits by
            // retiring the old first one: a later one is what a killed
            // write-back appended and never committed.
            if (moov_index_ >= 0) {
                stale_moovs_.push_back(a.offset);
                continue;
            }
            moov_index_ = i;
            moov_offset_ = a.offset;
        }
    }
    if (moov_index_ < 0) {
        *f = refuse("the file holds no 'moov' atom");
        return false;
    }
    if (end != file_size_) {
        *f = refuse("the file has " + std::to_string(file_size_ - end) + " bytes after its last atom (at " +
                    std::to_string(end) + "); data appended there would not be found");
        return false;
    }
    const NRMovieWalkAtom &m = atoms_[static_cast<size_t>(moov_index_)];
    if (m.size > kMostMovieAtom) {
        *f = refuse("the movie atom holds " + std::to_string(m.size) + " bytes; write-back takes at most " +
                    std::to_string(kMostMovieAtom));
        return false;
    }
    moov_bytes_.resize(static_cast<size_t>(m.size));
    if (const OSErr err = read_exact(ref_, moov_bytes_.data(), moov_bytes_.size(), m.offset)) {
        *f = io_failure("cannot read the movie atom", err);
        return false;
    }
    // A last atom that runs "to the end of the file" would swallow what is
    // appended: it gets its own size first, which means the same.
    const NRMovieWalkAtom &last = atoms_[static_cast<size_t>(last_top)];
    if (nr::movie_walk_runs_to_end(walk_, last_top)) {
        if (last.size > UINT32_MAX) {
            *f = refuse("the last atom runs to the end of the file and is too large for a 32-bit size");
            return false;
        }
        size_zero_fix_ = last_top;
    }
    return true;
}

// A track whose samples lie in another file cannot be written here: every
// data reference must say "in this file" (flag 1).
bool Writer::check_references(int32_t track, Failure *f) {
    NRMovieTrackInfo info;
    nr_movie_walk_track(walk_, track, &info);
    const int32_t minf = descendant(info.trakAtom, {"mdia", "minf"});
    const int32_t dinf = minf >= 0 ? child_of_type(minf, kDinf) : -1;
    if (dinf < 0) return true;
    const NRMovieWalkAtom &a = atoms_[static_cast<size_t>(dinf)];
    const int64_t end = a.offset + a.size;
    const TBMovieBytes moov{reinterpret_cast<const unsigned char *>(moov_bytes_.data()), moov_bytes_.size(),
                            static_cast<uint64_t>(moov_offset_)};
    TBMovieAtom h;
    for (int64_t pos = a.offset + a.headerSize;
         tb_movie_atom_at(moov, static_cast<uint64_t>(pos), static_cast<uint64_t>(end), &h) == kTBMovieAtomFits;
         pos += static_cast<int64_t>(h.size)) {
        if (h.type != kDref) continue;
        // version and flags, the entry count, then the entries
        const int64_t body = pos + h.headerSize;
        const int64_t dref_end = pos + static_cast<int64_t>(h.size);
        uint32_t count = 0;
        if (dref_end - body < 8 || !moov_word(body + 4, &count)) break;
        int64_t e = body + 8;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t esize = 0;
            uint32_t etype = 0;
            uint32_t flags = 0;
            if (e + 12 > dref_end || !moov_word(e, &esize) || !moov_word(e + 4, &etype) ||
                !moov_word(e + 8, &flags) || esize < 12) {
                *f = refuse("the data references of track " + std::to_string(track) + " are damaged at offset " +
                            std::to_string(e));
                return false;
            }
            if ((flags & 1) == 0) {
                *f = refuse("track " + std::to_string(track) + " keeps samples in another file (data reference " +
                            std::to_string(i + 1) + ", '" + type_text(etype) +
                            "', is not this file); they are not written back");
                return false;
            }
            e += esize;
        }
    }
    return true;
}

bool Writer::resolve(Target &t, Failure *f) {
    NRMovieTrackInfo info;
    if (nr_movie_walk_track(walk_, t.track, &info) != noErr) {
        *f = refuse("the movie has no track " + std::to_string(t.track) + " (it has " +
                    std::to_string(nr_movie_walk_track_count(walk_)) + ")");
        return false;
    }
    if (t.sample == 0) {
        const int32_t minf = descendant(info.trakAtom, {"mdia", "minf"});
        t.atom = minf >= 0 ? child_of_type(minf, kCode) : -1;
        if (t.atom < 0) {
            *f = refuse("track " + std::to_string(t.track) + " has no properties container (moov/trak/mdia/minf/code)");
            return false;
        }
        const NRMovieWalkAtom &a = atoms_[static_cast<size_t>(t.atom)];
        t.old_offset = a.offset + a.headerSize;
        t.old_size = a.size - a.headerSize;
    } else if (t.sample > info.sampleCount ||
               nr_movie_walk_sample(walk_, t.track, t.sample, &t.old_offset, &t.old_size) != noErr) {
        *f = refuse("track " + std::to_string(t.track) + " has no sample " + std::to_string(t.sample) + " (it has " +
                    std::to_string(info.sampleCount) + ")");
        return false;
    }
    int64_t at = 0;
    char *fault = t.first ? nr_container_fault(t.bytes.data(), static_cast<int64_t>(t.bytes.size()), &at) : nullptr;
    if (fault != nullptr) {
        *f = refuse("the new container for " + t.label() + " is damaged at byte " + std::to_string(at) + ": " + fault);
        std::free(fault);
        return false;
    }
    return check_references(t.track, f);
}

// Visits every sample once: none may lie in the movie atom (a write there
// would change it), and each target learns how many others use its bytes.
bool Writer::scan_samples(Failure *f) {
    const NRMovieWalkAtom &m = atoms_[static_cast<size_t>(moov_index_)];
    // The top-level atoms, whose headers lie in file order.
    std::vector<const NRMovieWalkAtom *> top;
    for (const NRMovieWalkAtom &a : atoms_)
        if (a.parent < 0) top.push_back(&a);
    for (int32_t n = 1; n <= nr_movie_walk_track_count(walk_); ++n) {
        NRMovieTrackInfo info;
        nr_movie_walk_track(walk_, n, &info);
        for (uint32_t s = 1; s <= info.sampleCount; ++s) {
            int64_t off = 0;
            int64_t size = 0;
            if (nr_movie_walk_sample(walk_, n, s, &off, &size) != noErr) {
                *f = refuse("sample " + std::to_string(s) + " of track " + std::to_string(n) + " cannot be read");
                return false;
            }
            if (size > 0 && off < m.offset + m.size && m.offset < off + size) {
                *f = refuse("sample " + std::to_string(s) + " of track " + std::to_string(n) +
                            " lies inside the movie atom; the tables cannot be changed without changing it");
                return false;
            }
            // A sample that overlaps an atom's header would change the
            // file's structure when written in place, and a last atom that
            // runs to the end gets its size written before anything else.
            if (size > 0) {
                // The first header that ends after the sample begins.
                const auto after = std::upper_bound(top.begin(), top.end(), off, [](int64_t at, const NRMovieWalkAtom *a) {
                    return at < a->offset + a->headerSize;
                });
                if (after != top.end() && (*after)->offset < off + size) {
                    *f = refuse("sample " + std::to_string(s) + " of track " + std::to_string(n) +
                                " overlaps the header of the '" + type_text((*after)->type) + "' atom at offset " +
                                std::to_string((*after)->offset) + "; writing there would change the file's structure");
                    return false;
                }
            }
            for (Target &t : targets_) {
                if (t.sample == 0 || (t.track == n && t.sample == s)) continue;
                if (size > 0 && off < t.old_offset + t.old_size && t.old_offset < off + size) ++t.overlaps;
            }
        }
    }
    return true;
}

// The track's tables, where the walk found them and with the counts it read
// (a table whose count runs past its atom is refused), their entries taken
// from the movie atom's copy that the new one is built from.
bool Writer::load_tables(int32_t track, Tables *t, Failure *f) {
    const auto fail = [&](const char *what) {
        *f = refuse("the " + std::string(what) + " of track " + std::to_string(track) + " cannot be read");
        return false;
    };
    nr::box::SampleTable sizes, runs, chunks;
    if (!nr::movie_walk_table(walk_, track, kStsz, &sizes) || !nr::movie_walk_table(walk_, track, kStsc, &runs) ||
        !nr::movie_walk_table(walk_, track, kStco, &chunks))
        return fail("sample tables");
    t->stsz = sizes.atom;
    t->stsc = runs.atom;
    t->chunks = chunks.atom;
    const auto vf = [&](int32_t atom) {
        const NRMovieWalkAtom &a = atoms_[static_cast<size_t>(atom)];
        return moov_bytes_.substr(static_cast<size_t>(a.offset + a.headerSize - moov_offset_), 4);
    };
    if (!sizes.read || (sizes.uniform == 0 && sizes.stored > sizes.count)) return fail("'stsz'");
    t->stsz_vf = vf(t->stsz);
    t->uniform = sizes.uniform;
    t->count = sizes.stored;
    if (t->uniform == 0) {
        t->sizes.resize(t->count);
        for (uint32_t i = 0; i < t->count; ++i) moov_word(sizes.entries + 4 * int64_t{i}, &t->sizes[i]);
    }
    if (!runs.read || runs.stored > runs.count) return fail("'stsc'");
    t->stsc_vf = vf(t->stsc);
    t->stsc_entries.resize(3 * size_t{runs.count});
    for (size_t i = 0; i < t->stsc_entries.size(); ++i)
        moov_word(runs.entries + 4 * static_cast<int64_t>(i), &t->stsc_entries[i]);
    if (!chunks.read || chunks.stored > chunks.count) return fail("chunk offsets");
    t->wide = chunks.width == 8;
    t->chunks_vf = vf(t->chunks);
    t->offsets.resize(chunks.count);
    for (uint32_t i = 0; i < chunks.count; ++i) {
        uint32_t hi = 0;
        uint32_t lo = 0;
        if (t->wide) moov_word(chunks.entries + 8 * int64_t{i}, &hi);
        moov_word(chunks.entries + chunks.width * int64_t{i} + (t->wide ? 4 : 0), &lo);
        t->offsets[i] = uint64_t{hi} << 32 | lo;
    }
    return true;
}

std::string full_atom(uint32_t type, const std::string &vf, const std::string &body) {
    return be32(static_cast<uint32_t>(12 + body.size())) + be32(type) + vf + body;
}

// The atom at index with the replacements made beneath it (sizes of the
// atoms on the way recounted); an untouched atom is copied as it is.
std::string Writer::rebuild(int32_t index, const std::map<int32_t, std::string> &repl,
                            const std::vector<char> &touched, bool *too_large) const {
    const auto r = repl.find(index);
    if (r != repl.end()) return r->second;
    const NRMovieWalkAtom &a = atoms_[static_cast<size_t>(index)];
    const auto copy = [&](int64_t from, int64_t to) {
        return moov_bytes_.substr(static_cast<size_t>(from - moov_offset_), static_cast<size_t>(to - from));
    };
    if (!touched[static_cast<size_t>(index)]) return copy(a.offset, a.offset + a.size);
    std::string body;
    int64_t pos = a.offset + a.headerSize;
    for (int32_t c : children_[static_cast<size_t>(index)]) {
        const NRMovieWalkAtom &child = atoms_[static_cast<size_t>(c)];
        body += copy(pos, child.offset);
        body += rebuild(c, repl, touched, too_large);
        pos = child.offset + child.size;
    }
    body += copy(pos, a.offset + a.size);
    if (a.headerSize == 16 || body.size() + 8 > UINT32_MAX) return be32(1) + be32(a.type) + be64(body.size() + 16) + body;
    if (body.size() + 8 > static_cast<size_t>(kMostMovieAtom)) *too_large = true;
    return be32(static_cast<uint32_t>(body.size() + 8)) + be32(a.type) + body;
}

bool Writer::build_moov(const std::map<int32_t, std::string> &repl, std::string *out, Failure *f) const {
    std::vector<char> touched(atoms_.size(), 0);
    for (const auto &[index, bytes] : repl)
        for (int32_t i = index; i >= 0; i = atoms_[static_cast<size_t>(i)].parent) touched[static_cast<size_t>(i)] = 1;
    bool too_large = false;
    *out = rebuild(moov_index_, repl, touched, &too_large);
    if (too_large || out->size() > static_cast<size_t>(kMostMovieAtom)) {
        *f = refuse("the new movie atom would hold more than " + std::to_string(kMostMovieAtom) + " bytes");
        return false;
    }
    return true;
}

// Writes the bytes [begin, end) of the file with the patches made, in one
// write, and flushes.
bool Writer::commit_patch(int64_t begin, int64_t end, const std::vector<std::pair<int64_t, std::string>> &patches,
                          Failure *f) {
    std::string span(static_cast<size_t>(end - begin), '\0');
    if (const OSErr err = read_exact(ref_, span.data(), span.size(), begin)) {
        *f = io_failure("cannot read the bytes to change", err);
        return false;
    }
    for (const auto &[at, bytes] : patches) span.replace(static_cast<size_t>(at - begin), bytes.size(), bytes);
    OSErr err = write_at(ref_, span.data(), span.size(), begin);
    if (err == noErr) err = FSFlushForkData(ref_);
    if (err != noErr) {
        *f = io_failure("cannot write the movie", err);
        return false;
    }
    return true;
}

// The changed runs between two strings of one length, at base.
void diff_runs(const std::string &from, std::string_view to, int64_t base,
               std::vector<std::pair<int64_t, std::string>> *patches) {
    size_t i = 0;
    while (i < to.size()) {
        if (from[i] == to[i]) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < to.size() && from[j] != to[j]) ++j;
        patches->emplace_back(base + static_cast<int64_t>(i), std::string(to.substr(i, j - i)));
        i = j;
    }
}

bool one_page(const std::vector<std::pair<int64_t, std::string>> &patches, int64_t *begin, int64_t *end) {
    *begin = INT64_MAX;
    *end = 0;
    for (const auto &[at, bytes] : patches) {
        *begin = std::min(*begin, at);
        *end = std::max(*end, at + static_cast<int64_t>(bytes.size()));
    }
    return patches.empty() || *begin / kPage == (*end - 1) / kPage;
}

// Everything in one write, when it can be: no target needs new room, and
// every changed byte lies in one page. *done tells whether it was.
bool Writer::in_place(Failure *f, bool *done) {
    *done = false;
    std::vector<std::pair<int64_t, std::string>> patches;
    std::map<int32_t, Tables> tables;
    for (Target &t : targets_) {
        const auto new_size = static_cast<int64_t>(t.bytes.size());
        if (t.sample == 0 ? new_size != t.old_size : new_size > t.old_size || t.overlaps > 0) return true;
        std::string old(static_cast<size_t>(new_size), '\0');
        if (const OSErr err = read_exact(ref_, old.data(), old.size(), t.old_offset)) {
            *f = io_failure("cannot read the old container", err);
            return false;
        }
        diff_runs(old, t.bytes, t.old_offset, &patches);
        if (new_size != t.old_size) {
            Tables &tb = tables[t.track];
            if (tb.stsz < 0 && !load_tables(t.track, &tb, f)) return false;
            if (tb.uniform != 0 || !tb.last_in_chunk(t.sample)) return true;
            const NRMovieWalkAtom &a = atoms_[static_cast<size_t>(tb.stsz)];
            patches.emplace_back(a.offset + a.headerSize + 12 + 4 * (int64_t{t.sample} - 1),
                                 be32(static_cast<uint32_t>(new_size)));
        }
    }
    int64_t begin = 0;
    int64_t end = 0;
    if (!one_page(patches, &begin, &end)) return true;
    *done = true;
    if (patches.empty()) return true;
    if (size_zero_fix_ >= 0 && !fix_size_zero(f)) return false;
    if (commit_patch(begin, end, patches, f)) return true;
    undo_append();
    return false;
}

bool Writer::fix_size_zero(Failure *f) {
    const NRMovieWalkAtom &a = atoms_[static_cast<size_t>(size_zero_fix_)];
    const std::string size = be32(static_cast<uint32_t>(a.size));
    OSErr err = write_at(ref_, size.data(), 4, a.offset);
    if (err == noErr) err = FSFlushForkData(ref_);
    if (err != noErr) {
        *f = io_failure("cannot write the last atom's size", err);
        return false;
    }
    size_zero_fixed_ = true;
    if (a.offset == moov_offset_) moov_bytes_.replace(0, 4, size);
    return true;
}

// The containers appended in a new 'mdat', then the tables pointed there.
// Samples given the same bytes share one copy of them.
bool Writer::appended(Failure *f) {
    std::map<std::pair<const char *, size_t>, int64_t> placed;  // bytes given -> their place in the new data
    uint64_t data = 0;
    for (Target &t : targets_) {
        if (t.sample == 0) continue;
        const auto [it, fresh] = placed.try_emplace({t.bytes.data(), t.bytes.size()}, static_cast<int64_t>(data));
        t.first = fresh;
        t.new_offset = it->second;
        if (fresh) data += t.bytes.size();
    }
    const int64_t header = data == 0 ? 0 : data + 8 > UINT32_MAX ? 16 : 8;
    for (Target &t : targets_)
        if (t.sample != 0) t.new_offset += file_size_ + header;
    std::map<int32_t, std::string> repl;
    std::map<int32_t, Tables> tables;
    for (const Target &t : targets_) {
        if (t.sample == 0) {
            repl[t.atom] = be32(static_cast<uint32_t>(8 + t.bytes.size())) + be32(kCode) + std::string(t.bytes);
            continue;
        }
        Tables &tb = tables[t.track];
        if (tb.stsz < 0 && !load_tables(t.track, &tb, f)) return false;
    }
    for (auto &[track, tb] : tables) {
        std::map<uint32_t, const Target *> moved;
        for (const Target &t : targets_)
            if (t.track == track && t.sample != 0) moved[t.sample] = &t;
        // Sizes: a uniform size becomes a table when one sample differs.
        bool sizes_differ = false;
        for (const auto &[s, t] : moved) sizes_differ |= t->bytes.size() != tb.size_of(s);
        if (sizes_differ && tb.uniform != 0) {
            if (tb.count > kMostMovieAtom / 4) {
                *f = refuse("track " + std::to_string(track) + " has too many samples (" + std::to_string(tb.count) +
                            ") to list their sizes");
                return false;
            }
            tb.sizes.assign(tb.count, tb.uniform);
            tb.uniform = 0;
        }
        // Chunks: each moved sample alone in a chunk of its own; the
        // samples before and after it stay where they are.
        std::vector<Chunk> chunks;
        const Tables old = tb;
        uint32_t sample = 1;
        size_t entry = 0;
        const size_t entries = tb.stsc_entries.size() / 3;
        for (uint32_t c = 1; c <= tb.offsets.size(); ++c) {
            while (entry + 1 < entries && tb.stsc_entries[3 * (entry + 1)] <= c) ++entry;
            const uint32_t per = entries == 0 || tb.stsc_entries[3 * entry] > c ? 0 : tb.stsc_entries[3 * entry + 1];
            const uint32_t desc = entries == 0 ? 1 : tb.stsc_entries[3 * entry + 2];
            uint64_t pos = tb.offsets[c - 1];
            uint64_t run_start = pos;
            uint32_t run = 0;
            if (per == 0) chunks.push_back(Chunk{pos, 0, desc});
            for (uint32_t i = 0; i < per && sample <= tb.count; ++i, ++sample) {
                const auto m = moved.find(sample);
                pos += old.size_of(sample);
                if (m == moved.end()) {
                    ++run;
                    continue;
                }
                if (run > 0) chunks.push_back(Chunk{run_start, run, desc});
                chunks.push_back(Chunk{static_cast<uint64_t>(m->second->new_offset), 1, desc});
                run = 0;
                run_start = pos;
            }
            if (run > 0) chunks.push_back(Chunk{run_start, run, desc});
            if (chunks.size() > static_cast<size_t>(kMostMovieAtom / 8)) {
                *f = refuse("track " + std::to_string(track) + " would have too many chunks");
                return false;
            }
        }
        for (const auto &[s, t] : moved)
            if (tb.uniform == 0) tb.sizes[s - 1] = static_cast<uint32_t>(t->bytes.size());
        std::string body = be32(tb.uniform) + be32(tb.count);
        if (tb.uniform == 0)
            for (uint32_t v : tb.sizes) body += be32(v);
        repl[tb.stsz] = full_atom(kStsz, tb.stsz_vf, body);
        if (chunks.size() != tb.offsets.size()) {
            body.clear();
            uint32_t n = 0;
            for (size_t i = 0; i < chunks.size(); ++i) {
                if (i > 0 && chunks[i].samples == chunks[i - 1].samples &&
                    chunks[i].description == chunks[i - 1].description)
                    continue;
                body += be32(static_cast<uint32_t>(i + 1)) + be32(chunks[i].samples) + be32(chunks[i].description);
                ++n;
            }
            repl[tb.stsc] = full_atom(kStsc, tb.stsc_vf, be32(n) + body);
        }
        bool wide = tb.wide;
        for (const Chunk &c : chunks) wide |= c.offset > UINT32_MAX;
        body = be32(static_cast<uint32_t>(chunks.size()));
        for (const Chunk &c : chunks) body += wide ? be64(c.offset) : be32(static_cast<uint32_t>(c.offset));
        repl[tb.chunks] = full_atom(wide ? kCo64 : kStco, tb.chunks_vf, body);
    }
    std::string moov;
    if (!build_moov(repl, &moov, f)) return false;
    std::vector<std::pair<int64_t, std::string>> patches;
    int64_t begin = 0;
    int64_t end = 0;
    const bool same_size = moov.size() == moov_bytes_.size();
    if (same_size) diff_runs(moov_bytes_, moov, moov_offset_, &patches);
    const bool patch = same_size && one_page(patches, &begin, &end);
    if (size_zero_fix_ >= 0 && !fix_size_zero(f)) return false;
    // The new data (and movie atom) first, on the disk before anything
    // points at it.
    std::string head;
    if (header == 8) head = be32(static_cast<uint32_t>(data + 8)) + "mdat";
    if (header == 16) head = be32(1) + "mdat" + be64(data + 16);
    int64_t pos = file_size_;
    // The file gets its new length first: its tail reads as zeros, an atom
    // of size 0 that runs to the end, so that at every step the file is a
    // sequence of whole atoms.
    const int64_t total = static_cast<int64_t>(head.size() + data + (patch ? 0 : moov.size()));
    OSErr err = total > 0 ? SetEOF64(ref_, file_size_ + total) : static_cast<OSErr>(noErr);
    if (err != noErr) {
        *f = io_failure("cannot lengthen the movie", err);
        undo_append();
        return false;
    }
    const auto append = [&](std::string_view bytes) {
        const OSErr e = write_at(ref_, bytes.data(), bytes.size(), pos);
        pos += static_cast<int64_t>(bytes.size());
        return e;
    };
    err = append(head);
    for (const Target &t : targets_)
        if (err == noErr && t.sample != 0 && t.first) err = append(t.bytes);
    if (err == noErr && !patch) err = append(moov);
    if (err == noErr && pos != file_size_) err = FSFlushForkData(ref_);
    if (err != noErr) {
        *f = io_failure("cannot append to the movie", err);
        undo_append();
        return false;
    }
    if (patch) {
        if (patches.empty() || commit_patch(begin, end, patches, f)) return true;
        undo_append();
        return false;
    }
    // The old movie atom becomes free space: until this write the old movie
    // is the first 'moov', after it the new one is.
    err = write_at(ref_, "free", 4, moov_offset_ + 4);
    if (err != noErr) {
        *f = io_failure("cannot retire the old movie atom", err);
        undo_append();
        return false;
    }
    // Written but perhaps not on the disk: the new movie stands either way,
    // so nothing is undone.
    if ((err = FSFlushForkData(ref_)) != noErr) {
        *f = io_failure("cannot retire the old movie atom", err);
        return false;
    }
    return true;
}

// A later 'moov' becomes free space before anything else is written: once
// the first one is retired by a commit, it would otherwise be taken for the
// movie. No reader sees the change.
bool Writer::retire_stale_moovs(Failure *f) {
    if (stale_moovs_.empty()) return true;
    OSErr err = noErr;
    for (int64_t at : stale_moovs_)
        if (err == noErr) err = write_at(ref_, "free", 4, at + 4);
    if (err == noErr) err = FSFlushForkData(ref_);
    if (err != noErr) {
        *f = io_failure("cannot retire an uncommitted movie atom", err);
        return false;
    }
    stale_moovs_.clear();
    return true;
}

// After a failure before the commit (a full disk): the file gets its old
// length and its last atom its old size word again, so it is byte for byte
// as it was. Best effort: a movie that cannot be cut still reads as the old
// one, its first 'moov' untouched.
void Writer::undo_append() {
    SetEOF64(ref_, file_size_);
    if (size_zero_fixed_) {
        const NRMovieWalkAtom &a = atoms_[static_cast<size_t>(size_zero_fix_)];
        write_at(ref_, "\0\0\0\0", 4, a.offset);
    }
    FSFlushForkData(ref_);
}

bool Writer::prepare(const NRMovieWrite *writes, int32_t count, Failure *f) {
    if (!check_movie(f)) return false;
    std::set<std::pair<int32_t, uint32_t>> named;
    std::set<std::pair<const char *, size_t>> checked;
    for (int32_t i = 0; i < count; ++i) {
        const NRMovieWrite &w = writes[i];
        if (w.size < 0 || w.size > INT32_MAX || (w.bytes == nullptr && w.size > 0)) {
            *f = Failure{paramErr, "a container of " + std::to_string(w.size) + " bytes"};
            return false;
        }
        Target t{w.track, w.sample, std::string_view(static_cast<const char *>(w.bytes), static_cast<size_t>(w.size))};
        if (!named.emplace(t.track, t.sample).second) {
            *f = refuse(t.label() + " is given twice");
            return false;
        }
        t.first = t.sample == 0 || checked.emplace(t.bytes.data(), t.bytes.size()).second;
        if (!resolve(t, f)) return false;
        targets_.push_back(std::move(t));
    }
    if (!scan_samples(f)) return false;
    // Two targets whose old bytes overlap cannot both go in place.
    for (size_t i = 0; i < targets_.size(); ++i)
        for (size_t j = 0; j < targets_.size(); ++j)
            if (i != j && targets_[i].sample != 0 && targets_[j].sample != 0 &&
                targets_[i].old_offset < targets_[j].old_offset + targets_[j].old_size &&
                targets_[j].old_offset < targets_[i].old_offset + targets_[i].old_size)
                ++targets_[i].overlaps;
    return true;
}

bool Writer::write(Failure *f) {
    // Containers that are already there need no write.
    std::vector<Target> changed;
    for (Target &t : targets_) {
        if (static_cast<int64_t>(t.bytes.size()) == t.old_size) {
            std::string old(t.bytes.size(), '\0');
            if (const OSErr err = read_exact(ref_, old.data(), old.size(), t.old_offset)) {
                *f = io_failure("cannot read the old container", err);
                return false;
            }
            if (old == t.bytes) continue;
        }
        changed.push_back(std::move(t));
    }
    targets_ = std::move(changed);
    if (targets_.empty()) return true;
    if (!retire_stale_moovs(f)) return false;
    bool done = false;
    if (!in_place(f, &done)) return false;
    return done || appended(f);
}

constexpr OSType kMovieCreator = tb_fourcc("TVOD");
constexpr OSType kMovieFileType = tb_fourcc("MooV");

// Why a new movie cannot be made at `output`.
Failure output_failure(const char *output, OSErr err) {
    const int kind = TBPathKind(output, 0);
    if (err == notAFileErr && kind != kTBFolder)
        return Failure{err, "cannot create the new movie: not a regular file, which a write-back does not replace"};
    return io_failure("cannot create the new movie", err);
}

// The write-back on the walked movie (opened for it, under its lock): into
// the movie itself when output is NULL, else into a new movie at output,
// made from a copy (a clone where the file system can) that has no name
// until it is whole and then replaces what was at output in one rename.
int write_walked(NRMovieWalk walk, const NRMovieWrite *writes, int32_t count, const char *output, Failure *f) {
    const int16_t movie = nr::movie_walk_ref(walk, nullptr);
    try {
        Writer w(walk, movie);
        if (!w.prepare(writes, count, f)) return f->status;
        if (output == nullptr) return w.write(f) ? 0 : f->status;
        FSSpec spec;
        OSErr err = static_cast<OSErr>(NativePathNameToFSSpec(output, &spec, 0));
        if (err != noErr && err != fnfErr) {
            *f = output_failure(output, err);
            return err;
        }
        int16_t out = -1;
        if ((err = FSpCreateReplacement(&spec, kMovieCreator, kMovieFileType, &out)) != noErr) {
            *f = output_failure(output, err);
            return err;
        }
        if ((err = FSCopyFork(movie, out)) != noErr) {
            FSClose(out);
            *f = io_failure("cannot copy the movie", err);
            return err;
        }
        w.retarget(out);
        if (!w.write(f)) {
            FSClose(out);
            return f->status;
        }
        if ((err = FSCloseReplacing(out)) != noErr) {
            *f = io_failure("cannot put the new movie in place", err);
            return err;
        }
        return 0;
    } catch (const std::bad_alloc &) {
        *f = Failure{memFullErr, "out of memory writing the movie"};
        return memFullErr;
    }
}

// Checks the arguments of a write-back; false with *f.
bool bad_arguments(const NRMovieWrite *writes, int32_t count, Failure *f) {
    if (count >= 0 && (writes != nullptr || count == 0)) return false;
    *f = Failure{paramErr, "bad argument"};
    return true;
}

}  // namespace

extern "C" {

int nr_find_movie_containers_to_write(const char *path, const char *output, NrMovieScan *scan, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (scan == nullptr || path == nullptr) {
        nr::set_reason(reason, "bad argument");
        return paramErr;
    }
    *scan = NrMovieScan{nullptr, nullptr, 0};
    const bool in_place = output == nullptr || TBSameFile(path, output);
    NRMovieWalk walk = nullptr;
    const char *call = nullptr;
    const int status = nr::movie_walk_open_locked(path, in_place ? fsRdWrPerm : fsRdPerm, nr::kMovieLockWaitMs,
                                                  &walk, &call);
    if (status != 0) {
        if (status == fBsyErr && call != nullptr && std::strcmp(call, "FSLockFork") == 0)
            nr::set_reason(reason, "another write-back held the movie for " +
                                       std::to_string(nr::kMovieLockWaitMs / 1000) + " seconds");
        else if (status == notAFileErr && TBPathKind(path, 1) != kTBFolder)
            nr::set_reason(reason, "not a regular file, which a write-back does not change");
        else
            nr::set_reason(reason, nr::os_words(static_cast<OSErr>(status)));
        return status;
    }
    return nr::find_containers_in(walk, scan, reason);
}

int nr_movie_write_scanned(const NrMovieScan *scan, const NRMovieWrite *writes, int32_t count, const char *output,
                           char **reason) {
    if (reason != nullptr) *reason = nullptr;
    Failure f{0, std::string()};
    int8_t locked = -1;
    const int16_t ref = scan != nullptr ? nr::movie_walk_ref(scan->walk, &locked) : -1;
    const bool in_place = output == nullptr || FSIsFileAt(ref, output);
    if (ref < 0 || locked < 0 || (in_place && locked != fsRdWrPerm)) {
        nr::set_reason(reason, "the movie was not opened for this write-back");
        return paramErr;
    }
    if (bad_arguments(writes, count, &f)) {
        nr::set_reason(reason, f.why);
        return f.status;
    }
    const int status = write_walked(scan->walk, writes, count, in_place ? nullptr : output, &f);
    if (status != 0) nr::set_reason(reason, f.why);
    return status;
}

int nr_movie_write_containers(const char *path, const NRMovieWrite *writes, int32_t count, const char *output,
                              char **reason) {
    if (reason != nullptr) *reason = nullptr;
    Failure f{0, std::string()};
    if (path == nullptr || bad_arguments(writes, count, &f)) {
        nr::set_reason(reason, "bad argument");
        return paramErr;
    }
    NrMovieScan scan;
    char *why = nullptr;
    int status = nr_find_movie_containers_to_write(path, output, &scan, &why);
    if (status != 0) {
        nr::set_reason(reason, std::string("cannot read the movie: ") + (why != nullptr ? why : "?"));
        std::free(why);
        return status;
    }
    const bool in_place = output == nullptr || FSIsFileAt(nr::movie_walk_ref(scan.walk, nullptr), output);
    status = write_walked(scan.walk, writes, count, in_place ? nullptr : output, &f);
    nr_dispose_movie_scan(&scan);
    if (status != 0) nr::set_reason(reason, f.why);
    return status;
}

}  // extern "C"
