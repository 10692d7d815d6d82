// Print sheets of markers at true size (PDF through Cairo).
#ifndef FENLOW_MARKER_SHEET_H
#define FENLOW_MARKER_SHEET_H

#include <string>
#include <vector>

struct SheetOptions {
    double pageWidthMm = 210.0;  // A4 by default
    double pageHeightMm = 297.0;
    double markerMm = 80.0;      // side of each marker, border included
    double paddingMm = 8.0;      // paper between a marker and its cut line
    double pageMarginMm = 5.0;   // smallest distance of a cut line from the edge
};

// Where each marker lands: page index and its top-left corner in mm from the
// page's top-left corner.
struct SheetPlacement {
    int role;
    int page;
    double xMm;
    double yMm;
};

// Lays out the roles in order; empty when not even one marker fits a page.
std::vector<SheetPlacement> sheetLayout(const std::vector<int> &roles, const SheetOptions &options);

// Writes the PDF: each marker with a dashed cut line around it and, below
// it inside the cut line, its number, role and side in mm. Empty string on success,
// else the reason.
std::string sheetWritePdf(const char *path, const std::vector<int> &roles, const SheetOptions &options);

#endif
