// The program as a real process in a folder of its own: start-up failures
// with their exact messages and exit statuses, and the quit keys sent to
// its window.
#include "case_names.h"
#include "expected_output.h"
#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace {

// Sits in each marker list case between cameraLines() and the text of the case itself.
const std::string opening = markerListOpening;
// main's own line after setupCamera() has reported its reason; the Startup cases and the test of
// the demo hint both expect it directly after that reason.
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
    // The status as waitpid() reports it, which keeps the low eight bits: a return of -1 from main
    // arrives as 255.
    int status;
};

// Replaces the image sequence that writeRunFolder() configured, so it must run after it. The case
// relies on the machine having no such video device.
void noCamera(const std::string &dir)
{
    writeText(dir + "/Data/test.xml", "<video><camera device=\"/dev/video97\"/></video>\n");
}
void noCameraFile(const std::string &dir)
{
    unlink((dir + "/Data/camera_para.dat").c_str());
}
// Leaves a file that opens but ends too early, so the expected reason is about its contents and
// not a system error text as for the absent file.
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
// The pattern file opens but holds three numbers and then a letter, which separates this case from
// missingPattern, where opening fails.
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

// After a camera file's fault, one line on how to write a new one.
std::string cameraFileHint(const char *why)
{
    // The full path is expected when the build holds an executable tool, otherwise the bare name.
    // The text therefore depends on what has been built when the cases are made.
    const std::string tool = FENLOW_BINARY_DIR "/tools/camera/fenlow-camera";
    return std::string("main(): Data/camera_para.dat cannot be read (") + why + "); " +
           (access(tool.c_str(), X_OK) == 0 ? tool : "fenlow-camera") +
           " Data/camera_para.dat writes one for a typical webcam.\n";
}

// The camera file cases expect the image size on standard output, so the video source has to open
// before the parameter file is read. The case without a camera compares just the end of standard
// error, because text about the device comes before it; StartupNoCamera looks for that text.
std::vector<StartupCase> startupCases()
{
    return {
        {"no camera", noCamera, "",
         "setupCamera(): Unable to open connection to camera.\n" + cameraFailed, false, 255},
        {"camera file missing", noCameraFile, "Camera image size (x,y) = (640,480)\n",
         "setupCamera(): Error loading parameter file Data/camera_para.dat for camera.\n" + cameraFailed +
             cameraFileHint("No such file or directory"),
         true, 255},
        {"camera file short", shortCameraFile, "Camera image size (x,y) = (640,480)\n",
         "setupCamera(): Error loading parameter file Data/camera_para.dat for camera.\n" + cameraFailed +
             cameraFileHint("not a camera parameter file"),
         true, 255},
    };
}

// Renders the empty scene once and copies it count times: plain background with no marker to find.
std::vector<std::vector<unsigned char>> greyFrames(int count)
{
    return std::vector<std::vector<unsigned char>>(count, renderFrame({}));
}

// A marker list that cannot be loaded ends start-up like the other
// failures: status -1 and one line on standard error that names the file,
// the line and what was wrong, after the loader's own lines on standard
// output.
struct MarkerListCase {
    const char *what;
    void (*spoil)(const std::string &dir);
    std::string out;      // after the camera lines and the opening line
    std::string failure;  // what main's line says after "marker list "
};

void onlyComments(const std::string &dir)
{
    writeText(dir + "/Data/object_data2", "# markers\n\n# none yet\n");
}
void fewerMarkers(const std::string &dir)
{
    writeText(dir + "/Data/object_data2",
              "3\n" + markerEntry("corvel", "Data/patt.corvel") + "\n" + markerEntry("miradon", "Data/patt.miradon"));
}
void noWidth(const std::string &dir)
{
    writeText(dir + "/Data/object_data2", "1\ncorvel\nData/patt.corvel\nwide\n0.0 0.0\n");
}
void oneNumberCentre(const std::string &dir)
{
    writeText(dir + "/Data/object_data2", "# one\n1\ncorvel\nData/patt.corvel\n80.0\n5.0\n");
}
void noCentre(const std::string &dir)
{
    writeText(dir + "/Data/object_data2", "1\ncorvel\nData/patt.corvel\n80.0\n");
}

// The second argument of readIn() is the number of markers whose name was read, including the one
// that then fails: missingLines gives 2 although marker 1 has nothing but a name. The "About to
// load" line is expected even for the negative count, so it is printed before the count is
// refused.
std::vector<MarkerListCase> markerListCases()
{
    const std::string list = "Data/object_data2";
    return {
        {"file missing", noMarkerList, "Can't find the file - quitting \n",
         list + ": cannot be opened (No such file or directory)"},
        {"no count", onlyComments, "", list + ", line 3: the file ends before the number of markers"},
        {"count not a number", unreadableCount, "", list + ", line 2: the number of markers is not a whole number (\"two\")"},
        {"negative count", negativeCount, "About to load -3 Models\n", list + ", line 1: the number of markers is negative (-3)"},
        {"fewer markers than the count", fewerMarkers, "About to load 3 Models\n" + readIn(1, 2),
         list + ", line 10: the file ends after 2 of its 3 markers"},
        {"file ends inside a marker", missingLines, "About to load 2 Models\n" + readIn(1, 2),
         list + ", line 6: the file ends before marker 1's pattern file"},
        {"pattern file missing", missingPattern,
         "About to load 1 Models\n" + readIn(1, 1) + "\"Data/patt.gone\" not found!!\n",
         list + ", line 3: marker 0's pattern file Data/patt.gone cannot be opened (No such file or directory)"},
        {"pattern file unreadable", unreadablePattern,
         "About to load 1 Models\n" + readIn(1, 1) + "Pattern Data read error!!\n",
         list + ", line 3: marker 0's pattern file Data/patt.bad is not a pattern (it needs 3072 numbers from 0 to 255)"},
        {"width missing", noWidth, "About to load 1 Models\n" + readIn(1, 1),
         list + ", line 4: marker 0's width is not a number"},
        {"centre with one number", oneNumberCentre, "About to load 1 Models\n" + readIn(1, 1),
         list + ", line 6: marker 0's centre needs two numbers (x y)"},
        {"centre missing", noCentre, "About to load 1 Models\n" + readIn(1, 1),
         list + ", line 4: the file ends before marker 0's centre"},
        {"pattern table full", fiftyOneMarkers, "About to load 51 Models\n" + readIn(1, 51),
         list + ", line 203: marker 50's pattern file Data/patt.corvel does not fit: the pattern table holds 50 patterns"},
    };
}

class MarkerListFailure : public testing::TestWithParam<MarkerListCase> {};

TEST_P(MarkerListFailure, EndsWithStatusMinus1AndSaysWhereAndWhy)
{
    const MarkerListCase &c = GetParam();
    std::string dir = makeScratchDir("markerlist");
    // The folder is complete and working before spoil() changes one thing in it, so a failure can
    // be put down to that change.
    writeRunFolder(dir, {0, 1}, greyFrames(2));
    c.spoil(dir);

    ProcessOptions options;
    options.dir = dir;
    options.env["ARVIDEO_CONFIG"] = "Data/test.xml";
    ProcessResult result = runProcess({FENLOW_EXE}, options);

    // A crash fails here, and so does a run that hangs, because runProcess() ends it with SIGKILL
    // once its time is up.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, cameraLines() + opening + c.out);
    // The whole of standard error is compared, so any extra warning fails the case. The final full
    // stop belongs to main's sentence and is left out of the failure texts.
    EXPECT_EQ(result.err, "main(): Unable to load the marker list " + c.failure + ".\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, MarkerListFailure, testing::ValuesIn(markerListCases()), caseName<MarkerListCase>);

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
        // Stops the test when the output is shorter than the expected end; the subtraction below
        // would otherwise wrap round and substr() would throw.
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
    // Looks for the device path anywhere in standard error, as the words around it are not fixed
    // here. The end of the same output is checked by the "no camera" case of Startup.
    EXPECT_NE(result.err.find("/dev/video97"), std::string::npos) << result.err;
}

// Keys sent to the running program's window on a display of the test's own.
struct KeyRun {
    std::string display;
    // Key names as xdotool spells them, such as "question" for the question mark, sent in this
    // order.
    std::vector<std::string> keys;
    // Extra command line arguments, placed after the program's path. The empty default lets tests
    // leave them out.
    std::vector<std::string> arguments = {};
    // Set by sendKeys() once the window is found, so that a test can tell a window that did not
    // appear from keys that had no effect.
    bool windowSeen = false;
};

// Has the form of ProcessOptions::whileRunning, so data must point to a KeyRun that outlives the
// call. It runs in the test process, beside the program.
void sendKeys(int pid, void *data)
{
    KeyRun &run = *static_cast<KeyRun *>(data);
    std::string env = "DISPLAY=" + run.display + " ";
    std::string window;
    // Polls until a visible window has the title, and gives up early when the process has ended,
    // so a failed start does not use up the whole wait. The child must not have been reaped yet,
    // or its number could belong to another process.
    waitUntil([&] {
        window = shellOutput(env + "xdotool search --onlyvisible --name '^Fenlow by Tarrin' 2>/dev/null | head -n 1");
        return !window.empty() || processEnded(pid);
    });
    while (!window.empty() && window.back() == '\n') window.pop_back();
    // Leaves windowSeen false and sends nothing; the caller still has to wait for the process.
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
    // The TEST_P cases and the TEST_F cases of this class are two suites to GoogleTest, so this
    // runs once for each of them and sets the shared display and folder anew. Tests within a suite
    // share both and must leave the folder as they found it; those that need other contents make a
    // folder of their own.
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

// Runs the program on the display in run and lets sendKeys() type into it. The address of run is
// handed on, so windowSeen is filled in when this returns.
ProcessResult runWithKeys(const std::string &dir, KeyRun &run)
{
    ProcessOptions options;
    options.dir = dir;
    options.env["ARVIDEO_CONFIG"] = "Data/test.xml";
    options.env["DISPLAY"] = run.display;
    options.whileRunning = sendKeys;
    options.data = &run;
    // Counted from the moment sendKeys() returns, because runProcess() starts its clock after the
    // callback.
    options.timeoutSeconds = 90;
    std::vector<std::string> argv = {FENLOW_EXE};
    argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
    return runProcess(argv, options);
}

TEST_P(QuitKeys, EndTheProgramWithStatus0)
{
    // The name stays empty when the X server did not start; the test then ends here and does not
    // wait for a window that cannot come.
    ASSERT_FALSE(display.name.empty());
    KeyRun run{display.name, {GetParam()}};
    ProcessResult result = runWithKeys(dir, run);
    EXPECT_TRUE(run.windowSeen);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, loadedLines(1));
    // Compared in full, so quitting must add nothing to standard error.
    EXPECT_EQ(result.err, modeReport);
}

INSTANTIATE_TEST_SUITE_P(Keys, QuitKeys, testing::Values("Escape", "q", "Q"));

// Without a camera, after its two lines, the program says how to play the
// demo video instead, as a command that works from where it was started.
TEST_F(QuitKeys, WithoutACameraTheHintedCommandPlaysTheDemo)
{
    ASSERT_FALSE(display.name.empty());
    std::string hintDir = makeScratchDir("hint");
    writeRunFolder(hintDir, {0}, greyFrames(3));
    // A copy of the working configuration in the same folder, so its relative frame paths still
    // lead to the same images.
    writeText(hintDir + "/Data/demo.xml", readText(hintDir + "/Data/test.xml"));
    writeText(hintDir + "/Data/WDM_camera_flipV.xml", "<video><camera device=\"/dev/video97\"/></video>\n");
    ProcessOptions options;
    options.dir = hintDir;
    options.env["ARVIDEO_CONFIG"] = "";
    ProcessResult result = runProcess({FENLOW_EXE}, options);
    EXPECT_EQ(result.status, 255);
    const std::string prefix = "main(): No camera; to play the demo video instead: ";
    // Expected word for word in the hint and later run by a shell, which proves that the printed
    // command itself works.
    const std::string command = "ARVIDEO_CONFIG=Data/demo.xml " FENLOW_EXE;
    const std::string end =
        "setupCamera(): Unable to open connection to camera.\n" + cameraFailed + prefix + command + "\n";
    // Guards the subtraction in the next line, as in the Startup test.
    ASSERT_GE(result.err.size(), end.size()) << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - end.size()), end) << result.err;

    // The second run keeps the folder and settings of the first. The assignment at the front of
    // the command takes precedence over the ARVIDEO_CONFIG in options.env.
    KeyRun run{display.name, {"q"}};
    options.env["DISPLAY"] = run.display;
    options.whileRunning = sendKeys;
    options.data = &run;
    options.timeoutSeconds = 90;
    // The process watched is the shell. Its exit status is that of the command, so the check for 0
    // below covers the program.
    result = runProcess({"/bin/sh", "-c", command}, options);
    EXPECT_TRUE(run.windowSeen);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, loadedLines(1));

    // A source asked for by name gets no hint: its own line names it.
    options = ProcessOptions();
    // Starting from fresh options also drops sendKeys(), which would otherwise wait for a window
    // although this run ends at the camera.
    options.dir = hintDir;
    options.env["ARVIDEO_CONFIG"] = "Data/WDM_camera_flipV.xml";
    result = runProcess({FENLOW_EXE}, options);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err.find(prefix), std::string::npos) << result.err;
}

TEST_F(QuitKeys, OptionsThatGlutDoesNotKnowAreIgnored)
{
    ASSERT_FALSE(display.name.empty());
    // An unknown option and a loose value after it; both outputs must equal those of a run without
    // arguments.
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
    // Only the beginning is compared: the heading has to follow the loading lines, and the list of
    // keys below it may change freely.
    EXPECT_EQ(result.out.substr(0, out.size()), out);
    std::string half = modeReportWith("TEXTURE MAPPING (HALF RESOLUTION)");
    std::string rate = "*** Camera - ";
    // The figures after this prefix vary from run to run, so the line is checked no further than
    // the prefix.
    ASSERT_EQ(result.err.substr(0, strlen(modeReport) + rate.size()), modeReport + rate);
    // Skips the rest of the line with the varying figures; what remains must be exactly one more
    // mode report. If that line had no end, npos + 1 would wrap to 0 and rest would be the whole
    // output, which fails the comparison.
    std::string rest = result.err.substr(result.err.find('\n', strlen(modeReport)) + 1);
    EXPECT_EQ(rest, half);
}

// Face pictures missing or short at start-up: one warning each on standard
// error, naming the file and how to make one; the program runs on.
TEST_F(QuitKeys, WarnsOnceAboutEachMissingOrShortFacePicture)
{
    ASSERT_FALSE(display.name.empty());
    // A folder of its own, because the damage below would make the other tests of the suite see
    // warnings.
    std::string faces = makeScratchDir("faces");
    writeRunFolder(faces, {0}, greyFrames(3));
    unlink((faces + "/corvel.bmp").c_str());
    // A whole picture is 256 * 256 * 3 = 196608 bytes, as writeRunFolder() writes it, so 1000
    // bytes is short.
    writeText(faces + "/sollet.bmp", std::string(1000, '\x10'));
    KeyRun run{display.name, {"q"}};
    ProcessResult result = runWithKeys(faces, run);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, loadedLines(1));
    // The tools as the build has them, else by name.
    auto tool = [](const std::string &folder, const std::string &name) {
        std::string path = FENLOW_BINARY_DIR "/tools/" + folder + "/" + name;
        return access(path.c_str(), X_OK) == 0 ? path : name;
    };
    const std::string make = ": make all three with " + tool("faces", "fenlow-make-faces") +
                             " . or this one from a photo with " + tool("face", "fenlow-face") + " PHOTO";
    // Marker 2 gets its warning although the list holds role 0 alone, so the pictures are checked
    // whatever markers are listed. The untouched miradon.bmp gets none, and the mode report shows
    // that the program went on.
    EXPECT_EQ(result.err, "Warning: face picture corvel.bmp (marker 0) is missing" + make + " --marker 0\n" +
                              "Warning: face picture sollet.bmp (marker 2) has 1000 of the 196608 bytes of a picture" +
                              make + " --marker 2\n" + modeReport);
}

// Standard output goes out line by line also into a pipe: the start-up
// lines arrive while the program runs, before it is told to quit.
TEST_F(QuitKeys, StartUpLinesReachAPipeWhileTheProgramRuns)
{
    ASSERT_FALSE(display.name.empty());
    // The pipe is set up by hand because runProcess() sends output to files and reads them after
    // the end, which cannot show when a line arrived.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        // _exit() leaves the child without running the exit handlers it inherited from the test
        // process.
        if (chdir(dir.c_str()) != 0) _exit(127);
        setenv("ARVIDEO_CONFIG", "Data/test.xml", 1);
        setenv("DISPLAY", display.name.c_str(), 1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(fds[1], 1);
        dup2(devnull, 2);
        close(fds[0]);
        close(fds[1]);
        execl(FENLOW_EXE, FENLOW_EXE, (char *)nullptr);
        _exit(127);
    }
    // While this process held the write end open, the pipe would not reach its end and readSome()
    // would keep returning true.
    close(fds[1]);
    const std::string expected = loadedLines(1);
    std::string got;
    // Reads what the pipe holds within ms milliseconds; false at its end.
    auto readSome = [&](int ms) {
        struct pollfd p = {fds[0], POLLIN, 0};
        // A quiet pipe counts as still open, so true does not mean that something was read. Loops
        // on this need a time limit of their own.
        if (poll(&p, 1, ms) <= 0) return true;
        char buffer[4096];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) got.append(buffer, (size_t)n);
        return n > 0;
    };
    auto start = std::chrono::steady_clock::now();
    while (got.size() < expected.size() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        if (!readSome(100)) break;
    }
    int status = 0;
    // 0 means the child is still running, which shows that the lines did not come from a flush at
    // exit.
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program ended before its lines arrived";
    EXPECT_EQ(got, expected);

    KeyRun run{display.name, {"q"}};
    sendKeys(pid, &run);
    start = std::chrono::steady_clock::now();
    // Reads on until the program closes the pipe, so that it cannot block on a full one and so
    // that any further output lands in got, where the last comparison finds it.
    while (readSome(100) && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    }
    close(fds[0]);
    int ended = 0;
    // Up to 300 waits of 100 ms, about 30 seconds, for the program to end by itself.
    for (int i = 0; i < 300 && (ended = waitpid(pid, &status, WNOHANG)) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Still running: it is killed and reaped so that no process is left behind. The status then
    // tells of a signal, and the WIFEXITED check fails the test.
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(run.windowSeen);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(got, expected);
}

}  // namespace
