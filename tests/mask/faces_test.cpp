// The face pictures drawn at build time: raw size, features where the relief
// has its eyes, nose and mouth, a symmetric face, three different persons.
#include <math.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mask_support.h"

struct Texel {
    int r, g, b;
};

// The texel that the relief shows at its point (x, y).
static Texel texelAt(const std::vector<unsigned char> &picture, double x, double y)
{
    double s = 0.575 - x / 63.0;
    double t = y / 72.0;
    int column = ((int)floor(s * 256) % 256 + 256) % 256;
    int row = ((int)floor(t * 256) % 256 + 256) % 256;
    const unsigned char *p = &picture[(size_t)row * 768 + (size_t)column * 3];
    return Texel{p[0], p[1], p[2]};
}

static int brightness(Texel t)
{
    return (t.r + t.g + t.b) / 3;
}

// Brightest minus darkest texel within 4 units across and 2 up and down.
static int contrast(const std::vector<unsigned char> &picture, double x, double y)
{
    int low = 255, high = 0;
    for (double dy = -2; dy <= 2; dy += 0.25) {
        for (double dx = -4; dx <= 4; dx += 0.25) {
            int b = brightness(texelAt(picture, x + dx, y + dy));
            low = b < low ? b : low;
            high = b > high ? b : high;
        }
    }
    return high - low;
}

static int distance(Texel a, Texel b)
{
    return abs(a.r - b.r) + abs(a.g - b.g) + abs(a.b - b.b);
}

TEST(FacePictures, FeaturesSitOnTheRelief)
{
    const char *names[3] = {"corvel.bmp", "miradon.bmp", "sollet.bmp"};
    std::vector<unsigned char> pictures[3];
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(names[k]);
        pictures[k] = readBytes(std::string(FENLOW_RUN_DIR) + "/" + names[k]);
        ASSERT_EQ(pictures[k].size(), 196608u);
        const std::vector<unsigned char> &p = pictures[k];
        for (double side : {-1.0, 1.0}) {
            // An eye (white and pupil) in each socket, smooth cheek below it.
            EXPECT_GT(contrast(p, side * 12, -24), 100);
            EXPECT_LT(contrast(p, side * 12, -38), 40);
        }
        // Red lips on the mouth.
        Texel lip = texelAt(p, 0, -55);
        EXPECT_GT(lip.r, lip.g + 30);
        // Mirror-symmetric across the centre line, over eyes, nose and mouth.
        long difference = 0, count = 0;
        for (double y = -15; y >= -57; y -= 0.5) {
            for (double x = 0.25; x <= 16; x += 0.5) {
                difference += distance(texelAt(p, x, y), texelAt(p, -x, y));
                count++;
            }
        }
        EXPECT_LT((double)difference / count, 12.0);
    }
    for (int a = 0; a < 3; a++) {
        for (int b = a + 1; b < 3; b++) {
            SCOPED_TRACE(std::string(names[a]) + " / " + names[b]);
            EXPECT_GT(distance(texelAt(pictures[a], 0, -10), texelAt(pictures[b], 0, -10)), 40); // skin
            EXPECT_GT(distance(texelAt(pictures[a], 13.3, -24), texelAt(pictures[b], 13.3, -24)), 40); // iris
            EXPECT_GT(distance(texelAt(pictures[a], -20, -2), texelAt(pictures[b], -20, -2)), 40); // hair
        }
    }
}

TEST(FacePictures, ToolWritesTheSamePicturesEveryRun)
{
    const std::string tool = std::string(FENLOW_BINARY_DIR) + "/tools/faces/fenlow-make-faces";
    const std::string dir = scratchDirectory("faces-tool");
    const struct {
        std::string arguments;
        int status;
    } runs[] = {
        {dir, 0},
        {dir + "/missing/folder", 1},
        {"", 2},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.arguments);
        std::string command = "'" + tool + "' " + (run.arguments.empty() ? "" : "'" + run.arguments + "'") +
                              " 2>/dev/null";
        int status = system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), run.status);
    }
    for (const char *name : {"corvel.bmp", "miradon.bmp", "sollet.bmp"}) {
        SCOPED_TRACE(name);
        std::vector<unsigned char> again = readBytes(dir + "/" + name);
        EXPECT_EQ(again.size(), 196608u);
        EXPECT_TRUE(again == readBytes(std::string(FENLOW_RUN_DIR) + "/" + name));
    }
}
