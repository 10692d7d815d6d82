// A steady clock a test moves by hand. A test executable that links this
// defines std::chrono::steady_clock::now itself, so the library's timer
// (and everything else that reads that clock) reads it from here: the real
// monotonic clock, except on a thread that has taken control of it.
#ifndef FENLOW_TESTS_AR_CONTROLLED_CLOCK_H
#define FENLOW_TESTS_AR_CONTROLLED_CLOCK_H

#include <chrono>

// While one lives, steady_clock::now on the thread that made it stands
// still at the real time of its making and moves only by advance(); the
// other threads keep the real clock. One at a time.
class ControlledClock {
public:
    ControlledClock();
    ~ControlledClock();
    ControlledClock(const ControlledClock &) = delete;
    ControlledClock &operator=(const ControlledClock &) = delete;
    void advance(std::chrono::nanoseconds step);
};

#endif
