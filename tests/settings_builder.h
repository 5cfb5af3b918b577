// settings_builder.h - export settings containers described field by field,
// for the summary, export and settings-from tests: each helper gives one
// atom's bytes in the layout a settings file stores it (or the root's atoms
// of a common shape).
#ifndef TESSIK_SETTINGS_BUILDER_H
#define TESSIK_SETTINGS_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace settingsbuilder {

using testsupport::Atom;
using testsupport::BE16;
using testsupport::BE32;
using testsupport::Parent;

// 'sptl': compressor type, codec 0, depth, spatial quality.
inline std::string Sptl(const std::string &type, int16_t depth, uint32_t quality = 0x200) {
    return Atom("sptl", 1, type + BE32(0) + BE16(static_cast<uint16_t>(depth)) + BE32(quality));
}
// 'tprl': temporal quality, frame rate (16.16), key frame rate.
inline std::string Tprl(double frame_rate, int32_t key_frames, uint32_t quality = 0x200) {
    return Atom("tprl", 1, BE32(quality) + BE32(static_cast<uint32_t>(frame_rate * 65536.0 + 0.5)) +
                               BE32(static_cast<uint32_t>(key_frames)));
}
// 'drat': bytes per second, then three zero fields.
inline std::string Drat(int32_t bytes_per_second) {
    return Atom("drat", 1, BE32(static_cast<uint32_t>(bytes_per_second)) + std::string(12, '\0'));
}
inline std::string Flag(const std::string &type, bool on) { return Atom(type, 1, std::string(1, on ? '\1' : '\0')); }
inline std::string ImageSize(int32_t width, int32_t height) {
    return Parent("isiz", 1, {Atom("iwdt", 1, BE32(static_cast<uint32_t>(width))),
                              Atom("ihgt", 1, BE32(static_cast<uint32_t>(height)))});
}
// 'soun': format, rate in Hz, sample size, channels.
inline std::string Sound(const std::string &format, uint32_t rate, int16_t bits, int16_t channels) {
    return Parent("soun", 1, {Atom("ssct", 1, format), Atom("ssrt", 1, BE32(rate << 16)),
                              Atom("ssss", 1, BE16(static_cast<uint16_t>(bits))),
                              Atom("sscc", 1, BE16(static_cast<uint16_t>(channels)))});
}
inline std::string FastStart(bool on) { return Parent("save", 1, {Flag("fast", on)}); }

// A 'vide' of a compressor type and depth (normal spatial quality), a frame
// rate and a key frame rate, and any more of its atoms.
inline std::string VideoOnly(const std::string &type, int16_t depth, double rate = 0, int32_t key = 0,
                             std::vector<std::string> more = {}) {
    std::vector<std::string> vide = {Sptl(type, depth, 0x200), Tprl(rate, key)};
    vide.insert(vide.end(), more.begin(), more.end());
    return Parent("vide", 1, vide);
}

// The root's atoms of settings that export video alone.
inline std::vector<std::string> Video(const std::string &type, int16_t depth, std::vector<std::string> extra = {}) {
    std::vector<std::string> atoms = {VideoOnly(type, depth), Flag("envi", true), Flag("enso", false)};
    atoms.insert(atoms.end(), extra.begin(), extra.end());
    return atoms;
}

// The root's atoms of settings that export sound alone.
inline std::vector<std::string> Sounded(const std::string &format, uint32_t rate, int16_t bits, int16_t channels) {
    return {Sound(format, rate, bits, channels), Flag("envi", false), Flag("enso", true)};
}

}  // namespace settingsbuilder

#endif
