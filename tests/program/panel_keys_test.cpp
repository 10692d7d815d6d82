// Keys typed over the panel go to the panel, not to the program's keyboard
// commands: the real program on a display of the test's own, a `q` typed
// with the pointer over the panel, then `c` and `q` over the drawing area.
#include "expected_output.h"
#include "support.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

namespace {

struct PanelKeys {
    std::string display;
    bool typed = false;
};

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The main window's one sub-window, the panel, once it is mapped, with the
// middle of it in its own coordinates; "" while there is none.
std::string mappedPanel(const std::string &env, const std::string &window, int *midX, int *midY)
{
    // "     0x400006 (has no name): ()  640x116+0+364  +-1+363"
    std::istringstream tree(shellOutput(env + "xwininfo -children -id " + window));
    std::string line, panel;
    while (std::getline(tree, line) && line.find("1 child:") == std::string::npos) {
    }
    if (!std::getline(tree, line)) return "";
    std::istringstream words(line);
    words >> panel;
    int w = 0, h = 0, x = 0, y = 0;
    for (std::string word; words >> word;) {
        if (sscanf(word.c_str(), "%dx%d+%d+%d", &w, &h, &x, &y) == 4) break;
    }
    if (panel.compare(0, 2, "0x") != 0 || w <= 0 || h <= 0) return "";
    if (shellOutput(env + "xwininfo -id " + panel).find("Map State: IsViewable") == std::string::npos) return "";
    *midX = w / 2;
    *midY = h / 2;
    return panel;
}

void typeOverPanelThenDrawingArea(int pid, void *data)
{
    PanelKeys &run = *static_cast<PanelKeys *>(data);
    const std::string env = "DISPLAY=" + run.display + " ";
    std::string window, panel;
    int midX = 0, midY = 0;
    auto start = std::chrono::steady_clock::now();
    while (panel.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        if (kill(pid, 0) != 0) return;
        if (window.empty()) {
            window = trimmed(
                shellOutput(env + "xdotool search --onlyvisible --name '^Fenlow by Tarrin' 2>/dev/null | head -n 1"));
        }
        if (!window.empty()) panel = mappedPanel(env, window, &midX, &midY);
        if (panel.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (panel.empty()) return;
    // Keys go to the window under the pointer. The server handles one
    // client's requests in order, so the program meets the panel's `q`
    // before the drawing area's `c`: had that `q` quit, no `c` would follow.
    shellOutput(env + "xdotool mousemove --window " + panel + " " + std::to_string(midX) + " " +
                std::to_string(midY) + " key q mousemove --window " + window + " 320 100 key c key q");
    run.typed = true;
}

TEST(PanelKeys, GoToThePanelNotToTheProgramsCommands)
{
    PrivateDisplay display = startPrivateDisplay();
    ASSERT_FALSE(display.name.empty());
    std::string dir = makeScratchDir("panelkeys");
    writeRunFolder(dir, {0}, std::vector<std::vector<unsigned char>>(3, renderFrame({})));

    PanelKeys run{display.name};
    ProcessOptions options;
    options.dir = dir;
    options.env["ARVIDEO_CONFIG"] = "Data/test.xml";
    options.env["DISPLAY"] = display.name;
    options.whileRunning = typeOverPanelThenDrawingArea;
    options.data = &run;
    options.timeoutSeconds = 90;
    ProcessResult result = runProcess({FENLOW_EXE}, options);
    stopPrivateDisplay(display);

    EXPECT_TRUE(run.typed);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, loadedLines(1));
    // The start-up report, then the `c` command's frame-rate line and report.
    const std::string rate = "*** Camera - ";
    ASSERT_EQ(result.err.substr(0, strlen(modeReport) + rate.size()), modeReport + rate) << result.err;
    EXPECT_EQ(result.err.substr(result.err.find('\n', strlen(modeReport)) + 1),
              modeReportWith("TEXTURE MAPPING (HALF RESOLUTION)"));
}

}  // namespace
