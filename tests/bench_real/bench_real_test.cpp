// fenlow-bench-real as a real process on a small rendered stand-in for a
// footage folder (designs, intrinsic.yaml, a movie, a still and a truth
// file made from the renderer's exact corners).
#include <ar/ar.h>
#include <ar/arimage.h>
#include <arvideo/arvideo_writer.h>

#include "designs.h"
#include "scene.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// status stays -1 unless the shell exits normally, so a failed start differs from each status the
// tests expect.
struct Result {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened gives an empty string; the checks on the text then fail instead.
std::string readFile(const fs::path &p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Result runBench(const std::string &args, const fs::path &scratch)
{
    fs::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
    // TMPDIR leads the program's temporary files into a folder of the test's own, which is checked
    // to be empty afterwards. Paths stand in single quotes and so must not contain one.
    std::string cmd = "TMPDIR='" + (scratch / "tmp").string() + "' '" + FENLOW_BENCH_REAL_EXE + "' " + args + " >'" + out.string() + "' 2>'" +
                      err.string() + "'";
    Result r;
    int st = std::system(cmd.c_str());
    if (st != -1 && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
}

// Writes only focal lengths, centre and size from the camera and sets skew and the distortion
// terms to zero, so it describes just cameras made without distortion, as both cameras below are.
void writeIntrinsics(const fs::path &path, const ARParam &cam)
{
    std::ofstream f(path);
    f << "# pinhole, no distortion\npinhole:\n"
      << "  fx: " << cam.mat[0][0] << "\n  fy: " << cam.mat[1][1] << "\n  cx: " << cam.mat[0][2]
      << "\n  cy: " << cam.mat[1][2] << "\n  width: " << cam.xsize << "\n  height: " << cam.ysize
      << "\n  skew: 0.0\nmodel: pinhole_radial_tangential\nradial_tangential:\n  t1: 0.0\n  t2: 0.0\n";
}

// role indexes both the textures and the design names; u and v are the image position given to
// scenePoseAt.
struct Placed {
    int role;
    double u, v, roll;
};

// Renders the markers at their places (500 mm, a little tilted) and appends
// their truth lines for `file`, frame `frame`.
std::vector<unsigned char> render(const ARParam &cam, const std::vector<Placed> &placed,
                                  const std::vector<SceneTexture> &textures, const std::string &file, int frame,
                                  std::ostream &truth)
{
    std::vector<ScenePlane> planes;
    for (const Placed &p : placed) {
        double pose[3][4], corners[4][2];
        // One pose feeds both the picture and the truth line, which is what makes the written
        // corners exact.
        scenePoseAt(cam, p.u, p.v, 500, 20, 30, p.roll, pose);
        planes.push_back(sceneMarkerPlane(textures[p.role], pose, 80));
        sceneMarkerCorners(cam, pose, 80, corners);
        // A truth line holds file, frame, design name, the word read and four x y pairs, in the
        // corner order of sceneMarkerCorners.
        truth << file << " " << frame << " " << markerDesignName(p.role) << " read";
        for (auto &c : corners) truth << " " << c[0] << " " << c[1];
        truth << "\n";
    }
    SceneOptions o;
    o.blurSigma = 0.6;
    o.noiseSigma = 1.0;
    // Each movie frame gets its own noise, yet every run gets the same: frame 2 is drawn with seed
    // 9.
    o.seed = 7 + frame;
    return sceneRender(cam, planes, {}, o);
}

class BenchRealTest : public ::testing::Test {
protected:
    fs::path scratch;
    void SetUp() override
    {
        scratch = fs::path(FENLOW_BINARY_DIR) / "tests/bench_real/scratch";
        // Clears what an interrupted run may have left, since TearDown did not get to it then.
        fs::remove_all(scratch);
        fs::create_directories(scratch / "footage/designs");
        fs::create_directories(scratch / "footage/stills");
        // Must exist before the program starts, because runBench names it as TMPDIR.
        fs::create_directories(scratch / "tmp");
    }
    // Runs after failed assertions too, so the output files are gone by then; the assertions print
    // the program's output for that reason.
    void TearDown() override { fs::remove_all(scratch); }
};

TEST_F(BenchRealTest, StandInFolderIsMeasuredInFull)
{
    fs::path dir = scratch / "footage";
    std::vector<SceneTexture> textures;
    // Textures are appended in role order, so that textures[role] in render picks the matching
    // design.
    for (int role = 0; role < 4; role++) {
        std::vector<unsigned char> interior = markerInterior(role, 256);
        textures.push_back(sceneMarkerTexture(interior, 256));
        std::vector<unsigned char> bgr;
        // The image writer takes three bytes a pixel, so each grey value is repeated: 65536 values
        // become 196608 bytes.
        for (unsigned char g : interior) bgr.insert(bgr.end(), {g, g, g});
        std::string png = (dir / "designs" / (std::string(markerDesignName(role)) + ".png")).string();
        ASSERT_EQ(arUtilImageSave(png.c_str(), bgr.data(), 256, 256), 0);
    }
    std::ostringstream truth;
    // These two lines introduce the movie and the still with the marker width 80, the same width
    // render uses. They come before the corner lines that render appends to this stream.
    truth << "video movie.avi 80\nstill stills/image00.jpg 80\n";

    // A three-frame movie of the first two designs, moving a little.
    ARParam movieCam = sceneCamera(640, 480, 700, 0);
    // The file at the top of the folder describes the movie's camera; the stills folder gets its
    // own below, as its picture has another size.
    writeIntrinsics(dir / "intrinsic.yaml", movieCam);
    ARVideoWriter *writer = arVideoWriterOpen((dir / "movie.avi").string().c_str(), 640, 480, 10);
    ASSERT_NE(writer, nullptr);
    for (int f = 0; f < 3; f++) {
        // From frame 0 to frame 2 the first marker moves from u = 200 to 212 and the second from
        // 440 to 430.
        std::vector<unsigned char> img =
            render(movieCam, {{0, 200.0 + 6 * f, 240, 10}, {1, 440.0 - 5 * f, 250, -15}}, textures, "movie.avi", f, truth);
        ASSERT_EQ(arVideoWriterWrite(writer, img.data()), 0);
    }
    // The writer must be closed before the program reads the movie, and a failure to finish the
    // file shows here.
    ASSERT_EQ(arVideoWriterClose(writer), 0);

    // A still of all four, with its own camera.
    ARParam stillCam = sceneCamera(800, 600, 700, 0);
    writeIntrinsics(dir / "stills/intrinsic.yaml", stillCam);
    std::vector<unsigned char> still = render(
        stillCam, {{0, 250, 180, 0}, {1, 550, 180, 5}, {2, 250, 420, -5}, {3, 550, 420, 10}}, textures,
        "stills/image00.jpg", 0, truth);
    ASSERT_EQ(arUtilImageSave((dir / "stills/image00.jpg").string().c_str(), still.data(), 800, 600), 0);
    // Written only after all render calls have added their lines, and closed at the end of this
    // statement, before the program runs.
    std::ofstream(scratch / "stand-in.truth") << truth.str();

    Result r = runBench("--truth '" + (scratch / "stand-in.truth").string() + "' '" + dir.string() + "'", scratch);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // Every row: all readable views found, nothing missed, no false id, no
    // corner off; each design of the still in one half.
    int rows = 0, stillRows = 0;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // A table row starts with the name of its run; rfind with position 0 tests just the start
        // of the line. Headings and summary lines leave run empty and are skipped.
        std::string run;
        for (const char *prefix : {"frame by frame", "sequence", "stills, half 1", "stills, half 2"})
            if (line.rfind(prefix, 0) == 0) run = prefix;
        if (run.empty()) continue;
        char design[64];
        int views, read, found, missed, foundPlus, falseIds, wrongDir, off;
        // Reading starts behind the run's name. The width 63 leaves room for the terminating zero,
        // and 9 is one design name plus eight numbers, so a row with a column missing fails.
        ASSERT_EQ(std::sscanf(line.c_str() + run.size(), "%63s %d %d %d %d %d %d %d %d", design, &views, &read, &found,
                              &missed, &foundPlus, &falseIds, &wrongDir, &off),
                  9)
            << line;
        rows++;
        if (run.rfind("stills", 0) == 0) stillRows++;
        // A design appears once in the still but in all three movie frames.
        EXPECT_EQ(views, run.rfind("stills", 0) == 0 ? 1 : 3) << line;
        EXPECT_EQ(found, read) << line;
        EXPECT_EQ(missed, 0) << line;
        EXPECT_EQ(falseIds, 0) << line;
        EXPECT_EQ(wrongDir, 0) << line;
        EXPECT_EQ(off, 0) << line;
    }
    // Two movie designs in each of two runs make four rows, and the four designs of the still add
    // one each. The count also catches a table whose rows were not recognised, for which the loop
    // would check nothing.
    EXPECT_EQ(rows, 8) << r.out;
    EXPECT_EQ(stillRows, 4) << r.out;
    EXPECT_EQ(r.out.find("not met"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("every readable marker found, video frame by frame"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("patterns: 4 designs made with fenlow-pattern"), std::string::npos) << r.out;
    // Its scratch folder for the pattern files is gone again.
    EXPECT_TRUE(fs::is_empty(scratch / "tmp"));
}

TEST_F(BenchRealTest, MissingFolderIsAnError)
{
    // SetUp has just emptied the scratch folder, so this path cannot exist, while the folder for
    // the captured output does.
    Result r = runBench("'" + (scratch / "no-such-folder").string() + "'", scratch);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no footage folder"), std::string::npos) << r.err;
}

} // namespace
