// Projection and model-view matrices built from camera parameters and poses.
#include <argl/argl.h>

#include "camera_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Normalised device coordinates of a camera-frame point (x right, y down,
// z forward) under `projection`, the camera-to-OpenGL axis change applied.
void cameraPointToNdc(const double projection[16], const double p[3], double *nx, double *ny)
{
    // The camera looks along +z with y down, OpenGL along -z with y up, so y and z change sign.
    const double g[4] = {p[0], -p[1], -p[2], 1.0};
    double clip[4];
    for (int r = 0; r < 4; ++r) {
        clip[r] = 0;
        // OpenGL matrices are stored by column: row r, column c is element r + 4c.
        for (int c = 0; c < 4; ++c)
            clip[r] += projection[r + 4 * c] * g[c];
    }
    *nx = clip[0] / clip[3];
    *ny = clip[1] / clip[3];
}

TEST(ArglFrustum, WorkedValuesForReferenceCamera)
{
    const ARParam cam = referenceCamera();
    double m[16];
    arglCameraFrustumRH(&cam, 0.1, 100.0, m);
    // Each printed line is one column. 2 * 700.951 / 639 gives 2.1939, and 1 - 2 * 316.5 / 639
    // gives 0.00939. With near 0.1 and far 100, -(100.1 / 99.9) gives -1.002 and -2 * 100 * 0.1 /
    // 99.9 gives -0.2002.
    const double expected[16] = {2.1939013154905305, 0, 0, 0,
                                 0, 3.0317084828957692, 0, 0,
                                 0.0093896713615023719, 0.00835073068893533, -1.002002002002002, -1,
                                 0, 0, -0.20020020020020018, 0};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m[i], expected[i], 1e-12) << "element " << i;
}

// A camera-frame point must land where the camera model puts its pixel:
// column 0 at x = -1, column W-1 at +1, row 0 at y = +1.
TEST(ArglFrustum, PixelsMapToNdcIncludingSkewAndRotationPart)
{
    struct Case {
        const char *name;
        double skew;
        double angleDeg; // rotation about the optical axis folded into mat
    };
    const Case cases[] = {{"plain", 0.0, 0.0}, {"skew", 12.5, 0.0}, {"negative skew", -7.0, 0.0},
                          {"rotation part", 4.0, 23.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ARParam cam = referenceCamera();
        cam.mat[0][1] = c.skew;
        // Copied before cam.mat is overwritten below, because the expected pixels are computed
        // from these plain intrinsics.
        const double k[3][3] = {{cam.mat[0][0], cam.mat[0][1], cam.mat[0][2]},
                                {0, cam.mat[1][1], cam.mat[1][2]},
                                {0, 0, 1}};
        // mat = 2 K R, R a rotation about an oblique axis: same intrinsics.
        const double a = c.angleDeg * M_PI / 180.0;
        // Even at angle 0 the 0.6 and 0.8 leave a tilt of about 53 degrees, so every case, "plain"
        // included, needs the rotation separated from the intrinsics.
        const double r[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a) * 0.6, std::cos(a) * 0.6, 0.8},
                                {-std::sin(a) * 0.8, -std::cos(a) * 0.8, 0.6}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double s = 0;
                for (int n = 0; n < 3; ++n)
                    s += k[i][n] * r[n][j];
                // A camera matrix is defined only up to scale, so the factor 2 must not change the
                // result.
                cam.mat[i][j] = 2.0 * s;
            }
        double m[16];
        arglCameraFrustumRH(&cam, 0.5, 2000.0, m);
        const double points[][3] = {{0, 0, 500}, {-120, 80, 400}, {200, -150, 900}, {-35, -60, 250}};
        for (const auto &p : points) {
            // The rotation is left out on purpose: the frustum should depend on the intrinsics
            // alone. The point (0, 0, 500) gives u = 316.5, which maps to x = -0.0094.
            const double u = (k[0][0] * p[0] + k[0][1] * p[1]) / p[2] + k[0][2];
            const double v = k[1][1] * p[1] / p[2] + k[1][2];
            double nx, ny;
            cameraPointToNdc(m, p, &nx, &ny);
            EXPECT_NEAR(nx, 2.0 * u / (cam.xsize - 1) - 1.0, 1e-9);
            EXPECT_NEAR(ny, 1.0 - 2.0 * v / (cam.ysize - 1), 1e-9);
        }
    }
}

TEST(ArglFrustum, DepthRangeMapsNearAndFarPlanes)
{
    const ARParam cam = referenceCamera();
    double m[16];
    arglCameraFrustumRH(&cam, 0.1, 1000.0, m);
    for (const double depth : {0.1, 1000.0}) {
        // A point on the optical axis has eye z = -depth, so two matrix elements suffice. At 0.1,
        // 0.10002 - 0.20002 = -0.1, and divided by w = 0.1 that is -1.
        const double zc = m[10] * -depth + m[14];
        const double wc = m[11] * -depth;
        EXPECT_NEAR(zc / wc, depth == 0.1 ? -1.0 : 1.0, 1e-9);
    }
}

TEST(ArglView, RowsOneAndTwoNegatedTranslationScaled)
{
    double para[3][4] = {{0.36, 0.48, -0.8, 12.0}, {-0.8, 0.6, 0.0, -34.5}, {0.48, 0.64, 0.6, 410.25}};
    for (const double scale : {0.0, 1.0, 0.188}) {
        SCOPED_TRACE(scale);
        double m[16];
        arglCameraViewRH(para, m, scale);
        // A scale of 0 stands for no scaling and gives the same matrix as 1. With 0.188 the
        // translation 12 becomes 2.256, while the rotation part stays as it is.
        const double t = scale == 0.0 ? 1.0 : scale;
        // Printed by column, so the negated rows one and two appear as the second and third number
        // of each line.
        const double expected[16] = {0.36, 0.8, -0.48, 0,
                                     0.48, -0.6, -0.64, 0,
                                     -0.8, 0.0, -0.6, 0,
                                     12.0 * t, 34.5 * t, -410.25 * t, 1};
        for (int i = 0; i < 16; ++i)
            EXPECT_DOUBLE_EQ(m[i], expected[i]) << "element " << i;
    }
}

// Frustum times view puts a marker point on the pixel the pose and the
// camera predict; with scale s the point s*P lands on the same pixel.
TEST(ArglView, ScaledFrameProjectsLikeTruePose)
{
    const ARParam cam = referenceCamera();
    double para[3][4] = {{0.36, 0.48, -0.8, 12.0}, {-0.8, 0.6, 0.0, -34.5}, {0.48, 0.64, 0.6, 410.25}};
    double proj[16], view[16];
    arglCameraFrustumRH(&cam, 0.1, 1000.0, proj);
    arglCameraViewRH(para, view, 0.188);
    const double marker[3] = {40.0, -40.0, 0.0};
    double cp[3];
    // Gives (7.2, -90.5, 403.85) in the camera frame, which the camera puts near pixel (329.0,
    // 78.8).
    for (int r = 0; r < 3; ++r)
        cp[r] = para[r][0] * marker[0] + para[r][1] * marker[1] + para[r][2] * marker[2] + para[r][3];
    const double u = cam.mat[0][0] * cp[0] / cp[2] + cam.mat[0][2];
    const double v = cam.mat[1][1] * cp[1] / cp[2] + cam.mat[1][2];
    double eye[4], clip[4];
    // Rotation times s*P plus s*T is s times the true camera point, and the division by clip[3]
    // cancels s. That is why points must be scaled by the same 0.188 as the view.
    const double scaled[4] = {marker[0] * 0.188, marker[1] * 0.188, 0.0, 1.0};
    for (int r = 0; r < 4; ++r) {
        eye[r] = 0;
        for (int c = 0; c < 4; ++c)
            eye[r] += view[r + 4 * c] * scaled[c];
    }
    for (int r = 0; r < 4; ++r) {
        clip[r] = 0;
        for (int c = 0; c < 4; ++c)
            clip[r] += proj[r + 4 * c] * eye[c];
    }
    // 639 and 479 are the camera's width and height less one, the same edge convention as in the
    // frustum tests.
    EXPECT_NEAR(clip[0] / clip[3], 2.0 * u / 639.0 - 1.0, 1e-9);
    EXPECT_NEAR(clip[1] / clip[3], 1.0 - 2.0 * v / 479.0, 1e-9);
}

} // namespace
