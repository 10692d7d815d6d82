// Tracking benchmark: renders frames with exact ground truth, runs the
// marker library on them and measures detection, accuracy, stability and
// speed against the quality bar.
#include <ar/ar.h>
#include <ar/arimage.h>
#include <ar/artracker.h>

#include "conditions.h"
#include "stage_table.h"

#include "designs.h"
#include "families.h"
#include "scene.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMarkerWidth = 80.0;
constexpr int kThreshold = 100;
constexpr int kInk = 30;
constexpr int kPaper = 215;

bool quick = false;
bool verbose = false;
// Whether the hard conditions' lines are required (they are reported
// either way).
constexpr bool hardRowsRequired = false;
std::string saveDir; // frames with a miss go here when set
// Parameter values (--set NAME=VALUE) given to every tracker of the rows.
std::vector<std::pair<std::string, double>> paramSettings;
std::string onlySection; // run only the rows whose section contains this
ARParam camera;          // the 640x480 camera (the 320x240 one while a webcam row runs)

// A 320x240 webcam: the 640x480 camera at half scale (focal length and
// principal point halved, the distortion factor scaled to the same bend).
ARParam webcamCamera() { return sceneCamera(320, 240, 350, 25 / (0.5 * 0.5)); }

// A design family registered on a tracker of its own: eight members
// registered, any further members kept as unregistered look-alikes.
struct MarkerSet {
    int family = MARKER_FAMILY_OURS;
    ARTracker *tracker = nullptr;
    std::vector<int> ids;                           // pattern id of each registered member
    std::vector<std::vector<unsigned char>> interiors; // registered members, 64 x 64
    std::vector<SceneTexture> textures;             // registered members as printed
    std::vector<SceneTexture> spares;               // unregistered members of the family
    std::vector<std::vector<unsigned char>> spareInteriors;
    // The same patterns on a tracker that identifies by cf alone (the
    // documented rule, for comparison); null when not compared.
    ARTracker *classic = nullptr;
};
std::vector<MarkerSet> markerSets; // by family
// Our designs with pattern files trained from camera views, as users make
// them; rows with this "family" use it.
constexpr int kTrainedFamily = MARKER_FAMILY_COUNT;
MarkerSet trainedSet;
MarkerSet &setFor(int family) { return family == kTrainedFamily ? trainedSet : markerSets[family]; }
const MarkerSet *active = nullptr; // the set of the condition being run
ARTracker *tracker = nullptr;      // active's tracker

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

// A straight shadow edge across the frame: pixels on the far side of the
// line nx * x + ny * y = c are lit by `gain`, with a soft edge `soft` px wide.
struct Shadow {
    bool on = false;
    double nx = 1, ny = 0, c = 0;
    double gain = 1, soft = 2;
};

// Everything a scene needs to stay alive while it renders.
struct Scene {
    std::vector<SceneTexture> textures; // extra textures (look-alikes, squares)
    std::vector<ScenePlane> planes;
    std::vector<SceneOccluder> occluders;
    SceneOptions options;
    Shadow shadow;
    // Motion blur, a colour cast and the like (conditions.h), when on; the
    // noise is the options' noise.
    bool effectsOn = false;
    conditions::Effects effects;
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

// Renders a scene; a shadow edge is laid over the noiseless picture (its
// soft edge stands in for the blur) before the sensor noise is added.
std::vector<unsigned char> renderScene(const Scene &s)
{
    if (s.effectsOn) {
        conditions::Effects e = s.effects;
        e.noise = s.options.noiseSigma;
        e.seed = s.options.seed;
        std::error_code ec;
        return conditions::render(camera, s.planes, s.occluders, s.options, e,
                                  std::filesystem::temp_directory_path(ec).string());
    }
    if (!s.shadow.on) return sceneRender(camera, s.planes, s.occluders, s.options);
    SceneOptions quiet = s.options;
    quiet.noiseSigma = 0;
    std::vector<unsigned char> img = sceneRender(camera, s.planes, s.occluders, quiet);
    std::mt19937 gen(s.options.seed);
    std::normal_distribution<double> noise(0.0, s.options.noiseSigma);
    const Shadow &sh = s.shadow;
    for (int y = 0; y < camera.ysize; y++)
        for (int x = 0; x < camera.xsize; x++) {
            double d = (sh.nx * x + sh.ny * y - sh.c) / sh.soft; // < -0.5 lit, > 0.5 in shadow
            double t = std::clamp(d + 0.5, 0.0, 1.0);
            unsigned char *p = &img[(static_cast<size_t>(y) * camera.xsize + x) * 3];
            double v = p[0] * (1 + (sh.gain - 1) * t) + (s.options.noiseSigma > 0 ? noise(gen) : 0.0);
            p[0] = p[1] = p[2] = static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
        }
    return img;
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
// When set, runIndependent adds here the stage times of each frame's
// fastest run (`frames` counts the frames).
ARStageTimes *stageSum = nullptr;

void runIndependent(const Frame &f, RunResult &r)
{
    double best = 1e300;
    ARStageTimes before{}, after{}, fastest{};
    if (stageSum != nullptr) arTrackerTimeStages(tracker, 1);
    for (int k = 0; k < 5; k++) {
        arTrackerGetStageTimes(tracker, &before);
        runLibrary(f, r, true);
        arTrackerGetStageTimes(tracker, &after);
        if (r.ms < best) {
            fastest = ARStageTimes{};
            addStages(fastest, after, before);
        }
        best = std::min(best, r.ms);
    }
    if (stageSum != nullptr) {
        addStages(*stageSum, fastest, ARStageTimes{});
        stageSum->frames++;
        arTrackerTimeStages(tracker, 0);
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

double maxOf(const std::vector<double> &v) { return v.empty() ? NAN : *std::max_element(v.begin(), v.end()); }

struct Stats {
    std::string name;
    int frames = 0, markers = 0, detected = 0, wrongId = 0, wrongDir = 0, falsePos = 0, unposed = 0;
    double cornerSq = 0, cornerBias = 0;
    int corners = 0;
    int cornerOff = 0; // detections with a corner more than 2 px from the truth
    std::vector<double> transErr, transPct, rangePct, rotErr, ms;
    std::vector<double> worstCorner; // per detection with the right id: its worst corner, px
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
        cornerOff += o.cornerOff;
        transErr.insert(transErr.end(), o.transErr.begin(), o.transErr.end());
        transPct.insert(transPct.end(), o.transPct.begin(), o.transPct.end());
        rangePct.insert(rangePct.end(), o.rangePct.begin(), o.rangePct.end());
        rotErr.insert(rotErr.end(), o.rotErr.begin(), o.rotErr.end());
        ms.insert(ms.end(), o.ms.begin(), o.ms.end());
        worstCorner.insert(worstCorner.end(), o.worstCorner.begin(), o.worstCorner.end());
    }
};

double meanAbs(const std::vector<double> &v)
{
    if (v.empty()) return NAN;
    double s = 0;
    for (double x : v) s += std::fabs(x);
    return s / v.size();
}

constexpr double kCornerTolerance = 2.0; // px: a detection with a corner further off is drawn in the wrong place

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
        // Where the square's corners lie, whatever its orientation: the worst
        // corner under the best cyclic pairing with the truth (a covered
        // corner counts too: its true place is known).
        double worst = 1e300;
        for (int shift = 0; shift < 4; shift++) {
            double w = 0;
            for (int k = 0; k < 4; k++)
                w = std::max(w, std::hypot(obs[(k + shift) % 4][0] - t.corners[k][0], obs[(k + shift) % 4][1] - t.corners[k][1]));
            worst = std::min(worst, w);
        }
        s.worstCorner.push_back(worst);
        if (worst > kCornerTolerance) s.cornerOff++;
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
    std::printf("%-34s %6s %7s %5s %5s %6s %5s %6s %6s %7s %7s %6s %6s %7s %6s %6s\n", "condition", "frames", "detect%",
                "wrgId", "wrDir", "FP/fr", "c>2px", "cMax", "cRMS", "cBias", "t_mm", "t_%", "rng_%", "rot_deg", "med_ms",
                "p90_ms");
}

void printRow(const Stats &s)
{
    std::printf("%-34s %6d %7.2f %5d %5d %6.3f %5d %6.2f %6.3f %7.3f %7.2f %6.3f %6.3f %7.3f %6.3f %6.3f\n",
                s.name.c_str(), s.frames, s.detectionRate(), s.wrongId, s.wrongDir, s.fpPerFrame(), s.cornerOff,
                maxOf(s.worstCorner), s.cornerRms(), s.bias(), meanAbs(s.transErr), meanAbs(s.transPct),
                meanAbs(s.rangePct), meanAbs(s.rotErr), percentile(s.ms, 0.5), percentile(s.ms, 0.9));
    std::fflush(stdout);
}

// ---------------------------------------------------------------- conditions

using Build = std::function<void(std::mt19937 &, Scene &)>;

// What a row stands for; the quality bar picks its rows by these, never
// by a row's place or name.
enum : unsigned {
    kStandard = 1u << 0,      // counted in the overall figures
    kRange = 1u << 1,         // in the range error line (1000 and 1500 mm)
    kSpeed = 1u << 2,         // in the speed lines (1-3 markers, no heavy noise)
    kSteep = 1u << 3,         // 1500 mm seen at 65 deg along the line of sight
    kAxis = 1u << 4,          // 1500 mm, 65 deg from the optical axis (reference)
    kSweep = 1u << 5,         // the blur sweep (its sigma in `blur`)
    kGradient = 1u << 6,      // strong lighting gradient over the frame
    kShadow = 1u << 7,        // a shadow edge across the sheet
    kCovered = 1u << 8,       // one corner covered
    kDarkFrame = 1u << 9,     // marker on a dark board
    kFamily = 1u << 10,       // a design family registered, its members in view
    kClutter = 1u << 11,      // no marker: text, photo-like, plain squares
    kClutterLight = 1u << 12, // the same clutter under uneven light
    kLookAlike = 1u << 13,    // random-block look-alikes, our designs registered
    kForeign = 1u << 14,      // other families' members and the set's own unregistered ones
    kTrained = 1u << 15,      // pattern files trained from camera views (their own bar lines)
    kTrainedAlike = 1u << 16, // look-alikes with the trained patterns registered
    kHard = 1u << 17,         // the hard conditions: motion blur, a faint shadow edge, steep and warm, dim
};

struct Condition {
    std::string section;
    std::string name;
    int frames;
    uint32_t seed;
    unsigned use;
    double blur;  // optics blur sigma, px
    int family;   // the registered design family
    Build build;
    bool webcam = false; // seen by the 320x240 camera instead of the 640x480 one
};

Condition row(const std::string &section, const std::string &name, int frames, uint32_t seed, unsigned use, Build build,
              double blur = 0.6, int family = MARKER_FAMILY_OURS)
{
    return Condition{section, name, frames, seed, use, blur, family, std::move(build)};
}

// The same row seen by the 320x240 webcam.
Condition onWebcam(Condition c)
{
    c.webcam = true;
    return c;
}

// Base look: flat grey behind a sheet, a little noise and optics blur (the
// row's blur replaces it).
void baseOptions(std::mt19937 &g, Scene &s)
{
    s.options.background = static_cast<int>(uniform(g, 80, 170));
    s.options.noiseSigma = uniform(g, 1, 3);
    s.options.blurSigma = 0.6;
    s.options.seed = g();
}

int randomRole(std::mt19937 &g) { return static_cast<int>(g() % active->ids.size()); }

// One registered marker at `distance` (or a range), tilt in a range.
Build single(double d0, double d1, double t0, double t1, bool fromLineOfSight = true)
{
    return [=](std::mt19937 &g, Scene &s) {
        baseOptions(g, s);
        int role = randomRole(g);
        double pose[3][4];
        randomPose(g, camera, uniform(g, d0, d1), uniform(g, t0, t1), s.truth, pose, fromLineOfSight);
        addMarker(s, camera, active->textures[role], active->ids[role], pose);
    };
}

// The scene of `first` over a background texture that `make` draws.
Build overBackground(SceneTexture (*make)(std::mt19937 &, int, int), Build first)
{
    return [=](std::mt19937 &g, Scene &s) {
        first(g, s);
        s.textures.push_back(make(g, camera.xsize, camera.ysize));
        s.options.backgroundTexture = &s.textures.back();
    };
}

// Lighting gain from 0.3 to 1.15 across the frame in a random direction.
Build withGradient(Build first)
{
    return [=](std::mt19937 &g, Scene &s) {
        first(g, s);
        s.options.gainFrom = 0.3;
        s.options.gainTo = 1.15;
        s.options.gainAngleDeg = uniform(g, 0, 360);
    };
}

// A soft shadow edge (gain 0.3-0.45 behind it) through the first marker's
// middle, or through the middle part of the frame when there is none.
Build withShadow(Build first)
{
    return [=](std::mt19937 &g, Scene &s) {
        first(g, s);
        double a = uniform(g, 0, 2 * kPi), x, y;
        if (!s.truth.empty()) {
            const Truth &t = s.truth[0];
            x = t.centre[0] + uniform(g, -0.15, 0.15) * t.side;
            y = t.centre[1] + uniform(g, -0.15, 0.15) * t.side;
        } else {
            x = uniform(g, 0.3, 0.7) * camera.xsize;
            y = uniform(g, 0.3, 0.7) * camera.ysize;
        }
        s.shadow.on = true;
        s.shadow.nx = std::cos(a);
        s.shadow.ny = std::sin(a);
        s.shadow.c = s.shadow.nx * x + s.shadow.ny * y;
        s.shadow.gain = uniform(g, 0.3, 0.45);
        s.shadow.soft = uniform(g, 1.5, 4);
    };
}

// A soft shadow edge like withShadow's, laid at a random angle through a
// point of the first marker's black border anywhere along a side, so that
// it crosses the border there (near a corner or mid-side).
Build withShadowOverBorder(Build first)
{
    return [=](std::mt19937 &g, Scene &s) {
        first(g, s);
        const Truth &t = s.truth[0];
        int k = static_cast<int>(g() % 4);
        const double *a = t.corners[k], *b = t.corners[(k + 1) % 4];
        double along = uniform(g, 0.05, 0.95), in = uniform(g, 0.02, 0.22); // border: the outer quarter
        double px = a[0] + along * (b[0] - a[0]), py = a[1] + along * (b[1] - a[1]);
        double x = px + in * (t.centre[0] - px), y = py + in * (t.centre[1] - py);
        double ang = uniform(g, 0, 2 * kPi);
        s.shadow.on = true;
        s.shadow.nx = std::cos(ang);
        s.shadow.ny = std::sin(ang);
        s.shadow.c = s.shadow.nx * x + s.shadow.ny * y;
        s.shadow.gain = uniform(g, 0.3, 0.45);
        s.shadow.soft = uniform(g, 1.5, 4);
    };
}

// Linear motion blur of 10-20 px in any direction (a hand-held camera).
Build withMotion(Build first)
{
    return [=](std::mt19937 &g, Scene &s) {
        first(g, s);
        s.effectsOn = true;
        s.effects.motion = uniform(g, 10, 20);
        s.effects.motionAngle = uniform(g, 0, kPi);
    };
}

// A faint soft shadow edge (gain 0.8-0.9, 2-6 px) across the first marker's
// interior, near its middle: the paper round the border reads nearly even.
Build withFaintShadow(Build first)
{
    return [=](std::mt19937 &g, Scene &s) {
        first(g, s);
        const Truth &t = s.truth[0];
        const double a = uniform(g, 0, 2 * kPi);
        const double x = t.centre[0] + uniform(g, -0.2, 0.2) * t.side, y = t.centre[1] + uniform(g, -0.2, 0.2) * t.side;
        s.effectsOn = true;
        s.effects.shadow = true;
        s.effects.nx = std::cos(a);
        s.effects.ny = std::sin(a);
        s.effects.c = s.effects.nx * x + s.effects.ny * y;
        s.effects.gain = uniform(g, 0.8, 0.9);
        s.effects.soft = uniform(g, 2, 6);
    };
}

// Warm indoor light (tungsten): blue down to 0.55-0.7, green to 0.8-0.9.
Build withWarmCast(Build first)
{
    return [=](std::mt19937 &g, Scene &s) {
        first(g, s);
        s.effectsOn = true;
        s.effects.cast[0] = uniform(g, 0.55, 0.7);
        s.effects.cast[1] = uniform(g, 0.8, 0.9);
    };
}

// A dim frame: the paper reads 95-115 grey over the frame, right at the
// threshold of 100, with noise 2-4.
Build dimmed(Build first)
{
    return [=](std::mt19937 &g, Scene &s) {
        first(g, s);
        s.options.gainFrom = 95.0 / kPaper;
        s.options.gainTo = 115.0 / kPaper;
        s.options.gainAngleDeg = uniform(g, 0, 360);
        s.options.background = static_cast<int>(uniform(g, 60, 140));
        s.options.noiseSigma = uniform(g, 2, 4);
    };
}

// A finger-like disc over one corner of the first marker.
Build withCoveredCorner(Build first)
{
    return [=](std::mt19937 &g, Scene &s) {
        first(g, s);
        Truth &t = s.truth[0];
        int k = static_cast<int>(g() % 4);
        SceneOccluder o;
        o.radius = 0.18 * t.side;
        o.x = t.corners[k][0] + uniform(g, -0.05, 0.05) * t.side;
        o.y = t.corners[k][1] + uniform(g, -0.05, 0.05) * t.side;
        o.value = static_cast<int>(uniform(g, 120, 180));
        s.occluders.push_back(o);
        t.cornerCovered = true;
    };
}

// A marker on a black clipboard: a thin paper margin round the marker, then
// a wide dark band, so the marker's border square lies inside a bigger dark
// square (the board, 1 mm behind the sheet).
Build onDarkBoard(double d0, double d1, double t0, double t1)
{
    return [=](std::mt19937 &g, Scene &s) {
        baseOptions(g, s);
        s.textures.reserve(1); // the plane keeps a pointer into it
        int role = randomRole(g);
        double margin = uniform(g, 0.08, 0.25), band = uniform(g, 0.15, 0.6); // of the marker's side
        double boardWidth = kMarkerWidth * (1 + 2 * margin + 2 * band);
        s.textures.push_back(sceneMarkerTexture(active->interiors[role], 64, kInk, kPaper, margin, 128));
        double pose[3][4], board[4][2];
        for (int attempt = 0; attempt < 50; attempt++) {
            randomPose(g, camera, uniform(g, d0, d1), uniform(g, t0, t1), s.truth, pose);
            sceneMarkerCorners(camera, pose, boardWidth, board);
            if (cornersInside(camera, board, 3)) break;
        }
        addMarker(s, camera, s.textures.back(), active->ids[role], pose);
        ScenePlane p;
        std::memcpy(p.pose, pose, sizeof p.pose);
        for (int i = 0; i < 3; i++) p.pose[i][3] -= pose[i][2]; // 1 mm behind the sheet
        p.width = p.height = boardWidth;
        p.value = static_cast<int>(uniform(g, 15, 45));
        s.planes.push_back(p);
    };
}

// Frames without any registered marker: four look-alike markers (random
// interiors), or solid and hollow black squares, on the base look.
Build unregistered(bool lookAlikes)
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

// Four markers that are not registered: members of the other families
// (registered there or not) and the active family's unregistered members.
Build foreignMarkers()
{
    return [=](std::mt19937 &g, Scene &s) {
        baseOptions(g, s);
        std::vector<const SceneTexture *> pool;
        for (const MarkerSet &m : markerSets)
            if (m.family != active->family) // trained patterns: our designs are no look-alikes
                for (const SceneTexture &t : m.textures) pool.push_back(&t);
        for (const MarkerSet &m : markerSets)
            for (const SceneTexture &t : m.spares) pool.push_back(&t);
        if (pool.empty()) return;
        for (int k = 0; k < 4; k++) {
            double pose[3][4];
            const SceneTexture *t = pool[g() % pool.size()];
            if (randomPose(g, camera, uniform(g, 300, 1200), uniform(g, 0, 55), s.truth, pose))
                addMarker(s, camera, *t, -1, pose);
        }
    };
}

bool selected(const std::string &section)
{
    return onlySection.empty() || section.find(onlySection) != std::string::npos;
}

// Runs a condition on the set's tracker; when the set has a classic tracker
// and `classic` is given, also on that one with the same frames.
Stats runCondition(const Condition &c, Stats *classic = nullptr)
{
    active = &setFor(c.family);
    tracker = active->tracker;
    const ARParam wide = camera;
    if (c.webcam) {
        camera = webcamCamera();
        arTrackerSetCamera(tracker, &camera);
        if (active->classic != nullptr) arTrackerSetCamera(active->classic, &camera);
    }
    std::mt19937 g(c.seed);
    int n = quick ? std::max(4, c.frames / 4) : c.frames;
    std::vector<Frame> frames;
    for (int i = 0; i < n; i++) {
        Scene s;
        c.build(g, s);
        s.options.blurSigma = c.blur;
        Frame f;
        f.image = renderScene(s);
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
        bool bad = one.detected < one.markers || one.wrongId || one.wrongDir || one.falsePos || one.cornerOff;
        if (bad && verbose) {
            std::printf("  %s frame %d:", c.name.c_str(), index);
            for (const Truth &t : f.truth)
                std::printf(" [truth id %d at (%.1f, %.1f) side %.1f px, %.0f mm away, seen at %.1f deg]", t.id,
                            t.centre[0], t.centre[1], t.side, t.distance, t.viewAngle);
            for (const Detection &d : r.dets)
                std::printf(" [det id %d dir %d cf %.3f at (%.1f, %.1f)]", d.info.id, d.info.dir, d.info.cf, d.info.pos[0],
                            d.info.pos[1]);
            if (one.cornerOff) std::printf(" [worst corner %.2f px]", maxOf(one.worstCorner));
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
    if (classic != nullptr && active->classic != nullptr) {
        tracker = active->classic;
        classic->name = "  classic rule, same frames";
        for (const Frame &f : frames) {
            RunResult r;
            runIndependent(f, r);
            score(camera, f, r, *classic);
        }
        printRow(*classic);
    }
    if (c.webcam) {
        camera = wide;
        arTrackerSetCamera(active->tracker, &camera);
        if (active->classic != nullptr) arTrackerSetCamera(active->classic, &camera);
    }
    active = &markerSets[MARKER_FAMILY_OURS];
    tracker = active->tracker;
    return st;
}

// Still scene: one render, fresh noise each frame, continuous pose.
struct Jitter {
    std::string name;
    double distance, tilt;
    uint32_t seed;
    double blur;
    double transStd = NAN, rotStd = NAN, meanRotErr = NAN;
    int frames = 0, found = 0, flips = 0;
};

void runStill(Jitter &j)
{
    std::mt19937 g(j.seed);
    int n = quick ? 20 : 60;
    Scene s;
    baseOptions(g, s);
    s.options.noiseSigma = 3;
    s.options.blurSigma = j.blur;
    int role = randomRole(g);
    double pose[3][4];
    scenePoseAt(camera, uniform(g, 250, 390), uniform(g, 180, 300), j.distance, j.tilt, uniform(g, 0, 360),
                uniform(g, 0, 360), pose);
    addMarker(s, camera, active->textures[role], active->ids[role], pose);
    const Truth &t = s.truth[0];
    std::vector<std::array<double, 6>> poses;
    arTrackerResetHistory(tracker);
    ARTrackedMarker followed{};
    followed.patno = t.id;
    followed.width = kMarkerWidth;
    for (int i = 0; i < n; i++) {
        s.options.seed = g();
        std::vector<unsigned char> img = renderScene(s);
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
    std::printf("%-26s %5.1f %6d %7.2f %9.4f %9.4f %9.3f %5d\n", j.name.c_str(), j.blur, j.frames,
                100.0 * j.found / j.frames, j.transStd, j.rotStd, j.meanRotErr, j.flips);
    std::fflush(stdout);
}

// Moving scene: the marker drifts, turns and tilts (5-45 deg, up to `speed`
// deg a frame) a little every frame;
// the continuous pose must follow as closely as a fresh one (no lag).
struct Moving {
    std::string name;
    double distance, speed; // speed: mm and degrees per frame
    uint32_t seed;
    int frames = 0, found = 0;
    std::vector<double> contT{}, contR{}, freshT{}, freshR{};
};

void runMoving(Moving &m)
{
    std::mt19937 g(m.seed);
    int n = quick ? 20 : 60;
    Scene base;
    baseOptions(g, base);
    int role = randomRole(g);
    double u0 = uniform(g, 200, 260), v0 = uniform(g, 180, 220), axis = uniform(g, 0, 360), roll0 = uniform(g, 0, 360);
    double pixelsPerMm = camera.mat[0][0] / m.distance;
    arTrackerResetHistory(tracker);
    ARTrackedMarker followed{};
    followed.patno = active->ids[role];
    followed.width = kMarkerWidth;
    for (int i = 0; i < n; i++) {
        Scene s;
        s.options = base.options;
        s.options.seed = g();
        double pose[3][4];
        scenePoseAt(camera, u0 + i * m.speed * pixelsPerMm, v0 + 0.5 * i * m.speed * pixelsPerMm,
                    m.distance + 0.5 * i * m.speed, 25 + 20 * std::sin(i * m.speed / 20), axis, roll0 + i * m.speed,
                    pose);
        addMarker(s, camera, active->textures[role], active->ids[role], pose);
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
void runCost(const ARParam &cam, int count, double distance, uint32_t seed, double *medianMs, double *detectPct,
             ARStageTimes *stages)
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
            int role = k % static_cast<int>(active->ids.size());
            double pose[3][4];
            double u = (k % cols + 0.5) * cellW + uniform(g, -0.1, 0.1) * cellW;
            double v = (k / cols + 0.5) * cellH + uniform(g, -0.1, 0.1) * cellH;
            scenePoseAt(cam, u, v, distance, uniform(g, 0, 30), uniform(g, 0, 360), uniform(g, 0, 360), pose);
            addMarker(s, cam, active->textures[role], active->ids[role], pose);
        }
        Frame f;
        f.image = sceneRender(cam, s.planes, s.occluders, s.options);
        f.truth = s.truth;
        RunResult r;
        stageSum = stages;
        runIndependent(f, r);
        stageSum = nullptr;
        score(cam, f, r, st);
    }
    *medianMs = percentile(st.ms, 0.5);
    *detectPct = st.detectionRate();
    arTrackerSetCamera(tracker, &camera);
}

// ---------------------------------------------------------------- set-up

// Registers a family's first eight members on a tracker of its own; the
// rest stay unregistered. Pattern files go through a scratch folder.
bool loadSet(int family, int members, uint32_t seed, MarkerSet &m)
{
    std::error_code ec;
    std::string dir = (std::filesystem::temp_directory_path(ec) / "fenlow-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return false;
    m.family = family;
    m.tracker = arTrackerCreate();
    if (m.tracker == nullptr) return false;
    for (const auto &s : paramSettings) {
        if (arTrackerSetParam(m.tracker, s.first.c_str(), s.second) < 0) return false;
    }
    if (arTrackerSetCamera(m.tracker, &camera) < 0) return false;
    std::vector<std::vector<unsigned char>> all = markerFamilyMembers(family, members, seed, 64);
    bool ok = true;
    for (size_t k = 0; k < all.size() && ok; k++) {
        SceneTexture tex = sceneMarkerTexture(all[k], 64, kInk, kPaper, 0.4, 128);
        if (k >= 8) {
            m.spares.push_back(tex);
            m.spareInteriors.push_back(all[k]);
            continue;
        }
        std::string path = dir + "/patt." + std::to_string(k);
        ok = markerPatternWrite(path.c_str(), markerPatternFromInterior(all[k], 64));
        int id = ok ? arTrackerLoadPatt(m.tracker, path.c_str()) : -1;
        ok = ok && id >= 0;
        // Our designs are compared with the classic rule as well.
        if (ok && family == MARKER_FAMILY_OURS) {
            if (m.classic == nullptr) {
                m.classic = arTrackerCreate();
                ok = m.classic != nullptr && arTrackerSetCamera(m.classic, &camera) == 0 &&
                     arTrackerSetParam(m.classic, "identify.classicRule", 1) == 0;
                for (const auto &p : paramSettings)
                    ok = ok && (p.first == "identify.classicRule" || arTrackerSetParam(m.classic, p.first.c_str(), p.second) == 0);
            }
            ok = ok && arTrackerLoadPatt(m.classic, path.c_str()) == id;
        }
        std::remove(path.c_str());
        m.ids.push_back(id);
        m.interiors.push_back(all[k]);
        m.textures.push_back(tex);
    }
    rmdir(dir.c_str());
    return ok;
}

// Our eight designs, then every other family with eight members registered
// and eight more as look-alikes.
bool loadSets()
{
    markerSets.resize(MARKER_FAMILY_COUNT);
    for (int f = 0; f < MARKER_FAMILY_COUNT; f++)
        if (!loadSet(f, f == MARKER_FAMILY_OURS ? markerDesignCount() : 16, 7100 + f, markerSets[f])) return false;
    active = &markerSets[MARKER_FAMILY_OURS];
    tracker = active->tracker;
    return true;
}

// Runs fenlow-pattern with `args` (its output to `log`); true when it
// succeeded.
bool runPatternTool(std::vector<std::string> args, const std::string &log)
{
    args.insert(args.begin(), FENLOW_PATTERN_EXE);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

// How one trained pattern file was made, and how close it came to the
// pattern of the clean design.
struct TrainedView {
    double side, tilt, blur, gainFrom;
    int quality;
    double correlation; // with the clean pattern, orientation 0, colour
    double otherTurn;   // the same with the clean pattern turned (best of three)
};
std::vector<TrainedView> trainedViews;

// Our eight designs with pattern files trained the way users make them:
// `fenlow-pattern --marker` on one camera view of the printed marker, small
// (40-80 px), soft (blur 1-2), unevenly lit, seen up to 40 deg off-axis and
// saved as JPEG of quality 30-60, cropped inside the paper margin. The printed
// markers shown are the clean designs; two trackers hold the trained files,
// one with the library's identification and one with cf alone.
bool loadTrainedSet(uint32_t seed)
{
    std::error_code ec;
    std::string dir = (std::filesystem::temp_directory_path(ec) / "fenlow-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return false;
    const MarkerSet &ours = markerSets[MARKER_FAMILY_OURS];
    MarkerSet &m = trainedSet;
    m.family = MARKER_FAMILY_OURS;
    m.tracker = arTrackerCreate();
    m.classic = arTrackerCreate();
    if (m.tracker == nullptr || m.classic == nullptr || arTrackerSetCamera(m.tracker, &camera) < 0 ||
        arTrackerSetCamera(m.classic, &camera) < 0)
        return false;
    // --set reaches both; the classic tracker then drops every check after cf.
    for (const auto &s : paramSettings) {
        if (arTrackerSetParam(m.tracker, s.first.c_str(), s.second) < 0 ||
            arTrackerSetParam(m.classic, s.first.c_str(), s.second) < 0)
            return false;
    }
    if (arTrackerSetParam(m.classic, "identify.classicRule", 1) < 0) return false;
    m.interiors = ours.interiors;
    m.textures = ours.textures;
    std::mt19937 g(seed);
    bool ok = true;
    for (size_t k = 0; k < ours.interiors.size() && ok; k++) {
        TrainedView v{};
        v.side = uniform(g, 40, 80);
        v.tilt = uniform(g, 0, 40);
        v.blur = uniform(g, 1, 2);
        v.gainFrom = uniform(g, 0.4, 0.7);
        v.quality = static_cast<int>(uniform(g, 30, 60.99));
        Scene s;
        baseOptions(g, s);
        s.options.blurSigma = v.blur;
        s.options.gainFrom = v.gainFrom;
        s.options.gainTo = 1.1;
        s.options.gainAngleDeg = uniform(g, 0, 360);
        double pose[3][4];
        // Upright within 15 deg: the tool takes the corner nearest the
        // picture's top-left as the design's.
        scenePoseAt(camera, uniform(g, 260, 380), uniform(g, 200, 280), camera.mat[0][0] * kMarkerWidth / v.side,
                    v.tilt, uniform(g, 0, 360), uniform(g, -15, 15), pose);
        addMarker(s, camera, ours.textures[k], -1, pose);
        std::vector<unsigned char> frame = renderScene(s);
        // The picture cropped round the marker inside its paper margin, as a
        // user would.
        const Truth &t = s.truth[0];
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        for (const auto &c : t.corners) {
            x0 = std::min(x0, c[0]), x1 = std::max(x1, c[0]);
            y0 = std::min(y0, c[1]), y1 = std::max(y1, c[1]);
        }
        const int cx0 = std::max(0, static_cast<int>(x0 - 0.25 * t.side)),
                  cy0 = std::max(0, static_cast<int>(y0 - 0.25 * t.side)),
                  cx1 = std::min(camera.xsize, static_cast<int>(x1 + 0.25 * t.side) + 1),
                  cy1 = std::min(camera.ysize, static_cast<int>(y1 + 0.25 * t.side) + 1);
        std::vector<unsigned char> crop;
        for (int y = cy0; y < cy1; y++)
            crop.insert(crop.end(), frame.begin() + (static_cast<size_t>(y) * camera.xsize + cx0) * 3,
                        frame.begin() + (static_cast<size_t>(y) * camera.xsize + cx1) * 3);
        const std::string view = dir + "/view.jpg", patt = dir + "/patt", log = dir + "/log";
        if (!saveDir.empty()) {
            const std::string keep = saveDir + "/trained_view_" + std::to_string(k) + ".png";
            arUtilImageSave(keep.c_str(), crop.data(), cx1 - cx0, cy1 - cy0);
        }
        std::vector<int> trained;
        ok = arUtilImageSaveJpeg(view.c_str(), crop.data(), cx1 - cx0, cy1 - cy0, v.quality) == 0 &&
             runPatternTool({"--marker", "-o", patt, view}, log) && markerPatternRead(patt.c_str(), trained);
        if (ok) {
            const std::vector<int> clean = markerPatternFromInterior(ours.interiors[k], 64);
            v.correlation = markerPatternCorrelation(trained, 0, clean, 0);
            for (int h = 1; h < 4; h++) v.otherTurn = std::max(v.otherTurn, markerPatternCorrelation(trained, 0, clean, h));
            const int id = arTrackerLoadPatt(m.tracker, patt.c_str());
            ok = id >= 0 && arTrackerLoadPatt(m.classic, patt.c_str()) == id;
            m.ids.push_back(id);
            trainedViews.push_back(v);
        } else {
            std::fprintf(stderr, "fenlow-bench-tracking: fenlow-pattern could not train design %zu\n", k);
        }
        for (const std::string &f : {view, patt, log}) std::remove(f.c_str());
    }
    rmdir(dir.c_str());
    return ok;
}

void printTrainedViews()
{
    std::printf("\nTrained pattern files (fenlow-pattern --marker on one view each)\n");
    std::printf("%-14s %7s %7s %6s %7s %6s %8s %8s\n", "design", "side_px", "tilt", "blur", "gain", "jpeg", "corr",
                "turned");
    for (size_t k = 0; k < trainedViews.size(); k++) {
        const TrainedView &v = trainedViews[k];
        std::printf("%-14s %7.1f %7.1f %6.2f %7.2f %6d %8.3f %8.3f\n", markerDesignName(static_cast<int>(k)), v.side,
                    v.tilt, v.blur, v.gainFrom, v.quality, v.correlation, v.otherTurn);
    }
}

// One marker of ours at 600 mm, as a first camera frame.
Frame firstFrameScene()
{
    std::mt19937 g(77);
    Scene s;
    baseOptions(g, s);
    double pose[3][4];
    scenePoseAt(camera, 330, 250, 600, 20, 30, 10, pose);
    addMarker(s, camera, active->textures[0], active->ids[0], pose);
    Frame f;
    f.image = renderScene(s);
    f.truth = s.truth;
    return f;
}

// The first frame of a process: camera set and patterns loaded as the
// program does, then detection + pose of the first frame timed. `global`
// uses the library's process-wide calls (arInitCparam, arLoadPatt,
// arDetectMarker, arGetTransMat), otherwise a tracker object.
int firstFrameMode(bool global)
{
    camera = sceneCamera(640, 480, 700, 25);
    MarkerSet ours;
    if (!loadSet(MARKER_FAMILY_OURS, markerDesignCount(), 7100, ours)) return 1;
    active = &ours;
    tracker = ours.tracker;
    Frame f = firstFrameScene();
    double ms = 0;
    if (global) {
        std::error_code ec;
        std::string dir = (std::filesystem::temp_directory_path(ec) / "fenlow-bench-XXXXXX").string();
        if (!mkdtemp(dir.data())) return 1;
        ARParam cam = camera;
        bool ok = arInitCparam(&cam) == 0;
        for (const auto &interior : ours.interiors) {
            std::string path = dir + "/patt";
            ok = ok && markerPatternWrite(path.c_str(), markerPatternFromInterior(interior, 64)) && arLoadPatt(path.c_str()) >= 0;
            std::remove(path.c_str());
        }
        rmdir(dir.c_str());
        if (!ok) return 1;
        auto t0 = std::chrono::steady_clock::now();
        ARMarkerInfo *info = nullptr;
        int num = 0;
        if (arDetectMarker(const_cast<ARUint8 *>(f.image.data()), kThreshold, &info, &num) < 0) num = 0;
        double centre[2] = {0, 0}, conv[3][4];
        for (int i = 0; i < num; i++)
            if (info[i].id >= 0) arGetTransMat(&info[i], centre, kMarkerWidth, conv);
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    } else {
        RunResult r;
        runLibrary(f, r, true);
        ms = r.ms;
    }
    std::printf("%.4f\n", ms);
    arTrackerDestroy(ours.tracker);
    return 0;
}

// Runs this benchmark again as fresh processes in first-frame mode; the
// times they print, in ms (empty when they cannot run).
std::vector<double> firstFrameTimes(const char *mode, int runs)
{
    std::vector<double> times;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return times;
    exe[n] = '\0';
    std::string cmd = std::string("'") + exe + "' --first-frame " + mode;
    for (int k = 0; k < runs; k++) {
        FILE *p = popen(cmd.c_str(), "r");
        if (p == nullptr) break;
        double ms = NAN;
        char line[256];
        while (std::fgets(line, sizeof line, p))
            if (std::sscanf(line, "%lf", &ms) != 1) ms = NAN; // the time is the last line
        if (pclose(p) == 0 && !std::isnan(ms)) times.push_back(ms);
    }
    return times;
}

void usage(FILE *out)
{
    std::fprintf(out,
                 "Usage: fenlow-bench-tracking [--quick] [--verbose] [--save DIR] [--section TEXT]\n"
                 "                             [--set NAME=VALUE ...]\n"
                 "Renders frames with exact ground truth, runs the marker library on them and\n"
                 "prints detection, accuracy, jitter and speed per condition, then PASS/FAIL\n"
                 "against the quality bar. --quick runs about a quarter of the frames;\n"
                 "--verbose lists every frame with a miss, wrong id, false positive or corner\n"
                 "more than 2 px off; --save DIR writes those frames there as PNG;\n"
                 "--section TEXT runs only the sections whose title contains TEXT (standard,\n"
                 "blur sweep, uneven light, covered corner, design families, clutter, still,\n"
                 "moving, cost, first frame); bar lines without their rows say \"not run\".\n"
                 "--set NAME=VALUE sets a field of the trackers' parameter record (e.g.\n"
                 "identify.cutOff=0.6; arTrackerSetParam) for every row; repeatable.\n"
                 "(--first-frame tracker|global is the benchmark's own fresh-process run.)\n");
}

// How hard each family's look-alikes are: the best pattern correlation
// (any orientation) of every marker in its look-alike pool with the
// registered members, and the registered members' largest correlation with
// one another.
void printFamilyCorrelations()
{
    auto cellsOf = [](const std::vector<unsigned char> &interior) { return markerCellsFromInterior(interior, 64); };
    std::printf("\nDesign families: pattern correlation (16 x 16 cells, best orientation)\n");
    std::printf("%-10s %11s %6s %8s %8s %6s %6s\n", "registered", "among_them", "pool", "median", "max", ">0.5", ">0.7");
    for (const MarkerSet &m : markerSets) {
        std::vector<std::vector<unsigned char>> reg;
        for (const auto &i : m.interiors) reg.push_back(cellsOf(i));
        double among = 0;
        for (size_t a = 0; a < reg.size(); a++)
            for (size_t b = 0; b < a; b++) among = std::max(among, markerCellsBestCorrelation(reg[a], reg[b]));
        std::vector<double> best;
        auto against = [&](const std::vector<unsigned char> &interior) {
            std::vector<unsigned char> c = cellsOf(interior);
            double b = -1;
            for (const auto &r : reg) b = std::max(b, markerCellsBestCorrelation(c, r));
            best.push_back(b);
        };
        for (const MarkerSet &o : markerSets) {
            if (&o != &m)
                for (const auto &i : o.interiors) against(i);
            for (const auto &i : o.spareInteriors) against(i);
        }
        int over5 = static_cast<int>(std::count_if(best.begin(), best.end(), [](double v) { return v > 0.5; }));
        int over7 = static_cast<int>(std::count_if(best.begin(), best.end(), [](double v) { return v > 0.7; }));
        std::printf("%-10s %11.3f %6zu %8.3f %8.3f %6d %6d\n", markerFamilyName(m.family), among, best.size(),
                    percentile(best, 0.5), maxOf(best), over5, over7);
    }
}

struct Row {
    Condition c;
    Stats st;
    bool ran = false;
    Stats classic; // the same frames identified by cf alone (trained rows)
};

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--quick")) quick = true;
        else if (!std::strcmp(argv[i], "--verbose")) verbose = true;
        else if (!std::strcmp(argv[i], "--save") && i + 1 < argc) saveDir = argv[++i];
        else if (!std::strcmp(argv[i], "--section") && i + 1 < argc) onlySection = argv[++i];
        else if (!std::strcmp(argv[i], "--set") && i + 1 < argc) {
            const std::string s = argv[++i];
            const size_t eq = s.find('=');
            char *end = nullptr;
            const double v = eq == std::string::npos ? 0 : std::strtod(s.c_str() + eq + 1, &end);
            if (eq == std::string::npos || end == s.c_str() + eq + 1 || *end != '\0') {
                std::fprintf(stderr, "fenlow-bench-tracking: --set needs NAME=VALUE, not \"%s\"\n", s.c_str());
                return 2;
            }
            paramSettings.emplace_back(s.substr(0, eq), v);
        }
        else if (!std::strcmp(argv[i], "--first-frame") && i + 1 < argc) {
            std::string mode = argv[++i];
            if (mode != "tracker" && mode != "global") {
                usage(stderr);
                return 2;
            }
            return firstFrameMode(mode == "global");
        } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "fenlow-bench-tracking: unknown option \"%s\"\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }
    const char *kStd = "standard conditions", *kBlur = "blur sweep", *kLight = "uneven light",
               *kCover = "covered corner, dark board", *kFam = "design families", *kClut = "clutter",
               *kTrain = "trained patterns";
    camera = sceneCamera(640, 480, 700, 25);
    if (!loadSets() || !loadTrainedSet(7300)) {
        std::fprintf(stderr, "fenlow-bench-tracking: cannot set up the trackers and their marker patterns\n");
        return 1;
    }

    std::printf("Fenlow tracking benchmark%s: 640x480, f 700 px, distortion f %.1f, %g mm markers, threshold %d\n",
                quick ? " (quick)" : "", camera.dist_factor[2], kMarkerWidth, kThreshold);
    std::printf("c>2px: detections with a corner more than 2 px off; cMax: the worst corner of a detection (px); "
                "cRMS/cBias: corner error px (bias > 0 outward, covered corners left out); t: translation error; "
                "rng: range error; errors are means of absolute values\n");
    std::printf("design families: ");
    for (int f = 0; f < MARKER_FAMILY_COUNT; f++)
        std::printf("%s%s (%zu registered, %zu more as look-alikes)", f ? ", " : "", markerFamilyName(f),
                    markerSets[f].ids.size(), markerSets[f].spares.size());
    std::printf("\n");
    if (selected(kFam)) printFamilyCorrelations();

    // First frame of fresh processes, before this one has warmed anything.
    const int firstRuns = 5;
    std::vector<double> firstTracker, firstGlobal;
    if (selected("first frame")) {
        firstTracker = firstFrameTimes("tracker", firstRuns);
        firstGlobal = firstFrameTimes("global", firstRuns);
    }

    std::vector<Row> rows;
    auto add = [&](Condition c) { rows.push_back(Row{std::move(c), Stats{}, false, Stats{}}); };
    // Standard conditions: together they give the overall figures.
    add(row(kStd, "250 mm, tilt 0-65", 40, 1000, kStandard | kSpeed, single(250, 250, 0, 65)));
    add(row(kStd, "500 mm, tilt 0-65", 40, 1001, kStandard | kSpeed, single(500, 500, 0, 65)));
    add(row(kStd, "1000 mm, tilt 0-65", 40, 1002, kStandard | kSpeed | kRange, single(1000, 1000, 0, 65)));
    add(row(kStd, "1000 mm, face-on", 40, 1003, kStandard | kSpeed | kRange, single(1000, 1000, 0, 0)));
    add(row(kStd, "1500 mm, tilt 0-65", 40, 1004, kStandard | kSpeed | kRange, single(1500, 1500, 0, 65)));
    add(row(kStd, "1500 mm, tilt 65", 60, 1005, kStandard | kSpeed | kRange | kSteep, single(1500, 1500, 65, 65)));
    // For reference, beside the bar row above: the same tilt taken about the
    // optical axis, so that markers near the frame's corners are seen up to
    // nearly edge-on.
    add(row(kStd, "1500 mm, 65 to the axis", 60, 900, kAxis, single(1500, 1500, 65, 65, false)));
    add(row(kStd, "300-1200 mm, noise 8", 40, 1006, kStandard,
            [](std::mt19937 &g, Scene &s) {
                single(300, 1200, 0, 50)(g, s);
                s.options.noiseSigma = 8;
            }));
    add(row(kStd, "300-1200 mm, blur 1", 40, 1007, kStandard | kSpeed, single(300, 1200, 0, 50), 1.0));
    add(row(kStd, "three markers", 40, 1008, kStandard | kSpeed, [](std::mt19937 &g, Scene &s) {
        baseOptions(g, s);
        std::vector<int> roles(active->ids.size());
        for (size_t i = 0; i < roles.size(); i++) roles[i] = static_cast<int>(i);
        std::shuffle(roles.begin(), roles.end(), g);
        for (int k = 0; k < 3; k++) {
            double pose[3][4];
            if (randomPose(g, camera, uniform(g, 450, 1100), uniform(g, 0, 50), s.truth, pose))
                addMarker(s, camera, active->textures[roles[k]], active->ids[roles[k]], pose);
        }
    }));
    add(row(kStd, "over photo clutter", 40, 1009, kStandard | kSpeed,
            overBackground(photoClutter, single(300, 1200, 0, 50))));

    // Blur sweep: the same poses and noise at each sigma.
    struct SweepGeometry {
        const char *name;
        int frames;
        uint32_t seed;
        unsigned use;
        Build build;
    } sweep[] = {{"250-1000 mm, tilt 0-65", 40, 2001, 0, single(250, 1000, 0, 65)},
                 {"1500 mm, tilt 0-65", 40, 2002, 0, single(1500, 1500, 0, 65)},
                 {"1500 mm, tilt 65", 60, 2003, kSteep, single(1500, 1500, 65, 65)}};
    const double sigmas[] = {0.6, 1.0, 1.5};
    for (const SweepGeometry &sg : sweep)
        for (double sigma : sigmas) {
            char name[80];
            std::snprintf(name, sizeof name, "%s, blur %.1f", sg.name, sigma);
            add(row(kBlur, name, sg.frames, sg.seed, kSweep | sg.use, sg.build, sigma));
        }

    // Uneven light.
    add(row(kLight, "gradient 0.3-1.15", 40, 1010, kGradient, withGradient(single(300, 1200, 0, 50))));
    add(row(kLight, "half-shadowed sheet (gain 0.3-0.45)", 40, 2010, kShadow, withShadow(single(300, 1200, 0, 50))));
    add(onWebcam(row(kLight, "half-shadowed sheet at 320x240", 40, 2011, kShadow,
                     withShadowOverBorder(single(170, 280, 0, 30)))));

    // A covered corner; a marker on a dark board.
    add(row(kCover, "one corner covered", 40, 1011, kCovered, withCoveredCorner(single(300, 1000, 0, 40))));
    add(row(kCover, "on a dark board", 40, 2020, kDarkFrame, onDarkBoard(300, 1200, 0, 50)));

    // Design families, each registered in turn; look-alikes from the others.
    add(row(kFam, "ours: look-alikes of other families", 40, 2102, kForeign, foreignMarkers()));
    for (int f = MARKER_FAMILY_OURS + 1; f < MARKER_FAMILY_COUNT; f++) {
        std::string name = markerFamilyName(f);
        uint32_t seed = 2100 + 10 * f;
        add(row(kFam, name + ": 300-1500 mm, tilt 0-60", 40, seed, kFamily, single(300, 1500, 0, 60), 0.6, f));
        add(row(kFam, name + ": one corner covered", 40, seed + 1, kCovered, withCoveredCorner(single(300, 1000, 0, 40)),
                0.6, f));
        add(row(kFam, name + ": look-alikes", 40, seed + 2, kForeign, foreignMarkers(), 0.6, f));
    }

    // Frames without any registered marker.
    add(row(kClut, "clutter: text", 30, 1012, kClutter, overBackground(textClutter, baseOptions)));
    add(row(kClut, "clutter: photo-like", 30, 1013, kClutter, overBackground(photoClutter, baseOptions)));
    add(row(kClut, "clutter: plain squares", 30, 1014, kClutter, unregistered(false)));
    add(row(kClut, "clutter: photo-like, gradient", 30, 2030, kClutterLight,
            withGradient(overBackground(photoClutter, baseOptions))));
    add(row(kClut, "clutter: text, shadow edge", 30, 2031, kClutterLight,
            withShadow(overBackground(textClutter, baseOptions))));
    add(row(kClut, "look-alike markers", 60, 1015, kLookAlike, unregistered(true)));

    // Trained pattern files (our designs, each trained from one camera
    // view); under each row the same frames identified by cf alone.
    const int tf = kTrainedFamily;
    add(row(kTrain, "trained: 300-1200 mm, tilt 0-50", 40, 3000, kTrained, single(300, 1200, 0, 50), 0.6, tf));
    add(row(kTrain, "trained: 250-1000 mm, tilt 0-65", 40, 3001, kTrained, single(250, 1000, 0, 65), 0.6, tf));
    add(row(kTrain, "trained: 1500 mm, tilt 0-65", 40, 3002, kTrained, single(1500, 1500, 0, 65), 0.6, tf));
    add(row(kTrain, "trained: 1500 mm, tilt 65", 60, 3003, kTrained | kSteep, single(1500, 1500, 65, 65), 0.6, tf));
    add(row(kTrain, "trained: 300-1200 mm, blur 1.0", 40, 3004, kTrained, single(300, 1200, 0, 50), 1.0, tf));
    add(row(kTrain, "trained: 300-1200 mm, blur 1.5", 40, 3005, kTrained, single(300, 1200, 0, 50), 1.5, tf));
    add(row(kTrain, "trained: gradient 0.3-1.15", 40, 3006, kTrained, withGradient(single(300, 1200, 0, 50)), 0.6, tf));
    add(row(kTrain, "trained: half-shadowed sheet", 40, 3007, kTrained, withShadow(single(300, 1200, 0, 50)), 0.6, tf));
    add(row(kTrain, "trained: look-alikes, random blocks", 60, 3008, kTrained | kTrainedAlike, unregistered(true), 0.6,
            tf));
    add(row(kTrain, "trained: look-alikes, other families", 40, 3009, kTrained | kTrainedAlike, foreignMarkers(), 0.6,
            tf));

    // Hard conditions, each with clean and with trained pattern files, and
    // under each the same frames identified by cf alone.
    const char *kHardSection = "hard conditions";
    for (int family : {static_cast<int>(MARKER_FAMILY_OURS), tf}) {
        const std::string files = family == tf ? "trained: " : "clean: ";
        const uint32_t seed = family == tf ? 3100 : 3200;
        add(row(kHardSection, files + "motion blur 10-20 px, 100-150 px", 40, seed, kHard,
                withMotion(single(373, 560, 0, 40)), 0.6, family));
        add(onWebcam(row(kHardSection, files + "faint shadow edge at 320x240", 40, seed + 1, kHard,
                         withFaintShadow(single(175, 233, 0, 30)), 0.6, family)));
        add(row(kHardSection, files + "steep 55-65 deg, warm light", 40, seed + 2, kHard,
                withWarmCast(single(350, 700, 55, 65)), 0.6, family));
        add(row(kHardSection, files + "dim, paper at the threshold", 40, seed + 3, kHard,
                dimmed(single(400, 2400, 0, 40)), 0.6, family));
    }

    std::string section;
    for (Row &r : rows) {
        if (!selected(r.c.section)) continue;
        if (r.c.section != section) {
            section = r.c.section;
            std::printf("\n-- %s\n", section.c_str());
            if (r.c.use & kTrained) printTrainedViews();
            printHeader();
        }
        r.st = runCondition(r.c, (r.c.use & (kTrained | kHard)) ? &r.classic : nullptr);
        r.ran = true;
    }
    // Sums the rows that `want` picks; `any` tells whether one ran.
    auto pick = [&](const std::function<bool(const Condition &)> &want, bool *any = nullptr) {
        Stats s;
        bool found = false;
        for (const Row &r : rows)
            if (r.ran && want(r.c)) {
                s.add(r.st);
                found = true;
            }
        if (any) *any = found;
        return s;
    };
    auto uses = [](unsigned mask) { return [mask](const Condition &c) { return (c.use & mask) == mask; }; };

    bool anyRow = false;
    pick([](const Condition &) { return true; }, &anyRow);
    if (anyRow) {
        std::printf("\n-- sums\n");
        printHeader();
        bool any = false;
        Stats overall = pick(uses(kStandard), &any);
        overall.name = "overall (standard)";
        if (any) printRow(overall);
        for (double sigma : sigmas) {
            Stats s = pick([sigma](const Condition &c) { return (c.use & kSweep) && c.blur == sigma; }, &any);
            char name[64];
            std::snprintf(name, sizeof name, "blur sweep, blur %.1f", sigma);
            s.name = name;
            if (any) printRow(s);
        }
        Stats all = pick([](const Condition &c) { return !(c.use & (kTrained | kHard)); });
        all.name = "every row (clean patterns)";
        printRow(all);
        Stats trained = pick(uses(kTrained), &any);
        trained.name = "trained patterns";
        if (any) {
            printRow(trained);
            Stats classic;
            for (const Row &r : rows)
                if (r.ran && (r.c.use & kTrained)) classic.add(r.classic);
            classic.name = "  classic rule, same frames";
            printRow(classic);
        }

        std::printf("\nCorner error of each detection with the right id (px, its worst corner)\n");
        std::printf("%-34s %6s %8s %8s %8s %6s\n", "condition", "dets", "median", "p99", "max", ">2px");
        auto cornerRow = [](const Stats &s) {
            std::printf("%-34s %6zu %8.2f %8.2f %8.2f %6d\n", s.name.c_str(), s.worstCorner.size(),
                        percentile(s.worstCorner, 0.5), percentile(s.worstCorner, 0.99), maxOf(s.worstCorner),
                        s.cornerOff);
        };
        for (const Row &r : rows)
            if (r.ran && (r.c.use & (kCovered | kDarkFrame))) cornerRow(r.st);
        Stats rest = pick([](const Condition &c) { return !(c.use & (kCovered | kDarkFrame | kTrained | kHard)); }, &any);
        rest.name = "every other row";
        if (any) cornerRow(rest);
    }

    // Jitter on still scenes, at the usual blur and at sigma 1.0 (same poses).
    std::vector<Jitter> stills;
    if (selected("still")) {
        std::printf("\nStill scenes (%d frames, fresh noise sigma 3, continuous pose)\n", quick ? 20 : 60);
        std::printf("%-26s %5s %6s %7s %9s %9s %9s %5s\n", "scene", "blur", "frames", "found%", "std_mm", "std_deg",
                    "rotbias", "flips");
        struct StillPlace {
            const char *name;
            double distance, tilt;
        } places[] = {{"300 mm face-on", 300, 0},   {"300 mm tilt 35", 300, 35},   {"700 mm face-on", 700, 0},
                      {"700 mm tilt 35", 700, 35},  {"1000 mm face-on", 1000, 0}, {"1000 mm tilt 45", 1000, 45},
                      {"1400 mm face-on", 1400, 0}, {"1400 mm tilt 45", 1400, 45}};
        for (double blur : {0.6, 1.0}) {
            uint32_t seed = 1016;
            for (const StillPlace &p : places) stills.push_back(Jitter{p.name, p.distance, p.tilt, seed++, blur});
        }
        for (Jitter &j : stills) runStill(j);
    }

    if (selected("moving")) {
        std::printf("\nMoving scenes (%d frames, continuous pose vs a fresh one on the same squares)\n", quick ? 20 : 60);
        std::printf("%-26s %6s %7s %8s %8s %8s %8s %8s\n", "scene", "frames", "found%", "cont_mm", "fresh_mm", "cont_deg",
                    "frsh_deg", "max_deg");
        std::vector<Moving> moving = {{"400 mm, 1 mm+deg/frame", 400, 1.0, 1024},
                                      {"800 mm, 2 mm+deg/frame", 800, 2.0, 1025},
                                      {"1200 mm, 3 mm+deg/frame", 1200, 3.0, 1026}};
        for (Moving &m : moving) runMoving(m);
    }

    if (selected("cost")) {
        std::printf("\nCost of detection + pose (median ms over %d frames)\n", quick ? 8 : 24);
        std::printf("%-26s %8s %8s\n", "frame", "med_ms", "detect%");
        struct Res {
            int w, h;
        } sizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};
        uint32_t seed = 1027;
        std::vector<std::pair<std::string, ARStageTimes>> stages;
        for (const Res &r : sizes) {
            double scale = r.w / 640.0;
            ARParam cam = sceneCamera(r.w, r.h, 700 * scale, 25 / (scale * scale));
            double med, det;
            ARStageTimes t{};
            runCost(cam, 1, 600, seed++, &med, &det, &t);
            const std::string name = std::to_string(r.w) + "x" + std::to_string(r.h) + ", 1 marker 600 mm";
            std::printf("%-26s %8.3f %8.2f\n", name.c_str(), med, det);
            stages.emplace_back(name, t);
        }
        for (int count : {1, 3, 10, 30}) {
            double med, det;
            ARStageTimes t{};
            runCost(camera, count, 0, seed++, &med, &det, &t);
            const std::string name = "640x480, " + std::to_string(count) + " markers";
            std::printf("%-26s %8.3f %8.2f\n", name.c_str(), med, det);
            stages.emplace_back(name, t);
        }
        std::printf("Stages of the same frames, mean ms per frame of each frame's fastest run and share:\n");
        printStageHeader("frame", 26);
        for (const auto &st : stages) printStageLine(st.first, 26, st.second);
    }

    // First frames: fresh processes (above) and a fresh tracker in this
    // warm process.
    double freshTracker = NAN;
    if (selected("first frame")) {
        MarkerSet fresh;
        if (loadSet(MARKER_FAMILY_OURS, markerDesignCount(), 7100, fresh)) {
            Frame f = firstFrameScene();
            ARTracker *saved = tracker;
            tracker = fresh.tracker;
            RunResult r;
            runLibrary(f, r, true);
            freshTracker = r.ms;
            tracker = saved;
        }
        arTrackerDestroy(fresh.tracker);
        auto list = [](const std::vector<double> &v) {
            std::string s;
            char buf[32];
            for (double x : v) {
                std::snprintf(buf, sizeof buf, "%s%.3f", s.empty() ? "" : " ", x);
                s += buf;
            }
            return s.empty() ? std::string("none ran") : s;
        };
        std::printf("\nFirst frame (detection + pose of one marker at 600 mm, ms)\n");
        std::printf("  %-38s median %7.3f  max %7.3f  (%s)\n", "fresh process, tracker calls:",
                    percentile(firstTracker, 0.5), maxOf(firstTracker), list(firstTracker).c_str());
        std::printf("  %-38s median %7.3f  max %7.3f  (%s)\n", "fresh process, process-wide calls:",
                    percentile(firstGlobal, 0.5), maxOf(firstGlobal), list(firstGlobal).c_str());
        std::printf("  %-38s %7.3f\n", "new tracker after the rows above:", freshTracker);
    }

    // The bar: every line picks its rows by their fields.
    struct Check {
        std::string what;
        double value;
        std::string unit;
        bool pass;
        bool required;
        bool measured;
    };
    std::vector<Check> checks;
    auto check = [&](const std::string &what, double value, const std::string &unit, bool pass, bool required,
                     bool measured) { checks.push_back(Check{what, value, unit, pass, required, measured}); };
    bool any = false;
    auto ours = [](const Condition &c) { return c.family == MARKER_FAMILY_OURS; };

    Stats overall = pick(uses(kStandard), &any);
    check("detection overall >= 98 %", overall.detectionRate(), "%", overall.detectionRate() >= 98, true, any);
    Stats steep = pick(uses(kStandard | kSteep), &any);
    check("detection 1500 mm / 65 deg >= 97 %", steep.detectionRate(), "%", steep.detectionRate() >= 97, true, any);
    Stats axis = pick(uses(kAxis), &any);
    check("  beside it: 65 deg to the axis (reference)", axis.detectionRate(), "%", true, false, any);
    Stats oldWrong = pick([&](const Condition &c) { return ours(c) && (c.use & (kStandard | kGradient | kCovered)); }, &any);
    check("wrong ids = 0", oldWrong.wrongId, "", oldWrong.wrongId == 0, true, any);
    check("wrong dir = 0", oldWrong.wrongDir, "", oldWrong.wrongDir == 0, true, any);
    Stats clutter = pick(uses(kClutter), &any);
    check("FP on clutter = 0", clutter.falsePos, "", clutter.falsePos == 0, true, any);
    Stats alikes = pick(uses(kLookAlike), &any);
    check("FP among look-alikes <= 0.05/frame", alikes.fpPerFrame(), "/frame", alikes.fpPerFrame() <= 0.05, true, any);
    any = overall.frames > 0;
    check("corner RMS <= 0.25 px", overall.cornerRms(), "px", overall.cornerRms() <= 0.25, true, any);
    Stats ranges = pick(uses(kRange), &any);
    check("range error 1000/1500 mm <= 0.5 %", meanAbs(ranges.rangePct), "%", meanAbs(ranges.rangePct) <= 0.5, true, any);
    for (double blur : {0.6, 1.0}) {
        double jitterMm = 0, jitterDeg = 0;
        int flips = 0;
        bool ran = false;
        for (const Jitter &j : stills) {
            if (j.blur != blur) continue;
            ran = true;
            jitterMm = std::max(jitterMm, std::isnan(j.transStd) ? 1e9 : j.transStd);
            jitterDeg = std::max(jitterDeg, std::isnan(j.rotStd) ? 1e9 : j.rotStd);
            flips += j.flips;
        }
        std::string at = blur == 0.6 ? "" : ", blur 1.0";
        check("jitter <= 0.35 mm (300-1400 mm" + at + ")", jitterMm, "mm", jitterMm <= 0.35, true, ran);
        check("jitter <= 0.17 deg (300-1400 mm" + at + ")", jitterDeg, "deg", jitterDeg <= 0.17, true, ran);
        check("no mirror flip" + at, flips, "", flips == 0, true, ran);
    }
    Stats speed = pick(uses(kSpeed), &any);
    double median = percentile(speed.ms, 0.5);
    check("median <= 0.5 ms (1-3 markers)", median, "ms", median <= 0.5, true, any);
    check("  p90 of the same frames (reference)", percentile(speed.ms, 0.9), "ms", true, false, any);

    // The targets for real rooms.
    Stats gradient = pick(uses(kGradient), &any);
    check("gradient 0.3-1.15 >= 95 %", gradient.detectionRate(), "%", gradient.detectionRate() >= 95, true, any);
    Stats shadow = pick(uses(kShadow), &any);
    check("half-shadowed sheet >= 95 %", shadow.detectionRate(), "%", shadow.detectionRate() >= 95, true, any);
    Stats clutterLight = pick(uses(kClutterLight), &any);
    check("FP on clutter under uneven light = 0", clutterLight.falsePos, "", clutterLight.falsePos == 0, true, any);
    Stats board = pick(uses(kDarkFrame), &any);
    check("marker on a dark board >= 98 %", board.detectionRate(), "%", board.detectionRate() >= 98, true, any);
    for (int f = 0; f < MARKER_FAMILY_COUNT; f++) {
        Stats s = pick([f](const Condition &c) { return (c.use & kForeign) && c.family == f; }, &any);
        check(std::string("false ids, ") + markerFamilyName(f) + " registered <= 0.02/frame", s.fpPerFrame(), "/frame",
              s.fpPerFrame() <= 0.02, true, any);
    }
    Stats withMarkers = pick(
        [](const Condition &c) { return !(c.use & (kClutter | kClutterLight | kLookAlike | kForeign | kTrained | kHard)); },
        &any);
    check("wrong or false ids, every row with markers = 0", withMarkers.wrongId + withMarkers.falsePos, "",
          withMarkers.wrongId + withMarkers.falsePos == 0, true, any);
    for (double sigma : {1.0, 1.5}) {
        char what[80];
        Stats s = pick([sigma](const Condition &c) { return (c.use & kSweep) && c.blur == sigma; }, &any);
        std::snprintf(what, sizeof what, "blur %.1f: detection >= 98 %%", sigma);
        check(what, s.detectionRate(), "%", s.detectionRate() >= 98, true, any);
        Stats st = pick([sigma](const Condition &c) { return (c.use & kSweep) && (c.use & kSteep) && c.blur == sigma; }, &any);
        std::snprintf(what, sizeof what, "blur %.1f: 1500 mm / 65 deg >= 95 %%", sigma);
        check(what, st.detectionRate(), "%", st.detectionRate() >= 95, true, any);
    }
    Stats all = pick([](const Condition &c) { return !(c.use & (kTrained | kHard)); }, &any);
    check("no detection with a corner > 2 px", all.cornerOff, "", all.cornerOff == 0, true, any);
    double first = std::max(percentile(firstTracker, 0.5), percentile(firstGlobal, 0.5));
    check("first frame of a process <= 2 ms (median)", first, "ms", first <= 2, true, selected("first frame"));

    // Trained pattern files against the classic rule on the same frames.
    {
        const bool required = true;
        Stats trained = pick(uses(kTrained), &any), classic;
        double worstGap = NAN;
        for (const Row &r : rows) {
            if (!r.ran || !(r.c.use & kTrained)) continue;
            classic.add(r.classic);
            if (r.st.markers > 0) {
                const double gap = r.st.detectionRate() - r.classic.detectionRate();
                worstGap = std::isnan(worstGap) ? gap : std::min(worstGap, gap);
            }
        }
        check("trained patterns: detection >= 98 %", trained.detectionRate(), "%", trained.detectionRate() >= 98,
              required, any);
        check("  beside it: the classic rule (reference)", classic.detectionRate(), "%", true, false, any);
        check("trained: every row >= the classic rule (worst gap)", worstGap, "%", worstGap >= 0, required,
              !std::isnan(worstGap));
        Stats alike = pick(uses(kTrained | kTrainedAlike), &any), alikeClassic;
        for (const Row &r : rows)
            if (r.ran && (r.c.use & kTrainedAlike)) alikeClassic.add(r.classic);
        check("trained: false ids on look-alikes <= 0.02/frame", alike.fpPerFrame(), "/frame",
              alike.fpPerFrame() <= 0.02 && alike.fpPerFrame() <= alikeClassic.fpPerFrame(), required, any);
        check("  beside it: the classic rule (reference)", alikeClassic.fpPerFrame(), "/frame", true, false, any);
        Stats rowsWithMarkers = pick([](const Condition &c) { return (c.use & kTrained) && !(c.use & kTrainedAlike); }, &any);
        check("trained: wrong or false ids in rows with markers = 0", rowsWithMarkers.wrongId + rowsWithMarkers.falsePos,
              "", rowsWithMarkers.wrongId + rowsWithMarkers.falsePos == 0, required, any);
        check("trained: no detection with a corner > 2 px", trained.cornerOff, "", trained.cornerOff == 0, required, any);
    }

    // The hard conditions, row by row: at least what the classic rule finds
    // on the same frames, no wrong or false id, no corner over 2 px.
    for (const Row &r : rows) {
        if (!r.ran || !(r.c.use & kHard)) continue;
        const bool required = hardRowsRequired;
        char what[160];
        std::snprintf(what, sizeof what, "%s: >= classic rule (%.1f %%)", r.c.name.c_str(), r.classic.detectionRate());
        check(what, r.st.detectionRate(), "%", r.st.detectionRate() >= r.classic.detectionRate(), required, true);
        std::snprintf(what, sizeof what, "%s: wrong or false ids = 0", r.c.name.c_str());
        check(what, r.st.wrongId + r.st.falsePos, "", r.st.wrongId + r.st.falsePos == 0, required, true);
        std::snprintf(what, sizeof what, "%s: corners > 2 px = 0", r.c.name.c_str());
        check(what, r.st.cornerOff, "", r.st.cornerOff == 0, required, true);
    }

    // Reported, not required.
    check("stretch: gradient >= 90 %", gradient.detectionRate(), "%", gradient.detectionRate() >= 90, false,
          !std::isnan(gradient.detectionRate()));
    Stats covered = pick([&](const Condition &c) { return ours(c) && (c.use & kCovered); }, &any);
    check("stretch: covered corner >= 50 %", covered.detectionRate(), "%", covered.detectionRate() >= 50, false, any);
    double worstCovered = NAN, worstFamily = NAN;
    for (int f = 0; f < MARKER_FAMILY_COUNT; f++) {
        Stats c = pick([f](const Condition &x) { return (x.use & kCovered) && x.family == f; }, &any);
        if (any) worstCovered = std::isnan(worstCovered) ? c.detectionRate() : std::min(worstCovered, c.detectionRate());
        Stats d = pick([f](const Condition &x) { return (x.use & kFamily) && x.family == f; }, &any);
        if (any) worstFamily = std::isnan(worstFamily) ? d.detectionRate() : std::min(worstFamily, d.detectionRate());
    }
    check("stretch: covered corner, every family >= 50 %", worstCovered, "%", worstCovered >= 50, false,
          !std::isnan(worstCovered));
    check("stretch: other families found >= 98 %", worstFamily, "%", worstFamily >= 98, false, !std::isnan(worstFamily));
    check("stretch: median <= 0.26 ms (1-3 markers)", median, "ms", median <= 0.26, false, !std::isnan(median));
    check("stretch: median <= 0.20 ms (1-3 markers)", median, "ms", median <= 0.20, false, !std::isnan(median));

    std::printf("\nQuality bar\n");
    int failed = 0, notRun = 0;
    for (const Check &c : checks) {
        const bool reference = !c.required && c.what.rfind("  ", 0) == 0;
        if (!c.measured) {
            std::printf("  %-50s %10s %-6s %s\n", c.what.c_str(), "-", c.unit.c_str(), "not run");
            notRun += c.required;
            continue;
        }
        std::printf("  %-50s %10.3f %-6s %s\n", c.what.c_str(), c.value, c.unit.c_str(),
                    reference ? "" : c.pass ? "PASS" : "FAIL");
        if (!c.pass && c.required) failed++;
    }
    std::printf("%s: %d of the required checks failed", failed ? "FAIL" : "PASS", failed);
    if (notRun) std::printf(" (%d not run)", notRun);
    std::printf("\n");
    for (MarkerSet &m : markerSets) {
        arTrackerDestroy(m.tracker);
        arTrackerDestroy(m.classic);
    }
    arTrackerDestroy(trainedSet.tracker);
    arTrackerDestroy(trainedSet.classic);
    return failed ? 1 : 0;
}
