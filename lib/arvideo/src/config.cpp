// Reading the video configuration file with tinyxml2.
#include "config.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace arvideo {

namespace {

// Turns the XML file into a Config, stopping at the first problem with one message that names the
// file. loadConfig resets the Config, parses the document, picks the single source element and
// resolves its paths, then reads the options shared by all sources. Checker carries the file name
// and the caller's error string through these steps. Its attribute readers leave their output as
// it was when an attribute is absent, so defaults must be in place before they run.
// isNumberPattern vets the form of sequence path that numberedPath relies on.
struct Checker {
    const std::string &file;
    std::string &error;

    // The result is always false, so a caller can report and leave in one statement. With an
    // element the message carries its line, as in "Data/demo.xml:3: ..."; a null element gives the
    // file name alone.
    bool fail(const tinyxml2::XMLElement *element, const std::string &what) {
        error = file;
        if (element) error += ":" + std::to_string(element->GetLineNum());
        error += ": " + what;
        return false;
    }

    // Every attribute must be one the element knows: a typo should not pass silently.
    bool onlyKnown(const tinyxml2::XMLElement *e, const std::set<std::string> &known) {
        for (const tinyxml2::XMLAttribute *a = e->FirstAttribute(); a; a = a->Next()) {
            if (!known.count(a->Name()))
                return fail(e, std::string("unknown attribute '") + a->Name() + "' on <" + e->Name() + ">");
        }
        return true;
    }

    bool integer(const tinyxml2::XMLElement *e, const char *name, long min, long &out) {
        const char *text = e->Attribute(name);
        if (!text) return true;
        // strtol sets errno on overflow but does not clear it on success, so an old error would
        // otherwise reject a good number.
        errno = 0;
        char *end = nullptr;
        long v = std::strtol(text, &end, 10);
        // end == text catches an empty value, and *end catches trailing text such as 30fps, which
        // strtol would read as 30.
        if (errno || end == text || *end != '\0' || v < min)
            return fail(e, std::string("attribute ") + name + "=\"" + text + "\" is not an integer >= " + std::to_string(min));
        out = v;
        return true;
    }

    bool intAttr(const tinyxml2::XMLElement *e, const char *name, long min, int &out) {
        // Seeded with the current value, so a missing attribute writes back the same number.
        long v = out;
        if (!integer(e, name, min, v)) return false;
        if (v > 4096) return fail(e, std::string("attribute ") + name + " is larger than 4096");
        out = static_cast<int>(v);
        return true;
    }

    bool number(const tinyxml2::XMLElement *e, const char *name, double &out) {
        const char *text = e->Attribute(name);
        if (!text) return true;
        char *end = nullptr;
        double v = std::strtod(text, &end);
        // Written as !(v > 0) so that NaN, which fails the comparison, is rejected too; the upper
        // bound catches infinity.
        if (end == text || *end != '\0' || !(v > 0) || v > 10000)
            return fail(e, std::string("attribute ") + name + "=\"" + text + "\" is not a positive number");
        out = v;
        return true;
    }

    bool boolean(const tinyxml2::XMLElement *e, const char *name, bool &out) {
        const char *text = e->Attribute(name);
        if (!text) return true;
        std::string s(text);
        if (s == "true" || s == "1" || s == "yes") out = true;
        else if (s == "false" || s == "0" || s == "no") out = false;
        else return fail(e, std::string("attribute ") + name + "=\"" + text + "\" is not true or false");
        return true;
    }

    bool pacing(const tinyxml2::XMLElement *e, Pacing &out) {
        const char *text = e->Attribute("pacing");
        if (!text) return true;
        std::string s(text);
        if (s == "realtime") out = Pacing::Realtime;
        else if (s == "fast") out = Pacing::Fast;
        else return fail(e, std::string("attribute pacing=\"") + text + "\" is not realtime or fast");
        return true;
    }
};

// Keeps the trailing slash so a name can be appended directly: Data/demo.xml gives Data/. A bare
// demo.xml gives an empty string, which leaves the appended name relative to the working
// directory.
std::string folderOf(const std::string &path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

bool isNumberPattern(const std::string &path) {
    std::string::size_type pos = path.find('%');
    if (pos == std::string::npos) return false;
    std::string::size_type i = pos + 1;
    // The zero flag is stepped over first so that it does not count as the one width digit
    // allowed: %04d passes, %12d does not.
    if (i < path.size() && path[i] == '0') ++i;
    std::string::size_type digits = i;
    while (i < path.size() && path[i] >= '0' && path[i] <= '9') ++i;
    if (i - digits > 1 || i >= path.size() || path[i] != 'd') return false;
    return path.find('%', i) == std::string::npos;
}

std::string numberedPath(const std::string &pattern, int index) {
    std::string::size_type pos = pattern.find('%'), i = pos + 1;
    int width = 0;
    while (pattern[i] >= '0' && pattern[i] <= '9') width = width * 10 + (pattern[i++] - '0');
    std::string n = std::to_string(index);
    // An index longer than the width is kept whole: 12345 under %04d stays 12345.
    if (static_cast<int>(n.size()) < width) n.insert(0, width - n.size(), '0');
    return pattern.substr(0, pos) + n + pattern.substr(i + 1);
}

std::string normalisePath(std::string path) {
    for (char &c : path)
        if (c == '\\') c = '/';
    return path;
}

bool loadConfig(const std::string &xmlPath, Config &config, std::string &error) {
    // Clears whatever an earlier load left, since absent attributes keep the value set here. After
    // a failure the Config may be partly filled.
    config = Config();
    config.configPath = xmlPath;
    Checker check{xmlPath, error};

    FILE *f = std::fopen(xmlPath.c_str(), "rb");
    if (!f) return check.fail(nullptr, std::string("cannot open video configuration: ") + std::strerror(errno));
    tinyxml2::XMLDocument doc;
    // Loading from an open FILE leaves closing it to this function, so fclose comes before the
    // result is examined and covers both outcomes.
    tinyxml2::XMLError rc = doc.LoadFile(f);
    std::fclose(f);
    if (rc != tinyxml2::XML_SUCCESS) {
        return check.fail(nullptr, std::string("not well-formed XML: ") + doc.ErrorName() + " at line " +
                                       std::to_string(doc.ErrorLineNum()));
    }

    const tinyxml2::XMLElement *root = doc.RootElement();
    if (!root || std::strcmp(root->Name(), "video") != 0)
        return check.fail(root, "the root element must be <video>");
    // Only elements are looked at, so XML comments beside the source do not count as a second one.
    const tinyxml2::XMLElement *src = root->FirstChildElement();
    if (!src) return check.fail(root, "<video> names no source (<camera>, <file> or <sequence>)");
    if (src->NextSiblingElement()) return check.fail(src->NextSiblingElement(), "<video> must hold exactly one source");

    std::string name = src->Name();
    if (name == "camera") {
        config.kind = SourceKind::Camera;
        if (!check.onlyKnown(src, {"device", "width", "height", "fps", "flipH", "flipV", "format", "failAfter",
                                   "failSize", "failStart"}))
            return false;
        const char *device = src->Attribute("device");
        std::string d = device ? normalisePath(device) : "0";
        if (d.empty()) return check.fail(src, "attribute device is empty");
        bool index = d.find_first_not_of("0123456789") == std::string::npos;
        // At most six digits keeps the atol below well inside the range of long.
        if (index && d.size() > 6) return check.fail(src, "device index " + d + " is out of range");
        // atol drops leading zeros, so 02 becomes /dev/video2. Anything not all digits is a path,
        // and a relative one is joined to the XML file's folder. Reading d[0] relies on the empty
        // case having been refused above.
        config.device = index ? "/dev/video" + std::to_string(std::atol(d.c_str())) : d[0] == '/' ? d : folderOf(xmlPath) + d;
        // Must be set before intAttr runs below, so that giving only width="320" yields 320 x 480.
        config.width = 640;
        config.height = 480;
        if (const char *fmt = src->Attribute("format")) {
            config.fourcc = fmt;
            if (config.fourcc.size() != 4) return check.fail(src, "attribute format must be a four-letter code such as MJPG or YUYV");
        }
    } else if (name == "file" || name == "sequence") {
        config.kind = name == "file" ? SourceKind::File : SourceKind::Sequence;
        if (!check.onlyKnown(src, {"path", "width", "height", "fps", "flipH", "flipV", "loop", "pacing", "failAfter",
                                   "failSize", "failStart"}))
            return false;
        const char *path = src->Attribute("path");
        if (!path || !*path) return check.fail(src, "<" + name + "> needs a path attribute");
        std::string p = normalisePath(path);
        config.path = p[0] == '/' ? p : folderOf(xmlPath) + p;
        // The test covers the resolved path, so a % in the XML file's folder name is refused too.
        if (config.kind == SourceKind::Sequence && !isNumberPattern(config.path))
            return check.fail(src, "the path of <sequence> needs one number pattern such as frame_%04d.png "
                                   "(%d or %0Nd, no other %)");
        if (!check.boolean(src, "loop", config.loop) || !check.pacing(src, config.pacing)) return false;
    } else {
        return check.fail(src, "unknown source <" + name + ">: use <camera>, <file> or <sequence>");
    }

    // The minimum of 1 means a size of 0 cannot be written in the file. For failAfter 0 is a real
    // value, while leaving it out keeps the default of -1.
    if (!check.intAttr(src, "width", 1, config.width) || !check.intAttr(src, "height", 1, config.height) ||
        !check.number(src, "fps", config.fps) || !check.boolean(src, "flipH", config.flipH) ||
        !check.boolean(src, "flipV", config.flipV) || !check.integer(src, "failAfter", 0, config.failAfter) ||
        !check.boolean(src, "failSize", config.failSize) || !check.boolean(src, "failStart", config.failStart))
        return false;
    // Zero here means the attribute was absent. A camera has both sizes from its defaults, so this
    // only stops a file or sequence that gives one of the two.
    if ((config.width == 0) != (config.height == 0))
        return check.fail(src, "give both width and height, or neither");
    return true;
}

// The text repeats names, defaults and limits that loadConfig and Checker enforce, so a change
// there needs one here. arVideoDispOption prints it with fputs, not as a format, so %04d needs no
// doubled percent sign. The string is static and must not be freed.
const char *configHelp() {
    return "Video configuration (arVideoOpen):\n"
           "  The configuration string names an XML file; a '\\' in it is read as '/'.\n"
           "  Relative paths are taken from the working directory; paths inside the file\n"
           "  are taken from the file's own folder. The environment variable\n"
           "  ARVIDEO_CONFIG, when set and not empty, is used in place of the string.\n"
           "  The root element <video> holds exactly one source:\n"
           "  <camera>    a V4L2 camera, delivering frames at its own rate\n"
           "      device=\"0\"        index N (= /dev/videoN) or a device path\n"
           "      width=\"640\" height=\"480\"  wanted size (the camera may choose another)\n"
           "      fps=\"30\"          wanted frame rate\n"
           "      format=\"MJPG\"     wanted pixel format (four-letter code)\n"
           "  <file>      a video file (for example MJPG .avi)\n"
           "      path=\"demo.avi\"\n"
           "      fps=\"N\"           playback rate (default: the file's own)\n"
           "  <sequence>  numbered images, read losslessly\n"
           "      path=\"frames/frame_%04d.png\"  one %d or %0Nd; numbering from 0 or 1\n"
           "      fps=\"30\"          playback rate (default 30)\n"
           "  <file> and <sequence> also take\n"
           "      loop=\"true\"       start again after the last frame (default false:\n"
           "                        after the last frame no new frames come)\n"
           "      pacing=\"realtime\" (default) frames at the source's rate, newer frames\n"
           "                        replace ones not yet taken; fast: every frame once,\n"
           "                        in order, the next as soon as the last is handed back\n"
           "      width=\"W\" height=\"H\"  resize every frame (at most 4096)\n"
           "  Every source also takes\n"
           "      flipH=\"false\" flipV=\"false\"  mirror left-right / upside down\n"
           "      failAfter=\"N\"     act as if the source failed after N frames (testing)\n"
           "      failSize=\"true\"   arVideoInqSize fails, silently (testing)\n"
           "      failStart=\"true\"  arVideoCapStart fails, silently (testing)\n"
           "  Examples:\n"
           "    <video><camera device=\"0\" width=\"640\" height=\"480\" fps=\"30\"/></video>\n"
           "    <video><file path=\"demo.avi\" loop=\"true\" pacing=\"realtime\"/></video>\n"
           "    <video><sequence path=\"frames/frame_%04d.png\" fps=\"30\" pacing=\"fast\"/></video>\n"
           "    ARVIDEO_CONFIG=Data/demo.xml  (in the environment: play the demo video\n"
           "                                   in place of the camera)\n";
}

} // namespace arvideo
