// OpenGL helper: camera background drawing and matrices from camera
// parameters and poses. Needs a current GL context.
#ifndef FENLOW_ARGL_H
#define FENLOW_ARGL_H

#include <ar/ar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ARGL_CONTEXT_SETTINGS *ARGL_CONTEXT_SETTINGS_REF;

// Settings for the current GL context: texture mapping, full image, lens
// compensation on. Null without a current context, or when the context is
// older than OpenGL 1.4: the background is drawn with glWindowPos (1.4) and
// BGR pixel data clamped at the edges (1.2).
ARGL_CONTEXT_SETTINGS_REF arglSetupForCurrentContext(void);
// Frees the settings and their GL objects (in the current context); null is
// ignored.
void arglCleanup(ARGL_CONTEXT_SETTINGS_REF contextSettings);

// Draws a BGR camera image upright over the whole current viewport, with
// the depth test and lighting off and without writing depth; restores the
// matrices and states it changes, leaves GL_MODELVIEW current and texturing
// off. Null image: nothing at all. While arDebug is 1 it draws arImage
// instead. The image always fills the viewport; zoom is not used.
void arglDispImage(ARUint8 *image, const ARParam *cparam, double zoom,
                   ARGL_CONTEXT_SETTINGS_REF contextSettings);

// Column-major projection of the camera: pixel column 0 at x = -1, column
// xsize-1 at +1, row 0 at y = +1; near and far clipping planes.
void arglCameraFrustumRH(const ARParam *cparam, double focalmin, double focalmax, double m_projection[16]);
// Column-major model-view matrix of a marker pose (camera y down, z forward
// to OpenGL's y up, z backward); a non-zero scale multiplies the translation.
void arglCameraViewRH(double para[3][4], double m_modelview[16], double scale);

// Modes: setters ignore values other than 0 and 1, getters of null give -1.
// The texture-map mode (full or half image) applies to texture mapping.
void arglDrawModeSet(ARGL_CONTEXT_SETTINGS_REF contextSettings, int mode);
int arglDrawModeGet(ARGL_CONTEXT_SETTINGS_REF contextSettings);
void arglTexmapModeSet(ARGL_CONTEXT_SETTINGS_REF contextSettings, int mode);
int arglTexmapModeGet(ARGL_CONTEXT_SETTINGS_REF contextSettings);
void arglDistortionCompensationSet(ARGL_CONTEXT_SETTINGS_REF contextSettings, int enable);
int arglDistortionCompensationGet(ARGL_CONTEXT_SETTINGS_REF contextSettings);

#ifdef __cplusplus
}
#endif

#endif
