// The frame cycle at its limits, driven in-process: markers whose pose
// cannot be computed (a width of 0 or less, a width or centre that is not a
// number), and the idle step when no new frame comes.
#include "app/app.h"
#include "fixture.h"
#include "markers/designs.h"
#include "support.h"

#include <ar/arimage.h>
#include <ar/artracker.h>
#include <arvideo/arvideo.h>
#include <arvideo/arvideo_test.h>

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

// List position 0 is a proper marker; 1 to 4 cannot be posed.
const TestMarker proper = {0, -220, 0, 650, 10, 5, 80};
const TestMarker unposed[] = {
    {1, -60, -90, 650, 10, 0, 80},  // width 0
    {2, 110, -90, 650, 10, 0, 80},  // width -80
    {3, -60, 90, 650, 10, 0, 80},   // width nan
    {4, 110, 90, 650, 10, 0, 80},   // centre inf 0
};

std::string runDir;

class FrameLimits : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        runDir = makeScratchDir("limits");
        const std::vector<TestMarker> four(std::begin(unposed), std::end(unposed));
        std::vector<TestMarker> five = four;
        five.push_back(proper);
        std::vector<std::vector<unsigned char>> frames;
        for (int i = 0; i < 3; i++) frames.push_back(renderFrame(four));  // 0-2: the four alone
        for (int i = 0; i < 3; i++) frames.push_back(renderFrame(five));  // 3-5: with the proper one
        for (int i = 0; i < 2; i++) frames.push_back(renderFrame({}));    // 6-7: for the idle step
        writeRunFolder(runDir, {0, 1, 2, 3, 4}, frames);
        const char *widths[] = {"80.0", "0.0", "-80.0", "nan", "80.0"};
        const char *centres[] = {"0.0 0.0", "0.0 0.0", "0.0 0.0", "0.0 0.0", "inf 0.0"};
        std::string list = "5\n";
        for (int role = 0; role < 5; role++) {
            const std::string name = markerDesignName(role);
            list += name + "\nData/patt." + name + "\n" + widths[role] + "\n" + centres[role] + "\n";
        }
        writeText(runDir + "/Data/object_data2", list);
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

bool poseCleared(const MarkerObject &object)
{
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 4; c++) {
            if (object.transformation[r][c] != 0.0 || std::signbit(object.transformation[r][c])) return false;
        }
    }
    return true;
}

bool anyPixelLit()
{
    for (unsigned char v : lastSwap.rgb) {
        if (v != 0) return true;
    }
    return false;
}

TEST_F(FrameLimits, AMarkerWhosePoseCannotBeComputedIsNeverDrawn)
{
    // Loaded as written, the records cleared.
    ASSERT_EQ(markerObjectCount, 5);
    EXPECT_EQ(markerObjects[1].width, 0.0);
    EXPECT_EQ(markerObjects[2].width, -80.0);
    EXPECT_TRUE(std::isnan(markerObjects[3].width));
    EXPECT_TRUE(std::isinf(markerObjects[4].center[0]));
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(markerObjects[i].visible, 0) << i;
        EXPECT_TRUE(poseCleared(markerObjects[i])) << i;
    }

    // The detector finds the four, so only their poses keep them out.
    int width = 0, height = 0;
    ARUint8 *image = arUtilImageLoad((runDir + "/Data/seq/frames/frame_0000.png").c_str(), &width, &height);
    ASSERT_NE(image, nullptr);
    ARMarkerInfo *info = nullptr;
    int count = 0;
    ASSERT_EQ(arDetectMarkerLite(image, detectThreshold, &info, &count), 0);
    for (int id = 1; id <= 4; id++) EXPECT_GE(arBestDetection(info, count, id), 0) << id;
    free(image);

    // Frames 0-2: the four alone. Never visible, never posed, nothing drawn
    // but the camera frame.
    testClock = 1000;
    for (int frame = 0; frame < 3; frame++) {
        SCOPED_TRACE(frame);
        ASSERT_NO_FATAL_FAILURE(grabNextFrame());
        for (int i = 1; i <= 4; i++) {
            EXPECT_EQ(markerObjects[i].visible, 0) << i;
            EXPECT_TRUE(poseCleared(markerObjects[i])) << i;
        }
        EXPECT_EQ(markersFound, 0);
        ASSERT_NO_FATAL_FAILURE(display());
        EXPECT_TRUE(anyPixelLit());
        EXPECT_FALSE(lastSwap.anyDepthWritten());
    }

    // Frames 3-5: the proper marker joins; it is posed and, from its second
    // frame, drawn. The four stay out.
    for (int frame = 3; frame < 6; frame++) {
        SCOPED_TRACE(frame);
        ASSERT_NO_FATAL_FAILURE(grabNextFrame());
        EXPECT_EQ(markerObjects[0].visible, 1);
        EXPECT_FALSE(poseCleared(markerObjects[0]));
        for (int i = 1; i <= 4; i++) {
            EXPECT_EQ(markerObjects[i].visible, 0) << i;
            EXPECT_TRUE(poseCleared(markerObjects[i])) << i;
        }
        EXPECT_EQ(markersFound, frame > 3 ? 1 : 0);
        ASSERT_NO_FATAL_FAILURE(display());
        EXPECT_EQ(lastSwap.anyDepthWritten(), frame > 3);
    }
}

int glutClock(void)
{
    return glutGet(GLUT_ELAPSED_TIME);
}

// Idle calls a second, over `calls` calls in a row on GLUT's clock.
double idleCallsPerSecond(int calls)
{
    int (*testClockReader)(void) = readElapsedTime;
    const int testLastIdle = lastIdleTime;
    readElapsedTime = glutClock;
    lastIdleTime = 0;  // the test's clock may be ahead of GLUT's
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; i++) onIdle();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    readElapsedTime = testClockReader;
    lastIdleTime = testLastIdle;
    return calls / took.count();
}

// GLUT calls the idle step again as soon as it returns. With no new frame
// to take, the step waits for the next 10 ms tick instead of returning at
// once: about 100 calls a second, 200 when a frame is held (a call that
// passes the throttle returns at once, the next waits out the tick), never
// the thousands of a loop that polls.
TEST_F(FrameLimits, IdleStepWaitsForTheTickWhenNoFrameComes)
{
    // A frame held: none can come until its display hands it back.
    ASSERT_NO_FATAL_FAILURE(grabNextFrame());
    ASSERT_NE(currentFrame, nullptr);
    const int frames = frameCount;
    const double holding = idleCallsPerSecond(100);
    std::cout << "idle calls a second while a frame is held: " << holding << "\n";
    EXPECT_LT(holding, 400.0);
    EXPECT_EQ(frameCount, frames);
    ASSERT_NO_FATAL_FAILURE(display());

    // The sequence played to its end: no frame comes any more.
    ASSERT_TRUE(waitUntil([] {
        testClock += 10;
        onIdle();
        if (currentFrame != nullptr) display();
        return arVideoTestCaptureEnded() == 1 && arVideoTestFrameWaiting() == 0 && currentFrame == nullptr;
    })) << "the sequence does not end";
    const int last = frameCount;
    const double ended = idleCallsPerSecond(50);
    std::cout << "idle calls a second after the video ended: " << ended << "\n";
    EXPECT_LT(ended, 150.0);
    EXPECT_EQ(frameCount, last);
}

}  // namespace
