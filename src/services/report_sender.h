#pragma once
// The retry pass's view of the AI client's match-report request. The AI
// client implements it; the pass only needs to know whether the report was
// saved, already saved, or how it failed.

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"

namespace orvek::services {

/// The match context read back from a queued payload; passed on only when
/// map or agent is known.
struct ReportMatchContext {
  std::string map;
  std::string agent;
  std::string rank;
  std::string mode;
  std::string side;
  std::vector<std::string> enemy_comp;

  friend bool operator==(const ReportMatchContext&, const ReportMatchContext&) = default;
};

struct ReportRequest {
  /// The queued payload as parsed; the AI client reads its round answers
  /// ("rounds"), its completion fields and its report extras from it.
  core::Json payload;
  std::string token;
  std::optional<ReportMatchContext> context;
  std::string match_id;
  bool persist_on_server = true;
  /// Abandons the post (and a challenge wait) at once; the outcome is then a
  /// failure that the caller does not count against the row.
  std::stop_token stop = {};
};

/// The service answered with a report; the fields that prove it was stored.
struct ReportAnswer {
  bool persisted = false;
  std::string saved_analysis_id;
};

/// The service answered HTTP 409: it holds this match's report already.
struct ReportAlreadySaved {
  std::string body;
};

enum class ReportErrorKind { InvalidResponse, Rejected, Other };

/// A classified failure of the request.
struct ReportError {
  ReportErrorKind kind = ReportErrorKind::Other;
  std::string code;     // the error's code name ("auth_expired", "network", "http_503", ...)
  int http_status = 0;  // the status of a rejection, else 0
  std::string title;    // the error's title in the UI language
  std::string message;  // the failed-report message (not queued) in the UI language
};

using ReportSendOutcome = std::variant<ReportAnswer, ReportAlreadySaved, ReportError>;

class MatchReportSender {
 public:
  virtual ~MatchReportSender() = default;

  /// How many round answers the payload's "rounds" value reads back as, or
  /// nullopt when it is not a list of round answers. Any thread; no I/O.
  [[nodiscard]] virtual std::optional<std::size_t> count_rounds(const core::Json& rounds) const = 0;

  /// Posts the report with the Bearer token and blocks until the answer,
  /// the request's own time limits or its stop. Called from the retry thread.
  [[nodiscard]] virtual ReportSendOutcome send_match_report(const ReportRequest& request) = 0;
};

}  // namespace orvek::services
