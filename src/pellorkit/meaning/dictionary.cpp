// dictionary.cpp - the dictionary of known atoms: one row per leaf in its
// place (a parent type, or a family of container), with its name in plain
// words, the layout of its bytes, its unit and whether the row is only
// inferred from sample files. Decoding turns bytes into text and JSON;
// encoding reads the same text (or JSON) back into the same bytes. Bytes
// that do not fit a layout are never guessed at: the caller gets a reason.
#include "pellorkit/meaning/dictionary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "pellorkit/document/document.h"
#include "pellorkit/core/hex.h"
#include "pellorkit/meaning/codecs.h"
#include "toolbox/atom_layout.h"

namespace nr::dict {

namespace {

// The rows' types, written as they read in a file.
constexpr QTAtomType T(const char (&c)[5]) { return tb_fourcc(c); }

// A row whose parent is this matches any child of the root.
constexpr QTAtomType kAtRoot = 0;
// A row of this family applies in every family.
constexpr int kAnyFamily = -1;

// Every field has one of these kinds, and the decoder, the encoder and plausible() all switch on
// it. field_size() gives each kind above Text a fixed byte count and gives 0 to Text and every
// kind after it. whole_leaf() uses that 0 to tell a row that reads the whole leaf from a record of
// fixed fields.
enum class K : uint8_t {
    I8, U8, I16, U16, I32, U32, I64, U64,
    Hex32,    // unsigned 32 bits shown in hex
    Fixed,    // signed 16.16
    UFixed,   // unsigned 16.16
    Fixed8,   // signed 8.8
    Fract,    // signed 2.30
    F32,      // IEEE single
    Bool,     // one byte, 0 or 1
    Shown16,  // int16 read as hidden (0) or shown (any other)
    OSType,
    VideoCodec,  // a compressor type: an OSType said with its plain name
    SoundCodec,  // a sound format, the same way
    Enum16, Enum32,
    Flags16, Flags32,
    Quality,  // uint32 quality scale: names at fixed steps, any number between
    RGB,      // 3 x uint16
    Matrix,   // 36 bytes
    Point,    // 2 x 16.16
    Str31,    // 32 bytes: length byte, up to 31 bytes, padding
    // Kinds that take the whole leaf (a row of one field):
    Text,     // bytes of text, no length byte, no NUL
    PString,  // length byte and text
    CString,  // text and a NUL
    OSTypes,  // a list of four-character codes
    I32s,     // a list of int32
    Empty,    // no bytes
    Opaque,   // bytes the dictionary names but does not read
    Image,    // an image description and the image's bytes
};

// A number and the words shown for it. The same shape serves enumerations, flag bits (the value is
// the bit mask) and quality steps. Tables are searched in order, so for flags the order of the
// table is the order of the names in the text.
struct Named {
    // Kept as int64 so that -1 (no idle events) and sign-extended enumeration values compare
    // directly with what sign_extend() returns.
    int64_t value;
    const char *name;
};

// One field of a row. Its name is empty for the single unnamed field of a row made by One(). An
// unnamed field is written without a "name: " prefix, and its failures carry no name before the
// reason.
struct FieldDef {
    const char *name;
    K kind;
    // Defaults to "" rather than null, because row_unit(), put_json_unit() and field_words() read
    // the unit as a string without checking it.
    const char *unit = "";
    // The names table of an enumeration, flag set or quality scale; null with a count of 0 for the
    // other kinds.
    const Named *names = nullptr;
    size_t name_count = 0;
    bool hex = false;  // enumerations shown with the number in hex
    // Only plausible() reads this. Decoding still shows an unnamed value as a number, but a
    // plausibility check refuses it.
    bool closed = false;  // an enumeration whose names are every value it may hold
};

}  // namespace

// One dictionary entry. find() matches it on type, then on parent, then on selector and parameter
// ID, or on family. All rows live in the one Table, and they are reached through pointers into it.
struct Row {
    // A document family constant, or kAnyFamily for a row that applies in every family.
    int family;
    // The type of the parent atom, or kAtRoot for a row that matches only children at depth 1.
    QTAtomType parent;
    QTAtomType type;
    // Points at a string literal, or, for rows with a made-up name, at owned_name once the Table
    // constructor has set it. Until then it is null for those rows.
    const char *name;
    // Either one field of a whole-leaf kind, or fields of fixed size whose sizes must add up to
    // the leaf's size exactly.
    std::vector<FieldDef> fields;
    // Passed out as the meaning's inferred flag and read through row_inferred().
    bool inferred = false;
    // A leaf read with its parent's selector (a wired action's parameter,
    // a tween's data): found only for this selector and, unless 0, this ID
    // (a parameter's index).
    int32_t selector = 0;
    // The parameter's atom ID (1 for the first parameter). It is 0 for tween data, which then
    // matches any ID.
    QTAtomID param = 0;
    std::string owned_name = {};  // a made-up name; `name` points at it
    // Filled in once by the table: the name as a JSON string, and each
    // field's name as a JSON key followed by ": ".
    std::string name_json = {};
    // One entry per field, in the same order as fields. Only record rows read these, and only in
    // the Json form.
    std::vector<std::string> keys_json = {};
};

namespace {

// ---- names -------------------------------------------------------------

#define NAMES(a) a, sizeof a / sizeof a[0]

// The quality scale. Any uint32 is allowed; append_quality() names an exact step, or the nearest
// step with "near" before it.
const Named kQuality[] = {{0x000, "min"},    {0x100, "low"}, {0x200, "normal"},
                          {0x300, "high"},   {0x3ff, "max"}, {0x400, "lossless"}};
// Bit masks of a 16-bit flags field.
const Named kCodecFlags[] = {{0x4, "update previous"}, {0x10, "was compressed"},
                             {0x40, "update previous comp"}, {0x80, "force key frame"},
                             {0x200, "live grab"}};
// Bit masks of the 32-bit preference flags; bit 0 has no name, so a set bit 0 shows as a leftover
// hex number.
const Named kPreferences[] = {{1 << 1, "list every codec"},       {1 << 2, "allow zero frame rate"},
                              {1 << 3, "allow zero key frame rate"}, {1 << 4, "show best depth"},
                              {1 << 5, "use movable modal"},      {1 << 6, "disable frame rate item"},
                              {1 << 7, "show data rate as kilobits"},
                              {1 << 8, "allow encoding with compression session"},
                              {1 << 9, "disable frame reordering item"},
                              {1 << 10, "disable multi-pass encoding item"}};
// The only named bit of a version's flags.
const Named kVersionFlags[] = {{1, "little-endian writer"}};
// Graphics mode values. The rows give them hex=true, so an unnamed mode shows as "0x..." text.
const Named kGraphicsModes[] = {{0x0, "copy"},
                                {0x40, "dither copy"},
                                {0x20, "blend"},
                                {0x24, "transparent"},
                                {0x100, "straight alpha"},
                                {0x101, "premul white alpha"},
                                {0x102, "premul black alpha"},
                                {0x103, "composition"},
                                {0x104, "straight alpha blend"},
                                {0x105, "premul colour alpha"}};
// Only the background layer has a name; any other layer shows as a plain number.
const Named kLayers[] = {{32767, "background"}};
// The sample format names; the one row that uses them makes them closed through Only(), so
// plausible() refuses any other value.
const Named kSampleFormats[] = {{2, "key frame and single override"}, {4, "key frame and all overrides"}};
// The idle frequency of -1 has a name; every other frequency is a plain number.
const Named kIdleFrequency[] = {{-1, "no idle events"}};
// Bit masks of a wired action parameter's flags; bit 0 has no name.
const Named kActionFlags[] = {{1 << 1, "delta"}, {1 << 2, "wraps around"}, {1 << 3, "toggle"}};
const Named kTweenFlags[] = {{1, "return delta"}};
// Tween type numbers. push_tween_data_rows() and selector_gap() read the names from here, and so
// does the 'twnt' row.
const Named kTweenTypes[] = {{1, "short"},        {2, "long"},     {3, "fixed"},   {4, "point"},
                             {5, "rectangle"},    {6, "region"},   {7, "matrix"},  {8, "RGB colour"},
                             {9, "graphics mode with RGB colour"}, {10, "float"},  {11, "double"},
                             {12, "fixed point"}};
// Action numbers, used by the 'whic' row and by action_name(). Through action_name() they make the
// names of the parameter rows and the text of selector_gap().
const Named kActions[] = {
    {1024, "movie set volume"}, {1025, "movie set rate"}, {1026, "movie set looping flags"},
    {1027, "movie go to time"}, {1028, "movie go to time by name"}, {1029, "movie go to beginning"},
    {1030, "movie go to end"}, {1031, "movie step forward"}, {1032, "movie step backward"},
    {1033, "movie set selection"}, {1034, "movie set selection by name"}, {1035, "movie play selection"},
    {1036, "movie set language"}, {1037, "movie changed"}, {1038, "movie restart at time"},
    {2048, "track set volume"}, {2049, "track set balance"}, {2050, "track set enabled"},
    {2051, "track set matrix"}, {2052, "track set layer"}, {2053, "track set clip"},
    {2054, "track set cursor"}, {2055, "track set graphics mode"}, {2056, "track set idle frequency"},
    {2057, "track set bass treble"},
    {3072, "sprite set matrix"}, {3073, "sprite set image index"}, {3074, "sprite set visible"},
    {3075, "sprite set layer"}, {3076, "sprite set graphics mode"}, {3078, "sprite pass mouse to codec"},
    {3079, "sprite click on codec"}, {3080, "sprite translate"}, {3081, "sprite scale"},
    {3082, "sprite rotate"}, {3083, "sprite stretch"},
    {4096, "QTVR set pan angle"}, {4097, "QTVR set tilt angle"}, {4098, "QTVR set field of view"},
    {4099, "QTVR show default view"}, {4100, "QTVR go to node ID"}, {4101, "QTVR enable hot spot"},
    {4102, "QTVR show hot spots"}, {4103, "QTVR translate object"},
    {5120, "music play note"}, {5121, "music set controller"},
    {6144, "case"}, {6145, "while"}, {6146, "go to URL"}, {6147, "send event to sprite"},
    {6148, "debug string"}, {6149, "push current time"}, {6150, "push current time with label"},
    {6151, "pop and go to top time"}, {6152, "pop and go to labeled time"}, {6153, "status string"},
    {6154, "send event to track object"}, {6155, "add channel subscription"},
    {6156, "remove channel subscription"}, {6157, "open custom action handler"}, {6158, "do script"},
    {6159, "do compressed actions"}, {6160, "send app message"}, {6161, "load component"},
    {6162, "set focus"}, {6163, "don't pass key event"},
    {7168, "sprite track set variable"}, {7169, "sprite track new sprite"},
    {7170, "sprite track dispose sprite"}, {7171, "sprite track set variable to string"},
    {7172, "sprite track concat variables"}, {7173, "sprite track set variable to movie URL"},
    {7174, "sprite track set variable to movie base URL"},
    {8192, "application number and string"}};

// ---- the table -----------------------------------------------------------

FieldDef F(const char *name, K kind, const char *unit = "") { return FieldDef{name, kind, unit}; }
// The fifth argument sets hex, not closed. Rows that pass true show an unnamed value as hex text
// in quotes.
FieldDef E(const char *name, K kind, const Named *names, size_t count, bool hex = false) {
    return FieldDef{name, kind, "", names, count, hex};
}
// An enumeration that holds nothing but its names.
FieldDef Only(const char *name, K kind, const Named *names, size_t count) {
    // A closed enumeration: a plausibility check refuses any value that has no name here.
    return FieldDef{name, kind, "", names, count, false, true};
}
// Row's aggregate initialisation leaves selector and param at 0, so rows made here are found by
// family, never by selector.
Row R(int family, QTAtomType parent, QTAtomType type, const char *name, std::vector<FieldDef> fields,
      bool inferred = false) {
    // name may be null here for nothing but rows built elsewhere; rows made through R() always
    // pass a literal.
    return Row{family, parent, type, name, std::move(fields), inferred};
}
// A row whose single field has no name. Its value is written bare, never as a record, and its
// reasons carry no field name.
Row One(int family, QTAtomType parent, QTAtomType type, const char *name, K kind, const char *unit = "",
        bool inferred = false) {
    return R(family, parent, type, name, {F("", kind, unit)}, inferred);
}

// ---- tweens' data ------------------------------------------------------------

// A tween's data holds values of the tween's type: the rows read the pair
// of a start and an end value, for each type of fixed size.
void push_tween_data_rows(std::vector<Row> &r, QTAtomType twen) {
    // One tween type number and the fields of its start and end values.
    struct Kind {
        int32_t type;
        std::vector<FieldDef> fields;
    };
    // Each entry's fields add up to twice one value. For example, type 4 (point) is four int16, 8
    // bytes in all. Tween types not listed have no row of their own and fall to the generic opaque
    // 'data' row that make_rows() pushes after these.
    const std::vector<Kind> kinds = {
        {1, {F("start", K::I16), F("end", K::I16)}},
        {2, {F("start", K::I32), F("end", K::I32)}},
        {3, {F("start", K::Fixed), F("end", K::Fixed)}},
        {4, {F("start vertical", K::I16), F("start horizontal", K::I16), F("end vertical", K::I16),
             F("end horizontal", K::I16)}},
        {5, {F("start top", K::I16), F("start left", K::I16), F("start bottom", K::I16), F("start right", K::I16),
             F("end top", K::I16), F("end left", K::I16), F("end bottom", K::I16), F("end right", K::I16)}},
        {7, {F("start", K::Matrix), F("end", K::Matrix)}},
        {8, {F("start", K::RGB), F("end", K::RGB)}},
        {9, {E("start mode", K::Enum32, NAMES(kGraphicsModes), true), F("start colour", K::RGB),
             E("end mode", K::Enum32, NAMES(kGraphicsModes), true), F("end colour", K::RGB)}},
        {10, {F("start", K::F32), F("end", K::F32)}},
        {12, {F("start", K::Point), F("end", K::Point)}},
    };
    // Rows are pushed in the order of kinds, all before the generic 'data' row, because find()
    // takes the first matching row.
    for (const Kind &k : kinds) {
        // Stays "" if the number has no name in kTweenTypes; every number listed above has one.
        const char *type = "";
        for (const Named &t : kTweenTypes)
            if (t.value == k.type) type = t.name;
        // The name stays null here; the Table constructor points it at owned_name.
        Row row{kNRFamilyTween, twen, T("data"), nullptr, k.fields};
        // The selector is the tween type number. find() then picks this row only when the place's
        // selector, read from the sibling 'twnt' leaf, is equal to it; param stays 0, so any atom
        // ID matches.
        row.selector = k.type;
        // For example, type 8 gives "tween data (RGB colour)".
        row.owned_name = std::string("tween data (") + type + ")";
        r.push_back(std::move(row));
    }
}

// ---- wired actions' parameters ----------------------------------------------

// One parameter of an action: its name and its fields (most have one).
struct Param {
    // A parameter's name, used in the row's made-up name, and its layout.
    const char *name;
    // The layout of the parameter's bytes. The same layout also serves that parameter's minimum
    // and maximum.
    std::vector<FieldDef> fields;
};

struct ActionParams {
    // The action number, as held by the action's 'whic' leaf and as listed in kActions.
    int32_t action;
    std::vector<Param> params;  // parameter 1, 2, ...
};

// Builds the table afresh on each call; push_parameter_rows() is its only caller, and it calls
// once while the Table is built. An action absent from this list, such as 1029, has only the
// generic opaque rows.
std::vector<ActionParams> action_params() {
    // A parameter of one unnamed field, so its value is written without a field name.
    const auto one = [](const char *name, K kind, const char *unit = "") {
        return Param{name, {FieldDef{"", kind, unit}}};
    };
    // A graphics mode and its colour (the modifier track's record).
    const Param mode{"graphics mode", {E("mode", K::Enum32, NAMES(kGraphicsModes), true), F("colour", K::RGB)}};
    // A QuickDraw point: vertical first.
    const Param point{"point", {F("vertical", K::I16), F("horizontal", K::I16)}};
    // A component description: what a component is looked up by.
    const auto component = [](const char *name) {
        // A record of five 4-byte fields, 20 bytes in all.
        return Param{name,
                     {F("type", K::OSType), F("subtype", K::OSType), F("manufacturer", K::OSType),
                      F("flags", K::Hex32), F("flags mask", K::Hex32)}};
    };
    // n must be at most 6, the number of names below; the calls pass 6 and 5.
    const auto longs = [&](int n) {
        static const char *const names[] = {"parameter 1", "parameter 2", "parameter 3",
                                            "parameter 4", "parameter 5", "parameter 6"};
        std::vector<Param> p;
        // Each generated parameter is a single signed 32-bit value.
        for (int i = 0; i < n; ++i) p.push_back(one(names[i], K::I32));
        return p;
    };
    // The unit text shared by the time parameters below.
    const char *const time = "movie time units";
    // Within an entry, params[i] is the layout of the parameter whose atom ID is i + 1.
    return {
        {1024, {one("volume", K::I16)}},
        {1025, {one("rate", K::Fixed)}},
        {1026, {one("looping flags", K::I32)}},
        {1027, {one("time", K::I32, time)}},
        {1028, {one("time name", K::PString)}},
        {1033, {one("start", K::I32, time), one("end", K::I32, time)}},
        {1034, {one("start name", K::PString), one("end name", K::PString)}},
        {1035, {one("play", K::Bool)}},
        {1036, {one("language", K::I32)}},
        {1038, {one("time", K::I32, time), one("rate", K::Fixed)}},
        {2048, {one("volume", K::I16)}},
        {2049, {one("balance", K::I16)}},
        {2050, {one("enabled", K::Bool)}},
        {2051, {one("matrix", K::Matrix)}},
        {2052, {one("layer", K::I16)}},
        {2054, {one("cursor ID", K::I32)}},
        {2055, {mode}},
        {2056, {one("idle frequency", K::I32)}},
        {2057, {one("bass", K::I16), one("treble", K::I16)}},
        {3072, {one("matrix", K::Matrix)}},
        {3073, {one("image index", K::I16)}},
        {3074, {one("visible", K::Shown16)}},
        {3075, {one("layer", K::I16)}},
        {3076, {mode}},
        {3079, {point}},
        {3080, {one("x", K::Fixed), one("y", K::Fixed), one("absolute", K::Bool)}},
        {3081, {one("horizontal scale", K::Fixed), one("vertical scale", K::Fixed)}},
        {3082, {one("angle", K::Fixed, "degrees")}},
        {3083, {one("x1", K::Fixed), one("y1", K::Fixed), one("x2", K::Fixed), one("y2", K::Fixed),
                one("x3", K::Fixed), one("y3", K::Fixed), one("x4", K::Fixed), one("y4", K::Fixed)}},
        {4096, {one("pan angle", K::F32)}},
        {4097, {one("tilt angle", K::F32)}},
        {4098, {one("field of view", K::F32)}},
        {4100, {one("node ID", K::U32)}},
        {4101, {one("hot spot ID", K::I32), one("enable", K::Bool)}},
        {4102, {one("show", K::Bool)}},
        {4103, {one("x", K::F32), one("y", K::F32)}},
        {5120, longs(6)},
        {5121, longs(5)},
        {6146, {one("URL", K::CString)}},
        {6148, {one("message", K::PString)}},
        {6150, {one("label", K::PString)}},
        {6152, {one("label", K::PString)}},
        {6153, {one("text", K::CString), one("flags", K::I32)}},
        {6155, {one("parameter 1", K::PString), one("parameter 2", K::CString), one("parameter 3", K::CString)}},
        {6156, {one("parameter 1", K::CString)}},
        {6157, {one("parameter 1", K::I32), component("component")}},
        {6158, {one("flags", K::I32), one("parameter 2", K::CString), one("parameter 3", K::CString)}},
        {6159, {one("compressor type", K::VideoCodec), one("decompressed size", K::I32, "bytes")}},
        {6160, {one("message", K::I32)}},
        {6161, {component("component")}},
        {7168, {one("variable ID", K::I32), one("value", K::F32)}},
        {7170, {one("sprite ID", K::I32)}},
        {7171, {one("variable ID", K::I32), one("text", K::CString)}},
        {7172, {one("variable ID 1", K::I32), one("variable ID 2", K::I32), one("variable ID 3", K::I32)}},
        {8192, {one("number", K::I32), one("text", K::PString)}},
    };
}

// Returns null for a number that kActions does not list. Each action in action_params() is listed,
// so push_parameter_rows() always gets a name.
const char *action_name(int32_t action) {
    for (const Named &n : kActions)
        if (n.value == action) return n.name;
    return nullptr;
}

// The rows of every known parameter: the parameter itself ('parm'), and
// its minimum and maximum ('minv', 'maxv'), which have its layout.
void push_parameter_rows(std::vector<Row> &r, QTAtomType actn) {
    // For action 1033 this yields six rows: 'parm', 'minv' and 'maxv' for IDs 1 and 2. They are
    // named, for example, "movie set selection: start" and "movie set selection: minimum of end".
    for (const ActionParams &a : action_params()) {
        const char *action = action_name(a.action);
        for (size_t i = 0; i < a.params.size(); ++i) {
            const Param &p = a.params[i];
            // The three atom types that share one parameter's layout, each with the words that end
            // its row's name.
            const std::pair<QTAtomType, std::string> kinds[] = {
                {T("parm"), p.name}, {T("minv"), std::string("minimum of ") + p.name},
                {T("maxv"), std::string("maximum of ") + p.name}};
            for (const auto &[type, words] : kinds) {
                // kAnyFamily: a wired action can sit in any kind of document.
                Row row{kAnyFamily, actn, type, nullptr, p.fields};
                // find() picks these rows only when the place's selector (the action number read
                // from the sibling 'whic') matches.
                row.selector = a.action;
                // The atom ID that find() compares with place.id, counting from 1.
                row.param = static_cast<QTAtomID>(i + 1);
                row.owned_name = std::string(action) + ": " + words;
                r.push_back(std::move(row));
            }
        }
    }
}

// Builds every row once, for the Table. Order matters: find() walks rows of one type in the order
// they are pushed here and returns the first that matches. For that reason, rows tied to a
// selector come before the generic row of the same type.
std::vector<Row> make_rows() {
    // Short names for the family constants, so that the table below fits on its lines.
    constexpr int S = kNRFamilySettings, SP = kNRFamilySpriteSample, ST = kNRFamilySpriteTrack,
                  TW = kNRFamilyTween, FX = kNRFamilyEffect, ANY = kAnyFamily;
    const QTAtomType vide = T("vide"), soun = T("soun"), isiz = T("isiz"), save = T("save");
    std::vector<Row> r;
    // A version record of 4 + 2 + 2 = 8 bytes, pushed for both the video and the sound parent.
    const auto version = [&](QTAtomType parent) {
        return R(S, parent, T("vers"), "version of the writing component",
                 {F("component version", K::Hex32), E("flags", K::Flags16, NAMES(kVersionFlags), true),
                  F("reserved", K::I16)});
    };
    // Compression and export settings.
    r.push_back(version(vide));
    // A record of 4 + 4 + 2 + 4 = 14 bytes; fits_row() refuses a leaf of any other size.
    r.push_back(R(S, vide, T("sptl"), "spatial settings",
                  {F("codec type", K::VideoCodec), F("codec", K::Hex32), F("depth", K::I16, "bits per pixel"),
                   E("spatial quality", K::Quality, NAMES(kQuality), true)}));
    // A record of 12 bytes: a quality, a 16.16 frame rate and an int32 key frame rate.
    r.push_back(R(S, vide, T("tprl"), "temporal settings",
                  {E("temporal quality", K::Quality, NAMES(kQuality), true),
                   F("frame rate", K::Fixed, "frames/s"), F("key frame rate", K::I32, "frames")}));
    // A record of 16 bytes.
    r.push_back(R(S, vide, T("drat"), "data rate settings",
                  {F("data rate", K::I32, "bytes/s"), F("frame duration", K::I32, "ms"),
                   E("min spatial quality", K::Quality, NAMES(kQuality), true),
                   E("min temporal quality", K::Quality, NAMES(kQuality), true)}));
    // Opaque: these bytes decode only when there are none, and otherwise give the reason that
    // their layout is not known.
    r.push_back(One(S, vide, T("clut"), "colour table", K::Opaque));
    // A single unnamed 2-byte flags field, shown as names joined by " | " with the whole value in
    // hex.
    r.push_back(R(S, vide, T("cflg"), "codec flags", {E("", K::Flags16, NAMES(kCodecFlags), true)}));
    r.push_back(One(S, vide, T("cdec"), "codec settings", K::Opaque));
    r.push_back(One(S, vide, T("cmfr"), "codec manufacturer", K::OSType));
    r.push_back(One(S, vide, T("ksim"), "force key value", K::I32));
    r.push_back(R(S, vide, T("pref"), "preference flags", {E("", K::Flags32, NAMES(kPreferences), true)}));
    // A list of four-character codes that fills the leaf; the leaf's size must be a multiple of 4.
    r.push_back(One(S, vide, T("ctyl"), "compression list", K::OSTypes));
    r.push_back(One(S, vide, T("avai"), "available compression list", K::OSTypes));
    r.push_back(One(S, vide, T("bfra"), "allow frame reordering", K::Bool));
    // Two one-byte fields: a 2-byte leaf.
    r.push_back(R(S, vide, T("mpes"), "multi-pass encoding",
                  {F("allow multi-pass", K::Bool), F("max passes", K::U8, "passes")}));
    r.push_back(version(soun));
    r.push_back(One(S, soun, T("ssct"), "sound compression type", K::SoundCodec));
    r.push_back(One(S, soun, T("ssrt"), "sample rate", K::UFixed, "Hz"));
    r.push_back(One(S, soun, T("ssir"), "input sample rate", K::UFixed, "Hz"));
    r.push_back(One(S, soun, T("ssss"), "sample size", K::I16, "bits"));
    r.push_back(One(S, soun, T("sscc"), "channel count", K::I16, "channels"));
    r.push_back(One(S, soun, T("cvbr"), "variable bit rate allowed", K::Bool));
    r.push_back(One(S, soun, T("rcok"), "sample rate change allowed", K::Bool));
    // The name itself states that 0 stands for the source's width.
    r.push_back(One(S, isiz, T("iwdt"), "width (0 = source width)", K::I32, "pixels"));
    r.push_back(One(S, isiz, T("ihgt"), "height (0 = source height)", K::I32, "pixels"));
    // Marked inferred: the meaning reports these rows as read from sample files only.
    r.push_back(One(S, isiz, T("pwdt"), "preset width", K::I32, "pixels", true));
    r.push_back(One(S, isiz, T("phgt"), "preset height", K::I32, "pixels", true));
    // Eight int32 fields (32 bytes); the name states that all zeros mean no clean aperture.
    r.push_back(R(S, isiz, T("clap"), "clean aperture (all zero: none)",
                  {F("width numerator", K::I32), F("width denominator", K::I32), F("height numerator", K::I32),
                   F("height denominator", K::I32), F("horizontal offset numerator", K::I32),
                   F("horizontal offset denominator", K::I32), F("vertical offset numerator", K::I32),
                   F("vertical offset denominator", K::I32)},
                  true));
    // Two int32 fields, 8 bytes; the name states that all zeros mean square pixels.
    r.push_back(R(S, isiz, T("pasp"), "pixel aspect ratio (all zero: square)",
                  {F("horizontal spacing", K::I32), F("vertical spacing", K::I32)}, true));
    r.push_back(One(S, isiz, T("scam"), "scaling mode (0 = default)", K::OSType));
    r.push_back(One(S, isiz, T("uenf"), "use codec-enforced dimensions", K::Bool));
    r.push_back(One(S, isiz, T("dint"), "deinterlace source", K::Bool));
    // kAtRoot: matched only for a child of the root, at depth 1.
    r.push_back(One(S, kAtRoot, T("envi"), "export video", K::Bool));
    r.push_back(One(S, kAtRoot, T("enso"), "export sound", K::Bool));
    r.push_back(One(S, save, T("fast"), "save for fast start", K::Bool));
    r.push_back(One(S, save, T("cmpm"), "save compressed movie resource", K::Bool));
    r.push_back(One(S, save, T("ssty"), "save style", K::I16, "", true));
    // The one row under a 'sequ' parent.
    r.push_back(One(S, T("sequ"), T("enab"), "import numbered image sequence", K::Bool));
    r.push_back(One(S, kAtRoot, T("dvcv"), "DV export as NTSC", K::Bool));
    r.push_back(One(S, kAtRoot, T("lock"), "DV audio locked", K::Bool));
    r.push_back(One(S, kAtRoot, T("dvcf"), "DV format", K::OSType));
    // The same type 'sttg' appears under two parents; the parent decides which row a leaf finds.
    r.push_back(One(S, T("MIDI"), T("sttg"), "MIDI import flags", K::Hex32));
    r.push_back(One(S, T("text"), T("sttg"), "text export flags", K::Hex32));
    r.push_back(One(S, T("text"), T("timf"), "text time fraction", K::U32));
    // A Point: two 16.16 values, 8 bytes.
    r.push_back(One(S, T("text"), T("size"), "text size", K::Point));
    r.push_back(One(S, T("text"), T("desc"), "text description", K::Opaque));
    // Found under any 'trak' parent in the settings family.
    r.push_back(One(S, T("trak"), T("rshf"), "rate shift", K::I16));

    // Sprite samples.
    const QTAtomType imag = T("imag"), sprt = T("sprt");
    // The only Image row. row_exact() is false for it, so the encoders refuse to build its bytes
    // from text.
    r.push_back(One(SP, imag, T("imda"), "image", K::Image));
    // The sample files hold the name as bare text, not with the length
    // byte that the published grammar gives it.
    r.push_back(One(SP, imag, T("name"), "image name", K::Text, "", true));
    // Opaque, so only an empty leaf has a value.
    r.push_back(One(SP, imag, T("imre"), "image data reference", K::Opaque));
    r.push_back(One(SP, imag, T("imrt"), "image data reference type", K::OSType));
    r.push_back(One(SP, imag, T("defi"), "default image index", K::I16));
    // Two 16.16 values, the same layout as the 'imrg' row.
    r.push_back(One(SP, imag, T("imrg"), "registration point", K::Point, "pixels"));
    r.push_back(One(SP, imag, T("imgr"), "group ID", K::I32));
    // The sprite's own properties have small numeric types under 'sprt': 1, 4, 5, 6, 8 and 100.
    r.push_back(One(SP, sprt, 1, "matrix", K::Matrix));
    // Shown16: 0 shows as hidden, any other number as shown, with the number kept in the text.
    r.push_back(One(SP, sprt, 4, "visible", K::Shown16));
    // Not closed: a layer without a name shows as a plain number.
    r.push_back(R(SP, sprt, 5, "layer (lower is in front)", {E("", K::Enum16, NAMES(kLayers))}));
    // A record of 4 + 6 = 10 bytes.
    r.push_back(R(SP, sprt, 6, "graphics mode",
                  {E("mode", K::Enum32, NAMES(kGraphicsModes), true), F("colour", K::RGB)}));
    // A 4-byte signed sprite ID.
    r.push_back(One(SP, sprt, 8, "action-handling sprite ID", K::I32));
    r.push_back(One(SP, sprt, 100, "image index", K::I16));
    r.push_back(One(SP, sprt, T("name"), "sprite name", K::PString));
    r.push_back(One(SP, sprt, T("url "), "sprite URL", K::Text));
    // A list of int32 that fills the leaf.
    r.push_back(One(SP, sprt, T("uses"), "image IDs used", K::I32s));
    // The same string-variable row appears under a 'strv' parent and under a 'vars' parent.
    r.push_back(One(SP, T("strv"), T("strv"), "string variable", K::CString));
    r.push_back(One(SP, T("vars"), T("strv"), "string variable", K::CString));
    r.push_back(One(SP, T("vars"), T("flov"), "number variable", K::F32));

    // Sprite track properties.
    r.push_back(One(ST, kAtRoot, 0x65, "background colour", K::RGB));
    // The sprite track properties 0x65 to 0x6b are the same range that family_of_type() maps to
    // the sprite track family.
    r.push_back(One(ST, kAtRoot, 0x66, "offscreen bit depth", K::U16, "bits"));
    // The only closed field: plausible() refuses any value but 2 or 4.
    r.push_back(R(ST, kAtRoot, 0x67, "sample format", {Only("", K::Enum32, NAMES(kSampleFormats))}));
    r.push_back(One(ST, kAtRoot, 0x68, "scale sprites to scale world", K::Bool));
    r.push_back(One(ST, kAtRoot, 0x69, "has actions", K::Bool));
    r.push_back(One(ST, kAtRoot, 0x6a, "visible", K::Bool));
    // -1 shows as "no idle events (-1)"; any other frequency is a plain number.
    r.push_back(R(ST, kAtRoot, 0x6b, "idle events frequency", {E("", K::Enum32, NAMES(kIdleFrequency))}));
    // Properties at the root of a sprite track, with types 1000 and 1001.
    r.push_back(One(ST, kAtRoot, 1000, "image registration point", K::Point, "pixels"));
    r.push_back(One(ST, kAtRoot, 1001, "image group ID", K::I32));

    // Wired actions, wherever they sit.
    const QTAtomType actn = T("actn"), targ = T("targ");
    // The action number, kept as a plain signed enumeration. selector_leaf() reads this leaf, with
    // ID 1, as the selector for the action's parameters.
    r.push_back(R(ANY, actn, T("whic"), "which action", {E("", K::Enum32, NAMES(kActions))}));
    // Before the generic rows, which stand when the action is not known.
    push_parameter_rows(r, actn);
    // Reached when no parameter row matches: the action is unknown, or the parameter index has no
    // layout. Opaque, so decoding refuses any bytes, and selector_gap() then says why.
    r.push_back(One(ANY, actn, T("parm"), "action parameter", K::Opaque));
    // Flags that every action's parameters share, whatever the action.
    r.push_back(R(ANY, actn, T("flag"), "parameter flags", {E("", K::Flags32, NAMES(kActionFlags), true)}));
    // Generic rows for an unknown action's minimum and maximum; like 'parm', they decode only when
    // empty.
    r.push_back(One(ANY, actn, T("minv"), "parameter minimum", K::Opaque));
    r.push_back(One(ANY, actn, T("maxv"), "parameter maximum", K::Opaque));
    // A comment string can sit under any of these five parents.
    for (const QTAtomType parent : {actn, T("evnt"), sprt, T("targ"), T("parm")})
        r.push_back(One(ANY, parent, T("why "), "comment", K::CString));
    // Target atoms of kind Empty must hold no bytes; they decode as none (or null in JSON).
    r.push_back(One(ANY, targ, T("moov"), "target: this movie", K::Empty));
    r.push_back(One(ANY, targ, T("mona"), "target: movie name", K::PString));
    r.push_back(One(ANY, targ, T("moid"), "target: movie ID", K::I32));
    r.push_back(One(ANY, targ, T("moro"), "target: root movie", K::Empty));
    r.push_back(One(ANY, targ, T("mopa"), "target: parent movie", K::Empty));
    r.push_back(One(ANY, targ, T("motn"), "target: child movie track name", K::PString));
    r.push_back(One(ANY, targ, T("moti"), "target: child movie track ID", K::I32));
    r.push_back(One(ANY, targ, T("motx"), "target: child movie track index", K::I32));
    r.push_back(One(ANY, targ, T("momn"), "target: child movie name", K::PString));
    r.push_back(One(ANY, targ, T("momi"), "target: child movie ID", K::I32));
    r.push_back(One(ANY, targ, T("trna"), "target: track name", K::PString));
    r.push_back(One(ANY, targ, T("trid"), "target: track ID", K::I32));
    r.push_back(One(ANY, targ, T("trty"), "target: track type", K::OSType));
    r.push_back(One(ANY, targ, T("trin"), "target: track index", K::I32));
    r.push_back(One(ANY, targ, T("spna"), "target: sprite name", K::PString));
    r.push_back(One(ANY, targ, T("spid"), "target: sprite ID", K::I32));
    // The sprite index is a 2-byte field, unlike the 4-byte IDs and indexes around it.
    r.push_back(One(ANY, targ, T("spin"), "target: sprite index", K::I16));
    r.push_back(One(ANY, targ, T("nana"), "target: 3D object name", K::CString));
    r.push_back(One(ANY, targ, T("evpa"), "target: current event's parameters", K::Empty));
    // An expression's operand that is a constant (operand type 2).
    r.push_back(One(ANY, T("oprn"), 2, "constant operand", K::F32));

    // Tweens.
    const QTAtomType twen = T("twen");
    // The tween type leaf, which selector_leaf() reads as the selector for the tween's 'data'.
    r.push_back(R(TW, twen, T("twnt"), "tween type", {E("", K::Enum32, NAMES(kTweenTypes))}));
    // Pushed before the generic 'data' row below, so a known type's layout is found first.
    push_tween_data_rows(r, twen);
    // The fallback for a tween type that has no row or is not known.
    r.push_back(One(TW, twen, T("data"), "tween data", K::Opaque));
    // A signed 4-byte offset.
    r.push_back(One(TW, twen, T("twst"), "start offset", K::I32, "track time units"));
    r.push_back(One(TW, twen, T("twdu"), "duration", K::I32, "track time units"));
    r.push_back(R(TW, twen, T("flag"), "tween flags", {E("", K::Flags32, NAMES(kTweenFlags), true)}));
    r.push_back(One(TW, twen, T("omin"), "output minimum", K::Opaque));
    r.push_back(One(TW, twen, T("omax"), "output maximum", K::Opaque));
    // A record of 4 + 4 + 4 = 12 bytes.
    r.push_back(R(TW, twen, T("seqe"), "sequence element",
                  {F("end percent", K::Fixed), F("tween atom ID", K::I32), F("data atom ID", K::I32)}));

    // Effect descriptions: alone, or inside export settings.
    for (const auto &[family, parent] : {std::pair<int, QTAtomType>{FX, kAtRoot}, {S, T("effe")}}) {
        // Pushed twice by the loop: at the root of an effect document, and under 'effe' in
        // settings.
        r.push_back(One(family, parent, T("what"), "effect", K::OSType));
        r.push_back(One(family, parent, T("src "), "effect source name", K::OSType));
    }
    // The vector moves into Table::rows. The rows' addresses are taken only after that, in the
    // Table constructor.
    return r;
}

// The one table of rows. by_type indexes the rows by atom type and keeps, for each type, the order
// of make_rows().
struct Table {
    // A default member initialiser, so it runs before the constructor body that takes pointers
    // into rows.
    std::vector<Row> rows = make_rows();
    // Rows of one type, in the order find() walks them.
    std::unordered_map<QTAtomType, std::vector<const Row *>> by_type;
    Table() {
        for (Row &row : rows) {
            // rows is never resized after this point, so name and the pointers in by_type stay
            // valid for the table's life.
            if (!row.owned_name.empty()) row.name = row.owned_name.c_str();
            // Quoted and escaped once here, so that JSON output can append the name directly.
            put_json_string(row.name_json, row.name, std::strlen(row.name));
            for (const FieldDef &f : row.fields) {
                std::string key;
                put_json_string(key, f.name, std::strlen(f.name));
                // Each key already carries its ": ", ready to be put in front of a field's JSON
                // value.
                row.keys_json.push_back(key + ": ");
            }
            by_type[row.type].push_back(&row);
        }
    }
};

// A function-local static, built on the first call. C++ makes that first construction happen once
// even when several threads call at the same time.
const Table &table() {
    static const Table t;
    return t;
}

// ---- bytes -------------------------------------------------------------

uint64_t get_be(const unsigned char *p, size_t n) {
    // Reads n bytes as a big-endian unsigned number: bytes 01 02 give 0x0102. n is at most 8, and
    // 0 gives 0.
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

void put_be(std::string *b, uint64_t v, size_t n) {
    // Writes the low n bytes of v, most significant first: v = 0x1234 with n = 2 gives 12 34.
    // Higher bits are dropped.
    for (size_t i = n; i-- > 0;) b->push_back(static_cast<char>(v >> (8 * i)));
}

// Treats the top bit of a `bytes`-wide value as its sign. Flipping that bit and subtracting it
// gives the signed value. With bytes = 2, 0xfffe becomes 0x7ffe - 0x8000 = -2, and 0x0005 becomes
// 0x8005 - 0x8000 = 5.
int64_t sign_extend(uint64_t v, size_t bytes) {
    // Eight bytes need only a cast; this also avoids the 64-bit shift below.
    if (bytes == 8) return static_cast<int64_t>(v);
    const uint64_t bit = uint64_t{1} << (8 * bytes - 1);
    return static_cast<int64_t>((v ^ bit) - bit);
}

// The size of a field of fixed size, or 0 for the kinds that take a whole leaf.
size_t field_size(K k) {
    // The byte counts here are what fits_row(), field_offsets() and every offset walk add up.
    switch (k) {
    case K::I8: case K::U8: case K::Bool: return 1;
    case K::I16: case K::U16: case K::Fixed8: case K::Shown16: case K::Enum16: case K::Flags16: return 2;
    case K::I32: case K::U32: case K::Hex32: case K::Fixed: case K::UFixed: case K::Fract: case K::F32:
    case K::OSType: case K::VideoCodec: case K::SoundCodec: case K::Enum32: case K::Flags32: case K::Quality:
        return 4;
    case K::I64: case K::U64: case K::Point: return 8;
    case K::RGB: return 6;
    case K::Matrix: return 36;
    case K::Str31: return 32;
    // Text and every kind after it in K: whole-leaf kinds with no fixed size.
    default: return 0;
    }
}

// Which half of the codec table a codec field names.
int32_t codec_kind(K kind) { return kind == K::SoundCodec ? kNRCodecSound : kNRCodecVideo; }

// The kinds read and written with a sign. Hex32, Quality, the flags and the codes are unsigned.
bool is_signed(K k) {
    return k == K::I8 || k == K::I16 || k == K::I32 || k == K::I64 || k == K::Enum16 || k == K::Enum32 ||
           k == K::Shown16;
}

// ---- numbers as text -------------------------------------------------------

void append_int(std::string &b, int64_t v) {
    // 24 bytes hold any int64 in decimal, whose longest form has 20 characters.
    char t[24];
    const auto r = std::to_chars(t, t + sizeof t, v);
    b.append(t, r.ptr);
}

void append_uint(std::string &b, uint64_t v) {
    char t[24];
    const auto r = std::to_chars(t, t + sizeof t, v);
    b.append(t, r.ptr);
}

// Lowercase and unpadded: 255 gives "0xff" and 0 gives "0x0".
void append_hex(std::string &b, uint64_t v) {
    char t[24] = {'0', 'x'};
    const auto r = std::to_chars(t + 2, t + sizeof t, v, 16);
    b.append(t, r.ptr);
}

std::string int_text(int64_t v) { return std::to_string(v); }
std::string uint_text(uint64_t v) { return std::to_string(v); }

// The shortest decimal with at most 12 digits after the point that
// printf's rounding of raw / scale gives and strtod reads back to raw.
std::string fixed_text_by_printf(int64_t raw, double scale) {
    // Tries 0, 1, ... 12 digits after the point and stops at the first text that strtod reads back
    // to raw. If none does, the 12-digit text stays. For example, raw 1 at scale 256 is
    // 0.00390625: "0", "0.0" and "0.00" read back as 0, while "0.004" reads back as 1.024 and
    // rounds to 1.
    const double x = static_cast<double>(raw) / scale;
    char b[64];
    for (int digits = 0; digits <= 12; ++digits) {
        std::snprintf(b, sizeof b, "%.*f", digits, x);
        // The rounded product is compared with raw, so a text that reads back to the same
        // fixed-point bits is enough.
        if (std::llround(std::strtod(b, nullptr) * scale) == raw) break;
    }
    return b;
}

// Appends the shortest decimal that reads back to the fixed-point number
// raw / scale: the text fixed_text_by_printf() gives. For 16.16 numbers
// of up to 32 bits it is worked out in integers: the rounding is
// printf's (to nearest, an exact tie to even), and at most 5 digits after
// the point, the exact test against half a unit cannot differ from strtod's
// reading (the decimal is at least 1/(2*5^5) from a tie, far more than a
// double's error on numbers below 2^33). Other scales take printf's path.
void append_fixed(std::string &b, int64_t raw, double scale) {
    constexpr int bits = 16;
    // Negated in unsigned arithmetic, so the most negative int64 needs no special case.
    const uint64_t mag = raw < 0 ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
    // Only 16.16 values below 2^33 in magnitude take the integer path that the comment above
    // argues for.
    if (scale != 65536.0 || mag >> 33 != 0) {
        b += fixed_text_by_printf(raw, scale);
        return;
    }
    const uint64_t den = uint64_t{1} << bits, mask = den - 1;
    // For 1.5 (raw 0x18000): whole is 1 and frac is 0x8000.
    const uint64_t whole = mag >> bits, frac = mag & mask;
    uint64_t p10 = 1;
    int digits = 0;
    uint64_t q = 0;
    // At each digit count d, q is frac * 10^d / 65536, rounded to nearest with a tie going to
    // even. For 1.5: at d = 0, the tie with an odd last digit (whole = 1) raises q to 1, but the
    // offset is too large. At d = 1, q = 5 exactly and the offset is 0, so the loop stops and the
    // text is "1.5".
    for (;; ++digits, p10 *= 10) {
        const uint64_t num = frac * p10;
        q = num >> bits;
        const uint64_t rest = num & mask;
        // With no digits after the point, the units digit decides a tie, and that digit is whole
        // plus the carried fraction.
        const uint64_t last = digits == 0 ? whole + q : q;
        if (2 * rest > den || (2 * rest == den && (last & 1) != 0)) ++q;
        // q / p10 is the rounded fraction; it reads back when it lies within
        // half a unit of the last place of the fixed-point number.
        const int64_t diff = static_cast<int64_t>(q * den) - static_cast<int64_t>(frac * p10);
        const uint64_t off = static_cast<uint64_t>(diff < 0 ? -diff : diff);
        // 2 * off < p10 means that q / p10 lies within half of 1/65536 of frac / 65536. At 12
        // digits the loop stops whatever the offset.
        if (2 * off < p10 || digits == 12) break;
    }
    uint64_t shown = whole;
    // A fraction that rounds up to a whole unit carries into the whole part and leaves no fraction
    // digits.
    if (q == p10) {
        ++shown;
        q = 0;
    }
    // raw < 0 means mag > 0, so the minus sign never stands before a zero that came from a zero
    // raw.
    if (raw < 0) b.push_back('-');
    append_uint(b, shown);
    if (digits == 0) return;
    b.push_back('.');
    char t[12];
    // Fills from the right and keeps leading zeros: q = 5 with 3 digits gives "005".
    for (int i = digits - 1; i >= 0; --i, q /= 10) t[i] = static_cast<char>('0' + q % 10);
    b.append(t, static_cast<size_t>(digits));
}

std::string fixed_text(int64_t raw, double scale) {
    std::string s;
    append_fixed(s, raw, scale);
    return s;
}

// A code that is not four printable characters is written as 0x and all 8
// hex digits: a shorter "0x20" would read back as the characters '0x20'.
void append_ostype(std::string &b, uint32_t v, bool quoted_form) {
    // The code between single quotes; the quotes are dropped when quoted_form is false.
    char c[6] = {'\'', 0, 0, 0, 0, '\''};
    for (int i = 0; i < 4; ++i) {
        c[i + 1] = static_cast<char>(v >> (24 - 8 * i));
        // Rejects control bytes, DEL and above, and the quote itself. Whether char is signed or
        // not, a byte of 0x80 or more fails one of the two range tests.
        if (c[i + 1] < 0x20 || c[i + 1] > 0x7e || c[i + 1] == '\'') {
            char h[10] = {'0', 'x'};
            // Always all eight digits: 0x20 is written "0x00000020", which read_ostype() takes as
            // a number because it is not 4 characters.
            for (int k = 0; k < 8; ++k) h[2 + k] = nr_hex_digits[(v >> (28 - 4 * k)) & 15];
            b.append(h, 10);
            return;
        }
    }
    // Text form writes 'abcd'; inside a JSON string the bare abcd is written.
    if (quoted_form) b.append(c, 6);
    else b.append(c + 1, 4);
}

// A linear search by exact value; null when the field has no names or none matches.
const Named *find_name(const FieldDef &f, int64_t v) {
    for (size_t i = 0; i < f.name_count; ++i)
        if (f.names[i].value == v) return &f.names[i];
    return nullptr;
}

}  // namespace

// Plain means that each byte is printable ASCII (0x20 to 0x7e) or begins a multi-byte sequence
// that utf8_length() accepts. A return of 0 from utf8_length() counts as invalid. Tabs and
// newlines are refused, and empty text counts as plain.
bool is_plain_text(const unsigned char *data, size_t size) {
    for (size_t i = 0; i < size;) {
        if (data[i] < 0x20 || data[i] == 0x7f) return false;
        if (data[i] < 0x80) {
            ++i;
        } else if (const size_t len = utf8_length(data + i, size - i)) {
            i += len;
        } else {
            return false;
        }
    }
    return true;
}

namespace {

// The image description's fields in order. Their sizes add up to 86, kImageDescriptionSize, and
// "data size" begins after 44 bytes.
const FieldDef kImageFields[] = {
    {"description size", K::I32, "bytes"}, {"codec type", K::VideoCodec},
    {"reserved 1", K::I32},                 {"reserved 2", K::I16},
    {"data reference index", K::I16},       {"version", K::I16},
    {"revision", K::I16},                   {"vendor", K::OSType},
    {"temporal quality", K::Quality, "", NAMES(kQuality), true},
    {"spatial quality", K::Quality, "", NAMES(kQuality), true},
    {"width", K::I16, "pixels"},            {"height", K::I16, "pixels"},
    {"horizontal resolution", K::Fixed, "dpi"}, {"vertical resolution", K::Fixed, "dpi"},
    {"data size", K::I32, "bytes"},         {"frame count", K::I16},
    {"name", K::Str31},                     {"depth", K::I16, "bits per pixel"},
    {"colour table ID", K::I16}};
// The sum of kImageFields' sizes; image_fits() and the messages depend on it.
constexpr size_t kImageDescriptionSize = 86;
// The offset image_data_fits() reads; it must follow the field sizes above.
constexpr size_t kImageDataSizeAt = 44;  // the offset of "data size" above

// True for every kind whose size field_size() gives as 0.
bool whole_leaf(K k) { return field_size(k) == 0; }

// Says why bytes break a layout, to a caller that asks.
bool refuse(std::string *why, std::string text) {
    if (why != nullptr) *why = std::move(text);
    return false;
}

// Whether the leaf holds an image description that its first word sizes
// within the leaf.
bool image_fits(const unsigned char *p, size_t size, std::string *why) {
    if (size < kImageDescriptionSize)
        return refuse(why, std::to_string(size) + " bytes, fewer than an image description's 86");
    // Read signed, so a word with its top bit set is negative and fails the lower bound.
    const int64_t described = sign_extend(get_be(p, 4), 4);
    if (described < static_cast<int64_t>(kImageDescriptionSize) || described > static_cast<int64_t>(size))
        return refuse(why, "the image description claims " + int_text(described) + " bytes of " + std::to_string(size));
    return true;
}

// The sizes and counts that a leaf's bytes must agree with, shared by the
// decoder and the check of plausibility: each says why when they do not.
bool bool_fits(uint64_t u, std::string *why) {
    // Any byte other than 0 or 1 is refused rather than read as true.
    return u <= 1 || refuse(why, "a boolean is 0 or 1, not " + uint_text(u));
}
bool str31_fits(const unsigned char *p, std::string *why) {
    // Only the length byte is checked here; the decoder checks the name's text too.
    return p[0] <= 31 || refuse(why, "a 32-byte name's length byte is " + uint_text(p[0]) + ", more than 31");
}
bool empty_fits(size_t size, std::string *why) {
    return size == 0 || refuse(why, std::to_string(size) + " bytes where none belong");
}
bool pstring_fits(const unsigned char *p, size_t size, std::string *why) {
    // An exact count: a length byte of 4 needs a 5-byte leaf, so a trailing pad byte is refused.
    if (size == 0) return refuse(why, "no length byte");
    if (p[0] != size - 1)
        return refuse(why, "the length byte says " + uint_text(p[0]) + " but " + std::to_string(size - 1) +
                               " bytes follow");
    return true;
}
bool cstring_fits(const unsigned char *p, size_t size, std::string *why) {
    // Needs a final NUL; a NUL inside the text makes is_plain_text() fail when decoding.
    return (size != 0 && p[size - 1] == 0) || refuse(why, "no NUL at the end");
}
bool items_fit(size_t size, std::string *why) {
    // A leaf of 0 bytes fits, as an empty list.
    return size % 4 == 0 || refuse(why, std::to_string(size) + " bytes, not a whole number of 4-byte items");
}

// The number a field of fixed size holds, for callers that want it typed;
// fields that are no number stay text.
void put_number(const FieldDef &f, const unsigned char *p, Field *out) {
    const size_t n = field_size(f.kind);
    // Matrix (36 bytes) and Str31 (32) are wider than 8 bytes; they read no number here, and u is
    // 0.
    const uint64_t u = n <= 8 ? get_be(p, n) : 0;
    // A width of 0, or of more than 8, is given to sign_extend() as 8, which avoids a shift by a
    // negative or oversized count.
    const int64_t s = sign_extend(u, n == 0 || n > 8 ? 8 : n);
    out->kind = kNRValueInteger;
    switch (f.kind) {
    case K::I8: case K::I16: case K::I32: case K::I64: case K::Shown16: case K::Enum16: case K::Enum32:
        out->integer = s;
        return;
    case K::U8: case K::U16: case K::U32: case K::U64: case K::Hex32: case K::Bool: case K::OSType:
    case K::VideoCodec: case K::SoundCodec: case K::Flags16: case K::Flags32: case K::Quality:
        // Past INT64_MAX a U64 wraps here; its text holds it whole.
        out->integer = static_cast<int64_t>(u);
        return;
    default: break;
    }
    out->kind = kNRValueReal;
    switch (f.kind) {
    // For example, bytes 00 01 80 00 give 1.5.
    case K::Fixed: out->real = static_cast<double>(s) / 65536.0; return;
    case K::UFixed: out->real = static_cast<double>(u) / 65536.0; return;
    case K::Fixed8: out->real = static_cast<double>(s) / 256.0; return;
    // Signed 2.30: 0x40000000 gives 1.0.
    case K::Fract: out->real = static_cast<double>(s) / 1073741824.0; return;
    case K::F32: {
        float x;
        const auto bits = static_cast<uint32_t>(u);
        // memcpy reinterprets the 32 bits as a float without breaking aliasing rules.
        std::memcpy(&x, &bits, 4);
        out->real = x;
        return;
    }
    default: out->kind = kNRValueText; return;
    }
}

// ---- the one decoder ----------------------------------------------------------
//
// A leaf's bytes read by its row's layout and written as text (form Text)
// or JSON (form Json) into the caller's buffer as they are read, with no
// field, vector or string of their own. decode() makes typed fields of the
// same texts. Bytes that break the layout give false, and *why when the
// caller asks.

// Opens a JSON string when the form wants one; returns where its text starts.
size_t open_string(std::string &b, Form form) {
    if (form == Form::Json) b.push_back('"');
    return b.size();
}

// Closes what open_string() opened. The texts written between are nearly
// always plain ASCII; any that is not is rewritten with the escapes.
void close_string(std::string &b, Form form, size_t from) {
    // The text form has no quotes to close and no escapes to add.
    if (form != Form::Json) return;
    for (size_t i = from; i < b.size(); ++i) {
        const auto c = static_cast<unsigned char>(b[i]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) {
            const std::string text = b.substr(from);
            // from - 1 drops the opening quote that open_string() wrote, and put_json_string()
            // then writes the whole escaped string again.
            b.resize(from - 1);
            put_json_string(b, text.data(), text.size());
            return;
        }
    }
    // The common case: nothing needed escaping, so only the closing quote is added.
    b.push_back('"');
}

// Text already checked to be plain, between double quotes with quotes and
// backslashes escaped: the text form and the JSON string agree on such text.
void append_quoted_plain(std::string &b, const unsigned char *p, size_t n) {
    b.push_back('"');
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
        // The special character itself is not appended here: setting run = i makes it start the
        // next piece copied.
        if (p[i] != '"' && p[i] != '\\') continue;
        b.append(reinterpret_cast<const char *>(p + run), i - run);
        b.push_back('\\');
        run = i;
    }
    b.append(reinterpret_cast<const char *>(p + run), n - run);
    b.push_back('"');
}

void append_number_in(std::string &b, const FieldDef &f, int64_t v) {
    // Hex output is masked to the field's width, so an Enum16 of -1 shows as 0xffff and an Enum32
    // of -1 as 0xffffffff. read_enum_number() reads those bits back as -1.
    if (f.hex) append_hex(b, static_cast<uint64_t>(v) & (f.kind == K::Enum16 ? 0xffffu : 0xffffffffu));
    else append_int(b, v);
}

// For kActionFlags, 0x0a gives "delta | toggle (0xa)". Bits without a name are gathered into one
// hex number: 0x1 gives "0x1 (0x1)", and 0 gives "none (0x0)".
void append_flags(std::string &b, const FieldDef &f, uint64_t v) {
    const size_t start = b.size();
    uint64_t rest = v;
    for (size_t i = 0; i < f.name_count; ++i) {
        const auto bit = static_cast<uint64_t>(f.names[i].value);
        // A name whose value is 0 is never shown; it would match every value.
        if ((v & bit) == bit && bit != 0) {
            if (b.size() != start) b += " | ";
            b += f.names[i].name;
            rest &= ~bit;
        }
    }
    if (rest != 0) {
        if (b.size() != start) b += " | ";
        append_hex(b, rest);
    }
    if (b.size() == start) b += "none";
    b += " (";
    append_hex(b, v);
    b.push_back(')');
}

// An exact step shows its name. Otherwise the nearest step is shown, and on a tie the earlier step
// wins because the comparison is strict. For 0x180, the steps 0x100 and 0x200 are both 0x80 away,
// giving "near low (0x180)". read_named() reads the number in parentheses back.
void append_quality(std::string &b, const FieldDef &f, int64_t v) {
    const Named *n = find_name(f, v);
    if (n == nullptr) {
        // Any value of the scale is allowed: the nearest step names it.
        n = &f.names[0];
        for (size_t i = 1; i < f.name_count; ++i)
            if (std::llabs(f.names[i].value - v) < std::llabs(n->value - v)) n = &f.names[i];
        b += "near ";
    }
    b += n->name;
    b += " (";
    append_hex(b, static_cast<uint64_t>(v));
    b.push_back(')');
}

// Entries 0, 1, 3, 4, 6 and 7 are 16.16, and entries 2, 5 and 8 are 2.30. The identity has 1.0 in
// entries 0 and 4 (0x10000) and 1.0 in entry 8 (0x40000000). encode_matrix() reads all three
// written forms back.
void append_matrix(std::string &b, const unsigned char *p) {
    int64_t m[9];
    for (int i = 0; i < 9; ++i) m[i] = sign_extend(get_be(p + 4 * i, 4), 4);
    const bool linear_identity = m[0] == 0x10000 && m[1] == 0 && m[2] == 0 && m[3] == 0 && m[4] == 0x10000 &&
                                 m[5] == 0 && m[8] == 0x40000000;
    if (linear_identity && m[6] == 0 && m[7] == 0) {
        b += "identity";
        return;
    }
    // Only the translation differs from identity, so only the two 16.16 translation values are
    // written: "translate(10, 20)".
    if (linear_identity) {
        b += "translate(";
        append_fixed(b, m[6], 65536.0);
        b += ", ";
        append_fixed(b, m[7], 65536.0);
        b.push_back(')');
        return;
    }
    b += "matrix(";
    for (int i = 0; i < 9; ++i) {
        if (i > 0) b += ", ";
        const bool fract = i == 2 || i == 5 || i == 8;
        append_fixed(b, m[i], fract ? 1073741824.0 : 65536.0);
    }
    b.push_back(')');
}

// One field of fixed size at p, as decode_fixed() reads it. False when the
// bytes break the layout (b may then hold part of the field).
bool append_fixed_field(const FieldDef &f, const unsigned char *p, Form form, std::string &b, std::string *why) {
    const size_t n = field_size(f.kind);
    // Only kinds of up to 8 bytes are read as a number here; Matrix and Str31 read from p
    // themselves.
    const uint64_t u = n <= 8 ? get_be(p, n) : 0;
    const int64_t s = sign_extend(u, n == 0 || n > 8 ? 8 : n);
    switch (f.kind) {
    case K::I8: case K::I16: case K::I32: case K::I64: append_int(b, s); return true;
    case K::U8: case K::U16: case K::U32: case K::U64: append_uint(b, u); return true;
    // Quoted in JSON, which has no hex numbers; put_integer() reads "0x..." back.
    case K::Hex32: {
        const size_t at = open_string(b, form);
        append_hex(b, u);
        close_string(b, form, at);
        return true;
    }
    case K::Fixed: append_fixed(b, s, 65536.0); return true;
    case K::UFixed: append_fixed(b, static_cast<int64_t>(u), 65536.0); return true;
    case K::Fixed8: append_fixed(b, s, 256.0); return true;
    case K::Fract: append_fixed(b, s, 1073741824.0); return true;
    // NaN and infinities are refused: neither form can hold them, and read_real() would not read
    // them back.
    case K::F32: {
        float x;
        const auto bits = static_cast<uint32_t>(u);
        std::memcpy(&x, &bits, 4);
        if (!std::isfinite(x)) return refuse(why, "not a finite number");
        char t[64];
        // std::to_chars with no precision writes the shortest text that reads back to the same
        // float.
        const auto r = std::to_chars(t, t + sizeof t, x);
        b.append(t, r.ptr);
        return true;
    }
    case K::Bool:
        if (!bool_fits(u, why)) return false;
        b += u ? "true" : "false";
        return true;
    // 0 gives "hidden (0)", and 5 gives "shown (5)". The number stays in the text so that the
    // encoder keeps any value other than 0 and 1.
    case K::Shown16: {
        const size_t at = open_string(b, form);
        b += s == 0 ? "hidden (" : "shown (";
        append_int(b, s);
        b.push_back(')');
        close_string(b, form, at);
        return true;
    }
    case K::OSType: {
        const size_t at = open_string(b, form);
        // The code is quoted in text and bare inside a JSON string; when it is not 4 printable
        // characters, both forms get the same 0x text.
        append_ostype(b, static_cast<uint32_t>(u), form == Form::Text);
        close_string(b, form, at);
        return true;
    }
    case K::VideoCodec: case K::SoundCodec: {
        // A known type is its code and its name, 'rle ' (Animation), in
        // both forms; an unknown one is a plain code.
        const char *name = nr::codecs::name_of(codec_kind(f.kind), static_cast<uint32_t>(u));
        const size_t at = open_string(b, form);
        // A known code is quoted even in JSON, so that read_codec() can split "'rle ' (Animation)"
        // into code and name.
        append_ostype(b, static_cast<uint32_t>(u), form == Form::Text || name != nullptr);
        if (name != nullptr) {
            b += " (";
            b += name;
            b.push_back(')');
        }
        close_string(b, form, at);
        return true;
    }
    case K::Enum16: case K::Enum32: {
        // A named number is its name and number; any other is a number.
        const Named *named = find_name(f, s);
        // An unnamed value in a field that is not hex stays a bare number, which is valid JSON as
        // it stands.
        if (named == nullptr && !f.hex) {
            append_number_in(b, f, s);
            return true;
        }
        if (named == nullptr) {
            // JSON has no hex numbers: "0x..." as text, which reads back.
            const size_t at = open_string(b, form);
            append_number_in(b, f, s);
            close_string(b, form, at);
            return true;
        }
        const size_t at = open_string(b, form);
        b += named->name;
        b += " (";
        append_number_in(b, f, s);
        b.push_back(')');
        close_string(b, form, at);
        return true;
    }
    case K::Flags16: case K::Flags32: {
        const size_t at = open_string(b, form);
        // Flags are always text, such as "delta | toggle (0xa)", so in JSON they are a string.
        append_flags(b, f, u);
        close_string(b, form, at);
        return true;
    }
    case K::Quality: {
        const size_t at = open_string(b, form);
        append_quality(b, f, static_cast<int64_t>(u));
        close_string(b, form, at);
        return true;
    }
    // Three unsigned 16-bit channels, such as "rgb(65535, 0, 0)", which encode_field() reads back.
    case K::RGB: {
        const size_t at = open_string(b, form);
        b += "rgb(";
        append_uint(b, get_be(p, 2));
        b += ", ";
        append_uint(b, get_be(p + 2, 2));
        b += ", ";
        append_uint(b, get_be(p + 4, 2));
        b.push_back(')');
        close_string(b, form, at);
        return true;
    }
    case K::Point: {
        const size_t at = open_string(b, form);
        b += "point(";
        // Each coordinate is a signed 16.16 number.
        append_fixed(b, sign_extend(get_be(p, 4), 4), 65536.0);
        b += ", ";
        append_fixed(b, sign_extend(get_be(p + 4, 4), 4), 65536.0);
        b.push_back(')');
        close_string(b, form, at);
        return true;
    }
    case K::Matrix: {
        const size_t at = open_string(b, form);
        append_matrix(b, p);
        close_string(b, form, at);
        return true;
    }
    // Only the first length-byte bytes after the length byte are shown; the padding after them is
    // ignored.
    case K::Str31:
        if (!str31_fits(p, why)) return false;
        // p[0] is at most 31 here, so the text stays within the 32 bytes.
        if (!is_plain_text(p + 1, p[0])) return refuse(why, "the name is not text");
        append_quoted_plain(b, p + 1, p[0]);
        return true;
    // Whole-leaf kinds never reach here through a row, because the callers route those to
    // append_whole().
    default: return refuse(why, "no layout");
    }
}

// The image fields' JSON keys, built once; they play the part of a row's keys_json for
// kImageFields.
const std::vector<std::string> &image_keys_json() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const FieldDef &f : kImageFields) {
            std::string key;
            put_json_string(key, f.name, std::strlen(f.name));
            k.push_back(key + ": ");
        }
        return k;
    }();
    return keys;
}

// Writes the description's 19 fields as a record, followed by the count of bytes after the
// description. For example, a 1000-byte leaf whose first word is 86 ends with "image data: 914
// bytes". The bytes themselves are never shown, which is why row_exact() is false for Image rows.
bool append_image(const unsigned char *p, size_t size, Form form, std::string &b, std::string *why) {
    if (!image_fits(p, size, why)) return false;
    const int64_t described = sign_extend(get_be(p, 4), 4);
    const std::vector<std::string> &keys = image_keys_json();
    b.push_back('{');
    size_t at = 0, i = 0;
    for (const FieldDef &f : kImageFields) {
        if (i > 0) b += ", ";
        if (form == Form::Json) {
            b += keys[i];
        } else {
            b += f.name;
            b += ": ";
        }
        // A failure names the field: for example "name: the name is not text".
        if (!append_fixed_field(f, p + at, form, b, why)) {
            if (why != nullptr) *why = std::string(f.name) + ": " + *why;
            return false;
        }
        // at walks the fixed offsets, which add up to 86, and image_fits() has guaranteed that
        // many bytes.
        at += field_size(f.kind);
        ++i;
    }
    b += form == Form::Json ? ", \"image data\": " : ", image data: ";
    append_int(b, static_cast<int64_t>(size) - described);
    if (form == Form::Text) b += " bytes";
    b.push_back('}');
    return true;
}

// A row of one field that takes the whole leaf.
bool append_whole(const FieldDef &f, const unsigned char *p, size_t size, Form form, std::string &b, std::string *why) {
    switch (f.kind) {
    case K::Opaque:
    case K::Empty:
        // An Opaque leaf decodes only when it is empty; both kinds then show "none", or null in
        // JSON, which encode_field() accepts back.
        if (f.kind == K::Opaque && size != 0) return refuse(why, "the layout of these bytes is not known");
        if (!empty_fits(size, why)) return false;
        b += form == Form::Json ? "null" : "none";
        return true;
    case K::Image: return append_image(p, size, form, b, why);
    case K::Text:
        // Bare text takes every byte of the leaf, with no length byte and no NUL.
        if (!is_plain_text(p, size)) return refuse(why, "the bytes are not text (invalid UTF-8 or control bytes)");
        append_quoted_plain(b, p, size);
        return true;
    case K::PString:
        if (!pstring_fits(p, size, why)) return false;
        // The length byte equals size - 1 here, so the text runs exactly to the leaf's end.
        if (!is_plain_text(p + 1, size - 1)) return refuse(why, "the bytes after the length byte are not text");
        append_quoted_plain(b, p + 1, size - 1);
        return true;
    case K::CString:
        if (!cstring_fits(p, size, why)) return false;
        // The final NUL is dropped; a NUL inside the text is a control byte, so it is refused
        // here.
        if (!is_plain_text(p, size - 1)) return refuse(why, "the bytes before the NUL are not text");
        append_quoted_plain(b, p, size - 1);
        return true;
    // Each 4 bytes are one item. Eight bytes holding 'vide' and 'soun' give ['vide', 'soun'] in
    // text and ["vide", "soun"] in JSON.
    case K::OSTypes:
    case K::I32s:
        if (!items_fit(size, why)) return false;
        b.push_back('[');
        for (size_t i = 0; i < size; i += 4) {
            if (i > 0) b += ", ";
            const uint64_t u = get_be(p + i, 4);
            if (f.kind == K::I32s) {
                append_int(b, sign_extend(u, 4));
                continue;
            }
            const size_t at = open_string(b, form);
            append_ostype(b, static_cast<uint32_t>(u), form == Form::Text);
            close_string(b, form, at);
        }
        b.push_back(']');
        return true;
    // Only whole-leaf kinds reach this switch; any of them not listed has no value to show.
    default: return refuse(why, "no value");
    }
}

// Whether a leaf of size bytes fits a row of fields of fixed size.
bool fits_row(const Row &row, size_t size, std::string *why) {
    size_t want = 0;
    for (const FieldDef &f : row.fields) want += field_size(f.kind);
    if (size == want) return true;
    return refuse(why, std::to_string(size) + " bytes where " + row.name + " holds " + std::to_string(want));
}

// The single decoder behind append_value(). A single fixed field is written bare; two or more are
// written as {name: value, ...}, with JSON keys taken from keys_json.
bool append_value_of(const Row &row, const unsigned char *data, size_t size, Form form, std::string &b,
                     std::string *why) {
    // Checked first because fits_row() would count a whole-leaf kind as 0 bytes.
    if (row.fields.size() == 1 && whole_leaf(row.fields[0].kind))
        return append_whole(row.fields[0], data, size, form, b, why);
    if (!fits_row(row, size, why)) return false;
    const bool record = row.fields.size() > 1;
    if (record) b.push_back('{');
    size_t at = 0;
    for (size_t i = 0; i < row.fields.size(); ++i) {
        const FieldDef &f = row.fields[i];
        if (i > 0) b += ", ";
        if (record && form == Form::Json) {
            b += row.keys_json[i];
        } else if (record) {
            b += f.name;
            b += ": ";
        }
        if (!append_fixed_field(f, data + at, form, b, why)) {
            // Only named fields prefix their name, so that a single unnamed field's reason reads
            // on its own.
            if (why != nullptr && f.name[0] != '\0') *why = std::string(f.name) + ": " + *why;
            return false;
        }
        at += field_size(f.kind);
    }
    if (record) b.push_back('}');
    return true;
}

// The image's bytes after its description: at least as many as it says.
bool image_data_fits(const unsigned char *p, size_t size, std::string *why) {
    const int64_t described = sign_extend(get_be(p, 4), 4);
    const int64_t data_size = sign_extend(get_be(p + kImageDataSizeAt, 4), 4);
    const int64_t present = static_cast<int64_t>(size) - described;
    if (data_size <= present) return true;
    return refuse(why, "the image description says " + int_text(data_size) + " bytes of image data, but " +
                           int_text(present) + " follow it");
}

}  // namespace

// A lighter test than decoding, for deciding whether a leaf looks sound. It checks sizes, framing,
// Booleans, Str31 length bytes and closed enumerations, but not the text inside strings and not
// float values.
bool plausible(const Row &row, const unsigned char *data, size_t size, std::string *why) {
    if (row.fields.size() == 1 && whole_leaf(row.fields[0].kind)) {
        // Text in another encoding, and bytes the dictionary does not read,
        // say nothing about whether the file is sound.
        switch (row.fields[0].kind) {
        case K::Empty: return empty_fits(size, why);
        case K::Image: return image_fits(data, size, why) && image_data_fits(data, size, why);
        case K::PString: return pstring_fits(data, size, why);
        case K::CString: return cstring_fits(data, size, why);
        case K::OSTypes: case K::I32s: return items_fit(size, why);
        // Text, and an Opaque leaf with bytes, count as plausible: their contents say nothing
        // against the file.
        default: return true;
        }
    }
    if (!fits_row(row, size, why)) return false;
    size_t at = 0;
    for (const FieldDef &f : row.fields) {
        const size_t n = field_size(f.kind);
        const uint64_t u = n <= 8 ? get_be(data + at, n) : 0;
        bool fits = true;
        if (f.kind == K::Bool) {
            fits = bool_fits(u, why);
        } else if (f.kind == K::Str31) {
            fits = str31_fits(data + at, why);
        } else if (f.closed && find_name(f, sign_extend(u, n)) == nullptr) {
            std::string names;
            for (size_t i = 0; i < f.name_count; ++i)
                names += (i == 0 ? "" : i + 1 == f.name_count ? " or " : ", ") + int_text(f.names[i].value);
            fits = refuse(why, int_text(sign_extend(u, n)) + " is none of the values it may hold (" + names + ")");
        }
        if (!fits) {
            if (why != nullptr && f.name[0] != '\0') *why = std::string(f.name) + ": " + *why;
            return false;
        }
        at += n;
    }
    return true;
}

// ---- the interface inside the library ----------------------------------------

const Row *find(const NRAtomPlace &place, QTAtomType type) {
    // Returns the first row of this type whose parent and selector, or family, match the place;
    // null when none does. Rows are tried in make_rows() order.
    const Table &t = table();
    const auto it = t.by_type.find(type);
    if (it == t.by_type.end()) return nullptr;
    for (const Row *row : it->second) {
        // A root row matches only at depth 1. Any other row compares parent types and ignores
        // depth.
        const bool parent = row->parent == kAtRoot ? place.depth == 1 : row->parent == place.parent;
        if (!parent) continue;
        // A row tied to a selector never matches by family. When its selector or ID differs, the
        // walk goes on, so the generic row pushed after it can match.
        if (row->selector != 0) {
            if (row->selector == place.selector && (row->param == 0 || row->param == place.id)) return row;
            continue;
        }
        // The family must match, unless the row applies in any family.
        if (row->family == kAnyFamily || row->family == place.family) return row;
        // An unknown family lets a row that names its parent stand.
        if (place.family == kNRFamilyUnknown && row->parent != kAtRoot) return row;
    }
    // The leaf's type is in the table, but no row fits this place.
    return nullptr;
}

const char *row_name(const Row &row) { return row.name; }
// A record has a unit per field, so the row as a whole reports none.
const char *row_unit(const Row &row) { return row.fields.size() == 1 ? row.fields[0].unit : ""; }
bool row_inferred(const Row &row) { return row.inferred; }
// False only for the Image row, whose value counts the image bytes instead of holding them, so the
// encoders refuse it.
bool row_exact(const Row &row) { return row.fields.size() != 1 || row.fields[0].kind != K::Image; }
// False only for a single Opaque field, whose bytes are named but never read.
bool row_has_value(const Row &row) { return row.fields.size() != 1 || row.fields[0].kind != K::Opaque; }
size_t row_count() { return table().rows.size(); }
// at() throws std::out_of_range for an index past row_count().
const Row &row_at(size_t index) { return table().rows.at(index); }
QTAtomType row_type(const Row &row) { return row.type; }
// Builds a place at which find() tries this row: the row's parent, depth 1 or 2, and its selector
// and ID. kAnyFamily becomes the unknown family, which such a row matches anyway.
NRAtomPlace row_place(const Row &row) {
    NRAtomPlace place{};
    place.family = row.family == kAnyFamily ? kNRFamilyUnknown : row.family;
    place.parent = row.parent;
    place.depth = row.parent == kAtRoot ? 1 : 2;
    place.selector = row.selector;
    place.id = row.param;
    return place;
}


namespace {

// One field of fixed size: its text and its JSON as the one decoder writes
// them, and its number typed.
bool field_of(const FieldDef &f, const unsigned char *p, Field *out, std::string *why) {
    *out = Field{f.name, f.unit, {}, {}, kNRValueText, 0, 0.0};
    // The text pass carries the reason. The JSON pass reads the same bytes through the same
    // checks, so it needs no reason.
    if (!append_fixed_field(f, p, Form::Text, out->text, why)) return false;
    append_fixed_field(f, p, Form::Json, out->json, nullptr);
    put_number(f, p, out);
    return true;
}

// A leaf of fields of fixed size laid one after another at data.
bool decode_fields(const FieldDef *defs, size_t count, const unsigned char *data, std::vector<Field> *fields,
                   std::string *why) {
    // Lays the fields one after another from data. The caller has checked the size, through
    // fits_row() or image_fits(). *why is written on failure, so why must not be null here.
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        const FieldDef &f = defs[i];
        Field out;
        std::string w;
        if (!field_of(f, data + at, &out, &w)) {
            *why = f.name[0] != '\0' ? std::string(f.name) + ": " + w : w;
            return false;
        }
        fields->push_back(std::move(out));
        at += field_size(f.kind);
    }
    return true;
}

}  // namespace

// Three cases: the image row, a whole-leaf single field, or a record of fixed fields. fields is
// cleared first, so a failure leaves it with at most the fields decoded before the bad one.
bool decode(const Row &row, const unsigned char *data, size_t size, std::vector<Field> *fields, std::string *why) {
    fields->clear();
    // Every row in the table has at least one field, so fields[0] always exists.
    const FieldDef &first = row.fields[0];
    if (row.fields.size() == 1 && first.kind == K::Image) {
        if (!image_fits(data, size, why) ||
            !decode_fields(kImageFields, std::size(kImageFields), data, fields, why))
            return false;
        // The bytes after the description; image_fits() has made this count 0 or more.
        const int64_t count = static_cast<int64_t>(size) - sign_extend(get_be(data, 4), 4);
        // A field of kind bytes whose integer is the count; its JSON is the bare number.
        Field rest{"image data", "bytes", {}, std::to_string(count), kNRValueBytes, count, 0.0};
        // The text adds the word: "914 bytes".
        rest.text = rest.json + " bytes";
        fields->push_back(std::move(rest));
        return true;
    }
    if (row.fields.size() == 1 && whole_leaf(first.kind)) {
        Field out{first.name, first.unit, {}, {}, kNRValueText, 0, 0.0};
        if (!append_whole(first, data, size, Form::Text, out.text, why)) return false;
        // The JSON pass cannot fail where the text pass succeeded, so its result is not checked.
        append_whole(first, data, size, Form::Json, out.json, nullptr);
        fields->push_back(std::move(out));
        return true;
    }
    // A record's size is checked before any field is read, so decode_fields() never reads past the
    // leaf.
    return fits_row(row, size, why) && decode_fields(row.fields.data(), row.fields.size(), data, fields, why);
}

namespace {

// A unit as a person reads it, and what a zero means where it means more
// than nothing (NULL: a zero is a number like the others).
struct UnitWords {
    std::string_view unit;
    const char *words;
    const char *zero;
};
// Units listed here are spelled out; any other unit, such as "Hz", is written as it stands after
// the number.
constexpr UnitWords kUnitWords[] = {
    {"frames/s", "frames per second", nullptr},
    {"bytes/s", "bytes per second", "no limit"},
    {"ms", "ms", nullptr},
};

// One field's value with its unit in words: "22050 Hz", "no limit",
// "1 channel (mono)", "29.97 frames per second".
std::string field_words(const Field &f) {
    const std::string_view unit = f.unit;
    if (unit.empty() || f.kind == kNRValueBytes) return f.text;
    const bool whole = f.kind == kNRValueInteger;
    // Only the whole numbers 1 and 2 get words; 6 gives "6 channels".
    if (unit == "channels" && whole) {
        if (f.integer == 1) return "1 channel (mono)";
        if (f.integer == 2) return "2 channels (stereo)";
    }
    for (const UnitWords &u : kUnitWords) {
        if (u.unit != unit) continue;
        if (u.zero != nullptr && whole && f.integer == 0) return u.zero;
        return f.text + " " + u.words;
    }
    return f.text + " " + std::string(unit);
}

// Returns the unit unchanged when the table does not list it.
const char *unit_in_words(const char *unit) {
    for (const UnitWords &u : kUnitWords)
        if (u.unit == unit) return u.words;
    return unit;
}

// Image rows count as records here too. With units the fields are joined without braces ("data
// rate: no limit, frame duration: 40 ms, ..."); without units they are wrapped in {...}.
std::string joined(const Row &row, const std::vector<Field> &fields, bool units) {
    const bool record = row.fields.size() > 1 || (row.fields.size() == 1 && row.fields[0].kind == K::Image);
    if (!record) {
        // Nothing was decoded, so there is no value text.
        if (fields.empty()) return "";
        return units ? field_words(fields[0]) : fields[0].text;
    }
    std::string s = units ? "" : "{";
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) s += ", ";
        s += fields[i].name;
        s += ": ";
        s += units ? field_words(fields[i]) : fields[i].text;
    }
    return units ? s : s + "}";
}

}  // namespace

// The value as value_text() gives it, the same text the text form writes.
std::string value_text(const Row &row, const std::vector<Field> &fields) { return joined(row, fields, false); }
std::string value_text_with_units(const Row &row, const std::vector<Field> &fields) {
    return joined(row, fields, true);
}

// A single field gets ', "unit": "..."' only when it has a unit. A record gets an object of the
// fields that have units; when none has one, the opening text is removed again by resizing b back.
void put_json_unit(const Row &row, std::string &b) {
    const bool record = row.fields.size() > 1 || (row.fields.size() == 1 && row.fields[0].kind == K::Image);
    if (!record) {
        if (row.fields.empty() || row.fields[0].unit[0] == '\0') return;
        b += ", \"unit\": \"";
        b += unit_in_words(row.fields[0].unit);
        b += '"';
        return;
    }
    const size_t at = b.size();
    b += ", \"unit\": {";
    bool any = false;
    for (const FieldDef &f : row.fields) {
        // The image row's single field has no unit, so an image gives no unit object at all.
        if (f.unit[0] == '\0' || f.kind == K::Image) continue;
        if (any) b += ", ";
        any = true;
        b += '"';
        b += f.name;
        b += "\": \"";
        b += unit_in_words(f.unit);
        b += '"';
    }
    if (any) b += '}';
    else b.resize(at);
}

// Takes the fields that decode() made. For an image, those include the trailing "image data"
// field, which is why their own names are written rather than the row's keys_json.
void put_json_fields(const Row &row, const std::vector<Field> &fields, std::string &b) {
    const bool record = row.fields.size() > 1 || row.fields[0].kind == K::Image;
    if (!record) {
        b += fields[0].json;
        return;
    }
    b.push_back('{');
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) b += ", ";
        put_json_string(b, fields[i].name, std::strlen(fields[i].name));
        b += ": ";
        b += fields[i].json;
    }
    b.push_back('}');
}


// On failure, b is cut back to where it began, so a caller's buffer never holds half a value.
bool append_value(const Row &row, const unsigned char *data, size_t size, Form form, std::string &b,
                  std::string *why) {
    const size_t start = b.size();
    if (append_value_of(row, data, size, form, b, why)) return true;
    b.resize(start);
    return false;
}

const std::string &row_name_json(const Row &row) { return row.name_json; }

// Tells whether a leaf's layout depends on a sibling selector: a parameter, minimum or maximum
// under an action, or data under a tween. *which receives the selector leaf's type, and is set
// even when the answer is false.
bool selected(QTAtomType parent, QTAtomType type, QTAtomType *which) {
    const bool parameter = parent == kActionType && (type == T("parm") || type == T("minv") || type == T("maxv"));
    const bool tween_data = parent == kTweenType && type == T("data");
    if (which != nullptr) *which = parameter ? kWhichType : kTweenKindType;
    return parameter || tween_data;
}

// Reads the selector from a sibling leaf: an action's 'whic' only when its ID is 1, and a tween's
// type leaf with any ID. The leaf must be exactly 4 bytes; the value is read as signed.
bool selector_leaf(QTAtomType parent_type, QTAtomType type, QTAtomID id, const unsigned char *data, size_t size,
                   int32_t *value) {
    const bool which = parent_type == kActionType && type == kWhichType && id == 1;
    const bool tween_kind = parent_type == kTweenType && type == kTweenKindType;
    if ((!which && !tween_kind) || size != 4 || data == nullptr) return false;
    *value = static_cast<int32_t>(get_be(data, 4));
    return true;
}

// Explains a failure that comes from the selector rather than from the bytes. It returns "" when
// the leaf does not depend on a selector, or when a selector-specific row did match. For example,
// parameter 3 of action 1033 gives "no layout is known for parameter 3 of movie set selection
// (1033)".
std::string selector_gap(const NRAtomPlace &place, QTAtomType type) {
    if (!selected(place.parent, type)) return "";
    const Row *row = find(place, type);
    if (row != nullptr && row->selector != 0) return "";
    const std::string n = std::to_string(place.selector);
    if (place.parent == kTweenType) {
        if (place.selector == 0) return "the tween type is not known (no 'twnt' of 4 bytes), and tween data's layout depends on it";
        for (const Named &t : kTweenTypes)
            if (t.value == place.selector) return std::string("no layout is known for tween data of type ") + t.name + " (" + n + ")";
        return "no layout is known for tween data of type " + n;
    }
    if (place.selector == 0) return "the action is not known (no 'whic' of 4 bytes), and a parameter's layout depends on it";
    const char *action = action_name(place.selector);
    return "no layout is known for parameter " + std::to_string(place.id) + " of " +
           (action != nullptr ? std::string(action) + " (" + n + ")" : "action " + n);
}

// A direct-mapped cache in front of dict::find(). The key's fields are mixed into a hash, and its
// high bits pick a slot. A hit needs the whole key to match, so a collision only evicts and never
// returns another key's row. Null results are cached too.
const Row *RowCache::find(const NRAtomPlace &place, QTAtomType type) {
    const bool at_root = place.depth == 1;
    // The ID counts only with a selector.
    const QTAtomID id = place.selector != 0 ? place.id : 0;
    // Each key field is multiplied by its own odd constant, so that fields with equal values do
    // not cancel each other.
    uint32_t h = type * 0x9e3779b1u ^ place.parent * 0x85ebca6bu ^ static_cast<uint32_t>(place.family) * 0xc2b2ae35u;
    // Depth counts only as root versus not root, which is all that find() reads of it.
    h ^= at_root ? 0x27d4eb2fu : 0;
    h ^= static_cast<uint32_t>(place.selector) * 0x165667b1u ^ static_cast<uint32_t>(id) * 0xd3a2646cu;
    // The high half of the hash picks the slot.
    Entry &e = entries_[(h >> 16) % kEntries];
    // find() reads the depth only to tell the root's children from the rest.
    if (e.used && e.type == type && e.parent == place.parent && e.family == place.family && e.at_root == at_root &&
        e.selector == place.selector && e.id == id)
        return e.row;
    // A miss asks dict::find() and overwrites whatever the slot held.
    e = Entry{true, at_root, place.family, place.parent, type, place.selector, id, dict::find(place, type)};
    return e.row;
}

namespace {

// ---- encoding ------------------------------------------------------------

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Case is folded for ASCII letters only; other bytes must be equal.
bool equal_words(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A whole number: its sign and magnitude.
struct Whole {
    // Sign and magnitude are kept apart, so that -2^63 and values up to 2^64 - 1 can both be read.
    bool negative = false;
    uint64_t magnitude = 0;
    // A negative number may reach 2^63 in magnitude, which is INT64_MIN.
    bool fits_int64() const { return negative ? magnitude <= uint64_t{1} << 63 : magnitude <= INT64_MAX; }
    int64_t as_int64() const {
        // Negation in unsigned arithmetic: a magnitude of 2^63 becomes INT64_MIN.
        return negative ? static_cast<int64_t>(~magnitude + 1) : static_cast<int64_t>(magnitude);
    }
};

// A whole decimal or 0x hex integer of at most 64 bits, with an optional sign.
bool read_integer(std::string_view s, Whole *out) {
    // Surrounding spaces and tabs are allowed. Inner spaces, a trailing point and underscores are
    // not.
    s = trim(s);
    Whole w;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        w.negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    uint64_t v = 0;
    // "0x" needs at least one digit after it; "0x" alone falls to the decimal loop and fails on
    // the 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        for (const char c : s) {
            const int d = nr_hex_value(static_cast<unsigned char>(c));
            // Checked before each shift, so v * 16 + d never overflows. Leading zeros are free,
            // but 17 significant hex digits are refused.
            if (d < 0 || v >> 60 != 0) return false;
            v = v * 16 + static_cast<unsigned>(d);
        }
    } else {
        for (const char c : s) {
            if (c < '0' || c > '9') return false;
            const unsigned d = static_cast<unsigned>(c - '0');
            // Refuses a value that would pass UINT64_MAX: "18446744073709551616" fails on its last
            // digit.
            if (v > (UINT64_MAX - d) / 10) return false;
            v = v * 10 + d;
        }
    }
    w.magnitude = v;
    // "-0" is read as a plain 0, so range tests and negation see no negative zero.
    if (v == 0) w.negative = false;
    *out = w;
    return true;
}

// Decimal only, because the character test below refuses strtod's hex floats, "inf" and "nan".
// "1e5" and "-2.5" are read.
bool read_real(std::string_view s, double *out) {
    const std::string t(trim(s));
    if (t.empty()) return false;
    char *end = nullptr;
    const double x = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(x)) return false;
    // strtod reads hex floats, infinities and NaN; a value here is decimal.
    for (const char c : t)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
    *out = x;
    return true;
}

// Range follows the width and signedness. Two signed bytes take -32768 to 32767, and "40000" gives
// "40000 is out of range (-32768 to 32767)". Unsigned Hex32 takes "0xffffffff" but refuses "-1".
bool put_integer(std::string_view s, size_t bytes, bool is_signed_kind, std::string *b, std::string *error) {
    Whole v;
    if (!read_integer(s, &v)) {
        *error = "'" + std::string(trim(s)) + "' is not a whole number";
        return false;
    }
    const unsigned bits = static_cast<unsigned>(8 * bytes);
    const uint64_t top = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    // Half the range: -half is the lowest signed value, and half - 1 the highest.
    const uint64_t half = uint64_t{1} << (bits - 1);
    const bool fits = is_signed_kind ? (v.negative ? v.magnitude <= half : v.magnitude < half)
                                     : (!v.negative && v.magnitude <= top);
    if (!fits) {
        *error = std::string(trim(s)) + " is out of range (" +
                 (is_signed_kind ? "-" + uint_text(half) + " to " + uint_text(half - 1) : "0 to " + uint_text(top)) +
                 ")";
        return false;
    }
    // Two's complement through the unsigned magnitude; put_be() keeps the low bytes, so -2 in two
    // bytes is written ff fe.
    put_be(b, v.negative ? ~v.magnitude + 1 : v.magnitude, bytes);
    return true;
}

// The real number is scaled and rounded to the nearest raw value: "1.5" as 16.16 is 98304, bytes
// 00 01 80 00. A signed 16.16 takes -32768 to 32767.99998, which is how fixed_text() writes the
// limits 2^31 - 1 and -2^31.
bool put_fixed(std::string_view s, double scale, size_t bytes, bool is_signed_kind, std::string *b,
               std::string *error) {
    double x = 0;
    if (!read_real(s, &x)) {
        *error = "'" + std::string(trim(s)) + "' is not a number";
        return false;
    }
    // nearbyint rounds in the current rounding mode, which by default is to nearest with ties to
    // even.
    const double raw = std::nearbyint(x * scale);
    const double hi = is_signed_kind ? std::ldexp(1.0, 8 * static_cast<int>(bytes) - 1) - 1
                                     : std::ldexp(1.0, 8 * static_cast<int>(bytes)) - 1;
    const double lo = is_signed_kind ? -std::ldexp(1.0, 8 * static_cast<int>(bytes) - 1) : 0;
    // A product too large for a double is infinite and fails this test as well.
    if (!(raw >= lo && raw <= hi)) {
        *error = std::string(trim(s)) + " is out of range (" + fixed_text(static_cast<int64_t>(lo), scale) +
                 " to " + fixed_text(static_cast<int64_t>(hi), scale) + ")";
        return false;
    }
    put_be(b, static_cast<uint64_t>(static_cast<int64_t>(raw)), bytes);
    return true;
}

// The number inside the last "(...)", if the text ends with one.
bool number_in_parens(std::string_view s, std::string_view *number) {
    s = trim(s);
    if (s.empty() || s.back() != ')') return false;
    const size_t open = s.rfind('(');
    if (open == std::string_view::npos) return false;
    *number = s.substr(open + 1, s.size() - open - 2);
    return true;
}

// Splits "a, b, c" at the commas outside quotes and parentheses.
bool split_list(std::string_view s, std::vector<std::string_view> *parts) {
    int depth = 0;
    char quote = 0;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quote) {
            if (c == '\\' && quote == '"') ++i;
            else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 0) {
            parts->push_back(trim(s.substr(start, i - start)));
            start = i + 1;
        }
    }
    if (quote || depth != 0) return false;
    const std::string_view last = trim(s.substr(start));
    // A trailing empty part is kept only after a comma, so that "" stays an empty list.
    if (!last.empty() || !parts->empty()) parts->push_back(last);
    return true;
}

// "name(a, b, ...)" with exactly `count` arguments.
bool call_args(std::string_view s, std::string_view name, size_t count, std::vector<std::string_view> *args) {
    s = trim(s);
    // A quick reject: the text needs the name and at least "()".
    if (s.size() < name.size() + 2 || !equal_words(s.substr(0, name.size()), name)) return false;
    std::string_view rest = trim(s.substr(name.size()));
    if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') return false;
    args->clear();
    return split_list(rest.substr(1, rest.size() - 2), args) && args->size() == count;
}

// Text written "quoted" (quotes and backslashes escaped, \xHH read too), or bare.
bool unquote(std::string_view s, bool verbatim, std::string *out, std::string *error) {
    if (verbatim) {
        out->assign(s);
        return true;
    }
    const std::string_view t = trim(s);
    if (t.size() < 2 || t.front() != '"' || t.back() != '"') {
        out->assign(s);
        return true;
    }
    out->clear();
    for (size_t i = 1; i + 1 < t.size(); ++i) {
        if (t[i] != '\\') {
            out->push_back(t[i]);
            continue;
        }
        // A backslash just before the closing quote escapes nothing.
        if (i + 2 >= t.size()) {
            *error = "a backslash ends the text";
            return false;
        }
        const char c = t[++i];
        if (c == 'x' && i + 2 < t.size() - 1 + 1) {
            const int hi = nr_hex_value(static_cast<unsigned char>(t[i + 1]));
            const int lo = i + 2 < t.size() ? nr_hex_value(static_cast<unsigned char>(t[i + 2])) : -1;
            if (hi < 0 || lo < 0) {
                *error = "\\x needs two hex digits";
                return false;
            }
            out->push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out->push_back(c);
        }
    }
    return true;
}

// A code is exactly four characters, or 'abcd' in quotes when the text is not verbatim, or an
// integer of at most 0xffffffff. A verbatim JSON string "rle " keeps its trailing space. "1234" is
// read as four characters, while "32" is read as the number 32.
bool read_ostype(std::string_view s, bool verbatim, uint32_t *out, std::string *error) {
    std::string_view t = verbatim ? s : trim(s);
    // Quotes are removed only from text that is not verbatim; in a JSON string they would be part
    // of the code.
    if (!verbatim && t.size() == 6 && t.front() == '\'' && t.back() == '\'') t = t.substr(1, 4);
    if (t.size() == 4) {
        uint32_t v = 0;
        for (const char c : t) v = v << 8 | static_cast<unsigned char>(c);
        *out = v;
        return true;
    }
    Whole n;
    if (read_integer(t, &n) && !n.negative && n.magnitude <= 0xffffffff) {
        *out = static_cast<uint32_t>(n.magnitude);
        return true;
    }
    *error = "'" + std::string(t) + "' is not a four-character code (4 characters, 'abcd', or 0x and 8 hex digits)";
    return false;
}

// A compressor type or sound format: its code as read_ostype() reads it,
// the code with its name after it as the decoder writes it ('rle '
// (Animation)), or the name alone, in any case.
bool read_codec(K kind, std::string_view s, bool verbatim, uint32_t *out, std::string *error) {
    // Three forms are read: "'rle ' (Animation)" as the decoder writes it, a plain code, and a
    // codec name alone in any case.
    const std::string_view t = trim(s);
    const int32_t which = codec_kind(kind);
    // The code in quotes followed by something. A bare "'rle '" is exactly 6 characters, so it
    // goes to read_ostype() below instead.
    if (t.size() > 6 && t.front() == '\'' && t[5] == '\'') {
        std::string_view rest = trim(t.substr(6));
        if (!read_ostype(t.substr(0, 6), false, out, error)) return false;
        const char *name = nr::codecs::name_of(which, *out);
        if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') {
            *error = "after the code '" + std::string(t.substr(1, 4)) + "' comes its name in parentheses, or nothing";
            return false;
        }
        rest = rest.substr(1, rest.size() - 2);
        OSType named = 0;
        // The name must be one that type_named() maps back to this same code. A code the table
        // does not know takes no name in parentheses at all.
        if (name == nullptr || !nr::codecs::type_named(which, rest, &named) || named != *out) {
            *error = "'" + std::string(rest) + "' is not the name of '" + std::string(t.substr(1, 4)) + "'" +
                     (name != nullptr ? std::string(" (") + name + ")" : std::string(", which has none"));
            return false;
        }
        return true;
    }
    // Four characters are a code even where a name has four ('TIFF').
    if (read_ostype(s, verbatim, out, error)) return true;
    // Reached when the text is not a code; it is then looked up as a name.
    if (nr::codecs::type_named(which, t, out)) {
        // read_ostype() failed and wrote its reason, which must not stand once the name has been
        // read.
        error->clear();  // the code's words do not stand for a name that read
        return true;
    }
    *error += which == kNRCodecVideo ? ", nor the name of a compressor type" : ", nor the name of a sound format";
    return false;
}

// A text field takes only what it would show again: bytes the decoder
// refuses (invalid UTF-8, control bytes) belong in hex.
bool plain_or_say(const std::string &text, std::string *error) {
    if (is_plain_text(reinterpret_cast<const unsigned char *>(text.data()), text.size())) return true;
    *error = "the text is not valid UTF-8 without control bytes; give such bytes as hex";
    return false;
}

// The names, joined by commas, for error messages.
std::string names_words(const FieldDef &f) {
    std::string s;
    for (size_t i = 0; i < f.name_count; ++i) {
        if (i > 0) s += ", ";
        s += f.names[i].name;
    }
    return s;
}

// An enumeration number. One shown in hex prints the bits of a signed
// field unsigned ("0xfe9e98ff"): such a number reads back as those bits.
bool read_enum_number(const FieldDef &f, std::string_view t, int64_t *out) {
    Whole v;
    if (!read_integer(t, &v) || !v.fits_int64()) return false;
    *out = v.as_int64();
    const size_t width = field_size(f.kind);
    if (f.hex && is_signed(f.kind) && !v.negative && width > 0 && width < 8) {
        const uint64_t top = (uint64_t{1} << (8 * width)) - 1;
        if (v.magnitude > top >> 1 && v.magnitude <= top)
            *out = static_cast<int64_t>(v.magnitude) - static_cast<int64_t>(top) - 1;
    }
    return true;
}

// The number in parentheses wins, then a name in any case, then a bare number. "blend (0x20)",
// "Blend" and "32" all give 32, and "near low (0x180)" gives 0x180.
bool read_named(const FieldDef &f, std::string_view s, int64_t *out, std::string *error) {
    std::string_view number;
    if (number_in_parens(s, &number) && read_enum_number(f, number, out)) return true;
    const std::string_view t = trim(s);
    for (size_t i = 0; i < f.name_count; ++i) {
        if (equal_words(t, f.names[i].name)) {
            *out = f.names[i].value;
            return true;
        }
    }
    if (read_enum_number(f, t, out)) return true;
    *error = "'" + std::string(t) + "' is neither a number nor one of: " + names_words(f);
    return false;
}

// The number in parentheses wins; after that "none" gives 0. Otherwise the words between '|' are
// names or numbers, OR-ed together: "delta | 0x10" gives 0x12. Empty text gives 0.
bool read_flags(const FieldDef &f, std::string_view s, uint64_t *out, std::string *error) {
    std::string_view number;
    Whole v;
    if (number_in_parens(s, &number) && read_integer(number, &v) && !v.negative) {
        *out = v.magnitude;
        return true;
    }
    uint64_t bits = 0;
    std::string_view rest = trim(s);
    if (equal_words(rest, "none")) {
        *out = 0;
        return true;
    }
    while (!rest.empty()) {
        const size_t bar = rest.find('|');
        const std::string_view word = trim(rest.substr(0, bar));
        rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
        bool found = false;
        for (size_t i = 0; i < f.name_count && !found; ++i) {
            if (equal_words(word, f.names[i].name)) {
                bits |= static_cast<uint64_t>(f.names[i].value);
                found = true;
            }
        }
        if (!found && read_integer(word, &v) && !v.negative) {
            bits |= v.magnitude;
            found = true;
        }
        if (!found) {
            *error = "'" + std::string(word) + "' is neither a number nor one of: " + names_words(f);
            return false;
        }
    }
    *out = bits;
    return true;
}

// Starts from the identity as text: 1 in entries 0 and 4 (16.16) and in entry 8 (2.30).
// translate(x, y) replaces only entries 6 and 7. Each entry is written as a 4-byte signed value,
// and entries 2, 5 and 8 are scaled by 2^30.
bool encode_matrix(std::string_view s, std::string *b, std::string *error) {
    std::vector<std::string_view> args;
    std::string_view m[9] = {"1", "0", "0", "0", "1", "0", "0", "0", "1"};
    if (equal_words(trim(s), "identity")) {
    } else if (call_args(s, "translate", 2, &args)) {
        m[6] = args[0];
        m[7] = args[1];
    } else if (call_args(s, "matrix", 9, &args)) {
        for (int i = 0; i < 9; ++i) m[i] = args[i];
    } else {
        *error = "a matrix is identity, translate(x, y) or matrix(a, b, u, c, d, v, x, y, w)";
        return false;
    }
    for (int i = 0; i < 9; ++i) {
        const bool fract = i == 2 || i == 5 || i == 8;
        if (!put_fixed(m[i], fract ? 1073741824.0 : 65536.0, 4, true, b, error)) return false;
    }
    return true;
}

// Appends field_size() bytes for a fixed kind, or the framed text for a text kind. On failure, b
// may already hold the first parts of a value with several parts, such as an RGB colour; the
// callers do not use the bytes after a failure.
bool encode_field(const FieldDef &f, std::string_view s, bool verbatim, std::string *b, std::string *error) {
    const size_t n = field_size(f.kind);
    switch (f.kind) {
    case K::I8: case K::I16: case K::I32: case K::I64: case K::U8: case K::U16: case K::U32: case K::U64:
    case K::Hex32:
        // Hex32 is unsigned here, so any value from 0 to 0xffffffff is accepted, in decimal or
        // hex.
        return put_integer(s, n, is_signed(f.kind), b, error);
    case K::Fixed: return put_fixed(s, 65536.0, 4, true, b, error);
    case K::UFixed: return put_fixed(s, 65536.0, 4, false, b, error);
    case K::Fixed8: return put_fixed(s, 256.0, 2, true, b, error);
    case K::Fract: return put_fixed(s, 1073741824.0, 4, true, b, error);
    // The double is rounded to float. A value beyond float's range, such as "1e39", becomes
    // infinite and is refused.
    case K::F32: {
        double x = 0;
        if (!read_real(s, &x)) {
            *error = "'" + std::string(trim(s)) + "' is not a number";
            return false;
        }
        const auto f32 = static_cast<float>(x);
        if (!std::isfinite(f32)) {
            *error = std::string(trim(s)) + " is out of range of a 32-bit float";
            return false;
        }
        uint32_t bits;
        std::memcpy(&bits, &f32, 4);
        put_be(b, bits, 4);
        return true;
    }
    // Exact words only: "true", "false", "1" or "0", in lower case.
    case K::Bool: {
        const std::string_view t = trim(s);
        if (t == "true" || t == "1") b->push_back(1);
        else if (t == "false" || t == "0") b->push_back(0);
        else {
            *error = "'" + std::string(t) + "' is not a boolean (true or false)";
            return false;
        }
        return true;
    }
    // "shown (5)" keeps 5, "shown" and "true" give 1, and "hidden" and "false" give 0. Any other
    // text must be a whole number.
    case K::Shown16: {
        std::string_view number;
        const std::string_view t = trim(s);
        if (number_in_parens(t, &number)) return put_integer(number, 2, true, b, error);
        if (t == "hidden" || t == "false") return put_integer("0", 2, true, b, error);
        if (t == "shown" || t == "true") return put_integer("1", 2, true, b, error);
        return put_integer(t, 2, true, b, error);
    }
    case K::OSType: {
        uint32_t v = 0;
        if (!read_ostype(s, verbatim, &v, error)) return false;
        put_be(b, v, 4);
        return true;
    }
    case K::VideoCodec: case K::SoundCodec: {
        uint32_t v = 0;
        if (!read_codec(f.kind, s, verbatim, &v, error)) return false;
        put_be(b, v, 4);
        return true;
    }
    // A name or a flag word becomes a number, and put_integer() checks it against the field's
    // width: a Flags16 of "0x10000" is out of range. Enumerations are signed, while Quality and
    // flags are unsigned.
    case K::Enum16: case K::Enum32: case K::Quality: case K::Flags16: case K::Flags32: {
        const bool flags = f.kind == K::Flags16 || f.kind == K::Flags32;
        int64_t v = 0;
        uint64_t bits = 0;
        if (flags ? !read_flags(f, s, &bits, error) : !read_named(f, s, &v, error)) return false;
        const std::string number = flags ? uint_text(bits) : int_text(v);
        return put_integer(number, n, f.kind == K::Enum16 || f.kind == K::Enum32, b, error);
    }
    case K::RGB: {
        std::vector<std::string_view> args;
        if (!call_args(s, "rgb", 3, &args)) {
            *error = "a colour is rgb(red, green, blue), each 0 to 65535";
            return false;
        }
        // Each channel is an unsigned 16-bit value, written in order.
        for (const auto a : args)
            if (!put_integer(a, 2, false, b, error)) return false;
        return true;
    }
    case K::Point: {
        std::vector<std::string_view> args;
        if (!call_args(s, "point", 2, &args)) {
            *error = "a point is point(x, y)";
            return false;
        }
        // Both coordinates must be read; the first is written before the second is tried.
        return put_fixed(args[0], 65536.0, 4, true, b, error) && put_fixed(args[1], 65536.0, 4, true, b, error);
    }
    case K::Matrix: return encode_matrix(s, b, error);
    // "Icon" gives a length byte of 4, the four bytes and 27 zero bytes, 32 in all.
    case K::Str31: {
        std::string text;
        if (!unquote(s, verbatim, &text, error) || !plain_or_say(text, error)) return false;
        if (text.size() > 31) {
            *error = "a name holds at most 31 bytes, not " + std::to_string(text.size());
            return false;
        }
        b->push_back(static_cast<char>(text.size()));
        b->append(text);
        b->append(31 - text.size(), '\0');
        return true;
    }
    // Text has no framing, PString puts a length byte of at most 255 before the text, and CString
    // appends a NUL after it.
    case K::Text: case K::PString: case K::CString: {
        std::string text;
        if (!unquote(s, verbatim, &text, error) || !plain_or_say(text, error)) return false;
        if (f.kind == K::PString) {
            if (text.size() > 255) {
                *error = "a text with a length byte holds at most 255 bytes, not " + std::to_string(text.size());
                return false;
            }
            b->push_back(static_cast<char>(text.size()));
        }
        if (f.kind == K::CString && text.find('\0') != std::string::npos) {
            *error = "the text holds a NUL";
            return false;
        }
        b->append(text);
        if (f.kind == K::CString) b->push_back('\0');
        return true;
    }
    // Only "", "none" or "null" are accepted, and they write no bytes, the inverse of what
    // decoding shows for an empty leaf.
    case K::Empty:
    case K::Opaque:
        if (!trim(s).empty() && trim(s) != "none" && trim(s) != "null") {
            *error = f.kind == K::Empty ? "this atom holds no bytes: its value is none"
                                        : "only empty bytes (none) have a value here; give other bytes as hex";
            return false;
        }
        return true;
    default: break;
    }
    *error = "the value of this atom cannot be written; give its bytes";
    return false;
}

// Each item is encoded as one OSType or one int32. On failure, *where is "/" and the item's index,
// such as "/2".
bool encode_list(const FieldDef &f, const std::vector<std::string_view> &items, const std::vector<bool> &verbatim,
                 std::string *b, std::string *where, std::string *error) {
    const FieldDef item{"", f.kind == K::OSTypes ? K::OSType : K::I32};
    for (size_t i = 0; i < items.size(); ++i) {
        if (!encode_field(item, items[i], verbatim[i], b, error)) {
            *where = "/" + std::to_string(i);
            return false;
        }
    }
    return true;
}

// Matches field names in any case, as the text form and JSON keys are read.
const FieldDef *field_named(const Row &row, std::string_view name) {
    for (const FieldDef &f : row.fields)
        if (equal_words(f.name, name)) return &f;
    return nullptr;
}

std::string field_names(const Row &row) {
    std::string s;
    for (const FieldDef &f : row.fields) {
        if (!s.empty()) s += ", ";
        s += f.name;
    }
    return s;
}

// A pointer token for a field name.
std::string token(std::string_view name) {
    std::string t;
    for (const char c : name) {
        if (c == '~') t += "~0";
        else if (c == '/') t += "~1";
        else t.push_back(c);
    }
    return t;
}

// Where each field of a record of fixed fields begins in `base`, the bytes
// a record has now, with the end last; empty when a field has no fixed
// size or the bytes are not one whole record.
std::vector<size_t> field_offsets(const Row &row, std::string_view base) {
    std::vector<size_t> at{0};
    for (const FieldDef &f : row.fields) {
        const size_t n = field_size(f.kind);
        if (n == 0) return {};
        at.push_back(at.back() + n);
    }
    if (at.back() != base.size()) return {};
    return at;
}

// Encodes a record from its fields' texts, in the row's order whatever the
// order given. A field not given keeps its bytes from `base`, the record's
// bytes before the edit, when those are one whole record of fixed fields.
bool encode_record(const Row &row, const std::vector<std::pair<std::string_view, std::string_view>> &given,
                   const std::vector<bool> &verbatim, std::string *b, std::string *where, std::string *error,
                   std::string_view base, bool *partial = nullptr) {
    // A base counts as given when its data() is not null, even when it is empty;
    // nr_encode_leaf_over() relies on that.
    const std::vector<size_t> kept = base.data() != nullptr ? field_offsets(row, base) : std::vector<size_t>{};
    // Unknown and repeated names, compared in any case, are refused before any byte is written.
    for (size_t i = 0; i < given.size(); ++i) {
        if (field_named(row, given[i].first) == nullptr) {
            *where = "/" + token(given[i].first);
            *error = "no such field; " + std::string(row.name) + " has " + field_names(row);
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            if (equal_words(given[j].first, given[i].first)) {
                *where = "/" + token(given[i].first);
                *error = "the field is given twice";
                return false;
            }
        }
    }
    // Fields are written in the row's order, not in the order given; each is looked up by name in
    // the given list.
    for (size_t k = 0; k < row.fields.size(); ++k) {
        const FieldDef &f = row.fields[k];
        size_t i = 0;
        while (i < given.size() && !equal_words(given[i].first, f.name)) ++i;
        // A field not given keeps its bytes from the base, and *partial tells the caller that the
        // result was not built from the text alone.
        if (i == given.size() && !kept.empty()) {
            b->append(base.substr(kept[k], kept[k + 1] - kept[k]));
            if (partial != nullptr) *partial = true;
            continue;
        }
        // With no usable base, a field that is not given is an error. When a base was given, the
        // message adds that it is not one whole record.
        if (i == given.size()) {
            *error = std::string("the field '") + f.name + "' is missing; " + row.name + " has " + field_names(row);
            if (base.data() != nullptr && kept.empty())
                *error += " (the leaf's " + std::to_string(base.size()) + " bytes are not one whole " + row.name +
                          " to keep it from)";
            return false;
        }
        if (!encode_field(f, given[i].second, verbatim[i], b, error)) {
            *where = "/" + token(f.name);
            return false;
        }
    }
    return true;
}

// Single-field rows, Image included, are not records for the encoders; row_exact() has already
// refused Image.
bool is_record(const Row &row) { return row.fields.size() > 1; }

}  // namespace

// Reads the text form back into bytes. A record is "{name: value, ...}", a list is "[item, ...]",
// and anything else is one field's text. bytes is cleared first. base is used only for records, to
// keep the fields not given.
bool encode_text(const Row &row, std::string_view text, std::string *bytes, std::string *error,
                 std::string_view base) {
    bytes->clear();
    std::string where;
    if (!row_exact(row)) {
        *error = std::string("the value of ") + row.name + " does not hold all its bytes; give them as hex";
        return false;
    }
    bool ok = false;
    if (is_record(row)) {
        const std::string_view t = trim(text);
        std::vector<std::string_view> parts;
        // The braces must be the outermost characters; the commas inside are split by
        // split_list().
        if (t.size() < 2 || t.front() != '{' || t.back() != '}' || !split_list(t.substr(1, t.size() - 2), &parts)) {
            *error = std::string(row.name) + " is a record: {" + field_names(row) + "}, each as 'name: value'";
            return false;
        }
        std::vector<std::pair<std::string_view, std::string_view>> given;
        for (const auto part : parts) {
            // Split at the first colon only, so a value may itself hold colons, as a quoted URL
            // does.
            const size_t colon = part.find(':');
            if (colon == std::string_view::npos) {
                *error = "'" + std::string(part) + "' is not 'name: value'";
                return false;
            }
            std::string_view name = trim(part.substr(0, colon));
            // A name in double quotes, as JSON writes it, is accepted; its quotes are removed
            // without unescaping.
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
            given.emplace_back(name, part.substr(colon + 1));
        }
        // Values in the text form are never verbatim: they are trimmed and unquoted by the field
        // readers.
        ok = encode_record(row, given, std::vector<bool>(given.size(), false), bytes, &where, error, base);
    } else if (row.fields[0].kind == K::OSTypes || row.fields[0].kind == K::I32s) {
        const std::string_view t = trim(text);
        std::vector<std::string_view> items;
        if (t.size() < 2 || t.front() != '[' || t.back() != ']' || !split_list(t.substr(1, t.size() - 2), &items)) {
            *error = "a list is written [item, item, ...]";
            return false;
        }
        ok = encode_list(row.fields[0], items, std::vector<bool>(items.size(), false), bytes, &where, error);
    } else {
        // The whole text goes to the field reader untrimmed; a bare Text value keeps its
        // surrounding spaces.
        ok = encode_field(row.fields[0], text, false, bytes, error);
    }
    // The path's leading '/' is dropped: "/start" becomes "start: " before the reason, and "/2"
    // becomes "2: ".
    if (!ok && !where.empty()) *error = where.substr(1) + ": " + *error;
    return ok;
}

namespace {

// A JSON scalar as the text the field readers take; false for an array
// or object.
bool scalar_text(const JValue &v, std::string_view *text, bool *verbatim) {
    switch (v.kind) {
    case JValue::Null: *text = "null"; *verbatim = false; return true;
    case JValue::Bool:
    case JValue::Number: *text = v.text; *verbatim = false; return true;
    case JValue::String: *text = v.text; *verbatim = true; return true;
    default: return false;
    }
}

// Words for a JSON value's kind, used in messages.
const char *jkind(const JValue &v) {
    switch (v.kind) {
    case JValue::Null: return "null";
    case JValue::Bool: return "a boolean";
    case JValue::Number: return "a number";
    case JValue::String: return "a string";
    case JValue::Array: return "an array";
    case JValue::Object: return "an object";
    }
    return "a value";
}

}  // namespace

namespace {

// The texts of an object's field values or an array's items, each a
// number, string or boolean (and whether it is taken verbatim); false with
// *where and *error at the first that is none.
bool scalar_items(const JValue &value, std::vector<std::string_view> *texts, std::vector<bool> *verbatim,
                  std::string *where, std::string *error) {
    const bool fields = value.kind == JValue::Object;
    for (size_t i = 0; i < value.items.size(); ++i) {
        std::string_view t;
        bool v = false;
        if (!scalar_text(value.items[i], &t, &v) || value.items[i].kind == JValue::Null) {
            *where = "/" + (fields ? token(value.keys[i]) : std::to_string(i));
            *error = std::string(fields ? "a field's value is a number, string or boolean, not "
                                        : "an item is a number or string, not ") +
                     jkind(value.items[i]);
            return false;
        }
        texts->push_back(t);
        verbatim->push_back(v);
    }
    return true;
}

}  // namespace

// The JSON counterpart of encode_text(). A record must be an object, a list an array, and anything
// else a scalar. *where is left as a path ("/start", "/2") apart from *error. *partial starts
// false, and encode_record() sets it when a field is kept from base.
bool encode_json(const Row &row, const JValue &value, std::string *bytes, std::string *where, std::string *error,
                 std::string_view base, bool *partial) {
    bytes->clear();
    where->clear();
    if (partial != nullptr) *partial = false;
    if (!row_exact(row)) {
        *error = std::string("the value of ") + row.name + " does not hold all its bytes; give data";
        return false;
    }
    if (is_record(row)) {
        // Only an object can name a record's fields.
        if (value.kind != JValue::Object) {
            *error = std::string(row.name) + " is an object of " + field_names(row) + ", not " + jkind(value);
            return false;
        }
        std::vector<std::string_view> texts;
        std::vector<bool> verbatim;
        if (!scalar_items(value, &texts, &verbatim, where, error)) return false;
        std::vector<std::pair<std::string_view, std::string_view>> given;
        // Keys and texts keep the object's order; encode_record() reorders them to the row's
        // order.
        for (size_t i = 0; i < texts.size(); ++i) given.emplace_back(value.keys[i], texts[i]);
        return encode_record(row, given, verbatim, bytes, where, error, base, partial);
    }
    const FieldDef &f = row.fields[0];
    // A list row takes only an array of scalars.
    if (f.kind == K::OSTypes || f.kind == K::I32s) {
        if (value.kind != JValue::Array) {
            *error = std::string(row.name) + " is an array, not " + jkind(value);
            return false;
        }
        std::vector<std::string_view> items;
        std::vector<bool> verbatim;
        if (!scalar_items(value, &items, &verbatim, where, error)) return false;
        return encode_list(f, items, verbatim, bytes, where, error);
    }
    std::string_view t;
    bool verbatim = false;
    if (!scalar_text(value, &t, &verbatim)) {
        *error = std::string(row.name) + " is a single value, not " + jkind(value);
        return false;
    }
    // null is what the writer gives a leaf of no bytes; anywhere else it
    // names no value, and its text is no field's text.
    if (value.kind == JValue::Null && f.kind != K::Empty && f.kind != K::Opaque) {
        *error = std::string(row.name) + " is a single value, not null";
        return false;
    }
    // A string value reaches the reader verbatim; a number or boolean goes through as its text.
    return encode_field(f, t, verbatim, bytes, error);
}

// Encodes one value of a kind that callers name by a word, without a row. An unknown word returns
// false and leaves *error unset. "fixed" with "1.5" gives 00 01 80 00. A pstring is verbatim: its
// text is taken as given, not unquoted.
bool encode_simple(std::string_view kind, std::string_view text, std::string *bytes, std::string *error) {
    K k;
    if (kind == "fixed") k = K::Fixed;
    else if (kind == "ufixed") k = K::UFixed;
    else if (kind == "bool") k = K::Bool;
    else if (kind == "pstring") k = K::PString;
    else return false;
    const FieldDef f{"", k};
    if (!encode_field(f, text, k == K::PString, bytes, error)) {
        *error = std::string(kind) + ": " + *error;
        return false;
    }
    return true;
}

// Finds an atom type by its row's name, among the rows that find() would return at this place. A
// name matches as a whole or up to " (", so "width" matches "width (0 = source width)", giving
// 'iwdt' under 'isiz'.
bool type_named(const NRAtomPlace &place, std::string_view name, QTAtomType *type, std::string *error) {
    const std::string_view wanted = trim(name);
    std::vector<const Row *> known, named;
    for (const Row &row : table().rows) {
        // Only what a leaf of that type finds here; a parameter read with
        // its action's number is found by its ID, not by a name.
        if (row.selector != 0 || find(place, row.type) != &row) continue;
        known.push_back(&row);
        const std::string_view whole(row.name);
        const std::string_view short_name = whole.substr(0, whole.find(" ("));
        if (equal_words(short_name, wanted) || equal_words(whole, wanted)) {
            // Two rows of the same type count as one name, so an equal name repeated for one type
            // is not ambiguous.
            if (std::none_of(named.begin(), named.end(), [&](const Row *r) { return r->type == row.type; }))
                named.push_back(&row);
        }
    }
    // Exactly one type: the name is read.
    if (named.size() == 1) {
        *type = named[0]->type;
        return true;
    }
    // Lists short names with their codes, for the error messages below.
    const auto list = [](const std::vector<const Row *> &rows) {
        std::string s;
        for (const Row *r : rows) {
            if (!s.empty()) s += ", ";
            const std::string_view whole(r->name);
            s += std::string(whole.substr(0, whole.find(" ("))) + " (" + nr::type_text(r->type) + ")";
        }
        return s;
    };
    // Too many matches list the candidates. With no known rows here there is nothing to suggest.
    // Otherwise every name known at this place is listed.
    if (named.size() > 1) *error = "'" + std::string(wanted) + "' names more than one atom here: " + list(named);
    else if (known.empty()) *error = "nor does the dictionary name an atom here";
    else *error = "nor is '" + std::string(wanted) + "' a name of an atom here: " + list(known);
    return false;
}

// A child of the root whose type tells the document's family: 'twen' gives tween, 0x67 gives
// sprite track, and 'vide' gives settings. Any other type gives the unknown family.
int32_t family_of_type(QTAtomType t) {
    static const QTAtomType settings[] = {T("vide"), T("soun"), T("isiz"), T("envi"), T("enso"), T("save"),
                                          T("effe"), T("sequ"), T("dvcv"), T("dvcf"), T("MIDI"), T("time")};
    for (const QTAtomType s : settings)
        if (t == s) return kNRFamilySettings;
    if (t == T("sprt") || t == T("dflt") || t == T("evnt") || t == T("fram")) return kNRFamilySpriteSample;
    // The sprite track properties, whose types are small numbers rather than codes.
    if (t >= 0x65 && t <= 0x6b) return kNRFamilySpriteTrack;
    if (t == T("twen")) return kNRFamilyTween;
    if (t == T("what") || t == T("src ")) return kNRFamilyEffect;
    return kNRFamilyUnknown;
}

}  // namespace nr::dict

// ---- the C interface ----------------------------------------------------------

namespace {

// What both descriptions of a leaf begin with: the arguments checked, the
// meaning emptied, the row looked up and, when there is one, what it tells
// of itself. 0 with *row NULL for an unknown leaf; paramErr for bad arguments.
int start_meaning(const NRAtomPlace *place, QTAtomType type, const void *data, int32_t size, NRLeafMeaning *meaning,
                  const nr::dict::Row **row) {
    // A non-null meaning is emptied before the arguments are checked, so even a paramErr return
    // leaves it without old pointers.
    if (meaning != nullptr) *meaning = NRLeafMeaning{};
    // data may be null only when size is 0.
    if (place == nullptr || meaning == nullptr || size < 0 || (data == nullptr && size != 0)) return paramErr;
    *row = nr::dict::find(*place, type);
    // A leaf the dictionary does not know is not an error: 0 with known left at 0.
    if (*row == nullptr) return 0;
    meaning->known = 1;
    // name and unit point into the static table and are not copied; nr_leaf_meaning_dispose() does
    // not free them.
    meaning->name = (*row)->name;
    meaning->unit = nr::dict::row_unit(**row);
    meaning->inferred = (*row)->inferred ? 1 : 0;
    meaning->exact = nr::dict::row_exact(**row) ? 1 : 0;
    return 0;
}

}  // namespace

extern "C" {

// Decodes a leaf in full, with a typed field array. Bytes that break the layout return 0 with why
// set and decoded left at 0. memFullErr is returned only when a copy cannot be made, and the
// meaning is then disposed.
int nr_describe_leaf(const NRAtomPlace *place, QTAtomType type, const void *data, int32_t size,
                     NRLeafMeaning *meaning) {
    const nr::dict::Row *row = nullptr;
    if (const int status = start_meaning(place, type, data, size, meaning, &row); status != 0 || row == nullptr)
        return status;
    std::vector<nr::dict::Field> fields;
    std::string why;
    if (!nr::dict::decode(*row, static_cast<const unsigned char *>(data), static_cast<size_t>(size), &fields, &why)) {
        // When the failure comes from a missing selector layout, that explanation replaces the
        // byte-level reason.
        if (const std::string gap = nr::dict::selector_gap(*place, type); !gap.empty()) why = gap;
        meaning->why = nr::dup(why);
        return meaning->why != nullptr ? 0 : memFullErr;
    }
    meaning->value = nr::dup(nr::dict::value_text(*row, fields));
    meaning->words = nr::dup(nr::dict::value_text_with_units(*row, fields));
    meaning->fields = static_cast<NRValueField *>(std::calloc(fields.size(), sizeof(NRValueField)));
    if (meaning->value == nullptr || meaning->words == nullptr || meaning->fields == nullptr) {
        // Frees whatever was already copied and empties the meaning.
        nr_leaf_meaning_dispose(meaning);
        return memFullErr;
    }
    meaning->decoded = 1;
    // Set before the loop, so that a failed copy lets dispose free the texts made so far.
    meaning->field_count = static_cast<int32_t>(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        NRValueField &f = meaning->fields[i];
        // Names and units point at the table's strings or at literals in decode(), which stay
        // valid for the program's run; only the text is duplicated.
        f.name = fields[i].name;
        f.unit = fields[i].unit;
        f.text = nr::dup(fields[i].text);
        f.kind = fields[i].kind;
        f.integer = fields[i].integer;
        f.real = fields[i].real;
        if (f.text == nullptr) {
            nr_leaf_meaning_dispose(meaning);
            return memFullErr;
        }
    }
    return 0;
}

// Like nr_describe_leaf() but with no field array. A single field without a unit is written
// straight from the bytes, and its words are the same text. Other rows are decoded once, and both
// texts are built from the fields.
int nr_describe_leaf_text(const NRAtomPlace *place, QTAtomType type, const void *data, int32_t size,
                          NRLeafMeaning *meaning) {
    const nr::dict::Row *row = nullptr;
    if (const int status = start_meaning(place, type, data, size, meaning, &row); status != 0 || row == nullptr)
        return status;
    const auto *bytes = static_cast<const unsigned char *>(data);
    std::string text;
    std::string words;
    std::string why;
    // A value of one field without a unit is its own words, written
    // straight from the bytes; another is decoded once for both texts.
    const bool plain = row->fields.size() == 1 && row->fields[0].unit[0] == '\0' &&
                       row->fields[0].kind != nr::dict::K::Image;
    std::vector<nr::dict::Field> fields;
    // append_value() cuts text back on failure, so a failed plain decode leaves text empty.
    const bool decoded = plain ? nr::dict::append_value(*row, bytes, static_cast<size_t>(size), nr::dict::Form::Text,
                                                        text, &why)
                               : nr::dict::decode(*row, bytes, static_cast<size_t>(size), &fields, &why);
    if (!decoded) {
        if (const std::string gap = nr::dict::selector_gap(*place, type); !gap.empty()) why = gap;
        meaning->why = nr::dup(why);
        return meaning->why != nullptr ? 0 : memFullErr;
    }
    if (!plain) {
        text = nr::dict::value_text(*row, fields);
        words = nr::dict::value_text_with_units(*row, fields);
    }
    meaning->value = nr::dup(text);
    // For a plain value the words are the value itself.
    meaning->words = nr::dup(plain ? text : words);
    if (meaning->value == nullptr || meaning->words == nullptr) {
        nr_leaf_meaning_dispose(meaning);
        return memFullErr;
    }
    meaning->decoded = 1;
    return 0;
}

// Frees every copied string and the field array, then zeroes the meaning. It may be called again
// on the same meaning, and on one that start_meaning() only emptied.
void nr_leaf_meaning_dispose(NRLeafMeaning *meaning) {
    if (meaning == nullptr) return;
    std::free(meaning->value);
    std::free(meaning->words);
    std::free(meaning->why);
    // field_count bounds the loop and fields is checked, so a meaning whose array failed to
    // allocate is also handled.
    for (int32_t i = 0; meaning->fields != nullptr && i < meaning->field_count; ++i) std::free(meaning->fields[i].text);
    std::free(meaning->fields);
    *meaning = NRLeafMeaning{};
}

// Encodes with no base, so every field of a record must be given.
int nr_encode_leaf(const NRAtomPlace *place, QTAtomType type, const char *value, void **bytes, int32_t *size,
                   char **reason) {
    return nr_encode_leaf_over(place, type, value, nullptr, 0, bytes, size, reason);
}

// Encodes a value's text into new bytes. With an old block, a record may leave out fields and keep
// their old bytes. It returns -1 with a reason when the value cannot be read, paramErr for bad
// arguments, or what give_bytes() returns.
int nr_encode_leaf_over(const NRAtomPlace *place, QTAtomType type, const char *value, const void *old,
                        int32_t old_size, void **bytes, int32_t *size, char **reason) {
    // Outputs are emptied first, so a failure never leaves old values in them.
    if (reason != nullptr) *reason = nullptr;
    if (bytes != nullptr) *bytes = nullptr;
    if (size != nullptr) *size = 0;
    // old may be null only with an old_size of 0.
    if (place == nullptr || value == nullptr || bytes == nullptr || size == nullptr || old_size < 0 ||
        (old == nullptr && old_size > 0))
        return paramErr;
    // A base of no bytes still counts as given: "" is not a missing base.
    static const char kNoBytes[1] = {0};
    // A null old block gives a view whose data() is null, which encode_record() treats as no base
    // at all.
    const std::string_view base = old != nullptr ? std::string_view(static_cast<const char *>(old),
                                                                    static_cast<size_t>(old_size))
                                                 : std::string_view();
    // An empty old block is passed as a view on kNoBytes, whose data() is not null, so that it
    // still counts as a base.
    const std::string_view given_base = old != nullptr && old_size == 0 ? std::string_view(kNoBytes, 0) : base;
    // An uncached lookup, unlike RowCache.
    const nr::dict::Row *row = nr::dict::find(*place, type);
    if (row == nullptr) {
        nr::set_reason(reason, "the dictionary does not know '" + nr::type_text(type) + "' here; give the bytes with another kind");
        return -1;
    }
    std::string out, error;
    if (!nr::dict::encode_text(*row, value, &out, &error, given_base)) {
        // A selector gap explains the failure better than the field reader's reason.
        if (const std::string gap = nr::dict::selector_gap(*place, type); !gap.empty())
            error = gap + "; give the bytes with another kind";
        nr::set_reason(reason, error);
        return -1;
    }
    // give_bytes() hands the encoded bytes to the caller through bytes and size, and its status is
    // returned.
    return nr::give_bytes(out, bytes, size, reason);
}

// Walks the container and stops at the first child of the root whose type names a family. Deeper
// atoms are ignored, and unknown root children are passed over. An empty container gives the
// unknown family.
int32_t nr_document_family(QTAtomContainer container) {
    if (container == nullptr) return kNRFamilyUnknown;
    // The first child of the root whose type tells stops the walk.
    struct Look {
        int32_t family = kNRFamilyUnknown;
        static int enter(void *context, const NRAtomInfo *a) {
            auto &look = *static_cast<Look *>(context);
            // Only children of the root tell the family.
            if (a->depth != 1) return 0;
            look.family = nr::dict::family_of_type(a->type);
            // A non-zero return stops the walk once the family is known.
            return look.family != kNRFamilyUnknown ? 1 : 0;
        }
    } look;
    const NRWalkVisitor visitor{Look::enter, nullptr, nullptr};
    nr_walk_container(container, &visitor, &look);
    return look.family;
}

// A family the caller gives wins; the document is read only when the caller gives none.
int32_t nr_container_family(QTAtomContainer container, int32_t given) {
    return given != kNRFamilyUnknown ? given : nr_document_family(container);
}

// Returns the selector under an action or tween atom: the value of its 'whic' (ID 1) or tween type
// child, read by selector_leaf(). It returns 0 when there is none, which selector_gap() reads as
// "not known". Any other kind of atom gives 0 too.
int32_t nr_layout_selector(QTAtomContainer container, QTAtom atom) {
    if (container == nullptr || *container == nullptr || atom < 0) return 0;
    // The handle's block, read as a byte view over its whole size.
    const TBAtomBytes bytes{reinterpret_cast<const unsigned char *>(*container),
                            static_cast<uint64_t>(GetHandleSize(container))};
    const auto at = static_cast<uint64_t>(atom);
    TBAtomHeader h{};
    // Reads the atom's header at its offset; an atom with no room for a header gives 0.
    const TBAtomFit fit = tb_atom_at(bytes, at, bytes.size, &h);
    if (fit == kTBAtomNoRoom) return 0;
    if (h.type != nr::dict::kActionType && h.type != nr::dict::kTweenType) return 0;
    // A parent that runs past the block keeps the children that lie in it.
    if (fit != kTBAtomFits) h.size = static_cast<uint32_t>(std::min<uint64_t>(h.size, bytes.size - at));
    TBAtomChildren children(bytes, at, h);
    uint64_t child = 0;
    TBAtomHeader c{};
    while (children.next(&child, &c)) {
        int32_t value = 0;
        // Only leaves (childCount 0) are read. Their data begins after the atom header, and their
        // size excludes it.
        if (c.childCount == 0 && nr::dict::selector_leaf(h.type, c.type, c.id, bytes.base + child + kAtomHeaderSize,
                                                         c.size - kAtomHeaderSize, &value))
            return value;
    }
    return 0;
}

// Builds the place that find() needs from a path: the parent's type, the document family, the
// depth (the path's length) and, for a leaf tied to a selector, the selector and the leaf's ID. It
// returns -1 when the container, the path or the place is missing, when the path is empty, or when
// a one-step path finds no root.
int nr_path_place(QTAtomContainer container, const NRAtomPath *path, NRAtomPlace *place) {
    if (place != nullptr) *place = NRAtomPlace{};
    if (container == nullptr || path == nullptr || place == nullptr || path->count < 1) return -1;
    // A path of one step has no step before it, so the parent is the first atom that the walk
    // meets.
    if (path->count == 1) {
        // The root's type: the first atom the walk meets.
        struct Root {
            bool found = false;
            QTAtomType type = 0;
            static int enter(void *context, const NRAtomInfo *a) {
                auto &root = *static_cast<Root *>(context);
                root.found = true;
                root.type = a->type;
                return 1;
            }
        } root;
        const NRWalkVisitor visitor{Root::enter, nullptr, nullptr};
        nr_walk_container(container, &visitor, &root);
        if (!root.found) return -1;
        place->parent = root.type;
    } else {
        // The parent is the step before the last.
        place->parent = path->steps[path->count - 2].type;
    }
    place->family = nr_document_family(container);
    place->depth = path->count;
    // Only parameters and tween data read a selector, and only when they have a parent.
    if (nr::dict::selected(place->parent, path->steps[path->count - 1].type) && path->count > 1) {
        const NRAtomPath parent{path->steps, path->count - 1};
        const QTAtom above = nr_path_resolve(container, &parent, nullptr, nullptr);
        // A parent that does not resolve leaves the selector at 0, the value that selector_gap()
        // explains.
        if (above > 0) place->selector = nr_layout_selector(container, above);
        const NRPathStep &last = path->steps[path->count - 1];
        QTAtomType type = 0;
        const QTAtom atom = nr_path_resolve(container, path, nullptr, nullptr);
        // The ID is taken from the path if it has one, else 1. When the atom resolves, its real ID
        // replaces that.
        place->id = last.has_id ? last.id : 1;
        if (atom > 0) QTGetAtomTypeAndID(container, atom, &type, &place->id);
    }
    return 0;
}

}  // extern "C"
