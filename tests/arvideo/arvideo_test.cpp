// The video library against real sources: numbered PNG images and MJPG
// files written with our writer, read back through the capture thread.
#include <arvideo/arvideo.h>
#include <arvideo/arvideo_test.h>
#include <arvideo/arvideo_writer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Width and height differ, so swapping the two shows up in the size checks. One packed three-byte
// image is 64 * 48 * 3 = 9216 bytes.
const int W = 64, H = 48;

// Frame k: a pattern that differs in every byte between frames and along
// both axes, so flips, drops and mix-ups all show.
std::vector<ARUint8> frameData(int k, int w = W, int h = H) {
    std::vector<ARUint8> img(static_cast<size_t>(w) * h * 3);
    // The cast keeps only the low eight bits, so large sums wrap: x = 63, y = 47, c = 2, k = 0
    // gives 618, stored as 106. Neighbouring frames differ by 37 modulo 256 in every byte, and
    // since 37 is odd no two frames repeat for k below 256.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                img[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<ARUint8>(x * 3 + y * 7 + c * 50 + k * 37);
    return img;
}

// Which frame of n the image is, or -1.
int frameIndex(const ARUint8 *img, int n) {
    // Rebuilds each candidate and compares it byte for byte, so this suits lossless sources only.
    // It reads 9216 bytes from img, which must therefore be non-null and of the default W x H
    // size.
    for (int k = 0; k < n; ++k) {
        std::vector<ARUint8> want = frameData(k);
        if (std::memcmp(img, want.data(), want.size()) == 0) return k;
    }
    return -1;
}

// Polls until `condition` holds; false if it still does not after a minute.
bool waitUntil(const std::function<bool()> &condition) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The condition is tested before the clock, so one that already holds returns without
    // sleeping. It runs once per turn, which matters for callers whose condition has side effects.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Polls arVideoGetImage and keeps the pointer from the call that succeeds. That call also takes
// the frame, and asking again while it is held gives null, so the pointer has to be saved inside
// the condition. Returns null if no frame comes within a minute; the caller hands the frame back
// with arVideoCapNext.
ARUint8 *waitFrame() {
    ARUint8 *p = nullptr;
    waitUntil([&] { return (p = arVideoGetImage()) != nullptr; });
    return p;
}

// The capture thread has stopped by itself: the source ended or failed.
bool captureEnded() { return arVideoTestCaptureEnded() == 1; }

// Makes missing parent directories first, so a name such as sub/one.xml works. The stream is a
// temporary that closes at the end of its statement, so the text is on disk before the library
// opens the file.
void writeText(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Fixture for the whole suite. The library holds one open video for the process, not a handle per
// caller, so each test has to start and end with nothing open. The usual path is to write frames,
// write a configuration naming them, open it, start capture, then alternate between taking a frame
// and handing it back.
class ArVideo : public ::testing::Test {
protected:
    // Work directory named after the running test, so tests do not share files. It is emptied
    // before a test, not after, so the files of the last run stay on disk.
    fs::path dir;

    void SetUp() override {
        // The variable takes precedence over the name passed to arVideoOpen, so a value inherited
        // from the shell would make every test open the wrong configuration.
        unsetenv("ARVIDEO_CONFIG");
        dir = fs::path(FENLOW_BINARY_DIR) / "tests" / "arvideo" / "work" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Frames left by an earlier run would otherwise lengthen a sequence, since the reader goes
        // on until a number is missing.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The result is ignored because many tests have already closed and get -1 here. A failed
        // ASSERT leaves a test early, and this call then ends the capture it left running.
        arVideoClose();
        // Play-once is set apart from opening a video and overrides loop="true", so leaving it on
        // would cut short later tests that loop.
        arVideoSetPlayOnce(0);
        unsetenv("ARVIDEO_CONFIG");
    }

    // n frames as dir/frames/frame_0000.png ...
    void writeSequence(int n) {
        fs::create_directories(dir / "frames");
        ARVideoWriter *w = arVideoWriterOpen((dir / "frames" / "frame_%04d.png").c_str(), W, H, 30);
        // A failed ASSERT returns from this helper only; the calling test carries on and meets the
        // missing frames itself.
        ASSERT_NE(w, nullptr);
        for (int k = 0; k < n; ++k) ASSERT_EQ(arVideoWriterWrite(w, frameData(k).data()), 0);
        ASSERT_EQ(arVideoWriterClose(w), 0);
    }

    // Wraps one source element in the root element, writes it under the work directory and returns
    // the path to open. Relative paths inside the source are resolved from the configuration's own
    // directory, not the current one.
    std::string config(const std::string &name, const std::string &source) {
        fs::path p = dir / name;
        writeText(p, "<video>" + source + "</video>\n");
        return p.string();
    }

    // Each call overwrites the same seq.xml, so open the result before asking for another set of
    // attributes. The attrs text goes into the element as it is and must carry its own quotes.
    std::string sequenceConfig(const std::string &attrs) {
        return config("seq.xml", "<sequence path=\"frames/frame_%04d.png\" " + attrs + "/>");
    }
};

TEST_F(ArVideo, FastSequenceDeliversEveryFrameOnceInOrderWithExactPixels) {
    writeSequence(5);
    ASSERT_EQ(arVideoOpen(sequenceConfig("pacing=\"fast\"").c_str()), 0);
    // The size is known as soon as the source is open, before any frame has been captured.
    int x = 0, y = 0;
    ASSERT_EQ(arVideoInqSize(&x, &y), 0);
    EXPECT_EQ(x, W);
    EXPECT_EQ(y, H);
    EXPECT_EQ(arVideoGetImage(), nullptr) << "no frame before capture starts";
    ASSERT_EQ(arVideoCapStart(), 0);
    // With fast pacing the capture thread waits for each hand-back, so no frame is replaced and
    // the order can be checked exactly.
    for (int k = 0; k < 5; ++k) {
        ARUint8 *img = waitFrame();
        ASSERT_NE(img, nullptr) << "frame " << k;
        EXPECT_EQ(frameIndex(img, 5), k);
        // Frame 1 is still held during the stop and restart. The arVideoCapNext below must still
        // release it, and the next turn must see frame 2, neither a repeat nor the start of the
        // sequence.
        if (k == 1) {
            // Stopping and starting again goes on where it was.
            ASSERT_EQ(arVideoCapStop(), 0);
            ASSERT_EQ(arVideoCapStart(), 0);
        }
        ASSERT_EQ(arVideoCapNext(), 0);
    }
    // Wait for the thread to finish before looking at the totals; right after the last hand-back a
    // null image could just mean that the next read is still under way.
    ASSERT_TRUE(waitUntil(captureEnded)) << "the sequence ends";
    EXPECT_EQ(arVideoTestFramesHandedOver(), 5);
    EXPECT_EQ(arVideoGetImage(), nullptr) << "the sequence ended: no new frames";
    EXPECT_EQ(arVideoCapStop(), 0);
    EXPECT_EQ(arVideoClose(), 0);
}

TEST_F(ArVideo, HeldFrameStaysUnchangedAndFurtherCallsGiveNull) {
    writeSequence(10);
    // At 200 frames a second a frame lasts 5 ms, so the ten images loop every 50 ms and newer
    // frames pile up quickly behind the held one.
    ASSERT_EQ(arVideoOpen(sequenceConfig("fps=\"200\" pacing=\"realtime\" loop=\"true\"").c_str()), 0);
    ASSERT_EQ(arVideoCapStart(), 0);
    ARUint8 *img = waitFrame();
    ASSERT_NE(img, nullptr);
    int k = frameIndex(img, 10);
    ASSERT_GE(k, 0);
    // Copied while the frame is held, so that later changes to the library's buffer can be
    // detected.
    std::vector<ARUint8> copy(img, img + W * H * 3);
    // Many newer frames arrive meanwhile; none may touch the held one.
    const long before = arVideoTestFramesHandedOver();
    // Runs at each poll, so the null result is checked many times while at least 20 frames, two
    // full passes, are handed over. EXPECT is needed here: a fatal ASSERT returns void and cannot
    // be used in a lambda that returns bool.
    EXPECT_TRUE(waitUntil([&] {
        EXPECT_EQ(arVideoGetImage(), nullptr);
        return arVideoTestFramesHandedOver() >= before + 20;
    }));
    EXPECT_EQ(std::memcmp(img, copy.data(), copy.size()), 0);
    // The comparison has to come before this call, because after the hand-back the buffer no
    // longer belongs to the caller.
    ASSERT_EQ(arVideoCapNext(), 0);
    EXPECT_NE(waitFrame(), nullptr) << "the newest frame waits for the hand-back";
}

TEST_F(ArVideo, RealtimeDeliversTheNewestFrame) {
    writeSequence(10);
    // Ten frames at 25 a second are 40 ms apart, so the sequence is over in about 400 ms.
    ASSERT_EQ(arVideoOpen(sequenceConfig("fps=\"25\" pacing=\"realtime\"").c_str()), 0);
    ASSERT_EQ(arVideoCapStart(), 0);
    std::vector<int> seen;
    ARUint8 *img = waitFrame();
    ASSERT_NE(img, nullptr);
    seen.push_back(frameIndex(img, 10));
    // Holding it while the rest of the sequence plays.
    ASSERT_TRUE(waitUntil(captureEnded));
    arVideoCapNext();
    // Ends at frame 9, or when waitFrame gives up, so a lost last frame fails the check below
    // instead of looping for ever.
    while (seen.back() != 9 && (img = waitFrame()) != nullptr) {
        seen.push_back(frameIndex(img, 10));
        arVideoCapNext();
    }
    ASSERT_EQ(seen.back(), 9) << "the last frame is delivered";
    ASSERT_GE(seen.size(), 2u);
    // With 9 as the second frame this needs the first to be 7 or lower. Frame 8 is due 320 ms
    // after frame 0, which is the time the test has to take its first image.
    EXPECT_GT(seen[1], seen[0] + 1) << "older undelivered frames were replaced";
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
    EXPECT_EQ(arVideoGetImage(), nullptr);
}

// The caller sleeps in arVideoWaitImage until a frame is ready to take:
// 1 then, and the frame is the next one; 0 while one is held, before
// capture starts and after a source has ended.
TEST_F(ArVideo, WaitImageReturnsWhenAFrameIsReadyToTake) {
    writeSequence(3);
    ASSERT_EQ(arVideoOpen(sequenceConfig("fps=\"5\" pacing=\"realtime\" loop=\"false\"").c_str()), 0);
    EXPECT_EQ(arVideoWaitImage(10000), 0) << "capture not started";
    ASSERT_EQ(arVideoCapStart(), 0);
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(arVideoWaitImage(10000), 1) << "frame " << k;
        // Waiting only reports the frame and does not take it; arVideoGetImage does that.
        EXPECT_EQ(arVideoWaitImage(0), 1) << "the frame stays ready until it is taken";
        ARUint8 *img = arVideoGetImage();
        ASSERT_NE(img, nullptr) << "frame " << k;
        EXPECT_EQ(frameIndex(img, 3), k);
        EXPECT_EQ(arVideoWaitImage(10000), 0) << "no frame can come while one is held";
        ASSERT_EQ(arVideoCapNext(), 0);
    }
    EXPECT_EQ(arVideoWaitImage(300), 0) << "the sequence ended";
    EXPECT_EQ(arVideoGetImage(), nullptr);
    EXPECT_EQ(arVideoClose(), 0);
    // Separates the two failures: 0 means open but nothing to take, -1 means nothing is open.
    EXPECT_EQ(arVideoWaitImage(10), -1);

    // "fast" pacing: every frame in order, each ready as soon as the last
    // one is handed back.
    ASSERT_EQ(arVideoOpen(sequenceConfig("pacing=\"fast\" loop=\"true\"").c_str()), 0);
    ASSERT_EQ(arVideoCapStart(), 0);
    for (int k = 0; k < 7; ++k) {
        ASSERT_EQ(arVideoWaitImage(10000), 1) << "frame " << k;
        ARUint8 *img = arVideoGetImage();
        ASSERT_NE(img, nullptr);
        // Seven frames from a sequence of three pass the end twice: k = 3 and k = 6 both expect
        // frame 0 again.
        EXPECT_EQ(frameIndex(img, 3), k % 3);
        ASSERT_EQ(arVideoCapNext(), 0);
    }
}

TEST_F(ArVideo, CloseWhileCapturingAndHoldingAFrame) {
    writeSequence(3);
    // Both pacings, with the thread waiting (fast) or sleeping (realtime).
    for (const char *attrs : {"pacing=\"fast\" loop=\"true\"", "fps=\"1\" loop=\"true\""}) {
        SCOPED_TRACE(attrs);
        // Ten rounds give a race between closing and the capture thread more chances to show.
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(arVideoOpen(sequenceConfig(attrs).c_str()), 0);
            ASSERT_EQ(arVideoCapStart(), 0);
            ASSERT_NE(waitFrame(), nullptr);
            // Closes without handing the frame back. The image pointer is not used after this.
            ASSERT_EQ(arVideoClose(), 0);
            EXPECT_EQ(arVideoGetImage(), nullptr);
        }
    }
}

TEST_F(ArVideo, LoopStartsAgainAfterTheLastFrame) {
    writeSequence(3);
    ASSERT_EQ(arVideoOpen(sequenceConfig("pacing=\"fast\" loop=\"true\"").c_str()), 0);
    ASSERT_EQ(arVideoCapStart(), 0);
    std::vector<int> seen;
    // Seven frames cover two wraps, so the step from the last image back to the first is seen
    // twice.
    for (int i = 0; i < 7; ++i) {
        ARUint8 *img = waitFrame();
        ASSERT_NE(img, nullptr);
        seen.push_back(frameIndex(img, 3));
        arVideoCapNext();
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
}

TEST_F(ArVideo, FlipAndResizeOptions) {
    writeSequence(1);
    struct Case {
        const char *attrs;
        int w, h;
        bool flipH, flipV;
    } cases[] = {
        {"", W, H, false, false},
        {"flipH=\"true\"", W, H, true, false},
        {"flipV=\"true\"", W, H, false, true},
        {"flipH=\"1\" flipV=\"yes\"", W, H, true, true},
        {"width=\"32\" height=\"24\"", 32, 24, false, false},
    };
    std::vector<ARUint8> src = frameData(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attrs);
        // Each case rewrites seq.xml and opens it afresh, which is why the loop body closes at its
        // end.
        ASSERT_EQ(arVideoOpen(sequenceConfig(std::string("pacing=\"fast\" ") + c.attrs).c_str()), 0);
        int x = 0, y = 0;
        arVideoInqSize(&x, &y);
        EXPECT_EQ(x, c.w);
        EXPECT_EQ(y, c.h);
        ASSERT_EQ(arVideoCapStart(), 0);
        ARUint8 *img = waitFrame();
        ASSERT_NE(img, nullptr);
        // Cases that keep the size must match pixel for pixel; the resized one is checked at a
        // single pixel, with a tolerance.
        if (c.w == W) {
            int bad = 0;
            for (int yy = 0; yy < H; ++yy)
                for (int xx = 0; xx < W; ++xx) {
                    // Finds the source pixel that should land at (xx, yy). With a horizontal flip,
                    // column 0 comes from column 63.
                    int sx = c.flipH ? W - 1 - xx : xx, sy = c.flipV ? H - 1 - yy : yy;
                    // Counts wrong pixels rather than checking each one, so a bad flip gives one
                    // failure message and not up to 3072.
                    bad += std::memcmp(img + (yy * W + xx) * 3, src.data() + (sy * W + sx) * 3, 3) != 0;
                }
            EXPECT_EQ(bad, 0);
        } else {
            // Halved by area averaging: a pixel is the mean of a 2 x 2 block.
            auto at = [&](int xx, int yy, int ch) { return src[(yy * W + xx) * 3 + ch]; };
            // Output pixel (5, 4) covers source columns 10 to 11 and rows 8 to 9. The first
            // channel there is 86, 89, 93 and 96, which sum to 364; adding 2 before dividing by 4
            // rounds to nearest and gives 91. The tolerance of 1 allows for other rounding.
            int mean = (at(10, 8, 0) + at(11, 8, 0) + at(10, 9, 0) + at(11, 9, 0) + 2) / 4;
            EXPECT_NEAR(img[(4 * 32 + 5) * 3], mean, 1);
        }
        arVideoCapNext();
        ASSERT_EQ(arVideoClose(), 0);
    }
}

TEST_F(ArVideo, VideoFileWrittenAndReadBack) {
    const int n = 12, w = 160, h = 120;
    ARVideoWriter *writer = arVideoWriterOpen((dir / "clip.avi").c_str(), w, h, 25);
    ASSERT_NE(writer, nullptr);
    // Smooth content: MJPG keeps it close.
    std::vector<std::vector<ARUint8>> frames;
    for (int k = 0; k < n; ++k) {
        std::vector<ARUint8> f(w * h * 3);
        for (int i = 0; i < w * h; ++i)
            for (int c = 0; c < 3; ++c) f[i * 3 + c] = static_cast<ARUint8>(40 + (i % w) + c * 20 + k * 5);
        ASSERT_EQ(arVideoWriterWrite(writer, f.data()), 0);
        // The source frames are kept because MJPG is lossy: the result can only be compared by
        // distance, not by frameIndex.
        frames.push_back(f);
    }
    ASSERT_EQ(arVideoWriterClose(writer), 0);

    // The shipped demo configuration, next to a video of that name.
    fs::copy_file(fs::path(FENLOW_SOURCE_DIR) / "Data" / "demo.xml", dir / "demo.xml");
    // The rename moves the file, so the fast configuration further down also refers to demo.avi
    // and not clip.avi.
    fs::rename(dir / "clip.avi", dir / "demo.avi");
    ASSERT_EQ(arVideoOpen((dir / "demo.xml").c_str()), 0);
    int x = 0, y = 0;
    arVideoInqSize(&x, &y);
    EXPECT_EQ(x, w);
    EXPECT_EQ(y, h);
    ASSERT_EQ(arVideoClose(), 0);

    ASSERT_EQ(arVideoOpen(config("clip.xml", "<file path=\"demo.avi\" pacing=\"fast\"/>").c_str()), 0);
    ASSERT_EQ(arVideoCapStart(), 0);
    for (int k = 0; k < n; ++k) {
        ARUint8 *img = waitFrame();
        ASSERT_NE(img, nullptr) << "frame " << k;
        double diff = 0;
        // The bytes are promoted to int before subtracting, so the difference can be negative and
        // std::abs works as intended.
        for (int i = 0; i < w * h * 3; ++i) diff += std::abs(img[i] - frames[k][i]);
        // Neighbouring frames differ by at least 5 in every byte, so a dropped or repeated frame
        // exceeds this limit as well as a badly decoded one.
        EXPECT_LT(diff / (w * h * 3), 3.0) << "frame " << k;
        arVideoCapNext();
    }
    ASSERT_TRUE(waitUntil(captureEnded)) << "the file ends";
    EXPECT_EQ(arVideoGetImage(), nullptr);
}

TEST_F(ArVideo, Mp4WrittenAndReadBack) {
    const int n = 6, w = 160, h = 120;
    ARVideoWriter *writer = arVideoWriterOpen((dir / "clip.mp4").c_str(), w, h, 25);
    ASSERT_NE(writer, nullptr);
    std::vector<std::vector<ARUint8>> frames;
    for (int k = 0; k < n; ++k) {
        std::vector<ARUint8> f(w * h * 3);
        for (int i = 0; i < w * h; ++i)
            for (int c = 0; c < 3; ++c) f[i * 3 + c] = static_cast<ARUint8>(40 + (i % w) / 2 + c * 30 + k * 10);
        ASSERT_EQ(arVideoWriterWrite(writer, f.data()), 0);
        frames.push_back(f);
    }
    ASSERT_EQ(arVideoWriterClose(writer), 0);

    // Set before opening. The configuration names no pacing, and play-once is what makes each
    // frame arrive in turn for the comparison below.
    arVideoSetPlayOnce(1);
    ASSERT_EQ(arVideoOpen(config("clip.xml", "<file path=\"clip.mp4\"/>").c_str()), 0);
    int x = 0, y = 0, count = 0;
    double fps = 0;
    arVideoInqSize(&x, &y);
    arVideoInqFrameRate(&fps);
    arVideoInqFrameCount(&count);
    EXPECT_EQ(x, w);
    EXPECT_EQ(y, h);
    EXPECT_NEAR(fps, 25, 1e-6);
    EXPECT_EQ(count, n);
    ASSERT_EQ(arVideoCapStart(), 0);
    for (int k = 0; k < n; ++k) {
        ARUint8 *img = waitFrame();
        ASSERT_NE(img, nullptr) << "frame " << k;
        double diff = 0;
        for (int i = 0; i < w * h * 3; ++i) diff += std::abs(img[i] - frames[k][i]);
        // Frames are 10 apart in every byte, so a mean difference under 4 also shows that the
        // right frame came.
        EXPECT_LT(diff / (w * h * 3), 4.0) << "frame " << k;
        arVideoCapNext();
    }
}

// A tool that processes a recording takes every frame once, however the
// configuration paces it, and learns when the last one has come.
TEST_F(ArVideo, PlayOnceDeliversEveryFrameOnceAndSaysWhenItEnds) {
    writeSequence(6);
    fs::remove(dir / "frames" / "frame_0004.png"); // the sequence ends at the gap
    arVideoSetPlayOnce(1);
    // Realtime pacing could drop frames and looping would never end; play-once has to override
    // both.
    ASSERT_EQ(arVideoOpen(sequenceConfig("fps=\"12\" pacing=\"realtime\" loop=\"true\"").c_str()), 0);
    int count = 0;
    double fps = 0;
    EXPECT_EQ(arVideoInqFrameCount(&count), 0);
    // Images 0 to 3 count. Image 5 is still on disk but lies beyond the gap left by removing 4.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(arVideoInqFrameRate(&fps), 0);
    EXPECT_EQ(fps, 12);
    EXPECT_EQ(arVideoInqLive(), 0);
    ASSERT_EQ(arVideoCapStart(), 0);
    std::vector<int> seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The end may be reported only after the last frame has been taken; reported sooner, it would
    // stop this loop with a frame undelivered. The deadline turns a missing report into failed
    // checks instead of a hang.
    while (arVideoInqEnded() == 0 && std::chrono::steady_clock::now() < deadline) {
        if (ARUint8 *img = arVideoGetImage()) {
            seen.push_back(frameIndex(img, 6));
            arVideoCapNext();
        } else {
            arVideoWaitImage(10); // until the next frame is ready, or a little while
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(arVideoInqEnded(), 1);
    EXPECT_EQ(arVideoGetImage(), nullptr);
    ASSERT_EQ(arVideoClose(), 0);

    // A failing source ends differently.
    ::testing::internal::CaptureStderr();
    // Two frames are delivered and then the source fails, well before the gap at 4, so the end
    // seen here cannot be the normal one.
    ASSERT_EQ(arVideoOpen(sequenceConfig("failAfter=\"2\"").c_str()), 0);
    ASSERT_EQ(arVideoCapStart(), 0);
    int taken = 0;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (arVideoInqEnded() == 0 && std::chrono::steady_clock::now() < deadline) {
        if (arVideoGetImage()) {
            taken++;
            arVideoCapNext();
        } else {
            arVideoWaitImage(10); // until the next frame is ready, or a little while
        }
    }
    EXPECT_EQ(taken, 2);
    // 1 stands for a source that ran out, 2 for one that failed, so a tool can tell a complete
    // recording from a broken one.
    EXPECT_EQ(arVideoInqEnded(), 2);
    // Closing comes before the captured text is read, so the capture thread's message is already
    // in it.
    ASSERT_EQ(arVideoClose(), 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("stopped delivering frames"), std::string::npos);
}

TEST_F(ArVideo, ConfigurationNamedByEnvironmentOrWithBackslash) {
    writeSequence(1);
    config("sub/one.xml", "<sequence path=\"../frames/frame_%04d.png\" pacing=\"fast\"/>");
    fs::path old = fs::current_path();
    // The names in the table are relative, so they only resolve with the work directory as the
    // current one. The setting belongs to the whole process and is put back at the end.
    fs::current_path(dir);
    struct Case {
        const char *env; // null: unset
        const char *arg;
        int result;
    } cases[] = {
        {nullptr, "sub\\one.xml", 0},
        {nullptr, "sub/one.xml", 0},
        {"sub/one.xml", "missing.xml", 0},
        {"sub\\one.xml", nullptr, 0},
        {"", "sub/one.xml", 0},
        {"missing.xml", "sub/one.xml", -1},
    };
    // Together the rows fix the rules for choosing a name: a non-empty variable wins over the
    // argument, an empty one counts as unset, a backslash works as a separator, and a variable
    // naming a missing file fails without falling back to the argument.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " / " + (c.arg ? c.arg : "(null)"));
        if (c.env) setenv("ARVIDEO_CONFIG", c.env, 1);
        else unsetenv("ARVIDEO_CONFIG");
        ::testing::internal::CaptureStderr();
        // The argument is null in one row, which is allowed there because the variable supplies
        // the name.
        int rc = arVideoOpen(c.arg);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, c.result) << err;
        if (rc == 0) {
            arVideoCapStart();
            ARUint8 *img = waitFrame();
            ASSERT_NE(img, nullptr);
            EXPECT_EQ(frameIndex(img, 1), 0);
            arVideoClose();
        } else {
            EXPECT_NE(err.find("missing.xml"), std::string::npos) << err;
        }
    }
    fs::current_path(old);
}

TEST_F(ArVideo, OpenFailuresSayWhichFileOrDeviceAndWhy) {
    writeSequence(1);
    struct Case {
        const char *name;
        const char *text;  // config file contents; null: the file is not written
        const char *names; // stderr must contain these two
        const char *why;
    } cases[] = {
        {"none.xml", nullptr, "none.xml", "No such file"},
        {"bad.xml", "<video><camera device=\"0\"</video>", "bad.xml", "well-formed"},
        {"root.xml", "<videos><camera/></videos>", "root.xml", "<video>"},
        {"empty.xml", "<video></video>", "empty.xml", "no source"},
        {"two.xml", "<video><camera/><camera/></video>", "two.xml", "exactly one"},
        {"kind.xml", "<video><webcam/></video>", "kind.xml", "unknown source <webcam>"},
        {"typo.xml", "<video><camera widht=\"640\"/></video>", "typo.xml", "widht"},
        {"num.xml", "<video><camera width=\"big\"/></video>", "num.xml", "width"},
        {"pace.xml", "<video><file path=\"a.avi\" pacing=\"slow\"/></video>", "pace.xml", "pacing"},
        {"nofile.xml", "<video><file path=\"gone.avi\"/></video>", "gone.avi", "No such file"},
        {"notvideo.xml", "<video><file path=\"notvideo.xml\"/></video>", "notvideo.xml", "video file"},
        {"noseq.xml", "<video><sequence path=\"none/f_%04d.png\"/></video>", "none/f_0000.png", "no first image"},
        {"fmt.xml", "<video><sequence path=\"f_%s%n.png\"/></video>", "fmt.xml", "number pattern"},
        {"fmt2.xml", "<video><sequence path=\"f_%04d_%d.png\"/></video>", "fmt2.xml", "number pattern"},
        {"dir.xml", "<video><file path=\"frames\"/></video>", "frames", "not a regular file"},
        {"devfile.xml", "<video><file path=\"/dev/zero\"/></video>", "/dev/zero", "not a regular file"},
        {"big.xml", "<video><file path=\"a.avi\" width=\"5000\" height=\"10\"/></video>", "big.xml", "4096"},
        {"half.xml", "<video><file path=\"a.avi\" width=\"50\"/></video>", "half.xml", "both width and height"},
        {"flag.xml", "<video><file path=\"a.avi\" loop=\"maybe\"/></video>", "flag.xml", "true or false"},
        {"hugeidx.xml", "<video><camera device=\"12345678901234567890\"/></video>", "hugeidx.xml", "out of range"},
        {"regcam.xml", "<video><camera device=\"bad.xml\"/></video>", "bad.xml", "not a device"},
        {"dev.xml", "<video><camera device=\"/dev/video57\"/></video>", "/dev/video57", "no such device"},
        {"index.xml", "<video><camera device=\"58\"/></video>", "/dev/video58", "no such device"},
        {"notcam.xml", "<video><camera device=\"/dev/null\"/></video>", "/dev/null", "V4L2"},
    };
    // The order of the rows matters: regcam.xml names bad.xml as its device, and that file exists
    // only because an earlier row wrote it. Likewise notvideo.xml names itself as the video, and
    // dir.xml uses the frames directory made above.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path p = dir / c.name;
        if (c.text) writeText(p, c.text);
        ::testing::internal::CaptureStderr();
        // Timed because some sources could block or never end, such as /dev/zero, which supplies
        // bytes without limit.
        auto start = std::chrono::steady_clock::now();
        int rc = arVideoOpen(p.c_str());
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, -1);
        EXPECT_LT(seconds, 5.0) << "a failing open must not hang";
        EXPECT_NE(err.find(c.names), std::string::npos) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        // Searching backwards from position 0 can match only at the very start, so this checks the
        // prefix.
        EXPECT_EQ(err.rfind("arVideoOpen(): ", 0), 0u) << err;
        // Exactly one newline means one message per failure, with no extra lines from the
        // libraries underneath.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(arVideoInqSize(nullptr, nullptr), -1) << "nothing is left open";
    }
    // A good configuration still opens after all that.
    EXPECT_EQ(arVideoOpen(sequenceConfig("").c_str()), 0);
}

TEST_F(ArVideo, SecondOpenFailsAndTheFirstStaysUsable) {
    writeSequence(2);
    std::string cfg = sequenceConfig("pacing=\"fast\"");
    ASSERT_EQ(arVideoOpen(cfg.c_str()), 0);
    ::testing::internal::CaptureStderr();
    // The refused call must not disturb the open source: frame 0 is still the first one delivered
    // below.
    EXPECT_EQ(arVideoOpen(cfg.c_str()), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("already open"), std::string::npos);
    ASSERT_EQ(arVideoCapStart(), 0);
    ARUint8 *img = waitFrame();
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(frameIndex(img, 2), 0);
    EXPECT_EQ(arVideoClose(), 0);
    EXPECT_EQ(arVideoOpen(cfg.c_str()), 0) << "open again after close";
}

TEST_F(ArVideo, CallsWithNothingOpenFail) {
    // The value 7 is a marker: a failing query must leave the caller's variables as they were.
    int x = 7, y = 7;
    EXPECT_EQ(arVideoInqSize(&x, &y), -1);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(arVideoCapStart(), -1);
    EXPECT_EQ(arVideoGetImage(), nullptr);
    EXPECT_EQ(arVideoWaitImage(10), -1);
    EXPECT_EQ(arVideoCapNext(), -1);
    EXPECT_EQ(arVideoCapStop(), -1);
    EXPECT_EQ(arVideoClose(), -1);
    double fps = 7;
    EXPECT_EQ(arVideoInqFrameRate(&fps), -1);
    EXPECT_EQ(fps, 7);
    EXPECT_EQ(arVideoInqFrameCount(&x), -1);
    EXPECT_EQ(arVideoInqLive(), -1);
    EXPECT_EQ(arVideoInqEnded(), -1);
    EXPECT_EQ(arVideoWriterWrite(nullptr, nullptr), -1);
    EXPECT_EQ(arVideoWriterClose(nullptr), -1);
}

TEST_F(ArVideo, SourceFailingMidRunStopsAndSaysSoOnce) {
    writeSequence(5);
    // The source would loop over its five images for ever, so only failAfter can stop it, after
    // frames 0 to 2.
    ASSERT_EQ(arVideoOpen(sequenceConfig("pacing=\"fast\" loop=\"true\" failAfter=\"3\"").c_str()), 0);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(arVideoCapStart(), 0);
    for (int k = 0; k < 3; ++k) {
        ARUint8 *img = waitFrame();
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(frameIndex(img, 5), k);
        arVideoCapNext();
    }
    ASSERT_TRUE(waitUntil(captureEnded)) << "the source fails";
    EXPECT_EQ(arVideoGetImage(), nullptr);
    // Stopping succeeds even though the thread has already ended by itself.
    EXPECT_EQ(arVideoCapStop(), 0);
    EXPECT_EQ(arVideoCapStart(), 0) << "starting again is allowed, but stays silent";
    ASSERT_TRUE(waitUntil(captureEnded)) << "a failed source stops again at once";
    EXPECT_EQ(arVideoGetImage(), nullptr);
    EXPECT_EQ(arVideoClose(), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    // The capture covers both starts, so a single newline shows that the restart added no second
    // message.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("stopped delivering frames"), std::string::npos) << err;
    EXPECT_NE(err.find("frame_%04d.png"), std::string::npos) << err;
}

TEST_F(ArVideo, DispOptionDescribesTheConfiguration) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(arVideoDispOption(), 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    // Checks only that each word appears somewhere in the text. An element or attribute added to
    // the configuration has to be added to this list by hand.
    for (const char *word : {"<video>", "<camera", "<file", "<sequence", "device=", "width=", "fps=", "flipH=",
                             "flipV=", "loop=", "pacing=", "realtime", "fast", "failAfter=", "ARVIDEO_CONFIG",
                             "Examples:"})
        EXPECT_NE(out.find(word), std::string::npos) << word;
}

TEST_F(ArVideo, WriterRejectsBadArguments) {
    // Each row breaks one rule: empty path, zero width, zero rate, a pattern that is not a number,
    // two number patterns, a missing directory, and an odd width for MP4.
    struct Case {
        const char *path;
        int w, h;
        double fps;
    } cases[] = {
        {"", 10, 10, 30},       {"x.avi", 0, 10, 30},         {"x.avi", 10, 10, 0},
        {"f_%s.png", 10, 10, 30}, {"f_%d_%d.png", 10, 10, 30}, {"nodir/x.avi", 10, 10, 30},
        {"odd.mp4", 11, 10, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        ::testing::internal::CaptureStderr();
        // The empty path is passed on unchanged; joined to the work directory it would become a
        // real path and the case would be lost.
        std::string path = *c.path ? (dir / c.path).string() : std::string();
        ARVideoWriter *w = arVideoWriterOpen(path.c_str(), c.w, c.h, c.fps);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(w, nullptr);
        EXPECT_NE(err.find("arVideoWriterOpen(): "), std::string::npos) << err;
        // Normally passes null, which the writer answers with -1. It matters when an open
        // unexpectedly succeeds, as the writer is then released.
        arVideoWriterClose(w);
    }
}

} // namespace
