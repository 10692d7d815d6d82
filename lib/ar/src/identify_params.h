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

#include <ar/artracker.h>

namespace arlib {

struct IdentifyParams {
    // Correlation (cf) below which a square has no id. Fixed by the
    // documented behaviour, not a tuning choice.
    double cutOff = 0.5;

    // 1: the documented rule alone, for comparison in the benchmarks: the
    // best pattern and orientation at cf of cutOff or more, and no further
    // check (seen, distinct, lead, border, spread, size, small-marker
    // confirmation, covered corner) and no second look; 0: the library's
    // own identification.
    int classicRule = 0;

    // 1: the fitted rule decides (rule.cpp): the weighed sum of the rule's
    // inputs (ruleWeight) against ruleThreshold, on every look; 0: the
    // hand-set checks below (seen floor, turning level, lead, their give-way,
    // border, spread, small-marker confirmation). 0 until the rule holds
    // every benchmark row: fitted as below it holds the real footage (every
    // readable view, no false id) and gains the motion-blur rows, but loses
    // a 29 px marker at 1500 mm, 65 deg, blur 1.5 that the small-marker
    // confirmation finds (tracking bench, quick).
    int fittedRule = 0;
    // The rule's weights, in the order of its inputs (seen, distinct, lead
    // in chance units / 4, chance level / 3, blur in cells / 2, border
    // darkness / 0.85, grey spread / 32, cf; all but the chance level at
    // most 1), and its threshold. Fixed by fenlow-fit-identify (bench/fit,
    // 2400 randomised frames, seed 3300, margin 0.25: no false id in the
    // fit, 73.5 % of the views found where the classic rule finds 79.8 %
    // with 2381 false ids); checked on the tracking bench and the real
    // footage, which took no part in the fit.
    double ruleWeight[AR_RULE_INPUTS] = {1.9931, 3.8356, 3.0785, -0.0300, -0.6755, 9.0096, -0.1810, -0.3537};
    double ruleThreshold = 13.7434;

    // Weight (0..1) of the tilted plane (a slope along the rows and one
    // along the columns) of the interior and of the pattern in seen and
    // distinct (below); 1: as they are. Light falling off across the
    // marker, or across the view a pattern file was trained from, adds
    // one, and the plane lies wholly in the turning part. Fixed on the
    // family test's trained files lit from half to full across the view
    // (0.68-0.81 with their designs): with 1, 26 of 48 markers found (the
    // turning part of true markers 0.73-0.75, under its level) and 2 false
    // ids on smooth pictures (seen 0.84 and 0.86 with no give-way, their
    // match resting on the plane: 0.61-0.67 without it); with 0.5, 48 of
    // 48 and none; lit from 0.65 to full, 1 false id with 1, none with
    // 0.5. 0 (the plane left out) was rejected on the real footage: a
    // design whose own shape is much like a tilted plane (yinyang, pattern
    // trained from a degraded view) lost 8 of 143 video views and 2 of 3
    // stills; 0.5 keeps them all (its stills clear the seen floor by 0.04
    // and more). Checked on the tracking bench, which did not fix it
    // (every row as before, trained rows and look-alikes included).
    double tiltWeight = 0.5;

    // The interior must correlate with the pattern blurred as the camera
    // shows it (cameraBlur, pixelBlur below) at least this much
    // (correlation). Found markers score 0.82 and more at blur 1.5 (tracking
    // bench, 28 px at 1500 mm and 65 deg, with the softer look; most 0.86
    // and more), 0.90 on the real video and 0.95 in the family test;
    // markers that are not ours at most 0.78 (a smooth-picture family's own
    // unregistered members, family test) and 0.70 in the tracking bench.
    double seenMin = 0.82;
    // The seen floor gives way by this much per unit by which the turning
    // part (distinct, below) clears its level, down to cutOff: a pattern
    // file trained from a camera view scores seen only up to its own
    // correlation with the design, while its turning part still matches
    // clearly. Fixed on the tracking bench's trained-pattern rows (files
    // of 0.72-0.88 correlation with the designs, fenlow-pattern --marker
    // on small, soft, compressed views): their markers score seen
    // 0.72-0.99 and clear the turning level by 0.05 and more, so the floor
    // gives way by 0.17-0.32 for them; 76.5 % found with 0, 99.7 % with
    // 3 (classic rule 97.6 %). Checked on the real footage with patterns
    // trained from the footage (bench real, below leadGiveWay) and on the
    // family test's trained pattern files.
    double seenPerDistinct = 3.0; // correlation per unit of correlation
    // ... only while the best leads every other pattern and orientation by
    // this many times chance (as leadMin; chance taken as 1 when over 1), and
    // by as many times more as the lead exceeds that gate: a lead of twice the
    // gate lets the floor give way twice as far. The growth was fixed on one
    // real still (outdoor footage, chicken from a pattern trained on a
    // degraded video view, seen at a grazing angle): seen 0.64, turning part
    // 0.786 over its level 0.744, lead 1.97 times the gate; the floor gave way
    // by 0.13 (short by 0.06), now by 0.25 (clear by 0.07). The classic rule's
    // false ids on those stills (leaf02 look-alikes at cf 0.50-0.63) have a
    // turning part of 0.22-0.25, far under distinctFloor. Checked on the
    // tracking bench (no square that is no marker reaches the gate, below),
    // the family test and the real footage: no false id anywhere, none on the
    // indoor markers left out nor on foreign squares. The gate itself was
    // fixed on the tracking bench (with tiltWeight 1; the lead does not depend
    // on it): trained markers whose seen floor gives way lead by 1.18 times
    // chance and more (a sweep keeps every trained row at the classic rule up
    // to 1.0 and loses two markers at 1.2); the highest-leading square that is
    // no marker and reaches this gate (a glyph of text across a shadow edge,
    // clutter rows) leads by 0.84. 1.0 sits 0.16 above that and 0.18 under the
    // lowest trained marker. Checked on the family test, which did not fix it:
    // a smooth-picture family's own unregistered members clear the turning
    // level at seen 0.70-0.78 and lead by at most 0.47 (margin 0.53; with no
    // lead gate they took 9 false ids in 16 frames); and on the real footage
    // (fenlow-bench-real).
    double leadGiveWay = 1.0; // in units of chance

    // The interior's turning part (the sample less the mean of its four
    // orientations) must correlate with the pattern's, blurred as the
    // camera shows it (cameraBlur, pixelBlur below), at least
    //   distinctFloor + distinctPerChance * sqrt(2 ln(4 patterns)) * chance
    // where chance is the spread of that correlation for an unrelated
    // interior of the sample's detail (from the power of both at each
    // frequency: about 0.1 for a sharp, busy sample, up to about 0.45 for
    // a small or smooth one) and the root grows with the chances the best
    // of all patterns and orientations had (2.0 with two patterns, 2.6
    // with eight). Measured:
    // found markers score at least 0.91 in the tracking bench (our designs
    // and the three other families, blur up to 1.5, 1500 mm at 65 deg) and
    // 0.83 on the real video; markers that are not ours at most 0.66 (a
    // glyph family's unregistered members, tracking bench) and 0.32 on the
    // real stills. The level (0.73-0.77) sits about 0.08 from each side.
    // Markers whose corners lie several pixels off (a covered corner
    // taken wrongly) score 0.61-0.71 and get -1.
    double distinctFloor = 0.72;     // correlation
    double distinctPerChance = 0.06; // correlation per unit of chance x root

    // Lead of the best pattern and orientation over every other one: the
    // gap in cf over the distance between the two templates
    // (sqrt(2 (1 - their correlation))), in units of chance (above). Found markers
    // lead by 0.5 (smooth pictures, far) to 3.7; 0.3 turns a near tie
    // between two loaded patterns into -1 rather than a guess.
    double leadMin = 0.3;

    // Templates correlating this much (0..1) with the best one predict the
    // same interior (a pattern loaded twice, or one that looks the same
    // turned): they are no rivals; the higher score keeps the id (the
    // lowest id when equal).
    double duplicateLevel = 0.95;

    // Blur given to the patterns before every correlation, cf included
    // (sigma, pixels):
    // the optics of a 640 x 480 webcam (1.0: real video and blur-sweep
    // rows scored highest with it, 0.8 left the real video 0.01 lower)
    // and the pixel grid with the sampling's interpolation (0.5), divided
    // by the cell size along each axis.
    double cameraBlur = 1.0;
    double pixelBlur = 0.5;
    // A square left without an id at cameraBlur (and cf at least cutOff)
    // is compared once more as a softer camera shows it (sigma, pixels).
    // Blur-sweep rows at sigma 1.5, 1500 mm and 65 deg: 57 % found with
    // cameraBlur alone, 95 % with this; no false or wrong id in any row
    // of the tracking bench.
    double softCameraBlur = 1.5;

    // Longer side (pixels) under which a square is not matched (id -1,
    // cf 0): its interior
    // is under a pixel for two pattern cells. The bench's markers measure
    // at least 28 px (1500 mm, 65 deg); squares in text clutter that
    // matched a blurred pattern measured 13-16 px.
    double minSide = 20.0;

    // A found pattern must sit in a dark border: share of points across
    // the border band that are dark in the threshold mask (0..1). Found
    // markers reach at least 0.90 (tracking bench, covered corners
    // included), squares of text clutter go down to 0.54.
    double borderDarkMin = 0.75;

    // Grey-level standard deviation of the 16 x 16 sampled cells below
    // which an interior counts as sensor noise (a solid dark block).
    // Squares of text clutter that reach cf 0.5 have at most 2.6, found
    // markers at least 23 (tracking bench); a design with only a few words
    // of text on paper has 11.8 on a dim real still, so 8 (12 before).
    double greySpreadMin = 8.0;

    // Small markers are confirmed by projecting each pattern into the
    // image (values carried over unchanged, not re-measured here). Tried
    // when the sampled best correlation is at least this: a small
    // marker's cells are blurred and can score 0.3-0.5 (a 38 px marker at
    // 1500 mm scored 0.36 and was confirmed, tracking bench).
    double confirmTryCf = 0.3;
    // Only when the pattern area is under this (pixels): bigger ones
    // sample well enough.
    double confirmAreaMax = 170;
    // Interior pixels: at this many or more the sampled cells decide; with
    // fewer than confirmPixelsMin the patterns cannot be told apart.
    int confirmPixelsMax = 150;
    int confirmPixelsMin = 40;
    // A box round the pattern area of more pixels than this is not
    // checked (the sampled cells decide): a bound on the work of a square
    // whose corners are wrong (a fixed limit, not measured).
    int confirmBoxMax = 4000;
    // The projected best must be the sampled best, score at least this
    // (correlation; less what the seen floor gave way for an identified
    // match, seenPerDistinct above: a trained file projects no better than
    // it samples) and lead the second by this much (correlation).
    double confirmScoreMin = 0.75;
    double confirmLeadMin = 0.15;
    // The footprint a pixel sees is the camera's blur (cameraBlur, or
    // softCameraBlur on the second look) and the pixel box, whose sigma
    // is this (pixels, 1 / sqrt(12)). It was a fixed 0.66 (an optics blur
    // of 0.6), which rejected markers at 1500 mm and 65 deg under blur 1.5.
    double pixelBox = 0.289;
    // The footprint's 5 x 5 points lie this many sigmas apart, and at
    // least footprintStepMin pixels: they reach 1.5 sigma either way, where
    // the Gaussian weight has fallen to a third (a fixed choice, not
    // measured).
    double footprintStep = 0.75;
    double footprintStepMin = 0.5;

    // A square not identified as sampled is sampled again with a shadow
    // edge divided out when the paper round it shows one (one dark and one
    // light stretch). Paper is read at these depths outside the border
    // (share of the side; 0.03-0.07 stays clear of the blurred edge on a
    // 40 px marker and on the margin of a printed sheet).
    double paperDepth[3] = {0.03, 0.05, 0.07};
    // Light paper over dark paper (tenth-from-top over tenth-from-bottom of
    // the readings) at least this: a shadow of gain 0.55 gives 1.8, even
    // light with sensor noise under 1.1.
    double shadowRatioMin = 1.3;
    // The light paper must read at least this (grey level): below it there
    // is no paper margin to read the light from.
    double shadowPaperMin = 60;
};

} // namespace arlib

#endif
