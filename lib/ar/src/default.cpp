// The global settings and the calls of ar.h: the tracker's work done on one
// default tracker, which takes the global settings before every call.
#include "tracker.h"

extern "C" {
int arDebug = 0;
ARUint8 *arImage = nullptr;
int arFittingMode = AR_FITTING_TO_INPUT;
int arImageProcMode = AR_IMAGE_PROC_IN_FULL;
int arTemplateMatchingMode = AR_TEMPLATE_MATCHING_COLOR;
int arMatchingPCAMode = AR_MATCHING_WITHOUT_PCA;
}

namespace {

// The default tracker with the global settings of this moment.
ARTracker &defaultTracker()
{
    static ARTracker tracker;
    tracker.settings = {arDebug, arFittingMode, arImageProcMode, arTemplateMatchingMode, arMatchingPCAMode, 0};
    return tracker;
}

int detect(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info, int *marker_num, bool withHistory)
{
    ARTracker &t = defaultTracker();
    const int result = withHistory ? arTrackerDetect(&t, dataPtr, thresh, marker_info, marker_num)
                                   : arTrackerDetectLite(&t, dataPtr, thresh, marker_info, marker_num);
    // The debug picture stays where it is until a larger camera needs more.
    if (result == 0 && arDebug == 1) arImage = const_cast<ARUint8 *>(arTrackerDebugImage(&t));
    return result;
}

} // namespace

extern "C" int arInitCparam(ARParam *param)
{
    return arTrackerSetCamera(&defaultTracker(), param);
}

extern "C" int arLoadPatt(const char *filename)
{
    return arTrackerLoadPatt(&defaultTracker(), filename);
}

extern "C" int arFreePatt(int patno)
{
    return arTrackerFreePatt(&defaultTracker(), patno);
}

extern "C" int arDetectMarker(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info, int *marker_num)
{
    return detect(dataPtr, thresh, marker_info, marker_num, true);
}

extern "C" int arDetectMarkerLite(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info, int *marker_num)
{
    return detect(dataPtr, thresh, marker_info, marker_num, false);
}

extern "C" void arDetectMarkerResetHistory(void)
{
    arTrackerResetHistory(&defaultTracker());
}

extern "C" double arGetTransMat(ARMarkerInfo *marker_info, double center[2], double width, double conv[3][4])
{
    return arTrackerGetTransMat(&defaultTracker(), marker_info, center, width, conv);
}

extern "C" double arGetTransMatCont(ARMarkerInfo *marker_info, double prev_conv[3][4], double center[2],
                                    double width, double conv[3][4])
{
    return arTrackerGetTransMatCont(&defaultTracker(), marker_info, prev_conv, center, width, conv);
}
