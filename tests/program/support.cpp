/*
 * Builds complete run folders for the program under test, runs it as a child process and reads
 * back what it printed, logged and drew. One test camera serves both the parameter file and the
 * rendered frames, so what the program loads agrees with the images it is fed. Scratch folders are
 * recorded as they are made and removed when the test process exits. Waiting is done by polling
 * through waitUntil(), and the frame log builds on it with a position that moves forward, so
 * successive waits match successive displays. Faults in preparing files throw, while faults in
 * what is observed become test failures.
 */
#include "support.h"

#include "app/app.h"

#include <ar/arimage.h>
#include <markers/designs.h>
#include <scene/scene.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Returns 0 even when remove() fails, since any other value would stop nftw() and leave the rest
// of the tree in place.
static int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}

// Scratch folders go away when the test process ends; not when a forked
// child that exits through exit() (GLUT's fatal errors do) runs the same
// handler, or the parent's later cases would lose their folders.
static std::vector<std::string> scratchDirs;
// The process that made the first folder, compared with getpid() in the exit handler.
static pid_t scratchOwner;
static void removeScratchDirs()
{
    if (getpid() != scratchOwner) return;
    // FTW_DEPTH visits the contents before their folder, which remove() needs because it takes
    // only empty folders. FTW_PHYS keeps the walk from following symbolic links out of the tree.
    for (const std::string &dir : scratchDirs) nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Makes a new, uniquely named folder: tag "quit" without TMPDIR gives /tmp/fenlow-quit- and six
// characters chosen by mkdtemp(). That function writes into its argument, hence the buffer with
// its own terminating zero.
std::string makeScratchDir(const char *tag)
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fenlow-" + tag + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // The list is not emptied again, so the handler is registered once, with the first folder.
    if (scratchDirs.empty()) {
        scratchOwner = getpid();
        atexit(removeScratchDirs);
    }
    scratchDirs.push_back(buffer.data());
    return buffer.data();
}

// Makes each folder above the last slash in turn: for /a/b/c.txt first /a, then /a/b. Starting at
// 1 skips the root. Results are ignored because most folders exist already; a real failure shows
// when the file itself is opened.
static void makeParents(const std::string &path)
{
    for (size_t i = 1; i < path.size(); i++) {
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    }
}

void writeText(const std::string &path, const std::string &text)
{
    makeParents(path);
    std::ofstream file(path, std::ios::binary);
    file << text;
    if (!file) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string and no error. processEnded() depends on that.
std::string readText(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Used for the camera file, the rendering and the size of the saved images; they have to change
// together.
ARParam testCamera()
{
    return sceneCamera(640, 480, 554.0, 0.0);
}

void writeCameraFile(const std::string &path)
{
    makeParents(path);
    ARParam camera = testCamera();
    if (arParamSave(path.c_str(), 1, &camera) != 0) throw std::runtime_error("cannot write " + path);
}

// Made from the same interior, at the same size of 64, as the textures in renderFrame(), so the
// pattern the program loads belongs to the marker it is shown.
void writeDesignPattern(const std::string &path, int role)
{
    makeParents(path);
    if (!markerPatternWrite(path.c_str(), markerPatternFromInterior(markerInterior(role, 64), 64))) {
        throw std::runtime_error("cannot write " + path);
    }
}

void markerPose(const TestMarker &marker, double pose[3][4])
{
    scenePose(marker.x, marker.y, marker.z, marker.tiltDeg, 0.0, marker.rollDeg, pose);
}

std::vector<unsigned char> renderFrame(const std::vector<TestMarker> &markers)
{
    ARParam camera = testCamera();
    std::vector<SceneTexture> textures;
    // All textures are in place before the first plane is made from them, and the reserved space
    // keeps them from moving while they are added.
    textures.reserve(markers.size());
    for (const TestMarker &marker : markers) {
        textures.push_back(sceneMarkerTexture(markerInterior(marker.role, 64), 64));
    }
    std::vector<ScenePlane> planes;
    for (size_t i = 0; i < markers.size(); i++) {
        double pose[3][4];
        markerPose(markers[i], pose);
        planes.push_back(sceneMarkerPlane(textures[i], pose, markers[i].width));
    }
    SceneOptions options;
    // A mid grey. With no markers it is the whole picture, which is what greyFrames() uses.
    options.background = 128;
    return sceneRender(camera, planes, {}, options);
}

void writeSequence(const std::string &dir, const std::string &configPath,
                   const std::vector<std::vector<unsigned char>> &frames)
{
    ARParam camera = testCamera();
    for (size_t i = 0; i < frames.size(); i++) {
        char name[64];
        // Numbers start at 0 with at least four digits, matching the %04d in the configuration
        // written below.
        snprintf(name, sizeof(name), "/frames/frame_%04zu.png", i);
        std::string path = dir + name;
        makeParents(path);
        if (arUtilImageSave(path.c_str(), frames[i].data(), camera.xsize, camera.ysize) != 0) {
            throw std::runtime_error("cannot write " + path);
        }
    }
    // Frame paths are relative to the configuration's folder.
    std::string relative = dir;
    // For dir /t/Data/seq and configuration /t/Data/test.xml, the folder /t/Data is cut off, then
    // the slash, and "seq/" remains. When dir is the configuration's own folder nothing remains,
    // and the path starts with frames/.
    std::string configDir = configPath.substr(0, configPath.rfind('/'));
    if (relative.compare(0, configDir.size(), configDir) == 0) {
        relative = relative.substr(configDir.size());
        if (!relative.empty() && relative[0] == '/') relative = relative.substr(1);
        if (!relative.empty()) relative += "/";
    } else {
        relative += "/";
    }
    writeText(configPath, "<video><sequence path=\"" + relative +
                              "frames/frame_%04d.png\" fps=\"30\" pacing=\"fast\" loop=\"false\"/></video>\n");
}

// Lays out what a normal start needs, with the configuration at Data/test.xml. Markers are
// numbered by their place in roles, not by the role itself.
void writeRunFolder(const std::string &dir, const std::vector<int> &roles,
                    const std::vector<std::vector<unsigned char>> &frames)
{
    writeCameraFile(dir + "/Data/camera_para.dat");
    std::string list = "# test markers\n" + std::to_string(roles.size()) + "\n";
    for (int role : roles) {
        std::string name = markerDesignName(role);
        writeDesignPattern(dir + "/Data/patt." + name, role);
        list += "\n" + name + "\nData/patt." + name + "\n80.0\n0.0 0.0\n";
    }
    writeText(dir + "/Data/object_data2", list);
    writeSequence(dir + "/Data/seq", dir + "/Data/test.xml", frames);
    // Raw bytes of one value, as long as a whole picture. All three are written whatever the
    // roles, since start-up warns about each one that is absent or short.
    const std::string face(256 * 256 * 3, '\xc8');
    for (const char *name : {"corvel.bmp", "miradon.bmp", "sollet.bmp"}) writeText(dir + "/" + name, face);
}

// Runs argv[0], which must be a path because execv() does not search PATH, and waits for its end.
// Status 127 can mean that the folder or the program could not be entered or started. Variables in
// options.env are added to the inherited environment and replace those of the same name.
ProcessResult runProcess(const std::vector<std::string> &argv, const ProcessOptions &options)
{
    std::string scratch = makeScratchDir("proc");
    std::string outPath = scratch + "/out", errPath = scratch + "/err";
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) _exit(127);
        for (const auto &var : options.env) setenv(var.first.c_str(), var.second.c_str(), 1);
        // Files and not pipes: nobody reads while whileRunning is busy, and a full pipe would
        // block the child.
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
        std::vector<char *> args;
        for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // Called before the first waitpid(), so a child that has already ended is still a zombie that
    // processEnded() can recognise. Time spent here does not count towards the timeout.
    if (options.whileRunning) options.whileRunning(pid, options.data);

    ProcessResult result;
    int status = 0;
    auto start = std::chrono::steady_clock::now();
    while (waitpid(pid, &status, WNOHANG) == 0) {
        std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
        // The killed child is reaped at once, so its status reports SIGKILL as the signal.
        if (waited.count() > options.timeoutSeconds) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = readText(outPath);
    result.err = readText(errPath);
    // Removed now to keep long test runs small. The folder's name stays on the list, and the exit
    // handler simply finds nothing there.
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    rmdir(scratch.c_str());
    return result;
}

// Returns the command's standard output after it has ended. The exit status is dropped, so a
// command that fails and one that prints nothing look the same.
std::string shellOutput(const std::string &command)
{
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

bool processEnded(int pid)
{
    // A child that has exited stays as a zombie until it is reaped.
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    // The program's name stands in brackets and may itself hold spaces or brackets, so the last
    // one is taken. In "12 (a b) S 1" the state letter is two places after it. No text at all
    // means the process is gone.
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z' ||
           stat[paren + 2] == 'X';
}

static int xErrors = 0;
// Xlib's default handler would end the test process; this one counts, and windowShot() checks the
// count.
static int countXError(Display *, XErrorEvent *)
{
    xErrors++;
    return 0;
}

// Where an 8-bit channel sits in a pixel value, from its mask.
static int maskShift(unsigned long mask)
{
    // Counts the zero bits below the mask: 0xff0000 gives 16, 0xff gives 0. An empty mask also
    // gives 0, where the loop would otherwise not end.
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        shift++;
    }
    return shift;
}

Shot windowShot(const std::string &displayName, const std::string &window)
{
    Shot shot;
    Display *display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        ADD_FAILURE() << "cannot open display " << displayName;
        return shot;
    }
    // A window that has gone is an error to report, not a reason to exit.
    XSetErrorHandler(countXError);
    xErrors = 0;
    // Base 0 accepts the decimal number xdotool prints as well as a 0x form.
    const Window id = strtoul(window.c_str(), nullptr, 0);
    XWindowAttributes attributes;
    XImage *image = nullptr;
    int rootX = 0, rootY = 0;
    Window child;
    if (XGetWindowAttributes(display, id, &attributes) != 0 && xErrors == 0 &&
        XTranslateCoordinates(display, id, attributes.root, 0, 0, &rootX, &rootY, &child) && xErrors == 0) {
        // Only the part on the screen can be read (without a window manager
        // a window may start just off it).
        const int x0 = std::max(0, -rootX), y0 = std::max(0, -rootY);
        // The limits are in the window's own coordinates. On a screen 1280 wide, a window 640 wide
        // at x = 900 is read from 0 to 380, and one at x = -10 from 10 to 640.
        const int x1 = std::min(attributes.width, WidthOfScreen(attributes.screen) - rootX);
        const int y1 = std::min(attributes.height, HeightOfScreen(attributes.screen) - rootY);
        if (x1 > x0 && y1 > y0) image = XGetImage(display, id, x0, y0, x1 - x0, y1 - y0, AllPlanes, ZPixmap);
    }
    if (image != nullptr) {
        shot.width = image->width;
        shot.height = image->height;
        shot.bgr.resize((size_t)shot.width * shot.height * 3);
        const int red = maskShift(image->red_mask), green = maskShift(image->green_mask),
                  blue = maskShift(image->blue_mask);
        unsigned char *out = shot.bgr.data();
        for (int y = 0; y < shot.height; y++) {
            for (int x = 0; x < shot.width; x++) {
                // XGetPixel() deals with the image's byte order and row padding, so the result is
                // packed rows of three bytes.
                const unsigned long pixel = XGetPixel(image, x, y);
                *out++ = (unsigned char)(pixel >> blue);
                *out++ = (unsigned char)(pixel >> green);
                *out++ = (unsigned char)(pixel >> red);
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    EXPECT_GT(shot.width, 0) << "no screenshot of window " << window;
    return shot;
}

// Samples one pixel near the lower right corner and takes a light, neutral grey as the panel. The
// size check keeps the coordinates from going negative.
bool panelShows(const Shot &shot)
{
    if (shot.width < 3 || shot.height < 3) return false;
    const unsigned char *p = shot.at(shot.width - 3, shot.height - 3);
    return p[0] == p[1] && p[1] == p[2] && p[0] > 180;
}

// The condition is tested before the clock, so it runs at least once even with a limit of zero. A
// slow condition can overrun the limit, as it is not interrupted.
bool waitUntil(const std::function<bool()> &condition, double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string frameFingerprintText(const std::vector<unsigned char> &frame)
{
    char text[24];
    snprintf(text, sizeof text, "%016llx", frameFingerprint(frame.data(), frame.size()));
    return text;
}

const std::vector<ShownFrame> &FrameLog::lines() const
{
    std::string text = readText(path);
    // Parses just what was added since the last call. A last line without its newline is still
    // being written, so read_ stays before it and the next call takes it whole.
    for (size_t end; read_ < text.size() && (end = text.find('\n', read_)) != std::string::npos; read_ = end + 1) {
        ShownFrame f;
        char image[64] = "";
        if (sscanf(text.c_str() + read_, "display %d frame %d image %63s tracked %d mode %d expression %d relief %d faces %d",
                   &f.display, &f.frame, image, &f.tracked, &f.mode, &f.expression, &f.relief, &f.faces) == 8) {
            f.image = image;
            lines_.push_back(f);
        } else {
            ADD_FAILURE() << "frame log line not understood: " << text.substr(read_, end - read_);
        }
    }
    return lines_;
}

ShownFrame FrameLog::last() const
{
    const std::vector<ShownFrame> &all = lines();
    return all.empty() ? ShownFrame() : all.back();
}

ShownFrame FrameLog::waitFor(const std::string &what, const Condition &condition) const
{
    return waitForLine(what, [&](const std::vector<ShownFrame> &all, size_t i) { return condition(all[i]); });
}

ShownFrame FrameLog::waitForLine(const std::string &what,
                                 const std::function<bool(const std::vector<ShownFrame> &, size_t)> &condition) const
{
    ShownFrame found;
    // After one failed wait the later ones return at once, so a single fault does not cost the
    // full time again for each step that follows.
    if (gaveUp_) return found;
    // Kept between polls so that each line is judged once, even as the log grows.
    size_t next = 0;
    bool ended = false;
    waitUntil([&] {
        ended = processEnded(pid);  // before reading: its last lines count too
        const std::vector<ShownFrame> &all = lines();
        for (; next < all.size(); next++) {
            if (all[next].display > after_ && condition(all, next)) {
                found = all[next];
                return true;
            }
        }
        return ended;
    });
    if (found.display == 0) {
        gaveUp_ = true;
        ADD_FAILURE() << "no display " << what << (ended ? " before the program ended" : " within a minute")
                      << "; the last: display " << last().display << " frame " << last().frame << " image "
                      << last().image << " tracked " << last().tracked << " mode " << last().mode;
        return found;
    }
    // The next wait looks beyond this display, so one line cannot satisfy two waits in a row.
    after_ = found.display;
    return found;
}

// Waits for a frame that is surely later than the event. If the log ends at display 10, frame 20,
// the match needs display 12 and frame 23 or later, so a display already under way does not count.
// An empty condition accepts any such drawn frame.
ShownFrame FrameLog::waitAfterEvent(const std::string &what, const Condition &condition) const
{
    const ShownFrame mark = last();
    return waitFor(what, [&](const ShownFrame &f) {
        return f.display >= mark.display + 2 && f.frame >= mark.frame + 3 && f.drewFrame() &&
               (!condition || condition(f));
    });
}

// Xvfb picks a free display number and writes it to the pipe when it is ready, so reading it also
// waits for the start. If it cannot be run, the pipe ends without a digit and the name stays
// empty.
PrivateDisplay startPrivateDisplay()
{
    PrivateDisplay display;
    int fds[2];
    if (pipe(fds) != 0) return display;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::string fd = std::to_string(fds[1]);
        // -noreset: the server must not reset (and refuse connections for a
        // moment) each time its last client, a program under test, exits.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               (char *)nullptr);
        _exit(127);
    }
    // Without this the read below would wait for ever when Xvfb fails to start.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    display.pid = pid;
    if (!number.empty()) display.name = ":" + number;
    return display;
}

void stopPrivateDisplay(PrivateDisplay &display)
{
    // A pid of -1 must not reach kill(), which would signal every process it may. It marks a
    // failed fork or a display already stopped, so a second call does nothing.
    if (display.pid > 0) {
        kill(display.pid, SIGTERM);
        waitpid(display.pid, nullptr, 0);
    }
    display.pid = -1;
}
