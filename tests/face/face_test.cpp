// fenlow-face run as a real process on a real portrait: the eyes land on
// the relief's eye sockets whatever the photo's format, size and tilt; each
// kind of bad input is refused with a message and leaves every file alone;
// a picture is replaced only by a complete one.
#include "face_photo.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <set>

namespace {

const size_t pictureBytes = 256 * 256 * 3;

struct Spot {
    int count = 0;
    double x = 0, y = 0; // mean position, pixel edges at whole numbers
};

// Pixels of an RGB picture, `width` wide, that pass `test`.
template <typename Test>
Spot findPixels(const unsigned char *rgb, size_t size, int width, int step, int red, int blue, Test test)
{
    Spot spot;
    for (size_t i = 0; i + 2 < size; i += step) {
        if (!test(rgb[i + red], rgb[i + 1], rgb[i + blue]))
            continue;
        size_t pixel = i / step;
        spot.x += pixel % width + 0.5;
        spot.y += pixel / width + 0.5;
        spot.count++;
    }
    if (spot.count) {
        spot.x /= spot.count;
        spot.y /= spot.count;
    }
    return spot;
}

// In a picture file: RGB, 256 x 256, the bottom row first.
template <typename Test> Spot findTexels(const std::string &picture, Test test)
{
    return findPixels((const unsigned char *)picture.data(), picture.size(), 256, 3, 0, 2, test);
}

// In a BGR picture, within `radius` of (x, y).
template <typename Test> Spot findPixels(const Photo &p, int x, int y, int radius, Test test)
{
    Photo part = cropped(p, x - radius, y - radius, 2 * radius, 2 * radius);
    Spot spot = findPixels(part.bgr.data(), part.bgr.size(), part.width, 3, 2, 0, test);
    spot.x += x - radius;
    spot.y += y - radius;
    return spot;
}

void expectNear(const Spot &spot, double x, double y, double tolerance)
{
    ASSERT_GT(spot.count, 5) << "the mark is not in the picture";
    EXPECT_NEAR(spot.x, x, tolerance);
    EXPECT_NEAR(spot.y, y, tolerance);
}

// The eyes of a picture file on the sockets: the viewer's left eye (red)
// at relief x = -12, the right (blue) at x = 12, both at y = -24. The relief
// shows its point (x, y) at column s * 256 and file row t * 256 (s = 0.575
// - x / 63, t = y / 72, wrapped into 0 to 1).
void expectEyesOnSockets(const std::string &picture, double tolerance)
{
    ASSERT_EQ(picture.size(), pictureBytes);
    const double row = (1 - 24.0 / 72.0) * 256;
    {
        SCOPED_TRACE("left eye");
        expectNear(findTexels(picture, isLeftIris), (0.575 + 12 / 63.0) * 256, row, tolerance);
    }
    {
        SCOPED_TRACE("right eye");
        expectNear(findTexels(picture, isRightIris), (0.575 - 12 / 63.0) * 256, row, tolerance);
    }
}

std::set<std::string> filesIn(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != ".." && name != "stdout.txt" && name != "stderr.txt")
                names.insert(name);
        }
        closedir(d);
    }
    return names;
}

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

ToolResult runFace(const std::string &args, const std::string &dir)
{
    return runTool("face/fenlow-face", args, dir);
}

class FaceTool : public testing::Test {
protected:
    void SetUp() override
    {
        dir = scratchDir(std::string("face-") + testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(dir.empty());
        photo = marked(testPhoto());
        ASSERT_EQ(photo.width, 240) << "the test photo is missing";
    }
    void TearDown() override
    {
        if (!HasFailure())
            std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string dir;
    Photo photo;
};

TEST_F(FaceTool, EyesLandOnTheSockets)
{
    const struct {
        const char *name;
        Photo photo;
    } photos[] = {
        {"face.png", photo},
        {"face.jpg", photo},
        {"tilted.png", turned(photo, 1.0, 10, 240, 240)},
        {"large.jpg", turned(photo, 4.0, 0, 960, 960)},
    };
    for (const auto &p : photos) {
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(savePhoto(dir + "/" + p.name, p.photo));
        ToolResult r = runFace(std::string(p.name) + " -o face.bmp --preview preview.png", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Wrote face picture \"face.bmp\""), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Wrote preview \"preview.png\""), std::string::npos) << r.out;
        expectEyesOnSockets(readWholeFile(dir + "/face.bmp"), 3.0);
        // The preview: the relief's 60 x 72 units at 6 pixels a unit, as the
        // viewer sees it (the left eye on the left); its marks are drawn
        // round the sockets, not on them.
        Photo preview = loadPhoto(dir + "/preview.png");
        ASSERT_EQ(preview.width, 360);
        ASSERT_EQ(preview.height, 432);
        expectNear(findPixels(preview, 6 * (30 - 12), 6 * 24, 20, isLeftIris), 6 * (30 - 12), 6 * 24, 5.0);
        expectNear(findPixels(preview, 6 * (30 + 12), 6 * 24, 20, isRightIris), 6 * (30 + 12), 6 * 24, 5.0);
    }
}

TEST_F(FaceTool, MarkerNumbersNameThePictures)
{
    ASSERT_TRUE(savePhoto(dir + "/face.png", photo));
    const char *names[3] = {"corvel.bmp", "miradon.bmp", "sollet.bmp"};
    for (int marker = 0; marker < 3; marker++) {
        ToolResult r = runFace("face.png --marker " + std::to_string(marker), dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("Wrote face picture \"") + names[marker] + "\" for marker " +
                             std::to_string(marker)),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(readWholeFile(dir + "/" + names[marker]) == readWholeFile(dir + "/corvel.bmp"));
    }
    EXPECT_EQ(filesIn(dir), (std::set<std::string>{"face.png", "corvel.bmp", "miradon.bmp", "sollet.bmp"}));
    ToolResult help = runFace("--help", dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: fenlow-face PHOTO", 0), 0u) << help.out;
}

TEST_F(FaceTool, SeveralFacesTheLargestOrTheOneAsked)
{
    // A large face on the left, a smaller one on the right.
    ASSERT_TRUE(savePhoto(dir + "/two.png", sideBySide(photo, turned(photo, 0.8, 0, 192, 192))));
    ToolResult largest = runFace("two.png -o largest.bmp", dir);
    ASSERT_EQ(largest.status, 0) << largest.err;
    EXPECT_NE(largest.out.find("Found 2 faces"), std::string::npos) << largest.out;
    EXPECT_NE(largest.out.find("Taking face 1"), std::string::npos) << largest.out;
    ToolResult second = runFace("two.png -o second.bmp --face 2", dir);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("Taking face 2"), std::string::npos) << second.out;
    ToolResult first = runFace("two.png -o first.bmp --face 1", dir);
    ASSERT_EQ(first.status, 0) << first.err;

    const std::string a = readWholeFile(dir + "/largest.bmp"), b = readWholeFile(dir + "/second.bmp");
    EXPECT_TRUE(a == readWholeFile(dir + "/first.bmp"));
    EXPECT_FALSE(a == b);
    expectEyesOnSockets(a, 3.0);
    expectEyesOnSockets(b, 3.0);
}

TEST_F(FaceTool, BadInputIsRefusedAndNothingIsWritten)
{
    ASSERT_TRUE(savePhoto(dir + "/face.png", photo));
    ASSERT_TRUE(savePhoto(dir + "/small.png", shrunk(photo, 3)));
    ASSERT_TRUE(savePhoto(dir + "/two.png", sideBySide(photo, turned(photo, 0.8, 0, 192, 192))));
    Photo plain = photo;
    for (int y = 0; y < plain.height; y++)
        for (int x = 0; x < plain.width; x++)
            plain.at(x, y)[0] = plain.at(x, y)[1] = plain.at(x, y)[2] = (unsigned char)(60 + y / 2);
    ASSERT_TRUE(savePhoto(dir + "/plain.png", plain));
    writeFile(dir + "/notes.jpg", "not a picture\n");
    const std::string old(pictureBytes, '\x55');
    writeFile(dir + "/corvel.bmp", old);
    const std::set<std::string> before = filesIn(dir);

    const struct {
        const char *args;
        int status;
        const char *message;
    } rows[] = {
        {"missing.jpg --marker 0", 1, "cannot read photo: \"missing.jpg\" cannot be opened (No such file or directory)"},
        {"notes.jpg --marker 0", 1, "cannot read photo: \"notes.jpg\" is text, not a picture"},
        {"plain.png --marker 0", 1, "no face found in \"plain.png\""},
        {"small.png --marker 0", 1, "is too small to place: 35 x 35 pixels, at least 64 x 64 needed"},
        {"two.png --marker 0 --face 3", 1, "--face 3, but \"two.png\" shows only 2 faces"},
        {"face.png -o face.png", 1, "\"face.png\" is the photo itself"},
        {"face.png -o .", 1, "cannot write \".\": it is a folder"},
        {"face.png -o nofolder/face.bmp --preview p.png", 1, "cannot write \"nofolder/face.bmp\": No such file"},
        {"face.png --marker 0 --preview nofolder/p.png", 1, "cannot write \"nofolder/p.png\": No such file"},
        {"", 2, "PHOTO is required (see --help)"},
        {"face.png", 2, "nothing to write"},
        {"face.png --marker 3", 2, "--marker: \"3\" is not a whole number from 0 to 2"},
        {"face.png --marker 0 -o x.bmp", 2, "either -o or --marker"},
        {"face.png --marker 0 --face 0", 2, "--face: \"0\" is not a whole number from 1"},
        {"face.png --marker 0 --preview p.jpg", 2, "must be a .png file"},
        {"face.png --marker", 2, "fenlow-face: --marker: 1 required N missing (see --help)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args);
        ToolResult r = runFace(row.args, dir);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err.rfind("fenlow-face: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(filesIn(dir), before);
        EXPECT_TRUE(readWholeFile(dir + "/corvel.bmp") == old);
    }
}

TEST_F(FaceTool, EyesNotFoundPlacesByTheFaceWithAWarning)
{
    // The eyes blurred away: the face is still found, its eyes are not.
    Photo blurred = testPhoto();
    for (int pass = 0; pass < 12; pass++) {
        Photo step = blurred;
        for (int y = 86; y < 116; y++)
            for (int x = 76; x < 156; x++)
                for (int k = 0; k < 3; k++)
                    step.at(x, y)[k] = (unsigned char)((blurred.at(x - 2, y)[k] + blurred.at(x + 2, y)[k] +
                                                        blurred.at(x, y - 2)[k] + blurred.at(x, y + 2)[k] + 2) /
                                                       4);
        blurred = step;
    }
    ASSERT_TRUE(savePhoto(dir + "/blurred.png", blurred));
    ToolResult r = runFace("blurred.png -o face.bmp", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("fenlow-face: warning: the eyes were not found"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Wrote face picture \"face.bmp\""), std::string::npos) << r.out;
    EXPECT_EQ(readWholeFile(dir + "/face.bmp").size(), pictureBytes);
    // Placed by the face's outline, where the eyes of a face usually are:
    // within a few pixels of the irises.
    double eyes[4] = {0, 0, 0, 0};
    size_t line = r.out.find("Eyes taken at ");
    ASSERT_NE(line, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + line, "Eyes taken at (%lf, %lf) and (%lf, %lf)", &eyes[0], &eyes[1],
                          &eyes[2], &eyes[3]),
              4);
    EXPECT_NEAR(eyes[0], photoLeftIris[0], 5);
    EXPECT_NEAR(eyes[1], photoLeftIris[1], 5);
    EXPECT_NEAR(eyes[2], photoRightIris[0], 5);
    EXPECT_NEAR(eyes[3], photoRightIris[1], 5);
}

TEST_F(FaceTool, FillsBeyondThePhotoFromTheSurroundings)
{
    // Cut close round the face: the relief's chin and lower corners lie
    // beyond the photo.
    Photo tight = cropped(photo, 60, 50, 104, 118);
    ASSERT_TRUE(savePhoto(dir + "/tight.png", tight));
    ToolResult r = runFace("tight.png -o face.bmp", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("of the picture lies beyond the photo: filled"), std::string::npos) << r.out;
    const std::string picture = readWholeFile(dir + "/face.bmp");
    expectEyesOnSockets(picture, 3.0);

    // What lies below the photo (the relief's bottom corners and chin)
    // takes about the colours of the photo's bottom edge; left unfilled it
    // would be black.
    double edge[3] = {0, 0, 0};
    for (int x = 0; x < tight.width; x++)
        for (int k = 0; k < 3; k++)
            edge[k] += tight.at(x, tight.height - 1)[2 - k] / (double)tight.width;
    for (double x : {-28.0, 0.0, 28.0}) {
        SCOPED_TRACE(x);
        int column = (int)((0.575 - x / 63.0) * 256), row = 2; // t just above 0: the relief's bottom edge
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR((unsigned char)picture[((size_t)row * 256 + column) * 3 + k], edge[k], 50);
    }
}

TEST_F(FaceTool, ReplacesAPictureOnlyWhenTheNewOneIsComplete)
{
    ASSERT_TRUE(savePhoto(dir + "/face.png", photo));
    const std::string old(pictureBytes, '\x55');
    writeFile(dir + "/corvel.bmp", old);
    const std::set<std::string> before = filesIn(dir);

    // Writes fail past a file size limit well below a picture's size: the
    // old picture stays whole, nothing is left behind.
    std::string command = "cd '" + dir + "' && trap '' XFSZ && ulimit -f 64 && '" + FENLOW_BINARY_DIR +
                          "/tools/face/fenlow-face' face.png --marker 0 >stdout.txt 2>stderr.txt";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(readWholeFile(dir + "/stderr.txt").find("fenlow-face: cannot write \"corvel.bmp\""), std::string::npos)
        << readWholeFile(dir + "/stderr.txt");
    EXPECT_TRUE(readWholeFile(dir + "/corvel.bmp") == old);
    EXPECT_EQ(filesIn(dir), before);

    // A reader that has the old picture open keeps reading it whole while
    // the new one takes its name.
    int reader = open((dir + "/corvel.bmp").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ToolResult r = runFace("face.png --marker 0", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string kept(pictureBytes + 1, '\0');
    EXPECT_EQ(read(reader, &kept[0], kept.size()), (ssize_t)pictureBytes);
    close(reader);
    kept.resize(pictureBytes);
    EXPECT_TRUE(kept == old);
    expectEyesOnSockets(readWholeFile(dir + "/corvel.bmp"), 3.0);
    EXPECT_EQ(filesIn(dir), before);
}

} // namespace
