/*
 * Predicts in window pixels where the masks should be drawn and measures where they were, so that
 * tests can compare the two boxes. On the predicting side, sampled mask geometry goes through
 * windowPoint and imageToWindow into a Box. On the measuring side, findPixels runs a colour test
 * over a Shot and fills the same kind of Box, and expectBoxNear compares them corner by corner.
 * Both sides must be given the same drawing area size. renderFrame makes the camera pictures and
 * keeps its marker textures between calls.
 */
#include "registration.h"

#include <ar/arimage.h>
#include <markers/designs.h>
#include <scene/scene.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Applied to the pose's translation only; rotation and mask points keep their own size.
const double maskScale = 0.188;

} // namespace

void imageToWindow(const ARParam &cam, double ix, double iy, int areaWidth, int areaHeight, double *x, double *y)
{
    long w = areaWidth, h = areaHeight;
    // Cross-multiplying compares the two shapes without division. An 800x480 area with a 640x480
    // camera gives 384000 > 307200, so w becomes 640 and left 80. Adding half the divisor rounds
    // to the nearest pixel.
    if (w * cam.ysize > h * cam.xsize)
        w = (h * cam.xsize + cam.ysize / 2) / cam.ysize;
    else
        h = (w * cam.ysize + cam.xsize / 2) / cam.xsize;
    const long left = (areaWidth - w) / 2;
    // An odd spare row goes above the picture: with 5 spare rows, 2 lie below and top is 3.
    const long top = areaHeight - h - (areaHeight - h) / 2; // centred in GL's bottom-up rows
    *x = left + ix * w / (cam.xsize - 1);
    *y = top + iy * h / (cam.ysize - 1);
}

void windowPoint(const ARParam &cam, const double pose[3][4], const double p[3], int areaWidth, int areaHeight,
                 double *x, double *y)
{
    double c[3];
    for (int r = 0; r < 3; r++)
        c[r] = pose[r][0] * p[0] + pose[r][1] * p[1] + pose[r][2] * p[2] + maskScale * pose[r][3];
    // Plain pinhole projection without lens distortion; the point must lie in front of the camera,
    // as c[2] is the divisor.
    const double ix = (cam.mat[0][0] * c[0] + cam.mat[0][1] * c[1]) / c[2] + cam.mat[0][2];
    const double iy = cam.mat[1][1] * c[1] / c[2] + cam.mat[1][2];
    imageToWindow(cam, ix, iy, areaWidth, areaHeight, x, y);
}

Shot loadShot(const std::string &path)
{
    Shot s;
    ARUint8 *pixels = arUtilImageLoad(path.c_str(), &s.width, &s.height);
    if (pixels) {
        s.bgr.assign(pixels, pixels + (size_t)s.width * s.height * 3);
        free(pixels);
    }
    return s;
}

void Box::add(double x, double y)
{
    sumY += y;
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
    count++;
}

void expectBoxNear(const Box &seen, const Box &expected, double tolerance)
{
    // ASSERT leaves only this function, so the caller carries on. It also stops an empty box's 1e9
    // corners from being compared.
    ASSERT_GT(seen.count, 50) << "the mask is not on the screen";
    EXPECT_NEAR(seen.x0, expected.x0, tolerance);
    EXPECT_NEAR(seen.y0, expected.y0, tolerance);
    EXPECT_NEAR(seen.x1, expected.x1, tolerance);
    EXPECT_NEAR(seen.y1, expected.y1, tolerance);
}

ARParam shippedCamera()
{
    ARParam cam;
    EXPECT_EQ(arParamLoad((std::string(FENLOW_RUN_DIR) + "/Data/camera_para.dat").c_str(), 1, &cam), 0);
    return cam;
}

std::vector<unsigned char> renderFrame(const ARParam &cam, const std::vector<Placed> &markers)
{
    // Built on the first call and indexed by role, so a Placed role must be below
    // markerDesignCount().
    static std::vector<SceneTexture> textures;
    if (textures.empty()) {
        for (int role = 0; role < markerDesignCount(); role++)
            textures.push_back(sceneMarkerTexture(markerInterior(role, 128), 128));
    }
    std::vector<ScenePlane> planes;
    for (const Placed &m : markers) planes.push_back(sceneMarkerPlane(textures[m.role], m.pose, 80.0));
    SceneOptions options;
    options.background = 110;
    options.noiseSigma = 1.0;
    options.supersample = 4;
    return sceneRender(cam, planes, {}, options);
}

// The relief's grid points, placed as the marker dispatch places it (41
// up, 20 out); flat, every depth is 0.
Box expectedRelief(const ARParam &cam, const double pose[3][4], int areaWidth, int areaHeight, bool flat)
{
    static const float depth[6][13] = {
        {0, 2.7f, 3, 3.3f, 2.9f, 3.4f, 3.8f, 4.2f, 3.3f, 3.6f, 3.4f, 3.2f, 0},
        {0, 2.6f, 2.8f, 3, 2.7f, 3.1f, 3.3f, 3.7f, 3.2f, 3.5f, 3.3f, 3.1f, 0},
        {0, 2.3f, 2.6f, 3, 2.6f, 3.1f, 3.3f, 3.6f, 3.3f, 3.6f, 3.1f, 2.8f, 0},
        {0, 1.8f, 2.4f, 2.9f, 2.5f, 3, 3.2f, 3.5f, 3.3f, 3.1f, 2.9f, 0, 0},
        {0, 0, 0, 0, 1.6f, 2.4f, 2.8f, 2.2f, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    Box box;
    for (int i = 0; i < 6; i++) {
        for (int j = 0; j < 13; j++) {
            // The table holds half the face; the other half mirrors it in x. Row i = 5, column j =
            // 12 gives x = ±30, y = -31, z = 20. At i = 0 both sides are the same point, which
            // counts twice but leaves the box unchanged.
            for (int side : {1, -1}) {
                const double d = flat ? 0.0 : depth[i][j];
                const double p[3] = {side * 6.0 * i, -6.0 * j + 41.0, 7.0 * d + 20.0};
                double x, y;
                windowPoint(cam, pose, p, areaWidth, areaHeight, &x, &y);
                box.add(x, y);
            }
        }
    }
    return box;
}

// Two spheres of radius 10 joined by a cylinder, sampled densely on their
// surfaces; face frame (x, y, z) is the marker frame's (x, z, -y).
Box expectedHead(const ARParam &cam, const double pose[3][4], int areaWidth, int areaHeight)
{
    Box box;
    for (int a = 0; a < 180; a++) {
        for (int b = 0; b <= 90; b++) {
            const double phi = 2 * M_PI * a / 180, theta = M_PI * b / 90;
            const double sx = 10 * std::sin(theta) * std::cos(phi), sy = 10 * std::sin(theta) * std::sin(phi),
                         sz = 10 * std::cos(theta);
            // The cylinder needs no samples: it lies within the convex hull of the two spheres, so
            // it cannot widen the box.
            for (double centre : {0.0, 10.0}) {
                const double p[3] = {sx, sz + centre, -sy};
                double x, y;
                windowPoint(cam, pose, p, areaWidth, areaHeight, &x, &y);
                box.add(x, y);
            }
        }
    }
    return box;
}

// Pixels are in BGR order: p[0] is blue, p[2] red.
bool isGreen(const unsigned char *p) { return p[1] > 180 && p[0] < 90 && p[2] < 90; }
bool isHead(const unsigned char *p)
{
    const bool skin = p[2] > 200 && p[2] - p[1] > 30 && p[2] - p[0] > 30;
    const bool crown = p[0] > 170 && p[0] - p[2] > 100;
    return skin || crown;
}
bool isEyeRing(const unsigned char *p) { return p[0] < 40 && p[1] < 40 && p[2] < 40; }
bool isLip(const unsigned char *p)
{
    // The bounds are exclusive: red passes from 155 to 203, green and blue from 53 to 101.
    return std::abs(p[2] - 179) < 25 && std::abs(p[1] - 77) < 25 && std::abs(p[0] - 77) < 25;
}

Box findPixels(const Shot &shot, int areaHeight, const std::function<bool(const unsigned char *)> &test)
{
    Box box;
    for (int y = 0; y < areaHeight; y++) {
        for (int x = 0; x < shot.width; x++) {
            // Adding 0.5 takes the pixel's centre. If nothing passes, count stays 0 and the
            // corners keep their starting values.
            if (test(shot.at(x, y))) box.add(x + 0.5, y + 0.5);
        }
    }
    return box;
}

std::string greenFacePicture()
{
    std::string green;
    // The explicit length 3 is needed because the literal starts with a zero byte, which would
    // otherwise end the string at once.
    for (int i = 0; i < 256 * 256; i++) green += std::string("\x00\xff\x00", 3);
    return green;
}
