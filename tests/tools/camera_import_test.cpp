// fenlow-camera --from-yaml on calibrations of our own making: the camera
// file it writes sees every ray where the calibration does, within the
// error it reports, in each layout it reads.
#include "tool_run.h"

#include <ar/ar.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

struct Lens {
    double fx, fy, cx, cy, k1, k2, p1, p2;
};

// Where the calibration puts the ray (x, y).
void calibrationPixel(const Lens &l, double x, double y, double *u, double *v)
{
    const double r2 = x * x + y * y, radial = 1 + l.k1 * r2 + l.k2 * r2 * r2;
    *u = l.fx * (x * radial + 2 * l.p1 * x * y + l.p2 * (r2 + 2 * x * x)) + l.cx;
    *v = l.fy * (y * radial + l.p1 * (r2 + 2 * y * y) + 2 * l.p2 * x * y) + l.cy;
}

// The largest distance, over rays spread across a 640 x 480 image, between
// the calibration's pixel and the camera file's.
double worstDistance(const Lens &l, const ARParam &p)
{
    double worst = 0;
    for (int j = 0; j <= 20; j++)
        for (int i = 0; i <= 20; i++) {
            // Rays through the image's area as the pinhole alone sees it,
            // a little short of the edges where a strong lens folds.
            const double x = ((i / 20.0) * 620 + 10 - l.cx) / l.fx, y = ((j / 20.0) * 460 + 10 - l.cy) / l.fy;
            double u, v, ou, ov;
            calibrationPixel(l, x, y, &u, &v);
            arParamIdeal2Observ(p.dist_factor, p.mat[0][0] * x + p.mat[0][2], p.mat[1][1] * y + p.mat[1][2], &ou, &ov);
            worst = std::max(worst, std::hypot(ou - u, ov - v));
        }
    return worst;
}

std::string toolkitYaml(const Lens &l)
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "# a test lens\npinhole:\n  fx: %.10g\n  fy: %.10g\n  cx: %.10g\n  cy: %.10g\n  width: 640\n"
                  "  height: 480\n  skew: 0.0\nmodel: pinhole_radial_tangential\nradial_tangential:\n  radial:\n"
                  "  - %.10g\n  - %.10g\n  t1: %.10g\n  t2: %.10g\n",
                  l.fx, l.fy, l.cx, l.cy, l.k1, l.k2, l.p1, l.p2);
    return text;
}

std::string openCvYaml(const Lens &l, bool size)
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "%%YAML:1.0\n---\n%scamera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
                  "   data: [ %.10g, 0., %.10g, 0.,\n       %.10g, %.10g, 0., 0., 1. ]\n"
                  "distortion_coefficients: !!opencv-matrix\n   rows: 1\n   cols: 5\n   dt: d\n"
                  "   data: [ %.10g, %.10g, %.10g, %.10g, 0. ]\n",
                  size ? "image_width: 640\nimage_height: 480\n" : "", l.fx, l.cx, l.fy, l.cy, l.k1, l.k2, l.p1,
                  l.p2);
    return text;
}

std::string openCvXml(const Lens &l)
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "<?xml version=\"1.0\"?>\n<opencv_storage>\n<image_width>640</image_width>\n"
                  "<image_height>480</image_height>\n<camera_matrix type_id=\"opencv-matrix\">\n  <rows>3</rows>\n"
                  "  <cols>3</cols>\n  <dt>d</dt>\n  <data>\n    %.10g 0. %.10g 0. %.10g %.10g 0. 0. 1.</data></camera_matrix>\n"
                  "<distortion_coefficients type_id=\"opencv-matrix\">\n  <rows>5</rows>\n  <cols>1</cols>\n"
                  "  <dt>d</dt>\n  <data>\n    %.10g %.10g %.10g %.10g 0.</data></distortion_coefficients>\n"
                  "</opencv_storage>\n",
                  l.fx, l.cx, l.fy, l.cy, l.k1, l.k2, l.p1, l.p2);
    return text;
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The "worst W px, RMS R px" the tool reports.
bool reported(const std::string &out, double *worst, double *rms)
{
    const size_t at = out.find("worst ");
    return at != std::string::npos && std::sscanf(out.c_str() + at, "worst %lf px, RMS %lf px", worst, rms) == 2;
}

TEST(CameraImport, FitsEveryLayoutWithinTheErrorItReports)
{
    std::string dir = scratchDir("camera-import");
    ASSERT_FALSE(dir.empty());
    // Barrel with one term: the library's own model, so a near-exact fit.
    const Lens oneTerm = {600, 600, 320, 240, -0.2, 0, 0, 0};
    // Two radial terms, unequal focal lengths, an off-centre point and a
    // little tangential distortion: a close fit only.
    const Lens twoTerms = {702, 698, 308.5, 246.8, -0.25, 0.1, 0.0005, -0.0003};
    struct Case {
        const char *name;
        std::string text;
        Lens lens;
        double worstAtMost;
    } cases[] = {
        {"one-term.yaml", toolkitYaml(oneTerm), oneTerm, 0.01},
        {"two-terms.yaml", toolkitYaml(twoTerms), twoTerms, 2.5},
        {"opencv.yml", openCvYaml(twoTerms, true), twoTerms, 2.5},
        {"opencv.xml", openCvXml(twoTerms), twoTerms, 2.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir + "/" + c.name, c.text);
        ToolResult r = runTool("camera/fenlow-camera", std::string("--from-yaml ") + c.name + " cam.dat", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        double worst = -1, rms = -1;
        ASSERT_TRUE(reported(r.out, &worst, &rms)) << r.out;
        EXPECT_LE(rms, worst);
        EXPECT_LE(worst, c.worstAtMost);
        ARParam p;
        ASSERT_EQ(arParamLoad((dir + "/cam.dat").c_str(), 1, &p), 0);
        EXPECT_EQ(p.xsize, 640);
        EXPECT_EQ(p.ysize, 480);
        EXPECT_LE(worstDistance(c.lens, p), worst + 0.01);
    }

    // A file that does not give the image size needs --size.
    writeFile(dir + "/nosize.yml", openCvYaml(oneTerm, false));
    ToolResult r = runTool("camera/fenlow-camera", "--from-yaml nosize.yml cam.dat", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("does not give the image size: give --size WxH"), std::string::npos) << r.err;
    r = runTool("camera/fenlow-camera", "--from-yaml nosize.yml --size 640x480 cam.dat", dir);
    EXPECT_EQ(r.status, 0) << r.err;

    writeFile(dir + "/other.yaml", "name: not a camera\n");
    r = runTool("camera/fenlow-camera", "--from-yaml other.yaml cam.dat", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read calibration \"other.yaml\""), std::string::npos) << r.err;
    r = runTool("camera/fenlow-camera", "--from-yaml one-term.yaml --fov 50 cam.dat", dir);
    EXPECT_EQ(r.status, 2);
}

} // namespace
