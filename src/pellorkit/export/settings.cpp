// settings.cpp - the export settings that a settings container holds, read
// into one record: the video compression ('vide': 'sptl', 'tprl', 'drat',
// 'bfra'), the size ('isiz'), the sound compression ('soun'), which tracks
// are exported ('envi', 'enso') and fast start ('save/fast'). Every leaf is
// read through the checked walk, and a leaf whose size is not its layout's is
// refused by name rather than read in part.
#include <cstring>
#include <string>

#include "pellorkit.h"
#include "pellorkit/document/document.h"
#include "toolbox/byteorder.h"

namespace {

// The leaf at `path` (types from the root): its size, with *data pointing
// at its bytes; -1 when there is no such atom, -2 when it has children or
// cannot be read.
int32_t find_leaf(QTAtomContainer container, const char *path, const unsigned char **data) {
    NRAtomPath parsed{nullptr, 0};
    *data = nullptr;
    if (nr_path_parse(path, &parsed, nullptr) != 0) return -1;
    const QTAtom atom = nr_path_resolve(container, &parsed, nullptr, nullptr);
    nr_path_dispose(&parsed);
    if (atom <= 0) return -1;
    const int32_t size = nr_atom_data(container, atom, data);
    return size < 0 ? -2 : size;
}

struct Reader {
    QTAtomContainer container;
    std::string why;

    // The leaf's bytes when it is there with exactly `size` bytes; NULL when
    // it is missing; NULL with `why` set when it is there but unreadable.
    const unsigned char *leaf(const char *path, int32_t size) {
        const unsigned char *data = nullptr;
        const int32_t found = find_leaf(container, path, &data);
        if (found == -1) return nullptr;
        if (found == -2) {
            if (why.empty()) why = std::string("'") + path + "' has children; it should hold " + std::to_string(size) + " bytes";
            return nullptr;
        }
        if (found != size) {
            if (why.empty())
                why = std::string("'") + path + "' holds " + std::to_string(found) + " byte" + (found == 1 ? "" : "s") +
                      ", not " + std::to_string(size);
            return nullptr;
        }
        return data;
    }
    // A Boolean leaf: -1 when missing, else 0 or 1.
    int32_t flag(const char *path) {
        const unsigned char *p = leaf(path, 1);
        return p == nullptr ? -1 : p[0] != 0;
    }
};

}  // namespace

int nr_export_settings_read(QTAtomContainer container, NRExportSettings *s, char **reason) {
    if (reason != nullptr) *reason = nullptr;
    if (s == nullptr) return paramErr;
    *s = NRExportSettings{};
    if (container == nullptr) return invalidAtomContainerErr;
    char *damage = nullptr;
    if (nr_document_damage(container, &damage) != 0) {
        nr::set_reason(reason, damage != nullptr ? damage : "the container is damaged");
        std::free(damage);
        return -1;
    }
    Reader r{container, {}};
    s->frame_reordering = -1;
    s->export_video = -1;
    s->export_sound = -1;
    s->fast_start = -1;
    if (const unsigned char *p = r.leaf("vide/sptl", 14)) {
        s->has_video = 1;
        s->codec_type = tb_read32(p);
        s->depth = static_cast<int16_t>(tb_read16(p + 8));
        s->spatial_quality = tb_read32(p + 10);
    }
    if (const unsigned char *p = r.leaf("vide/tprl", 12)) {
        s->has_temporal = 1;
        s->temporal_quality = tb_read32(p);
        s->frame_rate = static_cast<int32_t>(tb_read32(p + 4));
        s->key_frame_rate = static_cast<int32_t>(tb_read32(p + 8));
    }
    if (const unsigned char *p = r.leaf("vide/drat", 16)) s->data_rate = static_cast<int32_t>(tb_read32(p));
    s->frame_reordering = r.flag("vide/bfra");
    if (const unsigned char *p = r.leaf("isiz/iwdt", 4)) s->width = static_cast<int32_t>(tb_read32(p));
    if (const unsigned char *p = r.leaf("isiz/ihgt", 4)) s->height = static_cast<int32_t>(tb_read32(p));
    if (const unsigned char *p = r.leaf("soun/ssct", 4)) {
        s->has_sound = 1;
        s->sound_format = tb_read32(p);
    }
    if (const unsigned char *p = r.leaf("soun/ssrt", 4)) s->sample_rate = tb_read32(p);
    if (const unsigned char *p = r.leaf("soun/ssss", 2)) s->sample_size = static_cast<int16_t>(tb_read16(p));
    if (const unsigned char *p = r.leaf("soun/sscc", 2)) s->channels = static_cast<int16_t>(tb_read16(p));
    s->export_video = r.flag("envi");
    s->export_sound = r.flag("enso");
    s->fast_start = r.flag("save/fast");
    if (!r.why.empty()) {
        nr::set_reason(reason, r.why);
        *s = NRExportSettings{};
        return -1;
    }
    // Counts that cannot be below zero: a negative one is no setting at all.
    const struct {
        int32_t value;
        const char *what;
    } counts[] = {
        {s->width, "'isiz/iwdt' (width)"},           {s->height, "'isiz/ihgt' (height)"},
        {s->depth, "the depth of 'vide/sptl'"},       {s->key_frame_rate, "the key frame rate of 'vide/tprl'"},
        {s->frame_rate, "the frame rate of 'vide/tprl'"}, {s->data_rate, "the data rate of 'vide/drat'"},
        {s->sample_size, "'soun/ssss' (sample size)"}, {s->channels, "'soun/sscc' (channel count)"},
    };
    for (const auto &c : counts) {
        if (c.value >= 0) continue;
        nr::set_reason(reason, std::string(c.what) + " is negative: " + std::to_string(c.value));
        *s = NRExportSettings{};
        return -1;
    }
    return 0;
}

int nr_export_settings_video(const NRExportSettings *s) {
    return s != nullptr && (s->export_video == 1 || (s->export_video == -1 && s->has_video));
}

int nr_export_settings_sound(const NRExportSettings *s) {
    return s != nullptr && (s->export_sound == 1 || (s->export_sound == -1 && s->has_sound));
}
