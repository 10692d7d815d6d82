// The media the tools read: a picture, a stream of JPEG frames (MJPEG), a
// video or a list of images, told apart by their content, never by name.
// Every frame is read; a frame that cannot be decoded whole comes with an
// error instead of pixels, never as half a picture.
//
//   std::string error;
//   std::unique_ptr<MediaSource> in = mediaOpen(path, kMediaAny, &error);
//   if (!in) { fprintf(stderr, "tool: %s\n", error.c_str()); return 1; }
//   MediaFrame f;
//   while (in->next(f)) { if (f.error.empty()) use(f.bgr); else report(f.error); }
//   if (!in->endError().empty()) ... // the file ended early
#ifndef FENLOW_TOOLS_MEDIA_H
#define FENLOW_TOOLS_MEDIA_H

#include <opencv2/core.hpp>

#include <memory>
#include <string>

enum MediaKind {
    kMediaPicture = 1,    // one picture: JPEG, PNG, BMP, TIFF, PNM, WebP
    kMediaJpegStream = 2, // JPEG frames one after the other (MJPEG)
    kMediaVideo = 4,      // a video container FFmpeg decodes (AVI, MP4, MKV, ...)
    kMediaImageList = 8,  // text: a picture's path a line
    kMediaAny = 15,
};

// One frame. For a list, `name` is the line; otherwise the source's path.
struct MediaFrame {
    cv::Mat bgr;        // 8-bit, 3 channels, continuous; empty when error is set
    int index = 0;      // counted from 0 within the source
    std::string name;
    std::string error;  // why it could not be read, e.g. "the JPEG data ends before its end marker"
    bool newSequence = false; // a list's blank line came before it
};

class MediaSource {
public:
    virtual ~MediaSource() = default;
    // The next frame; false after the last.
    virtual bool next(MediaFrame &frame) = 0;
    // After the last frame: why the file ended early (a truncated video),
    // else empty.
    virtual std::string endError() const { return {}; }
    // Where it is cheap (a JPEG stream's frames are walked, not decoded):
    // the first frame cut short, as "frame 7 is a truncated JPEG (...)";
    // empty when none is.
    virtual std::string damage() const { return {}; }
    MediaKind kind() const { return kind_; }
    const std::string &path() const { return path_; }
    double fps() const { return fps_; }          // 30 when the file does not say
    int frameCount() const { return frameCount_; } // announced; 0 unknown

protected:
    MediaKind kind_ = kMediaPicture;
    std::string path_;
    double fps_ = 30;
    int frameCount_ = 0;
};

// The kinds `accept` (an or of MediaKind) for messages: "a picture or a
// video"; `also` (may be null) names what else the tool takes, last, each
// after a '|' ("a folder|a video configuration").
std::string mediaKindsText(int accept, const char *also = nullptr);

// What the file at `path` holds, by its first bytes: one MediaKind, or 0
// with *why set to a whole sentence naming the file and what it is not
// ("\"x.jpg\" is empty: give a picture or a video").
int mediaProbe(const std::string &path, int accept, std::string *why, const char *also = nullptr);

// Opens `path` ("-": a list of images on standard input, when accepted) as
// the kind its content says, if `accept` holds it; else null and *error as
// mediaProbe's. The library's own logging is silenced from here on.
std::unique_ptr<MediaSource> mediaOpen(const std::string &path, int accept, std::string *error,
                                       const char *also = nullptr);

// One picture, read whole: true, or false and *error a whole sentence
// naming the file.
bool mediaReadPicture(const std::string &path, cv::Mat *bgr, std::string *error);

// Silences OpenCV's own log lines and decoder warnings on standard error:
// the tools say what went wrong themselves. mediaOpen calls it.
void mediaQuietLibraries();

#endif
