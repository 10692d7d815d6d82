// The marker tracker as an object: one tracker owns its camera parameters,
// pattern table, settings, detection history and buffers, so a process can
// run several side by side. The calls of ar.h are the same work done on one
// default tracker that follows the global settings.
//
// Units: image coordinates in pixels, pixel centres at integers, x right,
// y down; marker sizes and poses in the unit of the marker width given
// (millimetres in our data). "Ideal" coordinates are observed ones with the
// lens distortion of the camera parameters taken out (arParamObserv2Ideal).
//
// A tracker is used by one thread at a time; different trackers may be used
// by different threads at once.
#ifndef FENLOW_AR_ARTRACKER_H
#define FENLOW_AR_ARTRACKER_H

#include <ar/ar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ARTracker ARTracker;

// The per-tracker counterparts of the global settings of ar.h; a new
// tracker starts with the same values as those globals.
typedef struct {
    int debug;                // 1: every detection also draws the threshold picture (arTrackerDebugImage); 0
    int fittingMode;          // pose fitted in AR_FITTING_TO_INPUT (observed) or _IDEAL coordinates; _INPUT
    int imageProcMode;        // AR_IMAGE_PROC_IN_HALF: outlines traced on a half-size mask; _IN_FULL
    int templateMatchingMode; // AR_TEMPLATE_MATCHING_COLOR (B, G, R planes) or _BW (grey); _COLOR
    int matchingPCAMode;      // accepted and kept; has no effect; AR_MATCHING_WITHOUT_PCA
} ARTrackerSettings;

// A new tracker: no camera, an empty pattern table, no history, the start
// settings. Null when memory runs out. Free it with arTrackerDestroy.
ARTracker *arTrackerCreate(void);
// Frees the tracker and everything it owns (result array, debug picture,
// patterns). Null is ignored.
void arTrackerDestroy(ARTracker *tracker);

// Copies the settings out of, or into, the tracker; they apply from the
// next call on. Any other value of a mode is its second mode, and is kept
// as that: a fitting mode but _INPUT is _IDEAL, a processing mode but
// _IN_FULL is _IN_HALF, a matching mode but _COLOR is _BW, a PCA mode but
// _WITHOUT_PCA is _WITH_PCA.
void arTrackerGetSettings(const ARTracker *tracker, ARTrackerSettings *settings);
void arTrackerSetSettings(ARTracker *tracker, const ARTrackerSettings *settings);

// The tracker's parameter record: every tunable value of detection,
// identification and pose, each with its unit, default, the reason for it
// and the data that fixed it in the library's params.h and
// identify_params.h (the README lists them). A field is named by its path
// in the record: "detect.refine.passes", "identify.seenMin",
// "pose.dampRotation", "detect.square.bandDepth[1]". A new tracker starts
// with the defaults, and the calls of ar.h always use them. A value set
// applies from the next detection or pose on (the camera's warm-up at
// arTrackerSetCamera uses the values of that moment).

// Number of fields; name, accepted range (inclusive), default and whether
// the field takes whole numbers only of field `index` (0 .. count - 1).
// 0, or -1 for an index out of range. Any output pointer may be null.
int arTrackerParamCount(void);
int arTrackerParamInfo(int index, const char **name, double *min, double *max, double *def, int *whole);
// Where field `index`'s value was fixed and where it was checked since
// ("bench: ..." the tracking benchmark, "real: ..." the real footage,
// "tests: ..." the library's tests, "design: ..." a choice made for the
// code's own sake, "documented" the documented behaviour). 0, or -1 for
// an index out of range. Either output pointer may be null.
int arTrackerParamSource(int index, const char **fixed, const char **checked);
// Reads field `name` into *value: 0, or -1 with a message on standard
// error for an unknown name or a null argument.
int arTrackerGetParam(const ARTracker *tracker, const char *name, double *value);
// Sets field `name`: 0, or -1 with a message on standard error and the
// record unchanged for an unknown name, a null tracker or name, a value
// outside the field's range (NaN included) or a fraction for a
// whole-number field.
int arTrackerSetParam(ARTracker *tracker, const char *name, double value);
// Puts every field back to its default.
void arTrackerResetParams(ARTracker *tracker);

// Makes `param` (copied) the camera of detection and pose; its size is the
// size of the images arTrackerDetect expects. 0, or -1 for a null argument.
int arTrackerSetCamera(ARTracker *tracker, const ARParam *param);

// The tracker's pattern table: as arLoadPatt and arFreePatt, with the same
// messages on standard output.
int arTrackerLoadPatt(ARTracker *tracker, const char *filename);
int arTrackerFreePatt(ARTracker *tracker, int patno);

// Detection in one BGR image of the camera's size, as arDetectMarker
// (with the tracker's three-frame history) or arDetectMarkerLite (without).
// 0 with *marker_info pointing at *marker_num records owned by the tracker,
// valid until its next detection or its destruction; -1 when no camera is
// set, the image or an output pointer is null, or the camera is smaller
// than 3 x 3. The image is only read, and not kept after the call.
int arTrackerDetect(ARTracker *tracker, const ARUint8 *image, int thresh, ARMarkerInfo **marker_info,
                    int *marker_num);
int arTrackerDetectLite(ARTracker *tracker, const ARUint8 *image, int thresh, ARMarkerInfo **marker_info,
                        int *marker_num);
// Forgets the detection history (a new sequence of images starts).
void arTrackerResetHistory(ARTracker *tracker);

// The threshold picture of the last detection made with `debug` set: BGR of
// the camera's size, 255 for dark pixels, 0 for the others. Owned by the
// tracker; valid until a later debug detection with a larger camera, or
// the tracker's destruction. Null before the first such detection.
const ARUint8 *arTrackerDebugImage(const ARTracker *tracker);

// Time taken by each stage of detection and pose, in milliseconds summed
// over the calls since timing was switched on; for benchmarks. While it is
// off (a new tracker) the stages are not timed at all.
typedef struct {
    double threshold; // the global threshold's mask (and its cleaning)
    double outlines;  // outlines and candidate squares of that mask
    double local;     // the local threshold: which regions, their masks and outlines
    double refine;    // corner passes of the squares
    double sample;    // sampling the squares' interiors
    double identify;  // the rest of a square's path: matching and checks
    double history;   // ids lent from the last frames
    double pose;      // arTrackerGetTransMat, arTrackerGetTransMatCont
    int frames;       // detections timed
} ARStageTimes;
// on 1: clears the times and starts timing; 0: stops (the times are kept).
void arTrackerTimeStages(ARTracker *tracker, int on);
// Copies the times out; all zero for a null tracker.
void arTrackerGetStageTimes(const ARTracker *tracker, ARStageTimes *times);

// Why each square of the last detection has its id or none: one verdict
// per record of the result array, in the same order. The check that
// decided, and the values the identification rule read for the look that
// decided (the first look when none was taken further).
enum {
    AR_VERDICT_RULE_ID = 0,   // the rule gave the id (margin >= 0)
    AR_VERDICT_RULE_NONE,     // the rule said none (margin < 0)
    AR_VERDICT_CUT_OFF,       // best cf under identify.cutOff: no look decided
    AR_VERDICT_TOO_SMALL,     // longer side under identify.minSide: not matched
    AR_VERDICT_SIDES_UNSEEN,  // a side seen over too little of its length
    AR_VERDICT_NO_PATTERN,    // no pattern loaded
    AR_VERDICT_CLASSIC,       // identify.classicRule: best pattern at cf cutOff
    AR_VERDICT_HAND_SET,      // the hand-set checks (identify.fittedRule 0)
    AR_VERDICT_STILL,         // nothing moved since the last frame: reported again unbuilt
    AR_VERDICT_HISTORY,       // the id (or the record) lent by the detection history
    AR_VERDICT_CHECKS         // number of checks
};
// The rule's inputs, as it reads them (see the library's README).
enum { AR_RULE_INPUTS = 8 };
typedef struct {
    int check;       // AR_VERDICT_...
    int id;          // the id listed (-1: none)
    int best;        // the best pattern of the deciding look (-1: none)
    int dir;         // its orientation
    int look;        // 0 the camera's, 1 a shadow edge divided out, 2 a softer camera; -1 none
    double pos[2];   // the square's centre (observed)
    double side;     // its longer side, pixels
    double cf;       // correlation with the best pattern as seen
    double seen;     // the same with the tilted plane weighed
    double distinct; // correlation of the turning parts
    double lead;     // least lead over every rival pattern and orientation (at most 2)
    double chance;   // spread of distinct for an unrelated interior
    double trials;   // sqrt(2 ln (4 x patterns)): the best of that many chances
    double blur;     // the blur the sample carries, cells (the larger axis)
    double borderDark; // share of the border band dark in the mask
    double greySpread; // grey spread of the sampled interior
    double inputs[AR_RULE_INPUTS]; // what the rule weighed
    double margin;   // the rule's score less its threshold: >= 0 gives the id
    int listed;      // 1: a record of the result array; 0: built, not listed
    double vertex[4][2]; // its corners, as a record's
    // Every look the rule decided (bit k: look k), with the best pattern,
    // orientation and inputs of each: the data the rule is fitted on.
    int looks;
    int lookBest[3], lookDir[3];
    double lookInputs[3][AR_RULE_INPUTS];
} ARSquareVerdict;
// The verdicts of the last detection: 0 with *verdicts pointing at *count
// records owned by the tracker (valid until its next detection), -1 for a
// null argument. The first marker_num are the records' in their order;
// after them come the squares built and not listed (the local threshold's
// without an id, and those a marker of it replaced). The name of a check:
// arVerdictCheckName.
int arTrackerGetVerdicts(const ARTracker *tracker, const ARSquareVerdict **verdicts, int *count);
const char *arVerdictCheckName(int check);

// Pose of one detection (a record from any detection with the same camera),
// as arGetTransMat and arGetTransMatCont: the mean squared reprojection
// error in pixels^2, or -1 with conv unchanged (no camera, bad arguments,
// no pose). center: the pattern's centre in the marker frame; width: the
// marker's side. conv and prev_conv may be the same array.
double arTrackerGetTransMat(const ARTracker *tracker, const ARMarkerInfo *marker_info, const double center[2],
                            double width, double conv[3][4]);
double arTrackerGetTransMatCont(const ARTracker *tracker, const ARMarkerInfo *marker_info,
                                const double prev_conv[3][4], const double center[2], double width,
                                double conv[3][4]);

// Index of the detection of pattern `patno` with the highest cf among
// marker_info[0 .. marker_num - 1]; of equal ones the earliest. -1 when the
// pattern is not among them (or marker_info is null).
int arBestDetection(const ARMarkerInfo *marker_info, int marker_num, int patno);

// One marker followed from image to image.
typedef struct {
    int patno;          // its pattern id
    double center[2];   // its pattern's centre in the marker frame, marker units
    double width;       // its side, marker units
    int visible;        // 1 when the last update posed it; then the next pose continues from `trans`
    double trans[3][4]; // marker to camera (rotation | translation), from the last successful pose
    double err;         // mean squared reprojection error of the last update, pixels^2; -1: not posed
} ARTrackedMarker;

// One image's update of a followed marker: picks its best detection
// (arBestDetection); poses it afresh when `visible` is 0 and continuously
// from `trans` when it is 1; `visible` becomes 1 when that pose succeeded.
// Returns the index of the detection used, -1 when the marker is not among
// the detections (then `visible` becomes 0). When the pose fails, `visible`
// becomes 0 and `trans` stays as it was.
int arTrackerFollow(const ARTracker *tracker, const ARMarkerInfo *marker_info, int marker_num,
                    ARTrackedMarker *marker);

#ifdef __cplusplus
}
#endif

#endif
