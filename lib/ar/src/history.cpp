// History: a short memory against flicker. In: this frame's records and
// the markers remembered from the last frames. Out: the records with ids
// lent to squares where a remembered marker was (of about its area and
// near its centre), the remembered markers nothing matched added for a
// few frames, and the memory of this frame.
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

} // namespace arlib
