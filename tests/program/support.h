// Helpers of the program's tests: scratch folders, files, data sets of
// rendered frames, and the program run as a real process.
#ifndef FENLOW_TESTS_PROGRAM_SUPPORT_H
#define FENLOW_TESTS_PROGRAM_SUPPORT_H

#include <ar/ar.h>

#include <functional>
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
// Whether process `pid` has ended (it may not have been reaped yet).
bool processEnded(int pid);

// A screenshot of a window with its sub-windows (BGR, rows top first),
// read straight from the X server: quick, so that it catches the moment
// it is taken at. Empty (width 0) when the window cannot be read.
struct Shot {
    int width = 0, height = 0;
    std::vector<unsigned char> bgr;
    const unsigned char *at(int x, int y) const { return &bgr[((size_t)y * width + x) * 3]; }
};
Shot windowShot(const std::string &display, const std::string &window);
// Whether the program's panel has been drawn: its light grey fills the
// window's bottom right corner.
bool panelShows(const Shot &shot);

// Polls `condition` until it holds; false if it still does not after
// `seconds`. Tests wait so for what they can observe, never for a time.
bool waitUntil(const std::function<bool()> &condition, double seconds = 60);

// One line of the frame log that the program writes to the file named by
// FENLOW_FRAME_LOG: what one display of its main window showed.
struct ShownFrame {
    int display = 0;    // displays so far; 0: no display
    int frame = 0;      // video frames taken so far
    std::string image;  // fingerprint of the video frame drawn, "-" for none
    int tracked = 0;    // a marker was tracked continuously: masks drawn
    int mode = 0, expression = 0, relief = 0;  // the panel's values
    int faces = 0;      // masks drawn on faces
    bool drewFrame() const { return !image.empty() && image != "-"; }
};
// A frame's fingerprint as the frame log writes it.
std::string frameFingerprintText(const std::vector<unsigned char> &frame);

// The frame log of a program while it runs. Waits look at displays after
// the one the previous wait found, and give up (with a test failure) after
// a minute or when the program ends; after one has given up, the others
// return at once.
class FrameLog {
public:
    std::string path;
    int pid = 0;  // the program

    const std::vector<ShownFrame> &lines() const;  // complete lines so far
    ShownFrame last() const;                         // display 0 before the first
    using Condition = std::function<bool(const ShownFrame &)>;
    // The first later display that meets `condition`.
    ShownFrame waitFor(const std::string &what, const Condition &condition) const;
    // The same with the lines before it at hand: lines[i] is the candidate.
    ShownFrame waitForLine(const std::string &what,
                           const std::function<bool(const std::vector<ShownFrame> &, size_t)> &condition) const;
    // Called right after an event was sent to the program (a key, a click, a
    // changed file): a display that meets `condition` and draws a video
    // frame taken after the program handled the event. Between two displays
    // the program handles its events once, and takes a frame after that,
    // so it is the third frame taken after the last display so far.
    ShownFrame waitAfterEvent(const std::string &what, const Condition &condition = nullptr) const;
    // Later waits look only at displays after the last one so far.
    void catchUp() const { after_ = last().display; }
    bool gaveUp() const { return gaveUp_; }

private:
    mutable std::vector<ShownFrame> lines_;
    mutable size_t read_ = 0;     // bytes of the file parsed
    mutable int after_ = 0;       // waits look at displays after this one
    mutable bool gaveUp_ = false;
};


// An X server of the test's own (Xvfb), so that keys sent with xdotool
// reach only the program under test.
struct PrivateDisplay {
    int pid = -1;
    std::string name;  // e.g. ":5"
};
PrivateDisplay startPrivateDisplay();
void stopPrivateDisplay(PrivateDisplay &display);

#endif
