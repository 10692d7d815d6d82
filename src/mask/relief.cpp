// Relief face: a textured half-face depth grid, mirrored about its centre line.
#include <string.h>

#include <GL/gl.h>

#include "mask/mask.h"
#include "panel/panel.h"

enum { reliefColumns = 6, reliefRows = 13 };

// Depth of the half face: i runs from the centre line outwards, j from the
// top edge down. The border (j = 0, j = 12, i = 5) is 0.
static const float reliefDepthTable[reliefColumns][reliefRows] = {
    {0.0f, 2.7f, 3.0f, 3.3f, 2.9f, 3.4f, 3.8f, 4.2f, 3.3f, 3.6f, 3.4f, 3.2f, 0.0f},
    {0.0f, 2.6f, 2.8f, 3.0f, 2.7f, 3.1f, 3.3f, 3.7f, 3.2f, 3.5f, 3.3f, 3.1f, 0.0f},
    {0.0f, 2.3f, 2.6f, 3.0f, 2.6f, 3.1f, 3.3f, 3.6f, 3.3f, 3.6f, 3.1f, 2.8f, 0.0f},
    {0.0f, 1.8f, 2.4f, 2.9f, 2.5f, 3.0f, 3.2f, 3.5f, 3.3f, 3.1f, 2.9f, 0.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 0.0f, 1.6f, 2.4f, 2.8f, 2.2f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
};

static const int reliefScaleX = 6;
static const int reliefScaleY = -6;
static const int reliefScaleZ = 7;

ReliefCell reliefCellCorners(int i, int j, const float depths[4], int sx, int sy, int sz)
{
    float zScale = (float)sz;
    ReliefCell cell;
    cell.c0 = Vec3f{(float)(i * sx), (float)(j * sy), zScale * depths[0]};
    cell.c1 = Vec3f{(float)((i + 1) * sx), (float)(j * sy), zScale * depths[2]};
    cell.c2 = Vec3f{(float)((i + 1) * sx), (float)((j + 1) * sy), zScale * depths[3]};
    cell.c3 = Vec3f{(float)(i * sx), (float)((j + 1) * sy), zScale * depths[1]};
    return cell;
}

// The picture is projected straight along z: its centre line at s = 0.575,
// its height once over the relief's 72 units.
Vec3f reliefTexCoord(Vec3f p)
{
    Vec3f st;
    st.x = (float)(0.575 - (double)p.x / 63.0);
    st.y = (float)((double)p.y / 72.0);
    st.z = 0.0f;
    return st;
}

void drawReliefQuad(ReliefCell cell, GLuint texture)
{
    const Vec3f corners[5] = {cell.c0, cell.c1, cell.c2, cell.c3, cell.c0};
    Vec3f texCoords[5];
    for (int k = 0; k < 4; k++) {
        texCoords[k] = reliefTexCoord(corners[k]);
    }
    texCoords[4] = texCoords[0];

    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBegin(GL_POLYGON);
    for (int k = 0; k < 5; k++) {
        glTexCoord2d((double)texCoords[k].x, (double)texCoords[k].y);
        glColor3f(1.0f, 1.0f, 1.0f);
        glVertex3f(corners[k].x, corners[k].y, corners[k].z);
    }
    glEnd();
    glDisable(GL_TEXTURE_2D);
}

void drawReliefFace(const char *texturePath)
{
    // A fresh copy every call: flattening must not outlast the call.
    float reliefDepth[reliefColumns][reliefRows];
    memcpy(reliefDepth, reliefDepthTable, sizeof reliefDepth);

    if (reliefList->get_int_val() == reliefDisable) {
        for (int i = 0; i < reliefColumns; i++) {
            for (int j = 0; j < reliefRows; j++) {
                reliefDepth[i][j] = 0.0f;
            }
        }
    }

    GLuint texture = loadTexture(texturePath, 1);
    for (int i = 0; i < reliefColumns - 1; i++) {
        for (int j = 0; j < reliefRows - 1; j++) {
            const float depths[4] = {reliefDepth[i][j], reliefDepth[i][j + 1],
                                     reliefDepth[i + 1][j], reliefDepth[i + 1][j + 1]};
            ReliefCell right = reliefCellCorners(i, j, depths, reliefScaleX, reliefScaleY, reliefScaleZ);
            ReliefCell left = reliefCellCorners(i, j, depths, -reliefScaleX, reliefScaleY, reliefScaleZ);
            drawReliefQuad(right, texture);
            drawReliefQuad(left, texture);
        }
    }
    deleteTexture(texture);
}

float reliefEyeHeight(void)
{
    if (reliefList->get_int_val() == reliefDisable) {
        return 0.0f;
    }
    // The eye sockets are grid points: column x / 6, row y / -6.
    const int column = (int)(reliefEyeX / (float)reliefScaleX);
    const int row = (int)(reliefEyeDrop / (float)-reliefScaleY);
    return (float)reliefScaleZ * reliefDepthTable[column][row];
}
