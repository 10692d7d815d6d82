// Pose on rendered frames with known poses.
#include "frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

class Pose : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        freeAllPatterns();
        loadRolePatterns({0, 3});
    }
    static void TearDownTestSuite() { freeAllPatterns(); }
    void SetUp() override
    {
        cam = testCamera();
        arInitCparam(&cam);
        arFittingMode = AR_FITTING_TO_INPUT;
    }
    void TearDown() override { arFittingMode = AR_FITTING_TO_INPUT; }

    // Detects the one marker of a frame.
    ARMarkerInfo detectOne(const PlacedMarker &m, unsigned seed = 1, double blur = 0.6, double noise = 2.0)
    {
        FrameLook look;
        look.seed = seed;
        look.blur = blur;
        look.noise = noise;
        std::vector<unsigned char> image = renderFrame(cam, {m}, look);
        ARMarkerInfo *info = nullptr;
        int num = 0;
        EXPECT_EQ(arDetectMarkerLite(image.data(), 100, &info, &num), 0);
        for (int i = 0; i < num; i++) {
            if (info[i].id >= 0) return info[i];
        }
        ADD_FAILURE() << "marker not found";
        ARMarkerInfo none;
        std::memset(&none, 0, sizeof(none));
        return none;
    }
    ARParam cam;
};

// Angle of the rotation between two poses, degrees.
double angleBetween(const double a[3][4], const double b[3][4])
{
    double trace = 0;
    for (int i = 0; i < 3; i++) {
        for (int k = 0; k < 3; k++) trace += a[k][i] * b[k][i];
    }
    return std::acos(std::max(-1.0, std::min(1.0, (trace - 1) / 2))) * 180 / M_PI;
}

// Small rotation from a to b as a vector, degrees.
void turnBetween(const double a[3][4], const double b[3][4], double out[3])
{
    double m[3][3];
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            m[i][j] = 0;
            for (int k = 0; k < 3; k++) m[i][j] += a[k][i] * b[k][j];
        }
    }
    out[0] = 0.5 * (m[2][1] - m[1][2]) * 180 / M_PI;
    out[1] = 0.5 * (m[0][2] - m[2][0]) * 180 / M_PI;
    out[2] = 0.5 * (m[1][0] - m[0][1]) * 180 / M_PI;
}

double offsetBetween(const double a[3][4], const double b[3][4])
{
    return std::sqrt(std::pow(a[0][3] - b[0][3], 2) + std::pow(a[1][3] - b[1][3], 2) + std::pow(a[2][3] - b[2][3], 2));
}

} // namespace

// Fresh estimates in both fitting modes, with the marker's centre at the
// origin and elsewhere in its frame.
TEST_F(Pose, FreshPoseMatchesTheTruth)
{
    struct Case {
        double u, v, distance, tilt, axis, roll, cx, cy;
    };
    const Case cases[] = {
        {320, 240, 400, 0, 0, 0, 0, 0},     {200, 160, 600, 35, 0, 30, 0, 0},   {450, 300, 800, 50, 90, 200, 0, 0},
        {320, 240, 1000, 20, 45, 300, 0, 0}, {260, 280, 500, 60, 130, 75, 20, -10},
    };
    for (int mode : {AR_FITTING_TO_INPUT, AR_FITTING_TO_IDEAL}) {
        arFittingMode = mode;
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << c.distance << " mm, tilt " << c.tilt
                                            << ", roll " << c.roll << ", centre " << c.cx << " " << c.cy);
            const PlacedMarker m = placeMarker(cam, 0, c.u, c.v, c.distance, c.tilt, c.axis, c.roll);
            ARMarkerInfo info = detectOne(m);
            // The truth of a frame whose origin sits at -centre on the marker.
            double truth[3][4];
            std::memcpy(truth, m.pose, sizeof(truth));
            for (int j = 0; j < 3; j++) truth[j][3] -= m.pose[j][0] * c.cx + m.pose[j][1] * c.cy;
            double centre[2] = {c.cx, c.cy};
            double conv[3][4];
            const double err = arGetTransMat(&info, centre, 80.0, conv);
            ASSERT_GE(err, 0.0);
            EXPECT_LT(err, 0.1);
            EXPECT_LT(offsetBetween(conv, truth), 0.004 * c.distance);
            EXPECT_LT(angleBetween(conv, truth), 1.0);
        }
    }
}

// Face-on, the two mirror solutions fit almost equally well; continuing
// from the previous pose must stay on it frame after frame.
TEST_F(Pose, ContinuousPoseStaysOnItsSolution)
{
    for (double tilt : {0.0, 8.0}) {
        const PlacedMarker m = placeMarker(cam, 3, 320, 240, 1200, tilt, 30, 10);
        double conv[3][4];
        std::memcpy(conv, m.pose, sizeof(conv));
        for (unsigned frame = 0; frame < 12; frame++) {
            ARMarkerInfo info = detectOne(m, 100 + frame);
            double centre[2] = {0, 0};
            const double err = arGetTransMatCont(&info, conv, centre, 80.0, conv); // conv in and out
            ASSERT_GE(err, 0.0);
            EXPECT_LT(angleBetween(conv, m.pose), 1.5) << "tilt " << tilt << ", frame " << frame;
            EXPECT_LT(offsetBetween(conv, m.pose), 6.0);
        }
    }
}

// A previous pose far from the truth fits badly; the fresh estimate wins.
TEST_F(Pose, ContinuousPoseRecoversFromABadStart)
{
    const PlacedMarker m = placeMarker(cam, 0, 300, 200, 700, 40, 0, 20);
    ARMarkerInfo info = detectOne(m);
    double prev[3][4] = {{0, 1, 0, 100}, {1, 0, 0, -50}, {0, 0, -1, 300}};
    double conv[3][4];
    double centre[2] = {0, 0};
    const double err = arGetTransMatCont(&info, prev, centre, 80.0, conv);
    ASSERT_GE(err, 0.0);
    EXPECT_LT(err, 0.1);
    EXPECT_LT(angleBetween(conv, m.pose), 1.0);
    EXPECT_LT(offsetBetween(conv, m.pose), 3.0);
}

TEST_F(Pose, ImpossibleInputsLeaveTheResultAlone)
{
    const PlacedMarker m = placeMarker(cam, 0, 320, 240, 500, 10, 0, 0);
    ARMarkerInfo info = detectOne(m);
    double conv[3][4];
    std::memset(conv, 0x3c, sizeof(conv));
    double before[3][4];
    std::memcpy(before, conv, sizeof(conv));
    double centre[2] = {0, 0};
    EXPECT_EQ(arGetTransMat(&info, centre, 0.0, conv), -1);
    EXPECT_EQ(arGetTransMat(&info, centre, -80.0, conv), -1);
    ARMarkerInfo broken = info;
    broken.vertex[2][0] = NAN;
    EXPECT_EQ(arGetTransMat(&broken, centre, 80.0, conv), -1);
    EXPECT_EQ(arGetTransMatCont(&broken, before, centre, 80.0, conv), -1);
    EXPECT_EQ(0, std::memcmp(before, conv, sizeof(conv)));
}

// On a still face-on marker, the continuous estimate wavers less than
// fresh estimates of the same frames; when the marker then turns and moves
// a little, it follows within three frames.
TEST_F(Pose, ContinuousPoseIsSteadyAndFollows)
{
    const PlacedMarker still = placeMarker(cam, 0, 330, 250, 1300, 0, 0, 20);
    double conv[3][4];
    double centre[2] = {0, 0};
    double freshSq = 0, contSq = 0;
    const int frames = 12;
    for (int frame = 0; frame < frames; frame++) {
        ARMarkerInfo info = detectOne(still, 300 + frame);
        double fresh[3][4];
        ASSERT_GE(arGetTransMat(&info, centre, 80.0, fresh), 0.0);
        if (frame == 0) std::memcpy(conv, fresh, sizeof(conv));
        ASSERT_GE(arGetTransMatCont(&info, conv, centre, 80.0, conv), 0.0);
        freshSq += std::pow(angleBetween(fresh, still.pose), 2);
        contSq += std::pow(angleBetween(conv, still.pose), 2);
    }
    EXPECT_LT(contSq, freshSq);
    EXPECT_LT(std::sqrt(contSq / frames), 0.5);

    const PlacedMarker moved = placeMarker(cam, 0, 360, 240, 1250, 4, 30, 22);
    for (int frame = 0; frame < 3; frame++) {
        ARMarkerInfo info = detectOne(moved, 400 + frame);
        ASSERT_GE(arGetTransMatCont(&info, conv, centre, 80.0, conv), 0.0);
    }
    EXPECT_LT(angleBetween(conv, moved.pose), 1.0);
    EXPECT_LT(offsetBetween(conv, moved.pose), 4.0);
}

// A still marker seen through a softer lens (blur 1.0) with sensor noise:
// the continuous pose, chained from the true one, stays put frame after
// frame, face-on (the tilt the four corners barely fix) as well as tilted.
// Noise must neither shift the corners' edges nor make the damping give
// way (it did: 0.7-1.0 deg spread face-on).
TEST_F(Pose, StillBlurredMarkerStaysSteady)
{
    struct Case {
        double u, v, distance, tilt, axis, roll;
    };
    const Case cases[] = {{300, 220, 1000, 0, 0, 30}, {360, 260, 1400, 0, 0, 75}, {280, 250, 1000, 45, 60, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.distance << " mm, tilt " << c.tilt);
        const PlacedMarker m = placeMarker(cam, 0, c.u, c.v, c.distance, c.tilt, c.axis, c.roll);
        double conv[3][4];
        std::memcpy(conv, m.pose, sizeof(conv));
        double centre[2] = {0, 0};
        const int frames = 40;
        double sum[3] = {0, 0, 0}, sumSq[3] = {0, 0, 0};
        for (int frame = 0; frame < frames; frame++) {
            ARMarkerInfo info = detectOne(m, 600 + frame, 1.0, 3.0);
            ASSERT_GE(arGetTransMatCont(&info, conv, centre, 80.0, conv), 0.0);
            double turn[3];
            turnBetween(m.pose, conv, turn);
            for (int k = 0; k < 3; k++) {
                sum[k] += turn[k];
                sumSq[k] += turn[k] * turn[k];
            }
        }
        double spread = 0;
        for (int k = 0; k < 3; k++) spread += (sumSq[k] - sum[k] * sum[k] / frames) / (frames - 1);
        EXPECT_LT(std::sqrt(spread), 0.25);
    }
}
