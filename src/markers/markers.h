// Marker list file and its loader.
#ifndef FENLOW_MARKERS_H
#define FENLOW_MARKERS_H

#include "markers/markerlist.h"

struct MarkerObject {
    char name[256];
    int patternId;
    int visible;
    double transformation[3][4];
    double width;
    double center[2];
};

// Reads the marker list at path; returns a new block of *count records, or
// null on any failure (the count may have been written even then).
MarkerObject *loadMarkerList(const char *path, int *count);

// Why the last loadMarkerList call failed, as one line for the user without
// a line end: the file, the line (counted from 1, comments and blank lines
// included) and what was wrong. Empty after a success. The loader itself
// writes only its progress lines, on standard output.
const char *markerListFailure(void);

#endif
