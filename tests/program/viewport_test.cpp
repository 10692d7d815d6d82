// The picture in windows of other shapes, driven in-process: the camera
// picture keeps its shape (a square marker shows square), sits centred in
// the area beside the panel with black bars around it in every drawing
// mode, and what the display's matrices draw in a marker's frame lands on
// the marker in the picture.
#include "app/app.h"
#include "fixture.h"
#include "support.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

// Marker 3 of the list (design 3), face-on and upright: "Realface Mask"
// draws nothing on it, so the display leaves the picture bare and the
// marker's matrices loaded.
const TestMarker faceOn = {3, 30, -20, 500, 0, 0, 80};
const double maskScale = 0.188;

class Viewport : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string dir = makeScratchDir("viewport");
        writeRunFolder(dir, {0, 1, 2, 3}, std::vector<std::vector<unsigned char>>(16, renderFrame({faceOn})));
        startProgramInProcess(dir);
    }
};

// Window box (GL coordinates, pixel edges) of the viewport's pixels that
// pass `test`.
struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    int count = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

template <typename Test>
Box pixelsInViewport(Test test)
{
    Box box;
    for (int y = lastSwap.y; y < lastSwap.y + lastSwap.height; y++) {
        for (int x = lastSwap.x; x < lastSwap.x + lastSwap.width; x++) {
            const unsigned char *p = &lastSwap.windowRgb[((size_t)y * lastSwap.windowWidth + x) * 3];
            if (!test(p)) continue;
            box.x0 = std::min(box.x0, x);
            box.y0 = std::min(box.y0, y);
            box.x1 = std::max(box.x1, x + 1);
            box.y1 = std::max(box.y1, y + 1);
            box.count++;
        }
    }
    return box;
}

// Pixels of the area beside the panel, outside the viewport, that are not
// black.
int litOutsideViewport()
{
    GlRect area = drawingArea();
    int lit = 0;
    for (int y = area.y; y < area.y + area.height; y++) {
        for (int x = area.x; x < area.x + area.width; x++) {
            bool inside = x >= lastSwap.x && x < lastSwap.x + lastSwap.width && y >= lastSwap.y &&
                          y < lastSwap.y + lastSwap.height;
            if (!inside && !lastSwap.windowBlack(x, y)) lit++;
        }
    }
    return lit;
}

// Window positions of marker-frame points drawn with the matrices in force.
std::vector<std::array<double, 2>> projectInFeedback(const std::vector<std::array<double, 3>> &points)
{
    std::vector<GLfloat> buffer(points.size() * 8 + 16);
    glFeedbackBuffer((GLsizei)buffer.size(), GL_3D, buffer.data());
    glRenderMode(GL_FEEDBACK);
    glBegin(GL_POINTS);
    for (const auto &p : points) glVertex3d(p[0], p[1], p[2]);
    glEnd();
    GLint n = glRenderMode(GL_RENDER);
    std::vector<std::array<double, 2>> out;
    for (GLint i = 0; i + 3 < n; i += 4) out.push_back({buffer[(size_t)i + 1], buffer[(size_t)i + 2]});
    return out;
}

bool dark(const unsigned char *p) { return p[0] + p[1] + p[2] < 3 * 79; }
bool white(const unsigned char *p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }

struct Mode {
    const char *name;
    int drawMode;
    bool debug;
};

TEST_F(Viewport, SquaresStaySquareAndMasksLandOnTheirMarkers)
{
    // The marker appears, then is tracked, so the display loads its matrices.
    ASSERT_NO_FATAL_FAILURE(grabAndDisplay());
    const Mode modes[] = {{"texture mapping", AR_DRAW_BY_TEXTURE_MAPPING, false},
                          {"draw pixels", AR_DRAW_BY_GL_DRAW_PIXELS, false},
                          {"debug picture", AR_DRAW_BY_TEXTURE_MAPPING, true}};
    // A wide area (bars left and right), then a tall one (bars above and
    // below).
    const int sizes[][2] = {{900, 500}, {640, 700}};
    for (const auto &size : sizes) {
        ASSERT_NO_FATAL_FAILURE(resizeMainWindow(size[0], size[1]));
        for (const Mode &mode : modes) {
            SCOPED_TRACE(std::string(mode.name) + " in " + std::to_string(size[0]) + "x" + std::to_string(size[1]));
            arglDrawModeSet(arglContext, mode.drawMode);
            if (mode.debug) onKeyboard('d', 0, 0);
            ASSERT_NO_FATAL_FAILURE(grabAndDisplay());
            if (mode.debug) onKeyboard('d', 0, 0);
            ASSERT_EQ(markersFound, 1);

            const GlRect area = drawingArea();
            const GlRect viewport{lastSwap.x, lastSwap.y, lastSwap.width, lastSwap.height};
            EXPECT_TRUE(cameraShapedInside(viewport, area));
            if (size[0] == 900) {
                EXPECT_EQ(viewport.height, area.height);
                EXPECT_GT(viewport.x, 100);
            } else {
                EXPECT_EQ(viewport.width, area.width);
                EXPECT_GT(viewport.y, area.y + 50);
            }
            EXPECT_EQ(litOutsideViewport(), 0) << "the bars stay black";

            // The marker's outline: dark on the picture, white on the debug
            // picture. Square, as wide as the camera sees it, scaled.
            Box seen = mode.debug ? pixelsInViewport(white) : pixelsInViewport(dark);
            ASSERT_GT(seen.count, 100) << "the marker is not in the picture";
            const double side = cameraParam.mat[0][0] * faceOn.width / faceOn.z * viewport.width / cameraParam.xsize;
            EXPECT_NEAR(seen.width(), side, 2.0);
            EXPECT_NEAR(seen.height(), side, 2.0);

            // The marker's corners drawn in the mask frame the display left
            // loaded (translation scaled as the masks are) land on its
            // outline.
            const double h = faceOn.width / 2 * maskScale;
            std::vector<std::array<double, 2>> drawn = projectInFeedback({{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}});
            ASSERT_EQ(drawn.size(), 4u);
            double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
            for (const auto &p : drawn) {
                x0 = std::min(x0, p[0]);
                y0 = std::min(y0, p[1]);
                x1 = std::max(x1, p[0]);
                y1 = std::max(y1, p[1]);
            }
            EXPECT_NEAR(x0, seen.x0, 1.5);
            EXPECT_NEAR(x1, seen.x1, 1.5);
            EXPECT_NEAR(y0, seen.y0, 1.5);
            EXPECT_NEAR(y1, seen.y1, 1.5);
        }
    }
    arglDrawModeSet(arglContext, AR_DRAW_BY_TEXTURE_MAPPING);
}

}  // namespace
