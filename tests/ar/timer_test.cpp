// The frame-rate timer on a clock the test moves: the seconds since the
// last reset, exactly.
#include "controlled_clock.h"

#include <ar/ar.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The rate as the frame-rate report prints it.
std::string rate(int frames)
{
    char text[64];
    snprintf(text, sizeof text, "%f", (double)frames / arUtilTimer());
    return text;
}

TEST(Timer, GivesTheSecondsSinceTheLastReset)
{
    ControlledClock clock;
    EXPECT_EQ(arUtilTimerReset(), 0);
    EXPECT_EQ(arUtilTimer(), 0.0);
    clock.advance(seconds(1));
    EXPECT_EQ(arUtilTimer(), 1.0);
    EXPECT_EQ(rate(30), "30.000000");  // 30 frames over one second

    clock.advance(seconds(9));
    EXPECT_EQ(arUtilTimer(), 10.0);
    EXPECT_EQ(rate(300), "30.000000");  // 300 frames over ten seconds

    // A reset starts again from the moment of the reset.
    clock.advance(milliseconds(2500));
    EXPECT_EQ(arUtilTimerReset(), 0);
    EXPECT_EQ(arUtilTimer(), 0.0);
    clock.advance(milliseconds(250));
    EXPECT_EQ(arUtilTimer(), 0.25);
    EXPECT_EQ(rate(5), "20.000000");
}

// On the real clock: it counts forward from the reset.
TEST(Timer, RunsForwardOnTheRealClock)
{
    arUtilTimerReset();
    const double first = arUtilTimer();
    EXPECT_GE(first, 0.0);
    double later = first;
    for (int i = 0; i < 1000000 && later == first; i++) later = arUtilTimer();
    EXPECT_GT(later, first);
    EXPECT_LT(later, 60.0);
}

}  // namespace
