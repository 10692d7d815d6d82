// Video library: one source at a time (V4L2 camera, video file or image
// sequence) chosen by an XML configuration file. Capture runs on the
// library's own thread; arVideoGetImage never blocks.
#ifndef FENLOW_ARVIDEO_H
#define FENLOW_ARVIDEO_H

#include <ar/ar.h>

#ifdef __cplusplus
extern "C" {
#endif

int arVideoOpen(const char *config);
int arVideoClose(void);
int arVideoDispOption(void);
int arVideoInqSize(int *x, int *y);
ARUint8 *arVideoGetImage(void);
int arVideoCapStart(void);
int arVideoCapNext(void);
int arVideoCapStop(void);

#ifdef __cplusplus
}
#endif

#endif
