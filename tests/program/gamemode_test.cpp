// Start-up in GLUT game mode: the mode string it hands to GLUT, and the
// game-mode screen becoming the main window with the panel attached. Each
// case brings the program up in a child process of its own, since start-up
// runs once a process.
#include "app/app.h"
#include "case_names.h"
#include "support.h"

#include <GL/freeglut.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// What a child saw of its start-up.
struct Seen {
    int result = -1;
    int modeStrings = 0;  // calls of glutGameModeString
    char modeString[64] = "";
    int entered = 0;      // calls of glutEnterGameMode after a mode string
    int screen = 0;       // the window glutEnterGameMode gave
    int mainWindow = 0;
    int panels = 0;       // sub-windows of the main window
};

Seen seen;

}  // namespace

// Link-time wrappers (-Wl,--wrap=...). Xvfb cannot change screen modes, so
// GLUT's game mode fails there; the stand-in opens an ordinary window of the
// mode's size in its place, so that start-up goes on as on a real screen.
extern "C" {
void __real_glutGameModeString(const char *string);

void __wrap_glutGameModeString(const char *string)
{
    seen.modeStrings++;
    snprintf(seen.modeString, sizeof(seen.modeString), "%s", string);
    __real_glutGameModeString(string);
}

int __wrap_glutEnterGameMode(void)
{
    if (seen.modeStrings > 0) seen.entered++;
    glutInitWindowSize(glutGameModeGet(GLUT_GAME_MODE_WIDTH), glutGameModeGet(GLUT_GAME_MODE_HEIGHT));
    seen.screen = glutCreateWindow("game mode");
    return seen.screen;
}
}

namespace {

// Brings the program up in a child process in `dir` and reports what it saw.
Seen startInChild(const std::string &dir, const StartupOptions &options)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // What the child prints, to show when it fails.
    const std::string logPath = dir + "/child.log";
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, 1);
        dup2(log, 2);
        if (chdir(dir.c_str()) != 0) _exit(1);
        unsetenv("ARVIDEO_CONFIG");
        static char name[] = "program_test";
        static char *argv[] = {name, nullptr};
        int argc = 1;
        seen.result = startProgram(&argc, argv, &options);
        seen.mainWindow = mainWindow;
        if (mainWindow > 0) {
            glutSetWindow(mainWindow);
            seen.panels = glutGet(GLUT_WINDOW_NUM_CHILDREN);
        }
        ssize_t written = write(fds[1], &seen, sizeof(seen));
        _exit(written == (ssize_t)sizeof(seen) ? 0 : 1);
    }
    close(fds[1]);
    Seen child;
    ssize_t got = -1;
    // A start-up that hangs fails the case instead of the whole run.
    struct pollfd ready = {fds[0], POLLIN, 0};
    if (poll(&ready, 1, 60000) == 1) {
        got = read(fds[0], &child, sizeof(child));
    } else {
        kill(pid, SIGKILL);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(got, (ssize_t)sizeof(child)) << "no report from start-up within a minute";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << ", the child printed:\n" << readText(logPath);
    return child;
}

struct ModeCase {
    const char *what;
    void (*settings)(StartupOptions &options);  // changes from the program's own
    const char *modeString;                     // "" when game mode is not used
};

std::vector<ModeCase> modeCases()
{
    return {
        {"defaults", [](StartupOptions &o) { o.windowed = 0; }, "640x480:32"},
        {"refresh rate 60",
         [](StartupOptions &o) {
             o.windowed = 0;
             o.screenRefreshRate = 60;
         },
         "640x480:32@60"},
        {"other size depth and rate",
         [](StartupOptions &o) {
             o.windowed = 0;
             o.screenWidth = 800;
             o.screenHeight = 600;
             o.screenBitDepth = 16;
             o.screenRefreshRate = 75;
         },
         "800x600:16@75"},
        {"windowed", [](StartupOptions &) {}, ""},
    };
}

class GameMode : public testing::TestWithParam<ModeCase> {
protected:
    static void SetUpTestSuite()
    {
        dir = makeScratchDir("gamemode");
        writeRunFolder(dir, {0}, {renderFrame({})});
        // The children are the server's only clients between cases; one held
        // here keeps a server that resets when its last client leaves from
        // dropping the next child's connection.
        display = XOpenDisplay(nullptr);
    }
    static void TearDownTestSuite()
    {
        if (display) XCloseDisplay(display);
    }
    static std::string dir;
    static Display *display;
};
std::string GameMode::dir;
Display *GameMode::display;

TEST_P(GameMode, HandsGlutTheModeStringAndAttachesThePanelToTheScreen)
{
    const ModeCase &c = GetParam();
    StartupOptions options;
    options.videoConfig = "Data/test.xml";
    options.enterMainLoop = 0;
    c.settings(options);

    Seen child = startInChild(dir, options);
    EXPECT_EQ(child.result, startupDone);
    EXPECT_STREQ(child.modeString, c.modeString);
    const bool gameMode = *c.modeString != '\0';
    EXPECT_EQ(child.modeStrings, gameMode ? 1 : 0);
    EXPECT_EQ(child.entered, gameMode ? 1 : 0);
    if (gameMode) {
        EXPECT_EQ(child.mainWindow, child.screen);
    }
    EXPECT_GT(child.mainWindow, 0);
    EXPECT_EQ(child.panels, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, GameMode, testing::ValuesIn(modeCases()), caseName<ModeCase>);

}  // namespace
