#pragma once
// A match's card surfaces over the real round dispatch, whose threads are
// held back and run on the test thread when the scenario lets a call end:
// the main window's cards and the match's report rows are what it shows.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "coach/round_dispatch.h"
#include "services/http_client.h"
#include "watch/report_rounds.h"
#include "watch/round_ports.h"
#include "watch_fakes.h"

namespace orvek::watch::testing {

inline constexpr const char* kAnswer =
    R"({"round":3,"score":"0-0","result":"unknown","died":true,"deathAnalysis":"Peeked too wide",)"
    R"("enemyAnalysis":["Jett entries A"],"nextRoundSuggestion":"Play off your Sova"})";
inline constexpr const char* kCannedAnswer =
    R"({"round":3,"score":"0-0","result":"unknown","died":true,"deathAnalysis":"Analiz yapılamadı",)"
    R"("enemyAnalysis":[],"nextRoundSuggestion":""})";

/// The web service as a script: every vision request gets the same reply.
class ScriptedService final : public services::HttpClient {
 public:
  services::HttpResult reply = services::HttpResponse{200, kAnswer, {}};
  services::HttpResult send(const services::HttpRequest&) override { return reply; }
};

/// The surfaces a card reaches (the main window's events and the match's
/// report rows) and what a dispatch asks of the program, for both sides.
class MatchSurfaces final : public coach::DispatchPorts {
 public:
  void emit_to(std::string_view window, std::string_view event, const core::Json& payload) override {
    std::lock_guard lock(mutex_);
    if (window == "main" && event == "round-feedback") cards_.push_back(payload);
  }
  std::uint32_t current_report_epoch() override { return report_round_list().epoch(); }
  void show_overlay_when_painted() override {}
  void push_round_record(coach::RoundFeedback feedback) override {
    report_round_list().push_round_record(std::move(feedback));
  }
  void count_card_in_watch_health() override {}
  std::optional<std::string> describe_card_window_state() override { return std::nullopt; }

  bool watching() override { return true; }
  std::string access_token() override { return std::string(kToken); }
  std::string pattern_context() override { return {}; }
  coach::UiMatchContext ui_match_context() override { return {}; }
  std::string current_match_id() override { return "m-1"; }
  bool feedback_english() override { return false; }
  void request_auth_refresh(std::int64_t, std::int64_t, std::string_view) override {}
  bool token_expired(std::string_view) override { return login_expired; }
  bool login_expiry_known() override { return true; }
  std::optional<std::int64_t> token_seconds_left() override { return std::nullopt; }
  void notify_ai_error(const coach::AiError&) override {}
  bool is_stale_token_401(const coach::AiError&, std::string_view) override { return false; }
  void write_debug_log_line(std::string_view) override {}
  coach::LocationAges location_ages_for_round(bool, std::int32_t, std::string_view,
                                              const detection::DeathSnapshot&) override {
    return {};
  }
  coach::ServiceEndpoint service_endpoint() override { return {&service, "http://127.0.0.1:9", "orvek-test"}; }

  /// The cards of `round` the main window got.
  [[nodiscard]] std::vector<core::Json> cards_of(std::uint32_t round) const {
    std::lock_guard lock(mutex_);
    std::vector<core::Json> out;
    for (const auto& card : cards_) {
      if (card.value("round", 0u) == round && card.value("died", false)) out.push_back(card);
    }
    return out;
  }

  ScriptedService service;
  bool login_expired = false;

 private:
  mutable std::mutex mutex_;
  std::vector<core::Json> cards_;
};

/// The round stages' ports over the real dispatch; its threads are held
/// back and run on the test thread when the scenario lets the call end.
class HeldDispatchPorts final : public RoundPorts {
 public:
  explicit HeldDispatchPorts(std::shared_ptr<MatchSurfaces> surfaces) : surfaces_(std::move(surfaces)) {
    coach::DispatchThreadStarter::instance().replace_for_test([this](coach::DispatchThreadStarter::Body body) {
      if (spawn_fails) return false;
      held_.push_back(std::move(body));
      return true;
    });
  }
  ~HeldDispatchPorts() override { coach::DispatchThreadStarter::instance().reset_for_test(); }

  bool spawn_round_dispatch(coach::RoundSnapshot snapshot) override {
    return coach::spawn_round_dispatch(std::move(snapshot), surfaces_);
  }
  coach::DeliveryPorts& delivery() override { return *surfaces_; }
  void apply_score_retro_results(std::uint64_t) override {}
  void locate_death_by_ring_walk(std::span<const detection::RingFrame>) override {}
  void accumulate_ocr_classes(const capture::OcrClassStats&) override {}
  std::uint64_t process_cpu_ms_in_tick() override { return 0; }

  /// The calls started so far run to their ends.
  void end_calls() {
    auto bodies = std::exchange(held_, {});
    for (auto& body : bodies) body({});
  }

  bool spawn_fails = false;

 private:
  std::shared_ptr<MatchSurfaces> surfaces_;
  std::vector<coach::DispatchThreadStarter::Body> held_;
};

}  // namespace orvek::watch::testing
