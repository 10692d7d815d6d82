// One open video source: a camera, a video file or an image sequence, read
// through OpenCV's videoio and turned into tightly packed BGR frames.
#ifndef FENLOW_ARVIDEO_SOURCE_H
#define FENLOW_ARVIDEO_SOURCE_H

#include "config.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <string>

namespace arvideo {

enum class ReadResult { Frame, End, Failed };

class Source {
public:
    // Opens the source and reads its first frame, which fixes the delivered size.
    bool open(const Config &config, std::string &error);
    void close();

    // The next frame into dst (CV_8UC3, width x height, may wrap foreign memory).
    // On Failed, why says what went wrong.
    ReadResult read(cv::Mat &dst, std::string &why);

    bool failed() const { return failed_; } // once failed, it stays failed
    int width() const { return width_; }
    int height() const { return height_; }
    double fps() const { return fps_; }
    int frameCount() const { return frameCount_; } // announced: file header, sequence images; 0 unknown
    const Config &config() const { return config_; }
    std::string name() const; // e.g. "camera /dev/video0", for messages

private:
    bool openCapture(std::string &error);
    bool convert(const cv::Mat &raw, cv::Mat &dst);
    ReadResult readNext(cv::Mat &dst, std::string &why);

    Config config_;
    cv::VideoCapture cap_;
    cv::Mat first_;      // read at open, delivered first
    bool haveFirst_ = false;
    bool failed_ = false;
    cv::Mat bgr_, sized_; // scratch
    int width_ = 0, height_ = 0;
    double fps_ = 30;
    int frameCount_ = 0;
    long delivered_ = 0;  // frames given out, for failAfter
    long sinceOpen_ = 0;  // frames read since the capture was last (re)opened
};

} // namespace arvideo

#endif
