// Marker roles by mode, the relief's placement and texture per marker, and
// the part flags' life across frames of the real display callback.
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <GL/gl.h>
#include <GL/glut.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "mask/mask.h"
#include "mask_support.h"
#include "panel/panel.h"

// The order head, eyebrows, mouth, eyes is shared with `partNames` and `flagsAfter`; PartsSeen
// uses a different one.
static std::vector<int> flagsNow(void)
{
    return {facePartFlags.head, facePartFlags.eyebrows, facePartFlags.mouth, facePartFlags.eyes};
}

static void setAllFlags(unsigned char value)
{
    facePartFlags.head = facePartFlags.eyebrows = facePartFlags.mouth = facePartFlags.eyes = value;
}

// Runs every mode and marker pair from both flag states and checks the printed text, the flags,
// the drawn geometry and the model-view matrix.
TEST(MarkerRoles, DispatchTableByMode)
{
    // What each marker does per mode: a face texture, a part, "clear" or "".
    const struct {
        int id;
        // Indexed directly by the mode number, so the columns must stay in the order real face,
        // animated, permanent.
        const char *role[3];
    } table[] = {
        {-1, {"", "", ""}},
        {0, {"corvel.bmp", "", ""}},
        {1, {"miradon.bmp", "", ""}},
        {2, {"sollet.bmp", "", ""}},
        {3, {"", "head", "head"}},
        {4, {"", "eyes", "eyes"}},
        {5, {"", "mouth", "mouth"}},
        {6, {"", "eyebrows", "eyebrows"}},
        {7, {"", "", "clear"}},
        {8, {"", "", ""}},
        {9, {"", "", ""}},
        {100, {"", "", ""}},
    };
    const char *partNames[4] = {"head", "eyebrows", "mouth", "eyes"};
    std::string dir = scratchDirectory("roles");
    for (const char *name : {"corvel.bmp", "miradon.bmp", "sollet.bmp"}) {
        writeBytes(dir + "/" + name, std::vector<unsigned char>(256 * 256 * 3, 90));
    }
    char previous[4096];
    // The pictures are opened by bare file name, so the test has to run inside their folder. The
    // working directory belongs to the whole process, so the old one is saved and restored at the
    // end.
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);

    // Mode 3 lies outside the table: no marker may do anything there.
    for (int mode : {(int)realfaceMask, (int)animatedMask, (int)permanentMask, 3}) {
        for (const auto &row : table) {
            const char *role = mode <= 2 ? row.role[mode] : "";
            // Starting from 0 shows which flags a marker sets. Starting from 1 shows that only
            // "clear" resets them and that other markers leave them alone.
            for (int start : {0, 1}) {
                SCOPED_TRACE("mode " + std::to_string(mode) + " id " + std::to_string(row.id) + " from " +
                             std::to_string(start));
                setPanel(mode, reliefEnable);
                // Must follow setPanel, because a mode change through the panel clears the flags.
                setAllFlags((unsigned char)start);
                std::vector<float> matrixAfter;
                fflush(stdout);
                testing::internal::CaptureStdout();
                std::vector<FeedbackVertex> drawn = allVertices(captureFeedback([&] {
                    drawMaskForMarker(row.id);
                    // Read inside the callback, since captureFeedback restores its own matrices
                    // afterwards and would hide a change left by the marker code.
                    matrixAfter = modelViewMatrix();
                }));
                EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // every texture found

                // Flags keep their start value unless the role names a part, which becomes 1, or
                // is "clear", which zeroes all four.
                std::vector<int> expected(4, start);
                for (int k = 0; k < 4; k++) {
                    if (strcmp(role, partNames[k]) == 0) {
                        expected[k] = 1;
                    }
                }
                if (strcmp(role, "clear") == 0) {
                    expected.assign(4, 0);
                }
                EXPECT_EQ(flagsNow(), expected);

                bool relief = strstr(role, ".bmp") != NULL;
                // Only face textures draw here; part markers just set flags, and the parts
                // themselves are drawn elsewhere in the frame.
                EXPECT_EQ(!drawn.empty(), relief);
                if (relief) {
                    // Top centre 41 up the marker's y axis, base 20 out of it.
                    EXPECT_TRUE(hasVertexNear(drawn, 0, 41, 20));
                    // The relief is moved by (0, 41, 20): its bottom row at y = -72 lands on -31.
                    EXPECT_TRUE(hasVertexNear(drawn, 0, -31, 20));
                    // The highest point (0, -42, 29.4) becomes (0, -1, 49.4).
                    EXPECT_TRUE(hasVertexNear(drawn, 0, -1, 49.4f));
                    EXPECT_TRUE(hasVertexNear(drawn, -30, 41, 20));
                }
                const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
                // A bitwise comparison, so the matrix has to be restored exactly; undoing the move
                // with rounding error would fail.
                EXPECT_EQ(0, memcmp(matrixAfter.data(), identity, sizeof identity));
            }
        }
    }
    ASSERT_EQ(chdir(previous), 0);
    clearFacePartFlags();
}

// Gives each face a picture of one colour and reads pixels back, which proves the marker-to-file
// pairing that feedback vertices cannot show.
TEST(MarkerRoles, EachFaceMarkerShowsItsOwnPicture)
{
    std::string dir = scratchDirectory("roles-pictures");
    const struct {
        int id;
        const char *file;
        unsigned char rgb[3];
    } faces[] = {
        {0, "corvel.bmp", {230, 20, 20}},
        {1, "miradon.bmp", {20, 230, 20}},
        {2, "sollet.bmp", {20, 20, 230}},
    };
    for (const auto &face : faces) {
        std::vector<unsigned char> bytes(256 * 256 * 3);
        for (size_t k = 0; k < bytes.size(); k++) {
            // Repeats the three channels through the file, so every texel has the same colour and
            // the exact sampling position does not matter.
            bytes[k] = face.rgb[k % 3];
        }
        writeBytes(dir + "/" + face.file, bytes);
    }
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    setPanel(realfaceMask, reliefEnable);

    for (const auto &face : faces) {
        SCOPED_TRACE(face.file);
        // Model (x, y) lands on pixel (x + 100, y + 350) of the window's
        // upper part, clear of the panel.
        glViewport(0, 250, 200, 200);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-100, 100, -100, 100, -100, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // With the depth test off, depth values cannot hide the relief.
        glDisable(GL_DEPTH_TEST);
        glDrawBuffer(GL_BACK);
        glReadBuffer(GL_BACK);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        drawMaskForMarker(face.id);
        unsigned char inside[3], outside[3];
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Pixel (100, 355) is model (0, 5), inside the face, which spans x from -30 to 30 and y
        // from -31 to 41.
        glReadPixels(100, 350 + 5, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, inside);
        // Pixel (140, 355) is model (40, 5), ten units beyond the edge, so it must keep the
        // cleared black.
        glReadPixels(100 + 40, 350 + 5, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, outside);
        // Swapping comes after the reads, because the back buffer's contents are undefined once
        // swapped.
        glutSwapBuffers();
        for (int c = 0; c < 3; c++) {
            EXPECT_NEAR(inside[c], face.rgb[c], 2) << "channel " << c;
            EXPECT_EQ(outside[c], 0) << "channel " << c;
        }
    }
    ASSERT_EQ(chdir(previous), 0);
}

// The display callback over a list of ten markers, all seen head-on.
static MarkerObject testMarkers[10];

// Makes just the given markers visible. Ids serve as array indices, which works because the test
// gives marker k the pattern id k. With `passRuns` false, markersFound is 0 and visible markers
// are expected to have no effect.
static void showMarkers(std::vector<int> visibleIds, bool passRuns = true)
{
    for (int k = 0; k < 10; k++) {
        testMarkers[k].visible = 0;
    }
    for (int id : visibleIds) {
        testMarkers[id].visible = 1;
    }
    markersFound = passRuns ? 1 : 0;
}

struct PartsSeen {
    bool head, eyes, mouth, eyebrows;
};

// Runs one real display callback in feedback mode and recognises each part by its vertex colour
// alone. Any other vertex of the same colour would count as that part, and primitives clipped away
// are not reported, so the parts must lie in view.
static PartsSeen displayFrame(void)
{
    currentFrame = NULL;
    std::vector<FeedbackVertex> all = allVertices(captureFeedback([] { onDisplay(); }));
    return PartsSeen{!verticesOfColour(all, 0.2f, 0.2f, 0.9f).empty(),
                     !verticesOfColour(all, 0.1f, 0.1f, 0.1f).empty(),
                     !verticesOfColour(all, 1.0f, 1.0f, 1.0f).empty(),
                     !verticesOfColour(all, 0.2f, 0.1f, 0.0f).empty()};
}

// Plays a sequence of frames in which each starts from the flags the last one left, so the order
// of the table matters.
TEST(MarkerRoles, PartFlagsAcrossFrames)
{
    ensureMaskWindow();
    memset(testMarkers, 0, sizeof testMarkers);
    for (int k = 0; k < 10; k++) {
        testMarkers[k].patternId = k;
        testMarkers[k].width = 80.0;
        // No rotation and 400 units along the camera's z axis, so each marker faces the camera at
        // the image centre.
        double pose[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 400}};
        memcpy(testMarkers[k].transformation, pose, sizeof pose);
    }
    markerObjects = testMarkers;
    markerObjectCount = 10;
    memset(&cameraParam, 0, sizeof cameraParam);
    cameraParam.xsize = 640;
    cameraParam.ysize = 480;
    // Focal length 700 with the centre at (320, 240), the middle of the 640 x 480 image.
    double intrinsics[3][4] = {{700, 0, 320, 0}, {0, 700, 240, 0}, {0, 0, 1, 0}};
    memcpy(cameraParam.mat, intrinsics, sizeof intrinsics);

    struct Frame {
        int mode; // -1: keep the mode; otherwise change to it through the panel
        std::vector<int> visible;
        bool passRuns;
        PartsSeen seen;
        // Flags after the callback returns. In animated mode they are 0 even for parts just seen,
        // so they must be reset after drawing; in permanent mode they stay.
        std::vector<int> flagsAfter; // head, eyebrows, mouth, eyes
    };
    // Frame 8 shows markers 3 and 7 together and expects nothing, so the clearing wins over a part
    // set in the same frame. Frame 9 then starts a new collection with the eyebrows alone.
    const Frame frames[] = {
        // "Animated Mask": only the parts whose markers are in this frame.
        {animatedMask, {3, 4}, true, {true, true, false, false}, {0, 0, 0, 0}},
        {-1, {5, 0, 9}, true, {false, false, true, false}, {0, 0, 0, 0}},
        {-1, {7}, true, {false, false, false, false}, {0, 0, 0, 0}},
        {-1, {3}, false, {false, false, false, false}, {0, 0, 0, 0}},
        // "Permanent Mask": parts collect, stay when markers leave, 7 clears.
        {permanentMask, {3}, true, {true, false, false, false}, {1, 0, 0, 0}},
        {-1, {}, true, {true, false, false, false}, {1, 0, 0, 0}},
        {-1, {}, false, {true, false, false, false}, {1, 0, 0, 0}},
        {-1, {4, 5, 6}, true, {true, true, true, true}, {1, 1, 1, 1}},
        {-1, {3, 7}, true, {false, false, false, false}, {0, 0, 0, 0}},
        {-1, {6}, true, {false, false, false, true}, {0, 1, 0, 0}},
        // A change of mode clears the collection, also back and forth.
        {animatedMask, {}, true, {false, false, false, false}, {0, 0, 0, 0}},
        {permanentMask, {}, true, {false, false, false, false}, {0, 0, 0, 0}},
        {-1, {5}, true, {false, false, true, false}, {0, 0, 1, 0}},
        // "Realface Mask": no cartoon face, markers 3 to 6 set nothing.
        {realfaceMask, {3, 4, 5, 6}, true, {false, false, false, false}, {0, 0, 0, 0}},
    };
    int index = 0;
    for (const Frame &frame : frames) {
        SCOPED_TRACE("frame " + std::to_string(index++));
        // Frames marked -1 leave the panel alone, so they test the flags exactly as the previous
        // frame left them.
        if (frame.mode >= 0) {
            setPanel(frame.mode, reliefEnable);
        }
        showMarkers(frame.visible, frame.passRuns);
        PartsSeen seen = displayFrame();
        EXPECT_EQ(seen.head, frame.seen.head);
        EXPECT_EQ(seen.eyes, frame.seen.eyes);
        EXPECT_EQ(seen.mouth, frame.seen.mouth);
        EXPECT_EQ(seen.eyebrows, frame.seen.eyebrows);
        EXPECT_EQ(flagsNow(), frame.flagsAfter);
    }
    // These globals are shared with the program code, so later tests must not find this list in
    // them.
    markerObjects = NULL;
    markerObjectCount = 0;
    markersFound = 0;
}
