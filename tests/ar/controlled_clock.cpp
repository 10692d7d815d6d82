/*
 * Defines steady_clock::now itself, so that a ControlledClock can freeze time for the thread that
 * creates it. That thread then sees a standing time, starting at the real one, that moves only
 * through advance, while other threads keep reading the real clock. Destroying the object returns
 * its thread to real time.
 */
#include "controlled_clock.h"

#include <time.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<bool> controlled{false};
std::thread::id controller;
std::chrono::nanoseconds standing{0};

std::chrono::nanoseconds realNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace

// The library's own definition reads CLOCK_MONOTONIC the same way.
std::chrono::steady_clock::time_point std::chrono::steady_clock::now() noexcept
{
    if (controlled.load() && std::this_thread::get_id() == controller) return time_point(standing);
    return time_point(realNow());
}

ControlledClock::ControlledClock()
{
    // The state is shared by the whole process, so a second clock alive at once aborts.
    if (controlled.load()) std::abort();
    standing = realNow();
    controller = std::this_thread::get_id();
    // Set last, so a thread that sees true also sees the finished controller and standing time.
    controlled.store(true);
}

ControlledClock::~ControlledClock()
{
    controlled.store(false);
}

void ControlledClock::advance(std::chrono::nanoseconds step)
{
    standing += step;
}
