// A small video writer for tools and tests: frames of 8-bit BGR (rows top
// first, tightly packed) into an MJPG .avi, or, when the path holds a number
// pattern such as "frames/frame_%04d.png", into numbered lossless images
// starting at 0 (readable as a <sequence> source).
#ifndef FENLOW_ARVIDEO_WRITER_H
#define FENLOW_ARVIDEO_WRITER_H

#include <ar/ar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ARVideoWriter ARVideoWriter;

// Null on failure, with a line on standard error naming the path.
ARVideoWriter *arVideoWriterOpen(const char *path, int width, int height, double fps);
// 0, or -1 on failure or a null writer.
int arVideoWriterWrite(ARVideoWriter *writer, const ARUint8 *bgr);
// Finishes the file and frees the writer; 0, or -1 for a null writer.
int arVideoWriterClose(ARVideoWriter *writer);

#ifdef __cplusplus
}
#endif

#endif
