// What the program writes at start-up, as tests that run it expect it.
#ifndef FENLOW_TESTS_PROGRAM_EXPECTED_OUTPUT_H
#define FENLOW_TESTS_PROGRAM_EXPECTED_OUTPUT_H

#include <string>

// The drawing modes that start-up reports on standard error.
extern const char *const modeReport;
// The same report with another drawing mode (as the "c" key prints it).
std::string modeReportWith(const char *drawMode);

// What set-up writes to standard output for the camera of writeRunFolder.
std::string cameraLines();
// `out` with a leading "camera" replaced by cameraLines() (tables of cases
// spell the camera lines so).
std::string withCameraLines(const std::string &out);

// The line that starts reading the marker list of a run folder.
extern const char *const markerListOpening;
// "Read in No.<i> " lines for markers from..to.
std::string readIn(int from, int to);
// Standard output of a start-up that loads `count` markers.
std::string loadedLines(int count);

#endif
