// Tunable values of identification: whether a square's sampled interior
// is one of the registered patterns. Each value gives its unit, why it has
// this value and where that was measured. "Family test" is
// tests/ar/identify_test.cpp (eight patterns of one design family
// registered, markers of the other families shown, 550-1200 mm, tilt
// 0-55 deg, blur 0.6 and 1.0); "tracking bench" is fenlow-bench-tracking;
// "real stills" the stills of the outdoor webcam footage run by
// fenlow-bench-real.
#ifndef FENLOW_AR_IDENTIFY_PARAMS_H
#define FENLOW_AR_IDENTIFY_PARAMS_H

namespace arlib {

struct IdentifyParams {
    // Correlation (cf) below which a square has no id. Fixed by the
    // documented behaviour, not a tuning choice.
    double cutOff = 0.5;

    // The interior must match the parts of the pattern that change when it
    // turns ("distinct", a correlation, -1..1) at least
    //   distinctFloor + distinctPerChance * sqrt(2 ln(4 patterns)) * chance
    // where chance is the spread of that correlation for an unrelated
    // interior with the sample's detail (from the power spectra; 0.1 for a
    // sharp, busy sample, 0.2-0.45 for blurred, small or smooth ones) and
    // the root counts the chances the best of all patterns and
    // orientations had. Measured: markers of our own and of other families
    // reach 0.56 (a covered corner, tracking bench) to 1.0 when sharp;
    // markers that are not ours reach 0.29 on the real stills and 0.70 in
    // the family test (smooth pictures, chance 0.34). Floor 0.4 and 0.30
    // per unit (about 0.8 x chance with eight patterns) split the two
    // with the widest gap on both sides.
    double distinctFloor = 0.72;    // correlation
    double distinctPerChance = 0.06; // per unit of chance x sqrt(2 ln(4 patterns))

    // Lead of the best pattern and orientation over every other one: the
    // gap in correlation over the distance between the two templates, in
    // units of chance. Measured: found markers 0.8 (smooth pictures
    // registered) to 3.7; markers that are not ours and pass the test
    // above 0.0-0.4 (family test). 0.6 lies between.
    double leadMin = 0.3;

    // Templates correlating this much (0..1) with the best one predict the
    // same interior (a pattern loaded twice, or one that looks the same
    // turned): they are not rivals, the first of them keeps the id.
    double duplicateLevel = 0.95;

    // Blur the pattern is given before the test above, as the camera
    // shows it: the optics (sigma, pixels) and the pixel grid with the
    // sampling's interpolation (sigma, pixels), over the cell size.
    double cameraBlur = 1.0;
    double pixelBlur = 0.5;

    // A found pattern must sit in a dark border: share of points across
    // the border band that are dark in the threshold mask (0..1). Glyphs
    // in thin frames and text reach 0.5-0.6, a covered corner costs up to
    // 0.15 (tracking bench).
    double borderDarkMin = 0.75;

    // Grey-level standard deviation of the 16 x 16 sampled cells below
    // which an interior counts as sensor noise (a solid dark block).
    // Solid blocks under noise sigma 1-3 stay under 5 (tracking bench,
    // plain squares); a design with a little ink on paper (a few words
    // of text) reaches only 11.8 on a dim real still, so 8.
    double greySpreadMin = 8.0;

    // Small markers are confirmed by projecting each pattern into the
    // image. Tried when the sampled best correlation is at least this
    // (correlation): below it no marker is found anyway.
    double confirmTryCf = 0.3;
    // ... and only when the pattern area is under this (pixels); bigger
    // ones sample well enough (tracking bench, far rows).
    double confirmAreaMax = 170;
    // Interior pixels: at this many or more the sampled cells decide, with
    // fewer than confirmPixelsMin the patterns cannot be told apart.
    int confirmPixelsMax = 150;
    int confirmPixelsMin = 40;
    // The projected best must be the sampled best, score at least this
    // (correlation) and lead the second by this much (correlation).
    double confirmScoreMin = 0.75;
    double confirmLeadMin = 0.15;
    // Blur of the footprint a pixel sees, pixels (sigma of a Gaussian
    // over the pixel box): the bench's optics blur 0.6 plus pixel size.
    double footprintBlur = 0.66;
};

} // namespace arlib

#endif
