// The program as a real process in a folder of its own: start-up failures
// with their exact messages and exit statuses, and the quit keys sent to
// its window.
#include "case_names.h"
#include "expected_output.h"
#include "support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

namespace {

const std::string opening = markerListOpening;
const std::string cameraFailed = "main(): Unable to set up AR camera.\n";

std::string markerEntry(const std::string &name, const std::string &pattern)
{
    return name + "\n" + pattern + "\n80.0\n0.0 0.0\n";
}

struct StartupCase {
    const char *what;
    // Changes to a working run folder (roles 0 and 1 listed).
    void (*spoil)(const std::string &dir);
    std::string out;     // exact standard output; "camera" stands for cameraLines()
    std::string errEnd;  // standard error ends with this
    bool errExact;       // ... and holds nothing else
    int status;
};

void noCamera(const std::string &dir)
{
    writeText(dir + "/Data/test.xml", "<video><camera device=\"/dev/video97\"/></video>\n");
}
void noCameraFile(const std::string &dir)
{
    unlink((dir + "/Data/camera_para.dat").c_str());
}
void shortCameraFile(const std::string &dir)
{
    writeText(dir + "/Data/camera_para.dat", readText(dir + "/Data/camera_para.dat").substr(0, 100));
}
void noMarkerList(const std::string &dir)
{
    unlink((dir + "/Data/object_data2").c_str());
}
void unreadableCount(const std::string &dir)
{
    writeText(dir + "/Data/object_data2", "# markers\ntwo\n");
}
void negativeCount(const std::string &dir)
{
    writeText(dir + "/Data/object_data2", "-3\n");
}
void missingLines(const std::string &dir)
{
    writeText(dir + "/Data/object_data2", "2\n" + markerEntry("corvel", "Data/patt.corvel") + "miradon\n");
}
void missingPattern(const std::string &dir)
{
    writeText(dir + "/Data/object_data2", "1\n" + markerEntry("gone", "Data/patt.gone"));
}
void unreadablePattern(const std::string &dir)
{
    writeText(dir + "/Data/patt.bad", "1 2 3 x\n");
    writeText(dir + "/Data/object_data2", "1\n" + markerEntry("bad", "Data/patt.bad"));
}
void fiftyOneMarkers(const std::string &dir)
{
    std::string list = "51\n";
    for (int i = 0; i < 51; i++) list += markerEntry("m" + std::to_string(i), "Data/patt.corvel");
    writeText(dir + "/Data/object_data2", list);
}

std::vector<StartupCase> startupCases()
{
    return {
        {"no camera", noCamera, "",
         "setupCamera(): Unable to open connection to camera.\n" + cameraFailed, false, 255},
        {"camera file missing", noCameraFile, "Camera image size (x,y) = (640,480)\n",
         "setupCamera(): Error loading parameter file Data/camera_para.dat for camera.\n" + cameraFailed, true, 255},
        {"camera file short", shortCameraFile, "Camera image size (x,y) = (640,480)\n",
         "setupCamera(): Error loading parameter file Data/camera_para.dat for camera.\n" + cameraFailed, true, 255},
        {"marker list missing", noMarkerList, "camera" + opening + "Can't find the file - quitting \n", "", true, 0},
        {"unreadable count", unreadableCount, "camera" + opening, "", true, 0},
        {"negative count", negativeCount, "camera" + opening + "About to load -3 Models\n", "", true, 0},
        {"missing lines", missingLines, "camera" + opening + "About to load 2 Models\n" + readIn(1, 2), "", true, 0},
        {"missing pattern file", missingPattern,
         "camera" + opening + "About to load 1 Models\n" + readIn(1, 1) + "\"Data/patt.gone\" not found!!\n", "", true,
         0},
        {"unreadable pattern file", unreadablePattern,
         "camera" + opening + "About to load 1 Models\n" + readIn(1, 1) + "Pattern Data read error!!\n", "", true, 0},
        {"51 markers", fiftyOneMarkers, "camera" + opening + "About to load 51 Models\n" + readIn(1, 51), "", true, 0},
    };
}

std::vector<std::vector<unsigned char>> greyFrames(int count)
{
    return std::vector<std::vector<unsigned char>>(count, renderFrame({}));
}

class Startup : public testing::TestWithParam<StartupCase> {};

TEST_P(Startup, FailsWithItsMessagesAndStatus)
{
    const StartupCase &c = GetParam();
    std::string dir = makeScratchDir("startup");
    writeRunFolder(dir, {0, 1}, greyFrames(2));
    c.spoil(dir);

    ProcessOptions options;
    options.dir = dir;
    options.env["ARVIDEO_CONFIG"] = "Data/test.xml";
    ProcessResult result = runProcess({FENLOW_EXE}, options);

    std::string out = withCameraLines(c.out);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, out);
    if (c.errExact) {
        EXPECT_EQ(result.err, c.errEnd);
    } else {
        ASSERT_GE(result.err.size(), c.errEnd.size()) << result.err;
        EXPECT_EQ(result.err.substr(result.err.size() - c.errEnd.size()), c.errEnd) << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Startup, testing::ValuesIn(startupCases()), caseName<StartupCase>);

TEST(StartupNoCamera, NamesTheDeviceBeforeItsOwnLines)
{
    std::string dir = makeScratchDir("nocamera");
    writeRunFolder(dir, {0}, greyFrames(1));
    noCamera(dir);
    ProcessOptions options;
    options.dir = dir;
    options.env["ARVIDEO_CONFIG"] = "Data/test.xml";
    ProcessResult result = runProcess({FENLOW_EXE}, options);
    EXPECT_NE(result.err.find("/dev/video97"), std::string::npos) << result.err;
}

// Keys sent to the running program's window on a display of the test's own.
struct KeyRun {
    std::string display;
    std::vector<std::string> keys;
    std::vector<std::string> arguments = {};
    bool windowSeen = false;
};

void sendKeys(int pid, void *data)
{
    KeyRun &run = *static_cast<KeyRun *>(data);
    std::string env = "DISPLAY=" + run.display + " ";
    std::string window;
    waitUntil([&] {
        window = shellOutput(env + "xdotool search --onlyvisible --name '^Fenlow by Tarrin' 2>/dev/null | head -n 1");
        return !window.empty() || processEnded(pid);
    });
    while (!window.empty() && window.back() == '\n') window.pop_back();
    if (window.empty()) return;
    run.windowSeen = true;
    // Keys go to the window under the pointer: the drawing area, above the
    // panel. Each xdotool call has been carried out when it returns, and the
    // program takes the keys in the order they were sent.
    shellOutput(env + "xdotool mousemove --window " + window + " 320 100");
    for (const std::string &key : run.keys) shellOutput(env + "xdotool key " + key);
}

class QuitKeys : public testing::TestWithParam<const char *> {
protected:
    static void SetUpTestSuite()
    {
        display = startPrivateDisplay();
        dir = makeScratchDir("quit");
        writeRunFolder(dir, {0}, greyFrames(3));
    }
    static void TearDownTestSuite() { stopPrivateDisplay(display); }
    static PrivateDisplay display;
    static std::string dir;
};
PrivateDisplay QuitKeys::display;
std::string QuitKeys::dir;

ProcessResult runWithKeys(const std::string &dir, KeyRun &run)
{
    ProcessOptions options;
    options.dir = dir;
    options.env["ARVIDEO_CONFIG"] = "Data/test.xml";
    options.env["DISPLAY"] = run.display;
    options.whileRunning = sendKeys;
    options.data = &run;
    options.timeoutSeconds = 90;
    std::vector<std::string> argv = {FENLOW_EXE};
    argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
    return runProcess(argv, options);
}

TEST_P(QuitKeys, EndTheProgramWithStatus0)
{
    ASSERT_FALSE(display.name.empty());
    KeyRun run{display.name, {GetParam()}};
    ProcessResult result = runWithKeys(dir, run);
    EXPECT_TRUE(run.windowSeen);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, loadedLines(1));
    EXPECT_EQ(result.err, modeReport);
}

INSTANTIATE_TEST_SUITE_P(Keys, QuitKeys, testing::Values("Escape", "q", "Q"));

TEST_F(QuitKeys, OptionsThatGlutDoesNotKnowAreIgnored)
{
    ASSERT_FALSE(display.name.empty());
    KeyRun run{display.name, {"q"}, {"--mirror", "7"}};
    ProcessResult result = runWithKeys(dir, run);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, loadedLines(1));
    EXPECT_EQ(result.err, modeReport);
}

TEST_F(QuitKeys, CommandsReachTheProgram)
{
    ASSERT_FALSE(display.name.empty());
    KeyRun run{display.name, {"c", "question", "space", "d", "d", "q"}};
    ProcessResult result = runWithKeys(dir, run);
    EXPECT_EQ(result.status, 0);
    std::string out = loadedLines(1) + "Keys:\n";
    EXPECT_EQ(result.out.substr(0, out.size()), out);
    std::string half = modeReportWith("TEXTURE MAPPING (HALF RESOLUTION)");
    std::string rate = "*** Camera - ";
    ASSERT_EQ(result.err.substr(0, strlen(modeReport) + rate.size()), modeReport + rate);
    std::string rest = result.err.substr(result.err.find('\n', strlen(modeReport)) + 1);
    EXPECT_EQ(rest, half);
}

}  // namespace
