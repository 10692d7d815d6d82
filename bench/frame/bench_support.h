// Brings the program up in-process on a rendered scene, so benchmarks can
// drive its frame cycle directly, as fast as the frames come.
#ifndef FENLOW_BENCH_SUPPORT_H
#define FENLOW_BENCH_SUPPORT_H

#include <string>
#include <vector>

// Makes a run folder at dir: the staged Data/ and face pictures, and a
// sequence of `frames` rendered frames showing markers 0-6, played in a loop
// as fast as the program takes them (Data/bench.xml).
void makeBenchRunFolder(const std::string &dir, int frames);

// Writes `frames` frames of the bench's background without markers to
// dir/Data/empty/.
void makeEmptyFrames(const std::string &dir, int frames);

// Runs the program (executable exe) as a process of its own in dir, playing
// dir/Data/empty/ in real time at fps in a loop: after warmupSeconds it
// measures the CPU time of the whole process (all its threads) over
// seconds of wall time, then ends it. CPU seconds per wall second.
double processCpuPerWallSecond(const std::string &exe, const std::string &dir, int fps, double warmupSeconds,
                               double seconds);

// The program's own start-up in dir, playing Data/bench.xml, without
// entering the event loop.
// Returns the seconds from the first call to the first drawn camera frame.
double startProgram(const std::string &dir);

// One frame: waits for the next camera frame, then runs the idle step and
// the display; their times in milliseconds.
struct FrameTimes {
    double idleMs;
    double displayMs;
};
FrameTimes runOneFrame();

// The panel's controls as a user would set them.
void chooseMode(int mode);
void chooseRelief(int relief);
void chooseExpression(int expression);

// Resident memory in KiB, and the number of texture names alive in the
// main window's context (probed with glIsTexture over the first `probe`
// names).
long residentKiB();
int liveTextures(int probe = 4096);

double percentile(std::vector<double> values, double p);

#endif
