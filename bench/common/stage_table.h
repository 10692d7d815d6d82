// The library's stage times as the benchmarks print them.
#ifndef FENLOW_BENCH_STAGE_TABLE_H
#define FENLOW_BENCH_STAGE_TABLE_H

#include <ar/artracker.h>

#include <cstdio>
#include <string>

// Adds the stage times between two readings (not the frame count).
inline void addStages(ARStageTimes &sum, const ARStageTimes &after, const ARStageTimes &before)
{
    sum.threshold += after.threshold - before.threshold;
    sum.outlines += after.outlines - before.outlines;
    sum.local += after.local - before.local;
    sum.refine += after.refine - before.refine;
    sum.sample += after.sample - before.sample;
    sum.identify += after.identify - before.identify;
    sum.history += after.history - before.history;
    sum.pose += after.pose - before.pose;
}

// The header of a stage table, its first column `width` wide.
inline void printStageHeader(const char *first, int width)
{
    std::printf("%-*s", width, first);
    for (const char *stage : {"threshold", "outlines", "local", "refine", "sample", "identify", "history", "pose"})
        std::printf(" %12s", stage);
    std::printf("\n");
}

// One line: ms per frame (over `frames`) and share of each stage.
inline void printStageLine(const std::string &name, int width, const ARStageTimes &t)
{
    const double parts[8] = {t.threshold, t.outlines, t.local, t.refine, t.sample, t.identify, t.history, t.pose};
    double all = 0;
    for (double v : parts) all += v;
    std::printf("%-*s", width, name.c_str());
    for (double v : parts) std::printf(" %7.3f %3.0f%%", t.frames > 0 ? v / t.frames : 0.0, all > 0 ? 100 * v / all : 0.0);
    std::printf("\n");
}

#endif
