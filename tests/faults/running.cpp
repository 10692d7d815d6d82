#include "running.h"

#include <ar/arimage.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

void waitMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

PrivateDisplay OwnDisplay::display;

void OwnDisplay::SetUpTestSuite()
{
    display = startPrivateDisplay();
}

void OwnDisplay::TearDownTestSuite()
{
    stopPrivateDisplay(display);
}

void OwnDisplay::SetUp()
{
    ASSERT_FALSE(display.name.empty());
}

bool Running::ended() const
{
    // A child that has exited stays as a zombie until runProcess reaps it.
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z' ||
           stat[paren + 2] == 'X';
}

std::string Running::x(const std::string &command) const
{
    return shellOutput("DISPLAY=" + display + " " + command);
}

Shot Running::shot() const
{
    const std::string path = dir + "/shot.png";
    x("import -window " + window + " " + path);
    Shot s;
    ARUint8 *pixels = arUtilImageLoad(path.c_str(), &s.width, &s.height);
    EXPECT_NE(pixels, nullptr) << "no screenshot";
    if (pixels) {
        s.bgr.assign(pixels, pixels + (size_t)s.width * s.height * 3);
        free(pixels);
    }
    remove(path.c_str());
    return s;
}

void Running::key(const char *name) const
{
    // Keys go to the window under the pointer: the drawing area, above the panel.
    x("xdotool mousemove --window " + window + " 200 60 key " + name);
    waitMs(300);
}

namespace {

struct Drive {
    Running running;
    const std::function<void(Running &)> *drive;
    const std::function<void(Running &)> *watch;
};

void whileRunning(int pid, void *data)
{
    Drive &d = *static_cast<Drive *>(data);
    Running &r = d.running;
    r.pid = pid;
    if (*d.watch) {
        (*d.watch)(r);
        return;
    }
    for (int i = 0; i < 300 && r.window.empty() && !r.ended(); i++) {
        r.window = r.x("xdotool search --onlyvisible --name '^Fenlow by Tarrin' 2>/dev/null | head -n 1");
        while (!r.window.empty() && r.window.back() == '\n') r.window.pop_back();
        if (r.window.empty()) waitMs(100);
    }
    if (!r.window.empty()) (*d.drive)(r);
}

}  // namespace

ProcessResult runProgram(const std::string &display, const std::string &dir, const std::string &config,
                         const std::function<void(Running &)> &drive, const std::function<void(Running &)> &watch)
{
    Drive d{Running(), &drive, &watch};
    d.running.display = display;
    d.running.dir = dir;
    ProcessOptions options;
    options.dir = dir;
    options.env["ARVIDEO_CONFIG"] = config;
    options.env["DISPLAY"] = display;
    options.timeoutSeconds = 90;
    options.whileRunning = whileRunning;
    options.data = &d;
    return runProcess({FENLOW_EXE}, options);
}
