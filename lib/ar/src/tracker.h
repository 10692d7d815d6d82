// The tracker object behind artracker.h and the calls of ar.h, and the
// parts it is made of.
#ifndef FENLOW_AR_TRACKER_H
#define FENLOW_AR_TRACKER_H

#include <ar/artracker.h>

#include "params.h"

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

namespace arlib {

// Settings of a new tracker: the start values of the global settings.
ARTrackerSettings startSettings();
// The settings with each mode as the mode report reads it: a fitting mode
// other than AR_FITTING_TO_INPUT is _IDEAL, a processing mode other than
// _IN_FULL is _IN_HALF, a matching mode other than _COLOR is _BW, a PCA
// mode other than _WITHOUT_PCA is _WITH_PCA. The debug switch is kept.
ARTrackerSettings modeSettings(ARTrackerSettings settings);

// The table of loaded patterns (AR_PATT_NUM_MAX slots) and matching
// against it.
class PatternTable {
public:
    PatternTable();
    ~PatternTable();
    PatternTable(const PatternTable &) = delete;
    PatternTable &operator=(const PatternTable &) = delete;

    // As arLoadPatt and arFreePatt.
    int load(const char *filename);
    int free(int patno);

    // Best match of a sampled interior. `sample` holds 3 planes (B, G, R)
    // of 16 x 16 raw values, row 0 at the side from vertex[0] to vertex[1];
    // `grey` compares grey values instead of the colour planes.
    struct Match {
        int id = -1;          // the identified pattern, -1 when none
        int dir = 0;          // orientation of the best match
        double cf = 0;        // its correlation with the pattern blurred as cellBlur says (0 when nothing matched)
        int best = -1;        // best pattern even when not identified, -1 when none is loaded
        double seen = 0;      // correlation with the pattern blurred as the camera shows it
        double distinct = 0;  // the same for the parts that change when the interior turns
        double lead = 0;      // smallest lead over another pattern or orientation (at most 2)
        double chance = 0;    // spread of `distinct` for an unrelated interior; 0 when not needed
        double giveWay = 0;   // how far the seen floor gave way (identifyParams.seenPerDistinct)
        double trials = 0;    // sqrt(2 ln (4 x patterns loaded)): the best of that many chances
        bool measured = false; // seen, distinct, lead and chance are worked out (cf at least cutOff)
    };
    // `cellBlur`: the blur the camera and the sampling put on the sample,
    // in cells along its rows and along its columns; every template is
    // compared as blurred by it (rounded to a 50th of a cell).
    Match match(const double sample[3][16][16], bool grey, const double cellBlur[2],
                const IdentifyParams &params) const;

    // Inverted grey values (255 - v) of pattern `id` in orientation `dir`,
    // 16 x 16, row-major; null for a free slot.
    const double *greyValues(int id, int dir) const;

private:
    struct Pattern;
    std::array<std::unique_ptr<Pattern>, AR_PATT_NUM_MAX> slots_;
    // Norms of the templates as seen, per blur (see match).
    const double *seenNorms(bool grey, const double blur[2]) const;
    mutable std::unordered_map<long, std::vector<double>> seenNorms_;
};

// Detection with its history and the buffers it reuses from frame to frame.
class Detector {
public:
    Detector();
    ~Detector();
    Detector(const Detector &) = delete;
    Detector &operator=(const Detector &) = delete;

    // As arDetectMarker (withHistory) or arDetectMarkerLite; `cam` null
    // when no camera is set. The result array is owned here.
    int detect(const ARUint8 *image, int thresh, const ARParam *cam, const PatternTable &patterns,
               const ARTrackerSettings &settings, const Params &params, bool withHistory, ARStageTimes *times,
               ARMarkerInfo **markerInfo, int *markerNum);
    void resetHistory();
    // Runs detection and pose once on a drawn square of the camera's size,
    // so that the first real frame finds its buffers and OpenCV's ready.
    void warm(const ARParam &cam, const PatternTable &patterns, const Params &params);
    // Null until a detection with `debug` set has drawn it.
    const ARUint8 *debugImage() const;
    // Why each record of the last detection has its id or none.
    const std::vector<ARSquareVerdict> &verdicts() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Poses, as arGetTransMat and arGetTransMatCont; `cam` null when no camera
// is set; `observed`: fit in observed image coordinates.
double poseFresh(const ARParam *cam, bool observed, const PoseParams &pp, const ARMarkerInfo *info,
                 const double center[2], double width, double conv[3][4]);
double poseContinued(const ARParam *cam, bool observed, const PoseParams &pp, const ARMarkerInfo *info,
                     const double prevConv[3][4], const double center[2], double width, double conv[3][4]);

} // namespace arlib

struct ARTracker {
    ARTrackerSettings settings = arlib::startSettings();
    arlib::Params params; // the documented defaults until set (arTrackerSetParam)
    ARParam camera{};
    bool cameraSet = false;
    arlib::PatternTable patterns;
    arlib::Detector detector;
    bool timing = false;                // the stages are timed (arTrackerTimeStages)
    mutable ARStageTimes stageTimes{}; // pose adds to it from const calls

    ARStageTimes *timesOrNull() { return timing ? &stageTimes : nullptr; }

    const ARParam *cameraOrNull() const { return cameraSet ? &camera : nullptr; }
};

#endif
