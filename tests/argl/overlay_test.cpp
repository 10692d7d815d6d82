// The proof that drawing fits tracking: a marker rendered at a known pose is
// tracked by the marker library; the overlay drawn with the camera frustum
// and the marker's view matrix lands on the marker's corners in the drawn
// background, in every drawing mode and window size.
#include <argl/argl.h>

#include "camera_fixture.h"
#include "designs.h"
#include "gl_window.h"
#include "scene.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double markerWidth = 80.0; // millimetres
constexpr double viewScale = 0.188;  // as the program draws its masks

struct Layout {
    int windowW, windowH;
    int vx, vy, vw, vh; // viewport, above a panel strip
};
// The window less a panel strip (the last one stretched), and a picture of
// the camera's shape centred beside a 116 px strip with bars left and right.
const Layout layouts[] = {{640, 560, 0, 80, 640, 480},
                          {800, 700, 0, 100, 800, 600},
                          {560, 520, 0, 70, 560, 450},
                          {800, 560, 104, 116, 592, 444}};

struct DrawMode {
    const char *name;
    int drawMode;
    int texmapMode;
};
const DrawMode pixelsMode{"draw pixels", AR_DRAW_BY_GL_DRAW_PIXELS, AR_DRAW_TEXTURE_FULL_IMAGE};
const DrawMode textureModes[] = {{"texture full", AR_DRAW_BY_TEXTURE_MAPPING, AR_DRAW_TEXTURE_FULL_IMAGE},
                                 {"texture half", AR_DRAW_BY_TEXTURE_MAPPING, AR_DRAW_TEXTURE_HALF_IMAGE}};

struct Shot {
    const char *name;
    double u, v;     // where the marker's centre is seen
    double distance; // millimetres
    double tiltDeg, axisDeg, rollDeg;
};

// Window position where the background shows image point (x, y): draw
// pixels scales the observed image, texture mapping shows ideal points where
// the frustum projects them.
void toWindow(const DrawMode &m, const Layout &l, const ARParam &cam, const double p[2], double w[2])
{
    if (m.drawMode == AR_DRAW_BY_GL_DRAW_PIXELS) {
        w[0] = l.vx + (p[0] + 0.5) * l.vw / cam.xsize;
        w[1] = l.vy + l.vh - (p[1] + 0.5) * l.vh / cam.ysize;
    } else {
        w[0] = l.vx + p[0] * l.vw / (cam.xsize - 1);
        w[1] = l.vy + l.vh * (1.0 - p[1] / (cam.ysize - 1));
    }
}

// Window coordinates of marker-frame points drawn with the loaded matrices.
std::vector<std::array<double, 2>> projectInFeedback(const std::vector<std::array<double, 3>> &points)
{
    std::vector<GLfloat> buffer(points.size() * 8 + 16);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D, buffer.data());
    glRenderMode(GL_FEEDBACK);
    glBegin(GL_POINTS);
    for (const auto &p : points)
        glVertex3d(p[0], p[1], p[2]);
    glEnd();
    const GLint n = glRenderMode(GL_RENDER);
    std::vector<std::array<double, 2>> out;
    for (GLint i = 0; i + 3 < n; i += 4) {
        EXPECT_EQ(buffer[static_cast<size_t>(i)], static_cast<GLfloat>(GL_POINT_TOKEN));
        out.push_back({buffer[static_cast<size_t>(i) + 1], buffer[static_cast<size_t>(i) + 2]});
    }
    return out;
}

// The marker's corners as the background shows them: the viewport read
// back and searched by the detector as a lens-free camera picture. Window
// coordinates; empty when no square is found.
std::vector<std::array<double, 2>> cornersInWindow(const Layout &l)
{
    const std::vector<unsigned char> rgb = readBack(l.vx, l.vy, l.vw, l.vh);
    std::vector<unsigned char> bgr(rgb.size());
    for (int y = 0; y < l.vh; ++y)
        for (int x = 0; x < l.vw; ++x) {
            const unsigned char *from = &rgb[(static_cast<size_t>(l.vh - 1 - y) * l.vw + x) * 3];
            unsigned char *to = &bgr[(static_cast<size_t>(y) * l.vw + x) * 3];
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
    ARParam flat{};
    flat.xsize = l.vw;
    flat.ysize = l.vh;
    flat.mat[0][0] = flat.mat[1][1] = 700.0;
    flat.mat[0][2] = l.vw / 2.0;
    flat.mat[1][2] = l.vh / 2.0;
    flat.mat[2][2] = 1.0;
    flat.dist_factor[0] = l.vw / 2.0;
    flat.dist_factor[1] = l.vh / 2.0;
    flat.dist_factor[3] = 1.0;
    std::vector<std::array<double, 2>> out;
    ARMarkerInfo *info = nullptr;
    int count = 0;
    if (arInitCparam(&flat) != 0 || arDetectMarkerLite(bgr.data(), 100, &info, &count) != 0)
        return out;
    // The largest square is the marker's outer edge.
    int best = -1;
    for (int i = 0; i < count; ++i)
        if (best < 0 || info[i].area > info[best].area)
            best = i;
    if (best >= 0)
        for (const auto &v : info[best].vertex)
            out.push_back({l.vx + v[0] + 0.5, l.vy + l.vh - (v[1] + 0.5)});
    return out;
}

class ArglOverlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(useTestWindow(layouts[0].windowW, layouts[0].windowH));
        ctx = arglSetupForCurrentContext();
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(arInitCparam(&cam), 0);
        interior = markerInterior(MARKER_ROLE_HEAD, 64);
        ASSERT_FALSE(interior.empty());
        patternPath = testing::TempDir() + "argl_overlay_head.patt";
        ASSERT_EQ(sceneWritePattern(patternPath.c_str(), interior, 64), 0);
        patternId = arLoadPatt(patternPath.c_str());
        ASSERT_GE(patternId, 0);
        texture = sceneMarkerTexture(interior, 64);
    }
    void TearDown() override
    {
        if (patternId >= 0)
            arFreePatt(patternId);
        arglCleanup(ctx);
        std::remove(patternPath.c_str());
    }

    // Renders the shot, tracks the marker and checks the overlay in every
    // given mode and layout.
    void checkShot(const Shot &s, const std::vector<DrawMode> &modes)
    {
        SCOPED_TRACE(s.name);
        double truth[3][4];
        scenePoseAt(cam, s.u, s.v, s.distance, s.tiltDeg, s.axisDeg, s.rollDeg, truth);
        const ScenePlane plane = sceneMarkerPlane(texture, truth, markerWidth);
        SceneOptions options;
        options.blurSigma = 0.6;
        options.noiseSigma = 1.5;
        std::vector<unsigned char> frame = sceneRender(cam, {plane}, {}, options);

        ARMarkerInfo *info = nullptr;
        int count = 0;
        ASSERT_EQ(arDetectMarkerLite(frame.data(), 100, &info, &count), 0);
        int best = -1;
        for (int i = 0; i < count; ++i)
            if (info[i].id == patternId && (best < 0 || info[i].cf > info[best].cf))
                best = i;
        ASSERT_GE(best, 0) << "marker not found among " << count << " squares, first id " << info[0].id
                           << " cf " << info[0].cf;
        double center[2] = {0, 0};
        double conv[3][4];
        ASSERT_GE(arGetTransMat(&info[best], center, markerWidth, conv), 0.0);

        double observed[4][2], ideal[4][2];
        sceneMarkerCorners(cam, truth, markerWidth, observed);
        sceneMarkerCornersIdeal(cam, truth, markerWidth, ideal);
        const double h = markerWidth / 2;
        const double corners[4][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}};
        std::vector<std::array<double, 3>> scaled;
        for (const auto &c : corners)
            scaled.push_back({c[0] * viewScale, c[1] * viewScale, 0.0});

        for (const Layout &l : layouts)
            for (const DrawMode &m : modes) {
                SCOPED_TRACE(std::string(m.name) + " in " + std::to_string(l.windowW) + "x" +
                             std::to_string(l.windowH));
                ASSERT_TRUE(useTestWindow(l.windowW, l.windowH));
                glViewport(l.vx, l.vy, l.vw, l.vh);
                glClearColor(0, 0, 0, 0);
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                arglDrawModeSet(ctx, m.drawMode);
                arglTexmapModeSet(ctx, m.texmapMode);
                arglDispImage(frame.data(), &cam, 1.0, ctx);

                double projection[16], modelview[16];
                arglCameraFrustumRH(&cam, 0.1, 1000.0, projection);
                glMatrixMode(GL_PROJECTION);
                glLoadMatrixd(projection);
                glMatrixMode(GL_MODELVIEW);
                arglCameraViewRH(conv, modelview, viewScale);
                glLoadMatrixd(modelview);
                const std::vector<std::array<double, 2>> drawn = projectInFeedback(scaled);
                glLoadIdentity();
                glMatrixMode(GL_PROJECTION);
                glLoadIdentity();
                glMatrixMode(GL_MODELVIEW);
                ASSERT_EQ(drawn.size(), 4u);

                // The background's own corners, found in the window.
                const std::vector<std::array<double, 2>> shown = cornersInWindow(l);
                ASSERT_EQ(shown.size(), 4u);
                for (int k = 0; k < 4; ++k) {
                    double expected[2];
                    toWindow(m, l, cam, m.drawMode == AR_DRAW_BY_GL_DRAW_PIXELS ? observed[k] : ideal[k], expected);
                    EXPECT_LT(std::hypot(drawn[k][0] - expected[0], drawn[k][1] - expected[1]), 1.0)
                        << "corner " << k << " drawn at " << drawn[k][0] << "," << drawn[k][1] << ", marker at "
                        << expected[0] << "," << expected[1];
                    double nearest = 1e9;
                    for (const auto &c : shown)
                        nearest = std::min(nearest, std::hypot(drawn[k][0] - c[0], drawn[k][1] - c[1]));
                    EXPECT_LT(nearest, 1.0) << "corner " << k << " drawn at " << drawn[k][0] << "," << drawn[k][1];
                }
                ASSERT_EQ(arInitCparam(&cam), 0);
            }
        ASSERT_TRUE(useTestWindow(layouts[0].windowW, layouts[0].windowH));
    }

    ARGL_CONTEXT_SETTINGS_REF ctx = nullptr;
    ARParam cam = referenceCamera();
    std::vector<unsigned char> interior;
    std::string patternPath;
    int patternId = -1;
    SceneTexture texture;
};

// Texture mapping undistorts the background, so the overlay fits anywhere
// in the picture, also far from the centre where the lens bends most.
TEST_F(ArglOverlay, TextureModesFitAnywhere)
{
    const Shot shots[] = {{"centre, tilted", 320, 250, 450, 30, 20, 15},
                          {"top left, strongly tilted", 150, 120, 500, 45, 70, -25},
                          {"bottom right, near", 450, 340, 420, 20, 135, 40}};
    const std::vector<DrawMode> modes(std::begin(textureModes), std::end(textureModes));
    for (const Shot &s : shots)
        checkShot(s, modes);
}

// Draw pixels shows the image without lens correction, so the overlay fits
// the raw picture only where the lens bends it by well under a pixel: a lens
// of the reference camera's curvature without its extra scale, near the
// centre of distortion.
TEST_F(ArglOverlay, DrawPixelsFitsWhereTheLensBendsLittle)
{
    cam.dist_factor[3] = 1.0;
    ASSERT_EQ(arInitCparam(&cam), 0);
    const Shot shot{"centre, tilted", 318, 262, 450, 30, 20, 15};
    double truth[3][4];
    scenePoseAt(cam, shot.u, shot.v, shot.distance, shot.tiltDeg, shot.axisDeg, shot.rollDeg, truth);
    double observed[4][2], ideal[4][2];
    sceneMarkerCorners(cam, truth, markerWidth, observed);
    sceneMarkerCornersIdeal(cam, truth, markerWidth, ideal);
    for (int k = 0; k < 4; ++k)
        ASSERT_LT(std::hypot(observed[k][0] - ideal[k][0], observed[k][1] - ideal[k][1]), 0.3);
    checkShot(shot, {pixelsMode});
}

} // namespace
