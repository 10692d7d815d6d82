// Start-up with the window hidden, as a tool that draws without showing
// anything brings the program up: the frame cycle driven by hand draws the
// camera frame and the masks where they can be read back, while GLUT
// reports the window not visible.
#include "app/app.h"
#include "fixture.h"
#include "support.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

namespace {

TEST(HiddenWindow, DrawsFramesThatCanBeReadBack)
{
    std::string dir = makeScratchDir("hidden");
    std::vector<unsigned char> frame = renderFrame({{0, 0, 0, 450, 15, 0, 80}});
    writeRunFolder(dir, {0}, {frame, frame});
    ASSERT_NO_FATAL_FAILURE(startProgramInProcess(dir, false));

    // Marker 0 appears, then is tracked: its mask is drawn.
    ASSERT_NO_FATAL_FAILURE(grabAndDisplay());
    ASSERT_NO_FATAL_FAILURE(grabAndDisplay());
    EXPECT_EQ(markersFound, 1);
    // The drawing area beside the panel is wider than 4:3: the picture
    // takes its full height, centred.
    EXPECT_TRUE(cameraShapedInside(GlRect{lastSwap.x, lastSwap.y, lastSwap.width, lastSwap.height}, drawingArea()));
    EXPECT_EQ(drawingArea().width, 640);
    EXPECT_LT(lastSwap.width, 640);
    EXPECT_GT(lastSwap.height, 0);
    EXPECT_LT(lastSwap.height, 480);
    size_t black = 0;
    for (int y = 0; y < lastSwap.height; y++) {
        for (int x = 0; x < lastSwap.width; x++) black += lastSwap.black(x, y);
    }
    EXPECT_EQ(black, 0u) << "the camera frame covers the drawing area";
    EXPECT_TRUE(lastSwap.anyDepthWritten());
}

}  // namespace
