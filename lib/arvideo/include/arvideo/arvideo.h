// Video library: one source at a time (V4L2 camera, video file or image
// sequence) chosen by an XML configuration file. Capture runs on the
// library's own thread; arVideoGetImage never blocks.
//
// Frames are 8-bit BGR, 3 bytes a pixel (AR_PIX_SIZE_DEFAULT), rows top
// first, tightly packed: width x height x 3 bytes, the size arVideoInqSize
// gives. The library owns every frame buffer. A frame from arVideoGetImage
// stays valid and unchanged until the next arVideoCapNext or arVideoClose;
// the caller never frees it. One frame is held at a time.
//
// A source that ends (the last frame of a file or sequence that does not
// loop) delivers no new frames; one that fails mid-run says so once on
// standard error and then delivers none either.
//
// Call the library from one thread (the program's GLUT thread). Every call
// returns 0 on success and -1 on failure unless it says otherwise.
#ifndef FENLOW_ARVIDEO_H
#define FENLOW_ARVIDEO_H

#include <ar/ar.h>

#ifdef __cplusplus
extern "C" {
#endif

// Opens the source that the XML file `config` names (a '\' in the name
// reads as '/'; a relative name is taken from the working directory). The
// environment variable ARVIDEO_CONFIG, when set and not empty, is used in
// place of `config`. Reads the first frame, which fixes the delivered size
// and proves the source works. On failure writes one line to standard
// error naming the file or device and why. Fails while a source is open.
int arVideoOpen(const char *config);

// Stops capture if it runs, closes the source and frees the frame buffers:
// a frame still held becomes invalid. -1 when nothing is open.
int arVideoClose(void);

// Prints to standard output how to write the configuration file (elements,
// attributes, the environment variable, examples). Always 0.
int arVideoDispOption(void);

// Width and height in pixels of the frames the open source delivers: the
// size a file or sequence is told to resize to, else the first frame's;
// fixed until arVideoClose. Either pointer may be null. -1 when nothing is
// open, or, silently, when the configuration asks for it (failSize="true",
// to test how callers handle the failure).
int arVideoInqSize(int *x, int *y);

// The newest frame, when one has arrived since the last arVideoCapNext
// (with "fast" pacing: the next frame in order); null when none has, while
// a frame is held, or when nothing is open. Never waits (arVideoWaitImage
// does).
ARUint8 *arVideoGetImage(void);

// Waits until arVideoGetImage has a frame to give, at most `milliseconds`
// (0 or less: only looks), so a caller can sleep instead of polling. Does
// not take the frame. 1 when one is ready; 0 when none came in time, and
// at once while a frame is held (none can come before arVideoCapNext) or
// while capture is not running; -1 when nothing is open. A source that has
// ended or failed makes every wait run to its end and give 0.
int arVideoWaitImage(int milliseconds);

// Starts the capture thread (again after arVideoCapStop; a frame already
// read is kept for it). 0 also when it already runs; -1 when nothing is
// open, or, silently, when the configuration asks for it (failStart="true",
// to test how callers handle the failure).
int arVideoCapStart(void);

// Hands the held frame back, so the next one can be delivered; its pointer
// must not be used any more. 0 also when nothing is held; -1 when nothing
// is open.
int arVideoCapNext(void);

// Stops the capture thread and waits for it. A held frame stays valid.
// -1 when nothing is open.
int arVideoCapStop(void);

// For tools that process a recording: with `once` not 0, a file or
// sequence opened afterwards delivers every frame once, in order, the next
// as soon as the last is handed back, and does not loop, whatever its
// configuration says (as pacing="fast" loop="false"). A camera is not
// affected. Always 0.
int arVideoSetPlayOnce(int once);

// Frames a second of the open source: the configuration's fps, else a
// video file's own rate, else 30. -1 when nothing is open.
int arVideoInqFrameRate(double *fps);

// Frames the open source announces: a video file's count from its header
// (0 when it gives none), an image sequence's numbered images from the
// first up to the first gap, 0 for a camera. A file cut short may deliver
// fewer. -1 when nothing is open.
int arVideoInqFrameCount(int *count);

// 1 when the open source is a camera, which delivers frames at its own
// rate and never ends; 0 for a file or sequence. -1 when nothing is open.
int arVideoInqLive(void);

// Whether frames can still come: 0 while they can (or one waits to be
// taken); 1 once a file or sequence that does not loop has delivered its
// last frame and it has been taken; 2 once the source has failed (it said
// so on standard error). -1 when nothing is open.
int arVideoInqEnded(void);

#ifdef __cplusplus
}
#endif

#endif
