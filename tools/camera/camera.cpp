// fenlow-camera: writes a default camera parameter file for a typical
// webcam (pinhole with a centred principal point and mild barrel
// distortion), so the program runs before anyone calibrates.
#include "cli.h"

#include <ar/ar.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const char *const kTool = "fenlow-camera";

void printUsage(FILE *out)
{
    std::fprintf(out,
                 "Usage: fenlow-camera [options] [OUTPUT]\n"
                 "Writes a default camera parameter file (136-byte record) to OUTPUT\n"
                 "(default \"camera_para.dat\").\n"
                 "\n"
                 "Options:\n"
                 "  --size WxH     image size in pixels (default 640x480)\n"
                 "  --fov DEG      horizontal field of view in degrees (default 60)\n"
                 "  --dist F       distortion amount, 1e-8 per pixel squared (default 30)\n"
                 "  --print        print the parameters after writing\n"
                 "  --help         show this text\n");
}

} // namespace

int main(int argc, char **argv)
{
    int width = 640, height = 480;
    double fov = 60.0, dist = 30.0;
    bool print = false;
    const char *output = nullptr;

    for (int i = 1; i < argc; i++) {
        const char *a = argv[i], *v;
        if (cliIsHelp(a)) {
            printUsage(stdout);
            return 0;
        } else if (std::strcmp(a, "--print") == 0) {
            print = true;
        } else if (cliValue(argc, argv, &i, "--size", &v)) {
            if (!cliParseSize(v, 2, INT_MAX, &width, &height))
                return cliBadValue(kTool, "--size", v, "WxH, e.g. 640x480");
        } else if (cliValue(argc, argv, &i, "--fov", &v)) {
            if (!cliParseDouble(v, &fov) || fov <= 1.0 || fov >= 170.0)
                return cliBadValue(kTool, "--fov", v, "degrees between 1 and 170");
        } else if (cliValue(argc, argv, &i, "--dist", &v)) {
            if (!cliParseDouble(v, &dist))
                return cliBadValue(kTool, "--dist", v, "a number");
        } else if (int rc = cliOperand(kTool, a, "output file", &output)) {
            return rc;
        }
    }
    if (!output)
        output = "camera_para.dat";

    // Square pixels, no skew, principal point at the image centre.
    const double pi = 3.14159265358979323846;
    double f = (width / 2.0) / std::tan(fov * pi / 360.0);
    ARParam param;
    std::memset(&param, 0, sizeof param);
    param.xsize = width;
    param.ysize = height;
    param.mat[0][0] = f;
    param.mat[0][2] = (width - 1) / 2.0;
    param.mat[1][1] = f;
    param.mat[1][2] = (height - 1) / 2.0;
    param.mat[2][2] = 1.0;
    param.dist_factor[0] = width / 2.0;
    param.dist_factor[1] = height / 2.0;
    param.dist_factor[2] = dist;
    param.dist_factor[3] = 1.0;

    if (arParamSave(output, 1, &param) != 0) {
        std::fprintf(stderr, "%s: cannot write \"%s\": %s\n", kTool, output, std::strerror(errno));
        return 1;
    }
    std::printf("Wrote camera file \"%s\": %d x %d, %g degrees across, focal length %.1f px\n", output, width,
                height, fov, f);
    if (print)
        arParamDisp(&param);
    return 0;
}
