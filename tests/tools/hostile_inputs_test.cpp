// Every input a tool or the program is given, in every hostile form: a
// missing file, an empty one, one cut short, text, random bytes, a folder,
// a size no one can hold and a valid file of the wrong kind. Each is
// refused: a status other than 0, a message that names the file, nothing
// written and left behind, and no line of a library's own on standard
// error. The fixtures are made here: a stream of JPEG frames of our own
// rendered markers, copies of it and of the other files cut short, and the
// rest.
#include "tool_run.h"

#include "designs.h"
#include "scene.h"

#include <ar/ar.h>
#include <ar/arimage.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A PNG whose header claims 100000 x 100000 pixels.
std::string hugePng()
{
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    std::string ihdr = be32(100000) + be32(100000) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + ihdr + be32(0) + be32(0) + "IEND" + be32(0);
}

// The same JPEG with its frame header claiming 60000 x 60000 pixels.
std::string hugeJpeg(std::string jpeg)
{
    const size_t sof = jpeg.find("\xff\xc0");
    if (sof == std::string::npos) return "";
    jpeg[sof + 5] = jpeg[sof + 7] = char(60000 >> 8);
    jpeg[sof + 6] = jpeg[sof + 8] = char(60000 & 0xff);
    return jpeg;
}

// What each kind of input is when hostile, by the class of input a slot
// takes; empty where a kind does not apply.
enum Class { Media, Stream, Picture, Camera, List, Calibration, Folder };

const char *const kKinds[] = {"missing", "empty", "truncated", "text", "random", "folder", "huge", "wrong kind"};

std::string fixtureFor(Class c, const std::string &kind)
{
    if (kind == "missing") return "missing.jpg";
    if (kind == "empty") return "empty.jpg";
    if (kind == "text") return "text.txt";
    if (kind == "random") return "random.bin";
    if (kind == "folder") return c == Folder ? "" : "folder";
    if (kind == "truncated") {
        switch (c) {
        case Media:
        case Stream: return "truncated.mjpeg";
        case Picture: return "truncated.jpg";
        case Camera: return "truncated.dat";
        case List: return "truncated-list";
        case Calibration: return "truncated.yaml";
        case Folder: return "";
        }
    }
    if (kind == "huge") {
        switch (c) {
        case Media:
        case Picture: return "huge.png";
        case Stream: return "huge.mjpeg";
        case List: return "huge-list";
        case Calibration: return "huge.yaml";
        default: return "";
        }
    }
    switch (c) { // a valid file of another kind
    case Media: return "camera.dat";
    case Stream: return "picture.png";
    case Picture: return "stream.mjpeg";
    case Camera: return "markers";
    case List: return "camera.dat";
    case Calibration: return "camera.dat";
    case Folder: return "picture.png";
    }
    return "";
}

struct Slot {
    const char *name;
    Class input;
    std::string command; // the tool and its arguments, "{}" for the input
    std::string outputs; // what it would write, that must not be left
    std::string dataFile; // the program's: the input replaces this file of its run folder
};

std::vector<Slot> slots()
{
    const std::string render = "render/fenlow-render ";
    const std::string renderData = " -o out.mp4 --mode animated";
    return {
        {"track list", Media, "track/fenlow-track --camera camera.dat --markers markers {}", "", ""},
        {"track camera", Camera, "track/fenlow-track --camera {} --markers markers stream.mjpeg", "", ""},
        {"track markers", List, "track/fenlow-track --camera camera.dat --markers {} stream.mjpeg", "", ""},
        {"render input", Stream, render + "{} --camera camera.dat --markers markers" + renderData, "out.mp4", ""},
        {"render camera", Camera, render + "stream.mjpeg --camera {} --markers markers" + renderData, "out.mp4", ""},
        {"render markers", List, render + "stream.mjpeg --camera camera.dat --markers {}" + renderData, "out.mp4", ""},
        {"pattern image", Picture, "pattern/fenlow-pattern -o patt.out {}", "patt.out", ""},
        {"pattern list", List, "pattern/fenlow-pattern -o patt.out --list {} picture.png", "patt.out", ""},
        {"camera from yaml", Calibration, "camera/fenlow-camera --from-yaml {} out.dat", "out.dat", ""},
        {"calibrate video", Stream, "calibrate/fenlow-calibrate --board 4x3 --video {} -o out.dat", "out.dat", ""},
        {"calibrate images", Folder, "calibrate/fenlow-calibrate --board 4x3 --images {} -o out.dat", "out.dat", ""},
        {"face photo", Picture, "face/fenlow-face {} -o face.bmp", "face.bmp", ""},
        {"program camera file", Camera, "", "", "Data/camera_para.dat"},
        {"program marker list", List, "", "", "Data/object_data2"},
    };
}

// Lines that only a library writes.
const char *const kNoise[] = {"[ WARN", "[ERROR", "[ INFO", "libpng", "libjpeg", "Premature end", "Corrupt JPEG",
                              " @ 0x",  "not found!!", "read error!!", "VIDEOIO", "GStreamer"};

std::set<std::string> tree(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(e.path(), dir).string();
        if (name != "stdout.txt" && name != "stderr.txt") names.insert(name);
    }
    return names;
}

class HostileInputs : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = scratchDir("hostile");
        ASSERT_FALSE(dir.empty());
        // Our own markers filmed: three frames, a stream of them and a copy cut
        // in its last frame.
        ARParam cam = sceneCamera(320, 240, 280, 0);
        ASSERT_EQ(arParamSave((dir + "/camera.dat").c_str(), 1, &cam), 0);
        auto interior = markerInterior(3, 64);
        ASSERT_EQ(sceneWritePattern((dir + "/patt.head").c_str(), interior, 64), 0);
        writeFile(dir + "/markers", "1\nhead\npatt.head\n80\n0 0\n");
        SceneTexture texture = sceneMarkerTexture(interior, 64, 30, 215, 0.3, 128);
        std::string stream, first;
        for (int i = 0; i < 3; i++) {
            double pose[3][4];
            scenePoseAt(cam, 160 + 10 * i, 120, 400, 10, 0, 0, pose);
            auto frame = sceneRender(cam, {sceneMarkerPlane(texture, pose, 80)}, {}, SceneOptions());
            const std::string jpg = dir + "/frame.jpg";
            ASSERT_EQ(arUtilImageSaveJpeg(jpg.c_str(), frame.data(), 320, 240, 90), 0);
            const std::string bytes = readWholeFile(jpg);
            stream += bytes;
            if (i == 0) {
                first = bytes;
                ASSERT_EQ(arUtilImageSave((dir + "/picture.png").c_str(), frame.data(), 320, 240), 0);
            }
        }
        fs::remove(dir + "/frame.jpg");
        writeFile(dir + "/stream.mjpeg", stream);
        writeFile(dir + "/truncated.mjpeg", stream.substr(0, stream.size() - first.size() / 2));
        writeFile(dir + "/truncated.jpg", first.substr(0, first.size() / 2));
        writeFile(dir + "/huge.mjpeg", hugeJpeg(first) + hugeJpeg(first));
        writeFile(dir + "/huge.png", hugePng());
        writeFile(dir + "/empty.jpg", "");
        writeFile(dir + "/text.txt", "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n");
        std::string noise;
        uint32_t seed = 12345;
        for (int i = 0; i < 4096; i++) {
            seed = seed * 1664525u + 1013904223u;
            noise += char(seed >> 24);
        }
        writeFile(dir + "/random.bin", noise);
        fs::create_directories(dir + "/folder");
        writeFile(dir + "/truncated.dat", readWholeFile(dir + "/camera.dat").substr(0, 100));
        writeFile(dir + "/truncated-list", "1\nhead\npatt.head\n");
        writeFile(dir + "/huge-list", "100000\nhead\npatt.head\n80\n0 0\n");
        writeFile(dir + "/truncated.yaml", "pinhole:\n  fx: 529.0\n  fy: 52");
        writeFile(dir + "/huge.yaml", "pinhole:\n  fx: 529.0\n  fy: 528.8\n  cx: 316.7\n  cy: 226.9\n"
                                      "  width: 1000000000\n  height: 1000000000\n");

        // A run folder for the program, its video the stream.
        fs::create_directories(dir + "/run/Data");
        for (const char *f : {"camera.dat", "markers", "patt.head"})
            fs::copy_file(dir + "/" + f, dir + "/run/Data/" + (f == std::string("camera.dat") ? "camera_para.dat"
                                                                 : f == std::string("markers") ? "object_data2"
                                                                                              : f));
        writeFile(dir + "/run/Data/object_data2", "1\nhead\nData/patt.head\n80\n0 0\n");
        writeFile(dir + "/run/Data/test.xml", "<video><file path=\"../../stream.mjpeg\" loop=\"false\"/></video>\n");
    }

    // A copy of the run folder with `file` replaced by the fixture (missing:
    // removed; "folder": a folder).
    static std::string runFolder(const std::string &file, const std::string &fixture)
    {
        const std::string runDir = dir + "/program-run";
        fs::remove_all(runDir);
        fs::copy(dir + "/run", runDir, fs::copy_options::recursive);
        if (!file.empty()) {
            fs::remove_all(runDir + "/" + file);
            if (fixture == "folder") fs::create_directories(runDir + "/" + file);
            else if (fs::exists(dir + "/" + fixture)) fs::copy_file(dir + "/" + fixture, runDir + "/" + file);
        }
        return runDir;
    }

    // The program in `runDir`, its video the stream; `env` before it.
    static ToolResult runProgram(const std::string &runDir, const std::string &env)
    {
        ToolResult r;
        const std::string cmd = "cd '" + runDir + "' && " + env + " ARVIDEO_CONFIG=Data/test.xml timeout 60 '" +
                                FENLOW_BINARY_DIR "/src/fenlow' >stdout.txt 2>stderr.txt";
        const int st = std::system(cmd.c_str());
        if (st != -1 && WIFEXITED(st)) r.status = WEXITSTATUS(st);
        r.out = readWholeFile(runDir + "/stdout.txt");
        r.err = readWholeFile(runDir + "/stderr.txt");
        return r;
    }

    static std::string dir;
};
std::string HostileInputs::dir;

void expectRefused(const ToolResult &r, const std::string &named, const std::set<std::string> &before,
                   const std::set<std::string> &after)
{
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.status, -1) << "killed or timed out";
    EXPECT_NE(r.err.find(named), std::string::npos) << "the message does not name " << named << ":\n" << r.err;
    for (const char *noise : kNoise) EXPECT_EQ(r.err.find(noise), std::string::npos) << r.err;
    EXPECT_EQ(before, after) << "files were left behind";
}

TEST_F(HostileInputs, EveryToolAndTheProgramRefuseEachWithTheFileNamed)
{
    for (const Slot &slot : slots()) {
        for (const char *kind : kKinds) {
            const std::string fixture = fixtureFor(slot.input, kind);
            if (fixture.empty()) continue;
            SCOPED_TRACE(std::string(slot.name) + ", " + kind + " (" + fixture + ")");
            if (!slot.dataFile.empty()) {
                const std::string runDir = runFolder(slot.dataFile, fixture);
                const std::set<std::string> before = tree(runDir);
                ToolResult r = runProgram(runDir, "");
                expectRefused(r, slot.dataFile, before, tree(runDir));
                continue;
            }
            std::string args = slot.command;
            args.replace(args.find("{}"), 2, "'" + fixture + "'");
            const std::set<std::string> before = tree(dir);
            ToolResult r = runTool(args.substr(0, args.find(' ')), args.substr(args.find(' ') + 1), dir);
            expectRefused(r, "\"" + fixture + "\"", before, tree(dir));
        }
    }
}

// The program without its Data/ folder, or without a display: after its
// own lines, one line on the real fault.
TEST_F(HostileInputs, TheProgramSaysWhatIsMissingAroundIt)
{
    struct Case {
        const char *what;
        const char *removed; // from the run folder ("": nothing)
        const char *env;
        const char *hint;
    } cases[] = {
        {"no Data folder", "Data", "", "main(): There is no Data/ folder here: run Fenlow in the folder that holds it"},
        {"no display", "", "env -u DISPLAY", "main(): No display: DISPLAY is not set"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ToolResult r = runProgram(runFolder(c.removed, "missing"), c.env);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.status, -1);
        // The hint is the last line.
        ASSERT_FALSE(r.err.empty());
        const size_t last = r.err.rfind('\n', r.err.size() - 2);
        EXPECT_EQ(r.err.substr(last == std::string::npos ? 0 : last + 1).find(c.hint), 0u) << r.err;
    }
}

} // namespace
