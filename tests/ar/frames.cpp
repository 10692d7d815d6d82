/*
 * Builds synthetic camera images for the marker tests, with the pattern files and true corner
 * positions to check them against. A role number picks an interior, and the same 64 x 64 interior
 * feeds both the pattern file and the drawn texture, so the two agree. Poses and a FrameLook
 * become planes, discs and options for sceneRender, while the truth functions work from the same
 * poses. The shadow and the dimming are multiplied into the finished pixels afterwards. The
 * scratch folder and the textures are function statics that last until the program exits.
 */
#include "frames.h"

#include "designs.h"
#include "scene.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

ARParam testCamera()
{
    return sceneCamera(640, 480, 700.0, 30.0);
}

namespace {

// The folder goes when the test program ends.
struct ScratchFolder {
    std::string path;
    ~ScratchFolder()
    {
        // With an error_code, remove_all reports failure without throwing; an exception leaving a
        // destructor would end the program.
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

std::string scratchDir()
{
    static ScratchFolder dir;
    if (dir.path.empty()) {
        // The process id gives test programs running side by side their own folders, so one that
        // ends does not delete another's files.
        dir.path = std::string(FENLOW_BINARY_DIR) + "/tests/ar/scratch-" + std::to_string(getpid());
        std::filesystem::create_directories(dir.path);
    }
    return dir.path;
}

void freeAllPatterns()
{
    for (int i = 0; i < AR_PATT_NUM_MAX; i++) arFreePatt(i);
}

std::string rolePatternFile(int role)
{
    const std::string path = scratchDir() + "/patt." + std::to_string(role);
    markerPatternWrite(path.c_str(), markerPatternFromInterior(markerInterior(role, 64), 64));
    return path;
}

// Ids follow load order and start at 0 only in an empty table, so call freeAllPatterns between two
// sets.
void loadRolePatterns(const std::vector<int> &roles)
{
    for (int role : roles) arLoadPatt(rolePatternFile(role).c_str());
}

namespace {

// Builds each role's texture on first use. Planes refer to textures by pointer, so these must
// outlive the render.
const SceneTexture &textureFor(int role)
{
    static std::map<int, std::unique_ptr<SceneTexture>> cache;
    auto &slot = cache[role];
    if (!slot) slot.reset(new SceneTexture(sceneMarkerTexture(markerInterior(role, 64), 64)));
    return *slot;
}

} // namespace

std::vector<unsigned char> renderFrame(const ARParam &cam, const std::vector<PlacedMarker> &markers,
                                       const FrameLook &look)
{
    std::vector<ScenePlane> planes;
    for (const PlacedMarker &m : markers) planes.push_back(sceneMarkerPlane(textureFor(m.role), m.pose, m.width));
    if (look.board >= 0) {
        for (const PlacedMarker &m : markers) {
            ScenePlane board;
            std::memcpy(board.pose, m.pose, sizeof(board.pose));
            // Column 2 is the marker's z axis in camera space. For a marker facing the camera at
            // 600 mm, z is (0, 0, -1) and the board lands at 600.5.
            for (int j = 0; j < 3; j++) board.pose[j][3] -= 0.5 * m.pose[j][2]; // half a millimetre behind
            board.width = board.height = look.boardWidth;
            board.value = look.board;
            planes.push_back(board);
        }
    }
    SceneOptions options;
    options.background = look.background;
    options.noiseSigma = look.noise;
    options.blurSigma = look.blur;
    options.gainFrom = look.gainFrom;
    options.gainTo = look.gainTo;
    options.gainAngleDeg = look.gainAngleDeg;
    options.seed = look.seed;
    std::vector<SceneOccluder> occluders;
    for (const Disc &d : look.discs) {
        SceneOccluder o;
        o.x = d.x;
        o.y = d.y;
        o.radius = d.radius;
        o.value = d.value;
        occluders.push_back(o);
    }
    std::vector<unsigned char> image = sceneRender(cam, planes, occluders, options);
    // Runs on the rendered image, so noise and discs darken too. Keep the gain within 0 to 1: the
    // cast keeps only the low eight bits.
    if (look.shadowGain != 1.0) {
        const double a = look.shadowAngleDeg * M_PI / 180, nx = std::cos(a), ny = std::sin(a);
        for (int y = 0; y < cam.ysize; y++) {
            for (int x = 0; x < cam.xsize; x++) {
                // Pixels on the line itself stay lit: at angle 0 with shadowX 320, darkening
                // starts at column 321.
                if (nx * (x - look.shadowX) + ny * (y - look.shadowY) <= 0) continue;
                unsigned char *p = &image[(static_cast<size_t>(y) * cam.xsize + x) * 3];
                for (int c = 0; c < 3; c++) p[c] = static_cast<unsigned char>(std::lround(p[c] * look.shadowGain));
            }
        }
    }
    return image;
}

PlacedMarker placeMarker(const ARParam &cam, int role, double u, double v, double distance, double tiltDeg,
                         double axisDeg, double rollDeg, double width)
{
    PlacedMarker m;
    m.role = role;
    m.width = width;
    scenePoseAt(cam, u, v, distance, tiltDeg, axisDeg, rollDeg, m.pose);
    return m;
}

void truthCornersIdeal(const ARParam &cam, const PlacedMarker &m, double corners[4][2])
{
    sceneMarkerCornersIdeal(cam, m.pose, m.width, corners);
}

void truthCorners(const ARParam &cam, const PlacedMarker &m, double corners[4][2])
{
    sceneMarkerCorners(cam, m.pose, m.width, corners);
}

std::vector<unsigned char> renderThinFramed(const ARParam &cam, int role, const double pose[3][4])
{
    // Shared by all calls and refilled in each; the plane points at it during the render.
    static SceneTexture texture;
    texture.width = texture.height = 128;
    texture.pixels.assign(128 * 128, 215);
    const std::vector<unsigned char> interior = markerInterior(role, 64);
    for (int y = 0; y < 128; y++) {
        for (int x = 0; x < 128; x++) {
            unsigned char &p = texture.pixels[static_cast<size_t>(y) * 128 + x];
            // At 80 mm for 128 texels, the 8-texel frame is 5 mm wide and the 64-texel interior 40
            // mm.
            if (x < 8 || y < 8 || x >= 120 || y >= 120) p = 30;
            if (x >= 32 && x < 96 && y >= 32 && y < 96) {
                p = interior[static_cast<size_t>(y - 32) * 64 + (x - 32)] < 128 ? 30 : 215;
            }
        }
    }
    ScenePlane plane;
    std::memcpy(plane.pose, pose, sizeof(plane.pose));
    plane.width = plane.height = 80;
    plane.texture = &texture;
    SceneOptions options;
    options.background = 140;
    options.noiseSigma = 2;
    options.blurSigma = 0.6;
    return sceneRender(cam, {plane}, {}, options);
}

std::vector<unsigned char> renderDimFrame(const ARParam &cam, const std::vector<PlacedMarker> &markers)
{
    FrameLook look;
    look.background = 215; // a sheet of paper behind them all
    look.blur = 0.8;
    look.noise = 4.0; // 2 grey levels once dimmed
    std::vector<unsigned char> image = renderFrame(cam, markers, look);
    const double reach = std::hypot(0.5 * cam.xsize, 0.5 * cam.ysize);
    for (int y = 0; y < cam.ysize; y++) {
        for (int x = 0; x < cam.xsize; x++) {
            const double r = std::hypot(x - 0.5 * (cam.xsize - 1), y - 0.5 * (cam.ysize - 1)) / reach;
            unsigned char *p = &image[(static_cast<size_t>(y) * cam.xsize + x) * 3];
            // Paper at 215 falls to the threshold of 100 at r of about 0.66, some 264 pixels from
            // the centre at 640 x 480.
            for (int c = 0; c < 3; c++) p[c] = static_cast<unsigned char>(std::lround(p[c] * (0.5 - 0.08 * r * r)));
        }
    }
    return image;
}
