// fenlow-pattern: makes a pattern file from a picture, either of a whole
// marker (its black border is found with the marker library and the
// interior cut out, perspective-correct) or of an interior alone (then a
// printable marker with the border added is written too). Warns when the
// new pattern could be confused with known ones or with itself turned.
#include "cli.h"
#include "cliapp.h"
#include "media.h"
#include "markers/markerlist.h"
#include "designs.h"
#include "pngdpi.h"

#include <ar/ar.h>
#include <ar/arimage.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reduces a picture to a 16 x 16 cell colour pattern and reports how easily it could be confused.
// Patterns to compare with are loaded first, then the picture is read and searched for a black
// border. Whichever way that goes, the result is one homography from the unit square to the design
// in the picture, and both the pattern and the printable marker are sampled through it. Picture
// coordinates put pixel centres at whole numbers throughout, so the outer edges lie at -0.5 and
// width - 0.5. Errors end the run with status 1, while likeness only prints warnings.
const char *const kTool = "fenlow-pattern";

// MODE_AUTO looks for a border and may fall back to the whole picture, MODE_MARKER treats a
// missing border as an error, and MODE_INTERIOR skips the search.
enum Mode { MODE_AUTO, MODE_MARKER, MODE_INTERIOR };

// Rows are packed without padding, so channel c of pixel (x, y) is at (y * width + x) * 3 + c. The
// indexing below relies on it.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> bgr;
};

// Plane homography: maps (u, v) in the unit square to image coordinates.
struct Homography {
    // The 3 x 3 matrix row by row. homographyFromCorners fixes the last element at 1, which
    // settles the otherwise free scale.
    double h[9];
};

// Correlation above which two patterns count as alike. The warnings and the help text spell out
// 0.5 themselves, so a change here has to be made there too.
const double kAlike = 0.5;

// File name without folder and last extension: "photos/cat.v2.jpg" gives "cat.v2". A leading dot
// is kept as part of the name, and a path ending in a slash gives "pattern".
std::string stemOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        base = base.substr(0, dot);
    return base.empty() ? std::string("pattern") : base;
}

// Gauss-Jordan elimination on eight equations, with the right-hand side in column 8. The matrix is
// overwritten. Returns false and leaves x untouched when the equations have no single solution, as
// when the four corners lie on one line.
bool solveLinear(double a[8][9], double x[8])
{
    for (int col = 0; col < 8; col++) {
        // Takes the row with the largest value in this column, which keeps rounding errors small
        // and avoids dividing by a zero on the diagonal.
        int pivot = col;
        for (int r = col + 1; r < 8; r++)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        if (std::fabs(a[pivot][col]) < 1e-12)
            return false;
        for (int c = 0; c < 9; c++)
            std::swap(a[col][c], a[pivot][c]);
        // Clears the column above the pivot as well as below, so no back substitution is needed at
        // the end.
        for (int r = 0; r < 8; r++) {
            if (r == col)
                continue;
            double f = a[r][col] / a[col][col];
            // Starting at col is enough, since the pivot row already holds zeros to the left of
            // it.
            for (int c = col; c < 9; c++)
                a[r][c] -= f * a[col][c];
        }
    }
    for (int i = 0; i < 8; i++)
        x[i] = a[i][8] / a[i][i];
    return true;
}

// The homography taking the unit square's corners (0,0), (1,0), (1,1),
// (0,1) to corners[0..3].
bool homographyFromCorners(const double corners[4][2], Homography *out)
{
    const double src[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    double a[8][9];
    for (int i = 0; i < 4; i++) {
        double u = src[i][0], v = src[i][1], x = corners[i][0], y = corners[i][1];
        // Two equations per corner. Multiplying x = (h0 u + h1 v + h2) / (h6 u + h7 v + 1) by its
        // denominator and moving the products to the left gives the first row; y gives the second
        // in the same way. For the corner (0,0) this leaves just h2 = x and h5 = y.
        double r0[9] = {u, v, 1, 0, 0, 0, -u * x, -v * x, x};
        double r1[9] = {0, 0, 0, u, v, 1, -u * y, -v * y, y};
        std::memcpy(a[2 * i], r0, sizeof r0);
        std::memcpy(a[2 * i + 1], r1, sizeof r1);
    }
    double x[8];
    if (!solveLinear(a, x))
        return false;
    for (int i = 0; i < 8; i++)
        out->h[i] = x[i];
    out->h[8] = 1.0;
    return true;
}

// Dividing by w is what brings in perspective: (0.5, 0.5) lands where the quad's diagonals cross,
// not at the average of its corners.
void applyHomography(const Homography &H, double u, double v, double *x, double *y)
{
    const double *h = H.h;
    double w = h[6] * u + h[7] * v + h[8];
    *x = (h[0] * u + h[1] * v + h[2]) / w;
    *y = (h[3] * u + h[4] * v + h[5]) / w;
}

// Bilinear colour lookup, pixel centres at integer coordinates, clamped.
void sampleBgr(const Image &img, double x, double y, double out[3])
{
    // Points outside the picture take the colour of the nearest edge pixel, so samples that fall
    // just past the border still have a value.
    x = std::min(std::max(x, 0.0), img.width - 1.0);
    y = std::min(std::max(y, 0.0), img.height - 1.0);
    // Keeps x0 one short of the last column so that x1 is a real neighbour. At x = width - 1 this
    // gives x0 = width - 2 and fx = 1, which is exactly the last pixel. A picture one pixel wide
    // uses column 0 for both.
    int x0 = std::min((int)x, img.width - 2 < 0 ? 0 : img.width - 2);
    int y0 = std::min((int)y, img.height - 2 < 0 ? 0 : img.height - 2);
    int x1 = std::min(x0 + 1, img.width - 1), y1 = std::min(y0 + 1, img.height - 1);
    double fx = x - x0, fy = y - y0;
    for (int c = 0; c < 3; c++) {
        double p00 = img.bgr[((size_t)y0 * img.width + x0) * 3 + c];
        double p10 = img.bgr[((size_t)y0 * img.width + x1) * 3 + c];
        double p01 = img.bgr[((size_t)y1 * img.width + x0) * 3 + c];
        double p11 = img.bgr[((size_t)y1 * img.width + x1) * 3 + c];
        out[c] = (p00 * (1 - fx) + p10 * fx) * (1 - fy) + (p01 * (1 - fx) + p11 * fx) * fy;
    }
}

// 16 x 16 colour cell averages of the interior that `interior` maps from the
// unit square, 8 x 8 samples a cell.
std::vector<double> sampleCells(const Image &img, const Homography &interior)
{
    const int n = MARKER_PATTERN_SIZE, s = 8;
    std::vector<double> cells(n * n * 3, 0.0);
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++) {
            double sum[3] = {0, 0, 0};
            for (int i = 0; i < s; i++)
                for (int j = 0; j < s; j++) {
                    // Samples sit at the centres of an even 128 x 128 grid over the design, so the
                    // first u is 1/256 and none falls on the design's edge.
                    double u = (c + (j + 0.5) / s) / n, v = (r + (i + 0.5) / s) / n, x, y, px[3];
                    applyHomography(interior, u, v, &x, &y);
                    sampleBgr(img, x, y, px);
                    for (int k = 0; k < 3; k++)
                        sum[k] += px[k];
                }
            // Cells are stored row by row with three values each in the picture's channel order.
            for (int k = 0; k < 3; k++)
                cells[(r * n + c) * 3 + k] = sum[k] / (s * s);
        }
    return cells;
}

// Area-average shrink by an integer step, then a white frame round it, for
// the detector (which wants candidates off the image edge and of a bounded
// size).
Image detectionImage(const Image &img, int step, int pad)
{
    Image out;
    // Columns and rows left over by the division are dropped: 1001 pixels at step 4 give 250, and
    // the last one is not used.
    int w = img.width / step, h = img.height / step;
    out.width = w + 2 * pad;
    out.height = h + 2 * pad;
    out.bgr.assign((size_t)out.width * out.height * 3, 255);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) {
                int sum = 0;
                for (int dy = 0; dy < step; dy++)
                    for (int dx = 0; dx < step; dx++)
                        sum += img.bgr[((size_t)(y * step + dy) * img.width + (x * step + dx)) * 3 + c];
                // Adding half the divisor rounds the average to the nearest value instead of down.
                out.bgr[((size_t)(y + pad) * out.width + (x + pad)) * 3 + c] =
                    (unsigned char)((sum + step * step / 2) / (step * step));
            }
    return out;
}

// Whether the square `v` (in `img`) has a marker's border: the band of a
// quarter of its side inside its outline dark nearly all round.
bool hasMarkerBorder(const Image &img, const double v[4][2], int thresh)
{
    Homography h;
    if (!homographyFromCorners(v, &h))
        return false;
    // The sampling grid has 24 x 24 points. Those between 0.05 and 0.2 from the nearest side form
    // four rings, 288 points, of which at least 245 must be dark.
    const int n = 24;
    int ring = 0, dark = 0;
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++) {
            double u = (c + 0.5) / n, w = (r + 0.5) / n;
            // Distance to the nearest side as a fraction of the side. The border reaches from 0 to
            // 0.25, so the limits on the next line keep clear of blurred pixels at its outer and
            // inner edges.
            double d = std::min(std::min(u, w), std::min(1 - u, 1 - w));
            if (d < 0.05 || d > 0.2)
                continue;
            double x, y, px[3];
            applyHomography(h, u, w, &x, &y);
            sampleBgr(img, x, y, px);
            ring++;
            if ((px[0] + px[1] + px[2]) / 3 < thresh)
                dark++;
        }
    return ring > 0 && dark >= 0.85 * ring;
}

// Finds the largest square with a marker's border that lies inside the
// picture; its corners (top-left first, clockwise on screen) in the
// picture's pixel coordinates. false when there is none. A square along the
// picture's edge is the edge of something cut off, not a border, unless
// `croppedMarker` allows it: a square picture may be a marker cut out at
// its border.
bool findBorder(const Image &img, int thresh, bool croppedMarker, double corners[4][2], double *areaFraction)
{
    const int maxSide = 300; // dark area stays under the detector's limit
    int longest = std::max(img.width, img.height);
    // Rounded up, so that the longest side ends at 300 or less: 4000 pixels give step 14 and a
    // side of 285.
    int step = (longest + maxSide - 1) / maxSide;
    // A picture without pixels would give step 0 and a division by zero further down.
    if (step < 1)
        step = 1;
    int pad = 8;
    Image small = detectionImage(img, step, pad);

    // The detector needs a camera, so a plain pinhole one of the small picture's size is made up,
    // centred on its middle. Only the corner positions are used afterwards, no pose, so the focal
    // length need not match the real camera.
    ARParam cam;
    std::memset(&cam, 0, sizeof cam);
    cam.xsize = small.width;
    cam.ysize = small.height;
    cam.mat[0][0] = cam.mat[1][1] = small.width;
    cam.mat[0][2] = small.width / 2.0;
    cam.mat[1][2] = small.height / 2.0;
    cam.mat[2][2] = 1.0;
    cam.dist_factor[0] = small.width / 2.0;
    cam.dist_factor[1] = small.height / 2.0;
    cam.dist_factor[2] = 0.0; // no lens: ideal and observed agree
    cam.dist_factor[3] = 1.0;
    if (arInitCparam(&cam) != 0)
        return false;
    ARMarkerInfo *info = nullptr;
    int num = 0;
    if (arDetectMarkerLite(small.bgr.data(), thresh, &info, &num) < 0 || num <= 0)
        return false;
    // The picture within the white frame added round it.
    const double x0 = pad, y0 = pad, x1 = pad + img.width / step - 1.0, y1 = pad + img.height / step - 1.0;
    // In pixels of the shrunken picture: at step 14 a corner has to be more than 21 picture pixels
    // from the edge.
    const double margin = 1.5;
    int best = -1;
    double bestArea = -1;
    for (int i = 0; i < num; i++) {
        bool inside = true;
        for (int k = 0; k < 4; k++) {
            const double *p = info[i].vertex[k];
            inside = inside && p[0] > x0 + margin && p[0] < x1 - margin && p[1] > y0 + margin && p[1] < y1 - margin;
        }
        // Being a dark quad is not enough for a candidate: its border band is tested on the same
        // shrunken picture and with the same threshold the detector used.
        if ((!inside && !croppedMarker) || !hasMarkerBorder(small, info[i].vertex, thresh))
            continue;
        // Quad area (shoelace), larger squares first.
        double a = 0;
        // The sum's sign depends on which way round the corners run, hence the absolute value
        // after the loop.
        for (int k = 0; k < 4; k++) {
            const double *p = info[i].vertex[k], *q = info[i].vertex[(k + 1) % 4];
            a += p[0] * q[1] - q[0] * p[1];
        }
        a = std::fabs(a) / 2;
        if (a > bestArea) {
            bestArea = a;
            best = i;
        }
    }
    if (best < 0)
        return false;
    // Top-left: the corner nearest the picture's top-left.
    int first = 0;
    // Nearest is judged by the smallest x + y. The pattern's top thus follows the picture as
    // shown, not the direction the detector assigned.
    for (int k = 1; k < 4; k++)
        if (info[best].vertex[k][0] + info[best].vertex[k][1] <
            info[best].vertex[first][0] + info[best].vertex[first][1])
            first = k;
    // Only the starting corner is moved; the order round the square stays the detector's. With
    // first = 2 the corners are taken as 2, 3, 0, 1.
    for (int k = 0; k < 4; k++) {
        const double *v = info[best].vertex[(first + k) % 4];
        // Undoes frame and shrinking between pixel centres. At step 4 the coordinate 18 is pixel
        // 10 inside the frame, which averaged pixels 40 to 43, and (10 + 0.5) * 4 - 0.5 = 41.5 is
        // their middle.
        corners[k][0] = (v[0] - pad + 0.5) * step - 0.5;
        corners[k][1] = (v[1] - pad + 0.5) * step - 0.5;
    }
    *areaFraction = bestArea * step * step / ((double)img.width * img.height);
    return true;
}

// A pattern to compare the new one with. label is how a warning names it, path the file it came
// from.
struct Known {
    std::string path;
    std::string label;
    std::vector<int> pattern;
};

// Reads the patterns a marker list names, the list read and its pattern
// files looked up by the program's own reader; `why` as the program tells
// a list's fault.
bool readListPatterns(const std::string &listPath, std::vector<Known> &known, std::string &why)
{
    MarkerList list;
    readMarkerList(listPath.c_str(), &list);
    char failure[1200];
    // A failed pattern check is reported ahead of a list that could not be read to its end; the
    // list's own message is used only when the check passed.
    bool ok = checkMarkerListPatterns(&list, listPath.c_str(), failure, sizeof failure);
    if (ok && !list.complete) {
        std::snprintf(failure, sizeof failure, "%s", list.failure);
        ok = false;
    }
    // Stops at the first entry that cannot be read. Entries before it stay in known, so a caller
    // that gets false should not use the vector.
    for (int i = 0; ok && i < list.entryCount; i++) {
        const MarkerListEntry &e = list.entries[i];
        Known k;
        k.path = e.patternFile;
        k.label = "marker " + std::to_string(i) + " \"" + e.name + "\" of \"" + listPath + "\"";
        if (!markerPatternRead(e.patternFile, k.pattern)) {
            describePatternFile(failure, sizeof failure, listPath.c_str(), &e, i, 0);
            ok = false;
            break;
        }
        known.push_back(k);
    }
    if (!ok) why = cliMarkerListMessage(listPath.c_str(), failure);
    // Reached on success and failure alike, as nothing returns earlier. What is kept has been
    // copied into strings and vectors before the list is released.
    freeMarkerList(&list);
    return ok;
}

// Draws the marker by running backwards from each output pixel to the picture. The buffer starts
// at 0, so whatever is skipped is the black border, and the design fills the middle half.
bool writeMarkerPng(const std::string &path, const Image &img, const Homography &interior, int size)
{
    std::vector<unsigned char> out((size_t)size * size * 3, 0);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            double u = (x + 0.5) / size, v = (y + 0.5) / size;
            // With size 944, pixel 235 has u = 0.2495 and is border, pixel 236 has 0.2505 and is
            // design, which makes 236 border pixels on each side of 472 design pixels.
            if (u < 0.25 || u >= 0.75 || v < 0.25 || v >= 0.75)
                continue;
            double px, py, bgr[3];
            // Stretches 0.25 to 0.75 over the design's whole unit square.
            applyHomography(interior, (u - 0.25) * 2, (v - 0.25) * 2, &px, &py);
            sampleBgr(img, px, py, bgr);
            for (int c = 0; c < 3; c++)
                out[((size_t)y * size + x) * 3 + c] = (unsigned char)std::lround(bgr[c]);
        }
    return arUtilImageSave(path.c_str(), out.data(), size, size) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    Mode mode = MODE_AUTO;
    std::string output, pngPath, listPath;
    std::vector<std::string> comparePaths;
    int pngSize = 944, thresh = 100;
    double pngWidthMm = 80.0;

    std::string imageText;
    CliTool cli(kTool, "[options] IMAGE",
                "Makes a pattern file for the marker library from IMAGE, a picture of a whole\n"
                "marker (black square border round the design; photographed or scanned, the\n"
                "border is found and the design cut out) or of a design alone (then the\n"
                "border is added and a printable marker PNG is written too). The picture's\n"
                "top is the pattern's top.",
                "Patterns correlating above 0.5 can be mistaken for each other, and a pattern\n"
                "that correlates above 0.5 with itself turned gives an unreliable orientation.");
    cli.app.add_option("IMAGE", imageText, "the picture")->required();
    cli.app.add_option("-o,--output", output, "pattern file to write (default: patt.<image name>)")->option_text("FILE");
    bool wholeMarker = false, designAlone = false;
    CLI::Option *markerFlag = cli.app.add_flag("--marker", wholeMarker,
                                               "IMAGE shows a whole marker (default: when a black square\n"
                                               "border covering at least 1 % of the picture is found)");
    cli.app.add_flag("--interior", designAlone, "IMAGE is the design alone")->excludes(markerFlag);
    cli.app
        .add_option("--png", pngPath,
                    "printable marker to write (default for a design alone:\n"
                    "marker-<image name>.png)")
        ->option_text("FILE");
    cli.app.add_option("--png-size", pngSize, "side of the printable marker in pixels (default 944)")
        ->option_text("N")
        ->check(cliWholeNumber(32, 20000));
    cli.app.add_option("--png-width", pngWidthMm, "its printed side in mm (default 80; stored in the PNG)")
        ->option_text("MM")
        ->check(cliNumber(1, 2000));
    cli.app
        .add_option("--thresh", thresh,
                    "darkness threshold for finding the border, 0-255\n"
                    "(default 100)")
        ->option_text("N")
        ->check(cliWholeNumber(0, 255));
    cli.app
        .add_option("--list", listPath,
                    "warn when the new pattern looks like a pattern of this\n"
                    "marker list (e.g. Data/object_data2)")
        ->option_text("FILE");
    cli.app.add_option("--compare", comparePaths, "warn when it looks like this pattern file (repeatable)")
        ->option_text("FILE");
    if (int status = cli.parse(argc, argv); status >= 0) return status;
    // Both flags cannot be set together, because the option parser excludes that, so the order of
    // these two tests does not matter.
    if (wholeMarker) mode = MODE_MARKER;
    if (designAlone) mode = MODE_INTERIOR;
    const char *image = imageText.c_str();
    std::string imagePath = image;
    std::string stem = stemOf(imagePath);
    if (output.empty())
        output = "patt." + stem;

    // Known patterns first, so that a bad list stops us before writing.
    std::vector<Known> known;
    if (!listPath.empty()) {
        std::string why;
        if (!readListPatterns(listPath, known, why)) {
            std::fprintf(stderr, "fenlow-pattern: cannot use %s\n", why.c_str());
            return 1;
        }
    }
    for (const std::string &p : comparePaths) {
        Known k;
        k.path = p;
        k.label = "\"" + p + "\"";
        // A file that opens but does not parse is reported as too short: 16 x 16 cells, 3 colours
        // and 4 turns make 3072 numbers. Otherwise the system's error is shown.
        if (!markerPatternRead(p.c_str(), k.pattern)) {
            std::fprintf(stderr, "fenlow-pattern: cannot read pattern file \"%s\": %s\n", p.c_str(),
                         cliFileOpens(p.c_str()) ? "fewer than 3072 numbers" : std::strerror(errno));
            return 1;
        }
        known.push_back(k);
    }

    Image img;
    cv::Mat picture;
    std::string why;
    if (!mediaReadPicture(imagePath, &picture, &why)) {
        std::fprintf(stderr, "fenlow-pattern: cannot read picture: %s\n", why.c_str());
        return 1;
    }
    img.width = picture.cols;
    img.height = picture.rows;
    // Copies the pixels in one run, which needs 8-bit pixels of three channels and rows that
    // follow each other without gaps.
    img.bgr.assign(picture.data, picture.data + (size_t)img.width * img.height * 3);
    if (img.width < 16 || img.height < 16) {
        std::fprintf(stderr, "fenlow-pattern: picture \"%s\" is too small (%d x %d, at least 16 x 16)\n",
                     imagePath.c_str(), img.width, img.height);
        return 1;
    }

    Homography interior;
    bool isMarker = false;
    // A design alone is square; a picture of another shape is a photo.
    const bool squarePicture = std::abs(img.width - img.height) <= 0.05 * std::max(img.width, img.height);
    if (mode != MODE_INTERIOR) {
        double corners[4][2], fraction = 0;
        // In a square picture a border may touch the edge, since the picture can be a marker
        // cropped to its outline.
        bool found = findBorder(img, thresh, squarePicture, corners, &fraction);
        // A tiny dark square inside a square design is not its border; a
        // picture of another shape is no design, so a border of any size
        // in it is the marker's.
        if (found && (mode == MODE_MARKER || fraction >= 0.01 || !squarePicture)) {
            Homography marker;
            if (homographyFromCorners(corners, &marker)) {
                double inner[4][2];
                // The border takes a quarter of the side all round. The design's corners are sent
                // through the marker's homography instead of being averaged from the outer
                // corners, so that perspective is kept.
                const double uv[4][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}};
                for (int k = 0; k < 4; k++)
                    applyHomography(marker, uv[k][0], uv[k][1], &inner[k][0], &inner[k][1]);
                isMarker = homographyFromCorners(inner, &interior);
                std::printf("Marker border found: corners (%.1f, %.1f) (%.1f, %.1f) (%.1f, %.1f) (%.1f, %.1f)\n",
                            corners[0][0], corners[0][1], corners[1][0], corners[1][1], corners[2][0],
                            corners[2][1], corners[3][0], corners[3][1]);
            }
        }
        // A photo without a border found is refused: its frame is no border.
        if (!isMarker && (mode == MODE_MARKER || !squarePicture)) {
            std::fprintf(stderr,
                         "fenlow-pattern: no marker border found in \"%s\" (%d x %d): crop the picture to "
                         "the marker with a margin of background round its black border, try another "
                         "--thresh, or give --interior if the whole picture is the design\n",
                         imagePath.c_str(), img.width, img.height);
            return 1;
        }
    }
    if (!isMarker) {
        // The picture's outer edges, half a pixel beyond the outermost centres, so that the edge
        // pixels count in full.
        const double whole[4][2] = {{-0.5, -0.5}, {img.width - 0.5, -0.5}, {img.width - 0.5, img.height - 0.5},
                                    {-0.5, img.height - 0.5}};
        homographyFromCorners(whole, &interior);
        std::printf("No marker border: the whole picture is the design\n");
        // Only a design alone gets a default PNG; for a whole marker one is written only if --png
        // names it.
        if (pngPath.empty())
            pngPath = "marker-" + stem + ".png";
    }

    std::vector<int> pattern = markerPatternFromColorCells(sampleCells(img, interior));
    // Uses the pattern's correlation with itself, unturned, as a test for contrast, and refuses
    // the design before any file is written.
    if (markerPatternCorrelation(pattern, 0, pattern, 0) < 0.5) {
        std::fprintf(stderr, "fenlow-pattern: the design in \"%s\" is flat: a pattern needs dark and light parts\n",
                     imagePath.c_str());
        return 1;
    }
    if (!markerPatternWrite(output.c_str(), pattern)) {
        std::fprintf(stderr, "fenlow-pattern: cannot write \"%s\": %s\n", output.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("Wrote pattern \"%s\"\n", output.c_str());
    if (!pngPath.empty()) {
        // Saved first, then given its resolution, as that step rewrites the file: 1200 pixels over
        // 100 mm declare 304.8 dpi. If either step fails, the pattern file written above stays.
        if (!writeMarkerPng(pngPath, img, interior, pngSize) ||
            !pngSetResolution(pngPath.c_str(), pngSize * 25.4 / pngWidthMm)) {
            std::fprintf(stderr, "fenlow-pattern: cannot write \"%s\" (does the folder exist and is it writable?)\n",
                         pngPath.c_str());
            return 1;
        }
        std::printf("Wrote printable marker \"%s\" (%d x %d pixels, %g mm wide)\n", pngPath.c_str(), pngSize,
                    pngSize, pngWidthMm);
    }

    // Confusion warnings.
    int warnings = 0;
    // Starts at 1 because the unturned pattern always matches itself; h is the number of quarter
    // turns.
    for (int h = 1; h < 4; h++) {
        double c = markerPatternCorrelation(pattern, 0, pattern, h);
        if (c > kAlike) {
            std::fprintf(stderr,
                         "fenlow-pattern: warning: the pattern looks like itself turned %d degrees "
                         "(correlation %.2f > 0.5): its orientation cannot be told reliably\n",
                         90 * h, c);
            warnings++;
        }
    }
    for (const Known &k : known) {
        // Tries all four turns and reports only the best, so a known pattern causes at most one
        // warning.
        double best = -1;
        int bestH = 0;
        for (int h = 0; h < 4; h++) {
            double c = markerPatternCorrelation(pattern, 0, k.pattern, h);
            if (c > best) {
                best = c;
                bestH = h;
            }
        }
        if (best > kAlike) {
            std::fprintf(stderr,
                         "fenlow-pattern: warning: the pattern looks like %s (\"%s\", turned %d degrees, "
                         "correlation %.2f > 0.5): the two can be mistaken for each other\n",
                         k.label.c_str(), k.path.c_str(), 90 * bestH, best);
            warnings++;
        }
    }
    // A warning about the pattern's own symmetry also suppresses this line, not just likeness to a
    // known one.
    if (!known.empty() && warnings == 0)
        std::printf("Distinct from the %d known patterns\n", (int)known.size());
    // Warnings leave the status at 0, as the files have been written by then.
    return 0;
}
