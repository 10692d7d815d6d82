// Cartoon face: head, eye rings, mouth and eyebrows, each shown while its
// part flag is set; the expression bends the mouth and moves the eyebrows.
#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glut.h>

#include "mask/mask.h"

struct ExpressionShape {
    float browAngle;  // degrees; positive raises the inner ends
    float browRaise;  // hundredths of the head radius
    float mouthCurve; // mouth corners up (+) or down (-)
};

// Rows by expression id (Sad, Angry, Happy, Neutral), then the fall-back.
static const ExpressionShape expressionShapes[5] = {
    {20.0f, -10.0f, -1.0f},
    {-10.0f, -10.0f, -1.0f},
    {0.0f, 10.0f, 1.0f},
    {0.0f, 0.0f, 0.0f},
    {10.0f, 10.0f, 0.0f},
};

static ExpressionShape expressionShape(int expression)
{
    if (expression >= 0 && expression <= 3) {
        return expressionShapes[expression];
    }
    return expressionShapes[4];
}

static void drawMouthQuads(float curve)
{
    float corner = (float)(curve + 1.0);
    // Teeth: the first three quads.
    glVertex3f(-4.0f, 0.0f, corner); glVertex3f(-1.0f, 0.0f, 0.0f); glVertex3f(-1.0f, 0.0f, 1.0f); glVertex3f(-4.0f, 0.0f, corner);
    glVertex3f(-1.0f, 0.0f, 0.0f); glVertex3f(1.0f, 0.0f, 0.0f); glVertex3f(1.0f, 0.0f, 1.0f); glVertex3f(-1.0f, 0.0f, 1.0f);
    glVertex3f(4.0f, 0.0f, corner); glVertex3f(1.0f, 0.0f, 0.0f); glVertex3f(1.0f, 0.0f, 1.0f); glVertex3f(4.0f, 0.0f, corner);
    // Lips: the last six.
    glColor3f(0.7f, 0.3f, 0.3f);
    glVertex3f(-4.0f, 0.0f, corner); glVertex3f(-1.0f, 0.0f, 1.0f); glVertex3f(-1.0f, 0.0f, 2.0f); glVertex3f(-4.0f, 0.0f, corner);
    glVertex3f(-4.0f, 0.0f, corner); glVertex3f(-1.0f, 0.0f, -1.0f); glVertex3f(-1.0f, 0.0f, 0.0f); glVertex3f(-4.0f, 0.0f, corner);
    glVertex3f(-1.0f, 0.0f, 1.0f); glVertex3f(1.0f, 0.0f, 1.0f); glVertex3f(1.0f, 0.0f, 2.0f); glVertex3f(-1.0f, 0.0f, 2.0f);
    glVertex3f(-1.0f, 0.0f, 0.0f); glVertex3f(1.0f, 0.0f, 0.0f); glVertex3f(1.0f, 0.0f, -1.0f); glVertex3f(-1.0f, 0.0f, -1.0f);
    glVertex3f(4.0f, 0.0f, corner); glVertex3f(1.0f, 0.0f, 1.0f); glVertex3f(1.0f, 0.0f, 2.0f); glVertex3f(4.0f, 0.0f, corner);
    glVertex3f(4.0f, 0.0f, corner); glVertex3f(1.0f, 0.0f, 0.0f); glVertex3f(1.0f, 0.0f, -1.0f); glVertex3f(4.0f, 0.0f, corner);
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
    const float headRadius = 10.0f;
    const float segmentsPerUnit = 12.0f;
    const int headSegments = (int)(segmentsPerUnit * headRadius);
    const int eyeSegments = (int)(segmentsPerUnit * headRadius / 8.0f);
    const float R = headRadius;

    ExpressionShape shape = expressionShape(expression);

    // Face frame: +z up the face, -y towards the viewer.
    glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);

    if (facePartFlags.head == 1) {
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

    if (facePartFlags.eyes == 1) {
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

    if (facePartFlags.mouth == 1) {
        glColor3f(1.0f, 1.0f, 1.0f);
        glTranslatef(0.0f, (float)(-1.1 * R), -R);
        glBegin(GL_QUADS);
        drawMouthQuads(shape.mouthCurve);
        glEnd();
        glTranslatef(0.0f, (float)(1.1 * R), R);
    }

    if (facePartFlags.eyebrows == 1) {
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
