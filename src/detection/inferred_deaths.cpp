/*
 * Gives a verdict on three kinds of indirect death evidence: a lost round with no latched death, a
 * flawless banner with no side, and a death signal soon after a round went live. The three judges
 * don't call each other; they read shared atomics, and the carried-death one also reads the round
 * ledger. The clutch path first folds the banner bits into one LossKind, which then sets how much
 * evidence is needed. Callers act on the returned bool, but two paths also write state: a
 * suspicious spike loss raises suspect_death_flag, and a carried death sets the rollback flag and
 * empties the positive ring.
 */
#include "detection/inferred_deaths.h"

#include <limits>
#include <string>

#include "core/clock.h"
#include "core/log.h"
#include "detection/banner_notes.h"
#include "detection/death_signal_state.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "services/switches.h"
#include "services/telemetry_queue.h"

namespace orvek::detection {
namespace {

constexpr std::uint64_t kAliveEvidenceMaxAgeMs = 10000;
constexpr std::uint64_t kCarriedWindowMs = 20000;
constexpr std::uint64_t kCarriedWindowSec = kCarriedWindowMs / 1000;

// Clamps a zero or negative clock value to 0, so the cast can't turn it into a huge unsigned time.
std::uint64_t now_ms() {
  const auto now = core::monotonic_ms();
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

double seconds(std::uint64_t ms) { return static_cast<double>(ms) / 1000.0; }

// A sample stamped later than `now` counts as fresh, because the unsigned subtraction would wrap
// to a huge age. The limit is inclusive: a sample at 5000 still holds at 15000 and no longer at
// 15001. A timestamp of 0 means no sample.
bool fresh_alive_evidence(std::uint64_t now) {
  const auto& statics = detection_statics();
  const std::uint64_t at = statics.alive_hp_sample_ms.load();
  return statics.alive_hp_sample.load() >= 1 && at != 0 && (now < at || now - at <= kAliveEvidenceMaxAgeMs);
}

// Returns true in every case, so a caller can log the evidence and give its verdict in one return
// statement.
bool log_clutch_evidence(LossKind kind, bool death_signal, bool weak_spectator) {
  log::info("DEATH", "CLUTCH-INFERRED kanit: tur={} (veto yok; olum_sinyali={} zayif_izleyici={})",
            loss_kind_name(kind), death_signal, weak_spectator);
  return true;
}

// Returns false on both paths, since a spike can be lost with the player alive. The difference is
// the side effect: with suspicion present, suspect_death_flag is raised so the report can still
// show a probable death, without a card or dispatch.
bool spike_loss(LossKind kind) {
  const std::string_view reason = kind == LossKind::Defuse
                                      ? "kayip spike IMHA ile — oyuncu hayattayken de kaybedilir"
                                      : "kayip spike PATLAMASI ile — oyuncu hayattayken de kaybedilir";
  auto& state = death_signal_state();
  // Suspicion is either the signature holding right now or, with the peak switch on, one latched
  // earlier; a latch time of 0 means it was never latched.
  const bool suspect = k06b_signature_holds() || (services::sw::suspect_peak() && state.k06b_latched_ms.load() != 0);
  if (suspect) {
    log::warn("DEATH",
              "CLUTCH-INFERRED VETO ({}; tur={}) ama ŞÜPHE bayrağı var (canlı HP örneğinden sonra {} ardışık HP-None, "
              "LOC-ALIVE yok, COMBAT-RPT≥25 seri başında) → OLASI ÖLÜM: rapora died=true (kanıt=suspect), "
              "kart/dispatch YOK (K06-B)",
              reason, loss_kind_name(kind), state.hp_none_run.load());
    state.suspect_death_flag.store(true);
    return false;
  }
  log::warn("DEATH",
            "CLUTCH-INFERRED VETO — LOST banner olum kaniti DEGIL ({}; tur={}) → olum CIKARILMADI; round died=false "
            "(olum kaniti yok) kaydedilir, kart/dispatch yok",
            reason, loss_kind_name(kind));
  return false;
}

// The defaults describe a context that couldn't be read; judge_carried_death stops on readable ==
// false before it looks at the other two fields.
struct CarriedEvidence {
  bool readable = false;
  bool no_location = false;
  bool previous_died = false;
};

CarriedEvidence read_carried_evidence(std::uint32_t finished_rounds) {
  auto& guarded = match_context();
  if (guarded.is_damaged()) return {};
  return guarded.inspect([&](const MatchContext& c) {
    CarriedEvidence evidence{true, false, false};
    evidence.no_location =
        c.death_moment_callout.empty() && c.alive_location.empty() && c.last_seen_location.empty();
    const RoundRecord* previous = nullptr;
    for (const RoundRecord& record : c.round_ledger) {
      if (record.round_index == finished_rounds) {
        previous = &record;
        break;
      }
    }
    // With no record numbered finished_rounds, the last ledger entry stands in: for a count of 7
    // and a ledger ending in round 6, round 6 is used. An empty ledger leaves previous_died false,
    // which blocks the rollback.
    if (previous == nullptr && !c.round_ledger.empty()) previous = &c.round_ledger.back();
    evidence.previous_died = previous != nullptr && previous->died;
    return evidence;
  });
}

}  // namespace

// Contradictory bits give Unknown instead of a preferred kind. Eliminated plus defused is Unknown,
// defused plus detonated is Unknown, and the inferred elimination bit alone is Elim. The caller
// must therefore test kLossEliminated itself to tell a read loss word from an inferred one.
LossKind loss_kind_from_bits(std::uint8_t bits) noexcept {
  const bool spike = (bits & (kLossDefused | kLossDetonated)) != 0;
  if ((bits & (kLossEliminated | kLossEliminatedInferred)) != 0) return spike ? LossKind::Unknown : LossKind::Elim;
  if ((bits & kLossDefused) != 0) return (bits & kLossDetonated) != 0 ? LossKind::Unknown : LossKind::Defuse;
  return (bits & kLossDetonated) != 0 ? LossKind::Detonate : LossKind::Unknown;
}

std::string_view loss_kind_name(LossKind kind) noexcept {
  switch (kind) {
    case LossKind::Elim: return "Elim";
    case LossKind::Defuse: return "Defuse";
    case LossKind::Detonate: return "Detonate";
    case LossKind::Unknown: break;
  }
  return "Unknown";
}

// Goes from strong evidence to weak, and the order matters. A death signal or weak spectator cue
// is tested before the loss kind, so it yields true even for a spike loss. Next come the spike
// veto and the elimination read with its loss word; what is left depends on how fresh the alive
// sample is.
bool infer_clutch_death(bool round_won, std::uint64_t now) {
  const auto& statics = detection_statics();
  if (round_won || statics.died_this_round.load()) return false;
  const std::uint8_t bits = statics.loss_banner_bits.load();
  const LossKind kind = loss_kind_from_bits(bits);
  const bool death_signal = statics.death_signal_seen.load();
  const bool weak_spectator = death_signal_state().weak_spectator_seen.load();
  if (death_signal || weak_spectator) return log_clutch_evidence(kind, death_signal, weak_spectator);
  switch (kind) {
    case LossKind::Defuse:
    case LossKind::Detonate:
      return spike_loss(kind);
    case LossKind::Elim:
      // With the loss word actually read, the elimination counts as a death without consulting the
      // alive sample. An elimination with only the inferred bit falls through to the freshness
      // test.
      if ((bits & kLossEliminated) != 0) return log_clutch_evidence(kind, death_signal, weak_spectator);
      break;
    case LossKind::Unknown:
      break;
  }
  if (!fresh_alive_evidence(now)) return log_clutch_evidence(kind, death_signal, weak_spectator);
  const std::string_view reason =
      kind == LossKind::Elim
          ? "'team eliminated' okundu ama kayip kelimesi yok ('enemy' yoklugundan cikarim) + taze canlilik kaniti "
            "(HP>0, izleyici/HP=0 sinyali yok)"
          : "alt satir okunamadi + taze canlilik kaniti (HP>0, izleyici/HP=0 sinyali yok)";
  log::warn("DEATH",
            "CLUTCH-INFERRED VETO — LOST banner olum kaniti DEGIL ({}; tur={}) → olum CIKARILMADI; round died=false "
            "(olum kaniti yok) kaydedilir, kart/dispatch yok",
            reason, loss_kind_name(kind));
  return false;
}

bool judge_flawless_banner(bool modifier_only, std::string_view modifier_word, bool direction_assigned,
                           std::uint64_t death_time_ms) {
  if (!modifier_only || modifier_word != "flawless" || direction_assigned) return false;
  if (death_time_ms == 0) {
    log::info("BANNER-FLAWLESS",
              "D7: yön atanmayan tören (flawless) — banner'dan önce onaylı ölüm YOK → yön atanmadı (oyuncunun takımı "
              "da tertemiz kazanmış olabilir)");
    return false;
  }
  const std::uint64_t now = now_ms();
  // A death stamped after `now` gives age 0 instead of a wrapped difference; the value is used
  // only in the log texts.
  const double age = seconds(now > death_time_ms ? now - death_time_ms : 0);
  const std::uint64_t hint = BannerNotes::instance().round_boundary_hint_ms.load();
  // A hint of 0 is below any latched death time, so no hint at all also takes this branch. A hint
  // equal to the death time doesn't, which keeps the subtraction in the last log from wrapping.
  if (hint < death_time_ms) {
    if (services::sw::flawless_death_loss()) {
      log::warn("BANNER-FLAWLESS",
                "D7: yön atanmayan tören (flawless) + banner'dan {:.1f} sn ÖNCE onaylı ölüm (ölümden sonra round-sınırı "
                "ipucu yok) → oyuncunun takımı tertemiz olamaz, tertemiz olan rakip → round KAYIP (kapatmak için "
                "ORVEK_FLAWLESS_DEATH_LOSS=0)",
                age);
      return true;
    }
    log::info("BANNER-FLAWLESS",
              "D7: tören (flawless) + banner'dan {:.1f} sn önce onaylı ölüm → round KAYIP YAZARDI — KAPALI "
              "(ORVEK_FLAWLESS_DEATH_LOSS=0)",
              age);
    return false;
  }
  log::info("BANNER-FLAWLESS",
            "D7: tören (flawless) + onaylı ölüm ({:.1f} sn önce) AMA ölümden {:.1f} sn sonra round-sınırı ipucu (alım "
            "evresi/TUR/yönlü banner) → ölüm bu round'un olmayabilir, yön atanmadı",
            age, seconds(hint - death_time_ms));
  return false;
}

// Tells a real early death from a leftover one by requiring all the signs together: the previous
// round ended in a death, no alive sample or location was recorded, and the round is younger than
// 20 seconds. Any missing sign returns false and changes nothing.
bool judge_carried_death() {
  if (!services::sw::carried_death_guard()) return false;
  auto& statics = detection_statics();
  const std::uint64_t start = statics.live_round_start_ms.load();
  const std::uint64_t now = now_ms();
  // An unset start gets the maximum age, so it fails the window test. With a start at 100000,
  // 119999 gives 19999 and passes, while 120000 gives exactly 20000 and fails.
  const std::uint64_t age =
      start == 0 ? std::numeric_limits<std::uint64_t>::max() : (now > start ? now - start : 0);
  const CarriedEvidence evidence = read_carried_evidence(statics.round_count.load());
  if (!evidence.readable) return false;
  if (!evidence.previous_died || statics.alive_hp_sample.load() != -1 || !evidence.no_location ||
      age >= kCarriedWindowMs) {
    return false;
  }
  // fetch_add returns the count before the increment, so 1 is added to number this rollback in the
  // log.
  const std::uint32_t rollbacks = statics.carried_rollbacks.fetch_add(1) + 1;
  log::warn("DEATH",
            "taşınan ölüm — önceki round'un devamı, dispatch YOK (LiveRound yaşı {:.1f} sn < {} sn; bu LiveRound'da "
            "kanıtlı canlı örnek yok: HP=sentinel, konum boş; önceki round died=true; bu buy fazında {}. rollback) → "
            "BuyPhase'e rollback (K05; kapı ORVEK_CARRIED_DEATH_GUARD=1 ile açık — varsayılan KAPALI)",
            seconds(age), kCarriedWindowSec, rollbacks);
  services::record_error_code("death_no_alive_sample");
  statics.carried_death_rollback.store(true);
  // Drops the positive readings that led here, so they can't count again towards the next two of
  // three.
  statics.death_positive_ring.store(0);
  return true;
}

}  // namespace orvek::detection
