// Mask rendering: face textures, relief face, cartoon face, marker roles.
#ifndef FENLOW_MASK_H
#define FENLOW_MASK_H

#include <GL/gl.h>

// Cartoon face parts switched on, each 0 or 1.
struct FacePartFlags {
    unsigned char head;
    unsigned char eyebrows;
    unsigned char mouth;
    unsigned char eyes;
};
extern FacePartFlags facePartFlags;
void clearFacePartFlags(void);

// Texture loader: raw 256x256 RGB texels.
GLuint loadTexture(const char *path, int wrap);
void deleteTexture(GLuint texture);

// Relief face.
struct Vec3f {
    float x, y, z;
};
struct ReliefCell {
    Vec3f c0, c1, c2, c3;
};
void drawReliefFace(const char *texturePath);
ReliefCell reliefCellCorners(int i, int j, const float depths[4], int sx, int sy, int sz);
Vec3f reliefTexCoord(Vec3f p);
void drawReliefQuad(ReliefCell cell, GLuint texture);

// Cartoon face.
void drawCartoonFace(int expression);

// Marker roles.
void drawMaskForMarker(int id);

#endif
