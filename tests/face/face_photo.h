// The real portrait the face tests use (data/README.md) and pictures made
// from it: features marked in colour, turned, scaled, two faces side by side.
#ifndef FENLOW_TESTS_FACE_PHOTO_H
#define FENLOW_TESTS_FACE_PHOTO_H

#include <ar/arimage.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

struct Photo {
    int width = 0, height = 0;
    std::vector<unsigned char> bgr;
    unsigned char *at(int x, int y) { return &bgr[((size_t)y * width + x) * 3]; }
    const unsigned char *at(int x, int y) const { return &bgr[((size_t)y * width + x) * 3]; }
};

// Iris centres (the viewer's left eye first) and the mouth's middle in the
// photo, pixel centres at whole numbers.
const double photoLeftIris[2] = {93, 100.5};
const double photoRightIris[2] = {137, 102};
const double photoMouth[2] = {114, 145};

inline Photo loadPhoto(const std::string &path)
{
    Photo p;
    unsigned char *data = arUtilImageLoad(path.c_str(), &p.width, &p.height);
    if (data) {
        p.bgr.assign(data, data + (size_t)p.width * p.height * 3);
        std::free(data);
    }
    return p;
}

inline Photo testPhoto()
{
    return loadPhoto(std::string(FENLOW_SOURCE_DIR) + "/tests/face/data/astronaut-face.png");
}

inline bool savePhoto(const std::string &path, const Photo &p)
{
    return arUtilImageSave(path.c_str(), p.bgr.data(), p.width, p.height) == 0;
}

// Colours the pixels within `radius` of a point with the pure colour of
// channel `channel` (0 blue, 1 green, 2 red), keeping each pixel's
// brightness as far as that colour reaches it: the eye detectors see only
// brightness, so they see the eyes much as they were.
inline void colourSpot(Photo &p, const double centre[2], double radius, int channel)
{
    static const double weight[3] = {0.114, 0.587, 0.299};
    for (int y = (int)(centre[1] - radius) - 1; y <= (int)(centre[1] + radius) + 1; y++) {
        for (int x = (int)(centre[0] - radius) - 1; x <= (int)(centre[0] + radius) + 1; x++) {
            if (std::hypot(x - centre[0], y - centre[1]) > radius)
                continue;
            unsigned char *px = p.at(x, y);
            double luma = weight[0] * px[0] + weight[1] * px[1] + weight[2] * px[2];
            for (int c = 0; c < 3; c++)
                px[c] = c == channel ? (unsigned char)std::min(255.0, luma / weight[c]) : 0;
        }
    }
}

// The test photo (or a picture made from it without moving its features)
// with the left iris red, the right iris blue and the mouth bright green.
inline Photo marked(Photo p)
{
    if (p.width < 240 || p.height < 240)
        return p;
    colourSpot(p, photoLeftIris, 2.5, 2);
    colourSpot(p, photoRightIris, 2.5, 0);
    for (int y = -2; y <= 2; y++)
        for (int x = -3; x <= 3; x++) {
            unsigned char *px = p.at((int)photoMouth[0] + x, (int)photoMouth[1] + y);
            px[0] = px[2] = 0;
            px[1] = 255;
        }
    return p;
}

// The marks, as they come out of resampling, compression and drawing.
inline bool isLeftIris(int r, int g, int b) { return r > 80 && r > 3 * g && r > 3 * b; }
inline bool isRightIris(int r, int g, int b) { return b > 100 && b > 2 * r && b > 2 * g; }
inline bool isMouth(int r, int g, int b) { return g > 150 && g > 2 * r && g > 2 * b; }

// The photo scaled by `scale` and turned by `degrees` (clockwise on the
// screen) about its centre, onto a grey picture of the given size.
inline Photo turned(const Photo &p, double scale, double degrees, int width, int height)
{
    Photo out;
    out.width = width;
    out.height = height;
    out.bgr.assign((size_t)width * height * 3, 128);
    const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            double dx = (x - (width - 1) / 2.0) / scale, dy = (y - (height - 1) / 2.0) / scale;
            double sx = (p.width - 1) / 2.0 + c * dx + s * dy, sy = (p.height - 1) / 2.0 - s * dx + c * dy;
            int x0 = (int)std::floor(sx), y0 = (int)std::floor(sy);
            if (x0 < 0 || y0 < 0 || x0 + 1 >= p.width || y0 + 1 >= p.height)
                continue;
            double fx = sx - x0, fy = sy - y0;
            for (int k = 0; k < 3; k++) {
                double v = (p.at(x0, y0)[k] * (1 - fx) + p.at(x0 + 1, y0)[k] * fx) * (1 - fy) +
                           (p.at(x0, y0 + 1)[k] * (1 - fx) + p.at(x0 + 1, y0 + 1)[k] * fx) * fy;
                out.at(x, y)[k] = (unsigned char)std::lround(v);
            }
        }
    }
    return out;
}

// The mean of each n x n block.
inline Photo shrunk(const Photo &p, int n)
{
    Photo out;
    out.width = p.width / n;
    out.height = p.height / n;
    out.bgr.resize((size_t)out.width * out.height * 3);
    for (int y = 0; y < out.height; y++)
        for (int x = 0; x < out.width; x++)
            for (int k = 0; k < 3; k++) {
                int sum = 0;
                for (int j = 0; j < n; j++)
                    for (int i = 0; i < n; i++)
                        sum += p.at(x * n + i, y * n + j)[k];
                out.at(x, y)[k] = (unsigned char)(sum / (n * n));
            }
    return out;
}

// The part from (x, y), width x height.
inline Photo cropped(const Photo &p, int x, int y, int width, int height)
{
    Photo out;
    out.width = width;
    out.height = height;
    for (int j = 0; j < height; j++)
        out.bgr.insert(out.bgr.end(), p.at(x, y + j), p.at(x, y + j) + (size_t)width * 3);
    return out;
}

// Two pictures side by side, tops aligned, on grey.
inline Photo sideBySide(const Photo &a, const Photo &b)
{
    Photo out;
    out.width = a.width + b.width;
    out.height = std::max(a.height, b.height);
    out.bgr.assign((size_t)out.width * out.height * 3, 150);
    for (int y = 0; y < a.height; y++)
        std::copy(a.at(0, y), a.at(0, y) + (size_t)a.width * 3, out.at(0, y));
    for (int y = 0; y < b.height; y++)
        std::copy(b.at(0, y), b.at(0, y) + (size_t)b.width * 3, out.at(a.width, y));
    return out;
}

#endif
