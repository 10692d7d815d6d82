// Hooks for tests: what the capture thread has done so far, so a test can
// wait for it rather than for a fixed time.
#ifndef FENLOW_ARVIDEO_TEST_H
#define FENLOW_ARVIDEO_TEST_H

#ifdef __cplusplus
extern "C" {
#endif

// Frames the capture thread has handed over since the source was opened.
long arVideoTestFramesHandedOver(void);
// 1 while a handed-over frame waits for arVideoGetImage, else 0.
int arVideoTestFrameWaiting(void);
// 1 once the capture thread has stopped by itself, because the source
// ended or failed; 0 while it runs and after a stop.
int arVideoTestCaptureEnded(void);

#ifdef __cplusplus
}
#endif

#endif
