// The shipped Data files: they are exactly what the tools write, and they
// load with the marker library; hand-made files in each format load too.
#include "tool_run.h"

#include "designs.h"
#include "pngdpi.h"

#include <ar/ar.h>
#include <ar/arimage.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Indexed by marker role, so the order matters: it gives the names of the pattern and PNG files
// and the ids expected when the patterns are loaded in turn.
const char *kNames[] = {"corvel", "miradon", "sollet", "head", "eyes", "mouth", "eyebrows", "clear"};

std::string dataPath(const std::string &name) { return std::string(FENLOW_SOURCE_DIR) + "/Data/" + name; }

TEST(DataFiles, CameraFileIsTheToolsOutputAndLoads)
{
    std::string dir = scratchDir("camera");
    ASSERT_FALSE(dir.empty());
    ToolResult r = runTool("camera/fenlow-camera", "--print '" + dir + "/cam.dat'", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string shipped = readWholeFile(dataPath("camera_para.dat"));
    // Two 4-byte sizes and 16 doubles of 8 bytes: 8 + 128 = 136, one record with nothing after it.
    EXPECT_EQ(shipped.size(), 136u);
    // Compared byte for byte, so a change to the tool's default size, angle or distortion needs
    // the shipped file written again.
    EXPECT_EQ(readWholeFile(dir + "/cam.dat"), shipped);
    EXPECT_NE(r.out.find("SIZE = 640, 480\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Distortion factor = 320.000000 240.000000 30.000000 1.000000\n"), std::string::npos);

    ARParam p;
    ASSERT_EQ(arParamLoad(dataPath("camera_para.dat").c_str(), 1, &p), 0);
    EXPECT_EQ(p.xsize, 640);
    EXPECT_EQ(p.ysize, 480);
    // 60 degrees across: fx = 320 / tan(30 degrees).
    EXPECT_NEAR(p.mat[0][0], 320.0 / std::tan(M_PI / 6), 1e-9);
    EXPECT_DOUBLE_EQ(p.mat[1][1], p.mat[0][0]);
    // The centre counts pixels from 0, so it is (640 - 1) / 2 = 319.5 across and (480 - 1) / 2 =
    // 239.5 down. The distortion centre below is 320, 240 instead.
    EXPECT_DOUBLE_EQ(p.mat[0][2], 319.5);
    EXPECT_DOUBLE_EQ(p.mat[1][2], 239.5);
    EXPECT_DOUBLE_EQ(p.mat[2][2], 1.0);
    EXPECT_DOUBLE_EQ(p.mat[0][1], 0.0);
    const double dist[4] = {320, 240, 30, 1};
    for (int i = 0; i < 4; i++)
        EXPECT_DOUBLE_EQ(p.dist_factor[i], dist[i]);
}

TEST(DataFiles, CameraToolOptionsAndErrors)
{
    std::string dir = scratchDir("camera-options");
    ASSERT_FALSE(dir.empty());
    ToolResult r = runTool("camera/fenlow-camera", "--size 1280x720 --fov 90 --dist 0 '" + dir + "/hd.dat'", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    ARParam p;
    ASSERT_EQ(arParamLoad((dir + "/hd.dat").c_str(), 1, &p), 0);
    EXPECT_EQ(p.xsize, 1280);
    EXPECT_EQ(p.ysize, 720);
    // Half the width over the tangent of half the angle: 640 / tan(45 degrees) = 640. The centre
    // follows the new width too, (1280 - 1) / 2 = 639.5.
    EXPECT_NEAR(p.mat[0][0], 640.0, 1e-9);
    EXPECT_DOUBLE_EQ(p.mat[0][2], 639.5);
    EXPECT_DOUBLE_EQ(p.dist_factor[2], 0.0);

    r = runTool("camera/fenlow-camera", "--help", dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: fenlow-camera"), std::string::npos);

    // Status 2 is for a command line that cannot be used, 1 for a good one whose work fails. The
    // messages are looked for as parts of standard error, so they may stop short of the full line.
    struct Case {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"--size 640", 2, "fenlow-camera: --size: \"640\" is not WxH"},
        {"--fov 200", 2, "fenlow-camera: --fov: \"200\" is not a number from"},
        {"--dist x", 2, "fenlow-camera: --dist: \"x\" is not a number"},
        {"--bogus", 2, "fenlow-camera: The following argument was not expected: --bogus (see --help)"},
        {"'" + dir + "/missing/cam.dat'", 1, "cannot write \"" + dir + "/missing/cam.dat\": No such file"},
    };
    for (const Case &c : cases) {
        r = runTool("camera/fenlow-camera", c.args, dir);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
}

TEST(DataFiles, PatternFilesAreTheToolsOutputAndLoad)
{
    std::string dir = scratchDir("patterns");
    ASSERT_FALSE(dir.empty());
    ToolResult r = runTool("markers/fenlow-markers", "--no-png '" + dir + "'", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int role = 0; role < 8; role++) {
        std::string name = std::string("patt.") + kNames[role];
        std::string shipped = readWholeFile(dataPath(name));
        EXPECT_FALSE(shipped.empty()) << name;
        EXPECT_EQ(readWholeFile(dir + "/" + name), shipped) << name;
        // Shows that --no-png held back the image while the pattern was still written.
        EXPECT_FALSE(fileExists(dir + "/marker-" + kNames[role] + ".png"));

        // The file holds the design's own cells, upright first.
        std::vector<int> pattern;
        ASSERT_TRUE(markerPatternRead(dataPath(name).c_str(), pattern));
        EXPECT_EQ(markerCellsFromPattern(pattern), markerCellsFromInterior(markerInterior(role, 16), 16));
    }
    // The marker list's order gives the ids 0 to 7.
    for (int role = 0; role < 8; role++) {
        // The library hands out the lowest free id, so this holds only while no other pattern is
        // loaded in the process. Tests that load a pattern must free it again, as the loop below
        // does.
        std::string path = dataPath(std::string("patt.") + kNames[role]);
        EXPECT_EQ(arLoadPatt(path.c_str()), role) << path;
    }
    for (int role = 0; role < 8; role++)
        arFreePatt(role);
}

// Camera file written byte by byte as the format says: big-endian int32
// sizes, then 16 big-endian float64.
TEST(HandMadeFiles, BigEndianCameraFileLoads)
{
    std::string dir = scratchDir("handmade-camera");
    ASSERT_FALSE(dir.empty());
    // The first 12 are the 3 x 4 matrix row by row, the last 4 the distortion factors. The unequal
    // numbers make a swapped row, column or byte show.
    const double values[16] = {500.5, 0.25, 300.75, 0, 0, 510.125, 200.5, 0, 0, 0, 1, 0, 310, 220, 12.5, 0.98};
    std::string bytes;
    // Shifting from the top byte down gives big-endian order whatever the machine's own: 600 is
    // 0x258 and becomes 00 00 02 58.
    auto put32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            bytes += (char)((v >> s) & 0xff);
    };
    put32(600);
    put32(400);
    for (double d : values) {
        uint64_t bits;
        // Copies the bit pattern of the double unchanged, so even 0.98, which has no exact binary
        // form, can be compared for equality after loading.
        std::memcpy(&bits, &d, 8);
        for (int s = 56; s >= 0; s -= 8)
            bytes += (char)((bits >> s) & 0xff);
    }
    // A second record (a copy) and trailing bytes.
    std::string file = bytes + bytes + "xyz";
    std::string path = dir + "/hand.dat";
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);

    ARParam a, b;
    // Asks for both whole records; the three bytes after them must not make the load fail.
    ASSERT_EQ(arParamLoad(path.c_str(), 2, &a, &b), 0);
    for (const ARParam *p : {&a, &b}) {
        EXPECT_EQ(p->xsize, 600);
        EXPECT_EQ(p->ysize, 400);
        // i / 4 is the row and i % 4 the column: values[6], 200.5, belongs in mat[1][2].
        for (int i = 0; i < 12; i++)
            EXPECT_EQ(p->mat[i / 4][i % 4], values[i]) << i;
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(p->dist_factor[i], values[12 + i]) << i;
    }
    // Three records are not there whole.
    ARParam c = a;
    // A mark that no record in the file holds. Three records need 3 * 136 = 408 bytes and the file
    // has 275, so the load must fail and leave c as it was.
    c.xsize = 1;
    EXPECT_EQ(arParamLoad(path.c_str(), 3, &a, &b, &c), -1);
    EXPECT_EQ(c.xsize, 1);
}

// Pattern text in a free layout (tabs, one orientation per line, extra
// numbers after the 3072nd) loads; the same as a design matches it.
TEST(HandMadeFiles, FreeLayoutPatternLoads)
{
    std::string dir = scratchDir("handmade-pattern");
    ASSERT_FALSE(dir.empty());
    std::vector<int> p = markerPatternFromInterior(markerInterior(MARKER_ROLE_MOUTH, 32), 32);
    std::string text;
    for (size_t i = 0; i < p.size(); i++) {
        text += std::to_string(p[i]);
        // One orientation is 16 x 16 cells of 3 colours, 768 numbers, and four of them make 3072.
        // A line ends after each 768th number; otherwise a tab follows indexes 0, 3, 6 and so on,
        // and a space the rest.
        text += (i + 1) % 768 == 0 ? "\n" : (i % 3 == 0 ? "\t" : " ");
    }
    text += "17 18 19\n";
    std::string path = dir + "/hand.patt";
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    int id = arLoadPatt(path.c_str());
    // Any id will do here, since it depends on which are free. A failure does not stop the test,
    // so the reader below is still checked, and the pattern is freed only if it was loaded.
    EXPECT_GE(id, 0);
    std::vector<int> back;
    ASSERT_TRUE(markerPatternRead(path.c_str(), back));
    EXPECT_EQ(back, p);
    if (id >= 0)
        arFreePatt(id);
}

TEST(MarkersTool, WritesPngsAndReportsErrors)
{
    std::string dir = scratchDir("markers-tool");
    ASSERT_FALSE(dir.empty());
    ToolResult r = runTool("markers/fenlow-markers", "--no-patterns --width 40 --dpi 203.2 '" + dir + "'", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int role = 0; role < 8; role++) {
        EXPECT_TRUE(fileExists(dir + "/marker-" + kNames[role] + ".png")) << kNames[role];
        EXPECT_FALSE(fileExists(dir + "/patt." + kNames[role]));
    }
    // 40 mm at 203.2 dpi: 320 pixels, declared so that it prints 40 mm wide.
    std::string png = dir + "/marker-eyes.png";
    int w = 0, h = 0;
    // The library allocates the pixels with malloc, three bytes each, and the caller must free
    // them.
    ARUint8 *img = arUtilImageLoad(png.c_str(), &w, &h);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 320);
    std::vector<unsigned char> want = markerImage(MARKER_ROLE_EYES, 320);
    // Counts the differing pixels so that a wrong image gives one failure, not up to 102400. The
    // wanted image has one byte per pixel and is compared with the first of the loaded three.
    int differ = 0;
    for (int i = 0; i < w * h; i++)
        differ += img[3 * i] != want[i];
    EXPECT_EQ(differ, 0);
    std::free(img);
    // PNG stores resolution as whole dots per metre; 203.2 dpi is exactly 8000, so little
    // tolerance is needed.
    EXPECT_NEAR(pngResolution(png.c_str()), 203.2, 0.01);
    // At 300 dpi the side is rounded to whole blocks; the declared
    // resolution keeps the printed size exact.
    r = runTool("markers/fenlow-markers", "--no-patterns --width 80 " + std::string("'") + dir + "'", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    img = arUtilImageLoad(png.c_str(), &w, &h);
    ASSERT_NE(img, nullptr);
    std::free(img);
    // 80 mm at 300 dpi is 944.9 pixels. The nearest multiple of 16 is 944, which prints 80 mm wide
    // at 299.72 dpi, inside the tolerance of 2 below. The next one up, 960, would need 304.8 dpi
    // and fail.
    EXPECT_EQ(w % 16, 0);
    EXPECT_NEAR(w / pngResolution(png.c_str()) * 25.4, 80.0, 0.01);
    EXPECT_NEAR(pngResolution(png.c_str()), 300, 2);

    r = runTool("markers/fenlow-markers", "--list", dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("0 corvel    face: corvel\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("7 clear     clear\n"), std::string::npos) << r.out;
    r = runTool("markers/fenlow-markers", "--help", dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: fenlow-markers"), std::string::npos);

    // An ordinary file, so no folder can be made beneath it whatever rights the user has. The
    // stream is a temporary and closes at the end of the statement, before the tool runs.
    std::ofstream(dir + "/plain") << "a file\n";
    // The --pdf row asks for markers 300 mm wide, more than either side of A4 or Letter, so it
    // fails on the page and not on the command line: status 1, not 2.
    struct Case {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"--width -3", 2, "fenlow-markers: --width: \"-3\" is not a number above 0 (see --help)"},
        {"--paper a3", 2, "fenlow-markers: --paper: \"a3\" is not a4, A4, letter or Letter (see --help)"},
        {"--frobnicate", 2, "fenlow-markers: The following argument was not expected: --frobnicate (see --help)"},
        // The output folder is made when missing, but not under a file.
        {"'" + dir + "/plain/nowhere'", 1, "cannot make output folder \"" + dir + "/plain/nowhere\""},
        {"--no-png '" + dir + "/plain/nowhere'", 1, "cannot make output folder \"" + dir + "/plain/nowhere\""},
        {"--no-png --no-patterns --width 300 --pdf '" + dir + "/big.pdf'", 1, "do not fit on the page"},
    };
    for (const Case &c : cases) {
        r = runTool("markers/fenlow-markers", c.args, dir);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
}

} // namespace
