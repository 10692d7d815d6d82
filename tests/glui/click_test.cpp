// The panel as a user drives it: a real program with a panel in an X
// server of its own, pointer moves and quick clicks from xdotool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PanelAsUser, QuickClicksRegisterOnTheFirstTry)
{
    char dir[] = "/tmp/glui_click_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string out = std::string(dir) + "/demo.txt";
    // A server number of our own choosing, away from other tests' servers;
    // one more try if the server could not start at all.
    int rc = 0;
    std::string text;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string cmd = "xvfb-run -a -n " + std::to_string(200 + (getpid() * 7 + attempt * 53) % 600) +
                          " -s \"-screen 0 1280x1024x24 -noreset\" bash " + FENLOW_SOURCE_DIR +
                          "/tests/glui/click_panel.sh " + GLUI_PANEL_DEMO + " " + out;
        rc = std::system(cmd.c_str());
        text = readFile(out);
        if (rc == 0 || !text.empty())
            break;
    }
    ASSERT_EQ(rc, 0) << text;

    // What the demo reported, in order, leaving out positions and steps.
    std::vector<std::string> events;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("at ", 0) != 0 && line.rfind("step ", 0) != 0 && line.rfind("hover ", 0) != 0 &&
            line != "ready")
            events.push_back(line);
    const std::vector<std::string> expected = {
        "change id=101 value=1 live=1",  // one click on "Animated Mask"
        "open expr scrolls=0",           // the disabled list did not open; now it opens fully
        "change id=102 value=2 live=2",  // "Happy" chosen
        "closed expr",
        "main key q",                    // 'x' over the panel went to the panel
        "exit 0",
    };
    EXPECT_EQ(events, expected) << text;

    // Pointing at a button lights it; leaving the panel for the scene clears that.
    size_t hover = text.find("step hover\n"), leave = text.find("step leave\n");
    ASSERT_NE(hover, std::string::npos) << text;
    ASSERT_NE(leave, std::string::npos) << text;
    EXPECT_NE(text.find("hover mode2\n", hover), std::string::npos) << text;
    EXPECT_NE(text.find("hover none\n", leave), std::string::npos) << text;
    std::remove(out.c_str());
    rmdir(dir);
}

} // namespace
