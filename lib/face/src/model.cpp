#include "model.h"

namespace facelib {
namespace {

// One side of the face (the image's left for a face-on face, x < 0) and the
// centre line; the other side is its mirror. Millimetres: eye centres 63
// apart, outer eye corners 90, mouth corners 50; nose tip 25 in front of
// the eyes, cheek outline 60-70 behind them; eye line to mouth 68, to chin
// 112 (adult means of the anthropometric tables, rounded).
const ModelPoint halfFace[] = {
    // cheek and jaw outline, ear to chin
    {0, -71, -4, -68}, {1, -70, -21, -63}, {2, -67, -38, -57}, {3, -63, -55, -50},
    {4, -56, -71, -40}, {5, -46, -84, -28}, {6, -34, -96, -15}, {7, -18, -106, -5}, {8, 0, -112, 0},
    // brow, outer to inner
    {17, -58, 15, -20}, {18, -49, 22, -8}, {19, -38, 25, -1}, {20, -26, 24, 3}, {21, -13, 20, 5},
    // nose: bridge down to tip, then the base
    {27, 0, 2, 8}, {28, 0, -10, 13}, {29, 0, -22, 19}, {30, 0, -36, 25},
    {31, -14, -44, 6}, {32, -7.5, -46, 10}, {33, 0, -47, 13},
    // eye: outer corner, upper lid, inner corner, lower lid
    {36, -45, 1.5, -11}, {37, -37, 5, -3}, {38, -25, 5, -2}, {39, -16, 0, -6}, {40, -25, -4, -2}, {41, -37, -4, -3},
    // mouth, outer line from the corner over the top to the bottom
    {48, -25, -66, -3}, {49, -16, -61, 6}, {50, -7, -58, 10}, {51, 0, -59, 11},
    {57, 0, -77, 9}, {58, -7, -76, 8}, {59, -16, -72, 5},
    // mouth, inner line
    {60, -21, -66, 0}, {61, -7, -66, 7}, {62, 0, -66, 8}, {66, 0, -67, 8}, {67, -7, -67, 7},
};

// Mirror partner of each index of the left half (the 68-point scheme's
// symmetry).
int mirrorOf(int i)
{
    if (i <= 16) return 16 - i;
    if (i <= 26) return 43 - i;                 // brows 17..21 <-> 26..22
    if (i >= 27 && i <= 30) return i;           // nose bridge
    if (i <= 35) return 66 - i;                 // nose base 31..33 <-> 35..33
    if (i == 36) return 45;
    if (i == 37) return 44;
    if (i == 38) return 43;
    if (i == 39) return 42;
    if (i == 40) return 47;
    if (i == 41) return 46;
    if (i <= 54) return 102 - i;                // 48..51 <-> 54..51
    if (i <= 59) return 114 - i;                // 57..59 <-> 57..55
    if (i <= 64) return 124 - i;                // 60..62 <-> 64..62
    return 132 - i;                             // 66,67 <-> 66,65
}

std::vector<ModelPoint> build()
{
    std::vector<ModelPoint> all(68, ModelPoint{-1, 0, 0, 0});
    for (const ModelPoint &p : halfFace) {
        all[p.index] = p;
        int m = mirrorOf(p.index);
        all[m] = ModelPoint{m, -p.x, p.y, p.z};
    }
    // Origin at the midpoint of the two eyes' centres (means of their six
    // points), as the face frame is defined.
    double cx = 0, cy = 0, cz = 0;
    for (int i = 36; i < 48; ++i) {
        cx += all[i].x;
        cy += all[i].y;
        cz += all[i].z;
    }
    for (ModelPoint &p : all) {
        p.x -= cx / 12;
        p.y -= cy / 12;
        p.z -= cz / 12;
    }
    return all;
}

} // namespace

const std::vector<ModelPoint> &faceModel()
{
    static const std::vector<ModelPoint> model = build();
    return model;
}

const std::vector<int> &poseLandmarks()
{
    static const std::vector<int> indices = {0,  1,  2,  14, 15, 16, 27, 28, 29, 30, 31, 32, 33, 34, 35,
                                             36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47};
    return indices;
}

} // namespace facelib
