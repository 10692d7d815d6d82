// Face mode: masks on the faces in front of the camera, beside the markers'
// masks, switched on and off with the f key. The face model is read the
// first time the mode is switched on, on the face tracker's own thread, so
// start-up and the markers never wait for it; until it is there the mode
// draws nothing.
#include "app/app.h"
#include "mask/mask.h"
#include "panel/panel.h"

#include <face/facetracker.h>

#include <GL/gl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int faceModeOn = 0;
int faceMasksDrawn = 0;

static FaceTracker *faceTracker = NULL;
static int faceModelAnnounced = 0;
// The faces of the last frame taken, until the next one.
static FaceInfo faceRecords[FACE_MAX];
static int faceRecordCount = 0;

// The distance between the eyes' centres of the face model the poses are
// fitted to, in millimetres: the masks are sized by it.
static const double faceEyeDistance = 63.0;
// As for the markers, the pose is pulled in along the line of sight and the
// mask shrunk by the same factor: the same picture, with the depth inside
// the projection's range for faces up to 5 m away.
static const double faceViewScale = 0.188;

static const char *faceModelPath(void)
{
    const char *path = getenv("FENLOW_FACE_MODEL");
    return path != NULL && path[0] != '\0' ? path : FACE_MODEL_DEFAULT_PATH;
}

static void dropFaceTracker(void)
{
    faceTrackerDestroy(faceTracker);
    faceTracker = NULL;
    faceModelAnnounced = 0;
}

void toggleFaceMode(void)
{
    if (faceModeOn) {
        faceModeOn = 0;
        faceRecordCount = 0;
        printf("Face mode off\n");
        return;
    }
    if (faceTracker != NULL) {
        // Faces followed before the mode went off may have gone.
        faceTrackerReset(faceTracker);
        faceModeOn = 1;
        printf("Face mode on\n");
        return;
    }
    faceTracker = faceTrackerCreate();
    if (faceTracker == NULL || faceTrackerSetCamera(faceTracker, &cameraParam) != 0) {
        fprintf(stderr, "toggleFaceMode(): Unable to set up the face tracker; face mode stays off.\n");
        dropFaceTracker();
        return;
    }
    const char *path = faceModelPath();
    if (faceTrackerLoadModelAsync(faceTracker, path) != 0) {
        fprintf(stderr,
                "toggleFaceMode(): No face model %s: the package libdlib-data installs it "
                "(sudo apt-get install libdlib-data)%s; face mode stays off.\n",
                path, strcmp(path, FACE_MODEL_DEFAULT_PATH) == 0 ? "" : ", FENLOW_FACE_MODEL names another file");
        dropFaceTracker();
        return;
    }
    faceModeOn = 1;
    printf("Face mode on: loading the face model %s\n", path);
}

int pollFaceModel(void)
{
    if (!faceModeOn) {
        return -1;
    }
    int state = faceTrackerModelState(faceTracker);
    if (state == FACE_MODEL_FAILED) {
        fprintf(stderr,
                "pollFaceModel(): The face model %s could not be read: reinstall the package libdlib-data "
                "(sudo apt-get install --reinstall libdlib-data); face mode off.\n",
                faceModelPath());
        faceModeOn = 0;
        dropFaceTracker();
        return -1;
    }
    if (state != FACE_MODEL_READY) {
        return 0;
    }
    if (!faceModelAnnounced) {
        faceModelAnnounced = 1;
        printf("Face mode: face model loaded\n");
    }
    return 1;
}

void trackFaces(const ARUint8 *frame)
{
    faceRecordCount = 0;
    if (pollFaceModel() != 1) {
        return;
    }
    const FaceInfo *faces;
    int count;
    if (faceTrackerProcess(faceTracker, frame, &faces, &count) != 0) {
        return;
    }
    for (int i = 0; i < count && faceRecordCount < FACE_MAX; i++) {
        faceRecords[faceRecordCount++] = faces[i];
    }
}

void drawFaceMasks(int mode)
{
    faceMasksDrawn = 0;
    if (faceRecordCount == 0 || (mode != realfaceMask && mode != animatedMask && mode != permanentMask)) {
        return;
    }
    double projection[16];
    double modelview[16];
    // The markers' cartoon face keeps the matrices the marker pass left,
    // from frame to frame: the faces' are given back.
    arglCameraFrustumRH(&cameraParam, 0.1, 1000, projection);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadMatrixd(projection);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    for (int i = 0; i < faceRecordCount; i++) {
        FaceInfo *face = &faceRecords[i];
        if (!face->posed) {
            continue;
        }
        arglCameraViewRH(face->trans, modelview, faceViewScale);
        glLoadMatrixd(modelview);
        glScalef((float)faceViewScale, (float)faceViewScale, (float)faceViewScale);
        if (mode == realfaceMask) {
            const char *picture = facePictureName(face->slot);
            if (picture == NULL) {
                continue;
            }
            drawReliefOnFace(picture, faceEyeDistance);
        } else {
            const FaceExpression *e = &face->expression;
            drawCartoonOnFace(cartoonExpressionFromFace(e->mouthOpen, e->smile, e->browLift), faceEyeDistance);
        }
        faceMasksDrawn++;
    }
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

void stopFaceMode(void)
{
    faceModeOn = 0;
    faceRecordCount = 0;
    dropFaceTracker();
}
