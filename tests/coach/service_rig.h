#pragma once
// The web service in coach tests: the loopback stub with queued answers,
// reached through the real HTTP client, on the test clock. Each request can
// be given a duration, which the rig adds to the clock while the request is
// on its way, so that the time budgets of the retry rules are replayed
// without waiting.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "coach/service_call.h"
#include "core/test_clock.h"
#include "services/http_client.h"
#include "services/user_agent.h"
#include "support/stub_http_server.h"

namespace orvek::coach::test {

inline constexpr const char* kToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJwbGF5ZXIifQ.c2ln";

/// Forwards to the real client and moves the test clock by each request's scripted duration.
class TimedHttp final : public services::HttpClient {
 public:
  explicit TimedHttp(core::TestClock& clock) : clock_(clock), real_(services::make_curl_http_client()) {}

  /// Durations of the next requests, in order; later requests take no time.
  void take(std::vector<std::int64_t> durations_ms) {
    std::lock_guard lock(mutex_);
    durations_.assign(durations_ms.begin(), durations_ms.end());
  }

  services::HttpResult send(const services::HttpRequest& request) override {
    std::int64_t duration = 0;
    {
      std::lock_guard lock(mutex_);
      sent_.push_back(request);
      if (!durations_.empty()) {
        duration = durations_.front();
        durations_.pop_front();
      }
    }
    auto result = real_->send(request);
    clock_.advance(std::chrono::milliseconds(duration));
    return result;
  }

  [[nodiscard]] std::vector<services::HttpRequest> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  core::TestClock& clock_;
  std::unique_ptr<services::HttpClient> real_;
  mutable std::mutex mutex_;
  std::deque<std::int64_t> durations_;
  std::vector<services::HttpRequest> sent_;
};

/// A stub service, the timed client and the endpoint pointing at the stub.
struct ServiceRig {
  core::ScopedTestClock clock;
  orvek::test::StubHttpServer service;
  TimedHttp http{*clock};

  [[nodiscard]] ServiceEndpoint endpoint() {
    return {&http, service.base_url(), services::user_agent_for("1.2.3")};
  }
  [[nodiscard]] std::int64_t slept_ms() { return clock->total_slept_ms(); }
};

}  // namespace orvek::coach::test
