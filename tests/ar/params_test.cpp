// A tracker's parameter record by field name: every field reads its
// default and takes it back, a value set changes what detection and pose
// do on that tracker only, and a value out of range is refused.
#include "frames.h"

#include <ar/artracker.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using TrackerPtr = std::unique_ptr<ARTracker, void (*)(ARTracker *)>;

TrackerPtr makeTracker()
{
    TrackerPtr t(arTrackerCreate(), arTrackerDestroy);
    EXPECT_NE(t, nullptr);
    ARParam cam = testCamera();
    EXPECT_EQ(arTrackerSetCamera(t.get(), &cam), 0);
    for (int role : {0, 3}) EXPECT_GE(arTrackerLoadPatt(t.get(), rolePatternFile(role).c_str()), 0);
    return t;
}

// The records of one detection with history.
std::vector<ARMarkerInfo> detect(ARTracker *t, const std::vector<unsigned char> &image)
{
    ARMarkerInfo *info = nullptr;
    int num = 0;
    EXPECT_EQ(arTrackerDetect(t, image.data(), 100, &info, &num), 0);
    return std::vector<ARMarkerInfo>(info, info + num);
}

int idsFound(const std::vector<ARMarkerInfo> &records)
{
    int n = 0;
    for (const ARMarkerInfo &m : records) n += m.id >= 0;
    return n;
}

double param(const ARTracker *t, const char *name)
{
    double v = NAN;
    EXPECT_EQ(arTrackerGetParam(t, name, &v), 0) << name;
    return v;
}

// Two markers at 500-600 mm: both identified with the defaults.
std::vector<unsigned char> twoMarkers()
{
    const ARParam cam = testCamera();
    return renderFrame(cam, {placeMarker(cam, 0, 200, 200, 500, 20, 0, 10), placeMarker(cam, 3, 450, 300, 600, 30, 90, 200)});
}

} // namespace

TEST(Params, EveryFieldHasItsDefaultWithinItsRangeAndTakesItBack)
{
    TrackerPtr t = makeTracker();
    const int count = arTrackerParamCount();
    ASSERT_GT(count, 50);
    std::set<std::string> names;
    for (int i = 0; i < count; i++) {
        const char *name = nullptr;
        double lo = NAN, hi = NAN, def = NAN;
        int whole = -1;
        ASSERT_EQ(arTrackerParamInfo(i, &name, &lo, &hi, &def, &whole), 0);
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(names.insert(name).second) << name << " twice";
        EXPECT_LE(lo, def) << name;
        EXPECT_LE(def, hi) << name;
        if (whole) {
            EXPECT_EQ(def, std::floor(def)) << name;
        }
        EXPECT_EQ(param(t.get(), name), def) << name;
        EXPECT_EQ(arTrackerSetParam(t.get(), name, def), 0) << name;
        EXPECT_EQ(param(t.get(), name), def) << name;
        // Where it was fixed and where it was checked.
        const char *fixed = nullptr, *checked = nullptr;
        ASSERT_EQ(arTrackerParamSource(i, &fixed, &checked), 0);
        ASSERT_NE(fixed, nullptr);
        ASSERT_NE(checked, nullptr);
        EXPECT_GT(std::string(fixed).size(), 4u) << name;
        EXPECT_GT(std::string(checked).size(), 4u) << name;
    }
    EXPECT_EQ(arTrackerParamSource(count, nullptr, nullptr), -1);
    EXPECT_EQ(arTrackerParamInfo(-1, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(arTrackerParamInfo(count, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    // A few the documentation names, with their documented defaults.
    EXPECT_EQ(param(t.get(), "identify.cutOff"), 0.5);
    EXPECT_EQ(param(t.get(), "detect.refine.passes"), 3);
    EXPECT_EQ(param(t.get(), "detect.square.bandDepth[1]"), 0.13);
}

// Each value set through the call shows in what detection gives; the
// other tracker, and this one after a reset, keep the defaults.
TEST(Params, AValueSetChangesDetectionOnThatTrackerOnly)
{
    const std::vector<unsigned char> frame = twoMarkers();
    const std::vector<unsigned char> empty = renderFrame(testCamera(), {});
    struct Case {
        const char *name;
        double value;
        const char *also = nullptr; // a second value the case needs
        double alsoValue = 0;
    };
    // Each makes both markers lose their ids: squares too small to match,
    // a seen-correlation no interior reaches (with a floor that does not
    // give way), a turning-part level no interior reaches, a grey spread
    // no interior has.
    const Case cases[] = {
        {"identify.minSide", 500},
        {"identify.seenMin", 1.0, "identify.seenPerDistinct", 0},
        {"identify.distinctFloor", 1.0},
        {"identify.greySpreadMin", 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TrackerPtr t = makeTracker(), other = makeTracker();
        ASSERT_EQ(arTrackerSetParam(t.get(), c.name, c.value), 0);
        if (c.also) {
            ASSERT_EQ(arTrackerSetParam(t.get(), c.also, c.alsoValue), 0);
        }
        EXPECT_EQ(param(t.get(), c.name), c.value);
        EXPECT_EQ(idsFound(detect(t.get(), frame)), 0);
        EXPECT_EQ(idsFound(detect(other.get(), frame)), 2);
        arTrackerResetParams(t.get());
        arTrackerResetHistory(t.get());
        EXPECT_EQ(idsFound(detect(t.get(), frame)), 2);
    }
    // The history: re-reports a marker for detect.history.framesKept
    // frames after it was last seen; 0 keeps none.
    for (int kept : {2, 0}) {
        TrackerPtr t = makeTracker();
        ASSERT_EQ(arTrackerSetParam(t.get(), "detect.history.framesKept", kept), 0);
        EXPECT_EQ(idsFound(detect(t.get(), frame)), 2);
        EXPECT_EQ(idsFound(detect(t.get(), empty)), kept > 0 ? 2 : 0) << "kept " << kept;
    }
}

TEST(Params, AValueSetChangesThePose)
{
    TrackerPtr t = makeTracker();
    const std::vector<ARMarkerInfo> records = detect(t.get(), twoMarkers());
    ASSERT_FALSE(records.empty());
    ASSERT_GE(records[0].id, 0);
    const double centre[2] = {0, 0};
    double fitted[3][4], unfitted[3][4];
    const double fittedErr = arTrackerGetTransMat(t.get(), &records[0], centre, 80.0, fitted);
    // No refinement: the planar-square solution as it comes fits worse.
    ASSERT_EQ(arTrackerSetParam(t.get(), "pose.iterations", 0), 0);
    const double unfittedErr = arTrackerGetTransMat(t.get(), &records[0], centre, 80.0, unfitted);
    ASSERT_GE(fittedErr, 0);
    EXPECT_GT(unfittedErr, fittedErr);
}

TEST(Params, AValueOutOfRangeIsRefusedWithAMessage)
{
    TrackerPtr t = makeTracker();
    struct Case {
        const char *name;
        double value;
        const char *says; // part of the message
    };
    const Case cases[] = {
        {"identify.seenMin", 1.5, "outside"},
        {"identify.seenMin", -1.01, "outside"},
        {"identify.seenMin", NAN, "outside"},
        {"detect.refine.fitPasses", 0, "outside"},
        {"detect.refine.profileStep", 0, "outside"},
        {"detect.refine.profileStep", 2, "outside"},
        {"detect.local.textureHoles", 0, "outside"},
        {"detect.square.bandDepth[0]", 0, "outside"},
        {"detect.refine.passes", 2.5, "whole number"},
        {"detect.refine.nothing", 1, "no parameter"},
        {"seenMin", 0.8, "no parameter"},
        {"detect.square.bandDepth[3]", 0.1, "no parameter"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + std::to_string(c.value));
        double before = NAN;
        const bool known = arTrackerGetParam(t.get(), c.name, &before) == 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(arTrackerSetParam(t.get(), c.name, c.value), -1);
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_NE(message.find(c.name), std::string::npos) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        if (known) {
            EXPECT_EQ(param(t.get(), c.name), before);
        }
    }
    double v = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(arTrackerSetParam(nullptr, "identify.seenMin", 0.8), -1);
    EXPECT_EQ(arTrackerSetParam(t.get(), nullptr, 0.8), -1);
    EXPECT_EQ(arTrackerGetParam(t.get(), "identify.nothing", &v), -1);
    EXPECT_EQ(arTrackerGetParam(t.get(), "identify.seenMin", nullptr), -1);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    // The record is whole after all that: detection as with the defaults.
    EXPECT_EQ(idsFound(detect(t.get(), twoMarkers())), 2);
}

// A range keeps detection working: each of these fields at either end of
// its range still finds every marker, the two of an evenly lit frame and,
// for the local threshold's fields, the six of a dim one. The ends were
// found by setting every field to its least and its most: before, a
// profile step of 0.05 px (a profile cut at 63 samples, short of the
// edge) or a texture limit of 0 holes (no region searched) was accepted
// and lost every marker.
TEST(Params, EachEndOfARangeStillFindsTheMarkers)
{
    const ARParam cam = testCamera();
    const std::vector<unsigned char> even = twoMarkers();
    const std::vector<int> roles = {0, 1, 2, 3, 4, 5};
    const double where[6][3] = {{320, 240, 650}, {470, 250, 700}, {90, 80, 750},
                                {560, 90, 800},  {100, 400, 700}, {540, 400, 750}};
    std::vector<PlacedMarker> placed;
    for (int i = 0; i < 6; i++) {
        placed.push_back(placeMarker(cam, roles[static_cast<size_t>(i)], where[i][0], where[i][1], where[i][2], 15,
                                     30 * i, 20 * i + 5));
    }
    const std::vector<unsigned char> dim = renderDimFrame(cam, placed);
    const char *fields[] = {
        "detect.outline.polyShare",        "detect.outline.polyMin",       "detect.outline.minSide",
        "detect.outline.hollowShare",      "detect.outline.minBox",        "detect.refine.firstRadiusMax",
        "detect.refine.wideRadiusMax",     "detect.refine.fineRadiusMax",  "detect.refine.radiusMin",
        "detect.refine.profileStep",       "detect.refine.edgeMinRise",    "detect.refine.marginShare",
        "detect.refine.marginMaxShare",    "detect.refine.firstMaxMove",   "detect.refine.fineMaxMove",
        "detect.refine.minSideLength",     "detect.refine.minFoundDivisor", "detect.refine.minSamples",
        "detect.refine.coverEndShare",     "detect.square.bandDepth[0]",   "detect.square.bandDepth[2]",
        "detect.local.textureHoles",    "detect.local.holeMinArea",
        "detect.local.minContrast",        "detect.local.floor",           "detect.local.squareMargin",
    };
    const int count = arTrackerParamCount();
    for (const char *field : fields) {
        int index = -1;
        double lo = NAN, hi = NAN;
        for (int i = 0; i < count; i++) {
            const char *name = nullptr;
            arTrackerParamInfo(i, &name, nullptr, nullptr, nullptr, nullptr);
            if (std::string(name) == field) index = i;
        }
        ASSERT_GE(index, 0) << field;
        arTrackerParamInfo(index, nullptr, &lo, &hi, nullptr, nullptr);
        const bool local = std::string(field).rfind("detect.local.", 0) == 0;
        for (double v : {lo, hi}) {
            SCOPED_TRACE(std::string(field) + " = " + std::to_string(v));
            TrackerPtr t(arTrackerCreate(), arTrackerDestroy);
            ARParam c = cam;
            ASSERT_EQ(arTrackerSetCamera(t.get(), &c), 0);
            for (int role : roles) ASSERT_GE(arTrackerLoadPatt(t.get(), rolePatternFile(role).c_str()), 0);
            ASSERT_EQ(arTrackerSetParam(t.get(), field, v), 0);
            EXPECT_EQ(idsFound(detect(t.get(), even)), 2);
            if (local) {
                arTrackerResetHistory(t.get());
                EXPECT_EQ(idsFound(detect(t.get(), dim)), 6);
            }
        }
    }
}
