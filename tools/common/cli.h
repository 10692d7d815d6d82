// Helpers the command-line tools share: reading option values and telling a
// missing file from one in a format a tool cannot read. The command line
// itself is cliapp.h's.
#ifndef FENLOW_TOOLS_CLI_H
#define FENLOW_TOOLS_CLI_H

#include <string>

// Each parser takes the whole text (surrounding text is an error, leading
// white space and a sign are allowed as in strtod/strtol) and stores the
// value only when it returns true.

// A finite number.
bool cliParseDouble(const char *text, double *value);

// A finite number above 0.
bool cliParsePositive(const char *text, double *value);

// A finite number from lo to hi, both included.
bool cliParseDoubleIn(const char *text, double lo, double hi, double *value);

// A whole decimal number from lo to hi, both included.
bool cliParseInt(const char *text, int lo, int hi, int *value);

// "WxH" (e.g. 640x480, lower-case x), each side from minSide to maxSide.
bool cliParseSize(const char *text, int minSide, int maxSide, int *width, int *height);

// A sheet of paper, portrait.
struct CliPaper {
    const char *name; // "A4" or "Letter"
    double widthMm;
    double heightMm;
};

// "a4" or "letter" (or "A4", "Letter").
bool cliParsePaper(const char *text, CliPaper *paper);

// A marker list's fault as the tools tell it: `failure` is the reader's
// "<path>, line <n>: <what>", given back as "marker list \"<path>\", line
// <n>: <what>".
std::string cliMarkerListMessage(const char *path, const char *failure);

// True when path opens for reading; otherwise errno says why not.
bool cliFileOpens(const char *path);

#endif
