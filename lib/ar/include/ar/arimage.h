// Image files for tools, tests and benchmarks: 8-bit BGR, 3 bytes a pixel,
// rows top first, tightly packed.
#ifndef FENLOW_AR_ARIMAGE_H
#define FENLOW_AR_ARIMAGE_H

#include <ar/ar.h>

#ifdef __cplusplus
extern "C" {
#endif

// Reads any common image format (PNG, JPEG, BMP, PPM ...), grey or colour,
// as BGR. Returns a buffer of width * height * 3 bytes that the caller owns
// and frees with free(), and the size in pixels; null when the file cannot
// be read (the size is then not written).
ARUint8 *arUtilImageLoad(const char *path, int *width, int *height);

// Writes a BGR buffer of width x height pixels; the format follows the file
// name's extension (".png", ".jpg", ".bmp", ".ppm" ...). The buffer is only
// read. Returns 0, or -1 on failure.
int arUtilImageSave(const char *path, const ARUint8 *bgr, int width, int height);

// Writes a BGR buffer as a JPEG file of the given quality (1-100, clamped),
// whatever the file name's extension: a camera's compression for tests and
// benchmarks. Returns 0, or -1 on failure.
int arUtilImageSaveJpeg(const char *path, const ARUint8 *bgr, int width, int height, int quality);

#ifdef __cplusplus
}
#endif

#endif
