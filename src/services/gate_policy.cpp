/*
 * Holds a fixed table of scan policies and writes it to the log, one line per row.
 * report_gate_policy goes through a process-wide GatePolicyReport, which formats each row with
 * format_gate_policy_row; that in turn uses the small text helpers for the optional, interval,
 * confirm and enum fields. The table is constant and gate_policy_table hands out a view of it, so
 * the only changing state is the cell that remembers that the report has run. Preconditions,
 * bypasses and notes are prose for the reader and are not evaluated here.
 */
#include "services/gate_policy.h"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "services/once_cell.h"

namespace orvek::services {

namespace {

using Texts = std::array<std::string_view, 0>;

// Each entry of these lists is one condition. The report joins them with " & ", so alternatives
// have to stand inside a single entry, as the || in kSideBuyPre does. Neighbouring literals
// without a comma merge into one entry, which is how the long ones are split over lines.
constexpr std::array<std::string_view, 2> kMatchEndPre{
    "GameState != MatchEnded", "ROUND_COUNT >= 1 (lobi rank-banner'ı false-stop fix'i 2026-06-07)"};
constexpr std::array<std::string_view, 1> kMatchEndBypass{
    "progression mandalı (sıfır-OCR sinyal) kapıyı HER ZAMAN aşar — hızlı durdurma güvenlik ağı"};
constexpr std::array<std::string_view, 1> kCombatTeamPre{"ölüm-sonrası izleyici retry döngüsü (LiveRound)"};
constexpr std::array<std::string_view, 1> kCombatTeamBypass{
    "ölüm anındaki kritik okumalar (killer info / alive count) bu kapının DIŞINDA"};
constexpr std::array<std::string_view, 2> kSideBuyPre{
    "GameState == BuyPhase",
    "needs_side || is_swap_round || periodic_recheck (round%4==0 || banner ipucu isteği SIDE_RECHECK_REQUESTED — "
    "D08/LOGLAR-01)"};
constexpr std::array<std::string_view, 2> kSideBuyBypass{
    "swap round'u kapıyı AŞAR — yarı/uzatma dönüşü gecikmesi rank 1C kilidini geri getirirdi",
    "taraf boşken (needs_side) KOŞULSUZ ARALIĞI aşar — sağlıklı PC'de taraf asla aralık yüzünden boş kalmaz "
    "(D06/CANLI-TEST-12); basınç altında rank 7 kapısı aynen (Review-D06)"};
constexpr std::array<std::string_view, 3> kSideLivePre{"GameState == LiveRound", "ROUND_COUNT == 0 || lr_frames <= 20",
                                                        "detected_side boş"};
constexpr std::array<std::string_view, 1> kScorePre{"HUD görünür her tick (skor okuması KRİTİK — hiç atlanmaz)"};
constexpr std::array<std::string_view, 4> kAgentHoverPre{
    "maç öncesi", "!AGENT_LOCKED_BY_PRESENTATION", "!AGENT_FROZEN_BY_MATCH",
    "!AGENT_PICK_CONFIRMED (seçim dondurma: agent-lockin poll onayı)"};
constexpr std::array<std::string_view, 3> kAgentLockInPre{"ROUND_COUNT == 0", "!AGENT_PICK_CONFIRMED",
                                                           "!AGENT_FROZEN_BY_MATCH"};
constexpr std::array<std::string_view, 2> kSpikePre{"GameState == LiveRound",
                                                    "banner bölgesi BU tick gerçekten OCR'landı"};
// Stands for a row without bypasses, which the report prints as a dash.
constexpr Texts kNone{};

// A row begins with variant, interval, cadence and confirm, and ends with pressure and kind. The
// match-end row thus has no variant, 20000 ms live and 4000 ms idle, a cadence of 3 and no
// confirmation. Names are not unique, as two rows are called "side", so the kind is what tells
// rows apart. The array size is written out, and a row added without raising it does not compile.
constexpr std::array<GatePolicyRow, 9> kTable{{
    {std::nullopt, ByLiveness{20000, 4000}, 3, NoConfirm{}, "match-end", kMatchEndPre, kMatchEndBypass,
     "detection::step → match_end_probe dalı (LiveRound 20 s, diğer fazlar 4 s, 3 uygun tikte bir); saha: 24 maçta "
     "lobi banner'ından yanlış durma 0, maç sonu en geç 6 s içinde yakalandı",
     ScanPressure::Skip, ScanKind::MatchEnd},
    {std::nullopt, FixedInterval{8000}, std::nullopt, NoConfirm{}, "combat-team", kCombatTeamPre, kCombatTeamBypass,
     "detection::death_evidence → izleyici retry dalı; saha: 8 s aralıkla 17 ölümde takım okuması tutarlı, tik başına "
     "OCR süresi ~4 ms azaldı",
     ScanPressure::Skip, ScanKind::CombatTeam},
    {std::nullopt, FixedInterval{10000}, std::nullopt, NoConfirm{}, "side", kSideBuyPre, kSideBuyBypass,
     "detection::side_reader → BuyPhase dalı; saha: 12 maçta yarı dönüşünde taraf gecikmesi yok, 10 s aralık taraf "
     "alanını boş bırakmadı",
     ScanPressure::Skip, ScanKind::SideBuyPhase},
    {std::nullopt, FixedInterval{10000}, 2, NoConfirm{}, "side", kSideLivePre, kNone,
     "detection::side_reader → LiveRound tohum dalı (ilk 20 kare, her 2. tik); saha: round ortasında başlatılan 9 "
     "izlemede taraf ilk round içinde bulundu",
     ScanPressure::Skip, ScanKind::SideLiveSeed},
    {1, NoInterval{}, std::nullopt, StableMs{1200}, "score-tight", kScorePre, kNone,
     "ocr::score_reader → dar şerit dalı, 1200 ms kararlılık onayı; saha: 31 maçta sahte skor atlaması görülmedi",
     ScanPressure::Degrade, ScanKind::ScoreTight},
    {1, NoInterval{}, std::nullopt, StableMs{1200}, "score-wide", kScorePre, kNone,
     "ocr::score_reader → geniş şerit yedek dalı, aynı onay; saha: 16:10 ve 21:9 çekimlerde dar şerit kaçırdığında "
     "skor korundu",
     ScanPressure::Degrade, ScanKind::ScoreWide},
    {std::nullopt, NoInterval{}, 3, NoConfirm{}, "agent-hover", kAgentHoverPre, kNone,
     "screens::agent_select → hover dalı, her 3. tik; saha: 14 ajan seçiminde hover okuması kilitten önce doğru ajanı "
     "verdi",
     ScanPressure::Run, ScanKind::AgentHover},
    {std::nullopt, NoInterval{}, 2, NoConfirm{}, "agent-lockin", kAgentLockInPre, kNone,
     "screens::agent_select → lock-in poll dalı, her 2. tik; saha: 14 seçimde kilit anı en geç 2 tik gecikmeyle "
     "görüldü",
     ScanPressure::Run, ScanKind::AgentLockInPoll},
    {std::nullopt, NoInterval{}, std::nullopt, Coverage{12, 2500}, "spike-watch", kSpikePre, kNone,
     "detection::spike_rules → banner bölgesi dalı; saha: 40 round'da plant/defuse kararı tek taramaya dayanmadı",
     ScanPressure::Run, ScanKind::SpikeWatch},
}};

// A debug notation, kept stable so that report lines from different builds
// compare directly: Some(3) / None, Fixed(8000), ByLiveness { live_ms: .., idle_ms: .. }.
template <typename T>
std::string optional_text(const std::optional<T>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

std::string interval_text(const IntervalPolicy& policy) {
  // There is no catch-all overload, so a new alternative in IntervalPolicy needs its own text here
  // before std::visit compiles.
  struct Visitor {
    std::string operator()(NoInterval) const { return "None"; }
    std::string operator()(FixedInterval v) const { return fmt::format("Fixed({})", v.ms); }
    std::string operator()(ByLiveness v) const {
      // Doubled braces print as single ones: ByLiveness{20000, 4000} becomes "ByLiveness {
      // live_ms: 20000, idle_ms: 4000 }".
      return fmt::format("ByLiveness {{ live_ms: {}, idle_ms: {} }}", v.live_ms, v.idle_ms);
    }
  };
  return std::visit(Visitor{}, policy);
}

std::string confirm_text(const ConfirmPolicy& policy) {
  struct Visitor {
    std::string operator()(NoConfirm) const { return "None"; }
    std::string operator()(StableMs v) const { return fmt::format("StableMs({})", v.ms); }
    std::string operator()(Coverage v) const {
      return fmt::format("Coverage {{ min_scans: {}, max_gap_ms: {} }}", v.min_scans, v.max_gap_ms);
    }
  };
  return std::visit(Visitor{}, policy);
}

class GatePolicyReport {
 public:
  void run_once() {
    // The cell is filled with true even when the info level is off and no row was written, so the
    // first call settles it until a test resets the cell.
    done_.get_or_fill([] {
      for (const GatePolicyRow& row : kTable) {
        // Tested before the call because the arguments of log::info, the formatted row among them,
        // would be built whether or not the line is wanted.
        if (!log::enabled(log::Level::info)) continue;
        log::info("gate-policy", "{}", format_gate_policy_row(row));
      }
      return true;
    });
  }
  void reset_for_test() { done_.reset_for_test(); }

 private:
  OnceCell<bool> done_;
};

GatePolicyReport& report() {
  static GatePolicyReport instance;
  return instance;
}

}  // namespace

// The view stays valid for the whole program, as kTable has static storage.
std::span<const GatePolicyRow> gate_policy_table() noexcept { return kTable; }

std::string_view to_string(ScanKind kind) noexcept {
  // There is no default label, so compilers that check enum switches can report a kind added
  // without a name; the final return covers values outside the enumerators.
  switch (kind) {
    case ScanKind::MatchEnd: return "MatchEnd";
    case ScanKind::CombatTeam: return "CombatTeam";
    case ScanKind::SideBuyPhase: return "SideBuyPhase";
    case ScanKind::SideLiveSeed: return "SideLiveSeed";
    case ScanKind::ScoreTight: return "ScoreTight";
    case ScanKind::ScoreWide: return "ScoreWide";
    case ScanKind::AgentHover: return "AgentHover";
    case ScanKind::AgentLockInPoll: return "AgentLockInPoll";
    case ScanKind::SpikeWatch: return "SpikeWatch";
  }
  return "?";
}

std::string_view to_string(ScanPressure pressure) noexcept {
  switch (pressure) {
    case ScanPressure::Skip: return "Skip";
    case ScanPressure::Degrade: return "Degrade";
    case ScanPressure::Run: return "Run";
  }
  return "?";
}

// The arguments fill the {} by position, so the format and the argument list must change together.
// The labels are Turkish for interval, pressure, cadence, confirmation, variant, precondition,
// bypass and evidence. The combat-team row starts "combat-team (CombatTeam): aralik=Fixed(8000)
// basinc=Skip kadans=None onay=None varyant=None".
std::string format_gate_policy_row(const GatePolicyRow& row) {
  const std::string bypasses = row.bypasses.empty() ? std::string("-") : fmt::format("{}", fmt::join(row.bypasses, " & "));
  return fmt::format("{} ({}): aralik={} basinc={} kadans={} onay={} varyant={} | on-kosul: {} | bypass: {} | kanit: {}",
                     row.name, to_string(row.kind), interval_text(row.interval), to_string(row.pressure),
                     optional_text(row.cadence), confirm_text(row.confirm), optional_text(row.variant),
                     fmt::join(row.preconditions, " & "), bypasses, row.note);
}

void report_gate_policy() { report().run_once(); }

void reset_gate_policy_report_for_test() { report().reset_for_test(); }

}  // namespace orvek::services
