// The face tracker: finds the faces in a camera's frames, places the 68
// usual landmarks on each, follows each face from frame to frame and gives
// it a pose in the camera's frame, so that a mask can be drawn on a face as
// on a marker.
//
// Units and frames: image coordinates in pixels, x right, y down. A face's
// pose is the face frame to the camera frame, in millimetres, laid out as a
// marker's (rotation | translation), so the program loads it as it loads a
// marker's matrix. The face frame: origin midway between the two eyes'
// centres; x along the eye line towards the image's right for a face-on
// face, y up the face (towards the brows), z out of the face towards the
// camera.
//
// A tracker is used by one thread at a time; only its model load runs on a
// thread of its own (faceTrackerLoadModelAsync).
#ifndef FENLOW_FACE_FACETRACKER_H
#define FENLOW_FACE_FACETRACKER_H

#include <ar/ar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FaceTracker FaceTracker;

// Where Debian's libdlib-data puts the 68-landmark model.
#define FACE_MODEL_DEFAULT_PATH "/usr/share/dlib/shape_predictor_68_face_landmarks.dat"
#define FACE_LANDMARK_COUNT 68
// Faces followed at once at most.
#define FACE_MAX 3

// What a face's landmarks say of its expression, each from 0 to 1 (0.5 for
// "neither"): mouthOpen 0 closed .. 1 wide open; smile 0 frown .. 0.5
// neutral .. 1 broad smile; browLift 0 lowered .. 0.5 rest .. 1 raised.
typedef struct {
    double mouthOpen;
    double smile;
    double browLift;
} FaceExpression;

typedef struct {
    int id;                                    // kept while the face stays in view; new faces get new ids
    int slot;                                  // 0..FACE_MAX-1: the first face seen keeps 0 (marker 0's picture)
    double box[4];                             // x, y, w, h in pixels
    double landmarks[FACE_LANDMARK_COUNT][2];  // the usual 68-point order, pixels
    int posed;                                 // 1 when trans holds a pose
    double trans[3][4];                        // face to camera, smoothed, millimetres
    FaceExpression expression;                 // smoothed
} FaceInfo;

// Model states.
enum { FACE_MODEL_NONE = 0, FACE_MODEL_LOADING = 1, FACE_MODEL_READY = 2, FACE_MODEL_FAILED = -1 };

// A new tracker with no model and no camera; null when memory runs out.
FaceTracker *faceTrackerCreate(void);
// Frees it, waiting for a model load still running. Null is ignored.
void faceTrackerDestroy(FaceTracker *tracker);

// Reads the landmark model: 0, or -1 with a message on standard error that
// names the file (and, for a file of the default's name, the
// package libdlib-data).
int faceTrackerLoadModel(FaceTracker *tracker, const char *path);
// The same on a thread of its own: returns at once (0 when the load has
// started or the model is already there, -1 with the message when the file
// does not exist); faceTrackerModelState says when it is done.
int faceTrackerLoadModelAsync(FaceTracker *tracker, const char *path);
int faceTrackerModelState(const FaceTracker *tracker);

// The camera of the pose (intrinsics of `param`, copied) and the frame size
// faceTrackerProcess expects. 0, or -1 for a null argument.
int faceTrackerSetCamera(FaceTracker *tracker, const ARParam *param);

// One BGR frame of the camera's size: finds, follows and poses the faces.
// 0 with *faces pointing at *count records owned by the tracker, valid until
// its next call; -1 when there is no ready model or camera or an argument is
// null.
int faceTrackerProcess(FaceTracker *tracker, const ARUint8 *image, const FaceInfo **faces, int *count);
// Forgets every followed face (a new sequence of frames starts).
void faceTrackerReset(FaceTracker *tracker);

// The tracker's parameter record: every tunable value of search,
// following, smoothing and expression, each with its reason in the
// library's params.h (the README lists them). A field is named by its path
// in the record, e.g. "search.every", "smooth.beta". A value set applies
// from the next frame on.
int faceTrackerParamCount(void);
// Name, accepted range (inclusive), default and whether it takes whole
// numbers only, of field `index`: 0, or -1 for an index out of range. Any
// output pointer may be null.
int faceTrackerParamInfo(int index, const char **name, double *min, double *max, double *def, int *whole);
// 0, or -1 with a message on standard error for an unknown name, a null
// argument or (set) a value out of range or a fraction for a whole field.
int faceTrackerGetParam(const FaceTracker *tracker, const char *name, double *value);
int faceTrackerSetParam(FaceTracker *tracker, const char *name, double value);

// Time taken by each stage, milliseconds summed over the calls since timing
// was switched on; for benchmarks.
typedef struct {
    double search;     // whole-frame face search
    double follow;     // finding each followed face again near where it was
    double landmarks;  // the shape predictor
    double pose;       // model fit and smoothing
    int frames;        // frames timed
    int searches;      // frames with a whole-frame search
    int placements;    // shape predictor runs (a face may take two in a frame)
    int checks;        // checks that a followed face is still one
} FaceStageTimes;
void faceTrackerTimeStages(FaceTracker *tracker, int on);
void faceTrackerGetStageTimes(const FaceTracker *tracker, FaceStageTimes *times);

#ifdef __cplusplus
}
#endif

#endif
