// Print resolution for PNG files: a pHYs chunk, so that printing at
// "actual size" gives the intended physical size.
#ifndef FENLOW_MARKER_PNGDPI_H
#define FENLOW_MARKER_PNGDPI_H

// Sets the resolution of the PNG file at path to dpi dots per inch (in
// place). false when the file is not a PNG or cannot be rewritten.
bool pngSetResolution(const char *path, double dpi);

// The resolution a PNG file declares, in dots per inch; 0 when none.
double pngResolution(const char *path);

#endif
