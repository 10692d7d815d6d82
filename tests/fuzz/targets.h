// Entry points shared by the fuzzers and their regression test. Each takes
// arbitrary bytes and must neither crash nor read out of bounds.
#ifndef FENLOW_FUZZ_TARGETS_H
#define FENLOW_FUZZ_TARGETS_H

#include <cstddef>
#include <cstdint>

int fuzzMarkerList(const uint8_t *data, size_t size);
int fuzzPattern(const uint8_t *data, size_t size);
int fuzzCameraParam(const uint8_t *data, size_t size);
int fuzzVideoConfig(const uint8_t *data, size_t size);
int fuzzDetector(const uint8_t *data, size_t size);

struct FuzzTarget {
    const char *name;
    int (*run)(const uint8_t *, size_t);
};
extern const FuzzTarget fuzzTargets[];
extern const int fuzzTargetCount;

#endif
