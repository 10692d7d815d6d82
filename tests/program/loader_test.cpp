// The marker list loader on a table of small files: result, count, fields
// and the exact messages.
#include "case_names.h"
#include "markers/markers.h"
#include "support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Minimal valid pattern: 3072 numbers.
std::string patternText(int seed)
{
    std::string text;
    // Taking the sum modulo 256 keeps each number in the 0 to 255 that a pattern file may hold,
    // and the seed shifts the sequence so the files differ: seed 1 starts 101 138 175, seed 2
    // starts 202 239 20.
    for (int i = 0; i < 3072; i++) text += std::to_string((i * 37 + seed * 101) % 256) + (i % 16 == 15 ? "\n" : " ");
    return text;
}

// One marker's four data lines in the order the loader reads them: name, pattern file, width,
// centre. The count line is left out, so callers put it in front themselves.
std::string markerLines(const std::string &name, const std::string &pattern)
{
    return name + "\n" + pattern + "\n80.0\n0.0 0.0\n";
}

struct LoaderCase {
    const char *what;
    std::string text;
    bool loads;
    // A value of -7 means the loader failed before it stored a count, because the test sets the
    // variable to -7 before the call.
    int count;              // expected value of the out-parameter
    std::string messages;   // after "Opening Data File list\n"
};

const std::string opening = "Opening Data File list\n";

std::string crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Both ends are included and numbering starts at 1, while pattern ids and the failure texts count
// markers from 0. The loader prints the line once it has the name, before it reads the pattern
// line, so a marker that fails later still has its line here.
std::string readIn(int from, int to)
{
    std::string text;
    for (int i = from; i <= to; i++) text += "Read in No." + std::to_string(i) + " \n";
    return text;
}

// All markers name the same pattern file, yet each load takes its own slot in the pattern table,
// so one file is enough to fill it.
std::string manyMarkers(int n)
{
    std::string text = std::to_string(n) + "\n";
    for (int i = 0; i < n; i++) text += markerLines("m" + std::to_string(i), "a.patt");
    return text;
}

const std::string commented = "# list\n\n#\n1\n\n# name\nm\n#\na.patt\n\n# width\n80.0\n\n0.0 0.0\n# end\n\n";

std::vector<LoaderCase> loaderCases()
{
    // Lines are read in pieces of at most 255 characters. Here the first piece is # and 254 x and
    // is skipped as a comment; the other 46 x come back as a data line, which is no number, so the
    // count stays -7.
    std::string longComment = "#" + std::string(300, 'x') + "\n";
    std::string splitComment = "#" + std::string(254, 'x') + "1\n";  // its rest is the count line
    std::string fullComment = "#" + std::string(253, 'x') + "\n";    // exactly 255 characters
    // Two overlong lines show the effect on the fields. Of the 600 n, the first 255 become the
    // name and the next 255 the pattern file name, hence the message with 255 n. In the width line
    // the first piece still gives 80, but the spaces left over are taken for the centre line and
    // the load fails.
    return {
        {"comments and blank lines everywhere", commented, true, 1, "About to load 1 Models\n" + readIn(1, 1)},
        {"CR LF line ends", crlf(commented), true, 1, "About to load 1 Models\n" + readIn(1, 1)},
        {"spaces before # make a name", "1\n  #m\na.patt\n80\n0 0\n", true, 1,
         "About to load 1 Models\n" + readIn(1, 1)},
        {"spaces before # as the count line", "  # 1\n1\n" + markerLines("m", "a.patt"), false, -7, ""},
        {"a line of spaces is a data line", "1\nm\na.patt\n   \n80\n0 0\n", false, 1,
         "About to load 1 Models\n" + readIn(1, 1)},
        {"count 0", "0\n", true, 0, "About to load 0 Models\n"},
        {"count larger than the markers", "3\n" + markerLines("m", "a.patt") + markerLines("n", "b.patt"),
         false, 3, "About to load 3 Models\n" + readIn(1, 2)},
        {"two-word name", "1\nmy name\na.patt\n80\n0 0\n", true, 1, "About to load 1 Models\n" + readIn(1, 1)},
        {"width with a trailing word", "1\nm\na.patt\n80.5 mm\n0 0\n", true, 1,
         "About to load 1 Models\n" + readIn(1, 1)},
        {"centre with one number", "1\nm\na.patt\n80\n5\n", false, 1, "About to load 1 Models\n" + readIn(1, 1)},
        {"three markers", "3\n" + markerLines("a", "a.patt") + markerLines("b", "b.patt") +
                              markerLines("c", "c.patt") + "trailing lines\nare never read\n",
         true, 3, "About to load 3 Models\n" + readIn(1, 3)},
        {"51 markers fail at the 51st pattern", manyMarkers(51), false, 51,
         "About to load 51 Models\n" + readIn(1, 51)},
        {"50 markers fill the table", manyMarkers(50), true, 50, "About to load 50 Models\n" + readIn(1, 50)},
        {"comment longer than 255 characters", longComment + "1\n" + markerLines("m", "a.patt"), false, -7, ""},
        {"rest of a long comment is a data line", splitComment + markerLines("m", "a.patt"), true, 1,
         "About to load 1 Models\n" + readIn(1, 1)},
        {"comment of exactly 255 characters", fullComment + "1\n" + markerLines("m", "a.patt"), true, 1,
         "About to load 1 Models\n" + readIn(1, 1)},
        {"name line of 600 characters", "1\n" + std::string(600, 'n') + "\na.patt\n80\n0 0\n", false, 1,
         "About to load 1 Models\n" + readIn(1, 1) + "\"" + std::string(255, 'n') + "\" not found!!\n"},
        {"width line longer than 255 characters", "1\nm\na.patt\n80" + std::string(400, ' ') + "\n0 0\n", false,
         1, "About to load 1 Models\n" + readIn(1, 1)},
        {"no data line", "# only\n\n", false, -7, ""},
        {"count not a number", "many\n", false, -7, ""},
        {"negative count", "-2\n", false, -2, "About to load -2 Models\n"},
        {"name line missing", "1\n", false, 1, "About to load 1 Models\n"},
        {"pattern line missing", "1\nm\n", false, 1, "About to load 1 Models\n" + readIn(1, 1)},
        {"pattern file missing", "1\nm\nnone.patt\n80\n0 0\n", false, 1,
         "About to load 1 Models\n" + readIn(1, 1) + "\"none.patt\" not found!!\n"},
        {"pattern file short", "1\nm\nshort.patt\n80\n0 0\n", false, 1,
         "About to load 1 Models\n" + readIn(1, 1) + "Pattern Data read error!!\n"},
        {"width not a number", "1\nm\na.patt\nwide\n0 0\n", false, 1, "About to load 1 Models\n" + readIn(1, 1)},
        {"centre line missing", "1\nm\na.patt\n80\n", false, 1, "About to load 1 Models\n" + readIn(1, 1)},
        {"second marker's name missing", "2\n" + markerLines("m", "a.patt") + "# nothing more\n", false, 2,
         "About to load 2 Models\n" + readIn(1, 1)},
    };
}

// The plain TEST_F tests below share this fixture for its files and its emptied pattern table.
// They must not call GetParam, which has a value only in the TEST_P test.
class LoaderTest : public testing::TestWithParam<LoaderCase> {
protected:
    static void SetUpTestSuite()
    {
        dir = makeScratchDir("loader");
        // The lists name their patterns without a directory, and the expected messages repeat
        // those names exactly, so the files have to be in the working directory. The change holds
        // for the whole process.
        ASSERT_EQ(chdir(dir.c_str()), 0);
        writeText("a.patt", patternText(1));
        writeText("b.patt", patternText(2));
        writeText("c.patt", patternText(3));
        // A hundred characters hold a few dozen numbers, far fewer than the 3072 needed.
        writeText("short.patt", patternText(4).substr(0, 100));
    }
    void SetUp() override
    {
        // The pattern table belongs to the library and outlives each test. Without emptying it,
        // ids would not start at 0 and the case with 50 markers would run out of slots.
        for (int i = 0; i < AR_PATT_NUM_MAX; i++) arFreePatt(i);
    }
    static std::string dir;
};
std::string LoaderTest::dir;

TEST_P(LoaderTest, LoadsOrFailsWithItsMessages)
{
    const LoaderCase &c = GetParam();
    writeText("list", c.text);
    int count = -7;
    testing::internal::CaptureStdout();
    MarkerObject *objects = loadMarkerList("list", &count);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(objects != nullptr, c.loads);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(out, opening + c.messages);
    // A list with count 0 also gives a non-null result, and the loop then checks nothing. Ids
    // equal the index because the table was empty before the load.
    if (objects != nullptr) {
        for (int i = 0; i < count; i++) {
            EXPECT_EQ(objects[i].patternId, i);
            EXPECT_EQ(objects[i].visible, 0);
        }
    }
    // The caller owns the array and releases it with free, which accepts the null of a failed
    // load.
    free(objects);
}

INSTANTIATE_TEST_SUITE_P(Files, LoaderTest, testing::ValuesIn(loaderCases()), caseName<LoaderCase>);

// Overwrites the file "list" and discards what the loader prints. The caller has to free a
// non-null result.
MarkerObject *loadQuietly(const std::string &text, int *count)
{
    writeText("list", text);
    testing::internal::CaptureStdout();
    MarkerObject *objects = loadMarkerList("list", count);
    testing::internal::GetCapturedStdout();
    return objects;
}

TEST_F(LoaderTest, StoresTheParsedFields)
{
    int count = 0;
    // Words after the expected ones are dropped: "first word" is stored as "first" and "62.5 mm"
    // as 62.5. The second marker has CR LF ends, and its leading spaces keep # from starting a
    // comment but are not part of the name.
    MarkerObject *objects = loadQuietly("2\nfirst word\nb.patt\n62.5 mm\n-4.5 7.25 z\n" +
                                            crlf(markerLines("  #second", "a.patt")),
                                        &count);
    ASSERT_NE(objects, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(objects[0].name, "first");
    EXPECT_EQ(objects[0].patternId, 0);
    EXPECT_DOUBLE_EQ(objects[0].width, 62.5);
    EXPECT_DOUBLE_EQ(objects[0].center[0], -4.5);
    EXPECT_DOUBLE_EQ(objects[0].center[1], 7.25);
    EXPECT_STREQ(objects[1].name, "#second");
    EXPECT_EQ(objects[1].patternId, 1);
    EXPECT_DOUBLE_EQ(objects[1].width, 80.0);
    free(objects);
}

TEST_F(LoaderTest, MissingFileSaysSo)
{
    int count = -7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(loadMarkerList("nowhere", &count), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Opening Data File nowhere\nCan't find the file - quitting \n");
    EXPECT_EQ(count, -7);
}

// Lines are counted as the file has them: comment and blank lines, CR LF
// ends and the pieces of an overlong line included. A success leaves no
// failure behind.
TEST_F(LoaderTest, FailureNamesTheFileLineAndWhatWasWrong)
{
    const std::string missing = "# list\n\n1\n# marker 0\nm\n\nnone.patt\n80\n0 0\n";
    const std::string noPattern = "list, line 7: marker 0's pattern file none.patt cannot be opened (No such file or directory)";
    struct Case {
        std::string text, failure;
    } cases[] = {
        {missing, noPattern},
        {crlf(missing), noPattern},
        {"#" + std::string(300, 'x') + "\n1\n", "list, line 1: the number of markers is not a whole number (\"" +
                                                   std::string(40, 'x') + "\")"},
        {"2\n" + markerLines("m", "a.patt") + "n\nb.patt\n80\n", "list, line 8: the file ends before marker 1's centre"},
        {"1\n   \n", "list, line 2: marker 0's name line holds no name"},
        {"1\nm\n \t \n", "list, line 3: marker 0's pattern line holds no file name"},
        {"1\nm\nshort.patt\n", "list, line 3: marker 0's pattern file short.patt is not a pattern (it needs 3072 "
                                 "numbers from 0 to 255)"},
        {"", "list: the file ends before the number of markers"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        // SetUp runs once per test, but this test loads several lists, and some register patterns
        // before they fail.
        for (int i = 0; i < AR_PATT_NUM_MAX; i++) arFreePatt(i);
        int count = 0;
        EXPECT_EQ(loadQuietly(c.text, &count), nullptr);
        EXPECT_EQ(markerListFailure(), c.failure);
    }
    int count = 0;
    // The last case above left a failure text, so this load shows that a success clears it.
    MarkerObject *objects = loadQuietly("0\n", &count);
    EXPECT_NE(objects, nullptr);
    EXPECT_STREQ(markerListFailure(), "");
    free(objects);
}

TEST_F(LoaderTest, PatternsOfAFailedLoadStayRegistered)
{
    int count = 0;
    EXPECT_EQ(loadQuietly("2\n" + markerLines("a", "a.patt") + "b\nnone.patt\n80\n0 0\n", &count), nullptr);
    // Slot 0 is taken by the first marker's pattern, so the next one gets 1.
    EXPECT_EQ(arLoadPatt("c.patt"), 1);
}

TEST(ReadDataLine, SkipsCommentsAndBlankLinesAndSplitsLongLines)
{
    std::string dir = makeScratchDir("readline");
    std::string path = dir + "/lines";
    std::string longLine(300, 'y');
    writeText(path, "# c\n\n\r\n#\r\n x\n" + longLine + "\n#last\n");
    FILE *file = fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char buffer[256];
    ASSERT_NE(readDataLine(buffer, sizeof(buffer), file), nullptr);
    EXPECT_STREQ(buffer, " x\n");
    // The buffer of 256 holds 255 characters and the terminator, so 300 y arrive as 255 without a
    // newline, then 45 with one. The final comment is skipped, and the end of the file gives null.
    ASSERT_EQ(readDataLine(buffer, sizeof(buffer), file), buffer);
    EXPECT_EQ(std::string(buffer), std::string(255, 'y'));
    ASSERT_NE(readDataLine(buffer, sizeof(buffer), file), nullptr);
    EXPECT_EQ(std::string(buffer), std::string(45, 'y') + "\n");
    EXPECT_EQ(readDataLine(buffer, sizeof(buffer), file), nullptr);
    fclose(file);
}

}  // namespace
