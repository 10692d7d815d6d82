// fenlow-make-face-video: renders the face video that shows the face mode
// without a webcam: a portrait photo, held up in front of the camera as a
// printed sheet, turning and tilting slowly and coming nearer and going
// away, over a soft background of the photo's own colours. The motion is
// periodic, so the video loops without a jump.
#include <arvideo/arvideo_writer.h>
#include <cli.h>
#include <cliapp.h>

#include <ar/ar.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const int kWidth = 640;
const int kHeight = 480;
// The photo's eyes are this far apart on the sheet: life size.
const double kEyeDistanceMm = 63.0;

// Degrees to a rotation about x, y or z.
cv::Matx33d rotation(int axis, double degrees)
{
    const double a = degrees * CV_PI / 180.0, c = std::cos(a), s = std::sin(a);
    if (axis == 0) return cv::Matx33d(1, 0, 0, 0, c, -s, 0, s, c);
    if (axis == 1) return cv::Matx33d(c, 0, s, 0, 1, 0, -s, 0, c);
    return cv::Matx33d(c, -s, 0, s, c, 0, 0, 0, 1);
}

// A soft background: the photo's border colours, blurred over the frame,
// brighter towards the top as under a ceiling light.
cv::Mat background(const cv::Mat &photo)
{
    cv::Mat border;
    cv::resize(photo, border, cv::Size(8, 6), 0, 0, cv::INTER_AREA);
    cv::Mat frame;
    cv::resize(border, frame, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_CUBIC);
    cv::GaussianBlur(frame, frame, cv::Size(0, 0), 40);
    for (int y = 0; y < kHeight; y++) {
        const double gain = 1.08 - 0.2 * y / kHeight;
        cv::Vec3b *row = frame.ptr<cv::Vec3b>(y);
        for (int x = 0; x < kWidth; x++)
            for (int c = 0; c < 3; c++) row[x][c] = cv::saturate_cast<uchar>(row[x][c] * gain);
    }
    return frame;
}

// The sheet's edge fades out over a few pixels, as a photo's margin would.
cv::Mat featheredMask(const cv::Size &size)
{
    cv::Mat mask(size, CV_32F);
    const double fade = 0.06 * size.width;
    for (int y = 0; y < size.height; y++)
        for (int x = 0; x < size.width; x++) {
            const double d = std::min(std::min(x + 0.5, size.width - x - 0.5), std::min(y + 0.5, size.height - y - 0.5));
            mask.at<float>(y, x) = (float)std::min(1.0, d / fade);
        }
    return mask;
}

} // namespace

int main(int argc, char **argv)
{
    std::string output, cameraFile, photoFile;
    double seconds = 12, fps = 30, eyeGap = 44;
    CliTool cli("fenlow-make-face-video",
                "--photo FILE [--eyes PX] [--camera FILE] [--seconds S] [--fps N] --output FILE",
                "Renders a face video (640x480) of a portrait photo turning slowly in front of\n"
                "the camera, to show the face mode without a webcam.");
    cli.app.add_option("--photo", photoFile, "the portrait (PNG or JPEG), the face upright and in the middle")
        ->option_text("FILE")
        ->required();
    cli.app.add_option("--eyes", eyeGap, "pixels between the photo's eyes (default 44), to size it life-size")
        ->option_text("PX")
        ->check(cliNumber(4, 10000));
    cli.app
        .add_option("--output", output,
                    "the video to write: an MJPG .avi, or numbered images\n"
                    "such as frames/f_%04d.png")
        ->option_text("FILE")
        ->required();
    cli.app
        .add_option("--camera", cameraFile,
                    "camera parameter file to render with (default: a typical\n"
                    "640x480 webcam, focal length 554 px)")
        ->option_text("FILE");
    cli.app.add_option("--seconds", seconds, "length, one turn (default 12)")->option_text("S")->check(cliNumber(0.01, 600));
    cli.app.add_option("--fps", fps, "frame rate (default 30)")->option_text("N")->check(cliNumber(1, 240));
    if (int status = cli.parse(argc, argv); status >= 0) return status;

    double focal = 554.0, cx = (kWidth - 1) / 2.0, cy = (kHeight - 1) / 2.0;
    if (!cameraFile.empty()) {
        ARParam loaded, cam;
        if (arParamLoad(cameraFile.c_str(), 1, &loaded) < 0 || arParamChangeSize(&loaded, kWidth, kHeight, &cam) < 0) {
            std::fprintf(stderr, "fenlow-make-face-video: cannot load camera parameters from %s\n", cameraFile.c_str());
            return 1;
        }
        focal = (cam.mat[0][0] + cam.mat[1][1]) / 2.0;
        cx = cam.mat[0][2];
        cy = cam.mat[1][2];
    }
    const cv::Mat photo = cv::imread(photoFile, cv::IMREAD_COLOR);
    if (photo.empty()) {
        std::fprintf(stderr, "fenlow-make-face-video: cannot read the photo %s\n", photoFile.c_str());
        return 1;
    }
    const cv::Mat back = background(photo);
    const cv::Mat mask = featheredMask(photo.size());
    const double mmPerPixel = kEyeDistanceMm / eyeGap;
    const double sheetWidth = photo.cols * mmPerPixel, sheetHeight = photo.rows * mmPerPixel;

    ARVideoWriter *writer = arVideoWriterOpen(output.c_str(), kWidth, kHeight, fps);
    if (!writer) return 1;
    const int frames = std::max(1, (int)std::lround(seconds * fps));
    cv::Mat frame, warped, warpedMask;
    for (int f = 0; f < frames; f++) {
        const double phase = 2.0 * CV_PI * f / frames;
        // Turning left and right, nodding at twice the pace, a little roll,
        // nearer and farther, drifting across.
        const double yaw = 24.0 * std::sin(phase), pitch = 8.0 * std::sin(2.0 * phase),
                     roll = 6.0 * std::sin(phase + 1.0);
        const double distance = 500.0 + 70.0 * std::sin(phase + 2.0);
        const cv::Vec3d centre(45.0 * std::sin(phase + 0.5), -20.0 + 12.0 * std::cos(phase), distance);
        const cv::Matx33d r = rotation(2, roll) * rotation(0, pitch) * rotation(1, yaw);
        std::vector<cv::Point2f> from, to;
        for (int k = 0; k < 4; k++) {
            const double u = (k == 1 || k == 2) ? 1.0 : 0.0, v = k >= 2 ? 1.0 : 0.0;
            from.emplace_back((float)(u * photo.cols), (float)(v * photo.rows));
            // The sheet's frame: x right, y down, as the camera's.
            const cv::Vec3d p = centre + r * cv::Vec3d((u - 0.5) * sheetWidth, (v - 0.5) * sheetHeight, 0.0);
            to.emplace_back((float)(focal * p[0] / p[2] + cx + 0.5), (float)(focal * p[1] / p[2] + cy + 0.5));
        }
        const cv::Mat h = cv::getPerspectiveTransform(from, to);
        cv::warpPerspective(photo, warped, h, back.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        cv::warpPerspective(mask, warpedMask, h, back.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        frame = back.clone();
        for (int y = 0; y < kHeight; y++) {
            cv::Vec3b *out = frame.ptr<cv::Vec3b>(y);
            const cv::Vec3b *in = warped.ptr<cv::Vec3b>(y);
            const float *a = warpedMask.ptr<float>(y);
            for (int x = 0; x < kWidth; x++)
                if (a[x] > 0)
                    for (int c = 0; c < 3; c++)
                        out[x][c] = cv::saturate_cast<uchar>(a[x] * in[x][c] + (1.0f - a[x]) * out[x][c]);
        }
        if (arVideoWriterWrite(writer, frame.data) != 0) {
            arVideoWriterClose(writer);
            return 1;
        }
    }
    arVideoWriterClose(writer);
    std::printf("Wrote video \"%s\": %d frames of %d x %d at %g fps\n", output.c_str(), frames, kWidth, kHeight, fps);
    return 0;
}
