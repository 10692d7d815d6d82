// Marker designs: names, geometry, mutual distinctness and pattern files.
#include "designs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::vector<unsigned char> cellsOf(int role)
{
    return markerCellsFromInterior(markerInterior(role, 64), 64);
}

TEST(MarkerDesigns, NamesAndRoles)
{
    const char *names[] = {"corvel", "miradon", "sollet", "head", "eyes", "mouth", "eyebrows", "clear"};
    const char *roles[] = {"face: corvel", "face: miradon", "face: sollet", "head",
                           "eyes", "mouth", "eyebrows", "clear"};
    ASSERT_EQ(markerDesignCount(), 8);
    for (int i = 0; i < 8; i++) {
        EXPECT_STREQ(markerDesignName(i), names[i]);
        EXPECT_STREQ(markerDesignRole(i), roles[i]);
    }
    for (int bad : {-1, 8}) {
        EXPECT_EQ(markerDesignName(bad), nullptr);
        EXPECT_EQ(markerDesignRole(bad), nullptr);
        EXPECT_TRUE(markerInterior(bad, 16).empty());
        EXPECT_TRUE(markerImage(bad, 16).empty());
    }
    EXPECT_TRUE(markerInterior(0, 0).empty());
}

// The border is a quarter of the side on every side; the interior is the
// central half, is binary and keeps a paper margin of one cell.
TEST(MarkerDesigns, ImageHasBorderAndInterior)
{
    const int size = 128;
    for (int role = 0; role < markerDesignCount(); role++) {
        std::vector<unsigned char> img = markerImage(role, size, 10, 240);
        std::vector<unsigned char> in = markerInterior(role, size / 2);
        ASSERT_EQ(img.size(), (size_t)size * size);
        int ink = 0;
        for (int y = 0; y < size; y++) {
            for (int x = 0; x < size; x++) {
                unsigned char v = img[y * size + x];
                bool border = x < size / 4 || x >= 3 * size / 4 || y < size / 4 || y >= 3 * size / 4;
                if (border) {
                    ASSERT_EQ(v, 10) << role << " " << x << "," << y;
                } else {
                    unsigned char iv = in[(y - size / 4) * (size / 2) + (x - size / 4)];
                    ASSERT_EQ(v, iv == 0 ? 10 : 240);
                    bool margin = x < size / 4 + 4 || x >= 3 * size / 4 - 4 || y < size / 4 + 4 ||
                                  y >= 3 * size / 4 - 4;
                    if (margin) {
                        ASSERT_EQ(v, 240);
                    }
                    ink += v == 10;
                }
            }
        }
        // Enough ink and enough paper for a strong template.
        EXPECT_GT(ink, size * size / 4 / 6) << markerDesignName(role);
        EXPECT_LT(ink, size * size / 4 * 2 / 3) << markerDesignName(role);
    }
}

// As the marker library matches them: no design looks like another in any
// orientation, nor like its own other orientations.
TEST(MarkerDesigns, DistinctInEveryOrientation)
{
    const int n = markerDesignCount();
    for (int i = 0; i < n; i++) {
        std::vector<unsigned char> a = cellsOf(i);
        EXPECT_LE(markerCellsSelfCorrelation(a), 0.5) << markerDesignName(i);
        EXPECT_NEAR(markerCellsCorrelation(a, a), 1.0, 1e-12);
        for (int j = i + 1; j < n; j++)
            EXPECT_LE(markerCellsBestCorrelation(a, cellsOf(j)), 0.5)
                << markerDesignName(i) << " vs " << markerDesignName(j);
    }
}

// Still distinct when seen small and blurred: cells sampled from a 16-pixel
// interior shifted by a fraction of a cell.
TEST(MarkerDesigns, DistinctWhenBlurred)
{
    const int n = markerDesignCount();
    std::vector<std::vector<unsigned char>> blurred(n);
    for (int role = 0; role < n; role++) {
        const int big = 64;
        std::vector<unsigned char> in = markerInterior(role, big);
        // 3 x 3 box blur at 4 pixels a cell, then a shift of a quarter cell.
        std::vector<unsigned char> out(big * big);
        for (int y = 0; y < big; y++)
            for (int x = 0; x < big; x++) {
                int sum = 0, cnt = 0;
                for (int dy = -3; dy <= 3; dy++)
                    for (int dx = -3; dx <= 3; dx++) {
                        int yy = std::min(big - 1, std::max(0, y + dy + 1));
                        int xx = std::min(big - 1, std::max(0, x + dx + 1));
                        sum += in[yy * big + xx];
                        cnt++;
                    }
                out[y * big + x] = (unsigned char)(sum / cnt);
            }
        blurred[role] = markerCellsFromInterior(out, big);
    }
    for (int i = 0; i < n; i++) {
        EXPECT_GT(markerCellsCorrelation(blurred[i], cellsOf(i)), 0.8) << markerDesignName(i);
        for (int j = 0; j < n; j++)
            if (j != i) {
                EXPECT_LT(markerCellsBestCorrelation(blurred[i], cellsOf(j)), 0.6)
                    << markerDesignName(i) << " vs " << markerDesignName(j);
            }
    }
}

TEST(MarkerPattern, CellsAverageAndRotate)
{
    // A 32 x 32 interior: 2 x 2 pixels a cell, one pixel dark in the top-right
    // cell, the bottom-left cell fully dark.
    std::vector<unsigned char> in(32 * 32, 200);
    in[0 * 32 + 31] = 0;
    for (int y = 30; y < 32; y++)
        for (int x = 0; x < 2; x++)
            in[y * 32 + x] = 20;
    std::vector<unsigned char> cells = markerCellsFromInterior(in, 32);
    ASSERT_EQ(cells.size(), 256u);
    EXPECT_EQ(cells[15], 150);
    EXPECT_EQ(cells[15 * 16 + 0], 20);
    EXPECT_EQ(cells[5 * 16 + 5], 200);
    // Counter-clockwise: top-right goes to top-left, bottom-left to bottom-right.
    std::vector<unsigned char> turned = markerCellsRotated(cells);
    EXPECT_EQ(turned[0], 150);
    EXPECT_EQ(turned[15 * 16 + 15], 20);
    EXPECT_TRUE(markerCellsFromInterior(in, 8).empty());
    EXPECT_TRUE(markerCellsFromInterior(in, 33).empty());
}

TEST(MarkerPattern, LayoutFollowsOrientationRule)
{
    std::vector<unsigned char> cells(256);
    for (int i = 0; i < 256; i++)
        cells[i] = (unsigned char)i;
    std::vector<int> p = markerPatternFromCells(cells);
    ASSERT_EQ((int)p.size(), MARKER_PATTERN_VALUES);
    auto at = [&](int h, int plane, int r, int c) { return p[((h * 3 + plane) * 16 + r) * 16 + c]; };
    for (int h = 0; h < 4; h++)
        for (int r = 0; r < 16; r++)
            for (int c = 0; c < 16; c++) {
                if (h == 0)
                    ASSERT_EQ(at(0, 0, r, c), r * 16 + c);
                else
                    ASSERT_EQ(at(h, 0, r, c), at(h - 1, 0, c, 15 - r));
                ASSERT_EQ(at(h, 1, r, c), at(h, 0, r, c));
                ASSERT_EQ(at(h, 2, r, c), at(h, 0, r, c));
            }
    EXPECT_EQ(markerCellsFromPattern(p), cells);
}

TEST(MarkerPattern, FileTextAndRoundTrip)
{
    std::vector<int> p = markerPatternFromInterior(markerInterior(MARKER_ROLE_EYES, 48), 48);
    std::string text = markerPatternText(p);
    // 4 x (48 rows + an empty line); every row 16 fields of width 4.
    int lines = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\n')
            continue;
        size_t len = i - start;
        bool empty = (lines + 1) % 49 == 0;
        EXPECT_EQ(len, empty ? 0u : 64u) << "line " << lines + 1;
        start = i + 1;
        lines++;
    }
    EXPECT_EQ(lines, 196);
    EXPECT_EQ(text.substr(0, 8), " 255 255");

    std::string path = std::string(FENLOW_BINARY_DIR) + "/tests/markers/roundtrip.patt";
    ASSERT_TRUE(markerPatternWrite(path.c_str(), p));
    std::vector<int> back;
    ASSERT_TRUE(markerPatternRead(path.c_str(), back));
    EXPECT_EQ(back, p);

    // Too few values, a bad token, a missing file, a bad pattern.
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(" 12 13 x 14\n", f);
    std::fclose(f);
    EXPECT_FALSE(markerPatternRead(path.c_str(), back));
    EXPECT_EQ(back, p);
    EXPECT_FALSE(markerPatternRead((path + ".none").c_str(), back));
    EXPECT_FALSE(markerPatternWrite(path.c_str(), std::vector<int>(10)));
    std::remove(path.c_str());
}

} // namespace
