// Pattern files and the pattern table.
#include <ar/ar.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string scratch(const std::string &name)
{
    return std::string(FENLOW_BINARY_DIR) + "/tests/ar/patt-" + std::to_string(getpid()) + "-" + name;
}

// A pattern file as writers lay it out: "%4d", a newline after each row of
// 16, an empty line after each orientation.
std::string patternText(int seed)
{
    // Writes 4 * 3 * 16 * 16 = 3072 numbers. The remainder keeps them within 0 to 255, so each
    // takes exactly four characters and fits the buffer with its terminator; the broken-file test
    // relies on that width.
    std::string text;
    char buf[8];
    for (int h = 0; h < 4; h++) {
        for (int c = 0; c < 3; c++) {
            for (int r = 0; r < 16; r++) {
                for (int col = 0; col < 16; col++) {
                    std::snprintf(buf, sizeof(buf), "%4d", (seed * 37 + h * 11 + c * 50 + r * 13 + col * 7) % 256);
                    text += buf;
                }
                text += "\n";
            }
        }
        text += "\n";
    }
    return text;
}

std::string writeText(const std::string &name, const std::string &text)
{
    const std::string path = scratch(name);
    // The temporary stream closes the file at the end of this statement, before the path is handed
    // on.
    std::ofstream(path) << text;
    return path;
}

// The slot a load returned, or -1, with what it printed meanwhile.
struct Loaded {
    int id;
    std::string out;
};

Loaded load(const std::string &path)
{
    // The capture spans just the load, so the text holds nothing from the test itself.
    testing::internal::CaptureStdout();
    const int id = arLoadPatt(path.c_str());
    return {id, testing::internal::GetCapturedStdout()};
}

class Patterns : public testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        // The pattern table outlives a test, so it is emptied before and after each one. Freeing a
        // slot that is already free only returns 0.
        for (int i = 0; i < AR_PATT_NUM_MAX; i++) arFreePatt(i);
    }
};

} // namespace

TEST_F(Patterns, IdsAreTheLowestFreeSlots)
{
    const std::string path = writeText("good", patternText(1));
    // Loading the same file again takes a new slot each time.
    for (int i = 0; i < 3; i++) {
        const Loaded l = load(path);
        EXPECT_EQ(l.id, i);
        EXPECT_EQ(l.out, "");
    }
    EXPECT_EQ(arFreePatt(1), 1);
    EXPECT_EQ(arFreePatt(1), 0);
    EXPECT_EQ(arFreePatt(-1), -1);
    EXPECT_EQ(arFreePatt(AR_PATT_NUM_MAX), -1);
    // Slots 0 and 2 are still taken, so the freed 1 is filled first and the next load gets 3.
    EXPECT_EQ(load(path).id, 1);
    EXPECT_EQ(load(path).id, 3);
    unlink(path.c_str());
}

TEST_F(Patterns, AnyLayoutAndTrailingNumbersAreAccepted)
{
    std::string oneLine = patternText(2);
    for (char &ch : oneLine) {
        if (ch == '\n') ch = ' ';
    }
    // All 3072 numbers now stand on one line, and what follows the last of them must not be read
    // as part of the pattern.
    const std::string path = writeText("layout", oneLine + "\t 999 junk\n");
    EXPECT_EQ(load(path).id, 0);
    unlink(path.c_str());
}

TEST_F(Patterns, FullTableFailsSilentlyWithoutOpeningTheFile)
{
    const std::string path = writeText("full", patternText(3));
    for (int i = 0; i < AR_PATT_NUM_MAX; i++) ASSERT_EQ(load(path).id, i);
    const Loaded again = load(path);
    EXPECT_EQ(again.id, -1);
    EXPECT_EQ(again.out, "");
    // A missing file would print its message if it were opened.
    const Loaded missing = load(scratch("absent"));
    // The id is -1 for a full table and for a missing file alike; only the silence shows that the
    // file was not tried.
    EXPECT_EQ(missing.id, -1);
    EXPECT_EQ(missing.out, "");
    unlink(path.c_str());
}

// Each broken file: its message, -1, and the slot stays free.
TEST_F(Patterns, BrokenFilesGiveTheirMessages)
{
    const std::string good = patternText(4);
    std::string shortText = good.substr(0, good.size() / 2);
    std::string badToken = good;
    // The first empty line ends the first orientation, so this replaces its last number, the
    // 768th. The load fails after much good data has been read.
    badToken.replace(badToken.find("\n\n") - 4, 4, "  x1");
    // The first number is replaced by one of the same width, just past the top of the range; the
    // next two lines do the same with a negative number and a fraction.
    std::string tooBig = " 256" + good.substr(4);
    std::string negative = "  -1" + good.substr(4);
    std::string fraction = " 1.5" + good.substr(4);
    struct Case {
        const char *name;
        std::string text;
    };
    const Case cases[] = {{"short", shortText},   {"token", badToken},     {"big", tooBig},
                          {"negative", negative}, {"fraction", fraction}, {"empty", ""}};
    const std::string goodPath = writeText("ok", good);
    // Slot 0 stays taken during the failures, so the good load at the end must get 1; a slot kept
    // by any failed load would push it higher.
    ASSERT_EQ(load(goodPath).id, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeText(c.name, c.text);
        const Loaded l = load(path);
        EXPECT_EQ(l.id, -1);
        EXPECT_EQ(l.out, "Pattern Data read error!!\n");
        unlink(path.c_str());
    }
    const std::string absent = scratch("absent");
    const Loaded l = load(absent);
    EXPECT_EQ(l.id, -1);
    EXPECT_EQ(l.out, "\"" + absent + "\" not found!!\n");
    EXPECT_EQ(load(goodPath).id, 1);
    unlink(goodPath.c_str());
}
