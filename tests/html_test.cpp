// html_test.cpp - the page file of --html, without a browser: the bytes it
// embeds decode to the container's bytes, nothing from the file can end or
// open an element, the policy names the script and style by digest, the
// exit statuses, --output, and the command line. tests/browser_test.py
// checks what the page does in Chromium.
#include <gtest/gtest.h>

#include <fcntl.h>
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
    const std::string err_path = TempDir() + "/html-stderr";
    const ToolRun r = RunTessik(args, [&] {
        const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
    });
    return PageRun{r.out, ReadFile(err_path), r.status};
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

// The dictionary's names and values reach the page data keyed by the
// leaf's offset, with the value as --get --as=value prints it; parents and
// unknown leaves get none.
TEST(HtmlPage, KnownLeavesCarryTheirNamesAndValues) {
    // Offsets: soun @32, its leaves @52, @74, @97; isiz @118, pwdt @138.
    const std::string file = WriteFile("page-names", Container({
        Parent("soun", 1, {Atom("sscc", 1, BE16(2)), Atom("sscc", 2, "abc"), Atom("zzzz", 1, "x")}),
        Parent("isiz", 1, {Atom("pwdt", 1, BE32(640))}),
    }));
    const PageRun r = Tessik({"--html", file});
    EXPECT_EQ(0, r.status) << r.err;
    const std::string data = Element(r.out, "<script id=\"tessik-data\"");
    const auto value_of = [&](const std::string &path) {
        std::string v = Tessik({"--get=" + path, "--as=value", file}).out;
        if (!v.empty() && v.back() == '\n') v.pop_back();
        return v;
    };
    struct Case {
        const char *what;
        std::string member;
    } present[] = {
        {"decoded", "\"52\": {\"name\": \"channel count\", \"value\": \"" + value_of("soun/sscc") + "\"}"},
        {"bytes that do not fit", "\"74\": {\"name\": \"channel count\", \"why\": \""},
        {"inferred", "\"138\": {\"name\": \"preset width\", \"inferred\": true, \"value\": \"" +
                         value_of("isiz/pwdt") + "\"}"},
    };
    for (const Case &c : present) EXPECT_NE(std::string::npos, data.find(c.member)) << c.what << ": " << data;
    for (const char *absent : {"\"32\": {", "\"97\": {", "\"118\": {"})
        EXPECT_EQ(std::string::npos, data.find(absent)) << absent << ": " << data;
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
