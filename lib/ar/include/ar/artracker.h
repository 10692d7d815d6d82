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
    // 1: the documented rule alone, for comparison: a square takes the best
    // pattern and orientation when its cf is 0.5 or more, and no further
    // check (lead, detail, border, size, small-marker confirmation, covered
    // corner, second looks) applies; 0, the library's own identification
    int cfOnlyIdentification;
} ARTrackerSettings;

// A new tracker: no camera, an empty pattern table, no history, the start
// settings. Null when memory runs out. Free it with arTrackerDestroy.
ARTracker *arTrackerCreate(void);
// Frees the tracker and everything it owns (result array, debug picture,
// patterns). Null is ignored.
void arTrackerDestroy(ARTracker *tracker);

// Copies the settings out of, or into, the tracker; they apply from the
// next call on.
void arTrackerGetSettings(const ARTracker *tracker, ARTrackerSettings *settings);
void arTrackerSetSettings(ARTracker *tracker, const ARTrackerSettings *settings);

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
