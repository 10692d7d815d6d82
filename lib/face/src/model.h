// Our mean face: the 68 landmarks' places on an adult face in millimetres,
// in the face frame of facetracker.h (origin midway between the eyes'
// centres, x towards the face's left, which is the image's right for a
// face-on face, y up, z out of the face).
#ifndef FENLOW_FACE_MODEL_H
#define FENLOW_FACE_MODEL_H

#include <vector>

namespace facelib {

struct ModelPoint {
    int index; // in the 68-point order
    double x, y, z;
};

// Every landmark of the model, origin at the eyes' centres' midpoint.
const std::vector<ModelPoint> &faceModel();
// The landmarks the pose is fitted to: those that keep their place on the
// skull (eye corners and lids, nose, the top of the cheeks' outline), not
// those that move with the expression (mouth, brows, chin).
const std::vector<int> &poseLandmarks();

} // namespace facelib

#endif
