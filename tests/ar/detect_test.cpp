// Detection on rendered frames with known corners.
#include "frames.h"
#include "scene.h"

#include <ar/artracker.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int roles[] = {0, 3, 4, 7};

class Detect : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        freeAllPatterns();
        loadRolePatterns({0, 3, 4, 7}); // ids 0..3
    }
    static void TearDownTestSuite() { freeAllPatterns(); }
    void SetUp() override
    {
        cam = testCamera();
        arInitCparam(&cam);
        arDetectMarkerResetHistory();
        arDebug = 0;
        arImageProcMode = AR_IMAGE_PROC_IN_FULL;
    }
    ARParam cam;
};

// The record for pattern `id`, or null.
const ARMarkerInfo *findId(const ARMarkerInfo *info, int num, int id)
{
    const ARMarkerInfo *best = nullptr;
    for (int i = 0; i < num; i++) {
        if (info[i].id == id && (best == nullptr || info[i].cf > best->cf)) best = &info[i];
    }
    return best;
}

double distance(const double a[2], const double b[2])
{
    return std::hypot(a[0] - b[0], a[1] - b[1]);
}

} // namespace

TEST(DetectWithoutCamera, FailsBeforeParametersAreSet)
{
    std::vector<unsigned char> image(640 * 480 * 3, 200);
    ARMarkerInfo *info = nullptr;
    int num = 0;
    EXPECT_EQ(arDetectMarker(image.data(), 100, &info, &num), -1);
    EXPECT_EQ(arDetectMarkerLite(image.data(), 100, &info, &num), -1);
}

TEST_F(Detect, NullImageFails)
{
    ARMarkerInfo *info = nullptr;
    int num = 0;
    EXPECT_EQ(arDetectMarker(nullptr, 100, &info, &num), -1);
    EXPECT_EQ(arDetectMarkerLite(nullptr, 100, &info, &num), -1);
}

TEST_F(Detect, EmptyFrameHasNoSquares)
{
    std::vector<unsigned char> image = renderFrame(cam, {});
    ARMarkerInfo *info = nullptr;
    int num = -1;
    ASSERT_EQ(arDetectMarker(image.data(), 100, &info, &num), 0);
    EXPECT_EQ(num, 0);
}

// Each case: where the marker is and how it is turned; the detection must
// name the right pattern, put the pattern's corners where `dir` says, and
// keep the vertices clockwise with consistent lines.
TEST_F(Detect, IdDirAndVerticesMatchTheTruth)
{
    struct Case {
        int role;
        double u, v, distance, tilt, axis, roll;
    };
    const Case cases[] = {
        {0, 320, 240, 400, 0, 0, 0},     {3, 300, 250, 400, 0, 0, 90},   {4, 340, 230, 500, 0, 0, 180},
        {7, 320, 240, 500, 0, 0, 270},   {0, 200, 150, 600, 40, 0, 20},  {3, 450, 330, 700, 55, 90, -35},
        {4, 320, 240, 1000, 30, 45, 10}, {7, 150, 380, 800, 60, 120, 200}, {0, 500, 120, 1500, 65, 0, 45},
        {3, 320, 240, 260, 20, 30, 5},   {4, 420, 300, 1800, 60, 30, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "role " << c.role << " at " << c.distance << " mm, tilt " << c.tilt
                                        << ", roll " << c.roll);
        const PlacedMarker m = placeMarker(cam, c.role, c.u, c.v, c.distance, c.tilt, c.axis, c.roll);
        std::vector<unsigned char> image = renderFrame(cam, {m});
        ARMarkerInfo *info = nullptr;
        int num = 0;
        ASSERT_EQ(arDetectMarkerLite(image.data(), 100, &info, &num), 0);
        ASSERT_EQ(num, 1);
        int id = -1;
        for (int k = 0; k < 4; k++) {
            if (roles[k] == c.role) id = k;
        }
        EXPECT_EQ(info[0].id, id);
        EXPECT_GE(info[0].cf, 0.5);
        ASSERT_GE(info[0].dir, 0);
        ASSERT_LE(info[0].dir, 3);
        double truth[4][2];
        truthCornersIdeal(cam, m, truth);
        for (int k = 0; k < 4; k++) {
            EXPECT_LT(distance(info[0].vertex[(4 - info[0].dir + k) % 4], truth[k]), 0.3) << "corner " << k;
        }
        for (int k = 0; k < 4; k++) {
            const double *l = info[0].line[k];
            EXPECT_NEAR(l[0] * l[0] + l[1] * l[1], 1.0, 1e-9);
            for (int e = 0; e < 2; e++) {
                const double *v = info[0].vertex[(k + e) % 4];
                EXPECT_NEAR(l[0] * v[0] + l[1] * v[1] + l[2], 0.0, 1e-6);
            }
        }
        double observed[2];
        double centre[4][2];
        std::memcpy(centre, truth, sizeof(centre));
        // The observed image of the marker's centre.
        const double cx = m.pose[0][3] / m.pose[2][3], cy = m.pose[1][3] / m.pose[2][3];
        arParamIdeal2Observ(cam.dist_factor, cam.mat[0][0] * cx + cam.mat[0][2], cam.mat[1][1] * cy + cam.mat[1][2],
                            &observed[0], &observed[1]);
        EXPECT_LT(distance(info[0].pos, observed), 0.5);
        // A dark border of a quarter of the side: three quarters of the
        // square's area.
        const double side = distance(truth[0], truth[1]);
        if (c.tilt == 0) {
            EXPECT_NEAR(info[0].area, 0.75 * side * side, 0.1 * side * side);
        }
    }
}

TEST_F(Detect, UprightMarkerDirFollowsItsBottomRightVertex)
{
    const PlacedMarker m = placeMarker(cam, 0, 320, 240, 500, 0, 0, 0);
    std::vector<unsigned char> image = renderFrame(cam, {m});
    ARMarkerInfo *info = nullptr;
    int num = 0;
    ASSERT_EQ(arDetectMarkerLite(image.data(), 100, &info, &num), 0);
    ASSERT_EQ(num, 1);
    // The vertex lowest and furthest right on screen is the bottom right.
    int bottomRight = 0;
    for (int k = 1; k < 4; k++) {
        const double *v = info[0].vertex[k], *b = info[0].vertex[bottomRight];
        if (v[0] + v[1] > b[0] + b[1]) bottomRight = k;
    }
    // Bottom right at vertex[0] means dir 2; in general vertex[(6 - dir) % 4].
    EXPECT_EQ((6 - info[0].dir) % 4, bottomRight);
}

TEST_F(Detect, UnknownInteriorStaysInTheListWithoutId)
{
    const PlacedMarker m = placeMarker(cam, 5, 320, 240, 500, 10, 0, 0); // role 5 not loaded
    std::vector<unsigned char> image = renderFrame(cam, {m});
    ARMarkerInfo *info = nullptr;
    int num = 0;
    ASSERT_EQ(arDetectMarkerLite(image.data(), 100, &info, &num), 0);
    ASSERT_EQ(num, 1);
    EXPECT_EQ(info[0].id, -1);
    EXPECT_LT(info[0].cf, 0.5);
}

TEST_F(Detect, SeveralMarkersInOneFrame)
{
    const std::vector<PlacedMarker> ms = {placeMarker(cam, 0, 150, 150, 600, 20, 0, 10),
                                          placeMarker(cam, 3, 470, 150, 600, 30, 90, 100),
                                          placeMarker(cam, 4, 320, 350, 700, 10, 45, 200)};
    std::vector<unsigned char> image = renderFrame(cam, ms);
    ARMarkerInfo *info = nullptr;
    int num = 0;
    ASSERT_EQ(arDetectMarker(image.data(), 100, &info, &num), 0);
    EXPECT_EQ(num, 3);
    for (int id = 0; id < 3; id++) {
        const ARMarkerInfo *found = findId(info, num, id);
        ASSERT_NE(found, nullptr) << id;
        double truth[4][2];
        truthCornersIdeal(cam, ms[static_cast<size_t>(id)], truth);
        EXPECT_LT(distance(found->vertex[(4 - found->dir) % 4], truth[0]), 0.3);
    }
}

// A marker found once is still reported through two frames that miss it,
// not through a third; the lite call and a reset keep no such memory.
TEST_F(Detect, HistoryBridgesTwoMissingFrames)
{
    const PlacedMarker m = placeMarker(cam, 3, 320, 240, 500, 20, 0, 30);
    std::vector<unsigned char> seen = renderFrame(cam, {m});
    std::vector<unsigned char> empty = renderFrame(cam, {});
    ARMarkerInfo *info = nullptr;
    int num = 0;
    ASSERT_EQ(arDetectMarker(seen.data(), 100, &info, &num), 0);
    ASSERT_EQ(num, 1);
    const ARMarkerInfo first = info[0];
    for (int frame = 1; frame <= 3; frame++) {
        ASSERT_EQ(arDetectMarker(empty.data(), 100, &info, &num), 0);
        if (frame <= 2) {
            ASSERT_EQ(num, 1) << "frame " << frame;
            EXPECT_EQ(info[0].id, first.id);
            EXPECT_EQ(info[0].dir, first.dir);
            EXPECT_EQ(0, std::memcmp(info[0].vertex, first.vertex, sizeof(first.vertex)));
        } else {
            EXPECT_EQ(num, 0) << "frame " << frame;
        }
    }
    ASSERT_EQ(arDetectMarker(seen.data(), 100, &info, &num), 0);
    ASSERT_EQ(arDetectMarkerLite(empty.data(), 100, &info, &num), 0);
    EXPECT_EQ(num, 0);
    arDetectMarkerResetHistory();
    ASSERT_EQ(arDetectMarker(empty.data(), 100, &info, &num), 0);
    EXPECT_EQ(num, 0);
}

// A square where a remembered marker was, whose interior now matches
// nothing (here: covered by a plain grey card), takes over the remembered
// id with the same physical corner as top-left.
TEST_F(Detect, HistoryLendsItsIdToAWeakerSquareInPlace)
{
    const PlacedMarker m = placeMarker(cam, 4, 320, 240, 500, 0, 0, 60);
    std::vector<unsigned char> seen = renderFrame(cam, {m});
    PlacedMarker plain = m;
    plain.role = 5; // an interior that is not loaded
    std::vector<unsigned char> other = renderFrame(cam, {plain});
    ARMarkerInfo *info = nullptr;
    int num = 0;
    ASSERT_EQ(arDetectMarker(seen.data(), 100, &info, &num), 0);
    ASSERT_EQ(num, 1);
    const ARMarkerInfo first = info[0];
    ASSERT_EQ(arDetectMarker(other.data(), 100, &info, &num), 0);
    ASSERT_EQ(num, 1);
    EXPECT_EQ(info[0].id, first.id);
    EXPECT_DOUBLE_EQ(info[0].cf, first.cf);
    EXPECT_LT(distance(info[0].vertex[(4 - info[0].dir) % 4], first.vertex[(4 - first.dir) % 4]), 0.5);
}

TEST_F(Detect, ManySquaresAreCappedWithoutOverflow)
{
    std::vector<unsigned char> image(640 * 480 * 3, 215);
    int drawn = 0;
    for (int y = 10; y + 30 < 470; y += 40) {
        for (int x = 10; x + 30 < 630; x += 40) {
            for (int yy = y; yy < y + 24; yy++) std::memset(&image[(static_cast<size_t>(yy) * 640 + x) * 3], 20, 24 * 3);
            drawn++;
        }
    }
    ASSERT_GT(drawn, AR_SQUARE_MAX);
    ARMarkerInfo *info = nullptr;
    int num = 0;
    for (int frame = 0; frame < 3; frame++) {
        ASSERT_EQ(arDetectMarker(image.data(), 100, &info, &num), 0);
        EXPECT_EQ(num, AR_SQUARE_MAX);
    }
}

// In half mode the picture shows the threshold of the pixels it was taken
// from (every other one), each covering a 2 x 2 block.
TEST_F(Detect, DebugModeShowsTheThreshold)
{
    const PlacedMarker m = placeMarker(cam, 0, 320, 240, 500, 20, 0, 0);
    std::vector<unsigned char> image = renderFrame(cam, {m});
    for (int mode : {AR_IMAGE_PROC_IN_FULL, AR_IMAGE_PROC_IN_HALF}) {
        SCOPED_TRACE(mode);
        const int step = mode == AR_IMAGE_PROC_IN_HALF ? 2 : 1;
        arDebug = 1;
        arImageProcMode = mode;
        ARMarkerInfo *info = nullptr;
        int num = 0;
        ASSERT_EQ(arDetectMarker(image.data(), 100, &info, &num), 0);
        arDebug = 0;
        arImageProcMode = AR_IMAGE_PROC_IN_FULL;
        EXPECT_EQ(num, 1);
        ASSERT_NE(arImage, nullptr);
        int dark = 0;
        for (int y = 0; y < 480; y++) {
            for (int x = 0; x < 640; x++) {
                const size_t src = (static_cast<size_t>(y / step * step) * 640 + x / step * step) * 3;
                const int sum = image[src] + image[src + 1] + image[src + 2];
                const unsigned char expected = sum <= 300 ? 255 : 0;
                const size_t i = (static_cast<size_t>(y) * 640 + x) * 3;
                ASSERT_EQ(arImage[i], expected) << x << ", " << y;
                ASSERT_EQ(arImage[i + 1], expected);
                ASSERT_EQ(arImage[i + 2], expected);
                dark += expected != 0;
            }
        }
        EXPECT_GT(dark, 1000);
    }
}

TEST_F(Detect, HalfModeKeepsFullSizeCoordinates)
{
    const PlacedMarker m = placeMarker(cam, 7, 250, 200, 450, 25, 60, 15);
    std::vector<unsigned char> image = renderFrame(cam, {m});
    double truth[4][2];
    truthCornersIdeal(cam, m, truth);
    arImageProcMode = AR_IMAGE_PROC_IN_HALF;
    ARMarkerInfo *info = nullptr;
    int num = 0;
    ASSERT_EQ(arDetectMarkerLite(image.data(), 100, &info, &num), 0);
    arImageProcMode = AR_IMAGE_PROC_IN_FULL;
    ASSERT_EQ(num, 1);
    EXPECT_EQ(info[0].id, 3);
    EXPECT_LT(distance(info[0].vertex[(4 - info[0].dir) % 4], truth[0]), 0.5);
}

// Outlines spoilt near the border: a light card over one corner, a dark
// object touching one side. The inner edge of the border still places the
// marker; the visible parts of the sides give its corners.
TEST_F(Detect, DisturbedOutlinesAreStillFound)
{
    struct Case {
        const char *name;
        int corner;     // which true corner the disc sits on (or -1: a side)
        double radius;  // in marker sides
        int value;
    };
    const Case cases[] = {{"light card on corner 0", 0, 0.18, 150},
                          {"light card on corner 2", 2, 0.18, 170},
                          {"dark object on a side", -1, 0.12, 40}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PlacedMarker m = placeMarker(cam, 3, 300, 250, 600, 25, 20, 35);
        double truth[4][2];
        truthCorners(cam, m, truth);
        const double side = distance(truth[0], truth[1]);
        FrameLook look;
        if (c.corner >= 0) {
            look.discs.push_back({truth[c.corner][0], truth[c.corner][1], c.radius * side, c.value});
        } else {
            // Beyond the middle of side 1-2, overlapping the border a little.
            const double mx = 0.5 * (truth[1][0] + truth[2][0]), my = 0.5 * (truth[1][1] + truth[2][1]);
            const double cx = 0.25 * (truth[0][0] + truth[1][0] + truth[2][0] + truth[3][0]);
            const double cy = 0.25 * (truth[0][1] + truth[1][1] + truth[2][1] + truth[3][1]);
            const double k = 1 + 1.1 * c.radius * side / std::hypot(mx - cx, my - cy);
            look.discs.push_back({cx + (mx - cx) * k, cy + (my - cy) * k, 1.2 * c.radius * side, c.value});
        }
        std::vector<unsigned char> image = renderFrame(cam, {m}, look);
        ARMarkerInfo *info = nullptr;
        int num = 0;
        ASSERT_EQ(arDetectMarkerLite(image.data(), 100, &info, &num), 0);
        const ARMarkerInfo *found = findId(info, num, 1);
        ASSERT_NE(found, nullptr);
        double ideal[4][2];
        truthCornersIdeal(cam, m, ideal);
        for (int k = 0; k < 4; k++) {
            if (k == c.corner) continue;
            EXPECT_LT(distance(found->vertex[(4 - found->dir + k) % 4], ideal[k]), 0.5) << "corner " << k;
        }
    }
}

// A background at the threshold binarises into noise; the markers on it
// are found all the same (the far one only on the full image), and none of
// the specks becomes a square.
TEST_F(Detect, BackgroundAtTheThresholdStillGivesItsMarkers)
{
    const PlacedMarker near = placeMarker(cam, 0, 200, 200, 500, 30, 10, 20);
    const PlacedMarker far = placeMarker(cam, 4, 470, 330, 1500, 50, 80, 200);
    FrameLook look;
    look.background = 100;
    look.noise = 8;
    look.blur = 0;
    const std::vector<unsigned char> image = renderFrame(cam, {near, far}, look);
    for (int half = 0; half < 2; half++) {
        SCOPED_TRACE(half ? "half image" : "full image");
        arImageProcMode = half ? AR_IMAGE_PROC_IN_HALF : AR_IMAGE_PROC_IN_FULL;
        ARMarkerInfo *info = nullptr;
        int num = 0;
        ASSERT_EQ(arDetectMarkerLite(const_cast<unsigned char *>(image.data()), 100, &info, &num), 0);
        EXPECT_LE(num, 4);
        const PlacedMarker *placed[2] = {&near, &far};
        const int ids[2] = {0, 2};
        for (int k = 0; k < 2 - half; k++) {
            const ARMarkerInfo *found = findId(info, num, ids[k]);
            ASSERT_NE(found, nullptr) << "marker " << k;
            double ideal[4][2];
            truthCornersIdeal(cam, *placed[k], ideal);
            for (int c = 0; c < 4; c++) {
                EXPECT_LT(distance(found->vertex[(4 - found->dir + c) % 4], ideal[c]), 0.5) << "marker " << k << " corner " << c;
            }
        }
    }
}

// A pattern without variance matches nothing; grey matching finds the
// same marker as colour matching.
TEST_F(Detect, FlatPatternMatchesNothingAndGreyMatchingAgrees)
{
    const PlacedMarker m = placeMarker(cam, 4, 320, 240, 500, 20, 0, 0);
    std::vector<unsigned char> image = renderFrame(cam, {m});
    ARMarkerInfo *info = nullptr;
    int num = 0;
    arTemplateMatchingMode = AR_TEMPLATE_MATCHING_BW;
    ASSERT_EQ(arDetectMarkerLite(image.data(), 100, &info, &num), 0);
    arTemplateMatchingMode = AR_TEMPLATE_MATCHING_COLOR;
    ASSERT_EQ(num, 1);
    EXPECT_EQ(info[0].id, 2);
    EXPECT_GT(info[0].cf, 0.8);

    freeAllPatterns();
    const std::string flat = scratchDir() + "/patt.flat";
    FILE *f = std::fopen(flat.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 3072; i++) std::fprintf(f, "%4d%s", 128, i % 16 == 15 ? "\n" : "");
    std::fclose(f);
    ASSERT_EQ(arLoadPatt(flat.c_str()), 0);
    ASSERT_EQ(arDetectMarkerLite(image.data(), 100, &info, &num), 0);
    ASSERT_EQ(num, 1);
    EXPECT_EQ(info[0].id, -1);
    EXPECT_EQ(info[0].cf, 0.0);
    freeAllPatterns();
    loadRolePatterns({0, 3, 4, 7});
}

// A registered interior inside a thin frame is not a marker: the border
// band must be dark.
TEST_F(Detect, ThinFrameAroundAPatternIsNoMarker)
{
    const PlacedMarker m = placeMarker(cam, 0, 320, 240, 450, 15, 0, 10);
    std::vector<unsigned char> image = renderThinFramed(cam, 0, m.pose);
    ARMarkerInfo *info = nullptr;
    int num = 0;
    ASSERT_EQ(arDetectMarkerLite(image.data(), 100, &info, &num), 0);
    EXPECT_GE(num, 1);
    for (int i = 0; i < num; i++) EXPECT_EQ(info[i].id, -1) << "cf " << info[i].cf;
}

// Dark regions on a rendered background: under AR_AREA_MIN or over
// AR_AREA_MAX dark pixels, or with a corner on the outermost pixel rows or
// columns, they are no markers; just inside, they are listed (as squares
// without an id: their interiors match nothing). The area is measured on
// the outline: the pixel count for a rectangle, a little over it for a
// rectangle with a pixel more or less (69.2 for 69 pixels, 100001.4 for
// 100001).
TEST_F(Detect, AreaLimitsAndTheImageEdgeRuleSquaresOut)
{
    struct Case {
        const char *name;
        bool diamond; // a square standing on a corner, centred at (x, y), half-diagonal w
        int x, y, w, h;
        int extra; // -1: the rectangle's top left pixel light; 1: a pixel more above its top side
        int listed;
    };
    const Case cases[] = {
        {"69 pixels: 7 x 10 less a corner", false, 300, 200, 7, 10, -1, 0},
        {"70 pixels", false, 300, 200, 7, 10, 0, 1},
        {"79 pixels: 8 x 10 less a corner, still a square", false, 300, 200, 8, 10, -1, 1},
        {"100000 pixels", false, 190, 40, 250, 400, 0, 1},
        {"100001 pixels: 250 x 400 and one more", false, 190, 40, 250, 400, 1, 0},
        {"corner on the left column", true, 30, 240, 30, 0, 0, 0},
        {"corner a pixel from the left", true, 31, 240, 30, 0, 0, 1},
        {"corner on the right column", true, 609, 240, 30, 0, 0, 0},
        {"corner a pixel from the right", true, 608, 240, 30, 0, 0, 1},
        {"corner on the top row", true, 320, 30, 30, 0, 0, 0},
        {"corner a pixel from the top", true, 320, 31, 30, 0, 0, 1},
        {"corner on the bottom row", true, 320, 449, 30, 0, 0, 0},
        {"corner a pixel from the bottom", true, 320, 448, 30, 0, 0, 1},
    };
    const std::vector<unsigned char> background = renderFrame(cam, {});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> image = background;
        for (int y = 0; y < 480; y++) {
            for (int x = 0; x < 640; x++) {
                bool dark = c.diamond ? std::abs(x - c.x) + std::abs(y - c.y) <= c.w
                                      : x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                if (c.extra == -1 && x == c.x && y == c.y) dark = false;
                if (c.extra == 1 && x == c.x + c.w / 2 && y == c.y - 1) dark = true;
                if (dark) std::memset(&image[(static_cast<size_t>(y) * 640 + x) * 3], 30, 3);
            }
        }
        ARMarkerInfo *info = nullptr;
        int num = -1;
        ASSERT_EQ(arDetectMarkerLite(image.data(), 100, &info, &num), 0);
        EXPECT_EQ(num, c.listed);
        if (num == 1) {
            if (!c.diamond) {
                EXPECT_EQ(info[0].area, c.w * c.h + c.extra);
            }
            EXPECT_EQ(info[0].id, -1);
        }
    }

    // A marker whose border runs over the left edge is not found; a few
    // pixels further in it is.
    for (double left : {-3.0, 3.0}) {
        SCOPED_TRACE(left);
        // Moves the marker along x until its leftmost corner is at `left`.
        double u = 100, minX = 0;
        PlacedMarker m;
        for (int step = 0; step < 4; step++) {
            m = placeMarker(cam, 3, u, 240, 600, 0, 0, 0);
            double corners[4][2];
            truthCorners(cam, m, corners);
            minX = std::min(std::min(corners[0][0], corners[1][0]), std::min(corners[2][0], corners[3][0]));
            u += left - minX;
        }
        ASSERT_NEAR(minX, left, 0.2);
        std::vector<unsigned char> image = renderFrame(cam, {m});
        ARMarkerInfo *info = nullptr;
        int num = 0;
        ASSERT_EQ(arDetectMarkerLite(image.data(), 100, &info, &num), 0);
        EXPECT_EQ(findId(info, num, 1) != nullptr, left > 0);
    }
}

// A light card over one corner bends the edge near it along the card's
// outline. The hidden corner is rebuilt from the visible parts of its two
// sides: a marker found carries every corner within 2 px of the truth, the
// covered one included; one too badly covered to tell loses its id.
TEST_F(Detect, CoveredCornerIsRebuiltFromItsSides)
{
    struct Case {
        double u, v, distance, tilt, axis, roll;
    };
    const Case poses[] = {{300, 250, 600, 25, 20, 35}, {420, 200, 450, 35, 120, 200}, {250, 300, 800, 15, 60, 290},
                          {350, 220, 350, 40, 10, 120}};
    const double radii[] = {0.18, 0.25};
    const int values[] = {120, 170};
    int found = 0, cases = 0;
    for (const Case &p : poses) {
        const PlacedMarker m = placeMarker(cam, 3, p.u, p.v, p.distance, p.tilt, p.axis, p.roll);
        double truth[4][2], ideal[4][2];
        truthCorners(cam, m, truth);
        truthCornersIdeal(cam, m, ideal);
        const double side = distance(truth[0], truth[1]);
        for (int corner = 0; corner < 4; corner++) {
            for (double radius : radii) {
                for (int value : values) {
                    SCOPED_TRACE(testing::Message() << "roll " << p.roll << ", corner " << corner << ", radius "
                                                    << radius << ", value " << value);
                    FrameLook look;
                    // Off the corner a little, towards the outside.
                    const double cx = 0.25 * (truth[0][0] + truth[1][0] + truth[2][0] + truth[3][0]);
                    const double cy = 0.25 * (truth[0][1] + truth[1][1] + truth[2][1] + truth[3][1]);
                    const double k = 1 + 0.04 * side / std::hypot(truth[corner][0] - cx, truth[corner][1] - cy);
                    look.discs.push_back({cx + (truth[corner][0] - cx) * k, cy + (truth[corner][1] - cy) * k,
                                          radius * side, value});
                    look.seed = static_cast<unsigned>(cases + 7);
                    std::vector<unsigned char> image = renderFrame(cam, {m}, look);
                    ARMarkerInfo *info = nullptr;
                    int num = 0;
                    ASSERT_EQ(arDetectMarkerLite(image.data(), 100, &info, &num), 0);
                    cases++;
                    const ARMarkerInfo *hit = findId(info, num, 1);
                    if (hit == nullptr) continue;
                    found++;
                    for (int c = 0; c < 4; c++) {
                        EXPECT_LT(distance(hit->vertex[(4 - hit->dir + c) % 4], ideal[c]), 2.0) << "corner " << c;
                    }
                }
            }
        }
    }
    // Most covers leave enough of both sides.
    EXPECT_GE(found, cases * 9 / 10);
}

// A marker on a black clipboard: its square lies inside the board's
// bigger dark square. The marker is found with its corners; the board may
// be listed too, without an id.
TEST_F(Detect, MarkerInsideADarkFrameIsFound)
{
    struct Case {
        int role;
        double distance, tilt, axis, roll;
        int board;
        double boardWidth;
    };
    const Case cases[] = {{0, 500, 0, 0, 10, 30, 200},  {3, 700, 35, 60, 100, 20, 160},
                          {4, 450, 20, 120, 250, 60, 240}, {7, 900, 45, 10, 40, 40, 200}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "role " << c.role << " at " << c.distance << " mm, board " << c.board);
        const PlacedMarker m = placeMarker(cam, c.role, 320, 240, c.distance, c.tilt, c.axis, c.roll);
        FrameLook look;
        look.board = c.board;
        look.boardWidth = c.boardWidth;
        std::vector<unsigned char> image = renderFrame(cam, {m}, look);
        ARMarkerInfo *info = nullptr;
        int num = 0;
        arDetectMarkerResetHistory();
        ASSERT_EQ(arDetectMarker(image.data(), 100, &info, &num), 0);
        int id = -1;
        for (int k = 0; k < 4; k++) {
            if (roles[k] == c.role) id = k;
        }
        const ARMarkerInfo *found = findId(info, num, id);
        ASSERT_NE(found, nullptr);
        double ideal[4][2];
        truthCornersIdeal(cam, m, ideal);
        for (int k = 0; k < 4; k++) {
            EXPECT_LT(distance(found->vertex[(4 - found->dir + k) % 4], ideal[k]), 0.5) << "corner " << k;
        }
        for (int i = 0; i < num; i++) {
            if (&info[i] != found) {
                EXPECT_EQ(info[i].id, -1);
            }
        }
    }
}

// Uneven light: a strong gradient across the frame, or a shadow over part
// of the sheet, leaves the paper round a border below the threshold. The
// marker is found all the same, with its corners; the threshold picture
// stays the global one.
TEST_F(Detect, UnevenLightStillGivesTheMarker)
{
    struct Case {
        const char *name;
        double gainFrom, gainTo, gainAngle; // the gradient
        double shadowGain, shadowAngle;      // a shadow edge through the marker's centre
        double u, v, distance, tilt;
    };
    const Case cases[] = {
        {"gradient, marker on the dark side", 0.3, 1.15, 0, 1, 0, 150, 240, 500, 20},
        {"gradient, marker in the dark corner", 0.3, 1.15, 45, 1, 0, 160, 140, 900, 40},
        {"gradient, far and tilted", 0.3, 1.15, 180, 1, 0, 500, 260, 1200, 45},
        {"deep shadow over half the sheet", 1, 1, 0, 0.4, 30, 320, 240, 600, 20},
        {"shadow over half the sheet", 1, 1, 0, 0.55, 200, 300, 260, 800, 35},
        {"shadow over the whole sheet", 1, 1, 0, 0.35, 0, 520, 240, 700, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PlacedMarker m = placeMarker(cam, 4, c.u, c.v, c.distance, c.tilt, 30, 25);
        FrameLook look;
        look.gainFrom = c.gainFrom;
        look.gainTo = c.gainTo;
        look.gainAngleDeg = c.gainAngle;
        look.shadowGain = c.shadowGain;
        look.shadowAngleDeg = c.shadowAngle;
        look.shadowX = c.u;
        look.shadowY = c.v;
        if (c.shadowGain < 0.4) look.shadowX = c.u - 100; // the whole sheet
        std::vector<unsigned char> image = renderFrame(cam, {m}, look);
        arDebug = 1;
        ARMarkerInfo *info = nullptr;
        int num = 0;
        ASSERT_EQ(arDetectMarkerLite(image.data(), 100, &info, &num), 0);
        arDebug = 0;
        const ARMarkerInfo *found = findId(info, num, 2);
        ASSERT_NE(found, nullptr);
        double ideal[4][2];
        truthCornersIdeal(cam, m, ideal);
        for (int k = 0; k < 4; k++) {
            EXPECT_LT(distance(found->vertex[(4 - found->dir + k) % 4], ideal[k]), 1.5) << "corner " << k;
        }
        for (int i = 0; i < num; i++) {
            if (&info[i] != found) {
                EXPECT_EQ(info[i].id, -1);
            }
        }
        // The threshold picture is the global one.
        ASSERT_NE(arImage, nullptr);
        for (size_t i = 0; i < image.size(); i += 3 * 97) {
            const int sum = image[i] + image[i + 1] + image[i + 2];
            ASSERT_EQ(arImage[i], sum <= 300 ? 255 : 0) << i;
        }
    }
}

// The local threshold searches dark regions that may hide a marker in a
// shadow; a textured surface (a region with many sizeable holes) is not
// one. The same shadowed sheet is found on a flat background and missed
// once light spots pit the shadowed background, until the texture limit
// is raised.
TEST_F(Detect, TexturedDarkRegionsAreNotSearchedAgain)
{
    const PlacedMarker m = placeMarker(cam, 4, 520, 240, 700, 10, 30, 25);
    FrameLook look;
    look.shadowGain = 0.45; // paper just below the threshold, white spots above it
    look.shadowX = 420;
    look.shadowY = 240;
    const std::vector<unsigned char> flat = renderFrame(cam, {m}, look);
    for (double x : {435.0, 620.0}) {
        for (double y : {30.0, 75.0, 120.0, 360.0, 405.0, 450.0}) look.discs.push_back({x, y, 7, 255});
    }
    const std::vector<unsigned char> pitted = renderFrame(cam, {m}, look);

    ARTracker *t = arTrackerCreate();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(arTrackerSetCamera(t, &cam), 0);
    ASSERT_EQ(arTrackerLoadPatt(t, rolePatternFile(4).c_str()), 0);
    auto found = [&](const std::vector<unsigned char> &image) {
        ARMarkerInfo *info = nullptr;
        int num = 0;
        EXPECT_EQ(arTrackerDetectLite(t, image.data(), 100, &info, &num), 0);
        return findId(info, num, 0) != nullptr;
    };
    EXPECT_TRUE(found(flat));
    EXPECT_FALSE(found(pitted));
    ASSERT_EQ(arTrackerSetParam(t, "detect.local.textureHoles", 20), 0);
    EXPECT_TRUE(found(pitted));
    // It is the local threshold that finds it.
    ASSERT_EQ(arTrackerSetParam(t, "detect.local.searchMinBox", 1e7), 0);
    EXPECT_FALSE(found(flat));
    arTrackerDestroy(t);
}

// Webcam blur on markers seen at a grazing angle: the square is found with
// its corners where they are, and its id, also far away at blur 1.5.
TEST_F(Detect, BlurredGrazingMarkerKeepsItsCorners)
{
    struct Case {
        double blur, distance, tilt, axis;
        bool readable;
    };
    const Case cases[] = {
        {1.0, 600, 65, 0, true},   {1.0, 800, 70, 90, true},  {1.5, 500, 65, 45, true},
        {1.5, 700, 60, 120, true}, {1.0, 1200, 65, 10, true}, {1.5, 1500, 65, 0, true},
        {1.0, 1500, 65, 30, true}, {1.5, 1500, 60, 100, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "blur " << c.blur << ", " << c.distance << " mm, tilt " << c.tilt);
        const PlacedMarker m = placeMarker(cam, 7, 330, 230, c.distance, c.tilt, c.axis, 20);
        FrameLook look;
        look.blur = c.blur;
        std::vector<unsigned char> image = renderFrame(cam, {m}, look);
        ARMarkerInfo *info = nullptr;
        int num = 0;
        ASSERT_EQ(arDetectMarkerLite(image.data(), 100, &info, &num), 0);
        const ARMarkerInfo *found = findId(info, num, 3);
        if (c.readable) {
            ASSERT_NE(found, nullptr);
        }
        double ideal[4][2];
        truthCornersIdeal(cam, m, ideal);
        for (int i = 0; i < num; i++) {
            if (info[i].id < 0) continue;
            EXPECT_EQ(info[i].id, 3);
            for (int k = 0; k < 4; k++) {
                EXPECT_LT(distance(info[i].vertex[(4 - info[i].dir + k) % 4], ideal[k]), 1.0) << "corner " << k;
            }
        }
    }
}

// A marker on a dark, speckled surround just below the threshold is found
// by the global threshold and again by the local one, which searches the
// surround: it is listed once.
TEST_F(Detect, MarkerSeenByBothThresholdsIsListedOnce)
{
    struct Case {
        const char *name;
        int background;
        double u, v, distance, tilt;
    };
    const Case cases[] = {
        {"near, background 95", 95, 300, 220, 450, 20},
        {"far, background 92", 92, 380, 260, 900, 40},
        {"near, background 98", 98, 260, 250, 500, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PlacedMarker m = placeMarker(cam, 0, c.u, c.v, c.distance, c.tilt, 15, 35);
        FrameLook look;
        look.background = c.background;
        // Dark gaps all over the surround give it local contrast.
        for (int y = 20; y < 480; y += 37) {
            for (int x = 15 + (y % 3) * 9; x < 640; x += 41) look.discs.push_back({double(x), double(y), 4, 25});
        }
        std::vector<unsigned char> image = renderFrame(cam, {m}, look);
        ARMarkerInfo *info = nullptr;
        int num = 0;
        ASSERT_EQ(arDetectMarkerLite(image.data(), 100, &info, &num), 0);
        int withId = 0;
        for (int i = 0; i < num; i++) withId += info[i].id >= 0;
        ASSERT_NE(findId(info, num, 0), nullptr);
        EXPECT_EQ(withId, 1);
    }
}

// A 320 x 240 webcam, a marker 120-165 px wide, and a shadow edge crossing
// its black border near a corner or mid-side, at many angles. The shadowed
// paper joins the border for the global threshold; the marker is found all
// the same, however far its lit part reaches from the shadow, with its
// corners where they are.
TEST(DetectWebcam, ShadowEdgeAcrossTheBorderKeepsTheCorners)
{
    freeAllPatterns();
    loadRolePatterns({0, 3, 4, 7}); // ids 0..3
    ARParam cam = sceneCamera(320, 240, 350.0, 120.0);
    arInitCparam(&cam);
    arImageProcMode = AR_IMAGE_PROC_IN_FULL;
    struct Pose {
        double u, v, distance, tilt, axis, roll;
    };
    const Pose poses[] = {{160, 120, 175, 10, 30, 20}, {150, 125, 200, 25, 120, 70}, {140, 118, 230, 5, 0, 0}};
    int cases = 0, found = 0;
    for (const Pose &p : poses) {
        const PlacedMarker m = placeMarker(cam, 4, p.u, p.v, p.distance, p.tilt, p.axis, p.roll);
        double truth[4][2], ideal[4][2];
        truthCorners(cam, m, truth);
        truthCornersIdeal(cam, m, ideal);
        const double cx = 0.25 * (truth[0][0] + truth[1][0] + truth[2][0] + truth[3][0]);
        const double cy = 0.25 * (truth[0][1] + truth[1][1] + truth[2][1] + truth[3][1]);
        for (int side = 0; side < 4; side++) {
            for (double along : {0.1, 0.5}) {
                for (int angle = 0; angle < 360; angle += 45) {
                    SCOPED_TRACE(testing::Message() << "roll " << p.roll << ", side " << side << " at " << along
                                                    << ", angle " << angle);
                    const double *a = truth[side], *b = truth[(side + 1) % 4];
                    const double px = a[0] + along * (b[0] - a[0]), py = a[1] + along * (b[1] - a[1]);
                    FrameLook look;
                    look.shadowGain = 0.4;
                    look.shadowAngleDeg = angle;
                    look.shadowX = px + 0.1 * (cx - px); // in the border
                    look.shadowY = py + 0.1 * (cy - py);
                    look.seed = static_cast<unsigned>(cases + 3);
                    std::vector<unsigned char> image = renderFrame(cam, {m}, look);
                    arDetectMarkerResetHistory();
                    ARMarkerInfo *info = nullptr;
                    int num = 0;
                    ASSERT_EQ(arDetectMarkerLite(image.data(), 100, &info, &num), 0);
                    cases++;
                    const ARMarkerInfo *hit = findId(info, num, 2);
                    if (hit == nullptr) continue;
                    found++;
                    for (int c = 0; c < 4; c++) {
                        EXPECT_LT(distance(hit->vertex[(4 - hit->dir + c) % 4], ideal[c]), 2.0) << "corner " << c;
                    }
                }
            }
        }
    }
    // The few left are squares whose interior the shadow leaves unread.
    EXPECT_GE(found, cases * 19 / 20) << "found " << found << " of " << cases;
    freeAllPatterns();
}
