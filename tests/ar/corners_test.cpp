// The corners before the look: what the refinement and the search for
// squares do on rendered frames with known truth where light, a wandering
// edge or the size of the frame could cost a marker or its corners.
#include "frames.h"
#include "scene.h"

#include <ar/artracker.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using TrackerPtr = std::unique_ptr<ARTracker, void (*)(ARTracker *)>;

// A tracker for `cam` with the patterns of `roles` (ids 0, 1, ...).
TrackerPtr makeTracker(const ARParam &cam, const std::vector<int> &roles)
{
    TrackerPtr t(arTrackerCreate(), arTrackerDestroy);
    ARParam c = cam;
    EXPECT_EQ(arTrackerSetCamera(t.get(), &c), 0);
    for (int role : roles) EXPECT_GE(arTrackerLoadPatt(t.get(), rolePatternFile(role).c_str()), 0);
    return t;
}

std::vector<ARMarkerInfo> detectAll(ARTracker *t, const std::vector<unsigned char> &image)
{
    arTrackerResetHistory(t);
    ARMarkerInfo *info = nullptr;
    int num = 0;
    EXPECT_EQ(arTrackerDetect(t, image.data(), 100, &info, &num), 0);
    return std::vector<ARMarkerInfo>(info, info + num);
}

// The record of pattern `id`, or null.
const ARMarkerInfo *withId(const std::vector<ARMarkerInfo> &records, int id)
{
    for (const ARMarkerInfo &m : records) {
        if (m.id == id) return &m;
    }
    return nullptr;
}

// The largest distance of a record's corners (in its pattern's order)
// from the truth (ideal).
double worstCorner(const ARMarkerInfo &m, const double truth[4][2])
{
    double worst = 0;
    for (int k = 0; k < 4; k++) {
        const double *v = m.vertex[(4 - m.dir + k) % 4];
        worst = std::max(worst, std::hypot(v[0] - truth[k][0], v[1] - truth[k][1]));
    }
    return worst;
}

// Grey of every pixel times `gain(x, y)`.
template <class Gain>
void light(std::vector<unsigned char> &image, int w, int h, Gain gain)
{
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            unsigned char *p = &image[(static_cast<size_t>(y) * w + x) * 3];
            const double g = gain(x, y);
            for (int c = 0; c < 3; c++) p[c] = static_cast<unsigned char>(std::min(255L, std::lround(p[c] * g)));
        }
    }
}

} // namespace

// A close-up at 320 x 240 (a marker about 145 px wide) with a soft shadow
// edge across the sheet and half the interior (0.86 of the light behind
// it). Beside the shadow edge the border's outer edge wanders: bulged out
// by up to 4 px over a third of the side, then back on its line. That is
// no covered corner: the side is fitted whole and every corner stays
// within a pixel of the truth (fitted as covered, one landed 2.4-3.7 px
// off).
TEST(Corners, AnEdgeThatWandersBesideAShadowEdgeIsNoCover)
{
    const ARParam cam = sceneCamera(320, 240, 350.0, 100.0);
    TrackerPtr t = makeTracker(cam, {4});
    struct Case {
        int side;        // the side whose edge wanders
        double from, to; // where along it (share of the side)
        double roll;
    };
    const Case cases[] = {{2, 0.32, 0.66, 0},  {1, 0.39, 0.72, 15}, {0, 0.38, 0.72, 40},
                          {3, 0.42, 0.76, 70}, {2, 0.31, 0.66, 25}, {0, 0.34, 0.68, 55}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "side " << c.side << " from " << c.from << " to " << c.to << ", roll "
                                        << c.roll);
        const PlacedMarker m = placeMarker(cam, 4, 160, 120, 185, 8, 30, c.roll);
        double truth[4][2], ideal[4][2];
        truthCorners(cam, m, truth);
        truthCornersIdeal(cam, m, ideal);
        FrameLook look;
        look.background = 120;
        look.blur = 1.0;
        std::vector<unsigned char> image = renderFrame(cam, {m}, look);
        const double cx = 0.25 * (truth[0][0] + truth[1][0] + truth[2][0] + truth[3][0]);
        const double cy = 0.25 * (truth[0][1] + truth[1][1] + truth[2][1] + truth[3][1]);
        const double *a = truth[c.side], *b = truth[(c.side + 1) % 4];
        const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
        const double tx = (b[0] - a[0]) / len, ty = (b[1] - a[1]) / len;
        double nx = ty, ny = -tx; // outwards
        if (nx * (0.5 * (a[0] + b[0]) - cx) + ny * (0.5 * (a[1] + b[1]) - cy) < 0) {
            nx = -nx;
            ny = -ny;
        }
        // The edge bulges out: each pixel near the side takes the grey
        // from up to 4 px further in, less with its distance from the edge.
        const std::vector<unsigned char> flat = image;
        auto grey = [&](double x, double y) {
            x = std::clamp(x, 0.0, cam.xsize - 1.001);
            y = std::clamp(y, 0.0, cam.ysize - 1.001);
            const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
            const double fx = x - x0, fy = y - y0;
            auto at = [&](int i, int j) { return static_cast<double>(flat[(static_cast<size_t>(j) * cam.xsize + i) * 3]); };
            return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                   (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
        };
        for (int y = 0; y < cam.ysize; y++) {
            for (int x = 0; x < cam.xsize; x++) {
                const double s = ((x - a[0]) * tx + (y - a[1]) * ty) / len, d = (x - a[0]) * nx + (y - a[1]) * ny;
                if (s < c.from || s > c.to || std::fabs(d) > 8) continue;
                const double shift = 4.0 * std::sin(M_PI * (s - c.from) / (c.to - c.from)) * (1 - std::fabs(d) / 8);
                const double v = grey(x - nx * shift, y - ny * shift);
                unsigned char *p = &image[(static_cast<size_t>(y) * cam.xsize + x) * 3];
                p[0] = p[1] = p[2] = static_cast<unsigned char>(std::lround(v));
            }
        }
        // The soft shadow edge: through the middle of the wander and the
        // marker's centre, 16 px wide.
        const double mid = 0.5 * (c.from + c.to);
        const double px = a[0] + mid * (b[0] - a[0]), py = a[1] + mid * (b[1] - a[1]);
        const double ex = cx - px, ey = cy - py, el = std::hypot(ex, ey);
        const double sx = -ey / el, sy = ex / el; // the shadow's side
        light(image, cam.xsize, cam.ysize, [&](int x, int y) {
            const double depth = std::clamp(((x - px) * sx + (y - py) * sy) / 16.0 + 0.5, 0.0, 1.0);
            return 1.0 - 0.14 * depth;
        });
        const std::vector<ARMarkerInfo> records = detectAll(t.get(), image);
        const ARMarkerInfo *found = withId(records, 0);
        EXPECT_NE(found, nullptr);
        if (found != nullptr) {
            EXPECT_LT(worstCorner(*found, ideal), 1.0);
        }
    }
}

// A dim photo: the paper reads 107 grey in the middle and 90 at the
// frame's corners, round the threshold of 100, so the dark paper at the
// edges joins the borders of the markers there into one region round the
// frame. Its box's centre falls inside the middle marker's square; the
// region is searched with the local threshold all the same, and all six
// markers are found.
TEST(Corners, ADimFramesDarkEdgesAreSearchedWhereverTheirBoxsCentreFalls)
{
    const ARParam cam = testCamera();
    const std::vector<int> roles = {0, 1, 2, 3, 4, 5};
    TrackerPtr t = makeTracker(cam, roles);
    const double where[6][3] = {{320, 240, 650}, {470, 250, 700}, {90, 80, 750},
                                {560, 90, 800},  {100, 400, 700}, {540, 400, 750}};
    std::vector<PlacedMarker> markers;
    for (int i = 0; i < 6; i++) {
        markers.push_back(placeMarker(cam, roles[static_cast<size_t>(i)], where[i][0], where[i][1], where[i][2], 15,
                                      30 * i, 20 * i + 5));
    }
    const std::vector<unsigned char> image = renderDimFrame(cam, markers);
    const std::vector<ARMarkerInfo> records = detectAll(t.get(), image);
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(testing::Message() << "marker " << i);
        const ARMarkerInfo *found = withId(records, i);
        EXPECT_NE(found, nullptr);
        if (found == nullptr) continue;
        double ideal[4][2];
        truthCornersIdeal(cam, markers[static_cast<size_t>(i)], ideal);
        EXPECT_LT(worstCorner(*found, ideal), 1.0);
    }
}

// A close-up whose border holds more than AR_AREA_MAX dark pixels: found
// in a frame bigger than 640 x 480, where the limit grows with the frame's
// area; at 640 x 480 the documented limit holds.
TEST(Corners, ALargeCloseUpIsFoundInABigFrame)
{
    struct Case {
        int w, h;
        double side; // px
        bool found;
    };
    const Case cases[] = {{1280, 720, 520, true}, {1920, 1080, 800, true}, {640, 480, 420, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << ", " << c.side << " px");
        const double focal = 700.0 * c.w / 640;
        const ARParam cam = sceneCamera(c.w, c.h, focal, 30.0 * 640 / c.w);
        TrackerPtr t = makeTracker(cam, {3});
        const PlacedMarker m = placeMarker(cam, 3, 0.5 * c.w, 0.5 * c.h, focal * 80.0 / c.side, 10, 20, 15);
        double ideal[4][2];
        truthCornersIdeal(cam, m, ideal);
        const double side = std::hypot(ideal[1][0] - ideal[0][0], ideal[1][1] - ideal[0][1]);
        EXPECT_GT(0.75 * side * side, AR_AREA_MAX);
        const std::vector<ARMarkerInfo> records = detectAll(t.get(), renderFrame(cam, {m}));
        const ARMarkerInfo *found = withId(records, 0);
        EXPECT_EQ(found != nullptr, c.found);
        if (found != nullptr) {
            EXPECT_LT(worstCorner(*found, ideal), 1.0);
        }
    }
}
