// Memory Manager handles across the sizes where a block changes home (the
// heap below a few MiB, a mapping of its own above): every resize keeps the
// bytes that both sizes hold, the whole new size can be written, and a
// container in a big block is built, read and shrunk like any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

using namespace testsupport;

namespace {

constexpr Size kMiB = 1 << 20;

// The byte at offset i of a block filled by Fill(); differs between
// neighbouring pages so a block moved by whole pages is caught.
char Pattern(size_t i) { return static_cast<char>((i * 131 + i / 4096) & 0xff); }

void Fill(Handle h) {
    for (size_t i = 0; i < static_cast<size_t>(GetHandleSize(h)); ++i) (*h)[i] = Pattern(i);
}

// The first index in [0, n) whose byte is not the pattern's, or -1.
long FirstDifference(Handle h, Size n) {
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        if ((*h)[i] != Pattern(i)) return static_cast<long>(i);
    }
    return -1;
}

struct ResizeCase {
    const char *name;
    std::vector<Size> sizes;  // the handle's first size, then each resize
};

class HandleResize : public testing::TestWithParam<ResizeCase> {};

TEST_P(HandleResize, KeepsCommonBytesAndTakesFullSize) {
    const std::vector<Size> &sizes = GetParam().sizes;
    Handle h = NewHandle(sizes[0]);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(noErr, MemError());
    Fill(h);
    for (size_t step = 1; step < sizes.size(); ++step) {
        const Size old_size = GetHandleSize(h);
        SetHandleSize(h, sizes[step]);
        ASSERT_EQ(noErr, MemError()) << "step " << step;
        ASSERT_EQ(sizes[step], GetHandleSize(h)) << "step " << step;
        EXPECT_EQ(-1, FirstDifference(h, std::min(old_size, sizes[step]))) << "step " << step;
        Fill(h);  // every byte of the new size is the block's
    }
    DisposeHandle(h);
    EXPECT_EQ(noErr, MemError());
}

INSTANTIATE_TEST_SUITE_P(
    Table, HandleResize,
    testing::ValuesIn(std::vector<ResizeCase>{
        {"SmallStaysSmall", {0, 1, 4096, 100000, 17}},
        {"SmallToBigAndBack", {1000, 4 * kMiB, 100}},
        {"AroundTheThreshold", {4 * kMiB - 1, 4 * kMiB, 4 * kMiB + 1, 4 * kMiB - 1, 4 * kMiB}},
        {"BigGrowsAndShrinks", {64 * kMiB + 52, 64 * kMiB + 4096 + 1, 5 * kMiB + 3, 6 * kMiB}},
        {"BigWithinOnePage", {8 * kMiB + 1, 8 * kMiB + 100, 8 * kMiB + 4095, 8 * kMiB + 2}},
        {"BigToEmpty", {8 * kMiB, 0, 8 * kMiB}},
    }),
    [](const testing::TestParamInfo<ResizeCase> &info) { return info.param.name; });

TEST(Memory, ClearedBlocksAreZeroAtEverySize) {
    for (const Size size : {Size{0}, Size{1}, Size{4096}, 4 * kMiB - 1, 4 * kMiB, 9 * kMiB + 7}) {
        Handle h = NewHandleClear(size);
        ASSERT_NE(nullptr, h) << size;
        EXPECT_EQ(size, GetHandleSize(h));
        const std::string bytes(*h, static_cast<size_t>(size));
        EXPECT_EQ(std::string(static_cast<size_t>(size), '\0'), bytes) << size;
        DisposeHandle(h);
    }
}

TEST(Memory, NegativeSizesAreRefusedAndLeaveTheBlock) {
    EXPECT_EQ(nullptr, NewHandle(-1));
    EXPECT_EQ(paramErr, MemError());
    Handle h = NewHandle(5 * kMiB);
    ASSERT_NE(nullptr, h);
    Fill(h);
    SetHandleSize(h, -5);
    EXPECT_EQ(paramErr, MemError());
    EXPECT_EQ(5 * kMiB, GetHandleSize(h));
    EXPECT_EQ(-1, FirstDifference(h, 5 * kMiB));
    DisposeHandle(h);
    SetHandleSize(nullptr, 10);
    EXPECT_EQ(nilHandleErr, MemError());
}

// A container whose block crosses into a mapping and back as a big leaf is
// added and removed, locked across the reads.
TEST(Memory, ContainerInABigBlock) {
    QTAtomContainer c = nullptr;
    ASSERT_EQ(noErr, QTNewAtomContainer(&c));
    std::string big(6 * kMiB, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = Pattern(i);
    QTAtom leaf = 0;
    ASSERT_EQ(noErr, QTInsertChild(c, 0, 0x62696720, 1, 1, static_cast<int32_t>(big.size()), big.data(), &leaf));
    QTAtom small = 0;
    ASSERT_EQ(noErr, QTInsertChild(c, 0, 0x736d6c6c, 1, 1, 3, "abc", &small));
    ASSERT_EQ(noErr, QTLockContainer(c));
    EXPECT_EQ(1, QTGetContainerLockCount(c));
    const QTAtom found = QTFindChildByIndex(c, 0, 0x62696720, 1, nullptr);
    int32_t size = 0;
    Ptr data = nullptr;
    ASSERT_EQ(noErr, QTGetAtomDataPtr(c, found, &size, &data));
    ASSERT_EQ(static_cast<int32_t>(big.size()), size);
    EXPECT_EQ(0, std::memcmp(data, big.data(), big.size()));
    ASSERT_EQ(noErr, QTUnlockContainer(c));
    EXPECT_EQ(0, QTGetContainerLockCount(c));
    ASSERT_EQ(noErr, QTRemoveAtom(c, found));
    EXPECT_LT(GetHandleSize(c), 1024);
    const QTAtom left = QTFindChildByIndex(c, 0, 0x736d6c6c, 1, nullptr);
    ASSERT_EQ(noErr, QTGetAtomDataPtr(c, left, &size, &data));
    EXPECT_EQ("abc", std::string(data, static_cast<size_t>(size)));
    QTDisposeAtomContainer(c);
}

}  // namespace
