/*
 * Interprets readings of the on-screen round timer and the clock times of a round. Each reading is
 * turned into a predicted end time, so readings made at different moments can be compared.
 * confirm_timer_countdown collects anchors and confirms a short end-of-round countdown from two
 * agreeing readings, and confirm_round_timer_end later decides from that record whether the round
 * may be closed without a banner. Both work on the countdown record in RoundTimerState under its
 * lock, and the first must see the phase changes, since entering a live round resets the evidence.
 * The other functions judge the timer at a death, the age of a round and how far into it a death
 * came.
 */
#include "detection/round_timer_rules.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "detection/banner_notes.h"
#include "detection/match_context.h"
#include "ocr/round_timer.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

// Both bounds are inclusive. The upper one is also the longest time longest_timer_seconds allows
// when the timer is not a match clock.
constexpr std::uint32_t kEvidenceMinSeconds = 10;
constexpr std::uint32_t kEvidenceMaxSeconds = 105;
constexpr std::uint64_t kEvidenceMaxGapMs = 15'000;
constexpr std::uint64_t kEvidenceToleranceMs = 2'000;
// Readings of 7 s or less are the end-of-round countdown, never the round timer.
constexpr std::uint32_t kCountdownMaxSeconds = 7;
// Two predicted ends within this distance count as the same countdown.
constexpr std::int64_t kEndMismatchMs = 3'000;
constexpr std::int64_t kLateAnchorMs = 100'000;
// The wait makes the confirming reading a later one, and the match limit then requires that the
// timer really ran down between the two.
constexpr std::uint64_t kSecondReadingAfterMs = 800;
constexpr std::int64_t kSecondReadingMatchMs = 2'000;
constexpr std::uint64_t kRankedBuyFloorMs = 25'000;

std::uint64_t now_ms() { return static_cast<std::uint64_t>(core::monotonic_ms()); }

double seconds_of(std::uint64_t ms) { return static_cast<double>(ms) / 1000.0; }
double seconds_of(std::int64_t ms) { return static_cast<double>(ms) / 1000.0; }

// A reading of 30 s made at 50,000 ms predicts 80,000 ms. The result is signed so that callers can
// subtract two ends in either order.
std::int64_t predicted_end(const TimerAnchor& anchor) {
  return static_cast<std::int64_t>(anchor.read_ms) + 1000 * static_cast<std::int64_t>(anchor.seconds);
}

// Ignores surrounding whitespace but compares case exactly; "unrated" counts as ranked here.
bool is_ranked(std::string_view mode) {
  const auto first = mode.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  const auto trimmed = mode.substr(first, mode.find_last_not_of(" \t\r\n") - first + 1);
  return trimmed == "unrated" || trimmed == "competitive";
}

bool recent_since(std::string_view mode, std::uint64_t start_ms, std::uint64_t now) {
  // A start of 0 means unset. Checking `start_ms <= now` before the subtraction keeps a later
  // start from wrapping into a huge age.
  return is_ranked(mode) && start_ms != 0 && start_ms <= now && now - start_ms < kRankedBuyFloorMs;
}

// Which kind of countdown a short reading ending at `end` (read at `read`)
// is, judged against the anchors; absent when it fits neither.
std::optional<CountdownKind> countdown_kind(const CountdownRecord& record, std::int64_t end, std::int64_t read) {
  // A live anchor decides alone; the buy anchor is consulted only when no long reading was made in
  // the live round.
  if (record.live_anchor) {
    const std::int64_t anchor_end = predicted_end(*record.live_anchor);
    // The short reading is just the round timer running out. An anchor of 40 s read at 50,000 ends
    // at 90,000, and so does 5 s read at 85,000.
    if (std::llabs(end - anchor_end) <= kEndMismatchMs) return std::nullopt;
    // The new end lies well before the one the round timer promised, while that timer should still
    // be running: with the anchor end at 90,000, 7 s read at 60,000 ends at 67,000.
    if (end + kEndMismatchMs < anchor_end && read < anchor_end) return CountdownKind::CutShort;
    // The countdown began around or after the anchor's end: 6 s read at 88,000 ends at 94,000
    // against 90,000. An anchor of 45 s or less is trusted only for an end less than 97 s past its
    // own; a longer one has no such limit.
    if (end + kEndMismatchMs >= anchor_end && read + kEndMismatchMs >= anchor_end &&
        (record.live_anchor->seconds > 45 || end + kEndMismatchMs < anchor_end + kLateAnchorMs)) {
      return CountdownKind::AfterLive;
    }
    return std::nullopt;
  }
  if (record.buy_anchor) {
    // Same test as for a late live countdown, but the upper limit always applies, whatever the
    // anchor showed.
    const std::int64_t anchor_end = predicted_end(*record.buy_anchor);
    if (std::llabs(end - anchor_end) > kEndMismatchMs && end + kEndMismatchMs >= anchor_end &&
        read + kEndMismatchMs >= anchor_end && end + kEndMismatchMs < anchor_end + kLateAnchorMs) {
      return CountdownKind::AfterBuy;
    }
  }
  return std::nullopt;
}

void stamp_unresolved(std::uint32_t round_counter, bool by_timer) {
  auto& slot = RoundTimerState::instance().unresolved_close;
  // A damaged slot is left alone; otherwise the new stamp replaces any earlier one.
  if (slot.is_damaged()) return;
  slot.assign(UnresolvedClose{now_ms(), round_counter, by_timer});
}

}  // namespace

std::string_view countdown_kind_name(CountdownKind kind) noexcept {
  switch (kind) {
    case CountdownKind::CutShort: return "CutShort";
    case CountdownKind::AfterLive: return "AfterLive";
    case CountdownKind::AfterBuy: return "AfterBuy";
  }
  // Reached only for a value outside the enumerators; it gives the function a result on every
  // path.
  return "CutShort";
}

RoundTimerState& RoundTimerState::instance() {
  static RoundTimerState state;
  return state;
}

void RoundTimerState::clear() {
  countdown.assign(CountdownRecord{});
  last_counter_seen.store(0);
  timer_evidence_seconds.store(0);
  unresolved_close.assign(std::nullopt);
  stage_logged_seq.store(0);
}

ClockMode match_clock_mode(bool roundless_mode) {
  // The roundless flag wins over the mode text, which is not even read in that case.
  if (roundless_mode) return ClockMode::roundless;
  return get_match_mode().empty() ? ClockMode::unknown : ClockMode::rounds;
}

std::uint32_t longest_timer_seconds(ClockMode mode, bool clock_alone) noexcept {
  // An unknown mode gets the longer limit only when the clock stands alone; otherwise it is held
  // to the round limit of 105 s.
  const bool match_clock = mode == ClockMode::roundless || (mode == ClockMode::unknown && clock_alone);
  return match_clock ? ocr::kMaxTimerSeconds : kEvidenceMaxSeconds;
}

// Takes a round timer still running at a death as evidence that no spike is planted. One reading
// is not enough: the previous one must have counted down to it at real speed. The switch changes
// only the log text here, not what is stored.
void judge_spike_evidence(std::uint64_t counter_at_tick_start, std::optional<TickStartTimer> previous) {
  const auto current = ocr::round_timer_snapshot();
  if (!current) return;
  const std::uint32_t seconds = current->timer_seconds;
  if (seconds < kEvidenceMinSeconds || seconds > kEvidenceMaxSeconds) return;
  // Only a reading made on this very frame says the timer runs at the death.
  if (current->timer_readings == counter_at_tick_start) return;
  // With a plant noted or a round-end banner pending, the timer reading is not used as evidence.
  if (BannerNotes::instance().spike_planted.load() || detection_statics().round_end_banner_candidate.load()) return;

  std::string confirmation;
  bool confirmed = false;
  if (!previous) {
    confirmation = "önceki katı okuma yok";
  } else {
    // The stored age was true when the snapshot was taken, so the time since then is added: an age
    // of 1,000 ms seen 200 ms ago is 1,200 ms now.
    const std::uint64_t previous_age = previous->age_ms + elapsed_between(now_ms(), previous->snapshot_ms);
    // Both ages now refer to about the same moment, so their difference is the time between the
    // two readings.
    const std::uint64_t dt = elapsed_between(previous_age, current->age_ms);
    if (dt == 0 || dt > kEvidenceMaxGapMs) {
      confirmation = fmt::format("önceki {}s okuması {:.1f} sn eski (tavan {} sn)", previous->seconds,
                                 seconds_of(dt), kEvidenceMaxGapMs / 1000);
    } else {
      const double expected = static_cast<double>(previous->seconds) - seconds_of(dt);
      // Compares the drop on the timer with the time that passed. From 60 s, a reading of 56 s
      // after 4 s gives 0, while 53 s gives 3,000 ms and fails the 2,000 ms tolerance.
      const std::int64_t gap = std::llabs(static_cast<std::int64_t>(seconds) * 1000 + static_cast<std::int64_t>(dt) -
                                          static_cast<std::int64_t>(previous->seconds) * 1000);
      confirmed = gap <= static_cast<std::int64_t>(kEvidenceToleranceMs);
      confirmation = fmt::format("önceki {}s, {:.1f} sn önce → beklenen ≈{:.1f}s, fark {:.1f} sn{}", previous->seconds,
                                 seconds_of(dt), expected, std::fabs(static_cast<double>(seconds) - expected),
                                 gap > static_cast<std::int64_t>(kEvidenceToleranceMs) ? " (tolerans 2 sn)" : "");
    }
  }

  const std::string_view gate = services::sw::spike_timer_evidence() ? "AÇIK" : "KAPALI — yalnız gözlem";
  if (!confirmed) {
    log::info("SPIKE-EV",
              "ölüm-pozitif karede canlı round sayacı {}s okundu ama TEYİTSİZ ({}) → 'plant yok' kanıtı SAYILMADI "
              "(DT3: tek okuma yetmez; kapı {})",
              seconds, confirmation, gate);
    return;
  }
  // The newest value is stored each time, but the log line appears only when the slot was still 0.
  if (RoundTimerState::instance().timer_evidence_seconds.exchange(seconds) == 0) {
    log::info("SPIKE-EV",
              "ölüm-pozitif karede canlı round sayacı {}s okundu (şerit, bu kare; plant mandalı kapalı, round-sonu "
              "banner adayı yok; teyit: {}) → 'plant yok' ikinci kanıt adayı (DK6/O10c; kapı {})",
              seconds, confirmation, gate);
  }
}

std::string describe_timer_anchor(std::optional<TimerAnchor> anchor, std::uint64_t now) {
  if (!anchor) return "-";
  return fmt::format("{}s {:.1f} sn önce", anchor->seconds, seconds_of(elapsed_between(now, anchor->read_ms)));
}

// Call it with the current phase even when there is no new reading, because phase changes are
// tracked here. Confirmation takes two short readings in a live round whose predicted ends agree.
void confirm_timer_countdown(GameState phase) {
  auto& state = RoundTimerState::instance();
  if (state.countdown.is_damaged()) return;
  // Taken before the record's lock: the strip reader's lock is never held inside it.
  const auto reading = ocr::round_timer_snapshot();
  const std::uint64_t now = now_ms();
  const bool live = phase == GameState::LiveRound;
  const bool timer_phase = phase == GameState::BuyPhase || live || phase == GameState::PostRound;

  state.countdown.write([&](CountdownRecord& record) {
    // Entering a live round drops the last round's evidence but keeps the buy anchor, which may
    // still explain an early short reading. Leaving drops the buy anchor, while a confirmed end
    // stays until the next live round begins.
    if (live != record.in_live) {
      if (live) {
        record.live_anchor.reset();
        record.candidate.reset();
        record.logged = false;
        record.confirmed_end_ms = 0;
        record.confirmed_read_ms = 0;
      } else {
        record.buy_anchor.reset();
      }
      record.in_live = live;
    }
    if (!reading || !timer_phase) return;
    // The reading counter tells new readings from old ones, so a snapshot seen on several ticks is
    // handled once and cannot confirm itself.
    if (state.last_counter_seen.exchange(reading->timer_readings) == reading->timer_readings) return;

    // Moves the reading back to when it was made; the floor of 1 keeps it apart from 0, the
    // cleared value of confirmed_read_ms.
    const std::uint64_t read_ms = std::max<std::uint64_t>(elapsed_between(now, reading->age_ms), 1);
    const std::uint32_t shown = reading->timer_seconds;
    // Outside a live round short readings are dropped, and only longer ones become the buy anchor.
    if (!live) {
      if (shown > kCountdownMaxSeconds) record.buy_anchor = TimerAnchor{read_ms, shown};
      return;
    }
    if (shown > kCountdownMaxSeconds) {
      record.live_anchor = TimerAnchor{read_ms, shown};
      return;
    }
    // The first confirmed end holds for the rest of this live round. Longer readings returned
    // above, so they still renew the live anchor.
    if (record.confirmed_end_ms != 0) return;

    const TimerAnchor short_reading{read_ms, shown};
    const std::int64_t end = predicted_end(short_reading);
    const auto kind = countdown_kind(record, end, static_cast<std::int64_t>(read_ms));
    if (!kind) return;
    // For example, 6 s read at 100,000 ends at 106,000, and 4 s read at 102,100 ends at 106,100:
    // 2,100 ms apart with ends 100 ms apart, so it confirms.
    if (record.candidate && read_ms >= record.candidate->read_ms + kSecondReadingAfterMs &&
        std::llabs(end - predicted_end(*record.candidate)) <= kSecondReadingMatchMs) {
      const TimerAnchor first = *record.candidate;
      // The end comes from the first reading plus half a second, 106,500 in that example.
      record.confirmed_end_ms = static_cast<std::uint64_t>(predicted_end(first)) + 500;
      record.confirmed_read_ms = read_ms;
      const auto non_negative = [](std::int64_t ms) { return seconds_of(ms < 0 ? std::int64_t{0} : ms); };
      // The log puts the round's end 7 s before the end of the countdown: at 102,100 with an end
      // of 106,500 that is 2.6 s ago.
      log::info("ROUND-TIMER",
                "round-sonu geri sayımı ONAYLANDI: {}s → {}s ({:.1f} sn arayla); tahmini bitiş {:.1f} sn sonra, round "
                "sonu ≈{:.1f} sn önce (D5; kapanış yalnız ölümlü + banner adaysız round'da)",
                first.seconds, shown, seconds_of(read_ms - first.read_ms),
                non_negative(static_cast<std::int64_t>(record.confirmed_end_ms) - static_cast<std::int64_t>(now)),
                non_negative(static_cast<std::int64_t>(now) + 7000 -
                             static_cast<std::int64_t>(record.confirmed_end_ms)));
      return;
    }
    // A first reading, or one that did not confirm, becomes the candidate, so the next one is
    // compared with the latest and the 800 ms wait starts again.
    record.candidate = short_reading;
    log::info("ROUND-TIMER",
              "round-sonu geri sayımı adayı {}s ({}; canlı çapa {} / alım çapası {}) — ikinci okuma bekleniyor (D5)",
              shown, countdown_kind_name(*kind), describe_timer_anchor(record.live_anchor, now),
              describe_timer_anchor(record.buy_anchor, now));
  });
}

// Answers whether the round may be closed on the timer alone. It does not use up the confirmation,
// so with the switch on it stays true on each call while the conditions hold.
bool confirm_round_timer_end(std::uint64_t now) {
  auto& state = RoundTimerState::instance();
  if (state.countdown.is_damaged()) return false;
  const auto& statics = detection_statics();
  const std::uint64_t death_ms = statics.death_time_ms.load();
  const std::uint64_t start_ms = statics.live_round_start_ms.load();
  const bool died = statics.died_this_round.load();
  const bool banner_candidate = statics.round_end_banner_candidate.load();
  return state.countdown.write([&](CountdownRecord& record) {
    const std::uint64_t end = record.confirmed_end_ms;
    // Due from 1 s before the confirmed end to 10 s after it: 105,500 to 116,500 for an end of
    // 106,500. It also needs a death no later than that end, no banner candidate and at least 15 s
    // of live round.
    const bool due = end != 0 && now + 1000 >= end && died && death_ms != 0 && death_ms <= end && !banner_candidate &&
                     start_ms != 0 && now >= start_ms + 15'000 && now <= end + 10'000;
    if (!due) return false;
    if (services::sw::round_timer_close()) return true;
    // With the switch off the would-be close is logged once per live round;
    // confirm_timer_countdown rearms the flag on entry.
    if (!record.logged) {
      record.logged = true;
      log::info("ROUND-TIMER",
                "onaylı round-sonu geri sayımı (bitiş {:.1f} sn sonra) + ölümlü round + banner adayı yok → banner'sız "
                "kapanışı ŞİMDİ yapardı — KAPALI (gözlem; açmak için ORVEK_ROUND_TIMER_CLOSE=1; D5)",
                seconds_of(elapsed_between(end, now)));
    }
    return false;
  });
}

// The two stamps differ only in the by_timer flag they store.
void stamp_round_timer(std::uint32_t round_counter) { stamp_unresolved(round_counter, true); }
void stamp_round_timer_value(std::uint32_t round_counter) { stamp_unresolved(round_counter, false); }

// Returns 0 when the recorded death is over 110 s old, 1 when the round is over 130 s old, and 2
// when neither holds. Nothing but 2 comes back while `armed` is false.
std::uint8_t judge_round_timing(bool died, bool armed, std::uint32_t live_round_ticks, std::uint32_t death_tick,
                                std::uint64_t now, std::uint64_t death_time_ms, std::uint64_t live_round_start_ms) {
  // Wall-clock time decides when a start is known; the tick count stands in only when it is 0.
  const bool round_old =
      live_round_start_ms != 0 ? elapsed_between(now, live_round_start_ms) > 130'000 : live_round_ticks > 130;
  if (!died) return armed && round_old ? 1 : 2;
  if (!armed) return 2;
  // The death's age is tested before the round's, so 0 wins when both are too old. A death with
  // neither time nor tick falls through to the round's age.
  if (death_time_ms != 0 || death_tick != 0) {
    // The tick comparison comes first so the subtraction cannot wrap. Death tick 20 at live tick
    // 131 gives 111 and counts as stuck.
    const bool stuck = death_time_ms != 0 ? elapsed_between(now, death_time_ms) > 110'000
                                          : live_round_ticks > death_tick && live_round_ticks - death_tick > 110;
    if (stuck) return 0;
  }
  return round_old ? 1 : 2;
}

bool is_recent_in_ranked(std::string_view mode, bool buy_text_seen, std::uint64_t start_ms, std::uint64_t now) {
  return !buy_text_seen && recent_since(mode, start_ms, now);
}

bool is_recent_in_ranked_at(std::string_view mode, std::optional<std::uint64_t> first_ms, std::uint64_t fallback_ms,
                            std::uint64_t now) {
  // The fallback is used only when `first_ms` is absent; a present 0 counts as unset and gives
  // false.
  return recent_since(mode, first_ms.value_or(fallback_ms), now);
}

std::string round_stage_of() {
  const auto& statics = detection_statics();
  const std::uint32_t death_tick = statics.death_tick.load();
  // The tick of the death, or the current live tick when no death tick is stored.
  const std::uint32_t ticks = death_tick != 0 ? death_tick : statics.live_round_ticks.load();
  const std::uint64_t start = statics.live_round_start_ms.load();
  const std::uint64_t death_ms = statics.death_time_ms.load();
  const std::uint64_t anchor = statics.buy_countdown_anchor_ms.load();
  // A buy countdown anchor between the round's start and the death is a better zero point. Start
  // 100,000, anchor 108,000 and death 117,000 give 9 s and "early", where the start alone would
  // give 17 s and "mid".
  const bool anchored = anchor != 0 && start != 0 && death_ms != 0 && anchor > start && anchor <= death_ms;
  const std::uint64_t reference = anchored ? anchor : start;

  std::string stage;
  std::optional<std::uint64_t> elapsed;
  // Without usable clock times the stage comes from ticks, with the same limits of 10 and 30.
  if (reference != 0 && death_ms != 0 && death_ms >= reference) {
    elapsed = death_ms - reference;
    stage = *elapsed <= 10'000 ? "early" : *elapsed <= 30'000 ? "mid" : "late";
  } else {
    stage = ticks <= 10 ? "early" : ticks <= 30 ? "mid" : "late";
  }

  const std::uint32_t seq = statics.death_seq.load();
  // Logs once per death sequence number, while the stage is worked out anew on each call.
  if (RoundTimerState::instance().stage_logged_seq.exchange(seq) != seq) {
    if (!elapsed) {
      log::info("DEATH", "timing={} (duvar-saati damgasi yok → kare yedegi, {}f)", stage, ticks);
    } else if (anchored) {
      log::info("DEATH", "timing={} ({:.1f}s, {}f; buy-sayaci capasi LiveRound girisinden +{:.1f}s)", stage,
                seconds_of(*elapsed), ticks, seconds_of(anchor - start));
    } else {
      log::info("DEATH", "timing={} ({:.1f}s, {}f)", stage, seconds_of(*elapsed), ticks);
    }
  }
  return stage;
}

std::string format_m3c_evidence(bool first_mark, bool second_mark, std::uint8_t count, std::uint64_t time_a,
                                std::uint64_t time_b, bool switch_on) {
  const std::string_view marks = first_mark && second_mark ? "TB" : first_mark ? "T" : second_mark ? "B" : "-";
  // The offset is shown only when `time_b` is set and not after `time_a`, which also keeps the
  // subtraction from wrapping: 100,000 and 104,500 give "+4.5s".
  const std::string first_buy =
      time_b != 0 && time_b <= time_a ? fmt::format("+{:.1f}s", seconds_of(time_a - time_b)) : std::string("-");
  return fmt::format("m3c(kanit={} tab={} ilk_buy={} {})", marks, count, first_buy, switch_on ? "AÇIK" : "KAPALI");
}

}  // namespace orvek::detection
