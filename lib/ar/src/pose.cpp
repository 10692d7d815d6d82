// Marker pose: a fresh estimate from the planar-square solution (both
// mirror candidates, each refined), or a refinement that continues from the
// previous pose so the estimate does not jump between them.
// In: a detection's corners, the camera, the marker's size and the pose
// parameters (PoseParams). Out: marker-to-camera transform and the mean
// squared reprojection error.
#include "params.h"
#include "tracker.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Pose {
    cv::Matx33d r;
    cv::Vec3d t;
};

struct Problem {
    const ARParam *cam;
    bool observed;        // measure in observed image coordinates
    cv::Vec3d model[4];   // corners in the marker frame
    double target[4][2];  // where they are seen
};

bool project(const Problem &pb, const Pose &pose, const cv::Vec3d &x, double out[2])
{
    const cv::Vec3d c = pose.r * x + pose.t;
    const double(*m)[4] = pb.cam->mat;
    const double w = m[2][0] * c[0] + m[2][1] * c[1] + m[2][2] * c[2] + m[2][3];
    if (!(w > 1e-9)) return false;
    const double u = (m[0][0] * c[0] + m[0][1] * c[1] + m[0][2] * c[2] + m[0][3]) / w;
    const double v = (m[1][0] * c[0] + m[1][1] * c[1] + m[1][2] * c[2] + m[1][3]) / w;
    if (pb.observed) {
        arParamIdeal2Observ(pb.cam->dist_factor, u, v, &out[0], &out[1]);
    } else {
        out[0] = u;
        out[1] = v;
    }
    return std::isfinite(out[0]) && std::isfinite(out[1]);
}

bool residuals(const Problem &pb, const Pose &pose, double res[8])
{
    for (int i = 0; i < 4; i++) {
        double p[2];
        if (!project(pb, pose, pb.model[i], p)) return false;
        res[2 * i] = p[0] - pb.target[i][0];
        res[2 * i + 1] = p[1] - pb.target[i][1];
    }
    return true;
}

// Residuals and their derivatives by the pose change of `moved` (rotation
// vector applied on the left, then translation).
bool residualsAndJacobian(const Problem &pb, const Pose &pose, double res[8], double jac[8][6])
{
    const double(*m)[4] = pb.cam->mat;
    const double *df = pb.cam->dist_factor;
    const double p = df[2] / 100000000.0, sc = df[3];
    for (int i = 0; i < 4; i++) {
        const cv::Vec3d rx = pose.r * pb.model[i];
        const cv::Vec3d c = rx + pose.t;
        const double w = m[2][0] * c[0] + m[2][1] * c[1] + m[2][2] * c[2] + m[2][3];
        if (!(w > 1e-9)) return false;
        const double u = (m[0][0] * c[0] + m[0][1] * c[1] + m[0][2] * c[2] + m[0][3]) / w;
        const double v = (m[1][0] * c[0] + m[1][1] * c[1] + m[1][2] * c[2] + m[1][3]) / w;
        // d(u, v)/dc
        double duc[3], dvc[3];
        for (int k = 0; k < 3; k++) {
            duc[k] = (m[0][k] - u * m[2][k]) / w;
            dvc[k] = (m[1][k] - v * m[2][k]) / w;
        }
        double ou = u, ov = v;
        double a11 = 1, a12 = 0, a21 = 0, a22 = 1; // d(observed)/d(ideal)
        if (pb.observed) {
            arParamIdeal2Observ(df, u, v, &ou, &ov);
            const double dx = (u - df[0]) * sc, dy = (v - df[1]) * sc;
            const double d = 1 - p * (dx * dx + dy * dy);
            a11 = sc * (d - 2 * p * dx * dx);
            a12 = sc * (-2 * p * dx * dy);
            a21 = a12;
            a22 = sc * (d - 2 * p * dy * dy);
        }
        if (!std::isfinite(ou) || !std::isfinite(ov)) return false;
        res[2 * i] = ou - pb.target[i][0];
        res[2 * i + 1] = ov - pb.target[i][1];
        // dc/d(rotation) = -[rx]x, dc/d(translation) = I.
        const double dcw[3][3] = {{0, rx[2], -rx[1]}, {-rx[2], 0, rx[0]}, {rx[1], -rx[0], 0}};
        for (int k = 0; k < 6; k++) {
            double du, dv;
            if (k < 3) {
                du = duc[0] * dcw[0][k] + duc[1] * dcw[1][k] + duc[2] * dcw[2][k];
                dv = dvc[0] * dcw[0][k] + dvc[1] * dcw[1][k] + dvc[2] * dcw[2][k];
            } else {
                du = duc[k - 3];
                dv = dvc[k - 3];
            }
            jac[2 * i][k] = a11 * du + a12 * dv;
            jac[2 * i + 1][k] = a21 * du + a22 * dv;
        }
    }
    return true;
}

// Mean squared reprojection distance over the corners; infinite when a
// corner falls behind the camera.
double fitError(const Problem &pb, const Pose &pose)
{
    double res[8];
    if (!residuals(pb, pose, res)) return INFINITY;
    double s = 0;
    for (double r : res) s += r * r;
    return s / 4.0;
}

// Rotation matrix of a rotation vector (Rodrigues' formula).
cv::Matx33d rotationOf(const cv::Vec3d &w)
{
    const double theta = cv::norm(w);
    const cv::Matx33d k(0, -w[2], w[1], w[2], 0, -w[0], -w[1], w[0], 0);
    double a, b; // sin(theta)/theta, (1 - cos(theta))/theta^2
    if (theta < 1e-6) {
        a = 1 - theta * theta / 6;
        b = 0.5 - theta * theta / 24;
    } else {
        a = std::sin(theta) / theta;
        b = (1 - std::cos(theta)) / (theta * theta);
    }
    return cv::Matx33d::eye() + a * k + b * (k * k);
}

Pose moved(const Pose &p, const double d[6])
{
    Pose q;
    q.r = rotationOf(cv::Vec3d(d[0], d[1], d[2])) * p.r;
    q.t = p.t + cv::Vec3d(d[3], d[4], d[5]);
    return q;
}

// Levenberg-Marquardt on the reprojection error from `pose`. With a
// `prior`, deviations from the starting pose also cost prior[k] * d_k^2
// (rotation in radians, translation in marker units): directions that the
// four corners hardly determine (the tilt of a square seen face-on, the
// depth of a far one) then keep to the previous frame instead of following
// the sensor noise, while well-determined ones follow the image. Returns
// the reprojection error alone.
double refine(const Problem &pb, const arlib::PoseParams &pp, Pose &pose, const double *prior = nullptr)
{
    double err = fitError(pb, pose);
    if (!std::isfinite(err)) return err;
    double acc[6] = {0, 0, 0, 0, 0, 0}; // summed steps: deviation from the start
    auto priorCost = [&](const double *d) {
        double c = 0;
        if (prior != nullptr) {
            for (int k = 0; k < 6; k++) c += prior[k] * d[k] * d[k];
        }
        return c;
    };
    double total = 4 * err;
    double lambda = pp.lambda;
    for (int iter = 0; iter < pp.iterations; iter++) {
        double res[8];
        double jac[8][6];
        if (!residualsAndJacobian(pb, pose, res, jac)) break;
        cv::Matx66d jtj = cv::Matx66d::zeros();
        cv::Vec6d jtr = cv::Vec6d::all(0);
        for (int i = 0; i < 8; i++) {
            for (int a = 0; a < 6; a++) {
                jtr[a] += jac[i][a] * res[i];
                for (int b = 0; b < 6; b++) jtj(a, b) += jac[i][a] * jac[i][b];
            }
        }
        if (prior != nullptr) {
            for (int k = 0; k < 6; k++) {
                jtj(k, k) += prior[k];
                jtr[k] += prior[k] * acc[k];
            }
        }
        bool improved = false;
        double gain = 0;
        for (int tries = 0; tries < pp.tries && !improved; tries++) {
            cv::Matx66d a = jtj;
            for (int k = 0; k < 6; k++) a(k, k) += lambda * (jtj(k, k) + 1e-12);
            cv::Vec6d step;
            if (!cv::solve(a, -jtr, step, cv::DECOMP_CHOLESKY)) {
                lambda *= pp.lambdaUp;
                continue;
            }
            const Pose next = moved(pose, step.val);
            double nextAcc[6];
            for (int k = 0; k < 6; k++) nextAcc[k] = acc[k] + step[k];
            const double e = fitError(pb, next);
            const double t = 4 * e + priorCost(nextAcc);
            if (t <= total) {
                gain = total - t;
                pose = next;
                err = e;
                total = t;
                std::memcpy(acc, nextAcc, sizeof(acc));
                lambda = std::max(pp.lambdaMin, lambda * pp.lambdaDown);
                improved = true;
            } else {
                lambda *= pp.lambdaUp;
            }
        }
        if (!improved || gain <= pp.minGain * (1e-6 + total)) break;
    }
    return err;
}

bool setUp(const ARParam *cam, bool observed, const ARMarkerInfo *info, const double center[2], double width,
           Problem &pb)
{
    if (info == nullptr || center == nullptr || cam == nullptr) return false;
    if (!(width > 0) || !std::isfinite(width) || !std::isfinite(center[0]) || !std::isfinite(center[1])) return false;
    for (int i = 0; i < 4; i++) {
        if (!std::isfinite(info->vertex[i][0]) || !std::isfinite(info->vertex[i][1])) return false;
    }
    pb.cam = cam;
    pb.observed = observed;
    const int dir = ((info->dir % 4) + 4) % 4;
    const double h = width / 2;
    const double corners[4][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}}; // top-left, clockwise
    for (int k = 0; k < 4; k++) {
        pb.model[k] = cv::Vec3d(center[0] + corners[k][0], center[1] + corners[k][1], 0);
        const double *v = info->vertex[(4 - dir + k) % 4];
        if (pb.observed) {
            arParamIdeal2Observ(pb.cam->dist_factor, v[0], v[1], &pb.target[k][0], &pb.target[k][1]);
        } else {
            pb.target[k][0] = v[0];
            pb.target[k][1] = v[1];
        }
    }
    return true;
}

// Both planar-square solutions, each refined; the better is kept.
double freshPose(const ARMarkerInfo *info, const Problem &pb, const arlib::PoseParams &pp, double width, Pose &best)
{
    const int dir = ((info->dir % 4) + 4) % 4;
    const double h = width / 2;
    std::vector<cv::Point3d> object = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
    std::vector<cv::Point2d> image;
    for (int k = 0; k < 4; k++) {
        const double *v = info->vertex[(4 - dir + k) % 4];
        image.emplace_back(v[0], v[1]);
    }
    const double(*m)[4] = pb.cam->mat;
    cv::Matx33d k(m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]);
    std::vector<cv::Mat> rvecs, tvecs;
    try {
        cv::solvePnPGeneric(object, image, k, cv::noArray(), rvecs, tvecs, false, cv::SOLVEPNP_IPPE_SQUARE);
    } catch (const cv::Exception &) {
        return -1;
    }
    Pose start[2];
    double startErr[2] = {INFINITY, INFINITY};
    const size_t count = std::min<size_t>(2, rvecs.size());
    for (size_t i = 0; i < count; i++) {
        Pose &p = start[i];
        p.r = rotationOf(cv::Vec3d(rvecs[i].at<double>(0), rvecs[i].at<double>(1), rvecs[i].at<double>(2)));
        // The solver's square is centred; ours sits at `center`.
        const cv::Vec3d c(pb.model[0][0] + h, pb.model[0][1] - h, 0);
        p.t = cv::Vec3d(tvecs[i].at<double>(0), tvecs[i].at<double>(1), tvecs[i].at<double>(2)) - p.r * c;
        startErr[i] = fitError(pb, p);
    }
    const double lower = std::min(startErr[0], startErr[1]);
    double bestErr = INFINITY;
    for (size_t i = 0; i < count; i++) {
        // A mirror solution far worse than the other cannot win.
        if (!(startErr[i] <= pp.mirrorFactor * lower + pp.mirrorSlack)) continue;
        Pose p = start[i];
        const double e = refine(pb, pp, p);
        if (e < bestErr) {
            bestErr = e;
            best = p;
        }
    }
    return std::isfinite(bestErr) ? bestErr : -1;
}

void store(const Pose &p, double conv[3][4])
{
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) conv[j][i] = p.r(j, i);
        conv[j][3] = p.t[j];
    }
}

} // namespace

namespace arlib {

double poseFresh(const ARParam *cam, bool observed, const PoseParams &pp, const ARMarkerInfo *marker_info,
                 const double center[2], double width, double conv[3][4])
{
    Problem pb;
    if (conv == nullptr || !setUp(cam, observed, marker_info, center, width, pb)) return -1;
    Pose p;
    const double err = freshPose(marker_info, pb, pp, width, p);
    if (err < 0) return -1;
    store(p, conv);
    return err;
}

double poseContinued(const ARParam *cam, bool observed, const PoseParams &pp, const ARMarkerInfo *marker_info,
                     const double prev_conv[3][4], const double center[2], double width, double conv[3][4])
{
    Problem pb;
    if (conv == nullptr || !setUp(cam, observed, marker_info, center, width, pb)) return -1;
    Pose cont;
    double contErr = INFINITY;
    if (prev_conv != nullptr) {
        bool finite = true;
        for (int j = 0; j < 3; j++) {
            for (int i = 0; i < 4; i++) finite = finite && std::isfinite(prev_conv[j][i]);
        }
        if (finite) {
            // Nearest rotation to what was given.
            cv::Matx33d r(prev_conv[0][0], prev_conv[0][1], prev_conv[0][2], prev_conv[1][0], prev_conv[1][1],
                          prev_conv[1][2], prev_conv[2][0], prev_conv[2][1], prev_conv[2][2]);
            cv::Matx33d u, vt;
            cv::Matx31d s;
            cv::SVD::compute(r, s, u, vt);
            cont.r = u * vt;
            cont.t = cv::Vec3d(prev_conv[0][3], prev_conv[1][3], prev_conv[2][3]);
            if (cv::determinant(cont.r) > 0 && s(2) > 1e-6) {
                // Damped toward the previous pose (dampRotation,
                // dampTranslation over the width squared).
                const double rot = pp.dampRotation, trans = pp.dampTranslation / (width * width);
                const double prior[6] = {rot, rot, rot, trans, trans, trans};
                // Corners within stillMove of where the previous pose puts
                // them: the marker has not moved.
                const bool still = fitError(pb, cont) <= pp.stillMove * pp.stillMove;
                Pose free = cont;
                const double freeErr = refine(pb, pp, free);
                contErr = refine(pb, pp, cont, prior);
                // When the damping visibly hurts the fit (the squared
                // residuals grow by more than followCost in all), the marker
                // really moved: follow it at once. Sensor noise alone can
                // cost that much on a still marker; following it there would
                // make the pose jump and stay, so a still one needs more.
                const double follow = still ? pp.stillFollowCost : pp.followCost;
                if (std::isfinite(freeErr) && !(4 * (contErr - freeErr) <= follow)) {
                    cont = free;
                    contErr = freeErr;
                }
            }
        }
    }
    if (!(contErr <= pp.freshBelow)) {
        Pose fresh;
        const double freshErr = freshPose(marker_info, pb, pp, width, fresh);
        if (freshErr >= 0 && freshErr < contErr) {
            cont = fresh;
            contErr = freshErr;
        }
    }
    if (!std::isfinite(contErr)) return -1;
    store(cont, conv);
    return contErr;
}

} // namespace arlib
