// Pattern table: loading pattern files. Values outside 0-255 are refused
// like a token that is not a number: they would skew the templates' means
// and norms. In: a pattern file (four orientations of 3 x 16 x 16 values);
// out: a slot of the table with its templates and their correlations with
// every other loaded pattern. Matching is in match.cpp.
#include "templates.h"

#include <opencv2/core.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

bool readValue(FILE *f, int *value)
{
    char token[64];
    if (std::fscanf(f, "%63s", token) != 1) return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(token, &end, 10);
    if (end == token || *end != '\0' || errno != 0 || v < 0 || v > 255) return false;
    *value = static_cast<int>(v);
    return true;
}

} // namespace

namespace arlib {

namespace templates {

// Power at each frequency (16 x 16 DFT) of a plane, summing to 1; all
// zeros when it is flat.
void powerByFrequency(const double *part, double out[cells])
{
    cv::Mat spatial(16, 16, CV_64F, const_cast<double *>(part));
    double packed[cells];
    cv::Mat transformed(16, 16, CV_64F, packed);
    cv::dft(spatial, transformed); // real input: packed (CCS) complex output
    // Power of each frequency from the packed layout.
    auto re = [&packed](int r, int c) { return packed[r * 16 + c]; };
    // Columns 0 and 15 (u = 0 and u = 8): complex along v, packed as
    // (re, im) pairs in rows 1..14, rows 0 and 15 real.
    for (int col : {0, 15}) {
        const int u = col == 0 ? 0 : 8;
        out[0 * 16 + u] = re(0, col) * re(0, col);
        out[8 * 16 + u] = re(15, col) * re(15, col);
        for (int v = 1; v < 8; v++) {
            const double p = re(2 * v - 1, col) * re(2 * v - 1, col) + re(2 * v, col) * re(2 * v, col);
            out[v * 16 + u] = p;
            out[(16 - v) * 16 + u] = p;
        }
    }
    // The other columns: (re, im) pairs for u = 1..7, all rows.
    for (int v = 0; v < 16; v++) {
        for (int u = 1; u < 8; u++) {
            const double p = re(v, 2 * u - 1) * re(v, 2 * u - 1) + re(v, 2 * u) * re(v, 2 * u);
            out[v * 16 + u] = p;
            out[((16 - v) % 16) * 16 + (16 - u)] = p;
        }
    }
    double total = 0;
    for (int i = 0; i < cells; i++) total += out[i];
    for (int i = 0; i < cells; i++) out[i] = total > 0 ? out[i] / total : 0.0;
}

} // namespace templates

using namespace templates;

PatternTable::PatternTable() = default;
PatternTable::~PatternTable() = default;

int PatternTable::load(const char *filename)
{
    int slot = 0;
    while (slot < AR_PATT_NUM_MAX && slots_[slot]) slot++;
    if (slot == AR_PATT_NUM_MAX) return -1;
    std::unique_ptr<Pattern> loaded(new (std::nothrow) Pattern);
    if (filename == nullptr || loaded == nullptr) return -1;

    FILE *f = std::fopen(filename, "r");
    if (f == nullptr) {
        std::printf("\"%s\" not found!!\n", filename);
        return -1;
    }
    bool ok = true;
    for (int h = 0; h < 4 && ok; h++) {
        for (int c = 0; c < 3 && ok; c++) {
            for (int i = 0; i < cells && ok; i++) {
                int v = 0;
                ok = readValue(f, &v);
                loaded->orient[h].color[c * cells + i] = 255 - v;
            }
        }
    }
    std::fclose(f);
    if (!ok) {
        std::printf("Pattern Data read error!!\n");
        return -1;
    }
    for (Template &t : loaded->orient) {
        std::memcpy(t.colorRaw, t.color, sizeof(t.color));
        for (int i = 0; i < cells; i++) t.grey[i] = (t.color[i] + t.color[cells + i] + t.color[2 * cells + i]) / 3.0;
        std::memcpy(t.greyRaw, t.grey, sizeof(t.grey));
        for (int i = 0; i < 3 * cells; i++) t.colorRawF[i] = static_cast<float>(t.colorRaw[i]);
        for (int i = 0; i < cells; i++) t.greyRawF[i] = static_cast<float>(t.greyRaw[i]);
        t.colorNorm = centre(t.color, 3 * cells);
        t.greyNorm = centre(t.grey, cells);
        double turning[cells];
        turningPart(t.grey, turning);
        powerByFrequency(turning, t.power);
    }
    slots_[slot] = std::move(loaded);
    seenNorms_.clear();
    Pattern &mine = *slots_[slot];
    for (int q = 0; q < AR_PATT_NUM_MAX; q++) {
        if (!slots_[q]) continue;
        Pattern &other = *slots_[q];
        for (int a = 0; a < 4; a++) {
            for (int b = 0; b < 4; b++) {
                const Template &x = mine.orient[a], &y = other.orient[b];
                const float g = static_cast<float>(correlate(x.grey, x.greyNorm, y.grey, y.greyNorm, cells));
                const float c = static_cast<float>(correlate(x.color, x.colorNorm, y.color, y.colorNorm, 3 * cells));
                mine.rho[1][q][a][b] = other.rho[1][slot][b][a] = g;
                mine.rho[0][q][a][b] = other.rho[0][slot][b][a] = c;
            }
        }
    }
    return slot;
}

int PatternTable::free(int patno)
{
    if (patno < 0 || patno >= AR_PATT_NUM_MAX) return -1;
    if (!slots_[patno]) return 0;
    slots_[patno].reset();
    seenNorms_.clear();
    return 1;
}

const double *PatternTable::greyValues(int id, int dir) const
{
    if (id < 0 || id >= AR_PATT_NUM_MAX || !slots_[id] || dir < 0 || dir > 3) return nullptr;
    return slots_[id]->orient[dir].greyRaw;
}

} // namespace arlib
