// Data files that fail the program: the marker list, a pattern file or the
// camera parameter file as a folder, empty or unreadable before start-up,
// markers listed with sizes no pose can be computed from, and the face
// picture deleted, cut short and restored while it runs.
#include "case_names.h"
#include "markers/designs.h"
#include "running.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Turns `path` into a folder, an empty file or a file nobody may read.
enum class Spoil { Folder, Empty, Unreadable };

void spoil(const std::string &path, Spoil how)
{
    remove(path.c_str());
    if (how == Spoil::Folder) {
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        writeText(path + "/inside", "2\n");
        return;
    }
    writeText(path, how == Spoil::Empty ? "" : "1\n");
    if (how == Spoil::Unreadable) {
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
    }
}

// Whether a file without read permission stops reading here (it does not
// for root).
bool permissionsStopReads(const std::string &dir)
{
    const std::string path = dir + "/probe";
    writeText(path, "x");
    chmod(path.c_str(), 0);
    FILE *file = fopen(path.c_str(), "r");
    if (file) fclose(file);
    remove(path.c_str());
    return file == nullptr;
}

struct FileCase {
    const char *what;
    const char *file;  // relative to the run folder
    Spoil how;
    std::string out;   // "camera" stands for cameraLines()
    std::string err;
    int status;
};

const std::string opening = "camera" + std::string(markerListOpening);
const std::string patternRead = opening + "About to load 1 Models\nRead in No.1 \n";
// A marker list that cannot be loaded fails like the rest: status -1 and
// a line saying where and why.
const std::string listFailed = "main(): Unable to load the marker list Data/object_data2";
// The camera file's fault, then one line on how to write a new one.
std::string cameraFailed(const char *why)
{
    const std::string tool = FENLOW_BINARY_DIR "/tools/camera/fenlow-camera";
    return std::string("setupCamera(): Error loading parameter file Data/camera_para.dat for camera.\n"
                       "main(): Unable to set up AR camera.\n"
                       "main(): Data/camera_para.dat cannot be read (") +
           why + "); " + (access(tool.c_str(), X_OK) == 0 ? tool : "fenlow-camera") +
           " Data/camera_para.dat writes one for a typical webcam.\n";
}

std::vector<FileCase> fileCases()
{
    return {
        {"marker list folder", "Data/object_data2", Spoil::Folder, opening,
         listFailed + ": cannot be read (Is a directory).\n", 255},
        {"marker list empty", "Data/object_data2", Spoil::Empty, opening,
         listFailed + ": the file ends before the number of markers.\n", 255},
        {"marker list unreadable", "Data/object_data2", Spoil::Unreadable,
         opening + "Can't find the file - quitting \n", listFailed + ": cannot be opened (Permission denied).\n", 255},
        {"pattern folder", "Data/patt.corvel", Spoil::Folder, patternRead + "Pattern Data read error!!\n",
         listFailed + ", line 5: marker 0's pattern file Data/patt.corvel is not a file.\n", 255},
        {"pattern empty", "Data/patt.corvel", Spoil::Empty, patternRead + "Pattern Data read error!!\n",
         listFailed + ", line 5: marker 0's pattern file Data/patt.corvel is not a pattern (it needs 3072 numbers "
                      "from 0 to 255).\n",
         255},
        {"pattern unreadable", "Data/patt.corvel", Spoil::Unreadable,
         patternRead + "\"Data/patt.corvel\" not found!!\n",
         listFailed + ", line 5: marker 0's pattern file Data/patt.corvel cannot be opened (Permission denied).\n", 255},
        {"camera file folder", "Data/camera_para.dat", Spoil::Folder, "Camera image size (x,y) = (640,480)\n",
         cameraFailed("it is a folder"), 255},
        {"camera file empty", "Data/camera_para.dat", Spoil::Empty, "Camera image size (x,y) = (640,480)\n",
         cameraFailed("not a camera parameter file"), 255},
    };
}

class BadFile : public OwnDisplay, public testing::WithParamInterface<FileCase> {};

TEST_P(BadFile, EndsStartUpWithItsMessagesBeforeAnyWindow)
{
    const FileCase &c = GetParam();
    std::string dir = makeScratchDir("badfile");
    if (c.how == Spoil::Unreadable && !permissionsStopReads(dir)) {
        GTEST_SKIP() << "file permissions do not stop reads for this user (root)";
    }
    writeRunFolder(dir, {0}, {renderFrame({})});
    spoil(dir + "/" + c.file, c.how);

    bool windowSeen = false;
    ProcessResult result = runProgram(display.name, dir, "Data/test.xml", nullptr, [&](Running &r) {
        while (!r.ended()) {
            if (!r.x("xdotool search --name '^Fenlow by Tarrin' 2>/dev/null").empty()) windowSeen = true;
            waitMs(20);
        }
    });
    std::string out = withCameraLines(c.out);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(windowSeen);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadFile, testing::ValuesIn(fileCases()), caseName<FileCase>);

using ListTest = OwnDisplay;

// A marker list may give a width of 0 or less, or a width or centre that is
// not a number: it loads with the usual lines, and the program runs on a
// video showing those markers, never tracks them (so draws no mask) and
// quits with status 0.
TEST_F(ListTest, MarkersThatCannotBePosedLoadRunAndAreNeverTracked)
{
    std::string dir = makeScratchDir("unposed");
    const std::vector<unsigned char> three =
        renderFrame({{0, -150, 0, 600, 10, 0, 80}, {1, 0, 0, 600, 10, 0, 80}, {2, 150, 0, 600, 10, 0, 80}});
    const std::vector<unsigned char> none = renderFrame({});
    writeRunFolder(dir, {0, 1, 2}, {three, three, three, three, none});
    const char *sizes[] = {"0\n0 0\n", "nan\n0 0\n", "-80\ninf nan\n"};
    std::string list = "3\n";
    for (int role = 0; role < 3; role++) {
        const std::string name = markerDesignName(role);
        list += name + "\nData/patt." + name + "\n" + sizes[role];
    }
    writeText(dir + "/Data/object_data2", list);

    const std::string lastImage = frameFingerprintText(none);
    std::vector<ShownFrame> shown;
    ProcessResult result = runProgram(display.name, dir, "Data/test.xml", [&](Running &r) {
        r.log.waitFor("of the video's last frame", [&](const ShownFrame &f) { return f.image == lastImage; });
        shown = r.log.lines();
        r.key("q");
    });
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, loadedLines(3));
    EXPECT_EQ(result.err, modeReport);
    ASSERT_FALSE(shown.empty());
    EXPECT_GE(shown.back().frame, 5);
    for (const ShownFrame &f : shown) EXPECT_EQ(f.tracked, 0) << "display " << f.display;
}

bool isGreen(const unsigned char *p) { return p[1] > 180 && p[0] < 90 && p[2] < 90; }
bool isWhite(const unsigned char *p) { return p[0] > 230 && p[1] > 230 && p[2] > 230; }
bool isBlack(const unsigned char *p) { return p[0] < 40 && p[1] < 40 && p[2] < 40; }

// Replaces a file in one step, so the program never reads it half written.
void replaceFile(const std::string &path, const std::string &content)
{
    writeText(path + ".new", content);
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

using FaceTest = OwnDisplay;

TEST_F(FaceTest, PictureDeletedCutShortAndRestoredWhileRunning)
{
    std::string dir = makeScratchDir("face");
    // Marker 0 (the first face) upright in the middle of the picture.
    writeRunFolder(dir, {0}, {renderFrame({{0, 0.0, 0.0, 1100.0, 0.0, 0.0, 80.0}})});
    writeText(dir + "/Data/face.xml",
              "<video><sequence path=\"seq/frames/frame_%04d.png\" fps=\"30\" pacing=\"realtime\" loop=\"true\"/></video>\n");
    std::string green;
    for (int i = 0; i < 256 * 256; i++) green += std::string("\x00\xff\x00", 3);
    const std::string picture = dir + "/corvel.bmp";
    writeText(picture, green);

    Shot whole, deleted, cut, restored;
    // Each shot once a frame with the face, drawn after the change, shows.
    auto withFace = [](const ShownFrame &f) { return f.tracked == 1; };
    ProcessResult result = runProgram(display.name, dir, "Data/face.xml", [&](Running &r) {
        r.log.waitFor("with the face", [](const ShownFrame &f) { return f.drewFrame() && f.tracked; });
        whole = r.shot();
        remove(picture.c_str());
        r.log.waitAfterEvent("after the picture was deleted", withFace);
        deleted = r.shot();
        // The first 128 rows only: the texels of the other half are missing.
        replaceFile(picture, green.substr(0, green.size() / 2));
        r.log.waitAfterEvent("after the picture was cut short", withFace);
        cut = r.shot();
        replaceFile(picture, green);
        r.log.waitAfterEvent("after the picture was restored", withFace);
        restored = r.shot();
        r.key("q");
    });
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, modeReport);

    // The message repeats on one line, once per frame without the picture.
    const std::string message = "Texture NOT loaded, because not found";
    const std::string start = loadedLines(1);
    ASSERT_EQ(result.out.substr(0, start.size()), start);
    std::string rest = result.out.substr(start.size());
    ASSERT_GE(rest.size(), 2 * message.size());
    EXPECT_EQ(rest.size() % message.size(), 0u) << rest;
    for (size_t i = 0; i + message.size() <= rest.size(); i += message.size())
        ASSERT_EQ(rest.substr(i, message.size()), message) << "at " << i;

    // Where the green face was: white without the picture, green and black
    // (zeros for the missing texels) with half of it, green again after.
    for (const Shot *s : {&deleted, &cut, &restored}) {
        ASSERT_EQ(s->width, whole.width);
        ASSERT_EQ(s->height, whole.height);
    }
    int face = 0, white = 0, greenCut = 0, blackCut = 0, greenAgain = 0, greenDeleted = 0;
    for (int y = 0; y < whole.height; y++) {
        for (int x = 0; x < whole.width; x++) {
            if (isGreen(deleted.at(x, y))) greenDeleted++;
            if (!isGreen(whole.at(x, y))) continue;
            face++;
            white += isWhite(deleted.at(x, y));
            greenCut += isGreen(cut.at(x, y));
            blackCut += isBlack(cut.at(x, y));
            greenAgain += isGreen(restored.at(x, y));
        }
    }
    ASSERT_GT(face, 2000) << "the face is not on the screen";
    EXPECT_EQ(greenDeleted, 0);
    EXPECT_GT(white, face * 95 / 100);
    EXPECT_GT(greenCut, face / 4);
    EXPECT_GT(blackCut, face / 4);
    EXPECT_GT(greenCut + blackCut, face * 90 / 100);
    EXPECT_GT(greenAgain, face * 95 / 100);
}

}  // namespace
