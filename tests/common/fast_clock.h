// Runs a test on a sys clock 50 times faster than real time, so that waits and
// sleeps of seconds pass in tens of milliseconds.
#pragma once

#include <gtest/gtest.h>

#include "platform/sys.h"

class FastClock : public ::testing::Test {
 protected:
  static constexpr double kSpeed = 50.0;
  void SetUp() override { sys::SetClockSpeed(kSpeed); }
  void TearDown() override { sys::SetClockSpeed(1.0); }
};
