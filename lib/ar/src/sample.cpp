// Sampling the interior. In: a square's corners (ideal) and the frame.
// Out: its pattern area (the central half) as 16 x 16 cells of B, G, R
// averages, row 0 along vertex[0] -> vertex[1]; the same sample with a
// shadow edge across the marker divided out; the spread of a sample's
// grey values.
#include "stages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define AR_HAVE_X86 1
#endif

namespace arlib {

namespace {

#ifdef AR_HAVE_X86
// Byte `shift` / 8 of each lane, as float.
__attribute__((target("avx2"), always_inline)) inline __m256 laneByte(__m256i w, int shift)
{
    return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(w, shift), _mm256_set1_epi32(0xFF)));
}

// colourAt at 8 points, to the bit (the same float arithmetic, without
// fused multiply-add), the pixels gathered (gather8). The places come as
// two sets of four; ch[c][p] is channel c at point p.
__attribute__((target("avx2"), always_inline)) inline void colours8(const Image &im, const __m256d px4[2],
                                                                   const __m256d py4[2], float ch[3][8])
{
    const Gathered8 g = gather8(im, px4, py4);
    for (int c = 0; c < 3; c++) {
        const __m256 pc = laneByte(g.topLeft, 8 * c), qc = laneByte(g.bottomLeft, 8 * c);
        const __m256 top = _mm256_add_ps(pc, _mm256_mul_ps(_mm256_sub_ps(laneByte(g.topRight, 8 * c + 8), pc), g.fx));
        const __m256 bottom =
            _mm256_add_ps(qc, _mm256_mul_ps(_mm256_sub_ps(laneByte(g.bottomRight, 8 * c + 8), qc), g.fx));
        _mm256_storeu_ps(ch[c], _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), g.fy)));
    }
}

// colourAt at the points of x and y, 8 at a time while 8 are left.
__attribute__((target("avx2"))) int coloursAvx2(const Image &im, const double *x, const double *y, int n, float *out)
{
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256d px[2] = {_mm256_loadu_pd(x + i), _mm256_loadu_pd(x + i + 4)};
        const __m256d py[2] = {_mm256_loadu_pd(y + i), _mm256_loadu_pd(y + i + 4)};
        float ch[3][8];
        colours8(im, px, py, ch);
        for (int k = 0; k < 8; k++) {
            for (int c = 0; c < 3; c++) out[3 * (i + k) + c] = ch[c][k];
        }
    }
    return i;
}

// The channel sums of a cell with four points a side (point (i, j) at
// (1 - at[i]) * top[j] + at[i] * bottom[j]), added in the order i, j as
// one by one: the places worked out four at a time.
__attribute__((target("avx2"))) void cellSum4(const Image &im, const double *topX, const double *topY,
                                              const double *bottomX, const double *bottomY, const double at[4],
                                              float sum[3])
{
    const __m256d tx = _mm256_loadu_pd(topX), ty = _mm256_loadu_pd(topY);
    const __m256d bx = _mm256_loadu_pd(bottomX), by = _mm256_loadu_pd(bottomY);
    for (int pair = 0; pair < 2; pair++) {
        __m256d px[2], py[2];
        for (int h = 0; h < 2; h++) {
            const double b = at[2 * pair + h];
            const __m256d wTop = _mm256_set1_pd(1 - b), wBottom = _mm256_set1_pd(b);
            px[h] = _mm256_add_pd(_mm256_mul_pd(wTop, tx), _mm256_mul_pd(wBottom, bx));
            py[h] = _mm256_add_pd(_mm256_mul_pd(wTop, ty), _mm256_mul_pd(wBottom, by));
        }
        float ch[3][8];
        colours8(im, px, py, ch);
        for (int k = 0; k < 8; k++) {
            for (int c = 0; c < 3; c++) sum[c] += ch[c][k];
        }
    }
}
#endif

// colourAt at n points: out[3 k + c] is channel c at (x[k], y[k]).
void colours(const Image &im, const double *x, const double *y, int n, float *out)
{
    int done = 0;
#ifdef AR_HAVE_X86
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) done = coloursAvx2(im, x, y, n, out); // the last few (fewer than 8) one by one
#endif
    for (int k = done; k < n; k++) colourAt(im, x[k], y[k], out + 3 * k);
}

} // namespace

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
#ifdef AR_HAVE_X86
    static const bool avx2 = __builtin_cpu_supports("avx2");
#endif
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
#ifdef AR_HAVE_X86
            if (k == 4 && avx2) {
                cellSum4(im, topX, topY, bottomX, bottomY, at, sum);
                for (int ch = 0; ch < 3; ch++) out[ch][r][c] = sum[ch] * inv;
                continue;
            }
#endif
            double ox[16 * 16], oy[16 * 16];
            for (int i = 0; i < k; i++) {
                const double b = at[i];
                for (int j = 0; j < k; j++) {
                    ox[i * k + j] = (1 - b) * topX[j] + b * bottomX[j];
                    oy[i * k + j] = (1 - b) * topY[j] + b * bottomY[j];
                }
            }
            float bgr[3 * 16 * 16];
            colours(im, ox, oy, k * k, bgr);
            // Summed in the same order as ever.
            for (int p = 0; p < k * k; p++) {
                for (int ch = 0; ch < 3; ch++) sum[ch] += bgr[3 * p + ch];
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
