// fenlow-camera: writes a default camera parameter file for a typical
// webcam (pinhole with a centred principal point and mild barrel
// distortion), so the program runs before anyone calibrates.
#include "cli.h"
#include "cliapp.h"
#include "import.h"

#include <ar/ar.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Command-line entry point that writes one camera parameter record by either of two routes. main
// parses the options and refuses combinations that make no sense. It then either hands over to
// fromCalibration or computes the record itself from image size, field of view and distortion
// amount. Both routes end in arParamSave and print what was written, so the numbers shown describe
// a file already saved. Failures in reading, fitting or writing go to stderr with exit status 1.
const char *const kTool = "fenlow-camera";

// The camera file from another toolkit's calibration: the library's model
// fitted to it, the fit's error said.
int fromCalibration(const CliTool &cli, const std::string &path, const std::string &size, bool stretch,
                    const char *output, bool print)
{
    PinholeCamera camera;
    std::string why = readPinholeCamera(path.c_str(), &camera);
    if (!why.empty()) {
        std::fprintf(stderr, "%s: cannot read calibration \"%s\": %s\n", kTool, path.c_str(), why.c_str());
        return 1;
    }
    // The size to write, as against camera.width and camera.height, the size calibrated at.
    // Without --size the two stay equal and no resizing follows.
    int width = camera.width, height = camera.height;
    // main attached a check with the same bounds to --size, so the text is parsed here without
    // testing the result.
    if (!size.empty()) cliParseSize(size.c_str(), 2, 100000, &width, &height);
    // Another shape scales the focal lengths unevenly: pixels that were
    // square no longer are. Only when asked for.
    if (camera.width > 0 && !stretch &&
        std::fabs((double)width * camera.height - (double)height * camera.width) > 0.005 * (double)width * camera.height) {
        // The shapes were compared by cross products, in double because 100000 x 100000 overflows
        // an int. The 0.5 % slack lets rounded sizes through: 1366x768 against 1920x1080 gives
        // 1475280 and 1474560, which passes.
        char what[256];
        std::snprintf(what, sizeof what,
                      "--size %dx%d is another shape than the calibration's %dx%d: the camera would be stretched "
                      "unevenly; give --stretch to do so all the same",
                      width, height, camera.width, camera.height);
        return cli.usageError(what);
    }
    if (!camera.hasDistortion)
        std::fprintf(stderr,
                     "%s: warning: calibration \"%s\" gives no distortion terms: the camera file has no lens "
                     "distortion\n",
                     kTool, path.c_str());
    // The fit spreads its grid over the image, so it cannot run without a size. A --size given
    // here counts as the size calibrated at, and the resize below is then skipped.
    if (camera.width == 0) {
        if (size.empty()) {
            std::fprintf(stderr, "%s: calibration \"%s\" does not give the image size: give --size WxH\n", kTool,
                         path.c_str());
            return 1;
        }
        camera.width = width;
        camera.height = height;
    }
    CameraFit fit;
    // Fitted at the calibration's own size, because its focal lengths and centre are in those
    // pixels; resizing comes after.
    why = fitCameraParam(camera, &fit);
    if (!why.empty()) {
        std::fprintf(stderr, "%s: cannot fit calibration \"%s\": %s\n", kTool, path.c_str(), why.c_str());
        return 1;
    }
    ARParam param = fit.param;
    if (width != camera.width || height != camera.height) arParamChangeSize(&fit.param, width, height, &param);
    if (arParamSave(output, 1, &param) != 0) {
        std::fprintf(stderr, "%s: cannot write \"%s\": %s\n", kTool, output, std::strerror(errno));
        return 1;
    }
    // The two error figures were measured by the fit, so they are in pixels of the calibration's
    // size even after a resize.
    std::printf("Wrote camera file \"%s\": %d x %d from \"%s\"; its distortion fitted over the whole image, "
                "worst %.3f px, RMS %.3f px\n",
                output, width, height, path.c_str(), fit.worstPx, fit.rmsPx);
    if (print) arParamDisp(&param);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int width = 640, height = 480;
    double fov = 60.0, dist = 30.0;
    bool print = false;
    // An empty size or yaml means the option was not given; the tests after parsing rely on that.
    std::string outputText = "camera_para.dat", size, yaml;
    CliTool cli(kTool, "[options] [OUTPUT]",
                "Writes a default camera parameter file (136-byte record) to OUTPUT\n"
                "(default \"camera_para.dat\"), or one from another toolkit's calibration\n"
                "(--from-yaml).");
    CLI::Option *fromYaml =
        cli.app
            .add_option("--from-yaml", yaml,
                        "a pinhole calibration with radial distortion (k1, k2, k3;\n"
                        "tangential p1, p2): OpenCV's camera_matrix and\n"
                        "distortion_coefficients (YAML or XML), or a \"pinhole:\" and\n"
                        "\"radial_tangential:\" block; the camera file's own model is\n"
                        "fitted to it over the whole image and the fit's worst and\n"
                        "RMS error in pixels are printed")
            ->option_text("FILE");
    cli.app.add_option("--size", size, "image size in pixels (default 640x480, or the calibration's)")
        ->option_text("WxH")
        ->check(cliSize(2, 100000));
    // The limits keep the tangent of the half angle away from 0 and from infinity.
    cli.app.add_option("--fov", fov, "horizontal field of view in degrees (default 60)")
        ->option_text("DEG")
        ->check(cliNumber(1.001, 169.999))
        ->excludes(fromYaml);
    cli.app.add_option("--dist", dist, "distortion amount, 1e-8 per pixel squared (default 30)")
        ->option_text("F")
        ->check(cliNumber(-1e6, 1e6))
        ->excludes(fromYaml);
    bool stretch = false;
    cli.app.add_flag("--stretch", stretch,
                     "with --from-yaml, allow a --size of another shape than the\n"
                     "calibration's (its focal lengths then scale unevenly)");
    cli.app.add_flag("--print", print, "print the parameters after writing");
    cli.app.add_option("OUTPUT", outputText, "the camera file to write");
    // A status of 0 or more ends the program; a negative one means carry on.
    if (int status = cli.parse(argc, argv); status >= 0) return status;
    const char *output = outputText.c_str();
    if (stretch && yaml.empty()) return cli.usageError("--stretch needs --from-yaml");
    if (!yaml.empty()) return fromCalibration(cli, yaml, size, stretch, output, print);
    if (!size.empty()) cliParseSize(size.c_str(), 2, 100000, &width, &height);

    // Square pixels, no skew, principal point at the image centre.
    const double pi = 3.14159265358979323846;
    // Half the width over the tangent of half the angle: 640 pixels at 60 degrees give 320 /
    // 0.57735, about 554.3 px.
    double f = (width / 2.0) / std::tan(fov * pi / 360.0);
    ARParam param;
    std::memset(&param, 0, sizeof param);
    param.xsize = width;
    param.ysize = height;
    param.mat[0][0] = f;
    // Pixels count from 0, so the middle of 640 columns is 319.5.
    param.mat[0][2] = (width - 1) / 2.0;
    param.mat[1][1] = f;
    param.mat[1][2] = (height - 1) / 2.0;
    param.mat[2][2] = 1.0;
    param.dist_factor[0] = width / 2.0;
    param.dist_factor[1] = height / 2.0;
    // With the default 30, a point 400 px from the centre moves inward by 30e-8 x 160000 = 4.8 %,
    // to 380.8 px.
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
