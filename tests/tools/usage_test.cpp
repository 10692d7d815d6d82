// Every tool as a new user meets it: --help shows the usage and succeeds
// without touching any file, and a tool that writes files names each one.
#include "tool_run.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The path starts the program, while the name is what its usage line and its error messages must
// begin with.
struct Tool {
    const char *path; // under the build tree's tools/
    const char *name;
};

// A tool is covered by the help and usage error tests only if it is listed here; the test of
// written files keeps its own list.
const Tool kTools[] = {
    {"markers/fenlow-markers", "fenlow-markers"},     {"pattern/fenlow-pattern", "fenlow-pattern"},
    {"calibrate/fenlow-calibrate", "fenlow-calibrate"}, {"camera/fenlow-camera", "fenlow-camera"},
    {"demo/fenlow-make-demo", "fenlow-make-demo"},    {"faces/fenlow-make-faces", "fenlow-make-faces"},
    {"face/fenlow-face", "fenlow-face"},        {"track/fenlow-track", "fenlow-track"},
    {"render/fenlow-render", "fenlow-render"},
    {"facevideo/fenlow-make-face-video", "fenlow-make-face-video"},
};

// Collects names only, so a file whose contents changed goes unnoticed. A folder that cannot be
// opened gives an empty set, whereas an empty one still holds "." and "..".
std::set<std::string> filesIn(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(ToolUsage, HelpShowsUsageAndSucceeds)
{
    std::string dir = scratchDir("usage-help");
    ASSERT_FALSE(dir.empty());
    // Taken before the first run, so that anything a tool leaves behind shows up as a difference.
    const std::set<std::string> before = filesIn(dir);
    for (const Tool &t : kTools)
        for (const char *flag : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(t.name) + " " + flag);
            ToolResult r = runTool(t.path, flag, dir);
            EXPECT_EQ(r.status, 0) << r.err;
            // Finding the text at position 0 means the output starts with it; nothing may be
            // printed before the usage line.
            EXPECT_EQ(r.out.rfind(std::string("Usage: ") + t.name, 0), 0u) << r.out;
            // One layout: the usage line, what it does, then the options.
            EXPECT_NE(r.out.find("\n\nOptions:\n  -h, --help          show this text\n"), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "");
        }
    // runTool itself puts these two files in the folder to catch the output, so they are taken out
    // before comparing. The check covers all runs together and does not say which tool left a
    // file.
    std::set<std::string> after = filesIn(dir);
    after.erase("stdout.txt");
    after.erase("stderr.txt");
    EXPECT_EQ(after, before);
}

// Every tool words a usage error alike and ends with status 2, before it
// touches any file.
TEST(ToolUsage, UsageErrorsAreWordedAlike)
{
    std::string dir = scratchDir("usage-errors");
    ASSERT_FALSE(dir.empty());
    for (const Tool &t : kTools) {
        SCOPED_TRACE(t.name);
        ToolResult r = runTool(t.path, "--no-such-option", dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The whole error output is compared, line end included, so an extra line or a different
        // wording fails.
        EXPECT_EQ(r.err, std::string(t.name) + ": The following argument was not expected: --no-such-option (see --help)\n");
    }
}

// The cases run in order and share one folder: the pattern case reads marker-head.png, which the
// first case wrote.
TEST(ToolUsage, ToolsNameTheFilesTheyWrite)
{
    std::string dir = scratchDir("usage-writes");
    ASSERT_FALSE(dir.empty());
    const char *names[] = {"corvel", "miradon", "sollet", "head", "eyes", "mouth", "eyebrows", "clear"};
    // The sheet plus a picture and a pattern for each of the eight names: 17 files.
    std::vector<std::string> markerFiles = {"sheet.pdf"};
    for (const char *n : names) {
        markerFiles.push_back(std::string("marker-") + n + ".png");
        markerFiles.push_back(std::string("patt.") + n);
    }
    // The files are spelled as the tool must print them, which is why an output folder of "."
    // expects "./corvel.bmp". The videos are kept short: 0.1 seconds at 10 frames a second is a
    // single frame.
    struct Case {
        const char *tool;
        std::string args;
        std::vector<std::string> files;
    } cases[] = {
        {"markers/fenlow-markers", "--pdf sheet.pdf", markerFiles},
        // A marker the case above wrote.
        {"pattern/fenlow-pattern", "-o patt.mine --png mine.png marker-head.png", {"patt.mine", "mine.png"}},
        {"calibrate/fenlow-calibrate", "--write-board board.pdf", {"board.pdf"}},
        {"calibrate/fenlow-calibrate", "--write-board board.png --dpi 50", {"board.png"}},
        {"camera/fenlow-camera", "cam.dat", {"cam.dat"}},
        {"demo/fenlow-make-demo", "--seconds 0.1 --fps 10 --output demo.avi --truth truth.txt",
         {"demo.avi", "truth.txt"}},
        {"faces/fenlow-make-faces", ".", {"./corvel.bmp", "./miradon.bmp", "./sollet.bmp"}},
        {"facevideo/fenlow-make-face-video",
         "--photo " FENLOW_SOURCE_DIR "/tests/face/data/astronaut-face.png --seconds 0.1 --fps 10 --output face.avi",
         {"face.avi"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);
        ToolResult r = runTool(c.tool, c.args, dir);
        // Stops at the first failure, since a later case may need what this one should have
        // written.
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string &f : c.files) {
            EXPECT_TRUE(fileExists(dir + "/" + f)) << f;
            // The quotes belong to the search, so the name must be printed in full and not merely
            // as part of a longer path.
            EXPECT_NE(r.out.find("\"" + f + "\""), std::string::npos) << f << " not in: " << r.out;
        }
    }
}

} // namespace
