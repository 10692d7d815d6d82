// The parameter record by field name, with the range accepted for each
// field: a range keeps the code sound, it says nothing of what works well.
#include "params.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

namespace facelib {
namespace {

// Each entry ties a dotted field path to its limits and to two function pointers that read and
// write that member of a Params. The public functions all work off this one table, by position in
// paramInfo and by name through find in getParam and setParam, with double carrying int and double
// members alike.
struct Field {
    const char *name;
    double min, max;
    bool whole;
    double (*get)(const Params &);
    void (*set)(Params &, double);
};

// The path serves as both the name's text and the member access, so the two cannot drift apart. An
// int member gets whole = true, and its setter casts the double back to int.
#define FACE_FIELD(path, lo, hi)                                                                                  \
    Field                                                                                                         \
    {                                                                                                             \
        #path, lo, hi, std::is_integral<std::remove_reference_t<decltype(std::declval<Params &>().path)>>::value, \
            [](const Params &p) { return static_cast<double>(p.path); },                                          \
            [](Params &p, double v) { p.path = static_cast<std::remove_reference_t<decltype(p.path)>>(v); }       \
    }

// The order here is the index paramInfo takes.
const Field fields[] = {
    FACE_FIELD(search.minFaceShare, 0.01, 1),
    FACE_FIELD(search.bands, 1, 16),
    FACE_FIELD(search.every, 1, 100000),
    FACE_FIELD(search.whole, 0, 1),
    FACE_FIELD(search.threshold, -5, 5),
    FACE_FIELD(search.sameFace, 0, 1),
    FACE_FIELD(follow.checkEvery, 1, 100000),
    FACE_FIELD(follow.checkGrow, 1.2, 4),
    FACE_FIELD(follow.checkSide, 80, 400),
    FACE_FIELD(follow.checkThreshold, -5, 5),
    FACE_FIELD(follow.lostAfter, 1, 100000),
    FACE_FIELD(follow.secondPass, 0, 10),
    FACE_FIELD(follow.uprightAbove, 0, 180),
    FACE_FIELD(follow.minEyeDistance, 1, 1000),
    FACE_FIELD(smooth.on, 0, 1),
    FACE_FIELD(smooth.minCutoff, 0.001, 0.5),
    FACE_FIELD(smooth.beta, 0, 1000),
    FACE_FIELD(smooth.speedCutoff, 0.001, 0.5),
    FACE_FIELD(expression.mouthOpenSpan, 0.01, 10),
    FACE_FIELD(expression.smileRest, -10, 10),
    FACE_FIELD(expression.smileSpan, 0.01, 10),
    FACE_FIELD(expression.browRest, -10, 10),
    FACE_FIELD(expression.browSpan, 0.01, 10),
    FACE_FIELD(expression.browAdapt, 0, 1),
    FACE_FIELD(expression.alpha, 0.01, 1),
};
const int fieldCount = (int)(sizeof fields / sizeof fields[0]);

const Field *find(const char *name)
{
    if (!name)
        return nullptr;
    // The whole path must match, case included: "search.bands" is found, "bands" is not.
    for (const Field &f : fields)
        if (std::strcmp(f.name, name) == 0)
            return &f;
    return nullptr;
}

} // namespace

int paramCount() { return fieldCount; }

bool paramInfo(int index, const char **name, double *min, double *max, double *def, bool *whole)
{
    if (index < 0 || index >= fieldCount)
        return false;
    const Field &f = fields[index];
    if (name) *name = f.name;
    if (min) *min = f.min;
    if (max) *max = f.max;
    // Read from a fresh Params, so the initialisers in the struct stay the only source of defaults
    // (search.bands gives 3).
    if (def) *def = f.get(Params());
    if (whole) *whole = f.whole;
    return true;
}

bool getParam(const Params &p, const char *name, double *value)
{
    const Field *f = find(name);
    if (!f || !value)
        return false;
    *value = f->get(p);
    return true;
}

// p changes only once every check has passed; *why is written only on failure, and then needs a
// valid pointer.
bool setParam(Params &p, const char *name, double value, const char **why)
{
    const Field *f = find(name);
    if (!f) {
        *why = "unknown field";
        return false;
    }
    // Negated so that NaN, which fails both comparisons, is refused too; the limits themselves are
    // accepted.
    if (!(value >= f->min && value <= f->max)) {
        *why = "value out of range";
        return false;
    }
    // 2.5 for search.bands lies within 1 to 16, but its floor is 2, so it is refused rather than
    // truncated.
    if (f->whole && value != std::floor(value)) {
        *why = "whole numbers only";
        return false;
    }
    f->set(p, value);
    return true;
}

} // namespace facelib
