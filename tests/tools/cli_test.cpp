// The option-value parsers the tools share: what each accepts and rejects,
// and that a rejected text leaves the value as it was.
#include "cli.h"
#include "cliapp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>

namespace {

TEST(ToolOptions, Numbers)
{
    // Chooses the parser a row goes through. The third takes its bounds as arguments and includes
    // both ends: "1" and "2000" pass, "0.99" and "2000.5" do not.
    enum Kind { FINITE, POSITIVE, IN_1_2000 };
    // Leading space and exponents are read. Trailing text, nan, inf and magnitudes a double cannot
    // hold are refused: 1e400 overflows and 1e-400 underflows.
    struct Case {
        Kind kind;
        const char *text;
        bool ok;
        double value;
    } cases[] = {
        {FINITE, "2.5", true, 2.5},     {FINITE, " -3e2", true, -300},   {FINITE, "1e2", true, 100},
        {FINITE, "", false, 0},         {FINITE, "5x", false, 0},        {FINITE, "abc", false, 0},
        {FINITE, "nan", false, 0},      {FINITE, "inf", false, 0},       {FINITE, "1e400", false, 0},
        {FINITE, "1e-400", false, 0},   {POSITIVE, "0.001", true, 0.001}, {POSITIVE, "0", false, 0},
        {POSITIVE, "-1", false, 0},     {IN_1_2000, "1", true, 1},       {IN_1_2000, "2000", true, 2000},
        {IN_1_2000, "0.99", false, 0},  {IN_1_2000, "2000.5", false, 0},
    };
    for (const Case &c : cases) {
        // No row expects -7, so finding it afterwards shows that nothing was stored. The 0 in
        // rejected rows is a filler and is not compared.
        double v = -7;
        bool ok = c.kind == FINITE     ? cliParseDouble(c.text, &v)
                  : c.kind == POSITIVE ? cliParsePositive(c.text, &v)
                                       : cliParseDoubleIn(c.text, 1, 2000, &v);
        EXPECT_EQ(ok, c.ok) << "\"" << c.text << "\"";
        EXPECT_DOUBLE_EQ(v, c.ok ? c.value : -7) << "\"" << c.text << "\"";
    }
}

TEST(ToolOptions, WholeNumbersAndSizes)
{
    // Parsed with the range 0 to 255, ends included, so 256 and -1 fall just outside. 99999999999
    // does not fit a 32-bit int and must be refused, not wrapped into the range.
    struct IntCase {
        const char *text;
        bool ok;
        int value;
    } ints[] = {{"0", true, 0},    {"255", true, 255}, {" +7", true, 7},  {"256", false, 0},
                {"-1", false, 0},  {"7.5", false, 0},  {"", false, 0},    {"99999999999", false, 0},
                {"1e3", false, 0}};
    for (const IntCase &c : ints) {
        int v = -7;
        EXPECT_EQ(cliParseInt(c.text, 0, 255, &v), c.ok) << "\"" << c.text << "\"";
        EXPECT_EQ(v, c.ok ? c.value : -7) << "\"" << c.text << "\"";
    }

    // The smallest side is 2 in the call below and the largest is maxSide: 1x480 fails on the
    // first, 101x6 on the second.
    struct SizeCase {
        const char *text;
        int maxSide;
        bool ok;
        int w, h;
    } sizes[] = {{"640x480", INT_MAX, true, 640, 480}, {"2x2", 100, true, 2, 2},
                 {"9x6", 100, true, 9, 6},             {"1x480", INT_MAX, false, 0, 0},
                 {"101x6", 100, false, 0, 0},          {"640x", INT_MAX, false, 0, 0},
                 {"640x480x", INT_MAX, false, 0, 0},   {"640X480", INT_MAX, false, 0, 0},
                 {"abc", INT_MAX, false, 0, 0}};
    for (const SizeCase &c : sizes) {
        // In "640x" a width can be read before the height proves missing, yet w must still be -7:
        // a refused text stores neither side.
        int w = -7, h = -7;
        EXPECT_EQ(cliParseSize(c.text, 2, c.maxSide, &w, &h), c.ok) << "\"" << c.text << "\"";
        EXPECT_EQ(w, c.ok ? c.w : -7) << "\"" << c.text << "\"";
        EXPECT_EQ(h, c.ok ? c.h : -7) << "\"" << c.text << "\"";
    }
}

TEST(ToolOptions, PaperNames)
{
    // Two spellings of each paper pass, not any mix of case: LETTER is refused. Either spelling
    // gives the same name back. Letter is 8.5 x 11 inches, times 25.4 for 215.9 x 279.4 mm.
    struct Case {
        const char *text;
        bool ok;
        const char *name;
        double w, h;
    } cases[] = {{"a4", true, "A4", 210.0, 297.0},          {"A4", true, "A4", 210.0, 297.0},
                 {"letter", true, "Letter", 215.9, 279.4}, {"Letter", true, "Letter", 215.9, 279.4},
                 {"a5", false, "", 0, 0},                  {"LETTER", false, "", 0, 0},
                 {"", false, "", 0, 0}};
    for (const Case &c : cases) {
        // These start values match no paper, so a field written before a refusal would show.
        CliPaper p = {"kept", 1, 2};
        EXPECT_EQ(cliParsePaper(c.text, &p), c.ok) << "\"" << c.text << "\"";
        EXPECT_STREQ(p.name, c.ok ? c.name : "kept") << "\"" << c.text << "\"";
        EXPECT_DOUBLE_EQ(p.widthMm, c.ok ? c.w : 1) << "\"" << c.text << "\"";
        EXPECT_DOUBLE_EQ(p.heightMm, c.ok ? c.h : 2) << "\"" << c.text << "\"";
    }
}

// The command line every tool shares: --help in one layout with status
// 0, every usage error in one wording with status 2, and "-" alone taken
// as an operand.
TEST(ToolOptions, CommandLine)
{
    struct Result {
        int status;
        std::string out, err, operand;
        int width;
    };
    // Builds a new CliTool for each call, so no parsed state carries over from one command line to
    // the next. The arguments come by value because the program name is put in front of them.
    auto run = [](std::vector<std::string> args) {
        Result r{};
        r.width = 7;
        CliTool cli("fenlow-test", "[--width N] FILE", "Tests the command line.", "Notes at the end.");
        // The line break in the description tests that help indents the second line to the text
        // column. The option text N shows up both in help and in the message for a missing value.
        cli.app.add_option("--width", r.width, "a width from 1 to 9,\nin two lines")->option_text("N")->check(
            cliWholeNumber(1, 9));
        cli.app.add_option("FILE", r.operand, "the file")->required();
        args.insert(args.begin(), "fenlow-test");
        // Pointers into the strings of args, taken after the insert because that can move the
        // strings. args must outlive the parse.
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        r.status = cli.parse((int)argv.size(), argv.data());
        r.out = testing::internal::GetCapturedStdout();
        r.err = testing::internal::GetCapturedStderr();
        return r;
    };
    Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out, "Usage: fenlow-test [--width N] FILE\n"
                        "\n"
                        "Tests the command line.\n"
                        "\n"
                        "Options:\n"
                        "  -h, --help          show this text\n"
                        "  --width N           a width from 1 to 9,\n"
                        "                      in two lines\n"
                        "  FILE                the file\n"
                        "\n"
                        "Notes at the end.\n");
    EXPECT_EQ(run({"-h"}).out, help.out);

    // Status -1 means the line was good and the tool should carry on, which keeps it apart from 0
    // for help and 2 for a usage error.
    Result ok = run({"--width", "3", "-"});
    EXPECT_EQ(ok.status, -1);
    EXPECT_EQ(ok.width, 3);
    EXPECT_EQ(ok.operand, "-");

    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--width", "10", "f"}, "fenlow-test: --width: \"10\" is not a whole number from 1 to 9 (see --help)\n"},
        {{"f", "--width"}, "fenlow-test: --width: 1 required N missing (see --help)\n"},
        {{"--depth", "f"}, "fenlow-test: The following argument was not expected: --depth (see --help)\n"},
        {{}, "fenlow-test: FILE is required (see --help)\n"},
    };
    for (const Case &c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.err;
        // Usage errors go to standard error alone, so output piped from a tool stays free of them.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(ToolOptions, FileOpensTellsWhyNot)
{
    EXPECT_TRUE(cliFileOpens(FENLOW_SOURCE_DIR "/Data/object_data2"));
    // Cleared first so that ENOENT below can come only from this call, not from an earlier
    // failure.
    errno = 0;
    EXPECT_FALSE(cliFileOpens(FENLOW_BINARY_DIR "/no-such-folder/no-such-file"));
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
