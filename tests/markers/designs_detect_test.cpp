// The designs under the real detector: all eight in one rendered frame,
// tilted, blurred and noisy, each found with its own id and orientation.
#include "designs.h"
#include "scene.h"

#include <ar/artracker.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

TEST(MarkerDesignsDetected, EveryDesignFoundWithItsIdAndOrientation)
{
    std::unique_ptr<ARTracker, void (*)(ARTracker *)> tracker(arTrackerCreate(), arTrackerDestroy);
    ASSERT_NE(tracker, nullptr);
    std::vector<int> ids;
    for (int role = 0; role < markerDesignCount(); role++) {
        std::string p = std::string(FENLOW_SOURCE_DIR) + "/Data/patt." + markerDesignName(role);
        ids.push_back(arTrackerLoadPatt(tracker.get(), p.c_str()));
        ASSERT_EQ(ids.back(), role) << p;
    }
    ARParam cam = sceneCamera(640, 480, 554.26, 30);
    ASSERT_EQ(arTrackerSetCamera(tracker.get(), &cam), 0);
    std::vector<SceneTexture> textures;
    for (int role = 0; role < markerDesignCount(); role++)
        textures.push_back(sceneMarkerTexture(markerInterior(role, 64), 64));

    // Two rows of four, each marker turned and tilted its own way; two
    // distances and blur levels. Far away (a block is under 3 pixels) the
    // match is weaker but still the right one.
    struct Setting {
        double distance, blur, noise, minCf;
    } settings[] = {{700, 0.8, 3, 0.8}, {1000, 1.2, 4, 0.5}};
    for (const Setting &s : settings) {
        SCOPED_TRACE("distance " + std::to_string(s.distance));
        std::vector<ScenePlane> planes;
        double poses[8][3][4];
        for (int role = 0; role < 8; role++) {
            double u = 90 + 150 * (role % 4), v = 130 + 220 * (role / 4);
            scenePoseAt(cam, u, v, s.distance, 25 + 5 * (role % 3), 40 * role, 45.0 * role + 10, poses[role]);
            planes.push_back(sceneMarkerPlane(textures[role], poses[role], 80));
        }
        SceneOptions opt;
        opt.background = 140;
        opt.blurSigma = s.blur;
        opt.noiseSigma = s.noise;
        std::vector<unsigned char> frame = sceneRender(cam, planes, {}, opt);
        ARMarkerInfo *info = nullptr;
        int num = 0;
        ASSERT_EQ(arTrackerDetectLite(tracker.get(), frame.data(), 100, &info, &num), 0);
        for (int role = 0; role < 8; role++) {
            SCOPED_TRACE(markerDesignName(role));
            double truth[4][2];
            sceneMarkerCornersIdeal(cam, poses[role], 80, truth);
            const ARMarkerInfo *hit = nullptr;
            for (int i = 0; i < num; i++) {
                double d = std::hypot(info[i].pos[0] - (truth[0][0] + truth[2][0]) / 2,
                                      info[i].pos[1] - (truth[0][1] + truth[2][1]) / 2);
                if (d < 10)
                    hit = &info[i];
            }
            ASSERT_NE(hit, nullptr);
            EXPECT_EQ(hit->id, ids[role]);
            EXPECT_GT(hit->cf, s.minCf);
            const double *tl = hit->vertex[(4 - hit->dir) % 4];
            EXPECT_NEAR(tl[0], truth[0][0], 2.0);
            EXPECT_NEAR(tl[1], truth[0][1], 2.0);
        }
    }
}

} // namespace
