// The JSON form: containers to JSON and back give the same bytes, JSON
// back and forth gives the same text, every fault of a document is refused
// with the place it is at, and damaged containers still give a whole
// document. Every document written here is also checked against the schema.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pellorkit.h"
#include "test_support.h"

using namespace testsupport;

namespace {

struct Written {
    std::string text;
    int status;
};

// Builds a container from the raw bytes and writes its JSON document under the given file label.
// The status is returned next to the text because a damaged container still yields a document but
// with a negative status. The container is disposed here, so callers hold only strings.
Written JsonOf(const std::string &bytes, const char *label = "in.st") {
    QTAtomContainer c = FromBytes(bytes);
    std::string text;
    // The writer pairs AppendTo with the string, so every piece the writer emits is added to text
    // in order.
    const NRWriter writer{AppendTo, &text};
    const int status = nr_json_write_document(c, label, &writer);
    DisposeHandle(c);
    return Written{text, status};
}

// Holds the result of one import. bytes is empty when no container came back, error is empty when
// no reason was given, and made records whether the out-pointer was left non-null.
struct Read {
    std::string bytes;
    int status;
    std::string error;
    bool made;
};

// Imports a document under a size cap, which defaults to INT32_MAX so that only SizeCap meets it.
// Because c starts as a non-null sentinel, a failing read that leaves it untouched shows up as
// made == true.
Read ReadJson(const std::string &text, int64_t cap = INT32_MAX) {
    QTAtomContainer c = reinterpret_cast<QTAtomContainer>(1);  // must come back NULL on failure
    char *reason = nullptr;
    const int status = nr_json_read_limited(text.data(), text.size(), &c, cap, &reason);
    // Bytes(c) is taken before disposal. made is read from c itself, so a failure that returns -1
    // but still hands back a container is caught by the tests that expect made to be false.
    Read r{Bytes(c), status, reason != nullptr ? reason : "", c != nullptr};
    std::free(reason);
    // reason is freed and c disposed on every path, so a failing case leaks nothing into later
    // cases.
    if (c != nullptr) DisposeHandle(c);
    return r;
}

// One atom with every stored field chosen: a leaf when there are no
// children (`tail` is its data), else a parent whose `tail` is slack.
std::string Node(const std::string &type, int32_t id, uint16_t r1, uint32_t r2,
                 const std::vector<std::string> &children, const std::string &tail) {
    // The children are laid down first and the tail after them. For a parent, the tail is the
    // slack that follows its last child, inside its size.
    std::string body;
    for (const auto &c : children) body += c;
    body += tail;
    // The header is 20 bytes: size, type, id, reserved1, child count and reserved2, all
    // big-endian. For example, Node("vide", -1, 1, 0, {a 22-byte leaf}, "sl") has size 20 + 22 + 2
    // = 44.
    return BE32(static_cast<uint32_t>(20 + body.size())) + type + BE32(static_cast<uint32_t>(id)) + BE16(r1) +
           BE16(static_cast<uint16_t>(children.size())) + BE32(r2) + body;
}

// Wraps one "leaf" in `levels` "nest" parents whose ids run from 0 to levels - 1, so the outermost
// nest has id levels - 1 and the innermost has id 0. Chain(0) is the bare leaf.
std::string Chain(int levels) {
    std::string atom = Atom("leaf", 1, "x");
    for (int i = 0; i < levels; ++i) atom = Parent("nest", i, {atom});
    return atom;
}

// Reads a sample container from the directory that TESSIK_REAL_DIR names.
std::string Real(const char *name) { return ReadFile(std::string(TESSIK_REAL_DIR) + "/" + name); }

// bytes is a generator rather than a string, so the sample files are read, and the 65535-child
// container is built, only when a case runs.
struct RoundTrip {
    const char *name;
    std::function<std::string()> bytes;
};

// Gives gtest the case name for its failure messages instead of a dump of the bytes.
void PrintTo(const RoundTrip &c, std::ostream *os) { *os << c.name; }

class JsonRoundTrip : public testing::TestWithParam<RoundTrip> {};

// For each container, the round trip must restore its exact bytes, and writing the restored
// container must reproduce the first document.
TEST_P(JsonRoundTrip, SameBytesAndSameText) {
    const std::string bytes = GetParam().bytes();
    ASSERT_FALSE(bytes.empty());
    const Written doc = JsonOf(bytes);
    EXPECT_EQ(0, doc.status);
    const Read back = ReadJson(doc.text);
    ASSERT_EQ(0, back.status) << back.error;
    // Compared with == rather than EXPECT_EQ so that a failure does not print two large binary
    // strings.
    EXPECT_TRUE(back.bytes == bytes) << "the container differs after JSON and back";
    // A second write of the restored bytes must equal the first text, which checks that the
    // document alone holds everything the writer shows.
    EXPECT_EQ(doc.text, JsonOf(back.bytes).text);
}

// Sets every stored field to a non-default or edge value. The header holds 10 reserved bytes and a
// lock count of 0xfffe. The root has reserved1 and reserved2 at their maxima, one id at INT32_MIN
// and one at INT32_MAX, a type with a quote and a backslash, and types that are not printable. It
// also has slack on two parents and bytes trailing the root. The total is 12 + 158 + 10 = 180
// bytes.
const std::string kEverything =
    std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10) + BE16(0xfffe) +
    Node("sean", 1, 0xffff, 0xffffffffu,
         {Node("vide", -1, 1, 0, {Node(std::string("\0\0\0\x01", 4), INT32_MIN, 0, 7, {}, "ab")}, "sl"),
          Node("a\"\\b", INT32_MAX, 0, 0, {}, ""), Node("0x12", 0, 0, 0, {}, std::string("\0\xff", 2)),
          Node("x\x7fyz", 5, 0, 0, {Node("deep", 2, 3, 4, {}, "")}, "")},
         std::string("\0\0root slack", 12)) +
    std::string("\0\xfftrailing", 10);

// These cases are also the documents that JsonSchema validates, so each case added here is checked
// against the schema as well.
const std::vector<RoundTrip> kRoundTrips = {
        RoundTrip{"sprite_sample_1", [] { return Real("montemedia_sprite_sample_1.qtac"); }},
        RoundTrip{"sprite_sample_2", [] { return Real("montemedia_sprite_sample_2.qtac"); }},
        RoundTrip{"sprite_sample_3", [] { return Real("montemedia_sprite_sample_3.qtac"); }},
        RoundTrip{"sprite_sample_4", [] { return Real("montemedia_sprite_sample_4.qtac"); }},
        RoundTrip{"sprite_sample_5", [] { return Real("montemedia_sprite_sample_5.qtac"); }},
        RoundTrip{"sprite_sample_6", [] { return Real("montemedia_sprite_sample_6.qtac"); }},
        RoundTrip{"sprite_track_properties", [] { return Real("montemedia_sprite_track_properties.qtac"); }},
        RoundTrip{"export_settings", [] { return Real("openharmony_movie_export_settings.qtac"); }},
        RoundTrip{"every_stored_field_set", [] { return kEverything; }},
        RoundTrip{"empty_root", [] { return std::string(12, '\0') + Atom("sean", 1, ""); }},
        RoundTrip{"root_leaf_with_data", [] { return std::string(12, '\0') + Atom("sean", 1, "root data"); }},
        RoundTrip{"nested_to_the_limit", [] { return Container({Chain(kQTMaxAtomNesting - 1)}); }},
        RoundTrip{"most_children", [] {
                      // 65535 is the largest child count the 16-bit count field can hold. Each
                      // child is an empty 20-byte leaf.
                      return std::string(12, '\0') +
                             Parent("sean", 1, std::vector<std::string>(65535, Atom("leaf", 1, "")));
                  }}};

// Each case is named after its name field, so those names must be valid, unique gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Containers, JsonRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const auto &info) { return std::string(info.param.name); });

// Pins the exact text for kEverything. Offsets accumulate along the atoms: the root is at 12, its
// first child at 32, and 32 + 44 = 76, 76 + 20 = 96 and 96 + 22 = 118. reserved1 and reserved2 are
// written only when non-zero. Types that are not four printable characters, such as "x\x7fyz",
// become "0x" plus 8 hex digits, while "0x12" is printable and stays as it is. "text" appears only
// beside data that reads as text, and "slack" appears only on parents.
TEST(JsonWrite, FormOfTheDocument) {
    const Written doc = JsonOf(kEverything);
    const std::string expected =
        "{\n"
        "  \"file\": \"in.st\",\n"
        "  \"size\": 180,\n"
        "  \"reserved\": \"0102030405060708090a\",\n"
        "  \"lock_count\": 65534,\n"
        "  \"root\": {\"offset\": 12, \"size\": 158, \"type\": \"sean\", \"id\": 1, \"reserved1\": 65535, "
        "\"reserved2\": 4294967295, \"children\": [\n"
        "    {\"offset\": 32, \"size\": 44, \"type\": \"vide\", \"id\": -1, \"reserved1\": 1, \"children\": [\n"
        "      {\"offset\": 52, \"size\": 22, \"type\": \"0x00000001\", \"id\": -2147483648, \"reserved2\": 7, "
        "\"data\": \"6162\", \"text\": \"ab\"}\n"
        "    ], \"slack\": \"736c\"},\n"
        "    {\"offset\": 76, \"size\": 20, \"type\": \"a\\\"\\\\b\", \"id\": 2147483647, \"data\": \"\"},\n"
        "    {\"offset\": 96, \"size\": 22, \"type\": \"0x12\", \"id\": 0, \"data\": \"00ff\"},\n"
        "    {\"offset\": 118, \"size\": 40, \"type\": \"0x787f797a\", \"id\": 5, \"children\": [\n"
        "      {\"offset\": 138, \"size\": 20, \"type\": \"deep\", \"id\": 2, \"reserved1\": 3, \"reserved2\": 4, "
        "\"data\": \"\"}\n"
        "    ]}\n"
        "  ], \"slack\": \"0000726f6f7420736c61636b\"},\n"
        "  \"trailing\": \"00ff747261696c696e67\"\n"
        "}\n";
    // The whole text is compared, so any change to spacing, member order or line breaks fails
    // here.
    EXPECT_EQ(expected, doc.text);
}

// The label carries a quote, a backslash, a line feed, a control byte, a lone 0xff and a valid
// two-byte UTF-8 sequence.
TEST(JsonWrite, FileLabelIsEscaped) {
    const Written doc = JsonOf(std::string(12, '\0') + Atom("sean", 1, ""),
                               "a\"b\\c\n\x01\xff\xc3\xa9.st");
    EXPECT_NE(std::string::npos, doc.text.find("\"file\": \"a\\\"b\\\\c\\n\\u0001\\ufffd\xc3\xa9.st\",\n"))
        << doc.text;
}

// Writes one atom, given by its offset 32, at an indent of four spaces. The output has no trailing
// line end, so the caller can append a comma or a closing bracket.
TEST(JsonWrite, OneAtomAtAnIndent) {
    QTAtomContainer c = FromBytes(Container({Parent("vide", 1, {Atom("qual", 2, "ab")})}));
    std::string text;
    const NRWriter writer{AppendTo, &text};
    EXPECT_EQ(0, nr_json_write_atom(c, 32, 1, 4, &writer));
    DisposeHandle(c);
    // 42 is 20 for the parent's header plus 22 for the "qual" leaf, which is 20 bytes of header
    // and 2 of data.
    EXPECT_EQ("    {\"offset\": 32, \"size\": 42, \"type\": \"vide\", \"id\": 1, \"children\": [\n"
              "      {\"offset\": 52, \"size\": 22, \"type\": \"qual\", \"id\": 2, \"data\": \"6162\", \"text\": \"ab\"}\n"
              "    ]}",
              text);
}

// ---- damaged containers ---------------------------------------------------

struct DamageCase {
    const char *name;
    std::string bytes;
    std::string tail;  // the document's last lines, from the last atom on
};

// Names the case in gtest output instead of dumping its bytes.
void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

class JsonDamage : public testing::TestWithParam<DamageCase> {};

// For each damaged container, the writer returns a negative status but still ends the document
// with a damage member. Importing that document is then refused, so damage is never written back
// as if it were sound.
TEST_P(JsonDamage, WholeDocumentWithDamageAndImportRefusesIt) {
    const DamageCase &c = GetParam();
    const Written doc = JsonOf(c.bytes);
    EXPECT_GT(0, doc.status);
    ASSERT_GE(doc.text.size(), c.tail.size());
    // Only the end of the document is compared, from the last atom or header member written
    // through the damage member, since the atoms written before the fault are not the point of
    // these cases.
    EXPECT_EQ(c.tail, doc.text.substr(doc.text.size() - c.tail.size())) << doc.text;
    const Read back = ReadJson(doc.text);
    EXPECT_EQ(-1, back.status);
    EXPECT_FALSE(back.made);
    // rfind(..., 0) returns 0 only when the error starts with the damage message, which is a
    // prefix test.
    EXPECT_EQ(0u, back.error.rfind("/damage: the document describes a damaged container", 0)) << back.error;
}

// The damage offset is where the bad piece starts. Atom's fourth and fifth arguments override the
// child count and the claimed size, as the expected messages show.
const std::vector<DamageCase> kDamages = {
        // A file that ends inside the container header is damaged at byte
        // 0, where the header starts, not at the root it never reaches.
        DamageCase{"empty_file", "",
                   "  \"size\": 0,\n  \"damage\": {\"offset\": 0, \"what\": \"the file holds 0 bytes, fewer "
                   "than the 12-byte container header\"}\n}\n"},
        DamageCase{"header_cut_short", "abcde",
                   "  \"size\": 5,\n  \"reserved\": \"61626364650000000000\",\n"
                   "  \"damage\": {\"offset\": 0, \"what\": \"the file holds 5 bytes, fewer than the 12-byte "
                   "container header\"}\n}\n"},
        DamageCase{"header_but_one_byte", std::string(11, '\0'),
                   "  \"damage\": {\"offset\": 0, \"what\": \"the file holds 11 bytes, fewer than the 12-byte "
                   "container header\"}\n}\n"},
        DamageCase{"header_only", std::string(12, '\0'),
                   "  \"damage\": {\"offset\": 12, \"what\": \"the root atom's 20-byte header does not fit: 0 "
                   "bytes are left\"}\n}\n"},
        DamageCase{"root_past_end", std::string(12, '\0') + Atom("sean", 1, "", 0, 999),
                   "  \"damage\": {\"offset\": 12, \"what\": \"the root atom claims 999 bytes, but the file has "
                   "20 left\"}\n}\n"},
        DamageCase{"root_smaller_than_header", std::string(12, '\0') + Atom("sean", 1, "", 0, 7),
                   "  \"damage\": {\"offset\": 12, \"what\": \"the root atom claims 7 bytes, fewer than its "
                   "20-byte header\"}\n}\n"},
        DamageCase{"child_past_parent",
                   Container({Atom("good", 1, "ok"), Parent("bad ", 7, {Atom("x", 1, "", 0, 999)})}),
                   "    {\"offset\": 54, \"size\": 40, \"type\": \"bad \", \"id\": 7, \"children\": []}\n"
                   "  ]},\n"
                   "  \"damage\": {\"offset\": 74, \"what\": \"child 1 of 1 of atom 'bad '[7] claims 999 bytes, "
                   "but its parent has 20 left\"}\n}\n"},
        DamageCase{"count_too_large",
                   std::string(12, '\0') + Atom("sean", 1, Atom("a", 1, "") + Atom("b", 1, ""), 3),
                   "    {\"offset\": 52, \"size\": 20, \"type\": \"b   \", \"id\": 1, \"data\": \"\"}\n"
                   "  ]},\n"
                   "  \"damage\": {\"offset\": 72, \"what\": \"child 3 of 3 of atom 'sean'[1] is missing: its "
                   "parent ends where it should start\"}\n}\n"},
        DamageCase{"too_deep", Container({Chain(kQTMaxAtomNesting)}),
                   "  \"damage\": {\"offset\": 20512, \"what\": \"child 1 of atom 'nest'[0] lies deeper than "
                   "1024 levels\"}\n}\n"}};

// Each case is named after its name field, as with the round-trip suite.
INSTANTIATE_TEST_SUITE_P(Containers, JsonDamage, testing::ValuesIn(kDamages),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- import errors --------------------------------------------------------

struct ImportError {
    const char *name;
    std::string doc;
    std::string error;
};

void PrintTo(const ImportError &c, std::ostream *os) { *os << c.name; }

class JsonImportError : public testing::TestWithParam<ImportError> {};

// Each malformed document must return -1, hand back no container and give exactly the expected
// message. Parse faults carry a 1-based line and column, and semantic faults carry a JSON pointer
// to the offending value.
TEST_P(JsonImportError, RefusedWithWhereAndWhat) {
    const Read r = ReadJson(GetParam().doc);
    EXPECT_EQ(-1, r.status);
    EXPECT_FALSE(r.made);
    EXPECT_EQ(GetParam().error, r.error);
}

// Wraps child atoms in a "sean" root, so the first child's pointer is /root/children/0.
std::string Doc(const std::string &children) {
    return R"({"root": {"type": "sean", "id": 1, "children": [)" + children + "]}}";
}
// The smallest valid leaf. An atom without children must carry "data", even when it is empty.
const std::string kLeaf = R"({"type": "leaf", "id": 1, "data": ""})";

// Joins n copies of kLeaf with commas. ManyLeaves(0) is empty.
std::string ManyLeaves(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i == 0 ? "" : ",") + kLeaf;
    return s;
}

// Wraps kLeaf in `levels` "nest" parents, with the outermost as the root. Nested(n) therefore has
// n + 1 atoms on its only path.
std::string Nested(int levels) {
    std::string s = kLeaf;
    for (int i = 0; i < levels; ++i) s = R"({"type": "nest", "id": 1, "children": [)" + s + "]}";
    return R"({"root": )" + s + "}";
}

// The JSON pointers follow the usual escaping, '~' as ~0 and '/' as ~1, so "dat~a/" appears as
// "dat~0a~1". A key that is not valid UTF-8 is shown with \x escapes.
INSTANTIATE_TEST_SUITE_P(
    Documents, JsonImportError,
    testing::Values(
        ImportError{"empty", "", "line 1, column 1: malformed JSON: The document is empty."},
        ImportError{"malformed_line_2", "{\"root\": {\"type\": \"sean\",\n  \"id\": 1,, }}",
                    "line 2, column 11: malformed JSON: Missing a name for object member."},
        ImportError{"text_after_document", R"({"root": {"type": "sean", "id": 1, "data": ""}} {})",
                    "line 1, column 49: malformed JSON: The document root must not be followed by other values."},
        ImportError{"nul_after_document", std::string(R"({"root": {"type": "sean", "id": 1, "data": ""}})") + '\0' + "{}",
                    "line 1, column 48: malformed JSON: The document root must not be followed by other values."},
        // Strings are decoded in place: an escaped line end before the
        // fault, in an earlier string or in the string at fault, is no line.
        ImportError{"escaped_line_ends_before_the_fault", R"({"file": "a\nb\nc", "root" 1})",
                    "line 1, column 28: malformed JSON: Missing a colon after a name of object member."},
        ImportError{"escaped_line_end_in_the_string_at_fault", R"({"file": "a\nb\x"})",
                    "line 1, column 15: malformed JSON: Invalid escape character in string."},
        ImportError{"escaped_line_end_in_a_name_at_fault", "{\"file\": \"a\\nb\",\n \"ro\\not\\x\": 1}",
                    "line 2, column 9: malformed JSON: Invalid escape character in string."},
        ImportError{"escaped_line_end_and_quote_then_unclosed", "{\n\"file\": \"a\\nb\\\"c",
                    "line 2, column 17: malformed JSON: Missing a closing quotation mark in string."},
        // A raw control byte is named as one, not as a bad escape; outside
        // a string, the bytes JSON does not take as white space likewise.
        ImportError{"raw_line_end_in_a_string", "{\"file\": \"a\\nb\nc\"}",
                    "line 1, column 15: malformed JSON: control byte 0x0a in a string; write it escaped (\\u000a)"},
        ImportError{"raw_tab_in_a_type", Doc("{\"type\": \"a\tbc\", \"id\": 1, \"data\": \"\"}"),
                    "line 1, column 60: malformed JSON: control byte 0x09 in a string; write it escaped (\\u0009)"},
        ImportError{"raw_escape_byte_in_a_name", "{\"fi\x1ble\": 1}",
                    "line 1, column 5: malformed JSON: control byte 0x1b in a string; write it escaped (\\u001b)"},
        ImportError{"vertical_tab_before_the_document", "\v{\"root\": {}}",
                    "line 1, column 1: malformed JSON: control byte 0x0b outside a string; JSON's white space is "
                    "space, tab, line feed and carriage return"},
        ImportError{"form_feed_between_members", "{\"file\": \"x\",\f\"root\": {}}",
                    "line 1, column 14: malformed JSON: control byte 0x0c outside a string; JSON's white space is "
                    "space, tab, line feed and carriage return"},
        ImportError{"byte_order_mark_then_malformed", "\xef\xbb\xbf{\"root\" 1}",
                    "line 1, column 12: malformed JSON: Missing a colon after a name of object member."},
        ImportError{"bad_utf8", "{\"file\": \"ab\xff\"}", "/file: not valid UTF-8 at byte 3 of the string"},
        ImportError{"bad_utf8_key", "{\"\xc3\xa9\xff\": 1}",
                    "/\\xc3\\xa9\\xff: unknown member; the document has file, size, reserved, lock_count, root and "
                    "trailing"},
        ImportError{"not_an_object", "[1]", "the document must be an object, not an array"},
        ImportError{"no_root", R"({"file": "x"})", "/root: missing: the document has no root atom"},
        ImportError{"unknown_document_member", R"({"rooot": {}})",
                    "/rooot: unknown member; the document has file, size, reserved, lock_count, root and trailing"},
        ImportError{"unknown_atom_member", Doc(R"({"type": "leaf", "id": 1, "dat~a/": ""})"),
                    "/root/children/0/dat~0a~1: unknown member; an atom has offset, size, type, id, reserved1, "
                    "reserved2, children, data, name, inferred, value, unit, text, why and slack"},
        ImportError{"member_twice", R"({"root": {"type": "sean", "type": "sean"}})",
                    "/root/type: the member is given twice"},
        ImportError{"type_not_string", Doc(R"({"type": 1, "id": 1, "data": ""})"),
                    "/root/children/0/type: a type is a string, not a number"},
        ImportError{"type_three_chars", Doc(ManyLeaves(3) + R"(,{"type": "abc", "id": 1, "data": ""})"),
                    "/root/children/3/type: a type is 4 printable characters or \"0x\" and 8 hex digits, not a "
                    "string of 3 bytes"},
        ImportError{"type_control_char", Doc(R"({"type": "ab\u0001c", "id": 1, "data": ""})"),
                    "/root/children/0/type: a four-character type holds printable ASCII only; write other types "
                    "as \"0x\" and 8 hex digits"},
        ImportError{"type_bad_hex", Doc(R"({"type": "0x0000000g", "id": 1, "data": ""})"),
                    "/root/children/0/type: a type \"0x...\" needs 8 hex digits after 0x"},
        ImportError{"id_too_large", Doc(R"({"type": "leaf", "id": 2147483648, "data": ""})"),
                    "/root/children/0/id: an ID is an integer from -2147483648 to 2147483647, out of range"},
        ImportError{"id_too_small", Doc(R"({"type": "leaf", "id": -2147483649, "data": ""})"),
                    "/root/children/0/id: an ID is an integer from -2147483648 to 2147483647, out of range"},
        ImportError{"id_huge", Doc(R"({"type": "leaf", "id": 18446744073709551615, "data": ""})"),
                    "/root/children/0/id: an ID is an integer from -2147483648 to 2147483647, out of range"},
        ImportError{"id_fraction", Doc(R"({"type": "leaf", "id": 1.0, "data": ""})"),
                    "/root/children/0/id: an ID is an integer, not a number with a fraction or exponent"},
        ImportError{"id_exponent", Doc(R"({"type": "leaf", "id": 1e3, "data": ""})"),
                    "/root/children/0/id: an ID is an integer, not a number with a fraction or exponent"},
        ImportError{"id_big_fraction", Doc(R"({"type": "leaf", "id": 99999999999999999999.5, "data": ""})"),
                    "/root/children/0/id: an ID is an integer, not a number with a fraction or exponent"},
        // Whole numbers past 64 bits are numbers out of range, however the
        // parser holds them.
        ImportError{"id_past_64_bits", Doc(R"({"type": "leaf", "id": 99999999999999999999999, "data": ""})"),
                    "/root/children/0/id: an ID is an integer from -2147483648 to 2147483647, out of range"},
        ImportError{"id_negative_past_64_bits", Doc(R"({"type": "leaf", "id": -99999999999999999999999, "data": ""})"),
                    "/root/children/0/id: an ID is an integer from -2147483648 to 2147483647, out of range"},
        ImportError{"lock_count_past_64_bits",
                    R"({"lock_count": 99999999999999999999999, "root": {"type": "sean", "id": 1, "data": ""}})",
                    "/lock_count: lock_count is an integer from 0 to 65535, out of range"},
        ImportError{"data_past_64_bits", Doc(R"({"type": "leaf", "id": 1, "data": 99999999999999999999999})"),
                    "/root/children/0/data: data is a string of hex digits, not a number"},
        ImportError{"id_string", Doc(R"({"type": "leaf", "id": "1", "data": ""})"),
                    "/root/children/0/id: an ID is an integer, not a string"},
        ImportError{"reserved1_range", Doc(R"({"type": "leaf", "id": 1, "reserved1": 65536, "data": ""})"),
                    "/root/children/0/reserved1: reserved1 is an integer from 0 to 65535, out of range"},
        ImportError{"reserved2_negative", Doc(R"({"type": "leaf", "id": 1, "reserved2": -1, "data": ""})"),
                    "/root/children/0/reserved2: reserved2 is an integer from 0 to 4294967295, out of range"},
        ImportError{"offset_not_number", Doc(R"({"offset": null, "type": "leaf", "id": 1, "data": ""})"),
                    "/root/children/0/offset: a whole number (ignored on input), not null"},
        ImportError{"odd_data", Doc(R"({"type": "leaf", "id": 1, "data": "abc"})"),
                    "/root/children/0/data: an odd number of hex digits (3)"},
        ImportError{"non_hex_data", Doc(R"({"type": "leaf", "id": 1, "data": "00zz"})"),
                    "/root/children/0/data: not a hex digit at character 3 of the string"},
        ImportError{"data_not_string", Doc(R"({"type": "leaf", "id": 1, "data": [1]})"),
                    "/root/children/0/data: data is a string of hex digits, not an array"},
        ImportError{"children_and_data", Doc(R"({"type": "leaf", "id": 1, "data": "", "children": [)" + kLeaf + "]}"),
                    "/root/children/0/children: an atom has either children or data, not both"},
        ImportError{"data_after_children", Doc(R"({"type": "leaf", "id": 1, "children": [)" + kLeaf + R"(], "data": ""})"),
                    "/root/children/0/data: an atom has either children or data, not both"},
        ImportError{"empty_children", Doc(R"({"type": "leaf", "id": 1, "children": []})"),
                    "/root/children/0/children: an empty children array; an atom without children is written "
                    "with \"data\": \"\""},
        ImportError{"child_not_object", Doc("[]"), "/root/children/0: an atom is an object, not an array"},
        ImportError{"no_type", Doc(R"({"id": 1, "data": ""})"), "/root/children/0: the atom has no type"},
        ImportError{"no_id", Doc(R"({"type": "leaf", "data": ""})"), "/root/children/0: the atom has no id"},
        ImportError{"neither_children_nor_data", Doc(R"({"type": "leaf", "id": 1})"),
                    "/root/children/0: the atom has neither children nor data"},
        ImportError{"slack_on_leaf", Doc(R"({"type": "leaf", "id": 1, "data": "", "slack": "00"})"),
                    "/root/children/0/slack: only an atom with children has slack"},
        ImportError{"reserved_length", R"({"reserved": "00", "root": {"type": "sean", "id": 1, "data": ""}})",
                    "/reserved: reserved holds exactly 10 bytes (20 hex digits)"},
        ImportError{"lock_count_range", R"({"lock_count": 70000, "root": {"type": "sean", "id": 1, "data": ""}})",
                    "/lock_count: lock_count is an integer from 0 to 65535, out of range"},
        ImportError{"trailing_odd", R"({"root": {"type": "sean", "id": 1, "data": ""}, "trailing": "0"})",
                    "/trailing: an odd number of hex digits (1)"},
        ImportError{"damage_member", R"({"root": {"type": "sean", "id": 1, "data": ""}, "damage": {}})",
                    "/damage: the document describes a damaged container, which cannot be written back as it "
                    "was; remove the damage member to write the atoms the document lists"},
        ImportError{"too_many_children", Doc(ManyLeaves(65536)),
                    "/root/children/65535: an atom holds at most 65535 children"},
        ImportError{"too_deep", Nested(kQTMaxAtomNesting + 1),
                    "/root" + [] {
                        // Builds 1025 "/children/0" steps from the root, which reach the leaf of
                        // Nested(1025), the first atom past the 1024-level limit.
                        std::string p;
                        for (int i = 0; i <= kQTMaxAtomNesting; ++i) p += "/children/0";
                        return p;
                    }() + ": atoms nest deeper than 1024 levels"}),
    [](const auto &info) { return std::string(info.param.name); });

// Nested(kQTMaxAtomNesting) has 1024 nests under the root counted as the first and stops exactly
// at the limit, one level short of the too_deep case.
TEST(JsonImport, NestingUpToTheLimitIsAccepted) {
    EXPECT_EQ(0, ReadJson(Nested(kQTMaxAtomNesting)).status);
}

// n arrays, each inside the one before.
std::string Arrays(int n) {
    return std::string(static_cast<size_t>(n), '[') + std::string(static_cast<size_t>(n), ']');
}

// A salvage's reading of the document, from a file: 1 when it set
// something aside, 0, or -1 with *error.
int LoadSalvageable(const std::string &name, const std::string &text, std::string *error) {
    // c starts as null here, unlike ReadJson, and is disposed only when the salvage hands one
    // back.
    QTAtomContainer c = nullptr;
    char *reason = nullptr;
    // WriteFile returns the path it wrote, so the salvage reads the document from disk. Passing
    // nullptr for the third argument asks for nothing there.
    const int status = nr_load_salvageable(WriteFile(name, text).c_str(), &c, nullptr, &reason);
    *error = reason != nullptr ? reason : "";
    std::free(reason);
    if (c != nullptr) DisposeHandle(c);
    return status;
}

// Arrays and objects nest at most kNRJsonMostNesting levels (the document
// is the first) in every reading, the salvage's too, which passes the
// damage member over unread: the parse stops at the bracket past the limit,
// named by its line and column, whatever member it is in; a member refused
// before it keeps its own words. (50,000 levels crashed the salvage.)
TEST(JsonImport, NestingPastTheJsonLimitIsRefusedInEveryReading) {
    const std::string head = R"({"root": {"type": "sean", "id": 1, "data": ""}, "damage": )";
    // The k-th '[' after head sits at column head.size() + k and is at level k + 1. The 4096th
    // bracket reaches level 4097 and is the first one refused.
    const std::string past = "line 1, column " + std::to_string(head.size() + kNRJsonMostNesting) +
                             ": arrays and objects nest deeper than 4096 levels";
    const struct {
        const char *name;
        std::string doc;
        bool salvage;
        int status;
        std::string error;
    } cases[] = {
        {"damage_at_the_limit", head + Arrays(kNRJsonMostNesting - 1) + "}", true, 1, ""},
        {"damage_past_the_limit", head + Arrays(kNRJsonMostNesting) + "}", true, -1, past},
        {"damage_50000_deep", head + Arrays(50000) + "}", true, -1, past},
        {"damage_objects_50000_deep", head + [] {
             // Each "{\"a\": " takes 6 columns, so the k-th brace is at head.size() + 6(k - 1) +
             // 1. The 4096th brace is the one the message names.
             std::string s;
             for (int i = 0; i < 50000; ++i) s += "{\"a\": ";
             return s + "1" + std::string(50000, '}');
         }() + "}", true, -1,
         "line 1, column " + std::to_string(head.size() + 6 * (kNRJsonMostNesting - 1) + 1) +
             ": arrays and objects nest deeper than 4096 levels"},
        {"damage_unclosed_50000_deep", head + std::string(50000, '['), true, -1, past},
        {"strict_damage_50000_deep", head + Arrays(50000) + "}", false, -1,
         "/damage: the document describes a damaged container, which cannot be written back as it was; remove "
         "the damage member to write the atoms the document lists"},
        {"strict_unknown_member_50000_deep", "{\"x\": " + Arrays(50000) + "}", false, -1,
         "/x: unknown member; the document has file, size, reserved, lock_count, root and trailing"},
        {"damage_past_the_limit_on_line_3",
         "{\"root\": {\"type\": \"sean\", \"id\": 1, \"data\": \"\"},\n\"damage\":\n  " + Arrays(50000) + "}", true, -1,
         "line 3, column " + std::to_string(2 + kNRJsonMostNesting) + ": arrays and objects nest deeper than 4096 levels"},
    };
    // Salvage cases read from a file and can return 1. Strict cases go through ReadJson, where an
    // unknown or damage member is refused by name before its deep value is parsed.
    for (const auto &c : cases) {
        std::string error;
        const int status = c.salvage ? LoadSalvageable(std::string(c.name) + ".json", c.doc, &error)
                                     : ReadJson(c.doc).status;
        // Strict cases are read a second time only to take the error text, since the first read
        // kept only the status.
        if (!c.salvage) error = ReadJson(c.doc).error;
        EXPECT_EQ(c.status, status) << c.name;
        EXPECT_EQ(c.error, error) << c.name;
    }
}

// JSON null is no value of a leaf but one of no bytes (what the writer
// gives those): as data, text or the value of a leaf that holds text,
// numbers or a list, it is refused with the pointer of the value, never
// written as the four bytes "null".
TEST(JsonImport, NullIsRefusedWhereItNamesNoValue) {
    // Wraps one leaf in a "sprt" parent. The leaf's meaning depends on its type, so "value" is
    // understood for a "url " leaf.
    const auto sprite = [](const std::string &leaf) {
        return R"({"root": {"type": "sprt", "id": 1, "children": [)" + leaf + "]}}";
    };
    const std::string at = "/root/children/0/";
    const struct {
        const char *name;
        std::string doc;
        std::string error;
    } cases[] = {
        {"value_of_text", sprite(R"({"type": "url ", "id": 1, "value": null})"),
         at + "value: sprite URL is a single value, not null"},
        {"data", sprite(R"({"type": "url ", "id": 1, "data": null})"),
         at + "data: data is a string of hex digits, not null"},
        {"text", sprite(R"({"type": "url ", "id": 1, "text": null})"), at + "text: text is a string, not null"},
        {"field_of_a_record",
         R"({"root": {"type": "sean", "id": 1, "children": [{"type": "twen", "id": 1, "children": [)"
         R"({"type": "twnt", "id": 1, "data": "00000003"}, )"
         R"({"type": "data", "id": 1, "value": {"start": null, "end": 3}}]}]}})",
         at + "children/1/value/start: a field's value is a number, string or boolean, not null"},
    };
    // Each null case must fail without a container, with the pointer reaching the null itself,
    // down to a field inside a record's value.
    for (const auto &c : cases) {
        const Read r = ReadJson(c.doc);
        EXPECT_EQ(-1, r.status) << c.name;
        EXPECT_FALSE(r.made) << c.name;
        EXPECT_EQ(c.error, r.error) << c.name;
    }
    // The same leaf with a string value is read.
    EXPECT_EQ(0, ReadJson(sprite(R"({"type": "url ", "id": 1, "value": "null"})")).status);
}

// The size cap: 12 + 20 + 4 bytes fit in 36, not in 35.
TEST(JsonImport, SizeCap) {
    // The document describes 12 header bytes, a 20-byte root header and 4 data bytes.
    const std::string doc = R"({"root": {"type": "sean", "id": 1, "data": "01020304"}})";
    // The cap is inclusive: a container of exactly 36 bytes is accepted at a cap of 36.
    EXPECT_EQ(0, ReadJson(doc, 36).status);
    const Read r = ReadJson(doc, 35);
    EXPECT_EQ(-1, r.status);
    EXPECT_FALSE(r.made);
    EXPECT_EQ("/root/data: the container would pass 35 bytes", r.error);
}

// Offsets and sizes are ignored on input; member order is free.
TEST(JsonImport, SizesAreComputedAndOrderIsFree) {
    // The given sizes 1, 5 and 0 and offset 99 are all wrong, and the members appear out of their
    // written order. The import must ignore the sizes and offsets and accept the order.
    const Read r = ReadJson(
        R"({"root": {"children": [{"data": "6162", "id": 2, "type": "qual", "size": 1, "offset": 99}],
            "slack": "ff", "id": 1, "type": "sean", "size": 5}, "trailing": "ee", "size": 0, "file": "x"})");
    ASSERT_EQ(0, r.status) << r.error;
    // The expected container is recomputed from content: "6162" is the "ab" of the qual leaf, "ff"
    // is the root's slack and "ee" is the trailing byte.
    EXPECT_TRUE(r.bytes == std::string(12, '\0') + Node("sean", 1, 0, 0, {Atom("qual", 2, "ab")}, "\xff") + "\xee");
}

// Accepted as they are: hex in upper case (data, slack, reserved, trailing
// and 0x types), a byte-order mark before the document, offsets and sizes
// that disagree with the content.
TEST(JsonImport, AcceptedForms) {
    // Expected bytes: 10 zero reserved bytes, a zero lock count, a root with one child whose type
    // holds the bytes 00 00 00 0a, slack ef, and one trailing byte fe.
    const std::string plain = std::string(10, '\0') + std::string(2, '\0') +
                              Node("sean", 1, 0, 0, {Atom(std::string("\0\0\0\x0a", 4), 2, "\xab\xcd")}, "\xef") + "\xfe";
    const struct {
        const char *name;
        std::string doc;
        std::string bytes;
    } cases[] = {
        {"lower_case", R"({"root": {"type": "sean", "id": 1, "slack": "ef", "children": [
            {"type": "0x0000000a", "id": 2, "data": "abcd"}]}, "trailing": "fe"})", plain},
        {"upper_case", R"({"root": {"type": "sean", "id": 1, "slack": "EF", "children": [
            {"type": "0x0000000A", "id": 2, "data": "ABCD"}]}, "trailing": "FE"})", plain},
        {"mixed_case_reserved", R"({"reserved": "0A0b000000000000000F", "root": {"type": "sean", "id": 1, "data": "aB"}})",
         std::string("\x0a\x0b\0\0\0\0\0\0\0\x0f\0\0", 12) + Atom("sean", 1, "\xab")},
        {"byte_order_mark", "\xef\xbb\xbf" + std::string(R"({"root": {"type": "sean", "id": 1, "data": ""}})"),
         std::string(12, '\0') + Atom("sean", 1, "")},
        {"sizes_and_offsets_that_disagree",
         R"({"size": 3, "root": {"offset": 7, "size": 999999, "type": "sean", "id": 1, "data": "00"}})",
         std::string(12, '\0') + Atom("sean", 1, std::string(1, '\0'))},
    };
    // Each accepted form must read with status 0 and give exactly its expected bytes.
    for (const auto &c : cases) {
        const Read r = ReadJson(c.doc);
        EXPECT_EQ(0, r.status) << c.name << ": " << r.error;
        EXPECT_TRUE(c.bytes == r.bytes) << c.name;
    }
}

// Only the first non-white-space byte decides. It may follow a byte-order mark and any mix of
// space, tab, CR, LF, vertical tab or form feed, and it must be '{'.
TEST(JsonLooksLike, ByContent) {
    // A partial byte-order mark, a '[' start, white space alone and a run of zero bytes are all
    // rejected.
    EXPECT_TRUE(nr_looks_like_json(" \t\r\n{", 5));
    EXPECT_TRUE(nr_looks_like_json("\xef\xbb\xbf{", 4));
    EXPECT_TRUE(nr_looks_like_json("\xef\xbb\xbf \n{", 6));
    EXPECT_TRUE(nr_looks_like_json("\v\f{", 3));
    EXPECT_FALSE(nr_looks_like_json("\xef\xbb{", 3));
    EXPECT_FALSE(nr_looks_like_json("\xef\xbb\xbf[", 4));
    EXPECT_FALSE(nr_looks_like_json("  [", 3));
    EXPECT_FALSE(nr_looks_like_json("   ", 3));
    EXPECT_FALSE(nr_looks_like_json(std::string(12, '\0').data(), 12));
}

// Every document of the cases above, sound and damaged, parses as strict
// JSON and validates against the shipped schema.
TEST(JsonSchema, EveryDocumentParsesAndValidates) {
    // The documents go into their own subdirectory, which the script receives as one argument.
    const std::string dir = TempDir() + "/schema";
    // The result of mkdir is not checked, so a directory left by an earlier run is reused.
    mkdir(dir.c_str(), 0755);
    // Round-trip and damage documents both go through the schema. A damage case and a round-trip
    // case with the same name would write the same file.
    for (const RoundTrip &c : kRoundTrips) WriteFile(std::string("schema/") + c.name + ".json", JsonOf(c.bytes()).text);
    for (const DamageCase &c : kDamages) WriteFile(std::string("schema/") + c.name + ".json", JsonOf(c.bytes).text);
    // Prefers /usr/bin/python3 when it is executable, and otherwise leaves the shell to find
    // python3 on PATH.
    const char *python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    // The script's output is sent to stderr so that its findings appear in the test log.
    const std::string command = std::string(python) + " " + TESSIK_SOURCE_DIR + "/tests/validate_json.py " +
                                TESSIK_SOURCE_DIR + "/docs/settings.schema.json " + dir + " >&2";
    // std::system returns 0 only when the shell ran the script and it exited with 0, so a missing
    // interpreter also fails the test.
    EXPECT_EQ(0, std::system(command.c_str()));
}

}  // namespace

// Bytes in memory are read in either form as a file is: a container stays
// byte for byte, a document becomes the container it describes, and a
// document that does not read says why and leaves no container.
TEST(JsonRead, DocumentsFromMemoryInEitherForm) {
    // One container and its own document are the inputs, so both forms must yield the same bytes.
    const std::string container = Container({Atom("name", 1, "ab")});
    const Written doc = JsonOf(container);
    ASSERT_EQ(0, doc.status);
    struct Case {
        const char *name;
        std::string bytes;
        int status;
        int32_t form;
        std::string container;
    } cases[] = {
        {"container", container, 0, kNRFormContainer, container},
        {"document", doc.text, 0, kNRFormJSON, container},
        {"document_after_white_space", " \n\t" + doc.text, 0, kNRFormJSON, container},
        {"malformed_document", "{\"size\": ", -1, kNRFormJSON, ""},
        {"empty", "", 0, kNRFormContainer, ""},
    };
    for (const Case &c : cases) {
        // The non-null sentinel shows whether nr_read_document resets out to null on failure.
        QTAtomContainer out = reinterpret_cast<QTAtomContainer>(1);
        int32_t form = -1;
        char *reason = nullptr;
        // form is checked on failure too: malformed text that starts like a document is still
        // reported as the JSON form.
        EXPECT_EQ(c.status, nr_read_document(c.bytes.data(), c.bytes.size(), &out, &form, &reason)) << c.name;
        EXPECT_EQ(c.form, form) << c.name;
        // Empty input counts as a container with status 0 and no bytes, so out must still be
        // non-null on that success path.
        if (c.status == 0) {
            ASSERT_NE(nullptr, out) << c.name;
            EXPECT_EQ(c.container, Bytes(out)) << c.name;
            EXPECT_EQ(nullptr, reason) << c.name;
            nr_document_dispose(out);
        } else {
            // On failure, no container is returned, and the reason must name malformed JSON.
            EXPECT_EQ(nullptr, out) << c.name;
            ASSERT_NE(nullptr, reason) << c.name;
            EXPECT_NE(std::string(reason).find("malformed JSON"), std::string::npos) << reason;
        }
        std::free(reason);
    }
}
