// Helpers of the program's tests: scratch folders, files, data sets of
// rendered frames, and the program run as a real process.
#ifndef FENLOW_TESTS_PROGRAM_SUPPORT_H
#define FENLOW_TESTS_PROGRAM_SUPPORT_H

#include <ar/ar.h>

#include <map>
#include <string>
#include <vector>

// A new empty folder under the system's temporary folder.
std::string makeScratchDir(const char *tag);
void writeText(const std::string &path, const std::string &text);
std::string readText(const std::string &path);

// The camera of the data sets: 640x480, focal length 554, no distortion.
ARParam testCamera();
void writeCameraFile(const std::string &path);
// The pattern file of marker design `role`.
void writeDesignPattern(const std::string &path, int role);

// A marker of design `role`, `width` mm wide, at camera position (x, y, z)
// mm, tilted by tiltDeg and turned by rollDeg.
struct TestMarker {
    int role;
    double x, y, z;
    double tiltDeg;
    double rollDeg;
    double width;
};
// One grey frame (BGR) showing the markers.
std::vector<unsigned char> renderFrame(const std::vector<TestMarker> &markers);
// Ground-truth pose of a marker.
void markerPose(const TestMarker &marker, double pose[3][4]);

// Writes frames as dir/frames/frame_NNNN.png and a video configuration at
// configPath that plays them once, each exactly once ("fast" pacing).
void writeSequence(const std::string &dir, const std::string &configPath,
                   const std::vector<std::vector<unsigned char>> &frames);

// A folder the program can run in: Data/camera_para.dat, patterns
// Data/patt.<role> for the given roles, Data/object_data2 listing them, a
// video configuration Data/test.xml playing `frames`, and the three face
// pictures (plain light grey).
void writeRunFolder(const std::string &dir, const std::vector<int> &roles,
                    const std::vector<std::vector<unsigned char>> &frames);

struct ProcessResult {
    int status = -1;     // exit status, or -1 when killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
};
struct ProcessOptions {
    std::string dir;                         // working directory
    std::map<std::string, std::string> env;  // added to (or replacing in) the environment
    // Run while the process is alive (e.g. send keys); gets its pid.
    void (*whileRunning)(int pid, void *data) = nullptr;
    void *data = nullptr;
    double timeoutSeconds = 60;
};
ProcessResult runProcess(const std::vector<std::string> &argv, const ProcessOptions &options);

// Runs a shell command, returns its standard output.
std::string shellOutput(const std::string &command);


// An X server of the test's own (Xvfb), so that keys sent with xdotool
// reach only the program under test.
struct PrivateDisplay {
    int pid = -1;
    std::string name;  // e.g. ":5"
};
PrivateDisplay startPrivateDisplay();
void stopPrivateDisplay(PrivateDisplay &display);

#endif
