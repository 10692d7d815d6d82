// Cartoon face: each part's geometry and colour in the marker frame, the
// placements that depend on the head, every expression and the fall-back,
// the matrix and colour left behind, and no quadric or memory kept.
#include <dlfcn.h>
#include <math.h>
#include <string.h>

#include <vector>

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include "mask/mask.h"
#include "mask_support.h"
#include "panel/panel.h"

// Counts the quadrics that are alive, passing the calls on to GLU.
static int quadricsAlive = 0;

// Defined in the test program with C linkage, this takes the place of the library's function of
// the same name, so calls made by the drawing code arrive here first. dlsym with RTLD_NEXT then
// finds the next definition in search order, the real one; a plain call by name would recurse. The
// static keeps the looked-up pointer, so the search runs once.
extern "C" GLUquadric *gluNewQuadric(void)
{
    typedef GLUquadric *(*NewQuadric)(void);
    static NewQuadric real = (NewQuadric)dlsym(RTLD_NEXT, "gluNewQuadric");
    quadricsAlive++;
    return real();
}

// Lowers the count that gluNewQuadric raised, so quadricsAlive is back at 0 once each created
// quadric has been deleted.
extern "C" void gluDeleteQuadric(GLUquadric *quadric)
{
    typedef void (*DeleteQuadric)(GLUquadric *);
    static DeleteQuadric real = (DeleteQuadric)dlsym(RTLD_NEXT, "gluDeleteQuadric");
    quadricsAlive--;
    real(quadric);
}

// One bit per part, so a test can name a combination in one int: headPart | browsPart is 9.
enum { headPart = 1, eyesPart = 2, mouthPart = 4, browsPart = 8 };

// Writes all four global flags, zeros included, so nothing carries over from the case before. The
// flags stay set afterwards, which is why tests end with clearFacePartFlags.
static void setParts(int parts)
{
    facePartFlags.head = (parts & headPart) ? 1 : 0;
    facePartFlags.eyes = (parts & eyesPart) ? 1 : 0;
    facePartFlags.mouth = (parts & mouthPart) ? 1 : 0;
    facePartFlags.eyebrows = (parts & browsPart) ? 1 : 0;
}

// Feedback vertices carry no part name, so the tests tell the parts apart by colour. That works
// because the six colours below differ from each other.
struct Colour {
    float r, g, b;
};
static const Colour skin = {1.0f, 0.8f, 0.8f};
static const Colour crown = {0.2f, 0.2f, 0.9f};
static const Colour eyeRing = {0.1f, 0.1f, 0.1f};
static const Colour teeth = {1.0f, 1.0f, 1.0f};
static const Colour lips = {0.7f, 0.3f, 0.3f};
static const Colour brow = {0.2f, 0.1f, 0.0f};

static std::vector<FeedbackVertex> ofColour(const std::vector<FeedbackVertex> &all, Colour c)
{
    return verticesOfColour(all, c.r, c.g, c.b);
}

// Face-frame point (x, y, z) in the marker frame.
struct Point {
    float x, y, z;
};
// A quarter turn about x: face height z becomes marker y, and face depth y becomes marker z with
// its sign changed. The mouth's plane at face y -11 thus lies at marker z 11.
static Point markerPoint(double x, double y, double z)
{
    return Point{(float)x, (float)z, (float)-y};
}

// Quads 0 to 2 are the teeth, 3 to 8 the lips. Quads that reach a mouth corner at x = +-4 name it
// twice, so they are really triangles.
static std::vector<Point> expectedMouth(float curve, float lift, bool teethPart)
{
    // Height of the mouth corners, the one thing the curve moves. With no lift, curve 1 puts them
    // at marker y -10 + 2 = -8, curve 0 at -9 and curve -1 at -10.
    float c = curve + 1.0f;
    const float quads[9][4][2] = {
        {{-4, c}, {-1, 0}, {-1, 1}, {-4, c}}, {{-1, 0}, {1, 0}, {1, 1}, {-1, 1}},
        {{4, c}, {1, 0}, {1, 1}, {4, c}},     {{-4, c}, {-1, 1}, {-1, 2}, {-4, c}},
        {{-4, c}, {-1, -1}, {-1, 0}, {-4, c}}, {{-1, 1}, {1, 1}, {1, 2}, {-1, 2}},
        {{-1, 0}, {1, 0}, {1, -1}, {-1, -1}}, {{4, c}, {1, 1}, {1, 2}, {4, c}},
        {{4, c}, {1, 0}, {1, -1}, {4, c}},
    };
    std::vector<Point> points;
    for (int q = teethPart ? 0 : 3; q < (teethPart ? 3 : 9); q++) {
        for (int v = 0; v < 4; v++) {
            points.push_back(markerPoint(quads[q][v][0], -11.0, -10.0 + lift + quads[q][v][1]));
        }
    }
    return points;
}

// Two quads per eyebrow, turned about the brow's own centre and then placed at x = +-2.5. A raise
// of 10 moves the centre up by 1, from 1.25 to 2.25.
static std::vector<Point> expectedBrows(float angle, float raise, float lift)
{
    const float local[8][2] = {{-2.5f, 0.3f}, {-2.5f, -0.3f}, {0, 0}, {0, 1},
                               {0, 1},       {0, 0},         {2.5f, -0.3f}, {2.5f, 0.3f}};
    std::vector<Point> points;
    for (int side = 1; side >= -1; side -= 2) {
        // The angle changes sign with the side, so the brows mirror each other. A positive angle
        // lowers both outer ends: at 20 degrees an outer end sinks by 2.5 * sin 20, about 0.86.
        double a = side * angle * M_PI / 180.0;
        double b = raise / 100.0 * 10.0;
        for (const auto &v : local) {
            double x = v[0] * cos(a) + v[1] * sin(a);
            double z = -v[0] * sin(a) + v[1] * cos(a);
            points.push_back(markerPoint(side * 2.5 + x, -10.0, 1.25 + b + lift + z));
        }
    }
    return points;
}

// Every vertex is one of the expected points, and every expected point is drawn.
static void expectSamePoints(const std::vector<FeedbackVertex> &drawn, const std::vector<Point> &expected,
                             const char *what)
{
    // Compares in both directions within 2e-3 per axis, ignoring order and repeats, so shared or
    // doubled corners do no harm. The ASSERT below leaves this helper, not the calling test.
    SCOPED_TRACE(what);
    ASSERT_FALSE(drawn.empty());
    for (const Point &p : expected) {
        EXPECT_TRUE(hasVertexNear(drawn, p.x, p.y, p.z, 2e-3f)) << p.x << " " << p.y << " " << p.z;
    }
    for (const FeedbackVertex &v : drawn) {
        bool known = false;
        for (const Point &p : expected) {
            known = known || (fabsf(v.x - p.x) < 2e-3f && fabsf(v.y - p.y) < 2e-3f && fabsf(v.z - p.z) < 2e-3f);
        }
        EXPECT_TRUE(known) << v.x << " " << v.y << " " << v.z;
    }
}

static void expectHead(const std::vector<FeedbackVertex> &all)
{
    std::vector<FeedbackVertex> skinVertices = ofColour(all, skin);
    std::vector<FeedbackVertex> crownVertices = ofColour(all, crown);
    ASSERT_FALSE(skinVertices.empty());
    ASSERT_FALSE(crownVertices.empty());
    int stray = 0;
    bool cylinderSeen = false;
    for (const FeedbackVertex &v : skinVertices) {
        // Skin covers two shapes: a sphere of radius 10 about the origin, and a cylinder from y 0
        // to 10 whose radius widens from 10 to 10.1. A vertex on neither is a stray.
        bool onSphere = fabsf(sqrtf(v.x * v.x + v.y * v.y + v.z * v.z) - 10.0f) < 2e-3f;
        float radius = sqrtf(v.x * v.x + v.z * v.z);
        bool onCylinder = v.y > -1e-3f && v.y < 10.001f && fabsf(radius - (10.0f + 0.01f * v.y)) < 2e-3f;
        // Without this, skin drawn as a sphere alone would pass. Near y 10 the sphere has shrunk
        // to its pole, so a radius above 10.09 there can come from the cylinder alone.
        cylinderSeen = cylinderSeen || (onCylinder && v.y > 9.99f && radius > 10.09f);
        stray += !(onSphere || onCylinder);
    }
    for (const FeedbackVertex &v : crownVertices) {
        // The crown's sphere has the same radius but its centre is at y 10, the top of the
        // cylinder.
        float dy = v.y - 10.0f;
        stray += fabsf(sqrtf(v.x * v.x + dy * dy + v.z * v.z) - 10.0f) >= 2e-3f;
    }
    EXPECT_EQ(stray, 0);
    EXPECT_TRUE(cylinderSeen); // the top rim, radius 10.1 at marker y 10
}

static void expectEyes(const std::vector<FeedbackVertex> &all, float lift)
{
    std::vector<FeedbackVertex> ring = ofColour(all, eyeRing);
    ASSERT_FALSE(ring.empty());
    int left = 0, right = 0, stray = 0;
    float centreY = -2.5f + lift;
    for (const FeedbackVertex &v : ring) {
        // The sign of x is enough to pick the eye: a ring reaches 1.25 + 0.625 = 1.875 from its
        // centre at 2.5, so its innermost point is still at 0.625.
        float cx = v.x > 0 ? 2.5f : -2.5f;
        (v.x > 0 ? right : left)++;
        float rho = hypotf(v.x - cx, v.y - centreY);
        float axial = v.z - 10.0f;
        // Distance to the circle in the middle of the tube must equal the tube radius. The
        // outermost point, for example, has rho 1.875 and axial 0, giving 1.875 - 1.25 = 0.625.
        stray += fabsf(hypotf(rho - 1.25f, axial) - 0.625f) >= 2e-3f;
    }
    EXPECT_EQ(stray, 0);
    EXPECT_EQ(left, right);
    EXPECT_GT(left, 0);
}

static void expectAbsent(const std::vector<FeedbackVertex> &all, Colour c, const char *what)
{
    EXPECT_TRUE(ofColour(all, c).empty()) << what;
}

TEST(CartoonFace, PartsAloneAndTogether)
{
    ensureMaskWindow();
    const int cases[] = {0,
                         headPart,
                         eyesPart,
                         headPart | eyesPart,
                         mouthPart,
                         headPart | mouthPart,
                         browsPart,
                         mouthPart | browsPart,
                         headPart | browsPart,
                         headPart | eyesPart | mouthPart | browsPart};
    for (int parts : cases) {
        SCOPED_TRACE(parts);
        setParts(parts);
        std::vector<float> matrixAfter;
        std::vector<FeedbackVertex> all = allVertices(captureFeedback([&] {
            drawCartoonFace(expressionNeutral);
            // Read inside the capture, straight after drawing, to see the matrix as the face
            // leaves it.
            matrixAfter = modelViewMatrix();
        }));
        // The head raises the parts drawn with it by 10; without a head they stay at their base
        // height.
        float lift = (parts & headPart) ? 10.0f : 0.0f;
        if (parts & headPart) {
            expectHead(all);
        } else {
            expectAbsent(all, skin, "skin");
            expectAbsent(all, crown, "crown");
        }
        if (parts & eyesPart) {
            expectEyes(all, lift);
        } else {
            expectAbsent(all, eyeRing, "eyes");
        }
        if (parts & mouthPart) {
            expectSamePoints(ofColour(all, teeth), expectedMouth(0, lift, true), "teeth");
            expectSamePoints(ofColour(all, lips), expectedMouth(0, lift, false), "lips");
        } else {
            expectAbsent(all, teeth, "teeth");
            expectAbsent(all, lips, "lips");
        }
        if (parts & browsPart) {
            expectSamePoints(ofColour(all, brow), expectedBrows(0, 0, lift), "eyebrows");
        } else {
            expectAbsent(all, brow, "eyebrows");
        }
        // The colour checks above cover known colours; this also rules out vertices of any other
        // colour.
        if (parts == 0) {
            EXPECT_TRUE(all.empty());
        }
        // Only the head's lift stays: R along the marker's y axis.
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (int k = 0; k < 16; k++) {
            // OpenGL stores matrices by column, so element 13 is the translation along y.
            float expected = identity[k] + (k == 13 ? lift : 0.0f);
            EXPECT_NEAR(matrixAfter[k], expected, 1e-5f) << "element " << k;
        }
    }
}

TEST(CartoonFace, ExpressionsBendMouthAndEyebrows)
{
    ensureMaskWindow();
    const struct {
        int expression;
        float browAngle, browRaise, mouthCurve;
    } table[] = {
        {expressionSad, 20, -10, -1},   {expressionAngry, -10, -10, -1}, {expressionHappy, 0, 10, 1},
        {expressionNeutral, 0, 0, 0},   {4, 10, 10, 0},                  {-1, 10, 10, 0},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.expression);
        setParts(mouthPart | browsPart);
        std::vector<FeedbackVertex> all =
            allVertices(captureFeedback([&] { drawCartoonFace(row.expression); }));
        expectSamePoints(ofColour(all, teeth), expectedMouth(row.mouthCurve, 0, true), "teeth");
        expectSamePoints(ofColour(all, lips), expectedMouth(row.mouthCurve, 0, false), "lips");
        expectSamePoints(ofColour(all, brow), expectedBrows(row.browAngle, row.browRaise, 0), "eyebrows");
        // The eyebrow colour is expected to remain as the current colour after the face is drawn.
        GLfloat colour[4];
        glGetFloatv(GL_CURRENT_COLOR, colour);
        EXPECT_NEAR(colour[0], brow.r, 1e-6f);
        EXPECT_NEAR(colour[1], brow.g, 1e-6f);
        EXPECT_NEAR(colour[2], brow.b, 1e-6f);
    }
}

TEST(CartoonFace, KeepsNoQuadricOrMemory)
{
    ensureMaskWindow();
    setParts(headPart | eyesPart | mouthPart | browsPart);
    glMatrixMode(GL_MODELVIEW);
    // The push and pop are needed because drawing with a head leaves its lift of 10 on the matrix,
    // which would otherwise add up from frame to frame.
    auto frame = [] {
        glPushMatrix();
        drawCartoonFace(expressionHappy);
        glPopMatrix();
    };
    frame();
    EXPECT_EQ(quadricsAlive, 0);
    // Steady state after a first round; a kept quadric (some 48 bytes of
    // heap each) would show over the second.
    for (int k = 0; k < 100; k++) {
        frame();
    }
    settleGl();
    size_t before = heapInUse();
    for (int k = 0; k < 100; k++) {
        frame();
    }
    settleGl();
    EXPECT_EQ(quadricsAlive, 0);
    // The limit allows 1600 bytes over 100 frames; one kept quadric per frame would take about
    // 4800.
    EXPECT_LT(heapInUse(), before + 100 * 16);
    clearFacePartFlags();
}

// The expression values from a wearer's face, at faces that show the list's
// expressions, draw exactly what the list's entries draw; and an open mouth
// drops only the lower lip and the teeth's lower edge.
TEST(CartoonFace, AWearersExpressionAtTheListsValuesDrawsWhatTheListDraws)
{
    ensureMaskWindow();
    setParts(headPart | eyesPart | mouthPart | browsPart);
    const struct {
        int expression;
        double mouthOpen, smile, browLift;
    } faces[] = {
        {expressionSad, 0, 0, 0.5},  // a frown
        {expressionAngry, 0, 0, 0},  // a frown with lowered brows
        {expressionHappy, 0, 1, 1},  // a broad smile with raised brows
        {expressionNeutral, 0, 0.5, 0.5},
    };
    for (const auto &face : faces) {
        SCOPED_TRACE(face.expression);
        const std::vector<FeedbackVertex> listed =
            allVertices(captureFeedback([&] { drawCartoonFace(face.expression); }));
        const CartoonExpression shape = cartoonExpressionFromFace(face.mouthOpen, face.smile, face.browLift);
        const std::vector<FeedbackVertex> worn =
            allVertices(captureFeedback([&] { drawCartoonFaceShaped(&facePartFlags, shape); }));
        // Stops here on unequal counts, since the loop indexes both lists by the same k.
        ASSERT_EQ(worn.size(), listed.size());
        for (size_t k = 0; k < worn.size(); k++) {
            // Compares bytes with no tolerance, so even a difference in the last bit of a
            // coordinate fails.
            ASSERT_EQ(memcmp(&worn[k], &listed[k], sizeof worn[k]), 0) << "vertex " << k;
        }
    }

    setParts(mouthPart);
    std::vector<FeedbackVertex> open = allVertices(
        captureFeedback([&] { drawCartoonFaceShaped(&facePartFlags, cartoonExpressionFromFace(0.5, 0.5, 0.5)); }));
    std::vector<Point> teethOpen = expectedMouth(0, 0, true), lipsOpen = expectedMouth(0, 0, false);
    for (std::vector<Point> *points : {&teethOpen, &lipsOpen}) {
        for (Point &p : *points) {
            // Half open, the mouth drops these points by 1: the teeth's lower edge goes from -10
            // to -11 and the lip's from -11 to -12. The corners and the teeth's upper edge, at -9,
            // stay. The 1e-3 makes the test include points at -10 itself.
            if (p.y < -10.0f + 1e-3f) p.y -= 1.0f;  // at or below the teeth's lower edge
        }
    }
    expectSamePoints(ofColour(open, teeth), teethOpen, "teeth, mouth half open");
    expectSamePoints(ofColour(open, lips), lipsOpen, "lips, mouth half open");
    clearFacePartFlags();
}
