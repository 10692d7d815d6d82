// OpenGL helper: camera background drawing and matrices from camera
// parameters and poses. Needs a current GL context.
#ifndef FENLOW_ARGL_H
#define FENLOW_ARGL_H

#include <ar/ar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ARGL_CONTEXT_SETTINGS *ARGL_CONTEXT_SETTINGS_REF;

ARGL_CONTEXT_SETTINGS_REF arglSetupForCurrentContext(void);
void arglCleanup(ARGL_CONTEXT_SETTINGS_REF contextSettings);

void arglDispImage(ARUint8 *image, const ARParam *cparam, double zoom,
                   ARGL_CONTEXT_SETTINGS_REF contextSettings);

void arglCameraFrustumRH(const ARParam *cparam, double focalmin, double focalmax, double m_projection[16]);
void arglCameraViewRH(double para[3][4], double m_modelview[16], double scale);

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
