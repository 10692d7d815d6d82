// fenlow-render as its users run it: a real process in a folder laid out
// like Fenlow's, on clips rendered with known marker poses. The masks in
// the frames it writes must cover the screen boxes that the true poses
// project, as the end-to-end test demands of the window; every input frame
// must come out once, in order.
#include "case_names.h"
#include "face_photo.h"
#include "registration.h"
#include "support.h"

#include <face/facetracker.h>
#include <unistd.h>

#include <ar/arimage.h>
#include <arvideo/arvideo.h>
#include <arvideo/arvideo_writer.h>
#include <scene/scene.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

const int kWidth = 640, kHeight = 480;

// The clip: the face marker (0) and the head marker (3) move across the
// view for five frames, then four frames show neither.
const int kMarkedFrames = 5, kClipFrames = 9;

struct ClipPoses {
    double face[kMarkedFrames][3][4];
    double head[kMarkedFrames][3][4];
};

ClipPoses clipPoses(const ARParam &cam)
{
    ClipPoses p;
    for (int f = 0; f < kMarkedFrames; f++) {
        scenePoseAt(cam, 160 + 14 * f, 320 - 4 * f, 900, 10, 0, 2 * f, p.face[f]);
        scenePoseAt(cam, 470 - 12 * f, 290 + 5 * f, 1000, 25, 60, -10 + 3 * f, p.head[f]);
    }
    return p;
}

std::vector<std::vector<unsigned char>> clipFrames(const ARParam &cam, const ClipPoses &p)
{
    std::vector<std::vector<unsigned char>> frames;
    for (int f = 0; f < kClipFrames; f++) {
        std::vector<Placed> markers;
        if (f < kMarkedFrames) {
            Placed face{0, {}}, head{3, {}};
            memcpy(face.pose, p.face[f], sizeof face.pose);
            memcpy(head.pose, p.head[f], sizeof head.pose);
            markers = {face, head};
        }
        frames.push_back(renderFrame(cam, markers));
    }
    return frames;
}

std::string frameName(const std::string &folder, int index)
{
    char name[32];
    snprintf(name, sizeof name, "/frame_%04d.png", index);
    return folder + name;
}

void writeFolder(const std::string &folder, const std::vector<std::vector<unsigned char>> &frames)
{
    fs::create_directories(folder);
    for (size_t f = 0; f < frames.size(); f++)
        ASSERT_EQ(arUtilImageSave(frameName(folder, (int)f).c_str(), frames[f].data(), kWidth, kHeight), 0);
}

void writeVideo(const std::string &path, const std::vector<std::vector<unsigned char>> &frames, double fps)
{
    ARVideoWriter *writer = arVideoWriterOpen(path.c_str(), kWidth, kHeight, fps);
    ASSERT_NE(writer, nullptr);
    for (const auto &frame : frames) ASSERT_EQ(arVideoWriterWrite(writer, frame.data()), 0);
    arVideoWriterClose(writer);
}

// The frames of a PNG folder fenlow-render wrote, in order.
std::vector<Shot> readFolder(const std::string &folder)
{
    std::vector<Shot> shots;
    for (int f = 0; fs::exists(frameName(folder, f)); f++) shots.push_back(loadShot(frameName(folder, f)));
    return shots;
}

// A video read back through the video library: its frames, size and rate.
struct Clip {
    std::vector<Shot> frames;
    int width = 0, height = 0;
    double fps = 0;
};
Clip readVideo(const std::string &path)
{
    Clip clip;
    const std::string config = path + ".xml";
    writeText(config, "<video><file path=\"" + fs::path(path).filename().string() + "\"/></video>\n");
    arVideoSetPlayOnce(1);
    if (arVideoOpen(config.c_str()) != 0) return clip;
    arVideoInqSize(&clip.width, &clip.height);
    arVideoInqFrameRate(&clip.fps);
    arVideoCapStart();
    const auto start = std::chrono::steady_clock::now();
    while (arVideoInqEnded() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        ARUint8 *image = arVideoGetImage();
        if (!image) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        Shot shot;
        shot.width = clip.width;
        shot.height = clip.height;
        shot.bgr.assign(image, image + (size_t)clip.width * clip.height * 3);
        clip.frames.push_back(shot);
        arVideoCapNext();
    }
    arVideoCapStop();
    arVideoClose();
    return clip;
}

// Leftovers of an unfinished output anywhere in the folder.
std::vector<std::string> partialOutputs(const std::string &dir)
{
    std::vector<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        if (entry.path().filename().string().find(".part-") != std::string::npos) found.push_back(entry.path());
    return found;
}

// A folder laid out like Fenlow's (the shipped Data/, the face pictures,
// the first a plain green one), the clip in it as a folder of numbered
// images, and an X server of the suite's own.
class Render : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        display = startPrivateDisplay();
        cam = shippedCamera();
        poses = clipPoses(cam);
        dir = makeScratchDir("render");
        const fs::path run(FENLOW_RUN_DIR);
        fs::copy(run / "Data", fs::path(dir) / "Data", fs::copy_options::recursive);
        for (const char *face : {"miradon.bmp", "sollet.bmp"}) fs::copy(run / face, fs::path(dir) / face);
        writeText(dir + "/corvel.bmp", greenFacePicture());
        frames = clipFrames(cam, poses);
        writeFolder(dir + "/clip", frames);
    }
    static void TearDownTestSuite() { stopPrivateDisplay(display); }
    void SetUp() override { ASSERT_FALSE(display.name.empty()); }

    static ProcessResult render(const std::vector<std::string> &args, const std::string &runIn = "",
                                void (*whileRunning)(int, void *) = nullptr, void *data = nullptr)
    {
        std::vector<std::string> argv = {RENDER_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions options;
        options.dir = runIn.empty() ? dir : runIn;
        options.env["DISPLAY"] = display.name;
        options.timeoutSeconds = 300;
        options.whileRunning = whileRunning;
        options.data = data;
        return runProcess(argv, options);
    }

    static PrivateDisplay display;
    static ARParam cam;
    static ClipPoses poses;
    static std::string dir;
    static std::vector<std::vector<unsigned char>> frames;
};
PrivateDisplay Render::display;
ARParam Render::cam;
ClipPoses Render::poses;
std::string Render::dir;
std::vector<std::vector<unsigned char>> Render::frames;

// What a mode draws on the clip.
enum class Expect { Relief, FlatRelief, HeadWhileSeen, HeadKept };

struct ModeCase {
    const char *what;
    std::vector<std::string> options;
    const char *input;  // the clip as a folder, or a configuration playing it
    int width, height;  // of the output (the clip's own when 0)
    Expect expect;
};

void PrintTo(const ModeCase &c, std::ostream *os)
{
    *os << c.what;
}

class RenderModes : public Render, public testing::WithParamInterface<ModeCase> {};

TEST_P(RenderModes, MasksCoverTheBoxesTheTruePosesProject)
{
    const ModeCase &c = GetParam();
    // Played as the program would play it, in a loop at the source's
    // pace; the tool takes every frame once, as fast as it goes.
    writeText(dir + "/clip.xml",
              "<video><sequence path=\"clip/frame_%04d.png\" pacing=\"realtime\" loop=\"true\"/></video>\n");
    const std::string out = std::string("out-") + caseName(testing::TestParamInfo<ModeCase>(c, 0));
    std::vector<std::string> args = {c.input, "-o", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult result = render(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("9/9 frames"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("frames/s"), std::string::npos);
    EXPECT_NE(result.err.find("left"), std::string::npos);

    const std::vector<Shot> shots = readFolder(dir + "/" + out);
    ASSERT_EQ(shots.size(), (size_t)kClipFrames) << "every input frame once";
    const int w = c.width ? c.width : kWidth, h = c.height ? c.height : kHeight;
    const bool relief = c.expect == Expect::Relief || c.expect == Expect::FlatRelief;
    for (int f = 0; f < kClipFrames; f++) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const Shot &shot = shots[f];
        ASSERT_EQ(shot.width, w);
        ASSERT_EQ(shot.height, h);
        const Box green = findPixels(shot, h, isGreen), head = findPixels(shot, h, isHead);
        if (f == 0) {
            // Both markers are new: posed afresh, nothing drawn yet.
            EXPECT_LT(green.count + head.count, 20);
        } else if (f < kMarkedFrames) {
            // Tracked: each frame's mask on that frame's pose.
            if (relief) {
                expectBoxNear(green, expectedRelief(cam, poses.face[f], w, h, c.expect == Expect::FlatRelief), 2.0);
                EXPECT_LT(head.count, 20);
            } else {
                expectBoxNear(head, expectedHead(cam, poses.head[f], w, h), 2.0);
                EXPECT_LT(green.count, 20) << "no relief in a cartoon mode";
            }
        } else if (f == kClipFrames - 1) {
            // The markers are long gone: only "Permanent Mask" keeps the
            // head, where it was last drawn.
            if (c.expect == Expect::HeadKept) {
                expectBoxNear(head, expectedHead(cam, poses.head[kMarkedFrames - 1], w, h), 2.0);
            } else {
                EXPECT_LT(head.count + green.count, 20);
            }
        }
    }
    // The clip tells a flat relief from a 3-D one.
    if (relief) {
        const Box flat = expectedRelief(cam, poses.face[2], w, h, true), full = expectedRelief(cam, poses.face[2], w, h);
        EXPECT_GT(std::max({std::abs(flat.x0 - full.x0), std::abs(flat.x1 - full.x1), std::abs(flat.y0 - full.y0),
                            std::abs(flat.y1 - full.y1)}),
                  4.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachMode, RenderModes,
    testing::Values(ModeCase{"realface 3-D from a folder", {}, "clip", 0, 0, Expect::Relief},
                    ModeCase{"realface flat from a configuration", {"--flat"}, "clip.xml", 0, 0, Expect::FlatRelief},
                    ModeCase{"animated at half size", {"--mode", "animated", "--size", "320x240"}, "clip", 320, 240,
                             Expect::HeadWhileSeen},
                    ModeCase{"permanent", {"--mode", "permanent", "--expression", "neutral"}, "clip", 0, 0,
                             Expect::HeadKept}),
    caseName<ModeCase>);

// Any output size: the picture keeps the camera's shape, centred, with
// black bars on the sides it does not fill; the masks stay on their
// markers. A size that does not fit the display is refused at once.
TEST_F(Render, AnySizeKeepsThePictureInShape)
{
    struct Size {
        int width, height;
    } sizes[] = {{640, 360}, {320, 200}, {300, 300}};
    for (const Size &size : sizes) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        SCOPED_TRACE(name);
        ProcessResult result = render({"clip", "-o", "out-" + name, "--mode", "animated", "--size", name});
        ASSERT_EQ(result.status, 0) << result.err;
        const std::vector<Shot> shots = readFolder(dir + "/out-" + name);
        ASSERT_EQ(shots.size(), (size_t)kClipFrames);
        // The largest rectangle of the camera's shape, centred.
        int viewWidth = size.width, viewHeight = size.height;
        if (size.width * kHeight > size.height * kWidth) viewWidth = (size.height * kWidth + kHeight / 2) / kHeight;
        else viewHeight = (size.width * kHeight + kWidth / 2) / kWidth;
        const int left = (size.width - viewWidth) / 2, top = size.height - viewHeight - (size.height - viewHeight) / 2;
        for (int f = 1; f < kMarkedFrames; f++) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const Shot &shot = shots[f];
            ASSERT_EQ(shot.width, size.width);
            ASSERT_EQ(shot.height, size.height);
            int lit = 0;
            for (int y = 0; y < size.height; y++) {
                for (int x = 0; x < size.width; x++) {
                    const bool bar = x < left || x >= left + viewWidth || y < top || y >= top + viewHeight;
                    const unsigned char *p = &shot.bgr[((size_t)y * size.width + x) * 3];
                    if (bar && p[0] + p[1] + p[2] > 30) lit++;
                }
            }
            EXPECT_EQ(lit, 0) << "the bars are black";
            Box expected = expectedHead(cam, poses.head[f], viewWidth, viewHeight);
            expected.x0 += left;
            expected.x1 += left;
            expected.y0 += top;
            expected.y1 += top;
            expectBoxNear(findPixels(shot, size.height, isHead), expected, 2.0);
        }
    }
    ProcessResult result = render({"clip", "-o", "out-huge", "--size", "4000x3000"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("--size 4000x3000 does not fit the display"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir + "/out-huge"));
}

TEST_F(Render, ExpressionBendsTheMouth)
{
    Placed mouth{5, {}};
    scenePoseAt(cam, 320, 330, 600, 0, 0, 0, mouth.pose);
    writeFolder(dir + "/mouth", {renderFrame(cam, {mouth}), renderFrame(cam, {mouth}), renderFrame(cam, {mouth})});
    Box lips[2];
    const char *expressions[2] = {"sad", "happy"};
    for (int e = 0; e < 2; e++) {
        const std::string out = std::string("mouth-") + expressions[e];
        ProcessResult result = render({"mouth", "-o", out, "--mode", "animated", "--expression", expressions[e]});
        ASSERT_EQ(result.status, 0) << result.err;
        std::vector<Shot> shots = readFolder(dir + "/" + out);
        ASSERT_EQ(shots.size(), 3u);
        lips[e] = findPixels(shots[2], kHeight, isLip);
        ASSERT_GT(lips[e].count, 50);
    }
    // Smiling corners sit higher: the lips rise on the whole.
    EXPECT_LT(lips[1].meanY(), lips[0].meanY() - 1.0);
}

// Videos in and out: an MJPG clip at 25 frames a second to an MP4, the
// folder (30 frames a second) to an AVI.
TEST_F(Render, VideosKeepTheInputsFrameRate)
{
    writeVideo(dir + "/clip.avi", frames, 25);
    struct Row {
        const char *input, *output;
        double fps;
    };
    for (const Row &row : {Row{"clip.avi", "clip.mp4", 25}, Row{"clip", "clip-out.avi", 30}}) {
        SCOPED_TRACE(row.output);
        ProcessResult result = render({row.input, "-o", row.output, "--mode", "animated"});
        ASSERT_EQ(result.status, 0) << result.err;
        Clip clip = readVideo(dir + "/" + row.output);
        EXPECT_EQ(clip.width, kWidth);
        EXPECT_EQ(clip.height, kHeight);
        EXPECT_NEAR(clip.fps, row.fps, 0.01);
        ASSERT_EQ(clip.frames.size(), (size_t)kClipFrames);
        // Compression blurs the edges a little.
        expectBoxNear(findPixels(clip.frames[3], kHeight, isHead), expectedHead(cam, poses.head[3], kWidth, kHeight),
                      4.0);
    }
    EXPECT_TRUE(partialOutputs(dir).empty());
}

// A video file cut short: the frames before the cut are rendered and kept,
// and the shortfall is reported.
TEST_F(Render, CutShortInputKeepsTheFramesItHas)
{
    std::vector<std::vector<unsigned char>> long_;
    for (int i = 0; i < 4; i++) long_.insert(long_.end(), frames.begin(), frames.end());
    const std::string path = dir + "/cut.avi";
    writeVideo(path, long_, 25);
    fs::resize_file(path, fs::file_size(path) / 2);

    ProcessResult result = render({"cut.avi", "-o", "cut-out", "--mode", "animated"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<Shot> shots = readFolder(dir + "/cut-out");
    ASSERT_GT(shots.size(), 5u);
    ASSERT_LT(shots.size(), long_.size());
    const std::string report = "input \"cut.avi\" ended after " + std::to_string(shots.size()) + " of the " +
                               std::to_string(long_.size()) + " frames it announces";
    EXPECT_NE(result.err.find(report), std::string::npos) << result.err;
    // Still every frame in order: the clip's second frame, tracked.
    expectBoxNear(findPixels(shots[3], kHeight, isHead), expectedHead(cam, poses.head[3], kWidth, kHeight), 2.0);
}

// Ctrl-C in the middle: nothing is left under the output's name, and no
// unfinished output either.
TEST_F(Render, InterruptedRunLeavesNothing)
{
    const std::string many = dir + "/many";
    fs::create_directories(many);
    for (int f = 0; f < 300; f++) fs::create_hard_link(frameName(dir + "/clip", f % kClipFrames), frameName(many, f));
    struct Watch {
        std::string dir;
        bool sent = false;
    } watch{dir};
    ProcessResult result = render({"many", "-o", "many-out", "--mode", "animated"}, "",
                                  [](int pid, void *data) {
                                      Watch &w = *static_cast<Watch *>(data);
                                      const std::string partial = w.dir + "/many-out.part-" + std::to_string(pid);
                                      const auto start = std::chrono::steady_clock::now();
                                      while (std::chrono::steady_clock::now() - start < std::chrono::seconds(240)) {
                                          std::error_code ec;
                                          if (fs::exists(frameName(partial, 1), ec)) {
                                              kill(pid, SIGINT);
                                              w.sent = true;
                                              return;
                                          }
                                          std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                      }
                                  },
                                  &watch);
    ASSERT_TRUE(watch.sent) << "no frame was written: " << result.err;
    EXPECT_EQ(result.status, 128 + SIGINT) << result.err;
    EXPECT_NE(result.err.find("interrupted; nothing written"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir + "/many-out"));
    EXPECT_TRUE(partialOutputs(dir).empty());
}

// Without a display it brings an X server of its own.
TEST_F(Render, RunsWithoutADisplay)
{
    std::vector<std::string> argv = {RENDER_EXE, "clip", "-o", "headless", "--mode", "permanent"};
    ProcessOptions options;
    options.dir = dir;
    options.env["DISPLAY"] = "";
    options.timeoutSeconds = 300;
    ProcessResult result = runProcess(argv, options);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<Shot> shots = readFolder(dir + "/headless");
    ASSERT_EQ(shots.size(), (size_t)kClipFrames);
    expectBoxNear(findPixels(shots[2], kHeight, isHead), expectedHead(cam, poses.head[2], kWidth, kHeight), 2.0);
}

// --faces: the portrait in every frame wears marker 0's (green) relief once
// the tracker has found it, and the cartoon in "Animated Mask"; without the
// face model the tool says which package brings it and writes nothing.
TEST_F(Render, FacesWearTheMasks)
{
    if (access(FACE_MODEL_DEFAULT_PATH, R_OK) != 0) GTEST_SKIP() << "no face model (package libdlib-data)";
    std::vector<unsigned char> frame = renderFrame(cam, {});
    const Photo photo = testPhoto();
    ASSERT_GT(photo.width, 0);
    const int x0 = 200, y0 = 120;
    for (int y = 0; y < photo.height; y++)
        std::copy(photo.at(0, y), photo.at(0, y) + photo.width * 3, &frame[((size_t)(y0 + y) * kWidth + x0) * 3]);
    writeFolder(dir + "/portrait", std::vector<std::vector<unsigned char>>(8, frame));
    for (const char *mode : {"realface", "animated"}) {
        SCOPED_TRACE(mode);
        const std::string out = std::string("faces-") + mode;
        ProcessResult result = render({"portrait", "-o", out, "--faces", "--mode", mode});
        ASSERT_EQ(result.status, 0) << result.err;
        const std::vector<Shot> shots = readFolder(dir + "/" + out);
        ASSERT_EQ(shots.size(), 8u);
        // The relief's green, or the cartoon's blue crown (the photo has
        // skin of its own).
        const Box mask = findPixels(shots.back(), kHeight, mode[0] == 'r' ? isGreen : [](const unsigned char *p) {
            return p[0] > 170 && p[0] - p[1] > 100 && p[0] - p[2] > 100;
        });
        EXPECT_GT(mask.count, 2000);
        // On the face: across the photo's eyes, the relief down past the
        // mouth, the crown above the eyes.
        EXPECT_LT(mask.x0, x0 + 93);
        EXPECT_GT(mask.x1, x0 + 137);
        EXPECT_LT(mask.y0, y0 + 100);
        if (mode[0] == 'r') {
            EXPECT_GT(mask.y1, y0 + 145);
        }
    }

    std::vector<std::string> argv = {RENDER_EXE, "portrait", "-o", "faces-no-model", "--faces"};
    ProcessOptions options;
    options.dir = dir;
    options.env["DISPLAY"] = display.name;
    options.env["FENLOW_FACE_MODEL"] = dir + "/no-such-model.dat";
    options.timeoutSeconds = 300;
    ProcessResult result = runProcess(argv, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("fenlow-render: --faces: the face mode cannot start:\n", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("libdlib-data"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir + "/faces-no-model"));
    EXPECT_TRUE(partialOutputs(dir).empty());
}

TEST_F(Render, HelpShowsTheUsage)
{
    ProcessResult result = render({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("Usage: fenlow-render INPUT -o OUTPUT", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("--expression"), std::string::npos);
}

// Bad input: a message naming what is wrong, a non-zero status, and
// nothing under the output's name.
struct FailureCase {
    const char *what;
    std::vector<std::string> args;
    const char *runIn;  // a folder of the scratch folder ("" for itself)
    int status;
    const char *message;
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.what;
}

class RenderFailures : public Render, public testing::WithParamInterface<FailureCase> {
protected:
    static void SetUpTestSuite()
    {
        Render::SetUpTestSuite();
        writeText(dir + "/garbage.avi", "not a video\n");
        writeText(dir + "/afile", "x\n");
        fs::create_directories(dir + "/empty");
        writeText(dir + "/full/keep.txt", "keep\n");
        writeText(dir + "/Data/missing_pattern", "1\nface\nData/patt.missing\n80.0\n0.0 0.0\n");
        writeText(dir + "/Data/short_list", "2\nface\nData/patt.corvel\n80.0\n0.0 0.0\n");
        writeText(dir + "/fails.xml", "<video><sequence path=\"clip/frame_%04d.png\" failAfter=\"3\"/></video>\n");
        // A folder with Data/ but no face pictures, and one with nothing.
        fs::create_directories(dir + "/bare");
        fs::copy(dir + "/Data", dir + "/bare/Data", fs::copy_options::recursive);
        fs::create_directories(dir + "/nothing");
    }
};

TEST_P(RenderFailures, SaysWhatIsWrongAndWritesNothing)
{
    const FailureCase &c = GetParam();
    ProcessResult result = render(c.args, std::string(c.runIn).empty() ? "" : dir + "/" + c.runIn);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.err.rfind("fenlow-render: ", 0), 0u) << result.err;
    for (size_t i = 0; i + 1 < c.args.size(); i++) {
        if (c.args[i] != "-o") continue;
        const std::string out = dir + "/" + c.runIn + "/" + c.args[i + 1];
        if (c.args[i + 1] != "full/") {
            EXPECT_FALSE(fs::exists(out)) << out;
        }
    }
    EXPECT_TRUE(partialOutputs(dir).empty());
    EXPECT_EQ(readText(dir + "/full/keep.txt"), "keep\n");
}

INSTANTIATE_TEST_SUITE_P(
    EachFailure, RenderFailures,
    testing::Values(
        FailureCase{"missing input", {"nothing.avi", "-o", "out.mp4"}, "", 1,
                    "cannot read input \"nothing.avi\": No such file or directory"},
        FailureCase{"input not a video", {"garbage.avi", "-o", "out.mp4"}, "", 1, "\"garbage.avi\" is text, not"},
        FailureCase{"folder without numbered images", {"empty", "-o", "out.mp4"}, "", 1,
                    "input folder \"empty\" holds no numbered images"},
        FailureCase{"output in a missing folder", {"clip", "-o", "nowhere/out.mp4"}, "", 1,
                    "cannot write output \"nowhere/out.mp4\": No such file or directory"},
        FailureCase{"output under a file", {"clip", "-o", "afile/out.avi"}, "", 1,
                    "cannot write output \"afile/out.avi\": Not a directory"},
        FailureCase{"output folder not empty", {"clip", "-o", "full/"}, "", 1,
                    "cannot write output \"full/\": the folder exists and is not empty"},
        FailureCase{"unknown output kind", {"clip", "-o", "out.mkv"}, "", 2, "output \"out.mkv\": give a .mp4 or .avi"},
        FailureCase{"unknown mode", {"clip", "-o", "out", "--mode", "cubist"}, "", 2,
                    "--mode: \"cubist\" is not realface, animated or permanent (see --help)"},
        FailureCase{"unknown expression", {"clip", "-o", "out", "--mode", "animated", "--expression", "smug"}, "", 2,
                    "--expression: \"smug\" is not sad, angry, happy or neutral (see --help)"},
        FailureCase{"bad size", {"clip", "-o", "out", "--size", "640"}, "", 2, "--size: \"640\" is not WxH"},
        FailureCase{"odd size for MP4", {"clip", "-o", "out.mp4", "--size", "321x240"}, "", 2,
                    "an MP4 video needs an even width and height"},
        FailureCase{"expression in realface", {"clip", "-o", "out", "--expression", "happy"}, "", 2,
                    "--expression needs --mode animated or permanent"},
        FailureCase{"unknown option", {"clip", "-o", "out", "--fast"}, "", 2, "--fast"},
        FailureCase{"no output", {"clip"}, "", 2, "--output is required"},
        FailureCase{"missing camera file", {"clip", "-o", "out", "--camera", "nope.dat"}, "", 1,
                    "cannot open camera file \"nope.dat\": No such file or directory"},
        FailureCase{"bad camera file", {"clip", "-o", "out", "--camera", "afile"}, "", 1,
                    "camera file \"afile\" is not a camera parameter file"},
        FailureCase{"missing marker list", {"clip", "-o", "out", "--markers", "Data/nope"}, "", 1,
                    "cannot open marker list \"Data/nope\": No such file or directory"},
        FailureCase{"missing pattern file", {"clip", "-o", "out", "--markers", "Data/missing_pattern"}, "", 1,
                    "marker list \"Data/missing_pattern\", line 3: marker 0's pattern file Data/patt.missing cannot be "
                    "opened (No such file or directory)"},
        FailureCase{"marker list cut short", {"clip", "-o", "out", "--markers", "Data/short_list"}, "", 1,
                    "marker list \"Data/short_list\", line 5: the file ends after 1 of its 2 markers"},
        FailureCase{"missing face picture", {"../clip", "-o", "out"}, "bare", 1,
                    "cannot open face picture \"corvel.bmp\": No such file or directory (run fenlow-render in "
                    "Fenlow's folder"},
        FailureCase{"missing Data folder", {"../clip", "-o", "out", "--mode", "animated"}, "nothing", 1,
                    "cannot open camera file \"Data/camera_para.dat\": No such file or directory (run "
                    "fenlow-render in Fenlow's folder"},
        FailureCase{"input failing midway", {"fails.xml", "-o", "out"}, "", 1,
                    "input \"fails.xml\" failed after 3 frames; nothing written"}),
    caseName<FailureCase>);

} // namespace
