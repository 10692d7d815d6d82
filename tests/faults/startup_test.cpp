// Failures caused from outside the program once its files are in place: a
// video source whose size query or start fails, a GL context too old for
// the camera background, and frames too small to detect markers in. Each
// ends the program with status -1 and its exact messages.
#include "case_names.h"
#include "running.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// What set-up writes to standard output for the camera of writeRunFolder
// when the video delivers frames of width x height.
std::string cameraLinesAt(int width, int height)
{
    ARParam camera = testCamera(), resized;
    arParamChangeSize(&camera, width, height, &resized);
    testing::internal::CaptureStdout();
    arParamDisp(&resized);
    return "Camera image size (x,y) = (" + std::to_string(width) + "," + std::to_string(height) +
           ")\n*** Camera Parameter ***\n" + testing::internal::GetCapturedStdout();
}

// Standard output of a start-up that loads one marker, with the camera
// lines for frames of width x height.
std::string loadedAt(int width, int height)
{
    return cameraLinesAt(width, height) + loadedLines(1).substr(cameraLines().size());
}

const std::string cameraFailed = "main(): Unable to set up AR camera.\n";

struct FailureCase {
    const char *what;
    const char *attributes;                  // of the <sequence> source
    std::map<std::string, std::string> env;  // added to the program's environment
    std::string (*out)();
    std::string err;
};

std::vector<FailureCase> failureCases()
{
    return {
        {"size query fails", "failSize=\"true\"", {}, [] { return std::string(); }, cameraFailed},
        {"capture does not start", "failStart=\"true\"", {}, [] { return cameraLinesAt(640, 480); },
         "setupCamera(): Unable to begin camera data capture.\n" + cameraFailed},
        // Mesa reports the version it is told to; the camera background
        // needs OpenGL 1.4.
        {"GL context too old", "", {{"MESA_GL_VERSION_OVERRIDE", "1.3"}}, [] { return loadedAt(640, 480); },
         "main(): arglSetupForCurrentContext() returned error.\n"},
        // Detection cannot work on frames of 2 x 2 pixels: the first frame
        // ends the program, without a message of its own.
        {"detection fails", "width=\"2\" height=\"2\"", {}, [] { return loadedAt(2, 2); }, modeReport},
    };
}

class StartupFailure : public OwnDisplay, public testing::WithParamInterface<FailureCase> {};

TEST_P(StartupFailure, EndsWithStatusMinusOneAndItsMessages)
{
    const FailureCase &c = GetParam();
    std::string dir = makeScratchDir("failure");
    writeRunFolder(dir, {0}, {renderFrame({}), renderFrame({})});
    writeText(dir + "/Data/failure.xml",
              std::string("<video><sequence path=\"seq/frames/frame_%04d.png\" pacing=\"fast\" loop=\"true\" ") +
                  c.attributes + "/></video>\n");

    ProcessOptions options;
    options.dir = dir;
    options.env = c.env;
    options.env["ARVIDEO_CONFIG"] = "Data/failure.xml";
    options.env["DISPLAY"] = display.name;
    options.timeoutSeconds = 90;
    ProcessResult result = runProcess({FENLOW_EXE}, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, c.out());
    EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupFailure, testing::ValuesIn(failureCases()), caseName<FailureCase>);

}  // namespace
