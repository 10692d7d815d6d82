#include "cli.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool cliParseDouble(const char *text, double *value)
{
    char *end = nullptr;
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

bool cliIsHelp(const char *arg)
{
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

bool cliValue(int argc, char **argv, int *i, const char *name, const char **value)
{
    if (std::strcmp(argv[*i], name) != 0 || *i + 1 >= argc)
        return false;
    *value = argv[++*i];
    return true;
}

int cliBadValue(const char *tool, const char *option, const char *value, const char *expected)
{
    std::fprintf(stderr, "%s: bad %s \"%s\": expected %s\n", tool, option, value, expected);
    return 2;
}

int cliUnknownOption(const char *tool, const char *arg)
{
    std::fprintf(stderr, "%s: unknown or incomplete option \"%s\" (see --help)\n", tool, arg);
    return 2;
}

int cliOperand(const char *tool, const char *arg, const char *what, const char **operand)
{
    if (arg[0] == '-' && arg[1] != '\0')
        return cliUnknownOption(tool, arg);
    if (*operand) {
        std::fprintf(stderr, "%s: more than one %s given (\"%s\")\n", tool, what, arg);
        return 2;
    }
    *operand = arg;
    return 0;
}
