// Marker designs: each interior is a 7 x 7 grid of blocks inside a one-cell
// paper margin, so that every block covers exactly 2 x 2 of the 16 x 16
// pattern cells and no ink touches the border. Big blocks survive blur and
// distance; each design carries its role's glyph plus an asymmetric mark.
#include "designs.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Two cells per block plus one margin cell at each side make 2 * 7 + 2 = 16, the pattern size.
// interiorInk depends on that sum, so neither number can change alone.
const int kGrid = 7;

// Each row string needs kGrid characters, because interiorInk indexes it without looking at its
// length.
struct Design {
    const char *name;
    const char *role;
    const char *rows[kGrid]; // '#' ink, '.' paper; row 0 at the top
};

// The role number is the index into this table, so the entries must stay in the order of the
// MARKER_ROLE_ values in designs.h.
const Design kDesigns[MARKER_ROLE_COUNT] = {
    {"corvel", "face: corvel",
     {".##.##.",
      "###....",
      "##.....",
      "##.....",
      "##....#",
      ".#####.",
      "......."}},
    {"miradon", "face: miradon",
     {"##...##",
      "###.###",
      "##.#.##",
      "##...##",
      "##...##",
      ".......",
      "####..."}},
    {"sollet", "face: sollet",
     {".#####.",
      "##.....",
      ".####..",
      "....##.",
      "#####..",
      ".......",
      "##....#"}},
    {"head", "head",
     {"..####.",
      ".#....#",
      ".#.#.##",
      ".#....#",
      "..####.",
      "...#...",
      "#.###.."}},
    {"eyes", "eyes",
     {".......",
      "##..##.",
      "##..##.",
      ".......",
      ".......",
      "......#",
      "...####"}},
    {"mouth", "mouth",
     {".......",
      "#.....#",
      "##...##",
      ".#####.",
      "..###..",
      ".......",
      "#......"}},
    {"eyebrows", "eyebrows",
     {"###....",
      "...#.##",
      ".......",
      ".#..###",
      "##.....",
      ".......",
      "##..#.."}},
    {"clear", "clear",
     {"...#...",
      "...##..",
      "#######",
      "...##..",
      "...#...",
      ".......",
      "##.##.."}},
};

// interiorInk indexes kDesigns unchecked, so the public functions that take a role test it here
// first.
bool validRole(int role) { return role >= 0 && role < MARKER_ROLE_COUNT; }

// Ink at interior position (u, v) in [0, 1), u across, v down.
bool interiorInk(int role, double u, double v)
{
    // The position becomes a cell number from 0 to 15; u = 0.5 gives cell 8.
    int cu = (int)std::floor(u * MARKER_PATTERN_SIZE);
    int cv = (int)std::floor(v * MARKER_PATTERN_SIZE);
    // Cells 0 and 15 are the paper margin. This test also keeps the row and column indices below
    // within 0 to 6.
    if (cu < 1 || cv < 1 || cu > 2 * kGrid || cv > 2 * kGrid)
        return false;
    // Cells 1 and 2 fall in block 0, and 13 and 14 in block 6; cell 8 gives (8 - 1) / 2 = 3, the
    // middle block.
    return kDesigns[role].rows[(cv - 1) / 2][(cu - 1) / 2] == '#';
}

// Cells turned 90 degrees counter-clockwise: out[r][c] = in[c][15 - r].
template <typename T> std::vector<T> turnedCells(const std::vector<T> &in)
{
    // The top right cell moves to the top left. Four turns restore the input, which needs n * n
    // values; more are dropped.
    const int n = MARKER_PATTERN_SIZE;
    std::vector<T> out(n * n);
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++)
            out[r * n + c] = in[c * n + (n - 1 - r)];
    return out;
}

// Normalised correlation of count values as the marker library matches
// them: inverted values minus their mean, dot product over the product of
// the norms; 0 when either has no variance.
template <typename T> double invertedCorrelation(const T *a, const T *b, int count)
{
    // Inverting both sides flips the sign of every deviation, so the products, and with them the
    // result, equal those of the values as they are. The result runs from -1 for opposite images
    // to 1 for equal ones, whatever their brightness and contrast.
    double ma = 0, mb = 0;
    for (int i = 0; i < count; i++) {
        ma += 255 - a[i];
        mb += 255 - b[i];
    }
    ma /= count;
    mb /= count;
    double dot = 0, na = 0, nb = 0;
    for (int i = 0; i < count; i++) {
        double da = (255 - a[i]) - ma, db = (255 - b[i]) - mb;
        dot += da * db;
        na += da * da;
        nb += db * db;
    }
    // A uniform image has a zero norm, which would make the division below 0 / 0.
    if (na <= 0 || nb <= 0)
        return 0.0;
    return dot / std::sqrt(na * nb);
}

// Pattern from three upright 16 x 16 planes (B, G, R): per orientation the
// three planes, each orientation turned from the one before.
std::vector<int> patternFromPlanes(std::vector<int> planes[3])
{
    // The value for orientation h, plane p, row r and column c lands at ((h * 3 + p) * 16 + r) *
    // 16 + c. markerPatternText and markerPatternCorrelation rely on this layout.
    std::vector<int> pattern;
    pattern.reserve(MARKER_PATTERN_VALUES);
    for (int h = 0; h < 4; h++)
        for (int plane = 0; plane < 3; plane++) {
            // Appending comes before turning, so orientation 0 is the upright one.
            pattern.insert(pattern.end(), planes[plane].begin(), planes[plane].end());
            planes[plane] = turnedCells(planes[plane]);
        }
    return pattern;
}

} // namespace

int markerDesignCount() { return MARKER_ROLE_COUNT; }

const char *markerDesignName(int role) { return validRole(role) ? kDesigns[role].name : nullptr; }

const char *markerDesignRole(int role) { return validRole(role) ? kDesigns[role].role : nullptr; }

std::vector<unsigned char> markerInterior(int role, int size)
{
    std::vector<unsigned char> img;
    if (!validRole(role) || size <= 0)
        return img;
    // Widening to size_t before multiplying keeps a large size from overflowing int.
    img.resize((size_t)size * size);
    // Pixels are sampled at their centres, so u and v stay inside 0 to 1 and the image holds pure
    // ink or paper, with no grey edges.
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
            img[(size_t)y * size + x] = interiorInk(role, (x + 0.5) / size, (y + 0.5) / size) ? 0 : 255;
    return img;
}

std::vector<unsigned char> markerImage(int role, int size, int ink, int paper)
{
    std::vector<unsigned char> img;
    if (!validRole(role) || size <= 0)
        return img;
    img.resize((size_t)size * size);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            double u = (x + 0.5) / size, v = (y + 0.5) / size;
            bool dark;
            // The outer quarter on each side is border. At size 64, pixels 0 to 15 and 48 to 63
            // are dark, and the 32 between are stretched back to 0 to 1 for interiorInk.
            if (u < 0.25 || u >= 0.75 || v < 0.25 || v >= 0.75)
                dark = true;
            else
                dark = interiorInk(role, (u - 0.25) * 2, (v - 0.25) * 2);
            img[(size_t)y * size + x] = (unsigned char)(dark ? ink : paper);
        }
    }
    return img;
}

std::vector<unsigned char> markerCellsFromInterior(const std::vector<unsigned char> &interior, int size)
{
    const int n = MARKER_PATTERN_SIZE;
    std::vector<unsigned char> cells;
    // With fewer pixels than cells, some cells would cover no pixel and the average would divide
    // by zero.
    if (size < n || interior.size() < (size_t)size * size)
        return cells;
    cells.resize(n * n);
    for (int r = 0; r < n; r++) {
        // Each band ends where the next begins, so no pixel is missed or counted twice even when
        // size is no multiple of 16. At size 20, cell 2 covers row 2 alone and cell 3 covers rows
        // 3 and 4.
        int y0 = r * size / n, y1 = (r + 1) * size / n;
        for (int c = 0; c < n; c++) {
            int x0 = c * size / n, x1 = (c + 1) * size / n;
            long sum = 0;
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++)
                    sum += interior[(size_t)y * size + x];
            long count = (long)(y1 - y0) * (x1 - x0);
            // Adding half the count rounds to nearest: two white and two black pixels give (510 +
            // 2) / 4 = 128.
            cells[r * n + c] = (unsigned char)((sum + count / 2) / count);
        }
    }
    return cells;
}

std::vector<unsigned char> markerCellsRotated(const std::vector<unsigned char> &cells) { return turnedCells(cells); }

double markerCellsCorrelation(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    const int count = MARKER_PATTERN_SIZE * MARKER_PATTERN_SIZE;
    if ((int)a.size() < count || (int)b.size() < count)
        return 0.0;
    return invertedCorrelation(a.data(), b.data(), count);
}

double markerCellsBestCorrelation(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    std::vector<unsigned char> turned = b;
    // No correlation is lower than -1, so the first orientation always replaces this.
    double best = -1.0;
    for (int h = 0; h < 4; h++) {
        best = std::max(best, markerCellsCorrelation(a, turned));
        turned = markerCellsRotated(turned);
    }
    return best;
}

double markerCellsSelfCorrelation(const std::vector<unsigned char> &cells)
{
    // The comparison starts one turn on, since the upright cells would match themselves with 1. A
    // high result means the marker's orientation is easily mistaken; a design unchanged by a half
    // turn scores 1.
    std::vector<unsigned char> turned = markerCellsRotated(cells);
    double best = -1.0;
    for (int h = 1; h < 4; h++) {
        best = std::max(best, markerCellsCorrelation(cells, turned));
        turned = markerCellsRotated(turned);
    }
    return best;
}

std::vector<int> markerPatternFromCells(const std::vector<unsigned char> &cells)
{
    const int n = MARKER_PATTERN_SIZE;
    if ((int)cells.size() < n * n)
        return {};
    std::vector<int> grey(cells.begin(), cells.begin() + n * n);
    std::vector<int> planes[3] = {grey, grey, grey};
    return patternFromPlanes(planes);
}

std::vector<int> markerPatternFromColorCells(const std::vector<double> &bgrCells)
{
    const int n = MARKER_PATTERN_SIZE;
    if ((int)bgrCells.size() < n * n * 3)
        return {};
    std::vector<int> planes[3];
    for (int plane = 0; plane < 3; plane++) {
        planes[plane].resize(n * n);
        for (int i = 0; i < n * n; i++) {
            // Averages are rounded and then held to 0 to 255, so 254.6 becomes 255 and -3.2
            // becomes 0.
            long v = std::lround(bgrCells[i * 3 + plane]);
            planes[plane][i] = (int)std::min(255L, std::max(0L, v));
        }
    }
    return patternFromPlanes(planes);
}

double markerPatternCorrelation(const std::vector<int> &a, int ha, const std::vector<int> &b, int hb)
{
    // One orientation's three planes are compared as a single run with one shared mean, so
    // differences between the colours count too.
    const int count = 3 * MARKER_PATTERN_SIZE * MARKER_PATTERN_SIZE;
    if ((int)a.size() < MARKER_PATTERN_VALUES || (int)b.size() < MARKER_PATTERN_VALUES || ha < 0 || ha > 3 ||
        hb < 0 || hb > 3)
        return 0.0;
    return invertedCorrelation(a.data() + ha * count, b.data() + hb * count, count);
}

std::vector<int> markerPatternFromInterior(const std::vector<unsigned char> &interior, int size)
{
    std::vector<unsigned char> cells = markerCellsFromInterior(interior, size);
    if (cells.empty())
        return {};
    return markerPatternFromCells(cells);
}

std::vector<unsigned char> markerCellsFromPattern(const std::vector<int> &pattern)
{
    const int n = MARKER_PATTERN_SIZE;
    std::vector<unsigned char> cells;
    if ((int)pattern.size() < MARKER_PATTERN_VALUES)
        return cells;
    cells.resize(n * n);
    for (int i = 0; i < n * n; i++) {
        // Only orientation 0 is read, the first 768 values. The added 1 rounds to nearest: 10, 11,
        // 11 gives 33 / 3 = 11, while 10, 10, 11 gives 10.
        int v = (pattern[i] + pattern[n * n + i] + pattern[2 * n * n + i] + 1) / 3;
        cells[i] = (unsigned char)std::min(255, std::max(0, v));
    }
    return cells;
}

std::string markerPatternText(const std::vector<int> &pattern)
{
    std::string text;
    if ((int)pattern.size() != MARKER_PATTERN_VALUES)
        return text;
    char buf[32];
    const int n = MARKER_PATTERN_SIZE;
    for (int h = 0; h < 4; h++) {
        for (int plane = 0; plane < 3; plane++) {
            for (int r = 0; r < n; r++) {
                for (int c = 0; c < n; c++) {
                    // Values up to 255 fill at most three of the four columns, so a space always
                    // parts them for markerPatternRead.
                    std::snprintf(buf, sizeof buf, "%4d", pattern[((h * 3 + plane) * n + r) * n + c]);
                    text += buf;
                }
                text += '\n';
            }
        }
        text += '\n';
    }
    return text;
}

bool markerPatternWrite(const char *path, const std::vector<int> &pattern)
{
    // Checking before fopen leaves an existing file untouched, as mode "w" would empty it.
    if ((int)pattern.size() != MARKER_PATTERN_VALUES) {
        errno = EINVAL;
        return false;
    }
    std::FILE *f = std::fopen(path, "w");
    if (!f)
        return false;
    std::string text = markerPatternText(pattern);
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // A successful fclose may still change errno, so the write's error is kept and put back below.
    // fclose flushes the buffer and can itself fail after a good fwrite; then its own errno
    // stands.
    int saved = errno;
    if (std::fclose(f) != 0)
        ok = false;
    else if (!ok)
        errno = saved;
    return ok;
}

bool markerPatternRead(const char *path, std::vector<int> &pattern)
{
    std::FILE *f = std::fopen(path, "r");
    if (!f)
        return false;
    // Values collect in a local vector, so the caller's pattern is unchanged on failure.
    std::vector<int> values;
    values.reserve(MARKER_PATTERN_VALUES);
    int v;
    // The count is tested first, so reading stops at the last value needed. %d skips spaces and
    // line breaks alike, and text that is no number ends the loop early. Values are not checked
    // for range.
    while ((int)values.size() < MARKER_PATTERN_VALUES && std::fscanf(f, "%d", &v) == 1)
        values.push_back(v);
    std::fclose(f);
    if ((int)values.size() < MARKER_PATTERN_VALUES)
        return false;
    pattern.swap(values);
    return true;
}
