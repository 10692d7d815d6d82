// Threshold: the dark-pixel masks. In: the BGR frame and the threshold
// level (B + G + R <= 3 x thresh is dark). Out: the global threshold's mask
// of the whole frame (half size in half mode), cleaned when it is mostly
// noise; and, for a region where the global level joins a border to its
// surround (paper in a shadow), a local threshold's mask of that region.
#include "stages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define AR_HAVE_X86 1
#endif

namespace arlib {

namespace {

// Dark-pixel mask: 255 where B + G + R <= limit, else 0.
void thresholdScalar(const ARUint8 *p, unsigned char *m, size_t n, int limit)
{
    for (size_t i = 0; i < n; i++, p += 3) m[i] = (p[0] + p[1] + p[2] <= limit) ? 255 : 0;
}

#ifdef AR_HAVE_X86
// The same, 16 pixels at a time: gathers each channel with byte shuffles,
// adds in 16 bits and compares.
struct ShuffleMasks {
    alignas(16) signed char m[3][3][16]; // [channel][source vector][byte]
};

const ShuffleMasks &shuffleMasks()
{
    static const ShuffleMasks masks = [] {
        ShuffleMasks s;
        for (int ch = 0; ch < 3; ch++) {
            for (int v = 0; v < 3; v++) {
                for (int k = 0; k < 16; k++) {
                    const int src = 3 * k + ch - 16 * v;
                    s.m[ch][v][k] = static_cast<signed char>((src >= 0 && src < 16) ? src : 0x80);
                }
            }
        }
        return s;
    }();
    return masks;
}

__attribute__((target("ssse3"))) void thresholdSsse3(const ARUint8 *p, unsigned char *m, size_t n, int limit)
{
    const auto &masks = shuffleMasks().m;
    const __m128i lim = _mm_set1_epi16(static_cast<short>(limit));
    const __m128i zero = _mm_setzero_si128();
    __m128i shuffle[3][3]; // kept in registers: the output may alias the table
    for (int ch = 0; ch < 3; ch++) {
        for (int v = 0; v < 3; v++) shuffle[ch][v] = _mm_load_si128(reinterpret_cast<const __m128i *>(masks[ch][v]));
    }
    size_t i = 0;
    for (; i + 16 <= n; i += 16, p += 48) {
        const __m128i in[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32))};
        __m128i lo = zero, hi = zero;
        for (int ch = 0; ch < 3; ch++) {
            __m128i x = zero;
            for (int v = 0; v < 3; v++) {
                x = _mm_or_si128(x, _mm_shuffle_epi8(in[v], shuffle[ch][v]));
            }
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(x, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(x, zero));
        }
        const __m128i light = _mm_packs_epi16(_mm_cmpgt_epi16(lo, lim), _mm_cmpgt_epi16(hi, lim));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(m + i), _mm_andnot_si128(light, _mm_set1_epi8(-1)));
    }
    thresholdScalar(p, m + i, n - i, limit);
}

// The same, 32 pixels at a time: each 128-bit half takes 16 pixels as
// above, and packing within halves keeps the pixels in order.
__attribute__((target("avx2"))) void thresholdAvx2(const ARUint8 *p, unsigned char *m, size_t n, int limit)
{
    const auto &masks = shuffleMasks().m;
    const __m256i lim = _mm256_set1_epi16(static_cast<short>(limit));
    const __m256i zero = _mm256_setzero_si256();
    __m256i shuffle[3][3];
    for (int ch = 0; ch < 3; ch++) {
        for (int v = 0; v < 3; v++) {
            shuffle[ch][v] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(masks[ch][v])));
        }
    }
    size_t i = 0;
    for (; i + 32 <= n; i += 32, p += 96) {
        __m256i in[3];
        for (int v = 0; v < 3; v++) {
            in[v] = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * v))),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 48 + 16 * v)), 1);
        }
        __m256i lo = zero, hi = zero;
        for (int ch = 0; ch < 3; ch++) {
            __m256i x = zero;
            for (int v = 0; v < 3; v++) x = _mm256_or_si256(x, _mm256_shuffle_epi8(in[v], shuffle[ch][v]));
            lo = _mm256_add_epi16(lo, _mm256_unpacklo_epi8(x, zero));
            hi = _mm256_add_epi16(hi, _mm256_unpackhi_epi8(x, zero));
        }
        const __m256i light = _mm256_packs_epi16(_mm256_cmpgt_epi16(lo, lim), _mm256_cmpgt_epi16(hi, lim));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(m + i), _mm256_andnot_si256(light, _mm256_set1_epi8(-1)));
    }
    thresholdSsse3(p, m + i, n - i, limit);
}
#endif

void threshold(const ARUint8 *p, unsigned char *m, size_t n, int limit)
{
    limit = std::min(std::max(limit, -1), 765);
#ifdef AR_HAVE_X86
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (avx2) {
        thresholdAvx2(p, m, n, limit);
        return;
    }
    if (ssse3) {
        thresholdSsse3(p, m, n, limit);
        return;
    }
#endif
    thresholdScalar(p, m, n, limit);
}

constexpr int localTile = DetectParams::Local::tile; // a constant: divisions by it are shifts

// B + G + R over the 2 x 2 blocks of `box` (block (i, j): pixels 2i, 2i + 1
// of rows 2j, 2j + 1), box.width / 2 by box.height / 2.
void blockSumsScalar(const Image &im, const cv::Rect &box, int from, int to, int j, unsigned short *out)
{
    const ARUint8 *r0 = im.data + (static_cast<size_t>(box.y + 2 * j) * im.w + box.x) * 3;
    const ARUint8 *r1 = r0 + static_cast<size_t>(im.w) * 3;
    for (int i = from; i < to; i++) {
        const int k = 6 * i;
        out[i] = static_cast<unsigned short>(r0[k] + r0[k + 1] + r0[k + 2] + r0[k + 3] + r0[k + 4] + r0[k + 5] + r1[k] +
                                             r1[k + 1] + r1[k + 2] + r1[k + 3] + r1[k + 4] + r1[k + 5]);
    }
}

#ifdef AR_HAVE_X86
// Two blocks a step: 12 bytes of each row, the second block's 6 moved to
// the upper half, summed by SAD against zero. Reads 16 bytes, so up to
// pixel 2i + 5, which must lie in the image.
__attribute__((target("ssse3"))) int blockSumsSsse3(const Image &im, const cv::Rect &box, int j, unsigned short *out)
{
    const ARUint8 *r0 = im.data + (static_cast<size_t>(box.y + 2 * j) * im.w + box.x) * 3;
    const ARUint8 *r1 = r0 + static_cast<size_t>(im.w) * 3;
    const __m128i spread = _mm_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1);
    const __m128i zero = _mm_setzero_si128();
    const int bw = box.width / 2;
    int i = 0;
    for (; i + 1 < bw && box.x + 2 * i + 6 <= im.w; i += 2) {
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r0 + 6 * i)), spread);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r1 + 6 * i)), spread);
        const __m128i sum = _mm_add_epi64(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero));
        out[i] = static_cast<unsigned short>(_mm_extract_epi16(sum, 0));
        out[i + 1] = static_cast<unsigned short>(_mm_extract_epi16(sum, 4));
    }
    return i;
}
#endif

// The block sums of row j of blocks of `box` (box.width / 2 of them).
void blockSumRow(const Image &im, const cv::Rect &box, int j, unsigned short *row)
{
#ifdef AR_HAVE_X86
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
#endif
    int done = 0;
#ifdef AR_HAVE_X86
    if (ssse3) done = blockSumsSsse3(im, box, j, row);
#endif
    blockSumsScalar(im, box, done, box.width / 2, j, row);
}

} // namespace

void globalMask(const ARUint8 *image, int w, int h, int scale, int limit, std::vector<unsigned char> &mask)
{
    const int mw = w / scale, mh = h / scale;
    mask.resize(static_cast<size_t>(mw) * mh);
    if (scale == 2) {
        for (int y = 0; y < mh; y++) {
            const ARUint8 *p = image + static_cast<size_t>(2 * y) * w * 3;
            unsigned char *m = &mask[static_cast<size_t>(y) * mw];
            for (int x = 0; x < mw; x++, p += 6) m[x] = (p[0] + p[1] + p[2] <= limit) ? 255 : 0;
        }
    } else {
        threshold(image, mask.data(), static_cast<size_t>(w) * h, limit);
    }
}

// A frame whose background lies at the threshold binarises into noise:
// tens of thousands of specks whose outlines would cost up to 100 ms to
// trace. Such a mask changes value between neighbours at more than one
// pixel in speckleShare (counted on every fourth row); a clean frame with
// a few markers at a few hundred.
bool speckled(const unsigned char *m, int w, int h, const DetectParams::Outline &op)
{
    size_t changes = 0;
    for (int y = 0; y < h; y += 4) {
        const unsigned char *row = m + static_cast<size_t>(y) * w;
        unsigned count = 0;
        int x = 1;
#if defined(AR_HAVE_X86) && defined(__SSE2__)
        // 16 neighbour pairs at a time (SSE2 is part of x86-64): a 1 in
        // each byte that changes, summed by SAD (no popcount instruction
        // in the baseline).
        const __m128i one = _mm_set1_epi8(1), zero = _mm_setzero_si128();
        __m128i changed = zero;
        for (; x + 16 <= w; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x - 1));
            changed = _mm_add_epi64(changed, _mm_sad_epu8(_mm_andnot_si128(_mm_cmpeq_epi8(a, b), one), zero));
        }
        count += static_cast<unsigned>(_mm_cvtsi128_si32(changed) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(changed, changed)));
#endif
        for (; x < w; x++) count += row[x] != row[x - 1];
        changes += count;
    }
    return changes * 4 * op.speckleShare > static_cast<size_t>(w) * h;
}

namespace {

template <bool Max>
inline unsigned char pick(unsigned char a, unsigned char b)
{
    return Max ? std::max(a, b) : std::min(a, b);
}

// The largest (Max) or smallest value of the 3 x 3 pixels round each, in
// place; pixels outside the mask do not count. Along the rows into `tmp`,
// then down the columns back.
template <bool Max>
void filter3x3(unsigned char *m, int w, int h, std::vector<unsigned char> &tmp)
{
    tmp.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++) {
        const unsigned char *r = m + static_cast<size_t>(y) * w;
        unsigned char *o = tmp.data() + static_cast<size_t>(y) * w;
        if (w == 1) {
            o[0] = r[0];
            continue;
        }
        o[0] = pick<Max>(r[0], r[1]);
        int x = 1;
#if defined(AR_HAVE_X86) && defined(__SSE2__)
        for (; x + 17 <= w; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + x - 1));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + x));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + x + 1));
            const __m128i ab = Max ? _mm_max_epu8(a, b) : _mm_min_epu8(a, b);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + x), Max ? _mm_max_epu8(ab, c) : _mm_min_epu8(ab, c));
        }
#endif
        for (; x + 1 < w; x++) o[x] = pick<Max>(pick<Max>(r[x - 1], r[x]), r[x + 1]);
        o[w - 1] = pick<Max>(r[w - 2], r[w - 1]);
    }
    for (int y = 0; y < h; y++) {
        const unsigned char *up = tmp.data() + static_cast<size_t>(std::max(0, y - 1)) * w;
        const unsigned char *mid = tmp.data() + static_cast<size_t>(y) * w;
        const unsigned char *down = tmp.data() + static_cast<size_t>(std::min(h - 1, y + 1)) * w;
        unsigned char *o = m + static_cast<size_t>(y) * w;
        int x = 0;
#if defined(AR_HAVE_X86) && defined(__SSE2__)
        for (; x + 16 <= w; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(up + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mid + x));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(down + x));
            const __m128i ab = Max ? _mm_max_epu8(a, b) : _mm_min_epu8(a, b);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + x), Max ? _mm_max_epu8(ab, c) : _mm_min_epu8(ab, c));
        }
#endif
        for (; x < w; x++) o[x] = pick<Max>(pick<Max>(up[x], mid[x]), down[x]);
    }
}

} // namespace

// Fills light specks and then removes dark ones (3 x 3 closing, then
// opening): the outlines of anything at least 3 pixels thick keep their
// place, the noise goes. The same as cv::morphologyEx with a 3 x 3
// square, without its set-up and threads (the local masks are small).
void despeckle(cv::Mat &mask)
{
    thread_local std::vector<unsigned char> tmp;
    unsigned char *m = mask.data;
    const int w = mask.cols, h = mask.rows;
    filter3x3<true>(m, w, h, tmp);
    filter3x3<false>(m, w, h, tmp);
    filter3x3<false>(m, w, h, tmp);
    filter3x3<true>(m, w, h, tmp);
}

// Dark-pixel mask by local contrast, for where the global level leaves a
// border joined to its surround (paper in shadow below it). Only the part
// of `box` where it differs from the global threshold's (and round it) is
// kept, at half resolution; returns that part in image pixels, empty when
// there is none.
cv::Rect localThreshold(const Image &im, const cv::Rect &box, int limit, const std::vector<Candidate> &markers,
                        LocalBuffers &buf, std::vector<unsigned char> &mask, const DetectParams::Local &lp)
{
    const int tw = (box.width + localTile - 1) / localTile, th = (box.height + localTile - 1) / localTile;
    std::vector<unsigned short> &tmin = buf.tmin, &tmax = buf.tmax, &level = buf.level;
    std::vector<unsigned short> &rowMin = buf.rowMin, &rowMax = buf.rowMax;
    tmin.assign(static_cast<size_t>(tw) * th, 765);
    tmax.assign(static_cast<size_t>(tw) * th, 0);
    // B + G + R over the 2 x 2 blocks of the box (block (i, j): pixels 2i,
    // 2i + 1 of rows 2j, 2j + 1), read once for the levels, the tiles and
    // the mask.
    const int bw = box.width / 2, bh = box.height / 2;
    const cv::Rect blocks(box.x, box.y, 2 * bw, 2 * bh);
    std::vector<unsigned short> &sums = buf.sums;
    sums.resize(static_cast<size_t>(bw) * bh);
    // The even rows now, for the levels; the odd ones only where the mask
    // is made (the part searched may be much smaller than the box).
    for (int j = 0; j < bh; j += 2) blockSumRow(im, blocks, j, &sums[static_cast<size_t>(j) * bw]);
    auto blockSum = [&](int i, int j) -> int {
        if (j % 2 == 0) return sums[static_cast<size_t>(j) * bw + i];
        const ARUint8 *r0 = im.data + (static_cast<size_t>(box.y + 2 * j) * im.w + box.x + 2 * i) * 3;
        const ARUint8 *r1 = r0 + static_cast<size_t>(im.w) * 3;
        return r0[0] + r0[1] + r0[2] + r0[3] + r0[4] + r0[5] + r1[0] + r1[1] + r1[2] + r1[3] + r1[4] + r1[5];
    };
    // Extremes of 2 x 2 averages (sensor noise does not spread them much),
    // of every other such block in each direction.
    for (int j = 0; j < bh; j += 2) {
        unsigned short *mn = &tmin[static_cast<size_t>(2 * j / localTile) * tw];
        unsigned short *mx = &tmax[static_cast<size_t>(2 * j / localTile) * tw];
        const unsigned short *rowSums = &sums[static_cast<size_t>(j) * bw];
        for (int i = 0; i < bw; i += 2) {
            const unsigned short v = static_cast<unsigned short>((rowSums[i] + 2) / 4);
            const int t = 2 * i / localTile;
            mn[t] = std::min(mn[t], v);
            mx[t] = std::max(mx[t], v);
        }
    }
    // The markers already found (and a margin of paper round them) are no
    // paper in a shadow: their ink would otherwise set a level for the
    // dark surround beside them (a background near the threshold).
    for (const Candidate &c : markers) {
        double grown[4][2];
        double cx, cy;
        centreOf(c.corner, &cx, &cy);
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        for (int k = 0; k < 4; k++) {
            const double dx = c.corner[k][0] - cx, dy = c.corner[k][1] - cy;
            const double d = std::hypot(dx, dy);
            const double grow = d > 0 ? (d + lp.squareMargin) / d : 1.0;
            grown[k][0] = cx + dx * grow;
            grown[k][1] = cy + dy * grow;
            x0 = std::min(x0, grown[k][0]);
            x1 = std::max(x1, grown[k][0]);
            y0 = std::min(y0, grown[k][1]);
            y1 = std::max(y1, grown[k][1]);
        }
        const int tx0 = std::max(0, static_cast<int>(std::floor((x0 - box.x) / localTile)));
        const int tx1 = std::min(tw - 1, static_cast<int>(std::floor((x1 - box.x) / localTile)));
        const int ty0 = std::max(0, static_cast<int>(std::floor((y0 - box.y) / localTile)));
        const int ty1 = std::min(th - 1, static_cast<int>(std::floor((y1 - box.y) / localTile)));
        for (int ty = ty0; ty <= ty1; ty++) {
            for (int tx = tx0; tx <= tx1; tx++) {
                if (!insideQuad(grown, box.x + (tx + 0.5) * localTile, box.y + (ty + 0.5) * localTile)) continue;
                const size_t t = static_cast<size_t>(ty) * tw + tx;
                tmin[t] = 765;
                tmax[t] = 0;
            }
        }
    }
    level.assign(tmin.size(), 0);
    // Extremes of the 3 x 3 tiles round each: along the rows, then the
    // columns.
    rowMin.resize(tmin.size());
    rowMax.resize(tmax.size());
    for (int ty = 0; ty < th; ty++) {
        const size_t r = static_cast<size_t>(ty) * tw;
        for (int tx = 0; tx < tw; tx++) {
            const int l = std::max(0, tx - 1), h = std::min(tw - 1, tx + 1);
            rowMin[r + tx] = std::min(std::min(tmin[r + l], tmin[r + tx]), tmin[r + h]);
            rowMax[r + tx] = std::max(std::max(tmax[r + l], tmax[r + tx]), tmax[r + h]);
        }
    }
    int fx0 = tw, fy0 = th, fx1 = -1, fy1 = -1; // tiles where the levels differ
    for (int ty = 0; ty < th; ty++) {
        const size_t up = static_cast<size_t>(std::max(0, ty - 1)) * tw;
        const size_t down = static_cast<size_t>(std::min(th - 1, ty + 1)) * tw;
        for (int tx = 0; tx < tw; tx++) {
            const size_t t = static_cast<size_t>(ty) * tw + tx;
            const int a = std::min(std::min(rowMin[up + tx], rowMin[t]), rowMin[down + tx]);
            const int b = std::max(std::max(rowMax[up + tx], rowMax[t]), rowMax[down + tx]);
            if (b - a < lp.minContrast) {
                level[t] = static_cast<unsigned short>(limit + 1);
                continue;
            }
            // Shadows divide the light: the level lies midway in ratio
            // (ink against paper), which leaves paper in a shadow light.
            const int lv = static_cast<int>(std::sqrt(std::max(a, lp.floor) * static_cast<double>(b)));
            level[t] = static_cast<unsigned short>(lv);
            // Searched where much of the tile is dark for the global level
            // and light for the local one (paper in a shadow), not only the
            // blur of an edge.
            const int bandLo = lv, bandHi = limit + 1;
            if (bandLo >= bandHi || tmax[t] < bandLo || tmin[t] >= bandHi) continue;
            int between = 0, blocks = 0;
            constexpr int perTile = localTile / 2; // blocks along a tile
            for (int j = ty * perTile; j < std::min(bh, (ty + 1) * perTile); j++) {
                for (int i = tx * perTile; i < std::min(bw, (tx + 1) * perTile); i++) {
                    const int v = (blockSum(i, j) + 2) / 4;
                    between += v >= bandLo && v < bandHi;
                    blocks++;
                }
            }
            if (2 * between < blocks || blocks == 0) continue;
            fx0 = std::min(fx0, tx);
            fx1 = std::max(fx1, tx);
            fy0 = std::min(fy0, ty);
            fy1 = std::max(fy1, ty);
        }
    }
    if (fx1 < 0) return cv::Rect();
    // A shadow may cover part of a marker only: its lit part lies beside.
    const int pad = std::max(lp.reach, std::max(fx1 - fx0, fy1 - fy0) / 2 + 1);
    fx0 = std::max(0, fx0 - pad);
    fy0 = std::max(0, fy0 - pad);
    fx1 = std::min(tw - 1, fx1 + pad);
    fy1 = std::min(th - 1, fy1 + pad);
    const cv::Rect part = cv::Rect(box.x + fx0 * localTile, box.y + fy0 * localTile, (fx1 - fx0 + 1) * localTile,
                                   (fy1 - fy0 + 1) * localTile) &
                          box;
    // At half resolution (2 x 2 blocks, a quarter of the pixels to
    // threshold and trace): the squares it is for are found again on the
    // full image when their corners are refined.
    const int mw = part.width / 2, mh = part.height / 2;
    if (mw < 3 || mh < 3) return cv::Rect();
    mask.resize(static_cast<size_t>(mw) * mh);
    const int bx = (part.x - box.x) / 2, by = (part.y - box.y) / 2; // the part's first block
    for (int j = by + (by % 2 == 0 ? 1 : 0); j < by + mh; j += 2)
        blockSumRow(im, cv::Rect(part.x, box.y, 2 * mw, 2 * bh), j, &sums[static_cast<size_t>(j) * bw + bx]);
    // Each block against its tile's level (as a block sum), laid out along
    // the row once per row of tiles (the part starts on a tile).
    std::vector<unsigned short> &blockLevel = buf.blockLevel;
    blockLevel.resize(static_cast<size_t>(mw));
    int tileRow = -1;
    for (int y = 0; y < mh; y++) {
        const unsigned short *row = &sums[static_cast<size_t>(by + y) * bw + bx];
        unsigned char *m = &mask[static_cast<size_t>(y) * mw];
        const int ty = (part.y - box.y + 2 * y) / localTile;
        if (ty != tileRow) {
            tileRow = ty;
            const unsigned short *lv = &level[static_cast<size_t>(ty) * tw];
            for (int x = 0; x < mw; x++)
                blockLevel[static_cast<size_t>(x)] = static_cast<unsigned short>(4 * lv[(part.x - box.x + 2 * x) / localTile]);
        }
        const unsigned short *bl = blockLevel.data();
        int x = 0;
#if defined(AR_HAVE_X86) && defined(__SSE2__)
        // Sums and levels stay under 32768: a signed compare will do.
        for (; x + 16 <= mw; x += 16) {
            const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
            const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x + 8));
            const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bl + x));
            const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bl + x + 8));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(m + x),
                             _mm_packs_epi16(_mm_cmplt_epi16(s0, l0), _mm_cmplt_epi16(s1, l1)));
        }
#endif
        for (; x < mw; x++) m[x] = row[x] < bl[x] ? 255 : 0;
    }
    return cv::Rect(part.x, part.y, 2 * mw, 2 * mh);
}

} // namespace arlib
