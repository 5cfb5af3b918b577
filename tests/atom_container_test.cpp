// The atom-container calls: building, finding, removing, and reading
// damaged blocks without stepping outside them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_support.h"

using namespace testsupport;

namespace {

// Compared with trees built from the text names "abcd" and "wxyz", so each constant must pack
// those four characters.
constexpr OSType kAbcd = 0x61626364;
constexpr OSType kWxyz = 0x7778797a;

// Disposes the container when the test's scope ends, including when an ASSERT returns early.
struct ContainerGuard {
    explicit ContainerGuard(QTAtomContainer h) : c(h) {}
    ~ContainerGuard() { QTDisposeAtomContainer(c); }
    QTAtomContainer c;
};

TEST(AtomContainer, NewContainerIsHeaderAndEmptyRoot) {
    QTAtomContainer c = nullptr;
    ASSERT_EQ(noErr, QTNewAtomContainer(&c));
    ContainerGuard g(c);
    EXPECT_EQ(Container({}), Bytes(c));
    QTAtomType type = 0;
    QTAtomID id = 0;
    // Atom 0 names the root, which reports type and ID 1.
    ASSERT_EQ(noErr, QTGetAtomTypeAndID(c, 0, &type, &id));
    EXPECT_EQ(0x7365616eu, type);
    EXPECT_EQ(1, id);
    // Sentinels (-1 and pointer 1) show that the data call on the empty root writes size 0 and a
    // null pointer rather than leaving them.
    int32_t size = -1;
    Ptr data = reinterpret_cast<Ptr>(1);
    ASSERT_EQ(noErr, QTGetAtomDataPtr(c, 0, &size, &data));
    EXPECT_EQ(0, size);
    EXPECT_EQ(nullptr, data);
}

TEST(AtomContainer, InsertKeepsSizesAndCountsAndPutsNewAtomFirstOfItsType) {
    QTAtomContainer c = nullptr;
    QTNewAtomContainer(&c);
    ContainerGuard g(c);
    QTAtom parent = 0, a = 0, b = 0, first = 0;
    // Arguments are parent, type, ID, index, data size, data, out. Index 1 places the new atom
    // before the first sibling of its type, which is why abcd 2 ends up ahead of abcd 1 and wxyz
    // 9.
    ASSERT_EQ(noErr, QTInsertChild(c, 0, kWxyz, 1, 1, 0, nullptr, &parent));
    ASSERT_EQ(noErr, QTInsertChild(c, parent, kAbcd, 1, 1, 2, "hi", &a));
    ASSERT_EQ(noErr, QTInsertChild(c, parent, kWxyz, 9, 1, 0, nullptr, &b));
    ASSERT_EQ(noErr, QTInsertChild(c, parent, kAbcd, 2, 1, 3, "new", &first));
    EXPECT_EQ(Container({Parent("wxyz", 1, {Atom("abcd", 2, "new"), Atom("abcd", 1, "hi"),
                                              Atom("wxyz", 9, "")})}),
              Bytes(c));
    // Type 0 counts children of every type.
    EXPECT_EQ(3, QTCountChildrenOfType(c, parent, 0));
    EXPECT_EQ(2, QTCountChildrenOfType(c, parent, kAbcd));
    QTAtomID id = 0;
    EXPECT_EQ(first, QTFindChildByIndex(c, parent, kAbcd, 1, &id));
    EXPECT_EQ(2, id);
    EXPECT_NE(0, QTFindChildByIndex(c, parent, kAbcd, 2, nullptr));
    // Finding is 1-based, so index 0 and index 3 (past the two abcd children) both return atom 0.
    EXPECT_EQ(0, QTFindChildByIndex(c, parent, kAbcd, 3, nullptr));
    EXPECT_EQ(0, QTFindChildByIndex(c, parent, kAbcd, 0, nullptr));

    // Index 0 (or past the last of its type) appends after every child.
    ASSERT_EQ(noErr, QTInsertChild(c, parent, kAbcd, 3, 0, 0, nullptr, &a));
    EXPECT_EQ(Container({Parent("wxyz", 1, {Atom("abcd", 2, "new"), Atom("abcd", 1, "hi"),
                                              Atom("wxyz", 9, ""), Atom("abcd", 3, "")})}),
              Bytes(c));
}

TEST(AtomContainer, RemoveTakesTheSubtreeAndRestoresTheBytes) {
    QTAtomContainer c = nullptr;
    QTNewAtomContainer(&c);
    ContainerGuard g(c);
    QTAtom keep = 0;
    // The root keeps a leaf, so removal is checked against a non-empty root whose bytes must come
    // back exactly.
    QTInsertChild(c, 0, kAbcd, 1, 0, 4, "keep", &keep);
    const std::string before = Bytes(c);
    QTAtom parent = 0, leaf = 0;
    ASSERT_EQ(noErr, QTInsertChild(c, 0, kWxyz, 1, 1, 0, nullptr, &parent));
    ASSERT_EQ(noErr, QTInsertChild(c, parent, kAbcd, 1, 1, 5, "inner", &leaf));
    // Removing the wxyz parent takes its abcd child with it, and the root shrinks back to the
    // snapshot.
    ASSERT_EQ(noErr, QTRemoveAtom(c, QTFindChildByIndex(c, 0, kWxyz, 1, nullptr)));
    EXPECT_EQ(before, Bytes(c));
    EXPECT_EQ(paramErr, QTRemoveAtom(c, 0));  // the root stays
    EXPECT_EQ(before, Bytes(c));
}

TEST(AtomContainer, InsertRefusesBadParentsAndLeavesTheBlockAlone) {
    QTAtomContainer c = nullptr;
    QTNewAtomContainer(&c);
    ContainerGuard g(c);
    QTAtom leaf = 0, out = 123;
    QTInsertChild(c, 0, kAbcd, 1, 1, 2, "xy", &leaf);
    const std::string before = Bytes(c);
    // A leaf refuses children and out is zeroed. leaf+4 lands inside the leaf's 20-byte header and
    // 1 << 20 lies beyond the block; both fail with some negative status.
    EXPECT_EQ(notLeafAtomErr, QTInsertChild(c, leaf, kAbcd, 1, 1, 0, nullptr, &out));
    EXPECT_EQ(0, out);
    EXPECT_LT(QTInsertChild(c, leaf + 4, kAbcd, 1, 1, 0, nullptr, &out), 0);  // not an atom
    EXPECT_LT(QTInsertChild(c, 1 << 20, kAbcd, 1, 1, 0, nullptr, &out), 0);   // past the block
    // A negative size, or a non-zero size with null data, is a bad argument.
    EXPECT_EQ(paramErr, QTInsertChild(c, 0, kAbcd, 1, 1, -1, nullptr, &out));
    EXPECT_EQ(paramErr, QTInsertChild(c, 0, kAbcd, 1, 1, 4, nullptr, &out));
    // Data inside the block must end inside it.
    EXPECT_EQ(paramErr, QTInsertChild(c, 0, kAbcd, 1, 1, 8, *c + GetHandleSize(c) - 4, &out));
    // A size the block cannot grow by fails as memFullErr, and out stays 0.
    EXPECT_EQ(memFullErr, QTInsertChild(c, 0, kAbcd, 1, 1, INT32_MAX, "x", &out));
    EXPECT_EQ(0, out);
    EXPECT_EQ(before, Bytes(c));
}

TEST(AtomContainer, InsertCopiesDataThatLiesInsideTheContainer) {
    QTAtomContainer c = nullptr;
    QTNewAtomContainer(&c);
    ContainerGuard g(c);
    QTAtom leaf = 0, copy = 0;
    // 4000 bytes are taken from the container's own leaf. The insert grows the block by more than
    // that, and the copy must still come out equal.
    const std::string big(4000, 'q');
    QTInsertChild(c, 0, kAbcd, 1, 1, static_cast<int32_t>(big.size()), big.data(), &leaf);
    int32_t size = 0;
    Ptr data = nullptr;
    ASSERT_EQ(noErr, QTGetAtomDataPtr(c, leaf, &size, &data));
    ASSERT_EQ(noErr, QTInsertChild(c, 0, kWxyz, 1, 1, size, data, &copy));
    ASSERT_EQ(noErr, QTGetAtomDataPtr(c, copy, &size, &data));
    EXPECT_EQ(big, std::string(data, static_cast<size_t>(size)));
}

TEST(AtomContainer, LockCountsWithoutChangingBytes) {
    QTAtomContainer c = nullptr;
    QTNewAtomContainer(&c);
    ContainerGuard g(c);
    const std::string before = Bytes(c);
    // Locks nest: two give count 2, and unlocks past zero leave the count at 0.
    QTLockContainer(c);
    QTLockContainer(c);
    EXPECT_EQ(2, QTGetContainerLockCount(c));
    QTUnlockContainer(c);
    QTUnlockContainer(c);
    QTUnlockContainer(c);  // unlocking an unlocked container does no harm
    EXPECT_EQ(0, QTGetContainerLockCount(c));
    EXPECT_EQ(before, Bytes(c));
}

// Damaged blocks: what each call gives for the first child of the root.
struct DamageCase {
    const char *name;
    std::string bytes;
    // Expected statuses of two calls on the root. When the first fails, its output must be zeroed
    // and an insert under the root must fail without writing.
    OSErr first_child;   // QTNextChildAnyType(root, 0)
    OSErr root_type;     // QTGetAtomTypeAndID(0)
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

class Damaged : public testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, CallsFailInsteadOfReadingOutside) {
    const DamageCase &d = GetParam();
    QTAtomContainer c = FromBytes(d.bytes);
    ContainerGuard g(c);
    // 77 is a sentinel; a failed lookup must set child to 0.
    QTAtom child = 77;
    EXPECT_EQ(d.first_child, QTNextChildAnyType(c, 0, 0, &child));
    if (d.first_child != noErr) {
        EXPECT_EQ(0, child);
    }
    // Null type and ID outputs are passed, so only the status is checked.
    EXPECT_EQ(d.root_type, QTGetAtomTypeAndID(c, 0, nullptr, nullptr));
    // Edits of a damaged parent are refused, never half done.
    QTAtom out = 0;
    if (d.first_child != noErr) {
        const std::string before = Bytes(c);
        EXPECT_LT(QTInsertChild(c, 0, kAbcd, 1, 1, 0, nullptr, &out), 0);
        EXPECT_EQ(before, Bytes(c));
    }
}

// Twelve zero bytes precede the root atom. Its child count is given apart from its payload, so the
// two can disagree.
std::string RootWithPayload(const std::string &payload, int count) {
    return std::string(12, '\0') + Atom("sean", 1, payload, count);
}

// Atom headers take 20 bytes, so a stored size of 19 or 0 cannot hold one and a 10-byte tail is
// too short to be a child. A count with no children is a missing child rather than damage. Only
// damage at the root makes the root's own lookup fail.
INSTANTIATE_TEST_SUITE_P(
    Table, Damaged,
    testing::Values(
        DamageCase{"empty", "", invalidAtomErr, invalidAtomErr},
        DamageCase{"header only", std::string(12, '\0'), invalidAtomErr, invalidAtomErr},
        DamageCase{"all zero", std::string(64, '\0'), invalidAtomErr, invalidAtomErr},
        DamageCase{"root past block", std::string(12, '\0') + Atom("sean", 1, "", 1, 500), invalidAtomErr, invalidAtomErr},
        DamageCase{"child past parent", RootWithPayload(Atom("abcd", 1, "xx", 0, 60), 1), invalidAtomErr, noErr},
        DamageCase{"child size 0", RootWithPayload(Atom("abcd", 1, "", 0, 0), 1), invalidAtomErr, noErr},
        DamageCase{"child size 19", RootWithPayload(Atom("abcd", 1, "", 0, 19), 1), invalidAtomErr, noErr},
        DamageCase{"count without children", RootWithPayload("", 2), cannotFindAtomErr, noErr},
        DamageCase{"short tail", RootWithPayload("0123456789", 1), invalidAtomErr, noErr},
        DamageCase{"fine", RootWithPayload(Atom("abcd", 1, "x"), 1), noErr, noErr}),
    [](const testing::TestParamInfo<DamageCase> &info) {
        // Spaces become underscores for the generated test names.
        std::string n = info.param.name;
        for (auto &ch : n) if (ch == ' ') ch = '_';
        return n;
    });

TEST(AtomContainer, NextChildStopsAtTheLastCountedChildThatFits) {
    // The count promises three children; two fit.
    QTAtomContainer c = FromBytes(RootWithPayload(Atom("abcd", 1, "a") + Atom("abcd", 2, "b"), 3));
    ContainerGuard g(c);
    QTAtom child = 0;
    // Child 0 starts at the first child, and each later call resumes from the child it is given.
    ASSERT_EQ(noErr, QTNextChildAnyType(c, 0, child, &child));
    ASSERT_EQ(noErr, QTNextChildAnyType(c, 0, child, &child));
    EXPECT_EQ(cannotFindAtomErr, QTNextChildAnyType(c, 0, child, &child));
    // Counting with type 0 returns the stored count, while counting one type walks only children
    // that fit.
    EXPECT_EQ(3, QTCountChildrenOfType(c, 0, 0));      // what the file says
    EXPECT_EQ(2, QTCountChildrenOfType(c, 0, kAbcd));  // what is there
}

// The walk's one look per atom gives what the two separate calls give.
void ExpectHeaderAndDataAsSeparateCalls(QTAtomContainer c, QTAtom atom) {
    SCOPED_TRACE(atom);
    TBAtomHeader one{}, two{};
    int32_t size = -1;
    Ptr data = reinterpret_cast<Ptr>(1);
    // Must match TBGetAtomHeader's status and header, and QTGetAtomDataPtr's size and pointer, or
    // 0 and null where that call fails.
    const OSErr err = TBGetAtomHeaderAndData(c, atom, &one, &size, &data);
    ASSERT_EQ(TBGetAtomHeader(c, atom, &two), err);
    EXPECT_EQ(0, std::memcmp(&one, &two, sizeof one));
    int32_t size2 = 0;
    Ptr data2 = nullptr;
    if (QTGetAtomDataPtr(c, atom, &size2, &data2) == noErr) {
        EXPECT_EQ(size2, size);
        EXPECT_EQ(data2, data);
    } else {
        EXPECT_EQ(0, size);
        EXPECT_EQ(nullptr, data);
    }
}

TEST(AtomContainer, HeaderAndDataInOneLook) {
    // Root (12) with a 3-byte leaf (32), an empty leaf (55) and a parent (75)
    // of a 1-byte leaf (95).
    QTAtomContainer c = FromBytes(RootWithPayload(
        Atom("abcd", 1, "xyz") + Atom("wxyz", 2, "") + Atom("grp ", 3, Atom("abcd", 1, "q"), 1),
        3));
    ContainerGuard g(c);
    // Offsets follow from 20-byte headers: root at 12, first child at 12+20=32, then 32+20+3=55,
    // then 55+20=75, and the parent's child at 75+20=95. 0 names the root as well.
    for (QTAtom atom : {0, 12, 32, 55, 75, 95}) ExpectHeaderAndDataAsSeparateCalls(c, atom);
    TBAtomHeader h{};
    int32_t size = 0;
    Ptr data = nullptr;
    ASSERT_EQ(noErr, TBGetAtomHeaderAndData(c, 32, &h, &size, &data));
    EXPECT_EQ(3, size);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(0, std::memcmp(data, "xyz", 3));
    // A parent has no data of its own, so data is null while the header gives the child count.
    EXPECT_EQ(noErr, TBGetAtomHeaderAndData(c, 75, &h, &size, &data));
    EXPECT_EQ(1, h.childCount);
    EXPECT_EQ(nullptr, data);
    // A header past the block's end, and null arguments.
    EXPECT_EQ(invalidAtomErr, TBGetAtomHeaderAndData(c, 1000, &h, &size, &data));
    // A null size output and a negative offset are bad arguments, unlike an offset past the end.
    EXPECT_EQ(paramErr, TBGetAtomHeaderAndData(c, 32, &h, nullptr, &data));
    EXPECT_EQ(paramErr, TBGetAtomHeaderAndData(c, -1, &h, &size, &data));
    // A leaf whose stored size runs past the block: the header, no data.
    QTAtomContainer d = FromBytes(RootWithPayload(Atom("abcd", 1, "xx", 0, 60), 1));
    ContainerGuard gd(d);
    ExpectHeaderAndDataAsSeparateCalls(d, 32);
    // The stored size 60 runs past the block. The call still succeeds with the header as stored,
    // but gives no data pointer.
    ASSERT_EQ(noErr, TBGetAtomHeaderAndData(d, 32, &h, &size, &data));
    EXPECT_EQ(60u, h.size);
    EXPECT_EQ(nullptr, data);
}

TEST(Memory, HandlesResizeAndReportFailure) {
    Handle h = NewHandleClear(8);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(noErr, MemError());
    EXPECT_EQ(8, GetHandleSize(h));
    std::memcpy(*h, "abcdefgh", 8);
    // Growing keeps the first eight bytes.
    SetHandleSize(h, 100000);
    EXPECT_EQ(noErr, MemError());
    EXPECT_EQ(100000, GetHandleSize(h));
    EXPECT_EQ(0, std::memcmp(*h, "abcdefgh", 8));
    DisposeHandle(h);
    // A negative size gives a null handle with paramErr from MemError, and a null handle's size
    // reads as 0.
    EXPECT_EQ(nullptr, NewHandle(-1));
    EXPECT_EQ(paramErr, MemError());
    EXPECT_EQ(0, GetHandleSize(nullptr));
}

// Replacing a leaf's data: the leaf keeps its place and ID, every ancestor's
// size follows, and the bytes after it move.
struct SetDataCase {
    const char *name;
    std::string data;
    std::string expected;
};

void PrintTo(const SetDataCase &c, std::ostream *os) { *os << c.name; }

class SetData : public testing::TestWithParam<SetDataCase> {};

// The ID 7 leaf sits between siblings and is followed by atoms at root level. Comparing with a
// tree built directly checks that parent and root sizes change and the later bytes move.
std::string SetDataTree(const std::string &leaf) {
    return Container({Atom("head", 1, "h"),
                      Parent("wxyz", 4, {Atom("abcd", 1, "x"), Atom("abcd", 7, leaf), Atom("tail", 2, "zz")}),
                      Atom("last", 3, "end")});
}

TEST_P(SetData, ReplacesInPlace) {
    const SetDataCase &d = GetParam();
    QTAtomContainer c = FromBytes(SetDataTree("old"));
    ContainerGuard g(c);
    const QTAtom parent = QTFindChildByIndex(c, 0, kWxyz, 1, nullptr);
    // Index 2 of type abcd under wxyz is the leaf with ID 7.
    const QTAtom leaf = QTFindChildByIndex(c, parent, kAbcd, 2, nullptr);
    ASSERT_NE(0, leaf);
    ASSERT_EQ(noErr, TBSetAtomData(c, leaf, static_cast<int32_t>(d.data.size()), d.data.data()));
    EXPECT_EQ(d.expected, Bytes(c));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetData,
    testing::Values(SetDataCase{"grow", std::string(300, 'g'), SetDataTree(std::string(300, 'g'))},
                    SetDataCase{"shrink", "o", SetDataTree("o")},
                    SetDataCase{"same_size", "new", SetDataTree("new")},
                    SetDataCase{"empty", "", SetDataTree("")},
                    SetDataCase{"nul_bytes", std::string("\0\0\1", 3), SetDataTree(std::string("\0\0\1", 3))}),
    [](const testing::TestParamInfo<SetDataCase> &info) { return std::string(info.param.name); });

TEST(SetData, RootLeafAndDataFromInsideTheBlock) {
    QTAtomContainer c = nullptr;
    ASSERT_EQ(noErr, QTNewAtomContainer(&c));
    ContainerGuard g(c);
    // A new root has no children, so it is a leaf and takes data.
    ASSERT_EQ(noErr, TBSetAtomData(c, 0, 4, "root"));
    EXPECT_EQ(std::string(12, '\0') + Atom("sean", 1, "root"), Bytes(c));
    // The block's own bytes, which move as it grows.
    ASSERT_EQ(noErr, TBSetAtomData(c, 0, 24, *c + 12));
    EXPECT_EQ(std::string(12, '\0') + Atom("sean", 1, Atom("sean", 1, "root")), Bytes(c));
}

TEST(SetData, RefusalsLeaveTheBlockAlone) {
    QTAtomContainer c = FromBytes(SetDataTree("old"));
    ContainerGuard g(c);
    const std::string before = Bytes(c);
    const QTAtom parent = QTFindChildByIndex(c, 0, kWxyz, 1, nullptr);
    const QTAtom leaf = QTFindChildByIndex(c, parent, kAbcd, 1, nullptr);
    EXPECT_EQ(notLeafAtomErr, TBSetAtomData(c, parent, 1, "x"));
    // The root has children in this tree, so it is refused too.
    EXPECT_EQ(notLeafAtomErr, TBSetAtomData(c, 0, 1, "x"));
    // leaf+1 is not the start of any atom.
    EXPECT_EQ(cannotFindAtomErr, TBSetAtomData(c, leaf + 1, 1, "x"));  // inside a leaf
    EXPECT_EQ(paramErr, TBSetAtomData(c, leaf, -1, "x"));
    EXPECT_EQ(paramErr, TBSetAtomData(c, leaf, 1, nullptr));
    EXPECT_EQ(invalidAtomContainerErr, TBSetAtomData(nullptr, leaf, 1, "x"));
    EXPECT_EQ(before, Bytes(c));
    // A damaged parent on the way is not written through.
    QTAtomContainer bad = FromBytes(Container({Parent("wxyz", 1, {Atom("abcd", 1, "x", 0, 999)})}));
    ContainerGuard gb(bad);
    const std::string bad_before = Bytes(bad);
    // 12+20+20 = 52 is the abcd leaf under wxyz, whose stored size 999 runs past the block. The
    // call fails with a negative status.
    EXPECT_GT(0, TBSetAtomData(bad, 12 + 20 + 20, 1, "y"));
    EXPECT_EQ(bad_before, Bytes(bad));
}

}  // namespace
