// Marker library: camera parameters, patterns, square marker detection,
// pose estimation, timer and mode settings. C-style interface.
//
// These calls work on one default tracker, which takes the global settings
// below at every call; ar/artracker.h gives trackers of their own.
//
// Units and conventions: images are 8-bit BGR, 3 bytes a pixel, rows top
// first, tightly packed. Image coordinates are pixels with pixel centres at
// integers, x right, y down. "Observed" coordinates are where things appear
// in the image; "ideal" ones are the same with the lens distortion of the
// camera parameters taken out (arParamObserv2Ideal). Marker sizes and poses
// are in the unit of the marker width the caller gives (millimetres in our
// data). Where the library departs from the documented behaviour of these
// calls, lib/ar/README.md lists it.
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
#define AR_PATT_NUM_MAX 50 // slots of the pattern table
#define AR_PATT_SIZE_X 16  // pattern cells across
#define AR_PATT_SIZE_Y 16  // pattern cells down
#define AR_SQUARE_MAX 30   // records of one detection at most
#define AR_AREA_MIN 70     // a square's dark pixels: fewer is no marker
#define AR_AREA_MAX 100000 // more is no marker, up to 640 x 480 (scaled with the frame's area above)

// Camera parameters.
typedef struct {
    int xsize, ysize;      // image size in pixels
    double mat[3][4];      // projection K[I|0], row-major: [[fx, s, cx, 0], [0, fy, cy, 0], [0, 0, 1, 0]], pixels
    double dist_factor[4]; // lens distortion {x0, y0, f, sc}: centre (pixels), amount (1e-8 per pixel^2), scale
} ARParam;

// One detected square. Records are owned by the library (see arDetectMarker).
typedef struct {
    int area;            // dark pixels of the square's border, from its outline (close to an exact count)
    int id;              // pattern id (arLoadPatt), or -1 when no pattern matches well enough
    int dir;             // orientation: vertex[(4 - dir) % 4] is the pattern's top-left corner,
                         // vertex[(5 - dir) % 4] its top-right, and so on clockwise
    double cf;           // confidence of the match, 0 to 1: the normalised cross-correlation of the
                         // sampled interior with the best pattern; 1 is a perfect match
    double pos[2];       // the square's centre, observed coordinates
    double line[4][3];   // side i from vertex[i] to vertex[i + 1] as a x + b y + c = 0, a^2 + b^2 = 1, ideal
    double vertex[4][2]; // corners, ideal coordinates, clockwise on screen
} ARMarkerInfo;

// Global settings, with their start values. The default tracker reads them
// at every call; changes apply from the next call on.
extern int arDebug;                // 0; 1: detection also draws its threshold picture into arImage
extern ARUint8 *arImage;           // null until a detection with arDebug 1; then the threshold picture:
                                   // BGR of the camera's size, 255 dark, 0 light; owned by the library and
                                   // kept until a debug detection with a larger camera moves it
extern int arFittingMode;          // AR_FITTING_TO_INPUT: pose fitted in observed coordinates; _IDEAL: ideal
extern int arImageProcMode;        // AR_IMAGE_PROC_IN_FULL; _HALF: outlines on a half-size mask, results
                                   // still in full-size coordinates
extern int arTemplateMatchingMode; // AR_TEMPLATE_MATCHING_COLOR: B, G, R planes; _BW: grey values
extern int arMatchingPCAMode;      // AR_MATCHING_WITHOUT_PCA; kept, has no effect

// Camera parameter files: records of 136 bytes, big-endian, no header
// (int32 xsize, ysize; 12 float64 of mat row by row; 4 of dist_factor).
// arParamLoad reads `num` records into param and the further ARParam*
// arguments; 0, or -1 when num < 1, a pointer is null, the file does not
// open or a record is short, and also when a record has a side of 0 or
// below or over 65536, a number that is not finite or a distortion scale of
// 0 (nonsense or a division by zero later); on -1 no struct is changed.
// Bytes after the last record read are ignored. arParamSave writes the same
// format; 0, or -1.
int arParamLoad(const char *filename, int num, ARParam *param, ...);
int arParamSave(const char *filename, int num, ARParam *param, ...);
// Parameters for an image of xsize x ysize: scale = xsize / source->xsize;
// rows 0 and 1 of mat and x0, y0 times scale, f divided by scale^2. May
// work in place. 0; -1 for a null pointer or a source width of 0 (the
// scale would divide by it).
int arParamChangeSize(ARParam *source, int xsize, int ysize, ARParam *newparam);
// Prints the parameters to standard output. 0, or -1 for null.
int arParamDisp(ARParam *param);
// Ideal to observed coordinates and back, through dist_factor. 0.
int arParamIdeal2Observ(const double dist_factor[4], double ix, double iy, double *ox, double *oy);
int arParamObserv2Ideal(const double dist_factor[4], double ox, double oy, double *ix, double *iy);
// Makes a copy of *param the camera of detection and pose; its size is the
// image size detection expects. 0, or -1 for null.
int arInitCparam(ARParam *param);

// Pattern table (AR_PATT_NUM_MAX slots). arLoadPatt reads a pattern file
// (3072 integers 0-255: 4 orientations of B, G, R planes of 16 x 16) into
// the lowest free slot and returns its id, from 0; -1 when the table is
// full (silently), the file does not open (prints "\"<file>\" not
// found!!"), or it holds fewer numbers, a token that is not a number or a
// value outside 0-255 (prints "Pattern Data read error!!"; values outside
// the range would skew the matching). Messages go to standard output.
int arLoadPatt(const char *filename);
int arFreePatt(int patno); // frees a slot: 1 freed, 0 was free, -1 bad id

// Detection of square markers in one image of the size given to
// arInitCparam: pixels with B + G + R <= 3 thresh are dark (thresh is 0-255
// as a rule). Returns 0 with *marker_info pointing at *marker_num records
// (at most AR_SQUARE_MAX), the largest square first, then the markers the
// history brings back; the array belongs to the library and stays valid
// until the next detection call. -1 when no camera is set or a pointer is
// null. The image is only read, and not kept after the call.
// arDetectMarker also keeps a short history: a marker seen in the last
// frames lends its id to a weaker square in its place and is reported again
// for up to two frames that miss it. arDetectMarkerLite keeps none.
int arDetectMarker(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info, int *marker_num);
int arDetectMarkerLite(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info, int *marker_num);
void arDetectMarkerResetHistory(void); // forget the three-frame history

// Pose of a detected marker: conv receives marker to camera, P_camera =
// R P_marker + t (R in the first three columns, t in the fourth, marker
// units). The marker lies in z = 0 with its pattern's centre at `center`,
// +x to the pattern's right, +y to its top, +z towards the camera; `width`
// is its side. Returns the fit error, the mean squared reprojection error
// of the four corners in pixels^2; -1 with conv unchanged when no pose can
// be found. arGetTransMatCont starts from prev_conv (the previous frame's
// pose) and stays continuous with it. conv and prev_conv may be the same
// array; marker_info is only read.
double arGetTransMat(ARMarkerInfo *marker_info, double center[2], double width, double conv[3][4]);
double arGetTransMatCont(ARMarkerInfo *marker_info, double prev_conv[3][4], double center[2],
                         double width, double conv[3][4]);

// Timer, monotonic: reset returns 0; arUtilTimer gives the seconds since
// the last reset (or since the program started).
int arUtilTimerReset(void);
double arUtilTimer(void);

#ifdef __cplusplus
}
#endif

#endif
