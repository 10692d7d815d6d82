// fenlow-markers: writes Fenlow's markers as printable PNGs, as pattern
// files for the marker library, and as a true-size PDF print sheet.
#include "cli.h"
#include "cliapp.h"
#include "designs.h"
#include "pngdpi.h"
#include "sheet.h"

#include <ar/arimage.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Turns the command line into up to three kinds of output for every design. Options are parsed
// first, and a listing request ends the run before anything is written. Then the pixel side is
// worked out, the folder made if something will go into it, and the PNG and pattern of each role
// written in turn. The PDF comes last and takes its own path, not the folder. The first failure
// ends the run with status 1 and leaves the files already written in place.
const char *const kTool = "fenlow-markers";

std::string joinPath(const std::string &dir, const std::string &name)
{
    // The current folder adds no prefix, so messages show the bare file name.
    if (dir.empty() || dir == ".")
        return name;
    if (dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

// Copies each grey value to three channels because the image writer is given colour pixels. gray
// must hold size * size bytes. The writer reports success as 0, turned into true here.
bool writeGrayPng(const std::string &path, const std::vector<unsigned char> &gray, int size)
{
    std::vector<unsigned char> bgr(gray.size() * 3);
    for (size_t i = 0; i < gray.size(); i++)
        bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = gray[i];
    return arUtilImageSave(path.c_str(), bgr.data(), size, size) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    double widthMm = 80.0, dpi = 300.0;
    std::string dir = ".", pdfPath, paperName;
    bool noPng = false, noPatterns = false, list = false;
    CliPaper paper = {"A4", 210.0, 297.0};
    CliTool cli(kTool, "[options] [DIR]",
                "Writes the eight Fenlow markers into DIR (default: the current folder; made\n"
                "when missing):\n"
                "  marker-<name>.png  the marker, for printing\n"
                "  patt.<name>        its pattern file, for the marker list\n"
                "Names, in role order: corvel, miradon, sollet (faces), head, eyes, mouth,\n"
                "eyebrows, clear.",
                "Print without scaling (\"actual size\"); measure the printed border to check\n"
                "against the side printed under each marker.");
    cli.app.add_option("DIR", dir, "the output folder");
    cli.app.add_option("--width", widthMm, "printed side of a marker in mm (default 80)")
        ->option_text("MM")
        ->check(cliPositiveNumber());
    cli.app
        .add_option("--dpi", dpi,
                    "PNG resolution in dots per inch (default 300; the PNGs\n"
                    "declare it, so they print at true size)")
        ->option_text("N")
        ->check(cliNumber(1, 2400));
    cli.app
        .add_option("--pdf", pdfPath,
                    "also write a print sheet with every marker at true size,\n"
                    "numbered, labelled with its side and with cut lines")
        ->option_text("FILE");
    cli.app.add_option("--paper", paperName, "sheet size: a4 (default) or letter")
        ->option_text("NAME")
        ->check(cliOneOf({"a4", "A4", "letter", "Letter"}));
    cli.app.add_flag("--no-png", noPng, "do not write the PNGs");
    cli.app.add_flag("--no-patterns", noPatterns, "do not write the pattern files");
    cli.app.add_flag("--list", list, "print the markers' numbers, names and roles, and stop");
    // A status of 0 or more means the run is over and is the exit code; a negative one means carry
    // on.
    if (int status = cli.parse(argc, argv); status >= 0) return status;
    // The option check has let through only the four listed spellings, so this just picks the
    // size; without the option the A4 set above stands.
    if (!paperName.empty()) cliParsePaper(paperName.c_str(), &paper);
    const bool png = !noPng, patterns = !noPatterns;
    const char *pdf = pdfPath.empty() ? nullptr : pdfPath.c_str();


    const int count = markerDesignCount();
    if (list) {
        for (int role = 0; role < count; role++)
            std::printf("%d %-9s %s\n", role, markerDesignName(role), markerDesignRole(role));
        return 0;
    }

    // PNG side: the printed width at the given resolution, rounded to a
    // multiple of 16 so that every block is a whole number of pixels.
    int pixels = (int)std::lround(widthMm / 25.4 * dpi / 16.0) * 16;
    // A very small width or resolution rounds to 0 blocks; one block is the least that can be
    // drawn.
    if (pixels < 16)
        pixels = 16;

    // With both PNGs and patterns switched off no folder is made, even if one was named.
    if ((png || patterns) && dir != ".") {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // A folder that already exists is no error, so ec alone does not settle it; the second
        // test catches a plain file of that name.
        if (ec || !std::filesystem::is_directory(dir)) {
            std::fprintf(stderr, "%s: cannot make output folder \"%s\": %s\n", kTool, dir.c_str(),
                         ec ? ec.message().c_str() : "a file of that name is in the way");
            return 1;
        }
    }

    for (int role = 0; role < count; role++) {
        std::string name = markerDesignName(role);
        if (png) {
            std::string path = joinPath(dir, "marker-" + name + ".png");
            // The resolution that makes the rounded side print exactly widthMm wide.
            if (!writeGrayPng(path, markerImage(role, pixels), pixels) ||
                !pngSetResolution(path.c_str(), pixels * 25.4 / widthMm)) {
                std::fprintf(stderr, "%s: cannot write \"%s\" (does the folder exist and is it writable?)\n", kTool,
                             path.c_str());
                return 1;
            }
            std::printf("Wrote printable marker \"%s\" (%d x %d pixels, %g mm wide)\n", path.c_str(), pixels, pixels,
                        widthMm);
        }
        if (patterns) {
            std::string path = joinPath(dir, "patt." + name);
            // Eight pixels for each of the 16 pattern cells, independent of --width and --dpi, so
            // those options do not alter the pattern files.
            const int size = 16 * 8;
            if (!markerPatternWrite(path.c_str(), markerPatternFromInterior(markerInterior(role, size), size))) {
                std::fprintf(stderr, "%s: cannot write \"%s\": %s\n", kTool, path.c_str(), std::strerror(errno));
                return 1;
            }
            std::printf("Wrote pattern \"%s\"\n", path.c_str());
        }
    }

    if (pdf) {
        SheetOptions sheet;
        sheet.pageWidthMm = paper.widthMm;
        sheet.pageHeightMm = paper.heightMm;
        sheet.markerMm = widthMm;
        std::vector<int> roles;
        for (int role = 0; role < count; role++)
            roles.push_back(role);
        // An empty string is success; anything else is the reason to print.
        std::string why = sheetWritePdf(pdf, roles, sheet);
        if (!why.empty()) {
            std::fprintf(stderr, "%s: cannot write \"%s\": %s\n", kTool, pdf, why.c_str());
            return 1;
        }
        // Pages count from 0, hence the + 1. The layout has a last element here because
        // sheetWritePdf refuses an empty one. With 80 mm markers on A4 a cell is 96 mm, so 2 x 2
        // fit and eight markers take 2 pages.
        int pages = sheetLayout(roles, sheet).back().page + 1;
        std::printf("Wrote print sheet \"%s\" (%s, %d markers of %g mm on %d page%s)\n", pdf, paper.name, count,
                    widthMm, pages, pages == 1 ? "" : "s");
    }
    return 0;
}
