// summary.cpp - a settings file said in words a person understands, one line
// per concern (video, size, sound, tracks, fast start), or the same as one
// JSON object whose `words` members are those lines' texts.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "pellorkit.h"
#include "pellorkit/document/document.h"
#include "pellorkit/export/words.h"

namespace nr::words {

// Wraps the type's text in single quotes. The text from nr_type_text is freed here once it has
// been copied, and a NULL text shows as '?'.
std::string quoted_type(OSType type) {
    char *text = nr_type_text(type);
    std::string out = "'" + std::string(text != nullptr ? text : "?") + "'";
    std::free(text);
    return out;
}

// Gives one of three forms. A type that nr_codec_find does not know is shown only quoted. A known
// codec with no encoder gets a note that ffmpeg cannot write it. Any other codec shows its name
// with the quoted type.
std::string codec(int32_t kind, OSType type) {
    NRCodec c;
    if (nr_codec_find(kind, type, &c) != 0) return quoted_type(type) + " (unknown codec)";
    if (c.encoder == nullptr) return std::string(c.name) + " (" + quoted_type(type) + ", ffmpeg cannot write it)";
    return std::string(c.name) + " (" + quoted_type(type) + ")";
}

// Depth 0 leaves the depth to the codec. The cases from 33 to 40 are the grey depths, read as 32
// plus the bit count: 36 is 4 bits, so "16 greys (36-bit)". A depth with no case, such as 12,
// gives only "12-bit".
std::string depth(int32_t d) {
    const char *words = nullptr;
    switch (d) {
    case 0: return "the codec's depth (0)";
    case 1: words = "black and white"; break;
    case 2: words = "4 colours"; break;
    case 4: words = "16 colours"; break;
    case 8: words = "256 colours"; break;
    case 16: words = "thousands of colours"; break;
    case 24: words = "millions of colours"; break;
    case 32: words = "millions of colours and alpha"; break;
    case 33: words = "black and white"; break;
    case 34: words = "4 greys"; break;
    case 36: words = "16 greys"; break;
    case 40: words = "256 greys"; break;
    default: return std::to_string(d) + "-bit";
    }
    return std::string(words) + " (" + std::to_string(d) + "-bit)";
}

std::string quality(uint32_t q) {
    static const struct {
        uint32_t value;
        const char *name;
    } kNames[] = {{0x000, "minimum"}, {0x100, "low"}, {0x200, "normal"}, {0x300, "high"}, {0x3FF, "maximum"},
                  {0x400, "lossless"}};
    // The hex form is built first because both the "beyond lossless" text and the "near" text use
    // it.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", q);
    if (q > 0x400) return std::string(hex) + " (beyond lossless)";
    // distance starts at UINT32_MAX, so the first entry always becomes the nearest. The strict <
    // keeps the earlier name on a tie: 0x180 is 0x80 from both low and normal, so it reads "near
    // low (0x180)". For 0x2c0, high is 0x40 away and normal is 0xc0 away, so it reads "near high
    // (0x2c0)". An exact match returns the bare name.
    const char *nearest = kNames[0].name;
    uint32_t distance = UINT32_MAX;
    for (const auto &n : kNames) {
        if (n.value == q) return n.name;
        const uint32_t d = n.value > q ? n.value - q : q - n.value;
        if (d < distance) {
            distance = d;
            nearest = n.name;
        }
    }
    return std::string("near ") + nearest + " (" + hex + ")";
}

// Reads a 16.16 value to three decimals and then trims the zeros. The value 1964113 prints as
// "29.970", which becomes "29.97". The value 1638400 prints as "25.000", then "25.", then "25".
// "%.3f" always starts with a digit, so the trim never empties the string.
std::string fixed(uint32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value / 65536.0);
    std::string s = text;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
}

std::string channels(int32_t count) {
    if (count == 1) return "mono";
    if (count == 2) return "stereo";
    return std::to_string(count) + " channels";
}

}  // namespace nr::words

namespace {

using namespace nr::words;

// Inserts a comma every three digits, counting from the right. 1234567 gets a comma at 4
// ("1234,567") and then at 1, giving "1,234,567".
std::string with_commas(int64_t n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

std::string frame_rate_words(const NRExportSettings &s) {
    // A frame rate of 0 means the source's rate. Any other value is read as unsigned 16.16.
    if (s.frame_rate == 0) return "as the source (0; inferred)";
    return fixed(static_cast<uint32_t>(s.frame_rate)) + " frames per second";
}

std::string key_frames_words(const NRExportSettings &s) {
    if (s.key_frame_rate == 0) return "codec default";
    if (s.key_frame_rate == 1) return "every frame";
    return "every " + std::to_string(s.key_frame_rate) + " frames";
}

std::string data_rate_words(const NRExportSettings &s) {
    if (s.data_rate == 0) return "no limit";
    char kbit[32];
    // data_rate is in bytes per second. Times 8 and divided by 1000 gives kbit/s: 125000 bytes
    // prints as "125,000 bytes per second (1000 kbit/s)".
    std::snprintf(kbit, sizeof kbit, "%g", s.data_rate * 8.0 / 1000.0);
    return "at most " + with_commas(s.data_rate) + " bytes per second (" + kbit + " kbit/s)";
}

std::string reordering_words(const NRExportSettings &s) {
    // Three states. 1 is on and 0 is off. Any other value, such as a negative one, counts as not
    // set.
    return s.frame_reordering == 1 ? "on" : s.frame_reordering == 0 ? "off (no B frames)" : "not set (codec default)";
}

// What the video settings say, without whether they are exported.
std::string video_settings_words(const NRExportSettings &s) {
    // Without has_temporal, the temporal quality is left out and the frame rate and key frames say
    // "not set", whatever their fields hold.
    std::string w = codec(kNRCodecVideo, s.codec_type) + "; depth " + depth(s.depth) + "; quality " +
                    quality(s.spatial_quality);
    w += s.has_temporal ? " spatial, " + quality(s.temporal_quality) + " temporal" : " spatial";
    w += "; frame rate " + (s.has_temporal ? frame_rate_words(s) : std::string("as the source (not set)"));
    w += "; key frames " + (s.has_temporal ? key_frames_words(s) : std::string("codec default (not set)"));
    w += "; data rate " + data_rate_words(s);
    w += "; frame reordering " + reordering_words(s);
    return w;
}

// A track's line: its settings, in parentheses after "not exported" when
// the track is left out; `missing` says which atom an exported track lacks.
std::string track_words(bool has, bool exported, const char *missing, const std::string &said) {
    // There are four outcomes. With no settings atom, an exported track names the missing atom and
    // a track that is not exported is "none". With settings, an exported track shows them plainly
    // and a track that is not exported shows them in parentheses.
    if (!has) return exported ? std::string("exported, with no ") + missing : "none";
    return exported ? said : "not exported (" + said + ")";
}

std::string video_words(const NRExportSettings &s) {
    // Whether the track is exported comes from nr_export_settings_video, not from has_video. The
    // two can disagree, which is what track_words reports.
    return track_words(s.has_video, nr_export_settings_video(&s) != 0, "video settings ('vide/sptl' missing)",
                       video_settings_words(s));
}

std::string size_words(const NRExportSettings &s) {
    // A zero width or height stands for the source's, and each is judged on its own. Width 640
    // with height 0 reads "640 x the source's height".
    if (s.width == 0 && s.height == 0) return "as the source";
    return (s.width == 0 ? std::string("the source's width") : std::to_string(s.width)) + " x " +
           (s.height == 0 ? std::string("the source's height") : std::to_string(s.height));
}

std::string sound_settings_words(const NRExportSettings &s) {
    std::string w = codec(kNRCodecSound, s.sound_format);
    // The sample rate is 16.16 like the frame rate, and 0 means the source's rate.
    w += ", " + (s.sample_rate == 0 ? std::string("rate as the source") : fixed(s.sample_rate) + " Hz");
    w += ", " + (s.sample_size == 0 ? std::string("sample size as the source") : std::to_string(s.sample_size) + "-bit");
    w += ", " + (s.channels == 0 ? std::string("channels as the source") : channels(s.channels));
    return w;
}

std::string sound_words(const NRExportSettings &s) {
    return track_words(s.has_sound, nr_export_settings_sound(&s) != 0, "sound settings ('soun/ssct' missing)",
                       sound_settings_words(s));
}

std::string tracks_words(const NRExportSettings &s) {
    const bool video = nr_export_settings_video(&s) != 0;
    const bool sound = nr_export_settings_sound(&s) != 0;
    // This line is built from the same export tests as the video and sound lines, so the three
    // lines agree.
    return video && sound ? "video and sound" : video ? "video only" : sound ? "sound only" : "none";
}

std::string fast_start_words(const NRExportSettings &s) {
    // 1 and 0 state where the movie atom goes. Any other value counts as not set and reads as no.
    if (s.fast_start == 1) return "yes (the movie atom before the media data)";
    if (s.fast_start == 0) return "no (the movie atom after the media data)";
    return "no (not set)";
}

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

void key_string(Writer &w, const char *key, const std::string &value) {
    w.Key(key);
    // The length is passed explicitly, so the writer copies the whole string and does not stop at
    // a NUL.
    w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

void type_members(Writer &w, int32_t kind, OSType type) {
    NRCodec c;
    const bool known = nr_codec_find(kind, type, &c) == 0;
    char *text = nr_type_text(type);
    // The key is "codec" for video and "format" for sound. An unreadable type is written as an
    // empty string.
    key_string(w, kind == kNRCodecVideo ? "codec" : "format", text != nullptr ? text : "");
    std::free(text);
    w.Key("name");
    if (known) w.String(c.name);
    else w.Null();
    w.Key("known");
    w.Bool(known);
    w.Key("encodable");
    // encodable is true only when the codec is known and has an encoder.
    w.Bool(known && c.encoder != nullptr);
}

void tristate(Writer &w, const char *key, int32_t value) {
    w.Key(key);
    // A negative value means not set and becomes null. Any other value is written as a boolean.
    if (value < 0) w.Null();
    else w.Bool(value != 0);
}

std::string summary_json(const NRExportSettings &s, const char *label) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.SetIndent(' ', 2);
    w.StartObject();
    // The label as the JSON documents write any file name: bytes that are
    // not UTF-8 escaped, never passed on raw.
    std::string file;
    // put_json_string already produces a quoted, escaped JSON string, so RawValue inserts it as it
    // is and the writer does not escape it a second time.
    nr::put_json_string(file, label != nullptr ? label : "", label != nullptr ? std::strlen(label) : 0);
    w.Key("file");
    w.RawValue(file.c_str(), file.size(), rapidjson::kStringType);
    w.Key("video");
    w.StartObject();
    key_string(w, "words", video_words(s));
    w.Key("exported");
    w.Bool(nr_export_settings_video(&s) != 0);
    // The codec, depth and quality members appear only when the settings atom exists. The temporal
    // ones also need has_temporal.
    if (s.has_video) {
        type_members(w, kNRCodecVideo, s.codec_type);
        w.Key("depth");
        w.Int(s.depth);
        w.Key("spatial_quality");
        w.Uint(s.spatial_quality);
        if (s.has_temporal) {
            w.Key("temporal_quality");
            w.Uint(s.temporal_quality);
            w.Key("frame_rate");
            // Rounds a 16.16 value to three decimals: 1638400 / 65.536 = 25000, and 25000 / 1000 =
            // 25.0.
            w.Double(std::round(s.frame_rate / 65.536) / 1000.0);
            w.Key("key_frame_rate");
            w.Int(s.key_frame_rate);
        }
        w.Key("data_rate");
        w.Int(s.data_rate);
        tristate(w, "frame_reordering", s.frame_reordering);
    }
    w.EndObject();
    w.Key("size");
    w.StartObject();
    key_string(w, "words", size_words(s));
    w.Key("width");
    w.Int(s.width);
    w.Key("height");
    w.Int(s.height);
    w.EndObject();
    w.Key("sound");
    w.StartObject();
    key_string(w, "words", sound_words(s));
    w.Key("exported");
    w.Bool(nr_export_settings_sound(&s) != 0);
    if (s.has_sound) {
        type_members(w, kNRCodecSound, s.sound_format);
        w.Key("sample_rate");
        w.Double(std::round(s.sample_rate / 65.536) / 1000.0);
        w.Key("sample_size");
        w.Int(s.sample_size);
        w.Key("channels");
        w.Int(s.channels);
    }
    w.EndObject();
    w.Key("tracks");
    w.StartObject();
    key_string(w, "words", tracks_words(s));
    w.Key("video");
    w.Bool(nr_export_settings_video(&s) != 0);
    w.Key("sound");
    w.Bool(nr_export_settings_sound(&s) != 0);
    w.EndObject();
    w.Key("fast_start");
    w.StartObject();
    key_string(w, "words", fast_start_words(s));
    tristate(w, "on", s.fast_start);
    w.EndObject();
    w.EndObject();
    // The trailing newline matches the line-based text form.
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace

int nr_settings_summary(QTAtomContainer container, const char *label, int32_t json, char **text, char **reason) {
    // reason is cleared before anything else, so a failure with no message leaves it NULL.
    if (reason != nullptr) *reason = nullptr;
    // Without a place for the text there is nothing to do, and paramErr is returned before the
    // container is read.
    if (text == nullptr) return paramErr;
    *text = nullptr;
    NRExportSettings s;
    const int status = nr_export_settings_read(container, &s, reason);
    // A failed read returns its status unchanged, with *text still NULL.
    if (status != 0) return status;
    std::string out;
    if (json) {
        out = summary_json(s, label);
    } else {
        // The text form has five lines, in the same order as the JSON members.
        out = "video: " + video_words(s) + "\nsize: " + size_words(s) + "\nsound: " + sound_words(s) +
              "\ntracks: " + tracks_words(s) + "\nfast start: " + fast_start_words(s) + "\n";
    }
    *text = nr::dup(out);
    // If the copy cannot be allocated, the call fails with memFullErr and a reason, and the
    // summary built so far is dropped.
    if (*text == nullptr) {
        nr::set_reason(reason, "no memory for the summary");
        return memFullErr;
    }
    return 0;
}
