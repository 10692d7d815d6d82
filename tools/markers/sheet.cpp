// Marker print sheet: vector markers (one filled path each, so no seams
// between blocks), dashed cut lines and labels.
#include "sheet.h"

#include "designs.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const double kPointsPerMm = 72.0 / 25.4;
// Marker raster resolution for the vector outline: 8 border pixels, one
// pixel per pattern cell, so every block edge falls on a pixel edge.
const int kRaster = 32;

void drawMarker(cairo_t *cr, int role, double x, double y, double side)
{
    std::vector<unsigned char> img = markerImage(role, kRaster);
    double px = side / kRaster;
    cairo_new_path(cr);
    for (int r = 0; r < kRaster; r++) {
        int c = 0;
        while (c < kRaster) {
            if (img[r * kRaster + c] != 0) {
                c++;
                continue;
            }
            int start = c;
            while (c < kRaster && img[r * kRaster + c] == 0)
                c++;
            cairo_rectangle(cr, x + start * px, y + r * px, (c - start) * px, px);
        }
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
}

} // namespace

std::vector<SheetPlacement> sheetLayout(const std::vector<int> &roles, const SheetOptions &o)
{
    std::vector<SheetPlacement> out;
    double cell = o.markerMm + 2 * o.paddingMm;
    int cols = (int)std::floor((o.pageWidthMm - 2 * o.pageMarginMm) / cell);
    int rows = (int)std::floor((o.pageHeightMm - 2 * o.pageMarginMm) / cell);
    if (o.markerMm <= 0 || cols < 1 || rows < 1)
        return out;
    // Centre the grid on the page.
    double left = (o.pageWidthMm - cols * cell) / 2;
    double top = (o.pageHeightMm - rows * cell) / 2;
    for (size_t i = 0; i < roles.size(); i++) {
        int slot = (int)(i % (size_t)(cols * rows));
        SheetPlacement p;
        p.role = roles[i];
        p.page = (int)(i / (size_t)(cols * rows));
        p.xMm = left + (slot % cols) * cell + o.paddingMm;
        p.yMm = top + (slot / cols) * cell + o.paddingMm;
        out.push_back(p);
    }
    return out;
}

std::string sheetWritePdf(const char *path, const std::vector<int> &roles, const SheetOptions &o)
{
    std::vector<SheetPlacement> layout = sheetLayout(roles, o);
    if (layout.empty())
        return roles.empty() ? "no markers to print" : "the markers do not fit on the page";
    cairo_surface_t *surface =
        cairo_pdf_surface_create(path, o.pageWidthMm * kPointsPerMm, o.pageHeightMm * kPointsPerMm);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        std::string why = cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        return why;
    }
    cairo_t *cr = cairo_create(surface);
    cairo_scale(cr, kPointsPerMm, kPointsPerMm); // draw in millimetres
    int page = 0;
    for (const SheetPlacement &p : layout) {
        if (p.page != page) {
            cairo_show_page(cr);
            page = p.page;
        }
        drawMarker(cr, p.role, p.xMm, p.yMm, o.markerMm);

        // Cut line: dashed, thin, light grey so it never reads as a border.
        double pad = o.paddingMm;
        cairo_save(cr);
        double dash[] = {2.0, 1.5};
        cairo_set_dash(cr, dash, 2, 0);
        cairo_set_line_width(cr, 0.2);
        cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
        cairo_rectangle(cr, p.xMm - pad, p.yMm - pad, o.markerMm + 2 * pad, o.markerMm + 2 * pad);
        cairo_stroke(cr);
        cairo_restore(cr);

        // Label in the padding below the marker, with its printed side to
        // check a print against.
        char label[160];
        std::snprintf(label, sizeof label, "%d  %s    side %g mm", p.role, markerDesignRole(p.role), o.markerMm);
        double textMm = std::min(3.5, pad * 0.5);
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, textMm);
        cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
        cairo_move_to(cr, p.xMm, p.yMm + o.markerMm + pad * 0.5 + textMm * 0.35);
        cairo_show_text(cr, label);
    }
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    std::string why;
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        why = cairo_status_to_string(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    return why;
}
