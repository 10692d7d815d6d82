// Marker library: camera parameters, patterns, square marker detection,
// pose estimation, timer and mode settings. C-style interface.
#ifndef FENLOW_AR_H
#define FENLOW_AR_H

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char ARUint8;

// Pixel formats.
#define AR_PIXEL_FORMAT_RGB 1
#define AR_PIXEL_FORMAT_BGR 2
#define AR_PIXEL_FORMAT_RGBA 3
#define AR_PIXEL_FORMAT_BGRA 4
#define AR_PIXEL_FORMAT_ABGR 5
#define AR_PIXEL_FORMAT_MONO 6
#define AR_PIXEL_FORMAT_ARGB 7
#define AR_PIXEL_FORMAT_2vuy 8
#define AR_PIXEL_FORMAT_UYVY 8
#define AR_PIXEL_FORMAT_yuvs 9
#define AR_PIXEL_FORMAT_YUY2 9
#define AR_DEFAULT_PIXEL_FORMAT AR_PIXEL_FORMAT_BGR
#define AR_PIX_SIZE_DEFAULT 3

// Background drawing (used by the OpenGL helper).
#define AR_DRAW_BY_GL_DRAW_PIXELS 0
#define AR_DRAW_BY_TEXTURE_MAPPING 1
#define AR_DRAW_TEXTURE_FULL_IMAGE 0
#define AR_DRAW_TEXTURE_HALF_IMAGE 1

// Settings.
#define AR_IMAGE_PROC_IN_FULL 0
#define AR_IMAGE_PROC_IN_HALF 1
#define AR_FITTING_TO_IDEAL 0
#define AR_FITTING_TO_INPUT 1
#define AR_TEMPLATE_MATCHING_COLOR 0
#define AR_TEMPLATE_MATCHING_BW 1
#define AR_MATCHING_WITHOUT_PCA 0
#define AR_MATCHING_WITH_PCA 1

// Limits.
#define AR_PATT_NUM_MAX 50
#define AR_PATT_SIZE_X 16
#define AR_PATT_SIZE_Y 16
#define AR_SQUARE_MAX 30
#define AR_AREA_MIN 70
#define AR_AREA_MAX 100000

// Camera parameters: image size, 3x4 projection K[I|0], distortion
// {x0, y0, f, sc}.
typedef struct {
    int xsize, ysize;
    double mat[3][4];
    double dist_factor[4];
} ARParam;

// One detected square.
typedef struct {
    int area;
    int id;
    int dir;
    double cf;
    double pos[2];
    double line[4][3];
    double vertex[4][2];
} ARMarkerInfo;

// Global settings, with their start values.
extern int arDebug;                // 0
extern ARUint8 *arImage;           // debug threshold picture, null until built
extern int arFittingMode;          // AR_FITTING_TO_INPUT
extern int arImageProcMode;        // AR_IMAGE_PROC_IN_FULL
extern int arTemplateMatchingMode; // AR_TEMPLATE_MATCHING_COLOR
extern int arMatchingPCAMode;      // AR_MATCHING_WITHOUT_PCA

// Camera parameter files (136-byte big-endian records).
int arParamLoad(const char *filename, int num, ARParam *param, ...);
int arParamSave(const char *filename, int num, ARParam *param, ...);
int arParamChangeSize(ARParam *source, int xsize, int ysize, ARParam *newparam);
int arParamDisp(ARParam *param);
int arParamIdeal2Observ(const double dist_factor[4], double ix, double iy, double *ox, double *oy);
int arParamObserv2Ideal(const double dist_factor[4], double ox, double oy, double *ix, double *iy);
int arInitCparam(ARParam *param);

// Pattern table (50 slots).
int arLoadPatt(const char *filename);
int arFreePatt(int patno); // frees a slot: 1 freed, 0 was free, -1 bad id

// Detection. The result array belongs to the library and stays valid until
// the next call.
int arDetectMarker(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info, int *marker_num);
int arDetectMarkerLite(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info, int *marker_num);
void arDetectMarkerResetHistory(void); // forget the three-frame history

// Pose. conv and prev_conv may be the same array.
double arGetTransMat(ARMarkerInfo *marker_info, double center[2], double width, double conv[3][4]);
double arGetTransMatCont(ARMarkerInfo *marker_info, double prev_conv[3][4], double center[2],
                         double width, double conv[3][4]);

// Timer, monotonic.
int arUtilTimerReset(void);
double arUtilTimer(void);

#ifdef __cplusplus
}
#endif

#endif
