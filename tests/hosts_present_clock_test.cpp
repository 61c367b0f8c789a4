// When the window presents: on a grid at the display's rate, a wait never
// early, and a stall's missed presents not made up in a burst.
#include <gtest/gtest.h>

#include <chrono>

#include "hosts/window/present_clock.h"

namespace {

using hosts::PresentClock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Time = PresentClock::Clock::time_point;

const Time start = Time{} + std::chrono::hours(1);

TEST(WindowPresentClock, KeepsToTheDisplaysGridWhateverEachPresentCosts) {
  // 60 Hz: a present that takes 5 ms, or is late by 3, does not move the next.
  PresentClock presents;
  presents.start(60, start);
  EXPECT_TRUE(presents.due(start));
  const nanoseconds period(1'000'000'000 / 60);
  for (int k = 1; k <= 120; ++k) {
    presents.presented(presents.next() + milliseconds(k % 2 ? 5 : 3));
    EXPECT_EQ(presents.next(), start + k * period);
  }
}

TEST(WindowPresentClock, AWaitIsRoundedUpSoThePresentIsNeverEarly) {
  PresentClock presents;
  presents.start(60, start);
  presents.presented(start);
  struct Case {
    nanoseconds sinceStart;
    milliseconds wait;
  };
  // The next present at 16.666 ms.
  for (const Case& c : {Case{nanoseconds(0), milliseconds(17)}, Case{milliseconds(16), milliseconds(1)},
                        Case{nanoseconds(16'666'666), milliseconds(0)}, Case{milliseconds(40), milliseconds(0)}}) {
    SCOPED_TRACE(c.sinceStart.count());
    EXPECT_EQ(presents.wait(start + c.sinceStart), c.wait);
    EXPECT_EQ(presents.due(start + c.sinceStart), c.wait == milliseconds(0));
  }
}

TEST(WindowPresentClock, AfterAStallTheNextIsAPeriodAwayNotABurst) {
  PresentClock presents;
  presents.start(60, start);
  const Time late = start + milliseconds(500);
  presents.presented(late);
  EXPECT_EQ(presents.next(), late + nanoseconds(1'000'000'000 / 60));
  EXPECT_FALSE(presents.due(late + milliseconds(1)));
}

TEST(WindowPresentClock, AnUnknownRateIsTakenAsSixty) {
  for (int hz : {0, -1}) {
    PresentClock presents;
    presents.start(hz, start);
    presents.presented(start);
    EXPECT_EQ(presents.next(), start + nanoseconds(1'000'000'000 / 60));
  }
  PresentClock fast;
  fast.start(144, start);
  fast.presented(start);
  EXPECT_EQ(fast.next(), start + nanoseconds(1'000'000'000 / 144));
}

// A present that ends exactly on the next slot, or past it, is followed a
// period later, not at once (two presents in the same instant).
TEST(WindowPresentClock, APresentThatEndsOnTheNextSlotIsFollowedAPeriodLater) {
  const nanoseconds period(1'000'000'000 / 60);
  for (const nanoseconds took : {period, period + nanoseconds(1), 3 * period}) {
    PresentClock presents;
    presents.start(60, start);
    presents.presented(start + took);
    EXPECT_EQ(presents.next(), start + took + period) << took.count() << " ns";
    EXPECT_FALSE(presents.due(start + took)) << took.count() << " ns";
  }
}

}  // namespace
