// html_test.cpp - the page file of --html, without a browser: the bytes it
// embeds decode to the container's bytes, nothing from the file can end or
// open an element, the policy names the script and style by digest, the
// exit statuses, --output, and the command line. tests/browser_test.py
// checks what the page does in Chromium.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "test_support.h"

using namespace testsupport;

namespace {

struct PageRun {
    std::string out;
    std::string err;
    int status;
};

PageRun Tessik(const std::vector<std::string> &args) {
    const ToolRunWithErrors r = RunTessikWithErrors(args);
    return PageRun{r.out, r.err, r.status};
}

std::string Base64Decode(const std::string &text) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

// The text of the element that starts with `open`.
std::string Element(const std::string &page, const std::string &open) {
    const size_t at = page.find(open);
    if (at == std::string::npos) return "(missing)";
    const size_t from = page.find('>', at) + 1;
    return page.substr(from, page.find("</script>", from) - from);
}

// Hostile types and values, and a parent of a hostile type that misses a
// child, so that its damage words carry the type into the page data.
const std::string kHostile = Container({
    Atom("<img", 1, "</script><script>window.pwned=1</script>"),
    Atom("\"'<>", 2, "<img src=x onerror=\"window.pwned=2\">"),
    Atom(std::string("\x00\x01\xff\xfe", 4), 3, std::string("\xff\xfe\xc3\x28\x1b[31m", 8)),
    Atom("<scr", 7, Atom("ipt>", 1, "<b>"), 2),
});

TEST(HtmlPage, BytesRoundTripAndNothingFromTheFileIsMarkup) {
    struct Case {
        const char *name;
        std::string bytes;
        int status;
    } cases[] = {
        {"sound", Container({Parent("vide", 1, {Atom("qual", 2, "ab")}), Atom("name", 1, "x")}), 0},
        {"one byte over a quantum", Container({Atom("data", 1, std::string(1, '\x7f'))}), 0},
        // Longer than the part before the script: split between two elements.
        {"head and rest", Container({Atom("big ", 1, std::string(3 * 65536 + 100, 'x'))}), 0},
        {"hostile and damaged", kHostile, 1},
        {"no root", std::string(12, '\0') + "\x00\x00", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = WriteFile("page-in", c.bytes);
        const PageRun r = Tessik({"--html", file});
        EXPECT_EQ(c.status, r.status) << r.err;
        EXPECT_EQ(Base64Decode(Element(r.out, "<script id=\"tessik-bytes\"")) +
                      Base64Decode(Element(r.out, "<script id=\"tessik-rest\"")),
                  c.bytes);
        // Four script elements, each closed once: the data cannot end one early.
        size_t opens = 0, closes = 0;
        for (size_t at = 0; (at = r.out.find("<script", at)) != std::string::npos; ++at) ++opens;
        for (size_t at = 0; (at = r.out.find("</", at)) != std::string::npos; ++at) ++closes;
        EXPECT_EQ(4u, opens);
        EXPECT_EQ(4u + 5u, closes) << "</script> x4, </style>, </head>, </body>, </html>, </title>";
        const std::string data = Element(r.out, "<script id=\"tessik-data\"");
        EXPECT_EQ(std::string::npos, data.find('<'));
        EXPECT_EQ(std::string::npos, data.find('>'));
        if (c.status != 0) {
            EXPECT_NE(std::string::npos, data.find("\"words\": \"")) << data;
        }
        EXPECT_NE(std::string::npos, r.out.find("script-src 'sha256-"));
        EXPECT_EQ(std::string::npos, r.out.find("unsafe-inline"));
    }
}

TEST(HtmlPage, HostileNamesReachTheDataEscaped) {
    const std::string file = WriteFile("x<img src=x onerror=alert(1)>\"", kHostile);
    const PageRun r = Tessik({"--html", file});
    const std::string data = Element(r.out, "<script id=\"tessik-data\"");
    EXPECT_NE(std::string::npos, data.find("x\\u003cimg src=x onerror=alert(1)\\u003e\\\"")) << data;
    EXPECT_NE(std::string::npos, data.find("\\u003cscr")) << data;
}

// ---- the meanings of the leaves -------------------------------------------

// Reads the JSON string literal at text[at] (the quote) and moves `at`
// past it; the escapes the page writes, code points below 0x80 only.
std::string JsonString(const std::string &text, size_t &at) {
    std::string out;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] != '\\') {
            out += text[at];
            continue;
        }
        const char e = text[++at];
        if (e == 'u') {
            out += static_cast<char>(std::stoi(text.substr(at + 1, 4), nullptr, 16));
            at += 4;
        } else {
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
    }
    ++at;
    return out;
}

// The strings of the JSON array that follows `key` in `text`.
std::vector<std::string> JsonStrings(const std::string &text, const std::string &key) {
    std::vector<std::string> out;
    size_t at = text.find("\"" + key + "\": [");
    if (at == std::string::npos) return out;
    at = text.find('[', at) + 1;
    while (at < text.size() && text[at] != ']') {
        if (text[at] == '"') out.push_back(JsonString(text, at));
        else ++at;
    }
    return out;
}

std::string JsonMember(const std::string &text, const std::string &key) {
    size_t at = text.find("\"" + key + "\": \"");
    if (at == std::string::npos) return "(missing)";
    at = text.find('"', at + key.size() + 2);
    return JsonString(text, at);
}

std::vector<uint64_t> Varints(const std::string &bytes) {
    std::vector<uint64_t> out;
    uint64_t v = 0;
    int shift = 0;
    for (unsigned char b : bytes) {
        v |= uint64_t{b & 127u} << shift;
        shift += 7;
        if (b < 128) {
            out.push_back(v);
            v = 0;
            shift = 0;
        }
    }
    return out;
}

// A leaf's meaning: from the library, or as the page data gives it back.
struct Meaning {
    bool known = false;
    std::string name;
    bool inferred = false;
    bool decoded = false;
    std::string text;  // the value, or why it was not decoded
    bool operator==(const Meaning &) const = default;
};

std::ostream &operator<<(std::ostream &o, const Meaning &m) {
    if (!m.known) return o << "(none)";
    return o << m.name << (m.inferred ? " (inferred)" : "") << (m.decoded ? " = " : " not decoded: ") << m.text;
}

// A value written from a leaf's bytes the way a record's kind names
// (3 signed, 4 unsigned, 5 hex, 6 four-character code, 7 and 8 signed and
// unsigned 16.16), here with the C library's own formatting.
std::string WrittenFromBytes(uint64_t kind, const std::string &data) {
    uint64_t u = 0;
    for (unsigned char c : data) u = u << 8 | c;
    const int bits = static_cast<int>(8 * data.size());
    const int64_t s = bits > 0 && (u >> (bits - 1)) != 0 ? static_cast<int64_t>(u) - (int64_t{1} << bits)
                                                          : static_cast<int64_t>(u);
    char b[64];
    switch (kind) {
    case 3: return std::to_string(s);
    case 4: return std::to_string(u);
    case 5: std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(u)); return b;
    case 6:
        for (unsigned char c : data)
            if (c < 0x20 || c > 0x7e || c == '\'') {
                std::snprintf(b, sizeof b, "0x%08llx", static_cast<unsigned long long>(u));
                return b;
            }
        return "'" + data + "'";
    case 7: case 8: {
        const int64_t raw = kind == 7 ? s : static_cast<int64_t>(u);
        for (int digits = 0; digits <= 12; ++digits) {
            std::snprintf(b, sizeof b, "%.*f", digits, static_cast<double>(raw) / 65536.0);
            if (std::llround(std::strtod(b, nullptr) * 65536.0) == raw) break;
        }
        return b;
    }
    default: return "(kind " + std::to_string(kind) + ")";
    }
}

// Each atom's meaning in preorder as the page data of its one container
// gives it back, decoded independently of the page's script. `bytes`: the
// container's bytes, for values the page writes from them.
std::vector<Meaning> PageMeanings(const std::string &data, const std::string &bytes) {
    const std::vector<std::string> texts = JsonStrings(data, "texts"), names = JsonStrings(data, "names"),
                                   units = JsonStrings(data, "units");
    const std::vector<uint64_t> records = Varints(Base64Decode(JsonMember(data, "records")));
    const std::vector<uint64_t> codes = Varints(Base64Decode(JsonMember(data, "codes")));
    // The records of kinds 0 (value) and 1 (why) take the texts in turn.
    std::vector<size_t> text_of;
    size_t next_text = 0;
    for (uint64_t d : records) text_of.push_back((d & 15) <= 1 ? next_text++ : SIZE_MAX);
    // The atoms' data in preorder, walked by the test's own reading of headers.
    std::vector<std::string> leaf_data;
    const std::function<void(size_t, size_t)> walk = [&](size_t at, size_t end) {
        while (at + 20 <= end) {
            const size_t size = static_cast<unsigned char>(bytes[at]) << 24 | static_cast<unsigned char>(bytes[at + 1]) << 16 |
                                static_cast<unsigned char>(bytes[at + 2]) << 8 | static_cast<unsigned char>(bytes[at + 3]);
            const bool parent = bytes[at + 14] != 0 || bytes[at + 15] != 0;
            leaf_data.push_back(parent ? "" : bytes.substr(at + 20, size - 20));
            if (parent) walk(at + 20, at + size);
            at += size;
        }
    };
    walk(12, bytes.size());
    std::vector<Meaning> out;
    size_t fresh = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] == 0) {
            out.resize(out.size() + (i + 1 < codes.size() ? codes[++i] : 0));
            continue;
        }
        const size_t r = codes[i] == 1 ? fresh++ : codes[i] - 2;
        Meaning m;
        if (r < records.size()) {
            const uint64_t d = records[r], kind = d & 15;
            m.known = true;
            m.name = d / 32 < names.size() ? names[d / 32] : "(no name " + std::to_string(d / 32) + ")";
            m.inferred = (d & 16) != 0;
            m.decoded = kind != 1 && kind != 2;
            if (kind <= 1) m.text = text_of[r] < texts.size() ? texts[text_of[r]] : "(no text)";
            else if (kind >= 3)
                m.text = out.size() < leaf_data.size()
                             ? WrittenFromBytes(kind, leaf_data[out.size()]) + (d / 32 < units.size() ? units[d / 32] : "")
                             : "(past the atoms)";
        }
        out.push_back(m);
    }
    return out;
}

// Each atom's meaning in preorder as the library gives it.
std::vector<Meaning> LibraryMeanings(const std::string &bytes) {
    struct Walk {
        QTAtomContainer c;
        int32_t family;
        std::vector<QTAtomType> types;
        std::vector<int32_t> selectors;
        std::vector<Meaning> out;
    } w{FromBytes(bytes), 0, {}, {}, {}};
    w.family = nr_document_family(w.c);
    const NRWalkVisitor visitor{[](void *context, const NRAtomInfo *a) {
                                    auto &w = *static_cast<Walk *>(context);
                                    w.types.resize(static_cast<size_t>(a->depth));
                                    w.types.push_back(a->type);
                                    w.selectors.resize(static_cast<size_t>(a->depth));
                                    w.selectors.push_back(a->child_count > 0 ? nr_layout_selector(w.c, a->atom) : 0);
                                    Meaning m;
                                    NRLeafMeaning lm{};
                                    const size_t up = a->depth > 0 ? static_cast<size_t>(a->depth) - 1 : 0;
                                    const NRAtomPlace place{w.family, a->depth > 0 ? w.types[up] : 0, a->depth,
                                                            a->depth > 0 ? w.selectors[up] : 0, a->id};
                                    if (a->child_count == 0 && a->depth > 0 &&
                                        nr_describe_leaf(&place, a->type, a->data, a->data != nullptr ? a->data_size : 0, &lm) == 0 &&
                                        lm.known) {
                                        m = Meaning{true, lm.name, lm.inferred != 0, lm.decoded != 0,
                                                    lm.decoded ? lm.words : lm.why != nullptr ? lm.why : ""};
                                    }
                                    nr_leaf_meaning_dispose(&lm);
                                    w.out.push_back(m);
                                    return 0;
                                },
                                nullptr, nullptr};
    nr_walk_container(w.c, &visitor, &w);
    nr_document_dispose(w.c);
    return w.out;
}

// Leaves of sound and image size settings: values shown as text and values
// the page writes from the bytes, repeated and all different, bytes that
// do not fit, an inferred name, and parents and unknown leaves between.
std::string KnownLeaves() {
    std::vector<std::string> sound{Atom("sscc", 1, BE16(2)), Atom("sscc", 2, "abc"), Atom("zzzz", 1, "x")};
    // Sample rates: exact halves at the fifth digit, the extremes, and many others.
    for (uint32_t raw : {0u, 1024u, 5120u, 3072u, 44100u << 16, 0xffffffffu, 1u})
        sound.push_back(Atom("ssrt", static_cast<int32_t>(sound.size()), BE32(raw)));
    for (uint32_t i = 0; i < 200; ++i) sound.push_back(Atom("ssrt", static_cast<int32_t>(sound.size()), BE32(i * 2654435761u)));
    for (const std::string &code : {std::string("ima4"), std::string("tw'o"), std::string("\x01\x02\x03\x04", 4), std::string("ab\x7f" "c", 4)})
        sound.push_back(Atom("ssct", static_cast<int32_t>(sound.size()), code));
    for (int i = 0; i < 50; ++i) sound.push_back(Atom("sscc", 100 + i, BE16(static_cast<uint16_t>(i % 3 == 0 ? 0xfffe : 2))));
    std::vector<std::string> sizes{Atom("pwdt", 1, BE32(640)), Atom("iwdt", 1, BE32(static_cast<uint32_t>(-5)))};
    // More distinct records than one varint byte counts.
    for (uint32_t i = 0; i < 150; ++i) sizes.push_back(Atom("pasp", static_cast<int32_t>(i + 1), BE32(i) + BE32(i * 7 + 1)));
    return Container({Parent("soun", 1, sound), Atom("zzzz", 9, "y"), Parent("isiz", 1, sizes)});
}

// Each atom's name and value (or why there is none) come back from the page
// data as the library gives them, in preorder, whether the record holds the
// text or the page writes it from the bytes; --get --as=value agrees.
// Each atom's meaning in preorder as the page of `bytes` gives it back
// equals the library's; returns the library's.
std::vector<Meaning> CheckPageMeanings(const std::string &bytes, std::vector<Meaning> *page = nullptr) {
    const PageRun r = Tessik({"--html", WriteFile("page-names", bytes)});
    EXPECT_EQ(0, r.status) << r.err;
    const std::vector<Meaning> want = LibraryMeanings(bytes);
    std::vector<Meaning> got = PageMeanings(Element(r.out, "<script id=\"tessik-data\""), bytes);
    EXPECT_LE(got.size(), want.size());
    got.resize(want.size());  // atoms after the last known leaf have no code
    int wrong = 0;
    for (size_t i = 0; i < want.size() && wrong < 10; ++i) {
        EXPECT_EQ(want[i], got[i]) << "atom " << i;
        wrong += !(want[i] == got[i]);
    }
    if (page != nullptr) *page = got;
    return want;
}

// The sprite example's click action: its parameter is read with the
// action ("go to time"), on the page as in the library.
TEST(HtmlPage, ActionParametersAreReadWithTheirAction) {
    const std::vector<Meaning> want =
        CheckPageMeanings(ReadFile(std::string(TESSIK_SOURCE_DIR) + "/examples/sprite_key_frame.qtac"));
    bool parameter = false;
    for (const Meaning &m : want)
        parameter = parameter || (m.name == "movie go to time: time" && m.text == "0 movie time units");
    EXPECT_TRUE(parameter);
}

TEST(HtmlPage, KnownLeavesCarryTheirNamesAndValues) {
    const std::string bytes = KnownLeaves();
    const std::string file = WriteFile("page-known-leaves", bytes);
    std::vector<Meaning> got;
    const std::vector<Meaning> want = CheckPageMeanings(bytes, &got);
    int known = 0, inferred = 0, why = 0;
    for (const Meaning &m : want) {
        known += m.known;
        inferred += m.inferred;
        why += m.known && !m.decoded;
    }
    // The fixture holds what it claims to.
    EXPECT_GT(known, 400);
    EXPECT_GT(inferred, 100);
    EXPECT_GE(why, 1);
    EXPECT_FALSE(want[0].known);
    const auto value_of = [&](const std::string &path) {
        std::string v = Tessik({"--get=" + path, "--as=words", file}).out;
        if (!v.empty() && v.back() == '\n') v.pop_back();
        return v;
    };
    // Atoms 2 and 6: the first channel count, and a sample rate halfway
    // between two five-digit decimals.
    EXPECT_EQ(value_of("soun/sscc"), got[2].text);
    EXPECT_EQ(value_of("soun/ssrt[4]"), got[6].text);
    EXPECT_EQ("0.01562 Hz", got[6].text);
}

// Past the records the writer remembers, a record that comes back is
// written again: the codes still name the right one.
TEST(HtmlPage, MoreDistinctValuesThanAreRemembered) {
    // Two parents: a child count has 16 bits.
    std::vector<std::string> first, second;
    for (uint32_t i = 0; i < 70000; ++i)
        (i < 35000 ? first : second).push_back(Atom("pasp", static_cast<int32_t>(i + 1), BE32(i) + BE32(1)));
    // The first values again, the early ones remembered, the late ones not.
    for (uint32_t i : {0u, 1u, 69999u, 65535u, 65536u, 3u})
        second.push_back(Atom("pasp", static_cast<int32_t>(70001 + i), BE32(i) + BE32(1)));
    const std::vector<Meaning> want =
        CheckPageMeanings(Container({Parent("isiz", 1, first), Parent("isiz", 2, second)}));
    // Atoms: the root, a parent, 35000 leaves, a parent, 35006 leaves.
    ASSERT_EQ(70009u, want.size());
    EXPECT_EQ(want[2], want[70003]);
    EXPECT_EQ(want[70002], want[70005]);
    EXPECT_NE(want[70002], want[70006]);
}

// Leaves that share a few records, or whose values the page writes from
// their bytes, cost at most two bytes each beyond the bytes themselves.
TEST(HtmlPage, KnownLeavesCostAboutAByteEach) {
    constexpr int kLeaves = 20000;
    struct Case {
        const char *name;
        const char *type;
        std::string (*data)(int);
    } cases[] = {
        {"one value", "sscc", [](int) { return BE16(2); }},
        {"a few values", "ssct", [](int i) { return std::string(i % 2 ? "ima4" : "raw "); }},
        {"all different", "ssrt", [](int i) { return BE32(static_cast<uint32_t>(i) * 2654435761u); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> known, unknown;
        for (int i = 0; i < kLeaves; ++i) {
            known.push_back(Atom(c.type, i + 1, c.data(i)));
            unknown.push_back(Atom("zzzz", i + 1, c.data(i)));
        }
        const PageRun named = Tessik({"--html", WriteFile("page-known", Container({Parent("soun", 1, known)}))});
        const PageRun plain = Tessik({"--html", WriteFile("page-unknown", Container({Parent("soun", 1, unknown)}))});
        EXPECT_EQ(0, named.status) << named.err;
        EXPECT_LE(named.out.size(), plain.out.size() + 2 * kLeaves);
        // And the leaves did get their meanings.
        EXPECT_EQ(kLeaves + 2, Varints(Base64Decode(JsonMember(Element(named.out, "<script id=\"tessik-data\""), "codes"))).size());
    }
}

TEST(HtmlPage, OutputIsReplacedAndTheCommandLineIsStrict) {
    const std::string in = WriteFile("page-src", Container({Atom("name", 1, "x")}));
    const std::string out = TempDir() + "/page.html";
    WriteFile("page.html", "old");
    const PageRun w = Tessik({"--html", in, "--output=" + out});
    EXPECT_EQ(0, w.status) << w.err;
    EXPECT_EQ("", w.out);
    EXPECT_EQ(Tessik({"--html", in}).out, ReadFile(out));
    struct Case {
        std::vector<std::string> args;
        const char *err;
    } bad[] = {
        {{"--html", "--json", in}, "--json does not go with --html"},
        {{"--html", "--get=name", in}, "--html does not go with --get"},
        {{"--html"}, "name the settings file"},
    };
    for (const Case &c : bad) {
        const PageRun r = Tessik(c.args);
        EXPECT_EQ(2, r.status);
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    }
    const PageRun missing = Tessik({"--html", TempDir() + "/no-such-file"});
    EXPECT_EQ(1, missing.status);
    EXPECT_NE(std::string::npos, missing.err.find("no-such-file")) << missing.err;
}

TEST(HtmlPage, MoviePageListsTracksAndContainers) {
    const PageRun r = Tessik({"--movie", "--html", std::string(TESSIK_REAL_DIR) + "/montemedia_QuickTimeLogo-Sprites.MOV"});
    EXPECT_EQ(0, r.status) << r.err;
    const std::string data = Element(r.out, "<script id=\"tessik-data\"");
    EXPECT_NE(std::string::npos, data.find("\"kind\": \"movie\""));
    EXPECT_NE(std::string::npos, data.find("\"handler\": \"sprt\""));
    EXPECT_NE(std::string::npos, data.find("\"sample\": 1"));
    // Each sample's time is the one --movie --json gives, in units and seconds.
    const PageRun json = Tessik({"--movie", "--json", std::string(TESSIK_REAL_DIR) + "/montemedia_QuickTimeLogo-Sprites.MOV"});
    const std::regex timed("\"sample\": (\\d+),(?: \"uses\": \\d+,)? \"time\": (\\d+), \"duration\": (\\d+), "
                           "\"time_seconds\": ([0-9.]+), \"duration_seconds\": ([0-9.]+)");
    int samples = 0;
    for (auto m = std::sregex_iterator(json.out.begin(), json.out.end(), timed); m != std::sregex_iterator(); ++m, ++samples) {
        const std::string want = "\"sample\": " + (*m)[1].str() + ", \"time\": " + (*m)[2].str() +
                                 ", \"duration\": " + (*m)[3].str() + ", \"timeSeconds\": \"" + (*m)[4].str() +
                                 "\", \"durationSeconds\": \"" + (*m)[5].str() + "\"";
        EXPECT_NE(std::string::npos, data.find(want)) << want;
    }
    EXPECT_EQ(6, samples) << json.out;
    EXPECT_NE(std::string::npos, data.find("\"duration\": 240, \"durationSeconds\": \"0.4\"}")) << data;
}

}  // namespace

// The movie page's interpreter (src/tessik/html/actions.js) runs actions
// by the names the dictionary gives a 'whic' leaf: a name in its table
// that the dictionary does not give would never run.
TEST(HtmlPage, TheWiredActionsRunAreTheDictionarysActions) {
    const std::string script = ReadFile(std::string(TESSIK_SOURCE_DIR) + "/src/tessik/html/actions.js");
    const size_t start = script.find("const ACTIONS = {");
    ASSERT_NE(std::string::npos, start);
    const size_t end = script.find("\n  };", start);
    ASSERT_NE(std::string::npos, end);
    const std::string table = script.substr(start, end - start);
    std::vector<std::string> run;
    const std::regex entry("\n    '([^']+)': ");
    for (auto it = std::sregex_iterator(table.begin(), table.end(), entry); it != std::sregex_iterator(); ++it)
        run.push_back((*it)[1]);
    ASSERT_GE(run.size(), 12u) << table;

    // Every name the dictionary gives an action number, as the page reads
    // it: the value's words with the number in brackets after them.
    std::vector<std::string> given;
    const NRAtomPlace place{kNRFamilySpriteSample, 0x6163746e /* actn */, 4, 0, 1};
    for (uint32_t which = 0; which < 12288; ++which) {
        const unsigned char bytes[4] = {static_cast<unsigned char>(which >> 24), static_cast<unsigned char>(which >> 16),
                                        static_cast<unsigned char>(which >> 8), static_cast<unsigned char>(which)};
        NRLeafMeaning m{};
        ASSERT_EQ(0, nr_describe_leaf_text(&place, 0x77686963 /* whic */, bytes, 4, &m));
        const std::string suffix = " (" + std::to_string(which) + ")";
        if (m.decoded && m.value != nullptr) {
            const std::string v = m.words != nullptr ? m.words : m.value;
            if (v.size() > suffix.size() && v.compare(v.size() - suffix.size(), suffix.size(), suffix) == 0)
                given.push_back(v.substr(0, v.size() - suffix.size()));
        }
        nr_leaf_meaning_dispose(&m);
    }
    EXPECT_NE(given.end(), std::find(given.begin(), given.end(), "movie go to time"));
    for (const std::string &name : run)
        EXPECT_NE(given.end(), std::find(given.begin(), given.end(), name)) << name << " is no action of the dictionary";
}
