#include "support.h"

#include <ar/arimage.h>
#include <markers/designs.h>
#include <scene/scene.h>

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

static int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}

// Scratch folders go away when the test process ends.
static std::vector<std::string> scratchDirs;
static void removeScratchDirs()
{
    for (const std::string &dir : scratchDirs) nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string makeScratchDir(const char *tag)
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fenlow-" + tag + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    if (scratchDirs.empty()) atexit(removeScratchDirs);
    scratchDirs.push_back(buffer.data());
    return buffer.data();
}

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

std::string readText(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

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
    options.background = 128;
    return sceneRender(camera, planes, {}, options);
}

void writeSequence(const std::string &dir, const std::string &configPath,
                   const std::vector<std::vector<unsigned char>> &frames)
{
    ARParam camera = testCamera();
    for (size_t i = 0; i < frames.size(); i++) {
        char name[64];
        snprintf(name, sizeof(name), "/frames/frame_%04zu.png", i);
        std::string path = dir + name;
        makeParents(path);
        if (arUtilImageSave(path.c_str(), frames[i].data(), camera.xsize, camera.ysize) != 0) {
            throw std::runtime_error("cannot write " + path);
        }
    }
    // Frame paths are relative to the configuration's folder.
    std::string relative = dir;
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
    const std::string face(256 * 256 * 3, '\xc8');
    for (const char *name : {"corvel.bmp", "miradon.bmp", "sollet.bmp"}) writeText(dir + "/" + name, face);
}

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
    if (options.whileRunning) options.whileRunning(pid, options.data);

    ProcessResult result;
    int status = 0;
    auto start = std::chrono::steady_clock::now();
    while (waitpid(pid, &status, WNOHANG) == 0) {
        std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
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
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    rmdir(scratch.c_str());
    return result;
}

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
    if (display.pid > 0) {
        kill(display.pid, SIGTERM);
        waitpid(display.pid, nullptr, 0);
    }
    display.pid = -1;
}
