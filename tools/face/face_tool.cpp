// fenlow-face: a face picture for the relief masks from a photo. Finds the
// face and its eyes with OpenCV's cascade detectors, levels the eye line,
// scales and places the face so that its eyes sit on the relief's eye
// sockets and its centre line on the picture's, fills what lies beyond the
// photo from the face's surroundings and writes the picture as the relief
// reads it (face_layout.h). Files are written beside their place and then
// renamed, so an existing picture is replaced only by a complete one.
#include "cli.h"
#include "cliapp.h"
#include "media.h"
#include "face_layout.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *const markerPictures[3] = {"corvel.bmp", "miradon.bmp", "sollet.bmp"};
const int minFaceSide = 64;     // smallest face box placed, in photo pixels
const int searchSide = 1200;    // larger photos are searched shrunk to this
const int eyeSearchWidth = 240; // the eye band is searched at this width
const int previewScale = 6;     // preview pixels per relief unit

// Where the eyes sit in a face box of the face detector, for faces whose
// eyes are not found: fractions of the box's width and height.
const double boxEyeX = 0.28;
const double boxEyeY = 0.36;

std::string dirOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool hasPngExtension(const std::string &path)
{
    std::string base = baseOf(path);
    if (base.size() <= 4)
        return false;
    std::string ext = base.substr(base.size() - 4);
    for (char &c : ext)
        c = (char)std::tolower((unsigned char)c);
    return ext == ".png";
}

cv::Point2d centreOf(const cv::Rect2d &r)
{
    return cv::Point2d(r.x + r.width / 2, r.y + r.height / 2);
}

bool loadCascade(cv::CascadeClassifier &cascade, const char *name)
{
    std::string path = std::string(FENLOW_CASCADE_DIR) + "/" + name;
    if (cascade.load(path))
        return true;
    std::fprintf(stderr, "fenlow-face: cannot load the detector \"%s\" (Debian package opencv-data)\n",
                 path.c_str());
    return false;
}

// Faces in the photo, in photo pixels, left to right.
std::vector<cv::Rect2d> findFaces(const cv::Mat &photo, cv::CascadeClassifier &detector)
{
    double shrink = std::min(1.0, (double)searchSide / std::max(photo.cols, photo.rows));
    cv::Mat grey;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    if (shrink < 1)
        cv::resize(grey, grey, cv::Size(), shrink, shrink, cv::INTER_AREA);
    cv::equalizeHist(grey, grey);
    std::vector<cv::Rect> found;
    std::vector<int> hits; // detections merged into each box: real faces gather many
    detector.detectMultiScale(grey, found, hits, 1.08, 4, 0, cv::Size(20, 20));
    int most = 0;
    for (int n : hits)
        most = std::max(most, n);
    std::vector<cv::Rect2d> faces;
    for (size_t k = 0; k < found.size(); k++) {
        const cv::Rect &r = found[k];
        if (hits[k] * 3 >= most)
            faces.push_back(cv::Rect2d(r.x / shrink, r.y / shrink, r.width / shrink, r.height / shrink));
    }
    std::sort(faces.begin(), faces.end(), [](const cv::Rect2d &a, const cv::Rect2d &b) { return a.x < b.x; });
    return faces;
}

// The iris in an eye detection: the centre of the darkest spot in the middle
// of the box (the box's own centre may be off by a tenth of its size, and
// its top may hold the eyebrow).
cv::Point2d irisCentre(const cv::Mat &grey, const cv::Rect &box)
{
    cv::Rect middle(box.x + box.width / 5, box.y + box.height / 4, box.width * 3 / 5, box.height * 3 / 5);
    middle &= cv::Rect(0, 0, grey.cols, grey.rows);
    cv::Point2d centre = centreOf(box);
    if (middle.width < 5 || middle.height < 5)
        return centre;
    cv::Mat spot;
    cv::GaussianBlur(grey(middle), spot, cv::Size(), std::max(1.0, box.width / 25.0));
    double darkest, lightest;
    cv::minMaxLoc(spot, &darkest, &lightest);
    double limit = darkest + 0.3 * (cv::mean(spot)[0] - darkest);
    double sum = 0, sx = 0, sy = 0;
    for (int y = 0; y < spot.rows; y++) {
        for (int x = 0; x < spot.cols; x++) {
            double w = limit - spot.at<unsigned char>(y, x);
            if (w > 0) {
                sum += w;
                sx += w * (x + 0.5);
                sy += w * (y + 0.5);
            }
        }
    }
    if (sum <= 0)
        return centre;
    return cv::Point2d(middle.x + sx / sum, middle.y + sy / sum);
}

// The eyes in a face box: the best pair of eye detections in the box's
// upper half, one each side of its middle, about level and of a face's eye
// spacing. Points are the eyes' centres in photo pixels, the viewer's left
// eye first.
bool findEyes(const cv::Mat &photo, const cv::Rect2d &face, cv::CascadeClassifier *detectors, int detectorCount,
              cv::Point2d eyes[2])
{
    cv::Rect band((int)face.x, (int)(face.y + 0.15 * face.height), (int)face.width, (int)(0.45 * face.height));
    band &= cv::Rect(0, 0, photo.cols, photo.rows);
    if (band.width < 8 || band.height < 8)
        return false;
    const double f = eyeSearchWidth / face.width;
    cv::Mat grey;
    cv::cvtColor(photo(band), grey, cv::COLOR_BGR2GRAY);
    cv::resize(grey, grey, cv::Size(), f, f, f < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    cv::equalizeHist(grey, grey);

    const double w = eyeSearchWidth;
    const double expectedY = (boxEyeY * face.height - (band.y - face.y)) * f;
    for (int d = 0; d < detectorCount; d++) {
        std::vector<cv::Rect> found;
        detectors[d].detectMultiScale(grey, found, 1.05, 3, 0, cv::Size((int)(w * 0.1), (int)(w * 0.1)),
                                      cv::Size((int)(w * 0.4), (int)(w * 0.4)));
        double best = 1e9;
        cv::Rect pair[2];
        for (const cv::Rect &a : found) {
            for (const cv::Rect &b : found) {
                cv::Point2d ca = centreOf(a), cb = centreOf(b);
                double dx = cb.x - ca.x, dy = std::fabs(cb.y - ca.y);
                double ratio = (double)a.width / b.width;
                if (ca.x >= w / 2 || cb.x <= w / 2 || dx < 0.25 * w || dx > 0.65 * w || dy > 0.12 * w ||
                    ratio < 0.6 || ratio > 1 / 0.6)
                    continue;
                double score = std::fabs(dx - (1 - 2 * boxEyeX) * w) + 2 * dy +
                               std::fabs((ca.y + cb.y) / 2 - expectedY) + std::fabs((ca.x + cb.x) / 2 - w / 2);
                if (score < best) {
                    best = score;
                    pair[0] = a;
                    pair[1] = b;
                }
            }
        }
        if (best < 1e9) {
            for (int k = 0; k < 2; k++) {
                cv::Point2d c = irisCentre(grey, pair[k]);
                eyes[k] = cv::Point2d(band.x + c.x / f, band.y + c.y / f);
            }
            return true;
        }
    }
    return false;
}

// How relief units map onto the photo: the eyes' midpoint, photo pixels per
// unit and the eye line's direction.
struct Placement {
    cv::Point2d middle;
    double pixelsPerUnit;
    double cosine, sine;
};

Placement placementFromEyes(const cv::Point2d eyes[2])
{
    cv::Point2d d = eyes[1] - eyes[0];
    double length = std::hypot(d.x, d.y);
    return Placement{(eyes[0] + eyes[1]) * 0.5, length / (2 * eyeX), d.x / length, d.y / length};
}

// The photo point (pixel centres at whole numbers) that the relief point
// (X, V) shows.
cv::Point2d photoPoint(const Placement &p, double x, double v)
{
    double a = x * p.pixelsPerUnit, b = (v - eyeV) * p.pixelsPerUnit;
    return cv::Point2d(p.middle.x + a * p.cosine - b * p.sine, p.middle.y + a * p.sine + b * p.cosine);
}

// Relief X of the picture's column u. The columns left of the relief's
// right edge hold what the relief shows through the wrap at its left edge.
double columnX(double u)
{
    double x = unitsAcross * (pictureCentreS - u / pictureSize);
    return x > reliefHalfWidth ? x - unitsAcross : x;
}

// Fills the texels of weight below 1 from their surroundings: weighted
// means over ever coarser halvings, brought back up smoothly (push-pull).
void fillFromSurroundings(cv::Mat &colour, const cv::Mat &weight)
{
    if (colour.cols <= 1 && colour.rows <= 1)
        return;
    cv::Mat weighted;
    cv::Mat weight3;
    cv::merge(std::vector<cv::Mat>{weight, weight, weight}, weight3);
    cv::multiply(colour, weight3, weighted);
    cv::Size half((colour.cols + 1) / 2, (colour.rows + 1) / 2);
    cv::Mat smallColour, smallWeight;
    cv::resize(weighted, smallColour, half, 0, 0, cv::INTER_AREA);
    cv::resize(weight, smallWeight, half, 0, 0, cv::INTER_AREA);
    for (int y = 0; y < half.height; y++) {
        for (int x = 0; x < half.width; x++) {
            float &w = smallWeight.at<float>(y, x);
            cv::Vec3f &c = smallColour.at<cv::Vec3f>(y, x);
            c = w > 1e-6f ? c / w : cv::Vec3f(0, 0, 0);
            w = std::min(1.0f, 4 * w);
        }
    }
    fillFromSurroundings(smallColour, smallWeight);
    cv::Mat up;
    cv::resize(smallColour, up, colour.size(), 0, 0, cv::INTER_LINEAR);
    for (int y = 0; y < colour.rows; y++) {
        for (int x = 0; x < colour.cols; x++) {
            float w = weight.at<float>(y, x);
            if (w < 1)
                colour.at<cv::Vec3f>(y, x) = colour.at<cv::Vec3f>(y, x) * w + up.at<cv::Vec3f>(y, x) * (1 - w);
        }
    }
}

// The picture top row first and unmirrored in the sense of the layout
// (column u holds X = columnX(u)), BGR. `filled` gets the share of texels
// that lie beyond the photo.
cv::Mat placeFace(const cv::Mat &photo, Placement placement, double *filled)
{
    // Shrink a large face first, so that sampling does not skip pixels.
    cv::Mat source = photo;
    double picturePixelsPerPhotoPixel = pictureSize / unitsAcross / placement.pixelsPerUnit;
    if (picturePixelsPerPhotoPixel < 0.9) {
        double f = picturePixelsPerPhotoPixel;
        cv::resize(photo, source, cv::Size(), f, f, cv::INTER_AREA);
        double fx = (double)source.cols / photo.cols, fy = (double)source.rows / photo.rows;
        placement.middle = cv::Point2d((placement.middle.x + 0.5) * fx - 0.5, (placement.middle.y + 0.5) * fy - 0.5);
        placement.pixelsPerUnit *= fx;
    }
    cv::Mat mapX(pictureSize, pictureSize, CV_32F), mapY(pictureSize, pictureSize, CV_32F);
    cv::Mat weight(pictureSize, pictureSize, CV_32F);
    int outside = 0;
    for (int r = 0; r < pictureSize; r++) {
        double v = (r + 0.5) * unitsDown / pictureSize;
        for (int u = 0; u < pictureSize; u++) {
            cv::Point2d p = photoPoint(placement, columnX(u + 0.5), v);
            mapX.at<float>(r, u) = (float)p.x;
            mapY.at<float>(r, u) = (float)p.y;
            bool inside = p.x >= -0.5 && p.y >= -0.5 && p.x <= source.cols - 0.5 && p.y <= source.rows - 0.5;
            weight.at<float>(r, u) = inside ? 1.0f : 0.0f;
            outside += !inside;
        }
    }
    cv::Mat picture;
    cv::remap(source, picture, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    *filled = (double)outside / (pictureSize * pictureSize);
    if (outside > 0 && outside < pictureSize * pictureSize) {
        cv::Mat colour;
        picture.convertTo(colour, CV_32FC3);
        fillFromSurroundings(colour, weight);
        colour.convertTo(picture, CV_8UC3);
    }
    return picture;
}

// The picture file: RGB texels, the bottom row first.
std::vector<unsigned char> pictureBytes(const cv::Mat &picture)
{
    std::vector<unsigned char> bytes((size_t)pictureSize * pictureSize * 3);
    for (int k = 0; k < pictureSize; k++) {
        const cv::Vec3b *row = picture.ptr<cv::Vec3b>(pictureSize - 1 - k);
        unsigned char *out = &bytes[(size_t)k * pictureSize * 3];
        for (int u = 0; u < pictureSize; u++) {
            out[3 * u + 0] = row[u][2];
            out[3 * u + 1] = row[u][1];
            out[3 * u + 2] = row[u][0];
        }
    }
    return bytes;
}

// The relief's face as the viewer sees it, with its features marked.
std::vector<unsigned char> previewPng(const cv::Mat &picture)
{
    const int s = previewScale;
    const int width = (int)(2 * reliefHalfWidth * s), height = (int)(unitsDown * s);
    cv::Mat mapX(height, width, CV_32F), mapY(height, width, CV_32F);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            double rx = -reliefHalfWidth + (x + 0.5) / s, v = (y + 0.5) / s;
            mapX.at<float>(y, x) = (float)((pictureCentreS - rx / unitsAcross) * pictureSize - 0.5);
            mapY.at<float>(y, x) = (float)(v / unitsDown * pictureSize - 0.5);
        }
    }
    cv::Mat preview;
    cv::remap(picture, preview, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_WRAP);
    auto at = [&](double rx, double v) { return cv::Point((int)std::lround((rx + reliefHalfWidth) * s), (int)std::lround(v * s)); };
    const cv::Scalar green(0, 230, 0), yellow(0, 230, 255), red(40, 40, 255), blue(255, 120, 0);
    cv::line(preview, at(0, 0), at(0, unitsDown), blue, 1, cv::LINE_AA);
    for (int side = -1; side <= 1; side += 2)
        cv::circle(preview, at(side * eyeX, eyeV), (int)(4.5 * s), green, 2, cv::LINE_AA);
    cv::line(preview, at(-2, noseV), at(2, noseV), yellow, 2, cv::LINE_AA);
    cv::line(preview, at(0, noseV - 2), at(0, noseV + 2), yellow, 2, cv::LINE_AA);
    cv::line(preview, at(-8, mouthV), at(8, mouthV), red, 2, cv::LINE_AA);
    std::vector<unsigned char> bytes;
    cv::imencode(".png", preview, bytes);
    return bytes;
}

// A file written beside its place, to be renamed into it.
struct PendingFile {
    std::string path;
    std::string temp;
};

bool writeBeside(const std::string &path, const std::vector<unsigned char> &bytes, PendingFile *pending)
{
    std::string name = dirOf(path) + "/." + baseOf(path) + ".XXXXXX";
    std::vector<char> temp(name.begin(), name.end());
    temp.push_back('\0');
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        std::fprintf(stderr, "fenlow-face: cannot write \"%s\": %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? (size_t)n : 0;
    }
    ok = ok && fsync(fd) == 0;
    int saved = errno;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "fenlow-face: cannot write \"%s\": %s\n", path.c_str(), std::strerror(saved ? saved : errno));
        unlink(temp.data());
        return false;
    }
    *pending = PendingFile{path, temp.data()};
    return true;
}

// Refuses to write over the photo itself, a folder or anything but a file.
bool outputAllowed(const std::string &path, const struct stat &photo)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return true;
    if (st.st_dev == photo.st_dev && st.st_ino == photo.st_ino) {
        std::fprintf(stderr, "fenlow-face: \"%s\" is the photo itself; give another file name\n", path.c_str());
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "fenlow-face: cannot write \"%s\": %s\n", path.c_str(),
                     S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a plain file");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::string photoPath, output, previewPath;
    int marker = -1, faceNumber = 0;
    const std::string notes = "Give -o or --marker, --preview, or both. The face wants to be upright and\n"
                              "facing the camera, at least " +
                              std::to_string(minFaceSide) + " x " + std::to_string(minFaceSide) +
                              " pixels.\n"
                              "Example, run where Fenlow runs (build/run):\n"
                              "  fenlow-face ~/me.jpg --marker 0 --preview check.png";
    CliTool cli("fenlow-face", "PHOTO [-o FILE | --marker 0|1|2] [--face N] [--preview FILE.png]",
                "Makes a face picture for the relief masks from PHOTO (JPEG or PNG, any size):\n"
                "finds the face and its eyes, levels the eye line, scales and places the face\n"
                "so that its eyes sit on the relief's eye sockets, fills what lies beyond the\n"
                "photo from the face's surroundings and writes a 256 x 256 picture in the\n"
                "program's format (raw RGB, mirrored and bottom row first, as the relief reads\n"
                "it). An existing picture is replaced only once the new one is complete.",
                notes.c_str());
    cli.app.add_option("PHOTO", photoPath, "the photo, JPEG or PNG")->required();
    CLI::Option *outputOption = cli.app.add_option("-o,--output", output, "write the picture to FILE")->option_text("FILE");
    cli.app
        .add_option("--marker", marker,
                    "write the picture of marker N in the current folder:\n"
                    "0 corvel.bmp, 1 miradon.bmp, 2 sollet.bmp")
        ->option_text("N")
        ->check(cliWholeNumber(0, 2));
    cli.app
        .add_option("--face", faceNumber,
                    "with several faces in the photo, take face N (numbered\n"
                    "from the left; default: the largest)")
        ->option_text("N")
        ->check(cliWholeNumber(1, 1000000));
    cli.app
        .add_option("--preview", previewPath,
                    "the placed face as the relief shows it, with the relief's\n"
                    "eye sockets (green rings), nose tip (yellow cross), mouth\n"
                    "(red line) and centre line (blue) marked")
        ->option_text("FILE.png");
    if (int status = cli.parse(argc, argv); status >= 0) return status;
    if (outputOption->count() > 0 && output.empty()) return cli.usageError("-o: the file name is empty");
    if (!previewPath.empty() && !hasPngExtension(previewPath))
        return cli.usageError("--preview: \"" + previewPath + "\" must be a .png file");
    if (!output.empty() && marker >= 0) return cli.usageError("give either -o or --marker, not both");
    if (marker >= 0)
        output = markerPictures[marker];
    if (output.empty() && previewPath.empty())
        return cli.usageError("nothing to write: give -o FILE, --marker N or --preview FILE.png");
    if (!output.empty() && output == previewPath)
        return cli.usageError("the picture and the preview cannot both be \"" + output + "\"");

    // Read whole by the media reader, which turns it upright by its EXIF
    // orientation as cameras and phones mark it, and says what a file that
    // is no whole picture is.
    cv::Mat photo;
    std::string unreadable;
    if (!mediaReadPicture(photoPath, &photo, &unreadable)) {
        std::fprintf(stderr, "fenlow-face: cannot read photo: %s\n", unreadable.c_str());
        return 1;
    }
    struct stat photoStat;
    if (stat(photoPath.c_str(), &photoStat) != 0) {
        std::fprintf(stderr, "fenlow-face: cannot read photo \"%s\": %s\n", photoPath.c_str(), std::strerror(errno));
        return 1;
    }
    for (const std::string &path : {output, previewPath}) {
        if (!path.empty() && !outputAllowed(path, photoStat))
            return 1;
    }

    cv::CascadeClassifier faceDetector, eyeDetectors[2];
    if (!loadCascade(faceDetector, "haarcascade_frontalface_alt2.xml") ||
        !loadCascade(eyeDetectors[0], "haarcascade_eye.xml") ||
        !loadCascade(eyeDetectors[1], "haarcascade_eye_tree_eyeglasses.xml"))
        return 1;

    std::vector<cv::Rect2d> faces = findFaces(photo, faceDetector);
    if (faces.empty()) {
        std::fprintf(stderr,
                     "fenlow-face: no face found in \"%s\": the face wants to be upright, facing the camera "
                     "and well lit\n",
                     photoPath.c_str());
        return 1;
    }
    int chosen = 0;
    for (size_t k = 1; k < faces.size(); k++) {
        if (faces[k].area() > faces[chosen].area())
            chosen = (int)k;
    }
    if (faces.size() > 1) {
        std::printf("Found %zu faces, numbered from the left:\n", faces.size());
        for (size_t k = 0; k < faces.size(); k++)
            std::printf("  %zu: %.0f x %.0f pixels at (%.0f, %.0f)%s\n", k + 1, faces[k].width, faces[k].height,
                        faces[k].x, faces[k].y, (int)k == chosen ? ", the largest" : "");
    }
    if (faceNumber > (int)faces.size()) {
        std::fprintf(stderr, "fenlow-face: --face %d, but \"%s\" shows only %zu face%s\n", faceNumber,
                     photoPath.c_str(), faces.size(), faces.size() == 1 ? "" : "s");
        return 1;
    }
    if (faceNumber > 0)
        chosen = faceNumber - 1;
    const cv::Rect2d face = faces[chosen];
    if (faces.size() > 1)
        std::printf("Taking face %d%s\n", chosen + 1, faceNumber > 0 ? "" : " (--face N takes another)");
    if (face.width < minFaceSide || face.height < minFaceSide) {
        std::fprintf(stderr,
                     "fenlow-face: the face in \"%s\" is too small to place: %.0f x %.0f pixels, at least "
                     "%d x %d needed (use a larger or closer photo)\n",
                     photoPath.c_str(), face.width, face.height, minFaceSide, minFaceSide);
        return 1;
    }
    std::printf("Face: %.0f x %.0f pixels at (%.0f, %.0f)\n", face.width, face.height, face.x, face.y);

    cv::Point2d eyes[2];
    bool eyesFound = findEyes(photo, face, eyeDetectors, 2, eyes);
    if (!eyesFound) {
        eyes[0] = cv::Point2d(face.x + boxEyeX * face.width, face.y + boxEyeY * face.height);
        eyes[1] = cv::Point2d(face.x + (1 - boxEyeX) * face.width, eyes[0].y);
        std::fprintf(stderr,
                     "fenlow-face: warning: the eyes were not found; the face is placed by its outline "
                     "(check the fit with --preview)\n");
    }
    // Detector boxes count pixels from their edges; the placement wants
    // pixel centres at whole numbers.
    for (cv::Point2d &e : eyes)
        e -= cv::Point2d(0.5, 0.5);
    std::printf("Eyes %s (%.1f, %.1f) and (%.1f, %.1f)\n", eyesFound ? "at" : "taken at", eyes[0].x, eyes[0].y,
                eyes[1].x, eyes[1].y);
    Placement placement = placementFromEyes(eyes);
    double tilt = std::atan2(placement.sine, placement.cosine) * 180 / M_PI;
    if (std::fabs(tilt) >= 0.5)
        std::printf("Eye line tilted by %.1f degrees: levelled\n", tilt);

    double filled = 0;
    cv::Mat picture = placeFace(photo, placement, &filled);
    if (filled > 0)
        std::printf("%.0f %% of the picture lies beyond the photo: filled from the face's surroundings\n",
                    100 * filled);

    // Both files complete beside their places before either is renamed.
    std::vector<PendingFile> pending;
    bool ok = true;
    if (!output.empty()) {
        PendingFile p;
        ok = writeBeside(output, pictureBytes(picture), &p);
        if (ok)
            pending.push_back(p);
    }
    if (ok && !previewPath.empty()) {
        PendingFile p;
        ok = writeBeside(previewPath, previewPng(picture), &p);
        if (ok)
            pending.push_back(p);
    }
    for (size_t k = 0; ok && k < pending.size(); k++) {
        if (std::rename(pending[k].temp.c_str(), pending[k].path.c_str()) != 0) {
            std::fprintf(stderr, "fenlow-face: cannot write \"%s\": %s\n", pending[k].path.c_str(),
                         std::strerror(errno));
            ok = false;
        } else {
            pending[k].temp.clear();
        }
    }
    for (const PendingFile &p : pending) {
        if (!p.temp.empty())
            unlink(p.temp.c_str());
    }
    if (!ok)
        return 1;
    if (!output.empty()) {
        if (marker >= 0)
            std::printf("Wrote face picture \"%s\" for marker %d (256 x 256 RGB, as the relief reads it)\n",
                        output.c_str(), marker);
        else
            std::printf("Wrote face picture \"%s\" (256 x 256 RGB, as the relief reads it)\n", output.c_str());
    }
    if (!previewPath.empty())
        std::printf("Wrote preview \"%s\"\n", previewPath.c_str());
    return 0;
}
