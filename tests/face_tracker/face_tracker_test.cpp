// The face tracker on tests/face/data/astronaut-face.png (NASA, public
// domain): landmarks against points placed by hand, the pose against a
// known camera roll, and the model's loading (needs libdlib-data's model).
#include <face/facetracker.h>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>
#include <thread>

namespace {

const std::string kPortrait = std::string(FENLOW_SOURCE_DIR) + "/tests/face/data/astronaut-face.png";

// A pinhole camera of the picture's size, principal point at the centre.
ARParam camera(int w, int h, double f)
{
    ARParam p{};
    p.xsize = w;
    p.ysize = h;
    p.mat[0][0] = p.mat[1][1] = f;
    p.mat[0][2] = (w - 1) / 2.0;
    p.mat[1][2] = (h - 1) / 2.0;
    p.mat[2][2] = 1;
    p.dist_factor[0] = (w - 1) / 2.0;
    p.dist_factor[1] = (h - 1) / 2.0;
    p.dist_factor[2] = 0;
    p.dist_factor[3] = 1;
    return p;
}

// The portrait in the middle of a 400 x 400 frame (edges repeated), so that
// it can be turned without losing the face.
cv::Mat framed()
{
    cv::Mat photo = cv::imread(kPortrait);
    EXPECT_FALSE(photo.empty()) << kPortrait;
    cv::Mat out;
    cv::copyMakeBorder(photo, out, 80, 80, 80, 80, cv::BORDER_REPLICATE);
    return out;
}

struct Tracker {
    FaceTracker *t = faceTrackerCreate();
    explicit Tracker(const ARParam &cam)
    {
        EXPECT_EQ(faceTrackerLoadModel(t, FACE_MODEL_DEFAULT_PATH), 0) << "the model comes with libdlib-data";
        EXPECT_EQ(faceTrackerSetCamera(t, &cam), 0);
        EXPECT_EQ(faceTrackerSetParam(t, "search.whole", 1), 0);
    }
    ~Tracker() { faceTrackerDestroy(t); }
    // The one face of a picture.
    FaceInfo face(const cv::Mat &bgr)
    {
        faceTrackerReset(t);
        const FaceInfo *faces = nullptr;
        int n = 0;
        EXPECT_EQ(faceTrackerProcess(t, bgr.data, &faces, &n), 0);
        EXPECT_EQ(n, 1);
        return n > 0 ? faces[0] : FaceInfo{};
    }
};

TEST(FaceTracker, LandmarksLieOnHandPlacedPoints)
{
    cv::Mat photo = cv::imread(kPortrait);
    ASSERT_FALSE(photo.empty());
    Tracker tr(camera(photo.cols, photo.rows, 300));
    const FaceInfo f = tr.face(photo);
    ASSERT_EQ(f.slot, 0);
    // Placed by eye on an 8x enlargement of the picture (pixel centres
    // from 0): eye corners, nose tip, mouth corners. Outer eye corners 66
    // px apart; tolerance a share of that.
    struct Point {
        int landmark;
        double x, y, tolerance;
    };
    const Point points[] = {{36, 82.5, 99.5, 0.07},  {39, 103.0, 101.0, 0.07}, {42, 126.5, 103.0, 0.07},
                            {45, 148.5, 103.0, 0.07}, {30, 113.0, 126.0, 0.10}, {48, 93.5, 140.0, 0.08},
                            {54, 134.0, 140.5, 0.08}};
    const double eyes = 148.5 - 82.5;
    for (const Point &p : points) {
        const double e = std::hypot(f.landmarks[p.landmark][0] - p.x, f.landmarks[p.landmark][1] - p.y);
        EXPECT_LT(e, p.tolerance * eyes) << "landmark " << p.landmark << " at " << f.landmarks[p.landmark][0] << ", "
                                         << f.landmarks[p.landmark][1];
    }
    // The box holds the landmarks of the eyes and mouth.
    EXPECT_LT(f.box[0], 82.5);
    EXPECT_GT(f.box[0] + f.box[2], 148.5);
    EXPECT_LT(f.box[1], 99.5);
    EXPECT_GT(f.box[1] + f.box[3], 140.5);
    // A smiling face.
    EXPECT_GT(f.expression.smile, 0.55);
}

// Rotation of a pose, and the angle of a rotation.
cv::Matx33d rotationOf(const FaceInfo &f)
{
    return cv::Matx33d(f.trans[0][0], f.trans[0][1], f.trans[0][2], f.trans[1][0], f.trans[1][1], f.trans[1][2],
                       f.trans[2][0], f.trans[2][1], f.trans[2][2]);
}

TEST(FaceTracker, PoseFollowsAKnownCameraRoll)
{
    // Turning the picture about the principal point is turning the camera
    // about its axis: exact for any face, so the pose must turn by the same
    // angle about the camera's z axis, and its translation with it.
    cv::Mat frame = framed();
    const double f = 330; // 63 degrees across a 400 px frame
    Tracker tr(camera(frame.cols, frame.rows, f));
    const FaceInfo upright = tr.face(frame);
    ASSERT_TRUE(upright.posed);
    // Face-on and upright: z out of the face towards the camera (camera z
    // points away from it), y up the face (camera y points down).
    EXPECT_LT(upright.trans[2][2], -0.85);
    EXPECT_LT(upright.trans[1][1], -0.85);
    EXPECT_GT(upright.trans[0][0], 0.85);
    // Distance from the eyes' size: the model's eye centres are 63 mm apart.
    double l[2] = {0, 0}, r[2] = {0, 0};
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 2; ++k) {
            l[k] += upright.landmarks[36 + i][k] / 6;
            r[k] += upright.landmarks[42 + i][k] / 6;
        }
    const double expected = f * 63 / std::hypot(r[0] - l[0], r[1] - l[1]);
    EXPECT_NEAR(upright.trans[2][3], expected, 0.15 * expected);

    const cv::Point2f centre((frame.cols - 1) / 2.0f, (frame.rows - 1) / 2.0f);
    for (double degrees : {25.0, -35.0}) {
        SCOPED_TRACE(degrees);
        cv::Mat turned;
        // Positive: counter-clockwise on screen.
        cv::warpAffine(frame, turned, cv::getRotationMatrix2D(centre, degrees, 1.0), frame.size(), cv::INTER_LINEAR,
                       cv::BORDER_REPLICATE);
        const FaceInfo face = tr.face(turned);
        ASSERT_TRUE(face.posed);
        // Counter-clockwise on screen (y down) is a turn by -degrees about
        // the camera's z axis.
        const double a = -degrees * M_PI / 180;
        const cv::Matx33d roll(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1);
        const cv::Matx33d diff = rotationOf(face) * (roll * rotationOf(upright)).t();
        const double err = std::acos(std::min(1.0, (cv::trace(diff) - 1) / 2)) * 180 / M_PI;
        EXPECT_LT(err, 4.0) << "rotation off by " << err << " degrees";
        const cv::Vec3d t0(upright.trans[0][3], upright.trans[1][3], upright.trans[2][3]);
        const cv::Vec3d t1(face.trans[0][3], face.trans[1][3], face.trans[2][3]);
        EXPECT_LT(cv::norm(t1 - roll * t0), 0.05 * t0[2]);
    }
}

TEST(FaceTracker, MissingModelIsNamedAndFails)
{
    const char *paths[] = {"/nonexistent/folder/shape_predictor_68_face_landmarks.dat", "/nonexistent/other.dat"};
    for (const char *path : paths) {
        for (bool async : {false, true}) {
            SCOPED_TRACE(std::string(path) + (async ? " async" : ""));
            FaceTracker *t = faceTrackerCreate();
            ASSERT_NE(t, nullptr);
            testing::internal::CaptureStderr();
            const int rc = async ? faceTrackerLoadModelAsync(t, path) : faceTrackerLoadModel(t, path);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(faceTrackerModelState(t), FACE_MODEL_FAILED);
            EXPECT_NE(err.find(path), std::string::npos) << err;
            EXPECT_EQ(err.find("libdlib-data") != std::string::npos, path == paths[0]) << err;
            // No model: frames are refused, not crashed on.
            ARParam cam = camera(64, 64, 60);
            faceTrackerSetCamera(t, &cam);
            cv::Mat frame(64, 64, CV_8UC3, cv::Scalar(128, 128, 128));
            const FaceInfo *faces = nullptr;
            int n = 0;
            EXPECT_EQ(faceTrackerProcess(t, frame.data, &faces, &n), -1);
            faceTrackerDestroy(t);
        }
    }
}

TEST(FaceTracker, ModelLoadsOnItsOwnThread)
{
    cv::Mat photo = cv::imread(kPortrait);
    ASSERT_FALSE(photo.empty());
    ARParam cam = camera(photo.cols, photo.rows, 300);
    // Destroyed while its model is still loading: waits for the load.
    FaceTracker *early = faceTrackerCreate();
    ASSERT_EQ(faceTrackerLoadModelAsync(early, FACE_MODEL_DEFAULT_PATH), 0);
    faceTrackerDestroy(early);

    FaceTracker *t = faceTrackerCreate();
    ASSERT_EQ(faceTrackerSetCamera(t, &cam), 0);
    ASSERT_EQ(faceTrackerLoadModelAsync(t, FACE_MODEL_DEFAULT_PATH), 0);
    const FaceInfo *faces = nullptr;
    int n = 0;
    // Frames are refused until the model is there, then faces come.
    while (faceTrackerModelState(t) == FACE_MODEL_LOADING) {
        EXPECT_EQ(faceTrackerProcess(t, photo.data, &faces, &n), -1);
        std::this_thread::yield();
    }
    ASSERT_EQ(faceTrackerModelState(t), FACE_MODEL_READY);
    EXPECT_EQ(faceTrackerLoadModelAsync(t, FACE_MODEL_DEFAULT_PATH), 0); // already there
    for (int frame = 0; frame < 8 && n == 0; ++frame) ASSERT_EQ(faceTrackerProcess(t, photo.data, &faces, &n), 0);
    EXPECT_EQ(n, 1);
    faceTrackerDestroy(t);
}

TEST(FaceTracker, ParametersAreCheckedByName)
{
    FaceTracker *t = faceTrackerCreate();
    double v = 0;
    EXPECT_EQ(faceTrackerGetParam(t, "search.every", &v), 0);
    EXPECT_GE(v, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(faceTrackerSetParam(t, "search.nothing", 1), -1);
    EXPECT_EQ(faceTrackerSetParam(t, "search.bands", 0.5), -1);
    EXPECT_EQ(faceTrackerSetParam(t, "smooth.minCutoff", -1), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("search.nothing"), std::string::npos);
    EXPECT_EQ(faceTrackerSetParam(t, "search.bands", 2), 0);
    EXPECT_EQ(faceTrackerGetParam(t, "search.bands", &v), 0);
    EXPECT_EQ(v, 2);
    for (int i = 0; i < faceTrackerParamCount(); ++i) {
        const char *name = nullptr;
        double lo, hi, def;
        int whole;
        ASSERT_EQ(faceTrackerParamInfo(i, &name, &lo, &hi, &def, &whole), 0);
        EXPECT_TRUE(def >= lo && def <= hi) << name;
    }
    EXPECT_EQ(faceTrackerParamInfo(faceTrackerParamCount(), nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    faceTrackerDestroy(t);
}

} // namespace
