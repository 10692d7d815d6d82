// The library's global settings with their start values.
#include <ar/ar.h>

extern "C" {
int arDebug = 0;
ARUint8 *arImage = nullptr;
int arFittingMode = AR_FITTING_TO_INPUT;
int arImageProcMode = AR_IMAGE_PROC_IN_FULL;
int arTemplateMatchingMode = AR_TEMPLATE_MATCHING_COLOR;
int arMatchingPCAMode = AR_MATCHING_WITHOUT_PCA;
}
