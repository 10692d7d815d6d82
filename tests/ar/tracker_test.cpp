// Tracker objects: several in one process, each with its own camera,
// patterns, settings and history; following a marker from frame to frame.
#include "frames.h"
#include "scene.h"

#include <ar/artracker.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using TrackerPtr = std::unique_ptr<ARTracker, void (*)(ARTracker *)>;

TrackerPtr makeTracker(const ARParam &cam, const std::vector<int> &roles)
{
    TrackerPtr t(arTrackerCreate(), arTrackerDestroy);
    EXPECT_NE(t, nullptr);
    ARParam copy = cam;
    EXPECT_EQ(arTrackerSetCamera(t.get(), &copy), 0);
    for (int role : roles) EXPECT_GE(arTrackerLoadPatt(t.get(), rolePatternFile(role).c_str()), 0);
    return t;
}

bool sameRecord(const ARMarkerInfo &a, const ARMarkerInfo &b)
{
    return a.area == b.area && a.id == b.id && a.dir == b.dir && a.cf == b.cf &&
           std::memcmp(a.pos, b.pos, sizeof a.pos) == 0 && std::memcmp(a.line, b.line, sizeof a.line) == 0 &&
           std::memcmp(a.vertex, b.vertex, sizeof a.vertex) == 0;
}

// What one detection gave: its records, and the fresh pose of the first
// identified one.
struct Result {
    std::vector<ARMarkerInfo> records;
    double pose[3][4] = {};
    bool posed = false;
};

Result detect(ARTracker *t, const std::vector<unsigned char> &image)
{
    Result r;
    ARMarkerInfo *info = nullptr;
    int num = 0;
    EXPECT_EQ(arTrackerDetect(t, image.data(), 100, &info, &num), 0);
    r.records.assign(info, info + num);
    const double centre[2] = {0, 0};
    for (const ARMarkerInfo &m : r.records) {
        if (m.id < 0) continue;
        r.posed = arTrackerGetTransMat(t, &m, centre, 80.0, r.pose) >= 0;
        break;
    }
    return r;
}

void expectSame(const Result &a, const Result &b)
{
    ASSERT_EQ(a.records.size(), b.records.size());
    for (size_t i = 0; i < a.records.size(); i++) EXPECT_TRUE(sameRecord(a.records[i], b.records[i])) << "record " << i;
    EXPECT_EQ(a.posed, b.posed);
    EXPECT_EQ(std::memcmp(a.pose, b.pose, sizeof a.pose), 0);
}

// Two scenarios that differ in everything: camera, patterns (role 0 is id 0
// in one and id 1 in the other), settings and what they see.
struct Scenario {
    ARParam cam;
    std::vector<int> roles;
    ARTrackerSettings settings;
    std::vector<std::vector<unsigned char>> frames;
};

std::vector<Scenario> twoScenarios()
{
    std::vector<Scenario> s(2);
    s[0].cam = testCamera();
    s[0].roles = {0, 3};
    s[1].cam = sceneCamera(800, 600, 900.0, 15.0);
    s[1].roles = {4, 0};
    for (Scenario &x : s) {
        TrackerPtr t(arTrackerCreate(), arTrackerDestroy);
        arTrackerGetSettings(t.get(), &x.settings);
    }
    s[0].settings.debug = 1;
    s[1].settings.fittingMode = AR_FITTING_TO_IDEAL;
    s[1].settings.templateMatchingMode = AR_TEMPLATE_MATCHING_BW;
    const std::vector<unsigned char> empty0 = renderFrame(s[0].cam, {});
    const std::vector<unsigned char> empty1 = renderFrame(s[1].cam, {});
    // The first sees two markers, then nothing for three frames: its
    // history brings them back twice. The second sees a marker of its own
    // and one of the first's, with gaps of one frame.
    s[0].frames = {renderFrame(s[0].cam, {placeMarker(s[0].cam, 0, 200, 200, 500, 20, 0, 10),
                                          placeMarker(s[0].cam, 3, 450, 300, 600, 30, 90, 200)}),
                   empty0, empty0, empty0};
    const std::vector<unsigned char> seen1 = renderFrame(
        s[1].cam, {placeMarker(s[1].cam, 4, 300, 250, 700, 25, 45, 30), placeMarker(s[1].cam, 0, 600, 400, 800, 0, 0, 0)});
    s[1].frames = {seen1, empty1, seen1, empty1};
    return s;
}

// Each scenario run alone on a tracker of its own.
std::vector<std::vector<Result>> runAlone(const std::vector<Scenario> &scenarios)
{
    std::vector<std::vector<Result>> out;
    for (const Scenario &s : scenarios) {
        TrackerPtr t = makeTracker(s.cam, s.roles);
        arTrackerSetSettings(t.get(), &s.settings);
        std::vector<Result> results;
        for (const auto &f : s.frames) results.push_back(detect(t.get(), f));
        out.push_back(results);
    }
    return out;
}

} // namespace

TEST(Tracker, StartsWithTheGlobalsStartValues)
{
    TrackerPtr t(arTrackerCreate(), arTrackerDestroy);
    ARTrackerSettings s;
    arTrackerGetSettings(t.get(), &s);
    EXPECT_EQ(s.debug, 0);
    EXPECT_EQ(s.fittingMode, AR_FITTING_TO_INPUT);
    EXPECT_EQ(s.imageProcMode, AR_IMAGE_PROC_IN_FULL);
    EXPECT_EQ(s.templateMatchingMode, AR_TEMPLATE_MATCHING_COLOR);
    EXPECT_EQ(s.matchingPCAMode, AR_MATCHING_WITHOUT_PCA);
    EXPECT_EQ(arTrackerDebugImage(t.get()), nullptr);
    std::vector<unsigned char> image(640 * 480 * 3, 200);
    ARMarkerInfo *info = nullptr;
    int num = 0;
    EXPECT_EQ(arTrackerDetect(t.get(), image.data(), 100, &info, &num), -1); // no camera yet
    EXPECT_EQ(arTrackerDetect(nullptr, image.data(), 100, &info, &num), -1);
}

// Setting the camera runs a first detection ahead of time (so the first
// camera frame is not slow); nothing of it may show: no remembered marker,
// no threshold picture.
TEST(Tracker, SettingTheCameraLeavesNothingBehind)
{
    TrackerPtr t(arTrackerCreate(), arTrackerDestroy);
    for (int role = 0; role < 8; role++) ASSERT_GE(arTrackerLoadPatt(t.get(), rolePatternFile(role).c_str()), 0);
    ARTrackerSettings s;
    arTrackerGetSettings(t.get(), &s);
    s.debug = 1;
    arTrackerSetSettings(t.get(), &s);
    ARParam cam = testCamera();
    ASSERT_EQ(arTrackerSetCamera(t.get(), &cam), 0);
    EXPECT_EQ(arTrackerDebugImage(t.get()), nullptr);
    std::vector<unsigned char> blank(static_cast<size_t>(cam.xsize) * cam.ysize * 3, 200);
    ARMarkerInfo *info = nullptr;
    int num = -1;
    ASSERT_EQ(arTrackerDetect(t.get(), blank.data(), 100, &info, &num), 0);
    EXPECT_EQ(num, 0);
}

// Two trackers used in turn, with the default tracker of the C calls in
// between, give exactly what each gives alone; so do two threads at once.
TEST(Tracker, TwoTrackersInOneProcessDoNotDisturbEachOther)
{
    const std::vector<Scenario> scenarios = twoScenarios();
    const std::vector<std::vector<Result>> alone = runAlone(scenarios);

    // What the scenarios should see, so that the comparison means something.
    ASSERT_EQ(alone[0][0].records.size(), 2u);
    EXPECT_EQ(alone[0][0].records[0].id + alone[0][0].records[1].id, 1); // ids 0 and 1
    EXPECT_EQ(alone[0][1].records.size(), 2u);                          // the history brings both back
    EXPECT_EQ(alone[0][2].records.size(), 2u);
    EXPECT_EQ(alone[0][3].records.size(), 0u);
    for (int f : {0, 2}) {
        ASSERT_EQ(alone[1][f].records.size(), 2u);
        for (const ARMarkerInfo &m : alone[1][f].records) EXPECT_GE(m.id, 0);
        EXPECT_TRUE(alone[1][f].posed);
    }
    EXPECT_TRUE(alone[0][0].posed);

    // In turn: both built before either detects, the default tracker (no
    // patterns, another camera) working between them.
    freeAllPatterns();
    ARParam other = sceneCamera(320, 240, 350.0, 10.0);
    arInitCparam(&other);
    TrackerPtr a = makeTracker(scenarios[0].cam, scenarios[0].roles);
    TrackerPtr b = makeTracker(scenarios[1].cam, scenarios[1].roles);
    arTrackerSetSettings(a.get(), &scenarios[0].settings);
    arTrackerSetSettings(b.get(), &scenarios[1].settings);
    const std::vector<unsigned char> small = renderFrame(other, {placeMarker(other, 3, 160, 120, 400, 0, 0, 0)});
    for (size_t f = 0; f < scenarios[0].frames.size(); f++) {
        SCOPED_TRACE(f);
        ARMarkerInfo *info = nullptr;
        int num = 0;
        ASSERT_EQ(arTrackerDetect(a.get(), scenarios[0].frames[f].data(), 100, &info, &num), 0);
        const std::vector<ARMarkerInfo> kept(info, info + num);
        ARMarkerInfo *defaultInfo = nullptr;
        int defaultNum = 0;
        ASSERT_EQ(arDetectMarker(const_cast<unsigned char *>(small.data()), 100, &defaultInfo, &defaultNum), 0);
        EXPECT_EQ(defaultNum, 1);
        {
            // A twin of the first, made, used, reset and destroyed meanwhile.
            TrackerPtr twin = makeTracker(scenarios[0].cam, scenarios[0].roles);
            detect(twin.get(), scenarios[0].frames[0]);
            arTrackerResetHistory(twin.get());
        }
        expectSame(detect(b.get(), scenarios[1].frames[f]), alone[1][f]);
        // The first's array is its own: the others' detections leave it be.
        for (int i = 0; i < num; i++) EXPECT_TRUE(sameRecord(info[i], kept[static_cast<size_t>(i)]));
        Result first;
        first.records = kept;
        const double centre[2] = {0, 0};
        for (const ARMarkerInfo &m : kept) {
            if (m.id < 0) continue;
            first.posed = arTrackerGetTransMat(a.get(), &m, centre, 80.0, first.pose) >= 0;
            break;
        }
        expectSame(first, alone[0][f]);
    }
    EXPECT_NE(arTrackerDebugImage(a.get()), nullptr);
    EXPECT_EQ(arTrackerDebugImage(b.get()), nullptr);
    EXPECT_EQ(arImage, nullptr); // the default tracker draws none while arDebug is 0

    // At once, on two threads (built here: the pattern files are written
    // as they are loaded).
    std::vector<std::vector<Result>> together(2);
    std::vector<TrackerPtr> trackers;
    for (const Scenario &sc : scenarios) {
        trackers.push_back(makeTracker(sc.cam, sc.roles));
        arTrackerSetSettings(trackers.back().get(), &sc.settings);
    }
    std::vector<std::thread> threads;
    for (size_t k = 0; k < 2; k++) {
        threads.emplace_back([&, k] {
            ARTracker *t = trackers[k].get();
            for (int repeat = 0; repeat < 3; repeat++) {
                together[k].clear();
                arTrackerResetHistory(t);
                for (const auto &f : scenarios[k].frames) together[k].push_back(detect(t, f));
            }
        });
    }
    for (std::thread &t : threads) t.join();
    for (size_t k = 0; k < 2; k++) {
        for (size_t f = 0; f < alone[k].size(); f++) {
            SCOPED_TRACE(testing::Message() << "thread " << k << " frame " << f);
            expectSame(together[k][f], alone[k][f]);
        }
    }
}

TEST(Tracker, BestDetectionTakesTheHighestConfidenceAndTheEarliestOfEqualOnes)
{
    struct Case {
        std::vector<int> ids;
        std::vector<double> cfs;
        int patno;
        int best;
    };
    const Case cases[] = {
        {{}, {}, 0, -1},
        {{1, 2}, {0.9, 0.8}, 0, -1},
        {{0, 1, 0}, {0.6, 0.9, 0.7}, 0, 2},
        {{0, 0, 0}, {0.8, 0.8, 0.7}, 0, 0},
        {{-1, 3, 3}, {0.9, 0.7, 0.7}, 3, 1},
        {{2, 2}, {0.5, 0.95}, 2, 1},
    };
    for (const Case &c : cases) {
        std::vector<ARMarkerInfo> info(c.ids.size());
        for (size_t i = 0; i < info.size(); i++) {
            std::memset(&info[i], 0, sizeof info[i]);
            info[i].id = c.ids[i];
            info[i].cf = c.cfs[i];
        }
        EXPECT_EQ(arBestDetection(info.data(), static_cast<int>(info.size()), c.patno), c.best);
    }
    EXPECT_EQ(arBestDetection(nullptr, 3, 0), -1);
}

// A followed marker is posed afresh when it was not posed in the frame
// before, continuously when it was; missing or unposable, it starts again.
TEST(Tracker, FollowPosesAfreshThenContinuously)
{
    const ARParam cam = testCamera();
    TrackerPtr t = makeTracker(cam, {0, 3});
    const std::vector<unsigned char> frames[] = {
        renderFrame(cam, {placeMarker(cam, 3, 300, 240, 600, 20, 0, 10)}),
        renderFrame(cam, {placeMarker(cam, 3, 304, 242, 605, 21, 0, 11)}),
        renderFrame(cam, {placeMarker(cam, 0, 300, 240, 600, 20, 0, 10)}),
        renderFrame(cam, {placeMarker(cam, 3, 310, 245, 610, 22, 0, 12)}),
    };
    ARTrackedMarker m{};
    m.patno = 1;
    m.width = 80;
    m.center[0] = 5;
    m.center[1] = -3;
    struct Step {
        int frame;
        bool found;
        bool continued; // posed from the frame before
    };
    const Step steps[] = {{0, true, false}, {1, true, true}, {2, false, false}, {3, true, false}, {0, true, true}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.frame);
        ARMarkerInfo *info = nullptr;
        int num = 0;
        ASSERT_EQ(arTrackerDetectLite(t.get(), frames[s.frame].data(), 100, &info, &num), 0);
        const ARTrackedMarker before = m;
        const int k = arTrackerFollow(t.get(), info, num, &m);
        if (!s.found) {
            EXPECT_EQ(k, -1);
            EXPECT_EQ(m.visible, 0);
            EXPECT_EQ(m.err, -1);
            EXPECT_EQ(std::memcmp(m.trans, before.trans, sizeof m.trans), 0);
            continue;
        }
        ASSERT_EQ(k, arBestDetection(info, num, 1));
        ASSERT_GE(k, 0);
        EXPECT_EQ(before.visible != 0, s.continued);
        double want[3][4];
        const double err = s.continued
                               ? arTrackerGetTransMatCont(t.get(), &info[k], before.trans, m.center, m.width, want)
                               : arTrackerGetTransMat(t.get(), &info[k], m.center, m.width, want);
        ASSERT_GE(err, 0);
        EXPECT_EQ(m.err, err);
        EXPECT_EQ(m.visible, 1);
        EXPECT_EQ(std::memcmp(m.trans, want, sizeof want), 0);
    }

    // Found but not posable (no width): not visible, the pose kept.
    ARMarkerInfo *info = nullptr;
    int num = 0;
    ASSERT_EQ(arTrackerDetectLite(t.get(), frames[0].data(), 100, &info, &num), 0);
    const ARTrackedMarker before = m;
    m.width = 0;
    EXPECT_GE(arTrackerFollow(t.get(), info, num, &m), 0);
    EXPECT_EQ(m.visible, 0);
    EXPECT_EQ(m.err, -1);
    EXPECT_EQ(std::memcmp(m.trans, before.trans, sizeof m.trans), 0);
}

// Every value of a mode setting works as one of the mode's two modes, the
// one the program's mode report prints for it: 1 alone is the fitting mode
// "INPUT IMAGE", 0 alone the processing mode "FULL IMAGE", the matching
// mode "Color Template" and "Without PCA"; any other value is the other
// mode. A tracker keeps the value of that mode.
// Stage times: nothing is timed until asked; then every stage a frame with
// a marker goes through adds to its own slot, pose included; switching off
// keeps the times, switching on again clears them.
TEST(Tracker, StageTimesCountWhileOn)
{
    const ARParam cam = testCamera();
    TrackerPtr t = makeTracker(cam, {3});
    const std::vector<unsigned char> frame = renderFrame(cam, {placeMarker(cam, 3, 300, 240, 600, 20, 0, 10)});
    ARStageTimes times;
    detect(t.get(), frame);
    arTrackerGetStageTimes(t.get(), &times);
    EXPECT_EQ(times.frames, 0);
    EXPECT_EQ(times.threshold + times.outlines + times.refine + times.pose, 0.0);

    arTrackerTimeStages(t.get(), 1);
    const Result r = detect(t.get(), frame);
    ASSERT_TRUE(r.posed);
    arTrackerGetStageTimes(t.get(), &times);
    EXPECT_EQ(times.frames, 1);
    for (double stage : {times.threshold, times.outlines, times.refine, times.sample, times.identify, times.pose})
        EXPECT_GT(stage, 0.0);
    for (double stage : {times.local, times.identify, times.history}) EXPECT_GE(stage, 0.0);

    arTrackerTimeStages(t.get(), 0);
    detect(t.get(), frame);
    ARStageTimes after;
    arTrackerGetStageTimes(t.get(), &after);
    EXPECT_EQ(std::memcmp(&after, &times, sizeof times), 0);
    arTrackerTimeStages(t.get(), 1);
    arTrackerGetStageTimes(t.get(), &after);
    EXPECT_EQ(after.frames, 0);
    EXPECT_EQ(after.refine, 0.0);

    after.frames = 7;
    arTrackerGetStageTimes(nullptr, &after);
    EXPECT_EQ(after.frames, 0);
    arTrackerTimeStages(nullptr, 1); // ignored
}

// In a sequence, a square without an id that nothing moved in is reported
// again unbuilt (its record the same to the bit, where a square built anew
// on a frame with fresh noise moves a little), for at most
// detect.history.stillMaxFrames frames in a row; whatever changes inside
// it is built at once. A detection without history builds every square.
TEST(Tracker, StillSquaresWithoutIdAreNotBuiltAgain)
{
    const ARParam cam = testCamera();
    TrackerPtr t = makeTracker(cam, {3});
    const PlacedMarker other = placeMarker(cam, 0, 200, 240, 600, 20, 0, 10); // not registered
    const PlacedMarker marker = placeMarker(cam, 3, 440, 240, 600, 25, 60, -15);
    auto frame = [&](const PlacedMarker &left, unsigned seed) {
        FrameLook look;
        look.seed = seed;
        return renderFrame(cam, {left, marker}, look);
    };
    auto squareAt = [](const Result &r, double x) -> const ARMarkerInfo * {
        for (const ARMarkerInfo &m : r.records)
            if (std::fabs(m.pos[0] - x) < 20) return &m;
        return nullptr;
    };
    const Result first = detect(t.get(), frame(other, 1));
    ASSERT_NE(squareAt(first, 200), nullptr);
    ASSERT_EQ(squareAt(first, 200)->id, -1);
    ASSERT_NE(squareAt(first, 440), nullptr);
    ASSERT_EQ(squareAt(first, 440)->id, 0);
    double stillMax = 0;
    ASSERT_EQ(arTrackerGetParam(t.get(), "detect.history.stillMaxFrames", &stillMax), 0);
    for (unsigned seed = 2; seed < 2 + static_cast<unsigned>(stillMax); seed++) {
        SCOPED_TRACE(seed);
        const Result again = detect(t.get(), frame(other, seed));
        ASSERT_NE(squareAt(again, 200), nullptr);
        EXPECT_TRUE(sameRecord(*squareAt(again, 200), *squareAt(first, 200)));
        ASSERT_NE(squareAt(again, 440), nullptr);
        EXPECT_FALSE(sameRecord(*squareAt(again, 440), *squareAt(first, 440))); // markers: always anew
    }
    const Result rebuilt = detect(t.get(), frame(other, 50));
    ASSERT_NE(squareAt(rebuilt, 200), nullptr);
    EXPECT_FALSE(sameRecord(*squareAt(rebuilt, 200), *squareAt(first, 200)));

    // The same outline with the registered design inside: found at once.
    PlacedMarker swapped = other;
    swapped.role = 3;
    const Result changed = detect(t.get(), frame(swapped, 51));
    ASSERT_NE(squareAt(changed, 200), nullptr);
    EXPECT_EQ(squareAt(changed, 200)->id, 0);

    // Without history, every square is built.
    const Result before = detect(t.get(), frame(other, 60));
    ASSERT_NE(squareAt(before, 200), nullptr);
    const std::vector<unsigned char> next = frame(other, 61);
    ARMarkerInfo *info = nullptr;
    int num = 0;
    ASSERT_EQ(arTrackerDetectLite(t.get(), next.data(), 100, &info, &num), 0);
    Result lite;
    lite.records.assign(info, info + num);
    ASSERT_NE(squareAt(lite, 200), nullptr);
    EXPECT_FALSE(sameRecord(*squareAt(lite, 200), *squareAt(before, 200)));
}

TEST(Tracker, ModeSettingsWorkAsTheModeReportReadsThem)
{
    struct Mode {
        const char *name;
        int ARTrackerSettings::*field;
        int *global;
        int named;  // the value the report names
        int other;  // the mode of every other value
    };
    const Mode modes[] = {
        {"fitting", &ARTrackerSettings::fittingMode, &arFittingMode, AR_FITTING_TO_INPUT, AR_FITTING_TO_IDEAL},
        {"processing", &ARTrackerSettings::imageProcMode, &arImageProcMode, AR_IMAGE_PROC_IN_FULL,
         AR_IMAGE_PROC_IN_HALF},
        {"matching", &ARTrackerSettings::templateMatchingMode, &arTemplateMatchingMode, AR_TEMPLATE_MATCHING_COLOR,
         AR_TEMPLATE_MATCHING_BW},
        {"PCA", &ARTrackerSettings::matchingPCAMode, &arMatchingPCAMode, AR_MATCHING_WITHOUT_PCA,
         AR_MATCHING_WITH_PCA},
    };
    const ARParam cam = testCamera();
    // Off the image's centre, tilted, through the camera's distortion: the
    // two fitting modes give clearly different poses.
    const std::vector<unsigned char> frame = renderFrame(cam, {placeMarker(cam, 0, 470, 330, 500, 35, 60, 20)});

    // The default tracker of the global calls, with this camera and pattern.
    freeAllPatterns();
    ARParam copy = cam;
    ASSERT_EQ(arInitCparam(&copy), 0);
    loadRolePatterns({0});
    auto global = [&] {
        Result r;
        ARMarkerInfo *info = nullptr;
        int num = 0;
        EXPECT_EQ(arDetectMarkerLite(const_cast<unsigned char *>(frame.data()), 100, &info, &num), 0);
        r.records.assign(info, info + num);
        const double centre[2] = {0, 0};
        for (ARMarkerInfo &m : r.records) {
            if (m.id < 0) continue;
            r.posed = arGetTransMat(&m, const_cast<double *>(centre), 80.0, r.pose) >= 0;
            break;
        }
        return r;
    };
    auto withTracker = [&](const Mode &mode, int value, int *kept) {
        TrackerPtr t = makeTracker(cam, {0});
        ARTrackerSettings s;
        arTrackerGetSettings(t.get(), &s);
        s.*mode.field = value;
        arTrackerSetSettings(t.get(), &s);
        arTrackerGetSettings(t.get(), &s);
        *kept = s.*mode.field;
        return detect(t.get(), frame);
    };

    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.name);
        const int start = *mode.global;
        *mode.global = mode.other;
        const Result globalOther = global();
        *mode.global = mode.named;
        const Result globalNamed = global();
        int kept = 0;
        const Result trackerOther = withTracker(mode, mode.other, &kept);
        EXPECT_EQ(kept, mode.other);
        ASSERT_TRUE(globalOther.posed);
        ASSERT_TRUE(trackerOther.posed);
        // So that a mix-up of the two modes shows (the comparisons below
        // are exact): every mode but PCA (which has no effect) gives
        // results a little apart from its other mode.
        bool differ = std::memcmp(globalOther.pose, globalNamed.pose, sizeof globalOther.pose) != 0 ||
                      globalOther.records.size() != globalNamed.records.size();
        for (size_t i = 0; i < globalOther.records.size() && i < globalNamed.records.size(); i++) {
            differ = differ || !sameRecord(globalOther.records[i], globalNamed.records[i]);
        }
        EXPECT_EQ(differ, mode.global != &arMatchingPCAMode);
        for (int value : {2, -1, 100}) {
            SCOPED_TRACE(value);
            *mode.global = value;
            expectSame(global(), globalOther);
            expectSame(withTracker(mode, value, &kept), trackerOther);
            EXPECT_EQ(kept, mode.other);
        }
        *mode.global = start;
    }
    freeAllPatterns();
}
