/*
 * Does the bookkeeping around a match confirmation and decides which reading of the match identity
 * wins. FirstConfirmState links the calls: a confirmation may leave a pending delay there, which a
 * later rollback takes back. Its map_reapplied flag lets the loading title replace a map, and that
 * right ends with the first readable title, the second unreadable one or the confirmation itself,
 * whichever comes first. Restoring a suspended match works on the match record instead, under a
 * single write lock, and sets the SideMarks counters along with the side.
 */
#include "detection/match_confirmation.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "core/clock.h"
#include "core/log.h"
#include "detection/first_confirm.h"
#include "detection/game_state.h"
#include "detection/side_flip.h"
#include "detection/side_rules.h"
#include "ocr/log_safe_text.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

// Only lengthens the log line; the confirmation goes through unchanged when this text is added.
constexpr std::string_view kNoEvidenceWarning =
    " — ⚠ KANITSIZ onay: ajan seçimi/yükleme ekranı görülmedi (maç-bulundu ekranı, maç ortası katılım ya da 13.06 "
    "Sıradayken Poligon olabilir; yalnız gözlem)";

// Both texts are copied in one inspect call, so they belong to the same moment of the record.
struct MapAndAgent {
  std::string map;
  std::string agent;
};

/// The map and agent of the record; none while its lock is damaged.
std::optional<MapAndAgent> read_map_and_agent() {
  const auto& record = match_context();
  // A damaged record would otherwise read as two empty texts, and the confirmation would be logged
  // as lacking evidence when the evidence merely could not be read.
  if (record.is_damaged()) return std::nullopt;
  return record.inspect([](const MatchContext& context) { return MapAndAgent{context.map, context.agent}; });
}

/// A recognised text for the log: "-" when empty, "?" when unreadable.
std::string printable(const std::optional<MapAndAgent>& known, std::string MapAndAgent::*field) {
  if (!known) return "?";
  const std::string& text = (*known).*field;
  return text.empty() ? "-" : ocr::clean_ocr_text(text);
}

// Subtracted from the latch-drop and watch-start marks, so those must come from the same monotonic
// clock.
std::uint64_t process_now() { return static_cast<std::uint64_t>(core::monotonic_ms()); }

}  // namespace

void record_match_confirmation(std::string_view source) {
  auto& confirm = FirstConfirmState::instance();
  const std::uint64_t now = process_now();
  confirm.match_confirmed_at_ms.store(now);
  const std::uint64_t latch_drop = detection_statics().agent_select_latch_drop_ms.load();
  const bool latch_dropped = latch_drop != 0;

  const std::optional<MapAndAgent> known = read_map_and_agent();
  // Needs all three signs missing: no latch drop, no map and no agent. A damaged record (known is
  // empty) does not count as missing evidence.
  const bool no_evidence = !latch_dropped && known && known->map.empty() && known->agent.empty();
  const std::string map = printable(known, &MapAndAgent::map);
  const std::string evidence = fmt::format(" ön-maç: harita={} ajan={} seçim-mandalı={}{}", map,
                                           printable(known, &MapAndAgent::agent), latch_dropped ? "düştü" : "yok",
                                           no_evidence ? kNoEvidenceWarning : std::string_view{});

  // The exchange withdraws the title's right to overwrite and tells whether it still stood, so the
  // line is logged once. From here a title can only fill an empty map.
  if (confirm.map_reapplied.exchange(false)) {
    log::info("ocr-loading",
              "maç onaylandı — geri-uygulanan harita '{}' yükleme başlığıyla teyit EDİLEMEDİ; ezme yetkisi düştü "
              "(DT2; fill-only)",
              known ? ocr::clean_ocr_text(known->map) : std::string("?"));
  }

  // The subtraction is unsigned, so a latch mark later than now gives 0 instead of wrapping to a
  // huge age. An age of 12,700 ms is logged as "12s".
  const std::string latch_text = latch_dropped ? fmt::format("{}s", (now > latch_drop ? now - latch_drop : 0) / 1000)
                                               : std::string("-");
  const std::uint64_t watch_started = confirm.watch_started_ms.load();
  // The order matters: without a watch start the right side is not evaluated, so
  // first_confirm_done stays untouched and a later confirmation can still be measured as the
  // first.
  if (watch_started == 0 || confirm.first_confirm_done.exchange(true)) {
    log::info("match", "confirm source={} latch_drop_age={}{}", source, latch_text, evidence);
    return;
  }

  const std::uint64_t delay = now > watch_started ? now - watch_started : 0;
  log::info("match", "first confirm {} s after watch start (source={} latch_drop_age={}){}", delay / 1000, source,
            latch_text, evidence);
  // With the switch on, the delay is parked so that a rollback can still cancel it; otherwise it
  // is counted here and now and can no longer be withdrawn.
  if (services::switch_on(services::SwitchId::FirstConfirmDefer)) {
    // Pending 0 means "nothing pending", so an instant confirmation waits as 1 ms.
    confirm.pending_first_confirm_ms.store(delay == 0 ? 1 : delay);
    log::info("match",
              "(D4c) ilk onay telemetrisi ({} ms, kova {}) round kanıtına kadar bekletiliyor — onay geri alınırsa "
              "sayılmaz",
              delay, first_confirm_bucket(delay));
  } else {
    log_first_confirm_bucket(delay);
  }
}

std::uint64_t forget_first_confirm_after_rollback() {
  auto& confirm = FirstConfirmState::instance();
  const std::uint64_t dropped = confirm.pending_first_confirm_ms.exchange(0);
  // Reopened only when a delay was really pending. If the first confirmation was already counted,
  // the flag stays set, so the same watch session is not measured twice.
  if (dropped != 0) confirm.first_confirm_done.store(false);
  return dropped;
}

void apply_loading_title_map(MatchContext& context, std::string map) {
  if (map.empty()) return;
  // Taken before the map is looked at, so any non-empty title uses up the right to overwrite, even
  // one that fills an empty map or agrees with the current one.
  const bool was_reapplied = FirstConfirmState::instance().map_reapplied.exchange(false);
  if (context.map.empty()) {
    log::info("ocr-loading", "✅ map locked '{}'", ocr::clean_ocr_text(map));
    context.map = std::move(map);
    return;
  }
  if (!was_reapplied || map == context.map) return;
  log::info("ocr-loading", "map override re-applied '{}' → '{}' (loading title; present-gate yuvası bayat/sahte)",
            ocr::clean_ocr_text(context.map), ocr::clean_ocr_text(map));
  context.map = std::move(map);
}

void count_unreadable_loading_title(std::string_view current_map) {
  auto& confirm = FirstConfirmState::instance();
  if (!confirm.map_reapplied.load()) return;
  // fetch_add returns the old value, so the first miss gives 1 and returns, and the second gives 2
  // and goes on to drop the right.
  const std::uint32_t misses = confirm.loading_title_misses.fetch_add(1) + 1;
  if (misses < 2) return;
  // Asks again through the exchange, so only the call that actually clears the flag writes the log
  // line.
  if (!confirm.map_reapplied.exchange(false)) return;
  log::info("ocr-loading",
            "geri-uygulanan harita '{}' — doğrulanmış yükleme ekranında başlık {} kez okunamadı; yükleme başlığının "
            "ezme yetkisi düştü (DT2; fill-only)",
            ocr::clean_ocr_text(current_map), misses);
}

bool restore_match_identity(std::string_view agent, std::string_view map, std::string_view mode,
                            std::string_view side, std::uint32_t exit_total, std::uint32_t return_total,
                            std::uint32_t applied_swaps, std::uint32_t ground_round) {
  bool restored = false;
  const bool ran = write_match_context([&](MatchContext& context) {
    // The mode about to be restored decides the swap rule; the mode read since the return serves
    // only when none was recorded.
    const std::string rule_mode = mode.empty() ? context.mode : std::string(mode);
    // Compares the expected flip at the two score totals. When they differ, the side recorded at
    // exit may no longer hold at the return.
    const bool boundary = expected_side_flip(rule_mode, exit_total) != expected_side_flip(rule_mode, return_total);

    // Agent and map are names read on screen; mode and side are the rules' own keys.
    const auto restore = [&](std::string_view field, std::string& current, std::string_view given, bool read_text) {
      // An empty recorded value means unknown and must not erase what was read since.
      if (given.empty() || given == current) return;
      log::warn("f19", "kimlik geri yüklendi (aynı maça dönüş): {} '{}' → '{}' (çıkış anı)", field,
                read_text ? ocr::clean_ocr_text(current) : current,
                read_text ? ocr::clean_ocr_text(given) : std::string(given));
      current = std::string(given);
      restored = true;
    };
    restore("agent", context.agent, agent, true);
    restore("map", context.map, map, true);
    restore("mode", context.mode, mode, false);

    bool side_logged = false;
    if (!side.empty()) {
      side_logged = true;
      // A side read after the return is newer than the recorded one, so it stays even when the two
      // disagree.
      if (!context.side.empty() && context.side != side) {
        log::info("f19", "taraf: anlık '{}' korunuyor (çıkış anı '{}' — taze okuma ezilmez)",
                  context.side, side);
      } else if (context.side.empty() && !boundary) {
        context.side = std::string(side);
        auto& marks = SideMarks::instance();
        // The swap marks go back together with the side, because they say which swaps that side
        // already includes. Restoring the side alone would leave it paired with counters from a
        // different moment.
        marks.applied_side_swaps.store(applied_swaps);
        marks.ocr_side_lock_round.store(ground_round);
        marks.credited_swap_round.store(0);
        restored = true;
        log::warn("f19",
                  "kimlik geri yüklendi (aynı maça dönüş): side '' → '{}' (çıkış anı; skor toplamı {} → {} arasında "
                  "taraf değişimi yok)",
                  side, exit_total, return_total);
        log::info("f19",
                  "geri yazılan taraf '{}' ÇIKIŞ ANI swap defteriyle geri yüklendi (uygulanan swap {} · OCR-toprak "
                  "round {}; dönüş skor toplamı {}) (DT2)",
                  side, applied_swaps, ground_round, return_total);
      } else if (context.side.empty()) {
        log::warn("f19",
                  "taraf geri YAZILMADI: çıkış anı '{}' ama skor toplamı {} → {} arasında taraf-değişim sınırı var "
                  "(mod '{}') — canlı taraf okumasına bırakıldı",
                  side, exit_total, return_total, rule_mode);
      } else {
        side_logged = false;  // the same side as read: nothing to say about it
      }
    }
    // Logged only when nothing else was, so a call that reaches the record leaves at least one
    // line.
    if (!restored && !side_logged) {
      log::info("f19", "kimlik geri yükleme: değişiklik yok (anlık agent='{}' map='{}' side='{}' mode='{}')",
                ocr::clean_ocr_text(context.agent), ocr::clean_ocr_text(context.map),
                context.side, context.mode);
    }
  });
  // On a damaged record the lambda does not run and restored keeps its initial false.
  return ran && restored;
}

}  // namespace orvek::detection
