// The print sheet of fenlow-markers, rasterised as a printer would
// (pdftoppm): every marker is found by the marker library with its own id,
// upright, at true size.
#include "tool_run.h"

#include <ar/ar.h>
#include <ar/arimage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// This is also the order in which the markers must stand on the sheet, since the ids loaded in
// this order are compared with the positions found.
const char *kNames[] = {"corvel", "miradon", "sollet", "head", "eyes", "mouth", "eyebrows", "clear"};

// One recognised marker, measured in pixels of the rasterised page. The values are copied out of
// the detection result so that they outlast the search of the next page.
struct Found {
    int id;
    double tl[2];
    double side;
    double top[2]; // top edge, top-left to top-right
};

// Goes from the tool's PDF through pdftoppm to pictures, and from there through marker detection
// to sizes and positions. Both poppler programs, pdftoppm and pdftotext, must be installed for it
// to run.
TEST(MarkerSheet, PrintedMarkersAreFoundAtTrueSize)
{
    std::vector<int> ids;
    for (int role = 0; role < 8; role++) {
        std::string p = std::string(FENLOW_SOURCE_DIR) + "/Data/patt." + kNames[role];
        ids.push_back(arLoadPatt(p.c_str()));
        ASSERT_GE(ids.back(), 0) << p;
    }
    struct Case {
        const char *paper;
        double widthMm;
        double pageWidthMm;
    } cases[] = {{"a4", 80, 210.0}, {"letter", 60, 215.9}};
    // Must equal the -r 50 in the pdftoppm command below, as every expected length is worked out
    // from it. An 80 mm marker comes to 80 / 25.4 * 50 = 157.5 pixels, a 60 mm one to 118.1.
    const double dpi = 50;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.paper);
        std::string dir = scratchDir(std::string("sheet-") + c.paper);
        ASSERT_FALSE(dir.empty());
        char args[128];
        std::snprintf(args, sizeof args, "--no-png --no-patterns --paper %s --width %g --pdf sheet.pdf", c.paper,
                      c.widthMm);
        ToolResult r = runTool("markers/fenlow-markers", args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(std::system(("cd '" + dir + "' && pdftoppm -r 50 -png sheet.pdf page").c_str()), 0);
        // Each marker states its side, so a print can be checked against it.
        ASSERT_EQ(std::system(("cd '" + dir + "' && pdftotext -layout sheet.pdf sheet.txt").c_str()), 0);
        const std::string text = readWholeFile(dir + "/sheet.txt");
        char side[32];
        // %g drops trailing zeros, so 80.0 is searched for as "side 80 mm", which is how the sheet
        // has to print it.
        std::snprintf(side, sizeof side, "side %g mm", c.widthMm);
        size_t stated = 0;
        for (size_t at = text.find(side); at != std::string::npos; at = text.find(side, at + 1))
            stated++;
        EXPECT_EQ(stated, 8u) << text;

        std::vector<Found> all;
        // pdftoppm numbers the pages from 1, and the first missing number ends the loop. Without
        // any page, or with markers beyond the third, the count of eight below fails.
        for (int page = 1; page <= 3; page++) {
            std::string path = dir + "/page-" + std::to_string(page) + ".png";
            if (!fileExists(path))
                break;
            int w = 0, h = 0;
            ARUint8 *img = arUtilImageLoad(path.c_str(), &w, &h);
            ASSERT_NE(img, nullptr) << path;
            // Confirms the paper size before anything is measured: A4 is 210 / 25.4 * 50 = 413.4
            // pixels wide, letter 425.
            EXPECT_NEAR(w, c.pageWidthMm / 25.4 * dpi, 1.0);
            // An ideal camera looking straight at the page: centred, with its distortion factor
            // left at 0 and a scale of 1. Corners then come back as plain page pixels, which the
            // size check relies on. It is built from each page's own width and height.
            ARParam cam = {};
            cam.xsize = w;
            cam.ysize = h;
            cam.mat[0][0] = cam.mat[1][1] = w;
            cam.mat[0][2] = w / 2.0;
            cam.mat[1][2] = h / 2.0;
            cam.mat[2][2] = 1;
            cam.dist_factor[0] = w / 2.0;
            cam.dist_factor[1] = h / 2.0;
            cam.dist_factor[3] = 1;
            ASSERT_EQ(arInitCparam(&cam), 0);
            ARMarkerInfo *info = nullptr;
            int num = 0;
            ASSERT_EQ(arDetectMarkerLite(img, 100, &info, &num), 0);
            std::vector<Found> onPage;
            for (int i = 0; i < num; i++) {
                // Squares that match no loaded pattern have a negative id; they are no markers of
                // the sheet.
                if (info[i].id < 0)
                    continue;
                Found f;
                f.id = info[i].id;
                // dir turns the detected corners back to the marker's own top-left and top-right.
                // With dir 1 these are vertices 3 and 0, with dir 0 they are 0 and 1.
                const double *tl = info[i].vertex[(4 - info[i].dir) % 4];
                const double *tr = info[i].vertex[(5 - info[i].dir) % 4];
                f.tl[0] = tl[0];
                f.tl[1] = tl[1];
                f.top[0] = tr[0] - tl[0];
                f.top[1] = tr[1] - tl[1];
                f.side = std::hypot(f.top[0], f.top[1]);
                EXPECT_GT(info[i].cf, 0.9) << "id " << f.id;
                onPage.push_back(f);
            }
            std::free(img);
            // Reading order: rows top to bottom, left to right in a row.
            std::sort(onPage.begin(), onPage.end(), [](const Found &a, const Found &b) {
                // Corners in one row differ by fractions of a pixel, so tops within 10 pixels,
                // about 5 mm, count as the same row. This gives a consistent order only while rows
                // lie further apart than that.
                if (std::fabs(a.tl[1] - b.tl[1]) > 10)
                    return a.tl[1] < b.tl[1];
                return a.tl[0] < b.tl[0];
            });
            // Pages are appended in turn, so the position in the whole list runs on from one page
            // to the next.
            all.insert(all.end(), onPage.begin(), onPage.end());
        }
        ASSERT_EQ(all.size(), 8u);
        for (int k = 0; k < 8; k++) {
            EXPECT_EQ(all[k].id, ids[k]) << "position " << k;
            // True size; the marker upright (its top edge horizontal at the top).
            EXPECT_NEAR(all[k].side, c.widthMm / 25.4 * dpi, 1.5) << "id " << all[k].id;
            // An upside-down marker would also have a level top edge, but one running right to
            // left; the sign tells them apart.
            EXPECT_GT(all[k].top[0], 0) << "id " << all[k].id;
            EXPECT_NEAR(all[k].top[1], 0, 1.0) << "id " << all[k].id;
        }
    }
    for (int id : ids)
        arFreePatt(id);
}

// The output folder is made when it does not exist, parents included.
TEST(MarkerSheet, OutputFolderIsMade)
{
    std::string dir = scratchDir("markers-folder");
    ASSERT_FALSE(dir.empty());
    // The relative path is resolved in the scratch folder, because runTool changes into it first.
    // Neither "out" nor "out/markers" exists yet.
    ToolResult r = runTool("markers/fenlow-markers", "--dpi 30 out/markers", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *name : kNames) {
        EXPECT_TRUE(fileExists(dir + "/out/markers/patt." + name)) << name;
        EXPECT_TRUE(fileExists(dir + "/out/markers/marker-" + std::string(name) + ".png")) << name;
    }
    // A file in the folder's place cannot become one: said plainly.
    std::ofstream(dir + "/taken") << "x";
    r = runTool("markers/fenlow-markers", "taken", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot make output folder \"taken\""), std::string::npos) << r.err;
}

} // namespace
