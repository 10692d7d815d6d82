// A small video writer for tools and tests: frames of 8-bit BGR (rows top
// first, tightly packed) into an H.264 video when the path ends in ".mp4"
// (MPEG-4 Part 2 where FFmpeg has no H.264 encoder; width and height even),
// an MJPG video otherwise (.avi), or, when the path holds a number pattern
// such as "frames/frame_%04d.png", into numbered lossless images starting
// at 0 (readable as a <sequence> source).
#ifndef FENLOW_ARVIDEO_WRITER_H
#define FENLOW_ARVIDEO_WRITER_H

#include <ar/ar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ARVideoWriter ARVideoWriter;

// A new writer of width x height pixel frames (fps: frames a second, for
// the video file's header); the caller owns it until arVideoWriterClose.
// Null on failure, with a line on standard error naming the path. A video
// file is created here; numbered images only as frames are written.
ARVideoWriter *arVideoWriterOpen(const char *path, int width, int height, double fps);
// Writes one frame of width x height x 3 bytes; the writer reads it during
// the call only. 0, or -1 on failure (a line on standard error for a
// failed image) or a null writer or frame.
int arVideoWriterWrite(ARVideoWriter *writer, const ARUint8 *bgr);
// Finishes the file and frees the writer; 0, or -1 for a null writer.
int arVideoWriterClose(ARVideoWriter *writer);

#ifdef __cplusplus
}
#endif

#endif
