// Relief face: cell corners, texture mapping, the whole surface through
// feedback (3-D and flat), drawing order, state left behind, no leaks.
#include <math.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include "mask/mask.h"
#include "mask_support.h"
#include "panel/panel.h"

// The half face's depths, i from the centre line outwards, j downwards.
static const float expectedDepth[6][13] = {
    {0, 2.7f, 3, 3.3f, 2.9f, 3.4f, 3.8f, 4.2f, 3.3f, 3.6f, 3.4f, 3.2f, 0},
    {0, 2.6f, 2.8f, 3, 2.7f, 3.1f, 3.3f, 3.7f, 3.2f, 3.5f, 3.3f, 3.1f, 0},
    {0, 2.3f, 2.6f, 3, 2.6f, 3.1f, 3.3f, 3.6f, 3.3f, 3.6f, 3.1f, 2.8f, 0},
    {0, 1.8f, 2.4f, 2.9f, 2.5f, 3, 3.2f, 3.5f, 3.3f, 3.1f, 2.9f, 0, 0},
    {0, 0, 0, 0, 1.6f, 2.4f, 2.8f, 2.2f, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Writes 196,608 equal bytes, 256 x 256 RGB texels with no header, as the loader takes the file as
// raw texels from its first byte.
static std::string reliefTexturePath(void)
{
    std::string path = scratchDirectory("relief") + "/face.bmp";
    writeBytes(path, std::vector<unsigned char>(256 * 256 * 3, 200));
    return path;
}

static void expectVec(Vec3f v, float x, float y, float z)
{
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
}

// Checks the two geometry helpers with hand-worked numbers, apart from any drawing.
TEST(ReliefFace, CellCornersAndTextureCoordinates)
{
    // Depths in the order (i, j), (i, j+1), (i+1, j), (i+1, j+1). With scale 7, c2 at (i+1, j+1)
    // gets 7 * 2.6 = 18.2 and c3 at (i, j+1) gets 7 * 2.7 = 18.9.
    const float firstCell[4] = {0.0f, 2.7f, 0.0f, 2.6f};
    ReliefCell right = reliefCellCorners(0, 0, firstCell, 6, -6, 7);
    expectVec(right.c0, 0, 0, 0);
    expectVec(right.c1, 6, 0, 0);
    expectVec(right.c2, 6, -6, 18.2f);
    expectVec(right.c3, 0, -6, 18.9f);
    // A negative x step gives the mirrored half: x changes sign while the depths stay the same.
    ReliefCell left = reliefCellCorners(0, 0, firstCell, -6, -6, 7);
    expectVec(left.c1, -6, 0, 0);
    expectVec(left.c2, -6, -6, 18.2f);

    const float zeros[4] = {0, 0, 0, 0};
    // The outermost, lowest cell: c0 is at 4 * -6 = -24 and 11 * -6 = -66, and c2 is one step
    // further on both axes.
    ReliefCell last = reliefCellCorners(4, 11, zeros, -6, -6, 7);
    expectVec(last.c0, -24, -66, 0);
    expectVec(last.c1, -30, -66, 0);
    expectVec(last.c2, -30, -72, 0);
    expectVec(last.c3, -24, -72, 0);

    // The mapping is s = 0.575 - x / 63 and t = y / 72. For (-30, -42) that is 0.575 + 0.47619 =
    // 1.05119 and -0.58333, so s may pass 1 on the mirrored side. The z of 12 passed below must
    // have no influence.
    const struct {
        float x, y, s, t;
    } mapping[] = {
        {0, 0, 0.575f, 0},          {6, -6, 0.4797619f, -0.0833333f},
        {-6, 0, 0.6702381f, 0},     {30, -72, 0.0988095f, -1},
        {-30, -42, 1.0511905f, -0.5833333f},
    };
    for (const auto &m : mapping) {
        Vec3f st = reliefTexCoord(Vec3f{m.x, m.y, 12.0f});
        expectVec(st, m.s, m.t, 0);
    }
}

// Compares every vertex of the drawn surface with the depth table, once with relief off and once
// with it on.
TEST(ReliefFace, SurfaceInRelief3DAndFlat)
{
    std::string path = reliefTexturePath();
    for (int relief : {reliefDisable, reliefEnable}) {
        SCOPED_TRACE(relief == reliefEnable ? "3D" : "flat");
        setPanel(realfaceMask, relief);
        std::vector<FeedbackPolygon> polygons = captureFeedback([&] { drawReliefFace(path.c_str()); });
        std::vector<FeedbackVertex> vertices = allVertices(polygons);
        ASSERT_FALSE(vertices.empty());

        std::set<std::pair<int, int>> gridPoints;
        float highest = -1.0f;
        int failures = 0;
        for (const FeedbackVertex &v : vertices) {
            // Recovers the grid indices from the position, with |x| because both halves share one
            // depth table. Rounding only finds the nearest point; the check below demands the
            // exact place.
            int i = (int)lroundf(fabsf(v.x) / 6.0f);
            int j = (int)lroundf(-v.y / 6.0f);
            ASSERT_TRUE(i >= 0 && i <= 5 && j >= 0 && j <= 12) << v.x << " " << v.y;
            // The set merges corners shared by neighbouring cells, leaving one entry per grid
            // point.
            gridPoints.insert({(int)lroundf(v.x), (int)lroundf(v.y)});
            float z = relief == reliefEnable ? 7.0f * expectedDepth[i][j] : 0.0f;
            bool ok = fabsf(v.x - 6.0f * (v.x < 0 ? -i : i)) < 1e-3f && fabsf(v.y + 6.0f * j) < 1e-3f &&
                      fabsf(v.z - z) < 1e-3f && fabsf(v.s - (0.575f - v.x / 63.0f)) < 1e-5f &&
                      fabsf(v.t - v.y / 72.0f) < 1e-5f && v.r == 1.0f && v.g == 1.0f && v.b == 1.0f;
            // Details are printed for the first five bad vertices only, but the count goes on, so
            // the final check still sees them all.
            if (!ok && failures++ < 5) {
                ADD_FAILURE() << "vertex (" << v.x << ", " << v.y << ", " << v.z << ") st (" << v.s
                              << ", " << v.t << ") colour " << v.r << " " << v.g << " " << v.b;
            }
            highest = std::max(highest, v.z);
        }
        EXPECT_EQ(failures, 0);
        // Eleven columns from -30 to 30, as the halves share the centre line, times thirteen rows
        // from 0 to -72.
        EXPECT_EQ(gridPoints.size(), 11u * 13u); // every grid point of both halves
        if (relief == reliefEnable) {
            // The greatest depth in the table is 4.2 at i = 0, j = 7, hence 7 * 4.2 = 29.4 at (0,
            // -42).
            EXPECT_NEAR(highest, 29.4f, 1e-3f);
            EXPECT_TRUE(hasVertexNear(vertices, 0, -42, 29.4f));
            EXPECT_TRUE(hasVertexNear(vertices, 6, -6, 18.2f));
            EXPECT_TRUE(hasVertexNear(vertices, -6, -6, 18.2f));
        } else {
            EXPECT_EQ(highest, 0.0f);
        }

        // Cell by cell: the first primitive from cell (0, 0) of the x >= 0
        // half, the last from cell (4, 11) of the mirrored half.
        for (const FeedbackVertex &v : polygons.front()) {
            EXPECT_TRUE(v.x >= -1e-3f && v.x <= 6.001f && v.y <= 1e-3f && v.y >= -6.001f);
        }
        for (const FeedbackVertex &v : polygons.back()) {
            EXPECT_TRUE(v.x <= -23.999f && v.x >= -30.001f && v.y <= -65.999f && v.y >= -72.001f);
            // All four corners of this cell have depth 0 in the table, so this holds in relief
            // too.
            EXPECT_EQ(v.z, 0.0f);
        }
    }
}

// Repeated draws must neither keep textures or heap blocks nor leave altered GL state for whatever
// is drawn next.
TEST(ReliefFace, LeavesStateAndNoTextureBehind)
{
    std::string path = reliefTexturePath();
    setPanel(realfaceMask, reliefEnable);

    auto liveTextures = [] {
        std::set<GLuint> live;
        // Scans names 1 to 3999. glIsTexture is true only for names that have been bound and not
        // deleted since.
        for (GLuint name = 1; name < 4000; name++) {
            if (glIsTexture(name)) {
                live.insert(name);
            }
        }
        return live;
    };
    std::set<GLuint> before = liveTextures();
    // Warm-up draws let one-time allocations happen before the first heap reading, so the second
    // batch shows only growth per draw.
    for (int k = 0; k < 30; k++) {
        drawReliefFace(path.c_str());
    }
    settleGl();
    size_t heapBefore = heapInUse();
    for (int k = 0; k < 30; k++) {
        drawReliefFace(path.c_str());
    }
    settleGl();
    size_t heapAfter = heapInUse();
    // Comparing whole sets of names catches a texture that was lost as well as one left behind.
    EXPECT_EQ(liveTextures(), before);
    // One kept buffer a draw would be 196,608 bytes each.
    EXPECT_LT(heapAfter, heapBefore + 100000);

    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_EQ(colour[0], 1.0f);
    EXPECT_EQ(colour[1], 1.0f);
    EXPECT_EQ(colour[2], 1.0f);
    GLint envMode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
    EXPECT_EQ(envMode, GL_MODULATE);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// Without its picture the face must keep its full geometry and turn plain white.
TEST(ReliefFace, MissingTextureDrawsPlainWhite)
{
    setPanel(realfaceMask, reliefEnable);
    std::string path = reliefTexturePath();
    size_t withTexture = allVertices(captureFeedback([&] { drawReliefFace(path.c_str()); })).size();

    // Text still buffered from before would otherwise land in the capture.
    fflush(stdout);
    testing::internal::CaptureStdout();
    std::vector<FeedbackVertex> vertices =
        allVertices(captureFeedback([] { drawReliefFace("no-such-face.bmp"); }));
    fflush(stdout);
    // The message is expected exactly once. A feedback retry would draw again and print it twice,
    // so the surface has to fit the first buffer.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Texture NOT loaded, because not found");
    EXPECT_EQ(vertices.size(), withTexture);
    EXPECT_EQ(verticesOfColour(vertices, 1, 1, 1).size(), vertices.size());
}
