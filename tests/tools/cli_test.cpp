// The option-value parsers the tools share: what each accepts and rejects,
// and that a rejected text leaves the value as it was.
#include "cli.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>

namespace {

TEST(ToolOptions, Numbers)
{
    enum Kind { FINITE, POSITIVE, IN_1_2000 };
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
        int w = -7, h = -7;
        EXPECT_EQ(cliParseSize(c.text, 2, c.maxSide, &w, &h), c.ok) << "\"" << c.text << "\"";
        EXPECT_EQ(w, c.ok ? c.w : -7) << "\"" << c.text << "\"";
        EXPECT_EQ(h, c.ok ? c.h : -7) << "\"" << c.text << "\"";
    }
}

TEST(ToolOptions, PaperNames)
{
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
        CliPaper p = {"kept", 1, 2};
        EXPECT_EQ(cliParsePaper(c.text, &p), c.ok) << "\"" << c.text << "\"";
        EXPECT_STREQ(p.name, c.ok ? c.name : "kept") << "\"" << c.text << "\"";
        EXPECT_DOUBLE_EQ(p.widthMm, c.ok ? c.w : 1) << "\"" << c.text << "\"";
        EXPECT_DOUBLE_EQ(p.heightMm, c.ok ? c.h : 2) << "\"" << c.text << "\"";
    }
}

// An option takes its value only when one follows; an operand is taken
// once, and "-" alone is an operand, not an option.
TEST(ToolOptions, CommandLineWalk)
{
    char tool[] = "t", width[] = "--width", five[] = "5", dash[] = "-", other[] = "x";
    char *argv[] = {tool, width, five, width};
    const char *v = nullptr;
    int i = 1;
    EXPECT_TRUE(cliValue(4, argv, &i, "--width", &v));
    EXPECT_EQ(i, 2);
    EXPECT_STREQ(v, "5");
    i = 3;
    v = nullptr;
    EXPECT_FALSE(cliValue(4, argv, &i, "--width", &v));
    EXPECT_EQ(i, 3);
    EXPECT_EQ(v, nullptr);
    i = 1;
    EXPECT_FALSE(cliValue(4, argv, &i, "--dpi", &v));
    EXPECT_EQ(i, 1);

    EXPECT_TRUE(cliIsHelp("--help"));
    EXPECT_TRUE(cliIsHelp("-h"));
    EXPECT_FALSE(cliIsHelp("--helper"));

    const char *operand = nullptr;
    EXPECT_EQ(cliOperand("t", width, "file", &operand), 2);
    EXPECT_EQ(operand, nullptr);
    EXPECT_EQ(cliOperand("t", dash, "file", &operand), 0);
    EXPECT_EQ(operand, dash);
    EXPECT_EQ(cliOperand("t", other, "file", &operand), 2);
    EXPECT_EQ(operand, dash);
}

TEST(ToolOptions, FileOpensTellsWhyNot)
{
    EXPECT_TRUE(cliFileOpens(FENLOW_SOURCE_DIR "/Data/object_data2"));
    errno = 0;
    EXPECT_FALSE(cliFileOpens(FENLOW_BINARY_DIR "/no-such-folder/no-such-file"));
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
