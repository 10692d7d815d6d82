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
// Where the relief's eye sockets lie: x = +-reliefEyeX, y = -reliefEyeDrop
// (its top centre is the origin), and how far its surface there stands out
// of its back plane with the panel's relief switch as it is now.
const float reliefEyeX = 12.0f;
const float reliefEyeDrop = 24.0f;
float reliefEyeHeight(void);

// Cartoon face, drawn with the parts the flags switch on and the
// expression the panel's list chooses.
void drawCartoonFace(int expression);
// The cartoon's expression values: the eyebrows' tilt in degrees (positive
// raises their inner ends), their lift in hundredths of the head radius,
// the mouth corners' bend (up +, down -) and how far the mouth's lower
// half drops open (0 closed, as every row of the list has it).
struct CartoonExpression {
    float browAngle;
    float browRaise;
    float mouthCurve;
    float mouthOpen;
};
// The values of an entry of the expression list (any other id: the
// fall-back row).
CartoonExpression cartoonExpressionFromList(int expression);
// The values that follow a wearer's face: how far the mouth is open (0
// closed .. 1 wide open), smile (0 frown .. 0.5 neither .. 1 broad smile)
// and brow lift (0 lowered .. 0.5 rest .. 1 raised).
CartoonExpression cartoonExpressionFromFace(double mouthOpen, double smile, double browLift);
// The cartoon face with the given parts and expression values.
void drawCartoonFaceShaped(const FacePartFlags *parts, CartoonExpression shape);

// Masks on a face, drawn in the face's frame: origin midway between the
// eyes, x along the eye line, y up the face, z out of it, in millimetres;
// `eyeDistance` is the distance between the eyes there. The relief's eye
// sockets sit on the eyes, its surface there at the eyes' depth; the
// cartoon face with all four parts has its eye rings on the eyes.
void drawReliefOnFace(const char *texturePath, double eyeDistance);
void drawCartoonOnFace(CartoonExpression shape, double eyeDistance);
// The face picture of a marker's relief (0 corvel.bmp, 1 miradon.bmp, 2
// sollet.bmp); null for any other id.
const char *facePictureName(int id);

// Marker roles.
void drawMaskForMarker(int id);
// Writes one warning to standard error for each face picture (markers 0-2)
// that is missing, cannot be read or is shorter than a whole texture file,
// naming it and saying how to make one. Returns how many it warned about.
int warnAboutFacePictures(void);

#endif
