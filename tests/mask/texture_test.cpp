// Texture loader: texels, file lengths, a missing file, settings, deletion.
#include <string>
#include <vector>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include "mask/mask.h"
#include "mask_support.h"

// 196,608 bytes: 256 rows of 768, three bytes per texel.
static const size_t textureBytes = 256 * 256 * 3;

// Distinct, position-dependent bytes; the first texel pure red.
static std::vector<unsigned char> patternBytes(size_t count)
{
    std::vector<unsigned char> bytes(count);
    for (size_t k = 0; k < count; k++) {
        // The values depend only on k, so a longer pattern begins with the shorter one. Byte 768
        // is (5376 + 1) % 251 = 106. The remainder never exceeds 250, so the 255 set below occurs
        // only at byte 0. `count` must be at least 3.
        bytes[k] = (unsigned char)((k * 7 + k / 768) % 251);
    }
    bytes[0] = 255;
    bytes[1] = 0;
    bytes[2] = 0;
    return bytes;
}

// Reads back the full-size image as tightly packed RGB and leaves `texture` bound.
static std::vector<unsigned char> levelZero(GLuint texture)
{
    std::vector<unsigned char> texels(textureBytes);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    return texels;
}

// Reads from whichever texture is bound, so it relies on loadTexture leaving its new texture
// bound.
static GLint texParameter(GLenum name)
{
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    return value;
}

// Loads a file of exactly the right length, one too long and one too short, and compares every
// texel.
TEST(TextureLoader, FileLengthsGiveExactTexels)
{
    ensureMaskWindow();
    std::string dir = scratchDirectory("texture-lengths");
    std::vector<unsigned char> exact = patternBytes(textureBytes);
    std::vector<unsigned char> shortData = patternBytes(1000);
    // The first 1000 bytes come from the file and the remaining 195,608 are expected to be zero.
    std::vector<unsigned char> shortExpected(textureBytes, 0);
    std::copy(shortData.begin(), shortData.end(), shortExpected.begin());
    std::vector<unsigned char> longData = patternBytes(textureBytes + 5000);

    struct Case {
        const char *name;
        std::vector<unsigned char> file;
        std::vector<unsigned char> texels;
    };
    const Case cases[] = {
        {"exact.bmp", exact, exact},
        {"long.bmp", longData, exact},       // bytes past 196,608 are ignored
        {"short.bmp", shortData, shortExpected}, // missing texels are zeros
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/" + c.name;
        writeBytes(path, c.file);
        GLuint texture = loadTexture(path.c_str(), 1);
        ASSERT_NE(texture, 0u);
        // Checked before levelZero, which binds the texture itself and would mask a missing
        // binding.
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ((GLuint)bound, texture);
        std::vector<unsigned char> texels = levelZero(texture);
        EXPECT_EQ(texels[0], 255);
        // Byte 768 lies within even the 1000-byte file, so each case tests real data here; padded
        // or reordered rows would show up.
        EXPECT_EQ(texels[768], c.texels[768]); // start of the second row
        EXPECT_TRUE(texels == c.texels);
        deleteTexture(texture);
    }
}

TEST(TextureLoader, SettingsAndMipmapChain)
{
    ensureMaskWindow();
    std::string path = scratchDirectory("texture-settings") + "/face.bmp";
    writeBytes(path, patternBytes(textureBytes));

    // Only 0 selects clamping; the other values tried, including a negative one, all repeat.
    const struct {
        int wrap;
        GLint expected;
    } cases[] = {{0, GL_CLAMP}, {1, GL_REPEAT}, {-1, GL_REPEAT}, {7, GL_REPEAT}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wrap);
        // GL_MODULATE is GL's default, so another mode is set first to prove that the loader sets
        // it.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        GLuint texture = loadTexture(path.c_str(), c.wrap);
        ASSERT_NE(texture, 0u);
        EXPECT_EQ(texParameter(GL_TEXTURE_WRAP_S), c.expected);
        EXPECT_EQ(texParameter(GL_TEXTURE_WRAP_T), c.expected);
        EXPECT_EQ(texParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST);
        EXPECT_EQ(texParameter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
        GLint envMode = 0;
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
        EXPECT_EQ(envMode, GL_MODULATE);
        GLint width = 0, lastWidth = 0, lastHeight = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        // Halving 256 eight times gives 1, so a 1 x 1 level 8 shows that the chain reaches its
        // end.
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 8, GL_TEXTURE_WIDTH, &lastWidth);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 8, GL_TEXTURE_HEIGHT, &lastHeight);
        EXPECT_EQ(width, 256);
        EXPECT_EQ(lastWidth, 1);
        EXPECT_EQ(lastHeight, 1);
        deleteTexture(texture);
        EXPECT_FALSE(glIsTexture(texture));
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A failed load must return 0, print its message and leave the current texture binding untouched.
TEST(TextureLoader, MissingFilePrintsOncePerCallAndReturnsZero)
{
    ensureMaskWindow();
    GLuint other = 0;
    glGenTextures(1, &other);
    glBindTexture(GL_TEXTURE_2D, other);
    std::string path = scratchDirectory("texture-missing") + "/absent.bmp";
    // The scratch directory survives between runs, so a leftover file is removed. The result is
    // ignored, as the file is normally absent already.
    remove(path.c_str());

    fflush(stdout);
    testing::internal::CaptureStdout();
    GLuint first = loadTexture(path.c_str(), 1);
    GLuint second = loadTexture(path.c_str(), 0);
    fflush(stdout);
    std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);
    // The message has no line end, so the two calls run together.
    EXPECT_EQ(output, "Texture NOT loaded, because not foundTexture NOT loaded, because not found");
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ((GLuint)bound, other);
    deleteTexture(other);
    deleteTexture(0); // no effect, no error
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}
