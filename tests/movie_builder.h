// movie_builder.h - small movie files built from a short description, for
// the tests of the movie walk and the movie mode: tracks with a media
// handler, samples stored in chunks, 'stco' or 'co64' chunk offsets.
#ifndef TESSIK_MOVIE_BUILDER_H
#define TESSIK_MOVIE_BUILDER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace moviebuilder {

using testsupport::BE16;
using testsupport::BE32;

inline std::string BE64(uint64_t v) { return BE32(static_cast<uint32_t>(v >> 32)) + BE32(static_cast<uint32_t>(v)); }

inline std::string Box(const std::string &type, const std::string &payload) {
    return BE32(static_cast<uint32_t>(8 + payload.size())) + type + payload;
}

inline std::string Full(const std::string &type, const std::string &payload) { return Box(type, BE32(0) + payload); }

// A track to build: its handler, its samples, how many go in each chunk.
struct TrackSpec {
    std::string handler;
    std::vector<std::string> samples;
    std::vector<uint32_t> per_chunk;
    bool co64 = false;
    std::string minf_extra;         // more atoms in minf, before stbl
    std::string description_extra;  // data after the sample description's header
    std::vector<std::pair<uint32_t, uint32_t>> stts;  // time-to-sample: (count, duration); none when empty
    uint64_t duration = 0;                            // the media's duration in 'mdhd'
    bool mdhd64 = false;                              // 'mdhd' version 1: 64-bit dates and duration
    uint32_t width = 0, height = 0;  // the track's size in 'tkhd' (whole pixels)
    uint32_t sample_duration = 0;   // when not 0 and stts is empty: every sample's duration, in an 'stts'
    std::string format;             // the sample description's data format; the handler when empty
};

inline TrackSpec Track(const std::string &handler, std::vector<std::string> samples, std::vector<uint32_t> per_chunk,
                bool co64 = false, std::string minf_extra = "", std::string description_extra = "") {
    TrackSpec t;
    t.handler = handler;
    t.samples = std::move(samples);
    t.per_chunk = std::move(per_chunk);
    t.co64 = co64;
    t.minf_extra = std::move(minf_extra);
    t.description_extra = std::move(description_extra);
    return t;
}

// The 'moov' atom for these tracks, their chunks stored back to back from
// `base` in the file, and the sample data that goes there.
struct Built {
    std::string moov;
    std::string data;
};

inline Built Build(const std::vector<TrackSpec> &tracks, uint64_t base) {
    Built b;
    std::string traks;
    uint32_t id = 0;
    for (const TrackSpec &t : tracks) {
        std::string sizes;
        std::string stsc;
        std::string chunks;
        uint32_t entries = 0;
        size_t s = 0;
        for (size_t c = 0; c < t.per_chunk.size(); ++c) {
            if (c == 0 || t.per_chunk[c] != t.per_chunk[c - 1]) {
                stsc += BE32(static_cast<uint32_t>(c + 1)) + BE32(t.per_chunk[c]) + BE32(1);
                ++entries;
            }
            const uint64_t at = base + b.data.size();
            chunks += t.co64 ? BE64(at) : BE32(static_cast<uint32_t>(at));
            for (uint32_t i = 0; i < t.per_chunk[c]; ++i, ++s) b.data += t.samples.at(s);
        }
        for (const std::string &sample : t.samples) sizes += BE32(static_cast<uint32_t>(sample.size()));
        std::string stts;
        for (const auto &[count, duration] : t.stts) stts += BE32(count) + BE32(duration);
        if (!t.stts.empty()) stts = Full("stts", BE32(static_cast<uint32_t>(t.stts.size())) + stts);
        else if (t.sample_duration != 0)
            stts = Full("stts", BE32(1) + BE32(static_cast<uint32_t>(t.samples.size())) + BE32(t.sample_duration));
        const std::string description = BE32(static_cast<uint32_t>(16 + t.description_extra.size())) +
                                        (t.format.empty() ? t.handler : t.format) +
                                        std::string(6, '\0') + BE16(1) + t.description_extra;
        const std::string stbl =
            Box("stbl", Full("stsd", BE32(1) + description) +
                            Full("stsz", BE32(0) + BE32(static_cast<uint32_t>(t.samples.size())) + sizes) +
                            Full("stsc", BE32(entries) + stsc) +
                            Full(t.co64 ? "co64" : "stco", BE32(static_cast<uint32_t>(t.per_chunk.size())) + chunks) +
                            stts);
        traks += Box("trak", Full("tkhd", BE32(0) + BE32(0) + BE32(++id) + std::string(60, '\0') +
                                              BE32(t.width << 16) + BE32(t.height << 16)) +
                                 Box("mdia", (t.mdhd64 ? Box("mdhd", BE32(0x01000000) + BE64(0) + BE64(0) + BE32(600) +
                                                                         BE64(t.duration) + BE32(0))
                                                       : Full("mdhd", BE32(0) + BE32(0) + BE32(600) +
                                                                          BE32(static_cast<uint32_t>(t.duration)) + BE32(0))) +
                                                 Full("hdlr", "mhlr" + t.handler + "appl" + std::string(9, '\0')) +
                                                 Box("minf", t.minf_extra + stbl)));
    }
    b.moov = Box("moov", Full("mvhd", BE32(0) + BE32(0) + BE32(600) + BE32(0) + std::string(80, '\0')) + traks);
    return b;
}

// A whole movie: 'moov' first, then 'mdat' holding the samples.
inline std::string MovieBytes(const std::vector<TrackSpec> &tracks) {
    const size_t moov_size = Build(tracks, 0).moov.size();
    const Built b = Build(tracks, moov_size + 8);
    return b.moov + Box("mdat", b.data);
}

// A sprite track whose `chunks` chunk offsets all point at the same
// `per_chunk` copies of `sample` (one size for all in 'stsz'): the tables
// claim chunks x per_chunk samples, but the file holds only per_chunk
// distinct byte ranges.
inline std::string SharedChunks(const std::string &sample, uint32_t per_chunk, uint32_t chunks) {
    const auto moov = [&](uint32_t base) {
        std::string offsets;
        for (uint32_t i = 0; i < chunks; ++i) offsets += BE32(base);
        const std::string description = BE32(16) + "sprt" + std::string(6, '\0') + BE16(1);
        const std::string stbl =
            Box("stbl", Full("stsd", BE32(1) + description) +
                            Full("stsz", BE32(static_cast<uint32_t>(sample.size())) + BE32(per_chunk * chunks)) +
                            Full("stsc", BE32(1) + BE32(1) + BE32(per_chunk) + BE32(1)) +
                            Full("stco", BE32(chunks) + offsets));
        const std::string trak =
            Box("trak", Full("tkhd", BE32(0) + BE32(0) + BE32(1) + std::string(68, '\0')) +
                            Box("mdia", Full("mdhd", BE32(0) + BE32(0) + BE32(600) + BE32(0) + BE32(0)) +
                                            Full("hdlr", "mhlr" + std::string("sprt") + "appl" + std::string(9, '\0')) +
                                            Box("minf", stbl)));
        return Box("moov", Full("mvhd", BE32(0) + BE32(0) + BE32(600) + BE32(0) + std::string(80, '\0')) + trak);
    };
    const size_t moov_size = moov(0).size();
    std::string data;
    for (uint32_t i = 0; i < per_chunk; ++i) data += sample;
    return moov(static_cast<uint32_t>(moov_size + 8)) + Box("mdat", data);
}

}  // namespace moviebuilder

#endif
