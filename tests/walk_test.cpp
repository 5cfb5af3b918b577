// The library's checked walk: what it hands out for sound trees (offsets,
// sizes, reserved fields, slack) and where it says damage is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "toolbox/byteorder.h"

using namespace testsupport;

namespace {

// The walk written down as text: "enter TYPE@OFFSET dDEPTH" for each atom,
// "leave TYPE slack=N" for parents, "damage KIND@OFFSET ..." for damage.
struct Trace {
    std::string text;
    bool stop_at_damage = false;
};

std::string Type(QTAtomType t) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((t >> shift) & 0xff);
        s += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return s;
}

int OnEnter(void *context, const NRAtomInfo *a) {
    auto *t = static_cast<Trace *>(context);
    t->text += "enter " + Type(a->type) + "[" + std::to_string(a->id) + "]@" + std::to_string(a->atom) +
               " d" + std::to_string(a->depth) + " #" + std::to_string(a->index) + " size " +
               std::to_string(a->size);
    if (a->child_count == 0) t->text += " data " + std::to_string(a->data_size);
    if (a->reserved1 != 0 || a->reserved2 != 0)
        t->text += " reserved " + std::to_string(a->reserved1) + "/" + std::to_string(a->reserved2);
    t->text += "\n";
    return 0;
}

int OnLeave(void *context, const NRAtomInfo *a) {
    auto *t = static_cast<Trace *>(context);
    if (a->child_count != 0)
        t->text += "leave " + Type(a->type) + " slack " + std::to_string(a->slack_size) + "@" +
                   std::to_string(a->slack_offset) + "\n";
    return 0;
}

int OnDamage(void *context, const NRWalkDamage *d) {
    auto *t = static_cast<Trace *>(context);
    const char *kinds[] = {"none", "noroot", "child", "nesting"};
    t->text += std::string("damage ") + kinds[d->kind] + "@" + std::to_string(d->offset) + " d" +
               std::to_string(d->depth) + " child " + std::to_string(d->child_index) + "/" +
               std::to_string(d->child_count) + " room " + std::to_string(d->room) + " claimed " +
               std::to_string(d->claimed);
    // The header found there, when one fits.
    if (d->claimed >= 0) t->text += " found " + Type(d->child_type) + "[" + std::to_string(d->child_id) + "]";
    else if (d->child_type != 0 || d->child_id != 0) t->text += " and a header that does not fit";
    t->text += "\n";
    return t->stop_at_damage ? d->status : 0;
}

struct WalkCase {
    const char *name;
    std::string bytes;
    bool stop;
    std::string expected;
    int status;
};

std::string Reserved(const std::string &atom, uint16_t r1, uint32_t r2) {
    std::string a = atom;
    a.replace(12, 2, BE16(r1));
    a.replace(16, 4, BE32(r2));
    return a;
}

std::vector<WalkCase> Cases() {
    const std::string leaf = Atom("leaf", 7, "abc");
    const std::string pair = Parent("pair", 1, {Atom("aaaa", 1, "x"), Atom("bbbb", 2, "")});
    std::vector<WalkCase> cases;
    cases.push_back({"SoundTree", Container({leaf, pair}), false,
                     "enter sean[1]@12 d0 #1 size 104\n"
                     "enter leaf[7]@32 d1 #1 size 23 data 3\n"
                     "enter pair[1]@55 d1 #2 size 61\n"
                     "enter aaaa[1]@75 d2 #1 size 21 data 1\n"
                     "enter bbbb[2]@96 d2 #2 size 20 data 0\n"
                     "leave pair slack 0@116\n"
                     "leave sean slack 0@116\n",
                     0});
    // Bytes after the last counted child stay inside the parent as slack.
    cases.push_back({"SlackAndReserved",
                     Container({Reserved(Atom("pare", 1, Atom("kid ", 1, "") + "zz", 1), 3, 9)}), false,
                     "enter sean[1]@12 d0 #1 size 62\n"
                     "enter pare[1]@32 d1 #1 size 42 reserved 3/9\n"
                     "enter kid [1]@52 d2 #1 size 20 data 0\n"
                     "leave pare slack 2@72\n"
                     "leave sean slack 0@74\n",
                     0});
    // A child that claims more than its parent has left: everything before
    // it is handed out, then the damage with what was found there.
    cases.push_back({"ChildPastParent",
                     Container({leaf, Parent("pare", 1, {Atom("big ", 1, "", 0, 4000)})}), true,
                     "enter sean[1]@12 d0 #1 size 83\n"
                     "enter leaf[7]@32 d1 #1 size 23 data 3\n"
                     "enter pare[1]@55 d1 #2 size 40\n"
                     "damage child@75 d1 child 1/1 room 20 claimed 4000 found big [1]\n",
                     invalidAtomErr});
    // A count larger than the children that fit: the walk goes on with the
    // rest of the tree when the visitor asks it to; the damaged parent is
    // still left, with no slack (it has none that could be told).
    cases.push_back({"CountPastChildren",
                     Container({Atom("pare", 1, Atom("kid ", 1, ""), 3), leaf}), false,
                     "enter sean[1]@12 d0 #1 size 83\n"
                     "enter pare[1]@32 d1 #1 size 40\n"
                     "enter kid [1]@52 d2 #1 size 20 data 0\n"
                     "damage child@72 d1 child 2/3 room 0 claimed -1\n"
                     "leave pare slack 0@0\n"
                     "enter leaf[7]@72 d1 #2 size 23 data 3\n"
                     "leave sean slack 0@95\n",
                     cannotFindAtomErr});
    cases.push_back({"RootPastFile", std::string(12, '\0') + Atom("sean", 1, "", 0, 21), false,
                     "damage noroot@12 d0 child 0/0 room 20 claimed 21 found sean[1]\n", invalidAtomErr});
    cases.push_back({"HeaderOnly", std::string(12, '\0'), false,
                     "damage noroot@12 d0 child 0/0 room 0 claimed -1\n", invalidAtomErr});
    return cases;
}

class WalkTable : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTable, HandsOutEveryAtomAndSaysWhereDamageIs) {
    const WalkCase &c = GetParam();
    QTAtomContainer container = FromBytes(c.bytes);
    ASSERT_NE(container, nullptr);
    Trace trace;
    trace.stop_at_damage = c.stop;
    const NRWalkVisitor visitor = {OnEnter, OnLeave, OnDamage};
    EXPECT_EQ(c.status, nr_walk_container(container, &visitor, &trace));
    EXPECT_EQ(c.expected, trace.text);
    EXPECT_EQ(c.bytes, Bytes(container)) << "the walk changed the container";
    QTDisposeAtomContainer(container);
}

INSTANTIATE_TEST_SUITE_P(Table, WalkTable, ::testing::ValuesIn(Cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Nesting past the limit is damage at the first atom too deep; the atoms
// above it are all handed out.
TEST(Walk, NestingPastTheLimitStopsAtTheFirstAtomTooDeep) {
    std::string atom = Atom("leaf", 1, "");
    for (int i = 0; i < kQTMaxAtomNesting; ++i) atom = Parent("nest", 1, {atom});
    QTAtomContainer container = FromBytes(Container({atom}));
    int entered = 0;
    NRWalkDamage seen{};
    struct Ctx {
        int *entered;
        NRWalkDamage *seen;
    } ctx{&entered, &seen};
    const NRWalkVisitor visitor = {
        [](void *c, const NRAtomInfo *) {
            ++*static_cast<Ctx *>(c)->entered;
            return 0;
        },
        nullptr,
        [](void *c, const NRWalkDamage *d) {
            *static_cast<Ctx *>(c)->seen = *d;
            return 0;
        }};
    EXPECT_EQ(nestingTooDeepErr, nr_walk_container(container, &visitor, &ctx));
    EXPECT_EQ(kQTMaxAtomNesting + 1, entered);  // the root and levels 1 to 1024
    EXPECT_EQ(kNRDamageNesting, seen.kind);
    EXPECT_EQ(kQTMaxAtomNesting + 1, seen.depth);
    EXPECT_EQ(tb_fourcc("leaf"), seen.child_type);
    EXPECT_EQ(1, seen.child_id);
    QTDisposeAtomContainer(container);
}

// Each atom comes with its place: its parent's type always, and its
// parent's layout selector (an action's 'whic') in the placed walk only.
TEST(Walk, HandsEachAtomItsPlace) {
    const std::string action = Parent("actn", 1, {Atom("whic", 1, std::string("\0\0\x04\x00", 4)), Atom("parm", 1, "x")});
    QTAtomContainer container = FromBytes(Container({action, Atom("leaf", 2, "")}));
    ASSERT_NE(container, nullptr);
    std::string seen;
    const NRWalkVisitor visitor = {
        [](void *c, const NRAtomInfo *a) {
            *static_cast<std::string *>(c) += Type(a->type) + " under " + (a->parent_type ? Type(a->parent_type) : "-") +
                                              " selector " + std::to_string(a->parent_selector) + "\n";
            return 0;
        },
        nullptr, nullptr};
    const char *const plain = "sean under - selector 0\nactn under sean selector 0\nwhic under actn selector 0\n"
                              "parm under actn selector 0\nleaf under sean selector 0\n";
    EXPECT_EQ(0, nr_walk_container(container, &visitor, &seen));
    EXPECT_EQ(plain, seen);
    seen.clear();
    EXPECT_EQ(0, nr_walk_placed(container, kParentAtomIsContainer, 0, &visitor, &seen));
    EXPECT_EQ("sean under - selector 0\nactn under sean selector 0\nwhic under actn selector 1024\n"
              "parm under actn selector 1024\nleaf under sean selector 0\n",
              seen);
    // A walk from inside the tree starts with no parent.
    seen.clear();
    const QTAtom act = QTFindChildByIndex(container, kParentAtomIsContainer, tb_fourcc("actn"), 1, nullptr);
    ASSERT_NE(0, act);
    EXPECT_EQ(0, nr_walk_placed(container, act, 1, &visitor, &seen));
    EXPECT_EQ("actn under - selector 0\nwhic under actn selector 1024\nparm under actn selector 1024\n", seen);
    QTDisposeAtomContainer(container);
}

TEST(Walk, LayoutShowsTheBytesOutsideTheAtoms) {
    std::string bytes = Container({Atom("leaf", 1, "ab")});
    bytes.replace(0, 3, "\x01\x02\x03");
    bytes.replace(10, 2, BE16(5));
    bytes += "tail";
    QTAtomContainer container = FromBytes(bytes);
    NRContainerLayout layout{};
    ASSERT_EQ(0, nr_container_layout(container, &layout));
    EXPECT_EQ(static_cast<int32_t>(bytes.size()), layout.size);
    EXPECT_EQ(12, layout.header_present);
    EXPECT_EQ(1, layout.reserved[0]);
    EXPECT_EQ(3, layout.reserved[2]);
    EXPECT_EQ(5, layout.lock_count);
    EXPECT_EQ(42, layout.root_size);
    EXPECT_EQ(54, layout.trailing_offset);
    EXPECT_EQ(4, layout.trailing_size);
    QTDisposeAtomContainer(container);
    EXPECT_EQ(invalidAtomContainerErr, nr_container_layout(nullptr, &layout));
}

}  // namespace

// The words for a damage record are the ones every mode shows: the first
// damage of a container, worded from the record the walk hands out, is what
// nr_document_damage says after "at byte N: ".
namespace {

int KeepFirst(void *context, const NRWalkDamage *d) {
    *static_cast<NRWalkDamage *>(context) = *d;
    return 1;
}

}  // namespace

TEST(Walk, DamageRecordsAreWordedAsTheDocumentSaysThem) {
    for (const WalkCase &c : Cases()) {
        if (c.status == 0) continue;
        QTAtomContainer container = FromBytes(c.bytes);
        NRWalkDamage damage{};
        const NRWalkVisitor visitor = {nullptr, nullptr, KeepFirst};
        nr_walk_container(container, &visitor, &damage);
        char *record_words = nr_damage_words(container, &damage);
        char *document_words = nullptr;
        EXPECT_NE(0, nr_document_damage(container, &document_words)) << c.name;
        ASSERT_NE(nullptr, record_words);
        ASSERT_NE(nullptr, document_words);
        EXPECT_EQ("at byte " + std::to_string(damage.offset) + ": " + record_words, document_words) << c.name;
        std::free(record_words);
        std::free(document_words);
        QTDisposeAtomContainer(container);
    }
}
