// Masks on a face, in the face's frame (origin midway between the eyes, x
// along the eye line, y up, z out): the relief's eye sockets and the
// cartoon's eye rings on the eyes, at the size the eye distance gives.
#include <math.h>

#include <vector>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include "mask/mask.h"
#include "mask_support.h"
#include "panel/panel.h"

// The relief's vertices at its eye sockets and its highest point, 3-D and
// flat, for two eye distances: the eyes land on (+-d/2, 0, 0) and the rest
// of the relief scales with d about them.
TEST(FaceMasks, ReliefEyeSocketsOnTheEyes)
{
    const std::string picture = scratchDirectory("facemask") + "/face.bmp";
    writeBytes(picture, std::vector<unsigned char>(256 * 256 * 3, 200));
    for (int relief : {reliefEnable, reliefDisable}) {
        setPanel(realfaceMask, relief);
        for (double d : {24.0, 40.0}) {
            SCOPED_TRACE("relief " + std::to_string(relief) + ", eye distance " + std::to_string(d));
            const float s = (float)(d / 24.0);
            const std::vector<FeedbackVertex> all =
                allVertices(captureFeedback([&] { drawReliefOnFace(picture.c_str(), d); }));
            // Eye socket height 2.6 x 7, nose tip 4.2 x 7 above the back plane.
            const float eye = relief == reliefEnable ? 18.2f : 0.0f;
            const float nose = relief == reliefEnable ? 29.4f : 0.0f;
            EXPECT_TRUE(hasVertexNear(all, 12 * s, 0, 0, 2e-3f));
            EXPECT_TRUE(hasVertexNear(all, -12 * s, 0, 0, 2e-3f));
            EXPECT_TRUE(hasVertexNear(all, 0, -18 * s, (nose - eye) * s, 2e-3f));
            EXPECT_TRUE(hasVertexNear(all, 30 * s, 24 * s, -eye * s, 2e-3f));  // a top corner, on the back plane
            for (const FeedbackVertex &v : all) {
                EXPECT_LE(v.z, (nose - eye) * s + 2e-3f);
                EXPECT_GE(v.z, -eye * s - 2e-3f);
            }
        }
    }
    setPanel(realfaceMask, reliefEnable);
}

// The cartoon face on a face has all four parts, whatever the markers' part
// flags say, and leaves them as they were; its eye rings circle the eyes.
TEST(FaceMasks, CartoonEyeRingsOnTheEyes)
{
    clearFacePartFlags();
    facePartFlags.mouth = 1;
    for (double d : {5.0, 8.0}) {
        SCOPED_TRACE(d);
        const float s = (float)(d / 5.0);
        const std::vector<FeedbackVertex> all = allVertices(
            captureFeedback([&] { drawCartoonOnFace(cartoonExpressionFromFace(0, 0.5, 0.5), d); }));
        const std::vector<FeedbackVertex> rings = verticesOfColour(all, 0.1f, 0.1f, 0.1f);
        ASSERT_FALSE(rings.empty());
        for (const FeedbackVertex &v : rings) {
            // Ring radius 1.25, tube 0.625, around (+-2.5, 0, 0) facing +z.
            const float cx = v.x > 0 ? 2.5f * s : -2.5f * s;
            const float rho = hypotf(v.x - cx, v.y);
            EXPECT_NEAR(hypotf(rho - 1.25f * s, v.z), 0.625f * s, 2e-3f * s);
        }
        // Skin, crown, teeth, eyebrows.
        const float colours[4][3] = {{1.0f, 0.8f, 0.8f}, {0.2f, 0.2f, 0.9f}, {1.0f, 1.0f, 1.0f}, {0.2f, 0.1f, 0.0f}};
        for (const auto &colour : colours) {
            EXPECT_FALSE(verticesOfColour(all, colour[0], colour[1], colour[2]).empty());
        }
    }
    EXPECT_EQ(facePartFlags.head, 0);
    EXPECT_EQ(facePartFlags.eyes, 0);
    EXPECT_EQ(facePartFlags.mouth, 1);
    EXPECT_EQ(facePartFlags.eyebrows, 0);
    clearFacePartFlags();
}
