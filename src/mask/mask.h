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
// Bytes of a whole texture file.
const long textureFileBytes = 256L * 256 * 3;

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
// Writes one warning to standard error for each face picture (markers 0-2)
// that is missing, cannot be read or is shorter than a whole texture file,
// naming it and saying how to make one. Returns how many it warned about.
int warnAboutFacePictures(void);

#endif
