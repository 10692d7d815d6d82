// What the stages of detection share: the frame, the squares found in it
// and the buffers kept from frame to frame. A frame goes through them in
// this order: threshold.cpp (dark-pixel masks, global and local),
// outline.cpp (outlines and candidate squares), refine.cpp (corners on the
// grey-level edges), sample.cpp (the interior into 16 x 16 cells),
// identify.cpp (the path of a square: every look and check that decides
// its id), history.cpp (ids lent from the last frames), then pose.cpp.
// detect.cpp runs them.
#ifndef FENLOW_AR_STAGES_H
#define FENLOW_AR_STAGES_H

#include "params.h"
#include "tracker.h"

#include <opencv2/core.hpp>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <vector>

namespace arlib {

struct Image {
    const ARUint8 *data;
    int w, h;
};

// Sum of the three channels at a pixel, as float.
inline float pixelSum(const Image &im, int x, int y)
{
    const ARUint8 *p = im.data + (static_cast<size_t>(y) * im.w + x) * 3;
    return static_cast<float>(p[0] + p[1] + p[2]);
}

// Bilinear grey value (sum of channels / 3), clamped to the image.
inline float greyAt(const Image &im, double x, double y)
{
    // Written so that NaN lands on 0 as well.
    x = x > 0.0 ? std::min(x, im.w - 1.001) : 0.0;
    y = y > 0.0 ? std::min(y, im.h - 1.001) : 0.0;
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const float fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
    const float a = pixelSum(im, x0, y0), b = pixelSum(im, x0 + 1, y0);
    const float c = pixelSum(im, x0, y0 + 1), d = pixelSum(im, x0 + 1, y0 + 1);
    return ((a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy) * (1.0f / 3.0f);
}

// Bilinear value of each channel, clamped to the image.
inline void colourAt(const Image &im, double x, double y, float out[3])
{
    // Written so that NaN lands on 0 as well.
    x = x > 0.0 ? std::min(x, im.w - 1.001) : 0.0;
    y = y > 0.0 ? std::min(y, im.h - 1.001) : 0.0;
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const float fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
    const ARUint8 *p = im.data + (static_cast<size_t>(y0) * im.w + x0) * 3;
    const ARUint8 *q = p + static_cast<size_t>(im.w) * 3;
    for (int c = 0; c < 3; c++) {
        const float top = p[c] + (p[3 + c] - p[c]) * fx;
        const float bottom = q[c] + (q[3 + c] - q[c]) * fx;
        out[c] = top + (bottom - top) * fy;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// What a bilinear read of 8 points needs (greyAt and colourAt, 8 at a
// time): the places clamped the same way, the fractions as float, and the
// four pixels round each, gathered 4 bytes at a time: from a pixel's
// first byte for the left column (B, G, R in bytes 0-2) and from the left
// pixel's last byte for the right one (B, G, R in bytes 1-3), so nothing
// past the right pixel is read. The places come as two sets of four.
struct Gathered8 {
    __m256i topLeft, topRight, bottomLeft, bottomRight;
    __m256 fx, fy;
};

__attribute__((target("avx2"), always_inline)) inline Gathered8 gather8(const Image &im, const __m256d x[2],
                                                                       const __m256d y[2])
{
    const __m256d maxX = _mm256_set1_pd(im.w - 1.001), maxY = _mm256_set1_pd(im.h - 1.001);
    const __m256d zero = _mm256_setzero_pd();
    __m128i ix[2], iy[2];
    __m128 fx[2], fy[2];
    for (int h = 0; h < 2; h++) {
        // p > 0 ? min(p, limit) : 0, so that NaN lands on 0.
        const __m256d px = _mm256_blendv_pd(zero, _mm256_blendv_pd(x[h], maxX, _mm256_cmp_pd(maxX, x[h], _CMP_LT_OQ)),
                                            _mm256_cmp_pd(x[h], zero, _CMP_GT_OQ));
        const __m256d py = _mm256_blendv_pd(zero, _mm256_blendv_pd(y[h], maxY, _mm256_cmp_pd(maxY, y[h], _CMP_LT_OQ)),
                                            _mm256_cmp_pd(y[h], zero, _CMP_GT_OQ));
        ix[h] = _mm256_cvttpd_epi32(px);
        iy[h] = _mm256_cvttpd_epi32(py);
        fx[h] = _mm256_cvtpd_ps(_mm256_sub_pd(px, _mm256_cvtepi32_pd(ix[h])));
        fy[h] = _mm256_cvtpd_ps(_mm256_sub_pd(py, _mm256_cvtepi32_pd(iy[h])));
    }
    const __m256i rowBytes = _mm256_set1_epi32(im.w * 3), two = _mm256_set1_epi32(2);
    const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_setr_m128i(iy[0], iy[1]), rowBytes),
                                         _mm256_mullo_epi32(_mm256_setr_m128i(ix[0], ix[1]), _mm256_set1_epi32(3)));
    const __m256i below = _mm256_add_epi32(off, rowBytes);
    const int *base = reinterpret_cast<const int *>(im.data);
    Gathered8 g;
    g.topLeft = _mm256_i32gather_epi32(base, off, 1);
    g.topRight = _mm256_i32gather_epi32(base, _mm256_add_epi32(off, two), 1);
    g.bottomLeft = _mm256_i32gather_epi32(base, below, 1);
    g.bottomRight = _mm256_i32gather_epi32(base, _mm256_add_epi32(below, two), 1);
    g.fx = _mm256_setr_m128(fx[0], fx[1]);
    g.fy = _mm256_setr_m128(fy[0], fy[1]);
    return g;
}
#endif

// Adds the time from its making to its end to a stage's slot (ms); with a
// null slot it reads no clock.
class Stopwatch {
public:
    explicit Stopwatch(double *slot) : slot_(slot)
    {
        if (slot_ != nullptr) start_ = std::chrono::steady_clock::now();
    }
    ~Stopwatch() { stop(); }
    // Adds the time so far and stops.
    void stop()
    {
        if (slot_ != nullptr)
            *slot_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        slot_ = nullptr;
    }
    Stopwatch(const Stopwatch &) = delete;
    Stopwatch &operator=(const Stopwatch &) = delete;

private:
    double *slot_;
    std::chrono::steady_clock::time_point start_;
};

// A stage's slot of `times` (null when the stages are not timed).
inline double *stageSlot(ARStageTimes *times, double ARStageTimes::*stage)
{
    return times != nullptr ? &(times->*stage) : nullptr;
}

// A candidate square from an outline.
struct Candidate {
    double corner[4][2]; // observed, clockwise on screen
    int area;
    // The same marker's corners extrapolated from the inner edge of its
    // border, tried when the outline fails (a covered corner, a border
    // touching something dark).
    bool hasAlt;
    double alt[4][2];
    bool hollow; // has a hole of a marker's interior size
    int view;    // mask it was found in: -1 the global one, else a local one
};

// Outlines of the mask's dark regions, kept from frame to frame, and what
// tracing them needs: the mask with a light border round it, where the
// tracer marks the pixels it passes; for each pixel passed, the outline
// it was last passed on; the points of all outlines in the order traced.
struct Outlines {
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    struct Traced {
        int first, count; // its points
        bool hole;
        int parent;             // a hole's outer outline
        int lastHole, prevHole; // an outer outline's holes, newest first
    };
    std::vector<unsigned char> marks;
    std::vector<int> owner;
    std::vector<cv::Point> points;
    std::vector<Traced> traced;
    std::vector<int> outer; // the outer outlines in the order traced
};

// The outlines of the dark (nonzero) regions of `mask` into
// `out.contours` and `out.hierarchy`, moved by `offset`: the same as
// cv::findContours with RETR_CCOMP and CHAIN_APPROX_SIMPLE gives.
void traceOutlines(const cv::Mat &mask, cv::Point offset, Outlines &out);

// The dark-pixel mask of the current frame and its pixel size in image
// pixels (2 in half mode).
struct MaskView {
    const unsigned char *data;
    int w, h, scale;
    int x0 = 0, y0 = 0; // where its first pixel lies in the image
};

// What a dark region must have to be searched with the local threshold,
// and a square found there to be built, worked out from the smallest
// square matched (identify.minSide, pixels).
struct LocalLimits {
    double side;      // longest side of a square's outline
    double darkArea;  // dark pixels of a region
    double meanWidth; // twice its dark pixels over its outline's length
};
LocalLimits localLimits(double matchMinSide);

// A dark region that gave no square, to be searched with the local
// threshold: its box (image pixels) and dark pixels.
struct SearchRegion {
    cv::Rect box;
    double dark;
};

// The local threshold's buffers, kept from frame to frame: the regions
// searched, their masks and levels, the squares found there.
struct LocalBuffers {
    std::vector<SearchRegion> regions;
    std::vector<cv::Rect> searchBoxes;
    std::vector<std::vector<unsigned char>> masks;
    std::vector<MaskView> views;
    std::vector<Candidate> found;
    std::vector<unsigned short> sums, tmin, tmax, level, rowMin, rowMax, blockLevel;
};

// Per pixel of a small marker's interior, what the small-marker check
// compares: kept from call to call.
struct Footprints {
    std::vector<unsigned short> where;
    std::vector<double> seen;
    std::vector<double> predicted;
};

// Centre of a quad: the mean of its corners.
inline void centreOf(const double q[4][2], double *x, double *y)
{
    *x = 0.25 * (q[0][0] + q[1][0] + q[2][0] + q[3][0]);
    *y = 0.25 * (q[0][1] + q[1][1] + q[2][1] + q[3][1]);
}

// Whether a point lies inside a convex quad (clockwise on screen).
inline bool insideQuad(const double q[4][2], double x, double y)
{
    for (int i = 0; i < 4; i++) {
        const double *a = q[i], *b = q[(i + 1) % 4];
        if ((b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]) < 0) return false;
    }
    return true;
}

// Where two lines a x + b y + c = 0 cross; false when (nearly) parallel.
bool intersect(const double l1[3], const double l2[3], double out[2]);

// threshold.cpp: the global threshold's mask, 255 where B + G + R <= limit
// (on every other pixel of every other row in half mode, `scale` 2); the
// test for a mask that is mostly noise and its cleaning; the local
// threshold's mask of one region (see there).
void globalMask(const ARUint8 *image, int w, int h, int scale, int limit, std::vector<unsigned char> &mask);
bool speckled(const unsigned char *m, int w, int h, const DetectParams::Outline &op);
void despeckle(cv::Mat &mask);
cv::Rect localThreshold(const Image &im, const cv::Rect &box, int limit, const std::vector<Candidate> &markers,
                        LocalBuffers &buf, std::vector<unsigned char> &mask, const DetectParams::Local &lp);

// outline.cpp: candidate squares from a mask's outlines, and from the
// local threshold round the dark regions that gave none.
void findCandidates(const cv::Mat &mask, int scale, cv::Point offset, int view, double areaMax, Outlines &outlines,
                    std::vector<Candidate> &out, std::vector<SearchRegion> *regions, const DetectParams &dp,
                    const LocalLimits &limits);
// The most dark pixels a square may have in a w x h frame: AR_AREA_MAX up
// to 640 x 480, and as much more as the frame is bigger. A fixed count
// lost every marker wider than about 365 px, however big the frame.
double squareAreaMax(int w, int h);
void localCandidates(LocalBuffers &st, Outlines &outlines, const Image &im, int limit,
                     std::vector<Candidate> &candidates, const std::vector<Candidate> &markers, const DetectParams &dp,
                     const LocalLimits &limits);

// refine.cpp: the first pass round the outline's corners, the wider search
// of a square with a marker's interior, and the finer passes round the
// lines found. Each writes ideal vertices and side lines and the least
// share of a side seen (`span`); false when a side is not found.
bool outlinePass(const Image &im, const ARParam &cam, const double corner[4][2], const DetectParams::Refine &rp,
                 double vertex[4][2], double line[4][3], double *span);
bool widePass(const Image &im, const ARParam &cam, const double corner[4][2], const DetectParams::Refine &rp,
              double vertex[4][2], double line[4][3], double *span);
void finePasses(const Image &im, const ARParam &cam, const DetectParams::Refine &rp, double vertex[4][2],
                double line[4][3], double *span);

// sample.cpp: the pattern area into 16 x 16 cells of B, G, R; the same
// with a shadow edge divided out; the grey spread of a sample.
void sampleInterior(const Image &im, const ARParam &cam, const double vertex[4][2], const DetectParams::Sample &sp,
                    double out[3][16][16]);
bool evenShadowEdge(const Image &im, const ARParam &cam, const double vertex[4][2], const IdentifyParams &ip,
                    double sample[3][16][16]);
double greySpread(const double sample[3][16][16]);

// identify.cpp: what every square of one frame is built against, and the
// path of one square from its rough corners to a record with its id.
struct FrameContext {
    Image im;
    const ARParam &cam;
    const PatternTable &patterns;
    bool grey; // grey template matching
    Footprints &footprints;
    const Params &params;
    ARStageTimes *times; // null: not timed
};
bool buildMarker(const FrameContext &fc, const MaskView &view, const double corner[4][2], int area, bool hollow,
                 ARMarkerInfo *info, ARSquareVerdict *verdict);

// rule.cpp: the identification rule. What one look measured, the rule's
// inputs from it, and its margin (the weighed inputs less the threshold;
// at 0 or more the look's best pattern is the square's id).
struct RuleLook {
    double cf, seen, distinct, lead, chance, trials, blur, borderDark, greySpread;
};
void ruleInputs(const RuleLook &look, double out[AR_RULE_INPUTS]);
double ruleMargin(const RuleLook &look, const IdentifyParams &ip, double inputs[AR_RULE_INPUTS]);

// history.cpp: remembered markers of the last frames (`age` counts frames
// since seen); lends their ids to this frame's squares, adds those nothing
// matched and ages them.
struct Remembered {
    ARMarkerInfo info;
    int age;
};
void applyHistory(std::vector<ARMarkerInfo> &results, std::vector<Remembered> &history,
                  const DetectParams::History &hp);

// A square of the global threshold that got no id, as the last frame saw
// it: its outline's corners, grey values inside them, its record and the
// frames in a row it was reported again unbuilt.
struct StillSquare {
    double corner[4][2];
    float grey[16];
    ARMarkerInfo info;
    ARSquareVerdict verdict;
    int spared;
};
// Grey values at a 4 x 4 grid inside a quad.
void stillLook(const Image &im, const double corner[4][2], float grey[16]);
// The last frame's square that nothing moved in, if any (null otherwise).
const StillSquare *stillSquare(const std::vector<StillSquare> &last, const double corner[4][2], const float grey[16],
                               const DetectParams::History &hp);

} // namespace arlib

#endif
