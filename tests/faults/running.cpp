/*
 * Starts the program through runProcess and, while it runs, gives the caller a Running with which
 * to query, photograph and type at it. runProgram packs that object and both callbacks into a
 * Drive, which reaches whileRunning as the untyped data pointer; there the pid and the window are
 * filled in before drive is called. The tests of a suite share one display, and SetUp fails a test
 * whose display has no name.
 */
#include "running.h"

#include <gtest/gtest.h>

#include <chrono>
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
    return processEnded(pid);
}

std::string Running::x(const std::string &command) const
{
    return shellOutput("DISPLAY=" + display + " " + command);
}

Shot Running::shot() const
{
    return windowShot(display, window);
}

void Running::key(const char *name) const
{
    // Keys go to the window under the pointer: the drawing area, above the panel.
    x("xdotool mousemove --window " + window + " 200 60 key " + name);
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
    r.log.pid = pid;
    // watch defaults to nullptr, which makes an empty std::function that tests false. When it is
    // given, window stays empty.
    if (*d.watch) {
        (*d.watch)(r);
        return;
    }
    waitUntil([&] {
        r.window = r.x("xdotool search --onlyvisible --name '^Fenlow by Tarrin' 2>/dev/null | head -n 1");
        while (!r.window.empty() && r.window.back() == '\n') r.window.pop_back();
        // Ending the wait when the process dies spares a failed start-up the rest of it; window is
        // then empty and drive is not called.
        return !r.window.empty() || r.ended();
    });
    if (r.window.empty()) return;
    // The panel is drawn on its own, maybe only after the first frames.
    EXPECT_TRUE(waitUntil([&] { return panelShows(r.shot()) || r.ended(); })) << "the panel was not drawn";
    (*d.drive)(r);
}

}  // namespace

ProcessResult runProgram(const std::string &display, const std::string &dir, const std::string &config,
                         const std::function<void(Running &)> &drive, const std::function<void(Running &)> &watch)
{
    Drive d{Running(), &drive, &watch};
    d.running.display = display;
    d.running.dir = dir;
    d.running.log.path = dir + "/frames.log";
    ProcessOptions options;
    options.dir = dir;
    options.env["ARVIDEO_CONFIG"] = config;
    options.env["DISPLAY"] = display;
    options.env["FENLOW_FRAME_LOG"] = d.running.log.path;
    options.timeoutSeconds = 90;
    options.whileRunning = whileRunning;
    options.data = &d;
    return runProcess({FENLOW_EXE}, options);
}
