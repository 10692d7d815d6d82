// Cartoon face: head, eye rings, mouth and eyebrows, each shown while its
// part flag is set; the expression bends the mouth and moves the eyebrows,
// by the panel's list or by a wearer's face.
#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glut.h>

#include "mask/mask.h"

// Rows by expression id (Sad, Angry, Happy, Neutral), then the fall-back;
// the list's mouths are closed.
static const CartoonExpression expressionShapes[5] = {
    {20.0f, -10.0f, -1.0f, 0.0f},
    {-10.0f, -10.0f, -1.0f, 0.0f},
    {0.0f, 10.0f, 1.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 0.0f},
    {10.0f, 10.0f, 0.0f, 0.0f},
};

CartoonExpression cartoonExpressionFromList(int expression)
{
    if (expression >= 0 && expression <= 3) {
        return expressionShapes[expression];
    }
    return expressionShapes[4];
}

static double clampTo(double value, double low, double high)
{
    return value < low ? low : (value > high ? high : value);
}

// A wearer's expression, each measure from 0 to 1 with 0.5 for "neither",
// on the list's scales. A broad smile bends the mouth as "Happy" does and a
// frown as "Sad" and "Angry" do. Raised or lowered brows lift or drop the
// eyebrows as far as the list's rows do. A frown tilts the eyebrows and
// drops them as "Sad" does (inner ends up), or as "Angry" does (inner ends
// down) as far as the brows are lowered with it. A wide-open mouth drops
// the cartoon's lower lip by twice the teeth's height. So a still face is
// "Neutral", a broad smile with raised brows "Happy", a frown "Sad" and a
// frown with lowered brows "Angry".
CartoonExpression cartoonExpressionFromFace(double mouthOpen, double smile, double browLift)
{
    const double frown = clampTo((0.5 - smile) * 2.0, 0.0, 1.0);
    const double lowered = clampTo((0.5 - browLift) * 2.0, 0.0, 1.0);
    CartoonExpression shape;
    shape.browAngle = (float)(frown * (20.0 * (1.0 - lowered) - 10.0 * lowered));
    shape.browRaise = (float)clampTo((browLift - 0.5) * 20.0 - 10.0 * frown * (1.0 - lowered), -10.0, 10.0);
    shape.mouthCurve = (float)clampTo((smile - 0.5) * 2.0, -1.0, 1.0);
    shape.mouthOpen = (float)clampTo(mouthOpen * 2.0, 0.0, 2.0);
    return shape;
}

// The mouth's lower half (the teeth's lower edge and the lower lip) drops
// by `open`; closed, it is the list's mouth.
static void drawMouthQuads(float curve, float open)
{
    float corner = (float)(curve + 1.0);
    float low = 0.0f - open;
    float lip = -1.0f - open;
    // Teeth: the first three quads.
    glVertex3f(-4.0f, 0.0f, corner); glVertex3f(-1.0f, 0.0f, low); glVertex3f(-1.0f, 0.0f, 1.0f); glVertex3f(-4.0f, 0.0f, corner);
    glVertex3f(-1.0f, 0.0f, low); glVertex3f(1.0f, 0.0f, low); glVertex3f(1.0f, 0.0f, 1.0f); glVertex3f(-1.0f, 0.0f, 1.0f);
    glVertex3f(4.0f, 0.0f, corner); glVertex3f(1.0f, 0.0f, low); glVertex3f(1.0f, 0.0f, 1.0f); glVertex3f(4.0f, 0.0f, corner);
    // Lips: the last six.
    glColor3f(0.7f, 0.3f, 0.3f);
    glVertex3f(-4.0f, 0.0f, corner); glVertex3f(-1.0f, 0.0f, 1.0f); glVertex3f(-1.0f, 0.0f, 2.0f); glVertex3f(-4.0f, 0.0f, corner);
    glVertex3f(-4.0f, 0.0f, corner); glVertex3f(-1.0f, 0.0f, lip); glVertex3f(-1.0f, 0.0f, low); glVertex3f(-4.0f, 0.0f, corner);
    glVertex3f(-1.0f, 0.0f, 1.0f); glVertex3f(1.0f, 0.0f, 1.0f); glVertex3f(1.0f, 0.0f, 2.0f); glVertex3f(-1.0f, 0.0f, 2.0f);
    glVertex3f(-1.0f, 0.0f, low); glVertex3f(1.0f, 0.0f, low); glVertex3f(1.0f, 0.0f, lip); glVertex3f(-1.0f, 0.0f, lip);
    glVertex3f(4.0f, 0.0f, corner); glVertex3f(1.0f, 0.0f, 1.0f); glVertex3f(1.0f, 0.0f, 2.0f); glVertex3f(4.0f, 0.0f, corner);
    glVertex3f(4.0f, 0.0f, corner); glVertex3f(1.0f, 0.0f, low); glVertex3f(1.0f, 0.0f, lip); glVertex3f(4.0f, 0.0f, corner);
}

// One eyebrow: two quads, 5 wide, 1 tall in the middle and 0.6 at the ends.
static void drawEyebrowQuads(float headRadius)
{
    float halfWidth = (float)((headRadius / 2.0) / 2.0);
    float endHalfHeight = (float)((headRadius / 10.0 * 0.6) / 2.0);
    float middleHeight = (float)(headRadius / 10.0);
    glBegin(GL_QUADS);
    glVertex3f(-halfWidth, 0.0f, endHalfHeight);
    glVertex3f(-halfWidth, 0.0f, -endHalfHeight);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, middleHeight);
    glVertex3f(0.0f, 0.0f, middleHeight);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(halfWidth, 0.0f, -endHalfHeight);
    glVertex3f(halfWidth, 0.0f, endHalfHeight);
    glEnd();
}

void drawCartoonFace(int expression)
{
    drawCartoonFaceShaped(&facePartFlags, cartoonExpressionFromList(expression));
}

void drawCartoonFaceShaped(const FacePartFlags *parts, CartoonExpression shape)
{
    const float headRadius = 10.0f;
    const float segmentsPerUnit = 12.0f;
    const int headSegments = (int)(segmentsPerUnit * headRadius);
    const int eyeSegments = (int)(segmentsPerUnit * headRadius / 8.0f);
    const float R = headRadius;

    // Face frame: +z up the face, -y towards the viewer.
    glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);

    if (parts->head == 1) {
        glColor3f(1.0f, 0.8f, 0.8f);
        glutSolidSphere(R, headSegments, headSegments);
        GLUquadric *quadric = gluNewQuadric();
        gluCylinder(quadric, R, (float)(R + 0.1), R, headSegments, headSegments);
        gluDeleteQuadric(quadric);
        // Kept: the other parts sit relative to the crown when the head is on.
        glTranslatef(0.0f, 0.0f, R);
        glColor3f(0.2f, 0.2f, 0.9f);
        glutSolidSphere(R, headSegments, headSegments);
    }

    if (parts->eyes == 1) {
        glColor3f(0.1f, 0.1f, 0.1f);
        glTranslatef(0.0f, -R, -R / 4.0f);
        glTranslatef(R / 4.0f, 0.0f, 0.0f);
        glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
        glutSolidTorus(R / 16.0f, R / 8.0f, eyeSegments, eyeSegments);
        glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
        glTranslatef(-R / 2.0f, 0.0f, 0.0f);
        glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
        glutSolidTorus(R / 16.0f, R / 8.0f, eyeSegments, eyeSegments);
        glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
        glTranslatef(R / 4.0f, 0.0f, 0.0f);
        glTranslatef(0.0f, R, R / 4.0f);
    }

    if (parts->mouth == 1) {
        glColor3f(1.0f, 1.0f, 1.0f);
        glTranslatef(0.0f, (float)(-1.1 * R), -R);
        glBegin(GL_QUADS);
        drawMouthQuads(shape.mouthCurve, shape.mouthOpen);
        glEnd();
        glTranslatef(0.0f, (float)(1.1 * R), R);
    }

    if (parts->eyebrows == 1) {
        float raise = (float)(shape.browRaise / 100.0 * R);
        glColor3f(0.2f, 0.1f, 0.0f);
        glTranslatef(0.0f, -R, R / 8.0f);
        glTranslatef(R / 4.0f, 0.0f, 0.0f);
        glTranslatef(0.0f, 0.0f, raise);
        glRotatef(shape.browAngle, 0.0f, 1.0f, 0.0f);
        drawEyebrowQuads(R);
        glRotatef(-shape.browAngle, 0.0f, 1.0f, 0.0f);
        glTranslatef(-R / 2.0f, 0.0f, 0.0f);
        glRotatef(-shape.browAngle, 0.0f, 1.0f, 0.0f);
        drawEyebrowQuads(R);
        glRotatef(shape.browAngle, 0.0f, 1.0f, 0.0f);
        glTranslatef(0.0f, 0.0f, -raise);
        glTranslatef(R / 4.0f, 0.0f, 0.0f);
        glTranslatef(0.0f, R, -R / 8.0f);
    }

    glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
}
