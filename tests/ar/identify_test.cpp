// Identification on rendered frames: markers of other design families in
// view must not take the ids of the registered ones, and the registered
// ones must still be found.
#include "designs.h"
#include "families.h"
#include "frames.h"
#include "scene.h"

#include <ar/artracker.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct Placed {
    int id; // registered id, -1 for a marker that is not ours
    double corners[4][2];
};

bool inside(const double q[4][2], const double p[2])
{
    // Either winding: all cross products of one sign.
    int sign = 0;
    for (int i = 0; i < 4; i++) {
        const double *a = q[i], *b = q[(i + 1) % 4];
        const double cross = (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
        const int s = cross > 0 ? 1 : -1;
        if (sign != 0 && s != sign) return false;
        sign = s;
    }
    return true;
}

struct Tally {
    int frames = 0;
    int shown = 0;    // registered markers shown
    int found = 0;    // found with their id
    int wrongId = 0;  // a registered marker taken for another
    int falseIds = 0; // an id on a marker that is not ours
};

using Tracker = std::unique_ptr<ARTracker, void (*)(ARTracker *)>;

// A 64 x 64 interior as one camera view leaves it in a pattern file
// trained from that view: blurred (sigma `blur` pixels, a quarter of a
// cell each), lit from `dim` on one side to full on the other.
std::vector<unsigned char> trainedView(const std::vector<unsigned char> &interior, double blur, double dim)
{
    constexpr int n = 64, reach = 12;
    std::vector<double> kernel(2 * reach + 1);
    double sum = 0;
    for (int k = -reach; k <= reach; k++) sum += kernel[k + reach] = std::exp(-0.5 * k * k / (blur * blur));
    std::vector<double> a(interior.begin(), interior.end()), b(a.size());
    for (int pass = 0; pass < 2; pass++) {
        for (int y = 0; y < n; y++) {
            for (int x = 0; x < n; x++) {
                double acc = 0;
                for (int k = -reach; k <= reach; k++) {
                    const int xx = pass == 0 ? std::clamp(x + k, 0, n - 1) : x;
                    const int yy = pass == 1 ? std::clamp(y + k, 0, n - 1) : y;
                    acc += kernel[k + reach] * a[yy * n + xx];
                }
                b[y * n + x] = acc / sum;
            }
        }
        a.swap(b);
    }
    std::vector<unsigned char> out(a.size());
    for (int y = 0; y < n; y++) {
        for (int x = 0; x < n; x++) {
            const double gain = dim + (1.0 - dim) * x / (n - 1.0);
            out[y * n + x] = static_cast<unsigned char>(std::lround(a[y * n + x] * gain));
        }
    }
    return out;
}

// How the registered pattern files are made: from the designs, or from
// camera views of them (trainedView).
struct Training {
    bool trained = false;
    double blur = 0, dim = 1;
};

// Registers eight members of `family`, then shows frames of one of them
// among three markers of `foreign` (when it is the same family: its
// members beyond the eight registered ones), in the four quarters of the
// frame. The printed markers are always the designs.
Tally run(int family, int foreign, int frames, unsigned seed, const Training &training = {})
{
    const ARParam cam = testCamera();
    Tracker tracker(arTrackerCreate(), arTrackerDestroy);
    arTrackerSetCamera(tracker.get(), &cam);
    auto members = markerFamilyMembers(family, 16, 1000 + family, 64);
    const std::vector<std::vector<unsigned char>> kin(members.begin() + std::min<size_t>(8, members.size()),
                                                     members.end());
    members.resize(std::min<size_t>(8, members.size()));
    for (size_t i = 0; i < members.size(); i++) {
        const std::string path = scratchDir() + "/family-" + std::to_string(family) + "-" + std::to_string(i);
        sceneWritePattern(path.c_str(),
                          training.trained ? trainedView(members[i], training.blur, training.dim) : members[i], 64);
        EXPECT_EQ(arTrackerLoadPatt(tracker.get(), path.c_str()), static_cast<int>(i));
    }
    std::mt19937 g(seed);
    auto uniform = [&g](double a, double b) { return std::uniform_real_distribution<double>(a, b)(g); };
    Tally t;
    for (int f = 0; f < frames; f++) {
        std::vector<SceneTexture> textures;
        std::vector<Placed> placed;
        std::vector<ScenePlane> planes;
        textures.reserve(4);
        const int ours = static_cast<int>(g() % 4);
        for (int q = 0; q < 4; q++) {
            int id = -1;
            std::vector<unsigned char> interior;
            if (q == ours) {
                id = static_cast<int>(g() % members.size());
                interior = members[static_cast<size_t>(id)];
            } else if (foreign == family) {
                interior = kin[g() % kin.size()];
            } else {
                interior = markerFamilyMember(foreign, g(), 64);
            }
            textures.push_back(sceneMarkerTexture(interior, 64));
            const double u = 160 + 320 * (q % 2) + uniform(-40, 40), v = 120 + 240 * (q / 2) + uniform(-30, 30);
            double pose[3][4];
            scenePoseAt(cam, u, v, uniform(550, 1200), uniform(0, 55), uniform(0, 360), uniform(0, 360), pose);
            planes.push_back(sceneMarkerPlane(textures.back(), pose, 80));
            Placed p;
            p.id = id;
            sceneMarkerCorners(cam, pose, 80, p.corners);
            placed.push_back(p);
        }
        SceneOptions options;
        options.background = 80 + static_cast<int>(g() % 90);
        options.noiseSigma = 2;
        options.blurSigma = f % 2 ? 1.0 : 0.6;
        options.seed = g();
        const std::vector<unsigned char> image = sceneRender(cam, planes, {}, options);
        ARMarkerInfo *info = nullptr;
        int num = 0;
        arTrackerResetHistory(tracker.get());
        EXPECT_EQ(arTrackerDetect(tracker.get(), image.data(), 100, &info, &num), 0);
        t.frames++;
        for (const Placed &p : placed) {
            bool found = false;
            for (int i = 0; i < num; i++) {
                if (info[i].id < 0 || !inside(p.corners, info[i].pos)) continue;
                if (p.id < 0) {
                    t.falseIds++;
                } else if (info[i].id == p.id) {
                    found = true;
                } else {
                    t.wrongId++;
                }
            }
            if (p.id >= 0) {
                t.shown++;
                t.found += found;
            }
        }
    }
    return t;
}

} // namespace

// Every family registered in turn, with each other family and the
// family's own unregistered members as look-alikes.
TEST(Identify, ForeignFamiliesTakeNoIds)
{
    Tally total;
    for (int family = 0; family < MARKER_FAMILY_COUNT; family++) {
        for (int foreign = 0; foreign < MARKER_FAMILY_COUNT; foreign++) {
            if (foreign == family && family == MARKER_FAMILY_OURS) continue; // all eight are registered
            SCOPED_TRACE(std::string(markerFamilyName(family)) + " registered, " + markerFamilyName(foreign) +
                         " shown");
            const Tally t = run(family, foreign, 16, 77 + 10 * family + foreign);
            std::printf("%-9s registered, %-9s shown: %2d frames, found %2d of %2d, wrong ids %d, false ids %d\n",
                        markerFamilyName(family), markerFamilyName(foreign), t.frames, t.found, t.shown, t.wrongId,
                        t.falseIds);
            EXPECT_EQ(t.wrongId, 0);
            total.frames += t.frames;
            total.shown += t.shown;
            total.found += t.found;
            total.falseIds += t.falseIds;
        }
    }
    EXPECT_LE(total.falseIds, 0.02 * total.frames);
    EXPECT_GE(total.found, 0.97 * total.shown);
}

// Pattern files trained from camera views, as users make them, still find
// every marker and give the other families' markers no id: views lit
// evenly enough (0.70-0.90 correlation with the designs' own) and views
// lit from half to full across the marker (0.65-0.85; the light's slope
// once cost half the markers and gave look-alikes of smooth pictures ids).
TEST(Identify, PatternFilesTrainedFromCameraViewsIdentify)
{
    struct Case {
        Training training;
        double corrMin, corrMax; // the trained files' correlation with their designs
    };
    const Case cases[] = {
        {{true, 3.5, 0.8}, 0.70, 0.90},
        {{true, 3.5, 0.5}, 0.65, 0.85},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("light from " + std::to_string(c.training.dim) + " to full");
        for (const auto &m : markerFamilyMembers(MARKER_FAMILY_OURS, 8, 1000, 64)) {
            const double r = markerPatternCorrelation(
                markerPatternFromInterior(trainedView(m, c.training.blur, c.training.dim), 64), 0,
                markerPatternFromInterior(m, 64), 0);
            EXPECT_GE(r, c.corrMin);
            EXPECT_LE(r, c.corrMax);
            std::printf("trained pattern file (light from %.2f): %.3f with its design\n", c.training.dim, r);
        }
        Tally total;
        for (int foreign = 0; foreign < MARKER_FAMILY_COUNT; foreign++) {
            if (foreign == MARKER_FAMILY_OURS) continue;
            SCOPED_TRACE(std::string(markerFamilyName(foreign)) + " shown");
            const Tally t = run(MARKER_FAMILY_OURS, foreign, 16, 177 + foreign, c.training);
            std::printf("trained ours (light from %.2f) registered, %-9s shown: %2d frames, found %2d of %2d, wrong "
                        "ids %d, false ids %d\n",
                        c.training.dim, markerFamilyName(foreign), t.frames, t.found, t.shown, t.wrongId, t.falseIds);
            EXPECT_EQ(t.wrongId, 0);
            total.frames += t.frames;
            total.shown += t.shown;
            total.found += t.found;
            total.falseIds += t.falseIds;
        }
        EXPECT_EQ(total.falseIds, 0);
        EXPECT_GE(total.found, 0.97 * total.shown);
    }
}

// A pattern loaded twice predicts the same interior as itself: it is no
// rival, and the marker keeps the first id.
TEST(Identify, APatternLoadedTwiceKeepsTheFirstId)
{
    const ARParam cam = testCamera();
    Tracker tracker(arTrackerCreate(), arTrackerDestroy);
    arTrackerSetCamera(tracker.get(), &cam);
    const std::string path = rolePatternFile(2);
    ASSERT_EQ(arTrackerLoadPatt(tracker.get(), path.c_str()), 0);
    ASSERT_EQ(arTrackerLoadPatt(tracker.get(), path.c_str()), 1);
    const PlacedMarker m = placeMarker(cam, 2, 320, 240, 600, 20, 30, 15);
    const std::vector<unsigned char> image = renderFrame(cam, {m});
    ARMarkerInfo *info = nullptr;
    int num = 0;
    ASSERT_EQ(arTrackerDetect(tracker.get(), image.data(), 100, &info, &num), 0);
    ASSERT_EQ(num, 1);
    EXPECT_EQ(info[0].id, 0);
    EXPECT_GT(info[0].cf, 0.9);
}
