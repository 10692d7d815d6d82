// fenlow-bench-faces: the face tracker on real footage of people, read in
// place from the folder given on the command line. Prints the landmark
// error on hand-placed portraits, coverage, jitter, lag and the turning
// clip on the videos, false faces on footage without people, the cost per
// frame by stage, and dlib's HOG detector against OpenCV's cascade.
#include <face/facetracker.h>

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Filled by main in command-line order and applied by newTracker to each tracker it makes, so one
// setting holds for all sections that run the tracker.
std::vector<std::string> sets; // --set NAME=VALUE

// A camera for footage without a calibration: focal length the frame's
// width (53 degrees across), principal point at the centre, no distortion.
ARParam cameraFor(int w, int h)
{
    // Zeroed first, so that the matrix entries not set below (skew and the fourth column) are 0.
    ARParam p{};
    p.xsize = w;
    p.ysize = h;
    p.mat[0][0] = p.mat[1][1] = w;
    // Pixel centres lie at whole coordinates: 640 columns run from 0 to 639, so their middle is
    // 319.5, not 320.
    p.mat[0][2] = (w - 1) / 2.0;
    p.mat[1][2] = (h - 1) / 2.0;
    p.mat[2][2] = 1;
    p.dist_factor[0] = (w - 1) / 2.0;
    p.dist_factor[1] = (h - 1) / 2.0;
    p.dist_factor[2] = 0;
    p.dist_factor[3] = 1;
    return p;
}

// Never returns null: a missing model ends the program with 1, a bad setting with 2, so callers
// use the result unchecked. The caller owns the tracker and must pass it to faceTrackerDestroy.
FaceTracker *newTracker(bool smooth = true)
{
    FaceTracker *t = faceTrackerCreate();
    if (!t || faceTrackerLoadModel(t, FACE_MODEL_DEFAULT_PATH) != 0) std::exit(1);
    for (const std::string &s : sets) {
        // Splits at the first '='. The text after it goes through atof, so a value that does not
        // start with a number is set as 0.
        size_t eq = s.find('=');
        if (eq == std::string::npos || faceTrackerSetParam(t, s.substr(0, eq).c_str(), std::atof(s.c_str() + eq + 1)))
            std::exit(2);
    }
    // Comes after the --set list so that it wins over a smooth.on given there; the raw track that
    // videos() compares against has to stay unsmoothed.
    if (!smooth) faceTrackerSetParam(t, "smooth.on", 0);
    return t;
}

// Decodes the whole clip into memory, so that timing and repeated runs do not include decoding. A
// file that cannot be opened gives an empty vector, which callers take as unreadable. The default
// size keeps the frames as they are; any other is forced without regard to the aspect ratio.
std::vector<cv::Mat> readVideo(const std::string &path, cv::Size size = cv::Size())
{
    std::vector<cv::Mat> frames;
    cv::VideoCapture cap(path);
    cv::Mat f;
    while (cap.read(f)) {
        if (size.width > 0) cv::resize(f, f, size, 0, 0, cv::INTER_LINEAR);
        // Copying a cv::Mat shares its pixels, and the next read may write into the same buffer;
        // without the clone, stored frames could all end up showing a later picture.
        frames.push_back(f.clone());
    }
    return frames;
}

// Takes the values by copy because it sorts them. Returns the value at the nearest rank, without
// interpolation: for ten values and q = 0.5 the index is floor(4.5 + 0.5) = 5, the sixth smallest.
// q = 1 gives the largest value, and an empty list gives 0.
double percentile(std::vector<double> v, double q)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)std::floor(q * (v.size() - 1) + 0.5))];
}

// One face's record per frame (the first in slot order), or none.
struct Seen {
    // lm and trans below are left unset when there is no face, so check `face` before reading lm,
    // and `posed` before trusting trans as a pose.
    bool face = false, posed = false;
    int id = -1;
    double lm[FACE_LANDMARK_COUNT][2];
    double trans[3][4];
    double eye = 0; // eye distance, px
};

// Runs one new tracker over the frames in order and returns exactly one record per frame, so index
// i means the same frame in a raw and a smoothed run. The size of the first frame sets the camera,
// so `frames` must not be empty.
std::vector<Seen> runVideo(const std::vector<cv::Mat> &frames, bool smooth, std::vector<int> *faceCounts = nullptr)
{
    FaceTracker *t = newTracker(smooth);
    // The cast binds the returned camera to a const reference so that its address can be taken;
    // that object lives until the end of this statement.
    faceTrackerSetCamera(t, &(const ARParam &)cameraFor(frames[0].cols, frames[0].rows));
    std::vector<Seen> out;
    for (const cv::Mat &f : frames) {
        const FaceInfo *fi;
        int n = 0;
        faceTrackerProcess(t, f.data, &fi, &n);
        Seen s;
        if (n > 0) {
            s.face = true;
            s.posed = fi[0].posed;
            s.id = fi[0].id;
            // Copied out because the tracker is destroyed before the records are returned.
            std::memcpy(s.lm, fi[0].landmarks, sizeof s.lm);
            std::memcpy(s.trans, fi[0].trans, sizeof s.trans);
            double l[2] = {0, 0}, r[2] = {0, 0};
            for (int i = 0; i < 6; ++i)
                for (int k = 0; k < 2; ++k) {
                    // In the 68-point scheme, points 36 to 41 go round the eye on the image's left
                    // and 42 to 47 round the other; the mean of each six is taken as the eye's
                    // centre.
                    l[k] += fi[0].landmarks[36 + i][k] / 6;
                    r[k] += fi[0].landmarks[42 + i][k] / 6;
                }
            s.eye = std::hypot(r[0] - l[0], r[1] - l[1]);
        }
        // Counts every face in the frame, 0 included, whereas the record above keeps just the
        // first.
        if (faceCounts) faceCounts->push_back(n);
        out.push_back(s);
    }
    faceTrackerDestroy(t);
    return out;
}

// Yaw of a face pose, degrees: the turn about the camera's vertical axis of
// the face's z axis (0 face-on, positive: the face turned to the image's
// right).
double yawOf(const double tr[3][4])
{
    // Face z in camera coordinates is the third column; face-on it is (0,0,-1).
    return std::atan2(tr[0][2], -tr[2][2]) * 180 / M_PI;
}

// Angle in degrees of the rotation that takes one pose to the other; the translation columns play
// no part. The loops sum the trace of a transposed times b, which is 1 + 2 cos(angle): equal
// rotations give 3 and so 0 degrees, a quarter turn gives 1 and so 90.
double angleBetween(const double a[3][4], const double b[3][4])
{
    double tr = 0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) tr += a[k][i] * b[k][i];
    // Rounding can push the cosine of two nearly equal rotations just past 1, where acos would
    // return NaN; hence the clamp.
    return std::acos(std::max(-1.0, std::min(1.0, (tr - 1) / 2))) * 180 / M_PI;
}

// ---------------------------------------------------------------- portraits

struct Tem {
    std::vector<cv::Point2d> p;
};

// Expects the number of points, then that many x y pairs; whatever follows is not read. On false,
// `tem` may be partly filled and must not be used.
bool readTem(const std::string &path, Tem &tem)
{
    std::ifstream in(path);
    int n = 0;
    // The pairs in portraits() index points up to 129, so a shorter file is refused here rather
    // than read past its end there.
    if (!(in >> n) || n < 130) return false;
    tem.p.resize(n);
    for (int i = 0; i < n; ++i)
        if (!(in >> tem.p[i].x >> tem.p[i].y)) return false;
    return true;
}

// Each photo gets a tracker of its own, so nothing carries over from one person to the next. A
// photo that cannot be read, or where no face is found, is reported and left out of all means; the
// point count on the last line shows how many measurements remain.
void portraits(const std::string &dir)
{
    std::printf("== landmarks on the neutral portraits (error / outer eye corners' distance)\n");
    // Hand-placed point (or the midpoint of two) against the 68-point
    // scheme's nearest landmark (landmarks/keypoints.txt).
    struct Pair {
        const char *name;
        int a, b, lm;
    };
    // The four eye corners must stay first: the sums below pick them out by k < 4. Where a and b
    // are the same, their midpoint is simply that point; the nose tip lies between points 54 and
    // 60.
    const Pair pairs[] = {{"outer eye corner (img left)", 18, 18, 36}, {"inner eye corner (img left)", 22, 22, 39},
                          {"inner eye corner (img right)", 23, 23, 42}, {"outer eye corner (img right)", 27, 27, 45},
                          {"nose tip", 54, 60, 30},          {"nose bottom", 55, 55, 33},
                          {"mouth corner (img left)", 87, 87, 48}, {"mouth corner (img right)", 93, 93, 54},
                          {"chin", 129, 129, 8}};
    const int np = (int)(sizeof pairs / sizeof pairs[0]);
    const char *ids[] = {"001", "005", "008", "021", "025", "030", "037", "042"};
    std::vector<double> all, eyesAll;
    std::vector<std::vector<double>> per(np);
    std::printf("%-8s %8s %8s %8s\n", "photo", "mean", "worst", "eyes");
    for (const char *id : ids) {
        const std::string photo = dir + "/photos/london_" + id + "_neutral.jpg";
        cv::Mat img = cv::imread(photo);
        Tem tem;
        if (img.empty() || !readTem(dir + "/landmarks/london_" + id + "_neutral.tem", tem)) {
            std::printf("%-8s cannot read\n", id);
            continue;
        }
        FaceTracker *t = newTracker();
        faceTrackerSetParam(t, "search.whole", 1); // a picture, not a frame of a sequence
        ARParam cam = cameraFor(img.cols, img.rows);
        faceTrackerSetCamera(t, &cam);
        const FaceInfo *fi;
        int n = 0;
        faceTrackerProcess(t, img.data, &fi, &n);
        if (n == 0) {
            std::printf("%-8s no face found\n", id);
            faceTrackerDestroy(t);
            continue;
        }
        // Dividing by the hand-placed distance between the outer eye corners makes photos of
        // different scale comparable: with the corners 200 px apart, a landmark 10 px off scores
        // 0.05.
        const double eyes = cv::norm(tem.p[27] - tem.p[18]);
        double sum = 0, worst = 0;
        for (int k = 0; k < np; ++k) {
            cv::Point2d truth = (tem.p[pairs[k].a] + tem.p[pairs[k].b]) * 0.5;
            cv::Point2d got(fi[0].landmarks[pairs[k].lm][0], fi[0].landmarks[pairs[k].lm][1]);
            double e = cv::norm(got - truth) / eyes;
            per[k].push_back(e);
            all.push_back(e);
            if (k < 4) eyesAll.push_back(e);
            sum += e;
            worst = std::max(worst, e);
        }
        double eyeSum = 0;
        // The loop above has just added one error to each list, so back() is this photo's, even
        // when earlier photos were skipped.
        for (int k = 0; k < 4; ++k) eyeSum += per[k].back();
        std::printf("%-8s %8.3f %8.3f %8.3f\n", id, sum / np, worst, eyeSum / 4);
        faceTrackerDestroy(t);
    }
    std::printf("%-30s %8s %8s\n", "point", "mean", "worst");
    for (int k = 0; k < np; ++k) {
        double s = 0, w = 0;
        for (double e : per[k]) {
            s += e;
            w = std::max(w, e);
        }
        std::printf("%-30s %8.3f %8.3f\n", pairs[k].name, per[k].empty() ? 0 : s / per[k].size(), w);
    }
    // Pools the single errors of all photos instead of averaging the photos' means.
    double s = 0, w = 0, se = 0, we = 0;
    for (double e : all) s += e, w = std::max(w, e);
    for (double e : eyesAll) se += e, we = std::max(we, e);
    std::printf("all points: mean %.3f worst %.3f; eye corners: mean %.3f worst %.3f (%zu points)\n",
                all.empty() ? 0 : s / all.size(), w, eyesAll.empty() ? 0 : se / eyesAll.size(), we, all.size());
}

// --------------------------------------------------------------- expression

// The expression values on the portraits (neutral: 0, 0.5, 0.5 is the aim)
// and over the videos.
void expressions(const std::string &dir)
{
    std::printf("== expression (mouthOpen, smile, browLift)\n");
    const char *photos[] = {"001_neutral", "005_neutral", "008_neutral", "021_neutral", "025_neutral",
                            "030_neutral", "037_neutral", "042_neutral", "008_smiling"};
    // A photo that cannot be read, or shows no face to the tracker, simply has no line in the
    // table.
    for (const char *name : photos) {
        cv::Mat img = cv::imread(dir + "/photos/london_" + name + ".jpg");
        if (img.empty()) continue;
        FaceTracker *t = newTracker();
        // Set as in portraits(): a single picture has no earlier frame to follow a face from.
        faceTrackerSetParam(t, "search.whole", 1);
        ARParam cam = cameraFor(img.cols, img.rows);
        faceTrackerSetCamera(t, &cam);
        const FaceInfo *fi;
        int n = 0;
        faceTrackerProcess(t, img.data, &fi, &n);
        if (n > 0)
            std::printf("%-14s %6.3f %6.3f %6.3f\n", name, fi[0].expression.mouthOpen, fi[0].expression.smile,
                        fi[0].expression.browLift);
        faceTrackerDestroy(t);
    }
    for (const char *clip : {"talking-webcam.mp4", "smiling-man.mp4"}) {
        std::vector<cv::Mat> frames = readVideo(dir + "/videos/" + clip);
        if (frames.empty()) continue;
        // One tracker for the whole clip, with smoothing left as the --set list or the model's
        // defaults have it.
        FaceTracker *t = newTracker();
        ARParam cam = cameraFor(frames[0].cols, frames[0].rows);
        faceTrackerSetCamera(t, &cam);
        std::vector<double> v[3];
        for (const cv::Mat &f : frames) {
            const FaceInfo *fi;
            int n = 0;
            faceTrackerProcess(t, f.data, &fi, &n);
            // Frames without a face add no value, so the percentiles describe only the frames
            // where one was tracked.
            if (n == 0) continue;
            v[0].push_back(fi[0].expression.mouthOpen);
            v[1].push_back(fi[0].expression.smile);
            v[2].push_back(fi[0].expression.browLift);
        }
        std::printf("%-20s 10th/50th/90th percentile:", clip);
        for (auto &x : v) std::printf("  %.2f %.2f %.2f", percentile(x, 0.1), percentile(x, 0.5), percentile(x, 0.9));
        std::printf("\n");
        faceTrackerDestroy(t);
    }
}

// ------------------------------------------------------------------- videos

struct Motion {
    // Root mean square change from one still frame to the next: of landmark position, of the
    // pose's translation and of its rotation. They stay 0 when no still pair was found.
    double jitterPx = 0, jitterMm = 0, jitterDeg = 0;
    int stillFrames = 0;
    // In frames, found in steps of a quarter from 0 to 6; 0 also when there was no fast frame to
    // measure.
    double lag = 0;
    int fastFrames = 0;
};

// Still frames: the raw landmarks' centroid, averaged over 9 frames, moves
// less than 0.004 eye distances a frame across a window of 15 frames.
// Fast frames: it moves more than 0.03 eye distances a frame.
std::vector<int> motionClass(const std::vector<Seen> &raw)
{
    // Classes are taken from the unsmoothed run, so that the filter being measured does not decide
    // which frames it is measured on.
    const int n = (int)raw.size();
    std::vector<cv::Point2d> c(n);
    std::vector<bool> ok(n);
    for (int i = 0; i < n; ++i) {
        ok[i] = raw[i].face;
        if (!ok[i]) continue;
        cv::Point2d s(0, 0);
        for (int k = 0; k < FACE_LANDMARK_COUNT; ++k) s += cv::Point2d(raw[i].lm[k][0], raw[i].lm[k][1]);
        c[i] = s / (double)FACE_LANDMARK_COUNT;
    }
    std::vector<cv::Point2d> avg(n);
    std::vector<bool> aok(n, false);
    // The average needs four frames on either side, so the first and last four are never valid.
    // Where a face is missing, c is (0, 0) and the average is meaningless; aok marks it so.
    for (int i = 4; i + 4 < n; ++i) {
        cv::Point2d s(0, 0);
        bool all = true;
        for (int k = -4; k <= 4; ++k) {
            all = all && ok[i + k];
            s += c[i + k];
        }
        aok[i] = all;
        avg[i] = s / 9.0;
    }
    std::vector<int> cls(n, 0); // 0 neither, 1 still, 2 fast
    for (int i = 7; i + 8 < n; ++i) {
        // Each average spans nine frames, so those at i - 7, i and i + 7 together cover i - 11 to
        // i + 11. One frame without a face among these 23 leaves frame i in class 0.
        if (!aok[i - 7] || !aok[i + 7] || !aok[i] || !aok[i + 1]) continue;
        // Scales both limits to the size of the face: with the eyes 60 px apart, still means at
        // most 0.24 px a frame and fast means more than 1.8 px. The floor of 1 px keeps the limits
        // above zero.
        const double eye = std::max(1.0, raw[i].eye);
        bool still = true;
        for (int k = -7; k < 7; ++k)
            if (!aok[i + k] || !aok[i + k + 1] || cv::norm(avg[i + k + 1] - avg[i + k]) > 0.004 * eye) still = false;
        // Movement between the two limits stays class 0 and counts neither for jitter nor for lag.
        if (still) cls[i] = 1;
        else if (cv::norm(avg[i + 1] - avg[i]) > 0.03 * eye) cls[i] = 2;
    }
    return cls;
}

// The three lists must have the same length and describe the same frames. Jitter is read from
// `smooth` alone, and `raw` serves as the reference for the lag; passing the raw run for both
// gives the figures without the filter.
Motion measureMotion(const std::vector<Seen> &raw, const std::vector<Seen> &smooth, const std::vector<int> &cls)
{
    Motion m;
    const int n = (int)raw.size();
    double px = 0, mm = 0, deg = 0;
    for (int i = 1; i < n; ++i) {
        // A difference needs two neighbouring frames, both still and both with a pose; stillFrames
        // therefore counts pairs, not single frames.
        if (cls[i] != 1 || cls[i - 1] != 1 || !smooth[i].posed || !smooth[i - 1].posed) continue;
        double d = 0;
        for (int k = 0; k < FACE_LANDMARK_COUNT; ++k)
            d += std::pow(smooth[i].lm[k][0] - smooth[i - 1].lm[k][0], 2) +
                 std::pow(smooth[i].lm[k][1] - smooth[i - 1].lm[k][1], 2);
        // Squared shift averaged over the landmarks; the root is taken only after averaging over
        // all pairs, which makes the result a root mean square.
        px += d / FACE_LANDMARK_COUNT;
        double t = 0;
        for (int k = 0; k < 3; ++k) t += std::pow(smooth[i].trans[k][3] - smooth[i - 1].trans[k][3], 2);
        mm += t;
        double a = angleBetween(smooth[i].trans, smooth[i - 1].trans);
        deg += a * a;
        ++m.stillFrames;
    }
    if (m.stillFrames) {
        m.jitterPx = std::sqrt(px / m.stillFrames);
        m.jitterMm = std::sqrt(mm / m.stillFrames);
        m.jitterDeg = std::sqrt(deg / m.stillFrames);
    }
    // Lag: the shift (in quarter frames) of the smoothed landmarks' centroid
    // against the raw one that best matches them over the fast frames.
    auto cen = [](const Seen &s) {
        cv::Point2d c(0, 0);
        for (int k = 0; k < FACE_LANDMARK_COUNT; ++k) c += cv::Point2d(s.lm[k][0], s.lm[k][1]);
        return c / (double)FACE_LANDMARK_COUNT;
    };
    double best = 1e300;
    // Tries delays from 0 to 6 frames. Only delays are tried, as a filter's output trails its
    // input.
    for (int q = 0; q <= 24; ++q) {
        const double shift = q / 4.0;
        double err = 0;
        int cnt = 0;
        for (int i = 8; i < n; ++i) {
            if (cls[i] != 2 || !smooth[i].face) continue;
            // The raw position at time i - shift, interpolated between two frames. For a shift of
            // 1.25, ceil gives 2, so i0 = i - 2 and f = 0.75: a quarter of frame i - 2 plus three
            // quarters of frame i - 1.
            int i0 = i - (int)std::ceil(shift);
            double f = std::ceil(shift) - shift;
            if (i0 < 0 || !raw[i0].face || !raw[i0 + 1].face) continue;
            cv::Point2d r = cen(raw[i0]) * (1 - f) + cen(raw[i0 + 1]) * f;
            err += cv::norm(cen(smooth[i]) - r) / std::max(1.0, raw[i].eye);
            ++cnt;
        }
        // Compares mean errors, since the number of usable frames can differ between shifts. The
        // strict comparison keeps the shortest delay on a tie, and fastFrames is the count for the
        // winning shift.
        if (cnt && err / cnt < best) {
            best = err / cnt;
            m.lag = shift;
            m.fastFrames = cnt;
        }
    }
    return m;
}

void videos(const std::string &dir)
{
    std::printf("== videos (camera: focal length = width, no distortion)\n");
    std::printf("%-34s %6s %6s %6s %4s %8s %8s %8s %6s %6s %6s\n", "video", "frames", "face%", "posed%", "ids",
                "jit_px", "jit_mm", "jit_deg", "still", "lag_fr", "fast");
    struct V {
        const char *file, *label;
        // `to` is exclusive. The stretches follow from their labels at 25 frames a second: 25 to
        // 40 s is 625 to 1000.
        int from, to; // frame range of the row (to: -1 the end)
    };
    const V rows[] = {{"talking-webcam.mp4", "talking-webcam", 0, -1},
                      {"talking-webcam.mp4", "  far stretch 25-40 s", 625, 1000},
                      {"talking-webcam.mp4", "  hand on the face 45-50 s", 1125, 1250},
                      {"smiling-man.mp4", "smiling-man", 0, -1},
                      {"turning-woman.mp4", "turning-woman", 0, -1}};
    std::string loaded;
    std::vector<cv::Mat> frames;
    std::vector<Seen> raw, smooth;
    std::vector<int> cls;
    for (const V &v : rows) {
        // Each clip is read and tracked once for all its rows, which is why rows of the same file
        // stand together. A stretch is cut from the full run, so its tracker has already seen
        // everything before it.
        if (loaded != v.file) {
            frames = readVideo(dir + "/videos/" + v.file);
            if (frames.empty()) {
                std::printf("%-34s cannot read\n", v.label);
                continue;
            }
            loaded = v.file;
            raw = runVideo(frames, false);
            smooth = runVideo(frames, true);
            cls = motionClass(raw);
        }
        const int to = v.to < 0 ? (int)frames.size() : std::min(v.to, (int)frames.size());
        std::vector<Seen> r(raw.begin() + v.from, raw.begin() + to), s(smooth.begin() + v.from, smooth.begin() + to);
        std::vector<int> c(cls.begin() + v.from, cls.begin() + to);
        int face = 0, posed = 0, ids = 0, lastId = -2;
        for (const Seen &x : s) {
            face += x.face;
            posed += x.posed;
            // Counts changes of id, not distinct ids: 3, 5, 3 gives 3. A gap without a face does
            // not add one if the same id comes back, and the start value -2 makes the first face
            // count.
            if (x.face && x.id != lastId) ++ids;
            if (x.face) lastId = x.id;
        }
        Motion m = measureMotion(r, s, c);
        const int n = (int)s.size();
        std::printf("%-34s %6d %6.1f %6.1f %4d %8.3f %8.2f %8.3f %6d %6.2f %6d\n", v.label, n, 100.0 * face / n,
                    100.0 * posed / n, ids, m.jitterPx, m.jitterMm, m.jitterDeg, m.stillFrames, m.lag, m.fastFrames);
        // The same stretch unsmoothed: what the filter takes away.
        Motion u = measureMotion(r, r, c);
        // Matched against itself the raw track fits exactly at shift 0, so the lag in this row is
        // 0; the jitter is what to compare with the row above.
        std::printf("%-34s %6s %6s %6s %4s %8.3f %8.2f %8.3f %6d %6.2f %6d\n", "    (no smoothing)", "", "", "", "",
                    u.jitterPx, u.jitterMm, u.jitterDeg, u.stillFrames, u.lag, u.fastFrames);
        if (std::strcmp(v.file, "turning-woman.mp4") == 0) {
            std::printf("    turning-woman yaw by frame (deg, smoothed pose; '-' no pose):");
            for (const Seen &x : s) {
                if (x.posed) std::printf(" %.0f", yawOf(x.trans));
                else std::printf(" -");
            }
            std::printf("\n");
        }
    }
}

// ----------------------------------------------------------- false faces

void falseFaces(const std::string &real, const std::string &demo)
{
    std::printf("== false faces: footage without people\n");
    std::printf("%-40s %6s %10s %10s\n", "video", "frames", "faces", "frames w/");
    // The first three lie beside the faces folder, as `real` is its parent; the last is the demo
    // video, which --demo can replace.
    const std::string files[] = {real + "/outdoor-webcam/movie.mjpeg", real + "/indoor-binary/movie.mjpeg",
                                 real + "/foreign-squares/movie.mp4", demo};
    for (const std::string &f : files) {
        std::vector<cv::Mat> frames = readVideo(f);
        if (frames.empty()) {
            std::printf("%-40s cannot read\n", f.c_str());
            continue;
        }
        std::vector<int> counts;
        // Only the counts are wanted here; the records are dropped.
        runVideo(frames, true, &counts);
        int faces = 0, with = 0;
        for (int c : counts) {
            // Sums over frames, so one false face that stays for ten frames counts ten times.
            // Counts of 0, 2 and 1 give 3 faces in 2 frames.
            faces += c;
            with += c > 0;
        }
        // Three dots and the last 37 characters fill the 40-character column; the end of the path
        // is what tells the files apart.
        std::string name = f.size() > 40 ? "..." + f.substr(f.size() - 37) : f;
        std::printf("%-40s %6zu %10d %10d\n", name.c_str(), frames.size(), faces, with);
    }
}

// ------------------------------------------------------------------- cost

void cost(const std::string &dir, int rounds)
{
    std::printf("== cost per frame at 640x480, one face (talking-webcam scaled up), one thread, fastest of %d rounds\n",
                rounds);
    // Holds OpenCV's own functions to one thread, so the times do not depend on the number of
    // cores.
    cv::setNumThreads(1);
    std::vector<cv::Mat> frames = readVideo(dir + "/videos/talking-webcam.mp4", cv::Size(640, 480));
    if (frames.empty()) return;
    const int n = (int)frames.size();
    // Fastest time of each frame over the rounds, not of a whole round: each round feeds a new
    // tracker the same frames, and taking the minimum drops delays caused by other processes.
    std::vector<double> best(n, 1e300);
    std::vector<FaceStageTimes> stage(n);
    std::vector<int> searched(n, 0);
    for (int r = 0; r < rounds; ++r) {
        FaceTracker *t = newTracker();
        ARParam cam = cameraFor(640, 480);
        faceTrackerSetCamera(t, &cam);
        for (int i = 0; i < n; ++i) {
            FaceStageTimes before, after;
            faceTrackerTimeStages(t, 1);
            faceTrackerGetStageTimes(t, &before);
            const FaceInfo *fi;
            int c;
            Clock::time_point t0 = Clock::now();
            faceTrackerProcess(t, frames[i].data, &fi, &c);
            // Read before the stage times are fetched, so that call is not counted.
            const double ms = msSince(t0);
            faceTrackerGetStageTimes(t, &after);
            // Stage times and search count are taken from the same round as the time kept, so the
            // tables below describe the same run of each frame.
            if (ms < best[i]) {
                best[i] = ms;
                stage[i] = after;
                searched[i] = after.searches;
            }
        }
        faceTrackerDestroy(t);
    }
    std::vector<double> all, withSearch, without;
    FaceStageTimes sum{};
    for (int i = 0; i < n; ++i) {
        all.push_back(best[i]);
        (searched[i] ? withSearch : without).push_back(best[i]);
        sum.search += stage[i].search;
        sum.follow += stage[i].follow;
        sum.landmarks += stage[i].landmarks;
        sum.pose += stage[i].pose;
        sum.searches += searched[i];
        sum.placements += stage[i].placements;
        sum.checks += stage[i].checks;
    }
    // The target is only printed for the reader; missing it does not change the exit code. The
    // percentile at 1.0 is the slowest frame.
    std::printf("all frames      %5d: median %6.2f ms  p99 %6.2f ms  worst %6.2f ms   (target: median <= 6, p99 <= 20)\n",
                n, percentile(all, 0.5), percentile(all, 0.99), percentile(all, 1.0));
    std::printf("with a search   %5zu: median %6.2f ms  p99 %6.2f ms\n", withSearch.size(), percentile(withSearch, 0.5),
                percentile(withSearch, 0.99));
    std::printf("without         %5zu: median %6.2f ms  p99 %6.2f ms\n", without.size(), percentile(without, 0.5),
                percentile(without, 0.99));
    // Sum of the four stages only, so their shares add up to 100% even if a frame spends time
    // outside them.
    const double total = sum.search + sum.follow + sum.landmarks + sum.pose;
    std::printf("by stage, mean ms per frame (share): search %.2f (%.0f%%, %d frames of %d)  follow %.2f (%.0f%%)  "
                "landmarks %.2f (%.0f%%)  pose %.2f (%.0f%%)\n",
                sum.search / n, 100 * sum.search / total, sum.searches, n, sum.follow / n, 100 * sum.follow / total,
                sum.landmarks / n, 100 * sum.landmarks / total, sum.pose / n, 100 * sum.pose / total);
    std::printf("shape predictor runs per frame %.2f, checks per frame %.2f; load average when done: ",
                (double)sum.placements / n, (double)sum.checks / n);
    // The command below writes straight to the same output; without the flush its figures could
    // appear before the text still held in this program's buffer.
    std::fflush(stdout);
    if (std::system("cut -d' ' -f1-3 /proc/loadavg") != 0) std::printf("?\n");
}

// ------------------------------------------------------ detector comparison

void detectors(const std::string &dir)
{
    std::printf("== detectors: dlib HOG (the library's) against OpenCV's Haar cascade frontalface_alt2, one thread\n");
    cv::setNumThreads(1);
    dlib::frontal_face_detector hog = dlib::get_frontal_face_detector();
    cv::CascadeClassifier haar(FENLOW_CASCADE_FILE);
    if (haar.empty()) {
        std::printf("cannot load %s\n", FENLOW_CASCADE_FILE);
        return;
    }
    // Portraits at 640x480 (face about 200 px), turned in the image plane.
    const char *ids[] = {"001", "005", "008", "021", "025", "030", "037", "042"};
    std::vector<cv::Mat> photos;
    for (const char *id : ids) {
        cv::Mat p = cv::imread(dir + "/photos/london_" + id + "_neutral.jpg");
        if (p.empty()) continue;
        cv::Mat s;
        // The crop of 1350 x 1080 has the same 5:4 shape as 640 x 512, so the face is not
        // stretched. Taking 16 rows off the top and bottom then leaves 480. The photo must reach
        // at least 1350 px across and 1215 down.
        cv::resize(p(cv::Rect(0, 135, 1350, 1080)), s, cv::Size(640, 512), 0, 0, cv::INTER_AREA);
        photos.push_back(s(cv::Rect(0, 16, 640, 480)).clone());
    }
    // Returns the number of detections; `ms` may be null when no time is wanted. The grey
    // conversion stays outside the clock in both lambdas, so only detection is compared. The dlib
    // image is a view of g, which must outlive the call.
    auto hogFinds = [&](const cv::Mat &bgr, double *ms) {
        cv::Mat g;
        cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
        dlib::cv_image<unsigned char> img(g);
        Clock::time_point t0 = Clock::now();
        size_t n = hog(img).size();
        if (ms) *ms = msSince(t0);
        return n;
    };
    auto haarFinds = [&](const cv::Mat &bgr, double *ms) {
        cv::Mat g;
        cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
        std::vector<cv::Rect> found;
        Clock::time_point t0 = Clock::now();
        // Steps the scale by 1.1, asks for 3 neighbouring hits and ignores faces under 80 px,
        // about the smallest size dlib's detector is trained for.
        haar.detectMultiScale(g, found, 1.1, 3, 0, cv::Size(80, 80));
        if (ms) *ms = msSince(t0);
        return found.size();
    };
    std::printf("%-38s %10s %10s\n", "faces found", "HOG", "Haar");
    for (int angle : {0, 15, 25, 35}) {
        int h = 0, c = 0, n = 0;
        for (const cv::Mat &p : photos)
            for (int sign : {-1, 1}) {
                // At 0 degrees both signs give the same picture, so it is counted once: eight
                // photos make 8 tries there and 16 at the other angles.
                if (angle == 0 && sign > 0) continue;
                cv::Mat rot, out;
                // Turns about the picture's centre at the same scale. Repeating the border pixels
                // fills the empty corners without adding hard black edges the detectors might
                // react to.
                rot = cv::getRotationMatrix2D(cv::Point2f(320, 240), sign * angle, 1.0);
                cv::warpAffine(p, out, rot, p.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
                // A picture counts as found with one detection or more; where it lies is not
                // checked.
                h += hogFinds(out, nullptr) > 0;
                c += haarFinds(out, nullptr) > 0;
                ++n;
            }
        char label[64];
        std::snprintf(label, sizeof label, "portraits tilted %d deg", angle);
        std::printf("%-38s %6d/%-3d %6d/%-3d\n", label, h, n, c, n);
    }
    for (const char *clip : {"turning-woman.mp4", "smiling-man.mp4"}) {
        std::vector<cv::Mat> frames = readVideo(dir + "/videos/" + clip);
        int h = 0, c = 0;
        for (const cv::Mat &f : frames) {
            h += hogFinds(f, nullptr) > 0;
            c += haarFinds(f, nullptr) > 0;
        }
        std::printf("%-38s %6d/%-3zu %6d/%-3zu\n", clip, h, frames.size(), c, frames.size());
    }
    {
        std::vector<cv::Mat> frames = readVideo(dir + "/videos/talking-webcam.mp4");
        int h = 0, c = 0, n = 0;
        // n goes up with i, so it ends as the number of frames sampled: 95 frames give 10.
        for (size_t i = 0; i < frames.size(); i += 10, ++n) {
            h += hogFinds(frames[i], nullptr) > 0;
            c += haarFinds(frames[i], nullptr) > 0;
        }
        std::printf("%-38s %6d/%-3d %6d/%-3d\n", "talking-webcam (every 10th)", h, n, c, n);
    }
    std::vector<double> th, tc;
    // Three passes over the upright portraits; the median keeps a slow first call from mattering.
    for (int r = 0; r < 3; ++r)
        for (const cv::Mat &p : photos) {
            double a, b;
            hogFinds(p, &a);
            haarFinds(p, &b);
            th.push_back(a);
            tc.push_back(b);
        }
    std::printf("%-38s %7.1f ms %7.1f ms\n", "whole 640x480 frame, median", percentile(th, 0.5), percentile(tc, 0.5));
}

} // namespace

int main(int argc, char **argv)
{
    std::string dir, demo = FENLOW_DEMO_VIDEO;
    std::string section;
    // Kept at 1 or more below, since cost() needs one round to replace its start values with real
    // times.
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option given last without its value fails this test and those after it, and ends at
        // the usage message because it starts with '-'.
        if (a == "--set" && i + 1 < argc) sets.push_back(argv[++i]);
        else if (a == "--section" && i + 1 < argc) section = argv[++i];
        else if (a == "--demo" && i + 1 < argc) demo = argv[++i];
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (!a.empty() && a[0] != '-') dir = a;
        else {
            std::fprintf(stderr, "usage: fenlow-bench-faces [--section NAME] [--set NAME=VALUE] [--rounds N] "
                                 "[--demo VIDEO] FACES_DIR\n");
            return 2;
        }
    }
    if (dir.empty()) {
        std::fprintf(stderr, "fenlow-bench-faces: give the folder of the face footage (real/faces)\n");
        return 2;
    }
    const std::string real = dir + "/..";
    // Without --section everything runs, in the order below; a name that matches none of them runs
    // nothing and still returns 0.
    auto want = [&](const char *s) { return section.empty() || section == s; };
    if (want("landmarks")) portraits(dir);
    if (want("expression")) expressions(dir);
    if (want("videos")) videos(dir);
    if (want("false")) falseFaces(real, demo);
    if (want("cost")) cost(dir, rounds);
    if (want("detectors")) detectors(dir);
    return 0;
}
