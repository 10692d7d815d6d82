// Fenlow end to end: the real program on rendered camera frames, on an X
// display of the test's own. Where a mask lands is checked against the
// camera model: the relief face (given a plain green picture) and the
// cartoon head must cover the screen box that projecting their geometry
// with the true marker pose gives, within 2 px.
#include "expected_output.h"
#include "registration.h"
#include "face_photo.h"
#include "support.h"

#include <face/facetracker.h>
#include <unistd.h>

#include <ar/ar.h>
#include <ar/arimage.h>
#include <scene/scene.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

namespace fs = std::filesystem;

namespace {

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
        log.path = dir_ + "/frames.log";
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
        options.env["FENLOW_FRAME_LOG"] = log.path;
        for (const auto &var : env) options.env[var.first] = var.second;
        options.timeoutSeconds = 90;
        options.data = this;
        options.whileRunning = [](int pid, void *data) {
            Session &s = *static_cast<Session *>(data);
            s.log.pid = pid;
            if (s.findWindow()) s.drive_(s);
        };
        return runProcess({FENLOW_EXE}, options);
    }

    // The window, then frames flowing with masks, and the panel.
    bool findWindow()
    {
        waitUntil([&] {
            window_ = trim(x("xdotool search --onlyvisible --name '^Fenlow by Tarrin' 2>/dev/null | head -n 1"));
            return !window_.empty() || processEnded(log.pid);
        });
        EXPECT_FALSE(window_.empty()) << "the window did not appear";
        if (window_.empty()) return false;
        tracked("with masks");
        // The panel is drawn on its own, maybe only after the first frames.
        EXPECT_TRUE(waitUntil([&] { return panelShows(shot()) || processEnded(log.pid); })) << "the panel was not drawn";
        return true;
    }

    // A display after the last one waited for that drew a frame with masks.
    void tracked(const std::string &what)
    {
        log.waitFor(what, [](const ShownFrame &f) { return f.drewFrame() && f.tracked; });
    }

    std::string x(const std::string &command) { return shellOutput("DISPLAY=" + display_ + " " + command); }

    Shot shot() { return windowShot(display_, window_); }

    // Rows of the drawing area: the window above the panel, whose flat grey
    // runs up from the bottom along the window's right edge.
    int areaHeight(const Shot &s)
    {
        if (s.width < 3 || s.height < 3) return 0;
        const unsigned char *panel = s.at(s.width - 3, s.height - 3);
        int y = s.height - 1;
        while (y > 0 && std::equal(panel, panel + 3, s.at(s.width - 3, y - 1))) y--;
        return y;
    }

    // A key typed over the drawing area; returns once a frame taken after
    // the program handled it has been drawn (at once for the quit keys).
    void key(const char *name)
    {
        sendKey(name);
        const std::string key = name;
        if (key != "q" && key != "Q" && key != "Escape") log.waitAfterEvent("after the key " + key);
    }
    void quit() { sendKey("q"); }

    // Panel controls, placed relative to the panel's top edge. Each choice
    // returns once the program has drawn a frame with the panel's new value.
    void chooseMode(int mode, int panelTop)
    {
        clickPanel(21, 28 + 23 * mode, panelTop);
        log.waitFor("in mode " + std::to_string(mode),
                    [&](const ShownFrame &f) { return f.drewFrame() && f.mode == mode; });
    }
    void chooseExpression(int item, int panelTop)
    {
        chooseFromList(300, item, panelTop);
        log.waitFor("with expression " + std::to_string(item),
                    [&](const ShownFrame &f) { return f.drewFrame() && f.expression == item; });
    }
    void chooseRelief(int item, int panelTop)
    {
        chooseFromList(480, item, panelTop);
        log.waitFor("with relief " + std::to_string(item),
                    [&](const ShownFrame &f) { return f.drewFrame() && f.relief == item; });
    }
    // Moves the pointer; what the panel shows of it is for the caller to wait on.
    void point(int px, int py)
    {
        x("xdotool mousemove --window " + window_ + " " + std::to_string(px) + " " + std::to_string(py));
    }
    // The process runs (it has not ended, not even as a zombie).
    bool running() const { return !processEnded(log.pid); }
    // Opens the list box at `px` on the panel's top row and returns once its
    // drop-down shows (its first frame only sizes it, and a click then would
    // miss).
    void openList(int px, int panelTop)
    {
        const Shot closed = shot();
        clickPanel(px, 28, panelTop);
        const int x0 = px - 40, x1 = px + 40, y0 = panelTop + 44, y1 = panelTop + 48 + 17 * 4;
        EXPECT_TRUE(waitUntil([&] {
            return differingPixels(shot(), closed, x0, y0, x1, y1) > 200 || processEnded(log.pid);
        })) << "the drop-down did not open";
    }
    // Pixels that differ between two shots of the same size within
    // [x0, x1) x [y0, y1); -1 when the sizes differ.
    static int differingPixels(const Shot &a, const Shot &b, int x0, int y0, int x1, int y1)
    {
        if (a.width != b.width || a.height != b.height) return -1;
        int changed = 0;
        for (int y = std::max(y0, 0); y < y1 && y < a.height; y++)
            for (int x = std::max(x0, 0); x < x1 && x < a.width; x++)
                changed += !std::equal(a.at(x, y), a.at(x, y) + 3, b.at(x, y));
        return changed;
    }
    // Returns once frames with masks taken after the resize have been drawn
    // and the panel fills the new width.
    void resize(int w, int h)
    {
        x("xdotool windowsize " + window_ + " " + std::to_string(w) + " " + std::to_string(h));
        log.waitAfterEvent("after the resize", [](const ShownFrame &f) { return f.tracked; });
        // The panel redraws itself on its own, across the new width.
        EXPECT_TRUE(waitUntil([&] {
            const Shot s = shot();
            return (s.width >= w - 1 && panelShows(s)) || processEnded(log.pid);
        })) << "the panel was not drawn at the new size";
    }

    std::string dir_;
    FrameLog log;
    std::map<std::string, std::string> env;  // more for the program's environment

private:
    void sendKey(const char *name) { x(std::string("xdotool mousemove --window ") + window_ + " 200 60 key " + name); }
    void clickPanel(int px, int dy, int panelTop)
    {
        x("xdotool mousemove --window " + window_ + " " + std::to_string(px) + " " + std::to_string(panelTop + dy) +
          " click 1");
    }
    // Opens the list box at `px` and clicks the item.
    void chooseFromList(int px, int item, int panelTop)
    {
        openList(px, panelTop);
        clickPanel(px - 10, 48 + 17 * item, panelTop);
    }

    std::string display_;
    std::string window_;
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
        for (int i = 0; i < 3; i++) s.key("c"); // a frame between them: each rate counts one
        s.key("d");
        debugShot = s.shot();
        s.key("d");
        videoShot = s.shot();
        s.quit();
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
        s.tracked("with masks, drawing pixels");
        pixels = s.shot();
        s.resize(800, 600);
        resized = s.shot();
        s.quit();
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
        s.tracked("with the cartoon head");
        animated = s.shot();
        s.resize(720, 560);
        resized = s.shot();
        s.quit();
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
        s.tracked("with the flat face");
        flat = s.shot();
        s.quit();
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
        if (s.width == 0) return true; // no shot: nothing to count
        double u, v;
        sceneProject(cam, head.pose, -40 + 5, 0, 0, &u, &v); // inside the left border
        double x, y;
        imageToWindow(cam, u, v, s.width, area, &x, &y);
        const unsigned char *p = s.at((int)x, (int)y);
        return p[0] < 60 && p[1] < 60 && p[2] < 60;
    };
    // A screenshot of the empty picture, taken while the program has drawn
    // nothing else since the third frame of it in a row (a marker that has
    // just left is still reported for two more frames). With `cleared`, the
    // empty frames must follow marker 7 tracked after the last frame of
    // markers 3 and 4.
    const std::string noneImage = frameFingerprintText(none), bothImage = frameFingerprintText(both),
                      sevenImage = frameFingerprintText(seven);
    auto bareShot = [&](Session &s, bool cleared) {
        auto bareRun = [&](const std::vector<ShownFrame> &lines, size_t candidate) {
            if (lines[candidate].image != noneImage) return false;
            int i = (int)candidate, run = 0;
            for (; i >= 0 && run < 3; i--) {
                if (lines[i].image == noneImage) run++;
                else if (lines[i].drewFrame()) return false;
            }
            if (run < 3) return false;
            for (; i >= 0 && cleared && lines[i].image != bothImage; i--) {
                if (lines[i].image == sevenImage && lines[i].tracked) return true;
            }
            return !cleared;
        };
        for (int attempt = 0; attempt < 100; attempt++) {
            s.log.catchUp();
            const ShownFrame found = s.log.waitForLine("of the empty picture, the third in a row", bareRun);
            Shot shot = s.shot();
            bool onlyBare = true;
            for (const ShownFrame &f : s.log.lines()) onlyBare &= f.display <= found.display || f.image == noneImage;
            if (onlyBare || s.log.gaveUp()) return shot;
        }
        ADD_FAILURE() << "no screenshot caught the empty picture alone";
        return Shot();
    };
    int withoutMarker = 0, headKept = 0, animatedWithout = 0, animatedHead = 0;
    session.run([&](Session &s) {
        Shot first = s.shot();
        const int area = s.areaHeight(first);
        s.chooseMode(1, area); // Animated: parts only while their markers show
        for (int i = 0; i < 8; i++) {
            Shot shot = bareShot(s, false);
            if (!markerShows(shot, area)) {
                animatedWithout++;
                if (findPixels(shot, area, isHead).count > 100) animatedHead++;
            }
        }
        s.chooseMode(2, area); // Permanent: parts stay once seen
        s.log.waitFor("of markers 3 and 4 tracked in Permanent Mask",
                      [&](const ShownFrame &f) { return f.image == bothImage && f.tracked && f.mode == 2; });
        for (int i = 0; i < 8; i++) {
            Shot shot = bareShot(s, false);
            if (!markerShows(shot, area)) {
                withoutMarker++;
                if (findPixels(shot, area, isHead).count > 100 && findPixels(shot, area, isEyeRing).count > 5)
                    headKept++;
            }
        }
        s.quit();
    });
    // Most shots must be bare; none of them may be taken while the marker
    // is still reported.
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
        s.log.waitFor("of markers 3 and 4 tracked in Permanent Mask",
                      [&](const ShownFrame &f) { return f.image == bothImage && f.tracked && f.mode == 2; });
        for (int i = 0; i < 8; i++) {
            Shot shot = bareShot(s, true);
            if (!markerShows(shot, area)) {
                noneShown++;
                if (findPixels(shot, area, isHead).count > 100) stillThere++;
            }
        }
        s.quit();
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
        s.tracked("with the mouth");
        sad = findPixels(s.shot(), area, isLip);
        s.chooseExpression(2, area); // "Happy"
        s.tracked("with the happy mouth");
        happy = findPixels(s.shot(), area, isLip);
        s.chooseMode(2, area); // a new mode starts from "Sad" again
        s.tracked("with the mouth in the new mode");
        sadAgain = findPixels(s.shot(), area, isLip);
        s.quit();
    });
    ASSERT_GT(sad.count, 50);
    ASSERT_GT(happy.count, 50);
    // Smiling corners sit higher: the lips rise on the whole.
    EXPECT_LT(happy.meanY(), sad.meanY() - 1.0);
    EXPECT_NEAR(sadAgain.meanY(), sad.meanY(), 0.5);
    EXPECT_NEAR(sadAgain.count, sad.count, sad.count / 20.0);
}

#ifdef FENLOW_FACE_EXE
TEST_F(EndToEnd, OwnFaceFromAPhotoShowsUprightAndUnmirrored)
{
    // A real portrait, irises and mouth marked in colour, made into marker
    // 0's picture by fenlow-face in the folder the program runs in.
    Placed m{0, {}};
    scenePoseAt(cam, 320, 250, 700, 0, 0, 0, m.pose);
    Session session(display.name, {renderFrame(cam, {m})});
    ASSERT_TRUE(savePhoto(session.dir_ + "/me.png", marked(testPhoto())));
    ProcessOptions options;
    options.dir = session.dir_;
    ProcessResult made = runProcess({FENLOW_FACE_EXE, "me.png", "--marker", "0"}, options);
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_NE(made.out.find("Wrote face picture \"corvel.bmp\" for marker 0"), std::string::npos) << made.out;

    Shot shot;
    session.run([&](Session &s) {
        shot = s.shot();
        s.key("q");
    });
    ASSERT_GT(shot.width, 0);
    const int area = session.areaHeight(shot);
    const Box left = findPixels(shot, area, [](const unsigned char *p) { return isLeftIris(p[2], p[1], p[0]); });
    const Box right = findPixels(shot, area, [](const unsigned char *p) { return isRightIris(p[2], p[1], p[0]); });
    const Box mouth = findPixels(shot, area, [](const unsigned char *p) { return isMouth(p[2], p[1], p[0]); });
    ASSERT_GT(left.count, 5);
    ASSERT_GT(right.count, 5);
    ASSERT_GT(mouth.count, 5);
    // The photo's left eye on the left, both eyes above the mouth.
    const double leftX = (left.x0 + left.x1) / 2, rightX = (right.x0 + right.x1) / 2;
    EXPECT_LT(leftX, rightX - 50);
    EXPECT_LT(left.meanY(), mouth.meanY() - 30);
    EXPECT_LT(right.meanY(), mouth.meanY() - 30);
    // The eyes in the relief's sockets (x = -12 and 12, 24 below the top,
    // depth 2.6), where the camera model puts them.
    for (int side : {-1, 1}) {
        SCOPED_TRACE(side < 0 ? "left eye" : "right eye");
        const double socket[3] = {side * 12.0, 41.0 - 24.0, 20.0 + 7 * 2.6};
        double x, y;
        windowPoint(cam, m.pose, socket, shot.width, area, &x, &y);
        EXPECT_NEAR(side < 0 ? leftX : rightX, x, 4.0);
        EXPECT_NEAR((side < 0 ? left : right).meanY(), y, 4.0);
    }
}
#endif

// Esc over the open expression list closes it and chooses nothing, and the
// program runs on; Esc over the drawing area then quits.
TEST_F(EndToEnd, EscClosesAnOpenListWithoutQuitting)
{
    // Marker 0 keeps frames tracked; it draws nothing in "Animated Mask".
    Placed m{0, {}};
    scenePoseAt(cam, 320, 150, 900, 0, 0, 0, m.pose);
    Session session(display.name, {renderFrame(cam, {m})});
    Shot before, open, after;
    int top = 0;
    bool runsAfterEsc = false, closed = false;
    int expressionAfterEsc = -1;
    // The options panel and the drop-down below it; the mode buttons to its
    // left may still show the pointer that chose the mode.
    const int optionsX = 145;
    ProcessResult result = session.run([&](Session &s) {
        top = s.areaHeight(s.shot());
        s.chooseMode(1, top); // "Animated Mask": the list holds the expressions, "Sad" chosen
        const int happyX = 290, happyY = top + 48 + 17 * 2;
        s.point(happyX, happyY); // nothing there while the list is closed
        // The panel as it stands: the same in two shots in a row.
        before = s.shot();
        waitUntil([&] {
            Shot next = s.shot();
            const bool same = Session::differingPixels(next, before, optionsX, top, next.width, next.height) == 0;
            before = next;
            return same;
        });
        s.openList(300, top);
        const Shot opened = s.shot();
        s.point(happyX - 1, happyY); // "Happy" lit under the pointer
        EXPECT_TRUE(waitUntil([&] {
            open = s.shot();
            return Session::differingPixels(open, opened, 0, top, open.width, open.height) > 0;
        })) << "the item under the pointer was not lit";
        s.x("xdotool key Escape");
        closed = waitUntil([&] {
            after = s.shot();
            return Session::differingPixels(after, before, optionsX, top, after.width, after.height) == 0;
        });
        expressionAfterEsc = s.log.waitAfterEvent("after Esc over the list").expression;
        runsAfterEsc = s.running();
        s.key("Escape");
    });
    EXPECT_TRUE(runsAfterEsc);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0);
    ASSERT_GT(top, 0);
    ASSERT_EQ(after.width, before.width);
    ASSERT_EQ(after.height, before.height);
    // The options: the list open, then exactly as before it was opened.
    EXPECT_GT(Session::differingPixels(open, before, optionsX, top, open.width, open.height), 500) << "the list did not open";
    EXPECT_TRUE(closed) << "the list is still open or shows another choice";
    EXPECT_EQ(Session::differingPixels(after, before, optionsX, top, after.width, after.height), 0);
    EXPECT_EQ(expressionAfterEsc, 0) << "Esc chose an expression";
}

// The face mode: a frame with marker 0 on the left and a colour portrait on
// the right, played in a loop.
class FaceMode : public EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        if (access(FACE_MODEL_DEFAULT_PATH, R_OK) != 0) GTEST_SKIP() << "no face model (package libdlib-data)";
        scenePoseAt(cam, 150, 300, 1100, 0, 0, 0, marker.pose);
        frame = renderFrame(cam, {marker});
        const Photo photo = testPhoto();
        ASSERT_GT(photo.width, 0);
        for (int y = 0; y < photo.height; y++)
            std::copy(photo.at(0, y), photo.at(0, y) + photo.width * 3, &frame[((size_t)(photoY + y) * 640 + photoX) * 3]);
    }
    // The columns of a drawing area left and right of the image column
    // between the marker's mask and the photo.
    int split(const Shot &shot, int area) const
    {
        double x, y;
        imageToWindow(cam, photoX - 20, 240, shot.width, area, &x, &y);
        return (int)x;
    }
    // Pixels that pass `test` left of the split, or right of it.
    int count(const Shot &shot, int area, bool (*test)(const unsigned char *), bool right) const
    {
        const int mid = split(shot, area);
        int n = 0;
        for (int y = 0; y < area && y < shot.height; y++)
            for (int x = right ? mid : 0; x < (right ? shot.width : mid); x++) n += test(shot.at(x, y));
        return n;
    }
    static bool isCrown(const unsigned char *p) { return p[0] > 170 && p[0] - p[2] > 100 && p[0] - p[1] > 100; }

    static const int photoX = 380, photoY = 120;
    Placed marker{0, {}};
    std::vector<unsigned char> frame;
};

// Switched on, the face wears the relief (marker 0's green picture) and, in
// "Animated Mask", the cartoon; switched off, only the marker's mask is
// left. The markers are tracked and frames drawn throughout.
TEST_F(FaceMode, OnAndOffBesideTheMarkers)
{
    Session session(display.name, {frame});
    Shot before, relief, cartoon, off;
    ShownFrame keyed, faced, cartooned, unfaced;
    ProcessResult result = session.run([&](Session &s) {
        before = s.shot();
        const int area = s.areaHeight(before);
        keyed = s.log.last();
        s.key("f");
        faced = s.log.waitFor("with a mask on the face",
                              [](const ShownFrame &f) { return f.drewFrame() && f.tracked && f.faces == 1; });
        relief = s.shot();
        s.chooseMode(1, area);
        cartooned = s.log.waitFor("with the cartoon on the face", [](const ShownFrame &f) {
            return f.drewFrame() && f.tracked && f.mode == 1 && f.faces == 1;
        });
        cartoon = s.shot();
        s.chooseMode(0, area);
        s.key("f");
        unfaced = s.log.waitFor("with the face mode off",
                                [](const ShownFrame &f) { return f.drewFrame() && f.tracked && f.faces == 0; });
        off = s.shot();
        s.quit();
    });
    EXPECT_EQ(result.status, 0) << "signal " << result.signal << "\n" << result.err;
    EXPECT_EQ(result.err, modeReport);
    const std::string on = "Face mode on: loading the face model " FACE_MODEL_DEFAULT_PATH "\n";
    const size_t onAt = result.out.find(on), loadedAt = result.out.find("Face mode: face model loaded\n"),
                 offAt = result.out.find("Face mode off\n");
    ASSERT_NE(onAt, std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(0, onAt).find("Face mode"), std::string::npos) << "nothing of faces before the key";
    EXPECT_LT(onAt, loadedAt);
    EXPECT_LT(loadedAt, offAt);
    EXPECT_NE(offAt, std::string::npos) << result.out;

    // Frames kept coming and markers kept being tracked.
    EXPECT_GT(faced.frame, keyed.frame);
    EXPECT_GT(cartooned.frame, faced.frame);
    EXPECT_GT(unfaced.frame, cartooned.frame);
    for (const Shot *shot : {&before, &relief, &cartoon, &off}) {
        SCOPED_TRACE(shot == &before ? "before" : shot == &relief ? "relief" : shot == &cartoon ? "cartoon" : "off");
        ASSERT_GT(shot->width, 0);
        const int area = session.areaHeight(*shot);
        EXPECT_GT(count(*shot, area, isGreen, false), shot == &cartoon ? -1 : 500) << "the marker's relief";
        const int onFace = count(*shot, area, shot == &cartoon ? isCrown : isGreen, true);
        if (shot == &relief || shot == &cartoon) EXPECT_GT(onFace, 500) << "the face's mask";
        else EXPECT_LT(onFace, 20) << "no mask on the face";
    }
}

// Without the face model the key says which package brings it and the
// markers go on as before.
TEST_F(FaceMode, MissingModelIsNamedAndTheMarkersGoOn)
{
    Session session(display.name, {frame});
    const std::string model = session.dir_ + "/no-such-model.dat";
    session.env["FENLOW_FACE_MODEL"] = model;
    Shot after;
    ShownFrame keyed, later;
    ProcessResult result = session.run([&](Session &s) {
        keyed = s.log.last();
        s.key("f");
        s.key("F");  // tried again: the same message
        later = s.log.waitFor("with the marker's mask",
                              [](const ShownFrame &f) { return f.drewFrame() && f.tracked && f.faces == 0; });
        after = s.shot();
        s.quit();
    });
    EXPECT_EQ(result.status, 0) << "signal " << result.signal << "\n" << result.err;
    EXPECT_EQ(result.out.find("Face mode"), std::string::npos) << result.out;
    const std::string message = "toggleFaceMode(): No face model " + model +
                                ": the package libdlib-data installs it (sudo apt-get install libdlib-data), "
                                "FENLOW_FACE_MODEL names another file; face mode stays off.\n";
    size_t first = result.err.find(message);
    ASSERT_NE(first, std::string::npos) << result.err;
    EXPECT_NE(result.err.find(message, first + 1), std::string::npos) << result.err;
    EXPECT_GT(later.frame, keyed.frame);
    ASSERT_GT(after.width, 0);
    EXPECT_GT(findPixels(after, session.areaHeight(after), isGreen).count, 500);
}

} // namespace
