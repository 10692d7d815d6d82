// The parameter record by field name: every field of params.h with the
// range a tracker accepts for it, and the calls of artracker.h that read
// and set a tracker's record. A range keeps the code sound (no division by
// zero, no empty loop where one pass is needed, buffers in bounds) and the
// value meaningful (a share within 0..1, a correlation within -1..1); it
// says nothing about which values work well.
#include "tracker.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

namespace {

using arlib::Params;

struct Field {
    const char *name; // path in the record
    double min, max;  // inclusive
    bool whole;       // an integer field
    double (*get)(const Params &);
    void (*set)(Params &, double);
};

#define AR_FIELD(path, lo, hi)                                                                                    \
    Field                                                                                                         \
    {                                                                                                             \
        #path, lo, hi, std::is_integral<std::remove_reference_t<decltype(std::declval<Params &>().path)>>::value, \
            [](const Params &p) { return static_cast<double>(p.path); },                                          \
            [](Params &p, double v) { p.path = static_cast<std::remove_reference_t<decltype(p.path)>>(v); }       \
    }

const Field fields[] = {
    AR_FIELD(detect.outline.speckleShare, 1, 1000),
    AR_FIELD(detect.outline.polyShare, 0, 0.5),
    AR_FIELD(detect.outline.polyMin, 0, 100),
    AR_FIELD(detect.outline.minSide, 0, 1000),
    AR_FIELD(detect.outline.hollowShare, 0, 1),
    AR_FIELD(detect.outline.hollowMinArea, 0, 1e6),
    AR_FIELD(detect.outline.minBox, 0, 1000),

    AR_FIELD(detect.local.searchMinBox, 0, 1e7),
    AR_FIELD(detect.local.pad, 0, 1000),
    AR_FIELD(detect.local.maxRegions, 1, 1000),
    AR_FIELD(detect.local.textureHoles, 0, 1000000),
    AR_FIELD(detect.local.holeMinArea, 0, 1e7),
    AR_FIELD(detect.local.minDarkArea, 0, 1e7),
    AR_FIELD(detect.local.minMeanWidth, 0, 1000),
    AR_FIELD(detect.local.minContrast, 0, 765),
    AR_FIELD(detect.local.floor, 0, 765),
    AR_FIELD(detect.local.reach, 0, 1000),
    AR_FIELD(detect.local.minSide, 0, 1000),
    AR_FIELD(detect.local.squareMargin, 0, 1000),
    AR_FIELD(detect.local.warmMaxPixels, 0, 1e9),

    AR_FIELD(detect.refine.firstRadiusShare, 0, 1),
    AR_FIELD(detect.refine.firstRadiusMax, 0, 100),
    AR_FIELD(detect.refine.firstSamples, 1, 1000),
    AR_FIELD(detect.refine.firstMaxMove, 0, 1000),
    AR_FIELD(detect.refine.wideRadiusShare, 0, 1),
    AR_FIELD(detect.refine.wideRadiusMax, 0, 100),
    AR_FIELD(detect.refine.fineRadiusShare, 0, 1),
    AR_FIELD(detect.refine.fineRadiusMax, 0, 100),
    AR_FIELD(detect.refine.fineSamples, 1, 1000),
    AR_FIELD(detect.refine.fineMaxMove, 0, 1000),
    AR_FIELD(detect.refine.passes, 0, 20),
    AR_FIELD(detect.refine.settle, 0, 100),
    AR_FIELD(detect.refine.moveShare, 0, 1),
    AR_FIELD(detect.refine.radiusMin, 0, 100),
    AR_FIELD(detect.refine.profileStep, 0.05, 10),
    AR_FIELD(detect.refine.edgeMinRise, 0, 765),
    AR_FIELD(detect.refine.marginShare, 0, 0.5),
    AR_FIELD(detect.refine.marginMin, 0, 1000),
    AR_FIELD(detect.refine.marginMaxShare, 0, 0.5),
    AR_FIELD(detect.refine.fineMargin, 0, 1000),
    AR_FIELD(detect.refine.minSideLength, 1, 1000),
    AR_FIELD(detect.refine.minFoundDivisor, 1, 100),
    AR_FIELD(detect.refine.minSamples, 2, 1000),
    AR_FIELD(detect.refine.fitPasses, 1, 20),
    AR_FIELD(detect.refine.fitOutlierScale, 0, 100),
    AR_FIELD(detect.refine.fitOutlierMin, 0, 100),
    AR_FIELD(detect.refine.stretchFirst, 0.5, 1),
    AR_FIELD(detect.refine.agree, 0, 100),
    AR_FIELD(detect.refine.coverFreeTenths, 0, 10),
    AR_FIELD(detect.refine.keep, 0, 100),
    AR_FIELD(detect.refine.trim, 0, 1),
    AR_FIELD(detect.refine.minSpan, 0, 1),

    AR_FIELD(detect.sample.minPoints, 1, 16),
    AR_FIELD(detect.sample.maxPoints, 1, 16),
    AR_FIELD(detect.sample.sidePerPoint, 1, 1000),

    AR_FIELD(detect.history.areaRatioMin, 0, 1),
    AR_FIELD(detect.history.areaRatioMax, 1, 100),
    AR_FIELD(detect.history.centreShare, 0, 100),
    AR_FIELD(detect.history.framesKept, 0, 100),
    AR_FIELD(detect.history.stillCornerPx, 0, 100),
    AR_FIELD(detect.history.stillMaxGrey, 0, 255),
    AR_FIELD(detect.history.stillMaxFrames, 0, 1000),

    AR_FIELD(detect.square.bandDepth[0], 0, 0.25),
    AR_FIELD(detect.square.bandDepth[1], 0, 0.25),
    AR_FIELD(detect.square.bandDepth[2], 0, 0.25),

    AR_FIELD(identify.cutOff, -1, 1),
    AR_FIELD(identify.classicRule, 0, 1),
    AR_FIELD(identify.fittedRule, 0, 1),
    AR_FIELD(identify.ruleWeight[0], -100, 100),
    AR_FIELD(identify.ruleWeight[1], -100, 100),
    AR_FIELD(identify.ruleWeight[2], -100, 100),
    AR_FIELD(identify.ruleWeight[3], -100, 100),
    AR_FIELD(identify.ruleWeight[4], -100, 100),
    AR_FIELD(identify.ruleWeight[5], -100, 100),
    AR_FIELD(identify.ruleWeight[6], -100, 100),
    AR_FIELD(identify.ruleWeight[7], -100, 100),
    AR_FIELD(identify.ruleThreshold, -1000, 1000),
    AR_FIELD(identify.tiltWeight, 0, 1),
    AR_FIELD(identify.seenMin, -1, 1),
    AR_FIELD(identify.seenPerDistinct, 0, 100),
    AR_FIELD(identify.leadGiveWay, 0, 100),
    AR_FIELD(identify.distinctFloor, -1, 1),
    AR_FIELD(identify.distinctPerChance, 0, 10),
    AR_FIELD(identify.leadMin, 0, 100),
    AR_FIELD(identify.duplicateLevel, 0, 0.999),
    AR_FIELD(identify.cameraBlur, 0, 10),
    AR_FIELD(identify.pixelBlur, 0, 10),
    AR_FIELD(identify.softCameraBlur, 0, 10),
    AR_FIELD(identify.minSide, 0, 1000),
    AR_FIELD(identify.borderDarkMin, 0, 1),
    AR_FIELD(identify.greySpreadMin, 0, 255),
    AR_FIELD(identify.confirmTryCf, -1, 1),
    AR_FIELD(identify.confirmAreaMax, 0, 1e6),
    AR_FIELD(identify.confirmPixelsMax, 0, 4000),
    AR_FIELD(identify.confirmPixelsMin, 0, 4000),
    AR_FIELD(identify.confirmBoxMax, 0, 1e6),
    AR_FIELD(identify.confirmScoreMin, -1, 1),
    AR_FIELD(identify.confirmLeadMin, 0, 2),
    AR_FIELD(identify.pixelBox, 0.01, 10),
    AR_FIELD(identify.footprintStep, 0.01, 10),
    AR_FIELD(identify.footprintStepMin, 0, 10),
    AR_FIELD(identify.paperDepth[0], 0, 1),
    AR_FIELD(identify.paperDepth[1], 0, 1),
    AR_FIELD(identify.paperDepth[2], 0, 1),
    AR_FIELD(identify.shadowRatioMin, 1, 100),
    AR_FIELD(identify.shadowPaperMin, 0, 255),

    AR_FIELD(pose.lambda, 1e-12, 1e6),
    AR_FIELD(pose.lambdaDown, 1e-6, 1),
    AR_FIELD(pose.lambdaMin, 0, 1),
    AR_FIELD(pose.lambdaUp, 1, 1e6),
    AR_FIELD(pose.iterations, 0, 1000),
    AR_FIELD(pose.tries, 0, 100),
    AR_FIELD(pose.minGain, 0, 1),
    AR_FIELD(pose.mirrorFactor, 1, 1e6),
    AR_FIELD(pose.mirrorSlack, 0, 1e6),
    AR_FIELD(pose.dampRotation, 0, 1e6),
    AR_FIELD(pose.dampTranslation, 0, 1e6),
    AR_FIELD(pose.followCost, 0, 1e6),
    AR_FIELD(pose.stillMove, 0, 1000),
    AR_FIELD(pose.stillFollowCost, 0, 1e6),
    AR_FIELD(pose.freshBelow, 0, 1e6),
};

#undef AR_FIELD

constexpr int fieldCount = static_cast<int>(sizeof(fields) / sizeof(fields[0]));

const Field *fieldNamed(const char *name)
{
    for (const Field &f : fields) {
        if (std::strcmp(f.name, name) == 0) return &f;
    }
    return nullptr;
}

} // namespace

extern "C" int arTrackerParamCount(void)
{
    return fieldCount;
}

extern "C" int arTrackerParamInfo(int index, const char **name, double *min, double *max, double *def, int *whole)
{
    if (index < 0 || index >= fieldCount) return -1;
    const Field &f = fields[index];
    if (name != nullptr) *name = f.name;
    if (min != nullptr) *min = f.min;
    if (max != nullptr) *max = f.max;
    if (def != nullptr) *def = f.get(Params{});
    if (whole != nullptr) *whole = f.whole ? 1 : 0;
    return 0;
}

extern "C" int arTrackerGetParam(const ARTracker *tracker, const char *name, double *value)
{
    if (tracker == nullptr || name == nullptr || value == nullptr) {
        std::fprintf(stderr, "arTrackerGetParam: null argument\n");
        return -1;
    }
    const Field *f = fieldNamed(name);
    if (f == nullptr) {
        std::fprintf(stderr, "arTrackerGetParam: no parameter \"%s\"\n", name);
        return -1;
    }
    *value = f->get(tracker->params);
    return 0;
}

extern "C" int arTrackerSetParam(ARTracker *tracker, const char *name, double value)
{
    if (tracker == nullptr || name == nullptr) {
        std::fprintf(stderr, "arTrackerSetParam: null argument\n");
        return -1;
    }
    const Field *f = fieldNamed(name);
    if (f == nullptr) {
        std::fprintf(stderr, "arTrackerSetParam: no parameter \"%s\"\n", name);
        return -1;
    }
    if (!(value >= f->min && value <= f->max)) {
        std::fprintf(stderr, "arTrackerSetParam: %s = %g refused: outside %g .. %g\n", name, value, f->min, f->max);
        return -1;
    }
    if (f->whole && value != std::floor(value)) {
        std::fprintf(stderr, "arTrackerSetParam: %s = %g refused: a whole number is needed\n", name, value);
        return -1;
    }
    f->set(tracker->params, value);
    return 0;
}

extern "C" void arTrackerResetParams(ARTracker *tracker)
{
    if (tracker != nullptr) tracker->params = Params{};
}
