// fenlow-track: runs the marker library over a list of images and prints
// one JSON line per image with the detections and their poses.
#include "cli.h"
#include "cliapp.h"
#include "media.h"

#include <nlohmann/json.hpp>
#include "markers/markerlist.h"

#include <ar/ar.h>
#include <ar/arimage.h>
#include <ar/artracker.h>
#include <face/facetracker.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

namespace {

const char *kSynopsis = "--camera FILE (--markers FILE [--threshold N] [--why] | --faces) [--stills] LIST";

const char *kDescription =
    "Detects the markers of a marker list in each image named in LIST (or in a\n"
    "picture, or in every frame of a stream of JPEG frames or a video) and\n"
    "prints one JSON line per image on standard output:\n"
    "  {\"frame\": \"PATH\", \"ms\": 0.41, \"detections\": [{\"id\": 3, \"cf\": 0.93, \"dir\": 1,\n"
    "   \"vertex\": [[x, y], ...], \"pose\": [[r00, r01, r02, tx], ...]}]}\n"
    "vertex: the four corners in image pixels, clockwise; pose: marker to camera\n"
    "(3 x 4, millimetres or the marker list's unit); ms: detection plus pose; the\n"
    "lines of a stream or video add \"index\", the frame's number from 0. With\n"
    "--why each detection adds \"why\" (the check that decided its id and the\n"
    "values it decided on) and the line adds \"unidentified\": the squares that got\n"
    "no id, each with its centre \"pos\", corners, \"listed\" (1: among the\n"
    "library's records, 0: built and dropped) and \"why\".\n"
    "With --faces it finds and follows faces instead, one line per frame:\n"
    "  {\"frame\": N, \"faces\": [{\"id\": 0, \"box\": [x, y, w, h], \"landmarks\": [[x, y],\n"
    "   ... 68], \"pose\": [[r00, r01, r02, tx], ...]}]}\n"
    "frame: counted from 0 over all frames; id: kept while the face stays in view;\n"
    "landmarks: the usual 68-point order, image pixels; pose: face to camera in\n"
    "millimetres, null when none (the face's origin midway between the eyes'\n"
    "centres, x towards the image's right for a face-on face, y up the face, z\n"
    "out of it towards the camera).";

const char *kNotes =
    "Within a sequence a marker found in the previous image is posed from its\n"
    "previous pose (arGetTransMatCont), otherwise afresh (arGetTransMat).\n"
    "Standard output carries the JSON lines only; messages go to standard error.\n"
    "What LIST is comes from its content, not its name. A frame that cannot be\n"
    "decoded whole is a line with \"error\" and no detections.\n"
    "Exit status: 0 when LIST was processed (unreadable images named in a list\n"
    "are reported in their line and on standard error), 1 on a bad camera or\n"
    "marker file, a LIST that is none of a list, a picture, a stream of JPEG\n"
    "frames and a video, or such a picture, stream or video with a frame that\n"
    "cannot be read; 2 on bad usage.";

struct Marker {
    std::string name;
    ARTrackedMarker tracked; // pattern, size, and the pose it continues from
};

std::vector<Marker> markers;
ARTracker *tracker = nullptr;
FaceTracker *faceTracker = nullptr; // --faces
int faceFrame = 0;                  // frames numbered for --faces
FILE *json = stdout; // where the JSON lines go
bool why = false;     // --why: the verdict of every square

// The marker list by the program's own reader and its look-up of pattern
// files, with what tracking needs on top: at most as many markers as the
// pattern table holds, and widths above 0.
bool loadMarkers(const char *path)
{
    MarkerList list;
    readMarkerList(path, &list);
    char why[1200] = "";
    if (list.haveCount && list.count > AR_PATT_NUM_MAX) {
        formatMarkerListFailure(why, sizeof why, path, list.countLine, "it has %d markers; at most %d can be tracked",
                                list.count, AR_PATT_NUM_MAX);
    }
    for (int i = 0; !why[0] && i < list.entryCount; i++) {
        const MarkerListEntry &e = list.entries[i];
        Marker m{};
        ARTrackedMarker &t = m.tracked;
        m.name = e.name;
        // Checked first, so that the reason is ours and the library's own
        // complaint never comes.
        if (!describePatternFile(why, sizeof why, path, &e, i, AR_PATT_NUM_MAX)) break;
        why[0] = '\0';
        t.patno = arTrackerLoadPatt(tracker, e.patternFile);
        if (t.patno < 0) {
            describePatternFile(why, sizeof why, path, &e, i, AR_PATT_NUM_MAX);
            break;
        }
        t.width = e.width;
        if (!(t.width > 0) || !std::isfinite(t.width)) {
            formatMarkerListFailure(why, sizeof why, path, e.widthLine,
                                    "marker %d's width must be a number above 0 to be tracked (it is %g)", i, e.width);
            break;
        }
        t.center[0] = e.center[0];
        t.center[1] = e.center[1];
        markers.push_back(m);
    }
    if (!why[0] && !list.complete) {
        // The pattern file of the marker reading stopped at says more.
        if (list.partialFields < 2 || describePatternFile(why, sizeof why, path, &list.partial, list.entryCount, 0))
            std::snprintf(why, sizeof why, "%s", list.failure);
    }
    freeMarkerList(&list);
    if (why[0]) std::fprintf(stderr, "fenlow-track: %s\n", cliMarkerListMessage(path, why).c_str());
    return !why[0];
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
    if (faceTracker) faceTrackerReset(faceTracker);
}

ARParam cameraFile;   // as loaded
ARParam cameraActive; // resized to the current image size
bool cameraReady = false;

// A JSON line for a frame that could not be read; `index` as processFrame's.
void frameError(const std::string &path, int index, const std::string &error)
{
    if (faceTracker) {
        writeLine(Json{{"frame", faceFrame++}, {"error", error}, {"faces", Json::array()}});
        return;
    }
    Json line = {{"frame", path}};
    if (index >= 0) line["index"] = index;
    line["error"] = error;
    line["detections"] = Json::array();
    writeLine(line);
}

// One frame through the face tracker, its JSON line.
void processFaces(ARUint8 *img, int w, int h)
{
    if (!cameraReady || cameraActive.xsize != w || cameraActive.ysize != h) {
        arParamChangeSize(&cameraFile, w, h, &cameraActive);
        faceTrackerSetCamera(faceTracker, &cameraActive);
        cameraReady = true;
    }
    const FaceInfo *found = nullptr;
    int count = 0;
    Json line = {{"frame", faceFrame++}};
    if (faceTrackerProcess(faceTracker, img, &found, &count) != 0) {
        line["error"] = "face tracking failed";
        count = 0;
    }
    Json faces = Json::array();
    for (int i = 0; i < count; i++) {
        const FaceInfo &f = found[i];
        Json face = {{"id", f.id}};
        face["box"] = {jsonNumber(f.box[0], 1), jsonNumber(f.box[1], 1), jsonNumber(f.box[2], 1),
                       jsonNumber(f.box[3], 1)};
        Json points = Json::array();
        for (int k = 0; k < FACE_LANDMARK_COUNT; k++)
            points.push_back({jsonNumber(f.landmarks[k][0], 2), jsonNumber(f.landmarks[k][1], 2)});
        face["landmarks"] = points;
        if (f.posed) {
            Json pose = Json::array();
            for (int row = 0; row < 3; row++) {
                Json values = Json::array();
                for (int col = 0; col < 4; col++) values.push_back(jsonNumber(f.trans[row][col], col < 3 ? 6 : 3));
                pose.push_back(values);
            }
            face["pose"] = pose;
        } else {
            face["pose"] = nullptr;
        }
        faces.push_back(face);
    }
    line["faces"] = faces;
    writeLine(line);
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

// Every frame of LIST: the images of a list (a blank line starts a new
// sequence), a picture, or every frame of a stream of JPEG frames or a
// video as one sequence; with --stills every frame is a sequence of its own.
// A frame that cannot be read is an "error" line; given as LIST itself
// rather than named in a list, it also makes the status 1.
int trackSource(MediaSource &in, int threshold, bool stills)
{
    const bool list = in.kind() == kMediaImageList;
    const bool indexed = in.kind() == kMediaJpegStream || in.kind() == kMediaVideo;
    int status = 0;
    startSequence();
    MediaFrame f;
    while (in.next(f)) {
        if (stills || f.newSequence) startSequence();
        const int index = indexed ? f.index : -1;
        if (!f.error.empty()) {
            const std::string frame = indexed ? " frame " + std::to_string(f.index) : "";
            std::fprintf(stderr, "fenlow-track: \"%s\"%s %s\n", f.name.c_str(), frame.c_str(), f.error.c_str());
            frameError(f.name, index, f.error);
            if (!list) status = 1;
            continue;
        }
        if (faceTracker)
            processFaces(f.bgr.data, f.bgr.cols, f.bgr.rows);
        else
            processFrame(f.name, index, f.bgr.data, f.bgr.cols, f.bgr.rows, threshold);
    }
    if (!in.endError().empty()) {
        std::fprintf(stderr, "fenlow-track: \"%s\" %s\n", in.path().c_str(), in.endError().c_str());
        status = 1;
    }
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
    if (faceTracker) {
        if (faceTrackerLoadModel(faceTracker, FACE_MODEL_DEFAULT_PATH) != 0) return 1;
    } else if (!loadMarkers(markersPath)) {
        return 1;
    }

    std::string error;
    std::unique_ptr<MediaSource> in = mediaOpen(listPath, kMediaAny, &error);
    if (!in) {
        std::fprintf(stderr, "fenlow-track: %s\n", error.c_str());
        return 1;
    }
    // A picture, or stills, are searched whole: there is no next frame to
    // finish the search in.
    if (faceTracker && (stills || in->kind() == kMediaPicture)) faceTrackerSetParam(faceTracker, "search.whole", 1);
    return trackSource(*in, threshold, stills);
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
        ->option_text("FILE");
    bool faces = false;
    cli.app.add_flag("--faces", faces,
                     "find and follow faces (68 landmarks and a pose each) instead\n"
                     "of markers")
        ->excludes("--markers");
    cli.app.add_option("--threshold", threshold, "binarisation threshold 0-255 (default 100)")
        ->option_text("N")
        ->check(cliWholeNumber(0, 255));
    cli.app.add_flag("--stills", stills, "every image is a sequence of its own");
    cli.app.add_flag("--why", why, "add why each square has its id or none (see above)");
    cli.app
        .add_option("LIST", listPath,
                    "text file of image paths, one a line (\"-\": standard input);\n"
                    "an empty line starts a new sequence: detection history and\n"
                    "previous poses are forgotten. A picture, a stream of JPEG\n"
                    "frames (MJPEG) or a video is read as itself (a stream or\n"
                    "video as one sequence)")
        ->required();
    if (int status = cli.parse(argc, argv); status >= 0) return status;
    if (!faces && markersPath.empty()) {
        std::fprintf(stderr, "fenlow-track: --markers is required (see --help)\n");
        return 2;
    }

    json = takeStandardOutput();
    tracker = arTrackerCreate();
    if (faces) faceTracker = faceTrackerCreate();
    const int status = tracker ? track(cameraPath.c_str(), markersPath.c_str(), listPath.c_str(), threshold, stills) : 1;
    arTrackerDestroy(tracker);
    faceTrackerDestroy(faceTracker);
    if (json != stdout) std::fclose(json);
    return status;
}
