// Helpers the command-line tools share: walking the command line, reading
// option values and telling a missing file from one in a format a tool
// cannot read.
#ifndef FENLOW_TOOLS_CLI_H
#define FENLOW_TOOLS_CLI_H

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

// True when path opens for reading; otherwise errno says why not.
bool cliFileOpens(const char *path);

// The command-line walk. A bad command line ends a tool with exit status 2
// after one line on standard error that starts with the tool's name; the
// functions that print such a line return that 2.

// True for "--help" and "-h".
bool cliIsHelp(const char *arg);

// When argv[*i] is the option `name` and a value follows it: points *value
// at that value, moves *i onto it and returns true.
bool cliValue(int argc, char **argv, int *i, const char *name, const char **value);

// "<tool>: bad <option> \"<value>\": expected <expected>".
int cliBadValue(const char *tool, const char *option, const char *value, const char *expected);

// "<tool>: unknown or incomplete option \"<arg>\" (see --help)".
int cliUnknownOption(const char *tool, const char *arg);

// An argument that is none of the tool's options: an unknown option (or
// one without its value) is an error, anything else is the tool's one
// operand, stored in *operand; a second one is an error that names it as
// `what` ("more than one <what> given"). Returns 0 when taken.
int cliOperand(const char *tool, const char *arg, const char *what, const char **operand);

#endif
