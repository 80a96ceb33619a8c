// Shared entry of every test executable. Log lines go to the tests' own
// captures only, unless TEST_LOG_STDERR=1 asks to see them while debugging.
#include <cstdlib>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log_backend.h"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const char* verbose = std::getenv("TEST_LOG_STDERR");
  if (verbose == nullptr || std::strcmp(verbose, "1") != 0) orvek::log::set_sinks({});
  return RUN_ALL_TESTS();
}
