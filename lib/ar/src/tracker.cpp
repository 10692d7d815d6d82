// The tracker object's calls, and following a marker from image to image.
#include "stages.h"
#include "tracker.h"

#include <new>

namespace arlib {

// Implements the C calls on a tracker object, which bundles settings, camera, patterns, a detector
// and stage times. Most calls check for null and hand over to the pattern table, the detector or
// the pose functions. A caller normally sets a camera and loads patterns, runs a detection per
// image, then passes its marker list to arTrackerFollow, which picks the best record and updates
// the pose. The camera reaches detection and pose as null until one is set.
ARTrackerSettings startSettings()
{
    return {0, AR_FITTING_TO_INPUT, AR_IMAGE_PROC_IN_FULL, AR_TEMPLATE_MATCHING_COLOR, AR_MATCHING_WITHOUT_PCA};
}

ARTrackerSettings modeSettings(ARTrackerSettings settings)
{
    settings.fittingMode = settings.fittingMode == AR_FITTING_TO_INPUT ? AR_FITTING_TO_INPUT : AR_FITTING_TO_IDEAL;
    settings.imageProcMode =
        settings.imageProcMode == AR_IMAGE_PROC_IN_FULL ? AR_IMAGE_PROC_IN_FULL : AR_IMAGE_PROC_IN_HALF;
    settings.templateMatchingMode = settings.templateMatchingMode == AR_TEMPLATE_MATCHING_COLOR
                                        ? AR_TEMPLATE_MATCHING_COLOR
                                        : AR_TEMPLATE_MATCHING_BW;
    settings.matchingPCAMode =
        settings.matchingPCAMode == AR_MATCHING_WITHOUT_PCA ? AR_MATCHING_WITHOUT_PCA : AR_MATCHING_WITH_PCA;
    return settings;
}

} // namespace arlib

extern "C" ARTracker *arTrackerCreate(void)
{
    try {
        // The handler turns running out of memory into null, so that this exception does not leave
        // a C interface.
        return new ARTracker;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

extern "C" void arTrackerDestroy(ARTracker *tracker)
{
    // Deleting null does nothing. The detector goes too, and with it the marker array and verdicts
    // it owns, so pointers obtained from them end here.
    delete tracker;
}

extern "C" void arTrackerGetSettings(const ARTracker *tracker, ARTrackerSettings *settings)
{
    if (tracker != nullptr && settings != nullptr) *settings = tracker->settings;
}

extern "C" void arTrackerSetSettings(ARTracker *tracker, const ARTrackerSettings *settings)
{
    // The modes are normalised before they are stored, so arTrackerGetSettings can return other
    // values than were passed in.
    if (tracker != nullptr && settings != nullptr) tracker->settings = arlib::modeSettings(*settings);
}

extern "C" int arTrackerSetCamera(ARTracker *tracker, const ARParam *param)
{
    if (tracker == nullptr || param == nullptr) return -1;
    tracker->camera = *param;
    tracker->cameraSet = true;
    // Runs on every camera change, not just the first, with the patterns and parameters held at
    // that moment.
    tracker->detector.warm(tracker->camera, tracker->patterns, tracker->params);
    return 0;
}

extern "C" int arTrackerLoadPatt(ARTracker *tracker, const char *filename)
{
    return tracker != nullptr ? tracker->patterns.load(filename) : -1;
}

extern "C" int arTrackerFreePatt(ARTracker *tracker, int patno)
{
    return tracker != nullptr ? tracker->patterns.free(patno) : -1;
}

extern "C" int arTrackerDetect(ARTracker *tracker, const ARUint8 *image, int thresh, ARMarkerInfo **marker_info,
                               int *marker_num)
{
    if (tracker == nullptr) return -1;
    // The `true` turns history on; arTrackerDetectLite makes the same call with `false`.
    return tracker->detector.detect(image, thresh, tracker->cameraOrNull(), tracker->patterns, tracker->settings,
                                    tracker->params, true, tracker->timesOrNull(), marker_info, marker_num);
}

extern "C" int arTrackerDetectLite(ARTracker *tracker, const ARUint8 *image, int thresh, ARMarkerInfo **marker_info,
                                   int *marker_num)
{
    if (tracker == nullptr) return -1;
    return tracker->detector.detect(image, thresh, tracker->cameraOrNull(), tracker->patterns, tracker->settings,
                                    tracker->params, false, tracker->timesOrNull(), marker_info, marker_num);
}

extern "C" void arTrackerResetHistory(ARTracker *tracker)
{
    if (tracker != nullptr) tracker->detector.resetHistory();
}

extern "C" void arTrackerTimeStages(ARTracker *tracker, int on)
{
    if (tracker == nullptr) return;
    // Switching on clears the times, even if timing was already on. Switching off keeps them, so
    // they can still be read afterwards.
    if (on) tracker->stageTimes = ARStageTimes{};
    tracker->timing = on != 0;
}

extern "C" void arTrackerGetStageTimes(const ARTracker *tracker, ARStageTimes *times)
{
    // A null tracker gives zeroed times rather than leaving the output unset.
    if (times != nullptr) *times = tracker != nullptr ? tracker->stageTimes : ARStageTimes{};
}

extern "C" int arTrackerGetVerdicts(const ARTracker *tracker, const ARSquareVerdict **verdicts, int *count)
{
    if (tracker == nullptr || verdicts == nullptr || count == nullptr) return -1;
    // A reference, not a copy: the caller gets a pointer into the detector's own vector and must
    // not free it.
    const std::vector<ARSquareVerdict> &v = tracker->detector.verdicts();
    *verdicts = v.data();
    *count = static_cast<int>(v.size());
    return 0;
}

extern "C" const char *arVerdictCheckName(int check)
{
    // Indexed by the check number, so the order must follow the check constants: 3 gives "too
    // small", while -1 or AR_VERDICT_CHECKS gives "unknown".
    static const char *const names[AR_VERDICT_CHECKS] = {"rule: id",     "rule: none", "cf under cut-off",
                                                         "too small",    "sides unseen", "no pattern",
                                                         "classic rule", "hand-set checks", "still: as last frame",
                                                         "history"};
    return check >= 0 && check < AR_VERDICT_CHECKS ? names[check] : "unknown";
}

extern "C" const ARUint8 *arTrackerDebugImage(const ARTracker *tracker)
{
    return tracker != nullptr ? tracker->detector.debugImage() : nullptr;
}

extern "C" double arTrackerGetTransMat(const ARTracker *tracker, const ARMarkerInfo *marker_info,
                                       const double center[2], double width, double conv[3][4])
{
    if (tracker == nullptr) return -1;
    // A named object lives until the return value is computed, so it spans the pose call; a
    // temporary would end on this line. With timing off it gets null.
    arlib::Stopwatch posing(tracker->timing ? &tracker->stageTimes.pose : nullptr);
    return arlib::poseFresh(tracker->cameraOrNull(), tracker->settings.fittingMode != AR_FITTING_TO_IDEAL,
                            tracker->params.pose, marker_info, center, width, conv);
}

extern "C" double arTrackerGetTransMatCont(const ARTracker *tracker, const ARMarkerInfo *marker_info,
                                           const double prev_conv[3][4], const double center[2], double width,
                                           double conv[3][4])
{
    if (tracker == nullptr) return -1;
    arlib::Stopwatch posing(tracker->timing ? &tracker->stageTimes.pose : nullptr);
    return arlib::poseContinued(tracker->cameraOrNull(), tracker->settings.fittingMode != AR_FITTING_TO_IDEAL,
                                tracker->params.pose, marker_info, prev_conv, center, width, conv);
}

extern "C" int arBestDetection(const ARMarkerInfo *marker_info, int marker_num, int patno)
{
    int best = -1;
    if (marker_info == nullptr) return best;
    for (int j = 0; j < marker_num; j++) {
        if (marker_info[j].id != patno) continue;
        // The strict comparison keeps the earlier record on a tie: matching records with cf 0.6,
        // 0.9 and 0.9 at indices 0 to 2 give 1.
        if (best == -1 || marker_info[j].cf > marker_info[best].cf) best = j;
    }
    return best;
}

// Returns the index of the record used, or -1 when there is none. An index does not mean the pose
// succeeded; `err` and `visible` tell that.
extern "C" int arTrackerFollow(const ARTracker *tracker, const ARMarkerInfo *marker_info, int marker_num,
                               ARTrackedMarker *marker)
{
    if (marker == nullptr) return -1;
    marker->err = -1;
    const int k = arBestDetection(marker_info, marker_num, marker->patno);
    if (k < 0) {
        // Only the flag is cleared; `trans` keeps the last pose, but the next sighting starts
        // afresh without it.
        marker->visible = 0;
        return k;
    }
    // `visible` still holds the previous call's outcome here, which decides whether the old pose
    // is the starting point. `trans` is then both input and output, so arlib::poseContinued has to
    // accept the same matrix for both.
    marker->err = marker->visible ? arTrackerGetTransMatCont(tracker, &marker_info[k], marker->trans, marker->center,
                                                             marker->width, marker->trans)
                                  : arTrackerGetTransMat(tracker, &marker_info[k], marker->center, marker->width,
                                                         marker->trans);
    // An error of 0 counts as success. A negative one, as from a null tracker, clears the flag, so
    // the next call takes the fresh pose path.
    marker->visible = marker->err >= 0;
    return k;
}
