// The marker list reader on its own, as the tools use it: what it returns
// for whole lists and where it stops on a faulty one.
#include "markers/markerlist.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class MarkerListReader : public testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::path(FENLOW_BINARY_DIR) / ("markerlist_test_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Reads `text` as a list; the list is released by the fixture.
    const MarkerList &read(const std::string &text)
    {
        std::ofstream(dir / "list", std::ios::binary) << text;
        freeMarkerList(&list);
        readMarkerList((dir / "list").c_str(), &list);
        return list;
    }
    ~MarkerListReader() override { freeMarkerList(&list); }

    fs::path dir;
    MarkerList list{};
};

TEST_F(MarkerListReader, ReturnsEveryMarkerAsWritten)
{
    const MarkerList &l = read("# set\n\n3\nfirst word\na.patt\n62.5 mm\n-4.5 7.25 z\r\n#\nsecond\r\n"
                               "b.patt\n0\n1 2\n  #third\nc.patt\n-3\n0 0\n# after\n");
    ASSERT_TRUE(l.complete) << l.failure;
    EXPECT_EQ(l.count, 3);
    EXPECT_EQ(l.countLine, 3);
    ASSERT_EQ(l.entryCount, 3);
    EXPECT_STREQ(l.entries[0].name, "first");
    EXPECT_STREQ(l.entries[0].patternPath, "a.patt");
    EXPECT_EQ(l.entries[0].patternLine, 5);
    EXPECT_DOUBLE_EQ(l.entries[0].width, 62.5);
    EXPECT_DOUBLE_EQ(l.entries[0].center[0], -4.5);
    EXPECT_DOUBLE_EQ(l.entries[0].center[1], 7.25);
    EXPECT_STREQ(l.entries[1].name, "second");
    EXPECT_EQ(l.entries[1].patternLine, 10);
    // A width of 0 or below is the format's to carry and a tool's to refuse.
    EXPECT_DOUBLE_EQ(l.entries[1].width, 0);
    EXPECT_STREQ(l.entries[2].name, "#third");
    EXPECT_DOUBLE_EQ(l.entries[2].width, -3);
    EXPECT_STREQ(l.failure, "");
}

// Reading stops at the first fault, keeps the markers before it and as
// much of the faulty one as was read, and says where it stopped.
TEST_F(MarkerListReader, StopsAtTheFirstFault)
{
    struct Case {
        std::string text;
        int haveCount, entries, partialFields;
        std::string failure; // after "<path>"
    } cases[] = {
        {"", 0, 0, 0, ": the file ends before the number of markers"},
        {"x\n", 0, 0, 0, ", line 1: the number of markers is not a whole number (\"x\")"},
        {"-2\n", 1, 0, 0, ", line 1: the number of markers is negative (-2)"},
        {"2\nm\na\n80\n0 0\n", 1, 1, 0, ", line 5: the file ends after 1 of its 2 markers"},
        {"1\nm\n", 1, 0, 1, ", line 2: the file ends before marker 0's pattern file"},
        {"1\nm\na\nwide\n", 1, 0, 2, ", line 4: marker 0's width is not a number"},
        {"1\nm\na\n80\n5\n", 1, 0, 2, ", line 5: marker 0's centre needs two numbers (x y)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const MarkerList &l = read(c.text);
        EXPECT_TRUE(l.opened);
        EXPECT_FALSE(l.complete);
        EXPECT_EQ(l.haveCount, c.haveCount);
        EXPECT_EQ(l.entryCount, c.entries);
        EXPECT_EQ(l.partialFields, c.partialFields);
        EXPECT_EQ(std::string(l.failure), (dir / "list").string() + c.failure);
    }
    MarkerList missing;
    EXPECT_FALSE(readMarkerList((dir / "nowhere").c_str(), &missing));
    EXPECT_FALSE(missing.opened);
    EXPECT_NE(std::string(missing.failure).find("cannot be opened"), std::string::npos);
    freeMarkerList(&missing);
}

} // namespace
