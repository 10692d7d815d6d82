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

TEST(ToolOptions, FileOpensTellsWhyNot)
{
    EXPECT_TRUE(cliFileOpens(FENLOW_SOURCE_DIR "/Data/object_data2"));
    errno = 0;
    EXPECT_FALSE(cliFileOpens(FENLOW_BINARY_DIR "/no-such-folder/no-such-file"));
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
