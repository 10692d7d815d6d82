// OpenGL helper: draws the camera image as background and builds OpenGL
// matrices from camera parameters and marker poses.
#define GL_GLEXT_PROTOTYPES 1
#include <argl/argl.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "intrinsics.h"

namespace {

constexpr int gridCells = 20; // the background is drawn through a 20 x 20 grid

// One grid vertex: where it is drawn (2-D projection units) and the texture
// coordinate of the observed image point it shows.
struct GridVertex {
    float x, y;
    float s, t;
};

} // namespace

struct ARGL_CONTEXT_SETTINGS {
    int drawMode = AR_DRAW_BY_TEXTURE_MAPPING;
    int texmapMode = AR_DRAW_TEXTURE_FULL_IMAGE;
    int distortionCompensation = 1;

    // The background texture: one name for the life of the context; its
    // storage is (re)allocated only when the image size changes.
    GLuint texture = 0;
    int textureWidth = 0;  // allocated size in texels
    int textureHeight = 0;
    int imageWidth = 0;    // image size the storage was allocated for
    int imageHeight = 0;
    bool npotTextures = false;

    // Grid cached per (camera parameters, texture size, mode).
    std::vector<GridVertex> grid;
    bool gridValid = false;
    ARParam gridParam{};
    int gridTexmapMode = -1;
    int gridCompensation = -1;
    int gridTextureWidth = 0;
    int gridTextureHeight = 0;
};

namespace {

bool hasExtension(const char *name)
{
    const char *all = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    if (all != nullptr) {
        const size_t len = std::strlen(name);
        for (const char *p = std::strstr(all, name); p != nullptr; p = std::strstr(p + 1, name)) {
            if ((p == all || p[-1] == ' ') && (p[len] == ' ' || p[len] == '\0'))
                return true;
        }
        return false;
    }
    // Core profiles list extensions one by one.
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const char *e = reinterpret_cast<const char *>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (e != nullptr && std::strcmp(e, name) == 0)
            return true;
    }
    return false;
}

bool npotSupported()
{
    const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    if (version != nullptr && version[0] >= '2' && version[0] <= '9')
        return true;
    return hasExtension("GL_ARB_texture_non_power_of_two");
}

// Whether the current context's OpenGL version is at least major.minor;
// false without a current context.
bool versionAtLeast(int major, int minor)
{
    const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    int haveMajor = 0;
    int haveMinor = 0;
    if (version == nullptr || std::sscanf(version, "%d.%d", &haveMajor, &haveMinor) != 2)
        return false;
    return haveMajor > major || (haveMajor == major && haveMinor >= minor);
}

int nextPowerOfTwo(int n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Makes sure the texture exists and has storage for an image of the given
// size; the texture name never changes once created.
void prepareTexture(ARGL_CONTEXT_SETTINGS *ctx, int width, int height)
{
    if (ctx->texture == 0)
        glGenTextures(1, &ctx->texture);
    glBindTexture(GL_TEXTURE_2D, ctx->texture);
    if (ctx->imageWidth == width && ctx->imageHeight == height)
        return;
    ctx->imageWidth = width;
    ctx->imageHeight = height;
    ctx->textureWidth = ctx->npotTextures ? width : nextPowerOfTwo(width);
    ctx->textureHeight = ctx->npotTextures ? height : nextPowerOfTwo(height);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, ctx->textureWidth, ctx->textureHeight, 0, GL_BGR,
                 GL_UNSIGNED_BYTE, nullptr);
    ctx->gridValid = false;
}

// Grid vertices: observed image points on a regular 20 x 20 grid, drawn at
// their ideal (undistorted) positions. Pixel centre u lies at 2-D x =
// u * W / (W - 1) and row v at y = (H - 1 - v) * H / (H - 1), which is where
// the projection of arglCameraFrustumRH puts the same ideal point.
void buildGrid(ARGL_CONTEXT_SETTINGS *ctx, const ARParam *cparam)
{
    const double w = cparam->xsize;
    const double h = cparam->ysize;
    const bool half = ctx->texmapMode == AR_DRAW_TEXTURE_HALF_IMAGE;
    ctx->grid.resize(static_cast<size_t>((gridCells + 1) * (gridCells + 1)));
    for (int j = 0; j <= gridCells; ++j) {
        // Observed rows from the top edge (-0.5) to the bottom edge (H - 0.5).
        const double oy = -0.5 + h * j / gridCells;
        for (int i = 0; i <= gridCells; ++i) {
            const double ox = -0.5 + w * i / gridCells;
            double ix = ox;
            double iy = oy;
            if (ctx->distortionCompensation)
                arParamObserv2Ideal(cparam->dist_factor, ox, oy, &ix, &iy);
            GridVertex &v = ctx->grid[static_cast<size_t>(j * (gridCells + 1) + i)];
            v.x = static_cast<float>(w > 1 ? ix * w / (w - 1) : ix);
            v.y = static_cast<float>(h > 1 ? (h - 1 - iy) * h / (h - 1) : h - iy);
            v.s = static_cast<float>((ox + 0.5) / ctx->textureWidth);
            // Half image: texture row k holds image row 2k.
            v.t = static_cast<float>((half ? oy / 2 + 0.5 : oy + 0.5) / ctx->textureHeight);
        }
    }
    ctx->gridParam = *cparam;
    ctx->gridTexmapMode = ctx->texmapMode;
    ctx->gridCompensation = ctx->distortionCompensation;
    ctx->gridTextureWidth = ctx->textureWidth;
    ctx->gridTextureHeight = ctx->textureHeight;
    ctx->gridValid = true;
}

bool gridCurrent(const ARGL_CONTEXT_SETTINGS *ctx, const ARParam *cparam)
{
    return ctx->gridValid && ctx->gridTexmapMode == ctx->texmapMode &&
           ctx->gridCompensation == ctx->distortionCompensation &&
           ctx->gridTextureWidth == ctx->textureWidth && ctx->gridTextureHeight == ctx->textureHeight &&
           std::memcmp(&ctx->gridParam, cparam, sizeof(ARParam)) == 0;
}

void drawByPixels(const ARUint8 *image, const ARParam *cparam, const GLint viewport[4])
{
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    // Rows go downwards from the viewport's top-left corner; a window raster
    // position is never clipped.
    glPixelZoom(static_cast<GLfloat>(static_cast<double>(viewport[2]) / cparam->xsize),
                static_cast<GLfloat>(-static_cast<double>(viewport[3]) / cparam->ysize));
    glWindowPos2i(viewport[0], viewport[1] + viewport[3]);
    glDrawPixels(cparam->xsize, cparam->ysize, GL_BGR, GL_UNSIGNED_BYTE, image);
}

void drawByTexture(const ARUint8 *image, const ARParam *cparam, ARGL_CONTEXT_SETTINGS *ctx)
{
    const int w = cparam->xsize;
    const int h = cparam->ysize;
    const bool half = ctx->texmapMode == AR_DRAW_TEXTURE_HALF_IMAGE;
    prepareTexture(ctx, w, h);
    if (!gridCurrent(ctx, cparam))
        buildGrid(ctx, cparam);

    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    // Half image: rows 0, 2, 4, ... (every other row, by doubling the row
    // length).
    const int rowLength = half ? 2 * w : w;
    const int rows = half ? (h + 1) / 2 : h;
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, rows, GL_BGR, GL_UNSIGNED_BYTE, image);
    // Repeat the last row and column next to the image so that filtering at
    // its edges never blends in texels of an earlier frame or mode.
    const ARUint8 *lastRow = image + static_cast<size_t>(rows - 1) * rowLength * 3;
    if (rows < ctx->textureHeight)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, rows, w, 1, GL_BGR, GL_UNSIGNED_BYTE, lastRow);
    if (w < ctx->textureWidth) {
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, w - 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, w, 0, 1, rows, GL_BGR, GL_UNSIGNED_BYTE, image);
        if (rows < ctx->textureHeight)
            glTexSubImage2D(GL_TEXTURE_2D, 0, w, rows, 1, 1, GL_BGR, GL_UNSIGNED_BYTE, lastRow);
    }

    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    const GridVertex *g = ctx->grid.data();
    for (int j = 0; j < gridCells; ++j) {
        glBegin(GL_QUAD_STRIP);
        for (int i = 0; i <= gridCells; ++i) {
            const GridVertex &a = g[j * (gridCells + 1) + i];
            const GridVertex &b = g[(j + 1) * (gridCells + 1) + i];
            glTexCoord2f(a.s, a.t);
            glVertex2f(a.x, a.y);
            glTexCoord2f(b.s, b.t);
            glVertex2f(b.x, b.y);
        }
        glEnd();
    }
}

} // namespace

extern "C" ARGL_CONTEXT_SETTINGS_REF arglSetupForCurrentContext(void)
{
    if (!versionAtLeast(1, 4)) // no current context, or too old to draw with
        return nullptr;
    auto *ctx = new (std::nothrow) ARGL_CONTEXT_SETTINGS;
    if (ctx == nullptr)
        return nullptr;
    ctx->npotTextures = npotSupported();
    return ctx;
}

extern "C" void arglCleanup(ARGL_CONTEXT_SETTINGS_REF contextSettings)
{
    if (contextSettings == nullptr)
        return;
    if (contextSettings->texture != 0)
        glDeleteTextures(1, &contextSettings->texture);
    delete contextSettings;
}

extern "C" void arglDispImage(ARUint8 *image, const ARParam *cparam, double zoom,
                              ARGL_CONTEXT_SETTINGS_REF contextSettings)
{
    (void)zoom; // the image always fills the current viewport
    if (image == nullptr || cparam == nullptr || contextSettings == nullptr)
        return;
    if (arDebug == 1) {
        image = arImage;
        if (image == nullptr)
            return;
    }
    if (cparam->xsize <= 0 || cparam->ysize <= 0)
        return;

    GLdouble projection[16];
    GLdouble modelview[16];
    GLdouble textureMatrix[16];
    GLint viewport[4];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    glGetDoublev(GL_TEXTURE_MATRIX, textureMatrix);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_DEPTH_BUFFER_BIT | GL_PIXEL_MODE_BIT |
                 GL_CURRENT_BIT | GL_POLYGON_BIT);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);

    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_FOG);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, cparam->xsize, 0.0, cparam->ysize, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    if (contextSettings->drawMode == AR_DRAW_BY_GL_DRAW_PIXELS)
        drawByPixels(image, cparam, viewport);
    else
        drawByTexture(image, cparam, contextSettings);

    glPopClientAttrib();
    glPopAttrib();
    glDisable(GL_TEXTURE_2D);
    glMatrixMode(GL_TEXTURE);
    glLoadMatrixd(textureMatrix);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(modelview);
}

extern "C" void arglCameraFrustumRH(const ARParam *cparam, double focalmin, double focalmax,
                                    double m_projection[16])
{
    double k[3][3];
    arglIntrinsics(cparam->mat, k);
    const double w = cparam->xsize - 1;
    const double h = cparam->ysize - 1;
    for (int i = 0; i < 16; ++i)
        m_projection[i] = 0.0;
    m_projection[0] = 2.0 * k[0][0] / w;
    // OpenGL's y points up while image rows go down: the skew term changes sign.
    m_projection[4] = -2.0 * k[0][1] / w;
    m_projection[8] = 1.0 - 2.0 * k[0][2] / w;
    m_projection[5] = 2.0 * k[1][1] / h;
    m_projection[9] = 2.0 * k[1][2] / h - 1.0;
    m_projection[10] = (focalmax + focalmin) / (focalmin - focalmax);
    m_projection[14] = 2.0 * focalmax * focalmin / (focalmin - focalmax);
    m_projection[11] = -1.0;
}

extern "C" void arglCameraViewRH(double para[3][4], double m_modelview[16], double scale)
{
    for (int c = 0; c < 4; ++c) {
        m_modelview[4 * c + 0] = para[0][c];
        m_modelview[4 * c + 1] = -para[1][c];
        m_modelview[4 * c + 2] = -para[2][c];
        m_modelview[4 * c + 3] = 0.0;
    }
    m_modelview[15] = 1.0;
    if (scale != 0.0) {
        m_modelview[12] *= scale;
        m_modelview[13] *= scale;
        m_modelview[14] *= scale;
    }
}

extern "C" void arglDrawModeSet(ARGL_CONTEXT_SETTINGS_REF contextSettings, int mode)
{
    if (contextSettings != nullptr && (mode == AR_DRAW_BY_GL_DRAW_PIXELS || mode == AR_DRAW_BY_TEXTURE_MAPPING))
        contextSettings->drawMode = mode;
}

extern "C" int arglDrawModeGet(ARGL_CONTEXT_SETTINGS_REF contextSettings)
{
    return contextSettings != nullptr ? contextSettings->drawMode : -1;
}

extern "C" void arglTexmapModeSet(ARGL_CONTEXT_SETTINGS_REF contextSettings, int mode)
{
    if (contextSettings != nullptr && (mode == AR_DRAW_TEXTURE_FULL_IMAGE || mode == AR_DRAW_TEXTURE_HALF_IMAGE))
        contextSettings->texmapMode = mode;
}

extern "C" int arglTexmapModeGet(ARGL_CONTEXT_SETTINGS_REF contextSettings)
{
    return contextSettings != nullptr ? contextSettings->texmapMode : -1;
}

extern "C" void arglDistortionCompensationSet(ARGL_CONTEXT_SETTINGS_REF contextSettings, int enable)
{
    if (contextSettings != nullptr && (enable == 0 || enable == 1))
        contextSettings->distortionCompensation = enable;
}

extern "C" int arglDistortionCompensationGet(ARGL_CONTEXT_SETTINGS_REF contextSettings)
{
    return contextSettings != nullptr ? contextSettings->distortionCompensation : -1;
}
