// fenlow-calibrate: camera calibration from views of a printed chessboard,
// taken from a folder of pictures, a video file or a live camera; writes a
// camera parameter file for the marker library. Can also write the board.
#include <ar/ar.h>
#include <ar/arcalib.h>
#include <ar/arimage.h>
#include <arvideo/arvideo.h>

#include "cli.h"
#include "cliapp.h"
#include "media.h"
#include "pngdpi.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *const kTool = "fenlow-calibrate";

struct Options {
    // Corners between squares, not squares: 9 x 6 stands for a board of 10 x 7 squares, which is
    // why the drawing code adds 1 to both.
    int cols = 9, rows = 6; // inner corners
    double squareMm = 20.0;
    CliPaper paper = {"A4", 210.0, 297.0}; // for a PDF board
    std::string output = "camera_para.dat";
    int views = 20;
    int every = 10;
    double timeout = 180.0;
    // Used for a board written as a picture; the PDF board is drawn in millimetres and needs no
    // resolution.
    double dpi = 300.0;
    bool print = false;
};

// Collected views, all of one image size.
struct Views {
    // Set by each accepted view, so they mean nothing while `count` is 0. After the first view
    // they are the size that later frames must have.
    int width = 0, height = 0;
    int count = 0;
    // x and y of each corner, view after view without gaps: `count` times cols * rows pairs, so
    // 108 numbers a view for a 9 x 6 board. The fit takes the array in this form.
    std::vector<double> corners;
    std::vector<double> last; // the last accepted view, to skip still frames
};

// Compares without regard to case in `s`, so BOARD.PDF ends with ".pdf". The suffix itself must be
// given in lower case.
bool endsWith(const std::string &s, const char *suffix)
{
    size_t n = std::strlen(suffix);
    // Without this the unsigned subtraction below would wrap round for a short name and index far
    // outside it.
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower((unsigned char)s[s.size() - n + i]) != suffix[i])
            return false;
    return true;
}

// On paper the board's black squares keep a white margin of one square, at
// least kEdgeMm (what printers leave blank), with room for two lines of
// label below.
const double kEdgeMm = 5.0;
const double kLabelMm = 10.0;

// Width and height as the page lies, so they are already swapped when `landscape` is true.
struct BoardPage {
    double widthMm, heightMm;
    bool landscape;
};

// The page a board of squareMm squares fits on: the paper upright, else
// turned. False when it fits neither way.
bool boardPage(const Options &o, double squareMm, BoardPage *page)
{
    double margin = std::max(squareMm, kEdgeMm);
    // For the default board, 10 x 7 squares of 20 mm, the width is 200 + 40 = 240 and the height
    // 140 + 40 + 10 = 190. That is too wide for A4 upright at 210 mm, but fits it turned, 297 x
    // 210.
    double w = (o.cols + 1) * squareMm + 2 * margin, h = (o.rows + 1) * squareMm + 2 * margin + kLabelMm;
    if (w <= o.paper.widthMm && h <= o.paper.heightMm)
        *page = {o.paper.widthMm, o.paper.heightMm, false};
    else if (w <= o.paper.heightMm && h <= o.paper.widthMm)
        *page = {o.paper.heightMm, o.paper.widthMm, true};
    else
        return false;
    return true;
}

// The largest square, in whole tenths of a mm, with which the board fits
// the paper; 0 when none does.
double largestSquare(const Options &o)
{
    BoardPage page;
    // Tries sizes downwards from the one asked for, so the first that fits is the largest. A 9 x 6
    // board asked for at 30 mm ends at 22.2 mm on A4: turned, its height is 9 * 22.2 + 10 = 209.8
    // of 210 mm.
    for (int tenths = (int)std::floor(o.squareMm * 10); tenths >= 1; tenths--)
        if (boardPage(o, tenths / 10.0, &page))
            return tenths / 10.0;
    return 0;
}

// One line of the label, centred at baseline y, smaller where the page is narrow.
void showCentred(cairo_t *cr, const char *text, double pageWidthMm, double y)
{
    // The size is in millimetres, because the caller has scaled the drawing so that one unit is
    // one millimetre.
    cairo_set_font_size(cr, 3.0);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text, &ext);
    double room = pageWidthMm - 2 * kEdgeMm;
    if (ext.x_advance > room) {
        cairo_set_font_size(cr, 3.0 * room / ext.x_advance);
        cairo_text_extents(cr, text, &ext);
    }
    cairo_move_to(cr, (pageWidthMm - ext.x_advance) / 2, y);
    cairo_show_text(cr, text);
}

// A page of the paper with the board centred on it and, below, its size
// and the options that calibrate with it.
int writeBoardPdf(const std::string &path, const Options &o)
{
    BoardPage page;
    // Checked before the surface is created, so a board that does not fit leaves no file behind.
    // That case returns 2, a failed write 1.
    if (!boardPage(o, o.squareMm, &page)) {
        std::fprintf(stderr,
                     "%s: a board of %d x %d inner corners with %g mm squares does not fit on %s paper: "
                     "--square %g at most (see --help)\n",
                     kTool, o.cols, o.rows, o.squareMm, o.paper.name, largestSquare(o));
        return 2;
    }
    const int sx = o.cols + 1, sy = o.rows + 1;
    const double s = o.squareMm, margin = std::max(s, kEdgeMm);
    const double left = (page.widthMm - sx * s) / 2;
    // Squares, margins and label are centred as one block, and `top` is where the squares begin.
    // The default board on turned A4 gives (210 - 190) / 2 + 20 = 30 mm, with `left` at 48.5 mm.
    const double top = (page.heightMm - (sy * s + 2 * margin + kLabelMm)) / 2 + margin;
    // PDF surfaces are measured in points, 72 to the inch of 25.4 mm. Once the scale is set, all
    // that follows is in millimetres.
    const double pt = 72.0 / 25.4;
    cairo_surface_t *surface = cairo_pdf_surface_create(path.c_str(), page.widthMm * pt, page.heightMm * pt);
    cairo_t *cr = cairo_create(surface);
    cairo_scale(cr, pt, pt);
    cairo_new_path(cr);
    // Squares with an even i + j are black, so the top-left one is. They are gathered into one
    // path and filled together.
    for (int j = 0; j < sy; j++)
        for (int i = 0; i < sx; i++)
            if ((i + j) % 2 == 0)
                cairo_rectangle(cr, left + i * s, top + j * s, s, s);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);
    char line[160];
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
    // The first baseline lies 3.5 mm below the bottom margin and the second 4.5 mm lower, 8 mm in
    // all, which stays within kLabelMm.
    double y = top + sy * s + margin + 3.5;
    // The option is printed with %g, so a square of 22.25 mm keeps both decimals there, while the
    // text before it shows only one. What the label says can then be typed back as it stands.
    std::snprintf(line, sizeof line,
                  "Calibration board: %d x %d inner corners, squares of %.1f mm (--board %dx%d --square %g)", o.cols,
                  o.rows, s, o.cols, o.rows, s);
    showCentred(cr, line, page.widthMm, y);
    // Gives the user a length to check with a ruler, 200.0 mm for the default board, because a
    // printer that scales the page would make every square the wrong size.
    std::snprintf(line, sizeof line, "Print at actual size and measure: %d squares across make %.1f mm", sx, sx * s);
    showCentred(cr, line, page.widthMm, y + 4.5);
    cairo_show_page(cr);
    cairo_destroy(cr);
    // Finishing writes out what is left of the PDF, so the status is read after it to include
    // errors from that last write, and before the surface is destroyed.
    cairo_surface_finish(surface);
    cairo_status_t st = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (st != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "%s: cannot write \"%s\": %s\n", kTool, path.c_str(), cairo_status_to_string(st));
        return 1;
    }
    std::printf("Wrote board \"%s\": %d x %d squares of %.1f mm, %d x %d inner corners, on %s %s\n", path.c_str(), sx,
                sy, s, o.cols, o.rows, o.paper.name, page.landscape ? "landscape" : "portrait");
    return 0;
}

// The board as a picture at o.dpi: (cols + 1) x (rows + 1) squares, top-left
// square black, and a one-square white margin.
int writeBoardPicture(const std::string &path, const Options &o)
{
    int sx = o.cols + 1, sy = o.rows + 1;
    // Whole pixels per square: 20 mm at 300 dpi is 236.2 and becomes 236. The rounding is made up
    // for when the resolution is stored below.
    int px = (int)std::lround(o.squareMm / 25.4 * o.dpi);
    if (px < 4)
        px = 4;
    // Two more squares each way for the white margin: 12 * 236 = 2832 by 9 * 236 = 2124 pixels for
    // the default board.
    int w = (sx + 2) * px, h = (sy + 2) * px;
    std::vector<unsigned char> img((size_t)w * h * 3, 255);
    // The loops stay inside the margin, so x / px - 1 and y / px - 1 are square numbers from 0 and
    // never negative.
    for (int y = px; y < h - px; y++)
        for (int x = px; x < w - px; x++)
            if (((x / px - 1) + (y / px - 1)) % 2 == 0)
                std::memset(&img[((size_t)y * w + x) * 3], 0, 3);
    // The file must be saved before its resolution can be set. The value is worked back from the
    // rounded square, 236 * 25.4 / 20 = 299.72 instead of 300, so that the print comes out at
    // exactly 20 mm a square.
    if (arUtilImageSave(path.c_str(), img.data(), w, h) != 0 ||
        (endsWith(path, ".png") && !pngSetResolution(path.c_str(), px * 25.4 / o.squareMm))) {
        std::fprintf(stderr,
                     "%s: cannot write \"%s\" (is the folder there and writable, and the name "
                     "a picture format such as .png?)\n",
                     kTool, path.c_str());
        return 1;
    }
    std::printf("Wrote board \"%s\": %d x %d squares of %.1f mm, %d x %d inner corners\n", path.c_str(), sx, sy,
                o.squareMm, o.cols, o.rows);
    return 0;
}

// Tries one frame; true when its board was taken as a view. `label` names
// it in the progress line; `quietMiss` skips the line for frames without a
// board (video and camera).
bool tryFrame(const ARUint8 *bgr, int w, int h, const Options &o, Views &views, const std::string &label,
              bool quietMiss, double minMove)
{
    // The fit takes a single image size, and the first accepted view decides it. Frames without a
    // board do not count towards that.
    if (views.count > 0 && (w != views.width || h != views.height)) {
        std::printf("%s: %d x %d, not %d x %d like the first: skipped\n", label.c_str(), w, h, views.width,
                    views.height);
        return false;
    }
    int n = o.cols * o.rows;
    // x and y for each corner, in the layout that is appended to `views.corners`.
    std::vector<double> c(2 * n);
    int found = arCalibFindCorners(bgr, w, h, o.cols, o.rows, c.data());
    if (found != 1) {
        if (!quietMiss)
            std::printf("%s: no %d x %d board found\n", label.c_str(), o.cols, o.rows);
        return false;
    }
    // The mean shift of the corners is measured from the last accepted view, not from the last
    // frame, so a board that moves slowly is taken again once the small steps add up. A `minMove`
    // of 0 turns the check off.
    if (minMove > 0 && !views.last.empty()) {
        double move = 0;
        for (int i = 0; i < n; i++)
            move += std::hypot(c[2 * i] - views.last[2 * i], c[2 * i + 1] - views.last[2 * i + 1]);
        if (move / n < minMove)
            return false;
    }
    // Nothing in `views` changes before this point, so a rejected frame leaves no trace in the
    // data for the fit.
    views.width = w;
    views.height = h;
    views.count++;
    views.corners.insert(views.corners.end(), c.begin(), c.end());
    views.last = c;
    std::printf("%s: board found, view %d\n", label.c_str(), views.count);
    // Shows the progress at once even when standard output is a pipe, where it would otherwise be
    // held back in a buffer.
    std::fflush(stdout);
    return true;
}

// Tries every picture in the folder; `o.views` sets no limit here. It returns 0 even when no board
// was found, and main then judges by the number of views.
int collectImages(const std::string &dir, const Options &o, Views &views)
{
    std::error_code ec;
    std::vector<std::string> files;
    // With an error code the constructor reports a missing or unreadable folder through `ec`
    // instead of throwing.
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) {
        std::fprintf(stderr, "fenlow-calibrate: cannot read folder \"%s\": %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    for (const auto &e : it) {
        std::string p = e.path().string();
        if (e.is_regular_file()) files.push_back(p);
    }
    // A directory is listed in no particular order. Sorting makes runs repeatable, which matters
    // because the first view sets the image size for the rest.
    std::sort(files.begin(), files.end());
    // Pictures by their content, whatever their names; the other files are
    // read too, to say what they are.
    int pictures = 0;
    // This pass only counts, so that a folder without a single picture is refused with one message
    // before any file is worked on.
    for (const std::string &file : files) {
        std::string why;
        if (mediaProbe(file, kMediaPicture, &why) == kMediaPicture) pictures++;
    }
    if (pictures == 0) {
        std::fprintf(stderr, "fenlow-calibrate: no pictures (JPEG, PNG, BMP, TIFF, PNM, WebP) in folder \"%s\"\n",
                     dir.c_str());
        return 1;
    }
    for (size_t i = 0; i < files.size(); i++) {
        char label[64];
        // The total counts all the files in the folder, so files that turn out not to be pictures
        // use up numbers too.
        std::snprintf(label, sizeof label, "picture %d/%d", (int)i + 1, (int)files.size());
        cv::Mat picture;
        std::string why;
        if (!mediaReadPicture(files[i], &picture, &why)) {
            std::printf("%s: %s, skipped\n", label, why.c_str());
            continue;
        }
        // Each picture is a view of its own, so a miss is reported and the movement check is off.
        tryFrame(picture.data, picture.cols, picture.rows, o, views, std::string(label) + " \"" + files[i] + "\"",
                 false, 0);
    }
    return 0;
}

// The frames of a video or a stream of JPEG frames, by the media reader: a
// file of any other kind is refused, a frame that cannot be read skipped.
int collectVideo(const std::string &path, const Options &o, Views &views)
{
    std::string why;
    std::unique_ptr<MediaSource> video = mediaOpen(path, kMediaVideo | kMediaJpegStream, &why);
    if (!video) {
        std::fprintf(stderr, "fenlow-calibrate: %s\n", why.c_str());
        return 1;
    }
    // Damage known on opening refuses the whole file before any frame is used, unlike a single bad
    // frame, which is skipped further down.
    const std::string damage = video->damage();
    if (!damage.empty()) {
        std::fprintf(stderr, "fenlow-calibrate: \"%s\" %s\n", path.c_str(), damage.c_str());
        return 1;
    }
    int frame = 0;
    MediaFrame f;
    // The count is tested first, so no further frame is read once there are enough views.
    while (views.count < o.views && video->next(f)) {
        if (!f.error.empty()) {
            std::printf("frame %d: \"%s\" %s, skipped\n", f.index, path.c_str(), f.error.c_str());
        } else if (frame % o.every == 0) {
            // With the default `every` of 10 this tries frames 0, 10, 20 and so on. The board must
            // have moved by 2 % of the width, 25.6 pixels in a 1280 pixel frame, to count as a new
            // view.
            tryFrame(f.bgr.data, f.bgr.cols, f.bgr.rows, o, views, "frame " + std::to_string(frame), true,
                     0.02 * f.bgr.cols);
        }
        // Frames that could not be read are counted too, so the spacing between tried frames stays
        // the same.
        frame++;
    }
    std::printf("Read %d frames of \"%s\"\n", frame, path.c_str());
    return 0;
}

// Collects until enough views are taken or the time is up. Running out of time is not an error
// here: it returns 0, and main decides whether the views suffice.
int collectCamera(const std::string &config, const Options &o, Views &views)
{
    if (arVideoOpen(config.c_str()) != 0) {
        std::fprintf(stderr, "fenlow-calibrate: cannot open the camera of \"%s\" (see the message above)\n",
                     config.c_str());
        return 1;
    }
    int w = 0, h = 0;
    arVideoInqSize(&w, &h);
    // From here on the camera is open, so this failure has to close it before returning.
    if (arVideoCapStart() != 0) {
        std::fprintf(stderr, "fenlow-calibrate: the camera of \"%s\" does not start\n", config.c_str());
        arVideoClose();
        return 1;
    }
    std::printf("Camera %d x %d: show the board, move it between views (%d wanted)\n", w, h, o.views);
    std::fflush(stdout);
    // A steady clock, so that a change of the system time cannot shorten or stretch the timeout.
    // It runs from the start of the capture, not from the last view.
    auto start = std::chrono::steady_clock::now();
    int frame = 0;
    while (views.count < o.views) {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed > o.timeout) {
            std::printf("Stopped after %.0f s\n", elapsed);
            break;
        }
        ARUint8 *img = arVideoGetImage();
        if (!img) {
            // No image is ready yet; a short sleep keeps the loop from using a whole processor
            // while it waits.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // The movement limit is 5 % of the width, 32 pixels at 640, more than for a video. The
        // image is used up here, before arVideoCapNext goes on to the next one.
        tryFrame(img, w, h, o, views, "frame " + std::to_string(frame++), true, 0.05 * w);
        arVideoCapNext();
    }
    arVideoCapStop();
    arVideoClose();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    std::string images, video, camera, board;
    bool useCamera = false;

    std::string boardSize, paper;
    CliTool cli(kTool,
                "[options] --images DIR | --video FILE | --camera [CONFIG]\n"
                "       fenlow-calibrate [options] --write-board FILE.pdf|FILE.png",
                "Calibrates a camera from views of a printed chessboard and writes its camera\n"
                "parameter file: focal lengths, principal point and lens distortion.",
                "Good views: the whole board in the picture, near and far, tilted up to about\n"
                "45 degrees in different directions, reaching into the corners; 10 to 20.");
    cli.app.add_option("--images", images, "every picture in DIR (PNG, JPEG, BMP ...)")->option_text("DIR");
    cli.app.add_option("--video", video, "frames of a video file")->option_text("FILE");
    // The option is kept because its value may be left out: `camera` is then empty, and only the
    // option's count tells that it was given.
    CLI::Option *cameraOption =
        cli.app
            .add_option("--camera", camera,
                        "a live camera through the video library (CONFIG: its XML\n"
                        "configuration, default \"Data/WDM_camera_flipV.xml\");\n"
                        "move the board around: a view is taken whenever it moved")
            ->option_text("[CONFIG]")
            ->expected(0, 1);
    cli.app.add_option("--board", boardSize, "inner corners of the board, across x down (default 9x6)")
        ->option_text("CxR")
        ->check(cliSize(2, 100, "CxR, the inner corners across x down, from 2 to 100 each, such as 9x6"));
    cli.app.add_option("--square", o.squareMm, "side of one square as printed, in mm (default 20)")
        ->option_text("MM")
        ->check(cliNumber(0.1, 1000));
    cli.app.add_option("-o,--output", o.output, "camera parameter file to write (default camera_para.dat)")
        ->option_text("FILE");
    cli.app.add_option("--views", o.views, "views to collect from a video or camera (default 20)")
        ->option_text("N")
        ->check(cliWholeNumber(3, 1000));
    cli.app.add_option("--every", o.every, "try every N-th video frame (default 10)")
        ->option_text("N")
        ->check(cliWholeNumber(1, 100000));
    cli.app.add_option("--timeout", o.timeout, "give up on a camera after S seconds (default 180)")
        ->option_text("S")
        ->check(cliNumber(1, 1e6));
    cli.app.add_flag("--print", o.print, "print the parameters when done");
    cli.app
        .add_option("--write-board", board,
                    "write a printable board and stop: a PDF page of the paper\n"
                    "with the board at true size and its square size printed\n"
                    "below it, or a PNG at --dpi")
        ->option_text("FILE");
    cli.app.add_option("--paper", paper, "paper of the PDF board: a4 (default) or letter")
        ->option_text("NAME")
        ->check(cliOneOf({"a4", "A4", "letter", "Letter"}));
    cli.app.add_option("--dpi", o.dpi, "resolution of a PNG board in dots per inch (default 300)")
        ->option_text("N")
        ->check(cliNumber(10, 2400));
    // A status of 0 or more means the run ends here with that status; a negative one means carry
    // on.
    if (int status = cli.parse(argc, argv); status >= 0) return status;
    // The limits 2 and 100 repeat those of the --board check above and must change with them.
    // Without the option the defaults in `o` stand.
    if (!boardSize.empty()) cliParseSize(boardSize.c_str(), 2, 100, &o.cols, &o.rows);
    if (!paper.empty()) cliParsePaper(paper.c_str(), &o.paper);
    useCamera = cameraOption->count() > 0;
    if (useCamera && camera.empty()) camera = "Data/WDM_camera_flipV.xml";

    // Writing a board comes before the sources are counted, so it needs none of them and ignores
    // any that are given. Every name that does not end in .pdf goes to the picture writer.
    if (!board.empty())
        return endsWith(board, ".pdf") ? writeBoardPdf(board, o) : writeBoardPicture(board, o);
    // Each test adds 0 or 1, so both no source and more than one are refused.
    int sources = !images.empty() + !video.empty() + useCamera;
    if (sources != 1) {
        return cli.usageError("give exactly one of --images, --video, --camera");
    }

    Views views;
    // The count above guarantees exactly one source, so the last branch can only be the camera. A
    // result other than 0 becomes the exit status.
    int rc = !images.empty() ? collectImages(images, o, views)
             : !video.empty() ? collectVideo(video, o, views)
                              : collectCamera(camera, o, views);
    if (rc != 0)
        return rc;
    // Covers all three sources, including one that ran through without finding a board or a camera
    // that timed out. The lower limit of --views is 3 for the same reason.
    if (views.count < 3) {
        std::fprintf(stderr,
                     "fenlow-calibrate: only %d view%s of a %d x %d board: at least 3 needed (check --board: it "
                     "counts inner corners)\n",
                     views.count, views.count == 1 ? "" : "s", o.cols, o.rows);
        return 1;
    }

    std::printf("Fitting %d views ...\n", views.count);
    std::fflush(stdout);
    ARParam param;
    ARCalibResult result;
    // The corner array, the view count and the board size must belong together, as the length of
    // the array is not passed. `squareMm` gives the fit its scale.
    if (arCalibCamera(views.corners.data(), views.count, o.cols, o.rows, o.squareMm, views.width, views.height, &param,
                      &result) != 0) {
        std::fprintf(stderr, "fenlow-calibrate: the fit failed: take views with more tilt and variety\n");
        return 1;
    }
    std::printf("Reprojection error: %.3f px RMS, %.3f px at most, over %d views\n", result.rms, result.maxError,
                views.count);
    // errno is read straight after the failed save, before another call can change it.
    if (arParamSave(o.output.c_str(), 1, &param) != 0) {
        std::fprintf(stderr, "fenlow-calibrate: cannot write \"%s\": %s\n", o.output.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("Wrote \"%s\"\n", o.output.c_str());
    if (o.print)
        arParamDisp(&param);
    return 0;
}
