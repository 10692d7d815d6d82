// Camera calibration: chessboard corners with OpenCV, a first estimate with
// OpenCV's calibrateCamera (one radial term), then Levenberg-Marquardt on
// our own model (K without skew, distortion {x0, y0, f, 1}) and every
// view's pose, so the saved parameters are the best fit of what the
// marker library actually uses.
#include <ar/arcalib.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Turns chessboard pictures or video frames into camera parameters. The caller takes frames from
// the video calls, has each one's corners located, stacks the corner lists of at least three views
// and passes them to the calibration, which packs its estimate into one vector of intrinsics and
// one of poses, six values a view. Refinement changes both vectors in place, comparing projected
// board points with the measured corners. Corners run row by row, x then y, throughout;
// projection, residuals and packing all rely on that order.
const int kIntrinsics = 7; // fx, fy, cx, cy, x0, y0, f
const int kPose = 6;       // rotation vector, translation

// Observed pixel of board point (X, Y, 0) for intrinsics k and pose q.
void project(const double *k, const double *q, double X, double Y, double *ox, double *oy)
{
    // The rotation vector's direction is the axis and its length the angle in radians, so three
    // free numbers describe a rotation and the solver needs no constraint to keep R orthonormal.
    cv::Matx33d R;
    cv::Rodrigues(cv::Vec3d(q[0], q[1], q[2]), R);
    double xc = R(0, 0) * X + R(0, 1) * Y + q[3];
    double yc = R(1, 0) * X + R(1, 1) * Y + q[4];
    double zc = R(2, 0) * X + R(2, 1) * Y + q[5];
    // Keeps the divisions below finite for a point at almost zero depth; negative depths beyond
    // that limit pass unchanged.
    if (std::fabs(zc) < 1e-12)
        zc = 1e-12;
    double ix = k[0] * xc / zc + k[2];
    double iy = k[1] * yc / zc + k[3];
    // The order {x0, y0, f, 1} is that of ARParam's dist_factor, which arCalibCamera fills from
    // the same elements of k.
    const double dist[4] = {k[4], k[5], k[6], 1.0};
    arParamIdeal2Observ(dist, ix, iy, ox, oy);
}

// Residuals (model - measured) of one view into r (2 per corner).
void viewResiduals(const double *k, const double *q, const double *measured, int cols, int rows, double square,
                   double *r)
{
    for (int j = 0; j < rows; j++)
        for (int i = 0; i < cols; i++) {
            // With 7 columns, the corner at j = 2, i = 3 is number 17 and owns r[34] and r[35].
            int n = j * cols + i;
            double ox, oy;
            project(k, q, i * square, j * square, &ox, &oy);
            r[2 * n] = ox - measured[2 * n];
            r[2 * n + 1] = oy - measured[2 * n + 1];
        }
}

// The cost that refine lowers: squared pixel errors summed over both coordinates of every corner
// in all views. It changes neither vector, so trial steps can be measured before they are
// accepted.
double sumSquares(const std::vector<double> &k, const std::vector<double> &poses, const double *corners, int views,
                  int cols, int rows, double square)
{
    int n = cols * rows;
    std::vector<double> r(2 * n);
    double s = 0;
    for (int v = 0; v < views; v++) {
        viewResiduals(k.data(), &poses[v * kPose], corners + 2 * n * v, cols, rows, square, r.data());
        for (double e : r)
            s += e * e;
    }
    return s;
}

// Levenberg-Marquardt with numeric derivatives; each view's pose only
// touches its own residuals, so the Jacobian is built view by view.
int refine(std::vector<double> &k, std::vector<double> &poses, const double *corners, int views, int cols, int rows,
           double square)
{
    const int n = cols * rows, m = 2 * n;
    // Ten views give 7 + 6 * 10 = 67 unknowns: the shared intrinsics first, then each view's pose.
    const int total = kIntrinsics + kPose * views;
    double lambda = 1e-3;
    double cost = sumSquares(k, poses, corners, views, cols, rows, square);
    int iter = 0;
    for (; iter < 100; iter++) {
        cv::Mat JtJ = cv::Mat::zeros(total, total, CV_64F);
        cv::Mat Jtr = cv::Mat::zeros(total, 1, CV_64F);
        // J holds one view's derivatives, a row per residual and 13 columns: the 7 intrinsics,
        // then that view's 6 pose values. It is overwritten for each view; only the sums in JtJ
        // and Jtr persist.
        std::vector<double> r0(m), rp(m), J((size_t)m * (kIntrinsics + kPose));
        for (int v = 0; v < views; v++) {
            double *q = &poses[v * kPose];
            const double *meas = corners + 2 * n * v;
            viewResiduals(k.data(), q, meas, cols, rows, square, r0.data());
            for (int p = 0; p < kIntrinsics + kPose; p++) {
                // Points into the live vectors, so viewResiduals sees the shifted value; it must
                // be restored before the next parameter is tried.
                double *param = p < kIntrinsics ? &k[p] : &q[p - kIntrinsics];
                double saved = *param;
                // The step grows with the value: 8e-4 for a focal length of 800, but 1e-6 for
                // anything of size 1 or less, so a parameter at zero still gets a usable step.
                double h = 1e-6 * std::max(1.0, std::fabs(saved));
                *param = saved + h;
                viewResiduals(k.data(), q, meas, cols, rows, square, rp.data());
                *param = saved;
                for (int e = 0; e < m; e++)
                    J[(size_t)e * (kIntrinsics + kPose) + p] = (rp[e] - r0[e]) / h;
            }
            // Global index of local parameter p.
            auto g = [&](int p) { return p < kIntrinsics ? p : kIntrinsics + kPose * v + (p - kIntrinsics); };
            // Adds this view's share to the normal equations. For v = 2, local parameter 8 goes to
            // global index 7 + 12 + 1 = 20, while intrinsics keep their index and so gather terms
            // from every view.
            for (int a = 0; a < kIntrinsics + kPose; a++) {
                double jr = 0;
                for (int e = 0; e < m; e++)
                    jr += J[(size_t)e * (kIntrinsics + kPose) + a] * r0[e];
                Jtr.at<double>(g(a)) += jr;
                // Only b >= a is computed, as the matrix is symmetric; the sum is mirrored below,
                // except on the diagonal, which would otherwise count twice.
                for (int b = a; b < kIntrinsics + kPose; b++) {
                    double s = 0;
                    for (int e = 0; e < m; e++)
                        s += J[(size_t)e * (kIntrinsics + kPose) + a] * J[(size_t)e * (kIntrinsics + kPose) + b];
                    JtJ.at<double>(g(a), g(b)) += s;
                    if (g(a) != g(b))
                        JtJ.at<double>(g(b), g(a)) += s;
                }
            }
        }
        bool improved = false;
        // Retries reuse the same derivatives, since k and poses have not moved; only the damping
        // grows, which shortens the step.
        for (int tries = 0; tries < 10 && !improved; tries++) {
            cv::Mat A = JtJ.clone();
            // Scaling the diagonal, rather than adding a constant, damps each parameter in
            // proportion to its own curvature, which matters when pixels, radians and board units
            // are mixed.
            for (int i = 0; i < total; i++)
                A.at<double>(i, i) *= 1.0 + lambda;
            cv::Mat delta;
            // Cholesky needs a positive definite matrix; SVD takes over when it fails. The right
            // side is negated because residuals are model minus measured.
            if (!cv::solve(A, -Jtr, delta, cv::DECOMP_CHOLESKY) && !cv::solve(A, -Jtr, delta, cv::DECOMP_SVD))
                return -1;
            std::vector<double> k2 = k, poses2 = poses;
            for (int i = 0; i < kIntrinsics; i++)
                k2[i] += delta.at<double>(i);
            for (int i = 0; i < kPose * views; i++)
                poses2[i] += delta.at<double>(kIntrinsics + i);
            double cost2 = sumSquares(k2, poses2, corners, views, cols, rows, square);
            // Only a finite, strictly lower cost is accepted, so k and poses never get worse than
            // the starting estimate.
            if (std::isfinite(cost2) && cost2 < cost) {
                double gain = cost - cost2;
                k.swap(k2);
                poses.swap(poses2);
                cost = cost2;
                lambda = std::max(lambda / 10, 1e-12);
                improved = true;
                // Converged: at a cost of 50, a gain under 5e-11 ends the search.
                if (gain < 1e-12 * std::max(1.0, cost) || gain < 1e-14)
                    return iter + 1;
            } else {
                lambda *= 10;
            }
        }
        // Ten dampings without a gain count as convergence, not failure: the best values so far
        // are kept.
        if (!improved)
            break;
    }
    return iter;
}

} // namespace

// Returns 1 with cols * rows pairs written, 0 when no board is found or OpenCV throws, and -1 for
// bad arguments. cols and rows count inner corners; `corners` is written only on success.
extern "C" int arCalibFindCorners(const ARUint8 *bgr, int width, int height, int cols, int rows, double *corners)
{
    if (!bgr || !corners || width <= 0 || height <= 0 || cols < 2 || rows < 2)
        return -1;
    try {
        // Wraps the caller's pixels without copying; the cast only satisfies the constructor, as
        // the image is just read.
        cv::Mat img(height, width, CV_8UC3, const_cast<ARUint8 *>(bgr));
        cv::Mat gray;
        cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
        std::vector<cv::Point2f> found;
        if (!cv::findChessboardCorners(gray, cv::Size(cols, rows), found,
                                       cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE))
            return 0;
        // Refinement window: a fraction of the smallest spacing between corners.
        double spacing = 1e9;
        for (int j = 0; j < rows; j++)
            for (int i = 0; i + 1 < cols; i++) {
                cv::Point2f d = found[j * cols + i + 1] - found[j * cols + i];
                spacing = std::min(spacing, (double)std::hypot(d.x, d.y));
            }
        // This is the half-width of the search window: a spacing of 20 pixels gives 8, a 17 x 17
        // window. Staying below half the spacing keeps neighbouring corners out, though the
        // minimum of 2 takes over for very small boards.
        int win = std::max(2, std::min(11, (int)(spacing * 0.4)));
        cv::cornerSubPix(gray, found, cv::Size(win, win), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 50, 1e-4));
        for (size_t i = 0; i < found.size(); i++) {
            corners[2 * i] = found[i].x;
            corners[2 * i + 1] = found[i].y;
        }
        return 1;
    } catch (const cv::Exception &) {
        return 0;
    }
}

// Returns 0, or -1 for bad arguments or a failed fit, with *param and *result then untouched.
// `result` may be null.
extern "C" int arCalibCamera(const double *corners, int views, int cols, int rows, double squareSize, int width,
                             int height, ARParam *param, ARCalibResult *result)
{
    if (!corners || !param || views < 3 || cols < 2 || rows < 2 || squareSize <= 0 || width <= 0 || height <= 0)
        return -1;
    const int n = cols * rows;
    std::vector<std::vector<cv::Point3f>> object(views);
    std::vector<std::vector<cv::Point2f>> image(views);
    for (int v = 0; v < views; v++)
        for (int j = 0; j < rows; j++)
            for (int i = 0; i < cols; i++) {
                // The board is the plane Z = 0 in units of squareSize. These floats serve only the
                // first estimate; refine works from the doubles in `corners`.
                object[v].emplace_back((float)(i * squareSize), (float)(j * squareSize), 0.0f);
                const double *c = corners + 2 * (n * v + j * cols + i);
                image[v].emplace_back((float)c[0], (float)c[1]);
            }
    cv::Mat K, dist;
    std::vector<cv::Mat> rvecs, tvecs;
    try {
        cv::calibrateCamera(object, image, cv::Size(width, height), K, dist, rvecs, tvecs,
                            cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K2 | cv::CALIB_FIX_K3);
    } catch (const cv::Exception &) {
        return -1;
    }
    std::vector<double> k(kIntrinsics), poses(kPose * views);
    k[0] = K.at<double>(0, 0);
    k[1] = K.at<double>(1, 1);
    k[2] = K.at<double>(0, 2);
    k[3] = K.at<double>(1, 2);
    // The distortion centre starts at the principal point, where OpenCV's model has it; refine may
    // then move the two apart.
    k[4] = k[2];
    k[5] = k[3];
    // OpenCV's k1 in pixels: offset * (1 + k1 r^2 / fx^2); ours: offset * (1 - p r^2).
    k[6] = -dist.at<double>(0) / (k[0] * k[1]) * 1e8;
    // Same layout as project reads: rotation vector first, translation after it.
    for (int v = 0; v < views; v++)
        for (int i = 0; i < 3; i++) {
            poses[kPose * v + i] = rvecs[v].at<double>(i);
            poses[kPose * v + 3 + i] = tvecs[v].at<double>(i);
        }
    int iterations = refine(k, poses, corners, views, cols, rows, squareSize);
    if (iterations < 0)
        return -1;

    double ss = 0, worst = 0;
    std::vector<double> r(2 * n);
    for (int v = 0; v < views; v++) {
        viewResiduals(k.data(), &poses[kPose * v], corners + 2 * n * v, cols, rows, squareSize, r.data());
        for (int i = 0; i < n; i++) {
            // Errors are distances per corner, not per coordinate: residuals of 0.3 and 0.4 make
            // 0.5 pixels. Both rms and maxError are in this measure.
            double e2 = r[2 * i] * r[2 * i] + r[2 * i + 1] * r[2 * i + 1];
            ss += e2;
            worst = std::max(worst, std::sqrt(e2));
        }
    }
    for (double x : k)
        if (!std::isfinite(x))
            return -1;

    // Clearing first leaves the entries not set below at zero, among them the skew, mat[0][1].
    ARParam out;
    std::memset(&out, 0, sizeof out);
    out.xsize = width;
    out.ysize = height;
    out.mat[0][0] = k[0];
    out.mat[0][2] = k[2];
    out.mat[1][1] = k[1];
    out.mat[1][2] = k[3];
    out.mat[2][2] = 1.0;
    out.dist_factor[0] = k[4];
    out.dist_factor[1] = k[5];
    out.dist_factor[2] = k[6];
    out.dist_factor[3] = 1.0;
    *param = out;
    if (result) {
        result->rms = std::sqrt(ss / (views * n));
        result->maxError = worst;
        result->iterations = iterations;
    }
    return 0;
}

// The handle keeps the current frame because arCalibVideoNext hands out a pointer into its pixels.
struct ARCalibVideo {
    cv::VideoCapture capture;
    cv::Mat frame;
};

extern "C" ARCalibVideo *arCalibVideoOpen(const char *path)
{
    if (!path)
        return nullptr;
    ARCalibVideo *v = new ARCalibVideo;
    try {
        // FFmpeg only: with any backend allowed, a file that fails to open
        // sends OpenCV on to scan USB for cameras (GPHOTO2), slowly.
        if (v->capture.open(path, cv::CAP_FFMPEG) && v->capture.isOpened())
            return v;
    } catch (const cv::Exception &) {
    }
    delete v;
    return nullptr;
}

// Returns null at the end of the video, on a read error or for an unsupported pixel format, with
// the size then not written. The pixels belong to the handle: use or copy them before the next
// call or arCalibVideoClose.
extern "C" const ARUint8 *arCalibVideoNext(ARCalibVideo *video, int *width, int *height)
{
    if (!video || !width || !height)
        return nullptr;
    try {
        cv::Mat raw;
        if (!video->capture.read(raw) || raw.empty())
            return nullptr;
        // The caller gets no row stride, so rows must be tightly packed; a frame with padded rows
        // is cloned into a continuous one.
        if (raw.type() == CV_8UC3)
            video->frame = raw.isContinuous() ? raw : raw.clone();
        else if (raw.type() == CV_8UC1)
            cv::cvtColor(raw, video->frame, cv::COLOR_GRAY2BGR);
        else if (raw.type() == CV_8UC4)
            cv::cvtColor(raw, video->frame, cv::COLOR_BGRA2BGR);
        else
            return nullptr;
    } catch (const cv::Exception &) {
        return nullptr;
    }
    *width = video->frame.cols;
    *height = video->frame.rows;
    return video->frame.data;
}

extern "C" void arCalibVideoClose(ARCalibVideo *video) { delete video; }
