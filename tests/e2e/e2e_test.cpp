// Fenlow end to end: the real program on rendered camera frames, on an X
// display of the test's own. Where a mask lands is checked against the
// camera model: the relief face (given a plain green picture) and the
// cartoon head must cover the screen box that projecting their geometry
// with the true marker pose gives, within 2 px.
#include "expected_output.h"
#include "registration.h"
#include "support.h"

#include <ar/ar.h>
#include <ar/arimage.h>
#include <scene/scene.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace {

void wait(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// One run of the program in a folder holding the shipped data, a plain green
// picture for the first face and a looped sequence of frames.
class Session {
public:
    Session(const std::string &display, const std::vector<std::vector<unsigned char>> &frames,
            const char *pacing = "realtime")
        : display_(display)
    {
        dir_ = makeScratchDir("e2e");
        const fs::path run(FENLOW_RUN_DIR);
        fs::copy(run / "Data", fs::path(dir_) / "Data", fs::copy_options::recursive);
        for (const char *face : {"miradon.bmp", "sollet.bmp"}) fs::copy(run / face, fs::path(dir_) / face);
        writeText(dir_ + "/corvel.bmp", greenFacePicture());
        fs::create_directories(dir_ + "/Data/e2e");
        for (size_t f = 0; f < frames.size(); f++) {
            char name[64];
            snprintf(name, sizeof name, "/Data/e2e/frame_%04zu.png", f);
            EXPECT_EQ(arUtilImageSave((dir_ + name).c_str(), frames[f].data(), 640, 480), 0);
        }
        writeText(dir_ + "/Data/e2e.xml", std::string("<video><sequence path=\"e2e/frame_%04d.png\" fps=\"30\" pacing=\"") +
                                               pacing + "\" loop=\"true\"/></video>\n");
    }

    // Runs the program; `drive` works with its window while it runs and
    // must end it.
    ProcessResult run(const std::function<void(Session &)> &drive)
    {
        drive_ = drive;
        ProcessOptions options;
        options.dir = dir_;
        options.env["ARVIDEO_CONFIG"] = "Data/e2e.xml";
        options.env["DISPLAY"] = display_;
        options.timeoutSeconds = 90;
        options.data = this;
        options.whileRunning = [](int pid, void *data) {
            Session &s = *static_cast<Session *>(data);
            s.pid_ = pid;
            if (s.findWindow()) s.drive_(s);
        };
        return runProcess({FENLOW_EXE}, options);
    }

    bool findWindow()
    {
        for (int i = 0; i < 200 && window_.empty(); i++) {
            window_ = trim(x("xdotool search --onlyvisible --name '^Fenlow by Tarrin' 2>/dev/null | head -n 1"));
            if (window_.empty()) wait(100);
        }
        EXPECT_FALSE(window_.empty()) << "the window did not appear";
        if (window_.empty()) return false;
        wait(1500); // frames flowing, masks tracked
        return true;
    }

    std::string x(const std::string &command) { return shellOutput("DISPLAY=" + display_ + " " + command); }

    Shot shot()
    {
        const std::string path = dir_ + "/shot.png";
        x("import -window " + window_ + " " + path);
        Shot s;
        ARUint8 *pixels = arUtilImageLoad(path.c_str(), &s.width, &s.height);
        EXPECT_NE(pixels, nullptr);
        if (pixels) {
            s.bgr.assign(pixels, pixels + (size_t)s.width * s.height * 3);
            free(pixels);
        }
        return s;
    }

    // Rows of the drawing area: the window above the panel, whose flat grey
    // runs up from the bottom along the window's right edge.
    int areaHeight(const Shot &s)
    {
        const unsigned char *panel = s.at(s.width - 3, s.height - 3);
        int y = s.height - 1;
        while (y > 0 && std::equal(panel, panel + 3, s.at(s.width - 3, y - 1))) y--;
        return y;
    }

    void key(const char *name)
    {
        x(std::string("xdotool mousemove --window ") + window_ + " 200 60 key " + name);
        wait(300);
    }
    // Panel controls, placed relative to the panel's top edge.
    void clickPanel(int px, int dy, int areaTop)
    {
        x("xdotool mousemove --window " + window_ + " " + std::to_string(px) + " " + std::to_string(areaTop + dy) +
          " click 1");
        wait(400);
    }
    void chooseMode(int mode, int panelTop) { clickPanel(21, 28 + 23 * mode, panelTop); }
    void chooseExpression(int item, int panelTop)
    {
        clickPanel(300, 28, panelTop);
        clickPanel(290, 48 + 17 * item, panelTop);
    }
    void chooseRelief(int item, int panelTop)
    {
        clickPanel(480, 28, panelTop);
        clickPanel(470, 48 + 17 * item, panelTop);
    }
    void resize(int w, int h)
    {
        x("xdotool windowsize " + window_ + " " + std::to_string(w) + " " + std::to_string(h));
        wait(1500);
    }

    std::string dir_;

private:
    std::string display_;
    std::string window_;
    int pid_ = 0;
    std::function<void(Session &)> drive_;
};

class EndToEnd : public testing::Test {
protected:
    static void SetUpTestSuite() { display = startPrivateDisplay(); }
    static void TearDownTestSuite() { stopPrivateDisplay(display); }
    void SetUp() override
    {
        ASSERT_FALSE(display.name.empty());
        cam = shippedCamera();
    }
    static PrivateDisplay display;
    ARParam cam;
};
PrivateDisplay EndToEnd::display;

TEST_F(EndToEnd, StartsWithItsReportsAndKeysWork)
{
    Placed m{0, {}};
    scenePoseAt(cam, 320, 330, 1000, 0, 0, 0, m.pose);
    Session session(display.name, {renderFrame(cam, {m})});
    Shot debugShot, videoShot;
    ProcessResult result = session.run([&](Session &s) {
        s.key("question");
        for (int i = 0; i < 3; i++) s.key("c");
        s.key("d");
        wait(500);
        debugShot = s.shot();
        s.key("d");
        wait(500);
        videoShot = s.shot();
        s.key("q");
    });
    EXPECT_EQ(result.status, 0) << "signal " << result.signal << "\n" << result.err;

    // Standard output: capture size, camera parameters, marker loading, then
    // the help text and the video library's own.
    testing::internal::CaptureStdout();
    ARParam resized;
    arParamChangeSize(&cam, 640, 480, &resized);
    arParamDisp(&resized);
    const std::string disp = testing::internal::GetCapturedStdout();
    const std::string out = "Camera image size (x,y) = (640,480)\n*** Camera Parameter ***\n" + disp +
                            markerListOpening + "About to load 8 Models\n" + readIn(1, 8) +
                            "Objectfile num = 8\nKeys:\n";
    EXPECT_EQ(result.out.substr(0, out.size()), out);
    EXPECT_NE(result.out.find("Additionally, the ARVideo library supplied the following help text:\n"),
              std::string::npos);
    EXPECT_NE(result.out.find("ARVIDEO_CONFIG"), std::string::npos);

    // Standard error: the mode report, then per `c` a frame-rate line and the
    // report with half, draw pixels, full.
    std::string err = result.err;
    ASSERT_EQ(err.substr(0, strlen(modeReport)), modeReport);
    err.erase(0, strlen(modeReport));
    for (const char *mode : {"TEXTURE MAPPING (HALF RESOLUTION)", "GL_DRAW_PIXELS", "TEXTURE MAPPING (FULL RESOLUTION)"}) {
        const std::string rate = "*** Camera - ";
        ASSERT_EQ(err.substr(0, rate.size()), rate) << err;
        EXPECT_GT(atof(err.c_str() + rate.size()), 0.0);
        EXPECT_NE(err.find(" (frame/sec)\n"), std::string::npos);
        err.erase(0, err.find('\n') + 1);
        const std::string report = modeReportWith(mode);
        ASSERT_EQ(err.substr(0, report.size()), report);
        err.erase(0, report.size());
    }

    // `d` shows the threshold picture (black and white only, apart from the
    // mask); `d` again the grey camera picture.
    const int area = session.areaHeight(debugShot);
    int plain = 0, grey = 0, all = 0;
    for (int y = 0; y < area; y++) {
        for (int x = 0; x < debugShot.width; x++) {
            const unsigned char *p = debugShot.at(x, y);
            const unsigned char *q = videoShot.at(x, y);
            if (isGreen(p)) continue;
            all++;
            if ((p[0] < 30 && p[1] < 30 && p[2] < 30) || (p[0] > 225 && p[1] > 225 && p[2] > 225)) plain++;
            if (q[0] > 80 && q[0] < 140 && std::abs(q[0] - q[2]) < 10) grey++;
        }
    }
    EXPECT_GT(plain, all * 95 / 100);
    EXPECT_GT(grey, all / 2);
}

TEST_F(EndToEnd, ReliefFaceSitsWhereTheCameraModelPutsIt)
{
    Placed m{0, {}};
    scenePoseAt(cam, 330, 330, 1100, 20, 10, 8, m.pose);
    Session session(display.name, {renderFrame(cam, {m})});
    Shot texture, pixels, resized;
    session.run([&](Session &s) {
        texture = s.shot();
        s.key("c");
        s.key("c"); // draw pixels
        wait(500);
        pixels = s.shot();
        s.resize(800, 600);
        resized = s.shot();
        s.key("q");
    });
    for (const Shot *shot : {&texture, &pixels, &resized}) {
        SCOPED_TRACE(shot == &texture ? "texture mapping" : shot == &pixels ? "draw pixels" : "resized");
        ASSERT_GT(shot->width, 0);
        const int area = session.areaHeight(*shot);
        EXPECT_GT(area, shot->height / 2);
        expectBoxNear(findPixels(*shot, area, isGreen), expectedRelief(cam, m.pose, shot->width, area), 2.0);
    }
    EXPECT_GT(resized.width, texture.width + 100);
}

TEST_F(EndToEnd, CartoonHeadSitsWhereTheCameraModelPutsIt)
{
    Placed face{0, {}}, head{3, {}};
    scenePoseAt(cam, 180, 320, 900, 0, 0, 0, face.pose);
    scenePoseAt(cam, 470, 300, 1000, 25, 60, -10, head.pose);
    Session session(display.name, {renderFrame(cam, {face, head})});
    Shot realface, animated, resized;
    session.run([&](Session &s) {
        realface = s.shot();
        s.chooseMode(1, s.areaHeight(realface));
        wait(800);
        animated = s.shot();
        s.resize(720, 560);
        resized = s.shot();
        s.key("q");
    });
    const int area = session.areaHeight(realface);
    EXPECT_LT(findPixels(realface, area, isHead).count, 20);
    EXPECT_GT(findPixels(realface, area, isGreen).count, 500);
    for (const Shot *shot : {&animated, &resized}) {
        const int a = session.areaHeight(*shot);
        expectBoxNear(findPixels(*shot, a, isHead), expectedHead(cam, head.pose, shot->width, a), 2.0);
        EXPECT_LT(findPixels(*shot, a, isGreen).count, 20) << "no relief in a cartoon mode";
    }
}

TEST_F(EndToEnd, ReliefIsFlatWhenSwitchedOff)
{
    Placed m{0, {}};
    scenePoseAt(cam, 330, 330, 1100, 35, 90, 0, m.pose);
    Session session(display.name, {renderFrame(cam, {m})});
    Shot relief, flat;
    session.run([&](Session &s) {
        relief = s.shot();
        s.chooseRelief(1, s.areaHeight(relief));
        wait(500);
        flat = s.shot();
        s.key("q");
    });
    const int area = session.areaHeight(relief);
    Box r = findPixels(relief, area, isGreen), f = findPixels(flat, area, isGreen);
    ASSERT_GT(r.count, 500);
    ASSERT_GT(f.count, 500);
    // Tilted away about the x axis, the flat face is foreshortened; the
    // relief's bulge towards the camera makes it look taller and larger.
    EXPECT_GT(std::abs(r.count - f.count), r.count / 20);
}

TEST_F(EndToEnd, CartoonPartsCollectInPermanentMaskUntilMarker7)
{
    // Markers 3 and 4 for a while, then nothing; later marker 7 comes by.
    Placed head{3, {}}, eyes{4, {}}, clear{7, {}};
    scenePoseAt(cam, 200, 300, 900, 0, 0, 0, head.pose);
    scenePoseAt(cam, 440, 300, 900, 0, 0, 0, eyes.pose);
    scenePoseAt(cam, 320, 200, 900, 0, 0, 0, clear.pose);
    std::vector<std::vector<unsigned char>> frames;
    const auto both = renderFrame(cam, {head, eyes}), none = renderFrame(cam, {}), seven = renderFrame(cam, {clear});
    for (int i = 0; i < 15; i++) frames.push_back(both);
    for (int i = 0; i < 45; i++) frames.push_back(none);
    Session session(display.name, frames);

    // Whether marker 3's black border shows in the background of a shot.
    auto markerShows = [&](const Shot &s, int area) {
        double u, v;
        sceneProject(cam, head.pose, -40 + 5, 0, 0, &u, &v); // inside the left border
        const unsigned char *p = s.at((int)(u * s.width / 639.0), (int)(v * area / 479.0));
        return p[0] < 60 && p[1] < 60 && p[2] < 60;
    };
    int withoutMarker = 0, headKept = 0, animatedWithout = 0, animatedHead = 0;
    session.run([&](Session &s) {
        Shot first = s.shot();
        const int area = s.areaHeight(first);
        s.chooseMode(1, area); // Animated: parts only while their markers show
        for (int i = 0; i < 8; i++) {
            Shot shot = s.shot();
            if (!markerShows(shot, area)) {
                animatedWithout++;
                if (findPixels(shot, area, isHead).count > 100) animatedHead++;
            }
            wait(230);
        }
        s.chooseMode(2, area); // Permanent: parts stay once seen
        wait(2200);
        for (int i = 0; i < 8; i++) {
            Shot shot = s.shot();
            if (!markerShows(shot, area)) {
                withoutMarker++;
                if (findPixels(shot, area, isHead).count > 100 && findPixels(shot, area, isEyeRing).count > 5)
                    headKept++;
            }
            wait(230);
        }
        s.key("q");
    });
    // A marker that has just left is still reported for two more frames,
    // so a shot may catch its part once; most must be bare.
    EXPECT_GT(animatedWithout, 0);
    EXPECT_LT(animatedHead * 2, animatedWithout);
    EXPECT_GT(withoutMarker, 0);
    EXPECT_EQ(headKept, withoutMarker);

    // With marker 7 after them, nothing stays.
    frames.clear();
    for (int i = 0; i < 15; i++) frames.push_back(both);
    for (int i = 0; i < 20; i++) frames.push_back(seven);
    for (int i = 0; i < 25; i++) frames.push_back(none);
    Session cleared(display.name, frames);
    int noneShown = 0, stillThere = 0;
    cleared.run([&](Session &s) {
        Shot first = s.shot();
        const int area = s.areaHeight(first);
        s.chooseMode(2, area);
        wait(2200);
        for (int i = 0; i < 8; i++) {
            Shot shot = s.shot();
            if (!markerShows(shot, area)) {
                noneShown++;
                if (findPixels(shot, area, isHead).count > 100) stillThere++;
            }
            wait(230);
        }
        s.key("q");
    });
    EXPECT_GT(noneShown, 0);
    EXPECT_EQ(stillThere, 0);
}

TEST_F(EndToEnd, ExpressionsBendTheMouth)
{
    Placed mouth{5, {}};
    scenePoseAt(cam, 320, 330, 600, 0, 0, 0, mouth.pose);
    Session session(display.name, {renderFrame(cam, {mouth})});
    Box sad, happy, sadAgain;
    session.run([&](Session &s) {
        Shot first = s.shot();
        const int area = s.areaHeight(first);
        s.chooseMode(1, area);
        wait(500);
        sad = findPixels(s.shot(), area, isLip);
        s.chooseExpression(2, area); // "Happy"
        wait(500);
        happy = findPixels(s.shot(), area, isLip);
        s.chooseMode(2, area); // a new mode starts from "Sad" again
        wait(500);
        sadAgain = findPixels(s.shot(), area, isLip);
        s.key("q");
    });
    ASSERT_GT(sad.count, 50);
    ASSERT_GT(happy.count, 50);
    // Smiling corners sit higher: the lips rise on the whole.
    EXPECT_LT(happy.meanY(), sad.meanY() - 1.0);
    EXPECT_NEAR(sadAgain.meanY(), sad.meanY(), 0.5);
    EXPECT_NEAR(sadAgain.count, sad.count, sad.count / 20.0);
}

} // namespace
