// Detection of one frame, stage by stage (stages.h): the global
// threshold's squares, biggest first, each taken along the path of a
// square (identify.cpp); then the local threshold round the dark regions
// that gave none; then the history. In: a BGR frame, the threshold, the
// camera, the pattern table, the settings and parameters. Out: the
// records of the squares found, owned by the detector.
#include "stages.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace arlib {

namespace {

// A square listed in this frame; `marker`: it has an id.
struct Taken {
    size_t cand; // its place among the frame's candidates
    bool marker;
};

} // namespace

struct Detector::State {
    std::vector<unsigned char> mask;
    std::vector<ARUint8> debugImage;
    std::vector<ARMarkerInfo> results;
    std::vector<ARSquareVerdict> verdicts; // one for each record of results, then the unlisted squares
    std::vector<ARSquareVerdict> unlisted; // squares built and not listed
    std::vector<Remembered> history;
    std::vector<StillSquare> still, stillNext; // squares without an id: the last frame's, this one's
    std::vector<Candidate> candidates;
    std::vector<Taken> taken;
    std::vector<Candidate> markers; // the global threshold's squares with an id
    Outlines outlines;
    Footprints footprints;
    LocalBuffers local;
};

Detector::Detector() : state_(new State) {}
Detector::~Detector() = default;

void Detector::resetHistory()
{
    state_->history.clear();
    state_->still.clear();
}

void Detector::warm(const ARParam &cam, const PatternTable &patterns, const Params &params)
{
    const int w = cam.xsize, h = cam.ysize;
    if (w < 16 || h < 16 || static_cast<double>(w) * h > params.detect.local.warmMaxPixels) return;
    // Light paper with a marker-like square: border, a light interior
    // holding one dark block.
    std::vector<ARUint8> image(static_cast<size_t>(w) * h * 3, 200);
    const int side = std::min(w, h) / 3, x0 = (w - side) / 2, y0 = (h - side) / 2;
    for (int y = y0; y < y0 + side; y++) {
        for (int x = x0; x < x0 + side; x++) {
            const int u = 4 * (x - x0) / side, v = 4 * (y - y0) / side; // quarters
            const bool border = u == 0 || u == 3 || v == 0 || v == 3;
            const bool block = 8 * (x - x0) / side == 2 && 8 * (y - y0) / side == 2;
            if (border || block) std::memset(&image[(static_cast<size_t>(y) * w + x) * 3], 20, 3);
        }
    }
    // Rows of dark specks along the top and one in each far corner: the
    // outlines are traced over the whole frame, and as many as in a real
    // one (the tracer's buffers at full size, its lists grown). Too small
    // to be searched or listed.
    for (int y = 1; y + 1 < std::min(h / 2 - side / 2, 13); y += 4) {
        for (int x = 1; x + 1 < w; x += 4) {
            for (int k = 0; k < 4; k++) std::memset(&image[(static_cast<size_t>(y + k / 2) * w + x + k % 2) * 3], 20, 3);
        }
    }
    std::memset(&image[0], 20, 3);
    std::memset(&image[(static_cast<size_t>(h) * w - 1) * 3], 20, 3);
    ARTrackerSettings settings = startSettings();
    ARMarkerInfo *info = nullptr;
    int num = 0;
    if (detect(image.data(), 100, &cam, patterns, settings, params, false, nullptr, &info, &num) == 0 && num > 0) {
        const double centre[2] = {0, 0};
        double conv[3][4];
        poseFresh(&cam, true, params.pose, info, centre, 80.0, conv);
        double again[3][4];
        poseContinued(&cam, true, params.pose, info, conv, centre, 80.0, again);
    }
    state_->results.clear();
}

const std::vector<ARSquareVerdict> &Detector::verdicts() const { return state_->verdicts; }

const ARUint8 *Detector::debugImage() const
{
    return state_->debugImage.empty() ? nullptr : state_->debugImage.data();
}

namespace {

// Builds the candidates from `first` on into records, skipping squares
// inside a marker already taken. With `still` (a sequence: the last
// frame's squares without an id, and this frame's to fill), such a square
// that nothing moved in is reported again unbuilt.
void takeSquares(const std::vector<Candidate> &candidates, const FrameContext &fc, const MaskView &maskView,
                 const std::vector<MaskView> &localViews, size_t first, std::vector<ARMarkerInfo> &results,
                 std::vector<ARSquareVerdict> &verdicts, std::vector<ARSquareVerdict> &unlisted,
                 std::vector<Taken> &taken, const std::vector<StillSquare> *still,
                 std::vector<StillSquare> *stillNext)
{
    for (size_t k = first; k < candidates.size(); k++) {
        const Candidate &cand = candidates[k];
        if (results.size() >= AR_SQUARE_MAX) break;
        // Squares inside a marker are its pattern's dark parts. Inside a
        // bigger square that is no marker (a dark frame, a black clipboard)
        // a square is listed when it is a marker itself. Only a square at
        // least as big is such a frame (the local threshold's squares come
        // after all of the global one's).
        double cx, cy;
        centreOf(cand.corner, &cx, &cy);
        bool inMarker = false, inSquare = false;
        for (const Taken &t : taken) {
            const Candidate &other = candidates[t.cand];
            if ((!t.marker && other.area < cand.area) || !insideQuad(other.corner, cx, cy)) continue;
            (t.marker ? inMarker : inSquare) = true;
        }
        if (inMarker || (inSquare && !cand.hollow)) continue;
        const bool remember = still != nullptr && cand.view < 0 && !inSquare;
        float grey[16];
        if (remember) {
            stillLook(fc.im, cand.corner, grey);
            if (const StillSquare *same = stillSquare(*still, cand.corner, grey, fc.params.detect.history)) {
                results.push_back(same->info);
                verdicts.push_back(same->verdict);
                verdicts.back().check = AR_VERDICT_STILL;
                taken.push_back({k, false});
                stillNext->push_back(*same);
                stillNext->back().spared++;
                continue;
            }
        }
        ARMarkerInfo info;
        ARSquareVerdict verdict;
        const MaskView &view = cand.view < 0 ? maskView : localViews[static_cast<size_t>(cand.view)];
        bool built = buildMarker(fc, view, cand.corner, cand.area, cand.hollow, &info, &verdict);
        if (cand.hasAlt && (!built || info.id < 0)) {
            ARMarkerInfo other;
            ARSquareVerdict otherVerdict;
            if (buildMarker(fc, view, cand.alt, cand.area, cand.hollow, &other, &otherVerdict) &&
                (!built || other.id >= 0)) {
                info = other;
                verdict = otherVerdict;
                built = true;
            }
        }
        // The local threshold is there to find markers: its squares
        // without an id are not listed (their verdicts are kept apart).
        if (built && !((!inSquare && cand.view < 0) || info.id >= 0)) {
            verdict.listed = 0;
            unlisted.push_back(verdict);
        }
        if (built && ((!inSquare && cand.view < 0) || info.id >= 0)) {
            // A marker of the local threshold: the squares without an id
            // that the global one found in it (parts of it) go.
            for (size_t i = 0; cand.view >= 0 && i < taken.size();) {
                double ox, oy;
                centreOf(candidates[taken[i].cand].corner, &ox, &oy);
                if (taken[i].marker || !insideQuad(cand.corner, ox, oy)) {
                    i++;
                    continue;
                }
                results.erase(results.begin() + static_cast<long>(i));
                unlisted.push_back(verdicts[i]);
                unlisted.back().listed = 0;
                verdicts.erase(verdicts.begin() + static_cast<long>(i));
                taken.erase(taken.begin() + static_cast<long>(i));
            }
            results.push_back(info);
            verdicts.push_back(verdict);
            taken.push_back({k, info.id >= 0});
            if (remember && info.id < 0) {
                StillSquare s;
                std::memcpy(s.corner, cand.corner, sizeof s.corner);
                std::memcpy(s.grey, grey, sizeof s.grey);
                s.info = info;
                s.verdict = verdict;
                s.spared = 0;
                stillNext->push_back(s);
            }
        }
    }
}

} // namespace

int Detector::detect(const ARUint8 *dataPtr, int thresh, const ARParam *camera, const PatternTable &patterns,
                     const ARTrackerSettings &settings, const Params &params, bool withHistory,
                     ARStageTimes *times, ARMarkerInfo **markerInfo, int *markerNum)
{
    State &st = *state_;
    std::vector<unsigned char> &mask = st.mask;
    std::vector<ARMarkerInfo> &results = st.results;
    results.reserve(AR_SQUARE_MAX);
    if (dataPtr == nullptr || camera == nullptr || markerInfo == nullptr || markerNum == nullptr) return -1;
    const ARParam &cam = *camera;
    const int w = cam.xsize, h = cam.ysize;
    if (w < 3 || h < 3) return -1;
    const size_t count = static_cast<size_t>(w) * h;
    const int limit = 3 * std::min(std::max(thresh, -1), 256);
    // Half mode: the threshold and the outlines on every other pixel of
    // every other row; corners are refined on the full image.
    const bool half = settings.imageProcMode == AR_IMAGE_PROC_IN_HALF && w >= 16 && h >= 16;
    const int scale = half ? 2 : 1;
    const int mw = w / scale, mh = h / scale;
    Stopwatch thresholding(stageSlot(times, &ARStageTimes::threshold));
    globalMask(dataPtr, w, h, scale, limit, mask);
    const MaskView maskView = {mask.data(), mw, mh, scale};
    if (settings.debug == 1) {
        st.debugImage.resize(count * 3);
        for (int y = 0; y < h; y++) {
            const unsigned char *m = &mask[static_cast<size_t>(std::min(y / scale, mh - 1)) * mw];
            ARUint8 *d = &st.debugImage[static_cast<size_t>(y) * w * 3];
            for (int x = 0; x < w; x++) std::memset(d + 3 * x, m[std::min(x / scale, mw - 1)], 3);
        }
    }

    cv::Mat maskMat(mh, mw, CV_8U, mask.data());
    if (speckled(mask.data(), mw, mh, params.detect.outline)) despeckle(maskMat);
    thresholding.stop();

    Stopwatch outlining(stageSlot(times, &ARStageTimes::outlines));
    std::vector<Candidate> &candidates = st.candidates;
    candidates.clear();
    st.local.regions.clear();
    const LocalLimits limits = localLimits(params.identify.minSide);
    findCandidates(maskMat, scale, cv::Point(0, 0), -1, squareAreaMax(w, h), st.outlines, candidates, &st.local.regions,
                   params.detect, limits);
    auto byArea = [](const Candidate &a, const Candidate &b) { return a.area > b.area; };
    std::stable_sort(candidates.begin(), candidates.end(), byArea);
    outlining.stop();

    const bool grey = settings.templateMatchingMode == AR_TEMPLATE_MATCHING_BW;
    const FrameContext fc{{dataPtr, w, h}, cam, patterns, grey, st.footprints, params, times};
    results.clear();
    std::vector<Taken> &taken = st.taken;
    taken.clear();
    // Building squares counts as identification, less the corner passes
    // and the sampling timed inside it.
    const double refined = times != nullptr ? times->refine + times->sample : 0.0;
    Stopwatch building(stageSlot(times, &ARStageTimes::identify));
    // The squares of the global threshold first, then those the local one
    // adds round the markers found (biggest first in each).
    const size_t global = candidates.size();
    st.stillNext.clear();
    std::vector<ARSquareVerdict> &verdicts = st.verdicts;
    verdicts.clear();
    std::vector<ARSquareVerdict> &unlisted = st.unlisted;
    unlisted.clear();
    takeSquares(candidates, fc, maskView, st.local.views, 0, results, verdicts, unlisted, taken,
                withHistory ? &st.still : nullptr,
                &st.stillNext);
    std::vector<Candidate> &markers = st.markers;
    markers.clear();
    for (const Taken &t : taken) {
        if (t.marker) markers.push_back(candidates[t.cand]);
    }
    building.stop();
    {
        Stopwatch searching(stageSlot(times, &ARStageTimes::local));
        localCandidates(st.local, st.outlines, {dataPtr, w, h}, limit, candidates, markers, params.detect, limits);
        std::stable_sort(candidates.begin() + static_cast<long>(global), candidates.end(), byArea);
    }
    {
        Stopwatch buildingLocal(stageSlot(times, &ARStageTimes::identify));
        takeSquares(candidates, fc, maskView, st.local.views, global, results, verdicts, unlisted, taken, nullptr,
                    nullptr);
    }
    if (times != nullptr) {
        times->identify -= times->refine + times->sample - refined;
        times->frames++;
    }
    if (withHistory) {
        Stopwatch lending(stageSlot(times, &ARStageTimes::history));
        const size_t built = results.size();
        std::vector<int> ids(built);
        for (size_t i = 0; i < built; i++) ids[i] = results[i].id;
        applyHistory(results, st.history, params.detect.history);
        // Ids lent to this frame's squares, and remembered markers added.
        for (size_t i = 0; i < built; i++) {
            if (results[i].id == ids[i]) continue;
            verdicts[i].check = AR_VERDICT_HISTORY;
            verdicts[i].id = results[i].id;
        }
        for (size_t i = built; i < results.size(); i++) {
            ARSquareVerdict v{};
            v.check = AR_VERDICT_HISTORY;
            v.id = results[i].id;
            v.best = -1;
            v.look = -1;
            v.pos[0] = results[i].pos[0];
            v.pos[1] = results[i].pos[1];
            verdicts.push_back(v);
        }
        st.still.swap(st.stillNext);
    }
    verdicts.insert(verdicts.end(), unlisted.begin(), unlisted.end());
    *markerInfo = results.data();
    *markerNum = static_cast<int>(results.size());
    return 0;
}

} // namespace arlib
