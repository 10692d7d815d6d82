// Every tunable value of detection and pose, in one record with a section
// per stage. Each value says its unit, why it has this value and where that
// was measured: "bench" is fenlow-bench-tracking (rendered frames with
// known truth), "real" is fenlow-bench-real on the outdoor webcam footage,
// "tests" the cases of tests/ar.
#ifndef FENLOW_AR_PARAMS_H
#define FENLOW_AR_PARAMS_H

#include "identify_params.h"

#include <cstddef>

namespace arlib {

struct DetectParams {
    // The global threshold's mask and its outlines.
    struct Outline {
        // A mask that changes value between neighbours at more than one
        // pixel in this many is a background at the threshold and is
        // cleaned first (1 / share). A clean frame with a few markers
        // changes at a few hundred; noise at tens of thousands (bench:
        // "noise 8", tests: background at the threshold).
        int speckleShare = 12;
        // Outline polygon tolerance: share of the perimeter, and its floor
        // in mask pixels. Keeps a grazing square four-sided (bench: 1500 mm,
        // 65 deg) without making rounded blobs quads.
        double polyShare = 0.03;
        double polyMin = 1.5;
        // Shortest side of a candidate quad, image pixels: below it the
        // corners cannot be refined (tests: area limits).
        double minSide = 4.0;
        // A hole holding this share of the outline's area (and at least
        // this many mask pixels) is a marker's interior: a marker's inner
        // square holds a quarter.
        double hollowShare = 0.1;
        double hollowMinArea = 16;
        // A dark region whose bounding box is narrower or lower than this
        // (image pixels) gives no candidate: too small to refine.
        int minBox = 4;
    } outline;

    // The local threshold, for where the global level joins a border to
    // its surround (paper in a shadow or at the dark end of a gradient).
    struct Local {
        // Dark regions giving no square whose bounding box has at least
        // this many image pixels are searched again: the border of the
        // farthest marker of the bench (1500 mm, 65 deg) covers about 500.
        int searchMinBox = 200;
        // Margin round such a region, pixels: the paper beside a border.
        int pad = 12;
        // At most this many regions are searched a frame, those with the
        // most dark pixels first (a background at the threshold gives
        // hundreds); never joined into one box round them all, which on a
        // textured scene is the whole frame.
        std::size_t maxRegions = 8;
        // A region with more holes of at least holeMinArea image pixels
        // than textureHoles is a textured surface (wood, gravel, a desk
        // of clutter), not paper in a shadow, and is not searched: a
        // marker hidden in a region shows at most its interior's light
        // parts as holes. Fixed on the rendered uneven-light rows, clean
        // and trained (at most 4 such holes: a background at the
        // threshold pits into specks, some of 64-128 pixels), against the
        // outdoor video's wooden table (10-30 a frame); checked on
        // foreign-squares and the indoor video (at most 3 in most
        // frames), where no marker is missed.
        int textureHoles = 6;
        double holeMinArea = 128.0;
        // Which regions may hold a border, and which of the squares found
        // here are built, follow from the smallest square matched
        // (identify.minSide): see localLimits in outline.cpp.
        // Tile side, pixels; the level of a pixel comes from the 3 x 3
        // tiles round its own (24 px: a far marker's border and the paper
        // beside it). Fixed at build time: divisions by it are shifts.
        static constexpr int tile = 8;
        // Spread of B + G + R in those tiles below which there is no edge
        // to place a level on (30 grey levels; sensor noise of sigma 8
        // spreads 2 x 2 averages by about 40 in B + G + R).
        int minContrast = 90;
        // Darkest B + G + R the ratio level is taken from: noise in the
        // blackest ink.
        int floor = 15;
        // Tiles searched round those where the levels differ: a shadow
        // over a corner of the paper leaves the rest of a marker of up to
        // this many tiles beside it (tests: uneven light). 24 tiles (192
        // px): a shadow edge over one end of the border of a webcam's
        // 100-165 px marker at 320 x 240 left the lit part out at 16
        // (bench: half-shadowed sheet at 320x240, 200 frames, found 91 ->
        // 95.5 %; checked on the detection tests' shadowed webcam frames,
        // 168 -> 187 of 192, and on the clutter rows: no false id, cost
        // within the noise).
        int reach = 24;
        // Margin round the markers already found, pixels, whose tiles set
        // no level: a tile and a half (bench: markers on a background
        // just below the threshold).
        double squareMargin = 12.0;
        // Cameras bigger than this (pixels) are not warmed at set-up: the
        // drawn frame would cost more than it saves.
        double warmMaxPixels = 4096.0 * 4096.0;
    } local;

    // Corners refined on the grey-level edges.
    struct Refine {
        // First pass round the outline's corners: search half-width as a
        // share of the side and its cap in pixels, samples a side, and how
        // far a corner may move, pixels.
        double firstRadiusShare = 0.15;
        double firstRadiusMax = 3.5;
        int firstSamples = 24;
        double firstMaxMove = 5.5;
        // A square with a marker's interior whose first pass fails is
        // searched again this far out (share, cap in pixels): the outline
        // of a grazing view may lie a few pixels off its sides (real: the
        // video's frame 128, 7 of 24 edge points within 3.5 px).
        double wideRadiusShare = 0.3;
        double wideRadiusMax = 7.0;
        // Finer passes round the lines found, repeated (up to `passes`)
        // while a corner moves more than `settle` pixels: a corner rebuilt
        // from its sides settles in two (bench: one corner covered). Their
        // half-width is a share of the square's extent across the side (a
        // foreshortened border is narrow across the long sides). Its cap
        // lets the profile reach the flat ink and paper on both sides of an
        // edge blurred by sigma 1-1.5 (2.5 sigma and more): at 2 px the
        // half level came from the edge's own slope, which moved the edge
        // with every frame's noise and pulled corners inwards (bench: still
        // scenes at blur 1.0, corner noise 0.020 -> 0.016 px at 1000 mm;
        // blur sweep, corner RMS at blur 1.5 0.22 -> 0.03 px up to 1000 mm).
        double fineRadiusShare = 0.1;
        double fineRadiusMax = 3.5;
        int fineSamples = 48;
        // A covered corner rebuilt from its sides in one fine pass moves
        // up to 6.5 px (bench: pictures, one corner covered).
        double fineMaxMove = 8.0;
        int passes = 3;
        double settle = 0.3;
        // A corner may also move this share of its longer side: the outline
        // cuts the sharp corners of a grazing view short (real: the video's
        // last frames, 8 px on 150 px sides).
        double moveShare = 0.1;
        // Smallest search half-width, pixels; step along a profile, pixels.
        double radiusMin = 1.5;
        double profileStep = 0.5;
        // An edge needs this rise in grey levels along its profile.
        float edgeMinRise = 20.0f;
        // Blurred ends of a side left out: share of the side, floor and
        // ceiling (pixels, share).
        double marginShare = 0.1;
        double marginMin = 2.0;
        double marginMaxShare = 0.3;
        // The same in the fine passes, pixels (up to the ceiling): their
        // corners are right to a pixel, and a corner blurred by sigma 1.5
        // bends its sides for about 3 px. Sampling nearer the corners
        // extrapolates less (bench: still scenes at blur 1.0, corner noise
        // 0.016 -> 0.014 px at 1000 mm face-on; 1500 mm, 65 deg).
        double fineMargin = 3.0;
        // Shortest side refined, pixels.
        double minSideLength = 3.0;
        // Share of a side's samples that must find the edge.
        int minFoundDivisor = 3;
        // Least number of profiles along a side, however short it is: a
        // line needs two points, and one more gives the robust fit a
        // choice.
        int minSamples = 3;
        // Robust line fit: passes, outlier limit in robust deviations and
        // its floor in pixels.
        int fitPasses = 4;
        double fitOutlierScale = 4.0;
        double fitOutlierMin = 0.25;
        // Side fits on stretches (first 60 %, last 60 %, middle half): a
        // point agrees within `agree` pixels; the final fit keeps those
        // within `keep`, less `trim` of the side beyond where the edge
        // leaves the line (a cover's outline leans there already).
        double stretchFirst = 0.6; // the first stretch ends here, the last starts at 1 - this
        double agree = 0.5;
        // When this many tenths of a side's points agree with one fit,
        // the side is taken as unbent (a few stray points, no cover) and
        // the other stretches are not tried.
        int coverFreeTenths = 9;
        // Nor is it when the line of the whole side, or else one through
        // its two ends, holds all along both ends (every point of each end
        // share of the stretch seen agrees with it) and most points agree:
        // a covered corner bends the edge up to the end, an edge that
        // wanders beside a soft shadow edge comes back (tests: a 4 px bump
        // over a third of a side, a corner 1.2-2.8 px off when fitted as
        // covered; bench: covered-corner rows and clutter unchanged).
        double coverEndShare = 0.2;
        double keep = 1.0;
        double trim = 0.08;
        // A square whose side is seen over less than this share of the
        // stretch sampled gets id -1: its corner is not sure to 2 px
        // (bench: one corner covered, 40 % covered sides still hold).
        double minSpan = 0.4;
    } refine;

    // Sampling the pattern area into 16 x 16 cells: points a cell side,
    // between these bounds, one more per this many pixels of marker side.
    struct Sample {
        int minPoints = 2;
        int maxPoints = 4;
        double sidePerPoint = 40.0;
    } sample;

    // The documented history: an area within this factor, a centre
    // distance squared under this share of the area, frames re-reported.
    struct History {
        double areaRatioMin = 0.7;
        double areaRatioMax = 1.43;
        double centreShare = 0.5;
        int framesKept = 2;
        // A square that got no id in the last frame is not built again
        // when nothing moved there: its outline's corners within
        // stillCornerPx and 16 grey values inside it within stillMaxGrey
        // of the last frame's (sensor noise of sigma 3 moves them by up
        // to about 6). Its record is reported again, for at most
        // stillMaxFrames frames in a row; then it is built anew. 0 frames:
        // every square is built every frame.
        double stillCornerPx = 1.0;
        double stillMaxGrey = 8.0;
        int stillMaxFrames = 3;
    } history;

    // Checks on the square before it keeps an id.
    struct Square {
        // Depths across the border band its darkness is read at, in marker
        // sides; how dark it must be (glyphs and thin frames fail, a
        // covered corner costs a little) is identification's borderDarkMin.
        double bandDepth[3] = {0.07, 0.13, 0.19};
    } square;
};

struct PoseParams {
    // Levenberg-Marquardt: start damping, iterations, steps tried per
    // iteration, stop when the gain falls under this share.
    double lambda = 1e-3;
    // The damping after a step that helped (times lambdaDown, not under
    // lambdaMin) and after one that did not (times lambdaUp): the usual
    // Levenberg-Marquardt schedule (fixed choices, not measured).
    double lambdaDown = 0.3;
    double lambdaMin = 1e-9;
    double lambdaUp = 10.0;
    int iterations = 20;
    int tries = 6;
    double minGain = 1e-10;
    // A mirror solution whose start error is over this many times the
    // other's (plus mirrorSlack, px^2) cannot win.
    double mirrorFactor = 10.0;
    double mirrorSlack = 1.0;
    // Continuous pose is damped: a turn of 1 degree costs about as much
    // as moving one corner by 0.1 px (rot), a shift of a tenth of the
    // marker's width as much as moving one by 0.3 px (trans times
    // 1 / width^2) (bench: still scenes, jitter).
    double dampRotation = 30.0;
    double dampTranslation = 10.0;
    // The damping gives way when it costs more than this much squared
    // residual in all, px^2 (bench: moving scenes).
    double followCost = 0.002;
    // A marker whose corners lie within this RMS distance (px) of where the
    // previous pose puts them has not moved: sensor noise moves them by
    // 0.01-0.05 px, the slowest moving scene by 2.4 px (bench: still and
    // moving scenes).
    double stillMove = 0.25;
    // On a still marker the damping gives way only at this cost (px^2):
    // noise alone costs the damping of a face-on marker's tilt up to
    // 0.003 px^2 at blur 1.0, and following it made the tilt jump by a
    // few tenths of a degree and stay (bench: still scenes at blur 1.0,
    // 0.57 deg jitter at 1000 mm face-on).
    double stillFollowCost = 0.008;
    // A continuous fit worse than this (mean squared px) tries a fresh one
    // too (the documented limit).
    double freshBelow = 1.0;
};

// The library's parameter record: a section per stage. Each tracker has
// its own, read and set by field name (params.cpp, arTrackerSetParam).
struct Params {
    DetectParams detect;
    IdentifyParams identify;
    PoseParams pose;
};


} // namespace arlib

#endif
