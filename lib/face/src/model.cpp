#include "model.h"

namespace facelib {
namespace {

// One side of the face (the image's left for a face-on face, x < 0) and the
// centre line; the other side is its mirror. Millimetres. x and y are the
// mean places the shape predictor gives on eight face-on studio portraits
// of adults (the face benchmark's), each scaled to eye centres 63 mm apart
// (the adult mean) and the two halves averaged; depth z is set by hand from
// adult anthropometric means: nose tip 25 ahead of the eyes, outer eye
// corners 11 behind, cheek outline 50-70 behind.
const ModelPoint halfFace[] = {
    // cheek and jaw outline, ear to chin
    {0, -69.2, -1.1, -68}, {1, -68, -19.5, -63}, {2, -65.8, -37.5, -57}, {3, -62.5, -55.4, -50},
    {4, -56.6, -72.2, -40}, {5, -46.7, -86.5, -28}, {6, -33.5, -98.2, -15}, {7, -18, -106.8, -5},
    {8, 0, -109.4, 0},
    // brow, outer to inner
    {17, -58.1, 12.7, -20}, {18, -50, 21.9, -8}, {19, -37.4, 25.4, -1}, {20, -24.4, 23.8, 3}, {21, -11.8, 19.2, 5},
    // nose: bridge down to tip, then the base
    {27, 0, 3.9, 8}, {28, 0, -6.8, 13}, {29, 0, -17.1, 19}, {30, 0, -28, 25},
    {31, -13.4, -39, 6}, {32, -6.9, -40.5, 10}, {33, 0, -42, 13},
    // eye: outer corner, upper lid, inner corner, lower lid
    {36, -43.5, -0.3, -11}, {37, -36, 4.5, -3}, {38, -26.9, 4.3, -2},
    {39, -18.6, -1.3, -6}, {40, -27.3, -3.5, -2}, {41, -36.6, -3.7, -3},
    // mouth, outer line from the corner over the top to the bottom
    {48, -25.2, -65.1, -3}, {49, -15.8, -59, 6}, {50, -6.7, -55.7, 10}, {51, 0, -57.5, 11},
    {57, 0, -74.2, 9}, {58, -7.1, -73.7, 8}, {59, -15.9, -71.2, 5},
    // mouth, inner line
    {60, -20.6, -65, 0}, {61, -6.8, -63.1, 7}, {62, 0, -63.6, 8}, {66, 0, -64.2, 8}, {67, -6.8, -63.6, 7},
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
