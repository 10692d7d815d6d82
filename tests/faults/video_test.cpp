// Video that fails the program while it runs: a source that ends, runs out
// of frames in real time or fails mid-run, and a video file cut short.
#include "case_names.h"
#include "running.h"

#include <arvideo/arvideo.h>
#include <arvideo/arvideo_test.h>
#include <arvideo/arvideo_writer.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Frames with marker 0 moving across the picture, so that every new frame
// looks different on the screen.
std::vector<std::vector<unsigned char>> movingFrames(int count)
{
    std::vector<std::vector<unsigned char>> frames;
    for (int i = 0; i < count; i++) frames.push_back(renderFrame({{0, -150.0 + 30.0 * i, 0.0, 1000.0, 0.0, 0.0, 80.0}}));
    return frames;
}

struct SourceCase {
    const char *what;
    const char *attributes;  // of the <sequence> source
    std::string failure;     // the video library's line, or "" when the source just ends
    int lastFrame;           // the last frame the source delivers
};

std::vector<SourceCase> sourceCases()
{
    return {
        {"sequence ends", "pacing=\"fast\" loop=\"false\"", "", 9},
        {"realtime frames run out", "pacing=\"realtime\" loop=\"false\"", "", 9},
        {"source fails mid run", "pacing=\"realtime\" loop=\"true\" failAfter=\"6\"",
         "arVideo: {} stopped delivering frames: simulated failure after 6 frames (failAfter)\n", 5},
    };
}

class SourceFault : public OwnDisplay, public testing::WithParamInterface<SourceCase> {};

TEST_P(SourceFault, KeepsRunningDrawsNothingNewAndQuits)
{
    const SourceCase &c = GetParam();
    std::string dir = makeScratchDir("source");
    const auto frames = movingFrames(10);
    writeRunFolder(dir, {0}, frames);
    writeText(dir + "/Data/fault.xml", std::string("<video><sequence path=\"seq/frames/frame_%04d.png\" fps=\"30\" ") +
                                           c.attributes + "/></video>\n");
    const std::string lastImage = frameFingerprintText(frames[c.lastFrame]);
    Shot first, later;
    ShownFrame lastShown, atEnd;
    bool alive = false;
    ProcessResult result = runProgram(display.name, dir, "Data/fault.xml", [&](Running &r) {
        lastShown = r.log.waitFor("of the source's last frame", [&](const ShownFrame &f) { return f.image == lastImage; });
        first = r.shot();
        // Nothing may change from here on: watch for a second.
        waitMs(1000);
        later = r.shot();
        alive = !r.ended();
        atEnd = r.log.last();
        r.key("q");
    });
    EXPECT_TRUE(alive);
    EXPECT_EQ(atEnd.frame, lastShown.frame) << "a frame was taken after the source's last";
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_GT(first.width, 0);
    EXPECT_TRUE(first.width == later.width && first.height == later.height && first.bgr == later.bgr)
        << "the window changed after the video stopped";

    // Nothing on standard error but the mode report and, for a failure, the
    // video library's one line, which may come before the report (capture
    // starts before the window opens).
    std::string err = result.err;
    if (!c.failure.empty()) {
        const std::string head = c.failure.substr(0, c.failure.find("{}"));
        const std::string tail = c.failure.substr(c.failure.find("{}") + 2);
        const size_t at = err.find(head);
        ASSERT_NE(at, std::string::npos) << err;
        const size_t end = err.find('\n', at) + 1;
        EXPECT_EQ(err.substr(end - tail.size(), tail.size()), tail) << err;
        err.erase(at, end - at);
    }
    EXPECT_EQ(err, modeReport);
    EXPECT_EQ(result.out.substr(0, loadedLines(1).size()), loadedLines(1));
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceFault, testing::ValuesIn(sourceCases()), caseName<SourceCase>);

// The last frame that a video configuration delivers, played here in the
// test's process; empty when it does not open.
std::vector<unsigned char> lastFrameOf(const std::string &config)
{
    std::vector<unsigned char> last;
    testing::internal::CaptureStderr();
    const bool opened = arVideoOpen(config.c_str()) == 0;
    testing::internal::GetCapturedStderr();
    if (!opened) return last;
    int width = 0, height = 0;
    arVideoInqSize(&width, &height);
    EXPECT_EQ(arVideoCapStart(), 0);
    EXPECT_TRUE(waitUntil([&] {
        const bool ended = arVideoTestCaptureEnded() == 1;  // before looking: a frame handed over later counts
        if (ARUint8 *frame = arVideoGetImage()) {
            last.assign(frame, frame + (size_t)width * height * 3);
            arVideoCapNext();
            return false;
        }
        return ended;
    })) << config << " does not end";
    arVideoClose();
    return last;
}

// A video file of the writer, cut to a fraction of its length.
class CutVideo : public OwnDisplay, public testing::WithParamInterface<double> {};

TEST_P(CutVideo, FailsToOpenWithOneLineOrPlaysWhatItHas)
{
    std::string dir = makeScratchDir("cut");
    const auto frames = movingFrames(10);
    writeRunFolder(dir, {0}, {frames[0]});
    const std::string whole = dir + "/Data/whole.avi";
    ARVideoWriter *writer = arVideoWriterOpen(whole.c_str(), 640, 480, 30);
    ASSERT_NE(writer, nullptr);
    for (const auto &frame : frames) ASSERT_EQ(arVideoWriterWrite(writer, frame.data()), 0);
    ASSERT_EQ(arVideoWriterClose(writer), 0);
    const std::string bytes = readText(whole);
    ASSERT_GT(bytes.size(), 10000u);
    writeText(dir + "/Data/cut.avi", bytes.substr(0, (size_t)(bytes.size() * GetParam())));
    writeText(dir + "/Data/cut.xml", "<video><file path=\"cut.avi\" pacing=\"fast\" loop=\"false\"/></video>\n");
    const std::vector<unsigned char> last = lastFrameOf(dir + "/Data/cut.xml");

    bool windowSeen = false;
    ProcessResult result = runProgram(display.name, dir, "Data/cut.xml", [&](Running &r) {
        windowSeen = true;
        // It plays what it has: up to the last frame of the file.
        if (!last.empty()) {
            const std::string lastImage = frameFingerprintText(last);
            r.log.waitFor("of the file's last frame", [&](const ShownFrame &f) { return f.image == lastImage; });
        }
        r.key("q");
    });
    EXPECT_EQ(result.signal, 0);
    if (result.status == 255) {
        // One line of the video library, then set-up's two.
        EXPECT_FALSE(windowSeen);
        const std::string end =
            "setupCamera(): Unable to open connection to camera.\nmain(): Unable to set up AR camera.\n";
        ASSERT_GT(result.err.size(), end.size()) << result.err;
        const std::string first = result.err.substr(0, result.err.size() - end.size());
        EXPECT_EQ(result.err.substr(first.size()), end);
        EXPECT_EQ(first.compare(0, 14, "arVideoOpen():"), 0) << first;
        EXPECT_EQ(first.find('\n'), first.size() - 1) << first;
        EXPECT_EQ(result.out, "");
    } else {
        EXPECT_TRUE(windowSeen);
        EXPECT_FALSE(last.empty()) << "the file plays in the program but not here";
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out.substr(0, loadedLines(1).size()), loadedLines(1));
        // The mode report; the decoder may add lines of its own about the
        // broken end of the file ("[mjpeg @ 0x...] overread 8").
        std::string err = result.err;
        const size_t at = err.find(modeReport);
        ASSERT_NE(at, std::string::npos) << err;
        err.erase(at, strlen(modeReport));
        for (size_t line = 0; line < err.size(); line = err.find('\n', line) + 1) {
            EXPECT_EQ(err[line], '[') << err;
            ASSERT_NE(err.find('\n', line), std::string::npos);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fractions, CutVideo, testing::Values(0.0, 0.002, 0.05, 0.5, 0.9, 0.999),
                         [](const testing::TestParamInfo<double> &info) {
                             return "Permille" + std::to_string((int)(info.param * 1000 + 0.5));
                         });

}  // namespace
