// Video sources on OpenCV's videoio. Each kind is opened with its own back
// end (V4L2, FFMPEG, image sequence) so nothing slow or chatty is tried.
#include "source.h"

#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace arvideo {

// Checks that a configured source can be read, opens it and hands out its frames as 8-bit BGR of
// one fixed size. open() asks the system about the path, opens the capture, reads one frame to
// settle size and rate, and keeps it in first_; read() gives out first_ before it takes more from
// cap_. Both go through convert(), which needs config_, width_ and height_ set beforehand. When a
// file or sequence ends and looping is on, readNext() reopens the capture. A failure sticks in
// failed_ until close() or the next open().
std::string Source::name() const {
    switch (config_.kind) {
    case SourceKind::Camera: return "camera " + config_.device;
    case SourceKind::File: return "video file " + config_.path;
    case SourceKind::Sequence: return "image sequence " + config_.path;
    }
    return "video source";
}

// Used by open() and again by readNext() to loop. The reason left in error does not name the
// source, since each caller puts its own words in front.
bool Source::openCapture(std::string &error) {
    cap_.release();
    sinceOpen_ = 0;
    try {
        if (config_.kind == SourceKind::Camera) {
            cap_.open(config_.device, cv::CAP_V4L2);
        } else if (config_.kind == SourceKind::File) {
            cap_.open(config_.path, cv::CAP_FFMPEG);
        } else {
            cap_.open(config_.path, cv::CAP_IMAGES);
        }
    } catch (const cv::Exception &e) {
        error = e.what();
        return false;
    }
    if (!cap_.isOpened()) {
        error = config_.kind == SourceKind::Camera ? "cannot be opened as a V4L2 capture device"
                                                   : "cannot be opened or decoded";
        return false;
    }
    return true;
}

bool Source::open(const Config &config, std::string &error) {
    close();
    // Stored before the checks because openCapture(), name() and convert() read config_, not the
    // argument.
    config_ = config;
    std::string where = " (from " + config.configPath + ")";

    if (config.kind == SourceKind::Camera) {
        // Ask the system first: its reason is clearer than the back end's.
        struct stat st;
        if (::stat(config.device.c_str(), &st) != 0) {
            error = "camera " + config.device + where + ": " +
                    (errno == ENOENT ? std::string("no such device") : std::strerror(errno));
            return false;
        }
        if (!S_ISCHR(st.st_mode)) {
            error = "camera " + config.device + where + ": not a device";
            return false;
        }
        // A trial open brings out permission and driver errors with their errno text. O_NONBLOCK
        // keeps it from waiting on the device, and the descriptor is closed before the back end
        // opens its own.
        int fd = ::open(config.device.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) {
            error = "camera " + config.device + where + ": " + std::strerror(errno);
            return false;
        }
        ::close(fd);
    } else if (config.kind == SourceKind::File) {
        // Only regular files: a device or a pipe could keep the decoder waiting.
        struct stat st;
        if (::stat(config.path.c_str(), &st) != 0) {
            error = "video file " + config.path + where + ": " + std::strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = "video file " + config.path + where + ": not a regular file";
            return false;
        }
        // stat() succeeds without read permission on the file itself, so a trial open is needed to
        // find that out.
        FILE *f = std::fopen(config.path.c_str(), "rb");
        if (!f) {
            error = "video file " + config.path + where + ": " + std::strerror(errno);
            return false;
        }
        std::fclose(f);
    } else {
        // Numbering starts at 0 or 1, and the images are regular files.
        auto isImage = [&](int index) {
            struct stat st;
            return ::stat(numberedPath(config.path, index).c_str(), &st) == 0 && S_ISREG(st.st_mode);
        };
        int first = isImage(0) ? 0 : isImage(1) ? 1 : -1;
        if (first < 0) {
            error = "image sequence " + config.path + where + ": no first image (" + numberedPath(config.path, 0) +
                    " or " + numberedPath(config.path, 1) + ")";
            return false;
        }
        // The sequence ends at the first gap.
        int count = 1;
        while (count < 100000000 && isImage(first + count)) ++count;
        // Images numbered 1, 2, 3 and 5 give first = 1 and a count of 3. The number is only
        // announced: reading ends when the capture has no more frames.
        frameCount_ = count;
    }

    std::string why;
    if (!openCapture(why)) {
        error = name() + where + ": " + why;
        return false;
    }
    if (config.kind == SourceKind::Camera) {
        if (!config.fourcc.empty()) {
            const std::string &c = config.fourcc;
            cap_.set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc(c[0], c[1], c[2], c[3]));
        }
        // These are requests that the driver may adjust, so their results are not checked and the
        // size is taken from the first frame below.
        cap_.set(cv::CAP_PROP_FRAME_WIDTH, config.width);
        cap_.set(cv::CAP_PROP_FRAME_HEIGHT, config.height);
        if (config.fps > 0) cap_.set(cv::CAP_PROP_FPS, config.fps);
    }

    // The first frame proves the source works and fixes the size.
    cv::Mat raw;
    bool ok = false;
    try {
        ok = cap_.read(raw) && !raw.empty();
    } catch (const cv::Exception &) {
        ok = false;
    }
    if (!ok) {
        error = name() + where + ": " +
                (config.kind == SourceKind::Camera ? "opened but delivers no frames (busy or unsupported?)"
                 : config.kind == SourceKind::File ? "holds no readable frame"
                                                   : "no readable first image");
        // Let go of the source at once, so that a failed open does not keep a camera busy.
        cap_.release();
        return false;
    }
    sinceOpen_ = 1;
    // Each side is settled alone: width 640 with height 0 on a 1920x1080 file gives 640x1080. A
    // camera keeps the size it really delivers.
    width_ = config.width > 0 && config.kind != SourceKind::Camera ? config.width : raw.cols;
    height_ = config.height > 0 && config.kind != SourceKind::Camera ? config.height : raw.rows;
    double own = config.kind == SourceKind::File ? cap_.get(cv::CAP_PROP_FPS) : 0;
    if (config.kind == SourceKind::File) {
        double count = cap_.get(cv::CAP_PROP_FRAME_COUNT);
        // The count comes as a double; the bounds keep the cast within int and turn negative or
        // absurd values into 0, unknown.
        frameCount_ = count >= 1 && count < 2e9 ? static_cast<int>(count) : 0;
    }
    // The configured rate wins, then a believable one from the file, then 30. A file reporting 25
    // gives 25, one reporting 90000 gives 30; cameras and sequences without a configured rate get
    // 30.
    fps_ = config.fps > 0 ? config.fps : (own > 0 && own < 1000 ? own : 30);
    first_.create(height_, width_, CV_8UC3);
    if (!convert(raw, first_)) {
        error = name() + where + ": unsupported pixel type";
        cap_.release();
        return false;
    }
    haveFirst_ = true;
    return true;
}

// Leaves config_, the size and the rate as they were. A read() after this fails with "the device
// is closed".
void Source::close() {
    cap_.release();
    frameCount_ = 0;
    first_.release();
    haveFirst_ = false;
    failed_ = false;
    delivered_ = 0;
    sinceOpen_ = 0;
}

// Works in the order depth, channels, size, flip, with in pointing at the latest result so that
// raw stays untouched. dst must already be height_ x width_ CV_8UC3; then the last step fits it
// exactly and OpenCV keeps its memory.
bool Source::convert(const cv::Mat &raw, cv::Mat &dst) {
    const cv::Mat *in = &raw;
    if (raw.depth() != CV_8U) {
        // 16-bit values are brought down to 8 bits: 32768 becomes 128, and 65535 saturates at 255.
        // Other depths are clamped to 0..255 unscaled.
        double scale = raw.depth() == CV_16U ? 1.0 / 256 : 1.0;
        raw.convertTo(bgr_, CV_MAKETYPE(CV_8U, raw.channels()), scale);
        in = &bgr_;
    }
    if (in->channels() == 1) {
        cv::cvtColor(*in, sized_, cv::COLOR_GRAY2BGR);
        in = &sized_;
    } else if (in->channels() == 4) {
        cv::cvtColor(*in, sized_, cv::COLOR_BGRA2BGR);
        in = &sized_;
    } else if (in->channels() != 3) {
        return false;
    }
    if (in->cols != width_ || in->rows != height_) {
        // in may already be bgr_, so the resize needs a separate target. The assignment below
        // shares the pixels without copying and keeps them alive after this block.
        cv::Mat resized;
        cv::resize(*in, resized, cv::Size(width_, height_), 0, 0, cv::INTER_AREA);
        bgr_ = resized;
        in = &bgr_;
    }
    // dst may wrap a caller's buffer: write into it, never reallocate.
    if (config_.flipH || config_.flipV) {
        // OpenCV's flip codes: 1 mirrors left to right, 0 turns top to bottom, -1 does both.
        int code = config_.flipH && config_.flipV ? -1 : config_.flipV ? 0 : 1;
        cv::flip(*in, dst, code);
    } else {
        in->copyTo(dst);
    }
    return true;
}

ReadResult Source::read(cv::Mat &dst, std::string &why) {
    if (failed_) {
        why = "failed before";
        return ReadResult::Failed;
    }
    ReadResult r = readNext(dst, why);
    // Only Failed sticks; after End, a further call tries the capture again.
    failed_ = r == ReadResult::Failed;
    return r;
}

ReadResult Source::readNext(cv::Mat &dst, std::string &why) {
    // Tested before first_ is given out, so 0 fails on the first call and 2 fails on the third. A
    // negative value turns it off.
    if (config_.failAfter >= 0 && delivered_ >= config_.failAfter) {
        why = "simulated failure after " + std::to_string(config_.failAfter) + " frames (failAfter)";
        return ReadResult::Failed;
    }
    if (haveFirst_) {
        // Already converted and flipped by open(), and already counted in sinceOpen_.
        first_.copyTo(dst);
        haveFirst_ = false;
        first_.release();
        ++delivered_;
        return ReadResult::Frame;
    }
    if (!cap_.isOpened()) {
        why = "the device is closed";
        return ReadResult::Failed;
    }
    cv::Mat raw;
    bool ok = false;
    try {
        ok = cap_.read(raw) && !raw.empty();
    } catch (const cv::Exception &e) {
        why = e.what();
        ok = false;
    }
    // sinceOpen_ > 0 demands a frame since the last opening, so a source that yields nothing is
    // not reopened on every call. A one-frame file still loops, as the frame read by open()
    // counts.
    if (!ok && config_.kind != SourceKind::Camera && config_.loop && sinceOpen_ > 0) {
        std::string error;
        if (!openCapture(error)) {
            why = "cannot reopen to loop: " + error;
            return ReadResult::Failed;
        }
        try {
            ok = cap_.read(raw) && !raw.empty();
        } catch (const cv::Exception &) {
            ok = false;
        }
    }
    if (!ok) {
        if (config_.kind != SourceKind::Camera) return ReadResult::End;
        if (why.empty()) why = "no frame from the device (unplugged?)";
        return ReadResult::Failed;
    }
    ++sinceOpen_;
    if (!convert(raw, dst)) {
        why = "unsupported pixel type";
        return ReadResult::Failed;
    }
    ++delivered_;
    return ReadResult::Frame;
}

} // namespace arvideo
