// The outline tracer against OpenCV's: the same outlines, points, order
// and links on masks of every kind, with one set of buffers kept across
// masks of different sizes as detection keeps it.
#include "stages.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Expects traceOutlines to give what cv::findContours gives.
void expectSame(arlib::Outlines &outlines, const cv::Mat &mask, cv::Point offset, const std::string &what)
{
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(mask, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE, offset);
    arlib::traceOutlines(mask, offset, outlines);
    ASSERT_EQ(outlines.contours.size(), contours.size()) << what;
    for (size_t i = 0; i < contours.size(); i++) {
        ASSERT_EQ(outlines.contours[i], contours[i]) << what << ", outline " << i;
        ASSERT_EQ(outlines.hierarchy[i], hierarchy[i]) << what << ", outline " << i;
    }
}

// Dark specks at `density`, optionally grown into blobs with holes.
cv::Mat randomMask(std::mt19937 &rng, int w, int h, double density, bool blobs)
{
    cv::Mat m(h, w, CV_8U);
    std::uniform_real_distribution<double> u(0, 1);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) m.at<unsigned char>(y, x) = u(rng) < density ? 255 : 0;
    }
    if (blobs) {
        cv::GaussianBlur(m, m, cv::Size(5, 5), 0);
        cv::threshold(m, m, 60 + 100 * u(rng), 255, cv::THRESH_BINARY);
    }
    return m;
}

TEST(Outline, TracesAsOpenCvDoesOnRandomMasks)
{
    std::mt19937 rng(7);
    arlib::Outlines outlines;
    for (int i = 0; i < 3000; i++) {
        // Big now and then, so that the kept buffers shrink and grow.
        const bool big = i % 100 == 0;
        const int w = big ? 320 + static_cast<int>(rng() % 320) : 1 + static_cast<int>(rng() % 40);
        const int h = big ? 240 + static_cast<int>(rng() % 240) : 1 + static_cast<int>(rng() % 40);
        const double density = (rng() % 101) / 100.0;
        const cv::Mat m = randomMask(rng, w, h, density, i % 3 == 0);
        expectSame(outlines, m, cv::Point(static_cast<int>(rng() % 9), static_cast<int>(rng() % 9)),
                   "mask " + std::to_string(i));
        if (HasFatalFailure()) return;
    }
}

// Shapes that random masks seldom give: nested rings (an outer outline in
// a hole in an outer outline), lines one pixel wide, runs along the edges,
// a mask dark or light all over, a part of a bigger mask.
TEST(Outline, TracesAsOpenCvDoesOnDrawnShapes)
{
    arlib::Outlines outlines;
    cv::Mat rings = cv::Mat::zeros(120, 160, CV_8U);
    for (int r = 55; r > 0; r -= 6) cv::circle(rings, cv::Point(80, 60), r, cv::Scalar(255), 2);
    cv::rectangle(rings, cv::Rect(5, 5, 30, 30), cv::Scalar(255), 1);
    cv::rectangle(rings, cv::Rect(12, 12, 16, 16), cv::Scalar(255), cv::FILLED);
    cv::rectangle(rings, cv::Rect(16, 16, 8, 8), cv::Scalar(0), cv::FILLED);
    cv::line(rings, cv::Point(0, 119), cv::Point(159, 0), cv::Scalar(255), 1);
    cv::line(rings, cv::Point(0, 0), cv::Point(159, 0), cv::Scalar(255), 1);
    cv::line(rings, cv::Point(159, 0), cv::Point(159, 119), cv::Scalar(255), 1);
    expectSame(outlines, rings, cv::Point(0, 0), "rings");

    cv::Mat grid = cv::Mat::zeros(64, 64, CV_8U);
    for (int y = 0; y < 64; y++) {
        for (int x = 0; x < 64; x++) grid.at<unsigned char>(y, x) = ((x / 3 + y / 3) % 2 == 0 || x % 7 == 0) ? 255 : 0;
    }
    expectSame(outlines, grid, cv::Point(3, 4), "grid");

    expectSame(outlines, cv::Mat(30, 50, CV_8U, cv::Scalar(255)), cv::Point(0, 0), "dark all over");
    expectSame(outlines, cv::Mat(30, 50, CV_8U, cv::Scalar(0)), cv::Point(0, 0), "light all over");
    expectSame(outlines, cv::Mat(1, 1, CV_8U, cv::Scalar(255)), cv::Point(0, 0), "one pixel");

    std::mt19937 rng(11);
    const cv::Mat frame = randomMask(rng, 640, 480, 0.45, true);
    const cv::Rect part(13, 7, 600, 460);
    expectSame(outlines, frame(part), part.tl(), "part of a frame");
}

} // namespace
