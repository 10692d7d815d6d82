// Fits the identification rule: renders a large randomised set of frames
// spanning the conditions (motion blur, defocus, shadow edges, steep
// views, dim frames, JPEG, colour casts, 20 px to close-ups; clean and
// camera-trained pattern files; foreign families, unregistered designs,
// clutter and text), collects what every look at every square measured
// (the rule's inputs, ar/artracker.h verdicts) with the truth, and fits
// one weighed sum and threshold: as many marker views found as possible
// with no false id, and a margin. Prints the values for
// identify_params.h and a table that fits without each family of
// conditions and measures on it.
#include <ar/ar.h>
#include <ar/arimage.h>
#include <ar/artracker.h>

#include "conditions.h"
#include "designs.h"
#include "families.h"
#include "scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using conditions::uniform;

constexpr double kMarkerWidth = 80.0;
constexpr int kThreshold = 100;
constexpr int kInk = 30;
constexpr int kPaper = 215;
constexpr int kInputs = AR_RULE_INPUTS;

// Families of conditions: a frame carries a tag for each that applies.
enum : unsigned {
    kMotion = 1u << 0,   // linear motion blur of 4 px or more
    kDefocus = 1u << 1,  // optics blur sigma 1.3 or more
    kShadow = 1u << 2,   // a shadow edge across the frame
    kSteep = 1u << 3,    // a marker seen 50 deg or more from face-on
    kDim = 1u << 4,      // paper near the threshold
    kJpeg = 1u << 5,     // JPEG compression
    kCast = 1u << 6,     // a warm or cold colour cast
    kSmall = 1u << 7,    // a marker under 40 px
    kClose = 1u << 8,    // a marker over 150 px
    kTrained = 1u << 9,  // pattern files trained from camera views
    kForeign = 1u << 10, // markers not registered: foreign families, unregistered designs
    kClutter = 1u << 11, // photo-like clutter or text behind
    kWebcam = 1u << 12,  // a 320 x 240 camera
};
constexpr int kFamilies = 13;
const char *const familyNames[kFamilies] = {"motion blur", "defocus",  "shadow edges", "steep views", "dim frames",
                                            "JPEG",        "colour cast", "small markers", "close-ups", "trained files",
                                            "foreign designs", "clutter and text", "320x240"};

// Patterns registered on a pair of trackers (the rule's and the classic
// rule's) and the printed markers they stand for.
struct MarkerSet {
    int family;
    bool trained;
    ARTracker *rule = nullptr, *classic = nullptr, *handSet = nullptr;
    std::vector<int> ids;
    std::vector<SceneTexture> textures;
    std::vector<std::vector<unsigned char>> interiors; // 64 x 64, as printed
};

// A registered design inside a thin dark frame on paper (no marker's
// border): `thickness` texels of 128 (1/16 of the side and so on).
SceneTexture thinFramed(const std::vector<unsigned char> &interior, int thickness)
{
    SceneTexture t;
    t.width = t.height = 128;
    t.pixels.assign(128 * 128, kPaper);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            unsigned char &p = t.pixels[static_cast<size_t>(y) * 128 + x];
            if (x < thickness || y < thickness || x >= 128 - thickness || y >= 128 - thickness) p = kInk;
            if (x >= 32 && x < 96 && y >= 32 && y < 96) p = interior[static_cast<size_t>(y - 32) * 64 + (x - 32)] < 128 ? kInk : kPaper;
        }
    return t;
}

struct Truth {
    int id;               // -1: not registered
    double corners[4][2]; // observed, top-left first, clockwise
    double side;
};

// One look at one square.
struct LookData {
    bool correct; // its best pattern and orientation are the marker's
    std::array<float, kInputs> x;
};
// One square: its looks in the library's order, the marker it lies on.
struct SquareData {
    int frame;
    int truth; // index into the frame's markers, -1: none
    int check; // the verdict's check
    std::vector<LookData> looks;
};
struct MarkerData {
    int frame;
    bool classicFound, handFound;
};
struct FrameData {
    unsigned tags;
    int classicFalse; // false ids of the classic rule
    int handFalse;    // and of the hand-set checks
    std::vector<MarkerData> markers; // registered markers in view
};

std::vector<FrameData> frames;
std::vector<SquareData> squares;
std::vector<int> markerBase; // first marker of each frame in a running index

std::string scratch;
std::string patternTool;
ARParam wideCam, webCam;

bool insideQuad(const double q[4][2], double x, double y)
{
    int sign = 0;
    for (int i = 0; i < 4; i++) {
        const double *a = q[i], *b = q[(i + 1) % 4];
        const double c = (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
        const int s = c > 0 ? 1 : -1;
        if (sign != 0 && s != sign) return false;
        sign = s;
    }
    return true;
}

// Whether a square's corners (ideal, the record's order) with orientation
// `dir` put the marker's top-left corner where it is.
bool rightTurn(const ARParam &cam, const double vertex[4][2], int dir, const Truth &t)
{
    for (int k = 0; k < 4; k++) {
        double ox, oy;
        const double *v = vertex[(4 - dir + k) % 4];
        sceneIdeal2Observ(cam.dist_factor, v[0], v[1], &ox, &oy);
        for (int j = 0; j < 4; j++)
            if (std::hypot(ox - t.corners[j][0], oy - t.corners[j][1]) < std::hypot(ox - t.corners[k][0], oy - t.corners[k][1]))
                return false;
    }
    return true;
}

// kind 0: the rule's inputs of every look; 1: the classic rule; 2: the
// hand-set checks.
ARTracker *newTracker(int kind)
{
    ARTracker *t = arTrackerCreate();
    if (t == nullptr) return nullptr;
    if (kind == 2) {
        arTrackerSetParam(t, "identify.fittedRule", 0);
    } else if (kind == 1) {
        arTrackerSetParam(t, "identify.classicRule", 1);
    } else {
        // Every look taken and measured: the rule never gives an id.
        arTrackerSetParam(t, "identify.fittedRule", 1);
        for (int k = 0; k < kInputs; k++) arTrackerSetParam(t, ("identify.ruleWeight[" + std::to_string(k) + "]").c_str(), 0);
        arTrackerSetParam(t, "identify.ruleThreshold", 1000);
    }
    arTrackerSetCamera(t, &wideCam);
    return t;
}

// A random pose whose marker of about `side` px lies inside the frame, away
// from the others.
bool placeMarker(std::mt19937 &g, const ARParam &cam, double side, double tilt, const std::vector<Truth> &others,
                 double pose[3][4], Truth &t)
{
    const double distance = cam.mat[0][0] * kMarkerWidth / side;
    for (int attempt = 0; attempt < 100; attempt++) {
        const double u = uniform(g, 0.1, 0.9) * cam.xsize, v = uniform(g, 0.1, 0.9) * cam.ysize;
        scenePoseAt(cam, u, v, distance, tilt, uniform(g, 0, 360), uniform(g, 0, 360), pose);
        sceneMarkerCorners(cam, pose, kMarkerWidth, t.corners);
        bool ok = true;
        for (int i = 0; i < 4 && ok; i++)
            ok = t.corners[i][0] > 4 && t.corners[i][1] > 4 && t.corners[i][0] < cam.xsize - 5 && t.corners[i][1] < cam.ysize - 5;
        t.side = 0;
        for (int i = 0; i < 4; i++)
            t.side += std::hypot(t.corners[i][0] - t.corners[(i + 1) % 4][0], t.corners[i][1] - t.corners[(i + 1) % 4][1]) / 4;
        for (const Truth &o : others) {
            double cx = 0, cy = 0, ox = 0, oy = 0;
            for (int i = 0; i < 4; i++) cx += t.corners[i][0] / 4, cy += t.corners[i][1] / 4, ox += o.corners[i][0] / 4, oy += o.corners[i][1] / 4;
            if (std::hypot(cx - ox, cy - oy) < 0.8 * (o.side + t.side)) ok = false;
        }
        if (ok) return true;
    }
    return false;
}

// Random frame conditions; `first` is the first marker (for the shadow edge).
void randomLook(std::mt19937 &g, const ARParam &cam, const Truth *first, SceneOptions &o, conditions::Effects &e,
                unsigned &tags)
{
    o.background = static_cast<int>(uniform(g, 60, 190));
    o.blurSigma = uniform(g, 0.5, 1.0);
    if (uniform(g, 0, 1) < 0.2) {
        o.blurSigma = uniform(g, 1.3, 2.5);
        tags |= kDefocus;
    }
    e.noise = uniform(g, 1, 4);
    e.seed = g();
    if (uniform(g, 0, 1) < 0.3) {
        e.motion = uniform(g, 2, 20);
        e.motionAngle = uniform(g, 0, M_PI);
        if (e.motion >= 4) tags |= kMotion;
    }
    if (uniform(g, 0, 1) < 0.25) {
        o.gainFrom = uniform(g, 0.4, 0.8);
        o.gainTo = uniform(g, 1.0, 1.15);
        o.gainAngleDeg = uniform(g, 0, 360);
    }
    if (uniform(g, 0, 1) < 0.2) {
        // Paper at 95-125: right at the threshold of 100.
        const double gain = uniform(g, 95, 125) / kPaper;
        o.gainFrom = gain * uniform(g, 0.85, 1.0);
        o.gainTo = gain * uniform(g, 1.0, 1.15);
        o.gainAngleDeg = uniform(g, 0, 360);
        e.noise = uniform(g, 2, 5);
        tags |= kDim;
    }
    if (uniform(g, 0, 1) < 0.3) {
        const double a = uniform(g, 0, 2 * M_PI);
        double x = uniform(g, 0.3, 0.7) * cam.xsize, y = uniform(g, 0.3, 0.7) * cam.ysize;
        if (first != nullptr) {
            double cx = 0, cy = 0;
            for (int i = 0; i < 4; i++) cx += first->corners[i][0] / 4, cy += first->corners[i][1] / 4;
            x = cx + uniform(g, -0.45, 0.45) * first->side;
            y = cy + uniform(g, -0.45, 0.45) * first->side;
        }
        e.shadow = true;
        e.nx = std::cos(a);
        e.ny = std::sin(a);
        e.c = e.nx * x + e.ny * y;
        e.gain = uniform(g, 0.3, 0.92);
        e.soft = uniform(g, 0, 1) < 0.3 ? uniform(g, 0.5, 1.5) : uniform(g, 1.5, 10);
        tags |= kShadow;
    }
    if (uniform(g, 0, 1) < 0.3) {
        if (uniform(g, 0, 1) < 0.6) { // warm: tungsten
            e.cast[0] = uniform(g, 0.55, 0.8);
            e.cast[1] = uniform(g, 0.8, 0.95);
        } else { // cold: shade, fluorescent
            e.cast[2] = uniform(g, 0.65, 0.85);
            e.cast[1] = uniform(g, 0.9, 1.0);
        }
        tags |= kCast;
    }
    if (uniform(g, 0, 1) < 0.3) {
        e.jpeg = static_cast<int>(uniform(g, 25, 86));
        tags |= kJpeg;
    }
}

// Our eight designs with files trained from one degraded view each (a
// user's photo: small, soft, tilted, unevenly lit, moved, compressed), or
// from clean views when `clean`.
bool loadTrained(std::mt19937 &g, const std::vector<std::vector<unsigned char>> &designs, bool clean, MarkerSet &set)
{
    set.family = MARKER_FAMILY_OURS;
    set.trained = true;
    set.rule = newTracker(0);
    set.classic = newTracker(1);
    set.handSet = newTracker(2);
    for (size_t k = 0; k < designs.size(); k++) {
        SceneTexture tex = sceneMarkerTexture(designs[k], 64, kInk, kPaper, 0.4, 128);
        SceneOptions o;
        conditions::Effects e;
        unsigned tags = 0;
        randomLook(g, wideCam, nullptr, o, e, tags);
        e.shadow = false;
        o.background = 120;
        if (clean) {
            o = SceneOptions{};
            o.blurSigma = 0.6;
            e = conditions::Effects{};
            e.noise = 1;
        } else {
            o.blurSigma = uniform(g, 0.6, 2.0);
            if (e.motion > 8) e.motion = uniform(g, 2, 8);
            e.jpeg = static_cast<int>(uniform(g, 30, 90));
            if (o.gainFrom > 0.6 && uniform(g, 0, 1) < 0.5) o.gainFrom = uniform(g, 0.4, 0.7), o.gainTo = 1.1;
        }
        const double side = clean ? uniform(g, 100, 160) : uniform(g, 40, 140), tilt = clean ? uniform(g, 0, 15) : uniform(g, 0, 45);
        double pose[3][4];
        // Upright within 15 deg: the tool takes the corner nearest the
        // picture's top-left as the design's.
        scenePoseAt(wideCam, uniform(g, 260, 380), uniform(g, 200, 280), wideCam.mat[0][0] * kMarkerWidth / side, tilt,
                    uniform(g, 0, 360), uniform(g, -15, 15), pose);
        std::vector<ScenePlane> planes{sceneMarkerPlane(tex, pose, kMarkerWidth)};
        Truth t{};
        sceneMarkerCorners(wideCam, pose, kMarkerWidth, t.corners);
        const std::vector<unsigned char> frame = conditions::render(wideCam, planes, {}, o, e, scratch);
        const std::string patt = scratch + "/patt";
        if (!conditions::trainPattern(patternTool, frame, wideCam.xsize, wideCam.ysize, t.corners, 0.25,
                                      clean ? 95 : e.jpeg, scratch, patt))
            return false;
        const int id = arTrackerLoadPatt(set.rule, patt.c_str());
        if (id < 0 || arTrackerLoadPatt(set.classic, patt.c_str()) != id ||
            arTrackerLoadPatt(set.handSet, patt.c_str()) != id)
            return false;
        std::remove(patt.c_str());
        set.ids.push_back(id);
        set.textures.push_back(tex);
        set.interiors.push_back(designs[k]);
    }
    return true;
}

// A family's first eight members registered (the rest kept as look-alikes).
bool loadFamily(int family, const std::vector<std::vector<unsigned char>> &members, MarkerSet &set,
                std::vector<SceneTexture> &spares)
{
    set.family = family;
    set.trained = false;
    set.rule = newTracker(0);
    set.classic = newTracker(1);
    set.handSet = newTracker(2);
    for (size_t k = 0; k < members.size(); k++) {
        SceneTexture tex = sceneMarkerTexture(members[k], 64, kInk, kPaper, 0.4, 128);
        if (k >= 8) {
            spares.push_back(tex);
            continue;
        }
        const std::string patt = scratch + "/patt";
        if (!markerPatternWrite(patt.c_str(), markerPatternFromInterior(members[k], 64))) return false;
        const int id = arTrackerLoadPatt(set.rule, patt.c_str());
        if (id < 0 || arTrackerLoadPatt(set.classic, patt.c_str()) != id ||
            arTrackerLoadPatt(set.handSet, patt.c_str()) != id)
            return false;
        std::remove(patt.c_str());
        set.ids.push_back(id);
        set.textures.push_back(tex);
        set.interiors.push_back(members[k]);
    }
    return true;
}

std::vector<MarkerSet> sets;
std::vector<SceneTexture> spares; // unregistered members of every family

// One random frame: renders it, runs both trackers, records the squares.
void oneFrame(std::mt19937 &g, int index)
{
    const int s = static_cast<int>(g() % sets.size());
    MarkerSet &set = sets[s];
    FrameData fd{};
    fd.tags = set.trained ? static_cast<unsigned>(kTrained) : 0u;
    const bool web = uniform(g, 0, 1) < 0.3;
    const ARParam &cam = web ? webCam : wideCam;
    if (web) fd.tags |= kWebcam;
    std::vector<SceneTexture> keep;
    keep.reserve(8);
    std::vector<ScenePlane> planes;
    std::vector<Truth> truth;
    const int positives = uniform(g, 0, 1) < 0.2 ? 0 : 1 + static_cast<int>(g() % 2);
    const int negatives = static_cast<int>(g() % 3);
    const double maxSide = web ? 170 : 260;
    for (int k = 0; k < positives + negatives; k++) {
        const double side = std::exp(uniform(g, std::log(20.0), std::log(maxSide)));
        const double tilt = uniform(g, 0, 1) < 0.35 ? uniform(g, 50, 70) : uniform(g, 0, 50);
        double pose[3][4];
        Truth t{};
        if (!placeMarker(g, cam, side, tilt, truth, pose, t)) continue;
        const SceneTexture *tex;
        if (k < positives) {
            const int role = static_cast<int>(g() % set.ids.size());
            tex = &set.textures[role];
            t.id = set.ids[role];
            if (tilt >= 50) fd.tags |= kSteep;
            if (t.side < 40) fd.tags |= kSmall;
            if (t.side > 150) fd.tags |= kClose;
        } else {
            t.id = -1;
            const int kind = static_cast<int>(g() % 4);
            if (kind != 3) fd.tags |= kForeign;
            if (kind == 3) {
                // A registered design in a thin frame: clutter, not a marker.
                keep.push_back(thinFramed(set.interiors[g() % set.interiors.size()], static_cast<int>(uniform(g, 3, 15))));
                tex = &keep.back();
                fd.tags |= kClutter;
            } else if (kind == 0) {
                keep.push_back(sceneMarkerTexture(sceneRandomInterior(g(), 4 + static_cast<int>(g() % 5), 64), 64, kInk,
                                                  kPaper, 0.4, 128));
                tex = &keep.back();
            } else if (kind == 1) {
                tex = &spares[g() % spares.size()];
            } else {
                // A registered design of another set that is not this one's.
                std::vector<const MarkerSet *> others;
                for (const MarkerSet &m : sets)
                    if (m.family != set.family && !m.trained) others.push_back(&m);
                const MarkerSet &m = *others[g() % others.size()];
                tex = &m.textures[g() % m.textures.size()];
            }
        }
        planes.push_back(sceneMarkerPlane(*tex, pose, kMarkerWidth));
        truth.push_back(t);
    }
    SceneOptions o;
    conditions::Effects e;
    const Truth *first = nullptr;
    for (const Truth &t : truth)
        if (t.id >= 0 && first == nullptr) first = &t;
    randomLook(g, cam, first, o, e, fd.tags);
    const double bg = uniform(g, 0, 1);
    if (bg < 0.4) {
        keep.push_back(bg < 0.2 ? conditions::photoClutter(g, cam.xsize, cam.ysize)
                                : conditions::textClutter(g, cam.xsize, cam.ysize, kInk, kPaper));
        o.backgroundTexture = &keep.back();
        fd.tags |= kClutter;
    }
    const std::vector<unsigned char> img = conditions::render(cam, planes, {}, o, e, scratch);

    // The classic rule and the hand-set checks: found markers and false ids.
    ARMarkerInfo *info = nullptr;
    int num = 0;
    auto compare = [&](ARTracker *t, std::vector<bool> &found, int &falseIds) {
        found.assign(truth.size(), false);
        arTrackerSetCamera(t, &cam);
        if (arTrackerDetectLite(t, img.data(), kThreshold, &info, &num) < 0) num = 0;
        for (int i = 0; i < num; i++) {
            if (info[i].id < 0) continue;
            int on = -1;
            for (size_t k = 0; k < truth.size(); k++)
                if (insideQuad(truth[k].corners, info[i].pos[0], info[i].pos[1])) on = static_cast<int>(k);
            if (on >= 0 && truth[on].id == info[i].id && rightTurn(cam, info[i].vertex, info[i].dir, truth[on]))
                found[on] = true;
            else
                falseIds++;
        }
    };
    std::vector<bool> classicFound, handFound;
    compare(set.classic, classicFound, fd.classicFalse);
    compare(set.handSet, handFound, fd.handFalse);
    // The rule's tracker: every look at every square.
    arTrackerSetCamera(set.rule, &cam);
    if (arTrackerDetectLite(set.rule, img.data(), kThreshold, &info, &num) < 0) num = 0;
    const ARSquareVerdict *verdicts = nullptr;
    int count = 0;
    arTrackerGetVerdicts(set.rule, &verdicts, &count);
    std::vector<int> markerIndex(truth.size(), -1);
    for (size_t k = 0; k < truth.size(); k++) {
        if (truth[k].id < 0) continue;
        markerIndex[k] = static_cast<int>(fd.markers.size());
        fd.markers.push_back({index, classicFound[k], handFound[k]});
    }
    for (int i = 0; i < count; i++) {
        const ARSquareVerdict &v = verdicts[i];
        SquareData sq;
        sq.frame = index;
        sq.truth = -1;
        sq.check = v.check;
        int on = -1;
        for (size_t k = 0; k < truth.size(); k++)
            if (insideQuad(truth[k].corners, v.pos[0], v.pos[1])) on = static_cast<int>(k);
        if (on >= 0 && truth[on].id >= 0) sq.truth = markerIndex[on];
        for (int l = 0; l < 3; l++) {
            if (!(v.looks & (1 << l))) continue;
            LookData ld;
            ld.correct = sq.truth >= 0 && v.lookBest[l] == truth[on].id && rightTurn(cam, v.vertex, v.lookDir[l], truth[on]);
            for (int k = 0; k < kInputs; k++) ld.x[k] = static_cast<float>(v.lookInputs[l][k]);
            sq.looks.push_back(ld);
        }
        squares.push_back(sq);
    }
    frames.push_back(fd);
}

// ---------------------------------------------------------------- the fit

struct Rule {
    std::array<double, kInputs> w{};
    double threshold = 0;
};

double scoreOf(const Rule &r, const std::array<float, kInputs> &x)
{
    double s = 0;
    for (int k = 0; k < kInputs; k++) s += r.w[k] * x[k];
    return s;
}

struct Outcome {
    int markers = 0, found = 0, classicFound = 0, handFound = 0, reachable = 0;
    int falseIds = 0, classicFalse = 0, handFalse = 0;
};

// What the rule finds on the frames `use` picks: a square takes the id of
// its first look at or over the threshold; right when that look's best is
// the marker's.
Outcome evaluate(const Rule &r, const std::vector<bool> &use)
{
    Outcome o;
    std::vector<std::vector<bool>> found(frames.size());
    for (size_t f = 0; f < frames.size(); f++) {
        if (!use[f]) continue;
        found[f].assign(frames[f].markers.size(), false);
        o.markers += static_cast<int>(frames[f].markers.size());
        for (const MarkerData &m : frames[f].markers) {
            o.classicFound += m.classicFound;
            o.handFound += m.handFound;
        }
        o.classicFalse += frames[f].classicFalse;
        o.handFalse += frames[f].handFalse;
    }
    std::vector<std::vector<bool>> reach = found;
    for (const SquareData &sq : squares) {
        if (!use[sq.frame]) continue;
        for (const LookData &l : sq.looks)
            if (l.correct) reach[sq.frame][sq.truth] = true;
        for (const LookData &l : sq.looks) {
            if (scoreOf(r, l.x) < r.threshold) continue;
            if (l.correct) found[sq.frame][sq.truth] = true;
            else o.falseIds++;
            break;
        }
    }
    for (size_t f = 0; f < frames.size(); f++) {
        for (bool b : found[f]) o.found += b;
        for (bool b : reach[f]) o.reachable += b;
    }
    return o;
}

// Fits weights on the frames `use` picks: a logistic regression of right
// looks against wrong ones (wrong looks weighed up, more so the ones that
// score high, over a few rounds), then the threshold just over the
// highest wrong look plus a margin. Keeps the round that finds most.
Rule fit(const std::vector<bool> &use, double marginShare, int searchSteps)
{
    std::vector<const LookData *> looks;
    for (const SquareData &sq : squares)
        if (use[sq.frame])
            for (const LookData &l : sq.looks) looks.push_back(&l);
    const size_t n = looks.size();
    // Standardised inputs.
    std::array<double, kInputs> mean{}, sd{};
    for (const LookData *l : looks)
        for (int k = 0; k < kInputs; k++) mean[k] += l->x[k] / n;
    for (const LookData *l : looks)
        for (int k = 0; k < kInputs; k++) sd[k] += (l->x[k] - mean[k]) * (l->x[k] - mean[k]) / n;
    for (double &s : sd) s = std::sqrt(std::max(s, 1e-12));
    int positives = 0;
    for (const LookData *l : looks) positives += l->correct;
    std::vector<double> weight(n);
    for (size_t i = 0; i < n; i++) weight[i] = looks[i]->correct ? 1.0 : std::max(1.0, 3.0 * positives / std::max<double>(1, n - positives));
    std::array<double, kInputs + 1> beta{};
    Rule best;
    int bestFound = -1;
    // Scales the weights so that the right looks' scores spread by 1, puts
    // the threshold `marginShare` over the highest wrong look and returns
    // the views found.
    auto place = [&](Rule &r) {
        double pm = 0, ps = 0, top = -1e300;
        int np = 0;
        for (const LookData *l : looks) {
            const double v = scoreOf(r, l->x);
            if (l->correct) {
                pm += v;
                ps += v * v;
                np++;
            } else {
                top = std::max(top, v);
            }
        }
        pm /= std::max(np, 1);
        const double spread = std::sqrt(std::max(ps / std::max(np, 1) - pm * pm, 1e-12));
        for (double &w : r.w) w /= spread;
        r.threshold = (top == -1e300 ? pm - 10 * spread : top) / spread + marginShare;
        return evaluate(r, use).found;
    };
    for (int round = 0; round < 8; round++) {
        // Gradient descent with a little L2.
        for (int it = 0; it < 400; it++) {
            std::array<double, kInputs + 1> grad{};
            double wsum = 0;
            for (size_t i = 0; i < n; i++) {
                double z = beta[kInputs];
                for (int k = 0; k < kInputs; k++) z += beta[k] * (looks[i]->x[k] - mean[k]) / sd[k];
                const double p = 1 / (1 + std::exp(-z));
                const double err = (p - (looks[i]->correct ? 1.0 : 0.0)) * weight[i];
                for (int k = 0; k < kInputs; k++) grad[k] += err * (looks[i]->x[k] - mean[k]) / sd[k];
                grad[kInputs] += err;
                wsum += weight[i];
            }
            for (int k = 0; k <= kInputs; k++) beta[k] -= 2.0 * (grad[k] / wsum + (k < kInputs ? 1e-3 * beta[k] : 0.0));
        }
        Rule r;
        for (int k = 0; k < kInputs; k++) r.w[k] = beta[k] / sd[k];
        const int f = place(r);
        if (f > bestFound) {
            bestFound = f;
            best = r;
        }
        // Wrong looks that score near or over the right ones count more.
        for (size_t i = 0; i < n; i++) {
            if (looks[i]->correct) continue;
            if (scoreOf(r, looks[i]->x) > r.threshold - 1.0) weight[i] *= 2.0;
        }
    }
    // Then a random search round the best: a weight moved at a time, kept
    // when it finds as many or more (the threshold placed again each time).
    std::mt19937 g(17);
    for (int it = 0; it < searchSteps; it++) {
        Rule r = best;
        const int k = static_cast<int>(g() % kInputs);
        r.w[k] += std::normal_distribution<double>(0.0, 0.3)(g) * (std::fabs(r.w[k]) + 0.5);
        const int f = place(r);
        if (f >= bestFound) {
            bestFound = f;
            best = r;
        }
    }
    return best;
}

void printOutcome(const char *name, const Outcome &o)
{
    auto pct = [&](int n) { return o.markers ? 100.0 * n / o.markers : 0.0; };
    std::printf("%-18s %6d %6.1f %6.1f %6.1f %6.1f %6d %6d %6d  %s\n", name, o.markers, pct(o.found), pct(o.classicFound),
                pct(o.handFound), pct(o.reachable), o.falseIds, o.classicFalse, o.handFalse,
                o.found >= o.classicFound && o.falseIds == 0 ? "held" : "NOT held");
}

} // namespace

int main(int argc, char **argv)
{
    int count = 2400;
    uint32_t seed = 3300;
    double margin = 0.25; // of the right looks' spread, over the highest wrong look
    int steps = 1500;     // of the random search
    std::string dump;     // every look as a line of text, for a closer look
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--frames" && i + 1 < argc) count = std::atoi(argv[++i]);
        else if (a == "--seed" && i + 1 < argc) seed = static_cast<uint32_t>(std::atoll(argv[++i]));
        else if (a == "--margin" && i + 1 < argc) margin = std::atof(argv[++i]);
        else if (a == "--steps" && i + 1 < argc) steps = std::atoi(argv[++i]);
        else if (a == "--dump" && i + 1 < argc) dump = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--frames N] [--seed S] [--margin M] [--steps N] [--dump FILE]\n", argv[0]);
            return 2;
        }
    }
    patternTool = FENLOW_PATTERN_EXE;
    std::error_code ec;
    scratch = (std::filesystem::temp_directory_path(ec) / "fenlow-fit-XXXXXX").string();
    if (!mkdtemp(scratch.data())) return 1;
    wideCam = sceneCamera(640, 480, 700, 25);
    webCam = sceneCamera(320, 240, 350, 25 / (0.5 * 0.5));
    std::mt19937 g(seed);

    // Pattern sets: our designs clean, trained from clean views, trained
    // from degraded views (three sets); the other families registered.
    const std::vector<std::vector<unsigned char>> ours = markerFamilyMembers(MARKER_FAMILY_OURS, markerDesignCount(), 7100, 64);
    sets.resize(1);
    if (!loadFamily(MARKER_FAMILY_OURS, ours, sets[0], spares)) return 1;
    for (int f = MARKER_FAMILY_OURS + 1; f < MARKER_FAMILY_COUNT; f++) {
        sets.emplace_back();
        if (!loadFamily(f, markerFamilyMembers(f, 16, 7100 + f, 64), sets.back(), spares)) return 1;
    }
    for (int k = 0; k < 4; k++) {
        sets.emplace_back();
        if (!loadTrained(g, ours, k == 0, sets.back())) {
            std::fprintf(stderr, "fenlow-fit-identify: fenlow-pattern could not train a design\n");
            return 1;
        }
    }
    std::printf("Rendering %d frames (seed %u)\n", count, seed);
    std::fflush(stdout);
    for (int i = 0; i < count; i++) {
        oneFrame(g, i);
        if ((i + 1) % 500 == 0) {
            std::printf("  %d frames, %zu squares\n", i + 1, squares.size());
            std::fflush(stdout);
        }
    }

    if (!dump.empty()) {
        // frame tags, marker (-1 none), classic found, hand found, check, look, right, inputs
        FILE *f = std::fopen(dump.c_str(), "w");
        for (const SquareData &sq : squares) {
            const FrameData &fd = frames[sq.frame];
            const bool cf = sq.truth >= 0 && fd.markers[sq.truth].classicFound;
            const bool hf = sq.truth >= 0 && fd.markers[sq.truth].handFound;
            if (sq.looks.empty())
                std::fprintf(f, "%d %u %d %d %d %d -1 0\n", sq.frame, fd.tags, sq.truth, cf, hf, sq.check);
            for (size_t l = 0; l < sq.looks.size(); l++) {
                std::fprintf(f, "%d %u %d %d %d %d %zu %d", sq.frame, fd.tags, sq.truth, cf, hf, sq.check, l,
                             sq.looks[l].correct);
                for (float x : sq.looks[l].x) std::fprintf(f, " %.4f", x);
                std::fprintf(f, "\n");
            }
        }
        for (size_t i = 0; i < frames.size(); i++)
            for (size_t m = 0; m < frames[i].markers.size(); m++)
                std::fprintf(f, "M %zu %u %zu %d %d\n", i, frames[i].tags, m, frames[i].markers[m].classicFound,
                             frames[i].markers[m].handFound);
        std::fclose(f);
    }
    std::printf("\nLeft out in turn: fitted without the frames of a family, measured on them\n");
    std::printf("found%%: the fitted rule; classic%%: best pattern at cf 0.5; hand%%: the hand-set checks; "
                "reach%%: a look with the right pattern and turn; false ids of each\n");
    std::printf("%-18s %6s %6s %6s %6s %6s %6s %6s %6s\n", "family", "views", "found%", "clsc%", "hand%", "reach%",
                "falsId", "clsFal", "hndFal");
    for (int f = 0; f < kFamilies; f++) {
        std::vector<bool> train(frames.size()), test(frames.size());
        for (size_t i = 0; i < frames.size(); i++) {
            test[i] = (frames[i].tags >> f) & 1;
            train[i] = !test[i];
        }
        const Rule r = fit(train, margin, steps);
        printOutcome(familyNames[f], evaluate(r, test));
        std::fflush(stdout);
    }
    const std::vector<bool> all(frames.size(), true);
    const Rule r = fit(all, margin, steps);
    std::printf("\nAll families\n");
    printOutcome("all frames", evaluate(r, all));
    std::printf("\nFor identify_params.h (identify.ruleWeight, identify.ruleThreshold):\n");
    std::printf("    double ruleWeight[AR_RULE_INPUTS] = {");
    for (int k = 0; k < kInputs; k++) std::printf("%s%.4f", k ? ", " : "", r.w[k]);
    std::printf("};\n    double ruleThreshold = %.4f;\n", r.threshold);
    std::printf("\nAs --set options:");
    for (int k = 0; k < kInputs; k++) std::printf(" --set identify.ruleWeight[%d]=%.4f", k, r.w[k]);
    std::printf(" --set identify.ruleThreshold=%.4f\n", r.threshold);
    for (MarkerSet &m : sets) {
        arTrackerDestroy(m.rule);
        arTrackerDestroy(m.classic);
        arTrackerDestroy(m.handSet);
    }
    std::filesystem::remove_all(scratch, ec);
    return 0;
}
