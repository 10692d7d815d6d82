// Identification's decision: id or none for the best match of one look,
// from what the look measured. One weighed sum of a few inputs against one
// threshold; the weights and the threshold are fitted by the benchmark's
// fitting program (bench/fit) over many randomised rendered conditions,
// not set by hand.
#include "stages.h"

#include <algorithm>

namespace arlib {

// The rule's inputs, each scaled to about 0..1 so that the weights compare.
void ruleInputs(const RuleLook &look, double out[AR_RULE_INPUTS])
{
    const double chance = std::min(1.0, std::max(look.chance, 1e-3));
    out[0] = look.seen;
    out[1] = look.distinct;
    out[2] = std::min(look.lead / chance, 4.0) / 4.0; // lead in units of chance
    out[3] = look.trials * chance / 3.0;             // the level chance reaches
    out[4] = std::min(look.blur, 2.0) / 2.0;          // cells
    out[5] = std::min(look.borderDark / 0.85, 1.0); // markers' borders: 0.85 and more
    out[6] = std::min(look.greySpread / 32.0, 1.0);
    out[7] = look.cf;
}

double ruleMargin(const RuleLook &look, const IdentifyParams &ip, double inputs[AR_RULE_INPUTS])
{
    ruleInputs(look, inputs);
    double score = 0;
    for (int k = 0; k < AR_RULE_INPUTS; k++) score += ip.ruleWeight[k] * inputs[k];
    return score - ip.ruleThreshold;
}

} // namespace arlib
