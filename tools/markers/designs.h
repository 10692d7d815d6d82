// Fenlow's own marker designs: eight square markers, one per mask role,
// and the pattern files the marker library matches them with.
#ifndef FENLOW_MARKER_DESIGNS_H
#define FENLOW_MARKER_DESIGNS_H

#include <string>
#include <vector>

// Roles, in the order of the marker list.
enum {
    MARKER_ROLE_CORVEL = 0,
    MARKER_ROLE_MIRADON,
    MARKER_ROLE_SOLLET,
    MARKER_ROLE_HEAD,
    MARKER_ROLE_EYES,
    MARKER_ROLE_MOUTH,
    MARKER_ROLE_EYEBROWS,
    MARKER_ROLE_CLEAR,
    MARKER_ROLE_COUNT
};

// Number of designs (8).
int markerDesignCount();

// Short name, used in file names: "corvel", ..., "clear"; null when role is
// out of range.
const char *markerDesignName(int role);

// What the marker does: "face: corvel", ..., "head", ..., "clear"; null when
// role is out of range.
const char *markerDesignRole(int role);

// The interior (the central half of the marker) as size x size grayscale,
// 0 ink ... 255 paper, row 0 along the marker's top edge. Empty when role or
// size is out of range.
std::vector<unsigned char> markerInterior(int role, int size);

// The whole marker, border included (1/4 of the side on every side), size x
// size grayscale. Empty when role or size is out of range.
std::vector<unsigned char> markerImage(int role, int size, int ink = 0, int paper = 255);

// Pattern side in cells and the number of values in a pattern file.
const int MARKER_PATTERN_SIZE = 16;
const int MARKER_PATTERN_VALUES = 4 * 3 * 16 * 16;

// 16 x 16 cell averages of a size x size grayscale interior (row 0 = top).
// Empty when size < 16 or the image is smaller than size x size.
std::vector<unsigned char> markerCellsFromInterior(const std::vector<unsigned char> &interior, int size);

// Cells turned 90 degrees counter-clockwise: out[r][c] = in[c][15 - r].
std::vector<unsigned char> markerCellsRotated(const std::vector<unsigned char> &cells);

// Normalised correlation of two 16 x 16 cell sets as the marker library
// matches them: inverted values minus their mean, dot product over the
// product of the norms. 0 when either has no variance.
double markerCellsCorrelation(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b);

// The largest correlation of a with b in any of b's four orientations.
double markerCellsBestCorrelation(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b);

// The largest correlation of cells with their own three other orientations.
double markerCellsSelfCorrelation(const std::vector<unsigned char> &cells);

// Correlation of orientation ha of pattern a with orientation hb of pattern
// b over all three colour planes (768 values), as in colour matching.
double markerPatternCorrelation(const std::vector<int> &a, int ha, const std::vector<int> &b, int hb);

// Pattern (3072 values: 4 orientations x Blue, Green, Red x 16 rows x 16
// columns, orientation h = orientation h-1 turned 90 degrees
// counter-clockwise) built from upright cells, the same value in each plane.
std::vector<int> markerPatternFromCells(const std::vector<unsigned char> &cells);

// Pattern built from upright colour cells: 16 x 16 cells of B, G, R
// (cells[(r * 16 + c) * 3 + plane]).
std::vector<int> markerPatternFromColorCells(const std::vector<double> &bgrCells);

// Pattern built from a size x size grayscale interior.
std::vector<int> markerPatternFromInterior(const std::vector<unsigned char> &interior, int size);

// Orientation 0 of a pattern as grayscale cells (the mean of B, G, R).
std::vector<unsigned char> markerCellsFromPattern(const std::vector<int> &pattern);

// The pattern as file text: "%4d" per value, a newline after each row of
// 16, an empty line after each orientation.
std::string markerPatternText(const std::vector<int> &pattern);

// Writes the pattern file; false (errno set) when it cannot be written or
// the pattern does not have 3072 values.
bool markerPatternWrite(const char *path, const std::vector<int> &pattern);

// Reads a pattern file (3072 whitespace-separated integers, more ignored);
// false when it cannot be opened or holds fewer valid values.
bool markerPatternRead(const char *path, std::vector<int> &pattern);

#endif
