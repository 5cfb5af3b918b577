// The salvage of damaged containers: what it keeps and changes for each
// kind of fault, the damage generator over the real samples, the examples
// and the old examples (every atom the walk of a damaged file shows survives
// byte for byte, and the result passes the strict check), --salvage and
// --check over many files as the tool runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pellorkit/document/salvage.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// One atom as the walk hands it out: where it sits (1-based places from
// the root), its names and, for a leaf, its header and data.
struct Seen {
    std::vector<int32_t> place;
    std::string named;  // "type:id/type:id/...", for matching across files
    QTAtomType type;
    QTAtomID id;
    bool leaf;
    std::string bytes;  // a leaf's whole atom (header and data)
};

struct Collect {
    std::vector<Seen> atoms;
    std::vector<std::pair<int32_t, std::string>> stack;
    const unsigned char *base;
    static int enter(void *context, const NRAtomInfo *a) {
        auto *c = static_cast<Collect *>(context);
        c->stack.resize(static_cast<size_t>(a->depth));
        c->stack.emplace_back(a->index, std::to_string(a->type) + ":" + std::to_string(a->id));
        Seen s{{}, "", a->type, a->id, a->child_count == 0, ""};
        for (const auto &[index, name] : c->stack) {
            s.place.push_back(index);
            s.named += "/" + name;
        }
        if (s.leaf) s.bytes.assign(reinterpret_cast<const char *>(c->base) + a->atom, a->size);
        c->atoms.push_back(std::move(s));
        return 0;
    }
};

std::vector<Seen> Walked(QTAtomContainer c) {
    Collect k;
    k.base = reinterpret_cast<const unsigned char *>(*c);
    const NRWalkVisitor v{Collect::enter, nullptr, nullptr};
    nr_walk_container(c, &v, &k);
    return k.atoms;
}

int CountFindings(void *context, const NRFinding *) {
    ++*static_cast<int *>(context);
    return 0;
}

// Errors and warnings of the check: 0 for a container that passes --strict.
int StrictFindings(QTAtomContainer c) {
    int n = 0;
    nr_check_document(c, CountFindings, &n);
    return n;
}

// Every atom of `before` is in `after` at the same place with the same
// type and ID, and every leaf byte for byte; the first that is not, or "".
std::string Missing(const std::vector<Seen> &before, const std::vector<Seen> &after) {
    std::map<std::vector<int32_t>, const Seen *> at;
    for (const Seen &s : after) at[s.place] = &s;
    for (const Seen &s : before) {
        const auto it = at.find(s.place);
        if (it == at.end()) return "lost " + s.named;
        const Seen &o = *it->second;
        // A parent shown with no child readable is kept as a leaf holding its
        // bytes; a leaf stays the same to the byte.
        if (o.type != s.type || o.id != s.id || (s.leaf && (!o.leaf || o.bytes != s.bytes)))
            return "changed " + s.named;
    }
    return "";
}

struct Salvaged {
    int status;
    std::string bytes;
    std::vector<std::string> changes;  // "what offset+length: why"
    int64_t atoms;
};

Salvaged Salvage(const std::string &input) {
    QTAtomContainer c = FromBytes(input);
    NRSalvage s{};
    const int status = nr_salvage_container(c, &s, nullptr);
    Salvaged r{status, s.container != nullptr ? Bytes(s.container) : "", {}, s.atoms};
    for (int32_t i = 0; i < s.change_count; ++i)
        r.changes.push_back(std::string(s.changes[i].what) + " " + std::to_string(s.changes[i].offset) + "+" +
                            std::to_string(s.changes[i].length) + ": " + s.changes[i].why);
    nr_salvage_dispose(&s);
    QTDisposeAtomContainer(c);
    return r;
}

// ---- each fault, in a small file --------------------------------------------

struct Fault {
    const char *name;
    std::string damaged;
    int status;
    std::string expected;  // the salvaged container
    std::vector<std::string> whats;  // the `what` of each change, in order
};

void PrintTo(const Fault &f, std::ostream *os) { *os << f.name; }

class Faults : public testing::TestWithParam<Fault> {};

TEST_P(Faults, KeepsWhatIsLeftAndSaysWhatChanged) {
    const Fault &f = GetParam();
    const Salvaged r = Salvage(f.damaged);
    ASSERT_EQ(f.status, r.status);
    EXPECT_EQ(f.expected, r.bytes);
    std::vector<std::string> whats;
    for (const std::string &c : r.changes) whats.push_back(c.substr(0, c.find(' ')));
    EXPECT_EQ(f.whats, whats) << testing::PrintToString(r.changes);
    if (r.status >= 0) {
        QTAtomContainer out = FromBytes(r.bytes);
        EXPECT_EQ(0, StrictFindings(out));
        QTDisposeAtomContainer(out);
    }
}

const std::string kQual = Atom("qual", 2, "ab");
const std::string kName = Atom("name", 1, "xyz");
const std::string kKeyf = Atom("keyf", 1, "1234");

INSTANTIATE_TEST_SUITE_P(
    Table, Faults,
    testing::Values(
        Fault{"sound", Container({Parent("vide", 1, {kQual}), kName}), 0,
              Container({Parent("vide", 1, {kQual}), kName}), {}},
        // The issue's case: one leaf's size of 999 hid every atom after it.
        Fault{"leaf_size_999",
              Container({Parent("vide", 1, {Atom("qual", 2, "ab", 0, 999), kKeyf, kName})}), 1,
              Container({Parent("vide", 1, {kKeyf, kName})}), {"corrected", "corrected", "corrected", "dropped"}},
        Fault{"truncated_in_a_leaf",
              Container({Parent("vide", 1, {kQual, kKeyf}), kName}).substr(0, 12 + 20 + 20 + 22 + 10), 1,
              Container({Parent("vide", 1, {kQual})}),
              {"clamped", "corrected", "corrected", "clamped", "corrected", "corrected", "dropped"}},
        Fault{"count_too_high",
              Container({Parent("vide", 1, {kQual}), kName}).replace(12 + 20 + 14, 2, BE16(3)), 1,
              Container({Parent("vide", 1, {kQual}), kName}), {"corrected"}},
        Fault{"count_too_low_keeps_plausible_slack",
              Container({Parent("vide", 1, {kQual, kKeyf}), kName}).replace(12 + 20 + 14, 2, BE16(1)), 1,
              Container({Parent("vide", 1, {kQual, kKeyf}), kName}), {"corrected"}},
        Fault{"trailing_bytes", Container({kName}) + "junk", 1, Container({kName}), {"dropped"}},
        // A leaf whose count was hit: no child reads, so it stays a leaf with its bytes.
        Fault{"no_child_readable_keeps_its_bytes_as_a_leaf",
              Container({Atom("vide", 1, Atom("qual", 2, "ab", 0, 7), 1), kName}), 1,
              Container({Atom("vide", 1, Atom("qual", 2, "ab", 0, 7)), kName}), {"corrected"}},
        // Bytes that merely look like a header (reserved fields set) are not taken.
        Fault{"implausible_header_skipped",
              Container({Parent("vide", 1,
                                {Atom("qual", 2, "ab", 0, 999),
                                 Atom("fake", 1, "").replace(12, 2, BE16(7)), kName})}),
              1, Container({Parent("vide", 1, {kName})}),
              {"corrected", "corrected", "corrected", "dropped"}},
        Fault{"no_root", std::string(12, '\0') + Atom("leaf", 1, "data", 0, 999), -1, "", {}},
        Fault{"shorter_than_a_root", std::string(20, '\0'), -1, "", {}}),
    IndexedCaseName());

// ---- the resync's work grows with the bytes -----------------------------------------

// A header as raw bytes, whatever it claims.
std::string Header(uint32_t size, const std::string &type, uint32_t id, uint16_t count) {
    return BE32(size) + type + BE32(id) + BE16(0) + BE16(count) + BE32(0);
}

// Shapes of damage in about `n` bytes; each puts the resync to work over
// nearly all of them.
struct Shape {
    const char *name;
    std::string (*make)(size_t n);
};

// After a first child that claims 7 bytes, 40-byte atoms with an ID of 0
// (no plausible header), each holding a header that counts 65535 children
// and runs to the end: read by their sizes, its children are the atoms
// after it, so every one of them looks like a parent for a long way.
std::string HugeCounts(size_t n) {
    const uint32_t atoms = static_cast<uint32_t>(n / 40);
    std::string body = Header(7, "bad!", 1, 0);
    for (uint32_t k = 0; k < atoms; ++k)
        body += Header(40, "leaf", 0, 0) + Header((atoms - k) * 40 - 20, "fake", 1, 65535);
    return std::string(12, '\0') + Header(static_cast<uint32_t>(20 + body.size()), "root", 1, 2) + body;
}

// Leaves of 40 bytes, every third claiming more than its parent holds.
std::string ManySmallBadAtoms(size_t n) {
    std::string body;
    uint32_t k = 0;
    while (body.size() < n) {
        ++k;
        body += Header(k % 3 == 0 ? 999999 : 40, "leaf", k % 65535 + 1, 0) + std::string(20, 'x');
    }
    return std::string(12, '\0') + Header(static_cast<uint32_t>(20 + body.size()), "root", 1, 0xffff) + body;
}

// A root that counts 5 children over random bytes.
std::string RandomBytes(size_t n) {
    std::mt19937 rng(31);
    std::string body(n, '\0');
    for (char &c : body) c = static_cast<char>(rng());
    return std::string(12, '\0') + Header(static_cast<uint32_t>(20 + n), "root", 1, 5) + body;
}

// Parents of 100 leaves each, the file cut at 70 %.
std::string Truncated(size_t n) {
    std::vector<std::string> parents;
    size_t total = 0;
    for (int32_t i = 1; total < n; ++i) {
        std::vector<std::string> leaves;
        for (int32_t k = 1; k <= 100; ++k) leaves.push_back(Atom("leaf", k, "abcd"));
        parents.push_back(Parent("pare", i, leaves));
        total += parents.back().size();
    }
    const std::string whole = Container(parents);
    return whole.substr(0, whole.size() * 7 / 10);
}

void PrintTo(const Shape &s, std::ostream *os) { *os << s.name; }

class ResyncWork : public testing::TestWithParam<Shape> {};

// Eight times the bytes cost at most about eight times the reading, and
// never more than a bounded number of headers a byte.
TEST_P(ResyncWork, GrowsWithTheBytes) {
    const Shape &shape = GetParam();
    int64_t reads[2] = {0, 0};
    size_t sizes[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const std::string damaged = shape.make(i == 0 ? 40000 : 320000);
        sizes[i] = damaged.size();
        const Salvaged r = Salvage(damaged);
        reads[i] = nr::salvage_resync_reads();
        ASSERT_EQ(1, r.status) << shape.name;
        QTAtomContainer c = FromBytes(r.bytes);
        EXPECT_EQ(0, StrictFindings(c)) << shape.name;
        QTDisposeAtomContainer(c);
        // At each byte: the header there and at most 64 of its children.
        EXPECT_LE(reads[i], static_cast<int64_t>(65 * sizes[i])) << shape.name;
    }
    EXPECT_LE(static_cast<double>(reads[1]), 9.0 * static_cast<double>(std::max<int64_t>(reads[0], 1000)))
        << shape.name << ": " << reads[0] << " headers read for " << sizes[0] << " bytes, " << reads[1] << " for "
        << sizes[1];
}

INSTANTIATE_TEST_SUITE_P(Shapes, ResyncWork,
                         testing::Values(Shape{"huge_counts", HugeCounts}, Shape{"many_small_bad_atoms", ManySmallBadAtoms},
                                         Shape{"random_bytes", RandomBytes}, Shape{"truncated", Truncated}),
                         [](const testing::TestParamInfo<Shape> &info) { return std::string(info.param.name); });

// ---- the damage generator ------------------------------------------------------

std::vector<std::string> Sources() {
    std::vector<std::string> files;
    for (const std::string &dir : {std::string(TESSIK_REAL_DIR), std::string(TESSIK_SOURCE_DIR) + "/examples",
                                   std::string(TESSIK_SOURCE_DIR) + "/tests/data/legacy"}) {
        DIR *d = opendir(dir.c_str());
        if (d == nullptr) continue;
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 5 && (name.ends_with(".qtac") || name.ends_with(".st"))) files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Offsets of every atom header of a sound container.
std::vector<size_t> Headers(QTAtomContainer c) {
    std::vector<size_t> at;
    struct K {
        std::vector<size_t> *at;
        static int enter(void *context, const NRAtomInfo *a) {
            static_cast<K *>(context)->at->push_back(static_cast<size_t>(a->atom));
            return 0;
        }
    } k{&at};
    const NRWalkVisitor v{K::enter, nullptr, nullptr};
    nr_walk_container(c, &v, &k);
    return at;
}

// One damaged copy of `sound`: cut short, a size or a count changed, or
// bytes flipped, chosen by the generator.
std::string Damage(const std::string &sound, const std::vector<size_t> &headers, std::mt19937 &rng, int kind) {
    std::string d = sound;
    const size_t header = headers[rng() % headers.size()];
    switch (kind) {
    case 0:  // truncated
        d.resize(12 + rng() % (sound.size() - 12));
        break;
    case 1: {  // a size changed: a little, a lot, or the issue's 999
        const uint32_t old = static_cast<uint32_t>(static_cast<unsigned char>(d[header]) << 24 |
                                                   static_cast<unsigned char>(d[header + 1]) << 16 |
                                                   static_cast<unsigned char>(d[header + 2]) << 8 |
                                                   static_cast<unsigned char>(d[header + 3]));
        const uint32_t choices[] = {old + 1 + static_cast<uint32_t>(rng() % 64), old - 1 - static_cast<uint32_t>(rng() % 16),
                                    999, static_cast<uint32_t>(rng() % 24), static_cast<uint32_t>(rng())};
        d.replace(header, 4, BE32(choices[rng() % 5]));
        break;
    }
    case 2:  // a child count changed
        d.replace(header + 14, 2, BE16(static_cast<uint16_t>(rng() % 8)));
        break;
    default:  // 1 to 4 bytes flipped anywhere after the container header
        for (unsigned n = 1 + rng() % 4; n > 0; --n) d[12 + rng() % (d.size() - 12)] ^= static_cast<char>(1 + rng() % 255);
        break;
    }
    return d;
}

TEST(DamageGenerator, SalvageKeepsEveryAtomTheWalkShowsAndPassesTheStrictCheck) {
    std::mt19937 rng(22);
    const std::vector<std::string> sources = Sources();
    ASSERT_GE(sources.size(), 8u);
    int made = 0, damaged = 0, nothing = 0;
    int64_t original_atoms = 0, recovered = 0;
    for (const std::string &path : sources) {
        const std::string sound = ReadFile(path);
        QTAtomContainer c = FromBytes(sound);
        ASSERT_EQ(0, nr_document_damage(c, nullptr)) << path;
        const std::vector<size_t> headers = Headers(c);
        const std::vector<Seen> whole = Walked(c);
        QTDisposeAtomContainer(c);
        for (int i = 0; i < 160; ++i, ++made) {
            const std::string d = Damage(sound, headers, rng, i % 4);
            QTAtomContainer dc = FromBytes(d);
            const std::vector<Seen> shown = Walked(dc);
            damaged += nr_document_damage(dc, nullptr) != 0;
            QTDisposeAtomContainer(dc);
            const Salvaged r = Salvage(d);
            original_atoms += static_cast<int64_t>(whole.size());
            if (r.status < 0) {
                // Nothing at all: the walk cannot have shown an atom either.
                EXPECT_TRUE(shown.empty()) << path << " case " << i;
                ++nothing;
                continue;
            }
            QTAtomContainer out = FromBytes(r.bytes);
            ASSERT_EQ(0, StrictFindings(out)) << path << " case " << i;
            const std::vector<Seen> kept = Walked(out);
            QTDisposeAtomContainer(out);
            ASSERT_EQ("", Missing(shown, kept)) << path << " case " << i;
            EXPECT_EQ(static_cast<int64_t>(kept.size()), r.atoms);
            EXPECT_EQ(r.status == 0, d == r.bytes) << path << " case " << i;
            // The share recovered: atoms of the sound file found again by
            // their names from the root (and a leaf's bytes).
            std::multimap<std::string, const Seen *> by_name;
            for (const Seen &s : kept) by_name.emplace(s.named, &s);
            for (const Seen &s : whole) {
                auto [lo, hi] = by_name.equal_range(s.named);
                for (auto it = lo; it != hi; ++it) {
                    if (it->second->leaf == s.leaf && (!s.leaf || it->second->bytes == s.bytes)) {
                        ++recovered;
                        by_name.erase(it);
                        break;
                    }
                }
            }
        }
    }
    EXPECT_GE(made, 1000);
    EXPECT_GE(damaged, made / 2);
    const double share = 100.0 * static_cast<double>(recovered) / static_cast<double>(original_atoms);
    std::printf("damage generator: %d files (%d damaged, %d with nothing to salvage), %.1f%% of the original "
                "atoms recovered\n",
                made, damaged, nothing, share);
    // The salvage recovers most of what damage leaves; a change that loses
    // more than before fails here.
    EXPECT_GE(share, 75.0);
}

// ---- the tool ------------------------------------------------------------------

struct ToolOut {
    std::string out, err;
    int status;
};

ToolOut Tool(const std::vector<std::string> &args) {
    const ToolRunWithErrors run = RunTessikWithErrors(args);
    return ToolOut{run.out, run.err, run.status};
}

const std::string kIssueFile = Container({Parent("vide", 1, {Atom("qual", 2, "ab", 0, 999), kKeyf, kName})});

TEST(SalvageTool, SavesTheSalvageAndReportsEveryChange) {
    const std::string in = WriteFile("issue.st", kIssueFile);
    const std::string out = TempDir() + "/issue-salvaged.st";
    const ToolOut r = Tool({"--salvage", in, "--output=" + out});
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ(Container({Parent("vide", 1, {kKeyf, kName})}), ReadFile(out));
    EXPECT_EQ(kIssueFile, ReadFile(in));  // never written
    EXPECT_NE(std::string::npos,
              r.err.find(in + ": offset 52, 22 bytes dropped: child 1 of 3 of atom 'vide'[1] at offset 32 claims "
                              "999 bytes, but its parent has 69 bytes left; the next plausible atom header is at offset 74\n"))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find(in + ": 4 atoms salvaged into " + out + ", 4 changes\n")) << r.err;
    // The salvage passes the strict check.
    EXPECT_EQ(0, Tool({"--check", "--strict", out}).status);
}

TEST(SalvageTool, JsonReportListsTheChanges) {
    const std::string in = WriteFile("issue-j.st", kIssueFile);
    const ToolOut r = Tool({"--salvage", "--json", in, "--output=" + TempDir() + "/issue-j-out.st"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(0u, r.err.rfind("{\"file\": \"" + in + "\"", 0)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("\"result\": \"salvaged\", \"atoms\": 4")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("{\"offset\": 52, \"length\": 22, \"what\": \"dropped\"")) << r.err;
}

TEST(SalvageTool, ExitStatusesAndRefusals) {
    const std::string sound = WriteFile("sound.st", Container({kName}));
    const std::string out = TempDir() + "/sound-out.st";
    EXPECT_EQ(0, Tool({"--salvage", sound, "--output=" + out}).status);
    EXPECT_EQ(Container({kName}), ReadFile(out));

    const std::string hopeless = WriteFile("hopeless.st", std::string(10, 'x'));
    const ToolOut none = Tool({"--salvage", hopeless, "--output=" + TempDir() + "/none.st"});
    EXPECT_EQ(2, none.status);
    EXPECT_NE(std::string::npos, none.err.find("nothing could be salvaged")) << none.err;
    struct stat st{};
    EXPECT_NE(0, stat((TempDir() + "/none.st").c_str(), &st));

    const std::string self = WriteFile("self.st", kIssueFile);
    const ToolOut same = Tool({"--salvage", self, "--output=" + self});
    EXPECT_EQ(2, same.status);
    EXPECT_EQ(kIssueFile, ReadFile(self));
    EXPECT_EQ(2, Tool({"--salvage", self}).status);  // no --output: a usage error
}

// "-" is standard input, as in every mode: a file or a pipe, read to its
// end; the report names it "-", and an OUT that is the file standard input
// comes from is refused as the file itself.
TEST(SalvageTool, StandardInputIsTheFileDash) {
    const std::string in = WriteFile("stdin-issue.st", kIssueFile);
    const std::string out = TempDir() + "/stdin-salvaged.st";
    const std::string err_path = TempDir() + "/stdin-stderr";
    const auto run = [&](const std::string &output, bool pipe_in) {
        const ToolRun r = RunTessik({"--salvage", "-", "--output=" + output}, [&] {
            const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDERR_FILENO);
            close(fd);
            if (pipe_in) {
                int p[2];
                if (pipe(p) != 0 || write(p[1], kIssueFile.data(), kIssueFile.size()) !=
                                        static_cast<ssize_t>(kIssueFile.size()))
                    _exit(97);
                close(p[1]);
                dup2(p[0], STDIN_FILENO);
                close(p[0]);
            } else {
                const int input = open(in.c_str(), O_RDONLY);
                dup2(input, STDIN_FILENO);
                close(input);
            }
        });
        return ToolOut{r.out, ReadFile(err_path), r.status};
    };
    for (const bool pipe_in : {false, true}) {
        unlink(out.c_str());
        const ToolOut r = run(out, pipe_in);
        EXPECT_EQ(1, r.status) << r.err;
        EXPECT_EQ(Container({Parent("vide", 1, {kKeyf, kName})}), ReadFile(out)) << pipe_in;
        EXPECT_EQ(0u, r.err.find("-: offset ")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("\n-: 4 atoms salvaged into " + out + ", ")) << r.err;
    }
    const ToolOut self = run(in, false);
    EXPECT_EQ(2, self.status);
    EXPECT_EQ("tessik: " + in + ": --output names the damaged file itself, which a salvage never writes\n", self.err);
    EXPECT_EQ(kIssueFile, ReadFile(in));
}

// The JSON document of a damaged container: its atoms are salvaged, its
// damage member dropped; the parent cut short before its first child
// becomes an empty leaf.
TEST(SalvageTool, DamagedDocumentGivesItsAtoms) {
    const std::string damaged = WriteFile("doc-damaged.st", kIssueFile);
    const std::string doc = TempDir() + "/doc-damaged.json";
    ASSERT_EQ(1, Tool({"--json", damaged, "--output=" + doc}).status);
    const std::string out = TempDir() + "/doc-salvaged.st";
    const ToolOut r = Tool({"--salvage", doc, "--output=" + out});
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ(Container({Atom("vide", 1, "")}), ReadFile(out));
    EXPECT_NE(std::string::npos, r.err.find("its damage member was dropped")) << r.err;
}

// ---- --check over many files ----------------------------------------------------

TEST(CheckMany, OneLinePerFileInArgumentOrderAtAnyJobCount) {
    const std::string a = WriteFile("many-a.st", Container({kName}));
    const std::string b = WriteFile("many-b.st", kIssueFile);
    const std::string c = WriteFile("many-c.st", Container({kName}) + "xx");
    const std::string expected = a + ": ok\n" + b +
                                 ": damaged at offset 52: atom 'qual'[2] at offset 52 claims 999 bytes, but its "
                                 "parent 'vide'[1] has 69 left\n" +
                                 c + ": implausible at offset 55: 2 bytes at offset 55 after the root atom belong to no atom\n" +
                                 a + ": ok\n";
    for (const char *jobs : {"1", "2", "7"}) {
        const ToolOut r = Tool({"--check", "-j", jobs, a, b, c, a});
        EXPECT_EQ(expected, r.out) << "-j " << jobs;
        EXPECT_EQ(1, r.status);
    }
    // Bytes after the root are implausible, which fails only --strict.
    EXPECT_EQ(0, Tool({"--check", c, a}).status);
    const ToolOut strict = Tool({"--check", "--strict", c, a});
    EXPECT_EQ(c + ": implausible at offset 55: 2 bytes at offset 55 after the root atom belong to no atom\n" + a + ": ok\n",
              strict.out);
    EXPECT_EQ(1, strict.status);
    // A file that cannot be read makes the status 2, whatever else is damaged.
    const ToolOut missing = Tool({"--check", b, TempDir() + "/no-such.st"});
    EXPECT_EQ(2, missing.status);
    EXPECT_NE(std::string::npos, missing.out.find("/no-such.st: cannot be read: ")) << missing.out;
}

TEST(CheckMany, FolderTreesInSortedOrderAndJsonLines) {
    const std::string top = TempDir() + "/tree";
    mkdir(top.c_str(), 0755);
    mkdir((top + "/sub").c_str(), 0755);
    WriteFile("tree/sub/b.st", Container({kName}));
    WriteFile("tree/a.st", kIssueFile);
    WriteFile("tree/c.st", std::string(5, '\0'));
    const ToolOut r = Tool({"--check", "-r", top});
    EXPECT_EQ(top + "/a.st: damaged at offset 52: atom 'qual'[2] at offset 52 claims 999 bytes, but its parent "
                    "'vide'[1] has 69 left\n" +
                  top + "/c.st: damaged at offset 0: the file is 5 bytes long, too short for the 12-byte container "
                        "header at offset 0\n" +
                  top + "/sub/b.st: ok\n",
              r.out);
    // Five zero bytes are a settings file cut short, not another format.
    EXPECT_EQ(1, r.status);
    const ToolOut j = Tool({"--check", "--json", top + "/a.st", top + "/sub/b.st"});
    EXPECT_EQ("{\"path\": \"" + top + "/a.st\", \"verdict\": \"damaged\", \"kind\": \"settings\", \"size\": " +
                  std::to_string(kIssueFile.size()) +
                  ", \"atoms\": 2, \"depth\": 1, \"damage\": [{\"offset\": 52, \"path\": \"vide[1]\", \"words\": \"atom "
                  "'qual'[2] at offset 52 claims 999 bytes, but its parent 'vide'[1] has 69 left\"}, {\"offset\": 52, "
                  "\"path\": \"vide[1]\", \"words\": \"atom 'vide'[1] counts 3 children; children 2 to 3 are not "
                  "read\"}], \"warnings\": [], \"salvageable\": 4, \"summary\": null}\n"
                  "{\"path\": \"" + top + "/sub/b.st\", \"verdict\": \"ok\", \"kind\": \"settings\", \"size\": " +
                  std::to_string(Container({kName}).size()) +
                  ", \"atoms\": 2, \"depth\": 1, \"damage\": [], \"warnings\": [], \"salvageable\": 2, \"summary\": null}\n",
              j.out);
    EXPECT_EQ(1, j.status);
}

// A folder under -r that cannot be read, at any depth, is a verdict:
// status 2 and one line naming it with the system's reason, while every
// file that can be read is still checked. Run as nobody, since root reads
// every folder.
TEST(CheckMany, UnreadableFolderIsAVerdict) {
    if (geteuid() != 0 || getpwnam("nobody") == nullptr) GTEST_SKIP() << "needs root, to become nobody";
    const passwd *pw = getpwnam("nobody");
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    char templ[] = "/tmp/tessik-unreadable-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    const std::string top = templ;
    chmod(top.c_str(), 0755);
    for (const auto &[folder, mode] : {std::pair{"/open", 0755}, {"/open/closed", 0700}, {"/closed", 0700},
                                       {"/closed/inner", 0755}}) {
        ASSERT_EQ(0, mkdir((top + folder).c_str(), static_cast<mode_t>(mode)));
        ASSERT_EQ(0, chmod((top + folder).c_str(), static_cast<mode_t>(mode)));
    }
    const std::string sound = Container({kName});
    for (const char *file : {"/open/a.st", "/open/closed/b.st", "/closed/inner/c.st"}) {
        const int fd = open((top + file).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_LE(0, fd);
        ASSERT_EQ(static_cast<ssize_t>(sound.size()), write(fd, sound.data(), sound.size()));
        close(fd);
    }
    const std::string err_path = TempDir() + "/unreadable-stderr";
    for (const bool json : {false, true}) {
        std::vector<std::string> args = {"--check", "-r", top};
        if (json) args.insert(args.begin() + 1, "--json");
        const ToolRun run = RunTessik(args, [&] {
            const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDERR_FILENO);
            close(fd);
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(97);
        });
        EXPECT_EQ(2, run.status) << json;
        EXPECT_EQ(json ? "{\"path\": \"" + top + "/open/a.st\", \"verdict\": \"ok\", \"kind\": \"settings\", \"size\": " +
                             std::to_string(sound.size()) +
                             ", \"atoms\": 2, \"depth\": 1, \"damage\": [], \"warnings\": [], \"salvageable\": 2, "
                             "\"summary\": null}\n"
                       : top + "/open/a.st: ok\n",
                  run.out);
        EXPECT_EQ("tessik: " + top + "/closed: cannot be read: Permission denied\ntessik: " + top +
                      "/open/closed: cannot be read: Permission denied\n",
                  ReadFile(err_path));
    }
    std::system(("rm -rf '" + top + "'").c_str());
}

// Names print unambiguously: a line end is \x0a and a backslash is
// doubled, so a name holding a line end and one holding the four
// characters "\x0a" get different lines; in JSON a name that is not UTF-8
// keeps its bytes in "path_hex", so two such names never give the same
// members.
TEST(CheckMany, EveryNamePrintsUnambiguously) {
    const std::string dir = TempDir() + "/names";
    mkdir(dir.c_str(), 0755);
    const std::string sound = Container({kName});
    const std::string line_end = WriteFile("names/a\nb.st", sound);
    const std::string escape = WriteFile("names/a\\x0ab.st", sound);
    const ToolOut plain = Tool({"--check", line_end, escape});
    EXPECT_EQ(dir + "/a\\x0ab.st: ok\n" + dir + "/a\\\\x0ab.st: ok\n", plain.out);
    const std::string ff = WriteFile("names/\xff.st", sound);
    const std::string fe = WriteFile("names/\xfe.st", sound);
    const std::string utf8 = WriteFile("names/\xc3\xa9.st", sound);
    const ToolOut json = Tool({"--check", "--json", ff, fe, utf8, line_end});
    std::vector<std::string> members;
    for (size_t at = 0; at < json.out.size();) {
        const size_t end = json.out.find(", \"verdict\"", at);
        ASSERT_NE(std::string::npos, end) << json.out;
        members.push_back(json.out.substr(at, end - at));
        at = json.out.find('\n', end) + 1;
    }
    std::string hex;
    for (const unsigned char c : dir) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    EXPECT_EQ((std::vector<std::string>{
                  "{\"path\": \"" + dir + "/\\\\xff.st\", \"path_hex\": \"" + hex + "2fff2e7374\"",
                  "{\"path\": \"" + dir + "/\\\\xfe.st\", \"path_hex\": \"" + hex + "2ffe2e7374\"",
                  "{\"path\": \"" + dir + "/\xc3\xa9.st\"",
                  "{\"path\": \"" + dir + "/a\\nb.st\"",
              }),
              members);
}

// The single-file check prints what it always printed.
TEST(CheckMany, OneFileWithoutNewOptionsIsTheOldCheck) {
    const std::string b = WriteFile("old-check.st", kIssueFile);
    const ToolOut r = Tool({"--check", b});
    EXPECT_EQ(0u, r.out.find(b + ": error: ")) << r.out;
    EXPECT_EQ(1, r.status);
}

}  // namespace
