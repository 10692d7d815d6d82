// Sampling the interior. In: a square's corners (ideal) and the frame.
// Out: its pattern area (the central half) as 16 x 16 cells of B, G, R
// averages, row 0 along vertex[0] -> vertex[1]; the same sample with a
// shadow edge across the marker divided out; the spread of a sample's
// grey values.
#include "stages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace arlib {

// Samples the pattern area (the central half) into 16 x 16 cells of B, G,
// R averages, row 0 along vertex[0] -> vertex[1]. The cell corners go
// through the homography and the lens distortion; points inside a cell are
// interpolated between its corners.
void sampleInterior(const Image &im, const ARParam &cam, const double vertex[4][2], const DetectParams::Sample &sp,
                    double out[3][16][16])
{
    cv::Point2f src[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    cv::Point2f dst[4];
    double side = 0;
    for (int i = 0; i < 4; i++) {
        dst[i] = cv::Point2f(static_cast<float>(vertex[i][0]), static_cast<float>(vertex[i][1]));
        side += std::hypot(vertex[(i + 1) % 4][0] - vertex[i][0], vertex[(i + 1) % 4][1] - vertex[i][1]);
    }
    side = std::isfinite(side) ? side / 4 : 0.0;
    const cv::Matx33d h = cv::getPerspectiveTransform(src, dst);
    double gx[17][17], gy[17][17];
    for (int r = 0; r <= 16; r++) {
        const double v = 0.25 + r / 32.0;
        for (int c = 0; c <= 16; c++) {
            const double u = 0.25 + c / 32.0;
            const double w = h(2, 0) * u + h(2, 1) * v + h(2, 2);
            arParamIdeal2Observ(cam.dist_factor, (h(0, 0) * u + h(0, 1) * v + h(0, 2)) / w,
                                (h(1, 0) * u + h(1, 1) * v + h(1, 2)) / w, &gx[r][c], &gy[r][c]);
        }
    }
    // Sub-samples per cell side: finer on bigger markers (a cell is side/32).
    const int k = std::max(sp.minPoints, std::min(sp.maxPoints, static_cast<int>(std::ceil(side / sp.sidePerPoint))));
    const double inv = 1.0 / (k * k);
    // Where the points lie across a cell (at most 16 a side), and, per
    // cell, along its top and bottom edges: worked out once.
    double at[16];
    for (int j = 0; j < k; j++) at[j] = (j + 0.5) / k;
    double topX[16], topY[16], bottomX[16], bottomY[16];
    for (int r = 0; r < 16; r++) {
        for (int c = 0; c < 16; c++) {
            for (int j = 0; j < k; j++) {
                const double a = at[j];
                topX[j] = (1 - a) * gx[r][c] + a * gx[r][c + 1];
                topY[j] = (1 - a) * gy[r][c] + a * gy[r][c + 1];
                bottomX[j] = (1 - a) * gx[r + 1][c] + a * gx[r + 1][c + 1];
                bottomY[j] = (1 - a) * gy[r + 1][c] + a * gy[r + 1][c + 1];
            }
            float sum[3] = {0, 0, 0};
            for (int i = 0; i < k; i++) {
                const double b = at[i];
                for (int j = 0; j < k; j++) {
                    const double ox = (1 - b) * topX[j] + b * bottomX[j];
                    const double oy = (1 - b) * topY[j] + b * bottomY[j];
                    float bgr[3];
                    colourAt(im, ox, oy, bgr);
                    for (int ch = 0; ch < 3; ch++) sum[ch] += bgr[ch];
                }
            }
            for (int ch = 0; ch < 3; ch++) out[ch][r][c] = sum[ch] * inv;
        }
    }
}

// A shadow edge across the marker: the paper just outside the border,
// read all round, splits into one light and one dark stretch. Divides the
// sample by the light each cell gets (the level of the paper on its side
// of the line through the two ends of the dark stretch, in paper units);
// false when the paper shows no such edge or lies outside the image.
bool evenShadowEdge(const Image &im, const ARParam &cam, const double vertex[4][2], const IdentifyParams &sp,
                    double sample[3][16][16])
{
    cv::Point2f src[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    cv::Point2f dst[4];
    for (int i = 0; i < 4; i++) dst[i] = cv::Point2f(static_cast<float>(vertex[i][0]), static_cast<float>(vertex[i][1]));
    const cv::Matx33d h = cv::getPerspectiveTransform(src, dst);
    constexpr int perSide = 16, n = 4 * perSide;
    double pu[n], pv[n], paper[n];
    for (int k = 0; k < n; k++) {
        const double t = (k % perSide + 0.5) / perSide;
        double sum = 0;
        for (int d = 0; d < 3; d++) {
            const double m = sp.paperDepth[d];
            // Clockwise round the square, one continuous loop.
            const double q[4][2] = {{t, -m}, {1 + m, t}, {1 - t, 1 + m}, {-m, 1 - t}};
            const double u = q[k / perSide][0], v = q[k / perSide][1];
            if (d == 1) {
                pu[k] = u;
                pv[k] = v;
            }
            const cv::Vec3d p = h * cv::Vec3d(u, v, 1);
            double ox, oy;
            arParamIdeal2Observ(cam.dist_factor, p[0] / p[2], p[1] / p[2], &ox, &oy);
            if (!(ox >= 1 && oy >= 1 && ox < im.w - 2 && oy < im.h - 2)) return false;
            float bgr[3];
            colourAt(im, ox, oy, bgr);
            sum += (bgr[0] + bgr[1] + bgr[2]) / 3.0;
        }
        paper[k] = sum / 3;
    }
    double sorted[n];
    std::copy(paper, paper + n, sorted);
    std::sort(sorted, sorted + n);
    const double dark = sorted[n / 10], light = sorted[n - 1 - n / 10];
    if (!(dark > 0 && light >= sp.shadowRatioMin * dark && light >= sp.shadowPaperMin)) return false;
    const double mid = 0.5 * (dark + light);
    // The ends of the dark stretch: exactly two changes round the loop.
    int ends[2], changes = 0;
    for (int k = 0; k < n; k++) {
        if ((paper[k] < mid) != (paper[(k + 1) % n] < mid)) {
            if (changes < 2) ends[changes] = k;
            changes++;
        }
    }
    if (changes != 2) return false;
    double litSum = 0, shadeSum = 0;
    int lit = 0, shade = 0, shadeAt = -1;
    for (int k = 0; k < n; k++) {
        if (paper[k] < mid) {
            shadeSum += paper[k];
            shade++;
            shadeAt = k;
        } else {
            litSum += paper[k];
            lit++;
        }
    }
    const double litLevel = litSum / lit, shadeLevel = shadeSum / shade;
    double ax = 0, ay = 0, bx = 0, by = 0;
    for (int e = 0; e < 2; e++) {
        // Where the paper crosses the middle level between the two readings.
        const int k = ends[e], k1 = (k + 1) % n;
        const double w = std::min(1.0, std::max(0.0, (mid - paper[k]) / (paper[k1] - paper[k])));
        (e == 0 ? ax : bx) = (1 - w) * pu[k] + w * pu[k1];
        (e == 0 ? ay : by) = (1 - w) * pv[k] + w * pv[k1];
    }
    const double len = std::hypot(bx - ax, by - ay);
    if (!(len > 0)) return false;
    // Signed distance from the edge line, positive on the shadowed side.
    double nx = -(by - ay) / len, ny = (bx - ax) / len;
    if (nx * (pu[shadeAt] - ax) + ny * (pv[shadeAt] - ay) < 0) {
        nx = -nx;
        ny = -ny;
    }
    const double cell = 1.0 / 32;
    for (int r = 0; r < 16; r++) {
        for (int c = 0; c < 16; c++) {
            const double u = 0.25 + (c + 0.5) * cell, v = 0.25 + (r + 0.5) * cell;
            const double d = nx * (u - ax) + ny * (v - ay);
            // Share of the cell in shadow, straight across its width.
            const double f = std::min(1.0, std::max(0.0, 0.5 + d / cell));
            const double gain = (f * shadeLevel + (1 - f) * litLevel) / litLevel;
            for (int ch = 0; ch < 3; ch++) sample[ch][r][c] /= gain;
        }
    }
    return true;
}

// Standard deviation of the sampled cells' grey values.
double greySpread(const double sample[3][16][16])
{
    double sum = 0, sq = 0;
    for (int r = 0; r < 16; r++) {
        for (int c = 0; c < 16; c++) {
            const double g = (sample[0][r][c] + sample[1][r][c] + sample[2][r][c]) / 3.0;
            sum += g;
            sq += g * g;
        }
    }
    const double mean = sum / 256;
    return std::sqrt(std::max(0.0, sq / 256 - mean * mean));
}

} // namespace arlib
