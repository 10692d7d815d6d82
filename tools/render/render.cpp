// fenlow-render: plays a video file, a folder of numbered images or a video
// configuration through Fenlow's own start-up and frame cycle (detection,
// pose, masks) and writes what the drawing area shows, frame by frame, to
// an MP4 or AVI video or a folder of PNG frames. The window is hidden; each
// display's drawing is read from the back buffer instead of being shown.
#include "cli.h"
#include "cliapp.h"
#include "media.h"

#include "app/app.h"
#include "markers/markers.h"
#include "panel/panel.h"

#include <arvideo/arvideo.h>
#include <arvideo/arvideo_writer.h>

#include <GL/freeglut.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char *kSynopsis = "INPUT -o OUTPUT [--mode realface|animated|permanent]\n"
                        "                     [--expression sad|angry|happy|neutral] [--flat]\n"
                        "                     [--camera FILE] [--markers FILE] [--size WxH] [--faces]";

const char *kDescription =
    "Plays INPUT through Fenlow's own frame cycle (the same detection, pose and\n"
    "masks as the program) and writes the drawing area of every frame, without\n"
    "the panel, to OUTPUT at the input's frame rate. Run it in Fenlow's folder,\n"
    "the one holding Data/ and the face pictures (build/run in a build).";

const char *kNotes =
    "It needs no screen: with DISPLAY unset it starts an Xvfb of its own. A\n"
    "progress line (frames done, frames a second, time left) goes to standard\n"
    "error. Exit status: 0 done, 1 failed (nothing is left under OUTPUT's name),\n"
    "2 bad usage.";

// The face pictures the relief faces of "Realface Mask" show.
const char *const kFacePictures[] = {"corvel.bmp", "miradon.bmp", "sollet.bmp"};

enum class InputKind { VideoFile, ImageFolder, Configuration };

struct Settings {
    std::string input;
    std::string output;
    int mode = realfaceMask;
    int expression = -1; // -1: the panel's default
    bool flat = false;
    std::string cameraFile = "Data/camera_para.dat";
    std::string markerList = "Data/object_data2";
    bool defaultData = true; // neither --camera nor --markers
    int width = 0, height = 0; // 0: the input's size
    bool faces = false;        // the face mode on
};

Settings settings;

// What must go when the process ends: the unfinished output, the scratch
// folder and an X server of our own.
std::string partialOutput;
std::string scratchFolder;
pid_t xvfbPid = -1;

// Start-up's console output, kept back and shown only when it fails.
bool capturing = false;
int savedStdout = -1, savedStderr = -1;
FILE *capturedStdout = nullptr, *capturedStderr = nullptr;

volatile sig_atomic_t interruptSignal = 0;

// The drawing area, read at the end of every display.
int areaWidth = 0, areaHeight = 0;
std::vector<unsigned char> glRows, framePixels;
bool frameRead = false;
int renderClockMs = 0;

ARVideoWriter *writer = nullptr;

// A progress line rewritten in place on a terminal is not yet ended.
bool progressOpen = false;

std::string readAll(FILE *f)
{
    std::string text;
    if (!f) return text;
    std::rewind(f);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    return text;
}

void stopCapture()
{
    if (!capturing) return;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedStdout, STDOUT_FILENO);
    dup2(savedStderr, STDERR_FILENO);
    close(savedStdout);
    close(savedStderr);
    capturing = false;
}

void startCapture()
{
    std::fflush(stdout);
    std::fflush(stderr);
    capturedStdout = std::tmpfile();
    capturedStderr = std::tmpfile();
    if (!capturedStdout || !capturedStderr) return; // start-up then speaks for itself
    savedStdout = dup(STDOUT_FILENO);
    savedStderr = dup(STDERR_FILENO);
    dup2(fileno(capturedStdout), STDOUT_FILENO);
    dup2(fileno(capturedStderr), STDERR_FILENO);
    capturing = true;
}

// Writes captured text to standard error, each line indented.
void relay(const std::string &text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) std::fprintf(stderr, "  %s\n", text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

void stopXvfb()
{
    if (xvfbPid <= 0) return;
    kill(xvfbPid, SIGTERM);
    waitpid(xvfbPid, nullptr, 0);
    xvfbPid = -1;
}

void cleanUp()
{
    // A face model still being read is waited for, not cut off by the exit.
    stopFaceMode();
    if (capturing) {
        // Start-up ended the process itself: show why.
        stopCapture();
        relay(readAll(capturedStdout) + readAll(capturedStderr));
    }
    std::error_code ec;
    if (!partialOutput.empty()) fs::remove_all(partialOutput, ec);
    if (!scratchFolder.empty()) fs::remove_all(scratchFolder, ec);
    stopXvfb();
}

void message(const char *format, va_list args)
{
    if (progressOpen) std::fputc('\n', stderr);
    progressOpen = false;
    std::fputs("fenlow-render: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

[[noreturn]] void fail(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
void fail(int status, const char *format, ...)
{
    stopCapture();
    va_list args;
    va_start(args, format);
    // A usage error is worded as the command line's own.
    std::string text = format;
    if (status == 2) text += " (see --help)";
    message(text.c_str(), args);
    va_end(args);
    std::exit(status);
}

void warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void warn(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    message(format, args);
    va_end(args);
}

std::string lower(std::string s)
{
    for (char &c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

bool endsWith(const std::string &s, const std::string &suffix)
{
    return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == suffix;
}

// "Where to run" for a data file that is not there.
const char *runHint(int error)
{
    return error == ENOENT && settings.defaultData
               ? " (run fenlow-render in Fenlow's folder, which holds Data/ and the face pictures)"
               : "";
}

void parseArguments(int argc, char **argv)
{
    CliTool cli("fenlow-render", kSynopsis, kDescription, kNotes);
    std::string mode = "realface", expression, size;
    cli.app
        .add_option("INPUT", settings.input,
                    "a video file; a folder of numbered images\n"
                    "(frame_0000.png, frame_0001.png, ..., played at 30 frames\n"
                    "a second); or a video configuration file (.xml) as Fenlow\n"
                    "takes it. Files and images are played once, every frame in\n"
                    "order; a camera is recorded until Ctrl-C.")
        ->required();
    cli.app
        .add_option("-o,--output", settings.output,
                    "OUT.mp4 (H.264) or OUT.avi (MJPG) video, or a folder of\n"
                    "PNG frames (a name without extension, or ending in /),\n"
                    "written beside its name and renamed when complete")
        ->option_text("OUT")
        ->required();
    const std::vector<std::string> modes = {"realface", "animated", "permanent"};
    const std::vector<std::string> expressions = {"sad", "angry", "happy", "neutral"};
    cli.app.add_option("--mode", mode, "realface (default), animated or permanent")->option_text("M")->check(cliOneOf(modes));
    cli.app
        .add_option("--expression", expression,
                    "the cartoon face's expression in the cartoon modes: sad\n"
                    "(default), angry, happy or neutral")
        ->option_text("E")
        ->check(cliOneOf(expressions));
    cli.app.add_flag("--flat", settings.flat, "the relief faces flat (realface mode)");
    cli.app.add_flag("--faces", settings.faces,
                     "the face mode on (the program's f key): masks on the faces\n"
                     "in the video too, the relief or the cartoon by --mode");
    CLI::Option *camera =
        cli.app.add_option("--camera", settings.cameraFile, "camera parameter file (default Data/camera_para.dat)")
            ->option_text("FILE");
    CLI::Option *markers =
        cli.app.add_option("--markers", settings.markerList, "marker list (default Data/object_data2)")->option_text("FILE");
    cli.app
        .add_option("--size", size,
                    "size of the output frames (default: the input's); any\n"
                    "shape: the picture keeps its own, with black bars")
        ->option_text("WxH")
        ->check(cliSize(16, 4096));
    if (int status = cli.parse(argc, argv); status >= 0) std::exit(status);
    settings.defaultData = camera->count() == 0 && markers->count() == 0;
    settings.mode = (int)(std::find(modes.begin(), modes.end(), mode) - modes.begin());
    if (!expression.empty())
        settings.expression = (int)(std::find(expressions.begin(), expressions.end(), expression) - expressions.begin());
    if (!size.empty()) cliParseSize(size.c_str(), 16, 4096, &settings.width, &settings.height);
    if (settings.output.empty()) fail(2, "-o: the output name is empty");
    // The panel offers the expression only in the cartoon modes and the
    // relief switch only in "Realface Mask".
    if (settings.expression >= 0 && settings.mode == realfaceMask)
        fail(2, "--expression needs --mode animated or permanent");
    if (settings.flat && settings.mode != realfaceMask) fail(2, "--flat applies to --mode realface only");
}

// An X server of our own when there is no display: Xvfb picks a free
// display number and tells it through a pipe. Its own process group keeps
// a Ctrl-C meant for us from ending it under us.
void startXvfb()
{
    int fds[2];
    if (pipe(fds) != 0) fail(1, "no display (DISPLAY is not set) and no pipe to start Xvfb: %s", strerror(errno));
    const pid_t parent = getpid();
    xvfbPid = fork();
    if (xvfbPid < 0) fail(1, "no display (DISPLAY is not set) and Xvfb cannot be started: %s", strerror(errno));
    if (xvfbPid == 0) {
        setpgid(0, 0);
        // It goes when we go, however we go.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        char fd[16];
        snprintf(fd, sizeof fd, "%d", fds[1]);
        // Room for the drawing area and the panel's strip below it.
        char screen[32];
        snprintf(screen, sizeof screen, "%dx%dx24", std::max(1280, settings.width + 64),
                 std::max(1024, settings.height + 512));
        execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset", (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - std::chrono::steady_clock::now())
                             .count();
        struct pollfd p = {fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        fail(1, "no display (DISPLAY is not set) and Xvfb could not be started (is it installed?)");
    setenv("DISPLAY", (":" + number).c_str(), 1);
}

// Proves the display works. The connection stays open until GLUT has its
// own: an X server resets when its last client leaves and refuses
// connections meanwhile.
Display *openDisplay()
{
    const char *name = std::getenv("DISPLAY");
    if (!name || !*name) startXvfb();
    Display *display = XOpenDisplay(nullptr);
    if (!display) fail(1, "cannot open display \"%s\"", std::getenv("DISPLAY"));
    return display;
}

void checkDataFiles()
{
    const char *camera = settings.cameraFile.c_str();
    if (!cliFileOpens(camera)) {
        const int error = errno;
        fail(1, "cannot open camera file \"%s\": %s%s", camera, strerror(error), runHint(error));
    }
    ARParam param;
    if (arParamLoad(camera, 1, &param) < 0) fail(1, "camera file \"%s\" is not a camera parameter file", camera);

    // The marker list and its pattern files, by the program's own reader
    // and look-up, told as the program tells them.
    const char *list = settings.markerList.c_str();
    if (!cliFileOpens(list)) {
        const int error = errno;
        fail(1, "cannot open marker list \"%s\": %s%s", list, strerror(error), runHint(error));
    }
    MarkerList markers;
    readMarkerList(list, &markers);
    char why[1200];
    const bool patternsOk = checkMarkerListPatterns(&markers, list, why, sizeof why);
    if (patternsOk && !markers.complete) std::snprintf(why, sizeof why, "%s", markers.failure);
    const bool complete = markers.complete;
    freeMarkerList(&markers);
    if (!patternsOk || !complete) fail(1, "%s", cliMarkerListMessage(list, why).c_str());

    if (settings.mode == realfaceMask) {
        for (const char *face : kFacePictures) {
            if (!cliFileOpens(face)) {
                const int error = errno;
                fail(1, "cannot open face picture \"%s\": %s%s", face, strerror(error), runHint(error));
            }
        }
    }
}

std::string xmlEscaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A video configuration: text whose first mark is an XML tag.
bool isConfiguration(const char *path)
{
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    char start[256];
    const size_t n = std::fread(start, 1, sizeof start, f);
    std::fclose(f);
    size_t i = n >= 3 && std::memcmp(start, "\xef\xbb\xbf", 3) == 0 ? 3 : 0; // a UTF-8 mark
    while (i < n && std::isspace((unsigned char)start[i])) i++;
    return i < n && start[i] == '<';
}

bool isImageName(const std::string &name)
{
    for (const char *ext : {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".ppm", ".pgm", ".pnm"})
        if (endsWith(name, ext)) return true;
    return false;
}

// The numbered images of a folder: the largest set of names that differ
// only in a number before an image extension.
struct NumberedImages {
    std::string prefix, suffix; // "frame_", ".png"
    int digits = 0;             // zero-padded to this many
    int count = 0;              // images of the set
    int first = 0;              // lowest number
    std::string name(int number) const
    {
        std::string n = std::to_string(number);
        if ((int)n.size() < digits) n.insert(0, digits - n.size(), '0');
        return prefix + n + suffix;
    }
};

NumberedImages findNumberedImages(const std::string &folder)
{
    struct Set {
        std::vector<std::string> numbers;
    };
    std::map<std::pair<std::string, std::string>, Set> sets;
    std::error_code ec;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        const std::string name = entry.path().filename().string();
        if (!isImageName(name)) continue;
        const size_t dot = name.rfind('.');
        size_t start = dot;
        while (start > 0 && std::isdigit((unsigned char)name[start - 1])) start--;
        if (start == dot || dot - start > 9) continue;
        sets[{name.substr(0, start), name.substr(dot)}].numbers.push_back(name.substr(start, dot - start));
    }
    if (ec) fail(1, "cannot read input folder \"%s\": %s", folder.c_str(), ec.message().c_str());

    const std::pair<const std::pair<std::string, std::string>, Set> *best = nullptr;
    for (const auto &set : sets)
        if (!best || set.second.numbers.size() > best->second.numbers.size()) best = &set;
    if (!best) fail(1, "input folder \"%s\" holds no numbered images (such as frame_0000.png)", folder.c_str());

    const std::string &prefix = best->first.first, &suffix = best->first.second;
    if (prefix.find('%') != std::string::npos || folder.find('%') != std::string::npos)
        fail(1, "input folder \"%s\": the images' path may not hold a '%%'", folder.c_str());
    // The shortest number gives the padding; longer ones must not be padded.
    size_t digits = 9;
    for (const std::string &n : best->second.numbers) digits = std::min(digits, n.size());
    NumberedImages images;
    images.prefix = prefix;
    images.suffix = suffix;
    images.digits = (int)digits;
    images.count = (int)best->second.numbers.size();
    images.first = -1;
    for (const std::string &n : best->second.numbers) {
        if (n.size() > digits && n[0] == '0')
            fail(1, "input folder \"%s\": the images are numbered with different widths, such as %s", folder.c_str(),
                 (prefix + n + suffix).c_str());
        const int value = std::atoi(n.c_str());
        if (images.first < 0 || value < images.first) images.first = value;
    }
    if (images.first > 1)
        fail(1, "input folder \"%s\": the numbered images start at %s; the numbering must start at 0 or 1",
             folder.c_str(), images.name(images.first).c_str());
    return images;
}

std::string makeScratchFolder()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fenlow-render-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) fail(1, "cannot make a scratch folder in %s: %s", pattern.c_str(), strerror(errno));
    scratchFolder = name.data();
    return scratchFolder;
}

// The video configuration to open, and for a folder what it holds.
struct Input {
    InputKind kind = InputKind::VideoFile;
    std::string config;
    NumberedImages images;
};

Input prepareInput()
{
    Input in;
    const char *path = settings.input.c_str();
    struct stat st;
    if (::stat(path, &st) != 0) fail(1, "cannot read input \"%s\": %s", path, strerror(errno));
    std::string source;
    if (S_ISDIR(st.st_mode)) {
        in.kind = InputKind::ImageFolder;
        in.images = findNumberedImages(settings.input);
        std::string dir = fs::absolute(settings.input).lexically_normal().string();
        if (dir.empty() || dir.back() != '/') dir += '/';
        const std::string pattern =
            dir + in.images.prefix + "%0" + std::to_string(in.images.digits) + "d" + in.images.suffix;
        source = "<sequence path=\"" + xmlEscaped(pattern) + "\"/>";
    } else if (!S_ISREG(st.st_mode)) {
        fail(1, "cannot read input \"%s\": not a file or folder", path);
    } else if (!cliFileOpens(path)) {
        fail(1, "cannot read input \"%s\": %s", path, strerror(errno));
    } else if (isConfiguration(path)) {
        in.kind = InputKind::Configuration;
        in.config = settings.input;
        return in;
    } else {
        // A video or a stream of JPEG frames, by its content; a stream is
        // walked whole first, so that no frame cut short is drawn.
        std::string why;
        std::unique_ptr<MediaSource> media =
            mediaOpen(settings.input, kMediaJpegStream | kMediaVideo, &why,
                      "a folder of numbered images|a video configuration file (.xml)");
        if (!media) fail(1, "%s", why.c_str());
        const std::string damage = media->damage();
        if (!damage.empty()) fail(1, "\"%s\" %s; nothing written", path, damage.c_str());
        in.kind = InputKind::VideoFile;
        source = "<file path=\"" + xmlEscaped(fs::absolute(settings.input).lexically_normal().string()) + "\"/>";
    }
    // The video library reads a '\' in a path as '/'.
    if (settings.input.find('\\') != std::string::npos)
        fail(1, "cannot read input \"%s\": the path may not hold a '\\'", path);
    in.config = makeScratchFolder() + "/input.xml";
    FILE *f = std::fopen(in.config.c_str(), "w");
    if (!f || std::fprintf(f, "<video>%s</video>\n", source.c_str()) < 0 || std::fclose(f) != 0)
        fail(1, "cannot write %s: %s", in.config.c_str(), strerror(errno));
    return in;
}

// Where the output is written until it is complete, and whether it is a
// folder of PNG frames.
struct Output {
    bool folder = false;
    bool mp4 = false;
    std::string path;    // as given, without a trailing '/'
    std::string partial; // beside it
};

Output prepareOutput()
{
    Output out;
    out.path = settings.output;
    bool slash = false;
    while (out.path.size() > 1 && out.path.back() == '/') {
        out.path.pop_back();
        slash = true;
    }
    const fs::path p(out.path);
    const std::string ext = lower(p.extension().string());
    std::error_code ec;
    const bool isDir = fs::is_directory(p, ec);
    if (!slash && !isDir && (ext == ".mp4" || ext == ".avi")) {
        out.mp4 = ext == ".mp4";
    } else if (slash || isDir || ext.empty()) {
        out.folder = true;
    } else {
        fail(2, "output \"%s\": give a .mp4 or .avi file, or a folder for PNG frames (end its name with /)",
             settings.output.c_str());
    }
    const char *name = settings.output.c_str();
    if (out.mp4 && settings.width && (settings.width % 2 || settings.height % 2))
        fail(2, "an MP4 video needs an even width and height, not --size %dx%d", settings.width, settings.height);

    const std::string tag = ".part-" + std::to_string(getpid());
    if (out.folder) {
        if (fs::exists(p, ec) && !isDir) fail(1, "cannot write output \"%s\": it exists and is not a folder", name);
        if (isDir && !fs::is_empty(p, ec)) fail(1, "cannot write output \"%s\": the folder exists and is not empty", name);
        out.partial = out.path + tag;
        if (mkdir(out.partial.c_str(), 0777) != 0) fail(1, "cannot write output \"%s\": %s", name, strerror(errno));
        partialOutput = out.partial;
    } else {
        if (isDir) fail(1, "cannot write output \"%s\": it is a folder", name);
        out.partial = (p.parent_path() / (p.stem().string() + tag + p.extension().string())).string();
        // Proves now, before any work, that the folder takes a new file.
        int fd = open(out.partial.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0) fail(1, "cannot write output \"%s\": %s", name, strerror(errno));
        close(fd);
        partialOutput = out.partial;
    }
    return out;
}

void onSignal(int sig)
{
    interruptSignal = sig;
}

// The first Ctrl-C or SIGTERM is handled between frames; a second one ends
// the process at once.
void catchSignals()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The throttle's clock: 10 ms on at every idle call, so each one passes.
int readRenderClock(void)
{
    renderClockMs += 10;
    return renderClockMs;
}

// In place of the buffer swap: the finished drawing area, rows top first.
// The whole area beside the panel is read: the picture keeps its shape in
// the viewport and the display's clear leaves the bars around it black.
void readDrawingArea(void)
{
    int x, y, w, h;
    GLUI_Master.get_viewport_area(&x, &y, &w, &h);
    if (w != areaWidth || h != areaHeight) return;
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, areaWidth, areaHeight, GL_BGR, GL_UNSIGNED_BYTE, glRows.data());
    const size_t row = (size_t)areaWidth * 3;
    for (int r = 0; r < areaHeight; r++)
        std::memcpy(&framePixels[r * row], &glRows[(areaHeight - 1 - r) * row], row);
    frameRead = true;
}

// The panel's controls set as a user sets them: the value, then the
// toolkit's callback; a change of mode first, as it resets the expression.
void setControl(int *live, int value, int id)
{
    *live = value;
    GLUI_Master.sync_live_all();
    onControlChanged(id);
}

void setPanel()
{
    if (settings.flat) setControl(&reliefLive, reliefDisable, reliefListId);
    if (modeGroup->get_int_val() != settings.mode) setControl(&modeLive, settings.mode, modeGroupId);
    if (settings.expression >= 0 && expressionList->get_int_val() != settings.expression)
        setControl(&expressionLive, settings.expression, expressionListId);
}

// Makes the window's drawing area (the window less the panel's strip)
// width x height and waits until the reshape has laid it out: the area
// has the size and the viewport, in the camera's shape, fills it along one
// side. A window that does not fit the screen is refused at once.
void sizeDrawingArea(int width, int height)
{
    glutSetWindow(mainWindow);
    int x, y, w, h;
    GLUI_Master.get_viewport_area(&x, &y, &w, &h);
    const int panel = y; // the panel's strip below the area
    const int screenWidth = glutGet(GLUT_SCREEN_WIDTH), screenHeight = glutGet(GLUT_SCREEN_HEIGHT);
    if (screenWidth > 0 && screenHeight > 0 && (width > screenWidth || height + panel > screenHeight))
        fail(1, "--size %dx%d does not fit the display %s: it is %dx%d, and the window needs %dx%d with the panel "
                "(run without DISPLAY to get a display of the right size)",
             width, height, std::getenv("DISPLAY"), screenWidth, screenHeight, width, height + panel);
    glutReshapeWindow(width, height + panel);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        glutMainLoopEvent();
        glutSetWindow(mainWindow);
        GLUI_Master.get_viewport_area(&x, &y, &w, &h);
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        const bool inside = viewport[0] >= x && viewport[1] >= y && viewport[0] + viewport[2] <= x + w &&
                            viewport[1] + viewport[3] <= y + h;
        if (w == width && h == height && inside && (viewport[2] == w || viewport[3] == h)) return;
        if (interruptSignal) fail(128 + interruptSignal, "interrupted; nothing written");
        if (std::chrono::steady_clock::now() > deadline)
            fail(1, "the hidden window's drawing area did not become %dx%d (it is %dx%d)", width, height, w, h);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The face mode switched on as the f key does, and its model read before
// the first frame, so every frame has its face masks.
void startFaceMode()
{
    if (capturedStdout) std::fclose(capturedStdout);
    if (capturedStderr) std::fclose(capturedStderr);
    capturedStdout = capturedStderr = nullptr;
    startCapture();
    toggleFaceMode();
    int state;
    while ((state = pollFaceModel()) == 0) {
        if (interruptSignal) fail(128 + interruptSignal, "interrupted; nothing written");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stopCapture();
    if (state < 0) {
        std::fprintf(stderr, "fenlow-render: --faces: the face mode cannot start:\n");
        relay(readAll(capturedStderr));
        std::exit(1);
    }
}

std::string hms(double seconds)
{
    const long s = (long)(seconds + 0.5);
    char text[32];
    if (s >= 3600) snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// Frames done, frames a second and time left on one line: rewritten in
// place on a terminal, else a line every few seconds.
void showProgress(int done, int total, bool live, double seconds, bool last)
{
    static double shownAt = -1e9;
    static const bool terminal = isatty(STDERR_FILENO);
    if (!last && seconds - shownAt < (terminal ? 0.25 : 2.0)) return;
    shownAt = seconds;
    const double rate = seconds > 0 ? done / seconds : 0;
    char line[160];
    if (live) {
        snprintf(line, sizeof line, "fenlow-render: %d frames, %.1f frames/s, Ctrl-C ends the recording", done, rate);
    } else if (total > 0 && done <= total) {
        snprintf(line, sizeof line, "fenlow-render: %d/%d frames, %.1f frames/s, %s left", done, total, rate,
                 rate > 0 ? hms((total - done) / rate).c_str() : "?:??");
    } else {
        snprintf(line, sizeof line, "fenlow-render: %d frames, %.1f frames/s", done, rate);
    }
    if (terminal) std::fprintf(stderr, "\r%s\033[K%s", line, last ? "\n" : "");
    else std::fprintf(stderr, "%s\n", line);
    progressOpen = terminal && !last;
}

} // namespace

int main(int argc, char **argv)
{
    parseArguments(argc, argv);
    std::atexit(cleanUp);
    checkDataFiles();
    Input input = prepareInput();
    Output output = prepareOutput();
    catchSignals();
    Display *display = openDisplay();

    // The chosen input, whatever the environment says; every frame once.
    unsetenv("ARVIDEO_CONFIG");
    arVideoSetPlayOnce(1);
    StartupOptions options;
    options.cameraParamFile = settings.cameraFile.c_str();
    options.videoConfig = input.config.c_str();
    options.markerListFile = settings.markerList.c_str();
    options.showWindow = 0;
    options.elapsedTime = readRenderClock;
    options.enterMainLoop = 0;
    static char name[] = "fenlow-render";
    static char *glutArgv[] = {name, nullptr};
    int glutArgc = 1;

    startCapture();
    const StartupResult started = startProgram(&glutArgc, glutArgv, &options);
    stopCapture();
    XCloseDisplay(display);
    switch (started) {
    case startupCameraFailed:
        fprintf(stderr, "fenlow-render: cannot read input \"%s\":\n", settings.input.c_str());
        relay(readAll(capturedStderr));
        std::exit(1);
    case startupMarkerListFailed:
        fail(1, "%s", cliMarkerListMessage(settings.markerList.c_str(), markerListFailure()).c_str());
    case startupArglFailed:
        fail(1, "no OpenGL drawing context (arglSetupForCurrentContext failed)");
    case startupDone:
        break;
    }

    int inputWidth = 0, inputHeight = 0, announced = 0;
    double fps = 30;
    arVideoInqSize(&inputWidth, &inputHeight);
    arVideoInqFrameRate(&fps);
    arVideoInqFrameCount(&announced);
    const bool live = arVideoInqLive() == 1;
    areaWidth = settings.width ? settings.width : inputWidth;
    areaHeight = settings.height ? settings.height : inputHeight;
    if (output.mp4 && (areaWidth % 2 || areaHeight % 2))
        fail(1, "the input is %dx%d, and an MP4 video needs an even width and height: give --size", inputWidth,
             inputHeight);
    if (input.kind == InputKind::ImageFolder && input.images.count > announced)
        warn("warning: input folder \"%s\": %s is missing; the %d images after it are not read",
             settings.input.c_str(), input.images.name(input.images.first + announced).c_str(),
             input.images.count - announced);

    setPanel();
    if (settings.faces) startFaceMode();
    sizeDrawingArea(areaWidth, areaHeight);
    glRows.assign((size_t)areaWidth * areaHeight * 3, 0);
    framePixels.assign(glRows.size(), 0);
    finishDisplay = readDrawingArea;

    // Numbered from 0, wide enough to sort by name.
    int digits = 4;
    for (int n = announced; n >= 10000; n /= 10) digits++;
    if (live) digits = 6;
    const std::string target = output.folder ? output.partial + "/frame_%0" + std::to_string(digits) + "d.png"
                                             : output.partial;
    writer = arVideoWriterOpen(target.c_str(), areaWidth, areaHeight, fps);
    if (!writer) fail(1, "cannot write output \"%s\"", settings.output.c_str());

    // Every frame in order: the program's idle step (grab, detection,
    // pose), then its display, read back in place of the swap.
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    int done = 0;
    int ended = 0;
    for (;;) {
        if (interruptSignal) {
            if (!live) fail(128 + interruptSignal, "interrupted; nothing written");
            break;
        }
        const int before = frameCount;
        onIdle();
        if (frameCount == before) {
            ended = arVideoInqEnded();
            if (ended != 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        glutSetWindow(mainWindow);
        frameRead = false;
        onDisplay();
        if (!frameRead) fail(1, "the drawing area is no longer %dx%d", areaWidth, areaHeight);
        if (arVideoWriterWrite(writer, framePixels.data()) != 0)
            fail(1, "cannot write output \"%s\"", settings.output.c_str());
        done++;
        showProgress(done, announced, live, seconds(), false);
    }
    if (ended == 2 && !live)
        fail(1, "input \"%s\" failed after %d frames; nothing written", settings.input.c_str(), done);
    if (done == 0) fail(1, "no frame came from input \"%s\"; nothing written", settings.input.c_str());
    arVideoWriterClose(writer);
    showProgress(done, announced, live, seconds(), true);

    std::error_code ec;
    if (!output.folder && fs::file_size(output.partial, ec) == 0)
        fail(1, "cannot write output \"%s\": the video came out empty", settings.output.c_str());
    if (output.folder && fs::is_directory(output.path, ec)) fs::remove(output.path, ec); // empty, checked before
    if (std::rename(output.partial.c_str(), output.path.c_str()) != 0)
        fail(1, "cannot write output \"%s\": %s", settings.output.c_str(), strerror(errno));
    partialOutput.clear();
    std::fprintf(stderr, "fenlow-render: wrote %s: %d frames of %dx%d at %.4g frames/s\n", output.path.c_str(), done,
                 areaWidth, areaHeight, fps);
    if (!live && announced > 0 && done < announced)
        warn("warning: input \"%s\" ended after %d of the %d frames it announces; the output holds those %d",
             settings.input.c_str(), done, announced, done);
    if (ended == 2) {
        warn("the camera failed; the recording up to there is in %s", output.path.c_str());
        std::exit(1);
    }
    // The program's own way out: argl context, capture and video device
    // released, status 0.
    quitProgram();
}
