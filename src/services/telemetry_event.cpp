/*
 * Creates telemetry events and converts them to and from JSON, keeping no state between calls. One
 * table pairs event types with their written names and serves both directions: writing indexes it
 * by enum value, reading searches it by name. Parsing is strict about what is present, so one
 * wrongly typed field rejects the whole line, while an optional field that is absent or null just
 * stays empty.
 */
#include "services/telemetry_event.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "core/clock.h"

namespace orvek::services {

namespace {

// Rows must follow the order of EventType, because event_type_name uses the enum value as the
// index: ErrorCodeCount is 7 and finds row 7. A new type needs its row at the matching position
// and a larger array size.
constexpr std::array<std::pair<EventType, std::string_view>, 11> kTypeNames{{
    {EventType::AppOpen, "app_open"},
    {EventType::LoginOk, "login_ok"},
    {EventType::WatchStarted, "watch_started"},
    {EventType::WatchHealth, "watch_health"},
    {EventType::WatchStopped, "watch_stopped"},
    {EventType::RigProfile, "rig_profile"},
    {EventType::MatchCompleted, "match_completed"},
    {EventType::ErrorCodeCount, "error_code_count"},
    {EventType::AiCallDurationMs, "ai_call_duration_ms"},
    {EventType::OcrFrameBudgetMs, "ocr_frame_budget_ms"},
    {EventType::RoundEndLatencyMs, "round_end_latency_ms"},
}};

// Derived from the name table at compile time, so the two lists cannot drift apart.
constexpr std::array<EventType, kTypeNames.size()> kAllTypes = [] {
  std::array<EventType, kTypeNames.size()> out{};
  for (std::size_t i = 0; i < kTypeNames.size(); ++i) out[i] = kTypeNames[i].first;
  return out;
}();

constexpr std::size_t kMaxCodeChars = 64;

// Reads one optional member; false when it is there with the wrong type.
bool read_u64(const core::Json& object, const char* key, std::optional<std::uint64_t>& out) {
  const auto it = object.find(key);
  // `out` stays untouched here, so callers recognise a missing required field by its empty
  // optional.
  if (it == object.end() || it->is_null()) return true;
  // No conversion is tried: 5 passes, but -5, 5.0 and "5" count as the wrong type.
  if (!it->is_number_unsigned()) return false;
  out = it->get<std::uint64_t>();
  return true;
}

bool read_text(const core::Json& object, const char* key, std::optional<std::string>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::string_view event_type_name(EventType type) noexcept {
  return kTypeNames[static_cast<std::size_t>(type)].second;
}

std::optional<EventType> parse_event_type(std::string_view name) noexcept {
  const auto* found =
      std::find_if(kTypeNames.begin(), kTypeNames.end(), [name](const auto& entry) { return entry.second == name; });
  if (found == kTypeNames.end()) return std::nullopt;
  return found->first;
}

std::span<const EventType> all_event_types() noexcept { return kAllTypes; }

PendingEvent make_event(EventType type) {
  PendingEvent event;
  event.type = type;
  // A negative clock value is raised to 0 before the cast; -1 would otherwise become
  // 18446744073709551615.
  event.ts = static_cast<std::uint64_t>(std::max<std::int64_t>(core::wall_clock_ms(), 0));
  return event;
}

core::OrderedJson event_json(const PendingEvent& event) {
  // Keys come out in the order they are assigned, so moving a line below changes the written form.
  core::OrderedJson out = core::OrderedJson::object();
  out["type"] = event_type_name(event.type);
  out["ts"] = event.ts;
  if (event.value) out["value"] = *event.value;
  if (event.count) out["count"] = *event.count;
  if (event.code) out["code"] = *event.code;
  if (event.route) out["route"] = *event.route;
  if (event.round) out["round"] = *event.round;
  if (event.app_version) out["appVersion"] = *event.app_version;
  return out;
}

Result<PendingEvent> parse_event_line(std::string_view line) {
  auto parsed = core::parse_json(line);
  if (!parsed || !parsed->is_object()) return fail("event_unreadable", "not a JSON object");
  const core::Json& object = *parsed;

  std::optional<std::string> type_name;
  std::optional<std::uint64_t> ts;
  if (!read_text(object, "type", type_name) || !type_name) return fail("event_unreadable", "type");
  if (!read_u64(object, "ts", ts) || !ts) return fail("event_unreadable", "ts");
  const auto type = parse_event_type(*type_name);
  if (!type) return fail("event_unreadable", "unknown type");

  PendingEvent event;
  event.type = *type;
  event.ts = *ts;
  // Read as 64 bits first so that an oversized number is rejected rather than cut: 4294967297
  // would turn into round 1 if cast straight away.
  std::optional<std::uint64_t> round;
  const bool fields_ok = read_u64(object, "value", event.value) && read_u64(object, "count", event.count) &&
                         read_text(object, "code", event.code) && read_text(object, "route", event.route) &&
                         read_u64(object, "round", round) && read_text(object, "appVersion", event.app_version);
  if (!fields_ok) return fail("event_unreadable", "field of the wrong type");
  if (round) {
    if (*round > std::numeric_limits<std::uint32_t>::max()) return fail("event_unreadable", "round");
    event.round = static_cast<std::uint32_t>(*round);
  }
  return event;
}

std::string clean_code_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The cap counts kept characters, not input, so 100 tabs followed by "ab" still give "ab".
    if (out.size() == kMaxCodeChars) break;
    // Bytes of a multi-byte UTF-8 character fail this test whether char is signed (negative) or
    // unsigned (above 126), so such a character disappears whole.
    if (c >= 32 && c <= 126) out.push_back(c);
  }
  return out;
}

}  // namespace orvek::services
