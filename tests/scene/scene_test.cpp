// The renderer's frames agree with the camera model they claim.
#include "scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

ARParam workedCamera()
{
    ARParam c{};
    c.xsize = 640;
    c.ysize = 480;
    double mat[3][4] = {{700.95147029922452, 0, 316.5, 0}, {0, 726.09418165353668, 241.5, 0}, {0, 0, 1, 0}};
    std::memcpy(c.mat, mat, sizeof mat);
    double dist[4] = {318.5, 263.5, 26.2, 1.0127565206658486};
    std::memcpy(c.dist_factor, dist, sizeof dist);
    return c;
}

ARParam noDistortion(ARParam c)
{
    c.dist_factor[2] = 0;
    c.dist_factor[3] = 1;
    return c;
}

// Dark mass (paper 255 minus value, over 255) and its centroid.
struct Mass {
    double area = 0, x = 0, y = 0;
};

Mass darkMass(const std::vector<unsigned char> &bgr, int w, int h, int paper)
{
    Mass m;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double d = (paper - bgr[(static_cast<size_t>(y) * w + x) * 3]) / static_cast<double>(paper);
            m.area += d;
            m.x += d * x;
            m.y += d * y;
        }
    m.x /= m.area;
    m.y /= m.area;
    return m;
}

// Area and centroid of a simple polygon.
Mass polygon(const double p[4][2])
{
    Mass m;
    double a = 0, cx = 0, cy = 0;
    for (int i = 0; i < 4; i++) {
        const double *p0 = p[i], *p1 = p[(i + 1) % 4];
        double cr = p0[0] * p1[1] - p1[0] * p0[1];
        a += cr;
        cx += (p0[0] + p1[0]) * cr;
        cy += (p0[1] + p1[1]) * cr;
    }
    m.area = std::fabs(a / 2);
    m.x = cx / (3 * a);
    m.y = cy / (3 * a);
    return m;
}

TEST(SceneDistortion, WorkedValuesAndRoundTrip)
{
    ARParam c = workedCamera();
    struct Case {
        double ox, oy, ix, iy;
    } cases[] = {{0, 0, -12.3869, -10.2479}, {639, 479, 649.0576, 485.7626}, {100, 50, 97.0473, 47.1149}};
    for (const Case &k : cases) {
        double ix, iy, ox, oy;
        sceneObserv2Ideal(c.dist_factor, k.ox, k.oy, &ix, &iy);
        EXPECT_NEAR(ix, k.ix, 1e-4);
        EXPECT_NEAR(iy, k.iy, 1e-4);
        sceneIdeal2Observ(c.dist_factor, ix, iy, &ox, &oy);
        EXPECT_NEAR(ox, k.ox, 1e-9);
        EXPECT_NEAR(oy, k.oy, 1e-9);
    }
    double ox, oy;
    sceneIdeal2Observ(c.dist_factor, 0, 0, &ox, &oy);
    EXPECT_NEAR(ox, 10.7487, 1e-4);
    EXPECT_NEAR(oy, 8.8926, 1e-4);
}

// A flat dark square's rendered mass has the area and centroid of its
// projected outline, for poses face-on, tilted, turned and off-centre.
TEST(SceneRender, SquareMatchesProjection)
{
    ARParam cam = noDistortion(workedCamera());
    struct Case {
        double u, v, dist, tilt, axis, roll;
    } cases[] = {{320, 240, 600, 0, 0, 0},    {300.3, 250.7, 450, 40, 20, 10}, {150, 120, 900, 60, 90, -30},
                 {440, 330, 350, 25, 135, 45}, {320, 240, 1500, 65, 0, 0}};
    for (const Case &k : cases) {
        double pose[3][4];
        scenePoseAt(cam, k.u, k.v, k.dist, k.tilt, k.axis, k.roll, pose);
        ScenePlane sq;
        std::memcpy(sq.pose, pose, sizeof pose);
        sq.width = sq.height = 80;
        sq.value = 0;
        SceneOptions opt;
        opt.background = 255;
        auto img = sceneRender(cam, {sq}, {}, opt);
        double corners[4][2];
        sceneMarkerCorners(cam, pose, 80, corners);
        Mass got = darkMass(img, cam.xsize, cam.ysize, 255), want = polygon(corners);
        SCOPED_TRACE(testing::Message() << "dist " << k.dist << " tilt " << k.tilt);
        // 8-bit rounding of edge pixels limits the agreement
        EXPECT_NEAR(got.area, want.area, 0.002 * want.area + 0.5);
        EXPECT_NEAR(got.x, want.x, 0.01);
        EXPECT_NEAR(got.y, want.y, 0.01);
    }
}

// The lens distortion moves what is drawn exactly where the model says.
TEST(SceneRender, DistortionIsApplied)
{
    ARParam cam = workedCamera();
    cam.dist_factor[2] = 80; // strong, so the shift is large
    double pose[3][4];
    scenePoseAt(cam, 40, 40, 2000, 0, 0, 0, pose);
    ScenePlane sq;
    std::memcpy(sq.pose, pose, sizeof pose);
    sq.width = sq.height = 20;
    sq.value = 0;
    SceneOptions opt;
    opt.background = 255;
    auto img = sceneRender(cam, {sq}, {}, opt);
    Mass got = darkMass(img, cam.xsize, cam.ysize, 255);
    double ox, oy, ix, iy;
    sceneProject(cam, pose, 0, 0, 0, &ox, &oy);
    sceneProjectIdeal(cam, pose, 0, 0, 0, &ix, &iy);
    EXPECT_NEAR(ox, 40, 1e-6);
    EXPECT_NEAR(oy, 40, 1e-6);
    EXPECT_GT(std::hypot(ix - ox, iy - oy), 10.0);
    // a small square: the centroid of its distorted image is its centre's image
    EXPECT_NEAR(got.x, ox, 0.05);
    EXPECT_NEAR(got.y, oy, 0.05);
}

// Marker texture: border, interior and paper land where the corners say.
TEST(SceneRender, MarkerLayout)
{
    ARParam cam = noDistortion(workedCamera());
    std::vector<unsigned char> interior(4 * 4, 255);
    interior[0] = 0; // top-left cell of the interior is ink
    SceneTexture tex = sceneMarkerTexture(interior, 4, 30, 215, 0.25, 64);
    double pose[3][4];
    scenePose(0, 0, 700, 0, 0, 0, pose); // 80 mm -> about 80 px
    auto img = sceneRender(cam, {sceneMarkerPlane(tex, pose, 80)}, {}, SceneOptions{});
    double c[4][2];
    sceneMarkerCorners(cam, pose, 80, c);
    auto at = [&](double fx, double fy) { // fractions across the marker from its top-left
        double x = c[0][0] + fx * (c[1][0] - c[0][0]), y = c[0][1] + fy * (c[3][1] - c[0][1]);
        return static_cast<int>(img[(static_cast<size_t>(std::lround(y)) * cam.xsize + std::lround(x)) * 3]);
    };
    EXPECT_EQ(at(0.1, 0.5), 30);   // border
    EXPECT_EQ(at(0.3, 0.3), 30);   // inked interior cell, top-left
    EXPECT_EQ(at(0.6, 0.3), 215);  // paper interior cell
    EXPECT_EQ(at(0.7, 0.7), 215);
    EXPECT_EQ(at(-0.1, 0.5), 215); // paper margin
    EXPECT_EQ(at(-0.4, 0.5), 128); // background beyond the sheet
    EXPECT_LT(c[0][0], c[1][0]);   // top-left is left of top-right ...
    EXPECT_LT(c[0][1], c[3][1]);   // ... and above bottom-left
}

// Face-on, a marker's image is its printed face scaled by f / distance: its
// ink mass counts every interior edge, which only the supersampled pixels
// get right.
TEST(SceneRender, MarkerInkMass)
{
    ARParam cam = noDistortion(workedCamera());
    cam.mat[1][1] = cam.mat[0][0]; // square pixels
    for (uint32_t seed : {1u, 2u, 3u}) {
        auto interior = sceneRandomInterior(seed, 5, 60);
        double inkCells = 0, cx = 0, cy = 0; // interior ink and its centroid (mm, marker frame)
        for (int y = 0; y < 60; y++)
            for (int x = 0; x < 60; x++)
                if (interior[y * 60 + x] == 0) {
                    inkCells++;
                    cx += -20 + (x + 0.5) * 40 / 60;
                    cy += 20 - (y + 0.5) * 40 / 60;
                }
        const int ink = 0, paper = 200;
        SceneTexture tex = sceneMarkerTexture(interior, 60, ink, paper, 0.25, 120);
        double pose[3][4];
        scenePoseAt(cam, 310.3, 245.6, 650, 0, 0, 17.0 * seed, pose);
        SceneOptions opt;
        opt.background = paper;
        auto img = sceneRender(cam, {sceneMarkerPlane(tex, pose, 80)}, {}, opt);
        double scale = cam.mat[0][0] / 650; // pixels per mm
        double inkMm2 = 80.0 * 80 * 0.75 + 40.0 * 40 * inkCells / interior.size();
        Mass got = darkMass(img, cam.xsize, cam.ysize, paper);
        EXPECT_NEAR(got.area, inkMm2 * scale * scale, 0.002 * inkMm2 * scale * scale) << seed;
        // the border is symmetric: the ink's centroid is the interior ink's, weighted
        double interiorMm2 = 40.0 * 40 * inkCells / interior.size();
        double mx = cx / inkCells * interiorMm2 / inkMm2, my = cy / inkCells * interiorMm2 / inkMm2, ox, oy;
        sceneProject(cam, pose, mx, my, 0, &ox, &oy);
        EXPECT_NEAR(got.x, ox, 0.01) << seed;
        EXPECT_NEAR(got.y, oy, 0.01) << seed;
    }
}

TEST(SceneRender, NoiseBlurAndLighting)
{
    ARParam cam = noDistortion(workedCamera());
    SceneOptions opt;
    opt.background = 100;
    opt.noiseSigma = 8;
    opt.seed = 7;
    auto a = sceneRender(cam, {}, {}, opt), b = sceneRender(cam, {}, {}, opt);
    EXPECT_EQ(a, b); // deterministic for a seed
    double s = 0, s2 = 0, n = cam.xsize * cam.ysize;
    for (size_t i = 0; i < a.size(); i += 3) {
        s += a[i];
        s2 += a[i] * a[i];
    }
    EXPECT_NEAR(s / n, 100, 0.1);
    EXPECT_NEAR(std::sqrt(s2 / n - (s / n) * (s / n)), 8, 0.1);

    SceneOptions lit;
    lit.background = 200;
    lit.gainFrom = 0.3;
    lit.gainTo = 1.15;
    auto g = sceneRender(cam, {}, {}, lit);
    EXPECT_EQ(g[0], 60);
    EXPECT_EQ(g[(cam.xsize - 1) * 3], 230);

    // blur spreads an edge symmetrically and keeps the mass
    ScenePlane sq;
    scenePose(0, 0, 600, 0, 0, 0, sq.pose);
    sq.width = sq.height = 80;
    sq.value = 0;
    SceneOptions sharp;
    sharp.background = 255;
    SceneOptions soft = sharp;
    soft.blurSigma = 1.5;
    Mass m0 = darkMass(sceneRender(cam, {sq}, {}, sharp), cam.xsize, cam.ysize, 255);
    auto blurred = sceneRender(cam, {sq}, {}, soft);
    Mass m1 = darkMass(blurred, cam.xsize, cam.ysize, 255);
    EXPECT_NEAR(m1.area, m0.area, 0.002 * m0.area);
    EXPECT_NEAR(m1.x, m0.x, 0.01);
    int row = std::lround(m0.y), col = std::lround(m0.x);
    int inside = blurred[(static_cast<size_t>(row) * cam.xsize + col) * 3];
    EXPECT_LT(inside, 5);
}

TEST(SceneRender, OccluderCoversCorner)
{
    ARParam cam = noDistortion(workedCamera());
    ScenePlane sq;
    scenePose(0, 0, 600, 0, 0, 0, sq.pose);
    sq.width = sq.height = 80;
    sq.value = 0;
    double c[4][2];
    sceneMarkerCorners(cam, sq.pose, 80, c);
    SceneOccluder finger;
    finger.x = c[0][0];
    finger.y = c[0][1];
    finger.radius = 12;
    finger.value = 150;
    SceneOptions opt;
    opt.background = 255;
    auto img = sceneRender(cam, {sq}, {finger}, opt);
    auto px = [&](double x, double y) { return img[(static_cast<size_t>(std::lround(y)) * cam.xsize + std::lround(x)) * 3]; };
    EXPECT_EQ(px(c[0][0] + 3, c[0][1] + 3), 150);
    EXPECT_EQ(px(c[1][0] - 3, c[1][1] + 3), 0);
}

TEST(ScenePattern, FileFormatAndRotations)
{
    auto interior = sceneRandomInterior(3, 4, 32);
    std::string path = std::string(FENLOW_BINARY_DIR) + "/scene_test.patt";
    ASSERT_EQ(sceneWritePattern(path.c_str(), interior, 32), 0);
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 196u);
    EXPECT_EQ(lines[48], "");
    EXPECT_EQ(lines[0].size(), 64u);
    std::istringstream all([&] {
        std::string s;
        for (auto &l : lines) s += l + "\n";
        return s;
    }());
    std::vector<int> v;
    for (int x; all >> x;) v.push_back(x);
    ASSERT_EQ(v.size(), 3072u);
    auto T = [&](int h, int r, int c) { return v[h * 768 + r * 16 + c]; };
    for (int h = 1; h < 4; h++)
        for (int r = 0; r < 16; r++)
            for (int c = 0; c < 16; c++) ASSERT_EQ(T(h, r, c), T(h - 1, c, 15 - r));
    // orientation 0 is the interior upright: cell (r, c) = the interior's pixel block
    EXPECT_EQ(T(0, 0, 0), interior[0]);
    EXPECT_EQ(T(0, 15, 3), interior[31 * 32 + 6]);
    std::remove(path.c_str());
}

} // namespace
