// fenlow-track: runs the marker library over a list of images and prints
// one JSON line per image with the detections and their poses.
#include "cli.h"

#include <ar/ar.h>
#include <ar/arimage.h>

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
    "                   \"cx cy\" per marker; '#' comments and blank lines skipped\n"
    "  --threshold N    binarisation threshold 0-255 (default 100)\n"
    "  --stills         every image is a sequence of its own\n"
    "  LIST             text file of image paths, one a line (\"-\": standard input);\n"
    "                   an empty line starts a new sequence: detection history and\n"
    "                   previous poses are forgotten\n"
    "\n"
    "Within a sequence a marker found in the previous image is posed from its\n"
    "previous pose (arGetTransMatCont), otherwise afresh (arGetTransMat).\n"
    "Exit status: 0 when the list was processed (unreadable images are reported\n"
    "in their line and on standard error), 1 on a bad camera, marker or list\n"
    "file, 2 on bad usage.\n";

struct Marker {
    std::string name;
    int id;
    double width;
    double center[2];
    bool seen;           // found in the previous image of this sequence
    double pose[3][4];
};

std::vector<Marker> markers;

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
        if (i > 0) std::fprintf(stderr, "fenlow-track: marker list \"%s\", marker %d: %s\n", path, i, what);
        else std::fprintf(stderr, "fenlow-track: marker list \"%s\": %s\n", path, what);
        ok = false;
    };
    if (!readDataLine(f, line) || std::sscanf(line.c_str(), "%d", &count) != 1) fail("no marker count", 0);
    else if (count < 0 || count > AR_PATT_NUM_MAX) fail("marker count out of range (0-50)", 0);
    for (int i = 1; ok && i <= count; i++) {
        Marker m{};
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
        m.id = arLoadPatt(word);
        if (m.id < 0) {
            std::string msg = std::string("cannot load pattern file \"") + word + "\"";
            fail(msg.c_str(), i);
            break;
        }
        if (!readDataLine(f, line) || std::sscanf(line.c_str(), "%lf", &m.width) != 1) {
            fail("width line missing", i);
            break;
        }
        if (!(m.width > 0) || !std::isfinite(m.width)) {
            fail("width must be a positive number", i);
            break;
        }
        if (!readDataLine(f, line) || std::sscanf(line.c_str(), "%lf %lf", &m.center[0], &m.center[1]) != 2) {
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

Marker *markerById(int id)
{
    for (Marker &m : markers)
        if (m.id == id) return &m;
    return nullptr;
}

void startSequence()
{
    arDetectMarkerResetHistory();
    for (Marker &m : markers) m.seen = false;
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
        std::fputs(out.c_str(), stdout);
        return;
    }
    if (!cameraReady || cameraActive.xsize != w || cameraActive.ysize != h) {
        if (cameraReady) startSequence(); // a new size cannot continue the old sequence
        arParamChangeSize(&cameraFile, w, h, &cameraActive);
        arInitCparam(&cameraActive);
        cameraReady = true;
    }

    struct Result {
        ARMarkerInfo info;
        double pose[3][4];
        bool posed;
        int index;
    };
    std::vector<Result> results;
    auto t0 = std::chrono::steady_clock::now();
    ARMarkerInfo *info = nullptr;
    int num = 0;
    int rc = arDetectMarker(img, threshold, &info, &num);
    if (rc == 0) {
        // poses: the best square of each marker continues its previous pose
        std::vector<int> bestOf(markers.size(), -1);
        for (int i = 0; i < num; i++) {
            if (info[i].id < 0) continue;
            for (size_t k = 0; k < markers.size(); k++)
                if (markers[k].id == info[i].id && (bestOf[k] < 0 || info[i].cf > info[bestOf[k]].cf))
                    bestOf[k] = i;
        }
        for (int i = 0; i < num; i++) {
            if (info[i].id < 0) continue;
            Result r{};
            r.info = info[i];
            r.index = i;
            Marker *m = markerById(info[i].id);
            if (m) {
                size_t k = static_cast<size_t>(m - markers.data());
                bool best = bestOf[k] == i;
                double err = (best && m->seen) ? arGetTransMatCont(&r.info, m->pose, m->center, m->width, r.pose)
                                               : arGetTransMat(&r.info, m->center, m->width, r.pose);
                r.posed = err >= 0;
            }
            results.push_back(r);
        }
        for (size_t k = 0; k < markers.size(); k++) {
            markers[k].seen = false;
            for (const Result &r : results)
                if (r.posed && r.index == bestOf[k]) {
                    std::memcpy(markers[k].pose, r.pose, sizeof r.pose);
                    markers[k].seen = true;
                }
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
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

int usageError(const char *msg, const char *arg)
{
    std::fprintf(stderr, "fenlow-track: %s", msg);
    if (arg) std::fprintf(stderr, " \"%s\"", arg);
    std::fprintf(stderr, "\nTry 'fenlow-track --help'.\n");
    return 2;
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
