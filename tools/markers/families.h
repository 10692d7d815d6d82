// Families of marker interiors beside Fenlow's own eight designs, for
// checking the tracker against markers it was not tuned on: each family
// gives any number of distinct interiors from a seed, to register as the
// marker set or to show as markers that are not ours.
#ifndef FENLOW_MARKER_FAMILIES_H
#define FENLOW_MARKER_FAMILIES_H

#include <cstdint>
#include <vector>

enum {
    MARKER_FAMILY_OURS = 0, // the eight designs of designs.h (no more than eight)
    MARKER_FAMILY_BLOCKS,   // random ink blocks, 4 x 4 to 6 x 6, ink up to the border
    MARKER_FAMILY_GLYPHS,   // one or two stroked letters or digits
    MARKER_FAMILY_PICTURES, // smooth pictures: blurred blobs over a gradient
    MARKER_FAMILY_COUNT
};

// Short name: "ours", "blocks", "glyphs", "pictures"; null when out of range.
const char *markerFamilyName(int family);

// Family by its short name; -1 when there is none.
int markerFamilyByName(const char *name);

// One member: a size x size grey interior (0 ink ... 255 paper, row 0 along
// the marker's top edge, like markerInterior), the same for the same seed.
// For MARKER_FAMILY_OURS the seed picks a design (seed % 8). Empty when the
// family or size is out of range.
std::vector<unsigned char> markerFamilyMember(int family, uint32_t seed, int size);

// `count` distinct members from `seed`: as 16 x 16 pattern cells, no
// member's correlation with itself turned (90, 180, 270 deg) or with another
// member in any orientation exceeds `maxCorrelation` (a candidate that does
// is skipped; after many skips the limit is eased by 0.05 so the call always
// ends). The first n members of a call are the same for every count >= n.
// MARKER_FAMILY_OURS gives the designs in role order, at most eight.
std::vector<std::vector<unsigned char>> markerFamilyMembers(int family, int count, uint32_t seed, int size,
                                                            double maxCorrelation = 0.7);

#endif
