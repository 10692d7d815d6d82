// Camera parameter files, the distortion model, resizing and printing.
#include <ar/ar.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

// Every test here starts from this camera, so a changed number also means new expected values in
// the distortion, resizing and printing tests.
ARParam workedCamera()
{
    ARParam p;
    // Zeroing first gives the unset matrix entries a known value and makes the whole struct fit
    // for the byte comparison in sameParam.
    std::memset(&p, 0, sizeof(p));
    p.xsize = 640;
    p.ysize = 480;
    p.mat[0][0] = 700.95147029922452;
    p.mat[0][2] = 316.5;
    p.mat[1][1] = 726.09418165353668;
    p.mat[1][2] = 241.5;
    p.mat[2][2] = 1.0;
    p.dist_factor[0] = 318.5;
    p.dist_factor[1] = 263.5;
    p.dist_factor[2] = 26.2;
    p.dist_factor[3] = 1.0127565206658486;
    return p;
}

// Big-endian record written field by field, independently of the library.
void putInt(std::vector<unsigned char> &out, int32_t v)
{
    // Shifting an unsigned copy gives the same bytes on a host of either byte order, for negative
    // values too: 640 (0x280) becomes 00 02 80 after a leading 00, and -480 becomes ff ff fe 20.
    const uint32_t u = static_cast<uint32_t>(v);
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(u >> s));
}

void putDouble(std::vector<unsigned char> &out, double d)
{
    // The bits are copied, not converted, so NaN and infinity reach the file as they are. 1.0 is
    // written as 3f f0 and six zero bytes.
    uint64_t u;
    std::memcpy(&u, &d, 8);
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(u >> s));
}

// The order is the file's format: width, height, the matrix row by row, then the four distortion
// factors, with nothing between them.
std::vector<unsigned char> record(const ARParam &p)
{
    std::vector<unsigned char> out;
    putInt(out, p.xsize);
    putInt(out, p.ysize);
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 4; i++) putDouble(out, p.mat[j][i]);
    }
    for (double d : p.dist_factor) putDouble(out, d);
    return out;
}

std::string scratch(const std::string &name)
{
    // The process id keeps test programs running side by side from overwriting each other's files.
    // The folder must exist already, as opening a stream does not create it.
    return std::string(FENLOW_BINARY_DIR) + "/tests/ar/param-" + std::to_string(getpid()) + "-" + name;
}

void writeFile(const std::string &path, const std::vector<unsigned char> &bytes)
{
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a test loads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take every byte, white space included. A file that cannot be opened
    // gives an empty vector, which then fails the comparison with the expected bytes.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool sameParam(const ARParam &a, const ARParam &b)
{
    // Compares bits, not numbers: 0.0 and -0.0 differ, and a struct filled with a byte pattern can
    // be compared as well.
    return std::memcmp(&a, &b, sizeof(ARParam)) == 0;
}

} // namespace

TEST(ParamFile, HandMadeRecordLoadsAndSavesByteForByte)
{
    const ARParam cam = workedCamera();
    std::vector<unsigned char> bytes = record(cam);
    // Two 4-byte integers, twelve matrix doubles and four distortion doubles: 8 + 96 + 32 = 136.
    ASSERT_EQ(bytes.size(), 136u);
    // The record's first bytes: 640 and 480 as big-endian int32.
    EXPECT_EQ(bytes[2], 0x02);
    EXPECT_EQ(bytes[3], 0x80);
    EXPECT_EQ(bytes[6], 0x01);
    EXPECT_EQ(bytes[7], 0xe0);
    const std::string path = scratch("hand.dat");
    writeFile(path, bytes);
    // Left unset on purpose of the check below: it equals the camera only if the load fills in all
    // the fields.
    ARParam loaded;
    ASSERT_EQ(arParamLoad(path.c_str(), 1, &loaded), 0);
    EXPECT_TRUE(sameParam(loaded, cam));

    const std::string saved = scratch("saved.dat");
    ASSERT_EQ(arParamSave(saved.c_str(), 1, &loaded), 0);
    EXPECT_EQ(readFile(saved), bytes);
    unlink(path.c_str());
    unlink(saved.c_str());
}

TEST(ParamFile, SeveralRecordsThroughTheExtraArguments)
{
    ARParam a = workedCamera();
    ARParam b = workedCamera();
    b.xsize = 320;
    b.ysize = 240;
    // The second record differs in size and in the sign of a factor, so records swapped or read
    // twice would show.
    b.dist_factor[2] = -5.5;
    const std::string path = scratch("two.dat");
    // The count must match the number of pointers after it, since variadic arguments carry no
    // count of their own.
    ASSERT_EQ(arParamSave(path.c_str(), 2, &a, &b), 0);
    std::vector<unsigned char> expected = record(a);
    std::vector<unsigned char> second = record(b);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(readFile(path), expected);

    // Trailing bytes are ignored.
    expected.push_back(0x55);
    writeFile(path, expected);
    ARParam x, y;
    ASSERT_EQ(arParamLoad(path.c_str(), 2, &x, &y), 0);
    EXPECT_TRUE(sameParam(x, a));
    EXPECT_TRUE(sameParam(y, b));
    // Asking for one record of this 273-byte file must succeed too: the whole second record then
    // counts as trailing bytes.
    ASSERT_EQ(arParamLoad(path.c_str(), 1, &x), 0);
    EXPECT_TRUE(sameParam(x, a));
    unlink(path.c_str());
}

// Every broken input fails with -1 and leaves the caller's structs alone.
TEST(ParamFile, HostileFilesAreRejectedWithoutTouchingTheCaller)
{
    const ARParam good = workedCamera();
    struct Case {
        const char *name;
        int num;
        std::vector<unsigned char> bytes; // empty name: no file at all
    };
    // Changes one thing in a copy of the good camera, so the record keeps its full 136 bytes and
    // only the value can be the cause of the refusal. The lambdas passed in capture nothing, which
    // lets them convert to a plain function pointer.
    auto with = [&](void (*change)(ARParam &)) {
        ARParam p = good;
        change(p);
        return record(p);
    };
    std::vector<unsigned char> shortFile = record(good);
    shortFile.resize(100);
    std::vector<unsigned char> secondShort = record(good);
    // The first record is whole and the second stops after 50 of its 136 bytes. A load that stored
    // each record as it was read would have changed the first struct before failing.
    secondShort.resize(136 + 50, 0);
    const Case cases[] = {
        {"short", 1, shortFile},
        {"second-short", 2, secondShort},
        {"empty", 1, {}},
        {"zero-width", 1, with([](ARParam &p) { p.xsize = 0; })},
        {"negative-height", 1, with([](ARParam &p) { p.ysize = -480; })},
        {"nan-matrix", 1, with([](ARParam &p) { p.mat[1][1] = std::numeric_limits<double>::quiet_NaN(); })},
        {"inf-distortion", 1, with([](ARParam &p) { p.dist_factor[2] = std::numeric_limits<double>::infinity(); })},
        {"zero-scale", 1, with([](ARParam &p) { p.dist_factor[3] = 0; })},
        {"no-records", 0, record(good)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch(c.name);
        writeFile(path, c.bytes);
        ARParam a, b;
        // A fill that no load would produce makes any write visible. Both structs get the same
        // one, so a single copy serves to check both.
        std::memset(&a, 0x5a, sizeof(a));
        std::memset(&b, 0x5a, sizeof(b));
        const ARParam before = a;
        // Only the case with two records passes two pointers; the count of 0 goes with a good
        // file, so the count alone must cause the failure.
        EXPECT_EQ(c.num == 2 ? arParamLoad(path.c_str(), 2, &a, &b) : arParamLoad(path.c_str(), c.num, &a), -1);
        EXPECT_TRUE(sameParam(a, before));
        EXPECT_TRUE(sameParam(b, before));
        unlink(path.c_str());
    }
    ARParam a;
    std::memset(&a, 0x5a, sizeof(a));
    const ARParam before = a;
    EXPECT_EQ(arParamLoad(scratch("missing").c_str(), 1, &a), -1);
    EXPECT_TRUE(sameParam(a, before));
    ARParam cam = good;
    // The slashes in the name lead into a folder that does not exist, so the file cannot be
    // created.
    EXPECT_EQ(arParamSave(scratch("no/such/folder.dat").c_str(), 1, &cam), -1);
    EXPECT_EQ(arParamSave(scratch("none.dat").c_str(), 0, &cam), -1);
}

TEST(Distortion, WorkedValues)
{
    const ARParam cam = workedCamera();
    struct Case {
        bool toIdeal;
        double x, y, ex, ey;
    };
    // From the corner (0, 0) the two directions move opposite ways: to ideal goes outwards to
    // (-12.3869, -10.2479), to observed goes inwards to (10.7487, 8.8926). The first lengthens the
    // offset from the centre (318.5, 263.5) by about 1.0389 on both axes. The values have four
    // decimals, hence the tolerance of 1e-4.
    const Case cases[] = {
        {true, 0, 0, -12.3869, -10.2479},
        {false, 0, 0, 10.7487, 8.8926},
        {true, 639, 479, 649.0576, 485.7626},
        {true, 100, 50, 97.0473, 47.1149},
    };
    for (const Case &c : cases) {
        double x, y;
        if (c.toIdeal) {
            arParamObserv2Ideal(cam.dist_factor, c.x, c.y, &x, &y);
        } else {
            arParamIdeal2Observ(cam.dist_factor, c.x, c.y, &x, &y);
        }
        EXPECT_NEAR(x, c.ex, 1e-4) << c.x << " " << c.y;
        EXPECT_NEAR(y, c.ey, 1e-4) << c.x << " " << c.y;
    }
    double x, y;
    // The distortion centre maps to itself. Its offset is zero, so the result is compared exactly,
    // without a tolerance.
    arParamIdeal2Observ(cam.dist_factor, 318.5, 263.5, &x, &y);
    EXPECT_EQ(x, 318.5);
    EXPECT_EQ(y, 263.5);
}

TEST(Distortion, RoundTripOverTheWholeImage)
{
    // Factors of both signs, and one about three times the camera's own, go through all 640 x 480
    // pixels.
    for (double f : {26.2, -40.0, 80.0}) {
        ARParam cam = workedCamera();
        cam.dist_factor[2] = f;
        double worst = 0;
        for (int y = 0; y < cam.ysize; y++) {
            for (int x = 0; x < cam.xsize; x++) {
                double ix, iy, ox, oy;
                arParamObserv2Ideal(cam.dist_factor, x, y, &ix, &iy);
                arParamIdeal2Observ(cam.dist_factor, ix, iy, &ox, &oy);
                // Keeps only the largest error in pixels, so a failure gives one message per
                // factor instead of thousands.
                worst = std::max(worst, std::hypot(ox - x, oy - y));
            }
        }
        EXPECT_LT(worst, 1e-6) << "f " << f;
    }
}

TEST(ParamChangeSize, ScalesByTheWidthRatioAlsoInPlace)
{
    const ARParam src = workedCamera();
    ARParam dst;
    // The width ratio is 320 / 640 = 0.5, while 200 / 480 is about 0.417. The heights are chosen
    // to differ in ratio, so scaling the second row by height would fail.
    ASSERT_EQ(arParamChangeSize(const_cast<ARParam *>(&src), 320, 200, &dst), 0);
    EXPECT_EQ(dst.xsize, 320);
    EXPECT_EQ(dst.ysize, 200);
    for (int i = 0; i < 4; i++) {
        EXPECT_DOUBLE_EQ(dst.mat[0][i], src.mat[0][i] * 0.5);
        EXPECT_DOUBLE_EQ(dst.mat[1][i], src.mat[1][i] * 0.5);
        EXPECT_DOUBLE_EQ(dst.mat[2][i], src.mat[2][i]);
    }
    EXPECT_DOUBLE_EQ(dst.dist_factor[0], 318.5 * 0.5);
    EXPECT_DOUBLE_EQ(dst.dist_factor[1], 263.5 * 0.5);
    // This factor is divided by the square of the ratio, 0.5 * 0.5 = 0.25, giving 104.8; the
    // centre scales by the ratio itself and the last factor stays.
    EXPECT_DOUBLE_EQ(dst.dist_factor[2], 26.2 / 0.25);
    EXPECT_DOUBLE_EQ(dst.dist_factor[3], src.dist_factor[3]);

    ARParam same = src;
    // Source and target are one struct, so a value overwritten before its last use would make the
    // result differ from the separate target above.
    ASSERT_EQ(arParamChangeSize(&same, 320, 200, &same), 0);
    EXPECT_TRUE(sameParam(same, dst));
}

// Null pointers and a source width of 0 (the scale would divide by it) are
// refused with -1; the target stays as it was.
TEST(ParamChangeSize, RefusesNullPointersAndAZeroWidth)
{
    ARParam src = workedCamera();
    // Apart from its width this copy is valid, so the refusal can only come from the zero.
    ARParam zeroWidth = src;
    zeroWidth.xsize = 0;
    ARParam dst;
    std::memset(&dst, 0x5a, sizeof(dst));
    const ARParam before = dst;
    EXPECT_EQ(arParamChangeSize(nullptr, 320, 200, &dst), -1);
    EXPECT_EQ(arParamChangeSize(&src, 320, 200, nullptr), -1);
    EXPECT_EQ(arParamChangeSize(&zeroWidth, 320, 200, &dst), -1);
    EXPECT_TRUE(sameParam(dst, before));
}

TEST(ParamDisp, PrintsTheExactText)
{
    ARParam cam = workedCamera();
    testing::internal::CaptureStdout();
    EXPECT_EQ(arParamDisp(&cam), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string dashes(38, '-');
    // The distortion line has six decimals, so 1.0127565... rounds to 1.012757, and the matrix has
    // five. Each matrix number is followed by a space, the last of a row too.
    const std::string expected = dashes + "\n" + "SIZE = 640, 480\n" +
                                 "Distortion factor = 318.500000 263.500000 26.200000 1.012757\n" +
                                 "700.95147 0.00000 316.50000 0.00000 \n" +
                                 "0.00000 726.09418 241.50000 0.00000 \n" +
                                 "0.00000 0.00000 1.00000 0.00000 \n" + dashes + "\n";
    EXPECT_EQ(out, expected);
}
