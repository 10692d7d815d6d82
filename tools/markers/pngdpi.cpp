// PNG print resolution through libpng: the picture is read whole and
// written back with a pHYs chunk (pixels per metre), any earlier one
// replaced. The new file takes the old one's place only once complete.
#include "pngdpi.h"

#include <png.h>

#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// A PNG read whole; the structures are freed with it.
struct PngFile {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngFile()
    {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// Reads the PNG at path: all of it (rows included) or only up to its
// pixels. false when the file is not a PNG or is broken.
bool readPng(const char *path, bool whole, PngFile &file)
{
    std::FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char signature[8];
    if (std::fread(signature, 1, 8, f) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        std::fclose(f);
        return false;
    }
    file.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (file.png) file.info = png_create_info_struct(file.png);
    if (!file.info) {
        std::fclose(f);
        return false;
    }
    if (setjmp(png_jmpbuf(file.png))) {
        std::fclose(f);
        return false;
    }
    png_init_io(file.png, f);
    png_set_sig_bytes(file.png, 8);
    if (whole) png_read_png(file.png, file.info, PNG_TRANSFORM_IDENTITY, nullptr);
    else png_read_info(file.png, file.info);
    std::fclose(f);
    return true;
}

// Writes what `from` read, rows and chunks, to path.
bool writePng(const char *path, const PngFile &from)
{
    std::FILE *f = std::fopen(path, "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        std::fclose(f);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_write_png(png, from.info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, nullptr);
    return std::fclose(f) == 0;
}

} // namespace

bool pngSetResolution(const char *path, double dpi)
{
    if (!(dpi > 0)) return false;
    PngFile file;
    if (!readPng(path, true, file)) return false;
    const png_uint_32 ppm = (png_uint_32)std::lround(dpi / 0.0254);
    png_set_pHYs(file.png, file.info, ppm, ppm, PNG_RESOLUTION_METER);
    const std::string partial = std::string(path) + ".part";
    if (!writePng(partial.c_str(), file)) {
        std::remove(partial.c_str());
        return false;
    }
    if (std::rename(partial.c_str(), path) != 0) {
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

double pngResolution(const char *path)
{
    PngFile file;
    if (!readPng(path, false, file)) return 0;
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(file.png, file.info, &x, &y, &unit) == 0 || unit != PNG_RESOLUTION_METER) return 0;
    return x * 0.0254;
}
