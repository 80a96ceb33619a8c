#pragma once
// Shared pieces of the telemetry tests: tokens with chosen claims, a
// collector for the plain standard-error lines, and a fixture that starts
// every test with empty process-wide telemetry records.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "services/telemetry_queue.h"
#include "services/telemetry_upload.h"
#include "services/user_agent.h"

namespace orvek::services::testing_support {

inline std::string base64url(std::string_view bytes) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kChars[(buffer >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kChars[(buffer << (6 - bits)) & 63]);
  return out;
}

/// A token whose payload has `sub` and, when given, `exp` (seconds).
inline std::string make_token(std::string_view sub, std::optional<std::int64_t> exp = std::nullopt) {
  core::Json payload = core::Json::object();
  payload["sub"] = sub;
  if (exp) payload["exp"] = *exp;
  return "eyJhbGciOiJIUzI1NiJ9." + base64url(payload.dump()) + ".c2lnbmF0dXJlLXNlY3JldA";
}

/// Collects the lines telemetry writes to standard error.
class PlainLines {
 public:
  PlainLineWriter writer() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t count(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const std::string& line : lines_) n += line.find(fragment) != std::string::npos ? 1 : 0;
    return n;
  }
  bool contains(std::string_view fragment) const { return count(fragment) > 0; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

/// `n` "error_code_count" events with codes "c0", "c1", ... and ts = base + i.
inline std::vector<PendingEvent> numbered_events(std::size_t n, std::uint64_t base_ts = 1'700'000'000'000,
                                                 std::size_t first = 0) {
  std::vector<PendingEvent> events;
  for (std::size_t i = 0; i < n; ++i) {
    PendingEvent event;
    event.type = EventType::ErrorCodeCount;
    event.ts = base_ts + first + i;
    event.count = 1;
    event.code = "c" + std::to_string(first + i);
    events.push_back(std::move(event));
  }
  return events;
}

inline void queue_events(const std::vector<PendingEvent>& events) {
  for (const PendingEvent& event : events) push_telemetry_event(event);
}

inline std::vector<std::string> codes_of(const std::vector<PendingEvent>& events) {
  std::vector<std::string> codes;
  for (const PendingEvent& event : events) codes.push_back(event.code.value_or("-"));
  return codes;
}

/// The upload pointed at `base` (a loopback stub), with a fixed version and User-Agent.
inline TelemetryUploadConfig stub_upload_config(std::string base) {
  TelemetryUploadConfig config;
  config.base_url = [base = std::move(base)] { return std::optional<std::string>(base); };
  config.app_version = [] { return std::string("1.0.23"); };
  config.user_agent = [] { return std::string("orvek-desktop/1.0.23 (windows)"); };
  return config;
}

class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_telemetry_for_test();
    reset_program_version_for_test();
  }
  void TearDown() override { reset_telemetry_for_test(); }
};

}  // namespace orvek::services::testing_support
