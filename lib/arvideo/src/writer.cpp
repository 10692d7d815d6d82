// The video writer: H.264 MP4 or MJPG AVI through OpenCV, or numbered images.
#include <arvideo/arvideo_writer.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

// Writes BGR frames either into one video file or as one image file per frame, behind a handle for
// C callers. arVideoWriterOpen() decides which: a '%' in the path selects images and fills prefix,
// suffix and digits, otherwise video is opened. arVideoWriterWrite() follows the sequence flag and
// moves index on. The caller owns the handle and ends it with arVideoWriterClose().
struct ARVideoWriter {
    cv::VideoWriter video;
    bool sequence = false;
    std::string prefix, suffix; // sequence: prefix + number + suffix
    int digits = 0;
    int index = 0;
    int width = 0, height = 0;
};

namespace {

namespace fs = std::filesystem;

// Splits "a_%04d.png" into its parts; only one %d (with optional zero
// padding width) is allowed, so the path is never used as a format string.
bool splitPattern(const std::string &path, ARVideoWriter &w) {
    // For "a_%04d.png", pos is 2, digits becomes 4 and i stops at the 'd', giving prefix "a_" and
    // suffix ".png". The fields of w are set only after the whole pattern has passed.
    std::string::size_type pos = path.find('%');
    if (pos == std::string::npos) return false;
    std::string::size_type i = pos + 1;
    int digits = 0;
    while (i < path.size() && path[i] >= '0' && path[i] <= '9') digits = digits * 10 + (path[i++] - '0');
    if (i >= path.size() || path[i] != 'd' || digits > 12) return false;
    if (path.find('%', i) != std::string::npos) return false;
    w.prefix = path.substr(0, pos);
    w.suffix = path.substr(i + 1);
    w.digits = digits;
    w.sequence = true;
    return true;
}

// Only s is lowered, so suffix must be given in lower case: "CLIP.MP4" matches ".mp4".
bool endsWith(const std::string &s, const char *suffix) {
    const std::string::size_type n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (std::string::size_type i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

std::string numbered(const ARVideoWriter &w) {
    std::string n = std::to_string(w.index);
    // With digits 4, index 12 gives "0012" and 12345 stays whole. The test also keeps the unsigned
    // subtraction from wrapping round.
    if (static_cast<int>(n.size()) < w.digits) n.insert(0, w.digits - n.size(), '0');
    return w.prefix + n + w.suffix;
}

} // namespace

extern "C" {

ARVideoWriter *arVideoWriterOpen(const char *path, int width, int height, double fps) {
    // Written as !(fps > 0) so that NaN is refused too.
    if (!path || !*path || width <= 0 || height <= 0 || !(fps > 0)) {
        std::fprintf(stderr, "arVideoWriterOpen(): %s: bad path, size or frame rate\n", path ? path : "(null)");
        return nullptr;
    }
    ARVideoWriter *w = new ARVideoWriter;
    w->width = width;
    w->height = height;
    std::string p(path);
    if (p.find('%') != std::string::npos) {
        if (!splitPattern(p, *w)) {
            std::fprintf(stderr, "arVideoWriterOpen(): %s: the number pattern must be a single %%d or %%0Nd\n", path);
            delete w;
            return nullptr;
        }
        // Nothing has touched the disk yet, so a folder that does not exist shows up at the first
        // write.
        return w;
    }
    const bool mp4 = endsWith(p, ".mp4");
    if (mp4 && (width % 2 || height % 2)) {
        std::fprintf(stderr, "arVideoWriterOpen(): %s: an MP4 video needs an even width and height, not %dx%d\n",
                     path, width, height);
        delete w;
        return nullptr;
    }
    // A failed encoder attempt is expected here and would fill the log. The level holds for the
    // whole process, so it is put back below, which is reached after an exception too because the
    // catch swallows it.
    cv::utils::logging::LogLevel saved = cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    const cv::Size size(width, height);
    try {
        if (mp4) {
            // H.264 where FFmpeg has an encoder for it, else MPEG-4 Part 2.
            w->video.open(p, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('a', 'v', 'c', '1'), fps, size);
            if (!w->video.isOpened())
                w->video.open(p, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), fps, size);
        } else {
            // Quality and code are the same for both attempts; OpenCV's own MJPEG writer steps in
            // when FFmpeg cannot open the file.
            const int fourcc = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
            const std::vector<int> params = {cv::VIDEOWRITER_PROP_QUALITY, 95};
            w->video.open(p, cv::CAP_FFMPEG, fourcc, fps, size, params);
            if (!w->video.isOpened()) w->video.open(p, cv::CAP_OPENCV_MJPEG, fourcc, fps, size, params);
        }
    } catch (const cv::Exception &) {
    }
    cv::utils::logging::setLogLevel(saved);
    if (!w->video.isOpened()) {
        std::error_code ec;
        fs::path folder = fs::path(p).parent_path();
        // An empty folder means the current directory, as with "clip.avi". The error_code form
        // reports trouble without throwing, so no exception leaves this C function.
        bool noFolder = !folder.empty() && !fs::is_directory(folder, ec);
        std::fprintf(stderr, "arVideoWriterOpen(): %s: cannot be written as %s video%s\n", path,
                     mp4 ? "an MP4" : "an MJPG", noFolder ? " (no such folder)" : "");
        delete w;
        return nullptr;
    }
    return w;
}

int arVideoWriterWrite(ARVideoWriter *w, const ARUint8 *bgr) {
    if (!w || !bgr) return -1;
    // Wraps the caller's pixels without copying, so bgr must hold width * height * 3 bytes with no
    // padding between rows. The const_cast is there because cv::Mat takes a non-const pointer; the
    // frame is only read.
    cv::Mat frame(w->height, w->width, CV_8UC3, const_cast<ARUint8 *>(bgr));
    try {
        if (w->sequence) {
            std::string name = numbered(*w);
            if (!cv::imwrite(name, frame)) {
                std::fprintf(stderr, "arVideoWriterWrite(): cannot write %s\n", name.c_str());
                return -1;
            }
        } else {
            w->video.write(frame);
        }
    } catch (const cv::Exception &e) {
        std::fprintf(stderr, "arVideoWriterWrite(): %s\n", e.what());
        return -1;
    }
    // Reached only when no error was reported, so a failed image's number is used again by the
    // next write.
    ++w->index;
    return 0;
}

int arVideoWriterClose(ARVideoWriter *w) {
    if (!w) return -1;
    // Finishes the video file; for a sequence nothing is open and this does nothing. The handle
    // must not be used afterwards.
    w->video.release();
    delete w;
    return 0;
}

} // extern "C"
