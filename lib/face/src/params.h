// Every tunable value of the face tracker, in one record with a section per
// stage. Each value says its unit, why it has this value and where that was
// measured: "bench" is fenlow-bench-faces (its README section says on
// what), "tests" the cases of tests/face_tracker.
#ifndef FENLOW_FACE_PARAMS_H
#define FENLOW_FACE_PARAMS_H

namespace facelib {

struct Params {
    // The whole-frame search for faces not yet followed (dlib's HOG
    // detector: 80 x 80 window, five filters: face-on, turned left and
    // right, tilted left and right).
    struct Search {
        // Smallest face searched for, as a share of the frame's height:
        // the frame is shrunk so that such a face fills the detector's
        // window (never enlarged). 0.2: 96 px at 640 x 480, a person at
        // arm's length of a webcam; faces that come nearer or go further
        // are followed, not searched (bench: the far stretch of the
        // talking video, faces 85-150 px in a 300 px high frame).
        double minFaceShare = 0.2;
        // The search is cut into horizontal bands, one searched per frame,
        // overlapping by twice the smallest face, and one more piece: the
        // whole frame at half that scale for the faces too big for a band.
        // A whole-frame search at 640 x 480 costs about 45 ms on one core:
        // cut up, no frame pays more than a band (bench: cost p99).
        int bands = 3;
        // While faces are followed, one piece every this many frames (a
        // new face is found within bands + 1 pieces); with no face
        // followed, one piece every frame.
        int every = 10;
        // 1: every frame is searched whole, all pieces at once (pictures
        // that are not frames of a sequence: a tool's stills).
        int whole = 0;
        // Added to the detector's own threshold for a new face: above 0
        // fewer false faces, below it more faces found (bench: marker
        // videos).
        double threshold = 0.0;
        // A detection overlapping a followed face by more than this share
        // of the smaller box (intersection over the smaller) is that face.
        double sameFace = 0.3;
    } search;

    // Following a face from frame to frame: its box comes from the last
    // frame's landmarks moved by their last step; the detector checks now
    // and then, in a small picture round the face, that it is still one.
    struct Follow {
        // Frames between checks of a followed face.
        int checkEvery = 5;
        // The check's picture: the face's box grown by this factor, scaled
        // so that the box is this many pixels wide (the detector's window
        // is 80: 90 leaves room for the box's error either way).
        double checkGrow = 1.8;
        double checkSide = 90;
        // Added to the detector's threshold in a check: a face half hidden
        // by a hand or turned away scores below 0 but above this (bench:
        // the hand on the cheek of the talking video).
        double checkThreshold = -0.6;
        // Checks failed in a row after which a face is lost.
        int lostAfter = 6;
        // The landmarks are placed a second time from their own box when
        // the first placement moved the face more than this share of its
        // size from where its box was put (a fast move).
        double secondPass = 0.06;
        // A face whose eye line is tilted by more than this many degrees is
        // turned upright in a picture of its own for its landmarks and its
        // check (the predictor was trained on faces near upright; tests: a
        // portrait rolled by 35 degrees is off by 18 degrees without it).
        double uprightAbove = 8;
        // A face whose eyes come nearer than this many pixels, or whose
        // box leaves the frame by more than half, is lost.
        double minEyeDistance = 8;
    } follow;

    // One-Euro filter on the landmarks: the cut-off frequency rises with
    // the face's speed, so a still face is smoothed hard and a moving one
    // hardly at all. Speeds in eye distances per frame, frequencies in
    // cycles per frame.
    struct Smooth {
        int on = 1;
        double minCutoff = 0.03;
        double beta = 6.0;
        double speedCutoff = 0.15;
    } smooth;

    // Expression measures, on the landmarks turned so that the eye line is
    // level and scaled by the eye distance. Rest values from the neutral
    // portraits of the bench; a value reaches 0 or 1 at rest +- span.
    struct Expression {
        double mouthOpenSpan = 0.45;  // lip gap at "wide open"
        double smileRest = -0.01;     // corner lift + widening at rest (portraits: -0.06..0.06; smiling 0.16)
        double smileSpan = 0.25;
        double browRest = -0.09;      // brow height over the eyes at rest, a new face's start
        double browSpan = 0.12;
        // Share of the way a face's own brow rest moves to its brows each
        // frame (0.003: half-way in about 8 s at 30 fps, so a raise of a
        // second or two shows nearly whole).
        double browAdapt = 0.003;
        double alpha = 0.5;           // exponential smoothing per frame
    } expression;
};

// Field table: name, range, getters and setters (params.cpp).
int paramCount();
bool paramInfo(int index, const char **name, double *min, double *max, double *def, bool *whole);
bool getParam(const Params &p, const char *name, double *value);
// false for an unknown name or a value out of range.
bool setParam(Params &p, const char *name, double value, const char **why);

} // namespace facelib

#endif
