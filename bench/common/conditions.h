// Conditions for rendered frames beyond the scene renderer's own: a
// shadow edge, linear motion blur, a colour cast, sensor noise and JPEG
// compression, applied in that order to a noiseless render; clutter
// backgrounds; and pattern files trained by fenlow-pattern --marker from
// a camera view. Shared by the tracking benchmark and the fitting program.
#ifndef FENLOW_BENCH_CONDITIONS_H
#define FENLOW_BENCH_CONDITIONS_H

#include <ar/arimage.h>

#include "scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace conditions {

inline double uniform(std::mt19937 &g, double a, double b) { return std::uniform_real_distribution<double>(a, b)(g); }

// What is done to a noiseless render, in this order.
struct Effects {
    // A straight shadow edge: pixels where nx x + ny y > c are lit by
    // `gain`, over a soft edge `soft` px wide.
    bool shadow = false;
    double nx = 1, ny = 0, c = 0, gain = 1, soft = 2;
    // Linear motion blur: the picture averaged along a line this long (px)
    // at this angle (radians).
    double motion = 0, motionAngle = 0;
    // Gains of the B, G, R channels (a warm cast lowers blue, a cold one red).
    double cast[3] = {1, 1, 1};
    double noise = 0;   // sensor noise sigma, grey levels
    int jpeg = 0;       // JPEG quality, 0: none
    uint32_t seed = 1;  // for the noise
};

// Renders the planes noiselessly, then applies `e`. `scratch`: a folder
// for the JPEG round trip.
inline std::vector<unsigned char> render(const ARParam &cam, const std::vector<ScenePlane> &planes,
                                         const std::vector<SceneOccluder> &occluders, SceneOptions options,
                                         const Effects &e, const std::string &scratch)
{
    options.noiseSigma = 0;
    const std::vector<unsigned char> img = sceneRender(cam, planes, occluders, options);
    const int w = cam.xsize, h = cam.ysize;
    std::vector<float> grey(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < grey.size(); i++) grey[i] = img[i * 3];
    if (e.shadow) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const double t = std::clamp((e.nx * x + e.ny * y - e.c) / std::max(e.soft, 1e-3) + 0.5, 0.0, 1.0);
                grey[static_cast<size_t>(y) * w + x] *= static_cast<float>(1 + (e.gain - 1) * t);
            }
    }
    if (e.motion >= 1) {
        const int taps = static_cast<int>(std::ceil(e.motion)) + 1;
        const double dx = std::cos(e.motionAngle), dy = std::sin(e.motionAngle);
        std::vector<float> out(grey.size());
        auto at = [&](double x, double y) {
            x = std::clamp(x, 0.0, w - 1.001);
            y = std::clamp(y, 0.0, h - 1.001);
            const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
            const double fx = x - x0, fy = y - y0;
            const float *p = &grey[static_cast<size_t>(y0) * w + x0];
            return (p[0] * (1 - fx) + p[1] * fx) * (1 - fy) + (p[w] * (1 - fx) + p[w + 1] * fx) * fy;
        };
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                double sum = 0;
                for (int k = 0; k < taps; k++) {
                    const double s = (k / static_cast<double>(taps - 1) - 0.5) * e.motion;
                    sum += at(x + s * dx, y + s * dy);
                }
                out[static_cast<size_t>(y) * w + x] = static_cast<float>(sum / taps);
            }
        grey.swap(out);
    }
    std::mt19937 gen(e.seed);
    std::normal_distribution<double> noise(0.0, std::max(e.noise, 1e-9));
    std::vector<unsigned char> bgr(grey.size() * 3);
    for (size_t i = 0; i < grey.size(); i++)
        for (int c = 0; c < 3; c++) {
            const double v = grey[i] * e.cast[c] + (e.noise > 0 ? noise(gen) : 0.0);
            bgr[i * 3 + c] = static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
        }
    if (e.jpeg > 0) {
        const std::string path = scratch + "/frame.jpg";
        int jw = 0, jh = 0;
        ARUint8 *back = nullptr;
        if (arUtilImageSaveJpeg(path.c_str(), bgr.data(), w, h, e.jpeg) == 0 &&
            (back = arUtilImageLoad(path.c_str(), &jw, &jh)) != nullptr && jw == w && jh == h)
            std::copy(back, back + bgr.size(), bgr.begin());
        std::free(back);
        std::remove(path.c_str());
    }
    return bgr;
}

// Photo-like clutter: shaded shapes of every grey, some dark and square.
inline SceneTexture photoClutter(std::mt19937 &g, int w, int h)
{
    SceneTexture t;
    t.width = w;
    t.height = h;
    t.smooth = true;
    std::vector<float> img(static_cast<size_t>(w) * h);
    const double a = uniform(g, 60, 200), gx = uniform(g, -0.15, 0.15), gy = uniform(g, -0.15, 0.15);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) img[static_cast<size_t>(y) * w + x] = static_cast<float>(a + gx * x + gy * y);
    for (int k = 0; k < 60; k++) {
        const double cx = uniform(g, 0, w), cy = uniform(g, 0, h), rx = uniform(g, 4, 70), ry = uniform(g, 4, 70);
        const double ang = uniform(g, 0, M_PI), c = std::cos(ang), s = std::sin(ang);
        const float val = static_cast<float>(uniform(g, 0, 1) < 0.3 ? uniform(g, 5, 60) : uniform(g, 40, 250));
        const bool box = (k % 2) == 0;
        const int r = static_cast<int>(std::max(rx, ry)) + 2;
        for (int y = std::max(0, static_cast<int>(cy) - r); y < std::min(h, static_cast<int>(cy) + r); y++)
            for (int x = std::max(0, static_cast<int>(cx) - r); x < std::min(w, static_cast<int>(cx) + r); x++) {
                const double dx = x - cx, dy = y - cy, u = (c * dx + s * dy) / rx, v = (-s * dx + c * dy) / ry;
                const bool in = box ? (std::fabs(u) <= 1 && std::fabs(v) <= 1) : (u * u + v * v <= 1);
                if (in) img[static_cast<size_t>(y) * w + x] = val;
            }
    }
    t.pixels.resize(img.size());
    for (size_t i = 0; i < img.size(); i++) t.pixels[i] = static_cast<unsigned char>(std::clamp(img[i], 0.0f, 255.0f));
    return t;
}

// Text-like clutter: lines of blocky glyphs of many sizes on a page.
inline SceneTexture textClutter(std::mt19937 &g, int w, int h, int ink = 30, int paper = 215)
{
    SceneTexture t;
    t.width = w;
    t.height = h;
    t.pixels.assign(static_cast<size_t>(w) * h, static_cast<unsigned char>(paper));
    int y = static_cast<int>(uniform(g, 2, 10));
    while (y < h - 4) {
        const int cell = static_cast<int>(uniform(g, 1, 7));
        int x = static_cast<int>(uniform(g, 2, 20));
        while (x < w - 6 * cell) {
            if (uniform(g, 0, 1) < 0.15) {
                x += 4 * cell; // space between words
                continue;
            }
            for (int gy = 0; gy < 7; gy++)
                for (int gx = 0; gx < 5; gx++)
                    if (uniform(g, 0, 1) < 0.45)
                        for (int py = 0; py < cell; py++)
                            for (int px = 0; px < cell; px++) {
                                const int yy = y + gy * cell + py, xx = x + gx * cell + px;
                                if (yy < h && xx < w) t.pixels[static_cast<size_t>(yy) * w + xx] = static_cast<unsigned char>(ink);
                            }
            x += 6 * cell;
        }
        y += 9 * cell + static_cast<int>(uniform(g, 0, 6));
    }
    return t;
}

// Runs a program with `args` (args[0] its path; its output to `log`);
// true when it exited with 0.
inline bool runTool(std::vector<std::string> args, const std::string &log)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A pattern file made by `patternTool --marker` from the picture `bgr`
// (w x h), cropped round the quad `corners` with `margin` sides of
// paper and saved as JPEG of `quality` first (a user's photo). Written to
// `out`; true when the tool succeeded.
inline bool trainPattern(const std::string &patternTool, const std::vector<unsigned char> &bgr, int w, int h,
                         const double corners[4][2], double margin, int quality, const std::string &scratch,
                         const std::string &out)
{
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9, side = 0;
    for (int i = 0; i < 4; i++) {
        x0 = std::min(x0, corners[i][0]), x1 = std::max(x1, corners[i][0]);
        y0 = std::min(y0, corners[i][1]), y1 = std::max(y1, corners[i][1]);
        side += std::hypot(corners[i][0] - corners[(i + 1) % 4][0], corners[i][1] - corners[(i + 1) % 4][1]) / 4;
    }
    const int cx0 = std::max(0, static_cast<int>(x0 - margin * side)), cy0 = std::max(0, static_cast<int>(y0 - margin * side));
    const int cx1 = std::min(w, static_cast<int>(x1 + margin * side) + 1), cy1 = std::min(h, static_cast<int>(y1 + margin * side) + 1);
    if (cx1 <= cx0 || cy1 <= cy0) return false;
    std::vector<unsigned char> crop;
    for (int y = cy0; y < cy1; y++)
        crop.insert(crop.end(), bgr.begin() + (static_cast<size_t>(y) * w + cx0) * 3,
                    bgr.begin() + (static_cast<size_t>(y) * w + cx1) * 3);
    const std::string view = scratch + "/view.jpg", log = scratch + "/log";
    const bool ok = arUtilImageSaveJpeg(view.c_str(), crop.data(), cx1 - cx0, cy1 - cy0, quality) == 0 &&
                    runTool({patternTool, "--marker", "-o", out, view}, log);
    std::remove(view.c_str());
    std::remove(log.c_str());
    return ok;
}

} // namespace conditions

#endif
