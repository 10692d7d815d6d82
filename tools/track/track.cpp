// fenlow-track: runs the marker library over a list of images and prints
// one JSON line per image with the detections and their poses.
#include "cli.h"
#include "cliapp.h"

#include <nlohmann/json.hpp>
#include "markers/markerlist.h"

#include <ar/ar.h>
#include <ar/arimage.h>
#include <ar/artracker.h>

#include <arvideo/arvideo.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char *kSynopsis = "--camera FILE --markers FILE [--threshold N] [--stills] [--why] LIST";

const char *kDescription =
    "Detects the markers of a marker list in each image named in LIST (or in a\n"
    "picture, or in every frame of a video) and prints one JSON line per image on\n"
    "standard output:\n"
    "  {\"frame\": \"PATH\", \"ms\": 0.41, \"detections\": [{\"id\": 3, \"cf\": 0.93, \"dir\": 1,\n"
    "   \"vertex\": [[x, y], ...], \"pose\": [[r00, r01, r02, tx], ...]}]}\n"
    "vertex: the four corners in image pixels, clockwise; pose: marker to camera\n"
    "(3 x 4, millimetres or the marker list's unit); ms: detection plus pose; a\n"
    "video's lines add \"index\", the frame's number from 0. With --why each\n"
    "detection adds \"why\" (the check that decided its id and the values it\n"
    "decided on) and the line adds \"unidentified\": the squares that got no id,\n"
    "each with its centre \"pos\", corners, \"listed\" (1: among the library's\n"
    "records, 0: built and dropped) and \"why\".";

const char *kNotes =
    "Within a sequence a marker found in the previous image is posed from its\n"
    "previous pose (arGetTransMatCont), otherwise afresh (arGetTransMat).\n"
    "Standard output carries the JSON lines only; messages go to standard error.\n"
    "Exit status: 0 when the list was processed (unreadable images are reported\n"
    "in their line and on standard error), 1 on a bad camera, marker or list\n"
    "file (or a LIST that is none of a list, a picture and a video), 2 on bad\n"
    "usage.";

struct Marker {
    std::string name;
    ARTrackedMarker tracked; // pattern, size, and the pose it continues from
};

std::vector<Marker> markers;
ARTracker *tracker = nullptr;
FILE *json = stdout; // where the JSON lines go
bool why = false;     // --why: the verdict of every square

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

// The marker list by the program's own reader, with what tracking needs on
// top: at most as many markers as the pattern table holds, and widths
// above 0.
bool loadMarkers(const char *path)
{
    MarkerList list;
    readMarkerList(path, &list);
    bool ok = true;
    auto fail = [&](int i, const std::string &what) {
        if (i >= 0) std::fprintf(stderr, "fenlow-track: marker list \"%s\", marker %d: %s\n", path, i, what.c_str());
        else std::fprintf(stderr, "fenlow-track: marker list \"%s\": %s\n", path, what.c_str());
        ok = false;
    };
    if (list.haveCount && list.count > AR_PATT_NUM_MAX) {
        fail(-1, "has " + std::to_string(list.count) + " markers; at most " + std::to_string(AR_PATT_NUM_MAX) +
                     " can be tracked");
    }
    for (int i = 0; ok && i < list.entryCount; i++) {
        const MarkerListEntry &e = list.entries[i];
        Marker m{};
        ARTrackedMarker &t = m.tracked;
        m.name = e.name;
        t.patno = arTrackerLoadPatt(tracker, findPattern(path, e.patternPath).c_str());
        if (t.patno < 0) {
            fail(i, std::string("cannot load pattern file \"") + e.patternPath + "\"");
            break;
        }
        t.width = e.width;
        if (!(t.width > 0) || !std::isfinite(t.width)) {
            fail(i, "width must be a positive number");
            break;
        }
        t.center[0] = e.center[0];
        t.center[1] = e.center[1];
        markers.push_back(m);
    }
    if (ok && !list.complete) {
        // The reader's account starts with the path; quoted as the tool quotes it.
        const size_t named = std::strncmp(list.failure, path, std::strlen(path)) == 0 ? std::strlen(path) : 0;
        std::fprintf(stderr, "fenlow-track: marker list \"%s\"%s\n", path, list.failure + named);
        ok = false;
    }
    freeMarkerList(&list);
    return ok;
}

using Json = nlohmann::ordered_json;

// A number kept to `decimals` places; null when not finite.
Json jsonNumber(double v, int decimals)
{
    if (!std::isfinite(v)) return nullptr;
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

// One JSON line on the JSON output. A path that is not UTF-8 has its odd
// bytes replaced rather than failing the line.
void writeLine(const Json &line)
{
    const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fputs((text + "\n").c_str(), json);
    std::fflush(json);
}

void startSequence()
{
    arTrackerResetHistory(tracker);
    for (Marker &m : markers) m.tracked.visible = 0;
}

ARParam cameraFile;   // as loaded
ARParam cameraActive; // resized to the current image size
bool cameraReady = false;

// A JSON line for a frame that could not be read.
void frameError(const std::string &path, const char *error)
{
    writeLine(Json{{"frame", path}, {"error", error}, {"detections", Json::array()}});
}

// One frame: detection, poses, its JSON line. `index` numbers a video's
// frames (from 0); -1 for a picture.
void processFrame(const std::string &path, int index, ARUint8 *img, int w, int h, int threshold)
{
    Json line = {{"frame", path}};
    if (index >= 0) line["index"] = index;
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
        int square; // its place in the detection's records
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
            r.square = i;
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

    line["ms"] = jsonNumber(ms, 3);
    if (rc != 0) line["error"] = "detection failed";
    const ARSquareVerdict *verdicts = nullptr;
    int verdictCount = 0;
    if (why && rc == 0) arTrackerGetVerdicts(tracker, &verdicts, &verdictCount);
    // The verdict of square i as JSON: the check, the best pattern of the
    // look that decided, the rule's inputs and margin.
    auto verdictJson = [&](int i) {
        const ARSquareVerdict &v = verdicts[i];
        Json w = {{"check", arVerdictCheckName(v.check)}, {"best", v.best}, {"dir", v.dir}, {"look", v.look},
                  {"side", jsonNumber(v.side, 1)}, {"cf", jsonNumber(v.cf, 4)}, {"seen", jsonNumber(v.seen, 4)},
                  {"distinct", jsonNumber(v.distinct, 4)}, {"lead", jsonNumber(v.lead, 4)},
                  {"chance", jsonNumber(v.chance, 4)}, {"trials", jsonNumber(v.trials, 3)},
                  {"blur", jsonNumber(v.blur, 3)}, {"borderDark", jsonNumber(v.borderDark, 3)},
                  {"greySpread", jsonNumber(v.greySpread, 2)}};
        Json inputs = Json::array();
        for (double x : v.inputs) inputs.push_back(jsonNumber(x, 4));
        w["inputs"] = inputs;
        w["margin"] = jsonNumber(v.margin, 4);
        return w;
    };
    Json detections = Json::array();
    for (const Result &r : results) {
        Json d = {{"id", r.info.id}, {"cf", jsonNumber(r.info.cf, 4)}, {"dir", r.info.dir}};
        Json vertex = Json::array();
        for (int v = 0; v < 4; v++) {
            double ox, oy;
            arParamIdeal2Observ(cameraActive.dist_factor, r.info.vertex[v][0], r.info.vertex[v][1], &ox, &oy);
            vertex.push_back({jsonNumber(ox, 3), jsonNumber(oy, 3)});
        }
        d["vertex"] = vertex;
        if (r.square < verdictCount) d["why"] = verdictJson(r.square);
        if (r.posed) {
            Json pose = Json::array();
            for (int row = 0; row < 3; row++) {
                Json values = Json::array();
                for (int col = 0; col < 4; col++) values.push_back(jsonNumber(r.pose[row][col], col < 3 ? 6 : 3));
                pose.push_back(values);
            }
            d["pose"] = pose;
        } else {
            d["pose"] = nullptr;
        }
        detections.push_back(d);
    }
    line["detections"] = detections;
    if (why) {
        Json none = Json::array();
        for (int i = 0; i < verdictCount; i++) {
            const ARSquareVerdict &v = verdicts[i];
            if (v.id >= 0) continue;
            Json sq = {{"pos", {jsonNumber(v.pos[0], 2), jsonNumber(v.pos[1], 2)}}, {"listed", v.listed}};
            Json vertex = Json::array();
            for (int k = 0; k < 4; k++) {
                double ox, oy;
                arParamIdeal2Observ(cameraActive.dist_factor, v.vertex[k][0], v.vertex[k][1], &ox, &oy);
                vertex.push_back({jsonNumber(ox, 3), jsonNumber(oy, 3)});
            }
            sq["vertex"] = vertex;
            sq["why"] = verdictJson(i);
            none.push_back(sq);
        }
        line["unidentified"] = none;
    }
    writeLine(line);
}

// One picture named in a list, or given itself.
void processImage(const std::string &path, int threshold)
{
    int w = 0, h = 0;
    ARUint8 *img = arUtilImageLoad(path.c_str(), &w, &h);
    if (!img) {
        std::fprintf(stderr, "fenlow-track: cannot read image \"%s\"\n", path.c_str());
        frameError(path, "cannot read image");
        return;
    }
    processFrame(path, -1, img, w, h, threshold);
    std::free(img);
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

// A list is text: its first block holds no NUL byte and no control
// character other than white space.
bool looksLikeText(const char *path)
{
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char buf[4096];
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = buf[i];
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != '\v') return false;
    }
    return true;
}

// The images a list names, one a line; an empty line starts a sequence.
void readList(FILE *list, int threshold, bool stills)
{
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
}

// Every frame of a video file, in order, as one sequence (with --stills,
// each frame one). Returns -1 when the file is not a video the video
// library can open (having said nothing), else the exit status.
int playVideo(const char *path, int threshold, bool stills)
{
    if (std::strchr(path, '\\') != nullptr) return -1; // the video library reads a backslash as '/'
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fenlow-track-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return -1;
    const char *folder = name.data();
    const std::string config = std::string(folder) + "/video.xml";
    std::string source;
    for (char ch : std::filesystem::absolute(path).lexically_normal().string()) {
        if (ch == '&') source += "&amp;";
        else if (ch == '<') source += "&lt;";
        else if (ch == '"') source += "&quot;";
        else source += ch;
    }
    bool opened = false;
    if (FILE *f = std::fopen(config.c_str(), "w")) {
        const bool written = std::fprintf(f, "<video><file path=\"%s\"/></video>\n", source.c_str()) > 0;
        if (std::fclose(f) == 0 && written) {
            unsetenv("ARVIDEO_CONFIG");
            arVideoSetPlayOnce(1);
            // The library says why a file does not open; that it is no video
            // is ours to say.
            std::fflush(stderr);
            const int saved = dup(STDERR_FILENO);
            const int null = open("/dev/null", O_WRONLY);
            if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
            opened = arVideoOpen(config.c_str()) == 0;
            if (saved >= 0 && null >= 0) dup2(saved, STDERR_FILENO);
            if (saved >= 0) close(saved);
            if (null >= 0) close(null);
        }
    }
    std::remove(config.c_str());
    rmdir(folder);
    if (!opened) return -1;

    int w = 0, h = 0, status = 0;
    if (arVideoInqSize(&w, &h) < 0 || arVideoCapStart() != 0) {
        std::fprintf(stderr, "fenlow-track: cannot play video \"%s\"\n", path);
        arVideoClose();
        return 1;
    }
    startSequence();
    for (int index = 0;;) {
        const int ended = arVideoInqEnded();
        if (ended == 2) {
            std::fprintf(stderr, "fenlow-track: video \"%s\" failed after %d frames\n", path, index);
            status = 1;
            break;
        }
        if (ended != 0) break;
        if (arVideoWaitImage(1000) != 1) continue;
        ARUint8 *img = arVideoGetImage();
        if (!img) continue;
        if (stills) startSequence();
        processFrame(path, index++, img, w, h, threshold);
        arVideoCapNext();
    }
    arVideoCapStop();
    arVideoClose();
    return status;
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

    if (std::strcmp(listPath, "-") == 0) {
        readList(stdin, threshold, stills);
        return 0;
    }
    struct stat st;
    if (::stat(listPath, &st) != 0 || !cliFileOpens(listPath)) {
        std::fprintf(stderr, "fenlow-track: cannot open \"%s\": %s\n", listPath, std::strerror(errno));
        return 1;
    }
    if (!S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "fenlow-track: \"%s\" is not a file: give a list of images, a picture or a video\n",
                     listPath);
        return 1;
    }
    // A picture or a video where a list was expected is read as such.
    startSequence();
    int w = 0, h = 0;
    if (ARUint8 *img = arUtilImageLoad(listPath, &w, &h)) {
        processFrame(listPath, -1, img, w, h, threshold);
        std::free(img);
        return 0;
    }
    if (looksLikeText(listPath)) {
        FILE *list = std::fopen(listPath, "r");
        if (!list) {
            std::fprintf(stderr, "fenlow-track: cannot open image list \"%s\": %s\n", listPath, std::strerror(errno));
            return 1;
        }
        readList(list, threshold, stills);
        std::fclose(list);
        return 0;
    }
    const int played = playVideo(listPath, threshold, stills);
    if (played < 0) {
        std::fprintf(stderr,
                     "fenlow-track: \"%s\" is neither a list of images (text) nor a picture nor a video that can "
                     "be read\n",
                     listPath);
        return 1;
    }
    return played;
}

} // namespace

int main(int argc, char **argv)
{
    std::string cameraPath, markersPath, listPath;
    int threshold = 100;
    bool stills = false;
    CliTool cli("fenlow-track", kSynopsis, kDescription, kNotes);
    cli.app.add_option("--camera", cameraPath, "camera parameter file (.dat); rescaled to the image size")
        ->option_text("FILE")
        ->required();
    cli.app
        .add_option("--markers", markersPath,
                    "marker list: a count, then name, pattern file, width and\n"
                    "\"cx cy\" per marker; '#' comments and blank lines skipped;\n"
                    "pattern files are looked for as named, then beside the\n"
                    "list, then beside the list's folder; markers count from 0")
        ->option_text("FILE")
        ->required();
    cli.app.add_option("--threshold", threshold, "binarisation threshold 0-255 (default 100)")
        ->option_text("N")
        ->check(cliWholeNumber(0, 255));
    cli.app.add_flag("--stills", stills, "every image is a sequence of its own");
    cli.app.add_flag("--why", why, "add why each square has its id or none (see above)");
    cli.app
        .add_option("LIST", listPath,
                    "text file of image paths, one a line (\"-\": standard input);\n"
                    "an empty line starts a new sequence: detection history and\n"
                    "previous poses are forgotten. A picture or a video is read\n"
                    "as itself (a video as one sequence)")
        ->required();
    if (int status = cli.parse(argc, argv); status >= 0) return status;

    json = takeStandardOutput();
    tracker = arTrackerCreate();
    const int status = tracker ? track(cameraPath.c_str(), markersPath.c_str(), listPath.c_str(), threshold, stills) : 1;
    arTrackerDestroy(tracker);
    if (json != stdout) std::fclose(json);
    return status;
}
