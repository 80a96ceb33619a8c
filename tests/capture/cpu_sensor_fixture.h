#pragma once
// A test fixture holding everything a CpuSensor reads, as fakes, under a
// test clock that the test moves by hand.

#include <gtest/gtest.h>

#include "capture/cpu_sensor.h"
#include "capture/probe_fakes.h"
#include "capture/sensor_fakes.h"
#include "core/test_clock.h"

namespace orvek::test {

class CpuSensorFixture : public ::testing::Test {
 protected:
  core::ScopedTestClock clock_;
  FakeSystemSensors sensors_;
  FakeProcesses processes_;
  FakeRunner runner_;
  capture::HiddenCommands children_{runner_, [] { return true; }};
  capture::WebViewRegistry registry_;
};

}  // namespace orvek::test
