// Camera calibration: the fit recovers a known camera from exact corners,
// and fenlow-calibrate recovers it from rendered pictures of the board it
// writes itself.
#include "tool_run.h"

#include "scene.h"

#include <ar/ar.h>
#include <ar/arcalib.h>
#include <ar/arimage.h>
#include <arvideo/arvideo_writer.h>

#include "pngdpi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

// One placement of the board in front of the camera, with fields in the order scenePose takes
// them. Lengths are in millimetres, like the board squares, and tilt, axis and roll are in
// degrees.
struct View {
    double x, y, distance, tilt, axis, roll;
};

// Varied views: near and far, tilted different ways, reaching the corners.
const View kViews[] = {
    {0, 0, 520, 0, 0, 0},        {-90, -60, 600, 35, 0, 10},  {90, 60, 600, 35, 90, -10},
    {80, -70, 650, 40, 45, 5},   {-80, 70, 650, 40, 135, -5}, {0, 0, 480, 30, 200, 90},
    {-60, 40, 700, 25, 300, 20}, {70, 30, 560, 45, 250, 0},   {0, -50, 620, 20, 30, -20},
    {-30, 60, 540, 38, 170, 8},
};

// The true camera behind all the fits here. It serves both to draw the input and to judge the
// result, so changing a number moves both together and the expectations need no edit.
ARParam knownCamera()
{
    ARParam cam = sceneCamera(640, 480, 560, 35);
    // Unequal focal lengths, principal point and distortion centre off the middle.
    cam.mat[1][1] = 552;
    // The image middle is (320, 240). The principal point (326.5, 233) and the distortion centre
    // (322, 244) differ from it and from each other, so a fit that assumed the middle, or used one
    // point for both, would miss the tolerances of the exact-corner test.
    cam.mat[0][2] = 326.5;
    cam.mat[1][2] = 233.0;
    cam.dist_factor[0] = 322.0;
    cam.dist_factor[1] = 244.0;
    return cam;
}

// Feeds the fit with projected coordinates in full double precision, without rendering or corner
// detection. A failure here therefore points at the solver, the camera model or the order of the
// corners rather than at image processing.
TEST(Calibration, FitRecoversCameraFromExactCorners)
{
    const int cols = 8, rows = 6;
    const double square = 25;
    ARParam cam = knownCamera();
    // Flat list of x, y pairs: view after view, row by row, left to right within a row. Corner i
    // of row j in view v starts at 2 * ((v * rows + j) * cols + i), so view 1, row 2, column 3
    // starts at 2 * 67 = 134.
    std::vector<double> corners;
    for (const View &v : kViews) {
        double pose[3][4];
        scenePose(v.x, v.y, v.distance, v.tilt, v.axis, v.roll, pose);
        for (int j = 0; j < rows; j++)
            for (int i = 0; i < cols; i++) {
                double ox, oy;
                // Board y falls as j grows because the pose frame has y upwards. The points run
                // from (-80, 60) to (95, -65), so the grid is not centred on the pose origin. That
                // only shifts the board's position; the spacing is what has to equal the square
                // passed to the fit.
                ASSERT_EQ(sceneProject(cam, pose, i * square - 80, 60 - j * square, 0, &ox, &oy), 0);
                corners.push_back(ox);
                corners.push_back(oy);
            }
    }
    ARParam fit;
    ARCalibResult res;
    // The 10 is the length of kViews and has to follow it: the function gets a bare pointer, here
    // to 10 * 48 * 2 = 960 doubles, and cannot check the length itself.
    ASSERT_EQ(arCalibCamera(corners.data(), 10, cols, rows, square, 640, 480, &fit, &res), 0);
    EXPECT_LT(res.rms, 1e-3);
    EXPECT_EQ(fit.xsize, 640);
    EXPECT_EQ(fit.ysize, 480);
    EXPECT_NEAR(fit.mat[0][0], cam.mat[0][0], 0.01);
    EXPECT_NEAR(fit.mat[1][1], cam.mat[1][1], 0.01);
    EXPECT_NEAR(fit.mat[0][2], cam.mat[0][2], 0.01);
    EXPECT_NEAR(fit.mat[1][2], cam.mat[1][2], 0.01);
    // The distortion centre gets five times the tolerance of the focal lengths and principal
    // point.
    EXPECT_NEAR(fit.dist_factor[0], cam.dist_factor[0], 0.05);
    EXPECT_NEAR(fit.dist_factor[1], cam.dist_factor[1], 0.05);
    EXPECT_NEAR(fit.dist_factor[2], cam.dist_factor[2], 0.01);
    // These entries are compared with constants and not with the known camera: the fit has to
    // return a distortion scale of one and no skew.
    EXPECT_DOUBLE_EQ(fit.dist_factor[3], 1.0);
    EXPECT_DOUBLE_EQ(fit.mat[0][1], 0.0);
    EXPECT_DOUBLE_EQ(fit.mat[2][2], 1.0);

    // Too few views, bad arguments.
    EXPECT_EQ(arCalibCamera(corners.data(), 2, cols, rows, square, 640, 480, &fit, &res), -1);
    // This call and the next spoil one argument of the successful call above, so the -1 can only
    // come from that argument.
    EXPECT_EQ(arCalibCamera(nullptr, 10, cols, rows, square, 640, 480, &fit, &res), -1);
    EXPECT_EQ(arCalibCamera(corners.data(), 10, cols, rows, 0, 640, 480, &fit, &res), -1);
}

// The board as the tool prints it (7 x 5 inner corners, 30 mm squares, at
// 30 pixels a square), seen in every view of kViews through knownCamera().
std::vector<std::vector<unsigned char>> renderBoardViews(const std::string &dir)
{
    std::vector<std::vector<unsigned char>> frames;
    // 25.4 dpi is one pixel per millimetre, so a 30 mm square is 30 pixels wide and pixel counts
    // can be used as millimetres below.
    ToolResult r = runTool("calibrate/fenlow-calibrate",
                           "--board 7x5 --square 30 --dpi 25.4 --write-board board.png", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Wrote board \"board.png\": 8 x 6 squares of 30.0 mm, 7 x 5 inner corners"),
              std::string::npos)
        << r.out;
    int bw = 0, bh = 0;
    ARUint8 *board = arUtilImageLoad((dir + "/board.png").c_str(), &bw, &bh);
    EXPECT_NE(board, nullptr);
    // A function that returns a value cannot use ASSERT macros, so it returns an empty list
    // instead. The callers stop on their check for 10 frames.
    if (!board)
        return frames;
    // The 8 x 6 squares plus two squares of margin in each direction make 10 x 8 squares, or 300 x
    // 240 pixels.
    EXPECT_EQ(bw, 10 * 30);
    EXPECT_EQ(bh, 8 * 30);
    EXPECT_NEAR(pngResolution((dir + "/board.png").c_str()), 25.4, 0.01);
    SceneTexture tex;
    tex.width = bw;
    tex.height = bh;
    // The texture has one byte per pixel while the loaded picture has three, hence the 3 * i when
    // reading. Black becomes 35 and anything else 220, which gives the board less contrast than
    // pure black and white.
    tex.pixels.resize((size_t)bw * bh);
    for (int i = 0; i < bw * bh; i++)
        tex.pixels[i] = board[3 * i] ? 220 : 35;
    std::free(board);

    ARParam cam = knownCamera();
    for (const View &v : kViews) {
        ScenePlane plane;
        scenePose(v.x, v.y, v.distance, v.tilt, v.axis, v.roll, plane.pose);
        // The plane is 300 x 240 mm for a texture of 300 x 240 pixels. The two have to agree, or
        // the drawn squares would no longer be the 30 mm that the tool is told.
        plane.width = 300;
        plane.height = 240;
        plane.texture = &tex;
        SceneOptions opt;
        opt.background = 90;
        opt.noiseSigma = 1.5;
        opt.blurSigma = 0.5;
        // The seed runs from 7 to 16 over the ten views, so the noise differs between frames yet
        // repeats from run to run.
        opt.seed = 7 + (uint32_t)frames.size();
        opt.supersample = 4;
        frames.push_back(sceneRender(cam, {plane}, {}, opt));
    }
    return frames;
}

// Checks a camera file written by the tool, with wider limits than the exact-corner test because
// its corners were found in noisy, blurred 8-bit pictures. One percent allows 5.52 px on the
// vertical focal length of 552. The distortion centre is not compared by itself; its effect shows
// in the corner check at the end.
void expectKnownCamera(const std::string &path)
{
    ARParam cam = knownCamera(), fit;
    // A failed ASSERT leaves only this helper, not the test that called it. It still marks that
    // test as failed.
    ASSERT_EQ(arParamLoad(path.c_str(), 1, &fit), 0);
    EXPECT_NEAR(fit.mat[0][0], cam.mat[0][0], 0.01 * cam.mat[0][0]);
    EXPECT_NEAR(fit.mat[1][1], cam.mat[1][1], 0.01 * cam.mat[1][1]);
    EXPECT_NEAR(fit.mat[0][2], cam.mat[0][2], 0.01 * cam.mat[0][2]);
    EXPECT_NEAR(fit.mat[1][2], cam.mat[1][2], 0.01 * cam.mat[1][2]);
    EXPECT_NEAR(fit.dist_factor[2], cam.dist_factor[2], 0.25 * cam.dist_factor[2]);
    // The fitted lens maps the image's corners where the true one does.
    for (double x : {0.0, 639.0})
        for (double y : {0.0, 479.0}) {
            double tx, ty, fx, fy;
            arParamObserv2Ideal(cam.dist_factor, x, y, &tx, &ty);
            arParamObserv2Ideal(fit.dist_factor, x, y, &fx, &fy);
            // Compare as viewing directions through each camera's own K. The
            // image corners lie beyond most board corners, so the fit is
            // extrapolated there: within 2.5 px (0.6 % of the radius).
            double ax = (tx - cam.mat[0][2]) / cam.mat[0][0], bx = (fx - fit.mat[0][2]) / fit.mat[0][0];
            // Shifts that cancel out do not count as errors. If the fit put both the principal
            // point and the corrected corner 2 px further right, 0 - 326.5 and 2 - 328.5 would
            // give the same direction.
            double ay = (ty - cam.mat[1][2]) / cam.mat[1][1], by = (fy - fit.mat[1][2]) / fit.mat[1][1];
            // Both directions are multiplied by the true focal length, which turns the difference
            // back into pixels of the known camera.
            EXPECT_NEAR(ax * cam.mat[0][0], bx * cam.mat[0][0], 2.5) << x << "," << y;
            EXPECT_NEAR(ay * cam.mat[1][1], by * cam.mat[1][1], 2.5) << x << "," << y;
        }
}

TEST(Calibration, ToolRecoversCameraFromRenderedBoardPictures)
{
    std::string dir = scratchDir("calibrate");
    ASSERT_FALSE(dir.empty());
    std::vector<std::vector<unsigned char>> frames = renderBoardViews(dir);
    // Stops here if the board could not be written or loaded, since the later steps rely on ten
    // frames.
    ASSERT_EQ(frames.size(), 10u);
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/views'").c_str()), 0);
    for (size_t n = 0; n < frames.size(); n++) {
        char name[64];
        // Two digits keep name order equal to view order, and zz.png sorts after them. The
        // expected messages "picture 1/11" and "picture 11/11" depend on this.
        std::snprintf(name, sizeof name, "/views/view%02d.png", (int)n);
        ASSERT_EQ(arUtilImageSave((dir + name).c_str(), frames[n].data(), 640, 480), 0);
    }
    // Not a picture: skipped with a note.
    std::FILE *f = std::fopen((dir + "/views/zz.png").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("no picture", f);
    std::fclose(f);

    ToolResult r =
        runTool("calibrate/fenlow-calibrate", "--images views --board 7x5 --square 30 -o cam.dat --print", dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("picture 1/11 \"views/view00.png\": board found, view 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("picture 11/11: \"views/zz.png\" is text, not a picture, skipped"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Reprojection error: "), std::string::npos);
    // All ten boards have to be found, and the text file must not count as a view.
    EXPECT_NE(r.out.find("over 10 views"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SIZE = 640, 480"), std::string::npos);

    expectKnownCamera(dir + "/cam.dat");
    std::printf("%s", r.out.substr(r.out.find("Reprojection")).c_str());
}

// The same views as a video file, and as a live source through the video
// library (an image sequence standing in for the camera).
TEST(Calibration, ToolRecoversCameraFromVideoAndLiveSource)
{
    std::string dir = scratchDir("calibrate-video");
    ASSERT_FALSE(dir.empty());
    std::vector<std::vector<unsigned char>> frames = renderBoardViews(dir);
    ASSERT_EQ(frames.size(), 10u);
    ARVideoWriter *avi = arVideoWriterOpen((dir + "/views.avi").c_str(), 640, 480, 10);
    ASSERT_NE(avi, nullptr);
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/frames'").c_str()), 0);
    // The writer fills in the frame number, giving one PNG per frame for the live source below.
    ARVideoWriter *seq = arVideoWriterOpen((dir + "/frames/frame_%04d.png").c_str(), 640, 480, 10);
    ASSERT_NE(seq, nullptr);
    for (const std::vector<unsigned char> &f : frames) {
        // Each view held for two frames: the second is no new view.
        ASSERT_EQ(arVideoWriterWrite(avi, f.data()), 0);
        ASSERT_EQ(arVideoWriterWrite(avi, f.data()), 0);
        // The sequence gets each view once, while the AVI gets it twice.
        ASSERT_EQ(arVideoWriterWrite(seq, f.data()), 0);
    }
    // Both writers have to be closed before the tool runs, so that it reads finished files.
    ASSERT_EQ(arVideoWriterClose(avi), 0);
    ASSERT_EQ(arVideoWriterClose(seq), 0);

    // Asking for 12 views when only 10 differ keeps the tool reading to the end of the video. It
    // should then report all 20 frames but 10 views, which shows that the held frames were not
    // counted again.
    ToolResult r = runTool("calibrate/fenlow-calibrate",
                           "--video views.avi --every 1 --views 12 --board 7x5 --square 30 -o video.dat", dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Read 20 frames of \"views.avi\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("over 10 views"), std::string::npos) << r.out;
    expectKnownCamera(dir + "/video.dat");

    std::FILE *f = std::fopen((dir + "/live.xml").c_str(), "w");
    ASSERT_NE(f, nullptr);
    // fputs does no formatting, so %04d reaches the XML unchanged as the sequence's file pattern.
    // At 10 frames a second one pass takes about a second, and looping offers a view again if it
    // was missed.
    std::fputs("<video><sequence path=\"frames/frame_%04d.png\" fps=\"10\" loop=\"true\" pacing=\"realtime\"/>"
               "</video>\n",
               f);
    std::fclose(f);
    r = runTool("calibrate/fenlow-calibrate",
                "--camera live.xml --views 10 --timeout 120 --board 7x5 --square 30 -o live.dat", dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Camera 640 x 480"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("over 10 views"), std::string::npos) << r.out;
    expectKnownCamera(dir + "/live.dat");
}

// The PDF board, rasterised as a printer would: a page of the paper, the
// board found on it at the square size the tool was given (or its default)
// and that size printed below it.
TEST(Calibration, PdfBoardFitsThePaperAtItsSquareSize)
{
    std::string dir = scratchDir("calibrate-paper");
    ASSERT_FALSE(dir.empty());
    struct Case {
        std::string args;
        // Expected page size after the tool has chosen the orientation: the boards wider than high
        // lie on landscape pages, and the 5x8 board stands on a portrait one.
        double pageWidthMm, pageHeightMm;
        int cols, rows;
        double squareMm;
        const char *label;
    } cases[] = {
        {"", 297.0, 210.0, 9, 6, 20, "squares of 20.0 mm (--board 9x6 --square 20)"},
        {"--paper letter --board 7x5 --square 25", 279.4, 215.9, 7, 5, 25,
         "squares of 25.0 mm (--board 7x5 --square 25)"},
        {"--paper A4 --board 5x8 --square 18.5", 210.0, 297.0, 5, 8, 18.5,
         "squares of 18.5 mm (--board 5x8 --square 18.5)"},
    };
    // Pixels per millimetre of the rasterised page, 50 / 25.4 = 1.97. A 20 mm square is then about
    // 39.4 pixels wide and a 297 mm page about 585.
    const double dpi = 50, px = dpi / 25.4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        ToolResult r = runTool("calibrate/fenlow-calibrate", c.args + " --write-board board.pdf", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        // The cases share one folder, so pages from the previous case are removed first. A
        // leftover page would otherwise be mistaken for output of this one.
        ASSERT_EQ(std::system(("cd '" + dir + "' && rm -f page*.png && pdftoppm -r 50 -png board.pdf page && " +
                               "pdftotext board.pdf label.txt")
                                  .c_str()),
                  0);
        std::string text = readWholeFile(dir + "/label.txt");
        EXPECT_NE(text.find(c.label), std::string::npos) << text;
        // The board and its label have to fit on a single page.
        ASSERT_FALSE(fileExists(dir + "/page-2.png"));
        int w = 0, h = 0;
        ARUint8 *img = arUtilImageLoad((dir + "/page-1.png").c_str(), &w, &h);
        ASSERT_NE(img, nullptr);
        EXPECT_NEAR(w, c.pageWidthMm * px, 1.0);
        EXPECT_NEAR(h, c.pageHeightMm * px, 1.0);
        std::vector<double> corners(2 * c.cols * c.rows);
        int found = arCalibFindCorners(img, w, h, c.cols, c.rows, corners.data());
        // Freed before the assertion, which would otherwise leave the test without releasing the
        // picture.
        std::free(img);
        ASSERT_EQ(found, 1);
        // Neighbours along the board's rows and columns, wherever it lies.
        double sum = 0, cx = 0;
        int n = 0;
        for (int j = 0; j < c.rows; j++)
            for (int i = 0; i < c.cols; i++) {
                const double *p = &corners[2 * (j * c.cols + i)];
                cx += p[0];
                // The last column has no right-hand neighbour: p[2] would be the first corner of
                // the next row or, in the last row, lie past the end of the array. The row check
                // below guards the last row in the same way.
                if (i + 1 < c.cols) {
                    sum += std::hypot(p[2] - p[0], p[3] - p[1]);
                    n++;
                }
                if (j + 1 < c.rows) {
                    sum += std::hypot(p[2 * c.cols] - p[0], p[2 * c.cols + 1] - p[1]);
                    n++;
                }
            }
        // Averages all neighbour distances, 8 * 6 + 9 * 5 = 93 of them for the 9x6 board, so
        // errors at single corners matter little. The limit of 0.3 px is about 0.15 mm on paper.
        EXPECT_NEAR(sum / n, c.squareMm * px, 0.3);
        EXPECT_NEAR(cx / (c.cols * c.rows), w / 2.0, 1.0); // centred across
    }
}

TEST(Calibration, ToolWritesPdfBoardAndReportsErrors)
{
    std::string dir = scratchDir("calibrate-errors");
    ASSERT_FALSE(dir.empty());
    // Besides being checked itself, this PDF is the input of the "--video board.pdf" case below,
    // so it has to be written first.
    ToolResult r = runTool("calibrate/fenlow-calibrate", "--write-board board.pdf", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readWholeFile(dir + "/board.pdf").substr(0, 5), "%PDF-");
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/empty' '" + dir + "/few'").c_str()), 0);
    // Puts exactly one usable picture of the default 9x6 board in the folder, for the case that
    // reports too few views.
    r = runTool("calibrate/fenlow-calibrate", "--write-board few/board.png --dpi 50", dir);
    ASSERT_EQ(r.status, 0) << r.err;

    struct Case {
        std::string args;
        // Status 2 stands for a command line the tool rejects, including a board too large for its
        // paper, and 1 for input or output that fails once the options are accepted.
        int status;
        // Only a part of the error output has to match. The two size limits show that the page's
        // short side decides: Letter allows 22.8 mm against 22.2 mm on A4 although its long side
        // is shorter.
        std::string message;
    } cases[] = {
        {"--images missing", 1, "cannot read folder \"missing\""},
        {"--images empty", 1, "no pictures (JPEG, PNG, BMP, TIFF, PNM, WebP) in folder \"empty\""},
        {"--images few", 1, "only 1 view of a 9 x 6 board: at least 3 needed"},
        {"--video none.avi", 1, "\"none.avi\" cannot be opened (No such file or directory)"},
        {"--video board.pdf", 1, "\"board.pdf\" holds no picture, video or text"},
        {"--camera nothere.xml", 1, "cannot open the camera of \"nothere.xml\""},
        {"--write-board nodir/b.png", 1, "cannot write \"nodir/b.png\""},
        {"--board 9", 2, "fenlow-calibrate: --board: \"9\" is not CxR, the inner corners across x down"},
        {"--square 0", 2, "fenlow-calibrate: --square: \"0\" is not a number from 0.1 to 1000 (see --help)"},
        {"--write-board big.pdf --square 30", 2,
         "a board of 9 x 6 inner corners with 30 mm squares does not fit on A4 paper: --square 22.2 at most"},
        {"--write-board big.pdf --paper letter --square 23", 2, "does not fit on Letter paper: --square 22.8 at most"},
        {"--write-board b.pdf --paper a5", 2, "--paper: \"a5\" is not a4, A4, letter or Letter"},
        {"", 2, "give exactly one of --images, --video, --camera"},
        {"--images a --video b", 2, "give exactly one of"},
        {"--zoom", 2, "fenlow-calibrate: The following argument was not expected: --zoom (see --help)"},
    };
    for (const Case &c : cases) {
        r = runTool("calibrate/fenlow-calibrate", c.args, dir);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    // Help that was asked for is not an error, so it goes to standard output with status 0.
    r = runTool("calibrate/fenlow-calibrate", "--help", dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: fenlow-calibrate"), std::string::npos);
}

} // namespace
