// Running the tools as real processes from tests.
#ifndef FENLOW_TESTS_TOOL_RUN_H
#define FENLOW_TESTS_TOOL_RUN_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

struct ToolResult {
    int status = -1; // exit status, -1 when it did not exit normally
    std::string out;
    std::string err;
};

inline std::string readWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool fileExists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// A fresh empty folder under the build tree for one test.
inline std::string scratchDir(const std::string &name)
{
    std::string dir = std::string(FENLOW_BINARY_DIR) + "/tests/tools/scratch-" + name;
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0)
        return "";
    return dir;
}

// Runs `tool` (a path under the build tree's tools/) with `args` (already
// quoted for the shell) in the folder `scratch` and collects its output.
inline ToolResult runTool(const std::string &tool, const std::string &args, const std::string &scratch)
{
    ToolResult r;
    std::string out = scratch + "/stdout.txt", err = scratch + "/stderr.txt";
    std::string cmd = "cd '" + scratch + "' && '" + std::string(FENLOW_BINARY_DIR) + "/tools/" + tool + "' " + args + " >'" + out + "' 2>'" +
                      err + "'";
    int st = std::system(cmd.c_str());
    if (st != -1 && WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    r.out = readWholeFile(out);
    r.err = readWholeFile(err);
    return r;
}

#endif
