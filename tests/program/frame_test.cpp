// The frame cycle driven in-process on a "fast" sequence of rendered frames:
// the idle throttle, fresh then continuous poses, markersFound, the choice
// between equal detections, displays with and without a new frame, and
// visibility.
#include "app/app.h"
#include "fixture.h"
#include "markers/designs.h"
#include "panel/panel.h"
#include "support.h"

#include <ar/arimage.h>
#include <arvideo/arvideo_test.h>

#include <GL/freeglut.h>
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cmath>
#include <cstring>
#include <cstdlib>

namespace {

// Markers of the list, in order: ids 0, 1, 2.
const TestMarker markerA0 = {0, -70, -10, 500, 20, 10, 80};
const TestMarker markerA1 = {0, -66, -8, 500, 21, 11, 80};
const TestMarker markerA2 = {0, -62, -6, 500, 22, 12, 80};
const TestMarker markerB = {1, 90, 20, 600, 30, -15, 80};
const TestMarker markerA8 = {0, 0, 0, 450, 10, 0, 80};

// Two identical upright copies of design 2 pasted side by side: the same
// pixels around each, so their confidences are equal.
std::vector<unsigned char> twinFrame()
{
    std::vector<unsigned char> frame(640 * 480 * 3, 128);
    std::vector<unsigned char> marker = markerImage(2, 128, 30, 215);
    for (int left : {100, 380}) {
        for (int y = 0; y < 160; y++) {
            for (int x = 0; x < 160; x++) {
                int mx = x - 16, my = y - 16;
                unsigned char v = 215;
                if (mx >= 0 && mx < 128 && my >= 0 && my < 128) v = marker[my * 128 + mx];
                unsigned char *p = &frame[((60 + y) * 640 + left + x) * 3];
                p[0] = p[1] = p[2] = v;
            }
        }
    }
    return frame;
}

std::string runDir;

class FrameCycle : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        runDir = makeScratchDir("frames");
        std::vector<std::vector<unsigned char>> frames = {
            renderFrame({markerA0}),          // 0: A appears
            renderFrame({markerA1}),          // 1: A again
            renderFrame({markerA2, markerB}), // 2: B joins
            renderFrame({}),                  // 3-5: nothing
            renderFrame({}),
            renderFrame({}),
            renderFrame({markerB}),           // 6: B alone
            renderFrame({markerB}),           // 7: B again
            renderFrame({markerA8}),          // 8: after visibility comes back
            twinFrame(),                      // 9: two equal detections of marker 2
        };
        writeRunFolder(runDir, {0, 1, 2}, frames);
        startProgramInProcess(runDir);
    }
};

void display()
{
    glutSetWindow(mainWindow);
    int swaps = lastSwap.swaps;
    onDisplay();
    ASSERT_EQ(lastSwap.swaps, swaps + 1);
}

// Translation within 3 % of the distance, rotation within 0.05.
void expectPose(const MarkerObject &object, const TestMarker &marker)
{
    double truth[3][4];
    markerPose(marker, truth);
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) EXPECT_NEAR(object.transformation[r][c], truth[r][c], 0.05) << r << c;
        EXPECT_NEAR(object.transformation[r][3], truth[r][3], 0.03 * marker.z) << r;
    }
}

// Waits until the video library has the next frame ready to hand out.
void waitForWaitingFrame()
{
    ASSERT_TRUE(waitUntil([] { return arVideoTestFrameWaiting() == 1; })) << "no next frame";
}

// Lets the window system deliver every event it has made so far (a round
// trip), then handles them all.
void handleAllEvents()
{
    Display *display = glXGetCurrentDisplay();
    ASSERT_NE(display, nullptr);
    XSync(display, False);
    pumpEvents();
}

// Whether the pixels that no mask covers (depth still cleared) are all
// black; there must be some.
bool backgroundBlack()
{
    size_t uncovered = 0, black = 0;
    for (int y = 0; y < lastSwap.height; y++) {
        for (int x = 0; x < lastSwap.width; x++) {
            if (lastSwap.depth[(size_t)y * lastSwap.width + x] < 1.0f) continue;
            uncovered++;
            if (lastSwap.black(x, y)) black++;
        }
    }
    EXPECT_GT(uncovered, 1000u);
    return uncovered == black;
}

TEST_F(FrameCycle, WalksThroughTheSequence)
{
    // The first display, before any frame: black, no masks.
    display();
    EXPECT_TRUE(backgroundBlack());
    EXPECT_FALSE(lastSwap.anyDepthWritten());

    // Frame 0: A is new, so its pose is estimated afresh and nothing is drawn.
    testClock = 1000;
    ASSERT_NO_FATAL_FAILURE(grabNextFrame());
    EXPECT_NE(currentFrame, nullptr);
    EXPECT_EQ(markerObjects[0].visible, 1);
    EXPECT_EQ(markerObjects[1].visible, 0);
    EXPECT_EQ(markersFound, 0);
    expectPose(markerObjects[0], markerA0);

    // While the frame is held, no newer one is handed out.
    ASSERT_NO_FATAL_FAILURE(waitForWaitingFrame());
    testClock += 10;
    onIdle();
    EXPECT_EQ(frameCount, 1);

    display();
    EXPECT_EQ(currentFrame, nullptr);
    EXPECT_FALSE(backgroundBlack());
    EXPECT_FALSE(lastSwap.anyDepthWritten());

    // Throttle: 9 ms after the last pass nothing happens, 10 ms passes (a
    // frame is ready, so only the throttle can hold the pass back).
    ASSERT_NO_FATAL_FAILURE(waitForWaitingFrame());
    int passed = lastIdleTime;
    testClock = passed + 9;
    onIdle();
    EXPECT_EQ(lastIdleTime, passed);
    EXPECT_EQ(frameCount, 1);
    testClock = passed + 10;
    onIdle();
    EXPECT_EQ(lastIdleTime, passed + 10);
    if (frameCount == 1) {
        ASSERT_NO_FATAL_FAILURE(grabNextFrame());
    }

    // Frame 1: A again, now tracked continuously, and its mask is drawn.
    EXPECT_EQ(frameCount, 2);
    EXPECT_EQ(markerObjects[0].visible, 1);
    EXPECT_EQ(markersFound, 1);
    expectPose(markerObjects[0], markerA1);
    display();
    EXPECT_FALSE(backgroundBlack());
    EXPECT_TRUE(lastSwap.anyDepthWritten());

    // A display without a new frame: black background, masks drawn again.
    display();
    EXPECT_TRUE(backgroundBlack());
    EXPECT_TRUE(lastSwap.anyDepthWritten());

    // Frame 2: B joins while A is tracked: B's mask shows at once.
    ASSERT_NO_FATAL_FAILURE(grabNextFrame());
    EXPECT_EQ(markerObjects[0].visible, 1);
    EXPECT_EQ(markerObjects[1].visible, 1);
    EXPECT_EQ(markersFound, 1);
    expectPose(markerObjects[0], markerA2);
    expectPose(markerObjects[1], markerB);
    display();

    // Frames 3 to 5: nothing in view.
    for (int i = 3; i <= 5; i++) {
        ASSERT_NO_FATAL_FAILURE(grabNextFrame());
        display();
    }
    EXPECT_EQ(markerObjects[0].visible, 0);
    EXPECT_EQ(markerObjects[1].visible, 0);
    EXPECT_EQ(markersFound, 0);

    // Frames 6 and 7: B alone, first afresh with nothing drawn, then tracked.
    ASSERT_NO_FATAL_FAILURE(grabNextFrame());
    EXPECT_EQ(markerObjects[1].visible, 1);
    EXPECT_EQ(markersFound, 0);
    display();
    EXPECT_FALSE(lastSwap.anyDepthWritten());
    ASSERT_NO_FATAL_FAILURE(grabNextFrame());
    EXPECT_EQ(markersFound, 1);
    display();
    EXPECT_TRUE(lastSwap.anyDepthWritten());
    EXPECT_EQ(frameCount, 8);

    // Hidden window: GLUT reports it not visible and the idle processing
    // stops; shown again, it resumes.
    glutSetWindow(mainWindow);
    glutHideWindow();
    // The clock stands still, so the throttle processes no frame meanwhile.
    ASSERT_TRUE(waitUntil([] {
        pumpEvents();
        return lastVisibility == GLUT_NOT_VISIBLE;
    })) << "still visible";
    // GLUT reports the hide at once; window-system events made before it
    // may still say "visible". Take them all; the last report must be "not
    // visible" again.
    ASSERT_NO_FATAL_FAILURE(handleAllEvents());
    EXPECT_EQ(lastVisibility, GLUT_NOT_VISIBLE);
    // With a frame ready, idle processing would take it at once.
    ASSERT_NO_FATAL_FAILURE(waitForWaitingFrame());
    passed = lastIdleTime;
    for (int i = 0; i < 20; i++) {
        testClock += 10;
        pumpEvents();
    }
    EXPECT_EQ(lastIdleTime, passed);
    EXPECT_EQ(frameCount, 8);
    glutSetWindow(mainWindow);
    glutShowWindow();
    waitUntil([] {
        testClock += 10;
        pumpEvents();
        return frameCount != 8;
    });
    EXPECT_EQ(lastVisibility, GLUT_VISIBLE);
    EXPECT_NE(lastIdleTime, passed);
    ASSERT_EQ(frameCount, 9);
    EXPECT_EQ(markerObjects[0].visible, 1);
    // Let the event loop run the display that the frame asked for.
    for (int i = 0; i < 5 && currentFrame != nullptr; i++) glutMainLoopEvent();
    if (currentFrame != nullptr) display();

    // Frame 9: two detections of marker 2 with equal confidence; the one
    // listed first is used.
    ASSERT_NO_FATAL_FAILURE(grabNextFrame());
    ASSERT_EQ(markerObjects[2].visible, 1);
    double programPose[3][4];
    memcpy(programPose, markerObjects[2].transformation, sizeof(programPose));
    display();

    int width = 0, height = 0;
    ARUint8 *image = arUtilImageLoad((runDir + "/Data/seq/frames/frame_0009.png").c_str(), &width, &height);
    ASSERT_NE(image, nullptr);
    ARMarkerInfo *info = nullptr;
    int count = 0;
    ASSERT_EQ(arDetectMarkerLite(image, detectThreshold, &info, &count), 0);
    std::vector<int> matches;
    for (int j = 0; j < count; j++) {
        if (info[j].id == markerObjects[2].patternId) matches.push_back(j);
    }
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(info[matches[0]].cf, info[matches[1]].cf) << "the twin copies should give a tie";
    int first = info[matches[1]].cf > info[matches[0]].cf ? matches[1] : matches[0];
    int second = first == matches[0] ? matches[1] : matches[0];
    double expected[3][4];
    arGetTransMat(&info[first], markerObjects[2].center, markerObjects[2].width, expected);
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 4; c++) EXPECT_DOUBLE_EQ(programPose[r][c], expected[r][c]) << r << c;
    }
    // The other copy is far away: the poses differ clearly.
    double other[3][4];
    arGetTransMat(&info[second], markerObjects[2].center, markerObjects[2].width, other);
    EXPECT_GT(std::fabs(other[0][3] - expected[0][3]), 50.0);
    free(image);
}

void expectViewportBesidePanel(int windowWidth, int windowHeight)
{
    GlRect area = drawingArea();
    EXPECT_EQ(area.x, 0);
    EXPECT_EQ(area.width, windowWidth);
    EXPECT_GT(area.height, 0);
    EXPECT_LT(area.height, windowHeight);
    EXPECT_EQ(area.y + area.height, windowHeight);  // the panel takes the bottom strip
    // The viewport is the largest rectangle of the camera's 4:3 shape in
    // that area, centred: the picture keeps its shape.
    GlRect viewport = mainViewport();
    EXPECT_TRUE(cameraShapedInside(viewport, area))
        << viewport.x << "," << viewport.y << " " << viewport.width << "x" << viewport.height << " in " << area.x
        << "," << area.y << " " << area.width << "x" << area.height;
    EXPECT_EQ(viewport.height, area.height) << "a wide area: bars left and right";
}

TEST_F(FrameCycle, ViewportIsTheCameraShapeCentredBesideThePanel)
{
    expectViewportBesidePanel(640, 480);
    ASSERT_NO_FATAL_FAILURE(resizeMainWindow(800, 600));
    expectViewportBesidePanel(800, 600);
}

}  // namespace
