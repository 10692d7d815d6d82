// Camera parameters: the 136-byte big-endian file records, the lens
// distortion model, resizing and printing.
#include <ar/ar.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Turns camera records between file bytes and ARParam structs, and maps single points between
// ideal and observed coordinates. Loading and saving first gather their variable arguments into
// one list, then run each record through the byte helpers: loading decodes and checks every record
// before it touches the caller's structs, saving encodes them all before it opens the file. The
// two point functions use only the four distortion numbers and are inverses of each other, the
// second by iteration. No state is kept between calls, and the int results are 0 for success and
// -1 for failure.
constexpr size_t recordSize = 136;
// Larger images than this are taken as a corrupt file.
constexpr int maxImageSide = 1 << 16;

// Most significant byte first, whatever the machine's own order: 00 00 02 80 gives 2 * 256 + 128 =
// 640. `bytes` may be at most 8, or the leading ones are shifted out.
uint64_t readBig(const unsigned char *p, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++) v = (v << 8) | p[i];
    return v;
}

// Fills from the last byte backwards, as the low byte of `v` comes off first; bits above `bytes`
// bytes are dropped.
void writeBig(unsigned char *p, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; i--) {
        p[i] = static_cast<unsigned char>(v & 0xff);
        v >>= 8;
    }
}

// The bits are copied, not converted: the file holds the double's own 64-bit pattern, and memcpy
// reads it without breaking the aliasing rules.
double readDouble(const unsigned char *p)
{
    uint64_t bits = readBig(p, 8);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

void writeDouble(unsigned char *p, double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    writeBig(p, bits, 8);
}

// Decodes one record; false when its numbers make no sense: a side of 0 or
// below or over 65536, a number that is not finite, a distortion scale of
// 0. Such a file would give nonsense or divide by zero downstream.
bool decodeRecord(const unsigned char *p, ARParam *out)
{
    ARParam r;
    // Through 32 bits unsigned to signed, so that FF FF FF FF becomes -1 and fails the range check
    // below instead of passing as a huge size.
    r.xsize = static_cast<int32_t>(static_cast<uint32_t>(readBig(p, 4)));
    r.ysize = static_cast<int32_t>(static_cast<uint32_t>(readBig(p + 4, 4)));
    // Layout: two 4-byte sides, twelve doubles row by row from byte 8, four distortion doubles
    // from 8 + 96 = 104, ending at 136. encodeRecord must use the same offsets.
    for (int i = 0; i < 12; i++) r.mat[i / 4][i % 4] = readDouble(p + 8 + 8 * i);
    for (int i = 0; i < 4; i++) r.dist_factor[i] = readDouble(p + 104 + 8 * i);
    if (r.xsize <= 0 || r.ysize <= 0 || r.xsize > maxImageSide || r.ysize > maxImageSide) return false;
    for (int i = 0; i < 12; i++) {
        if (!std::isfinite(r.mat[i / 4][i % 4])) return false;
    }
    for (double d : r.dist_factor) {
        if (!std::isfinite(d)) return false;
    }
    if (r.dist_factor[3] == 0.0) return false; // the scale divides
    *out = r;
    return true;
}

// The mirror of decodeRecord; `p` must have room for recordSize bytes.
void encodeRecord(const ARParam &r, unsigned char *p)
{
    writeBig(p, static_cast<uint32_t>(r.xsize), 4);
    writeBig(p + 4, static_cast<uint32_t>(r.ysize), 4);
    for (int i = 0; i < 12; i++) writeDouble(p + 8 + 8 * i, r.mat[i / 4][i % 4]);
    for (int i = 0; i < 4; i++) writeDouble(p + 104 + 8 * i, r.dist_factor[i]);
}

// The records of a load or a save: `first`, then num - 1 more from `ap`.
// False when num < 1 or any of them is null.
bool collectRecords(int num, ARParam *first, va_list ap, std::vector<ARParam *> &records)
{
    // Tested before va_arg is used. The caller must have passed exactly num - 1 further ARParam
    // pointers, as the list itself carries no count.
    if (num < 1) return false;
    records.assign(1, first);
    for (int i = 1; i < num; i++) records.push_back(va_arg(ap, ARParam *));
    for (const ARParam *r : records) {
        if (r == nullptr) return false;
    }
    return true;
}

} // namespace

extern "C" int arParamLoad(const char *filename, int num, ARParam *param, ...)
{
    if (filename == nullptr) return -1;
    std::vector<ARParam *> targets;
    va_list ap;
    va_start(ap, param);
    const bool ok = collectRecords(num, param, ap, targets);
    va_end(ap);
    if (!ok) return -1;

    FILE *f = std::fopen(filename, "rb");
    if (f == nullptr) return -1;
    // Decoded here first, so that a short file or a bad record, even the last, leaves all the
    // caller's structs as they were.
    std::vector<ARParam> loaded(static_cast<size_t>(num));
    unsigned char buf[recordSize];
    bool read = true;
    for (int i = 0; i < num && read; i++) {
        read = std::fread(buf, 1, recordSize, f) == recordSize && decodeRecord(buf, &loaded[static_cast<size_t>(i)]);
    }
    std::fclose(f);
    if (!read) return -1;
    for (int i = 0; i < num; i++) *targets[static_cast<size_t>(i)] = loaded[static_cast<size_t>(i)];
    return 0;
}

extern "C" int arParamSave(const char *filename, int num, ARParam *param, ...)
{
    if (filename == nullptr) return -1;
    std::vector<ARParam *> sources;
    va_list ap;
    va_start(ap, param);
    const bool ok = collectRecords(num, param, ap, sources);
    va_end(ap);
    if (!ok) return -1;
    std::vector<unsigned char> bytes(recordSize * sources.size());
    // Encoded before the file is opened, since "wb" empties an existing file at once.
    for (size_t i = 0; i < sources.size(); i++) encodeRecord(*sources[i], &bytes[i * recordSize]);
    FILE *f = std::fopen(filename, "wb");
    if (f == nullptr) return -1;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may only reach the disk at fclose, so its result counts too; it stands first
    // in the && so that the file is closed even after a failed write.
    written = (std::fclose(f) == 0) && written;
    return written ? 0 : -1;
}

// Null pointers and a source width of 0 (the scale would divide by it) give
// -1.
extern "C" int arParamChangeSize(ARParam *source, int xsize, int ysize, ARParam *newparam)
{
    if (source == nullptr || newparam == nullptr || source->xsize == 0) return -1;
    // Worked on as a copy, so `source` and `newparam` may be the same struct.
    ARParam r = *source;
    // The widths alone give the scale, used for both image rows of the matrix; `ysize` is just
    // stored. The third row stays, being the divisor of the projection.
    const double scale = static_cast<double>(xsize) / source->xsize;
    for (int i = 0; i < 4; i++) {
        r.mat[0][i] *= scale;
        r.mat[1][i] *= scale;
    }
    r.dist_factor[0] *= scale;
    r.dist_factor[1] *= scale;
    // Keeps the distortion the same relative to the image: from 640 to 320 wide, distances from
    // the centre halve and their squares quarter, so the factor grows by 1 / 0.25 = 4.
    r.dist_factor[2] /= scale * scale;
    r.xsize = xsize;
    r.ysize = ysize;
    *newparam = r;
    return 0;
}

extern "C" int arParamDisp(ARParam *param)
{
    if (param == nullptr) return -1;
    std::printf("--------------------------------------\n");
    std::printf("SIZE = %d, %d\n", param->xsize, param->ysize);
    std::printf("Distortion factor = %f %f %f %f\n", param->dist_factor[0], param->dist_factor[1],
                param->dist_factor[2], param->dist_factor[3]);
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 4; i++) std::printf("%7.5f ", param->mat[j][i]);
        std::printf("\n");
    }
    std::printf("--------------------------------------\n");
    return 0;
}

// Moves a point along its ray from the distortion centre by the factor 1 - p r^2, with r taken
// after scaling. With centre (320, 240), factor 100 (p = 1e-6) and scale 1, the ideal point (420,
// 240) has r = 100, d = 0.99, and lands on (419, 240).
extern "C" int arParamIdeal2Observ(const double dist_factor[4], double ix, double iy, double *ox, double *oy)
{
    const double x0 = dist_factor[0], y0 = dist_factor[1];
    const double p = dist_factor[2] / 100000000.0, sc = dist_factor[3];
    const double dx = (ix - x0) * sc, dy = (iy - y0) * sc;
    if (dx == 0.0 && dy == 0.0) {
        *ox = x0;
        *oy = y0;
        return 0;
    }
    const double d = 1.0 - p * (dx * dx + dy * dy);
    *ox = dx * d + x0;
    *oy = dy * d + y0;
    return 0;
}

extern "C" int arParamObserv2Ideal(const double dist_factor[4], double ox, double oy, double *ix, double *iy)
{
    const double x0 = dist_factor[0], y0 = dist_factor[1];
    const double p = dist_factor[2] / 100000000.0, sc = dist_factor[3];
    const double qx = ox - x0, qy = oy - y0;
    const double q = std::sqrt(qx * qx + qy * qy);
    double px = qx, py = qy;
    // At the centre there is no direction to scale and the division by q below would fail; without
    // distortion r equals q already.
    if (q > 0.0 && p != 0.0) {
        // Newton on (1 - p r^2) r = q, until it stops moving; from the
        // first-order inverse, which saves about two steps.
        const double first = p * q * q;
        // For the observed distance 99 of the point (419, 240), with p = 1e-6, `first` is 0.009801
        // and the start 99.9703, close to the answer 100. Where the correction is a quarter or
        // more the estimate is too rough, and q itself is the start.
        double r = std::fabs(first) < 0.25 ? q * (1.0 + first) : q;
        // The bound ends the loop when the steps do not settle; the last r is then used.
        for (int i = 0; i < 50; i++) {
            const double f = r - p * r * r * r - q;
            const double df = 1.0 - 3.0 * p * r * r;
            // The curve is flat at r = 1 / sqrt(3p), where a Newton step would divide by zero.
            if (df == 0.0) break;
            const double step = f / df;
            r -= step;
            if (std::fabs(step) <= 1e-12 * (1.0 + r)) break;
        }
        // Only the length changes from q to r, not the direction. The result still includes the
        // scale, which is divided out last, the reverse of the order in arParamIdeal2Observ.
        px = qx * r / q;
        py = qy * r / q;
    }
    *ix = px / sc + x0;
    *iy = py / sc + y0;
    return 0;
}
