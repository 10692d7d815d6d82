// Marker interior families. Blocks put ink anywhere, right up to the
// border; glyphs are round-stroked letters and digits drawn from a small
// line font; pictures are smooth grey fields with no edges at all. Members
// are drawn from a seeded generator, so a seed always gives the same set.
#include "families.h"

#include "designs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace {

// Makes square grey images to serve as marker interiors, one byte a pixel, 0 for ink and 255 for
// paper. The seed sets up an engine local to the call, and that engine is handed by reference to
// one of three generators, so the order in which a generator draws its numbers is part of what a
// seed means: moving or adding a draw changes its members. Single members go through one
// dispatcher; the set builder calls that dispatcher with seeds of its own and keeps the candidates
// that pass the correlation limits. Fenlow's own designs bypass the engine and come from
// markerInterior. The names are indexed by family number, so their order must follow the enum.
const char *const kFamilyNames[MARKER_FAMILY_COUNT] = {"ours", "blocks", "glyphs", "pictures"};

double uniform(std::mt19937 &g, double a, double b) { return std::uniform_real_distribution<double>(a, b)(g); }

// ------------------------------------------------------------------ blocks

std::vector<unsigned char> blocksMember(std::mt19937 &g, int size)
{
    // g() % 3 is 0, 1 or 2, so the grid has 4, 5 or 6 cells a side.
    const int cells = 4 + static_cast<int>(g() % 3);
    std::vector<int> ink(static_cast<size_t>(cells) * cells);
    const int n = cells * cells;
    // Redraws the whole grid until the ink count fits; after 100 misses the last draw is kept as
    // it is, so the loop ends for any generator state. For 4 x 4 cells the accepted counts are 4
    // to 12, for 5 x 5 they are 6 to 18.
    for (int attempt = 0; attempt < 100; attempt++) {
        int dark = 0;
        // Each cell takes one random bit, and the value just assigned is added to the count.
        for (int &v : ink) dark += v = static_cast<int>(g() & 1);
        if (dark >= n / 4 && dark <= 3 * n / 4) break; // neither almost blank nor almost solid
    }
    std::vector<unsigned char> out(static_cast<size_t>(size) * size);
    // Integer scaling keeps the cell index below `cells` because y and x stay below size. Blocks
    // may differ by a pixel when size is no multiple of cells: 64 pixels over 5 cells gives rows
    // of 13, 13, 13, 13 and 12.
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
            out[static_cast<size_t>(y) * size + x] =
                ink[static_cast<size_t>(y * cells / size) * cells + x * cells / size] ? 0 : 255;
    return out;
}

// ------------------------------------------------------------------ glyphs

// Line font on a 7 x 9 grid (x 0..6, y 0..8, y down): each stroke a string
// of digit pairs "xy" joined by straight lines. Letters that look the same
// turned by 180 degrees (H, I, N, O, S, X, Z) are left out.
struct Glyph {
    char name;
    // Unused places are null and get skipped. In 'A', "083068" runs (0,8) to (3,0) to (6,8), and
    // "1555" is the bar from (1,5) to (5,5).
    const char *strokes[3];
};

const Glyph kGlyphs[] = {
    {'A', {"083068", "1555", nullptr}},
    {'B', {"00085867655404", "0040515344", nullptr}},
    {'C', {"6150100107185867", nullptr, nullptr}},
    {'D', {"00084866624000", nullptr, nullptr}},
    {'E', {"60000868", "0444", nullptr}},
    {'F', {"600008", "0444", nullptr}},
    {'G', {"61501001071858676434", nullptr, nullptr}},
    {'J', {"2060", "505748180706", nullptr}},
    {'K', {"0008", "6005", "2368"}},
    {'L', {"000868", nullptr, nullptr}},
    {'M', {"0800346068", nullptr, nullptr}},
    {'P', {"08005061635404", nullptr, nullptr}},
    {'Q', {"105061675818070110", "3668", nullptr}},
    {'R', {"08005061635404", "3468", nullptr}},
    {'T', {"0060", "3038", nullptr}},
    {'U', {"000718586760", nullptr, nullptr}},
    {'V', {"003860", nullptr, nullptr}},
    {'W', {"0018345860", nullptr, nullptr}},
    {'Y', {"0034", "6034", "3438"}},
    {'2', {"01105061630868", nullptr, nullptr}},
    {'3', {"0110506163546567581807", "2454", nullptr}},
    {'4', {"58500666", nullptr, nullptr}},
    {'5', {"6000045465675808", nullptr, nullptr}},
    {'6', {"50100107185867655404", nullptr, nullptr}},
    {'7', {"006028", nullptr, nullptr}},
    {'9', {"64140301105061675818", nullptr, nullptr}},
};
const int kGlyphCount = static_cast<int>(sizeof kGlyphs / sizeof kGlyphs[0]);

// Centre line of one straight piece of a stroke, in fractions of the interior's side; the width is
// applied only when sampling.
struct Segment {
    double x0, y0, x1, y1;
};

// Projects the point on the line and clamps the projection to the ends, which is what makes the
// stroke ends round: from (0,0)-(1,0) the point (2,0) is 1 away. A segment of no length would
// divide by zero, so it counts as its start point.
double segmentDistance(const Segment &s, double x, double y)
{
    double dx = s.x1 - s.x0, dy = s.y1 - s.y0, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? std::clamp(((x - s.x0) * dx + (y - s.y0) * dy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(x - (s.x0 + t * dx), y - (s.y0 + t * dy));
}

// Segments of glyph `index` in a box at (left, top), w x h, unit coordinates.
void glyphSegments(int index, double left, double top, double w, double h, std::vector<Segment> &out)
{
    for (const char *stroke : kGlyphs[index].strokes) {
        if (stroke == nullptr) continue;
        const size_t points = std::strlen(stroke) / 2;
        // A stroke of n points gives n - 1 segments. The test is written k + 1 < points because
        // points is unsigned, and points - 1 would wrap round for an empty stroke.
        for (size_t k = 0; k + 1 < points; k++) {
            auto at = [&](size_t p, int axis) { return stroke[2 * p + axis] - '0'; };
            out.push_back({left + at(k, 0) / 6.0 * w, top + at(k, 1) / 8.0 * h, left + at(k + 1, 0) / 6.0 * w,
                           top + at(k + 1, 1) / 8.0 * h});
        }
    }
}

std::vector<unsigned char> glyphsMember(std::mt19937 &g, int size)
{
    const double margin = uniform(g, 0.06, 0.14);  // paper between the border and the glyphs
    const double stroke = uniform(g, 0.07, 0.12);  // stroke width, of the interior's side
    const int letters = 1 + static_cast<int>(g() % 2);
    // Half a stroke sticks out past the centre lines on both sides, hence one whole stroke less
    // besides the margins. The result runs from about 0.60 to 0.81.
    const double inner = 1 - 2 * margin - stroke;  // room for the strokes' centre lines
    std::vector<Segment> segs;
    if (letters == 1) {
        double h = inner, w = h * 6 / 8;
        glyphSegments(static_cast<int>(g() % kGlyphCount), 0.5 - w / 2, 0.5 - h / 2, w, h, segs);
    } else {
        // The gap lies between centre lines, so half a stroke of paper remains between the two
        // boxes. With margin 0.1 and stroke 0.1, inner is 0.7, gap 0.15, w 0.275 and h about
        // 0.477: letters are stretched by 1.3 over the font's 6 to 8 shape unless inner limits
        // them.
        double gap = 1.5 * stroke, w = (inner - gap) / 2, h = std::min(inner, w * 8 / 6 * 1.3);
        // The two draws are separate initialisers, so first is drawn before second; both may pick
        // the same glyph.
        int first = static_cast<int>(g() % kGlyphCount), second = static_cast<int>(g() % kGlyphCount);
        glyphSegments(first, 0.5 - w - gap / 2, 0.5 - h / 2, w, h, segs);
        glyphSegments(second, 0.5 + gap / 2, 0.5 - h / 2, w, h, segs);
    }
    // 4 x 4 samples a pixel, so stroke edges are smooth greys
    const int ss = 4;
    std::vector<unsigned char> out(static_cast<size_t>(size) * size);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            int inked = 0;
            for (int sy = 0; sy < ss; sy++)
                for (int sx = 0; sx < ss; sx++) {
                    double u = (x + (sx + 0.5) / ss) / size, v = (y + (sy + 0.5) / ss) / size;
                    // A sample counts once however many strokes cover it, so crossings and joints
                    // are no darker than a plain stroke.
                    for (const Segment &s : segs)
                        if (segmentDistance(s, u, v) <= stroke / 2) {
                            inked++;
                            break;
                        }
                }
            // Rounded to the nearest grey: no samples inked gives 255, 8 of 16 gives 127, all 16
            // give 0.
            out[static_cast<size_t>(y) * size + x] = static_cast<unsigned char>(255 - (255 * inked + ss * ss / 2) / (ss * ss));
        }
    return out;
}

// ------------------------------------------------------------------ pictures

std::vector<unsigned char> picturesMember(std::mt19937 &g, int size)
{
    struct Blob {
        double u, v, sigma, amplitude;
    };
    // Three to six blobs, each adding or taking away brightness. Centres may lie near the edge, so
    // a blob can run off the picture.
    std::vector<Blob> blobs(3 + g() % 4);
    for (Blob &b : blobs) {
        b.u = uniform(g, 0.1, 0.9);
        b.v = uniform(g, 0.1, 0.9);
        b.sigma = uniform(g, 0.08, 0.3);
        b.amplitude = (g() & 1 ? 1 : -1) * uniform(g, 0.5, 1.0);
    }
    const double gu = uniform(g, -1, 1), gv = uniform(g, -1, 1);
    std::vector<double> field(static_cast<size_t>(size) * size);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            double u = (x + 0.5) / size, v = (y + 0.5) / size, f = gu * (u - 0.5) + gv * (v - 0.5);
            for (const Blob &b : blobs)
                f += b.amplitude * std::exp(-((u - b.u) * (u - b.u) + (v - b.v) * (v - b.v)) / (2 * b.sigma * b.sigma));
            field[static_cast<size_t>(y) * size + x] = f;
        }
    // full contrast: the darkest point is ink, the lightest paper
    auto [lo, hi] = std::minmax_element(field.begin(), field.end());
    // The floor on span avoids a division by zero when all values are equal, as for a picture of
    // one pixel, which then comes out as ink.
    const double low = *lo, span = std::max(1e-9, *hi - *lo);
    std::vector<unsigned char> out(field.size());
    for (size_t i = 0; i < field.size(); i++) out[i] = static_cast<unsigned char>(std::lround(255 * (field[i] - low) / span));
    return out;
}

} // namespace

const char *markerFamilyName(int family)
{
    return family >= 0 && family < MARKER_FAMILY_COUNT ? kFamilyNames[family] : nullptr;
}

int markerFamilyByName(const char *name)
{
    // A null name fails the loop condition at once and falls through to -1. The comparison is
    // case-sensitive.
    for (int f = 0; name != nullptr && f < MARKER_FAMILY_COUNT; f++)
        if (std::strcmp(name, kFamilyNames[f]) == 0) return f;
    return -1;
}

std::vector<unsigned char> markerFamilyMember(int family, uint32_t seed, int size)
{
    // The generators divide by size and allocate size * size bytes, so this test has to come
    // before them.
    if (size <= 0) return {};
    std::mt19937 g(seed);
    switch (family) {
    case MARKER_FAMILY_OURS: return markerInterior(static_cast<int>(seed % markerDesignCount()), size);
    case MARKER_FAMILY_BLOCKS: return blocksMember(g, size);
    case MARKER_FAMILY_GLYPHS: return glyphsMember(g, size);
    case MARKER_FAMILY_PICTURES: return picturesMember(g, size);
    default: return {};
    }
}

std::vector<std::vector<unsigned char>> markerFamilyMembers(int family, int count, uint32_t seed, int size,
                                                            double maxCorrelation)
{
    std::vector<std::vector<unsigned char>> members;
    if (family < 0 || family >= MARKER_FAMILY_COUNT || size <= 0 || count <= 0) return members;
    if (family == MARKER_FAMILY_OURS) {
        // seed and maxCorrelation play no part here: the designs are returned without a
        // correlation check.
        for (int role = 0; role < std::min(count, markerDesignCount()); role++) members.push_back(markerInterior(role, size));
        return members;
    }
    // Distinctness is judged on 16 x 16 pattern cells, as the tracker sees it.
    const int checkSize = std::max(size, 64);
    std::mt19937 seeds(seed);
    std::vector<std::vector<unsigned char>> cells;
    double limit = maxCorrelation;
    int skipped = 0;
    while (static_cast<int>(members.size()) < count) {
        // One seed is taken per candidate, whatever count is, which keeps shorter sets a prefix of
        // longer ones.
        const uint32_t s = seeds();
        std::vector<unsigned char> check = markerFamilyMember(family, s, checkSize);
        std::vector<unsigned char> c = markerCellsFromInterior(check, checkSize);
        bool distinct = markerCellsSelfCorrelation(c) <= limit;
        // Stops at the first kept member that is too similar; a candidate that already failed
        // against itself skips the loop.
        for (size_t k = 0; distinct && k < cells.size(); k++)
            distinct = markerCellsBestCorrelation(c, cells[k]) <= limit;
        if (!distinct) {
            // Counts rejections in a row. An accepted member resets the count but not the limit,
            // so once eased from 0.7 to 0.75 it stays there for the rest of the set.
            if (++skipped >= 200) {
                limit += 0.05;
                skipped = 0;
            }
            continue;
        }
        skipped = 0;
        cells.push_back(c);
        members.push_back(checkSize == size ? check : markerFamilyMember(family, s, size));
    }
    return members;
}
