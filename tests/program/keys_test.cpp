// Keyboard commands driven in-process: the mode report, the drawing-mode
// cycle with its frame-rate line, the debug image, the help text, and the
// keys that do nothing.
#include "app/app.h"
#include "controlled_clock.h"
#include "expected_output.h"
#include "fixture.h"
#include "support.h"

#include <arvideo/arvideo.h>

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

class Keys : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string dir = makeScratchDir("keys");
        // Grey frames with a marker that is not in the list: no masks, so
        // the swap shows the background alone.
        std::vector<unsigned char> frame = renderFrame({{5, 0, 0, 400, 0, 0, 80}});
        writeRunFolder(dir, {0}, std::vector<std::vector<unsigned char>>(24, frame));
        startProgramInProcess(dir);
    }
};

struct Output {
    std::string out, err;
};

void display()
{
    glutSetWindow(mainWindow);
    int swaps = lastSwap.swaps;
    onDisplay();
    ASSERT_EQ(lastSwap.swaps, swaps + 1);
}

Output press(unsigned char key)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    onKeyboard(key, 10, 10);
    Output output;
    output.out = testing::internal::GetCapturedStdout();
    output.err = testing::internal::GetCapturedStderr();
    return output;
}

// The rate of the frame-rate line that err begins with, or -1 when it does
// not begin with one ("%f": six decimals).
double frameRate(const std::string &err)
{
    const std::string head = "*** Camera - ", tail = " (frame/sec)\n";
    size_t end = err.find(tail);
    if (err.compare(0, head.size(), head) != 0 || end == std::string::npos) return -1;
    std::string number = err.substr(head.size(), end - head.size());
    size_t point = number.find('.');
    if (point == std::string::npos || number.size() - point != 7) return -1;
    if (number.find_first_not_of("0123456789.") != std::string::npos) return -1;
    return std::stod(number);
}

TEST_F(Keys, ModeReportAtStart)
{
    testing::internal::CaptureStderr();
    reportModes();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), modeReport);
}

TEST_F(Keys, CCyclesTheDrawingModeAndReportsTheFrameRate)
{
    for (int i = 0; i < 3; i++) ASSERT_NO_FATAL_FAILURE(grabAndDisplay());
    ASSERT_GE(frameCount, 3);

    Output first = press('c');
    EXPECT_EQ(first.out, "");
    EXPECT_GT(frameRate(first.err), 0.0);
    EXPECT_EQ(first.err.substr(first.err.find('\n') + 1), modeReportWith("TEXTURE MAPPING (HALF RESOLUTION)"));
    EXPECT_EQ(frameCount, 0);
    EXPECT_EQ(arglDrawModeGet(arglContext), AR_DRAW_BY_TEXTURE_MAPPING);
    EXPECT_EQ(arglTexmapModeGet(arglContext), AR_DRAW_TEXTURE_HALF_IMAGE);

    // No frames since the last report: the rate is 0.
    Output second = press('C');
    EXPECT_EQ(second.err, "*** Camera - 0.000000 (frame/sec)\n" + modeReportWith("GL_DRAW_PIXELS"));
    EXPECT_EQ(arglDrawModeGet(arglContext), AR_DRAW_BY_GL_DRAW_PIXELS);
    EXPECT_EQ(arglTexmapModeGet(arglContext), AR_DRAW_TEXTURE_HALF_IMAGE);

    Output third = press('c');
    EXPECT_EQ(third.err,
              "*** Camera - 0.000000 (frame/sec)\n" + modeReportWith("TEXTURE MAPPING (FULL RESOLUTION)"));
    EXPECT_EQ(arglDrawModeGet(arglContext), AR_DRAW_BY_TEXTURE_MAPPING);
    EXPECT_EQ(arglTexmapModeGet(arglContext), AR_DRAW_TEXTURE_FULL_IMAGE);
}

TEST_F(Keys, DTwiceLeavesTheBackgroundAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(grabAndDisplay());
    std::vector<unsigned char> before = lastSwap.rgb;

    EXPECT_EQ(press('d').err, "");
    EXPECT_EQ(arDebug, 1);
    ASSERT_NO_FATAL_FAILURE(grabAndDisplay());
    EXPECT_NE(lastSwap.rgb, before);  // the threshold picture

    Output second = press('D');
    EXPECT_EQ(second.out + second.err, "");
    EXPECT_EQ(arDebug, 0);
    ASSERT_NO_FATAL_FAILURE(grabAndDisplay());
    EXPECT_EQ(lastSwap.rgb, before);
}

// The threshold picture belongs to a detection in debug mode. Debug mode
// switched on between the idle step and its display finds none of that
// frame: the display shows the camera frame, not black and not a picture
// left from an earlier debug period.
TEST_F(Keys, DebugPictureOnlyAfterADetectionInDebugMode)
{
    ASSERT_NO_FATAL_FAILURE(grabAndDisplay());
    const std::vector<unsigned char> camera = lastSwap.rgb;

    for (int period = 0; period < 2; period++) {
        SCOPED_TRACE(period == 0 ? "first debug period" : "second debug period");
        ASSERT_NO_FATAL_FAILURE(grabNextFrame());
        press('d');
        ASSERT_EQ(arDebug, 1);
        display();
        EXPECT_EQ(lastSwap.rgb, camera);

        // The next frame is detected in debug mode: its threshold picture.
        ASSERT_NO_FATAL_FAILURE(grabAndDisplay());
        const std::vector<unsigned char> threshold = lastSwap.rgb;
        EXPECT_NE(threshold, camera);

        // Debug mode off and on again while a frame detected in debug mode
        // waits for its display: that frame's threshold picture.
        ASSERT_NO_FATAL_FAILURE(grabNextFrame());
        press('d');
        press('d');
        display();
        EXPECT_EQ(lastSwap.rgb, threshold);

        press('d');
        ASSERT_EQ(arDebug, 0);
        ASSERT_NO_FATAL_FAILURE(grabAndDisplay());
        EXPECT_EQ(lastSwap.rgb, camera);
    }
}

TEST_F(Keys, HelpText)
{
    testing::internal::CaptureStdout();
    arVideoDispOption();
    std::string videoHelp = testing::internal::GetCapturedStdout();
    std::string help =
        "Keys:\n"
        " q or [esc]    Quit demo.\n"
        " c             Change arglDrawMode and arglTexmapMode.\n"
        " d             Activate / deactivate debug mode.\n"
        " ? or /        Show this help.\n"
        "\nAdditionally, the ARVideo library supplied the following help text:\n" +
        videoHelp;
    for (unsigned char key : {'?', '/'}) {
        Output output = press(key);
        EXPECT_EQ(output.out, help);
        EXPECT_EQ(output.err, "");
    }
}

TEST_F(Keys, OtherKeysDoNothing)
{
    int drawMode = arglDrawModeGet(arglContext), texmapMode = arglTexmapModeGet(arglContext);
    for (int key = 1; key < 256; key++) {
        if (strchr("\x1b" "qQcCdD?/fF", key)) continue;  // f: the face mode, tested end to end
        int frames = frameCount;
        Output output = press((unsigned char)key);
        EXPECT_EQ(output.out + output.err, "") << key;
        EXPECT_EQ(arDebug, 0) << key;
        EXPECT_EQ(frameCount, frames) << key;
        EXPECT_EQ(arglDrawModeGet(arglContext), drawMode) << key;
        EXPECT_EQ(arglTexmapModeGet(arglContext), texmapMode) << key;
    }
}

// A marker-library setting other than its start value changes its line of
// the report, and only that line.
TEST_F(Keys, ModeReportOfOtherSettings)
{
    struct ModeCase {
        int *setting;
        int value;
        const char *atStart;  // the line with the start values
        const char *line;     // the line with this value
    };
    const ModeCase cases[] = {
        {&arFittingMode, 0, "FittingMode (Z): INPUT IMAGE\n", "FittingMode (Z): COMPENSATED IMAGE\n"},
        {&arFittingMode, 2, "FittingMode (Z): INPUT IMAGE\n", "FittingMode (Z): COMPENSATED IMAGE\n"},
        {&arImageProcMode, 1, "ProcMode (X)   : FULL IMAGE\n", "ProcMode (X)   : HALF IMAGE\n"},
        {&arImageProcMode, 2, "ProcMode (X)   : FULL IMAGE\n", "ProcMode (X)   : HALF IMAGE\n"},
        {&arTemplateMatchingMode, 1, "TemplateMatchingMode (M)   : Color Template\n",
         "TemplateMatchingMode (M)   : BW Template\n"},
        {&arMatchingPCAMode, 1, "MatchingPCAMode (P)   : Without PCA\n", "MatchingPCAMode (P)   : With PCA\n"},
    };
    // The drawing mode of a new context, whatever earlier tests left.
    arglDrawModeSet(arglContext, AR_DRAW_BY_TEXTURE_MAPPING);
    arglTexmapModeSet(arglContext, AR_DRAW_TEXTURE_FULL_IMAGE);
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(std::string(c.line) + "from the value " + std::to_string(c.value));
        std::string expected = modeReport;
        ASSERT_NE(expected.find(c.atStart), std::string::npos);
        expected.replace(expected.find(c.atStart), strlen(c.atStart), c.line);

        const int saved = *c.setting;
        *c.setting = c.value;
        testing::internal::CaptureStderr();
        reportModes();
        std::string report = testing::internal::GetCapturedStderr();
        *c.setting = saved;
        EXPECT_EQ(report, expected);
    }
}

// The frame-rate line on a clock the test moves: 30 frames over one second
// are 30 frames a second.
TEST_F(Keys, FrameRateIsTheFramesOverTheTimersSeconds)
{
    const int drawMode = arglDrawModeGet(arglContext), texmapMode = arglTexmapModeGet(arglContext);
    {
        ControlledClock clock;
        press('c');  // restarts the measurement
        frameCount = 30;
        clock.advance(std::chrono::seconds(1));
        Output output = press('c');
        EXPECT_EQ(output.err.substr(0, output.err.find('\n') + 1), "*** Camera - 30.000000 (frame/sec)\n");

        frameCount = 300;
        clock.advance(std::chrono::seconds(10));
        output = press('c');
        EXPECT_EQ(output.err.substr(0, output.err.find('\n') + 1), "*** Camera - 30.000000 (frame/sec)\n");
    }
    arglDrawModeSet(arglContext, drawMode);
    arglTexmapModeSet(arglContext, texmapMode);
}

}  // namespace
