// The command line of every tool, on CLI11: one help layout, one wording of
// usage errors, one set of exit statuses (0 help, 2 bad usage, 1 failure).
#ifndef FENLOW_TOOLS_CLIAPP_H
#define FENLOW_TOOLS_CLIAPP_H

#include <CLI/CLI.hpp>

#include <string>

// A tool's command line. Help reads:
//   Usage: <name> <synopsis>
//
//   <description>
//
//   Options:
//     <each option and its text>
//
//   <notes>
class CliTool {
public:
    CliTool(const char *name, const char *synopsis, const char *description, const char *notes = "");

    CLI::App app;

    // Parses the command line. Returns -1 when the tool goes on, else the
    // status to end with: 0 after --help, 2 after a usage error (said on
    // standard error).
    int parse(int argc, char **argv);

    // A usage error the tool finds itself, worded like the parser's; 2.
    int usageError(const std::string &what) const;

    const std::string &name() const { return name_; }

private:
    std::string name_;
};

// Value checks with the family's wording: "<value>" is not <expected>.
CLI::Validator cliWholeNumber(int lo, int hi);
CLI::Validator cliNumber(double lo, double hi);
CLI::Validator cliPositiveNumber();
// "WxH" (lower-case x), each side from minSide to maxSide; `what` words
// the expected value (default: in pixels, such as 640x480).
CLI::Validator cliSize(int minSide, int maxSide, const char *what = nullptr);
// One of the given words.
CLI::Validator cliOneOf(const std::vector<std::string> &words);

#endif
