// Marker design families: names, determinism, distinct members and the
// character of each family.
#include "families.h"

#include "designs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

TEST(MarkerFamilies, NamesRoundTrip)
{
    const char *names[] = {"ours", "blocks", "glyphs", "pictures"};
    ASSERT_EQ(MARKER_FAMILY_COUNT, 4);
    for (int f = 0; f < MARKER_FAMILY_COUNT; f++) {
        EXPECT_STREQ(markerFamilyName(f), names[f]);
        EXPECT_EQ(markerFamilyByName(names[f]), f);
    }
    EXPECT_EQ(markerFamilyName(-1), nullptr);
    EXPECT_EQ(markerFamilyName(MARKER_FAMILY_COUNT), nullptr);
    EXPECT_EQ(markerFamilyByName("letters"), -1);
    EXPECT_EQ(markerFamilyByName(nullptr), -1);
    EXPECT_TRUE(markerFamilyMember(MARKER_FAMILY_COUNT, 1, 64).empty());
    EXPECT_TRUE(markerFamilyMember(MARKER_FAMILY_BLOCKS, 1, 0).empty());
    EXPECT_TRUE(markerFamilyMembers(MARKER_FAMILY_BLOCKS, 0, 1, 64).empty());
}

// Our family is the eight designs, in role order and no more.
TEST(MarkerFamilies, OursAreTheDesigns)
{
    auto members = markerFamilyMembers(MARKER_FAMILY_OURS, 12, 5, 32);
    ASSERT_EQ(members.size(), 8u);
    for (int role = 0; role < 8; role++) EXPECT_EQ(members[role], markerInterior(role, 32));
}

// Per family: a seed gives the same set; a longer set starts with the
// shorter one; members are size x size, distinct from each other and from
// their own turns by the limit, as the tracker's 16 x 16 cells see them.
TEST(MarkerFamilies, MembersAreDeterministicAndDistinct)
{
    for (int f : {MARKER_FAMILY_BLOCKS, MARKER_FAMILY_GLYPHS, MARKER_FAMILY_PICTURES}) {
        SCOPED_TRACE(markerFamilyName(f));
        auto a = markerFamilyMembers(f, 12, 42, 64), b = markerFamilyMembers(f, 12, 42, 64);
        auto shorter = markerFamilyMembers(f, 5, 42, 64), other = markerFamilyMembers(f, 12, 43, 64);
        ASSERT_EQ(a.size(), 12u);
        EXPECT_EQ(a, b);
        EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), a.begin()));
        EXPECT_NE(a, other);
        std::vector<std::vector<unsigned char>> cells;
        for (const auto &m : a) {
            ASSERT_EQ(m.size(), 64u * 64u);
            cells.push_back(markerCellsFromInterior(m, 64));
            EXPECT_LE(markerCellsSelfCorrelation(cells.back()), 0.7);
        }
        for (size_t i = 0; i < cells.size(); i++)
            for (size_t j = 0; j < i; j++) EXPECT_LE(markerCellsBestCorrelation(cells[i], cells[j]), 0.7);
        // Another size is the same picture.
        auto small = markerFamilyMembers(f, 3, 42, 32);
        for (int k = 0; k < 3; k++)
            EXPECT_GT(markerCellsCorrelation(markerCellsFromInterior(small[k], 32), cells[k]), 0.9);
    }
}

// Blocks are pure ink and paper with ink on the outermost pixels in most
// members; glyphs keep paper along the border; pictures are smooth greys
// with no jump between neighbouring pixels.
TEST(MarkerFamilies, EachFamilyHasItsCharacter)
{
    const int size = 64;
    auto edgeInk = [&](const std::vector<unsigned char> &m) {
        for (int k = 0; k < size; k++)
            if (m[k] < 128 || m[(size - 1) * size + k] < 128 || m[k * size] < 128 || m[k * size + size - 1] < 128)
                return true;
        return false;
    };
    int blocksAtEdge = 0;
    for (const auto &m : markerFamilyMembers(MARKER_FAMILY_BLOCKS, 16, 9, size)) {
        EXPECT_TRUE(std::all_of(m.begin(), m.end(), [](unsigned char v) { return v == 0 || v == 255; }));
        blocksAtEdge += edgeInk(m);
    }
    EXPECT_GE(blocksAtEdge, 12);
    for (const auto &m : markerFamilyMembers(MARKER_FAMILY_GLYPHS, 16, 9, size)) {
        EXPECT_FALSE(edgeInk(m));
        EXPECT_GT(std::count_if(m.begin(), m.end(), [](unsigned char v) { return v < 128; }), size * size / 20);
    }
    for (const auto &m : markerFamilyMembers(MARKER_FAMILY_PICTURES, 16, 9, size)) {
        EXPECT_EQ(*std::min_element(m.begin(), m.end()), 0);
        EXPECT_EQ(*std::max_element(m.begin(), m.end()), 255);
        int jump = 0;
        for (int y = 0; y < size; y++)
            for (int x = 1; x < size; x++) jump = std::max(jump, std::abs(m[y * size + x] - m[y * size + x - 1]));
        EXPECT_LT(jump, 64);
    }
}

} // namespace
