// fenlow-make-faces OUTDIR: draws the three face pictures of the relief
// masks, "corvel.bmp", "miradon.bmp" and "sollet.bmp", as raw 256 x 256 RGB
// texels (first row = bottom of the picture).
//
// Each face is drawn in relief units: X across the face (positive to the
// viewer's right), V down the face from its top edge (0 to 72). The relief
// maps its point (x, y) to the texel s = 0.575 - x / 63, t = y / 72 with
// wrap, so X = x and V = -y. The features sit on the relief's shapes: eyes
// at V 24, X +-12 (the sockets of depth row 4), nose tip at V 42, mouth at
// V 54, chin at V 66 to 72.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cairo.h>

#include "cli.h"
#include "cliapp.h"
#include "face_layout.h"

// Each face is one FaceStyle record, and main passes the three of them in turn to writeFace. That
// sets up a Cairo image whose matrix maps relief units to mirrored pixels, runs drawFace twice so
// the strip beyond the wrap is filled too, and then copies the pixels out bottom row first.
// drawFace paints from back to front, so a later step covers an earlier one and the order of its
// calls matters. The helpers share the Cairo context, whose current path must be empty when a new
// shape starts, and one random sequence, which drawFace restarts from the face's seed so that both
// runs come out alike.
struct Rgb {
    double r, g, b;
};

// The records in main fill these fields by position, so a new or moved field has to be matched in
// all three. Colour components run from 0 to 1, as Cairo expects, and the two widths are in relief
// units measured from the centre line.
struct FaceStyle {
    const char *fileName;
    Rgb skin;
    Rgb skinShadow;
    Rgb hair;
    Rgb hairLight;
    Rgb iris;
    Rgb lips;
    double faceHalfWidth; // at cheek level
    // Despite its place in the outline, this is a curve's control value. The outline itself passes
    // X = jawHalfWidth + 6 at V 62, which is 17 for a value of 11, and the neck and the beard use
    // the same sum to stay in line with it.
    double jawHalfWidth;  // at the chin
    // drawHairFront treats a value other than 0 and 1 as long hair, while drawHairBehind acts on 2
    // alone, so keep to these three values.
    int hairStyle;        // 0 short, 1 full and round, 2 long with a parting
    int beard;
    int glasses;
    // Besides adding lashes, a nonzero value thickens the upper lid line and thins the eyebrows.
    int lashes;
    unsigned seed;
};

// Shared by all the random helpers. drawFace overwrites it with the face's seed before the first
// number is drawn, so the starting value here has no effect on the pictures.
static unsigned randomState = 1;

// Returns a value from 0 up to but not including 1, since the largest numerator is 0xffffff and
// the divisor is one more. A fixed generator of its own, rather than rand(), gives the same
// pictures with each C library.
static double randomUnit(void)
{
    // The unsigned product wraps on overflow, which is the generator's modulus. Seed 17 gives the
    // state 1579902326, and so a first result of about 0.368.
    randomState = randomState * 1103515245u + 12345u;
    // The low eight bits are dropped because in a generator with a power-of-two modulus they
    // repeat after short cycles.
    return (double)((randomState >> 8) & 0xffffff) / (double)0x1000000;
}

static double randomBetween(double low, double high)
{
    return low + (high - low) * randomUnit();
}

// A fraction of 0 gives a and 1 gives b. Nothing is clamped, so f should stay within that range.
static Rgb mix(Rgb a, Rgb b, double f)
{
    return Rgb{a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

// Factors below 1 darken the colour and keep its hue. A factor above 1 could push a component past
// 1, as there is no clamp.
static Rgb shade(Rgb c, double f)
{
    return Rgb{c.r * f, c.g * f, c.b * f};
}

static void addStop(cairo_pattern_t *pattern, double offset, Rgb c, double alpha)
{
    cairo_pattern_add_color_stop_rgba(pattern, offset, c.r, c.g, c.b, alpha);
}

// An ellipse filled with a radial gradient from `inner` at its centre to
// `outer` at its rim; alphas let it fade into what lies below.
static void softEllipse(cairo_t *cr, double cx, double cy, double rx, double ry, Rgb inner,
                        double innerAlpha, Rgb outer, double outerAlpha)
{
    // The unit circle becomes the ellipse through the matrix, so the gradient's radius of 1 falls
    // exactly on the rim in both directions. For that, the source must be set while the scale is
    // still in force. The path must be empty on entry, because cairo_arc would join an open path
    // to the circle with a straight line.
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_pattern_t *pattern = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
    addStop(pattern, 0, inner, innerAlpha);
    addStop(pattern, 1, outer, outerAlpha);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    cairo_pattern_destroy(pattern);
    cairo_restore(cr);
}

// Only adds the ellipse to the path and leaves filling or stroking to the caller. The scale is
// undone before returning, so a later stroke has an even pen width instead of one stretched by rx
// and ry.
static void ellipsePath(cairo_t *cr, double cx, double cy, double rx, double ry)
{
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    // Keeps the arc from being joined by a line to a point left over from an earlier shape.
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
}

static void setColour(cairo_t *cr, Rgb c, double alpha)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// The outline of the face: forehead at the top edge, widest at the cheeks,
// narrowing to the chin at the bottom edge.
static void faceOutlinePath(cairo_t *cr, const FaceStyle &face)
{
    double w = face.faceHalfWidth;
    double jaw = face.jawHalfWidth;
    cairo_new_path(cr);
    cairo_move_to(cr, 0, -4);
    cairo_curve_to(cr, w * 0.75, -4, w, 8, w, 24);
    cairo_curve_to(cr, w, 40, w * 0.95, 50, jaw + 6, 62);
    cairo_curve_to(cr, jaw, 70, jaw * 0.6, 73, 0, 73.5);
    cairo_curve_to(cr, -jaw * 0.6, 73, -jaw, 70, -jaw - 6, 62);
    cairo_curve_to(cr, -w * 0.95, 50, -w, 40, -w, 24);
    cairo_curve_to(cr, -w, 8, -w * 0.75, -4, 0, -4);
    cairo_close_path(cr);
}

static void drawBackgroundAndNeck(cairo_t *cr, const FaceStyle &face)
{
    // This has to come first, and it has to be opaque: in the second pass of writeFace it wipes
    // out what the first pass left in the strip. Its X -40 to 40 and V -5 to 80 reach past
    // everything the picture can show, which ends near X 36.2 on one side and X -33 on the other.
    cairo_pattern_t *back = cairo_pattern_create_linear(0, 0, 0, 72);
    addStop(back, 0, Rgb{0.55, 0.60, 0.66}, 1);
    addStop(back, 1, Rgb{0.35, 0.38, 0.45}, 1);
    cairo_rectangle(cr, -40, -5, 80, 85);
    cairo_set_source(cr, back);
    cairo_fill(cr);
    cairo_pattern_destroy(back);

    // Neck and ears behind the face.
    setColour(cr, face.skinShadow, 1);
    // The half width, jawHalfWidth + 6, is that of the face outline at V 62, so the neck's sides
    // meet the jaw there.
    cairo_rectangle(cr, -face.jawHalfWidth - 6, 50, 2 * face.jawHalfWidth + 12, 30);
    cairo_fill(cr);
    for (int side = -1; side <= 1; side += 2) {
        // The ears are centred just outside the cheeks, and the face drawn later hides their inner
        // parts.
        double x = side * (face.faceHalfWidth + 1.5);
        softEllipse(cr, x, 33, 3.2, 8, face.skin, 1, face.skinShadow, 1);
        softEllipse(cr, x, 33, 1.5, 5, face.skinShadow, 0.7, face.skinShadow, 0);
    }
}

static void drawSkin(cairo_t *cr, const FaceStyle &face)
{
    // Light from the front and slightly above: bright centre, darker rim.
    faceOutlinePath(cr, face);
    cairo_save(cr);
    cairo_translate(cr, 0, 30);
    cairo_scale(cr, face.faceHalfWidth * 1.15, 48);
    cairo_pattern_t *pattern = cairo_pattern_create_radial(0, -0.1, 0, 0, 0, 1);
    addStop(pattern, 0, mix(face.skin, Rgb{1, 1, 1}, 0.12), 1);
    addStop(pattern, 0.6, face.skin, 1);
    addStop(pattern, 1, face.skinShadow, 1);
    cairo_restore(cr);
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    cairo_pattern_destroy(pattern);

    cairo_save(cr);
    // The fill above used up the path, so the outline is built again, this time as a clip. It
    // stops the soft shading, much of which is centred near the rim, from spilling onto the
    // backdrop; the restore at the end lifts it.
    faceOutlinePath(cr, face);
    cairo_clip(cr);
    // With a skin of (0.96, 0.80, 0.70) this gives (0.916, 0.62, 0.56), so the blush follows the
    // skin tone instead of being one fixed pink.
    Rgb blush = mix(face.skin, Rgb{0.85, 0.35, 0.35}, 0.4);
    for (int side = -1; side <= 1; side += 2) {
        // Cheeks, eye sockets, temples.
        softEllipse(cr, side * 14, 42, 7, 6, blush, 0.25, blush, 0);
        softEllipse(cr, side * 12, 24, 8.5, 5.5, face.skinShadow, 0.45, face.skinShadow, 0);
        softEllipse(cr, side * (face.faceHalfWidth - 1), 30, 5, 16, face.skinShadow, 0.5,
                    face.skinShadow, 0);
        // Jaw shading towards the chin.
        softEllipse(cr, side * (face.jawHalfWidth + 4), 62, 6, 9, face.skinShadow, 0.45,
                    face.skinShadow, 0);
    }
    // Forehead highlight and chin.
    softEllipse(cr, 0, 9, 13, 6, Rgb{1, 1, 1}, 0.16, Rgb{1, 1, 1}, 0);
    softEllipse(cr, 0, 66, 6, 3.5, Rgb{1, 1, 1}, 0.12, Rgb{1, 1, 1}, 0);
    softEllipse(cr, 0, 61, 6, 2, face.skinShadow, 0.35, face.skinShadow, 0);
    cairo_restore(cr);
}

static void drawNose(cairo_t *cr, const FaceStyle &face)
{
    // Ridge highlight, side shadows, tip and nostrils.
    softEllipse(cr, 0, 35, 1.8, 9, Rgb{1, 1, 1}, 0.22, Rgb{1, 1, 1}, 0);
    for (int side = -1; side <= 1; side += 2) {
        softEllipse(cr, side * 2.8, 34, 1.6, 9, face.skinShadow, 0.45, face.skinShadow, 0);
        softEllipse(cr, side * 3.6, 43.5, 2.2, 2.2, face.skinShadow, 0.55, face.skinShadow, 0);
        softEllipse(cr, side * 1.9, 45.3, 1.3, 0.8, shade(face.skinShadow, 0.45), 0.9,
                    shade(face.skinShadow, 0.6), 0);
    }
    // The tip's highlight goes on after the side shadows, whose inner parts reach under it, so
    // that it stays the brightest spot.
    softEllipse(cr, 0, 42.5, 2.6, 2.2, mix(face.skin, Rgb{1, 1, 1}, 0.2), 0.7, face.skin, 0);
    softEllipse(cr, 0, 47.5, 2.5, 1.6, face.skinShadow, 0.35, face.skinShadow, 0);
}

static void drawMouth(cairo_t *cr, const FaceStyle &face)
{
    // The darker lip colour fills the whole upper lip and ends the lower lip's gradient, so the
    // lower lip looks fuller and nearer the light.
    Rgb lipDark = shade(face.lips, 0.7);
    softEllipse(cr, 0, 54, 9, 4, face.skinShadow, 0.3, face.skinShadow, 0);
    // Upper lip with its bow, lower lip fuller.
    cairo_new_path(cr);
    cairo_move_to(cr, -7.5, 54);
    cairo_curve_to(cr, -5, 52, -2.5, 51.2, -1, 51.6);
    cairo_curve_to(cr, -0.4, 51.8, 0.4, 51.8, 1, 51.6);
    cairo_curve_to(cr, 2.5, 51.2, 5, 52, 7.5, 54);
    cairo_curve_to(cr, 4, 54.2, -4, 54.2, -7.5, 54);
    cairo_close_path(cr);
    setColour(cr, lipDark, 1);
    cairo_fill(cr);

    cairo_new_path(cr);
    cairo_move_to(cr, -7.5, 54);
    // The lower lip's upper edge sags to about V 54.23 in the middle and the upper lip's lower
    // edge to V 54.15, which leaves a thin gap between the two fills.
    cairo_curve_to(cr, -4, 54.3, 4, 54.3, 7.5, 54);
    cairo_curve_to(cr, 5, 57.5, -5, 57.5, -7.5, 54);
    cairo_close_path(cr);
    cairo_pattern_t *lower = cairo_pattern_create_linear(0, 54, 0, 57);
    addStop(lower, 0, face.lips, 1);
    addStop(lower, 1, lipDark, 1);
    cairo_set_source(cr, lower);
    cairo_fill(cr);
    cairo_pattern_destroy(lower);
    softEllipse(cr, 0, 55.3, 3, 0.8, Rgb{1, 1, 1}, 0.3, Rgb{1, 1, 1}, 0);

    // The line between the lips.
    cairo_new_path(cr);
    // The stroke hides the gap between the lips: its middle lies at V 54.35 and it is 0.45 wide,
    // so it covers about V 54.13 to 54.58. If the lip curves move, this line has to move with
    // them.
    cairo_move_to(cr, -7.6, 53.9);
    cairo_curve_to(cr, -4, 54.5, 4, 54.5, 7.6, 53.9);
    cairo_set_line_width(cr, 0.45);
    setColour(cr, shade(face.lips, 0.35), 0.9);
    cairo_stroke(cr);
}

// side is -1 or 1. It places the eye and decides which way the lashes sweep.
static void drawEye(cairo_t *cr, const FaceStyle &face, int side)
{
    double cx = side * eyeX;
    double cy = eyeV;
    double half = 4.2;

    // Almond-shaped opening.
    cairo_new_path(cr);
    cairo_move_to(cr, cx - half, cy + 0.2);
    cairo_curve_to(cr, cx - half * 0.5, cy - 2.4, cx + half * 0.5, cy - 2.4, cx + half, cy + 0.2);
    cairo_curve_to(cr, cx + half * 0.5, cy + 1.9, cx - half * 0.5, cy + 1.9, cx - half, cy + 0.2);
    cairo_close_path(cr);
    cairo_save(cr);
    // Keeping the path lets the same almond serve as clip and as the white of the eye. The clip
    // stays on through the iris and the lid shadow and ends with the outer restore, before the lid
    // lines, which run over the edge.
    cairo_clip_preserve(cr);
    setColour(cr, Rgb{0.95, 0.94, 0.92}, 1);
    cairo_fill(cr);
    softEllipse(cr, cx, cy, half, 2.2, Rgb{0.9, 0.88, 0.86}, 0, Rgb{0.6, 0.55, 0.55}, 0.6);
    // Iris, pupil and a catch light.
    cairo_save(cr);
    // The iris reaches about 2.14 above and 1.94 below the eye's centre, while the opening reaches
    // only 1.75 and 1.48. The clip therefore cuts it at both lids, as in a relaxed eye; a smaller
    // iris would show white all round and look startled.
    cairo_translate(cr, cx, cy - 0.1);
    cairo_scale(cr, 1.0, 1.1);
    cairo_pattern_t *iris = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1.85);
    addStop(iris, 0, mix(face.iris, Rgb{1, 1, 1}, 0.3), 1);
    addStop(iris, 0.7, face.iris, 1);
    addStop(iris, 1, shade(face.iris, 0.45), 1);
    cairo_arc(cr, 0, 0, 1.85, 0, 2 * M_PI);
    cairo_set_source(cr, iris);
    cairo_fill(cr);
    cairo_pattern_destroy(iris);
    cairo_arc(cr, 0, 0, 0.75, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0.03, 0.03, 0.03);
    cairo_fill(cr);
    // The offset does not depend on side, so both eyes catch the light on the same side, as they
    // would from one lamp.
    cairo_arc(cr, 0.5, -0.55, 0.35, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo_fill(cr);
    cairo_restore(cr);
    // Shadow of the upper lid.
    softEllipse(cr, cx, cy - 2.2, half * 1.1, 1.6, Rgb{0.1, 0.07, 0.06}, 0.45,
                Rgb{0.1, 0.07, 0.06}, 0);
    cairo_restore(cr);

    // Upper lid line, lid crease and lower lid.
    cairo_new_path(cr);
    cairo_move_to(cr, cx - half - 0.2, cy + 0.3);
    cairo_curve_to(cr, cx - half * 0.5, cy - 2.5, cx + half * 0.5, cy - 2.5, cx + half + 0.2, cy + 0.1);
    cairo_set_line_width(cr, face.lashes ? 0.75 : 0.5);
    setColour(cr, Rgb{0.12, 0.08, 0.06}, 0.95);
    cairo_stroke(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, cx - half * 0.8, cy - 2.2);
    cairo_curve_to(cr, cx - half * 0.4, cy - 3.8, cx + half * 0.4, cy - 3.8, cx + half * 0.9, cy - 1.8);
    cairo_set_line_width(cr, 0.35);
    setColour(cr, shade(face.skinShadow, 0.7), 0.6);
    cairo_stroke(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, cx - half * 0.9, cy + 0.6);
    cairo_curve_to(cr, cx - half * 0.4, cy + 2.1, cx + half * 0.4, cy + 2.1, cx + half * 0.9, cy + 0.5);
    cairo_set_line_width(cr, 0.3);
    setColour(cr, shade(face.skinShadow, 0.75), 0.5);
    cairo_stroke(cr);
    if (face.lashes) {
        cairo_set_line_width(cr, 0.28);
        setColour(cr, Rgb{0.05, 0.03, 0.03}, 0.9);
        for (int k = 0; k <= 6; k++) {
            double f = k / 6.0;
            // Outer lashes longer, swept outwards.
            double x = cx - half * 0.8 + f * half * 1.7 * 1.0;
            // The product is positive on the half of the eye away from the nose, whichever eye it
            // is. Lashes there rise 1.1 units and the others about 0.84.
            double outward = (x - cx) * side > 0 ? 1.0 : 0.4;
            // A parabola that follows the lid: 2.1 above the eye's centre in the middle and 0.9
            // above it at the two ends.
            double y = cy - 2.1 + 1.2 * (2 * f - 1) * (2 * f - 1);
            cairo_move_to(cr, x, y);
            cairo_line_to(cr, x + side * 0.5 * outward + (x - cx) * 0.15, y - 1.1 * (0.6 + 0.4 * outward));
            cairo_stroke(cr);
        }
    }
}

static void drawEyebrows(cairo_t *cr, const FaceStyle &face)
{
    for (int side = -1; side <= 1; side += 2) {
        // Multiplying by side mirrors the brow, so both run from the nose outwards.
        double x0 = side * 6.5;
        double x1 = side * 17.5;
        double thick = face.lashes ? 0.9 : 1.7;
        cairo_new_path(cr);
        cairo_move_to(cr, x0, 19.4);
        cairo_curve_to(cr, side * 10, 17.4 - thick * 0.4, side * 14, 16.8 - thick * 0.4, x1, 19.0);
        cairo_curve_to(cr, side * 14, 17.6 + thick * 0.3, side * 10, 18.3 + thick * 0.6, x0, 19.4 + thick);
        cairo_close_path(cr);
        setColour(cr, shade(face.hair, 0.9), 0.9);
        cairo_fill(cr);
        // Fine hairs for texture.
        cairo_set_line_width(cr, 0.18);
        setColour(cr, face.hairLight, 0.35);
        for (int k = 0; k < 18; k++) {
            double f = k / 17.0;
            double x = x0 + (x1 - x0) * f;
            // The sine follows the brow's arch, from V 19.2 at the ends to 17.5 in the middle, and
            // the random part roughens it. These are the first random numbers a face without long
            // hair uses, so a change in the number of hairs here also shifts the beard and the
            // hair that follow.
            double y = 19.2 - 1.7 * sin(f * M_PI) + randomBetween(-0.2, 0.5);
            cairo_move_to(cr, x, y + 0.4);
            cairo_line_to(cr, x + side * 0.9, y - 0.3);
            cairo_stroke(cr);
        }
    }
}

// Draws thin, faint strands that start at random points in the box and run down by length, so they
// can end below y1: a start at 70 with a length of 12 ends at 82. The function does not clip, so
// callers set a clip to the hair's shape first.
static void drawHairStrands(cairo_t *cr, const FaceStyle &face, int count, double x0, double x1,
                            double y0, double y1, double length)
{
    cairo_set_line_width(cr, 0.22);
    for (int k = 0; k < count; k++) {
        // Each strand takes four random numbers, one per statement. Drawing two within one call's
        // arguments would leave their order to the compiler, and the picture could then differ
        // between builds.
        double x = randomBetween(x0, x1);
        double y = randomBetween(y0, y1);
        Rgb c = randomUnit() < 0.5 ? face.hairLight : shade(face.hair, 0.7);
        setColour(cr, c, 0.3);
        // The sideways drift is tied to the length, so long and short strands lean at similar
        // angles, by at most 0.4 across for each unit down.
        double dx = randomBetween(-0.4, 0.4) * length;
        cairo_move_to(cr, x, y);
        cairo_curve_to(cr, x + dx * 0.3, y + length * 0.3, x + dx * 0.7, y + length * 0.7, x + dx,
                       y + length);
        cairo_stroke(cr);
    }
}

static void drawHairBehind(cairo_t *cr, const FaceStyle &face)
{
    if (face.hairStyle != 2) {
        return;
    }
    // Long hair falling down both sides, behind the face.
    cairo_pattern_t *pattern = cairo_pattern_create_linear(-36, 0, 36, 0);
    addStop(pattern, 0, shade(face.hair, 0.7), 1);
    addStop(pattern, 0.5, face.hair, 1);
    addStop(pattern, 1, shade(face.hair, 0.7), 1);
    // This opaque fill covers the whole drawing area, so it must come before drawSkin, or it would
    // hide the face.
    cairo_rectangle(cr, -40, -5, 80, 85);
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    cairo_pattern_destroy(pattern);
    cairo_save(cr);
    cairo_rectangle(cr, -40, -5, 80, 85);
    cairo_clip(cr);
    drawHairStrands(cr, face, 1000, -40, 40, -5, 70, 12);
    cairo_restore(cr);
}

static void drawHairFront(cairo_t *cr, const FaceStyle &face)
{
    // Each style's shape runs out to X -40 and 40 and up to V -5, outside the picture, so only its
    // inner edge, the hairline, is seen. That edge is built from the face's half width and follows
    // a wider or narrower face.
    double w = face.faceHalfWidth;
    cairo_new_path(cr);
    if (face.hairStyle == 0) {
        // Short: a low hairline with a side parting and short sideburns.
        cairo_move_to(cr, -40, -5);
        cairo_line_to(cr, 40, -5);
        cairo_line_to(cr, 40, 36);
        cairo_line_to(cr, w + 0.5, 36);
        cairo_curve_to(cr, w - 1.5, 28, w - 2, 16, w - 4, 10);
        cairo_curve_to(cr, w - 8, 4, 10, 3.5, 6, 4.5);
        cairo_curve_to(cr, 0, 3, -10, 5, -w + 4, 9);
        cairo_curve_to(cr, -w + 2, 16, -w + 1.5, 28, -w - 0.5, 36);
        cairo_line_to(cr, -40, 36);
        cairo_close_path(cr);
    } else if (face.hairStyle == 1) {
        // Full and round: a high crown of tight curls, wide at the temples.
        cairo_move_to(cr, -40, -5);
        cairo_line_to(cr, 40, -5);
        cairo_line_to(cr, 40, 40);
        cairo_line_to(cr, w + 3, 40);
        cairo_curve_to(cr, w + 1, 30, w, 18, w - 3, 10);
        cairo_curve_to(cr, w - 8, 4, 8, 3.5, 0, 3.5);
        cairo_curve_to(cr, -8, 3.5, -w + 8, 4, -w + 3, 10);
        cairo_curve_to(cr, -w, 18, -w - 1, 30, -w - 3, 40);
        cairo_line_to(cr, -40, 40);
        cairo_close_path(cr);
    } else {
        // Long with a centre parting: two curtains over the forehead's sides.
        cairo_move_to(cr, -40, -5);
        cairo_line_to(cr, 40, -5);
        cairo_line_to(cr, 40, 80);
        cairo_line_to(cr, w + 2, 80);
        // The curtain's edge passes V 26 at 2.5 inside the cheek, which is X 21 for a half width
        // of 23.5. That clears the eye, whose outer corner is at X 16.2.
        cairo_curve_to(cr, w, 60, w - 1, 40, w - 2.5, 26);
        cairo_curve_to(cr, w - 4, 12, 8, 5, 0.6, 1.0);
        cairo_line_to(cr, -0.6, 1.0);
        cairo_curve_to(cr, -8, 5, -w + 4, 12, -w + 2.5, 26);
        cairo_curve_to(cr, -w + 1, 40, -w, 60, -w - 2, 80);
        cairo_line_to(cr, -40, 80);
        cairo_close_path(cr);
    }
    cairo_save(cr);
    // The shape is both filled and kept as a clip, so the strands and curls scattered over the
    // whole box below show only where there is hair and leave the face free.
    cairo_clip_preserve(cr);
    cairo_pattern_t *pattern = cairo_pattern_create_radial(3, 0, 2, 0, 10, 40);
    addStop(pattern, 0, mix(face.hair, face.hairLight, 0.6), 1);
    addStop(pattern, 0.5, face.hair, 1);
    addStop(pattern, 1, shade(face.hair, 0.6), 1);
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    cairo_pattern_destroy(pattern);
    if (face.hairStyle == 1) {
        // Curls: many small soft rings.
        for (int k = 0; k < 700; k++) {
            double x = randomBetween(-40, 40);
            double y = randomBetween(-5, 40);
            double r = randomBetween(0.6, 1.3);
            cairo_new_path(cr);
            cairo_arc(cr, x, y, r, 0, 2 * M_PI);
            cairo_set_line_width(cr, 0.3);
            setColour(cr, randomUnit() < 0.5 ? face.hairLight : shade(face.hair, 0.5), 0.4);
            cairo_stroke(cr);
        }
    } else if (face.hairStyle == 0) {
        drawHairStrands(cr, face, 400, -40, 40, -5, 30, 4);
    } else {
        drawHairStrands(cr, face, 1400, -40, 40, -5, 70, 10);
    }
    // Soft shadow the hair casts on the forehead.
    cairo_restore(cr);
    cairo_new_path(cr);
}

static void drawBeard(cairo_t *cr, const FaceStyle &face)
{
    double w = face.faceHalfWidth;
    double jaw = face.jawHalfWidth;
    // Beard along the jaw and chin, leaving the lips free.
    cairo_new_path(cr);
    cairo_move_to(cr, w - 0.5, 34);
    // Ends at the same point as the outline's cheek curve, jaw + 6 at V 62, so the beard's edge
    // keeps to the jaw. Below that it goes down to V 76, past the chin, so no rim of skin shows
    // under it.
    cairo_curve_to(cr, w, 44, w * 0.95, 50, jaw + 6, 62);
    cairo_curve_to(cr, jaw, 72, jaw * 0.6, 76, 0, 76);
    cairo_curve_to(cr, -jaw * 0.6, 76, -jaw, 72, -jaw - 6, 62);
    cairo_curve_to(cr, -w * 0.95, 50, -w, 44, -w + 0.5, 34);
    cairo_curve_to(cr, -w + 4, 40, -14, 50, -10, 51);
    cairo_curve_to(cr, -6, 48.5, -3, 48.3, 0, 48.6);
    cairo_curve_to(cr, 3, 48.3, 6, 48.5, 10, 51);
    cairo_curve_to(cr, 14, 50, w - 4, 40, w - 0.5, 34);
    cairo_close_path(cr);
    cairo_new_sub_path(cr);
    // The opening around the lips (drawn the other way round).
    cairo_move_to(cr, -8.5, 54);
    cairo_curve_to(cr, -5, 59, 5, 59, 8.5, 54);
    cairo_curve_to(cr, 5, 52, -5, 52, -8.5, 54);
    cairo_close_path(cr);
    // With this rule the inner shape is a hole whichever way it is drawn. The rule applies to the
    // clip as well as the fill, so the strands stay off the lips too.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_save(cr);
    cairo_clip_preserve(cr);
    setColour(cr, face.hair, 0.9);
    cairo_fill(cr);
    drawHairStrands(cr, face, 900, -30, 30, 33, 76, 2.2);
    cairo_restore(cr);
    // The rule was set before the save, so the restore does not bring back the default. Without
    // this line, shapes drawn later would be filled by the even-odd rule as well.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_new_path(cr);
}

static void drawGlasses(cairo_t *cr)
{
    Rgb frame = {0.08, 0.08, 0.1};
    for (int side = -1; side <= 1; side += 2) {
        double cx = side * 12.5;
        double cy = 24.5;
        // Slightly tinted lens with a reflection.
        cairo_new_path(cr);
        ellipsePath(cr, cx, cy, 6.8, 5.2);
        cairo_set_source_rgba(cr, 0.75, 0.85, 0.95, 0.18);
        // The path is kept so that the frame is stroked on exactly the edge of the lens.
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, 0.9);
        setColour(cr, frame, 1);
        cairo_stroke(cr);
        cairo_new_path(cr);
        cairo_move_to(cr, cx - 4, cy - 2);
        cairo_line_to(cr, cx - 1.5, cy - 3.5);
        cairo_set_line_width(cr, 0.6);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.5);
        cairo_stroke(cr);
        // Temple arm to the ear.
        cairo_new_path(cr);
        // The arm starts at the lens's outer edge, 12.5 + 6.8 = 19.3, and runs out to the relief's
        // edge at X 30.
        cairo_move_to(cr, side * 19.3, 23.5);
        cairo_line_to(cr, side * 30, 24.5);
        cairo_set_line_width(cr, 0.8);
        setColour(cr, frame, 1);
        cairo_stroke(cr);
    }
    // Bridge.
    cairo_new_path(cr);
    cairo_move_to(cr, -5.8, 23.5);
    cairo_curve_to(cr, -3, 21.5, 3, 21.5, 5.8, 23.5);
    cairo_set_line_width(cr, 0.8);
    setColour(cr, frame, 1);
    cairo_stroke(cr);
}

static void drawFace(cairo_t *cr, const FaceStyle &face)
{
    // Restarting the sequence here makes the second pass of writeFace repeat each strand and curl
    // of the first, so the hair matches where the picture wraps. It also makes a face independent
    // of those drawn before it.
    randomState = face.seed;
    drawBackgroundAndNeck(cr, face);
    drawHairBehind(cr, face);
    drawSkin(cr, face);
    drawNose(cr, face);
    drawMouth(cr, face);
    drawEye(cr, face, -1);
    drawEye(cr, face, 1);
    drawEyebrows(cr, face);
    // The beard follows the mouth, which it leaves open, and comes before the front hair, which
    // may overlap its upper ends. The glasses go on last because their arms cross the hair at the
    // temples.
    if (face.beard) {
        drawBeard(cr, face);
    }
    drawHairFront(cr, face);
    if (face.glasses) {
        drawGlasses(cr);
    }
}

// Renders the face into a 256 x 256 picture in texture layout. Column u of
// the picture holds relief x = 63 * (0.575 - u / 256); the columns that the
// relief reaches only through the wrap (x below -26.8) are drawn a second time
// shifted by one picture width.
static int writeFace(const char *dir, const FaceStyle &face)
{
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pictureSize, pictureSize);
    cairo_t *cr = cairo_create(surface);
    // The negative sign mirrors the face. One unit is about 4.06 pixels across but 3.56 down, so a
    // round shape looks wide in the flat picture and becomes round again on the relief.
    double xScale = -pictureSize / unitsAcross;
    double yScale = pictureSize / unitsDown;
    for (int pass = 0; pass < 2; pass++) {
        cairo_save(cr);
        double shift = pass == 0 ? 0.0 : -pictureSize;
        if (pass == 1) {
            // The strip is about 25.3 pixels wide, up to the column where the first pass puts X
            // 30; columns to the left of it would hold points beyond the relief's edge. The clip
            // is set while the matrix is still the identity, so it is in pixels, and the matrix
            // set below does not move it.
            cairo_rectangle(cr, 0, 0, pictureCentreS * pictureSize - reliefHalfWidth * -xScale, pictureSize);
            cairo_clip(cr);
        }
        cairo_matrix_t matrix;
        // X = -30 falls on column 269.1 in the first pass, outside the picture, and on 13.1 in the
        // second, which is where the wrapped lookup finds it.
        cairo_matrix_init(&matrix, xScale, 0, 0, yScale, pictureCentreS * pictureSize + shift, 0);
        cairo_set_matrix(cr, &matrix);
        drawFace(cr, face);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    // Cairo asks for a flush before its pixels are read directly, so that pending drawing has
    // reached memory.
    cairo_surface_flush(surface);

    const unsigned char *pixels = cairo_image_surface_get_data(surface);
    // Rows are stepped by Cairo's own stride, which may be larger than four bytes times the width.
    int stride = cairo_image_surface_get_stride(surface);
    unsigned char *texels = (unsigned char *)malloc((size_t)pictureSize * pictureSize * 3);
    for (int row = 0; row < pictureSize; row++) {
        // File row 0 is the bottom of the picture.
        const unsigned char *source = pixels + (size_t)(pictureSize - 1 - row) * stride;
        unsigned char *target = texels + (size_t)row * pictureSize * 3;
        for (int column = 0; column < pictureSize; column++) {
            unsigned int pixel;
            // The format stores a pixel as one 32-bit number in the machine's byte order, with red
            // in bits 16 to 23. Reading it whole and shifting gives the right channels on either
            // byte order, which picking single bytes would not.
            memcpy(&pixel, source + 4 * column, 4);
            target[3 * column + 0] = (unsigned char)((pixel >> 16) & 0xff);
            target[3 * column + 1] = (unsigned char)((pixel >> 8) & 0xff);
            target[3 * column + 2] = (unsigned char)(pixel & 0xff);
        }
    }
    // This frees the memory that pixels points to, so the copy into texels has to be finished by
    // now.
    cairo_surface_destroy(surface);

    char path[4096];
    snprintf(path, sizeof path, "%s/%s", dir, face.fileName);
    FILE *file = fopen(path, "wb");
    int ok = file != NULL;
    if (ok) {
        ok = fwrite(texels, (size_t)pictureSize * pictureSize * 3, 1, file) == 1;
        // fclose stands first so that the file is closed even when the write failed. Its result
        // counts too, because buffered data may not reach the disk until then.
        ok = (fclose(file) == 0) && ok;
    }
    free(texels);
    if (!ok) {
        fprintf(stderr, "fenlow-make-faces: cannot write %s\n", path);
    } else {
        printf("Wrote face picture \"%s\" (%d x %d RGB texels)\n", path, pictureSize, pictureSize);
    }
    return ok;
}

int main(int argc, char **argv)
{
    std::string dirText;
    CliTool cli("fenlow-make-faces", "OUTDIR",
                "Draws the face pictures of the relief masks into the folder OUTDIR:\n"
                "corvel.bmp, miradon.bmp and sollet.bmp, each 256 x 256 raw RGB texels\n"
                "(196,608 bytes, the first row the bottom of the picture).");
    cli.app.add_option("OUTDIR", dirText, "the folder to draw into")->required();
    // A status of 0 or more ends the program with that exit code; a negative one means that the
    // arguments were read and drawing can go ahead.
    if (int status = cli.parse(argc, argv); status >= 0) return status;
    const char *dir = dirText.c_str();
    // After the colours come the two half widths, then hairStyle, beard, glasses, lashes and the
    // seed. A different seed rearranges the strands and curls but leaves the features where they
    // are.
    const FaceStyle faces[3] = {
        // Fair skin, short dark-brown hair, blue eyes, a full short beard.
        {"corvel.bmp", {0.96, 0.80, 0.70}, {0.78, 0.58, 0.50}, {0.30, 0.19, 0.11},
         {0.50, 0.35, 0.22}, {0.25, 0.50, 0.85}, {0.78, 0.45, 0.42}, 25.5, 11.0, 0, 1, 0, 0, 17},
        // Deep brown skin, round black curly hair, brown eyes, glasses.
        {"miradon.bmp", {0.52, 0.34, 0.22}, {0.32, 0.19, 0.12}, {0.06, 0.05, 0.05},
         {0.22, 0.18, 0.16}, {0.35, 0.20, 0.08}, {0.45, 0.24, 0.20}, 26.5, 13.0, 1, 0, 1, 0, 29},
        // Olive skin, long auburn hair parted in the middle, green eyes.
        {"sollet.bmp", {0.90, 0.72, 0.55}, {0.70, 0.50, 0.38}, {0.55, 0.20, 0.08},
         {0.85, 0.45, 0.22}, {0.25, 0.60, 0.30}, {0.80, 0.30, 0.38}, 23.5, 8.0, 2, 0, 0, 1, 43},
    };
    for (int k = 0; k < 3; k++) {
        // Stops at the first face that fails. Pictures written before it stay in the folder.
        if (!writeFace(dir, faces[k])) {
            return 1;
        }
    }
    return 0;
}
