// movie_write_fuzzer - writing containers back into movies built from the
// input: a sprite track whose samples, chunking, offset width, shared
// chunks and an uncommitted second 'moov' the first bytes choose, a few bytes of the movie flipped, then one
// to three containers of chosen sizes written back. A write-back that
// succeeds must leave a movie that walks without damage, where every edited
// sample reads back as its new container and every other sample as it was;
// one that is refused must leave the file byte for byte as it was. Any
// breach aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "pellorkit.h"
#include "toolbox/toolbox.h"

namespace {

char g_path[] = "/tmp/tessik-movie-write-fuzz-XXXXXX";

void remove_file() { unlink(g_path); }

[[noreturn]] void breach(const char *what) {
    std::fprintf(stderr, "movie_write_fuzzer: %s\n", what);
    std::abort();
}

std::string be32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}
std::string be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }
std::string box(const char *type, const std::string &payload) {
    return be32(static_cast<uint32_t>(8 + payload.size())) + type + payload;
}
std::string full(const char *type, const std::string &payload) { return box(type, be32(0) + payload); }

// A sound container of one leaf holding n bytes of `fill`.
std::string container(size_t n, char fill) {
    const std::string leaf = be32(static_cast<uint32_t>(20 + n)) + "data" + be32(1) + std::string(4, '\0') +
                             be32(0) + std::string(n, fill);
    return std::string(12, '\0') + be32(static_cast<uint32_t>(20 + leaf.size())) + "sean" + be32(1) +
           std::string(2, '\0') + std::string("\0\1", 2) + be32(0) + leaf;
}

// The movie: 'moov' then 'mdat'. per_chunk[c] samples in chunk c; with
// `shared`, every chunk points at the first chunk's bytes.
std::string movie(const std::vector<std::string> &samples, const std::vector<uint32_t> &per_chunk, bool wide,
                  bool shared) {
    const auto build = [&](uint64_t base, std::string *data) {
        std::string sizes, stsc, offsets;
        uint32_t entries = 0;
        size_t s = 0;
        uint64_t first = base;
        for (size_t c = 0; c < per_chunk.size(); ++c) {
            if (c == 0 || per_chunk[c] != per_chunk[c - 1]) {
                stsc += be32(static_cast<uint32_t>(c + 1)) + be32(per_chunk[c]) + be32(1);
                ++entries;
            }
            const uint64_t at = shared && c > 0 ? first : base + data->size();
            offsets += wide ? be64(at) : be32(static_cast<uint32_t>(at));
            for (uint32_t i = 0; i < per_chunk[c]; ++i, ++s)
                if (!shared || c == 0) *data += samples[s];
        }
        for (size_t i = 0; i < s; ++i) sizes += be32(static_cast<uint32_t>(samples[shared ? i % per_chunk[0] : i].size()));
        const std::string desc = be32(16) + "sprt" + std::string(6, '\0') + std::string("\0\1", 2);
        const std::string stbl = box("stbl", full("stsd", be32(1) + desc) +
                                                 full("stsz", be32(0) + be32(static_cast<uint32_t>(s)) + sizes) +
                                                 full("stsc", be32(entries) + stsc) +
                                                 full(wide ? "co64" : "stco",
                                                      be32(static_cast<uint32_t>(per_chunk.size())) + offsets));
        const std::string trak =
            box("trak", full("tkhd", be32(0) + be32(0) + be32(1) + std::string(68, '\0')) +
                            box("mdia", full("mdhd", be32(0) + be32(0) + be32(600) + be32(0) + be32(0)) +
                                            full("hdlr", std::string("mhlr") + "sprt" + "appl" + std::string(9, '\0')) +
                                            box("minf", stbl)));
        return box("moov", full("mvhd", be32(0) + be32(0) + be32(600) + be32(0) + std::string(80, '\0')) + trak);
    };
    std::string data;
    const size_t moov_size = build(0, &data).size();
    data.clear();
    const std::string moov = build(moov_size + 8, &data);
    return moov + box("mdat", data);
}

std::string read_all() {
    std::string s;
    const int fd = open(g_path, O_RDONLY);
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

// Every sample of track 1, or false when the movie is damaged.
bool samples_of(std::vector<std::string> *out) {
    NRMovieWalk walk = nullptr;
    if (nr_movie_walk_open_quiet(g_path, &walk, nullptr) != 0) return false;
    NRMovieDamage d;
    nr_movie_walk_damage(walk, &d);
    NRMovieTrackInfo t{};
    bool ok = d.status == noErr && nr_movie_walk_track(walk, 1, &t) == noErr && t.damage.status == noErr;
    for (uint32_t s = 1; ok && s <= t.sampleCount; ++s) {
        Handle h = nullptr;
        ok = nr_movie_walk_read_sample(walk, 1, s, &h) == noErr;
        if (ok) out->emplace_back(*h, static_cast<size_t>(GetHandleSize(h)));
        DisposeHandle(h);
    }
    nr_movie_walk_dispose(walk);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    EnterMovies();
    const int fd = mkstemp(g_path);
    if (fd < 0) return 1;
    close(fd);
    std::atexit(remove_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    size_t at = 0;
    const auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    const uint32_t count = 1 + next() % 8;
    const uint8_t shape = next();
    const bool wide = shape & 1;
    const bool shared = (shape & 2) != 0;
    std::vector<std::string> samples;
    for (uint32_t i = 0; i < count; ++i) samples.push_back(container(next() % 64, static_cast<char>('a' + i)));
    std::vector<uint32_t> per_chunk;
    for (uint32_t left = count; left > 0;) {
        const uint32_t n = std::min<uint32_t>(left, 1 + next() % 4);
        per_chunk.push_back(n);
        left -= n;
    }
    if (shared) per_chunk.assign(1 + next() % 3, per_chunk[0]);
    std::string bytes = movie(samples, per_chunk, wide, shared);
    // A second 'moov' after the data, as a write-back killed before its
    // commit leaves it: the first one stays the movie.
    if ((shape & 0x80) != 0) {
        size_t moov_size = 0;
        for (int i = 0; i < 4; ++i) moov_size = moov_size << 8 | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
        bytes += bytes.substr(0, std::min(moov_size, bytes.size()));
    }
    // A few flipped bytes bring in damage and odd layouts.
    for (int flips = next() % 4; flips > 0 && !bytes.empty(); --flips) {
        const size_t where = (static_cast<size_t>(next()) << 8 | next()) % bytes.size();
        bytes[where] = static_cast<char>(bytes[where] ^ next());
    }
    const int fd = open(g_path, O_WRONLY | O_TRUNC);
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) breach("cannot write the movie");
    close(fd);
    std::vector<std::string> before;
    const bool sound = samples_of(&before);
    std::vector<std::string> news;
    std::vector<NRMovieWrite> writes;
    for (int n = 1 + next() % 3; n > 0; --n) news.push_back(container(next() % 200, static_cast<char>('A' + n)));
    for (size_t i = 0; i < news.size(); ++i) {
        const uint32_t sample = before.empty() ? 1 : 1 + next() % static_cast<uint32_t>(before.size());
        writes.push_back(NRMovieWrite{1, sample, news[i].data(), static_cast<int64_t>(news[i].size())});
    }
    char *why = nullptr;
    const int status = nr_movie_write_containers(g_path, writes.data(), static_cast<int32_t>(writes.size()), nullptr, &why);
    if ((status == 0) != (why == nullptr)) breach("a reason without a failure, or a failure without one");
    std::free(why);
    if (status != 0) {
        if (read_all() != bytes) breach("a refused write-back changed the file");
        return 0;
    }
    if (!sound) breach("a damaged movie was written");
    std::vector<std::string> after;
    if (!samples_of(&after)) breach("the movie written back does not walk cleanly");
    if (after.size() != before.size()) breach("the sample count changed");
    for (size_t s = 0; s < after.size(); ++s) {
        const std::string *want = &before[s];
        for (const NRMovieWrite &w : writes)
            if (w.sample == s + 1) want = &news[static_cast<size_t>(&w - writes.data())];
        if (after[s] != *want) breach("a sample does not read back as written or as it was");
    }
    return 0;
}
