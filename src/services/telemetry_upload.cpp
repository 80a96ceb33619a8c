/*
 * Drains the queue into POST requests and decides the fate of each batch from the result.
 * flush_telemetry takes a batch, and send_batch builds the request and passes the outcome to
 * on_success or on_failure. While a request runs, its events exist only in that batch, so each
 * path must report them delivered, put them back or drop them with a line on the plain writer. The
 * uploader keeps no state between calls apart from its configuration; the attempt count travels
 * inside each event.
 */
#include "services/telemetry_upload.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "services/settings.h"
#include "services/telemetry_queue.h"
#include "services/user_agent.h"

namespace orvek::services {

namespace {

constexpr std::size_t kMaxReasonChars = 32;
constexpr std::size_t kMaxRejectionGroups = 5;
constexpr std::size_t kMaxTypesPerGroup = 5;

// 401 and 403 concern the token rather than the events, so a later flush with another token can
// still deliver them.
bool is_retryable_status(int status) {
  return status == 401 || status == 403 || status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// Reduces text from the service to ASCII letters, digits and underscores, so line breaks and
// control characters in it cannot reach the log. The limit counts kept characters only: "bad
// code!" becomes "badcode". A reason with nothing left becomes "?".
std::string clean_reason(std::string_view reason) {
  std::string out;
  for (char c : reason) {
    if (out.size() == kMaxReasonChars) break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (keep) out.push_back(c);
  }
  return out.empty() ? "?" : out;
}

struct Rejection {
  std::optional<std::uint64_t> idx;
  std::string reason;
};

// Lenient in what it ignores (unknown keys), strict in what it reads: a
// rejection of the wrong shape makes the whole answer unreadable.
std::optional<std::vector<Rejection>> parse_rejections(std::string_view body) {
  auto parsed = core::parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  std::vector<Rejection> out;
  const auto list = parsed->find("rejected");
  // A missing or null list is a readable answer with no rejections, unlike nullopt, which means
  // the answer could not be understood.
  if (list == parsed->end() || list->is_null()) return out;
  if (!list->is_array()) return std::nullopt;
  for (const core::Json& item : *list) {
    if (!item.is_object()) return std::nullopt;
    Rejection rejection;
    if (const auto idx = item.find("idx"); idx != item.end() && !idx->is_null()) {
      // A negative or fractional index discards the entire answer, including rejections already
      // read from it.
      if (!idx->is_number_unsigned()) return std::nullopt;
      rejection.idx = idx->get<std::uint64_t>();
    }
    if (const auto reason = item.find("reason"); reason != item.end() && !reason->is_null()) {
      if (!reason->is_string()) return std::nullopt;
      rejection.reason = reason->get<std::string>();
    }
    out.push_back(std::move(rejection));
  }
  return out;
}

}  // namespace

PlainLineWriter stderr_line_writer() {
  return [](std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    // Text and line feed go out in one call, so a line from another thread does not land between
    // them.
    std::fwrite(text.data(), 1, text.size(), stderr);
  };
}

TelemetryUploadConfig TelemetryUploadConfig::from_settings() {
  TelemetryUploadConfig config;
  // The settings are read when an upload calls these functions, not when the configuration is
  // built.
  config.base_url = [] { return service_base_url(); };
  config.app_version = [] { return program_version(); };
  config.user_agent = [] { return user_agent_text(); };
  return config;
}

std::string telemetry_batch_body(const std::vector<PendingEvent>& batch, std::string_view app_version) {
  core::OrderedJson events = core::OrderedJson::array();
  // The array must keep the batch's order, because rejection_summary uses the idx in the answer as
  // a position in the same batch.
  for (const PendingEvent& event : batch) events.push_back(event_json(event));
  core::OrderedJson body = core::OrderedJson::object();
  body["events"] = std::move(events);
  body["appVersion"] = app_version;
  return core::dump_json(body);
}

std::optional<std::string> rejection_summary(std::string_view answer_body, const std::vector<PendingEvent>& batch) {
  const auto rejections = parse_rejections(answer_body);
  if (!rejections || rejections->empty()) return std::nullopt;

  struct Group {
    std::string reason;
    std::size_t count = 0;
    std::vector<std::string_view> types;
  };
  std::vector<Group> groups;
  for (const Rejection& rejection : *rejections) {
    const std::string reason = clean_reason(rejection.reason);
    // The index comes from the service, so it is checked against the batch before use. A missing
    // index, or 50 in a batch of 50, gives the type "?".
    const std::string_view type =
        rejection.idx && *rejection.idx < batch.size() ? event_type_name(batch[*rejection.idx].type) : "?";
    auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.reason == reason; });
    if (group == groups.end()) {
      groups.push_back(Group{reason, 1, {type}});
      continue;
    }
    ++group->count;
    const bool known = std::find(group->types.begin(), group->types.end(), type) != group->types.end();
    // Only the list of types is limited; the count above still includes a rejection whose type is
    // left out.
    if (!known && group->types.size() < kMaxTypesPerGroup) group->types.push_back(type);
  }

  std::vector<std::string> rendered;
  // Groups print in order of first appearance, not by size. The total in front covers the
  // unprinted groups too: seven reasons with one rejection each give "rejected 7/50" followed by
  // five groups.
  for (std::size_t i = 0; i < groups.size() && i < kMaxRejectionGroups; ++i) {
    rendered.push_back(fmt::format("{}→{} [{}]", groups[i].reason, groups[i].count, fmt::join(groups[i].types, ",")));
  }
  return fmt::format("rejected {}/{}: {}", rejections->size(), batch.size(), fmt::join(rendered, "; "));
}

TelemetryUploader::TelemetryUploader(HttpClient& http, PlainLineWriter write_line, TelemetryUploadConfig config)
    : http_(http), write_line_(std::move(write_line)), config_(std::move(config)) {}

std::uint64_t TelemetryUploader::flush_telemetry(std::string_view token, std::stop_token stop) {
  // This check and the address check come before the first take, since events already taken would
  // be lost by a plain return.
  if (token.empty()) return 0;
  const auto base = config_.base_url ? config_.base_url() : std::nullopt;
  if (!base) return 0;  // the setting says once that it is missing
  const std::string url = *base + "/api/telemetry";

  std::uint64_t delivered = 0;
  for (int batch_number = 0; batch_number < kTelemetryMaxBatches; ++batch_number) {
    std::vector<PendingEvent> batch = take_oldest_events(kTelemetryBatchSize);
    if (batch.empty()) break;
    // Read before the move, which leaves the vector without its events.
    const std::size_t size = batch.size();
    // A failed batch may be back at the front of the queue. Going on would take the same events
    // again and use up their attempts within one call.
    if (send_batch(url, token, std::move(batch), stop) == BatchOutcome::Stop) break;
    delivered += size;
  }
  return delivered;
}

TelemetryUploader::BatchOutcome TelemetryUploader::send_batch(const std::string& url, std::string_view token,
                                                              std::vector<PendingEvent> batch, std::stop_token stop) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  // The body is serialized while the batch is still intact; the batch itself is kept for the hook,
  // the summary or a requeue.
  request.body = telemetry_batch_body(batch, config_.app_version());
  request.content_type = "application/json";
  request.bearer_token = std::string(token);
  request.user_agent = config_.user_agent();
  request.connect_timeout = config_.connect_timeout;
  request.total_timeout = config_.total_timeout;
  request.stop = stop;

  const HttpResult result = http_.send(request);
  if (!result) {
    const HttpError& error = result.error();
    // No request could be made at all, yet these events are dropped rather than put back, and
    // their attempts play no part.
    if (error.kind == HttpFailureKind::ClientBuild) {
      write_line_(fmt::format("[TELEMETRY] client build failed: {} — dropping {} events", error.text, batch.size()));
      return BatchOutcome::Stop;
    }
    on_failure("flush network error: " + error.text, !error.request_sent, std::move(batch));
    return BatchOutcome::Stop;
  }
  if (result->status >= 200 && result->status <= 299) {
    on_success(*result, batch);
    return BatchOutcome::Delivered;
  }
  on_failure("flush rejected: " + status_text(result->status), is_retryable_status(result->status), std::move(batch));
  return BatchOutcome::Stop;
}

void TelemetryUploader::on_success(const HttpResponse& response, const std::vector<PendingEvent>& batch) {
  write_line_(fmt::format("[TELEMETRY] flushed {} events ({})", batch.size(), status_text(response.status)));
  // The hook looks at the events sent, not at the rejections listed in the answer, so a listed
  // event can still trigger it.
  run_delivery_hook(batch);
  if (const auto summary = rejection_summary(response.body, batch)) log::warn("telemetry", "{}", *summary);
}

void TelemetryUploader::on_failure(const std::string& failure, bool retryable, std::vector<PendingEvent> batch) {
  if (!retryable) {
    write_line_(fmt::format("[TELEMETRY] {} — dropping {} events (kalıcı ret / sunucuya ulaşmış olabilir)", failure,
                            batch.size()));
    return;
  }
  std::vector<PendingEvent> kept;
  std::size_t dropped = 0;
  std::uint8_t highest = 0;
  // Attempts are counted per event because a batch can mix new events with returning ones. A new
  // event goes back with 1 after its first failure and with 2 after its second; the third failure
  // reaches the limit of 3 and drops it.
  for (PendingEvent& event : batch) {
    // Stays at 255, because adding one would wrap to 0 in eight bits and grant the event a fresh
    // set of attempts.
    const std::uint8_t attempts = event.attempts == 255 ? std::uint8_t{255} : std::uint8_t(event.attempts + 1);
    if (attempts >= kTelemetryMaxAttempts) {
      ++dropped;
      continue;
    }
    event.attempts = attempts;
    highest = std::max(highest, attempts);
    kept.push_back(std::move(event));
  }
  if (dropped > 0) {
    write_line_(fmt::format("[TELEMETRY] {} — dropping {} events ({} deneme tükendi)", failure, dropped,
                            kTelemetryMaxAttempts));
  }
  if (kept.empty()) return;
  // Taken before the move, for the line written after the requeue. The kept events are still in
  // batch order, which requeue_events_front preserves.
  const std::size_t count = kept.size();
  requeue_events_front(std::move(kept));
  write_line_(fmt::format("[TELEMETRY] {} — {} event geri kuyruğa (en yüksek deneme {}/{})", failure, count, highest,
                          kTelemetryMaxAttempts));
}

}  // namespace orvek::services
