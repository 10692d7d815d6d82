// fenlow-track: runs the marker library over a list of images and prints
// one JSON line per image with the detections and their poses.
#include "cli.h"

#include <ar/ar.h>
#include <ar/arimage.h>
#include <ar/artracker.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *kUsage =
    "Usage: fenlow-track --camera FILE --markers FILE [--threshold N] [--stills] LIST\n"
    "\n"
    "Detects the markers of a marker list in each image named in LIST and prints\n"
    "one JSON line per image on standard output:\n"
    "  {\"frame\": \"PATH\", \"ms\": 0.41, \"detections\": [{\"id\": 3, \"cf\": 0.93, \"dir\": 1,\n"
    "   \"vertex\": [[x, y], ...], \"pose\": [[r00, r01, r02, tx], ...]}]}\n"
    "vertex: the four corners in image pixels, clockwise; pose: marker to camera\n"
    "(3 x 4, millimetres or the marker list's unit); ms: detection plus pose.\n"
    "\n"
    "  --camera FILE    camera parameter file (.dat); rescaled to the image size\n"
    "  --markers FILE   marker list: a count, then name, pattern file, width and\n"
    "                   \"cx cy\" per marker; '#' comments and blank lines skipped;\n"
    "                   pattern files are looked for as named, then beside the\n"
    "                   list, then beside the list's folder; markers count from 0\n"
    "  --threshold N    binarisation threshold 0-255 (default 100)\n"
    "  --stills         every image is a sequence of its own\n"
    "  LIST             text file of image paths, one a line (\"-\": standard input);\n"
    "                   an empty line starts a new sequence: detection history and\n"
    "                   previous poses are forgotten\n"
    "\n"
    "Within a sequence a marker found in the previous image is posed from its\n"
    "previous pose (arGetTransMatCont), otherwise afresh (arGetTransMat).\n"
    "Standard output carries the JSON lines only; messages go to standard error.\n"
    "Exit status: 0 when the list was processed (unreadable images are reported\n"
    "in their line and on standard error), 1 on a bad camera, marker or list\n"
    "file, 2 on bad usage.\n";

struct Marker {
    std::string name;
    ARTrackedMarker tracked; // pattern, size, and the pose it continues from
};

std::vector<Marker> markers;
ARTracker *tracker = nullptr;
FILE *json = stdout; // where the JSON lines go

// Reads the next data line: skips lines starting with '#' or empty ones.
bool readDataLine(FILE *f, std::string &line)
{
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) {
        if (buf[0] == '#' || buf[0] == '\n' || (buf[0] == '\r' && buf[1] == '\n')) continue;
        line = buf;
        return true;
    }
    return false;
}

std::string folderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A pattern file named in the marker list at `listPath`: as named, else
// beside the list, else beside the list's folder (where the program's run
// folder is for Data/object_data2). The name as given when none opens.
std::string findPattern(const std::string &listPath, const std::string &name)
{
    const std::string listFolder = folderOf(listPath);
    for (const std::string &c : {name, listFolder + "/" + name, folderOf(listFolder) + "/" + name}) {
        if (cliFileOpens(c.c_str())) return c;
    }
    return name;
}

bool loadMarkers(const char *path)
{
    FILE *f = std::fopen(path, "r");
    if (!f) {
        std::fprintf(stderr, "fenlow-track: cannot open marker list \"%s\": %s\n", path, std::strerror(errno));
        return false;
    }
    std::string line;
    int count = 0;
    bool ok = true;
    auto fail = [&](const char *what, int i) {
        if (i >= 0) std::fprintf(stderr, "fenlow-track: marker list \"%s\", marker %d: %s\n", path, i, what);
        else std::fprintf(stderr, "fenlow-track: marker list \"%s\": %s\n", path, what);
        ok = false;
    };
    if (!readDataLine(f, line) || std::sscanf(line.c_str(), "%d", &count) != 1) fail("no marker count", -1);
    else if (count < 0 || count > AR_PATT_NUM_MAX) fail("marker count out of range (0-50)", -1);
    for (int i = 0; ok && i < count; i++) {
        Marker m{};
        ARTrackedMarker &t = m.tracked;
        char word[256];
        if (!readDataLine(f, line) || std::sscanf(line.c_str(), "%255s", word) != 1) {
            fail("name line missing", i);
            break;
        }
        m.name = word;
        if (!readDataLine(f, line) || std::sscanf(line.c_str(), "%255s", word) != 1) {
            fail("pattern line missing", i);
            break;
        }
        t.patno = arTrackerLoadPatt(tracker, findPattern(path, word).c_str());
        if (t.patno < 0) {
            std::string msg = std::string("cannot load pattern file \"") + word + "\"";
            fail(msg.c_str(), i);
            break;
        }
        if (!readDataLine(f, line) || std::sscanf(line.c_str(), "%lf", &t.width) != 1) {
            fail("width line missing", i);
            break;
        }
        if (!(t.width > 0) || !std::isfinite(t.width)) {
            fail("width must be a positive number", i);
            break;
        }
        if (!readDataLine(f, line) || std::sscanf(line.c_str(), "%lf %lf", &t.center[0], &t.center[1]) != 2) {
            fail("centre line missing or without two numbers", i);
            break;
        }
        markers.push_back(m);
    }
    std::fclose(f);
    return ok;
}

void jsonString(std::string &out, const std::string &s)
{
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void jsonNumber(std::string &out, double v, const char *format)
{
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    out += buf;
}

void startSequence()
{
    arTrackerResetHistory(tracker);
    for (Marker &m : markers) m.tracked.visible = 0;
}

ARParam cameraFile;   // as loaded
ARParam cameraActive; // resized to the current image size
bool cameraReady = false;

// One image: detection, poses, its JSON line.
void processImage(const std::string &path, int threshold)
{
    std::string out = "{\"frame\": ";
    jsonString(out, path);
    int w = 0, h = 0;
    ARUint8 *img = arUtilImageLoad(path.c_str(), &w, &h);
    if (!img) {
        std::fprintf(stderr, "fenlow-track: cannot read image \"%s\"\n", path.c_str());
        out += ", \"error\": \"cannot read image\", \"detections\": []}\n";
        std::fputs(out.c_str(), json);
        std::fflush(json);
        return;
    }
    if (!cameraReady || cameraActive.xsize != w || cameraActive.ysize != h) {
        if (cameraReady) startSequence(); // a new size cannot continue the old sequence
        arParamChangeSize(&cameraFile, w, h, &cameraActive);
        arTrackerSetCamera(tracker, &cameraActive);
        cameraReady = true;
    }

    struct Result {
        ARMarkerInfo info;
        double pose[3][4];
        bool posed;
    };
    std::vector<Result> results;
    auto t0 = std::chrono::steady_clock::now();
    ARMarkerInfo *info = nullptr;
    int num = 0;
    int rc = arTrackerDetect(tracker, img, threshold, &info, &num);
    if (rc == 0) {
        // Each marker's best square continues its previous pose; any other
        // identified square is posed afresh.
        std::vector<int> followedBy(static_cast<size_t>(num), -1);
        for (size_t k = 0; k < markers.size(); k++) {
            const int i = arTrackerFollow(tracker, info, num, &markers[k].tracked);
            if (i >= 0) followedBy[static_cast<size_t>(i)] = static_cast<int>(k);
        }
        for (int i = 0; i < num; i++) {
            if (info[i].id < 0) continue;
            Result r{};
            r.info = info[i];
            const int k = followedBy[static_cast<size_t>(i)];
            if (k >= 0) {
                const ARTrackedMarker &t = markers[static_cast<size_t>(k)].tracked;
                r.posed = t.visible != 0;
                if (r.posed) std::memcpy(r.pose, t.trans, sizeof r.pose);
            } else {
                for (const Marker &m : markers) {
                    if (m.tracked.patno != info[i].id) continue;
                    r.posed = arTrackerGetTransMat(tracker, &r.info, m.tracked.center, m.tracked.width, r.pose) >= 0;
                    break;
                }
            }
            results.push_back(r);
        }
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::free(img);

    out += ", \"ms\": ";
    jsonNumber(out, ms, "%.3f");
    if (rc != 0) out += ", \"error\": \"detection failed\"";
    out += ", \"detections\": [";
    for (size_t i = 0; i < results.size(); i++) {
        const Result &r = results[i];
        char buf[128];
        std::snprintf(buf, sizeof buf, "%s{\"id\": %d, \"cf\": ", i ? ", " : "", r.info.id);
        out += buf;
        jsonNumber(out, r.info.cf, "%.4f");
        std::snprintf(buf, sizeof buf, ", \"dir\": %d, \"vertex\": [", r.info.dir);
        out += buf;
        for (int v = 0; v < 4; v++) {
            double ox, oy;
            arParamIdeal2Observ(cameraActive.dist_factor, r.info.vertex[v][0], r.info.vertex[v][1], &ox, &oy);
            out += v ? ", [" : "[";
            jsonNumber(out, ox, "%.3f");
            out += ", ";
            jsonNumber(out, oy, "%.3f");
            out += "]";
        }
        out += "]";
        if (r.posed) {
            out += ", \"pose\": [";
            for (int row = 0; row < 3; row++) {
                out += row ? ", [" : "[";
                for (int col = 0; col < 4; col++) {
                    if (col) out += ", ";
                    jsonNumber(out, r.pose[row][col], col < 3 ? "%.6f" : "%.3f");
                }
                out += "]";
            }
            out += "]";
        } else {
            out += ", \"pose\": null";
        }
        out += "}";
    }
    out += "]}\n";
    std::fputs(out.c_str(), json);
    std::fflush(json);
}

int usageError(const char *msg, const char *arg)
{
    std::fprintf(stderr, "fenlow-track: %s", msg);
    if (arg) std::fprintf(stderr, " \"%s\"", arg);
    std::fprintf(stderr, "\nTry 'fenlow-track --help'.\n");
    return 2;
}

// From here on the JSON lines go to the standard output the program was
// given, and anything else printed there (the library's messages) goes to
// standard error. Stays on the standard output if that cannot be arranged.
FILE *takeStandardOutput()
{
    std::fflush(stdout);
    const int fd = dup(STDOUT_FILENO);
    if (fd < 0) return stdout;
    FILE *out = fdopen(fd, "w");
    if (out == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        if (out != nullptr) std::fclose(out);
        else close(fd);
        return stdout;
    }
    return out;
}

int track(const char *cameraPath, const char *markersPath, const char *listPath, int threshold, bool stills)
{
    if (arParamLoad(cameraPath, 1, &cameraFile) < 0) {
        if (!cliFileOpens(cameraPath))
            std::fprintf(stderr, "fenlow-track: cannot open camera file \"%s\": %s\n", cameraPath, std::strerror(errno));
        else
            std::fprintf(stderr, "fenlow-track: camera file \"%s\" is not a valid camera parameter file\n", cameraPath);
        return 1;
    }
    if (!loadMarkers(markersPath)) return 1;

    FILE *list = std::strcmp(listPath, "-") == 0 ? stdin : std::fopen(listPath, "r");
    if (!list) {
        std::fprintf(stderr, "fenlow-track: cannot open image list \"%s\": %s\n", listPath, std::strerror(errno));
        return 1;
    }
    startSequence();
    std::string line;
    int c;
    bool more = true;
    while (more) {
        line.clear();
        while ((c = std::fgetc(list)) != EOF && c != '\n') line += static_cast<char>(c);
        more = c != EOF;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            if (more) startSequence();
            continue;
        }
        if (stills) startSequence();
        processImage(line, threshold);
    }
    if (list != stdin) std::fclose(list);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const char *cameraPath = nullptr, *markersPath = nullptr, *listPath = nullptr;
    int threshold = 100;
    bool stills = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--camera" || a == "--markers" || a == "--threshold") {
            if (i + 1 >= argc) return usageError("missing value after", argv[i]);
            const char *v = argv[++i];
            if (a == "--camera") cameraPath = v;
            else if (a == "--markers") markersPath = v;
            else if (!cliParseInt(v, 0, 255, &threshold))
                return usageError("threshold must be an integer 0-255, not", v);
        } else if (a == "--stills") {
            stills = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usageError("unknown option", argv[i]);
        } else if (listPath) {
            return usageError("more than one image list:", argv[i]);
        } else {
            listPath = argv[i];
        }
    }
    if (!cameraPath) return usageError("missing --camera FILE", nullptr);
    if (!markersPath) return usageError("missing --markers FILE", nullptr);
    if (!listPath) return usageError("missing the image list", nullptr);

    json = takeStandardOutput();
    tracker = arTrackerCreate();
    const int status = tracker ? track(cameraPath, markersPath, listPath, threshold, stills) : 1;
    arTrackerDestroy(tracker);
    if (json != stdout) std::fclose(json);
    return status;
}
