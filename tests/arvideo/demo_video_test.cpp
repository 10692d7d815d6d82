// fenlow-make-demo as a real process: its video plays through the video
// library, and the marker library finds in every frame the markers that the
// ground truth says are in view, where they are.
#include <ar/artracker.h>
#include <arvideo/arvideo.h>
#include <scene.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The index is the role number. The patterns are loaded in this order and the ids the tracker
// reports are compared directly with the roles in the truth file, so a changed order breaks the
// match.
const char *const kRoles[] = {"corvel", "miradon", "sollet", "head", "eyes", "mouth", "eyebrows", "clear"};

// One marker of one truth line. The fourth column of pose is the translation from the camera, in
// the unit of the marker width 80 used below.
struct TruthMarker {
    int role;
    double pose[3][4];
};

fs::path workDir() {
    fs::path d = fs::path(FENLOW_BINARY_DIR) / "tests" / "arvideo" / "work" / "demo";
    return d;
}

// Runs the tool; returns its exit status, with its output in err.
int runTool(const std::string &args, std::string &err) {
    // The file gets both standard output and standard error, so help text and error messages can
    // be searched in one string. The shell sees args as given, so callers must quote their paths.
    fs::path errFile = workDir() / "stderr.txt";
    std::string cmd = std::string("\"") + FENLOW_MAKE_DEMO + "\" " + args + " > \"" + errFile.string() + "\" 2>&1";
    int status = std::system(cmd.c_str());
    std::ifstream in(errFile);
    std::stringstream ss;
    ss << in.rdbuf();
    err = ss.str();
    // A shell that did not exit normally gives -1, which no test expects, so it cannot pass for an
    // exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The next frame, or null if none comes within a minute.
ARUint8 *waitFrame() {
    // The steady clock keeps the limit right when the system time is changed. A null image only
    // means that no frame is ready yet, hence the polling.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (ARUint8 *p = arVideoGetImage()) return p;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
}

class DemoVideo : public ::testing::Test {
protected:
    void SetUp() override {
        // A configuration inherited from the caller's environment must not reach the tests.
        unsetenv("ARVIDEO_CONFIG");
        // Removed first, so that a video or truth file left by an earlier run cannot stand in for
        // one the tool failed to write.
        fs::remove_all(workDir());
        fs::create_directories(workDir());
    }
};

TEST_F(DemoVideo, UsageErrorsNameTheProblem) {
    // Expected exit statuses: 0 for help, 2 for a bad command line, 1 when a named file cannot be
    // read or written. The message need only occur somewhere in the output.
    struct Case {
        std::string args;
        int status;
        const char *message;
    } cases[] = {
        {"--help", 0, "Usage: fenlow-make-demo"},
        {"", 2, "fenlow-make-demo: --output is required (see --help)"},
        {"--output x.avi --bogus", 2, "fenlow-make-demo: The following argument was not expected: --bogus (see --help)"},
        {"--output x.avi --seconds abc", 2, "--seconds: \"abc\" is not a number from 0.01 to 600"},
        {"--output x.avi --camera nowhere.dat", 1, "nowhere.dat"},
        {"--output " + (workDir() / "no" / "dir" / "x.avi").string() + " --seconds 0.1", 1, "x.avi"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        std::string err;
        EXPECT_EQ(runTool(c.args, err), c.status) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

TEST_F(DemoVideo, MarkersAreWhereTheTruthSaysThroughTheVideoLibrary) {
    const fs::path data = fs::path(FENLOW_SOURCE_DIR) / "Data";
    std::string err;
    ASSERT_EQ(runTool("--seconds 3 --camera \"" + (data / "camera_para.dat").string() + "\" --output \"" +
                          (workDir() / "demo.avi").string() + "\" --truth \"" + (workDir() / "truth.txt").string() +
                          "\"",
                      err),
              0)
        << err;

    // Ground truth: a line a frame.
    std::vector<std::vector<TruthMarker>> truth;
    std::ifstream in(workDir() / "truth.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        int frame = -1;
        ls >> frame;
        // Frame numbers must run from 0 without gaps, because the playback loop below uses them as
        // the index into truth.
        ASSERT_EQ(frame, static_cast<int>(truth.size()));
        std::vector<TruthMarker> markers;
        TruthMarker m;
        // Each marker is a role followed by twelve pose numbers, row by row. A line with only a
        // frame number gives an empty list: no marker in that frame.
        while (ls >> m.role) {
            for (auto &row : m.pose)
                for (double &x : row) ls >> x;
            markers.push_back(m);
        }
        truth.push_back(markers);
    }
    // Three seconds at 30 frames a second.
    ASSERT_EQ(truth.size(), 90u);

    ARParam file, cam;
    ASSERT_EQ(arParamLoad((data / "camera_para.dat").c_str(), 1, &file), 0);
    // The same scaled camera serves the tracker and the projections of the truth, so both speak of
    // the same 640 by 480 pixels.
    arParamChangeSize(&file, 640, 480, &cam);
    // The deleter frees the tracker even when a failed assertion leaves the test early.
    std::unique_ptr<ARTracker, void (*)(ARTracker *)> tracker(arTrackerCreate(), arTrackerDestroy);
    ASSERT_NE(tracker, nullptr);
    arTrackerSetCamera(tracker.get(), &cam);
    for (const char *role : kRoles) {
        ASSERT_GE(arTrackerLoadPatt(tracker.get(), (data / (std::string("patt.") + role)).c_str()), 0) << role;
    }

    // The shipped demo configuration plays it; here every frame once.
    std::ofstream(workDir() / "fast.xml") << "<video><file path=\"demo.avi\" pacing=\"fast\"/></video>\n";
    // The temporary stream above is closed at the end of its statement, so the configuration is
    // fully written before it is read here.
    ASSERT_EQ(arVideoOpen((workDir() / "fast.xml").c_str()), 0);
    int w = 0, h = 0;
    arVideoInqSize(&w, &h);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    ASSERT_EQ(arVideoCapStart(), 0);

    int inView = 0, found = 0, wrong = 0;
    std::vector<int> rolesSeen(8, 0);
    // Image f is compared with truth[f], which holds only while playback neither drops nor repeats
    // a frame.
    for (size_t f = 0; f < truth.size(); ++f) {
        ARUint8 *img = waitFrame();
        ASSERT_NE(img, nullptr) << "frame " << f;
        ARMarkerInfo *info = nullptr;
        int num = 0;
        ASSERT_EQ(arTrackerDetectLite(tracker.get(), img, 100, &info, &num), 0);

        for (int i = 0; i < num; ++i) {
            // A negative id is a square whose pattern was not recognised; it counts neither as
            // found nor as wrong.
            if (info[i].id < 0) continue;
            bool matches = false;
            for (const TruthMarker &m : truth[f]) {
                double cx = 0, cy = 0;
                sceneProject(cam, m.pose, 0, 0, 0, &cx, &cy);
                // The loose check for false detections: the same role with its centre within 10
                // pixels. Markers partly out of view are included, so recognising one of them is
                // no error.
                matches |= m.role == info[i].id && std::hypot(info[i].pos[0] - cx, info[i].pos[1] - cy) < 10;
            }
            wrong += !matches;
            if (!matches)
                ADD_FAILURE() << "frame " << f << ": id " << info[i].id << " cf " << info[i].cf << " at " << info[i].pos[0]
                              << ", " << info[i].pos[1];
        }

        for (const TruthMarker &m : truth[f]) {
            double c[4][2], ideal[4][2];
            sceneMarkerCorners(cam, m.pose, 80, c);
            bool inside = true;
            // Every corner must keep a margin from the picture's edge. A corner at x = 5 takes the
            // marker out of the count, since it need not be detected there.
            for (auto &p : c) inside &= p[0] > 8 && p[0] < 631 && p[1] > 8 && p[1] < 471;
            if (!inside) continue;
            ++inView;
            ++rolesSeen[m.role];
            sceneMarkerCornersIdeal(cam, m.pose, 80, ideal);
            for (int i = 0; i < num; ++i) {
                if (info[i].id != m.role) continue;
                // dir tells how far the pattern is turned against the vertex order: 0 picks vertex
                // 0, 1 picks vertex 3, 3 picks vertex 1. A marker read in the wrong rotation
                // therefore fails the distance test below.
                const double *topLeft = info[i].vertex[(4 - info[i].dir) % 4];
                if (std::hypot(topLeft[0] - ideal[0][0], topLeft[1] - ideal[0][1]) > 2) continue;
                double center[2] = {0, 0}, conv[3][4];
                if (arTrackerGetTransMat(tracker.get(), &info[i], center, 80, conv) < 0) continue;
                double dist = std::sqrt(m.pose[0][3] * m.pose[0][3] + m.pose[1][3] * m.pose[1][3] +
                                        m.pose[2][3] * m.pose[2][3]);
                double err = std::sqrt(std::pow(conv[0][3] - m.pose[0][3], 2) + std::pow(conv[1][3] - m.pose[1][3], 2) +
                                       std::pow(conv[2][3] - m.pose[2][3], 2));
                // The tolerance grows with distance: a marker 1000 away may be 30 off. Leaving the
                // loop here counts each true marker at most once, even if it was detected twice.
                if (err < 0.03 * dist) {
                    ++found;
                    break;
                }
            }
        }
        // Called only after the image has been used, as this gives the frame back to the video
        // library.
        arVideoCapNext();
    }
    arVideoClose();

    std::printf("%d of %d markers in view found in place\n", found, inView);
    // Without this, a role that never came fully into view would go untested, and with no markers
    // in view at all the 97 percent check would pass as 0 of 0.
    for (int role = 0; role < 8; ++role) EXPECT_GT(rolesSeen[role], 0) << kRoles[role] << " never fully in view";
    EXPECT_EQ(wrong, 0) << "detections with an id that is not there";
    // Integer division rounds the limit down: of 50 markers in view 48 must be found.
    EXPECT_GE(found, inView * 97 / 100) << found << " of " << inView << " markers in view found in place";
}

} // namespace
