// Real-footage benchmark: runs the marker library on real camera frames
// (a movie and still photos) against hand-checked ground truth and prints
// found, missed and false ids per design, and corner errors.
#include <ar/ar.h>
#include <ar/arcalib.h>
#include <ar/arimage.h>
#include <ar/artracker.h>

#include "stage_table.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Goes both to arTrackerDetect and to cv::threshold in plainPass, so a change moves both sides of
// the speed table and makes its figures incomparable with earlier ones.
constexpr int kThreshold = 100;
constexpr double kCornerTolerance = 2.0; // px: a corner further off is wrong
constexpr int kSpeedRounds = 4;           // rounds of the speed table

bool verbose = false;
// The library runs on tracker objects: `tracker` is the one in use, either
// the library's own identification or the documented rule alone (cf 0.5,
// no further check), for comparison on the same images.
ARTracker *ownTracker = nullptr;
ARTracker *cfOnlyTracker = nullptr;
// detect, setCamera, registerDesigns and freePatterns act on this pointer. Switch it before
// patterns are loaded and leave it alone until they are freed, or ids of one tracker would be used
// on the other. Code that runs the classic rule sets it back to ownTracker afterwards.
ARTracker *tracker = nullptr;

// One "video" or "still" line of the truth file. The width goes into the pose call only; the
// corner figures are compared in pixels.
struct Source {
    bool video = false;
    std::string file;  // relative to the footage folder
    double width = 0;  // printed marker side, mm
};

// One marker view of the truth file. The frame number counts decoded movie frames from 0; the
// training code looks for 0 on a still. A view that is not readable may be missed without penalty.
struct TruthMarker {
    std::string file;
    int frame = 0;
    std::string design;
    bool readable = true;
    double corners[4][2]; // design's top-left, top-right, bottom-right, bottom-left
};

// Holds the camera at the size its file states. setCamera scales a copy when the images have
// another size, so one record serves pictures of different sizes.
struct Camera {
    ARParam param{};
    std::string from;
    std::vector<double> radial; // in the file, not applied
};

// Figures of one design in one run.
struct Tally {
    // score keeps readable equal to found plus missed. An unreadable view adds to views, and to
    // foundUnreadable if it is found after all, but never to missed.
    int views = 0, readable = 0, found = 0, missed = 0, foundUnreadable = 0;
    int falseIds = 0, wrongDir = 0, offCorners = 0, duplicates = 0;
    double worstCorner = 0;
    // Starts at the top so that std::min works from the first marker on. A tally without a found
    // marker stays at 1 and leaves the minimum in sum untouched.
    double lowestCf = 1;  // of the found markers
    double highestFalseCf = 0;
};

struct Point {
    double x, y;
};

// One square of the library's answer, copied out so that it outlives the next detection call. The
// id is -1 for a square that was not identified.
struct Detection {
    int id, dir;
    double cf;
    double v[4][2]; // observed pixels, clockwise
};

// Blank input gives an empty string, which both file readers use to skip empty lines.
std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Reads two kinds of lines: "video clip.mp4 80" names a source and its marker side, while
// "clip.mp4 12 star read" followed by eight numbers gives one marker's corners in frame 12. The
// first line that fits neither form stops the reading and fails the file, so a typing error cannot
// quietly shrink the ground truth.
bool readTruth(const std::string &path, std::vector<Source> &sources, std::vector<TruthMarker> &markers)
{
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) {
        std::fprintf(stderr, "fenlow-bench-real: cannot open truth file \"%s\": %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    char buf[1024];
    int lineNo = 0;
    bool ok = true;
    while (ok && std::fgets(buf, sizeof buf, f)) {
        lineNo++;
        std::string line = trim(buf);
        if (line.empty() || line[0] == '#') continue;
        char a[256], b[256], c[256], d[256];
        double w;
        TruthMarker m;
        auto &k = m.corners;
        // The source form is tried first. On a marker line the third word is a design name, so the
        // scan normally stops at two fields; the test for "video" or "still" keeps the two forms
        // apart even when that name looks like a number.
        if (std::sscanf(line.c_str(), "%255s %255s %lf", a, b, &w) == 3 &&
            (std::strcmp(a, "video") == 0 || std::strcmp(a, "still") == 0) && w > 0) {
            sources.push_back({std::strcmp(a, "video") == 0, b, w});
        } else if (std::sscanf(line.c_str(), "%255s %d %255s %255s %lf %lf %lf %lf %lf %lf %lf %lf", a, &m.frame, c,
                               d, &k[0][0], &k[0][1], &k[1][0], &k[1][1], &k[2][0], &k[2][1], &k[3][0],
                               &k[3][1]) == 12 &&
                   (std::strcmp(d, "read") == 0 || std::strcmp(d, "unread") == 0) && m.frame >= 0) {
            m.file = a;
            m.design = c;
            m.readable = std::strcmp(d, "read") == 0;
            markers.push_back(m);
        } else {
            std::fprintf(stderr, "fenlow-bench-real: truth file \"%s\", line %d: cannot read \"%s\"\n", path.c_str(),
                         lineNo, line.c_str());
            ok = false;
        }
    }
    std::fclose(f);
    // Checked only after the whole file is read, so marker lines may stand before their source
    // line. After the first unknown name ok is false and the remaining markers are passed over,
    // which leaves one message.
    for (const TruthMarker &m : markers)
        if (ok && std::none_of(sources.begin(), sources.end(), [&](const Source &s) { return s.file == m.file; })) {
            std::fprintf(stderr, "fenlow-bench-real: truth file \"%s\": marker of \"%s\", which no source line names\n",
                         path.c_str(), m.file.c_str());
            ok = false;
        }
    return ok;
}

// The pinhole part of an intrinsic.yaml (fx, fy, cx, cy, width, height,
// skew) and its radial terms.
bool readIntrinsics(const std::string &path, Camera &cam)
{
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) {
        std::fprintf(stderr, "fenlow-bench-real: cannot open \"%s\": %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // Not a full YAML reader: lines of the form "key: value" land in this map, and list items are
    // looked at only under "radial". Nesting is ignored, so a key that appears twice keeps its
    // last value.
    std::map<std::string, double> v;
    std::string section;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) {
        std::string line = buf;
        size_t hash = line.find('#');
        // Comments are cut off before the line is split, so a colon inside a comment cannot make a
        // key.
        if (hash != std::string::npos) line.resize(hash);
        line = trim(line);
        if (line.empty()) continue;
        if (line[0] == '-') {
            // Skips the dash of the list item and converts the rest, so "- -0.3" gives -0.3 and "-
            // 0.1" gives 0.1.
            if (section == "radial") cam.radial.push_back(std::atof(line.c_str() + 1));
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
        // A key without a value opens a section; the list items below it belong to that name.
        if (value.empty()) section = key;
        else v[key] = std::atof(value.c_str());
    }
    std::fclose(f);
    // atof gives 0 for text that is no number, so the test for a positive value also catches
    // unreadable entries.
    for (const char *key : {"fx", "fy", "cx", "cy", "width", "height"})
        if (!v.count(key) || !(v[key] > 0)) {
            std::fprintf(stderr, "fenlow-bench-real: \"%s\" has no positive \"%s\"\n", path.c_str(), key);
            return false;
        }
    ARParam &p = cam.param;
    // Clears the matrix first, since only the pinhole entries are set below and the others have to
    // be zero.
    p = ARParam{};
    p.xsize = (int)v["width"];
    p.ysize = (int)v["height"];
    p.mat[0][0] = v["fx"];
    // Skew is optional and may be zero or negative, which is why it is not among the keys checked
    // above.
    p.mat[0][1] = v.count("skew") ? v["skew"] : 0.0;
    p.mat[0][2] = v["cx"];
    p.mat[1][1] = v["fy"];
    p.mat[1][2] = v["cy"];
    p.mat[2][2] = 1.0;
    // The frames come undistorted: no lens distortion in the library's model.
    p.dist_factor[0] = v["cx"];
    p.dist_factor[1] = v["cy"];
    p.dist_factor[2] = 0.0;
    p.dist_factor[3] = 1.0;
    cam.from = path;
    return true;
}

// fenlow-pattern DESIGN.png, into the scratch folder; its output goes to a
// log there, shown when it fails. `wholeMarker`: the picture shows a whole
// marker (--marker), otherwise the design alone (--interior).
bool makePattern(const std::string &tool, const std::string &design, const std::string &scratch,
                 std::string &pattPath, int &warnings, bool wholeMarker = false)
{
    // The file is named after the design's stem, so calls that share a scratch folder need
    // different stems to keep their patterns apart.
    pattPath = scratch + "/patt." + fs::path(design).stem().string();
    std::string png = scratch + "/marker-" + fs::path(design).stem().string() + ".png";
    std::string log = scratch + "/pattern.log";
    std::vector<std::string> args = {tool, "--interior", "-o", pattPath, "--png", png, design};
    if (wholeMarker) args = {tool, "--marker", "-o", pattPath, design};
    pid_t pid = fork();
    if (pid == 0) {
        // Truncates the log on each call, so the text read back later belongs to this run of the
        // tool alone.
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        // execv wants an array of writable strings ended by a null pointer. The strings stay in
        // args, which lives until the child is replaced.
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        // Reached only when execv fails. The status 127 comes back through waitpid and is reported
        // as a failed tool; _exit keeps the child from running the parent's clean-up.
        _exit(127);
    }
    int status = 0;
    // The log may be read only once the child has ended, since it is still being written before.
    if (pid < 0 || waitpid(pid, &status, 0) < 0) return false;
    std::string text;
    if (FILE *f = std::fopen(log.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, f)) {
            text += buf;
            if (std::strstr(buf, "warning:")) {
                // Adds to the caller's count and does not reset it, so main can total the warnings
                // over several designs. A warning alone does not fail the pattern.
                warnings++;
                if (verbose) std::printf("  %s: %s", fs::path(design).stem().c_str(), buf);
            }
        }
        std::fclose(f);
    }
    // A child killed by a signal has no exit status, so WIFEXITED is asked first. The collected
    // output is shown only here, on failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "fenlow-bench-real: \"%s\" failed on \"%s\":\n%s", tool.c_str(), design.c_str(),
                     text.c_str());
        return false;
    }
    return true;
}

// Walks the four edges and notes on which side of each the point lies. Four equal signs mean
// inside, whichever way round the corners run. The quadrilateral has to be convex, and a point
// exactly on an edge counts as negative.
bool insideQuad(const double q[4][2], double x, double y)
{
    int positive = 0, negative = 0;
    for (int i = 0; i < 4; i++) {
        const double *a = q[i], *b = q[(i + 1) % 4];
        double cross = (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
        (cross > 0 ? positive : negative)++;
    }
    return positive == 4 || negative == 4;
}

// Worst corner distance of a detection from the truth under the best
// cyclic pairing; `shift` gets the detection vertex paired with the
// design's top-left.
double cornerError(const Detection &d, const TruthMarker &t, int *shift)
{
    // Tries the four ways to pair the vertices without changing their order. The smallest sum of
    // squared distances picks the pairing, and the largest single distance under that pairing is
    // returned. Corner errors of 1, 1, 1 and 3 px give a sum of 12 and a result of 3.
    double bestSum = 1e300, bestMax = 0;
    for (int s = 0; s < 4; s++) {
        double sum = 0, worst = 0;
        for (int k = 0; k < 4; k++) {
            double e = std::hypot(d.v[(k + s) % 4][0] - t.corners[k][0], d.v[(k + s) % 4][1] - t.corners[k][1]);
            sum += e * e;
            worst = std::max(worst, e);
        }
        if (sum < bestSum) {
            bestSum = sum;
            bestMax = worst;
            *shift = s;
        }
    }
    return bestMax;
}

// The library's answer for one image: every square (id -1 when not
// identified), and the time of detection plus pose.
std::vector<Detection> detect(ARUint8 *image, const ARParam &cam, double width, double *ms)
{
    // The clock covers detection and the poses of the identified squares. The copying and the
    // conversion to observed pixels further down stay outside, since they belong to this
    // benchmark.
    auto t0 = std::chrono::steady_clock::now();
    ARMarkerInfo *info = nullptr;
    int num = 0;
    std::vector<Detection> out;
    // A failed detection is treated like a picture without squares, so the readable markers in it
    // are counted as missed.
    if (arTrackerDetect(tracker, image, kThreshold, &info, &num) < 0) num = 0;
    // The pose is computed for its cost alone; conv is overwritten by each marker and never read.
    double centre[2] = {0, 0}, conv[3][4];
    for (int i = 0; i < num; i++)
        if (info[i].id >= 0) arTrackerGetTransMat(tracker, &info[i], centre, width, conv);
    *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    for (int i = 0; i < num; i++) {
        Detection d{info[i].id, info[i].dir, info[i].cf, {}};
        // The truth was marked in picture pixels, while the library gives vertices in ideal
        // coordinates. They are converted with the same camera that setCamera handed to the
        // tracker, so active must be the current one.
        for (int k = 0; k < 4; k++)
            arParamIdeal2Observ(cam.dist_factor, info[i].vertex[k][0], info[i].vertex[k][1], &d.v[k][0], &d.v[k][1]);
        out.push_back(d);
    }
    return out;
}

// The design registered under `id` ("id N" for an id this run did not
// register, which would be a fault of the library).
std::string nameOf(const std::map<int, std::string> &registered, int id)
{
    auto it = registered.find(id);
    // find is used so that looking up an unknown id leaves the map unchanged.
    return it != registered.end() ? it->second : "id " + std::to_string(id);
}

// The mean of the four vertices. It decides which truth marker a detection lies on, so a square
// with one bad corner is still matched and then shows up as a corner error.
Point centreOf(const Detection &d)
{
    Point c{0, 0};
    for (int k = 0; k < 4; k++) c.x += d.v[k][0] / 4, c.y += d.v[k][1] / 4;
    return c;
}

// What the library listed on a marker it missed: its squares there.
std::string squaresOn(const std::vector<Detection> &dets, const TruthMarker &t,
                      const std::map<int, std::string> &registered)
{
    // Only for the verbose listing: tells whether a missed marker was not seen as a square at all,
    // was seen without an id, or was taken for another design.
    std::string s;
    for (const Detection &d : dets) {
        Point c = centreOf(d);
        if (!insideQuad(t.corners, c.x, c.y)) continue;
        int shift = 0;
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s%s, cf %.3f, corners %.1f px off", s.empty() ? "" : "; ",
                      d.id < 0 ? "square with id -1" : ("square taken for " + nameOf(registered, d.id)).c_str(), d.cf,
                      cornerError(d, t, &shift));
        s += buf;
    }
    return s.empty() ? "no square listed there" : s;
}

// Scores one image's detections against its truth markers.
void score(const std::string &label, const std::vector<Detection> &dets, const std::vector<const TruthMarker *> &truth,
           const std::map<int, std::string> &registered, std::map<std::string, Tally> &tally)
{
    // Marks detections that have been matched to a truth marker. What carries an id and is still
    // unmarked at the end becomes a false id.
    std::vector<bool> used(dets.size(), false);
    for (const TruthMarker *t : truth) {
        bool isRegistered = false;
        for (const auto &r : registered) isRegistered |= r.second == t->design;
        // Views of designs that are not registered are not scored. A detection on such a marker
        // stays unmarked and counts as a false id below, which is how the look-alikes on the
        // stills are tested.
        if (!isRegistered) continue;
        Tally &y = tally[t->design];
        y.views++;
        if (t->readable) y.readable++;
        int best = -1, bestShift = 0;
        double bestErr = 0;
        for (size_t i = 0; i < dets.size(); i++) {
            const Detection &d = dets[i];
            // Both the name and the place have to agree. The right id on the wrong marker is
            // passed over here and ends up among the false ids.
            if (d.id < 0 || nameOf(registered, d.id) != t->design) continue;
            Point c = centreOf(d);
            if (!insideQuad(t->corners, c.x, c.y)) continue;
            int shift = 0;
            double err = cornerError(d, *t, &shift);
            // Each further detection of the same marker counts once: three squares with the right
            // id on one marker give two duplicates. The one with the smallest corner error is
            // scored.
            if (best >= 0) y.duplicates++;
            if (best < 0 || err < bestErr) {
                best = (int)i;
                bestErr = err;
                bestShift = shift;
            }
            // Set for the duplicates too, so that they are not reported a second time as false
            // ids.
            used[i] = true;
        }
        if (best < 0) {
            if (t->readable) {
                y.missed++;
                if (verbose) std::printf("  %s: %s missed (%s)\n", label.c_str(), t->design.c_str(),
                                         squaresOn(dets, *t, registered).c_str());
            }
            // An unreadable view that was not found leaves no trace beyond the views column.
            continue;
        }
        const Detection &d = dets[best];
        if (t->readable) y.found++;
        else y.foundUnreadable++;
        // dir tells which vertex is the design's top-left: dir 0 gives vertex 0, dir 1 vertex 3,
        // dir 2 vertex 2 and dir 3 vertex 1. cornerError found the same vertex from the geometry
        // alone, so a difference means that the design was read in the wrong orientation.
        if ((4 - d.dir) % 4 != bestShift) {
            y.wrongDir++;
            if (verbose) std::printf("  %s: %s found with dir %d, top-left at the wrong corner\n", label.c_str(),
                                     t->design.c_str(), d.dir);
        }
        y.worstCorner = std::max(y.worstCorner, bestErr);
        y.lowestCf = std::min(y.lowestCf, d.cf);
        // A marker with a corner too far off is still a found one; offCorners is a separate figure
        // and does not lower found.
        if (bestErr > kCornerTolerance) {
            y.offCorners++;
            if (verbose) std::printf("  %s: %s found (cf %.3f) with a corner %.2f px off\n", label.c_str(),
                                     t->design.c_str(), d.cf, bestErr);
        }
    }
    for (size_t i = 0; i < dets.size(); i++) {
        // Squares without an id are not errors. They are normal in a picture and show up only in
        // the verbose text on a miss.
        if (used[i] || dets[i].id < 0) continue;
        const Detection &d = dets[i];
        // Booked under the design that was reported, not under the marker it lies on.
        Tally &y = tally[nameOf(registered, d.id)];
        y.falseIds++;
        y.highestFalseCf = std::max(y.highestFalseCf, d.cf);
        if (verbose) {
            Point c = centreOf(d);
            std::string on = "no marker";
            // truth also holds markers whose designs are not registered, so the message can name
            // the look-alike that was mistaken.
            for (const TruthMarker *t : truth)
                if (insideQuad(t->corners, c.x, c.y)) on = t->design;
            std::printf("  %s: false id %s (cf %.3f) at (%.1f, %.1f), on %s\n", label.c_str(),
                        nameOf(registered, d.id).c_str(), d.cf, c.x, c.y, on.c_str());
        }
    }
}

void printHeader()
{
    // The column widths have to match the formats in printRow, including the ready-made cells for
    // missing values there.
    std::printf("%-16s %-12s %5s %5s %5s %6s %6s %6s %6s %6s %8s %6s %6s\n", "run", "design", "views", "read", "found",
                "missed", "found+", "falsId", "wrDir", "c>2px", "worst_px", "cf_min", "cf_fal");
}

void printRow(const std::string &run, const std::string &design, const Tally &t)
{
    // "-" where nothing was found (no corner, no cf) or no false id.
    char worst[32] = "       -", cfMin[32] = "     -", cfFalse[32] = "     -";
    // Markers found in unreadable views count here too, since score updates the corner error and
    // the cf for them as well.
    if (t.found + t.foundUnreadable > 0) {
        std::snprintf(worst, sizeof worst, "%8.2f", t.worstCorner);
        std::snprintf(cfMin, sizeof cfMin, "%6.3f", t.lowestCf);
    }
    if (t.falseIds > 0) std::snprintf(cfFalse, sizeof cfFalse, "%6.3f", t.highestFalseCf);
    std::printf("%-16s %-12s %5d %5d %5d %6d %6d %6d %6d %6d %s %s %s\n", run.c_str(), design.c_str(), t.views,
                t.readable, t.found, t.missed, t.foundUnreadable, t.falseIds, t.wrongDir, t.offCorners, worst, cfMin,
                cfFalse);
    // An extra line instead of a column, printed only when there is something to tell.
    if (t.duplicates) std::printf("%-16s %-12s   (%d more detections of the same marker)\n", "", "", t.duplicates);
}

Tally sum(const std::map<std::string, Tally> &tally)
{
    // Counts are added up, while the worst corner and the cf limits are taken as extremes. An
    // empty map gives a fresh Tally, with 0 counts and a lowest cf of 1.
    Tally s;
    for (const auto &e : tally) {
        const Tally &t = e.second;
        s.views += t.views;
        s.readable += t.readable;
        s.found += t.found;
        s.missed += t.missed;
        s.foundUnreadable += t.foundUnreadable;
        s.falseIds += t.falseIds;
        s.wrongDir += t.wrongDir;
        s.offCorners += t.offCorners;
        s.duplicates += t.duplicates;
        s.worstCorner = std::max(s.worstCorner, t.worstCorner);
        s.lowestCf = std::min(s.lowestCf, t.lowestCf);
        s.highestFalseCf = std::max(s.highestFalseCf, t.highestFalseCf);
    }
    return s;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Nearest rank: 5 values at p 0.9 give 0.9 * 4 + 0.5 = 4.1, so the largest one; at p 0.5 the
    // index is 2, the middle one. The vector is passed by value, so sorting does not disturb the
    // caller's frame order.
    return v[std::min(v.size() - 1, (size_t)(p * (v.size() - 1) + 0.5))];
}

bool setCamera(const Camera &cam, int w, int h, ARParam &active)
{
    // Starts from the size in the camera file each time, so repeated changes of size do not scale
    // an already scaled camera. active is the caller's copy and has to be passed on to detect,
    // which uses its distortion values.
    active = cam.param;
    if (w != active.xsize || h != active.ysize) {
        if (verbose)
            std::printf("  images are %d x %d, \"%s\" says %d x %d: camera rescaled\n", w, h, cam.from.c_str(),
                        active.xsize, active.ysize);
        // For example a camera file made for 1280 x 720 used with 640 x 360 pictures: the
        // parameters are converted in place to the new size.
        arParamChangeSize(&active, w, h, &active);
    }
    return arTrackerSetCamera(tracker, &active) == 0;
}

std::string cameraLine(const Camera &cam)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, "pinhole %dx%d, fx %.2f fy %.2f cx %.2f cy %.2f from %s", cam.param.xsize,
                  cam.param.ysize, cam.param.mat[0][0], cam.param.mat[1][1], cam.param.mat[0][2], cam.param.mat[1][2],
                  cam.from.c_str());
    std::string s = buf;
    // Says openly that the radial terms of the file were read but left out, so nobody takes the
    // printed camera for the complete one.
    if (!cam.radial.empty()) s += "; its radial terms are not applied (the frames come undistorted)";
    return s;
}

// The result of one pass over a movie. runVideo adds to it, so the caller can put empty tallies in
// first and get a row even for a design with no view.
struct VideoRun {
    std::map<std::string, Tally> tally;
    std::vector<double> ms;
    int frames = 0;
};

// The movie once through: frame by frame (history cleared before every
// frame) or as one sequence.
bool runVideo(const std::string &path, const Camera &cam, double width, const std::vector<TruthMarker> &truth,
              const std::map<int, std::string> &registered, bool sequence, VideoRun &run)
{
    ARCalibVideo *video = arCalibVideoOpen(path.c_str());
    if (!video) {
        std::fprintf(stderr, "fenlow-bench-real: cannot open the video \"%s\"\n", path.c_str());
        return false;
    }
    std::string file = fs::path(path).filename().string();
    // Clears what an earlier run left in the tracker. In sequence mode this is the only reset, so
    // from here on frames build on each other.
    arTrackerResetHistory(tracker);
    ARParam active{};
    int w = 0, h = 0, lastW = 0, lastH = 0;
    const ARUint8 *frame;
    bool ok = true;
    std::vector<ARUint8> copy;
    while ((frame = arCalibVideoNext(video, &w, &h)) != nullptr) {
        // The camera is handed over on the first frame, where the last size is still 0 x 0, and
        // again when the size changes.
        if (w != lastW || h != lastH) {
            if (!setCamera(cam, w, h, active)) {
                ok = false;
                break;
            }
            lastW = w;
            lastH = h;
        }
        // The decoder's frame is const while the detection takes a writable picture, so the
        // library works on a copy.
        copy.assign(frame, frame + (size_t)w * h * 3);
        double ms = 0;
        std::vector<Detection> dets;
        if (sequence) {
            // One pass per frame: a repeat would feed the same picture into the history and change
            // what the next frame sees.
            dets = detect(copy.data(), active, width, &ms);
        } else {
            // Each frame on its own, three times: the fastest time counts
            // (other processes share the machine).
            double fastest = 1e300;
            for (int repeat = 0; repeat < 3; repeat++) {
                // Both the history and the pixels are restored before each repeat, so the three
                // runs start alike and differ in time only. The detections of the last one are
                // scored.
                arTrackerResetHistory(tracker);
                copy.assign(frame, frame + (size_t)w * h * 3);
                dets = detect(copy.data(), active, width, &ms);
                fastest = std::min(fastest, ms);
            }
            ms = fastest;
        }
        run.ms.push_back(ms);
        // Frames without a truth line are scored too. There is nothing to find in them, but an id
        // reported there is a false one.
        std::vector<const TruthMarker *> here;
        for (const TruthMarker &t : truth)
            if (t.frame == run.frames) here.push_back(&t);
        score(file + " " + std::to_string(run.frames), dets, here, registered, run.tally);
        // This counter is also the frame number compared with the truth, so it has to advance once
        // per decoded frame, after scoring.
        run.frames++;
    }
    arCalibVideoClose(video);
    return ok;
}

void freePatterns(std::map<int, std::string> &registered)
{
    // Must run while the tracker that loaded the patterns is still the current one. Clearing the
    // map keeps stale ids from being looked up later.
    for (const auto &r : registered) arTrackerFreePatt(tracker, r.first);
    registered.clear();
}

bool registerDesigns(const std::vector<std::string> &designs, const std::map<std::string, std::string> &patterns,
                     std::map<int, std::string> &registered)
{
    for (const std::string &d : designs) {
        // The tracker hands out the id, and the map ties it to the design's name. The rest of the
        // scoring goes by name, so the order of registration does not matter to it.
        int id = arTrackerLoadPatt(tracker, patterns.at(d).c_str());
        if (id < 0) {
            std::fprintf(stderr, "fenlow-bench-real: cannot load the pattern of \"%s\"\n", d.c_str());
            return false;
        }
        // patterns.at throws for a design without a pattern, so callers have to pass designs whose
        // patterns have been made.
        registered[id] = d;
    }
    return true;
}

std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &x : v) s += (s.empty() ? "" : " ") + x;
    return s;
}

// ---------------------------------------------------------------- trained patterns

struct Picture {
    // Pixels are stored row by row without padding, three bytes each: pixel (x, y) starts at (y *
    // w + x) * 3. The cropping, shrinking and OpenCV code below relies on that.
    int w = 0, h = 0;
    std::vector<ARUint8> bgr;
};

// Frame `index` of a video; false when it has fewer.
bool videoFrame(const std::string &path, int index, Picture &out)
{
    ARCalibVideo *video = arCalibVideoOpen(path.c_str());
    if (!video) return false;
    const ARUint8 *frame;
    int w = 0, h = 0, k = 0;
    bool ok = false;
    while (!ok && (frame = arCalibVideoNext(video, &w, &h)) != nullptr) {
        // k counts decoded frames from 0, the same numbering as in runVideo and in the truth file,
        // so frame 40 here is the view that the truth calls 40.
        if (k++ != index) continue;
        out.w = w;
        out.h = h;
        out.bgr.assign(frame, frame + (size_t)w * h * 3);
        ok = true;
    }
    arCalibVideoClose(video);
    return ok;
}

bool stillPicture(const std::string &path, Picture &out)
{
    ARUint8 *img = arUtilImageLoad(path.c_str(), &out.w, &out.h);
    if (!img) return false;
    // Copied into the vector so that the loader's buffer can be freed at once and callers have
    // nothing to release.
    out.bgr.assign(img, img + (size_t)out.w * out.h * 3);
    std::free(img);
    return true;
}

// One marker's view cut out with half a side of margin and turned by
// quarter turns so that the design's top-left corner is the one nearest the
// picture's top-left, as a user crops a photo of the marker for the tool.
Picture uprightCrop(const Picture &img, const double corners[4][2])
{
    // Collects the bounding box, the mean side length and the centre in one loop; each of the four
    // corners adds a quarter to the averages.
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9, side = 0, cx = 0, cy = 0;
    for (int k = 0; k < 4; k++) {
        x0 = std::min(x0, corners[k][0]), x1 = std::max(x1, corners[k][0]);
        y0 = std::min(y0, corners[k][1]), y1 = std::max(y1, corners[k][1]);
        side += std::hypot(corners[k][0] - corners[(k + 1) % 4][0], corners[k][1] - corners[(k + 1) % 4][1]) / 4;
        cx += corners[k][0] / 4, cy += corners[k][1] / 4;
    }
    // The box grows by half a side and is cut at the picture's edge. A marker from (100, 50) to
    // (200, 150) in a 640 x 480 picture has side 100, so the crop runs from (50, 0) up to but not
    // including (251, 201).
    const int ax = std::max(0, (int)(x0 - 0.5 * side)), ay = std::max(0, (int)(y0 - 0.5 * side));
    const int bx = std::min(img.w, (int)(x1 + 0.5 * side) + 1), by = std::min(img.h, (int)(y1 + 0.5 * side) + 1);
    Picture crop;
    crop.w = bx - ax;
    crop.h = by - ay;
    // Appends the wanted part of each row, so the crop is again stored without padding.
    for (int y = ay; y < by; y++)
        crop.bgr.insert(crop.bgr.end(), img.bgr.begin() + ((size_t)y * img.w + ax) * 3,
                        img.bgr.begin() + ((size_t)y * img.w + bx) * 3);
    // Quarter turns clockwise on screen, (dx, dy) -> (-dy, dx), until the
    // top-left corner is the one with the smallest x + y.
    double v[4][2];
    // Corners relative to the centre, so that a turn of the picture is a plain swap and sign
    // change here.
    for (int k = 0; k < 4; k++) v[k][0] = corners[k][0] - cx, v[k][1] = corners[k][1] - cy;
    // A design whose top-left lies at the top right needs three turns: its corner goes from (10,
    // -10) to (10, 10), then (-10, 10), then (-10, -10), and the fourth round stops at the test.
    for (int turn = 0; turn < 4; turn++) {
        int first = 0;
        for (int k = 1; k < 4; k++)
            if (v[k][0] + v[k][1] < v[first][0] + v[first][1]) first = k;
        if (first == 0) break;
        Picture t;
        // Width and height change places with a quarter turn.
        t.w = crop.h;
        t.h = crop.w;
        t.bgr.resize(crop.bgr.size());
        // Pixel (x, y) moves to column h - 1 - y and row x. In a crop 30 wide and 20 high the
        // top-left pixel lands in column 19 of row 0, the top right of the turned picture.
        for (int y = 0; y < crop.h; y++)
            for (int x = 0; x < crop.w; x++)
                std::memcpy(&t.bgr[((size_t)x * t.w + (crop.h - 1 - y)) * 3], &crop.bgr[((size_t)y * crop.w + x) * 3], 3);
        crop = std::move(t);
        // Turns the corners along with the pixels, so the test at the head of the loop judges the
        // picture as it now stands.
        for (auto &p : v) {
            const double dx = p[0];
            p[0] = -p[1];
            p[1] = dx;
        }
    }
    return crop;
}

// A view as a cheap camera and its compression leave it: shrunk to a
// quarter (area average), blurred (sigma 1), stored as JPEG of quality 40
// and scaled back up (bilinear).
bool degrade(Picture &view, const std::string &scratch)
{
    // Whole blocks of 4 x 4 pixels only: a view of 103 x 81 shrinks to 25 x 20, and the rest at
    // the right and the bottom is dropped.
    const int f = 4, w = view.w / f, h = view.h / f;
    // Refuses views too small to be worth training on. It also keeps w - 2 and h - 2 in the
    // scaling below from going negative.
    if (w < 4 || h < 4) return false;
    std::vector<double> small((size_t)w * h * 3), tmp((size_t)w * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) {
                double sum = 0;
                for (int dy = 0; dy < f; dy++)
                    for (int dx = 0; dx < f; dx++) sum += view.bgr[((size_t)(y * f + dy) * view.w + x * f + dx) * 3 + c];
                // The values stay in floating point until the JPEG is written, so the average and
                // the blur do not each add a rounding error.
                small[((size_t)y * w + x) * 3 + c] = sum / (f * f);
            }
    double kernel[7], total = 0;
    for (int k = -3; k <= 3; k++) total += kernel[k + 3] = std::exp(-0.5 * k * k);
    // Dividing by the sum makes the seven weights add up to 1, so the blur leaves the brightness
    // of an even area unchanged.
    for (double &k : kernel) k /= total;
    // The blur is done along the rows first and then along the columns, which gives the same as a
    // 7 x 7 kernel with 14 products per value instead of 49.
    for (int pass = 0; pass < 2; pass++) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int c = 0; c < 3; c++) {
                    double acc = 0;
                    for (int k = -3; k <= 3; k++) {
                        // At the border the edge pixel is repeated, so the weights still add up to
                        // 1 and no dark rim appears.
                        const int xx = pass == 0 ? std::clamp(x + k, 0, w - 1) : x, yy = pass == 1 ? std::clamp(y + k, 0, h - 1) : y;
                        acc += kernel[k + 3] * small[((size_t)yy * w + xx) * 3 + c];
                    }
                    tmp[((size_t)y * w + x) * 3 + c] = acc;
                }
        // The result of the first pass becomes the input of the second, and after the second swap
        // small holds the finished blur.
        small.swap(tmp);
    }
    std::vector<ARUint8> bytes(small.size());
    for (size_t i = 0; i < small.size(); i++) bytes[i] = (ARUint8)std::clamp(std::lround(small[i]), 0L, 255L);
    const std::string jpeg = scratch + "/degraded.jpg";
    Picture stored;
    // Writing the file and loading it back is what brings in the compression losses. The next
    // degraded view overwrites the same file.
    if (arUtilImageSaveJpeg(jpeg.c_str(), bytes.data(), w, h, 40) != 0 || !stillPicture(jpeg, stored)) return false;
    // The view keeps the reduced size, a multiple of four, so it can be up to three pixels smaller
    // each way than before.
    view.w = w * f;
    view.h = h * f;
    view.bgr.assign((size_t)view.w * view.h * 3, 0);
    for (int y = 0; y < view.h; y++)
        for (int x = 0; x < view.w; x++) {
            // Maps pixel centres: column 5 gives 5.5 / 4 - 0.5 = 0.875, seven eighths of the way
            // from small pixel 0 to pixel 1. Column 0 would give -0.375 and is held at 0.
            const double sx = std::clamp((x + 0.5) / f - 0.5, 0.0, w - 1.0), sy = std::clamp((y + 0.5) / f - 0.5, 0.0, h - 1.0);
            // The left neighbour stops at w - 2 so that ix + 1 is still in the picture. At the
            // right edge sx is w - 1, hence fx is 1 and the last pixel counts in full.
            const int ix = std::min((int)sx, w - 2), iy = std::min((int)sy, h - 2);
            const double fx = sx - ix, fy = sy - iy;
            for (int c = 0; c < 3; c++) {
                auto at = [&](int xx, int yy) { return (double)stored.bgr[((size_t)yy * w + xx) * 3 + c]; };
                const double v = (at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx) * (1 - fy) +
                                 (at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx) * fy;
                // No clamping is needed: a weighted mean of values from 0 to 255 stays within that
                // range.
                view.bgr[((size_t)y * view.w + x) * 3 + c] = (ARUint8)std::lround(v);
            }
        }
    return true;
}

// Orientation 0 of a pattern file, inverted and centred (768 values); empty
// when it cannot be read.
std::vector<double> patternValues(const std::string &path)
{
    std::vector<double> v;
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return v;
    int x;
    while (v.size() < 768 && std::fscanf(f, "%d", &x) == 1) v.push_back(255.0 - x);
    std::fclose(f);
    // A short or broken file gives an empty vector, which patternCorrelation turns into 0.
    if (v.size() < 768) return {};
    double mean = 0;
    for (double a : v) mean += a / v.size();
    // With the mean removed, an overall shift in brightness between two patterns does not affect
    // their correlation.
    for (double &a : v) a -= mean;
    return v;
}

// Correlation of two patterns' orientation 0 (colour, as matching does).
double patternCorrelation(const std::string &a, const std::string &b)
{
    std::vector<double> x = patternValues(a), y = patternValues(b);
    if (x.empty() || y.empty()) return 0;
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < x.size(); i++) xy += x[i] * y[i], xx += x[i] * x[i], yy += y[i] * y[i];
    // Divides by both lengths, so the result lies between -1 and 1 and a change of contrast alone
    // does not alter it. An even pattern has length 0 after centring and gives 0 instead of a
    // division by zero.
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
}

// A design's pattern trained with fenlow-pattern --marker from its view in
// `picture` (truth corners), degraded first when asked. `name` tells the
// files apart in the scratch folder.
bool trainPattern(const Picture &picture, const TruthMarker &t, bool degraded, const std::string &name,
                  const std::string &scratch, std::string &pattPath)
{
    // The crop is a picture of its own, so degrading it leaves the frame intact for the other
    // designs and trainings.
    Picture view = uprightCrop(picture, t.corners);
    if (degraded && !degrade(view, scratch)) return false;
    const std::string png = scratch + "/" + name + ".png";
    // Counted separately and then dropped, so warnings on trained patterns do not add to the
    // figure that main prints for the design pictures.
    int warnings = 0;
    // Saved first and then given to the tool; when saving fails, the tool is not started. The
    // PNG's name also becomes the name of the pattern file, so it has to differ for each training
    // and design.
    return arUtilImageSave(png.c_str(), view.bgr.data(), view.w, view.h) == 0 &&
           makePattern(FENLOW_PATTERN_EXE, png, scratch, pattPath, warnings, true);
}

// Ids reported in footage without ground truth, per registered design:
// images with the id, ids in all, images with two or more squares of it
// (one at least is false) and the highest cf.
struct IdCount {
    // ids counts squares and images counts pictures: a picture with three squares of one id adds 3
    // to ids, 1 to images and 1 to doubled.
    int images = 0, ids = 0, doubled = 0;
    double cfMax = 0;
};

// Every image of a folder (its movie frame by frame, history cleared, then
// its stills) through the library with `registered`; adds to `counts`.
bool countIds(const std::string &folder, const std::map<int, std::string> &registered,
              std::map<std::string, IdCount> &counts, int *images)
{
    Camera cam;
    if (!readIntrinsics(folder + "/intrinsic.yaml", cam)) return false;
    std::vector<std::string> files;
    // Both names are tried, and a folder that holds both files has both counted.
    for (const char *movie : {"movie.mjpeg", "movie.mp4"})
        if (fs::exists(folder + "/" + movie)) files.push_back(folder + "/" + movie);
    std::vector<std::string> stills;
    if (fs::is_directory(folder + "/stills"))
        for (const auto &e : fs::directory_iterator(folder + "/stills"))
            if (e.path().extension() == ".jpg" || e.path().extension() == ".png") stills.push_back(e.path().string());
    // A directory is listed in no fixed order; sorting makes the runs repeatable.
    std::sort(stills.begin(), stills.end());
    // Takes one picture's detections. Squares are added as they come, while images and doubled
    // need the number per id and wait until the whole picture has been counted.
    auto tally = [&](const std::vector<Detection> &dets) {
        (*images)++;
        std::map<int, int> seen;
        for (const Detection &d : dets)
            if (d.id >= 0) {
                seen[d.id]++;
                IdCount &c = counts[nameOf(registered, d.id)];
                c.ids++;
                c.cfMax = std::max(c.cfMax, d.cf);
            }
        for (const auto &e : seen) {
            IdCount &c = counts[nameOf(registered, e.first)];
            c.images++;
            if (e.second > 1) c.doubled++;
        }
    };
    ARParam active{};
    for (const std::string &file : files) {
        ARCalibVideo *video = arCalibVideoOpen(file.c_str());
        if (!video) {
            std::fprintf(stderr, "fenlow-bench-real: cannot open the video \"%s\"\n", file.c_str());
            return false;
        }
        const ARUint8 *frame;
        int w = 0, h = 0, lastW = 0, lastH = 0;
        std::vector<ARUint8> copy;
        while ((frame = arCalibVideoNext(video, &w, &h)) != nullptr) {
            if ((w != lastW || h != lastH) && !setCamera(cam, w, h, active)) break;
            lastW = w, lastH = h;
            copy.assign(frame, frame + (size_t)w * h * 3);
            // Clears the history before each frame, so an id comes from this picture alone and is
            // not carried over from the one before.
            arTrackerResetHistory(tracker);
            double ms = 0;
            // These folders have no known marker size. The side of 100 goes into the pose only,
            // and the counting does not look at poses.
            tally(detect(copy.data(), active, 100, &ms));
        }
        arCalibVideoClose(video);
    }
    for (const std::string &file : stills) {
        Picture p;
        // The size check happens inside setCamera, so it is simply called for each photo.
        if (!stillPicture(file, p) || !setCamera(cam, p.w, p.h, active)) return false;
        arTrackerResetHistory(tracker);
        double ms = 0;
        tally(detect(p.bgr.data(), active, 100, &ms));
    }
    return true;
}

// ---------------------------------------------------------------- speed

// The yardstick of the speed table: one plain OpenCV pass over a frame
// (BGR to grey, cv::threshold at 100 with the dark pixels set, every
// outline as a list), three times in a row; the third one's time, ms.
// Figures in plain passes compare across machines and runs. Setting the
// dark pixels (as a marker search does) gives the plain pass the ratios
// between the three shared videos that it had where the targets were
// measured (outdoor to foreign-squares 0.21; the light ones give 0.18).
double plainPass(const Picture &f)
{
    // The Mat uses the vector's memory without copying it. Its constructor wants a writable
    // pointer, but the frame is only read here, so the const_cast changes nothing.
    cv::Mat bgr(f.h, f.w, CV_8UC3, const_cast<ARUint8 *>(f.bgr.data())), grey, dark;
    double ms = 0;
    for (int repeat = 0; repeat < 3; repeat++) {
        const auto t0 = std::chrono::steady_clock::now();
        // A fresh list in each repeat, so its memory is allocated inside the timed part every
        // time, while grey and dark keep their buffers after the first.
        std::vector<std::vector<cv::Point>> contours;
        cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
        cv::threshold(grey, dark, kThreshold, 255, cv::THRESH_BINARY_INV);
        cv::findContours(dark, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    return ms;
}

// Every frame of a video, decoded.
bool videoFrames(const std::string &path, std::vector<Picture> &frames)
{
    ARCalibVideo *video = arCalibVideoOpen(path.c_str());
    if (!video) {
        std::fprintf(stderr, "fenlow-bench-real: cannot open the video \"%s\"\n", path.c_str());
        return false;
    }
    const ARUint8 *frame;
    int w = 0, h = 0;
    while ((frame = arCalibVideoNext(video, &w, &h)) != nullptr) {
        Picture p;
        p.w = w;
        p.h = h;
        // The frames are all kept in memory at once, so decoding stays out of the timing; a long
        // movie needs width * height * 3 bytes for each of them.
        p.bgr.assign(frame, frame + (size_t)w * h * 3);
        frames.push_back(std::move(p));
    }
    arCalibVideoClose(video);
    // A video without a single frame counts as a failure, which lets speedRun use frames[0]
    // without a test.
    return !frames.empty();
}

// One line of the speed table before it is measured. folder must hold an intrinsic.yaml beside the
// movie, and a target of 0 means that the figure is printed without a verdict.
struct SpeedCase {
    std::string name, folder, movie;
    std::map<std::string, std::string> patterns; // design -> pattern file
    double width;                                // marker side, mm
    double target;                               // the most plain passes allowed; 0: none
};

// The measured line. plainMs and ms are medians over the frames, and plains in the table is the
// second divided by the first.
struct SpeedRow {
    int frames = 0, w = 0, h = 0;
    double plainMs = 0, ms = 0, p90 = 0;
    ARStageTimes stages{};
};

// One video as the program sees it: a sequence, the detection history kept,
// every identified square posed. Rounds alternate a plain pass over every
// frame with the library over the whole sequence (its history cleared at
// the start); per frame the fastest of the rounds counts (other processes
// share the machine), and its stage times.
bool speedRun(const SpeedCase &sc, SpeedRow &row)
{
    std::vector<Picture> frames;
    Camera cam;
    if (!readIntrinsics(sc.folder + "/intrinsic.yaml", cam) || !videoFrames(sc.folder + "/" + sc.movie, frames))
        return false;
    std::vector<std::string> designs;
    for (const auto &e : sc.patterns) designs.push_back(e.first);
    std::map<int, std::string> registered;
    if (!registerDesigns(designs, sc.patterns, registered)) return false;
    ARParam active{};
    // The camera is set once, from the first frame, so the video has to keep one size throughout.
    const bool ok = setCamera(cam, frames[0].w, frames[0].h, active);
    const size_t n = frames.size();
    // A huge start value lets the first round win without a special case.
    std::vector<double> plain(n, 1e300), lib(n, 1e300);
    std::vector<ARStageTimes> stages(n);
    std::vector<ARUint8> copy;
    // Stage timing is switched on for this measurement only and off again below, so the other
    // parts of the benchmark run without it.
    arTrackerTimeStages(tracker, 1);
    for (int round = 0; ok && round < kSpeedRounds; round++) {
        // The plain passes run over the whole video before the library does, so they never come
        // between two frames of the sequence. Alternating by rounds lets a slow spell of the
        // machine touch both figures.
        for (size_t k = 0; k < n; k++) plain[k] = std::min(plain[k], plainPass(frames[k]));
        arTrackerResetHistory(tracker);
        for (size_t k = 0; k < n; k++) {
            // A fresh copy for each call, made outside the clock in detect, so copying does not
            // count as library time.
            copy = frames[k].bgr;
            double ms = 0;
            ARStageTimes before, after;
            // Read just before and just after the call, so that the stages of this one frame can
            // be told from those of the frames before it.
            arTrackerGetStageTimes(tracker, &before);
            detect(copy.data(), active, sc.width, &ms);
            arTrackerGetStageTimes(tracker, &after);
            // Compared before lib[k] is lowered, so the stages kept belong to the same round as
            // the time kept. After the update below the test could not succeed.
            if (ms < lib[k]) {
                stages[k] = ARStageTimes{};
                addStages(stages[k], after, before);
            }
            lib[k] = std::min(lib[k], ms);
        }
    }
    arTrackerTimeStages(tracker, 0);
    freePatterns(registered);
    for (const ARStageTimes &t : stages) addStages(row.stages, t, ARStageTimes{});
    // Set after the sums, to the number of frames added up, which the mean per frame rests on.
    row.stages.frames = (int)n;
    row.frames = (int)n;
    row.w = frames[0].w;
    row.h = frames[0].h;
    // The two medians are taken independently, so they may come from different frames of the
    // video.
    row.plainMs = percentile(plain, 0.5);
    row.ms = percentile(lib, 0.5);
    row.p90 = percentile(lib, 0.9);
    return ok;
}

// The speed table of every video found, and each one's stages.
bool speedTable(const std::vector<SpeedCase> &cases, int *slow)
{
    std::printf("\nSpeed on real video: each video as a sequence (detection with its history, every id posed), "
                "%d rounds alternating with a plain pass (BGR to grey, threshold %d, outlines as a list; the third "
                "of three repeats), per frame the fastest round; \"plains\": the median in plain passes\n",
                kSpeedRounds, kThreshold);
    std::printf("%-16s %6s %9s %9s %8s %8s %7s %7s\n", "video", "frames", "size", "plain_ms", "med_ms", "p90_ms",
                "plains", "target");
    std::vector<std::pair<std::string, SpeedRow>> rows;
    for (const SpeedCase &sc : cases) {
        SpeedRow row;
        // One unreadable video ends the table; the rows printed before it stay on the screen.
        if (!speedRun(sc, row)) return false;
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", row.w, row.h);
        // A median of 3.6 ms against a plain pass of 2 ms gives 1.8. The ratio takes the speed of
        // the machine out of the figure.
        const double plains = row.plainMs > 0 ? row.ms / row.plainMs : 0;
        std::printf("%-16s %6d %9s %9.3f %8.3f %8.3f %7.2f", sc.name.c_str(), row.frames, size, row.plainMs, row.ms,
                    row.p90, plains);
        if (sc.target > 0)
            std::printf(" %7.2f %s\n", sc.target, plains <= sc.target ? "met" : "not met");
        else
            std::printf(" %7s\n", "-");
        // Kept for the stage table, which can only be printed after the last video has been
        // measured.
        rows.push_back({sc.name, row});
        if (sc.target > 0 && plains > sc.target) (*slow)++;
    }
    std::printf("Stages, mean ms per frame of each frame's fastest round and share:\n");
    printStageHeader("video", 16);
    for (const auto &r : rows) printStageLine(r.first, 16, r.second.stages);
    return true;
}

void printUsage(FILE *out)
{
    // The options are parsed by hand in main, so a new one has to be added in both places.
    std::fprintf(out,
                 "Usage: fenlow-bench-real [--truth FILE] [--verbose] [--speed] [--set NAME=VALUE] [--indoor DIR]\n"
                 "                         [--foreign DIR] DIR\n"
                 "Runs the marker library on the real footage in DIR (a movie and still photos,\n"
                 "designs/*.png and intrinsic.yaml beside them; read only, nothing is copied) and\n"
                 "prints found, missed and false ids per design against the ground truth.\n"
                 "  --truth FILE  ground truth (default: the one kept with this benchmark)\n"
                 "  --verbose     list every miss, false id and corner more than 2 px off\n"
                 "  --speed       the speed table alone\n"
                 "  --set NAME=VALUE  a field of the trackers' parameter record (repeatable)\n"
                 "  --indoor DIR  a folder without ground truth whose designs/*.png are whole markers\n"
                 "                (default: indoor-binary beside DIR, skipped when missing)\n"
                 "  --foreign DIR a folder of markers that are none of ours: every id is false\n"
                 "                (default: foreign-squares beside DIR, skipped when missing)\n");
}

} // namespace

// Runs in a fixed order: options, trackers, truth, patterns, then the videos, the stills, the
// patterns trained from the footage, the folders without truth and the speed table, with the
// targets last. Ends with 2 for wrong usage and 1 when something cannot be read or run.
int main(int argc, char **argv)
{
    std::string truthPath = FENLOW_REAL_TRUTH, dir, indoorDir, foreignDir;
    bool speedOnly = false;
    std::vector<std::pair<std::string, double>> paramSettings;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return 0;
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--speed") {
            speedOnly = true;
        } else if (a == "--set" && i + 1 < argc) {
            const std::string v = argv[++i];
            const size_t eq = v.find('=');
            char *end = nullptr;
            const double value = eq == std::string::npos ? 0 : std::strtod(v.c_str() + eq + 1, &end);
            // Three ways to be wrong: no equals sign, no number after it, or text behind the
            // number. "a=1.5" passes, "a=" and "a=1.5x" do not.
            if (eq == std::string::npos || end == v.c_str() + eq + 1 || *end != '\0') {
                std::fprintf(stderr, "fenlow-bench-real: --set needs NAME=VALUE, not \"%s\"\n", v.c_str());
                return 2;
            }
            // Only remembered here, since the trackers do not exist yet while the options are
            // being read.
            paramSettings.emplace_back(v.substr(0, eq), value);
        } else if (a == "--truth" && i + 1 < argc) {
            truthPath = argv[++i];
        } else if (a == "--indoor" && i + 1 < argc) {
            indoorDir = argv[++i];
        } else if (a == "--foreign" && i + 1 < argc) {
            foreignDir = argv[++i];
        } else if (!a.empty() && a[0] != '-' && dir.empty()) {
            dir = a;
        } else {
            std::fprintf(stderr, "fenlow-bench-real: unknown or incomplete option \"%s\"\n", a.c_str());
            printUsage(stderr);
            return 2;
        }
    }
    if (dir.empty()) {
        printUsage(stderr);
        return 2;
    }
    if (!fs::is_directory(dir)) {
        std::fprintf(stderr, "fenlow-bench-real: no footage folder \"%s\"\n", dir.c_str());
        return 1;
    }
    // The other folders sit beside the footage folder unless named.
    if (indoorDir.empty()) indoorDir = (fs::path(dir) / ".." / "indoor-binary").lexically_normal().string();
    if (foreignDir.empty()) foreignDir = (fs::path(dir) / ".." / "foreign-squares").lexically_normal().string();
    ownTracker = arTrackerCreate();
    cfOnlyTracker = arTrackerCreate();
    if (ownTracker == nullptr || cfOnlyTracker == nullptr) return 1;
    // Both trackers take the values set; the classic rule stays on.
    for (const auto &ps : paramSettings)
        if (arTrackerSetParam(ownTracker, ps.first.c_str(), ps.second) < 0 ||
            arTrackerSetParam(cfOnlyTracker, ps.first.c_str(), ps.second) < 0)
            return 2;
    // Set after the user's values, so --set cannot switch the classic rule off on this tracker and
    // the comparison keeps its meaning.
    if (arTrackerSetParam(cfOnlyTracker, "identify.classicRule", 1) < 0) return 1;
    tracker = ownTracker;
    // Destroys both trackers on whichever return follows, so the many early exits below need no
    // clean-up of their own.
    struct Trackers {
        ~Trackers()
        {
            arTrackerDestroy(ownTracker);
            arTrackerDestroy(cfOnlyTracker);
        }
    } trackers;
    std::vector<Source> sources;
    std::vector<TruthMarker> truth;
    if (!readTruth(truthPath, sources, truth)) return 1;

    // Patterns of every design the truth names, made with fenlow-pattern.
    std::set<std::string> designSet;
    // The set drops repeated names and sorts them, so each pattern is made once and in the same
    // order on each run.
    for (const TruthMarker &t : truth) designSet.insert(t.design);
    std::error_code tmpError;
    fs::path tmp = fs::temp_directory_path(tmpError); // TMPDIR or the system's
    std::string scratchBase = (tmp / "fenlow-bench-real-XXXXXX").string();
    // mkdtemp writes the final name over the X letters, so it needs a writable copy that ends in a
    // zero byte.
    std::vector<char> scratchName(scratchBase.begin(), scratchBase.end());
    scratchName.push_back('\0');
    if (!mkdtemp(scratchName.data())) {
        std::fprintf(stderr, "fenlow-bench-real: cannot make a scratch folder in \"%s\": %s\n",
                     fs::path(scratchBase).parent_path().c_str(), std::strerror(errno));
        return 1;
    }
    std::string scratch = scratchName.data();
    struct Cleanup {
        std::string path;
        ~Cleanup()
        {
            // With an error code remove_all reports trouble there instead of throwing, which a
            // destructor must not do.
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{scratch};

    std::map<std::string, std::string> patterns;
    int warnings = 0;
    for (const std::string &d : designSet) {
        std::string picture = dir + "/designs/" + d + ".png", patt;
        // A missing design picture stops the run, because scoring without that design would look
        // like a better result.
        if (!fs::exists(picture)) {
            std::fprintf(stderr, "fenlow-bench-real: no design picture \"%s\"\n", picture.c_str());
            return 1;
        }
        if (!makePattern(FENLOW_PATTERN_EXE, picture, scratch, patt, warnings)) return 1;
        patterns[d] = patt;
    }
    // indoor-binary's two markers, from their whole-marker pictures.
    std::map<std::string, std::string> indoorPatterns;
    std::vector<std::string> indoorDesigns;
    if (fs::is_directory(indoorDir)) {
        for (const auto &e : fs::directory_iterator(indoorDir + "/designs"))
            if (e.path().extension() == ".png") {
                // Here the pictures show whole markers, border included, hence the last argument
                // true; the designs above show the inside alone.
                std::string patt;
                if (!makePattern(FENLOW_PATTERN_EXE, e.path().string(), scratch, patt, warnings, true)) return 1;
                indoorPatterns[e.path().stem().string()] = patt;
                indoorDesigns.push_back(e.path().stem().string());
            }
        // The folder's listing has no fixed order, so the names are sorted to make registration
        // and output repeatable.
        std::sort(indoorDesigns.begin(), indoorDesigns.end());
    }
    // The speed table: the videos with their own markers registered (the
    // outdoor video's designs on foreign-squares too).
    int slowVideos = 0;
    // A lambda, because it is called from two places: alone for --speed, or near the end after the
    // other tables. It needs the patterns to be ready.
    auto speed = [&] {
        std::vector<SpeedCase> cases;
        auto movieIn = [](const std::string &folder) {
            for (const char *movie : {"movie.mjpeg", "movie.mp4"})
                if (fs::exists(folder + "/" + movie)) return std::string(movie);
            // An empty name says that the folder has no movie or does not exist, and the case is
            // then left out of the table.
            return std::string();
        };
        // The footage's first video with the designs in view there.
        std::map<std::string, std::string> movieDesigns;
        for (const Source &src : sources) {
            if (!src.video) continue;
            for (const TruthMarker &t : truth)
                if (t.file == src.file) movieDesigns[t.design] = patterns[t.design];
            const fs::path file = fs::path(dir) / src.file;
            const std::string name = fs::path(dir).lexically_normal().filename().string();
            cases.push_back({name, file.parent_path().string(), file.filename().string(), movieDesigns, src.width,
                             name == "outdoor-webcam" ? 1.8 : 0.0});
            // Only the first video of the truth file takes part in the speed table.
            break;
        }
        if (!movieIn(indoorDir).empty())
            cases.push_back({"indoor-binary", indoorDir, movieIn(indoorDir), indoorPatterns, 100, 3.7});
        if (!movieIn(foreignDir).empty())
            cases.push_back({"foreign-squares", foreignDir, movieIn(foreignDir), movieDesigns, 100, 1.0});
        return speedTable(cases, &slowVideos);
    };
    // Leaves before the accuracy part. The exit status tells whether the table could be made, not
    // whether the targets were met.
    if (speedOnly) return speed() ? 0 : 1;

    std::printf("Fenlow real-footage benchmark: %s, threshold %d\n", dir.c_str(), kThreshold);
    std::printf("truth: %s (%zu marker views, %d readable)\n", fs::path(truthPath).filename().c_str(), truth.size(),
                (int)std::count_if(truth.begin(), truth.end(), [](const TruthMarker &t) { return t.readable; }));
    std::printf("patterns: %zu designs made with fenlow-pattern --interior (%d warnings%s)\n",
                designSet.size(), warnings, verbose ? "" : ", --verbose shows them");
    std::printf("read: a readable view; found+: found where the eye cannot read it; falsId: a registered id on a "
                "square that is not that marker; wrDir: wrong top-left; c>2px: a found marker with a corner more "
                "than 2 px from the truth (stale corners in a sequence); worst_px: its largest corner error; cf_min: the "
                "lowest cf of a found marker; cf_fal: the highest cf of a false id\n");

    std::map<std::string, Camera> cameras; // by folder
    auto cameraFor = [&](const std::string &file, const Camera **cam) {
        std::string folder = fs::path(dir + "/" + file).parent_path().string();
        // Each folder's camera file is read and announced once; later sources from the same folder
        // get the stored record. Pointers into the map stay valid, since adding to a std::map does
        // not move its elements.
        if (!cameras.count(folder)) {
            Camera c;
            if (!readIntrinsics(folder + "/intrinsic.yaml", c)) return false;
            cameras[folder] = c;
            std::printf("camera for %s: %s\n", file.c_str(), cameraLine(c).c_str());
        }
        *cam = &cameras[folder];
        return true;
    };

    // Targets, with the figures that meet them.
    int videoMissed = 0, stillFalse = 0, stillMissed = 0, staleCorners = 0;
    bool any = false;

    for (const Source &s : sources) {
        if (!s.video) continue;
        const Camera *cam = nullptr;
        if (!cameraFor(s.file, &cam)) return 1;
        std::vector<TruthMarker> mine;
        std::vector<std::string> designs;
        for (const TruthMarker &t : truth)
            if (t.file == s.file) {
                mine.push_back(t);
                if (std::find(designs.begin(), designs.end(), t.design) == designs.end()) designs.push_back(t.design);
            }
        std::sort(designs.begin(), designs.end());
        std::map<int, std::string> registered;
        if (!registerDesigns(designs, patterns, registered)) return 1;
        VideoRun single, sequence;
        // Empty tallies are put in first, so a design that is never seen still gets its row.
        for (const std::string &d : designs) single.tally[d] = sequence.tally[d] = Tally{};
        // The same movie twice with the same patterns: first each frame on its own, then as a
        // sequence. runVideo clears the history at its start, so the first pass does not help the
        // second.
        if (!runVideo(dir + "/" + s.file, *cam, s.width, mine, registered, false, single) ||
            !runVideo(dir + "/" + s.file, *cam, s.width, mine, registered, true, sequence))
            return 1;
        std::printf("\nVideo %s: %d frames, %g mm markers, registered: %s\n", s.file.c_str(), single.frames, s.width,
                    joined(designs).c_str());
        // The truth counts frames from 0, so a movie of 100 frames has 0 to 99. A truth line for
        // frame 100 would never be scored, and the warning keeps that from passing unnoticed.
        int lastTruthFrame = 0;
        for (const TruthMarker &t : mine) lastTruthFrame = std::max(lastTruthFrame, t.frame);
        if (lastTruthFrame >= single.frames)
            std::printf("warning: the truth names frames up to %d, the movie gave %d: those views are not counted\n",
                        lastTruthFrame, single.frames);
        printHeader();
        for (const auto &e : single.tally) printRow("frame by frame", e.first, e.second);
        printRow("  together", "", sum(single.tally));
        for (const auto &e : sequence.tally) printRow("sequence", e.first, e.second);
        printRow("  together", "", sum(sequence.tally));
        std::printf("detection + pose per frame, frame by frame (fastest of three): median %.3f ms, p90 %.3f ms "
                    "(information; noisy on a shared machine)\n",
                    percentile(single.ms, 0.5), percentile(single.ms, 0.9));
        // Misses are taken from the frames on their own, off corners from the sequence, because
        // corners go stale only where a history is kept.
        videoMissed += sum(single.tally).missed;
        staleCorners += sum(sequence.tally).offCorners;
        // Frees the ids before the next video registers its own designs, or the old ones would
        // still be searched for.
        freePatterns(registered);
        any = true;
    }

    // Stills: the designs in them split in two halves (by name); each half
    // registered in turn, the other half left as look-alikes.
    std::vector<const Source *> stills;
    std::vector<std::string> stillDesigns;
    // These pointers stay valid because sources does not change after readTruth.
    for (const Source &s : sources)
        if (!s.video) stills.push_back(&s);
    for (const TruthMarker &t : truth)
        for (const Source *s : stills)
            if (t.file == s->file &&
                std::find(stillDesigns.begin(), stillDesigns.end(), t.design) == stillDesigns.end())
                stillDesigns.push_back(t.design);
    std::sort(stillDesigns.begin(), stillDesigns.end());
    if (!stills.empty() && !stillDesigns.empty()) {
        // Rounds up: 7 designs split into 4 and 3. A single design leaves the second half empty,
        // and that half is skipped below.
        size_t half = (stillDesigns.size() + 1) / 2;
        std::vector<std::vector<std::string>> halves = {
            std::vector<std::string>(stillDesigns.begin(), stillDesigns.begin() + half),
            std::vector<std::string>(stillDesigns.begin() + half, stillDesigns.end())};
        std::printf("\nStills: %zu photos, %zu designs; each half registered in turn, the other half left as "
                    "look-alikes\n",
                    stills.size(), stillDesigns.size());
        for (size_t hIndex = 0; hIndex < halves.size(); hIndex++) {
            const std::vector<std::string> &reg = halves[hIndex];
            if (reg.empty()) continue;
            std::map<int, std::string> registered;
            if (!registerDesigns(reg, patterns, registered)) return 1;
            std::map<std::string, Tally> tally;
            for (const std::string &d : reg) tally[d] = Tally{};
            for (const Source *s : stills) {
                const Camera *cam = nullptr;
                if (!cameraFor(s->file, &cam)) return 1;
                int w = 0, h = 0;
                ARUint8 *img = arUtilImageLoad((dir + "/" + s->file).c_str(), &w, &h);
                if (!img) {
                    std::fprintf(stderr, "fenlow-bench-real: cannot read \"%s/%s\"\n", dir.c_str(), s->file.c_str());
                    return 1;
                }
                ARParam active{};
                bool ok = setCamera(*cam, w, h, active);
                double ms = 0;
                std::vector<Detection> dets;
                if (ok) {
                    // The photos have nothing to do with each other, so nothing from the previous
                    // one may help or disturb.
                    arTrackerResetHistory(tracker);
                    dets = detect(img, active, s->width, &ms);
                }
                // Freed before ok is tested, so the picture is released on both paths.
                std::free(img);
                if (!ok) return 1;
                std::vector<const TruthMarker *> here;
                for (const TruthMarker &t : truth)
                    if (t.file == s->file) here.push_back(&t);
                score(s->file + " (" + (hIndex == 0 ? "first" : "second") + " half)", dets, here, registered, tally);
            }
            std::printf("registered: %s\n", joined(reg).c_str());
            printHeader();
            for (const auto &e : tally) printRow(hIndex == 0 ? "stills, half 1" : "stills, half 2", e.first, e.second);
            Tally s = sum(tally);
            printRow("  together", "", s);
            // An id on a marker of the other half lands here, because that design is not
            // registered in this round.
            stillFalse += s.falseIds;
            stillMissed += s.missed;
            freePatterns(registered);
            any = true;
        }
    }
    if (!any) {
        std::fprintf(stderr, "fenlow-bench-real: the truth file names no video and no still\n");
        return 1;
    }

    // One registered set on the stills (history cleared before each).
    auto runStills = [&](const std::map<int, std::string> &registered, const std::string &label,
                         std::map<std::string, Tally> &tally) {
        for (const Source *s : stills) {
            const Camera *cam = nullptr;
            Picture p;
            ARParam active{};
            // cam is filled by the first call and used by the third; the order matters, and the
            // first failure stops the chain.
            if (!cameraFor(s->file, &cam) || !stillPicture(dir + "/" + s->file, p) || !setCamera(*cam, p.w, p.h, active))
                return false;
            arTrackerResetHistory(tracker);
            double ms = 0;
            std::vector<Detection> dets = detect(p.bgr.data(), active, s->width, &ms);
            std::vector<const TruthMarker *> here;
            for (const TruthMarker &t : truth)
                if (t.file == s->file) here.push_back(&t);
            score(s->file + " (" + label + ")", dets, here, registered, tally);
        }
        return true;
    };

    // Patterns trained from the footage itself (fenlow-pattern --marker on
    // one view of each of the movie's designs): from a movie frame for the
    // stills, from a still for the movie, and from a degraded movie frame
    // for both. Each run also with the documented rule alone (cf 0.5, no
    // further check) on the same images.
    int trainedBehind = 0, trainedFalse = 0;
    // The first video of the truth file, the same choice as for the speed table.
    const Source *movie = nullptr;
    for (const Source &s : sources)
        if (s.video && movie == nullptr) movie = &s;
    if (movie != nullptr && !stills.empty()) {
        std::vector<std::string> movieDesigns;
        std::vector<TruthMarker> movieTruth;
        for (const TruthMarker &t : truth)
            if (t.file == movie->file) {
                movieTruth.push_back(t);
                if (std::find(movieDesigns.begin(), movieDesigns.end(), t.design) == movieDesigns.end())
                    movieDesigns.push_back(t.design);
            }
        std::sort(movieDesigns.begin(), movieDesigns.end());
        const int trainFrame = 40;
        Picture frame, still;
        // A movie with fewer frames or an unreadable photo does not stop the run; the trainings
        // that need that picture are passed over below.
        const bool haveFrame = videoFrame(dir + "/" + movie->file, trainFrame, frame);
        const bool haveStill = stillPicture(dir + "/" + stills[0]->file, still);
        struct Training {
            std::string name; // with "video" or "stills" after it, the run's name
            bool fromStill, degraded, onMovie, onStills;
            std::map<std::string, std::string> patterns;
        };
        // The four flags after the name say: trained from the still, degraded first, used on the
        // movie, used on the stills. The first two trainings are used only on the kind of picture
        // they were not trained on.
        std::vector<Training> trainings = {{"video->", false, false, false, true, {}},
                                           {"still->", true, false, true, false, {}},
                                           {"degraded->", false, true, true, true, {}}};
        std::printf("\nPatterns trained from the footage: fenlow-pattern --marker on one view (\"video\": the "
                    "movie's frame %d; \"still\": %s), cropped and turned upright; \"degraded\": that movie view "
                    "shrunk to a quarter, blurred (sigma 1), stored as JPEG of quality 40 and scaled back; the run "
                    "names where they were trained and where they are used (the movie frame by frame); \"classic "
                    "rule\": the same images identified by cf alone. Correlation with the pattern of the design "
                    "picture:\n",
                    trainFrame, stills[0]->file.c_str());
        for (size_t k = 0; k < trainings.size(); k++) {
            Training &tr = trainings[k];
            const std::string file = tr.fromStill ? stills[0]->file : movie->file;
            const int frameNo = tr.fromStill ? 0 : trainFrame;
            // Leaves this training without patterns, and the loop further down then drops it.
            if (!(tr.fromStill ? haveStill : haveFrame)) continue;
            std::printf("  %-16s", (tr.name + "...").c_str());
            for (const std::string &d : movieDesigns)
                for (const TruthMarker &t : truth)
                    if (t.file == file && t.frame == frameNo && t.design == d) {
                        std::string patt;
                        if (!trainPattern(tr.fromStill ? still : frame, t, tr.degraded,
                                          "trained" + std::to_string(k) + "-" + d, scratch, patt))
                            return 1;
                        tr.patterns[d] = patt;
                        std::printf("  %s %.3f", d.c_str(), patternCorrelation(patt, patterns[d]));
                    }
            std::printf("\n");
        }
        printHeader();
        for (const Training &tr : trainings) {
            // A training counts only with a pattern for each of the movie's designs, since a
            // design left out would look like missed markers.
            if (tr.patterns.size() != movieDesigns.size()) continue;
            for (int onStills = 0; onStills < 2; onStills++) {
                if (!(onStills ? tr.onStills : tr.onMovie)) continue;
                std::map<std::string, Tally> byRule[2];
                for (int rule = 0; rule < 2; rule++) {
                    // Has to come before the patterns are loaded, because they belong to one
                    // tracker. Both rules then see the same pictures with the same pattern files.
                    tracker = rule == 0 ? ownTracker : cfOnlyTracker;
                    std::map<int, std::string> registered;
                    if (!registerDesigns(movieDesigns, tr.patterns, registered)) return 1;
                    for (const std::string &d : movieDesigns) byRule[rule][d] = Tally{};
                    const std::string label = tr.name + (rule == 0 ? "" : ", cf only");
                    if (onStills) {
                        if (!runStills(registered, label, byRule[rule])) return 1;
                    } else {
                        const Camera *cam = nullptr;
                        VideoRun run;
                        // Hands the prepared empty tallies over to the run, so a design that is
                        // never found still gets a row.
                        run.tally = byRule[rule];
                        if (!cameraFor(movie->file, &cam) ||
                            !runVideo(dir + "/" + movie->file, *cam, movie->width, movieTruth, registered, false, run))
                            return 1;
                        byRule[rule] = run.tally;
                    }
                    freePatterns(registered);
                }
                // Back to the library's own identification, which the parts below count on.
                tracker = ownTracker;
                const std::string where = onStills ? "stills" : "video";
                for (const auto &e : byRule[0]) {
                    printRow(tr.name + where, e.first, e.second);
                    printRow("  classic rule", e.first, byRule[1][e.first]);
                    // Only shortfalls count, design by design: 28 found against 30 by the classic
                    // rule adds 2, while 7 against 5 adds nothing and cannot make up for it.
                    trainedBehind += std::max(0, byRule[1][e.first].found - e.second.found);
                    trainedFalse += e.second.falseIds;
                }
            }
        }
    }

    // Folders without ground truth: every id is counted. indoor-binary with
    // its two markers registered (how often each is found), then with them
    // left out (every id false); foreign-squares (another system's markers:
    // every id false).
    int foreignIds = 0, leftOutIds = 0;
    auto idTable = [&](const std::string &run, const std::string &folder,
                       const std::map<std::string, std::string> &pats, const std::vector<std::string> &designs,
                       int *idsOwn) {
        // One table for each rule: index 0 holds the library's own identification, index 1 the
        // classic rule.
        std::map<std::string, IdCount> counts[2];
        int images = 0;
        for (int rule = 0; rule < 2; rule++) {
            tracker = rule == 0 ? ownTracker : cfOnlyTracker;
            std::map<int, std::string> registered;
            int n = 0;
            if (!registerDesigns(designs, pats, registered) || !countIds(folder, registered, counts[rule], &n)) return false;
            // Both rules go over the same folder, so the number of images is the same and one
            // variable is enough.
            images = n;
            freePatterns(registered);
        }
        tracker = ownTracker;
        std::printf("%-34s %-12s %6s %6s %6s %7s %6s\n", run.c_str(), "design", "images", "withId", "ids", "doubled",
                    "cf_max");
        int own = 0;
        for (int rule = 0; rule < 2; rule++) {
            IdCount all;
            for (const auto &e : counts[rule]) {
                std::printf("%-34s %-12s %6d %6d %6d %7d %6.3f\n", rule == 0 ? "  library" : "  classic rule",
                            e.first.c_str(), images, e.second.images, e.second.ids, e.second.doubled, e.second.cfMax);
                // withId is added up over the designs here, so a picture that shows two designs
                // counts twice in this line and the total can exceed the number of images.
                all.images += e.second.images, all.ids += e.second.ids, all.doubled += e.second.doubled;
                // Only the library's own ids go into the target; the classic rule is printed for
                // comparison.
                if (rule == 0) own += e.second.ids;
            }
            std::printf("%-34s %-12s %6d %6d %6d %7d\n", rule == 0 ? "  library" : "  classic rule", "(together)", images,
                        all.images, all.ids, all.doubled);
        }
        // The caller passes null where ids are expected, as for indoor-binary with its own markers
        // registered.
        if (idsOwn) *idsOwn = own;
        return true;
    };
    std::vector<std::string> ourDesigns(designSet.begin(), designSet.end());
    std::map<std::string, std::string> allPatterns = patterns;
    if (fs::is_directory(indoorDir)) {
        allPatterns.insert(indoorPatterns.begin(), indoorPatterns.end());
        std::printf("\n%s: no ground truth; every id counted (images: movie frames, each on its own, and stills; "
                    "doubled: images with two or more squares of one id)\n",
                    indoorDir.c_str());
        // First with the folder's own markers, to see how often they turn up, then with only the
        // outdoor designs, where each id is wrong by definition.
        if (!idTable("indoor-binary, its markers", indoorDir, indoorPatterns, indoorDesigns, nullptr) ||
            !idTable("indoor-binary, left out (all false)", indoorDir, patterns, ourDesigns, &leftOutIds))
            return 1;
    }
    if (fs::is_directory(foreignDir)) {
        std::vector<std::string> every = ourDesigns;
        // Registers the indoor designs as well, if there are any: the more patterns are loaded,
        // the more chances a foreign square has to be mistaken for one.
        every.insert(every.end(), indoorDesigns.begin(), indoorDesigns.end());
        std::printf("\n%s: markers of another system; every id is false\n", foreignDir.c_str());
        if (!idTable("foreign-squares (all false)", foreignDir, allPatterns, every, &foreignIds)) return 1;
    }

    // Runs after the tables above have freed their patterns and set tracker back to ownTracker, so
    // the videos are timed with nothing but their own designs registered.
    if (!speed()) return 1;

    std::printf("\nTargets (reported, not required)\n");
    auto target = [](const char *what, int value, const char *unit) {
        // The value is always a number of failures, so 0 is the only way to meet a target.
        std::printf("  %-52s %5d %-14s %s\n", what, value, unit, value == 0 ? "met" : "not met");
    };
    target("every readable marker found, video frame by frame", videoMissed, "missed");
    target("no false id on the stills (either half registered)", stillFalse, "false ids");
    target("registered markers found where readable, stills", stillMissed, "missed");
    target("no stale corners in the video sequence", staleCorners, "corners > 2 px");
    target("trained patterns: every view the classic rule finds", trainedBehind, "fewer found");
    target("trained patterns: no false id", trainedFalse, "false ids");
    // Left out when the folder is missing, since the count would be 0 and would read as a target
    // met.
    if (fs::is_directory(indoorDir)) target("no id on indoor-binary with its markers left out", leftOutIds, "ids");
    if (fs::is_directory(foreignDir)) target("no id on foreign-squares", foreignIds, "ids");
    target("each video within its target in plain passes", slowVideos, "videos over");
    // Targets that are not met do not change the exit status, so a script has to read the lines
    // above.
    return 0;
}
