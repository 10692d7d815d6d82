/*
 * Turns option texts into numbers, sizes and paper sheets, tests whether a file opens, and words
 * marker-list faults. The parsers work on local values and write the caller's output after the
 * last check, so a false return leaves it untouched. The positive and ranged forms build on
 * cliParseDouble and add their own limit.
 */
#include "cli.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool cliParseDouble(const char *text, double *value)
{
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a stale value would
    // refuse a good number.
    errno = 0;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

bool cliParsePositive(const char *text, double *value)
{
    double v;
    if (!cliParseDouble(text, &v) || v <= 0)
        return false;
    *value = v;
    return true;
}

bool cliParseDoubleIn(const char *text, double lo, double hi, double *value)
{
    double v;
    if (!cliParseDouble(text, &v) || v < lo || v > hi)
        return false;
    *value = v;
    return true;
}

bool cliParseInt(const char *text, int lo, int hi, int *value)
{
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < lo || v > hi)
        return false;
    *value = (int)v;
    return true;
}

bool cliParseSize(const char *text, int minSide, int maxSide, int *width, int *height)
{
    int w = 0, h = 0;
    char tail;
    // The %c catches text after the height: 640x480 fills two fields and passes, 640x480p fills
    // three and 640 one.
    if (std::sscanf(text, "%dx%d%c", &w, &h, &tail) != 2 || w < minSide || h < minSide || w > maxSide ||
        h > maxSide)
        return false;
    *width = w;
    *height = h;
    return true;
}

bool cliFileOpens(const char *path)
{
    std::FILE *f = std::fopen(path, "r");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

bool cliParsePaper(const char *text, CliPaper *paper)
{
    if (std::strcmp(text, "a4") == 0 || std::strcmp(text, "A4") == 0)
        *paper = {"A4", 210.0, 297.0};
    else if (std::strcmp(text, "letter") == 0 || std::strcmp(text, "Letter") == 0)
        *paper = {"Letter", 215.9, 279.4};
    else
        return false;
    return true;
}

std::string cliMarkerListMessage(const char *path, const char *failure)
{
    const size_t n = std::strlen(path);
    // A failure that starts with the path loses it here; one that does not is joined whole after a
    // colon.
    const char *rest = std::strncmp(failure, path, n) == 0 ? failure + n : failure;
    std::string text = std::string("marker list \"") + path + "\"";
    if (rest == failure) text += ": ";
    return text + rest;
}
