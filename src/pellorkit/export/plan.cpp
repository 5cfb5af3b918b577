// plan.cpp - the ffmpeg command that encodes a movie with what a settings
// container says: an argument vector (never a shell line) and, beside it,
// each setting with the options it became, or why it became none. The
// caller runs the vector; nothing here starts a process.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "pellorkit.h"
#include "pellorkit/document/document.h"
#include "pellorkit/export/words.h"
#include "pellorkit/meaning/codecs.h"
#include "toolbox/byteorder.h"

namespace {

using nr::words::quoted_type;

struct Step {
    std::string setting;
    std::string value;
    std::vector<std::string> options;
    std::string note;
};

struct Plan {
    std::vector<std::string> args;
    std::vector<Step> steps;

    // Adds the options to the command and notes the step.
    void map(const std::string &setting, const std::string &value, std::vector<std::string> options,
             const std::string &note = "") {
        // The options are appended to the command in call order, so the order of map calls is the
        // order of the arguments ffmpeg receives.
        args.insert(args.end(), options.begin(), options.end());
        // A step is recorded even when the options are empty; such a step explains a setting that
        // adds nothing to the command.
        steps.push_back(Step{setting, value, std::move(options), note});
    }
};

// A file name as ffmpeg takes it: one beginning with '-' would be an option,
// and one with a ':' before any '/' a protocol, so a relative name of either
// kind goes as ./NAME.
std::string as_file(const char *name) {
    // strcspn gives the index of the first ':' or '/', or the string's length when neither occurs.
    // For "a:b.mov" that is 1, a ':', so the name becomes "./a:b.mov". For "dir/a:b" it is 3, a
    // '/', so the name is left as it is.
    const size_t colon = std::strcspn(name, ":/");
    // An absolute name is never prefixed, even with a ':' in it. A name starting with '-' is
    // always prefixed, so "-x.mov" becomes "./-x.mov".
    if (name[0] == '-' || (name[0] != '/' && name[colon] == ':')) return std::string("./") + name;
    return name;
}

// A 16.16 frame rate as ffmpeg reads it: the NTSC rates as exact fractions,
// a whole number as it is, anything else with three decimals.
std::string frame_rate_option(int32_t fixed) {
    // For example, 30000/1001 frames per second is about 29.97003, so a 16.16 value of 29.97 lands
    // within the 0.001 tolerance and yields "30000/1001". A value of exactly 30.0 is 0.03 away, so
    // it falls through to the plain form.
    const double rate = fixed / 65536.0;
    for (const int base : {24, 30, 60}) {
        if (std::fabs(rate - base * 1000.0 / 1001.0) < 0.001) return std::to_string(base * 1000) + "/1001";
    }
    return nr::words::fixed(static_cast<uint32_t>(fixed));
}

// The encoder's quality for a spatial quality from 0 to 0x400.
std::string quality_option(int32_t kind, uint32_t q, std::string *flag) {
    // q is clamped to 0x3FF before scaling, so level runs from 0.0 to 1.0. The value 0x400 itself
    // is handled apart below.
    const double level = std::min<uint32_t>(q, 0x3FF) / 1023.0;
    if (kind == kNRQualityScale) {
        *flag = "-q:v";
        // Higher quality gives a lower -q:v. For q = 0x200, level is about 0.5005 and 31 - 14.51
        // rounds to 16. q = 0 gives 31, 0x3FF gives 2, and 0x400 or more is pinned to 2.
        return std::to_string(q >= 0x400 ? 2 : static_cast<int>(std::lround(31 - level * 29)));
    }
    *flag = "-crf";
    // For q = 0x200, 35 - 8.51 rounds to 26. q = 0 gives 35, 0x3FF gives 18, and 0x400 or more
    // gives 0.
    return std::to_string(q >= 0x400 ? 0 : static_cast<int>(std::lround(35 - level * 17)));
}

// Atoms that ffmpeg has nothing for, said as such when present.
constexpr const char *kNoEquivalent[][2] = {
    {"vide/cflg", "codec flags"},
    {"vide/clut", "colour table"},
    {"vide/cdec", "codec-specific settings"},
    {"vide/mpes", "multi-pass encoding"},
    {"soun/ssir", "input sample rate"},
    {"soun/cvbr", "variable bit rate allowed"},
    {"isiz/dint", "deinterlace source"},
    {"isiz/clap", "clean aperture"},
    {"isiz/pasp", "pixel aspect ratio"},
    {"isiz/scam", "scaling mode"},
    {"isiz/uenf", "codec-enforced dimensions"},
};

bool has_atom(QTAtomContainer container, const char *path) {
    NRAtomPath parsed{nullptr, 0};
    // A path that does not parse is treated the same as an absent atom.
    if (nr_path_parse(path, &parsed, nullptr) != 0) return false;
    const QTAtom atom = nr_path_resolve(container, &parsed, nullptr, nullptr);
    nr_path_dispose(&parsed);
    // Only a positive atom counts as present.
    return atom > 0;
}

// It returns false so that a caller can write "return refuse(...)" and fail in one line.
bool refuse(char **reason, const std::string &why) {
    nr::set_reason(reason, why);
    return false;
}

// The codec table's row for a type that ffmpeg can encode; false with the
// reason, naming the type, for one it cannot or that the table lacks.
bool find_encoder(int32_t kind, OSType type, NRCodec *c, char **reason) {
    // The reason names a video codec or a sound format, depending on the kind being looked up.
    const char *what = kind == kNRCodecVideo ? "the compressor type " : "the sound format ";
    // A nonzero result from nr_codec_find means the type has no row in the table. A row with a
    // null encoder is then refused separately, so the two reasons differ.
    if (nr_codec_find(kind, type, c) != 0)
        return refuse(reason, what + quoted_type(type) + " is not one tessik knows an ffmpeg encoder for");
    if (c->encoder == nullptr)
        return refuse(reason, std::string(c->name) + " (" + quoted_type(type) + ") cannot be encoded: ffmpeg has no encoder for it");
    return true;
}

bool video_steps(const NRExportSettings &s, Plan *p, char **reason) {
    NRCodec c;
    if (!find_encoder(kNRCodecVideo, s.codec_type, &c, reason)) return false;
    std::vector<std::string> codec = {"-c:v", c.encoder};
    // c.options is split on single spaces into separate arguments, since the command is an
    // argument vector and never a shell line. An empty string adds nothing.
    for (const char *o = c.options; *o != '\0';) {
        const size_t n = std::strcspn(o, " ");
        codec.emplace_back(o, n);
        // The step skips past the space only when one follows; at the string's end it stops on the
        // terminator.
        o += n + (o[n] == ' ');
    }
    // The text from nr_type_text is freed right after being copied into the vector. When it is
    // null, "-tag:v" is given an empty value.
    char *tag = nr_type_text(c.stored_tag);
    codec.insert(codec.end(), {"-tag:v", tag != nullptr ? tag : ""});
    std::free(tag);
    p->map("vide/sptl codec type", nr::words::codec(kNRCodecVideo, s.codec_type), codec,
           c.limits != nullptr ? std::string("the encoder takes ") + c.limits : "");
    bool exact = false;
    // The pixel format is always passed. When exact comes back false, the note records that the
    // format is a substitute for the encoder's own.
    const char *format = nr::codecs::pixel_format(s.codec_type, s.depth, &exact);
    p->map("vide/sptl depth", std::to_string(s.depth), {"-pix_fmt", format},
           exact ? "" : std::string(c.encoder) + " has no pixel format of its own for this depth; " + format + " is used");
    // The rate governs where a data rate is set and the encoder keeps to one.
    const bool rate_governs = s.data_rate > 0 && c.bit_rate;
    if (c.quality != kNRQualityNone && !(rate_governs && c.quality == kNRQualityScale)) {
        std::string flag;
        const std::string value = quality_option(c.quality, s.spatial_quality, &flag);
        p->map("vide/sptl spatial quality", nr::words::quality(s.spatial_quality), {flag, value});
    } else {
        p->map("vide/sptl spatial quality", nr::words::quality(s.spatial_quality), {},
               c.quality == kNRQualityNone ? std::string(c.encoder) + " has no quality setting" : "left to the data rate");
    }
    // A zero dimension keeps the source's own, so width 640 and height 0 give "scale=640:ih".
    // Negative sizes never reach this point, because nr_export_settings_read refuses them.
    if (s.width != 0 || s.height != 0) {
        const std::string w = s.width != 0 ? std::to_string(s.width) : "iw";
        const std::string h = s.height != 0 ? std::to_string(s.height) : "ih";
        p->map("isiz width and height", std::to_string(s.width) + " x " + std::to_string(s.height), {"-vf", "scale=" + w + ":" + h});
    } else {
        p->map("isiz width and height", "0 x 0", {}, "the source's size is kept");
    }
    // Every 'vide/tprl' setting depends on that atom being present; without it, no temporal step
    // is recorded at all.
    if (!s.has_temporal) return true;
    p->map("vide/tprl temporal quality", nr::words::quality(s.temporal_quality), {}, "ffmpeg has no equivalent");
    if (s.frame_rate != 0)
        p->map("vide/tprl frame rate", nr::words::fixed(static_cast<uint32_t>(s.frame_rate)), {"-r", frame_rate_option(s.frame_rate)});
    else
        p->map("vide/tprl frame rate", "0", {}, "the source's frame rate is kept");
    // A zero key frame rate leaves the encoder to choose. A nonzero rate is honoured only when
    // c.key_frames is set.
    if (s.key_frame_rate == 0) {
        p->map("vide/tprl key frame rate", "0", {}, "the encoder's own key frames");
    } else if (!c.key_frames) {
        p->map("vide/tprl key frame rate", std::to_string(s.key_frame_rate), {},
               std::string(c.encoder) + " makes every frame a key frame");
    } else if (s.codec_type == tb_fourcc("smc ")) {
        // smc's first group of frames is one frame longer than asked.
        p->map("vide/tprl key frame rate", std::to_string(s.key_frame_rate),
               {"-g", std::to_string(std::max(1, s.key_frame_rate - 1))},
               "smc makes its first group one frame longer than -g, so -g is one less");
    } else {
        p->map("vide/tprl key frame rate", std::to_string(s.key_frame_rate), {"-g", std::to_string(s.key_frame_rate)});
    }
    return true;
}

// This must run after video_steps has accepted the codec, so that c.encoder is not null when it is
// used in notes.
void rate_and_reordering_steps(const NRExportSettings &s, const NRCodec &c, Plan *p) {
    if (s.data_rate == 0) {
        p->map("vide/drat data rate", "0", {}, "no limit");
    } else if (!c.bit_rate) {
        p->map("vide/drat data rate", std::to_string(s.data_rate), {}, std::string(c.encoder) + " takes no bit rate");
    } else {
        // The settings' data rate is multiplied by 8 for ffmpeg's bit options. The widening to 64
        // bits keeps a large rate from overflowing, so 100000 becomes "800000" for all three of
        // -b:v, -maxrate and -bufsize.
        const std::string bits = std::to_string(static_cast<int64_t>(s.data_rate) * 8);
        p->map("vide/drat data rate", std::to_string(s.data_rate),
               {"-b:v", bits, "-maxrate", bits, "-bufsize", bits});
    }
    // A reordering value other than 0 or 1, such as -1 when 'vide/bfra' is absent, records no
    // step.
    if (s.frame_reordering == 0 && c.b_frames)
        p->map("vide/bfra frame reordering", "off", {"-bf", "0"});
    else if (s.frame_reordering == 0)
        p->map("vide/bfra frame reordering", "off", {}, std::string(c.encoder) + " makes no B frames");
    else if (s.frame_reordering == 1)
        p->map("vide/bfra frame reordering", "on", {}, "the encoder's own choice");
}

bool sound_steps(const NRExportSettings &s, Plan *p, char **reason) {
    NRCodec c;
    if (!find_encoder(kNRCodecSound, s.sound_format, &c, reason)) return false;
    const char *encoder = c.encoder;
    p->map("soun/ssct sound format", nr::words::codec(kNRCodecSound, s.sound_format), {"-c:a", encoder});
    // A zero from fixed_sample_size is taken here to mean the format has no size of its own. Every
    // branch below leaves -c:a to decide the size, and only the note differs.
    const int32_t fixed = nr::codecs::fixed_sample_size(s.sound_format);
    if (s.sample_size == 0)
        p->map("soun/ssss sample size", "0", {}, "the encoder's own");
    else if (fixed != 0 && fixed != s.sample_size)
        p->map("soun/ssss sample size", std::to_string(s.sample_size), {},
               quoted_type(s.sound_format) + " is always " + std::to_string(fixed) + "-bit");
    else if (fixed == 0 && std::strcmp(encoder, "pcm_s16be") == 0 && s.sample_size != 16)
        p->map("soun/ssss sample size", std::to_string(s.sample_size), {}, "'twos' is written 16-bit: ffmpeg stores 8-bit signed samples only as 'sowt'");
    else if (fixed == 0 && std::strncmp(encoder, "pcm_", 4) != 0)
        p->map("soun/ssss sample size", std::to_string(s.sample_size), {}, std::string(encoder) + " sets its own");
    else
        p->map("soun/ssss sample size", std::to_string(s.sample_size), {}, std::string("given by ") + encoder);
    // The rate is 16.16, so 44100 Hz is stored as 0xAC440000 and -ar receives "44100".
    if (s.sample_rate != 0)
        p->map("soun/ssrt sample rate", nr::words::fixed(s.sample_rate),
               {"-ar", std::to_string(std::lround(s.sample_rate / 65536.0))});
    else
        p->map("soun/ssrt sample rate", "0", {}, "the source's rate is kept");
    if (s.channels != 0)
        p->map("soun/sscc channel count", std::to_string(s.channels), {"-ac", std::to_string(s.channels)});
    else
        p->map("soun/sscc channel count", "0", {}, "the source's channels are kept");
    return true;
}

bool build(QTAtomContainer container, const NRExportSettings &s, const char *input, const char *output, int32_t flags,
           Plan *p, char **reason) {
    // Which tracks are exported comes from 'envi' and 'enso' when present, and otherwise from
    // whether the video or sound atoms exist.
    const bool video = nr_export_settings_video(&s) != 0;
    const bool sound = nr_export_settings_sound(&s) != 0;
    if (!video && !sound) return refuse(reason, "the settings export no track: 'envi' and 'enso' leave out both");
    if (video && !s.has_video)
        return refuse(reason, "the settings export video but say nothing of it: 'vide/sptl' is missing");
    if (sound && !s.has_sound)
        return refuse(reason, "the settings export sound but say nothing of it: 'soun/ssct' is missing");
    // Global options come first, then the input, the stream maps and the per-setting options. The
    // output goes last, since ffmpeg applies options that precede an output file to that file.
    p->args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
    // Without -y, -n makes ffmpeg refuse to replace an existing output rather than ask, and
    // -nostdin rules out asking at all.
    p->args.push_back((flags & kNRExportOverwrite) != 0 ? "-y" : "-n");
    // -progress pipe:1 writes machine-readable progress to standard output, and -nostats drops the
    // usual status line.
    if ((flags & kNRExportProgress) != 0) p->args.insert(p->args.end(), {"-progress", "pipe:1", "-nostats"});
    p->args.insert(p->args.end(), {"-i", as_file(input)});
    // The trailing '?' lets the command still run when the input has no stream of that kind.
    if (video) p->args.insert(p->args.end(), {"-map", "0:v:0?"});
    if (sound) p->args.insert(p->args.end(), {"-map", "0:a:0?"});
    if (video) {
        if (!video_steps(s, p, reason)) return false;
        NRCodec c;
        // The lookup cannot fail here, because video_steps has just found the same type.
        nr_codec_find(kNRCodecVideo, s.codec_type, &c);
        rate_and_reordering_steps(s, c, p);
    } else {
        p->map("envi export video", "0", {"-vn"});
    }
    if (sound) {
        if (!sound_steps(s, p, reason)) return false;
    } else {
        p->map("enso export sound", "0", {"-an"});
    }
    if (s.fast_start == 1)
        p->map("save/fast fast start", "1", {"-movflags", "+faststart"});
    else
        p->map("save/fast fast start", s.fast_start == 0 ? "0" : "not set", {}, "the movie atom after the media data");
    // Each row is a path and a name. A present atom adds a step with no options, so it still shows
    // up in the mapping.
    for (const auto &[path, name] : kNoEquivalent) {
        if (has_atom(container, path)) p->map(std::string(path) + " " + name, "set", {}, "ffmpeg has no equivalent");
    }
    p->args.insert(p->args.end(), {"-f", "mov", as_file(output)});
    return true;
}

char *dup_or_null(const std::string &s) { return nr::dup(s); }

}  // namespace

int nr_export_plan(QTAtomContainer settings, const char *input, const char *output, int32_t flags,
                   NRExportPlan *plan, char **reason) {
    // The reason is cleared first, so a caller can always free it, whatever is returned.
    if (reason != nullptr) *reason = nullptr;
    if (plan == nullptr) return paramErr;
    *plan = NRExportPlan{};
    if (input == nullptr || output == nullptr || *input == '\0' || *output == '\0') return paramErr;
    NRExportSettings s;
    const int status = nr_export_settings_read(settings, &s, reason);
    if (status != 0) return status;
    Plan p;
    // Every refusal in build has already set the reason; -1 is returned in place of a toolbox
    // error code.
    if (!build(settings, s, input, output, flags, &p, reason)) return -1;
    // The extra slot is left zeroed by calloc, so argv ends with a null pointer and steps with an
    // empty record.
    plan->argv = static_cast<char **>(std::calloc(p.args.size() + 1, sizeof(char *)));
    plan->steps = static_cast<NRExportStep *>(std::calloc(p.steps.size() + 1, sizeof(NRExportStep)));
    bool whole = plan->argv != nullptr && plan->steps != nullptr;
    for (size_t i = 0; whole && i < p.args.size(); ++i) {
        plan->argv[i] = dup_or_null(p.args[i]);
        // argc grows with each copy, so a copy that fails partway leaves argc covering exactly the
        // strings that dispose must free.
        plan->argc = static_cast<int32_t>(i + 1);
        whole = plan->argv[i] != nullptr;
    }
    for (size_t i = 0; whole && i < p.steps.size(); ++i) {
        std::string options;
        // The options are joined with single spaces for display only; the command itself is argv.
        for (const std::string &o : p.steps[i].options) options += (options.empty() ? "" : " ") + o;
        NRExportStep &step = plan->steps[i];
        step.setting = dup_or_null(p.steps[i].setting);
        step.value = dup_or_null(p.steps[i].value);
        step.options = dup_or_null(options);
        // An empty note is stored as null, and a null note is not treated as a failed copy.
        step.note = p.steps[i].note.empty() ? nullptr : dup_or_null(p.steps[i].note);
        plan->step_count = static_cast<int32_t>(i + 1);
        whole = step.setting != nullptr && step.value != nullptr && step.options != nullptr &&
                (p.steps[i].note.empty() || step.note != nullptr);
    }
    if (!whole) {
        // The partly built plan is freed and zeroed before memFullErr is returned.
        nr_export_plan_dispose(plan);
        nr::set_reason(reason, "no memory for the export plan");
        return memFullErr;
    }
    return 0;
}

void nr_export_plan_dispose(NRExportPlan *plan) {
    if (plan == nullptr) return;
    // The argv and steps pointers are checked because a plan may have failed before either array
    // existed.
    for (int32_t i = 0; plan->argv != nullptr && i < plan->argc; ++i) std::free(plan->argv[i]);
    for (int32_t i = 0; plan->steps != nullptr && i < plan->step_count; ++i) {
        std::free(plan->steps[i].setting);
        std::free(plan->steps[i].value);
        std::free(plan->steps[i].options);
        std::free(plan->steps[i].note);
    }
    std::free(plan->argv);
    std::free(plan->steps);
    *plan = NRExportPlan{};
}

char *nr_shell_quote(const char *const *argv, int32_t argc) {
    std::string line;
    for (int32_t i = 0; argv != nullptr && i < argc; ++i) {
        const char *a = argv[i] != nullptr ? argv[i] : "";
        if (i > 0) line += ' ';
        // An argument made only of these characters is written bare. An empty argument is never
        // bare, so it becomes ''.
        const bool plain = *a != '\0' && std::strspn(a, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                        "0123456789_@%+=:,./-") == std::strlen(a);
        if (plain) {
            line += a;
            continue;
        }
        // Single quotes keep every byte; a single quote itself is closed,
        // escaped and opened again.
        line += '\'';
        for (const char *c = a; *c != '\0'; ++c) {
            // For example, it's is written as 'it'\''s'. A null entry in argv is quoted as ''.
            if (*c == '\'') line += "'\\''";
            else line += *c;
        }
        line += '\'';
    }
    return nr::dup(line);
}

char *nr_export_plan_json(const NRExportPlan *plan, const char *ffmpeg) {
    if (plan == nullptr) return nullptr;
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
    w.SetIndent(' ', 2);
    const auto raw_string = [&](const char *s) {
        std::string json;
        nr::put_json_string(json, s, std::strlen(s));
        w.RawValue(json.c_str(), json.size(), rapidjson::kStringType);
    };
    // The pointers are copied, so replacing argv[0] with the given ffmpeg path changes both
    // "command" and "argv" in the output but leaves the plan itself untouched.
    std::vector<const char *> argv(plan->argv, plan->argv + plan->argc);
    if (ffmpeg != nullptr && !argv.empty()) argv[0] = ffmpeg;
    w.StartObject();
    w.Key("command");
    char *line = nr_shell_quote(argv.data(), static_cast<int32_t>(argv.size()));
    // Strings go through nr::put_json_string and are written raw, so the writer adds no escaping
    // of its own.
    raw_string(line != nullptr ? line : "");
    std::free(line);
    w.Key("argv");
    w.StartArray();
    for (const char *a : argv) raw_string(a);
    w.EndArray();
    w.Key("mapping");
    w.StartArray();
    for (int32_t i = 0; i < plan->step_count; ++i) {
        const NRExportStep &step = plan->steps[i];
        w.StartObject();
        w.Key("setting");
        raw_string(step.setting);
        w.Key("value");
        raw_string(step.value);
        w.Key("options");
        raw_string(step.options);
        w.Key("equivalent");
        // "equivalent" is true exactly when the setting produced at least one option.
        w.Bool(*step.options != '\0');
        if (step.note != nullptr) {
            w.Key("note");
            raw_string(step.note);
        }
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    // The JSON ends with a newline, and the returned string belongs to the caller.
    return nr::dup(std::string(buffer.GetString(), buffer.GetSize()) + "\n");
}
