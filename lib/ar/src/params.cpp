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
    // Where the value was fixed, and where it was checked since: "bench"
    // fenlow-bench-tracking, "real" fenlow-bench-real, "tests" tests/ar,
    // "design" a choice made for the code's own sake, "documented" the
    // documented behaviour.
    const char *fixed, *checked;
};

#define AR_FIELD(path, lo, hi, fixedAt, checkedAt)                                                                \
    Field                                                                                                         \
    {                                                                                                             \
        #path, lo, hi, std::is_integral<std::remove_reference_t<decltype(std::declval<Params &>().path)>>::value, \
            [](const Params &p) { return static_cast<double>(p.path); },                                          \
            [](Params &p, double v) { p.path = static_cast<std::remove_reference_t<decltype(p.path)>>(v); },      \
            fixedAt, checkedAt                                                                                    \
    }

// The ranges were swept: every field at its least and its most on
// rendered scenes (markers near and far, a dim frame searched with the
// local threshold, a covered corner), detection and pose run with
// sanitizers. A range that let detection fail as a whole (no square, no
// edge in any profile) was tightened to where it works.
const Field fields[] = {
    AR_FIELD(detect.outline.speckleShare, 1, 1000, "bench: noise 8", "tests: background at the threshold"),
    // Past a tenth of the perimeter quads lose their corners; with none
    // (polyMin alone) a big square's outline keeps its noise.
    AR_FIELD(detect.outline.polyShare, 0.01, 0.1, "bench: 1500 mm, 65 deg", "bench: every row"),
    // At least half a mask pixel (0 keeps every outline point: no quad);
    // at most what a 20 px marker's corners stand off its diagonal.
    AR_FIELD(detect.outline.polyMin, 0.5, 6, "bench: 1500 mm, 65 deg", "bench: every row"),
    // Size floors up to the smallest square matched (identify.minSide's
    // 20 px): higher ones drop squares that could get an id.
    AR_FIELD(detect.outline.minSide, 0, 20, "tests: area limits", "bench: every row"),
    // A marker's inner square holds a quarter of its outline: a share or
    // area past it makes no square hollow.
    AR_FIELD(detect.outline.hollowShare, 0, 0.2, "design: a marker's inner square holds a quarter",
             "bench: one corner covered"),
    AR_FIELD(detect.outline.hollowMinArea, 0, 1000, "design: a marker's inner square", "bench: one corner covered"),
    AR_FIELD(detect.outline.minBox, 0, 20, "tests: area limits", "bench: every row"),

    // A box limit past the frame's size is the one way to switch the
    // local threshold off (tests: what it finds). Other limits past these
    // switched it off by the way: a texture limit under one hole (the lit
    // middle of a dim frame is one), a level floor or contrast no paper
    // reaches, a margin round markers that covers the frame.
    AR_FIELD(detect.local.searchMinBox, 0, 1e7, "bench: 1500 mm, 65 deg", "bench: uneven light"),
    AR_FIELD(detect.local.pad, 0, 1000, "design: the paper beside a border", "bench: uneven light"),
    AR_FIELD(detect.local.maxRegions, 1, 1000, "bench: background at the threshold", "bench: clutter rows"),
    AR_FIELD(detect.local.textureHoles, 1, 1000000, "bench: uneven light; real: wooden table",
             "real: foreign-squares, indoor-binary"),
    AR_FIELD(detect.local.holeMinArea, 100, 1e7, "bench: uneven light; real: wooden table",
             "real: foreign-squares, indoor-binary"),
    AR_FIELD(detect.local.minContrast, 0, 200, "design: sensor noise of sigma 8", "bench: uneven light"),
    AR_FIELD(detect.local.floor, 0, 100, "design: noise in the blackest ink", "bench: uneven light"),
    AR_FIELD(detect.local.reach, 0, 1000, "bench: half-shadowed sheet at 320x240",
             "tests: shadowed webcam frames; bench: clutter"),
    AR_FIELD(detect.local.squareMargin, 0, 48, "bench: markers on a background below the threshold",
             "bench: uneven light"),
    AR_FIELD(detect.local.warmMaxPixels, 0, 1e9, "design: the drawn frame's cost", "bench: first frame"),

    AR_FIELD(detect.refine.firstRadiusShare, 0, 1, "bench: standard conditions", "bench: every row"),
    // A search half-width under a pixel finds no edge.
    AR_FIELD(detect.refine.firstRadiusMax, 1, 20, "bench: standard conditions", "bench: every row"),
    AR_FIELD(detect.refine.firstSamples, 1, 1000, "bench: standard conditions", "bench: every row"),
    // Refined corners always move off the outline's pixel grid.
    AR_FIELD(detect.refine.firstMaxMove, 1, 1000, "bench: one corner covered", "bench: every row"),
    AR_FIELD(detect.refine.wideRadiusShare, 0, 1, "real: the video's frame 128", "bench: every row"),
    AR_FIELD(detect.refine.wideRadiusMax, 1, 30, "real: the video's frame 128", "bench: every row"),
    AR_FIELD(detect.refine.fineRadiusShare, 0, 1, "bench: still scenes at blur 1.0", "bench: blur sweep"),
    AR_FIELD(detect.refine.fineRadiusMax, 1, 20, "bench: still scenes at blur 1.0", "bench: blur sweep"),
    AR_FIELD(detect.refine.fineSamples, 1, 1000, "bench: standard conditions", "bench: every row"),
    AR_FIELD(detect.refine.fineMaxMove, 1, 1000, "bench: one corner covered", "bench: every row"),
    AR_FIELD(detect.refine.passes, 0, 20, "bench: one corner covered", "real: a blurred side seen whole by pass 3"),
    AR_FIELD(detect.refine.settle, 0, 100, "bench: one corner covered", "bench: every row"),
    AR_FIELD(detect.refine.moveShare, 0, 1, "real: the video's last frames", "bench: 1500 mm, 65 deg"),
    AR_FIELD(detect.refine.radiusMin, 0.5, 10, "design: a short side's profile", "bench: 1500 mm, 65 deg"),
    // Finer than a twentieth of a pixel buys nothing; over a pixel the
    // half-level crossing is guessed across a whole blurred edge.
    AR_FIELD(detect.refine.profileStep, 0.05, 1, "design: sub-pixel edges", "bench: every row"),
    // Grey levels: a dim frame's border rises by 90 to its paper.
    AR_FIELD(detect.refine.edgeMinRise, 0, 80, "design: sensor noise", "bench: noise 8"),
    // A margin of half the side at each end leaves nothing to sample.
    AR_FIELD(detect.refine.marginShare, 0, 0.4, "bench: blur 1.5", "bench: every row"),
    AR_FIELD(detect.refine.marginMin, 0, 1000, "bench: blur 1.5", "bench: every row"),
    AR_FIELD(detect.refine.marginMaxShare, 0, 0.4, "design: keep something of short sides",
             "bench: 1500 mm, 65 deg"),
    AR_FIELD(detect.refine.fineMargin, 0, 1000, "bench: still scenes at blur 1.0", "bench: 1500 mm, 65 deg"),
    AR_FIELD(detect.refine.minSideLength, 1, 20, "design: a side to refine", "bench: every row"),
    // 1 asks for the edge at every sample: no corner covered or blurred.
    AR_FIELD(detect.refine.minFoundDivisor, 2, 100, "design: a third of the samples", "bench: one corner covered"),
    AR_FIELD(detect.refine.minSamples, 2, 100, "design: a line needs two points and one spare", "bench: every row"),
    AR_FIELD(detect.refine.fitPasses, 1, 20, "design: robust refits", "bench: one corner covered"),
    AR_FIELD(detect.refine.fitOutlierScale, 0, 100, "design: robust deviations", "bench: one corner covered"),
    AR_FIELD(detect.refine.fitOutlierMin, 0, 100, "design: robust deviations", "bench: one corner covered"),
    AR_FIELD(detect.refine.stretchFirst, 0.5, 1, "bench: one corner covered", "tests: covered corners"),
    AR_FIELD(detect.refine.agree, 0, 100, "bench: one corner covered", "tests: an edge wandering beside a shadow"),
    AR_FIELD(detect.refine.coverFreeTenths, 0, 10, "bench: one corner covered", "bench: every row"),
    AR_FIELD(detect.refine.coverEndShare, 0.05, 0.5, "tests: an edge wandering beside a shadow",
             "bench: covered-corner and clutter rows"),
    AR_FIELD(detect.refine.keep, 0, 100, "bench: one corner covered", "tests: covered corners"),
    AR_FIELD(detect.refine.trim, 0, 1, "bench: one corner covered", "tests: covered corners"),
    // A side is never seen over the whole stretch sampled once noise
    // takes an end point.
    AR_FIELD(detect.refine.minSpan, 0, 0.9, "bench: one corner covered", "real: every readable marker"),

    AR_FIELD(detect.sample.minPoints, 1, 16, "design: points a cell", "bench: every row"),
    AR_FIELD(detect.sample.maxPoints, 1, 16, "design: points a cell", "bench: every row"),
    AR_FIELD(detect.sample.sidePerPoint, 1, 1000, "design: points a cell", "bench: every row"),

    AR_FIELD(detect.history.areaRatioMin, 0, 1, "documented", "tests: history"),
    AR_FIELD(detect.history.areaRatioMax, 1, 100, "documented", "tests: history"),
    AR_FIELD(detect.history.centreShare, 0, 100, "documented", "tests: history"),
    AR_FIELD(detect.history.framesKept, 0, 100, "documented", "tests: history"),
    AR_FIELD(detect.history.stillCornerPx, 0, 100, "design: sensor noise of sigma 3", "bench: still scenes"),
    AR_FIELD(detect.history.stillMaxGrey, 0, 255, "design: sensor noise of sigma 3", "bench: still scenes"),
    AR_FIELD(detect.history.stillMaxFrames, 0, 1000, "design: a bound on what is not rebuilt", "bench: moving scenes"),

    // Inside the quarter-side border, clear of its blurred edges.
    AR_FIELD(detect.square.bandDepth[0], 0.02, 0.23, "design: inside a quarter-side border", "bench: every row"),
    AR_FIELD(detect.square.bandDepth[1], 0.02, 0.23, "design: inside a quarter-side border", "bench: every row"),
    AR_FIELD(detect.square.bandDepth[2], 0.02, 0.23, "design: inside a quarter-side border", "bench: every row"),

    AR_FIELD(identify.cutOff, -1, 1, "documented", "bench: every row"),
    AR_FIELD(identify.classicRule, 0, 1, "documented", "bench: every row"),
    AR_FIELD(identify.fittedRule, 0, 1, "design: the fitted rule on trial beside the checks", "bench: every row; real"),
    AR_FIELD(identify.ruleWeight[0], -100, 100, "bench: fenlow-fit-identify", "bench: families left out; real"),
    AR_FIELD(identify.ruleWeight[1], -100, 100, "bench: fenlow-fit-identify", "bench: families left out; real"),
    AR_FIELD(identify.ruleWeight[2], -100, 100, "bench: fenlow-fit-identify", "bench: families left out; real"),
    AR_FIELD(identify.ruleWeight[3], -100, 100, "bench: fenlow-fit-identify", "bench: families left out; real"),
    AR_FIELD(identify.ruleWeight[4], -100, 100, "bench: fenlow-fit-identify", "bench: families left out; real"),
    AR_FIELD(identify.ruleWeight[5], -100, 100, "bench: fenlow-fit-identify", "bench: families left out; real"),
    AR_FIELD(identify.ruleWeight[6], -100, 100, "bench: fenlow-fit-identify", "bench: families left out; real"),
    AR_FIELD(identify.ruleWeight[7], -100, 100, "bench: fenlow-fit-identify", "bench: families left out; real"),
    AR_FIELD(identify.ruleThreshold, -1000, 1000, "bench: fenlow-fit-identify", "bench: families left out; real"),
    AR_FIELD(identify.tiltWeight, 0, 1, "tests: family test, trained files", "bench: every row; real"),
    AR_FIELD(identify.seenMin, -1, 1, "bench: blur 1.5 at 1500 mm, 65 deg", "tests: family test; real video"),
    AR_FIELD(identify.seenPerDistinct, 0, 100, "bench: trained-pattern rows", "real: trained patterns; tests"),
    AR_FIELD(identify.leadGiveWay, 0, 100, "bench: trained-pattern rows; real: one still", "tests: family test"),
    AR_FIELD(identify.distinctFloor, -1, 1, "bench: every family", "real: video and stills"),
    AR_FIELD(identify.distinctPerChance, 0, 10, "bench: every family", "real: video and stills"),
    AR_FIELD(identify.leadMin, 0, 100, "bench: families", "bench: look-alikes"),
    AR_FIELD(identify.duplicateLevel, 0, 0.999, "design: a pattern loaded twice", "tests: patterns"),
    AR_FIELD(identify.cameraBlur, 0, 10, "real: video; bench: blur sweep", "bench: every row"),
    AR_FIELD(identify.pixelBlur, 0, 10, "design: the pixel grid and interpolation", "bench: every row"),
    AR_FIELD(identify.softCameraBlur, 0, 10, "bench: blur 1.5 at 1500 mm, 65 deg", "bench: every row"),
    AR_FIELD(identify.minSide, 0, 1000, "bench: 1500 mm, 65 deg; text clutter", "bench: clutter rows"),
    AR_FIELD(identify.borderDarkMin, 0, 1, "bench: covered corners; text clutter", "bench: every row"),
    AR_FIELD(identify.greySpreadMin, 0, 255, "bench: text clutter; real: a dim still", "bench: every row"),
    AR_FIELD(identify.confirmTryCf, -1, 1, "bench: 1500 mm", "bench: every row"),
    AR_FIELD(identify.confirmAreaMax, 0, 1e6, "bench: far markers", "bench: every row"),
    AR_FIELD(identify.confirmPixelsMax, 0, 4000, "bench: far markers", "bench: every row"),
    AR_FIELD(identify.confirmPixelsMin, 0, 4000, "bench: far markers", "bench: every row"),
    AR_FIELD(identify.confirmBoxMax, 0, 1e6, "design: a bound on the work", "bench: every row"),
    AR_FIELD(identify.confirmScoreMin, -1, 1, "bench: far markers", "bench: trained-pattern rows"),
    AR_FIELD(identify.confirmLeadMin, 0, 2, "bench: far markers", "bench: every row"),
    AR_FIELD(identify.pixelBox, 0.01, 10, "design: the pixel box, 1 / sqrt(12)", "bench: blur 1.5"),
    AR_FIELD(identify.footprintStep, 0.01, 10, "design: 1.5 sigma either way", "bench: far markers"),
    AR_FIELD(identify.footprintStepMin, 0, 10, "design: 1.5 sigma either way", "bench: far markers"),
    AR_FIELD(identify.paperDepth[0], 0, 1, "design: clear of the blurred edge", "bench: half-shadowed sheet"),
    AR_FIELD(identify.paperDepth[1], 0, 1, "design: clear of the blurred edge", "bench: half-shadowed sheet"),
    AR_FIELD(identify.paperDepth[2], 0, 1, "design: clear of the blurred edge", "bench: half-shadowed sheet"),
    AR_FIELD(identify.shadowRatioMin, 1, 100, "bench: half-shadowed sheet", "bench: every row"),
    AR_FIELD(identify.shadowPaperMin, 0, 255, "bench: half-shadowed sheet", "bench: every row"),

    AR_FIELD(pose.lambda, 1e-12, 1e6, "design: Levenberg-Marquardt", "tests: pose"),
    AR_FIELD(pose.lambdaDown, 1e-6, 1, "design: Levenberg-Marquardt", "tests: pose"),
    AR_FIELD(pose.lambdaMin, 0, 1, "design: Levenberg-Marquardt", "tests: pose"),
    AR_FIELD(pose.lambdaUp, 1, 1e6, "design: Levenberg-Marquardt", "tests: pose"),
    AR_FIELD(pose.iterations, 0, 1000, "design: Levenberg-Marquardt", "bench: range error"),
    AR_FIELD(pose.tries, 0, 100, "design: Levenberg-Marquardt", "bench: range error"),
    AR_FIELD(pose.minGain, 0, 1, "design: Levenberg-Marquardt", "bench: range error"),
    AR_FIELD(pose.mirrorFactor, 1, 1e6, "bench: still scenes, flips", "bench: still scenes"),
    AR_FIELD(pose.mirrorSlack, 0, 1e6, "bench: still scenes, flips", "bench: still scenes"),
    AR_FIELD(pose.dampRotation, 0, 1e6, "bench: still scenes, jitter", "bench: moving scenes"),
    AR_FIELD(pose.dampTranslation, 0, 1e6, "bench: still scenes, jitter", "bench: moving scenes"),
    AR_FIELD(pose.followCost, 0, 1e6, "bench: moving scenes", "bench: still scenes"),
    AR_FIELD(pose.stillMove, 0, 1000, "bench: still and moving scenes", "bench: still scenes at blur 1.0"),
    AR_FIELD(pose.stillFollowCost, 0, 1e6, "bench: still scenes at blur 1.0", "bench: moving scenes"),
    AR_FIELD(pose.freshBelow, 0, 1e6, "documented", "tests: pose"),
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

extern "C" int arTrackerParamSource(int index, const char **fixed, const char **checked)
{
    if (index < 0 || index >= fieldCount) return -1;
    if (fixed != nullptr) *fixed = fields[index].fixed;
    if (checked != nullptr) *checked = fields[index].checked;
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
