#include "services/gate_policy.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/log_backend.h"

namespace orvek::services {
namespace {

class GatePolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_gate_policy_report_for_test();
    level_before_ = log::level();
  }
  void TearDown() override {
    log::set_level(level_before_);
    reset_gate_policy_report_for_test();
  }

 private:
  log::Level level_before_{};
};

TEST_F(GatePolicyTest, ReportWritesNineRowsInTableOrder) {
  log::LogCapture capture;
  report_gate_policy();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 9u);
  const char* const heads[] = {
      "[GATE-POLICY] match-end (MatchEnd): aralik=ByLiveness { live_ms: 20000, idle_ms: 4000 } basinc=Skip "
      "kadans=Some(3) onay=None varyant=None | on-kosul: GameState != MatchEnded & ROUND_COUNT >= 1 (lobi "
      "rank-banner'ı false-stop fix'i 2026-06-07) | bypass: progression mandalı (sıfır-OCR sinyal) kapıyı HER ZAMAN "
      "aşar — hızlı durdurma güvenlik ağı | kanit: ",
      "[GATE-POLICY] combat-team (CombatTeam): aralik=Fixed(8000) basinc=Skip kadans=None onay=None varyant=None | "
      "on-kosul: ölüm-sonrası izleyici retry döngüsü (LiveRound) | bypass: ölüm anındaki kritik okumalar (killer info "
      "/ alive count) bu kapının DIŞINDA | kanit: ",
      "[GATE-POLICY] side (SideBuyPhase): aralik=Fixed(10000) basinc=Skip kadans=None onay=None varyant=None | "
      "on-kosul: GameState == BuyPhase & needs_side || is_swap_round || periodic_recheck (round%4==0 || banner ipucu "
      "isteği SIDE_RECHECK_REQUESTED — D08/LOGLAR-01) | bypass: swap round'u kapıyı AŞAR — yarı/uzatma dönüşü "
      "gecikmesi rank 1C kilidini geri getirirdi & taraf boşken (needs_side) KOŞULSUZ ARALIĞI aşar — sağlıklı PC'de "
      "taraf asla aralık yüzünden boş kalmaz (D06/CANLI-TEST-12); basınç altında rank 7 kapısı aynen (Review-D06) | "
      "kanit: ",
      "[GATE-POLICY] side (SideLiveSeed): aralik=Fixed(10000) basinc=Skip kadans=Some(2) onay=None varyant=None | "
      "on-kosul: GameState == LiveRound & ROUND_COUNT == 0 || lr_frames <= 20 & detected_side boş | bypass: - | kanit: ",
      "[GATE-POLICY] score-tight (ScoreTight): aralik=None basinc=Degrade kadans=None onay=StableMs(1200) "
      "varyant=Some(1) | on-kosul: HUD görünür her tick (skor okuması KRİTİK — hiç atlanmaz) | bypass: - | kanit: ",
      "[GATE-POLICY] score-wide (ScoreWide): aralik=None basinc=Degrade kadans=None onay=StableMs(1200) "
      "varyant=Some(1) | on-kosul: HUD görünür her tick (skor okuması KRİTİK — hiç atlanmaz) | bypass: - | kanit: ",
      "[GATE-POLICY] agent-hover (AgentHover): aralik=None basinc=Run kadans=Some(3) onay=None varyant=None | "
      "on-kosul: maç öncesi & !AGENT_LOCKED_BY_PRESENTATION & !AGENT_FROZEN_BY_MATCH & !AGENT_PICK_CONFIRMED (",
      "[GATE-POLICY] agent-lockin (AgentLockInPoll): aralik=None basinc=Run kadans=Some(2) onay=None varyant=None | "
      "on-kosul: ROUND_COUNT == 0 & !AGENT_PICK_CONFIRMED & !AGENT_FROZEN_BY_MATCH | bypass: - | kanit: ",
      "[GATE-POLICY] spike-watch (SpikeWatch): aralik=None basinc=Run kadans=None onay=Coverage { min_scans: 12, "
      "max_gap_ms: 2500 } varyant=None | on-kosul: GameState == LiveRound & banner bölgesi BU tick gerçekten OCR'landı "
      "| bypass: - | kanit: ",
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_TRUE(lines[i].starts_with(heads[i])) << lines[i];
    // Every row carries its evidence note.
    EXPECT_GT(lines[i].size(), lines[i].rfind("| kanit: ") + 20);
  }
  EXPECT_NE(lines[6].find(") | bypass: - | kanit: "), std::string::npos);
}

TEST_F(GatePolicyTest, ReportRunsOncePerProcess) {
  log::LogCapture capture;
  report_gate_policy();
  report_gate_policy();
  EXPECT_EQ(capture.count("[GATE-POLICY]"), 9u);
}

TEST_F(GatePolicyTest, FilteredFirstReportIsNotBroughtBackByALaterLevel) {
  log::LogCapture capture;
  log::set_level(log::Level::warn);
  report_gate_policy();
  log::set_level(log::Level::info);
  report_gate_policy();
  EXPECT_EQ(capture.count("[GATE-POLICY]"), 0u);
}

TEST_F(GatePolicyTest, ConcurrentCallersWriteOneReport) {
  log::LogCapture capture;
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) threads.emplace_back([] { report_gate_policy(); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(capture.count("[GATE-POLICY]"), 9u);
}

}  // namespace
}  // namespace orvek::services
