/*
 * Ties a match to one random id and keeps the handled-round mark from staying ahead of the
 * detection counter. A round-phase tick without an id draws bytes from the kernel, shapes them
 * into a UUID and stores it in the report state, where its presence blocks further issuing. The
 * latch, claim, phase and account-hash resets hang on that one success. The clock-seeded generator
 * shares only the formatting step and takes no part in issuing.
 */
#include "watch/match_identity.h"

#include <sys/random.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <random>

#include "app/auth_session.h"
#include "core/clock.h"
#include "core/log.h"
#include "ocr/calibration_dump.h"
#include "ocr/region_recognizer.h"
#include "services/telemetry_queue.h"
#include "services/token_claims.h"
#include "watch/round_book.h"
#include "watch/session_state.h"
#include "watch/watch_ports.h"

namespace orvek::watch {

bool is_round_phase(detection::GameState phase) noexcept {
  using detection::GameState;
  return phase == GameState::BuyPhase || phase == GameState::LiveRound || phase == GameState::PostRound;
}

std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes) {
  // Only the marker bits are overwritten: 0xFF becomes 0x4F in byte 6 and 0xBF in byte 8, so the
  // third group starts with 4 and the fourth with 8, 9, a or b.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

RandomSource& RandomSource::instance() {
  static RandomSource source;
  return source;
}

bool RandomSource::fill(std::array<std::uint8_t, 16>& bytes) {
  if (failing_for_test_.load()) return false;
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // A signal can interrupt the call and a read may be short, so the loop resumes at `filled`; on
    // failure `bytes` may be partly written and must not be used.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

Result<std::string> random_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  if (!RandomSource::instance().fill(bytes)) return fail("random_unavailable", "getrandom failed");
  return format_uuid_v4(bytes);
}

std::string fallback_uuid_v4() {
  static std::atomic<std::uint64_t> issued{0};
  const auto steady = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto system = std::chrono::system_clock::now().time_since_epoch().count();
  const std::uint64_t n = issued.fetch_add(1);
  // seed_seq keeps the low 32 bits of each value; the counter separates calls that read the same
  // clock values.
  std::seed_seq seed{static_cast<std::uint64_t>(steady), static_cast<std::uint64_t>(system),
                     static_cast<std::uint64_t>(core::wall_clock_ms()), static_cast<std::uint64_t>(::getpid()), n};
  std::mt19937_64 generator(seed);
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t half = 0; half < 2; ++half) {
    const std::uint64_t word = generator();
    for (std::size_t i = 0; i < 8; ++i) bytes[half * 8 + i] = static_cast<std::uint8_t>(word >> (8 * i));
  }
  return format_uuid_v4(bytes);
}

void follow_round_counter_back() {
  auto& mark = round_book().last_feedback_round;
  const std::uint32_t r = detection::detection_statics().round_count.load();
  const std::uint32_t handled = mark.load();
  // With 7 handled and the counter back at 5, the mark drops to 5 and round 6 counts as new again.
  // An equal or higher counter leaves the mark alone.
  if (r >= handled) return;
  log::warn("feedback-latch", "detection sayacı geri gitti ({} → {}) — susturma kilidi AÇILIYOR", handled, r);
  mark.store(r);
}

CalibrationDumps& CalibrationDumps::instance() {
  static CalibrationDumps dumps;
  return dumps;
}

void dump_calibration_frame(const capture::CaptureFrame& frame, detection::GameState phase) {
  if (!ocr::region_recognizer_settings().dump_calibration) return;
  // Counted after the setting check, so ticks with the dump off use up nothing. The atomic
  // increment gives each caller its own number: 0 to 59 are written, and later calls only raise
  // the counter.
  const std::uint32_t n = CalibrationDumps::instance().made.fetch_add(1);
  if (n >= kMaxCalibrationDumps) return;
  std::string state(detection::game_state_name(phase));
  for (char& c : state) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ocr::dump_score_crop(frame, 0, 0, 1, 1, fmt::format("calib{:02}_{}", n, state));
  log::info("calib-dump", "frame {}/{} state={} -> score_crops/", n + 1, kMaxCalibrationDumps, state);
}

void refresh_user_hash() {
  const std::string token = app::auth_session().token();
  services::telemetry_user().set_hash(token.empty() ? std::string{} : services::user_hash_from_token(token));
}

void issue_match_id_if_needed(detection::GameState phase, WatchPorts& ports) {
  if (!is_round_phase(phase)) return;
  auto& report = MatchReportState::instance();
  if (!report.match_id().empty()) return;
  auto id = random_uuid_v4();
  // Drawn before anything is reset, so a failure leaves the latch, phase and claim as they were.
  if (!id) {
    // No id this tick; the next round tick tries again.
    log::warn("a2", "match UUID not issued ({})", id.error().detail);
    return;
  }
  report.set_match_id(*id);
  log::info("a2", "new match UUID issued match_id={}", *id);
  auto& session = session_state();
  session.report_latch.store(false);
  ports.clear_victory_screen_claim();
  session.report_phase.store(static_cast<std::uint8_t>(ReportPhase::none));
  refresh_user_hash();
}

}  // namespace orvek::watch
