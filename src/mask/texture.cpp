// Face texture loader: raw 256 x 256 RGB files into mipmapped texture objects.
#include <stdio.h>
#include <stdlib.h>

#include <GL/gl.h>
#include <GL/glu.h>

#include "mask/mask.h"

static const int textureSize = 256;

// Needs a current GL context. Returns 0 on failure, otherwise a texture the caller must hand to
// deleteTexture; it is left bound.
GLuint loadTexture(const char *path, int wrap)
{
    FILE *file = fopen(path, "rb");
    if (file == NULL) {
        printf("Texture NOT loaded, because not found");
        return 0;
    }

    int width = textureSize;
    int height = textureSize;
    size_t byteCount = (size_t)width * height * 3;
    // Zero-filled, so a short file leaves black texels rather than garbage.
    unsigned char *data = (unsigned char *)calloc(byteCount, 1);
    if (data == NULL) {
        fclose(file);
        printf("Texture NOT loaded, because not found");
        return 0;
    }
    size_t itemsRead = fread(data, byteCount, 1, file);
    (void)itemsRead;
    fclose(file);

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Texels are multiplied by the vertex colour, so the white set in drawReliefQuad shows the
    // picture unchanged.
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // GL_CLAMP + 1 is GL_REPEAT. The relief needs it: its t runs from 0 down to -1, and s reaches
    // about 1.05 at x = -30.
    GLfloat wrapMode = (GLfloat)(GL_CLAMP + (wrap ? 1 : 0));
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapMode);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapMode);
    // Builds every level the mipmap filter above requires. GL keeps its own copy, so the buffer
    // can be freed next.
    gluBuild2DMipmaps(GL_TEXTURE_2D, 3, width, height, GL_RGB, GL_UNSIGNED_BYTE, data);

    free(data);
    return texture;
}

// GL ignores the name 0, so the result of a failed load may be passed too.
void deleteTexture(GLuint texture)
{
    glDeleteTextures(1, &texture);
}
