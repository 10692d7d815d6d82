// Video configuration: the XML file that chooses one source and its options.
#ifndef FENLOW_ARVIDEO_CONFIG_H
#define FENLOW_ARVIDEO_CONFIG_H

#include <string>

namespace arvideo {

enum class SourceKind { Camera, File, Sequence };
enum class Pacing { Realtime, Fast };

struct Config {
    std::string configPath; // the XML file as opened
    SourceKind kind = SourceKind::Camera;
    std::string device;     // camera: device path (an index N becomes /dev/videoN)
    std::string path;       // file or sequence, resolved against the XML's folder
    int width = 0;          // camera: wanted size; file/sequence: resize to (0: as is)
    int height = 0;
    double fps = 0;         // 0: the source's own rate
    std::string fourcc;     // camera: wanted pixel format, e.g. MJPG (empty: driver's)
    bool flipH = false;
    bool flipV = false;
    bool loop = false;
    Pacing pacing = Pacing::Realtime;
    long failAfter = -1;    // stop delivering after this many frames (-1: never)
    bool failSize = false;  // arVideoInqSize fails, silently (testing)
    bool failStart = false; // arVideoCapStart fails, silently (testing)
};

// True for a path with exactly one number conversion: %d, or %Nd / %0Nd
// with one digit N, and no other '%'. Nothing else may reach a formatter.
bool isNumberPattern(const std::string &path);
// The path of image `index` of a pattern that passed isNumberPattern (zero
// padded to the pattern's width).
std::string numberedPath(const std::string &pattern, int index);

// A '\' is read as a path separator.
std::string normalisePath(std::string path);

// Reads and checks the XML file. On failure returns false with a reason
// that names the file.
bool loadConfig(const std::string &xmlPath, Config &config, std::string &error);

// The text arVideoDispOption prints.
const char *configHelp();

} // namespace arvideo

#endif
