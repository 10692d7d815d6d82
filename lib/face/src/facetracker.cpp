// The face tracker: a whole-frame search cut into pieces spread over the
// frames, each followed face's landmarks placed from its last ones, a check
// now and then that it is still a face, a pose fitted to the landmarks, and
// One-Euro smoothing.
#include "face/facetracker.h"

#include "model.h"
#include "params.h"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using facelib::Params;

namespace {

using Clock = std::chrono::steady_clock;
using Detector = dlib::frontal_face_detector;
using Shape = std::array<cv::Point2d, FACE_LANDMARK_COUNT>;

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// What the load thread makes: the predictor and the two detectors.
struct Model {
    dlib::shape_predictor predictor;
    Detector search;    // every pyramid level
    Detector check;     // a few levels: the check's face is near the window's size
};

// A followed face.
struct Track {
    bool used = false;
    int id = 0;
    Shape raw{};           // landmarks as placed this frame
    Shape step{};          // their move since the frame before
    Shape smooth{};        // after the One-Euro filter
    double speed = 0;      // filtered speed, eye distances per frame
    int sinceCheck = 0;    // frames since the last check
    int failedChecks = 0;  // checks failed in a row
    bool havePose = false;
    cv::Mat rvec, tvec;    // last pose, the fit's own frame
    FaceExpression expression{0, 0.5, 0.5};
    bool haveExpression = false;
    double browBase = NAN; // this face's brows at rest
    FaceInfo info{};
};

} // namespace

struct FaceTracker {
    Params params;
    std::atomic<int> state{FACE_MODEL_NONE};
    std::thread loader;
    std::unique_ptr<Model> model;         // set by the loader before state becomes READY
    std::unique_ptr<Model> loading;       // the loader's work
    bool haveCamera = false;
    ARParam camera{};
    cv::Mat grey;
    Track tracks[FACE_MAX];
    FaceInfo out[FACE_MAX];
    int nextId = 0;
    int frame = 0;
    int piece = 0;                        // next piece of the whole-frame search
    int sinceSearch = 0;
    bool timing = false;
    FaceStageTimes times{};
};

namespace {

bool fileExists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The package is named for the default path or a file of the default's
// name elsewhere.
void missingModel(const char *path)
{
    const char *base = std::strrchr(path, '/');
    if (std::strcmp(base ? base + 1 : path, std::strrchr(FACE_MODEL_DEFAULT_PATH, '/') + 1) == 0)
        std::fprintf(stderr, "face tracker: no landmark model \"%s\" (install the package libdlib-data)\n", path);
    else
        std::fprintf(stderr, "face tracker: no landmark model \"%s\"\n", path);
}

// Reads the model; null with a message when it cannot.
std::unique_ptr<Model> readModel(const std::string &path)
{
    if (!fileExists(path.c_str())) {
        missingModel(path.c_str());
        return nullptr;
    }
    auto m = std::make_unique<Model>();
    try {
        dlib::deserialize(path) >> m->predictor;
        m->search = dlib::get_frontal_face_detector();
        // The check's picture has the face at 1-1.3 windows: three levels
        // of the 5/6 pyramid reach 1.44.
        Detector::image_scanner_type scanner;
        scanner.copy_configuration(m->search.get_scanner());
        scanner.set_max_pyramid_levels(3);
        std::vector<Detector::feature_vector_type> w;
        for (unsigned long i = 0; i < m->search.num_detectors(); ++i)
            w.push_back(m->search.get_w(i));
        m->check = Detector(scanner, m->search.get_overlap_tester(), w);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "face tracker: cannot read the landmark model \"%s\": %s\n", path.c_str(), e.what());
        return nullptr;
    }
    return m;
}

double eyeDistance(const Shape &s)
{
    cv::Point2d l(0, 0), r(0, 0);
    for (int i = 36; i < 42; ++i) l += s[i];
    for (int i = 42; i < 48; ++i) r += s[i];
    return cv::norm((r - l) / 6.0);
}

cv::Point2d centroid(const Shape &s)
{
    cv::Point2d c(0, 0);
    for (const cv::Point2d &p : s) c += p;
    return c / (double)FACE_LANDMARK_COUNT;
}

// The box the detector would give for a face with these landmarks: the
// predictor was trained on the detector's boxes, so it is placed from them.
// Side and centre from the eye distance and the landmarks' centroid, ratios
// measured on the detector's boxes of the bench's videos (median).
dlib::rectangle boxOf(const Shape &s)
{
    const double side = 2.05 * eyeDistance(s);
    const cv::Point2d c = centroid(s);
    // The centroid lies below the box's centre by a share of its side; the
    // same in the face's own up direction when the head is tilted.
    cv::Point2d l(0, 0), r(0, 0);
    for (int i = 36; i < 42; ++i) l += s[i];
    for (int i = 42; i < 48; ++i) r += s[i];
    cv::Point2d across = r - l;
    across *= 1.0 / std::max(1e-9, cv::norm(across));
    const cv::Point2d down(-across.y, across.x);
    const cv::Point2d centre = c - down * (0.06 * side);
    return dlib::rectangle((long)std::lround(centre.x - side / 2), (long)std::lround(centre.y - side / 2),
                           (long)std::lround(centre.x + side / 2), (long)std::lround(centre.y + side / 2));
}

Shape place(const Model &m, const cv::Mat &grey, const dlib::rectangle &box)
{
    dlib::cv_image<unsigned char> img(grey);
    dlib::full_object_detection d = m.predictor(img, box);
    Shape s;
    for (int i = 0; i < FACE_LANDMARK_COUNT; ++i) s[i] = cv::Point2d(d.part(i).x(), d.part(i).y());
    return s;
}

// The turn of the eye line in the image, radians (positive: clockwise on
// screen, the right-hand eye lower).
double rollOf(const Shape &s)
{
    cv::Point2d l(0, 0), r(0, 0);
    for (int i = 36; i < 42; ++i) l += s[i];
    for (int i = 42; i < 48; ++i) r += s[i];
    return std::atan2(r.y - l.y, r.x - l.x);
}

// Image to a picture `size` square in which the face round `c` stands
// upright (turned back by `roll`) and is scaled by `scale`.
cv::Matx23d uprightMap(cv::Point2d c, double roll, double scale, int size)
{
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f((float)c.x, (float)c.y), roll * 180 / M_PI, scale);
    cv::Matx23d a = m;
    a(0, 2) += size / 2.0 - c.x;
    a(1, 2) += size / 2.0 - c.y;
    return a;
}

cv::Point2d apply(const cv::Matx23d &a, cv::Point2d p)
{
    return cv::Point2d(a(0, 0) * p.x + a(0, 1) * p.y + a(0, 2), a(1, 0) * p.x + a(1, 1) * p.y + a(1, 2));
}

// Landmarks placed from a guess of them. The predictor copes with faces
// near upright only: a face tilted further is placed in a picture turned
// upright round it.
Shape placeFrom(const Model &m, const cv::Mat &grey, const Shape &guess, const Params &p)
{
    const double roll = rollOf(guess);
    const dlib::rectangle box = boxOf(guess);
    if (std::fabs(roll) < p.follow.uprightAbove * M_PI / 180) return place(m, grey, box);
    const dlib::point c = dlib::center(box);
    const int size = (int)std::lround(2.0 * box.width()) + 1;
    const cv::Matx23d a = uprightMap(cv::Point2d(c.x(), c.y()), roll, 1.0, size);
    cv::Mat crop;
    cv::warpAffine(grey, crop, a, cv::Size(size, size), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    Shape upright;
    for (int i = 0; i < FACE_LANDMARK_COUNT; ++i) upright[i] = apply(a, guess[i]);
    Shape s = place(m, crop, boxOf(upright));
    cv::Matx23d back;
    cv::invertAffineTransform(a, back);
    for (cv::Point2d &q : s) q = apply(back, q);
    return s;
}

// Intersection over the smaller of the two boxes.
double overlap(const dlib::rectangle &a, const dlib::rectangle &b)
{
    dlib::rectangle i = a.intersect(b);
    if (i.is_empty()) return 0;
    return (double)i.area() / (double)std::max<unsigned long>(1, std::min(a.area(), b.area()));
}

// One piece of the whole-frame search: band `piece` of `bands` at the
// search scale, or (piece == bands) the whole frame at half that scale.
std::vector<dlib::rectangle> searchPiece(const Model &m, const cv::Mat &grey, const Params &p, int piece)
{
    const int bands = p.search.bands;
    const double window = 80.0;
    double scale = std::min(1.0, window / (p.search.minFaceShare * grey.rows));
    cv::Rect region(0, 0, grey.cols, grey.rows);
    if (piece == bands) {
        scale *= 0.5;
    } else if (bands > 1) {
        // Bands overlap by twice the smallest face, so every face up to
        // that size lies wholly inside one of them.
        const double over = 2.0 * window / scale;
        const double h = (grey.rows + (bands - 1) * over) / bands;
        const int y0 = std::max(0, (int)std::floor(piece * (h - over)));
        const int y1 = std::min(grey.rows, (int)std::ceil(y0 + h));
        region = cv::Rect(0, y0, grey.cols, y1 - y0);
    }
    cv::Mat small;
    if (scale < 1.0)
        cv::resize(grey(region), small, cv::Size(), scale, scale, cv::INTER_AREA);
    else
        small = grey(region);
    dlib::cv_image<unsigned char> img(small);
    std::vector<dlib::rectangle> found = const_cast<Detector &>(m.search)(img, p.search.threshold);
    for (dlib::rectangle &r : found)
        r = dlib::rectangle((long)std::lround(r.left() / scale) + region.x, (long)std::lround(r.top() / scale) + region.y,
                            (long)std::lround(r.right() / scale) + region.x,
                            (long)std::lround(r.bottom() / scale) + region.y);
    return found;
}

// The check of a followed face: the detector in a small picture round it.
// The face is turned upright in that picture, as for its landmarks.
bool checkFace(const Model &m, const cv::Mat &grey, const Params &p, const Shape &shape)
{
    const dlib::rectangle box = boxOf(shape);
    const double side = (double)box.width();
    const double grown = side * p.follow.checkGrow;
    const dlib::point c = dlib::center(box);
    double roll = rollOf(shape);
    if (std::fabs(roll) < p.follow.uprightAbove * M_PI / 180) roll = 0;
    const double scale = p.follow.checkSide / side;
    const int size = (int)std::lround(grown * scale);
    if (size < 8) return false;
    cv::Mat small;
    const cv::Matx23d a = uprightMap(cv::Point2d(c.x(), c.y()), roll, scale, size);
    if (roll == 0 && scale < 0.7) {
        // Shrunk by area, not sampled: a big face's edges stay as they are.
        cv::Rect want((int)std::lround(c.x() - grown / 2), (int)std::lround(c.y() - grown / 2),
                      (int)std::lround(grown), (int)std::lround(grown));
        cv::Rect area = want & cv::Rect(0, 0, grey.cols, grey.rows);
        if (area.width < 8 || area.height < 8) return false;
        cv::Mat part;
        cv::resize(grey(area), part, cv::Size(), scale, scale, cv::INTER_AREA);
        small = cv::Mat(size, size, CV_8U, cv::Scalar(0));
        const int ox = (int)std::lround(apply(a, cv::Point2d(area.x, area.y)).x);
        const int oy = (int)std::lround(apply(a, cv::Point2d(area.x, area.y)).y);
        cv::Rect to = cv::Rect(ox, oy, part.cols, part.rows) & cv::Rect(0, 0, size, size);
        part(cv::Rect(to.x - ox, to.y - oy, to.width, to.height)).copyTo(small(to));
    } else {
        cv::warpAffine(grey, small, a, cv::Size(size, size), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    }
    Shape upright;
    for (int i = 0; i < FACE_LANDMARK_COUNT; ++i) upright[i] = apply(a, shape[i]);
    const dlib::rectangle expected = boxOf(upright);
    dlib::cv_image<unsigned char> img(small);
    std::vector<dlib::rectangle> found = const_cast<Detector &>(m.check)(img, p.follow.checkThreshold);
    for (const dlib::rectangle &r : found)
        if (overlap(r, expected) > 0.5) return true;
    return false;
}

// One-Euro filter over the whole face: one cut-off for all its points,
// from the face's speed, so that its shape is not bent by the filter.
void smoothShape(Track &t, const Params &p, bool first)
{
    if (first || !p.smooth.on) {
        t.smooth = t.raw;
        t.speed = 0;
        return;
    }
    const double eye = std::max(1e-6, eyeDistance(t.raw));
    double move = 0;
    for (int i = 0; i < FACE_LANDMARK_COUNT; ++i) move += cv::norm(t.raw[i] - t.smooth[i]);
    move /= FACE_LANDMARK_COUNT * eye;
    auto alpha = [](double cutoff) {
        const double tau = 1.0 / (2 * M_PI * cutoff);
        return 1.0 / (1.0 + tau);
    };
    t.speed += alpha(p.smooth.speedCutoff) * (move - t.speed);
    const double a = alpha(p.smooth.minCutoff + p.smooth.beta * t.speed);
    for (int i = 0; i < FACE_LANDMARK_COUNT; ++i) t.smooth[i] += a * (t.raw[i] - t.smooth[i]);
}

// Pose of the model fitted to the landmarks, iterating from the last pose.
bool fitPose(Track &t, const ARParam &cam)
{
    const std::vector<facelib::ModelPoint> &model = facelib::faceModel();
    std::vector<cv::Point3d> obj;
    std::vector<cv::Point2d> img;
    for (int i : facelib::poseLandmarks()) {
        obj.emplace_back(model[i].x, model[i].y, model[i].z);
        double ix, iy;
        arParamObserv2Ideal(cam.dist_factor, t.smooth[i].x, t.smooth[i].y, &ix, &iy);
        img.emplace_back(ix, iy);
    }
    cv::Matx33d k(cam.mat[0][0], cam.mat[0][1], cam.mat[0][2], 0, cam.mat[1][1], cam.mat[1][2], 0, 0, 1);
    bool ok;
    if (t.havePose) {
        ok = cv::solvePnP(obj, img, k, cv::noArray(), t.rvec, t.tvec, true, cv::SOLVEPNP_ITERATIVE);
    } else {
        ok = cv::solvePnP(obj, img, k, cv::noArray(), t.rvec, t.tvec, false, cv::SOLVEPNP_EPNP) &&
             cv::solvePnP(obj, img, k, cv::noArray(), t.rvec, t.tvec, true, cv::SOLVEPNP_ITERATIVE);
    }
    // A face behind the camera, or a fit that ran away, is no pose.
    if (!ok || t.tvec.at<double>(2) <= 0 || !cv::checkRange(t.rvec) || !cv::checkRange(t.tvec)) {
        t.havePose = false;
        return false;
    }
    t.havePose = true;
    return true;
}

// Expression values from the landmarks, in the face's level, eye-distance
// scaled frame.
// The brows' rest differs from face to face by as much as their whole
// span (the neutral portraits: -0.18 to +0.04 eye distances round a mean of
// -0.09): each face's rest starts at the mean and follows its own brows
// slowly.
FaceExpression measureExpression(const Shape &s, const Params &p, double &browBase)
{
    cv::Point2d l(0, 0), r(0, 0);
    for (int i = 36; i < 42; ++i) l += s[i];
    for (int i = 42; i < 48; ++i) r += s[i];
    l /= 6.0;
    r /= 6.0;
    const double eye = std::max(1e-6, cv::norm(r - l));
    const cv::Point2d ax = (r - l) / eye;
    const cv::Point2d up(ax.y, -ax.x);
    const cv::Point2d mid = (l + r) * 0.5;
    auto X = [&](int i) { return (s[i] - mid).dot(ax) / eye; };
    auto Y = [&](int i) { return (s[i] - mid).dot(up) / eye; };
    auto clamp01 = [](double v) { return std::min(1.0, std::max(0.0, v)); };
    FaceExpression e;
    const double gap = ((Y(61) - Y(67)) + (Y(62) - Y(66)) + (Y(63) - Y(65))) / 3.0;
    e.mouthOpen = clamp01(gap / p.expression.mouthOpenSpan);
    // Smile: corners raised above the lips' middle, and the mouth widened.
    const double lipMiddle = (Y(62) + Y(66)) * 0.5;
    const double cornerLift = (Y(48) + Y(54)) * 0.5 - lipMiddle;
    const double width = X(54) - X(48);
    const double smile = cornerLift + 0.5 * (width - 0.78);
    e.smile = clamp01(0.5 + 0.5 * (smile - p.expression.smileRest) / p.expression.smileSpan);
    // Brows: their mean height over the eye line.
    double brow = 0;
    for (int i = 17; i < 27; ++i) brow += Y(i);
    brow = brow / 10.0 - 0.42;
    if (std::isnan(browBase)) browBase = p.expression.browRest;
    browBase += p.expression.browAdapt * (brow - browBase);
    e.browLift = clamp01(0.5 + 0.5 * (brow - browBase) / p.expression.browSpan);
    return e;
}

void fillInfo(Track &t, int slot, const ARParam &cam, const Params &p, bool posed)
{
    FaceInfo &f = t.info;
    f.id = t.id;
    f.slot = slot;
    const dlib::rectangle b = boxOf(t.smooth);
    f.box[0] = (double)b.left();
    f.box[1] = (double)b.top();
    f.box[2] = (double)b.width();
    f.box[3] = (double)b.height();
    for (int i = 0; i < FACE_LANDMARK_COUNT; ++i) {
        f.landmarks[i][0] = t.smooth[i].x;
        f.landmarks[i][1] = t.smooth[i].y;
    }
    f.posed = posed ? 1 : 0;
    if (posed) {
        cv::Matx33d rot;
        cv::Rodrigues(t.rvec, rot);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) f.trans[r][c] = rot(r, c);
            f.trans[r][3] = t.tvec.at<double>(r);
        }
    }
    (void)cam;
    const FaceExpression e = measureExpression(t.smooth, p, t.browBase);
    if (!t.haveExpression) {
        t.expression = e;
        t.haveExpression = true;
    } else {
        const double a = p.expression.alpha;
        t.expression.mouthOpen += a * (e.mouthOpen - t.expression.mouthOpen);
        t.expression.smile += a * (e.smile - t.expression.smile);
        t.expression.browLift += a * (e.browLift - t.expression.browLift);
    }
    f.expression = t.expression;
}

bool plausible(const Shape &s, const cv::Mat &grey, const Params &p)
{
    if (eyeDistance(s) < p.follow.minEyeDistance) return false;
    const dlib::rectangle b = boxOf(s);
    const dlib::rectangle inside = b.intersect(dlib::rectangle(0, 0, grey.cols - 1, grey.rows - 1));
    return !inside.is_empty() && inside.area() * 2 >= b.area();
}

} // namespace

extern "C" {

FaceTracker *faceTrackerCreate(void)
{
    try {
        return new FaceTracker();
    } catch (...) {
        return nullptr;
    }
}

void faceTrackerDestroy(FaceTracker *tracker)
{
    if (!tracker) return;
    if (tracker->loader.joinable()) tracker->loader.join();
    delete tracker;
}

int faceTrackerLoadModel(FaceTracker *tracker, const char *path)
{
    if (!tracker || !path) return -1;
    if (tracker->loader.joinable()) tracker->loader.join();
    std::unique_ptr<Model> m = readModel(path);
    if (!m) {
        tracker->state.store(FACE_MODEL_FAILED);
        return -1;
    }
    tracker->model = std::move(m);
    tracker->state.store(FACE_MODEL_READY);
    return 0;
}

int faceTrackerLoadModelAsync(FaceTracker *tracker, const char *path)
{
    if (!tracker || !path) return -1;
    const int state = tracker->state.load();
    if (state == FACE_MODEL_READY || state == FACE_MODEL_LOADING) return 0;
    if (tracker->loader.joinable()) tracker->loader.join();
    if (!fileExists(path)) {
        missingModel(path);
        tracker->state.store(FACE_MODEL_FAILED);
        return -1;
    }
    tracker->state.store(FACE_MODEL_LOADING);
    try {
        tracker->loader = std::thread([tracker, file = std::string(path)]() {
            std::unique_ptr<Model> m = readModel(file);
            if (!m) {
                tracker->state.store(FACE_MODEL_FAILED);
                return;
            }
            tracker->loading = std::move(m);
            tracker->state.store(FACE_MODEL_READY);
        });
    } catch (...) {
        tracker->state.store(FACE_MODEL_FAILED);
        return -1;
    }
    return 0;
}

int faceTrackerModelState(const FaceTracker *tracker)
{
    return tracker ? tracker->state.load() : FACE_MODEL_NONE;
}

int faceTrackerSetCamera(FaceTracker *tracker, const ARParam *param)
{
    if (!tracker || !param) return -1;
    tracker->camera = *param;
    tracker->haveCamera = true;
    faceTrackerReset(tracker);
    return 0;
}

void faceTrackerReset(FaceTracker *tracker)
{
    if (!tracker) return;
    for (Track &t : tracker->tracks) t = Track();
    tracker->piece = 0;
    tracker->sinceSearch = 0;
}

int faceTrackerProcess(FaceTracker *tracker, const ARUint8 *image, const FaceInfo **faces, int *count)
{
    if (!tracker || !image || !faces || !count || !tracker->haveCamera) return -1;
    if (tracker->state.load() != FACE_MODEL_READY) return -1;
    // The loader's model passes to the frame path once it is done.
    if (!tracker->model) {
        if (tracker->loader.joinable()) tracker->loader.join();
        tracker->model = std::move(tracker->loading);
        if (!tracker->model) return -1;
    }
    const Model &m = *tracker->model;
    const Params &p = tracker->params;
    const int w = tracker->camera.xsize, h = tracker->camera.ysize;
    if (w < 16 || h < 16) return -1;
    const bool timing = tracker->timing;
    FaceStageTimes &times = tracker->times;
    Clock::time_point t0 = Clock::now();

    cv::Mat bgr(h, w, CV_8UC3, const_cast<ARUint8 *>(image));
    cv::cvtColor(bgr, tracker->grey, cv::COLOR_BGR2GRAY);
    const cv::Mat &grey = tracker->grey;
    if (timing) times.follow += msSince(t0);

    // Followed faces: landmarks from the last ones moved by their last step.
    for (Track &t : tracker->tracks) {
        if (!t.used) continue;
        Clock::time_point ts = Clock::now();
        Shape guess;
        for (int i = 0; i < FACE_LANDMARK_COUNT; ++i) guess[i] = t.raw[i] + t.step[i];
        Shape s = placeFrom(m, grey, guess, p);
        ++times.placements;
        const double size = std::max(1e-6, eyeDistance(s));
        if (cv::norm(centroid(s) - centroid(guess)) > p.follow.secondPass * size * 2.05) {
            s = placeFrom(m, grey, s, p);
            ++times.placements;
        }
        if (timing) times.landmarks += msSince(ts);
        ts = Clock::now();
        bool lost = !plausible(s, grey, p);
        if (!lost && ++t.sinceCheck >= p.follow.checkEvery) {
            t.sinceCheck = 0;
            ++times.checks;
            if (checkFace(m, grey, p, s))
                t.failedChecks = 0;
            else
                lost = ++t.failedChecks >= p.follow.lostAfter;
        }
        if (timing) times.follow += msSince(ts);
        if (lost) {
            t = Track();
            continue;
        }
        for (int i = 0; i < FACE_LANDMARK_COUNT; ++i) t.step[i] = s[i] - t.raw[i];
        t.raw = s;
    }
    // Two followed faces that became one: the later one goes.
    for (int a = 0; a < FACE_MAX; ++a)
        for (int b = a + 1; b < FACE_MAX; ++b)
            if (tracker->tracks[a].used && tracker->tracks[b].used &&
                overlap(boxOf(tracker->tracks[a].raw), boxOf(tracker->tracks[b].raw)) > 0.5) {
                Track &gone = tracker->tracks[a].id > tracker->tracks[b].id ? tracker->tracks[a] : tracker->tracks[b];
                gone = Track();
            }

    // One piece of the whole-frame search: every frame while no face is
    // followed, now and then otherwise.
    int followed = 0;
    for (const Track &t : tracker->tracks) followed += t.used;
    ++tracker->sinceSearch;
    if (followed < FACE_MAX && (followed == 0 || p.search.whole || tracker->sinceSearch >= p.search.every)) {
        Clock::time_point ts = Clock::now();
        tracker->sinceSearch = 0;
        const int pieces = p.search.bands + 1;
        tracker->piece %= pieces;
        std::vector<dlib::rectangle> found;
        for (int k = 0; k < (p.search.whole ? pieces : 1); ++k) {
            std::vector<dlib::rectangle> more = searchPiece(m, grey, p, tracker->piece);
            found.insert(found.end(), more.begin(), more.end());
            tracker->piece = (tracker->piece + 1) % pieces;
        }
        if (timing) {
            times.search += msSince(ts);
            ++times.searches;
        }
        for (const dlib::rectangle &r : found) {
            bool known = false;
            for (const Track &t : tracker->tracks)
                if (t.used && overlap(boxOf(t.raw), r) > p.search.sameFace) known = true;
            if (known) continue;
            int slot = -1;
            for (int i = 0; i < FACE_MAX && slot < 0; ++i)
                if (!tracker->tracks[i].used) slot = i;
            if (slot < 0) break;
            ts = Clock::now();
            Shape s = place(m, grey, r);
            if (std::fabs(rollOf(s)) >= p.follow.uprightAbove * M_PI / 180) s = placeFrom(m, grey, s, p);
            if (timing) times.landmarks += msSince(ts);
            if (!plausible(s, grey, p)) continue;
            Track &t = tracker->tracks[slot];
            t = Track();
            t.used = true;
            t.id = tracker->nextId++;
            t.raw = s;
            t.smooth = s;
            t.info.posed = 0;
            t.haveExpression = false;
            t.sinceCheck = 0;
            t.failedChecks = 0;
            t.havePose = false;
            t.smooth = s;
            t.speed = -1; // marks a new face for the filter
        }
    }

    // Smoothing, pose and the records, in slot order.
    Clock::time_point tp = Clock::now();
    int n = 0;
    for (int i = 0; i < FACE_MAX; ++i) {
        Track &t = tracker->tracks[i];
        if (!t.used) continue;
        const bool first = t.speed < 0;
        smoothShape(t, p, first);
        const bool posed = fitPose(t, tracker->camera);
        fillInfo(t, i, tracker->camera, p, posed);
        tracker->out[n++] = t.info;
    }
    if (timing) {
        times.pose += msSince(tp);
        ++times.frames;
    }
    ++tracker->frame;
    *faces = tracker->out;
    *count = n;
    return 0;
}

void faceTrackerTimeStages(FaceTracker *tracker, int on)
{
    if (!tracker) return;
    if (on) tracker->times = FaceStageTimes();
    tracker->timing = on != 0;
}

void faceTrackerGetStageTimes(const FaceTracker *tracker, FaceStageTimes *times)
{
    if (!times) return;
    *times = tracker ? tracker->times : FaceStageTimes();
}

} // extern "C"

extern "C" {

int faceTrackerParamCount(void) { return facelib::paramCount(); }

int faceTrackerParamInfo(int index, const char **name, double *min, double *max, double *def, int *whole)
{
    bool w = false;
    if (!facelib::paramInfo(index, name, min, max, def, &w)) return -1;
    if (whole) *whole = w ? 1 : 0;
    return 0;
}

int faceTrackerGetParam(const FaceTracker *tracker, const char *name, double *value)
{
    if (!tracker || !name || !value || !facelib::getParam(tracker->params, name, value)) {
        std::fprintf(stderr, "face tracker: no parameter \"%s\"\n", name ? name : "(null)");
        return -1;
    }
    return 0;
}

int faceTrackerSetParam(FaceTracker *tracker, const char *name, double value)
{
    const char *why = "null argument";
    if (!tracker || !name || !facelib::setParam(tracker->params, name, value, &why)) {
        std::fprintf(stderr, "face tracker: cannot set \"%s\" to %g: %s\n", name ? name : "(null)", value, why);
        return -1;
    }
    return 0;
}

} // extern "C"
