// fenlow-pattern on real pictures: a design alone becomes a pattern and a
// printable marker that the marker library then finds, at an angle, with
// the right orientation; a photographed marker gives back its pattern;
// look-alikes are warned about; bad input is refused with the reason.
#include "tool_run.h"

#include "designs.h"
#include "pngdpi.h"
#include "scene.h"

#include <ar/ar.h>
#include <ar/arimage.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

// Position in this list is the number a pattern gets in these tests: "eyes" sits at index 4, the
// number the look-alike warning is expected to print. Changing the order breaks that match.
const char *kNames[] = {"corvel", "miradon", "sollet", "head", "eyes", "mouth", "eyebrows", "clear"};

// Quotes a path for the shell command that runTool builds. It adds quotes but escapes nothing, so
// the string must not contain a single quote itself.
std::string q(const std::string &s) { return "'" + s + "'"; }

std::string dataList() { return std::string(FENLOW_SOURCE_DIR) + "/Data/object_data2"; }

// A colour design: dark blue blocks on cream, 6 x 6 blocks.
void writeDesign(const std::string &path, uint32_t seed, int size)
{
    // The interior comes back as grey levels, one byte a pixel for size x size pixels; only which
    // side of 128 each falls on is used below.
    std::vector<unsigned char> gray = sceneRandomInterior(seed, 6, size);
    std::vector<unsigned char> bgr(gray.size() * 3);
    for (size_t i = 0; i < gray.size(); i++) {
        bool ink = gray[i] < 128;
        // Bytes go in blue, green, red order. Ink averages (90 + 20 + 10) / 3 = 40 and cream about
        // 227, so the two colours stay far apart once the picture is reduced to grey.
        bgr[3 * i] = ink ? 90 : 200;
        bgr[3 * i + 1] = ink ? 20 : 235;
        bgr[3 * i + 2] = ink ? 10 : 245;
    }
    // A fatal assertion leaves only this helper, not the test that called it. The test carries on
    // and fails again later, when the tool finds no picture.
    ASSERT_EQ(arUtilImageSave(path.c_str(), bgr.data(), size, size), 0);
}

// Expects w x h grey bytes and repeats each one three times, because the picture is saved with
// three bytes a pixel.
void writeGray(const std::string &path, const std::vector<unsigned char> &gray, int w, int h)
{
    std::vector<unsigned char> bgr(gray.size() * 3);
    for (size_t i = 0; i < gray.size(); i++)
        bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = gray[i];
    ASSERT_EQ(arUtilImageSave(path.c_str(), bgr.data(), w, h), 0);
}

// The printed marker's grey levels as a scene texture with paper round it.
SceneTexture textureFromMarkerPng(const std::string &path)
{
    int w = 0, h = 0;
    ARUint8 *img = arUtilImageLoad(path.c_str(), &w, &h);
    EXPECT_NE(img, nullptr) << path;
    SceneTexture t;
    // ASSERT cannot be used in a function that returns a value, so a failed load is recorded with
    // EXPECT and an unfilled texture goes back. The caller checks the width before rendering it.
    if (!img)
        return t;
    // The paper margin is a quarter of the marker's width on every side. A picture 256 pixels wide
    // gets 64 on each side, which makes the texture 384 wide.
    int pad = w / 4;
    t.width = w + 2 * pad;
    t.height = h + 2 * pad;
    t.pixels.assign((size_t)t.width * t.height, 230);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const ARUint8 *p = img + ((size_t)y * w + x) * 3;
            // The mean of the three channels is the same whatever their order, so the byte order
            // of the loaded picture does not matter here.
            t.pixels[(size_t)(y + pad) * t.width + x + pad] = (unsigned char)((p[0] + p[1] + p[2]) / 3);
        }
    // The whole picture counts as marker, so it must have no white margin of its own. With 256 of
    // 384 pixels the fraction is 0.667; a wrong fraction would render the marker at the wrong size
    // and shift its corners.
    t.markerFraction = (double)w / t.width;
    std::free(img);
    return t;
}

std::vector<unsigned char> renderMarker(const ARParam &cam, const SceneTexture &tex, double roll, double tilt)
{
    double pose[3][4];
    // The orientation test computes its true corners from a second call with the same 330, 230,
    // 500 and 30, and the same side of 80. Change one place and the other must follow, or the
    // corner checks compare two different poses.
    scenePoseAt(cam, 330, 230, 500, tilt, 30, roll, pose);
    std::vector<ScenePlane> planes = {sceneMarkerPlane(tex, pose, 80)};
    SceneOptions opt;
    opt.background = 120;
    opt.noiseSigma = 2;
    opt.blurSigma = 0.6;
    return sceneRender(cam, planes, {}, opt);
}

class PatternTool : public ::testing::Test {
protected:
    // Loaded patterns stay in the marker library's global table. Freeing them here also covers a
    // test that stopped at a failed ASSERT, so that no pattern is left to compete in the next
    // test.
    void TearDown() override
    {
        for (int id : loaded)
            arFreePatt(id);
    }
    std::vector<int> loaded;
};

// Follows one design all the way: the tool writes the pattern and the marker picture, the picture
// is rendered into a scene, and the library must recognise it using the pattern file from the same
// run.
TEST_F(PatternTool, DesignAloneBecomesAMarkerFoundWithItsOrientation)
{
    std::string dir = scratchDir("pattern-design");
    ASSERT_FALSE(dir.empty());
    writeDesign(dir + "/star.png", 11, 120);
    ToolResult r = runTool("pattern/fenlow-pattern",
                           "--interior --list " + q(dataList()) + " --png-size 256 -o " + q(dir + "/patt.star") +
                               " --png " + q(dir + "/marker-star.png") + " " + q(dir + "/star.png"),
                           dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Distinct from the 8 known patterns"), std::string::npos) << r.out;
    // A marker 80 mm wide is 80 / 25.4 = 3.15 inches, so 256 pixels across it mean about 81.28
    // dots per inch. The PNG has to carry this figure to print at true size.
    EXPECT_NEAR(pngResolution((dir + "/marker-star.png").c_str()), 256 / (80 / 25.4), 0.01);

    // The known patterns and the new one, as the program would load them.
    for (int role = 0; role < 8; role++) {
        std::string p = std::string(FENLOW_SOURCE_DIR) + "/Data/patt." + kNames[role];
        loaded.push_back(arLoadPatt(p.c_str()));
    }
    int id = arLoadPatt((dir + "/patt.star").c_str());
    ASSERT_GE(id, 0);
    loaded.push_back(id);

    ARParam cam = sceneCamera(640, 480, 554.26, 30);
    // Detection works with the camera set here, so this has to come before the first frame is
    // searched.
    ASSERT_EQ(arInitCparam(&cam), 0);
    SceneTexture tex = textureFromMarkerPng(dir + "/marker-star.png");
    ASSERT_GT(tex.width, 0);
    // One roll from each quarter of the circle, so the library has to report the marker in
    // different directions and not just upright.
    for (double roll : {15.0, 110.0, 200.0, 290.0}) {
        SCOPED_TRACE("roll " + std::to_string(roll));
        double pose[3][4];
        scenePoseAt(cam, 330, 230, 500, 35, 30, roll, pose);
        std::vector<unsigned char> frame = renderMarker(cam, tex, roll, 35);
        // The views are unrelated to each other, so each one is judged without what an earlier
        // detection may have left behind.
        arDetectMarkerResetHistory();
        ARMarkerInfo *info = nullptr;
        int num = 0;
        ASSERT_EQ(arDetectMarkerLite(frame.data(), 100, &info, &num), 0);
        // Other squares may be reported too, and the eight known patterns are loaded as rivals.
        // Only a square recognised as the new pattern counts as a hit.
        const ARMarkerInfo *hit = nullptr;
        for (int i = 0; i < num; i++)
            if (info[i].id == id)
                hit = &info[i];
        ASSERT_NE(hit, nullptr) << num << " squares";
        EXPECT_GT(hit->cf, 0.8);
        double truth[4][2];
        sceneMarkerCornersIdeal(cam, pose, 80, truth);
        for (int k = 0; k < 4; k++) {
            // The detected corners start at whichever one the library met first, and dir says how
            // far to turn them back to the marker's own top-left. With dir 1, corner 0 is vertex 3
            // and corner 1 is vertex 0. Adding 4 keeps the index from going negative.
            const double *v = hit->vertex[(4 - hit->dir + k) % 4];
            EXPECT_NEAR(v[0], truth[k][0], 1.5) << "corner " << k;
            EXPECT_NEAR(v[1], truth[k][1], 1.5) << "corner " << k;
        }
    }
}

TEST_F(PatternTool, PhotographedMarkerGivesBackItsPattern)
{
    std::string dir = scratchDir("pattern-photo");
    ASSERT_FALSE(dir.empty());
    // A photo of marker "mouth" at an angle.
    ARParam cam = sceneCamera(640, 480, 554.26, 30);
    SceneTexture tex = sceneMarkerTexture(markerInterior(MARKER_ROLE_MOUTH, 64), 64, 30, 215, 0.25, 128);
    std::vector<unsigned char> frame = renderMarker(cam, tex, 12, 30);
    std::vector<unsigned char> gray(frame.size() / 3);
    // One of the three channels is enough to make a grey photo of the frame.
    for (size_t i = 0; i < gray.size(); i++)
        gray[i] = frame[3 * i];
    writeGray(dir + "/photo.png", gray, 640, 480);

    // The first pass leaves the tool to find out that the picture holds a marker, the second tells
    // it so; both must give the same result. The option ends in a space because the next argument
    // is joined straight on. Both passes write the same pattern file.
    for (std::string mode : {"", "--marker "}) {
        ToolResult r = runTool("pattern/fenlow-pattern",
                               mode + "-o " + q(dir + "/patt.photo") + " --compare " +
                                   q(std::string(FENLOW_SOURCE_DIR) + "/Data/patt.eyes") + " " + q(dir + "/photo.png"),
                               dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Marker border found"), std::string::npos) << r.out;
        // The marker already exists in print, so no printable copy is expected, unlike for a bare
        // design.
        EXPECT_FALSE(fileExists(dir + "/marker-photo.png"));
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;

        std::vector<int> got, want;
        ASSERT_TRUE(markerPatternRead((dir + "/patt.photo").c_str(), got));
        ASSERT_TRUE(markerPatternRead((std::string(FENLOW_SOURCE_DIR) + "/Data/patt.mouth").c_str(), want));
        // A good match unturned is not enough: the three quarter turns must also match badly, or
        // the pattern could have been stored in the wrong orientation without being noticed.
        EXPECT_GT(markerPatternCorrelation(got, 0, want, 0), 0.9);
        for (int h = 1; h < 4; h++)
            EXPECT_LT(markerPatternCorrelation(got, 0, want, h), 0.5) << h;
    }
}

TEST_F(PatternTool, WarnsAboutLookAlikes)
{
    std::string dir = scratchDir("pattern-alike");
    ASSERT_FALSE(dir.empty());
    // Our own "eyes" marker, printed: it is marker 4 of the list.
    writeGray(dir + "/eyes.png", markerImage(MARKER_ROLE_EYES, 160), 160, 160);
    ToolResult r = runTool("pattern/fenlow-pattern",
                           "--list " + q(dataList()) + " -o " + q(dir + "/patt.eyes2") + " " + q(dir + "/eyes.png"),
                           dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: the pattern looks like marker 4 \"eyes\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("turned 0 degrees, correlation 1.00"), std::string::npos) << r.err;
    // Only the pattern that really resembles the picture may be named, not its neighbour in the
    // list.
    EXPECT_EQ(r.err.find("marker 3"), std::string::npos) << r.err;

    // A design that reads the same after a half turn.
    std::vector<unsigned char> sym(64 * 64, 255);
    // Two dark blocks, x 8 to 23 with y 8 to 31 and x 40 to 55 with y 32 to 55. A half turn sends
    // x to 63 - x and y to 63 - y, so 8 becomes 55 and 23 becomes 40, and each block lands exactly
    // on the other.
    for (int y = 8; y < 56; y++)
        for (int x = 8; x < 56; x++)
            if ((x < 24 && y < 32) || (x >= 40 && y >= 32))
                sym[y * 64 + x] = 0;
    writeGray(dir + "/sym.png", sym, 64, 64);
    // A look-alike is a warning and no refusal: the status stays 0 and the marker is still
    // written, here under a default name because --png is not given.
    r = runTool("pattern/fenlow-pattern", "--interior -o " + q(dir + "/patt.sym") + " " + q(dir + "/sym.png"), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("looks like itself turned 180 degrees (correlation 1.00"), std::string::npos) << r.err;
    EXPECT_TRUE(fileExists(dir + "/marker-sym.png"));
}

TEST_F(PatternTool, RefusesBadInputWithTheReason)
{
    std::string dir = scratchDir("pattern-errors");
    ASSERT_FALSE(dir.empty());
    // A single grey level throughout leaves no contrast to make a pattern from.
    std::vector<unsigned char> flat(40 * 40, 128);
    writeGray(dir + "/flat.png", flat, 40, 40);
    writeDesign(dir + "/design.png", 5, 48);
    // One text file serves three cases below: given as a picture, as a marker list and as a
    // pattern file.
    FILE *f = std::fopen((dir + "/notes.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a picture\n", f);
    std::fclose(f);
    // A photo whose dark edges frame it like a border: the frame's edge is
    // no marker's border.
    std::vector<unsigned char> scene(320 * 240, 200);
    // The dark frame is 30 pixels wide and touches the picture's edge. Inside it, 40 pixel blocks
    // are dark where column plus row divides by 3, such as column 3, row 3, so the picture has
    // contrast but no marker.
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            if (x < 30 || x >= 290 || y < 30 || y >= 210 || (x / 40 + y / 40) % 3 == 0)
                scene[(size_t)y * 320 + x] = 30;
    writeGray(dir + "/scene.png", scene, 320, 240);
    std::string out = " -o " + q(dir + "/patt.out") + " ";

    // Status 1 stands for input or output that fails, 2 for a wrong command line. The message
    // needs to be only a part of the error output, so the system's own wording may follow it.
    struct Case {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {out + q(dir + "/none.png"), 1, "cannot read picture: \"" + dir + "/none.png\" cannot be opened (No such file"},
        {out + q(dir + "/notes.txt"), 1, "cannot read picture: \"" + dir + "/notes.txt\" is text, not a picture"},
        {out + q(dir + "/scene.png"), 1, "no marker border found in \"" + dir + "/scene.png\" (320 x 240): crop"},
        {out + "--marker " + q(dir + "/scene.png"), 1, "no marker border found in \"" + dir + "/scene.png\""},
        {out + "--interior " + q(dir + "/flat.png"), 1, "\"" + dir + "/flat.png\" is flat"},
        {out + "--marker " + q(dir + "/design.png"), 1, "no marker border found in \"" + dir + "/design.png\""},
        {out + "--list " + q(dir + "/notes.txt") + " " + q(dir + "/design.png"), 1,
         "cannot use marker list \"" + dir + "/notes.txt\", line 1: the number of markers is not a whole number "
         "(\"not\")"},
        {out + "--compare " + q(dir + "/notes.txt") + " " + q(dir + "/design.png"), 1,
         "cannot read pattern file \"" + dir + "/notes.txt\""},
        {"-o " + q(dir + "/no/patt.x") + " --interior " + q(dir + "/design.png"), 1,
         "cannot write \"" + dir + "/no/patt.x\": No such file"},
        {"--thresh 300 x.png", 2, "fenlow-pattern: --thresh: \"300\" is not a whole number from 0 to 255 (see --help)"},
        {"", 2, "fenlow-pattern: IMAGE is required (see --help)"},
        {"--wobble x.png", 2, "fenlow-pattern: The following argument was not expected: --wobble (see --help)"},
    };
    // The picture x.png does not exist, yet its cases expect status 2 and an option error: the
    // options have to be checked before any picture is opened.
    for (const Case &c : cases) {
        ToolResult r = runTool("pattern/fenlow-pattern", c.args, dir);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    ToolResult r = runTool("pattern/fenlow-pattern", "--help", dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: fenlow-pattern"), std::string::npos);
}

} // namespace
