// Background drawing: modes, state kept, placement in the viewport, half
// image, texture reuse and the debug picture.
#include <argl/argl.h>

#include "camera_fixture.h"
#include "gl_window.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

// Must equal the size in referenceCamera(): images built with these defaults are passed to
// arglDispImage together with that camera.
constexpr int imageW = 640;
constexpr int imageH = 480;

// The program's layout: the window less a strip at the bottom for the panel.
struct Layout {
    int windowW, windowH;
    int vx, vy, vw, vh; // viewport
};
// 560 - 80 leaves 480 rows, so the viewport has the image's own size and draw-pixels mode shows
// one image pixel per window pixel.
constexpr Layout startLayout{640, 560, 0, 80, 640, 480};

struct DrawMode {
    const char *name;
    int drawMode;
    int texmapMode;
    int compensation; // lens-distortion compensation
};
constexpr DrawMode pixelsMode{"draw pixels", AR_DRAW_BY_GL_DRAW_PIXELS, AR_DRAW_TEXTURE_FULL_IMAGE, 1};
constexpr DrawMode textureMode{"texture full", AR_DRAW_BY_TEXTURE_MAPPING, AR_DRAW_TEXTURE_FULL_IMAGE, 1};
constexpr DrawMode halfMode{"texture half", AR_DRAW_BY_TEXTURE_MAPPING, AR_DRAW_TEXTURE_HALF_IMAGE, 1};
constexpr DrawMode uncorrectedMode{"texture uncorrected", AR_DRAW_BY_TEXTURE_MAPPING, AR_DRAW_TEXTURE_FULL_IMAGE, 0};
// uncorrectedMode is left out here; the placement test adds it in a list of its own, where the
// expected positions account for the missing correction.
const DrawMode allModes[] = {pixelsMode, textureMode, halfMode};

using Image = std::vector<ARUint8>;

// Bytes are stored blue, green, red, while readBack returns red, green, blue. Comparisons between
// the two therefore swap the first and third channel.
Image filledImage(ARUint8 b, ARUint8 g, ARUint8 r, int width = imageW, int height = imageH)
{
    Image img(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < img.size(); i += 3) {
        img[i] = b;
        img[i + 1] = g;
        img[i + 2] = r;
    }
    return img;
}

// There is no bounds check, so x must be below width and y below the image height. width must be
// the row length the image was built with.
void setPixel(Image &img, int width, int x, int y, ARUint8 b, ARUint8 g, ARUint8 r)
{
    ARUint8 *p = &img[(static_cast<size_t>(y) * width + x) * 3];
    p[0] = b;
    p[1] = g;
    p[2] = r;
}

// 6 x 6 blocks of distinct colours on black, placed without symmetry so a
// flipped or mirrored image cannot pass.
struct Dot {
    int x, y; // top-left pixel
    ARUint8 b, g, r;
};

std::vector<Dot> dotPattern(int width, int height)
{
    std::vector<Dot> dots;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 5; ++i) {
            // k runs from 0 to 19, which keeps blue within 40..230 and green within 60..250, so
            // both fit a byte. For i = 2, j = 1, k is 7: blue 110, green 180, red 255.
            const int k = j * 5 + i;
            // Positions are laid out for 640 x 480 and then scaled. The last dot starts at (571,
            // 420), so its 6 x 6 block ends inside the image; at 320 x 240 it starts at (285,
            // 210).
            dots.push_back({(50 + i * 125 + j * 7) * width / imageW, (40 + j * 120 + i * 5) * height / imageH,
                            static_cast<ARUint8>(40 + 10 * k),
                            static_cast<ARUint8>(250 - 10 * k), static_cast<ARUint8>(k % 2 ? 255 : 110)});
        }
    return dots;
}

Image dotImage(int width, int height)
{
    Image img = filledImage(0, 0, 0, width, height);
    // The blocks stay 6 x 6 at every image size; only their positions scale. That leaves a small
    // camera's dots enough pixels to be found.
    for (const Dot &d : dotPattern(width, height))
        for (int y = d.y; y < d.y + 6; ++y)
            for (int x = d.x; x < d.x + 6; ++x)
                setPixel(img, width, x, y, d.b, d.g, d.r);
    return img;
}

// Window position (continuous, origin at the viewport's bottom-left corner
// of the window) at which the background shows image point (u, v).
void expectedWindowPoint(const DrawMode &mode, const Layout &l, const ARParam &cam, double u, double v,
                         double *wx, double *wy)
{
    if (mode.drawMode == AR_DRAW_BY_GL_DRAW_PIXELS) {
        // Pixels scaled to the viewport, pixel (u, v) covering [u, u+1).
        *wx = l.vx + (u + 0.5) * l.vw / cam.xsize;
        *wy = l.vy + l.vh - (v + 0.5) * l.vh / cam.ysize;
        return;
    }
    // Ideal point, where the camera frustum puts it.
    double ix = u, iy = v;
    // With compensation off the observed point is used as it stands, and only the stretch to the
    // viewport below applies.
    if (mode.compensation)
        referenceObserv2Ideal(cam.dist_factor, u, v, &ix, &iy);
    *wx = l.vx + ix * l.vw / (cam.xsize - 1);
    *wy = l.vy + l.vh * (1.0 - iy / (cam.ysize - 1));
}

// Centroid, in window coordinates, of the light near (wx, wy) (dots lie far
// apart on black, and filtering blends them only with black), weighted by
// brightness; count is how many pixels carry the dot's own colour.
bool findDot(const std::vector<unsigned char> &win, int winW, int winH, const Dot &d, double wx, double wy,
             double *cx, double *cy, int *count)
{
    double sx = 0, sy = 0, sw = 0;
    int n = 0;
    // The search covers 29 x 29 pixels around the expected place. It has to stay smaller than the
    // gap between dots, or a neighbour's light would pull the centroid.
    for (int y = static_cast<int>(wy) - 14; y <= static_cast<int>(wy) + 14; ++y)
        for (int x = static_cast<int>(wx) - 14; x <= static_cast<int>(wx) + 14; ++x) {
            if (x < 0 || y < 0 || x >= winW || y >= winH)
                continue;
            const unsigned char *p = &win[(static_cast<size_t>(y) * winW + x) * 3];
            const double w = p[0] + p[1] + p[2];
            // Adding 0.5 takes the pixel's centre, so the result is in the same continuous
            // coordinates as expectedWindowPoint.
            sx += (x + 0.5) * w;
            sy += (y + 0.5) * w;
            sw += w;
            if (std::abs(p[0] - d.r) < 4 && std::abs(p[1] - d.g) < 4 && std::abs(p[2] - d.b) < 4)
                ++n;
        }
    *count = n;
    // Matching pixels are required before dividing: the pattern's colours are far from black, so
    // one match also makes sw positive.
    if (n == 0)
        return false;
    *cx = sx / sw;
    *cy = sy / sw;
    return true;
}

// Each test gets its own argl context, but the window and its GL state are shared by the whole
// binary. A test that changes GL state beyond what useLayout resets has to put it back itself.
class ArglDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The window comes first because it makes a GL context current, and
        // arglSetupForCurrentContext attaches to that one.
        ASSERT_TRUE(useTestWindow(startLayout.windowW, startLayout.windowH));
        ctx = arglSetupForCurrentContext();
        ASSERT_NE(ctx, nullptr);
        useLayout(startLayout);
    }
    void TearDown() override
    {
        arglCleanup(ctx);
        // These library globals outlive the test. Resetting them here also covers a test that an
        // ASSERT ended early, which would otherwise leave the next one drawing a debug picture.
        arDebug = 0;
        arImage = nullptr;
    }
    void useLayout(const Layout &l)
    {
        // Resizing swaps the buffers, after which the back buffer's content is undefined. The
        // clear must therefore follow, and it covers the whole window because glClear ignores the
        // viewport.
        ASSERT_TRUE(useTestWindow(l.windowW, l.windowH));
        glViewport(l.vx, l.vy, l.vw, l.vh);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    void setMode(const DrawMode &m)
    {
        arglDrawModeSet(ctx, m.drawMode);
        arglTexmapModeSet(ctx, m.texmapMode);
        arglDistortionCompensationSet(ctx, m.compensation);
    }
    ARGL_CONTEXT_SETTINGS_REF ctx = nullptr;
    ARParam cam = referenceCamera();
};

TEST_F(ArglDraw, SettingsStartValuesAndBadValues)
{
    EXPECT_EQ(arglDrawModeGet(ctx), AR_DRAW_BY_TEXTURE_MAPPING);
    EXPECT_EQ(arglTexmapModeGet(ctx), AR_DRAW_TEXTURE_FULL_IMAGE);
    EXPECT_EQ(arglDistortionCompensationGet(ctx), 1);

    // Pairs each setter with its getter so that one loop can put the three settings through the
    // same checks.
    struct Setting {
        void (*set)(ARGL_CONTEXT_SETTINGS_REF, int);
        int (*get)(ARGL_CONTEXT_SETTINGS_REF);
    };
    const Setting settings[] = {{arglDrawModeSet, arglDrawModeGet},
                                {arglTexmapModeSet, arglTexmapModeGet},
                                {arglDistortionCompensationSet, arglDistortionCompensationGet}};
    for (const Setting &s : settings) {
        // The sequence 0, 1, 0 shows a change in both directions. After each accepted value, the
        // rejected 2, -1 and 100 must leave that value in place.
        for (const int good : {0, 1, 0}) {
            s.set(ctx, good);
            EXPECT_EQ(s.get(ctx), good);
            for (const int bad : {2, -1, 100}) {
                s.set(ctx, bad);
                EXPECT_EQ(s.get(ctx), good);
            }
        }
        s.set(nullptr, 1); // ignored
        // -1 lies outside the accepted 0 and 1, so a caller can tell a null context from a real
        // setting.
        EXPECT_EQ(s.get(nullptr), -1);
    }
    // Must be harmless, since TearDown passes null after a test has freed its context and cleared
    // ctx.
    arglCleanup(nullptr);
}

TEST_F(ArglDraw, NullImageTouchesNothing)
{
    // A colour other than black makes a stray clear or a black quad visible in the comparison.
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const std::vector<unsigned char> before = readBack(0, 0, startLayout.windowW, startLayout.windowH);
    // Neither the projection mode nor an enabled depth test is GL's default, so a call that reset
    // state before noticing the null image would be caught.
    glMatrixMode(GL_PROJECTION);
    glEnable(GL_DEPTH_TEST);
    for (const DrawMode &m : allModes) {
        setMode(m);
        arglDispImage(nullptr, &cam, 1.0, ctx);
        GLint matrixMode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
        EXPECT_EQ(matrixMode, GL_PROJECTION) << m.name;
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST)) << m.name;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << m.name;
        EXPECT_EQ(readBack(0, 0, startLayout.windowW, startLayout.windowH), before) << m.name;
    }
    // No texture was made for it either.
    GLuint probe = 0;
    // The probe's name marks where the scan stops, so the check counts on names being handed out
    // upwards from 1. The probe itself is never bound and so is not a texture yet.
    glGenTextures(1, &probe);
    for (GLuint name = 1; name < probe; ++name)
        EXPECT_FALSE(glIsTexture(name)) << name;
    glDeleteTextures(1, &probe);
    // Later tests share this GL context and expect the defaults.
    glMatrixMode(GL_MODELVIEW);
    glDisable(GL_DEPTH_TEST);
}

TEST_F(ArglDraw, SavesAndRestoresState)
{
    // Left half one colour, right half another.
    Image img = filledImage(30, 60, 90);
    for (int y = 0; y < imageH; ++y)
        for (int x = imageW / 2; x < imageW; ++x)
            setPixel(img, imageW, x, y, 90, 60, 30);
    GLdouble projection[16], modelview[16];
    // Indices 0, 5, 10 and 15 are the diagonal. The 16 values within each matrix differ from one
    // another, so a restored matrix that is transposed or shuffled cannot match.
    for (int i = 0; i < 16; ++i) {
        projection[i] = (i % 5 == 0) ? 0.5 + i : 0.01 * i;
        modelview[i] = (i % 5 == 0) ? 2.0 - 0.1 * i : -0.02 * i;
    }
    for (const DrawMode &m : allModes)
        for (const bool on : {true, false}) {
            SCOPED_TRACE(std::string(m.name) + (on ? ", states on" : ", states off"));
            setMode(m);
            // 0.25 differs from the default clear depth of 1, so the read-back below can tell an
            // untouched buffer from one that was written or cleared again.
            glClearDepth(0.25);
            glClear(GL_DEPTH_BUFFER_BIT);
            glMatrixMode(GL_TEXTURE);
            glLoadIdentity();
            // If this scale reached the background's texture coordinates, the two halves would be
            // sampled at the wrong places and the colour checks at the end would fail.
            glScaled(0.5, 3.0, 1.0);
            glMatrixMode(GL_MODELVIEW);
            glLoadMatrixd(modelview);
            glMatrixMode(GL_PROJECTION);
            glLoadMatrixd(projection);
            (on ? glEnable : glDisable)(GL_DEPTH_TEST);
            (on ? glEnable : glDisable)(GL_LIGHTING);
            // With GL_ALWAYS a fragment passes whatever depth is stored, so drawing with the depth
            // test still on would overwrite the 0.25 and be noticed.
            glDepthFunc(GL_ALWAYS);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, on ? GL_DECAL : GL_BLEND);

            arglDispImage(const_cast<ARUint8 *>(img.data()), &cam, 1.0, ctx);

            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            GLint matrixMode = 0, envMode = 0;
            glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
            // Drawing leaves GL_MODELVIEW selected although the caller had GL_PROJECTION, in
            // contrast to the null-image call, which keeps the caller's mode.
            EXPECT_EQ(matrixMode, GL_MODELVIEW);
            GLdouble p[16], mv[16], tm[16];
            glGetDoublev(GL_PROJECTION_MATRIX, p);
            glGetDoublev(GL_MODELVIEW_MATRIX, mv);
            glGetDoublev(GL_TEXTURE_MATRIX, tm);
            for (int i = 0; i < 16; ++i) {
                // Compared in single precision because GL may store matrices as floats. The
                // texture matrix holds 0.5, 3, 1 and 0, which a float represents exactly, so it
                // can be compared as doubles.
                EXPECT_FLOAT_EQ(p[i], projection[i]) << i;
                EXPECT_FLOAT_EQ(mv[i], modelview[i]) << i;
                EXPECT_DOUBLE_EQ(tm[i], i == 0 ? 0.5 : i == 5 ? 3.0 : i % 5 == 0 ? 1.0 : 0.0) << i;
            }
            EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST) == GL_TRUE, on);
            EXPECT_EQ(glIsEnabled(GL_LIGHTING) == GL_TRUE, on);
            EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
            glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
            EXPECT_EQ(envMode, on ? GL_DECAL : GL_BLEND);
            GLboolean depthMask = GL_FALSE;
            glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
            EXPECT_TRUE(depthMask);

            // Drawn although lighting and the depth test were on, and the
            // depth buffer was not written.
            std::vector<float> depth(static_cast<size_t>(startLayout.vw) * startLayout.vh);
            glReadPixels(startLayout.vx, startLayout.vy, startLayout.vw, startLayout.vh, GL_DEPTH_COMPONENT,
                         GL_FLOAT, depth.data());
            for (const float z : depth)
                ASSERT_FLOAT_EQ(z, 0.25f);
            // Drawn untouched by the caller's texture matrix.
            const std::vector<unsigned char> left = readBack(160, 320, 1, 1);
            // x = 160 and 480 are the middles of the two halves, and y = 320 is 80 + 240, halfway
            // up the viewport. The expected triples are the image's colours in reversed channel
            // order.
            const std::vector<unsigned char> right = readBack(480, 320, 1, 1);
            EXPECT_EQ(left, (std::vector<unsigned char>{90, 60, 30}));
            EXPECT_EQ(right, (std::vector<unsigned char>{30, 60, 90}));
        }
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDepthFunc(GL_LESS);
    glClearDepth(1.0);
    // Resets the model-view matrix, relying on the matrix mode that arglDispImage left selected;
    // the other two matrices are selected explicitly.
    glLoadIdentity();
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}

// Every dot appears where it belongs: upright, stretched over the whole
// viewport (the window less the panel strip), also after resizes; in
// texture mode undistorted, on the ideal points. One context meets several
// cameras in turn, as its cached grid and texture must follow.
TEST_F(ArglDraw, ImageUprightOverViewportInEveryModeAndSize)
{
    // Covers equal size, enlargement by 1.25, uneven shrinking (0.81 across, 0.90 down) and a
    // viewport with margins on all four sides.
    const Layout layouts[] = {startLayout, {800, 700, 0, 100, 800, 600}, {520, 500, 0, 70, 520, 430},
                              {700, 520, 30, 60, 640, 440}};
    ARParam small;
    ASSERT_EQ(arParamChangeSize(&cam, 320, 240, &small), 0);
    ARParam strongLens = cam;
    // With 80 the observed radius peaks near 430, at an ideal radius of about 645. The farthest
    // image corner is about 421 from the centre, so every pixel still has an ideal point for the
    // bisection to find.
    const double lens[4] = {300.0, 250.0, 80.0, 0.98};
    for (int i = 0; i < 4; ++i)
        strongLens.dist_factor[i] = lens[i];
    // Texture mode draws the lens's curves with 20 x 20 straight cells: for a
    // lens this strong that shifts points near the edges by up to a pixel.
    const struct {
        const char *name;
        ARParam cam;
        double textureTolerance;
    } cameras[] = {{"reference camera", cam, 0.25}, {"320x240", small, 0.25}, {"strong lens", strongLens, 1.0}};
    const DrawMode modes[] = {pixelsMode, textureMode, halfMode, uncorrectedMode};
    for (const auto &c : cameras)
        for (const Layout &l : layouts)
            for (const DrawMode &m : modes) {
                SCOPED_TRACE(std::string(c.name) + ", " + m.name + " in " + std::to_string(l.windowW) + "x" +
                             std::to_string(l.windowH));
                const Image img = dotImage(c.cam.xsize, c.cam.ysize);
                const std::vector<Dot> dots = dotPattern(c.cam.xsize, c.cam.ysize);
                useLayout(l);
                setMode(m);
                arglDispImage(const_cast<ARUint8 *>(img.data()), &c.cam, 1.0, ctx);
                const std::vector<unsigned char> win = readBack(0, 0, l.windowW, l.windowH);
                // Draw pixels replicates whole pixels: edges move by up to half a
                // window pixel. Texture mode interpolates.
                const double tolerance = m.drawMode == AR_DRAW_BY_GL_DRAW_PIXELS ? 0.5 : c.textureTolerance;
                for (const Dot &d : dots) {
                    // The block's columns are x to x + 5, whose mean is x + 2.5; rows work the
                    // same way.
                    double u = d.x + 2.5;
                    double v = d.y + 2.5;
                    // The half-image setting matters only with texture mapping, so both settings
                    // are checked.
                    if (m.texmapMode == AR_DRAW_TEXTURE_HALF_IMAGE && m.drawMode == AR_DRAW_BY_TEXTURE_MAPPING) {
                        // Only the even rows of the dot are shown.
                        double sum = 0;
                        int n = 0;
                        for (int y = d.y; y < d.y + 6; ++y)
                            if (y % 2 == 0) {
                                sum += y;
                                ++n;
                            }
                        // A dot starting at row 40 shows rows 40, 42 and 44, mean 42; one starting
                        // at 45 shows 46, 48 and 50, mean 48. The plain centre would be half a row
                        // off either way.
                        v = sum / n;
                    }
                    double wx, wy, cx, cy;
                    int count = 0;
                    expectedWindowPoint(m, l, c.cam, u, v, &wx, &wy);
                    ASSERT_TRUE(findDot(win, l.windowW, l.windowH, d, wx, wy, &cx, &cy, &count))
                        << "dot at " << d.x << "," << d.y;
                    // At least four unblended pixels show that a solid block arrived, not just a
                    // blurred trace whose centroid happens to fit.
                    EXPECT_GE(count, 4);
                    EXPECT_NEAR(cx, wx, tolerance) << "dot at " << d.x << "," << d.y;
                    EXPECT_NEAR(cy, wy, tolerance) << "dot at " << d.x << "," << d.y;
                }
                // Nothing outside the viewport.
                for (int y = 0; y < l.windowH; ++y)
                    for (int x = 0; x < l.windowW; ++x) {
                        if (x >= l.vx && x < l.vx + l.vw && y >= l.vy && y < l.vy + l.vh)
                            continue;
                        const unsigned char *p = &win[(static_cast<size_t>(y) * l.windowW + x) * 3];
                        // useLayout cleared the whole window to black, so any light here was drawn
                        // outside the viewport.
                        ASSERT_EQ(p[0] + p[1] + p[2], 0) << "at " << x << "," << y;
                    }
            }
    useLayout(startLayout);
}

// The whole viewport is covered by the image; in half-image mode only the
// even rows show, and nothing of an earlier full-size frame bleeds in.
TEST_F(ArglDraw, CoversViewportAndHalfModeUsesEvenRows)
{
    Image img(static_cast<size_t>(imageW) * imageH * 3);
    for (int y = 0; y < imageH; ++y)
        for (int x = 0; x < imageW; ++x)
            setPixel(img, imageW, x, y, 0, y % 2 ? 0 : 255, y % 2 ? 255 : 0); // even green, odd red
    const Image blue = filledImage(255, 0, 0);
    for (const DrawMode &m : allModes) {
        SCOPED_TRACE(m.name);
        // A full blue frame first fills the context's texture, so texels that the next upload
        // misses would show up as blue.
        setMode(textureMode);
        arglDispImage(const_cast<ARUint8 *>(blue.data()), &cam, 1.0, ctx);
        // Clearing removes the blue frame from the window itself. Blue found afterwards can only
        // come from the texture, and an uncovered pixel is black.
        useLayout(startLayout);
        setMode(m);
        arglDispImage(img.data(), &cam, 1.0, ctx);
        const Layout &l = startLayout;
        const std::vector<unsigned char> win = readBack(l.vx, l.vy, l.vw, l.vh);
        const bool half = m.drawMode == AR_DRAW_BY_TEXTURE_MAPPING && m.texmapMode == AR_DRAW_TEXTURE_HALF_IMAGE;
        long red = 0, green = 0;
        for (size_t i = 0; i < win.size(); i += 3) {
            red += win[i];
            green += win[i + 1];
            ASSERT_EQ(win[i + 2], 0) << "pixel " << i / 3;
            // Blending red and green rows keeps their sum near 255, whereas an uncovered pixel
            // gives 0.
            ASSERT_GT(win[i] + win[i + 1], 200) << "pixel " << i / 3;
            if (half) {
                ASSERT_TRUE(win[i] == 0 && win[i + 1] == 255) << "pixel " << i / 3;
            }
        }
        if (!half) {
            const long pixels = static_cast<long>(win.size() / 3);
            // Half of the rows are red, so the average is about 127 per pixel; 100 leaves room for
            // filtering but fails if one set of rows is missing.
            EXPECT_GT(red, pixels * 100);
            EXPECT_GT(green, pixels * 100);
        }
    }
}

// One texture for the context, kept across frames with different image
// buffers, showing each frame's image, and freed by arglCleanup.
TEST_F(ArglDraw, TextureKeptAcrossFramesAndFreed)
{
    const Image frames[3] = {filledImage(200, 10, 10), filledImage(10, 200, 10), filledImage(10, 10, 200)};
    std::set<GLuint> first;
    // f % 3 picks the image and f % 2 the texture mode, so the nine frames include all six
    // combinations.
    for (int f = 0; f < 9; ++f) {
        const Image &img = frames[f % 3];
        arglTexmapModeSet(ctx, f % 2);
        arglDispImage(const_cast<ARUint8 *>(img.data()), &cam, 1.0, ctx);
        const std::vector<unsigned char> centre = readBack(320, 300, 1, 1);
        EXPECT_NEAR(centre[0], img[2], 1) << f;
        EXPECT_NEAR(centre[1], img[1], 1) << f;
        EXPECT_NEAR(centre[2], img[0], 1) << f;
        GLuint probe = 0;
        glGenTextures(1, &probe);
        std::set<GLuint> names;
        for (GLuint name = 1; name < probe; ++name)
            if (glIsTexture(name))
                names.insert(name);
        glDeleteTextures(1, &probe);
        if (f == 0) {
            // Counts textures in the shared GL context, so one left behind by an earlier test
            // would fail here too.
            EXPECT_EQ(names.size(), 1u);
            first = names;
        } else {
            // The same name has to survive, so neither a new buffer address nor a mode change may
            // lead to a new texture.
            EXPECT_EQ(names, first) << f;
        }
    }
    arglCleanup(ctx);
    // Keeps TearDown from freeing the same context twice.
    ctx = nullptr;
    for (const GLuint name : first)
        EXPECT_FALSE(glIsTexture(name));
}

// While arDebug is 1 the debug picture is drawn instead; with none, nothing.
TEST_F(ArglDraw, DebugPictureShownWhileDebugIsOn)
{
    const Image camera = filledImage(20, 40, 220);
    const Image debug = filledImage(255, 255, 255);
    for (const DrawMode &m : allModes) {
        SCOPED_TRACE(m.name);
        setMode(m);
        // With arDebug at 0 the debug picture is still set, so the camera image must win because
        // of the flag alone.
        for (const int debugOn : {1, 0}) {
            arDebug = debugOn;
            arImage = const_cast<ARUint8 *>(debug.data());
            useLayout(startLayout);
            arglDispImage(const_cast<ARUint8 *>(camera.data()), &cam, 1.0, ctx);
            const std::vector<unsigned char> centre = readBack(320, 320, 1, 1);
            EXPECT_EQ(centre[0], debugOn ? 255 : 220);
            EXPECT_EQ(centre[2], debugOn ? 255 : 20);
        }
        arDebug = 1;
        arImage = nullptr;
        useLayout(startLayout);
        arglDispImage(const_cast<ARUint8 *>(camera.data()), &cam, 1.0, ctx);
        // The window was just cleared to black, so a camera image drawn as a fallback would show
        // in the whole-window check.
        const std::vector<unsigned char> all = readBack(0, 0, startLayout.windowW, startLayout.windowH);
        for (const unsigned char c : all)
            ASSERT_EQ(c, 0);
        arDebug = 0;
    }
}

} // namespace
