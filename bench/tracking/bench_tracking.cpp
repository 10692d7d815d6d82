// Tracking benchmark: renders frames with exact ground truth, runs the
// marker library on them and measures detection, accuracy, stability and
// speed against the quality bar.
#include <ar/ar.h>
#include <ar/arimage.h>
#include <ar/artracker.h>

#include "designs.h"
#include "scene.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMarkerWidth = 80.0;
constexpr int kThreshold = 100;
constexpr int kInk = 30;
constexpr int kPaper = 215;

bool quick = false;
bool verbose = false;
std::string saveDir; // frames with a miss go here when set
ARParam camera;                       // the 640x480 camera
ARTracker *tracker = nullptr;         // with the designs' patterns
std::vector<int> designIds;           // pattern id of each design
std::vector<SceneTexture> designTextures;

struct Truth {
    int id;                 // pattern id, -1 for unregistered look-alikes
    double pose[3][4];
    double corners[4][2];   // observed: top-left, top-right, bottom-right, bottom-left
    double centre[2];
    double side;            // mean side in pixels
    double distance;        // from the camera to the marker's centre, mm
    double viewAngle;       // degrees between the marker's normal and the line of sight
    bool cornerCovered = false;
};

struct Frame {
    std::vector<unsigned char> image;
    std::vector<Truth> truth;
};

// Everything a scene needs to stay alive while it renders.
struct Scene {
    std::vector<SceneTexture> textures; // extra textures (look-alikes, squares)
    std::vector<ScenePlane> planes;
    std::vector<SceneOccluder> occluders;
    SceneOptions options;
    std::vector<Truth> truth;
};

double uniform(std::mt19937 &g, double a, double b)
{
    return std::uniform_real_distribution<double>(a, b)(g);
}

void fillTruth(const ARParam &cam, Truth &t)
{
    sceneMarkerCorners(cam, t.pose, kMarkerWidth, t.corners);
    sceneProject(cam, t.pose, 0, 0, 0, &t.centre[0], &t.centre[1]);
    t.side = 0;
    for (int i = 0; i < 4; i++)
        t.side += std::hypot(t.corners[i][0] - t.corners[(i + 1) % 4][0], t.corners[i][1] - t.corners[(i + 1) % 4][1]) / 4;
    double len = std::sqrt(t.pose[0][3] * t.pose[0][3] + t.pose[1][3] * t.pose[1][3] + t.pose[2][3] * t.pose[2][3]);
    double cosine = -(t.pose[0][2] * t.pose[0][3] + t.pose[1][2] * t.pose[1][3] + t.pose[2][2] * t.pose[2][3]) / len;
    t.distance = len;
    t.viewAngle = std::acos(std::clamp(cosine, -1.0, 1.0)) * 180 / kPi;
}

// Makes a pose built about the optical axis (tilt from the axis, `distance`
// as depth) one whose tilt and distance are measured along the line of
// sight: moves the marker out along its ray to that distance and turns the
// camera's z axis onto the ray. Off-centre markers are otherwise seen up to
// about 25 degrees more obliquely than their tilt, and from further away.
void alongLineOfSight(double pose[3][4])
{
    double len = std::sqrt(pose[0][3] * pose[0][3] + pose[1][3] * pose[1][3] + pose[2][3] * pose[2][3]);
    double d[3] = {pose[0][3] / len, pose[1][3] / len, pose[2][3] / len};
    double distance = pose[2][3];
    for (int i = 0; i < 3; i++) pose[i][3] = d[i] * distance;
    double s = std::hypot(d[0], d[1]), c = d[2];
    if (s < 1e-12) return;
    double k[3] = {-d[1] / s, d[0] / s, 0}; // axis z x d, normalised
    double q[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) q[i][j] = (i == j ? c : 0) + (1 - c) * k[i] * k[j];
    q[0][2] += s * k[1];
    q[1][2] -= s * k[0];
    q[2][0] -= s * k[1];
    q[2][1] += s * k[0];
    double r[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r[i][j] = q[i][0] * pose[0][j] + q[i][1] * pose[1][j] + q[i][2] * pose[2][j];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) pose[i][j] = r[i][j];
}

bool cornersInside(const ARParam &cam, const double c[4][2], double margin)
{
    for (int i = 0; i < 4; i++)
        if (c[i][0] < margin || c[i][1] < margin || c[i][0] > cam.xsize - 1 - margin || c[i][1] > cam.ysize - 1 - margin)
            return false;
    return true;
}

// A random pose at `distance` with the given tilt whose marker lies inside
// the frame and away from the other markers' centres.
bool randomPose(std::mt19937 &g, const ARParam &cam, double distance, double tilt, const std::vector<Truth> &others,
                double pose[3][4], bool fromLineOfSight = true)
{
    for (int attempt = 0; attempt < 200; attempt++) {
        double u = uniform(g, 0.1, 0.9) * cam.xsize, v = uniform(g, 0.1, 0.9) * cam.ysize;
        scenePoseAt(cam, u, v, distance, tilt, uniform(g, 0, 360), uniform(g, 0, 360), pose);
        if (fromLineOfSight) alongLineOfSight(pose);
        double c[4][2];
        sceneMarkerCorners(cam, pose, kMarkerWidth, c);
        if (!cornersInside(cam, c, 6)) continue;
        double side = std::hypot(c[0][0] - c[1][0], c[0][1] - c[1][1]);
        bool apart = true;
        for (const Truth &o : others)
            if (std::hypot(o.centre[0] - u, o.centre[1] - v) < 1.2 * (o.side + side)) apart = false;
        if (apart) return true;
    }
    return false;
}

// Marker planes are drawn with their paper sheet; `tex` must outlive the render.
void addMarker(Scene &s, const ARParam &cam, const SceneTexture &tex, int id, const double pose[3][4])
{
    s.planes.push_back(sceneMarkerPlane(tex, pose, kMarkerWidth));
    Truth t{};
    t.id = id;
    std::memcpy(t.pose, pose, sizeof t.pose);
    fillTruth(cam, t);
    s.truth.push_back(t);
}

// Photo-like clutter: shaded shapes of every grey, some dark and square.
SceneTexture photoClutter(std::mt19937 &g, int w, int h)
{
    SceneTexture t;
    t.width = w;
    t.height = h;
    t.smooth = true;
    std::vector<float> img(static_cast<size_t>(w) * h);
    double a = uniform(g, 60, 200), gx = uniform(g, -0.15, 0.15), gy = uniform(g, -0.15, 0.15);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) img[static_cast<size_t>(y) * w + x] = static_cast<float>(a + gx * x + gy * y);
    for (int k = 0; k < 60; k++) {
        double cx = uniform(g, 0, w), cy = uniform(g, 0, h), rx = uniform(g, 4, 70), ry = uniform(g, 4, 70);
        double ang = uniform(g, 0, kPi), c = std::cos(ang), s = std::sin(ang);
        float val = static_cast<float>(uniform(g, 0, 1) < 0.3 ? uniform(g, 5, 60) : uniform(g, 40, 250));
        bool box = (k % 2) == 0;
        int r = static_cast<int>(std::max(rx, ry)) + 2;
        for (int y = std::max(0, static_cast<int>(cy) - r); y < std::min(h, static_cast<int>(cy) + r); y++)
            for (int x = std::max(0, static_cast<int>(cx) - r); x < std::min(w, static_cast<int>(cx) + r); x++) {
                double dx = x - cx, dy = y - cy, u = (c * dx + s * dy) / rx, v = (-s * dx + c * dy) / ry;
                bool in = box ? (std::fabs(u) <= 1 && std::fabs(v) <= 1) : (u * u + v * v <= 1);
                if (in) img[static_cast<size_t>(y) * w + x] = val;
            }
    }
    t.pixels.resize(img.size());
    for (size_t i = 0; i < img.size(); i++) t.pixels[i] = static_cast<unsigned char>(std::clamp(img[i], 0.0f, 255.0f));
    return t;
}

// Text-like clutter: lines of blocky glyphs of many sizes on a page.
SceneTexture textClutter(std::mt19937 &g, int w, int h)
{
    SceneTexture t;
    t.width = w;
    t.height = h;
    t.pixels.assign(static_cast<size_t>(w) * h, kPaper);
    int y = static_cast<int>(uniform(g, 2, 10));
    while (y < h - 4) {
        int cell = static_cast<int>(uniform(g, 1, 7));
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
                                int yy = y + gy * cell + py, xx = x + gx * cell + px;
                                if (yy < h && xx < w) t.pixels[static_cast<size_t>(yy) * w + xx] = kInk;
                            }
            x += 6 * cell;
        }
        y += 9 * cell + static_cast<int>(uniform(g, 0, 6));
    }
    return t;
}

// ---------------------------------------------------------------- library runs

struct Detection {
    ARMarkerInfo info;
    double conv[3][4];
    bool posed;
};

struct RunResult {
    std::vector<Detection> dets;
    double ms;
};

// Detection plus pose of every identified square, as the program does.
void runLibrary(const Frame &f, RunResult &r, bool resetHistory)
{
    r.dets.clear();
    if (resetHistory) arTrackerResetHistory(tracker);
    auto t0 = std::chrono::steady_clock::now();
    ARMarkerInfo *info = nullptr;
    int num = 0;
    if (arTrackerDetect(tracker, f.image.data(), kThreshold, &info, &num) < 0) num = 0;
    double center[2] = {0, 0};
    for (int i = 0; i < num; i++) {
        Detection d{};
        d.info = info[i];
        if (d.info.id >= 0) d.posed = arTrackerGetTransMat(tracker, &d.info, center, kMarkerWidth, d.conv) >= 0;
        r.dets.push_back(d);
    }
    r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Independent frame: history cleared; best of five timings, since other
// processes share the machine.
void runIndependent(const Frame &f, RunResult &r)
{
    double best = 1e300;
    for (int k = 0; k < 5; k++) {
        runLibrary(f, r, true);
        best = std::min(best, r.ms);
    }
    r.ms = best;
}

// ---------------------------------------------------------------- statistics

double rotationAngleDeg(const double a[3][4], const double b[3][4])
{
    // angle of a^T b
    double tr = 0;
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) tr += a[k][i] * b[k][i];
    return std::acos(std::clamp((tr - 1) / 2, -1.0, 1.0)) * 180 / kPi;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    double pos = p * (v.size() - 1);
    size_t i = static_cast<size_t>(pos);
    double f = pos - i;
    return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v[i];
}

struct Stats {
    std::string name;
    int frames = 0, markers = 0, detected = 0, wrongId = 0, wrongDir = 0, falsePos = 0, unposed = 0;
    double cornerSq = 0, cornerBias = 0;
    int corners = 0;
    std::vector<double> transErr, transPct, rangePct, rotErr, ms;
    double detectionRate() const { return markers ? 100.0 * detected / markers : NAN; }
    double cornerRms() const { return corners ? std::sqrt(cornerSq / corners) : NAN; }
    double bias() const { return corners ? cornerBias / corners : NAN; }
    double fpPerFrame() const { return frames ? static_cast<double>(falsePos) / frames : 0; }
    void add(const Stats &o)
    {
        frames += o.frames;
        markers += o.markers;
        detected += o.detected;
        wrongId += o.wrongId;
        wrongDir += o.wrongDir;
        falsePos += o.falsePos;
        unposed += o.unposed;
        cornerSq += o.cornerSq;
        cornerBias += o.cornerBias;
        corners += o.corners;
        transErr.insert(transErr.end(), o.transErr.begin(), o.transErr.end());
        transPct.insert(transPct.end(), o.transPct.begin(), o.transPct.end());
        rangePct.insert(rangePct.end(), o.rangePct.begin(), o.rangePct.end());
        rotErr.insert(rotErr.end(), o.rotErr.begin(), o.rotErr.end());
        ms.insert(ms.end(), o.ms.begin(), o.ms.end());
    }
};

double meanAbs(const std::vector<double> &v)
{
    if (v.empty()) return NAN;
    double s = 0;
    for (double x : v) s += std::fabs(x);
    return s / v.size();
}

// Scores one frame's result against its ground truth.
void score(const ARParam &cam, const Frame &f, const RunResult &r, Stats &s)
{
    s.frames++;
    s.ms.push_back(r.ms);
    std::vector<bool> used(r.dets.size(), false);
    for (const Truth &t : f.truth) {
        if (t.id >= 0) s.markers++;
        // detections near this marker
        double radius = std::max(4.0, 0.3 * t.side);
        int best = -1;
        for (size_t i = 0; i < r.dets.size(); i++) {
            const ARMarkerInfo &m = r.dets[i].info;
            if (std::hypot(m.pos[0] - t.centre[0], m.pos[1] - t.centre[1]) > radius) continue;
            used[i] = true;
            if (m.id < 0) continue;
            if (m.id != t.id) {
                if (t.id >= 0) s.wrongId++;
                else s.falsePos++; // a look-alike taken for a registered marker
                continue;
            }
            if (best < 0 || m.cf > r.dets[best].info.cf) best = static_cast<int>(i);
        }
        if (t.id < 0 || best < 0) continue;
        s.detected++;
        const Detection &d = r.dets[best];
        // vertex (4 - dir) % 4 is the top-left corner, and so on clockwise
        double obs[4][2];
        bool dirOk = true;
        for (int k = 0; k < 4; k++) {
            const double *v = d.info.vertex[(4 - d.info.dir + k) % 4];
            sceneIdeal2Observ(cam.dist_factor, v[0], v[1], &obs[k][0], &obs[k][1]);
            for (int j = 0; j < 4; j++)
                if (std::hypot(obs[k][0] - t.corners[j][0], obs[k][1] - t.corners[j][1]) <
                    std::hypot(obs[k][0] - t.corners[k][0], obs[k][1] - t.corners[k][1]))
                    dirOk = false;
        }
        if (!dirOk) {
            s.wrongDir++;
            continue;
        }
        if (!t.cornerCovered) {
            for (int k = 0; k < 4; k++) {
                double ex = obs[k][0] - t.corners[k][0], ey = obs[k][1] - t.corners[k][1];
                s.cornerSq += ex * ex + ey * ey;
                // outward component: positive when the corner lies outside the true square
                double ox = t.corners[k][0] - t.centre[0], oy = t.corners[k][1] - t.centre[1], on = std::hypot(ox, oy);
                s.cornerBias += (ex * ox + ey * oy) / on;
                s.corners++;
            }
        }
        if (!d.posed) {
            s.unposed++;
            continue;
        }
        double dt = 0, trueRange = 0, range = 0;
        for (int i = 0; i < 3; i++) {
            dt += (d.conv[i][3] - t.pose[i][3]) * (d.conv[i][3] - t.pose[i][3]);
            trueRange += t.pose[i][3] * t.pose[i][3];
            range += d.conv[i][3] * d.conv[i][3];
        }
        dt = std::sqrt(dt);
        trueRange = std::sqrt(trueRange);
        range = std::sqrt(range);
        s.transErr.push_back(dt);
        s.transPct.push_back(100 * dt / trueRange);
        s.rangePct.push_back(100 * (range - trueRange) / trueRange);
        s.rotErr.push_back(rotationAngleDeg(d.conv, t.pose));
    }
    for (size_t i = 0; i < r.dets.size(); i++)
        if (!used[i] && r.dets[i].info.id >= 0) s.falsePos++;
}

void printHeader()
{
    std::printf("%-26s %6s %7s %5s %5s %6s %6s %7s %7s %6s %6s %6s %6s %6s\n", "condition", "frames", "detect%", "wrgId",
                "wrDir", "FP/fr", "cRMS", "cBias", "t_mm", "t_%", "rng_%", "rot_deg", "med_ms", "p90_ms");
}

void printRow(const Stats &s)
{
    std::printf("%-26s %6d %7.2f %5d %5d %6.3f %6.3f %7.3f %7.2f %6.3f %6.3f %6.3f %6.3f %6.3f\n", s.name.c_str(),
                s.frames, s.detectionRate(), s.wrongId, s.wrongDir, s.fpPerFrame(), s.cornerRms(), s.bias(),
                meanAbs(s.transErr), meanAbs(s.transPct), meanAbs(s.rangePct), meanAbs(s.rotErr), percentile(s.ms, 0.5),
                percentile(s.ms, 0.9));
    std::fflush(stdout);
}

// ---------------------------------------------------------------- conditions

struct Condition {
    std::string name;
    int frames;
    std::function<void(std::mt19937 &, Scene &)> build;
};

// Base look: flat grey behind a sheet, a little noise and optics blur.
void baseOptions(std::mt19937 &g, Scene &s)
{
    s.options.background = static_cast<int>(uniform(g, 80, 170));
    s.options.noiseSigma = uniform(g, 1, 3);
    s.options.blurSigma = 0.6;
    s.options.seed = g();
}

// One registered marker at `distance` (or a range), tilt in a range.
std::function<void(std::mt19937 &, Scene &)> single(double d0, double d1, double t0, double t1,
                                                    bool fromLineOfSight = true)
{
    return [=](std::mt19937 &g, Scene &s) {
        baseOptions(g, s);
        int role = static_cast<int>(g() % designIds.size());
        double pose[3][4];
        randomPose(g, camera, uniform(g, d0, d1), uniform(g, t0, t1), s.truth, pose, fromLineOfSight);
        addMarker(s, camera, designTextures[role], designIds[role], pose);
    };
}

// The scene of `first` over a background texture that `make` draws.
std::function<void(std::mt19937 &, Scene &)> overBackground(SceneTexture (*make)(std::mt19937 &, int, int),
                                                            std::function<void(std::mt19937 &, Scene &)> first)
{
    return [=](std::mt19937 &g, Scene &s) {
        first(g, s);
        s.textures.push_back(make(g, camera.xsize, camera.ysize));
        s.options.backgroundTexture = &s.textures.back();
    };
}

// Frames without any registered marker: four look-alike markers (random
// interiors), or solid and hollow black squares, on the base look.
std::function<void(std::mt19937 &, Scene &)> unregistered(bool lookAlikes)
{
    return [=](std::mt19937 &g, Scene &s) {
        baseOptions(g, s);
        s.textures.reserve(8); // planes keep pointers into it
        for (int k = 0; k < 4; k++) {
            std::vector<unsigned char> interior;
            if (lookAlikes) {
                interior = sceneRandomInterior(g(), 4 + static_cast<int>(g() % 5), 64);
            } else {
                interior.assign(64 * 64, (k % 2) ? 255 : 0); // solid or hollow black square
            }
            s.textures.push_back(sceneMarkerTexture(interior, 64, kInk, kPaper, 0.4, 128));
            double pose[3][4];
            if (randomPose(g, camera, uniform(g, 300, 1200), uniform(g, 0, 55), s.truth, pose))
                addMarker(s, camera, s.textures.back(), -1, pose);
        }
    };
}

Stats runCondition(const Condition &c, uint32_t seed)
{
    std::mt19937 g(seed);
    int n = quick ? std::max(4, c.frames / 4) : c.frames;
    std::vector<Frame> frames;
    for (int i = 0; i < n; i++) {
        Scene s;
        c.build(g, s);
        Frame f;
        f.image = sceneRender(camera, s.planes, s.occluders, s.options);
        f.truth = s.truth;
        frames.push_back(std::move(f));
    }
    Stats st;
    st.name = c.name;
    int index = 0;
    for (const Frame &f : frames) {
        RunResult r;
        runIndependent(f, r);
        Stats one;
        score(camera, f, r, one);
        st.add(one);
        bool bad = one.detected < one.markers || one.wrongId || one.wrongDir || one.falsePos;
        if (bad && verbose) {
            std::printf("  %s frame %d:", c.name.c_str(), index);
            for (const Truth &t : f.truth)
                std::printf(" [truth id %d at (%.1f, %.1f) side %.1f px, %.0f mm away, seen at %.1f deg]", t.id,
                            t.centre[0], t.centre[1], t.side, t.distance, t.viewAngle);
            for (const Detection &d : r.dets)
                std::printf(" [det id %d dir %d cf %.3f at (%.1f, %.1f)]", d.info.id, d.info.dir, d.info.cf, d.info.pos[0],
                            d.info.pos[1]);
            std::printf("\n");
        }
        if (bad && !saveDir.empty()) {
            std::string name = c.name;
            for (char &ch : name)
                if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
            std::string path = saveDir + "/" + name + "_" + std::to_string(index) + ".png";
            arUtilImageSave(path.c_str(), f.image.data(), camera.xsize, camera.ysize);
        }
        index++;
    }
    printRow(st);
    return st;
}

// Still scene: one render, fresh noise each frame, continuous pose.
struct Jitter {
    std::string name;
    double distance, tilt;
    double transStd = NAN, rotStd = NAN, meanRotErr = NAN;
    int frames = 0, found = 0, flips = 0;
};

void runStill(Jitter &j, uint32_t seed)
{
    std::mt19937 g(seed);
    int n = quick ? 20 : 60;
    Scene s;
    baseOptions(g, s);
    s.options.noiseSigma = 3;
    int role = static_cast<int>(g() % designIds.size());
    double pose[3][4];
    scenePoseAt(camera, uniform(g, 250, 390), uniform(g, 180, 300), j.distance, j.tilt, uniform(g, 0, 360),
                uniform(g, 0, 360), pose);
    addMarker(s, camera, designTextures[role], designIds[role], pose);
    const Truth &t = s.truth[0];
    std::vector<std::array<double, 6>> poses;
    arTrackerResetHistory(tracker);
    ARTrackedMarker followed{};
    followed.patno = t.id;
    followed.width = kMarkerWidth;
    for (int i = 0; i < n; i++) {
        s.options.seed = g();
        std::vector<unsigned char> img = sceneRender(camera, s.planes, s.occluders, s.options);
        ARMarkerInfo *info = nullptr;
        int num = 0;
        j.frames++;
        if (arTrackerDetect(tracker, img.data(), kThreshold, &info, &num) < 0) num = 0;
        const bool had = followed.visible;
        double prev[3][4];
        std::memcpy(prev, followed.trans, sizeof prev);
        if (arTrackerFollow(tracker, info, num, &followed) < 0 || !followed.visible) continue;
        const double(*conv)[4] = followed.trans;
        j.found++;
        if (had && rotationAngleDeg(prev, conv) > 5) j.flips++;
        // rotation relative to the truth as a small rotation vector (deg)
        double m[3][3];
        for (int a = 0; a < 3; a++)
            for (int b = 0; b < 3; b++) {
                m[a][b] = 0;
                for (int k = 0; k < 3; k++) m[a][b] += t.pose[k][a] * conv[k][b];
            }
        double ang = std::acos(std::clamp((m[0][0] + m[1][1] + m[2][2] - 1) / 2, -1.0, 1.0));
        double sc = ang > 1e-12 ? ang / (2 * std::sin(ang)) : 0.5;
        double rx = (m[2][1] - m[1][2]) * sc, ry = (m[0][2] - m[2][0]) * sc, rz = (m[1][0] - m[0][1]) * sc;
        poses.push_back({conv[0][3], conv[1][3], conv[2][3], rx * 180 / kPi, ry * 180 / kPi, rz * 180 / kPi});
    }
    if (poses.size() >= 2) {
        double mean[6] = {0}, var[6] = {0};
        for (auto &p : poses)
            for (int k = 0; k < 6; k++) mean[k] += p[k] / poses.size();
        for (auto &p : poses)
            for (int k = 0; k < 6; k++) var[k] += (p[k] - mean[k]) * (p[k] - mean[k]) / (poses.size() - 1);
        j.transStd = std::sqrt(var[0] + var[1] + var[2]);
        j.rotStd = std::sqrt(var[3] + var[4] + var[5]);
        j.meanRotErr = std::sqrt(mean[3] * mean[3] + mean[4] * mean[4] + mean[5] * mean[5]);
    }
    std::printf("%-26s %6d %7.2f %9.4f %9.4f %9.3f %5d\n", j.name.c_str(), j.frames, 100.0 * j.found / j.frames,
                j.transStd, j.rotStd, j.meanRotErr, j.flips);
    std::fflush(stdout);
}

// Moving scene: the marker drifts, turns and tilts (5-45 deg, up to `speed`
// deg a frame) a little every frame;
// the continuous pose must follow as closely as a fresh one (no lag).
struct Moving {
    std::string name;
    double distance, speed; // speed: mm and degrees per frame
    int frames = 0, found = 0;
    std::vector<double> contT{}, contR{}, freshT{}, freshR{};
};

void runMoving(Moving &m, uint32_t seed)
{
    std::mt19937 g(seed);
    int n = quick ? 20 : 60;
    Scene base;
    baseOptions(g, base);
    int role = static_cast<int>(g() % designIds.size());
    double u0 = uniform(g, 200, 260), v0 = uniform(g, 180, 220), axis = uniform(g, 0, 360), roll0 = uniform(g, 0, 360);
    double pixelsPerMm = camera.mat[0][0] / m.distance;
    arTrackerResetHistory(tracker);
    ARTrackedMarker followed{};
    followed.patno = designIds[role];
    followed.width = kMarkerWidth;
    for (int i = 0; i < n; i++) {
        Scene s;
        s.options = base.options;
        s.options.seed = g();
        double pose[3][4];
        scenePoseAt(camera, u0 + i * m.speed * pixelsPerMm, v0 + 0.5 * i * m.speed * pixelsPerMm,
                    m.distance + 0.5 * i * m.speed, 25 + 20 * std::sin(i * m.speed / 20), axis, roll0 + i * m.speed,
                    pose);
        addMarker(s, camera, designTextures[role], designIds[role], pose);
        std::vector<unsigned char> img = sceneRender(camera, s.planes, s.occluders, s.options);
        m.frames++;
        ARMarkerInfo *info = nullptr;
        int num = 0;
        if (arTrackerDetect(tracker, img.data(), kThreshold, &info, &num) < 0) num = 0;
        const bool counted = followed.visible; // the first frame of a run is a fresh pose anyway
        const int best = arTrackerFollow(tracker, info, num, &followed);
        if (best < 0 || !followed.visible) continue;
        const double(*conv)[4] = followed.trans;
        double fresh[3][4];
        bool freshOk = arTrackerGetTransMat(tracker, &info[best], followed.center, kMarkerWidth, fresh) >= 0;
        m.found++;
        if (!counted || !freshOk) continue;
        auto terr = [&](const double c[3][4]) {
            return std::sqrt((c[0][3] - pose[0][3]) * (c[0][3] - pose[0][3]) + (c[1][3] - pose[1][3]) * (c[1][3] - pose[1][3]) +
                             (c[2][3] - pose[2][3]) * (c[2][3] - pose[2][3]));
        };
        m.contT.push_back(terr(conv));
        m.freshT.push_back(terr(fresh));
        m.contR.push_back(rotationAngleDeg(conv, pose));
        m.freshR.push_back(rotationAngleDeg(fresh, pose));
    }
    auto mx = [](const std::vector<double> &v) { return v.empty() ? NAN : *std::max_element(v.begin(), v.end()); };
    std::printf("%-26s %6d %7.2f %8.3f %8.3f %8.3f %8.3f %8.3f\n", m.name.c_str(), m.frames, 100.0 * m.found / m.frames,
                meanAbs(m.contT), meanAbs(m.freshT), meanAbs(m.contR), meanAbs(m.freshR), mx(m.contR));
    std::fflush(stdout);
}

// ---------------------------------------------------------------- cost

// Median ms of detection + pose with `count` markers laid out on a grid.
// With distance 0 the markers are sized to fill their grid cells.
void runCost(const ARParam &cam, int count, double distance, uint32_t seed, double *medianMs, double *detectPct)
{
    std::mt19937 g(seed);
    arTrackerSetCamera(tracker, &cam);
    int cols = static_cast<int>(std::ceil(std::sqrt(count * 4.0 / 3))), rows = (count + cols - 1) / cols;
    double cellW = static_cast<double>(cam.xsize) / cols, cellH = static_cast<double>(cam.ysize) / rows;
    double sidePx = 0.45 * std::min(cellW, cellH);
    if (distance <= 0) distance = std::max(250.0, kMarkerWidth * cam.mat[0][0] / sidePx);
    int n = quick ? 8 : 24;
    Stats st;
    for (int i = 0; i < n; i++) {
        Scene s;
        baseOptions(g, s);
        for (int k = 0; k < count; k++) {
            int role = k % static_cast<int>(designIds.size());
            double pose[3][4];
            double u = (k % cols + 0.5) * cellW + uniform(g, -0.1, 0.1) * cellW;
            double v = (k / cols + 0.5) * cellH + uniform(g, -0.1, 0.1) * cellH;
            scenePoseAt(cam, u, v, distance, uniform(g, 0, 30), uniform(g, 0, 360), uniform(g, 0, 360), pose);
            addMarker(s, cam, designTextures[role], designIds[role], pose);
        }
        Frame f;
        f.image = sceneRender(cam, s.planes, s.occluders, s.options);
        f.truth = s.truth;
        RunResult r;
        runIndependent(f, r);
        score(cam, f, r, st);
    }
    *medianMs = percentile(st.ms, 0.5);
    *detectPct = st.detectionRate();
    arTrackerSetCamera(tracker, &camera);
}

// ---------------------------------------------------------------- set-up

std::string tempDir;

bool loadPatterns()
{
    char tmpl[] = "/tmp/fenlow-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    tempDir = tmpl;
    for (int role = 0; role < markerDesignCount(); role++) {
        std::vector<unsigned char> interior = markerInterior(role, 64);
        std::string path = tempDir + "/patt." + markerDesignName(role);
        if (!markerPatternWrite(path.c_str(), markerPatternFromInterior(interior, 64))) return false;
        int id = arTrackerLoadPatt(tracker, path.c_str());
        std::remove(path.c_str());
        if (id < 0) return false;
        designIds.push_back(id);
        designTextures.push_back(sceneMarkerTexture(interior, 64, kInk, kPaper, 0.4, 128));
    }
    rmdir(tempDir.c_str());
    return true;
}

void usage(FILE *out)
{
    std::fprintf(out,
                 "Usage: fenlow-bench-tracking [--quick] [--verbose] [--save DIR]\n"
                 "Renders frames with exact ground truth, runs the marker library on them and\n"
                 "prints detection, accuracy, jitter and speed per condition, then PASS/FAIL\n"
                 "against the quality bar. --quick runs about a quarter of the frames;\n"
                 "--verbose lists every frame with a miss, wrong id or false positive;\n"
                 "--save DIR writes those frames there as PNG.\n");
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--quick")) quick = true;
        else if (!std::strcmp(argv[i], "--verbose")) verbose = true;
        else if (!std::strcmp(argv[i], "--save") && i + 1 < argc) saveDir = argv[++i];
        else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "fenlow-bench-tracking: unknown option \"%s\"\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }
    camera = sceneCamera(640, 480, 700, 25);
    tracker = arTrackerCreate();
    if (tracker == nullptr || arTrackerSetCamera(tracker, &camera) < 0) {
        std::fprintf(stderr, "fenlow-bench-tracking: cannot set up the tracker\n");
        return 1;
    }
    if (!loadPatterns()) {
        std::fprintf(stderr, "fenlow-bench-tracking: cannot register the marker patterns\n");
        return 1;
    }

    std::printf("Fenlow tracking benchmark%s: 640x480, f 700 px, distortion f %.1f, %g mm markers, threshold %d\n",
                quick ? " (quick)" : "", camera.dist_factor[2], kMarkerWidth, kThreshold);
    std::printf("cRMS/cBias: corner error px (bias > 0 outward); t: translation error; rng: range error; "
                "errors are means of absolute values\n\n");
    printHeader();

    // Standard conditions: together they give the overall figures.
    std::vector<Condition> standard = {
        {"250 mm, tilt 0-65", 40, single(250, 250, 0, 65)},
        {"500 mm, tilt 0-65", 40, single(500, 500, 0, 65)},
        {"1000 mm, tilt 0-65", 40, single(1000, 1000, 0, 65)},
        {"1000 mm, face-on", 40, single(1000, 1000, 0, 0)},
        {"1500 mm, tilt 0-65", 40, single(1500, 1500, 0, 65)},
        {"1500 mm, tilt 65", 60, single(1500, 1500, 65, 65)},
        {"300-1200 mm, noise 8", 40,
         [](std::mt19937 &g, Scene &s) {
             single(300, 1200, 0, 50)(g, s);
             s.options.noiseSigma = 8;
         }},
        {"300-1200 mm, blur 1", 40,
         [](std::mt19937 &g, Scene &s) {
             single(300, 1200, 0, 50)(g, s);
             s.options.blurSigma = 1.0;
         }},
        {"three markers", 40,
         [](std::mt19937 &g, Scene &s) {
             baseOptions(g, s);
             std::vector<int> roles(designIds.size());
             for (size_t i = 0; i < roles.size(); i++) roles[i] = static_cast<int>(i);
             std::shuffle(roles.begin(), roles.end(), g);
             for (int k = 0; k < 3; k++) {
                 double pose[3][4];
                 if (randomPose(g, camera, uniform(g, 450, 1100), uniform(g, 0, 50), s.truth, pose))
                     addMarker(s, camera, designTextures[roles[k]], designIds[roles[k]], pose);
             }
         }},
        {"over photo clutter", 40, overBackground(photoClutter, single(300, 1200, 0, 50))},
    };
    Stats overall;
    overall.name = "overall (standard)";
    Stats at1500, range1000;
    uint32_t seed = 1000;
    std::vector<Stats> rows;
    for (const Condition &c : standard) {
        Stats st = runCondition(c, seed++);
        overall.add(st);
        rows.push_back(st);
    }
    // range error at 1000 and 1500 mm
    Stats ranges;
    for (const Stats &st : rows)
        if (st.name.rfind("1000 mm", 0) == 0 || st.name.rfind("1500 mm", 0) == 0) ranges.add(st);
    const Stats &far65 = rows[5];

    // For reference, not part of the bar: the same tilt taken about the
    // optical axis, so that markers near the frame's corners are seen up to
    // nearly edge-on.
    runCondition({"1500 mm, 65 to the axis", 60, single(1500, 1500, 65, 65, false)}, 900);

    // Stretch conditions.
    Stats gradient = runCondition({"gradient 0.3-1.15", 40,
                                   [](std::mt19937 &g, Scene &s) {
                                       single(300, 1200, 0, 50)(g, s);
                                       s.options.gainFrom = 0.3;
                                       s.options.gainTo = 1.15;
                                       s.options.gainAngleDeg = uniform(g, 0, 360);
                                   }},
                                  seed++);
    Stats covered = runCondition({"one corner covered", 40,
                                  [](std::mt19937 &g, Scene &s) {
                                      single(300, 1000, 0, 40)(g, s);
                                      Truth &t = s.truth[0];
                                      int k = static_cast<int>(g() % 4);
                                      SceneOccluder o;
                                      o.radius = 0.18 * t.side;
                                      o.x = t.corners[k][0] + uniform(g, -0.05, 0.05) * t.side;
                                      o.y = t.corners[k][1] + uniform(g, -0.05, 0.05) * t.side;
                                      o.value = static_cast<int>(uniform(g, 120, 180));
                                      s.occluders.push_back(o);
                                      t.cornerCovered = true;
                                  }},
                                 seed++);

    // Frames without any registered marker.
    Stats text = runCondition({"clutter: text", 30, overBackground(textClutter, baseOptions)}, seed++);
    Stats photo = runCondition({"clutter: photo-like", 30, overBackground(photoClutter, baseOptions)}, seed++);
    Stats squares = runCondition({"clutter: plain squares", 30, unregistered(false)}, seed++);
    Stats alikes = runCondition({"look-alike markers", 60, unregistered(true)}, seed++);
    Stats clutter;
    clutter.add(text);
    clutter.add(photo);
    clutter.add(squares);
    printRow(overall);

    // Jitter on still scenes.
    std::printf("\nStill scenes (%d frames, fresh noise sigma 3, continuous pose)\n", quick ? 20 : 60);
    std::printf("%-26s %6s %7s %9s %9s %9s %5s\n", "scene", "frames", "found%", "std_mm", "std_deg", "rotbias", "flips");
    std::vector<Jitter> stills = {{"300 mm face-on", 300, 0},   {"300 mm tilt 35", 300, 35},
                                  {"700 mm face-on", 700, 0},   {"700 mm tilt 35", 700, 35},
                                  {"1000 mm face-on", 1000, 0}, {"1000 mm tilt 45", 1000, 45},
                                  {"1400 mm face-on", 1400, 0}, {"1400 mm tilt 45", 1400, 45}};
    for (Jitter &j : stills) runStill(j, seed++);

    std::printf("\nMoving scenes (%d frames, continuous pose vs a fresh one on the same squares)\n", quick ? 20 : 60);
    std::printf("%-26s %6s %7s %8s %8s %8s %8s %8s\n", "scene", "frames", "found%", "cont_mm", "fresh_mm", "cont_deg",
                "frsh_deg", "max_deg");
    std::vector<Moving> moving = {{"400 mm, 1 mm+deg/frame", 400, 1.0},
                                  {"800 mm, 2 mm+deg/frame", 800, 2.0},
                                  {"1200 mm, 3 mm+deg/frame", 1200, 3.0}};
    for (Moving &m : moving) runMoving(m, seed++);

    // Cost growth.
    std::printf("\nCost of detection + pose (median ms over %d frames)\n", quick ? 8 : 24);
    std::printf("%-26s %8s %8s\n", "frame", "med_ms", "detect%");
    struct Res {
        int w, h;
    } sizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};
    for (const Res &r : sizes) {
        double scale = r.w / 640.0;
        ARParam cam = sceneCamera(r.w, r.h, 700 * scale, 25 / (scale * scale));
        double med, det;
        runCost(cam, 1, 600, seed++, &med, &det);
        std::printf("%-26s %8.3f %8.2f\n", (std::to_string(r.w) + "x" + std::to_string(r.h) + ", 1 marker 600 mm").c_str(), med,
                    det);
    }
    for (int count : {1, 3, 10, 30}) {
        double med, det;
        runCost(camera, count, 0, seed++, &med, &det);
        std::printf("%-26s %8.3f %8.2f\n", ("640x480, " + std::to_string(count) + " markers").c_str(), med, det);
    }

    // The bar.
    double jitterMm = 0, jitterDeg = 0;
    int flips = 0;
    for (const Jitter &j : stills) {
        jitterMm = std::max(jitterMm, std::isnan(j.transStd) ? 1e9 : j.transStd);
        jitterDeg = std::max(jitterDeg, std::isnan(j.rotStd) ? 1e9 : j.rotStd);
        flips += j.flips;
    }
    Stats speed;
    for (const Stats &st : rows)
        if (st.name.find("noise") == std::string::npos) speed.add(st);
    int wrongIds = overall.wrongId + gradient.wrongId + covered.wrongId;
    int wrongDirs = overall.wrongDir + gradient.wrongDir + covered.wrongDir;
    struct Check {
        const char *what;
        double value;
        const char *unit;
        bool pass;
        bool stretch;
    } checks[] = {
        {"detection overall >= 98 %", overall.detectionRate(), "%", overall.detectionRate() >= 98, false},
        {"detection 1500 mm / 65 deg >= 97 %", far65.detectionRate(), "%", far65.detectionRate() >= 97, false},
        {"wrong ids = 0", static_cast<double>(wrongIds), "", wrongIds == 0, false},
        {"wrong dir = 0", static_cast<double>(wrongDirs), "", wrongDirs == 0, false},
        {"FP on clutter = 0", static_cast<double>(clutter.falsePos), "", clutter.falsePos == 0, false},
        {"FP among look-alikes <= 0.05/frame", alikes.fpPerFrame(), "/frame", alikes.fpPerFrame() <= 0.05, false},
        {"corner RMS <= 0.25 px", overall.cornerRms(), "px", overall.cornerRms() <= 0.25, false},
        {"range error 1000/1500 mm <= 0.5 %", meanAbs(ranges.rangePct), "%", meanAbs(ranges.rangePct) <= 0.5, false},
        {"jitter <= 0.35 mm (300-1400 mm)", jitterMm, "mm", jitterMm <= 0.35, false},
        {"jitter <= 0.17 deg (300-1400 mm)", jitterDeg, "deg", jitterDeg <= 0.17, false},
        {"no mirror flip", static_cast<double>(flips), "", flips == 0, false},
        {"median <= 0.5 ms (1-3 markers)", percentile(speed.ms, 0.5), "ms", percentile(speed.ms, 0.5) <= 0.5, false},
        {"stretch: gradient >= 90 %", gradient.detectionRate(), "%", gradient.detectionRate() >= 90, true},
        {"stretch: covered corner >= 50 %", covered.detectionRate(), "%", covered.detectionRate() >= 50, true},
    };
    std::printf("\nQuality bar\n");
    int failed = 0;
    for (const Check &c : checks) {
        std::printf("  %-40s %10.3f %-6s %s\n", c.what, c.value, c.unit, c.pass ? "PASS" : "FAIL");
        if (!c.pass && !c.stretch) failed++;
    }
    std::printf("%s: %d of the required checks failed\n", failed ? "FAIL" : "PASS", failed);
    arTrackerDestroy(tracker);
    return failed ? 1 : 0;
}
