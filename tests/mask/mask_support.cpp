/*
 * Gives the mask tests a live GL window and turns what drawing code emits into plain vertex lists
 * that can be compared with numbers. The GL helpers that open or configure the window go through
 * one lazy initialiser, and captures run in feedback mode, so no pixels are needed. A capture
 * yields primitives, which are then flattened and searched by colour or position. The rest handles
 * scratch files and heap readings for leak checks.
 */
#include "mask_support.h"

#include <malloc.h>
#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <GL/glut.h>
#include <gtest/gtest.h>

#include "panel/panel.h"

// GLUT numbers windows from 1, so 0 means not created yet.
static int maskWindow = 0;

void ensureMaskWindow(void)
{
    // glutInit may run only once per process, so the tests share this one window.
    if (maskWindow == 0) {
        int argc = 1;
        char name[] = "mask_test";
        char *argv[] = {name, NULL};
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_DEPTH);
        glutInitWindowSize(400, 500);
        maskWindow = glutCreateWindow("mask test");
        buildControlPanel(maskWindow);
    }
    glutSetWindow(maskWindow);
}

void setPanel(int mode, int relief, bool announce)
{
    ensureMaskWindow();
    modeLive = mode;
    reliefLive = relief;
    // Copies the live variables into the controls. This runs no control callbacks, so the reaction
    // to a mode change is called separately below.
    GLUI_Master.sync_live_all();
    if (announce) {
        refreshExpressionList();
    }
    glutSetWindow(maskWindow);
}

// Vertex count of the fixed-size tokens. Polygons carry their own count and are handled by the
// caller; an unknown token counts as 0 vertices.
static size_t verticesOfToken(GLfloat token)
{
    switch ((GLint)token) {
    case GL_POINT_TOKEN:
    case GL_BITMAP_TOKEN:
    case GL_DRAW_PIXEL_TOKEN:
    case GL_COPY_PIXEL_TOKEN:
        return 1;
    case GL_LINE_TOKEN:
    case GL_LINE_RESET_TOKEN:
        return 2;
    default:
        return 0;
    }
}

std::vector<FeedbackPolygon> captureFeedback(const std::function<void()> &draw)
{
    ensureMaskWindow();
    const int floatsPerVertex = 11;
    std::vector<FeedbackPolygon> polygons;
    // Starts with 1,048,576 floats and quadruples after an overflow. Each retry runs `draw` again,
    // so its side effects may happen more than once.
    for (size_t size = 1 << 20;; size *= 4) {
        std::vector<GLfloat> buffer(size);
        glPushAttrib(GL_VIEWPORT_BIT);
        glViewport(0, 0, 200, 200);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glOrtho(-100, 100, -100, 100, -100, 100);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        // The buffer must be set before feedback mode is entered; GL rejects the call afterwards.
        glFeedbackBuffer((GLsizei)size, GL_3D_COLOR_TEXTURE, buffer.data());
        glRenderMode(GL_FEEDBACK);
        draw();
        // Leaving feedback mode returns the number of floats written, or a negative value on
        // overflow. The matrices and viewport are restored before that is checked, so a retry
        // starts from the same state.
        GLint count = glRenderMode(GL_RENDER);
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glPopAttrib();
        if (count < 0) {
            continue;
        }
        size_t k = 0;
        while (k < (size_t)count) {
            GLfloat token = buffer[k++];
            size_t n;
            if ((GLint)token == GL_POLYGON_TOKEN) {
                n = (size_t)buffer[k++];
            } else if ((GLint)token == GL_PASS_THROUGH_TOKEN) {
                k++;
                continue;
            } else {
                n = verticesOfToken(token);
            }
            FeedbackPolygon polygon;
            for (size_t v = 0; v < n; v++, k += floatsPerVertex) {
                const GLfloat *f = &buffer[k];
                // Undoes the projection: z = 18.2 arrives as depth 0.409, and (0.5 - 0.409) * 200
                // is 18.2 again. The last two of the 11 floats, texture r and q, are dropped.
                polygon.push_back(FeedbackVertex{f[0] - 100.0f, f[1] - 100.0f, (0.5f - f[2]) * 200.0f,
                                                 f[3], f[4], f[5], f[6], f[7], f[8]});
            }
            polygons.push_back(polygon);
        }
        return polygons;
    }
}

std::vector<FeedbackVertex> allVertices(const std::vector<FeedbackPolygon> &polygons)
{
    std::vector<FeedbackVertex> vertices;
    for (const FeedbackPolygon &polygon : polygons) {
        vertices.insert(vertices.end(), polygon.begin(), polygon.end());
    }
    return vertices;
}

std::vector<FeedbackVertex> verticesOfColour(const std::vector<FeedbackVertex> &vertices, float r,
                                             float g, float b)
{
    std::vector<FeedbackVertex> found;
    for (const FeedbackVertex &v : vertices) {
        if (fabsf(v.r - r) < 1e-3f && fabsf(v.g - g) < 1e-3f && fabsf(v.b - b) < 1e-3f) {
            found.push_back(v);
        }
    }
    return found;
}

bool hasVertexNear(const std::vector<FeedbackVertex> &vertices, float x, float y, float z, float tolerance)
{
    for (const FeedbackVertex &v : vertices) {
        // Each axis is compared on its own, so the tolerance spans a box, not a sphere.
        if (fabsf(v.x - x) <= tolerance && fabsf(v.y - y) <= tolerance && fabsf(v.z - z) <= tolerance) {
            return true;
        }
    }
    return false;
}

std::vector<float> modelViewMatrix(void)
{
    std::vector<float> m(16);
    glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
    return m;
}

std::string scratchDirectory(const std::string &name)
{
    std::string path = std::string(FENLOW_BINARY_DIR) + "/tests/mask/scratch";
    // mkdir creates one level at a time, so the parent comes first. Results are ignored: an
    // existing directory is reused with its files.
    mkdir(path.c_str(), 0755);
    path += "/" + name;
    mkdir(path.c_str(), 0755);
    return path;
}

void writeBytes(const std::string &path, const std::vector<unsigned char> &bytes)
{
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    if (!bytes.empty()) {
        // Written as one item, so success is 1; an empty vector would give 0 and is skipped above.
        ASSERT_EQ(fwrite(bytes.data(), bytes.size(), 1, file), 1u);
    }
    fclose(file);
}

std::vector<unsigned char> readBytes(const std::string &path)
{
    std::vector<unsigned char> bytes;
    FILE *file = fopen(path.c_str(), "rb");
    // A missing file and an empty one both give an empty vector.
    if (file == NULL) {
        return bytes;
    }
    // An int keeps EOF distinct from a 0xFF byte.
    int c;
    while ((c = fgetc(file)) != EOF) {
        bytes.push_back((unsigned char)c);
    }
    fclose(file);
    return bytes;
}

size_t heapInUse(void)
{
    struct mallinfo2 info = mallinfo2();
    // Large blocks may be mapped outside the arena, so both figures are added.
    return info.uordblks + info.hblkhd;
}

void settleGl(void)
{
    glFinish();
    glutSwapBuffers();
    glFinish();
}
