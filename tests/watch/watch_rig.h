#pragma once
// The fixture the watch command tests share: the test clock and switches, a
// log capture, a recording application handle and display, a debug log on a
// temporary folder and the scripted ports, with every process-wide record of
// the watch reset before and after.

#include <gtest/gtest.h>

#include "../app/app_fakes.h"
#include "../app/neighbour_fakes.h"
#include "app/auth_session.h"
#include "app/debug_log.h"
#include "core/log_capture.h"
#include "core/test_clock.h"
#include "services/test_env.h"
#include "support/temp_dir.h"
#include "watch/start_watching.h"
#include "watch_fakes.h"

namespace orvek::watch::testing {

class WatchRigTest : public ::testing::Test {
 protected:
  WatchRigTest() { reset_watch_world(); }
  ~WatchRigTest() override { reset_watch_world(); }

  /// A watch environment over this rig with the given thread spawner.
  WatchEnv env_with(std::function<Status(WatchLoopContext)> spawner) {
    return WatchEnv{app, display, app::auth_session(), debug, ports, [this] { return temp.path(); },
                    std::move(spawner)};
  }

  core::ScopedTestClock clock;
  services::ScopedTestEnv switches;
  log::LogCapture logs;
  app::testing::CallLog calls;
  app::testing::RecordingAppHandle app{calls};
  app::testing::FakeDisplay display{calls};
  test::FakeRawFiles files;
  app::DebugLog debug{files};
  test::TempDir temp;
  FakeWatchPorts ports;
};

}  // namespace orvek::watch::testing
