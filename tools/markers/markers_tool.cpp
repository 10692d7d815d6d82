// fenlow-markers: writes Fenlow's markers as printable PNGs, as pattern
// files for the marker library, and as a true-size PDF print sheet.
#include "cli.h"
#include "designs.h"
#include "pngdpi.h"
#include "sheet.h"

#include <ar/arimage.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *const kTool = "fenlow-markers";

void printUsage(FILE *out)
{
    std::fprintf(out,
                 "Usage: fenlow-markers [options] [DIR]\n"
                 "Writes the eight Fenlow markers into DIR (default: the current folder):\n"
                 "  marker-<name>.png  the marker, for printing\n"
                 "  patt.<name>        its pattern file, for the marker list\n"
                 "Names, in role order: corvel, miradon, sollet (faces), head, eyes, mouth,\n"
                 "eyebrows, clear.\n"
                 "\n"
                 "Options:\n"
                 "  --width MM       printed side of a marker in mm (default 80)\n"
                 "  --dpi N          PNG resolution in dots per inch (default 300; the PNGs\n"
                 "                   declare it, so they print at true size)\n"
                 "  --pdf FILE       also write a print sheet with every marker at true size,\n"
                 "                   numbered, labelled and with cut lines\n"
                 "  --paper NAME     sheet size: a4 (default) or letter\n"
                 "  --no-png         do not write the PNGs\n"
                 "  --no-patterns    do not write the pattern files\n"
                 "  --list           print the markers' numbers, names and roles, and stop\n"
                 "  --help           show this text\n"
                 "Print without scaling (\"actual size\"); measure the printed border to check.\n");
}

std::string joinPath(const std::string &dir, const std::string &name)
{
    if (dir.empty() || dir == ".")
        return name;
    if (dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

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
    const char *dirArg = nullptr, *pdf = nullptr;
    bool png = true, patterns = true, list = false;
    CliPaper paper = {"A4", 210.0, 297.0};

    for (int i = 1; i < argc; i++) {
        const char *a = argv[i], *v;
        if (cliIsHelp(a)) {
            printUsage(stdout);
            return 0;
        } else if (std::strcmp(a, "--list") == 0) {
            list = true;
        } else if (std::strcmp(a, "--no-png") == 0) {
            png = false;
        } else if (std::strcmp(a, "--no-patterns") == 0) {
            patterns = false;
        } else if (cliValue(argc, argv, &i, "--width", &v)) {
            if (!cliParsePositive(v, &widthMm))
                return cliBadValue(kTool, "--width", v, "millimetres above 0");
        } else if (cliValue(argc, argv, &i, "--dpi", &v)) {
            if (!cliParsePositive(v, &dpi) || dpi > 2400)
                return cliBadValue(kTool, "--dpi", v, "1 to 2400");
        } else if (cliValue(argc, argv, &i, "--pdf", &v)) {
            pdf = v;
        } else if (cliValue(argc, argv, &i, "--paper", &v)) {
            if (!cliParsePaper(v, &paper)) {
                std::fprintf(stderr, "%s: unknown paper \"%s\": use a4 or letter\n", kTool, v);
                return 2;
            }
        } else if (int rc = cliOperand(kTool, a, "output folder", &dirArg)) {
            return rc;
        }
    }
    std::string dir = dirArg ? dirArg : ".";

    const int count = markerDesignCount();
    if (list) {
        for (int role = 0; role < count; role++)
            std::printf("%d %-9s %s\n", role, markerDesignName(role), markerDesignRole(role));
        return 0;
    }

    // PNG side: the printed width at the given resolution, rounded to a
    // multiple of 16 so that every block is a whole number of pixels.
    int pixels = (int)std::lround(widthMm / 25.4 * dpi / 16.0) * 16;
    if (pixels < 16)
        pixels = 16;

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
        std::string why = sheetWritePdf(pdf, roles, sheet);
        if (!why.empty()) {
            std::fprintf(stderr, "%s: cannot write \"%s\": %s\n", kTool, pdf, why.c_str());
            return 1;
        }
        int pages = sheetLayout(roles, sheet).back().page + 1;
        std::printf("Wrote print sheet \"%s\" (%s, %d markers of %g mm on %d page%s)\n", pdf, paper.name, count,
                    widthMm, pages, pages == 1 ? "" : "s");
    }
    return 0;
}
