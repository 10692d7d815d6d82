// History: a short memory against flicker. In: this frame's records and
// the markers remembered from the last frames. Out: the records with ids
// lent to squares where a remembered marker was (of about its area and
// near its centre), the remembered markers nothing matched added for a
// few frames, and the memory of this frame. Also the squares without an
// id that stayed still, which need not be built again.
#include "stages.h"

#include <algorithm>
#include <cmath>

namespace arlib {

namespace {

// The rotation k that best maps the new vertex (i + k) % 4 onto old i.
int bestRotation(const ARMarkerInfo &now, const ARMarkerInfo &old)
{
    int best = 0;
    double bestD = 1e300;
    for (int k = 0; k < 4; k++) {
        double d = 0;
        for (int i = 0; i < 4; i++) {
            d += std::hypot(now.vertex[(i + k) % 4][0] - old.vertex[i][0], now.vertex[(i + k) % 4][1] - old.vertex[i][1]);
        }
        if (d < bestD) {
            bestD = d;
            best = k;
        }
    }
    return best;
}


} // namespace

// Lends remembered ids to this frame's squares, adds the remembered
// markers nothing matched and ages the history.
void applyHistory(std::vector<ARMarkerInfo> &results, std::vector<Remembered> &history,
                  const DetectParams::History &hp)
{
    std::vector<bool> used(history.size(), false);
    for (ARMarkerInfo &m : results) {
        for (size_t j = 0; j < history.size(); j++) {
            const ARMarkerInfo &old = history[j].info;
            const double ratio = static_cast<double>(m.area) / std::max(1, old.area);
            if (ratio < hp.areaRatioMin || ratio > hp.areaRatioMax) continue;
            const double dx = m.pos[0] - old.pos[0], dy = m.pos[1] - old.pos[1];
            if (dx * dx + dy * dy >= old.area * hp.centreShare) continue;
            used[j] = true;
            if (m.id < 0 || m.cf < old.cf) {
                // Old top-left was vertex (4 - dir) % 4; its new index:
                const int k = bestRotation(m, old);
                const int newIndex = ((4 - old.dir) % 4 + k) % 4;
                m.id = old.id;
                m.cf = old.cf;
                m.dir = (4 - newIndex) % 4;
            }
            break;
        }
    }
    std::vector<Remembered> next;
    for (const ARMarkerInfo &m : results) {
        if (m.id >= 0) next.push_back({m, 0});
    }
    for (size_t j = 0; j < history.size(); j++) {
        if (used[j] || history[j].age + 1 > hp.framesKept) continue;
        if (results.size() < AR_SQUARE_MAX) results.push_back(history[j].info);
        next.push_back({history[j].info, history[j].age + 1});
    }
    history.swap(next);
}

void stillLook(const Image &im, const double corner[4][2], float grey[16])
{
    for (int j = 0; j < 4; j++) {
        const double v = 0.2 + 0.2 * j;
        for (int i = 0; i < 4; i++) {
            const double u = 0.2 + 0.2 * i;
            const double x = (1 - v) * ((1 - u) * corner[0][0] + u * corner[1][0]) +
                             v * ((1 - u) * corner[3][0] + u * corner[2][0]);
            const double y = (1 - v) * ((1 - u) * corner[0][1] + u * corner[1][1]) +
                             v * ((1 - u) * corner[3][1] + u * corner[2][1]);
            grey[4 * j + i] = greyAt(im, x, y);
        }
    }
}

const StillSquare *stillSquare(const std::vector<StillSquare> &last, const double corner[4][2], const float grey[16],
                               const DetectParams::History &hp)
{
    for (const StillSquare &s : last) {
        if (s.spared >= hp.stillMaxFrames) continue;
        bool same = true;
        for (int k = 0; k < 4 && same; k++) {
            same = std::hypot(corner[k][0] - s.corner[k][0], corner[k][1] - s.corner[k][1]) <= hp.stillCornerPx;
        }
        for (int k = 0; k < 16 && same; k++) same = std::fabs(grey[k] - s.grey[k]) <= hp.stillMaxGrey;
        if (same) return &s;
    }
    return nullptr;
}

} // namespace arlib
