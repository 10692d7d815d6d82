/*
 * Builds a temporary run folder with rendered camera frames, brings the program up inside the
 * benchmark process and steps its frame cycle by hand, with helpers that read CPU time, memory and
 * textures. The folder is made first, then startProgram enters it and draws one frame; after that
 * the choose functions and runOneFrame can be called in turn. They share the GLUT window, the
 * program's frame counter and the panel's live variables. processCpuPerWallSecond works apart from
 * these, on a child process that plays the markerless frames. Failures caught here end the
 * benchmark through fail with status 1.
 */
#include "bench_support.h"

#include "app/app.h"
#include "mask/mask.h"
#include "panel/panel.h"

#include <ar/arimage.h>
#include <arvideo/arvideo.h>
#include <markers/designs.h>
#include <scene/scene.h>

#include <GL/freeglut.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The throttle's clock: moves on 10 ms per idle call, so every call passes.
int benchClock = 0;
int readBenchClock(void)
{
    benchClock += 10;
    return benchClock;
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void fail(const std::string &what)
{
    fprintf(stderr, "bench: %s\n", what.c_str());
    exit(1);
}

} // namespace

void makeBenchRunFolder(const std::string &dir, int frames)
{
    const fs::path run(FENLOW_RUN_DIR);
    if (!fs::exists(run / "Data" / "object_data2")) fail("no staged run folder at " + run.string() + "; build first");
    // Whatever was at dir is deleted first, so leftovers of an earlier run cannot mix with the new
    // frames.
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(run / "Data", fs::path(dir) / "Data", fs::copy_options::recursive);
    for (const char *face : {"corvel.bmp", "miradon.bmp", "sollet.bmp"}) fs::copy(run / face, fs::path(dir) / face);
    fs::create_directories(fs::path(dir) / "Data" / "bench");

    ARParam cam;
    if (arParamLoad((run / "Data" / "camera_para.dat").c_str(), 1, &cam) < 0) fail("cannot load the camera file");

    // Markers 0-6 spread over the view at 600-700 mm, swaying a little.
    std::vector<SceneTexture> textures;
    for (int role = 0; role < 7; role++) textures.push_back(sceneMarkerTexture(markerInterior(role, 128), 128));
    const double spots[7][2] = {{110, 110}, {320, 100}, {530, 110}, {160, 300}, {320, 240},
                                {480, 300}, {320, 400}};
    for (int f = 0; f < frames; f++) {
        // One full turn over the sequence, so the last frame leads back into frame 0 when the
        // video loops; with 60 frames each step is 6 degrees.
        const double phase = 2.0 * M_PI * f / frames;
        std::vector<ScenePlane> planes;
        for (int role = 0; role < 7; role++) {
            double pose[3][4];
            scenePoseAt(cam, spots[role][0] + 8 * std::sin(phase + role), spots[role][1] + 6 * std::cos(phase),
                        650 + 40 * std::sin(phase * 2 + role), 15 + 10 * std::sin(phase + role), 30.0 * role,
                        5 * std::sin(phase), pose);
            planes.push_back(sceneMarkerPlane(textures[role], pose, 80.0));
        }
        SceneOptions options;
        options.background = 120;
        options.noiseSigma = 2.0;
        // The seed changes from frame to frame but not from run to run, so the noise varies over
        // the sequence while each run asks for the same pictures.
        options.seed = 100 + f;
        options.supersample = 3;
        std::vector<unsigned char> bgr = sceneRender(cam, planes, {}, options);
        char name[64];
        snprintf(name, sizeof name, "frame_%04d.png", f);
        const std::string path = (fs::path(dir) / "Data" / "bench" / name).string();
        if (arUtilImageSave(path.c_str(), bgr.data(), cam.xsize, cam.ysize) != 0) fail("cannot write " + path);
    }
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before startProgram names it.
    std::ofstream(fs::path(dir) / "Data" / "bench.xml")
        << "<video>\n  <sequence path=\"bench/frame_%04d.png\" fps=\"30\" pacing=\"fast\" loop=\"true\"/>\n</video>\n";
}

void makeEmptyFrames(const std::string &dir, int frames)
{
    const fs::path folder = fs::path(dir) / "Data" / "empty";
    fs::create_directories(folder);
    ARParam cam;
    // The camera file comes from dir itself, so makeBenchRunFolder has to have filled the same dir
    // before.
    if (arParamLoad((fs::path(dir) / "Data" / "camera_para.dat").c_str(), 1, &cam) < 0) fail("cannot load the camera file");
    for (int f = 0; f < frames; f++) {
        SceneOptions options;
        options.background = 120;
        options.noiseSigma = 2.0;
        options.seed = 500 + f;
        std::vector<unsigned char> bgr = sceneRender(cam, {}, {}, options);
        char name[64];
        snprintf(name, sizeof name, "frame_%04d.png", f);
        const std::string path = (folder / name).string();
        if (arUtilImageSave(path.c_str(), bgr.data(), cam.xsize, cam.ysize) != 0) fail("cannot write " + path);
    }
}

namespace {

// User plus system CPU seconds of a process, all its threads.
double processCpuSeconds(int pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Fields after the command name (which may hold spaces) in parentheses.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) fail("cannot read /proc/" + std::to_string(pid) + "/stat");
    // Two characters past the parenthesis stands the state letter, which is why the count below
    // starts at 3.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // State is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; i++) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // Both figures are clock ticks: at 100 ticks a second, 180 user and 70 system ticks give 2.5
    // s.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

void sleepSeconds(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace

double processCpuPerWallSecond(const std::string &exe, const std::string &dir, int fps, double warmupSeconds,
                               double seconds)
{
    const std::string config = "Data/empty" + std::to_string(fps) + ".xml";
    std::ofstream(fs::path(dir) / config) << "<video><sequence path=\"empty/frame_%04d.png\" fps=\"" << fps
                                          << "\" pacing=\"realtime\" loop=\"true\"/></video>\n";
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) fail("cannot start " + exe);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        setenv("ARVIDEO_CONFIG", config.c_str(), 1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(exe.c_str(), exe.c_str(), (char *)nullptr);
        // Reached only when execl fails. _exit leaves without running the exit handlers copied
        // from the parent.
        _exit(127);
    }
    sleepSeconds(warmupSeconds);
    int status = 0;
    // With WNOHANG, 0 means the child is still running; anything else means there is nothing to
    // measure, for instance after a failed execl.
    if (waitpid(pid, &status, WNOHANG) != 0) fail(exe + " ended during the warm-up");
    const Clock::time_point start = Clock::now();
    const double cpuStart = processCpuSeconds(pid);
    sleepSeconds(seconds);
    const double cpu = processCpuSeconds(pid) - cpuStart;
    // The real elapsed time divides, not the requested one, since a sleep can overrun: 2.6 CPU
    // seconds over 10.4 s give 0.25.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (waitpid(pid, &status, WNOHANG) != 0) fail(exe + " ended during the measurement");
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    return cpu / wall;
}

FrameTimes runOneFrame()
{
    // Wait for the capture thread to have the next frame ready; that wait is
    // the source's cost, not the frame cycle's.
    const int before = frameCount;
    FrameTimes times{0, 0};
    // Waits without a picture and idle calls without progress share this counter, so the loop
    // cannot run for ever.
    for (int tries = 0;; tries++) {
        glutMainLoopEvent();
        if (arVideoWaitImage(100) != 1) {
            if (tries > 200) fail("no camera frame arrives");
            continue;
        }
        Clock::time_point start = Clock::now();
        onIdle();
        // onIdle may return without having taken a frame. The changed counter shows that this call
        // did the work, and only its time is kept.
        if (frameCount != before) {
            times.idleMs = msSince(start);
            break;
        }
        if (tries > 200) fail("the idle step took no frame");
    }
    glutSetWindow(mainWindow);
    Clock::time_point start = Clock::now();
    onDisplay();
    // Waits until the driver has finished drawing, so the time covers the rendering and not just
    // the queuing of commands.
    glFinish();
    times.displayMs = msSince(start);
    return times;
}

double startProgram(const std::string &dir)
{
    Clock::time_point start = Clock::now();
    // The process stays in dir from here on, so relative paths used later resolve there.
    if (chdir(dir.c_str()) != 0) fail("cannot enter " + dir);
    // The rendered scene, whatever the environment says.
    unsetenv("ARVIDEO_CONFIG");

    StartupOptions options;
    options.videoConfig = "Data/bench.xml";
    options.elapsedTime = readBenchClock;
    options.enterMainLoop = 0;
    static char name[] = "fenlow-bench";
    static char *argv[] = {name, nullptr};
    int argc = 1;
    // The failing cases end in fail, which does not return, so none falls through to the next.
    switch (startProgram(&argc, argv, &options)) {
    case startupCameraFailed: fail("camera set-up");
    case startupMarkerListFailed: fail("marker list");
    case startupArglFailed: fail("argl context");
    case startupDone: break;
    }
    // Let the window appear and be laid out.
    for (int i = 0; i < 10; i++) glutMainLoopEvent();
    runOneFrame();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void chooseMode(int mode)
{
    // Nothing happens when the panel already shows the mode. Otherwise the live variable is set,
    // carried over to the controls, and the change handler is called by hand.
    if (modeGroup->get_int_val() == mode) return;
    modeLive = mode;
    GLUI_Master.sync_live_all();
    onControlChanged(modeGroupId);
}

void chooseRelief(int relief)
{
    reliefLive = relief;
    GLUI_Master.sync_live_all();
}

void chooseExpression(int expression)
{
    expressionLive = expression;
    GLUI_Master.sync_live_all();
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The label is six characters long; atol skips the blanks after it and stops at the unit.
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    }
    return -1;
}

int liveTextures(int probe)
{
    glutSetWindow(mainWindow);
    int live = 0;
    // Name 0 is the default texture and is left out. Names above probe are not seen, nor are names
    // generated but never bound.
    for (int name = 1; name <= probe; name++) {
        if (glIsTexture(name)) live++;
    }
    return live;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank: 200 values at p 0.9 give 0.9 * 199 + 0.5 = 179.6, so index 179 of the sorted
    // list.
    size_t index = static_cast<size_t>(p * (values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}
