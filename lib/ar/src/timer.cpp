// Monotonic timer for frame-rate measurements.
#include <ar/ar.h>

#include <chrono>

namespace {
// Both calls share this start point: set at program start, moved by a reset, subtracted from now
// to give seconds.
std::chrono::steady_clock::time_point timerStart = std::chrono::steady_clock::now();
}

extern "C" int arUtilTimerReset(void)
{
    timerStart = std::chrono::steady_clock::now();
    return 0;
}

extern "C" double arUtilTimer(void)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - timerStart).count();
}
